// The life of image windows under their photo controllers: the empty main window's state, the
// noise question before tone mapping, About from the menu, and the open/close sequence (Close,
// a window manager's close, the last photo giving back the empty main window, a cancelled RAW
// dialog that still counts, and Close on the empty main window ending the program).
#include "Vantelo/aboutform.h"
#include "Vantelo/batchform.h"
#include "Vantelo/previewcontroller.h"
#include "Vantelo/progressform.h"
#include "Vantelo/saveimageform.h"
#include "Vantelo/singlerawconversiondialog.h"

#include "VanteloMisc/localtext.h"

#include <gtkmm/box.h>

#include "apptest.h"
#include "Vantelo/previewwindow.h"
#include "dng_fixture.h"
#include "imageio_test_util.h"
#include "showhook.h"
#include "testdata.h"

using namespace apptest;
using Vantelo::DisplayableImageForm;

namespace {

class Windows : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    InitSettings();
    VanteloMisc::LocalText::LoadResourceFile(std::string(VANTELO_BUILD_DATA_DIR) + "DynamicText.resx");
    scratch = vantelo_test::ScratchDir();
    ASSERT_TRUE(imageio_test::WriteBytes(scratch + "/camera.dng", dng_fixture::MakeDng({})));
    controller = new Vantelo::ProcessPhotoController;
    controller->ShowImageWindow();
    ASSERT_TRUE(WaitFor([] { return controller->GetImageWindow()->get_mapped(); }));
  }
  static std::string Flowers(int n) {
    return vantelo_test::DataPath("brackets/merianos/Flowers/Flowers" + std::to_string(n) + ".jpg");
  }
  // Opens path as Open or a drop on window does: the window asks its controller.
  static void OpenFrom(DisplayableImageForm *window, const std::string &path) {
    window->signal_file_open_requested.emit(path);
    Pump();
  }
  static void ExpectEmpty(DisplayableImageForm *w) {
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->get_visible());
    EXPECT_EQ(w->get_title(), "Vantelo for Linux");
    EXPECT_TRUE(w->get_resizable());
    EXPECT_FALSE(w->GetImageControl());
    EXPECT_FALSE(Find<Gtk::MenuItem>(*w, "mnuToneMapping")->get_sensitive());
    auto *box = Find<Gtk::Box>(*w, "instructions-box");
    ASSERT_TRUE(box);
    EXPECT_TRUE(box->get_visible());
    EXPECT_EQ(DisplayableImageForm::MainForm, w);
    WaitFor([&] { return w->get_allocated_width() == 400 && w->get_allocated_height() == 300; });
    EXPECT_EQ(w->get_allocated_width(), 400);
    EXPECT_EQ(w->get_allocated_height(), 300);
  }
  static std::string scratch;
  static Vantelo::ProcessPhotoController *controller;
};
std::string Windows::scratch;
Vantelo::ProcessPhotoController *Windows::controller = nullptr;

// Closes the shown previews as a user does (their strips stop rendering, their image windows
// come back).
void ClosePreviews() {
  for (Gtk::Window *w : VisibleToplevels())
    if (auto *preview = dynamic_cast<Vantelo::PreviewWindow *>(w))
      CloseAsWindowManager(*preview);
  Settle();
}

bool Alive(Gtk::Window *w) {
  for (Gtk::Window *t : Gtk::Window::list_toplevels())
    if (t == w)
      return true;
  return false;
}

}  // namespace

