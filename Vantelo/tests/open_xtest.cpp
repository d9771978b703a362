// Photos opened as a user opens them: through the Open chooser of the main window, each kind
// into a window titled with its file name and sized for it; and files that cannot be opened
// (damaged, stripped, not photos, not regular files, absurdly large) reported in a message
// dialog that names them, the program going on.
#include "Vantelo/previewwindow.h"
#include "Vantelo/singlerawconversiondialog.h"

#include <gdkmm/monitor.h>

#include <sys/stat.h>

#include <fstream>

#include "apptest.h"
#include "dng_fixture.h"
#include "imageio_test_util.h"
#include "testdata.h"

using namespace apptest;
using Vantelo::DisplayableImageForm;

namespace {

class Open : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    InitSettings();
    scratch = vantelo_test::ScratchDir();
    ASSERT_TRUE(imageio_test::WriteBytes(scratch + "/camera.dng", dng_fixture::MakeDng({})));
    controller = new Vantelo::ProcessPhotoController;
    controller->ShowImageWindow();
    main = controller->GetImageWindow();
    ASSERT_TRUE(main);
    ASSERT_TRUE(WaitFor([] { return main->get_mapped(); }));
  }
  // The window whose title is name, among those shown.
  static DisplayableImageForm *Shown(const std::string &name) {
    for (auto *w : ShownImageWindows())
      if (w->get_title() == name)
        return w;
    return nullptr;
  }
  static std::string scratch;
  static Vantelo::ProcessPhotoController *controller;
  static DisplayableImageForm *main;
};
std::string Open::scratch;
Vantelo::ProcessPhotoController *Open::controller = nullptr;
DisplayableImageForm *Open::main = nullptr;

std::string Base(const std::string &path) { return path.substr(path.rfind('/') + 1); }

}  // namespace

TEST_F(Open, EachKindThroughTheChooserIntoItsOwnFittedWindow) {
  for (const char *rel : {"brackets/merianos/Flowers/Flowers1.jpg", "psd/pillow/hopper.psd",
                          "hdr/polyhaven/venice_sunset_1k.hdr"})
    VANTELO_REQUIRE_DATA(rel);
  // A photo taller than two thirds of the work area and about as wide: fitting it by its width
  // alone would make the window taller than the screen.
  const std::string tall = scratch + "/tall.jpg";
  ASSERT_TRUE(imageio_test::Shell("convert -size 1200x1000 gradient:red-blue " + imageio_test::Quote(tall)));

  const struct {
    std::string path;
    int areaW, areaH;  // 0: within the work area, below the fitted size
    bool raw;
  } cases[] = {
      {vantelo_test::DataPath("brackets/merianos/Flowers/Flowers1.jpg"), 1080, 720, false},
      {vantelo_test::DataPath("psd/pillow/hopper.psd"), 128, 128, false},
      {vantelo_test::DataPath("hdr/polyhaven/venice_sunset_1k.hdr"), 1024, 512, false},
      {scratch + "/camera.dng", 64, 48, true},
      {tall, 0, 0, false},
  };
  Gdk::Rectangle work;
  main->get_display()->get_monitor_at_window(main->get_window())->get_workarea(work);

  for (const auto &c : cases) {
    SCOPED_TRACE(c.path);
    const int before = DisplayableImageForm::OpenedImagesCount;
    const size_t shown = ShownImageWindows().size();
    bool rawAsked = false;
    ChooseInOpenDialog(c.path);
    sigc::connection raw = AnswerNext<Vantelo::SingleRawConversionDialog>(
        Vantelo::SingleRawConversionDialog::OkResponse, [&](Vantelo::SingleRawConversionDialog &d) {
          rawAsked = true;
          ClickWidget(*Find<Gtk::Button>(d, "btnOk"));
          return false;
        });
    Activate(*main, "mnuOpen");
    raw.disconnect();
    EXPECT_EQ(rawAsked, c.raw);
    EXPECT_EQ(DisplayableImageForm::OpenedImagesCount, before + 1);
    // RAW and Radiance photos go straight to the tone-mapping preview, their window hidden;
    // closing the preview brings the window back.
    if (c.raw || c.path.size() > 4 && c.path.compare(c.path.size() - 4, 4, ".hdr") == 0) {
      Vantelo::PreviewWindow *preview = nullptr;
      ASSERT_TRUE(WaitFor([&] {
        for (Gtk::Window *t : VisibleToplevels())
          if ((preview = dynamic_cast<Vantelo::PreviewWindow *>(t)))
            return true;
        return false;
      }));
      EXPECT_FALSE(Shown(Base(c.path))) << "the image window hides behind the preview";
      Screenshot(*preview, "open-preview-" + Base(c.path));
      preview->hide();
      preview->signal_preview_closed.emit();
      Pump();
    }
    // The first photo takes the empty main window; every other one a window of its own.
    EXPECT_EQ(ShownImageWindows().size(), before == 0 ? shown : shown + 1);
    DisplayableImageForm *w = Shown(Base(c.path));
    ASSERT_TRUE(w) << "no window titled " << Base(c.path);
    if (before == 0) {
      EXPECT_EQ(w, main);
    }
    ASSERT_TRUE(WaitFor([&] { return AreaSize(*w).first > 1; }));
    WaitDrawn(*w);
    auto *toneMapping = Find<Gtk::MenuItem>(*w, "mnuToneMapping");
    ASSERT_TRUE(toneMapping);
    EXPECT_TRUE(toneMapping->get_sensitive());
    const auto area = AreaSize(*w);
    if (c.areaW) {
      EXPECT_EQ(area.first, c.areaW);
      EXPECT_EQ(area.second, c.areaH);
    } else {
      EXPECT_LE(w->get_allocated_height(), work.get_height());
      EXPECT_LE(w->get_allocated_width(), work.get_width());
      EXPECT_LT(area.second, 1066);
      EXPECT_GT(area.second, 720);
    }
    Screenshot(*w, "open-" + Base(c.path));
  }
  EXPECT_EQ(VanteloMisc::AppProperties::GetLastOpenDirectory(), scratch);
}