// What a user finds sensitive, by window and state: the image window empty, with a photo and
// with an HDR photo; the preview while it renders and while it is idle; the final render. Where
// a control is greyed out, a click on it does nothing.
TEST_F(Windows, WhatIsSensitiveInEachState) {
  VANTELO_REQUIRE_DATA("hdr/polyhaven/venice_sunset_1k.hdr");
  enum Is { Off, On, Hidden };
  struct Row {
    const char *id;
    Is empty, photo, hdrPhoto;
  };
  // The image window: Tone Mapping needs a photo; Browse belongs to the empty window.
  const Row imageWindow[] = {
      {"mnuOpen", On, On, On},           {"mnuLoadBracketed", On, On, On},
      {"mnuBatchBracketed", On, On, On}, {"mnuClose", On, On, On},
      {"mnuToneMapping", Off, On, On},   {"mnuAbout", On, On, On},
      {"btnBrowse", On, Hidden, Hidden},
  };
  struct PreviewRow {
    const char *id;
    Is idle, rendering;
  };
  // The preview of one image: Process and the zoom buttons wait for the render; the refreshing
  // notice shows only then; Exposure Fusion needs a bracketed set.
  const PreviewRow preview[] = {
      {"btnProcess", On, Off},           {"btnZoomIn", On, Off},
      {"btnZoomOut", On, Off},           {"lblRefreshing", Hidden, On},
      {"rbnDozevevUrudiruz", On, On},    {"rbnExposureFusion", Off, Off},
  };
  auto check = [](Gtk::Widget &top, const char *id, Is expected, const std::string &state) {
    auto *w = Find<Gtk::Widget>(top, id);
    ASSERT_TRUE(w) << id;
    if (expected == Hidden) {
      EXPECT_FALSE(w->get_mapped()) << state << ": " << id << " shown";
      return;
    }
    if (!dynamic_cast<Gtk::MenuItem *>(w))
      EXPECT_TRUE(w->get_mapped()) << state << ": " << id << " not shown";
    EXPECT_EQ(w->is_sensitive(), expected == On) << state << ": " << id;
  };

  DisplayableImageForm *main = controller->GetImageWindow();
  ExpectEmpty(main);
  for (const Row &r : imageWindow)
    check(*main, r.id, r.empty, "empty");
  int toneMapping = 0;
  sigc::connection counted = main->signal_tonemapping_requested.connect([&] { ++toneMapping; });
  EXPECT_FALSE(ClickMenuItem(*Find<Gtk::MenuItem>(*main, "mnuToneMapping")));
  EXPECT_EQ(toneMapping, 0) << "a greyed-out item does nothing";
  counted.disconnect();

  // A photo.
  OpenFrom(main, Flowers(1));
  ASSERT_TRUE(WaitFor([&] { return main->get_title() == "Flowers1.jpg" && main->get_mapped(); }));
  Settle();
  for (const Row &r : imageWindow)
    check(*main, r.id, r.photo, "photo");
  Activate(*main, "mnuClose");
  ExpectEmpty(main);

  // A Radiance photo goes straight to its preview.
  OpenFrom(main, vantelo_test::DataPath("hdr/polyhaven/venice_sunset_1k.hdr"));
  auto pc = controller->GetPreviewController();
  ASSERT_TRUE(pc);
  Vantelo::PreviewWindow &pw = *pc->GetPreviewWindow();
  ASSERT_TRUE(WaitFor([&] { return pw.get_mapped() && !pc->IsPreviewUpdating(); }));
  if (pc->GetCurrentZoomLevel() == 0)
    pw.SetPreviewZoomLevel(1);  // both zoom directions open
  ASSERT_TRUE(WaitFor([&] { return !pc->IsPreviewUpdating(); }));
  Settle();
  for (const PreviewRow &r : preview)
    check(pw, r.id, r.idle, "preview idle");
  pc->HoldRenders(true);
  // Another method than the one shown (the last used one comes back).
  const char *other = pw.GetShownMethod() == 2 ? "rbnVavovaveVavidavod" : "rbnVeduVeduvivodu";
  ASSERT_TRUE(ClickWidget(*Find<Gtk::Widget>(pw, other)));
  ASSERT_TRUE(pc->IsPreviewUpdating());
  for (const PreviewRow &r : preview)
    check(pw, r.id, r.rendering, "preview rendering");
  ClickWidget(*Find<Gtk::Widget>(pw, "btnProcess"));
  EXPECT_FALSE(pc->IsFinalProcessing()) << "Process greyed out during a render";
  Screenshot(pw, "preview-rendering");
  pc->HoldRenders(false);
  ASSERT_TRUE(WaitFor([&] { return !pc->IsPreviewUpdating(); }));

  // The final render: the preview and the image window hidden, the progress dialog's Stop
  // ready; a cancelled save gives the preview back.
  SetReadOnlyBoolean("show-finishing-touch", false);
  bool progressSeen = false, previewHidden = false, imageHidden = false, stopSensitive = false;
  {
    showhook::OnShow<Vantelo::ProgressForm> hook([&](Vantelo::ProgressForm &p) {
      progressSeen = true;
      previewHidden = !pw.get_visible();
      imageHidden = !main->get_visible();
      if (auto *stop = Find<Gtk::Button>(p, "btnStop"))
        stopSensitive = stop->is_sensitive();
    });
    sigc::connection cancel = AnswerNext<Vantelo::SaveImageForm>(Gtk::RESPONSE_CANCEL);
    ASSERT_TRUE(ClickWidget(*Find<Gtk::Widget>(pw, "btnProcess")));
    ASSERT_TRUE(WaitFor([&] { return !pc->IsFinalProcessing() && pw.get_mapped(); }));
    cancel.disconnect();
  }
  EXPECT_TRUE(progressSeen);
  EXPECT_TRUE(previewHidden);
  EXPECT_TRUE(imageHidden);
  EXPECT_TRUE(stopSensitive);
  SetReadOnlyBoolean("show-finishing-touch", true);

  // Closing the preview gives the window back with its HDR photo.
  ASSERT_TRUE(WaitFor([&] { return !pc->IsPreviewUpdating(); }));
  CloseAsWindowManager(pw);
  pc.reset();
  ASSERT_TRUE(WaitFor([&] { return main->get_mapped(); }));
  Settle();
  EXPECT_EQ(main->GetPhoto()->GetImageFormat(), VanteloImaging::Hdr);
  for (const Row &r : imageWindow)
    check(*main, r.id, r.hdrPhoto, "HDR photo");
  Activate(*main, "mnuClose");
  ExpectEmpty(main);
}

TEST_F(Windows, TheEmptyMainWindowOffersOnlyWhatWorks) {
  DisplayableImageForm *main = controller->GetImageWindow();
  ExpectEmpty(main);
  EXPECT_TRUE(Find<Gtk::MenuItem>(*main, "mnuLoadBracketed")->get_sensitive());
  EXPECT_TRUE(Find<Gtk::MenuItem>(*main, "mnuBatchBracketed")->get_sensitive());
  auto *browse = Find<Gtk::Button>(*main, "btnBrowse");
  ASSERT_TRUE(browse);
  EXPECT_TRUE(browse->get_visible());
  EXPECT_TRUE(browse->get_sensitive());
  EXPECT_TRUE(Find<Gtk::MenuItem>(*main, "mnuOpen")->get_sensitive());
  Screenshot(*main, "empty-main-window");

  bool shown = false;
  AnswerNext<Vantelo::AboutForm>(Gtk::RESPONSE_CLOSE, [&](Vantelo::AboutForm &) {
    shown = true;
    return true;
  });
  Activate(*main, "mnuAbout");
  EXPECT_TRUE(shown);
  for (Gtk::Window *w : VisibleToplevels())
    EXPECT_FALSE(dynamic_cast<Vantelo::AboutForm *>(w));
}

TEST_F(Windows, TheBatchItemOpensANewBatchWindowEachTime) {
  DisplayableImageForm *main = controller->GetImageWindow();
  auto batchWindows = [] {
    std::vector<Vantelo::BatchForm *> found;
    for (Gtk::Window *w : VisibleToplevels())
      if (auto *b = dynamic_cast<Vantelo::BatchForm *>(w))
        found.push_back(b);
    return found;
  };
  Activate(*main, "mnuBatchBracketed");
  Activate(*main, "mnuBatchBracketed");
  ASSERT_TRUE(WaitFor([&] { return batchWindows().size() == 2; }));
  Screenshot(*batchWindows().front(), "batch-window-from-menu");
  for (Vantelo::BatchForm *b : batchWindows())
    b->close();
  EXPECT_TRUE(WaitFor([&] { return batchWindows().empty(); }));
}

TEST_F(Windows, TheNoiseQuestionComesOnlyForAnOpenedJpegOrTiffWithTheSetting) {
  VANTELO_REQUIRE_DATA("brackets/merianos/Flowers/Flowers1.jpg");
  VANTELO_REQUIRE_DATA("psd/pillow/hopper.psd");
  DisplayableImageForm *main = controller->GetImageWindow();
  OpenFrom(main, Flowers(1));
  ASSERT_EQ(main->get_title(), "Flowers1.jpg");
  auto photo = main->GetPhoto();
  ASSERT_TRUE(photo);
  const std::vector<uint8_t> original = *photo->GetImageBuffer();

  const struct {
    bool setting;
    int answer;  // 0: no question expected
    bool changed;
  } cases[] = {{false, 0, false}, {true, Gtk::RESPONSE_NO, false}, {true, Gtk::RESPONSE_YES, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.answer);
    SetReadOnlyBoolean("reduce-noise-ldr", c.setting);
    std::vector<Message> asked;
    sigc::connection answer = AnswerNext<Gtk::MessageDialog>(c.answer ? c.answer : Gtk::RESPONSE_NO,
                                                              [&](Gtk::MessageDialog &m) {
      asked.push_back({m.property_text().get_value(), m.property_secondary_text().get_value()});
      return true;
    });
    Activate(*main, "mnuToneMapping");
    answer.disconnect();
    // The preview took the window's place; closed as a user closes it, the window is back.
    ClosePreviews();
    ASSERT_TRUE(WaitFor([&] { return main->get_mapped(); }));
    if (!c.answer) {
      EXPECT_TRUE(asked.empty());
    } else {
      ASSERT_EQ(asked.size(), 1u);
      EXPECT_EQ(asked[0].text, "Noise reduction");
      EXPECT_FALSE(asked[0].secondary.empty());
      EXPECT_EQ(asked[0].secondary, VanteloMisc::LocalText::GetTextReduceNoiseBeforeToneMapping());
    }
    EXPECT_EQ(*main->GetPhoto()->GetImageBuffer() != original, c.changed);
  }

  // A PSD photo is never asked about, the setting on or not.
  OpenFrom(main, vantelo_test::DataPath("psd/pillow/hopper.psd"));
  DisplayableImageForm *psd = nullptr;
  for (auto *w : ShownImageWindows())
    if (w->get_title() == "hopper.psd")
      psd = w;
  ASSERT_TRUE(psd);
  int asked = 0;
  sigc::connection answer = AnswerNext<Gtk::MessageDialog>(Gtk::RESPONSE_NO, [&](Gtk::MessageDialog &) {
    ++asked;
    return true;
  });
  Activate(*psd, "mnuToneMapping");
  answer.disconnect();
  EXPECT_EQ(asked, 0);
  SetReadOnlyBoolean("reduce-noise-ldr", false);

  // The previews opened here are closed, as a user closes them: their strips stop rendering
  // and the windows come back.
  ClosePreviews();
  EXPECT_TRUE(WaitFor([&] { return main->get_visible() && psd->get_visible(); }));
  Pump();

  // Back to the empty main window for the next test.
  Activate(*psd, "mnuClose");
  Activate(*main, "mnuClose");
  EXPECT_EQ(DisplayableImageForm::OpenedImagesCount, 0);
}