// A file that cannot be opened leaves no window behind and leaves the count of windows in use
// as it was (three in a row cost no extra Close); the message comes over the window that asked,
// centred on it, names the file and says what is wrong with it.
TEST_F(Open, FilesThatCannotBeOpenedAreNamedInAMessageAndLeaveNoWindow) {
  VANTELO_REQUIRE_DATA("tiff/pillow/tiff_16bit_RGB.tiff");
  VANTELO_REQUIRE_DATA("raw-metadata-only/DNG.dng");
  const std::string text = scratch + "/notes.jpg";
  std::ofstream(text) << "these are notes, not a photo\n";
  const std::string fifo = scratch + "/pipe.jpg";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = scratch + "/folder.jpg";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  const std::string png = scratch + "/drawing.png";
  ASSERT_TRUE(imageio_test::Shell("convert -size 16x16 xc:red " + imageio_test::Quote(png)));
  const std::string pngNamedJpeg = scratch + "/drawing.jpg";
  ASSERT_TRUE(imageio_test::Shell("convert -size 16x16 xc:red png:" + imageio_test::Quote(pngNamedJpeg)));
  const std::string locked = scratch + "/locked.jpg";
  ASSERT_TRUE(imageio_test::Shell("convert -size 16x16 xc:gray " + imageio_test::Quote(locked)));
  ASSERT_EQ(chmod(locked.c_str(), 0), 0);
  // A real JPEG whose frame header claims 60000 x 60000 pixels.
  const std::string huge = scratch + "/huge.jpg";
  ASSERT_TRUE(imageio_test::Shell("convert -size 16x16 xc:gray " + imageio_test::Quote(huge)));
  {
    auto bytes = imageio_test::ReadBytes(huge);
    size_t sof = 2;
    while (sof + 9 < bytes.size() && !(bytes[sof] == 0xFF && bytes[sof + 1] == 0xC0))
      ++sof;
    ASSERT_LT(sof + 9, bytes.size());
    bytes[sof + 5] = bytes[sof + 7] = 0xEA;
    bytes[sof + 6] = bytes[sof + 8] = 0x60;
    ASSERT_TRUE(imageio_test::WriteBytes(huge, bytes));
  }

  struct Case {
    std::string path;
    const char *says;  // in the message's second text
  };
  std::vector<Case> cases = {
      {scratch + "/missing.jpg", "cannot be read: No such file"},
      {text, "not an image"},
      {fifo, "not a file"},
      {folder, "not a file"},
      {png, "PNG image, a kind this program does not open"},
      {pngNamedJpeg, "PNG image, a kind this program does not open"},
      {huge, "too large"},
      {vantelo_test::DataPath("tiff/pillow/tiff_16bit_RGB.tiff"), ""},
      {vantelo_test::DataPath("raw-metadata-only/DNG.dng"), ""},
  };
  if (geteuid() != 0)  // the super-user reads it all the same
    cases.push_back({locked, "cannot be read: Permission denied"});
  // Photos are open: a failure must not add a window, nor take the place of one.
  const int before = DisplayableImageForm::OpenedImagesCount;
  const auto windowsBefore = ShownImageWindows();
  int shot = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path);
    sigc::connection raw = AnswerNext<Vantelo::SingleRawConversionDialog>(
        Vantelo::SingleRawConversionDialog::OkResponse, [](Vantelo::SingleRawConversionDialog &d) {
          ClickWidget(*Find<Gtk::Button>(d, "btnOk"));
          return false;
        });
    std::vector<Message> messages;
    Gtk::Window *owner = nullptr;
    bool centred = false;
    sigc::connection answer = Glib::signal_timeout().connect(
        [&]() {
          for (Gtk::Window *w : VisibleToplevels())
            if (auto *m = dynamic_cast<Gtk::MessageDialog *>(w)) {
              if (!m->get_mapped())
                return true;
              messages.push_back({m->property_text().get_value(), m->property_secondary_text().get_value()});
              owner = m->get_transient_for();
              int mx = 0, my = 0, ox = 0, oy = 0;
              m->get_window()->get_root_origin(mx, my);
              if (owner && owner->get_window()) {
                owner->get_window()->get_root_origin(ox, oy);
                const int dx = (mx + m->get_allocated_width() / 2) - (ox + owner->get_allocated_width() / 2);
                const int dy = (my + m->get_allocated_height() / 2) - (oy + owner->get_allocated_height() / 2);
                centred = std::abs(dx) <= 2 && std::abs(dy) <= 2;
              }
              if (shot++ == 0)
                ScreenshotScreen("cannot-open-message-over-its-window");
              ClickWidget(*m->get_widget_for_response(Gtk::RESPONSE_OK));
              return false;
            }
          return true;
        },
        20);
    controller->OnCreateInstanceRequested(c.path);
    answer.disconnect();
    raw.disconnect();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].text.find(Base(c.path)), std::string::npos) << messages[0].text;
    EXPECT_NE(messages[0].secondary.find(c.says), std::string::npos) << messages[0].secondary;
    EXPECT_FALSE(messages[0].secondary.empty());
    EXPECT_EQ(owner, main) << "over the window that asked";
    EXPECT_TRUE(centred);
    EXPECT_EQ(DisplayableImageForm::OpenedImagesCount, before);
    EXPECT_EQ(ShownImageWindows(), windowsBefore);
  }
  chmod(locked.c_str(), 0600);
  // The program goes on: a photo still opens.
  VANTELO_REQUIRE_DATA("brackets/merianos/Flowers/Flowers2.jpg");
  const auto messages = MessagesDuring([&] {
    controller->OnCreateInstanceRequested(vantelo_test::DataPath("brackets/merianos/Flowers/Flowers2.jpg"));
  });
  EXPECT_TRUE(messages.empty());
  EXPECT_TRUE(Shown("Flowers2.jpg"));
}