TEST_F(Windows, OpenAndCloseSequence) {
  for (int n : {1, 2, 3})
    VANTELO_REQUIRE_DATA("brackets/merianos/Flowers/Flowers" + std::to_string(n) + ".jpg");
  ASSERT_EQ(DisplayableImageForm::OpenedImagesCount, 0);
  DisplayableImageForm *first = DisplayableImageForm::MainForm;
  ASSERT_TRUE(first);
  for (int n : {1, 2, 3})
    OpenFrom(first, Flowers(n));
  ASSERT_EQ(DisplayableImageForm::OpenedImagesCount, 3);
  std::vector<DisplayableImageForm *> w(3, nullptr);
  for (auto *shown : ShownImageWindows())
    for (int n : {1, 2, 3})
      if (shown->get_title() == "Flowers" + std::to_string(n) + ".jpg")
        w[n - 1] = shown;
  ASSERT_TRUE(w[0] && w[1] && w[2]);
  EXPECT_EQ(w[0], first);  // the first photo took the empty main window
  EXPECT_NE(w[1], w[2]);

  // Close from the menu: hidden, not destroyed.
  Activate(*w[1], "mnuClose");
  Pump();
  EXPECT_EQ(DisplayableImageForm::OpenedImagesCount, 2);
  EXPECT_FALSE(w[1]->get_visible());
  EXPECT_TRUE(Alive(w[1]));
  EXPECT_TRUE(w[2]->get_visible());

  // Closed as a window manager does: the same.
  w[0]->close();
  Pump();
  EXPECT_EQ(DisplayableImageForm::OpenedImagesCount, 1);
  EXPECT_FALSE(w[0]->get_visible());
  EXPECT_TRUE(Alive(w[0]));

  // The last photo closed: its window becomes the empty main window.
  w[2]->close();
  Pump();
  EXPECT_EQ(DisplayableImageForm::OpenedImagesCount, 0);
  ExpectEmpty(w[2]);
  Screenshot(*w[2], "back-to-empty");

  // A photo opened now takes that window again.
  OpenFrom(w[2], Flowers(2));
  EXPECT_EQ(DisplayableImageForm::OpenedImagesCount, 1);
  EXPECT_EQ(w[2]->get_title(), "Flowers2.jpg");
  EXPECT_EQ(ShownImageWindows().size(), 1u);
  Activate(*w[2], "mnuClose");
  ExpectEmpty(w[2]);

  // A RAW file whose dialog is cancelled opens nothing, but the window counts as in use: the
  // first Close gives the empty window back, the second ends the program.
  AnswerNext<Vantelo::SingleRawConversionDialog>(Gtk::RESPONSE_CANCEL,
                                                 [](Vantelo::SingleRawConversionDialog &d) {
    ClickWidget(*Find<Gtk::Button>(d, "btnCancel"));
    return false;
  });
  OpenFrom(w[2], scratch + "/camera.dng");
  EXPECT_EQ(DisplayableImageForm::OpenedImagesCount, 1);
  EXPECT_EQ(w[2]->get_title(), "Vantelo for Linux");
  EXPECT_FALSE(w[2]->GetImageControl());
  Activate(*w[2], "mnuClose");
  EXPECT_EQ(DisplayableImageForm::OpenedImagesCount, 0);
  ExpectEmpty(w[2]);

  bool quit = false;
  App()->signal_shutdown().connect([&] { quit = true; });
  App()->hold();
  Glib::signal_idle().connect_once([&] { Activate(*w[2], "mnuClose"); });
  App()->run();  // ends when the empty main window's Close asks the application to quit
  EXPECT_EQ(DisplayableImageForm::OpenedImagesCount, -1);
  EXPECT_FALSE(w[2]->get_visible());
  EXPECT_TRUE(Alive(w[2]));
}
