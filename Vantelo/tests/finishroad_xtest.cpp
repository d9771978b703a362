// The end of the HDR road through the photo controller on a real X server, driven from a
// tone-mapped photo (the preview's full-size result): the finishing touch (contrast row 4,
// Amount dragged, a crop dragged on the image window and applied, Done), the Save dialog's
// proposed name, JPEG / TIFF 16-bit / TIFF 8-bit with the source's metadata and the settings
// (checked with identify and exiftool), Cancel giving the window back its photo, the question
// before replacing result.jpg, and closing the photo during the finishing touch.
#include "Vantelo/displayableimageform.h"
#include "Vantelo/finishingtouch.h"
#include "Vantelo/finishingtouchcontroller.h"
#include "Vantelo/processphotocontroller.h"
#include "VanteloImaging/hdrgenerator.h"
#include "VanteloImaging/photoimage.h"
#include "VanteloImaging/tonemapper.h"
#include "VanteloMisc/appproperties.h"
#include "vantelo-tonemap.h"

#include <glibmm/fileutils.h>
#include <gtest/gtest.h>
#include <gtkmm/messagedialog.h>

#include <memory>
#include <string>
#include <vector>

#include "gtkdriver.h"
#include "roadfixtures.h"
#include "testdata.h"

using namespace vantelo_test::gui;
using namespace road_test;
using Vantelo::DisplayableImageForm;
using Vantelo::FinishingTouch;
using Vantelo::ProcessPhotoController;
using VanteloImaging::PhotoImage;

namespace {

struct Fixture {
  std::string dir, source;
  std::shared_ptr<PhotoImage> sourcePhoto, toneMapped;
};

// Once per program: a 601 x 400 JPEG with the bench set's camera tags, a GPS position and the
// ICC profile of a real photo, tone-mapped to 16 bits.
Fixture &Files() {
  static Fixture f;
  if (!f.dir.empty())
    return f;
  f.dir = vantelo_test::ScratchDir();
  f.source = f.dir + "/venice_ev0.jpg";
  EXPECT_EQ(RunTool({"convert", "-size", "601x400", "plasma:fractal", "-seed", "7", "-quality", "95", f.source}), 0);
  EXPECT_EQ(RunTool({"exiftool", "-q", "-overwrite_original", "-Make=Bench", "-Model=Synthetic",
                     "-FNumber=8", "-ISO=100", "-ExposureTime=1/60", "-GPSLatitude=45.4343",
                     "-GPSLatitudeRef=N", "-GPSLongitude=12.3388", "-GPSLongitudeRef=E",
                     "-tagsFromFile", vantelo_test::DataPath("metadata/exiftool/XMP.jpg"), "-ICC_Profile",
                     f.source}),
            0);
  f.sourcePhoto = std::make_shared<PhotoImage>(f.source, true);
  VanteloImaging::ToneMapper tm;
  float params[60] = {};
  tmparam_default(1, 2, params);
  tm.SetToneMappingMethod(VanteloImaging::TM_DOZEVEV_URUDIRUZ);
  tm.SetProcessingSettings(params);
  tm.SetInputPhotos({f.sourcePhoto});
  tm.SetLoadImages(false);
  tm.SetBitsPerSampleOut(16);
  tm.StartSync();
  f.toneMapped = tm.GetOutputPhoto();
  return f;
}

class SettingsEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    App();
    ASSERT_TRUE(VanteloMisc::AppProperties::Init(std::string(VANTELO_BUILD_DATA_DIR) + "schemas"));
  }
  void TearDown() override { RunTool({"rm", "-rf", Files().dir}); }
};
const auto *settingsEnvironment = ::testing::AddGlobalTestEnvironment(new SettingsEnvironment);

}  // namespace

// Where a window lies on the screen.
Gdk::Rectangle RootFrame(Gtk::Window &w) {
  int x = 0, y = 0;
  w.get_window()->get_root_origin(x, y);
  return Gdk::Rectangle(x, y, w.get_allocated_width(), w.get_allocated_height());
}

// The tool window's place: beside the picture where the work area has room (right, left, below,
// above), else against the screen edge farthest from it; always on the work area.
TEST(FinishingTouchPlace, BesideThePictureElseAtTheFarthestEdge) {
  const Gdk::Rectangle screen(0, 0, 1920, 1080);
  const struct {
    const char *what;
    Gdk::Rectangle picture;
    int x, y;
  } cases[] = {
      {"room on the right", Gdk::Rectangle(660, 327, 601, 426), 1269, 327},
      {"room on the left only", Gdk::Rectangle(1000, 100, 900, 600), 642, 100},
      {"room below only", Gdk::Rectangle(100, 10, 1800, 500), 100, 518},
      {"room above only", Gdk::Rectangle(100, 560, 1800, 500), 100, 52},
      {"tall picture low down: clamped to the bottom", Gdk::Rectangle(10, 900, 1500, 170), 1518, 580},
      {"no room: right edge has the most", Gdk::Rectangle(100, 100, 1700, 900), 1570, 100},
      {"no room: left edge has the most", Gdk::Rectangle(200, 50, 1700, 1000), 0, 50},
      {"no room: bottom edge has the most", Gdk::Rectangle(0, 0, 1900, 700), 0, 580},
  };
  for (const auto &c : cases) {
    const Gdk::Point at = Vantelo::PlaceToolBeside(screen, c.picture, 350, 500);
    EXPECT_EQ(at.get_x(), c.x) << c.what;
    EXPECT_EQ(at.get_y(), c.y) << c.what;
    EXPECT_TRUE(at.get_x() >= 0 && at.get_x() + 350 <= 1920 && at.get_y() >= 0 && at.get_y() + 500 <= 1080)
        << c.what;
  }
  // A work area that does not start at the origin (a panel on the left and on top).
  const Gdk::Point at = Vantelo::PlaceToolBeside(Gdk::Rectangle(64, 32, 1856, 1048),
                                                 Gdk::Rectangle(120, 40, 1790, 1030), 350, 500);
  EXPECT_EQ(at.get_x(), 64);
  EXPECT_EQ(at.get_y(), 40);
}

class FinishRoad : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(Files().toneMapped);
    out = vantelo_test::ScratchDir();
    store = OutsideSettings();
    store->set_boolean("append-suffix", true);
    store->set_boolean("automatic-suffix", true);
    VanteloMisc::AppProperties::SetLastSaveDirectory("");
    VanteloMisc::AppProperties::SetSaveDialogFilter(0);
    DisplayableImageForm::OpenedImagesCount = 0;
    DisplayableImageForm::MainForm = nullptr;
    controller = std::make_unique<ProcessPhotoController>();
    controller->ShowImageWindow();
    window = controller->GetImageWindow();
    window->SetPhoto(Files().sourcePhoto, true);
    DisplayableImageForm::OpenedImagesCount = 1;
    ASSERT_TRUE(WaitFor([&] { return window->get_mapped(); }));
    // The preview hid the window while it rendered the result.
    window->hide();
    generator = std::make_shared<VanteloImaging::HdrGenerator>();
    generator->SetInputPhotos({Files().sourcePhoto});
    Vantelo::SaveSource source;
    source.generator = generator;
    source.sourcePhoto = Files().sourcePhoto;
    source.method = 1;
    source.settings.assign(60, 0.0f);
    tmparam_default(1, 2, source.settings.data());
    controller->SetSaveSource(source);
    controller->signal_release_preview.connect([&] { ++released; });
  }
  void TearDown() override {
    window->hide();
    Pump();
    controller.reset();
    delete window;
    RunTool({"rm", "-rf", out});
  }

  std::string out;
  Glib::RefPtr<Gio::Settings> store;
  std::unique_ptr<ProcessPhotoController> controller;
  DisplayableImageForm *window = nullptr;
  std::shared_ptr<VanteloImaging::HdrGenerator> generator;
  int released = 0;
};

TEST_F(FinishRoad, FinishingTouchCropAndTheThreeFormats) {
  store->set_boolean("show-finishing-touch", true);
  std::string proposed;
  controller->OnPreviewFinished(Files().toneMapped);
  auto *ft = controller->GetFinishingTouchController();
  ASSERT_TRUE(ft);
  FinishingTouch *tool = ft->GetFinishingTouchWindow();
  ASSERT_TRUE(WaitFor([&] { return tool->get_mapped() && window->get_mapped(); }));
  EXPECT_EQ(window->GetPhoto()->GetBitsPerSample(), 8u) << "the working copy is shown";
  // The tool opens beside the picture it crops, over none of it, and belongs to its window;
  // the window keeps its photo's name as title.
  Settle();
  EXPECT_EQ(tool->get_transient_for(), window);
  const Gdk::Rectangle pictureFrame = RootFrame(*window), toolFrame = RootFrame(*tool);
  EXPECT_FALSE(pictureFrame.intersects(toolFrame))
      << "picture " << pictureFrame.get_x() << "," << pictureFrame.get_y() << " "
      << pictureFrame.get_width() << "x" << pictureFrame.get_height() << "; tool "
      << toolFrame.get_x() << "," << toolFrame.get_y();
  EXPECT_EQ(toolFrame.get_x(), pictureFrame.get_x() + pictureFrame.get_width() + 8) << "on the right";
  EXPECT_EQ(window->get_title(), "venice_ev0.jpg");
  ScreenshotScreen("1-finishing-touch-beside-the-picture");
  Screenshot(*window, "1-working-copy");

  // Contrast row 4, Amount dragged, a crop dragged on the image and applied.
  const Gdk::Rectangle crop = UseFinishingTouch(*tool, *ft, *window, "2");
  ASSERT_FALSE(crop.has_zero_area());

  // Done: the Save dialog proposes the merge's name with the suffix; JPEG is written.
  std::shared_ptr<PhotoImage> finished;
  ft->signal_finishingtouch_finished.connect([&](std::shared_ptr<PhotoImage> p) { finished = p; });
  AcceptProposedName(out, &proposed, "4-save-dialog");
  ASSERT_TRUE(ClickWidget(*tool->btnDone));
  ASSERT_TRUE(WaitFor([&] { return bool(finished); }));
  EXPECT_EQ(proposed, "venice_ev0_tonemapped.jpg");
  const std::string jpeg = out + "/venice_ev0_tonemapped.jpg";
  ASSERT_TRUE(Glib::file_test(jpeg, Glib::FILE_TEST_EXISTS));
  EXPECT_EQ(finished->GetBitsPerSample(), 16u);
  // The only photo window closed after the save: it is the empty main window again.
  EXPECT_EQ(DisplayableImageForm::OpenedImagesCount, 0);
  EXPECT_EQ(window->GetImageControl(), nullptr);
  EXPECT_TRUE(window->get_visible());
  EXPECT_TRUE(WaitFor([&] { return released == 1; }));
  EXPECT_EQ(VanteloMisc::AppProperties::GetLastSaveDirectory(), out);
  EXPECT_EQ(VanteloMisc::AppProperties::GetSaveDialogFilter(), 0);

  // The same result as TIFF 16-bit and TIFF 8-bit.
  ChooseAndAnswer(out, "venice16", 1, Gtk::RESPONSE_ACCEPT);
  ASSERT_TRUE(controller->SaveFinalImage(finished));
  ChooseAndAnswer(out, "venice8", 2, Gtk::RESPONSE_ACCEPT);
  ASSERT_TRUE(controller->SaveFinalImage(finished));
  EXPECT_EQ(VanteloMisc::AppProperties::GetSaveDialogFilter(), 2);

  const std::string size = std::to_string(crop.get_width()) + " " + std::to_string(crop.get_height());
  EXPECT_EQ(Tool({"identify", "-format", "%w %h %z", jpeg}), size + " 8");
  EXPECT_EQ(Tool({"identify", "-format", "%w %h %z", out + "/venice16.tif"}), size + " 16");
  EXPECT_EQ(Tool({"identify", "-format", "%w %h %z", out + "/venice8.tif"}), size + " 8");
  for (const std::string &f : {jpeg, out + "/venice16.tif", out + "/venice8.tif"}) {
    SCOPED_TRACE(f);
    // The EXIF record keeps the model, not the make (the writers name a make only for models
    // they recognise).
    EXPECT_EQ(Tool({"exiftool", "-s3", "-Model", "-FNumber", "-ISO", "-ExposureTime", f}),
              "Synthetic\n8.0\n100\n1/60");
    EXPECT_EQ(Tool({"exiftool", "-s3", "-c", "%.4f", "-GPSLatitude", "-GPSLongitude", f}),
              "45.4343 N\n12.3388 E");
    EXPECT_NE(Tool({"exiftool", "-s3", "-ICC_Profile:ProfileDescription", f}), "");
    EXPECT_NE(Tool({"exiftool", "-G1", "-s", "-XMP-vltm:all", f}).find("XMP-vltm"), std::string::npos);
  }
  // 903 samples a row: the 8-bit TIFF holds the high bytes of the 16-bit one, last row too.
  const auto s8 = TiffSamples(out + "/venice8.tif"), s16 = TiffSamples(out + "/venice16.tif");
  ASSERT_EQ(s8.size(), size_t(crop.get_width()) * crop.get_height() * 3);
  ASSERT_EQ(s16.size(), s8.size());
  EXPECT_EQ(CompareHighBytes(s8, s16, size_t(crop.get_width()) * 3).all, 0u);
}

TEST_F(FinishRoad, CancelOverwriteAndTheWholeResultAtAnUnalignedStride) {
  store->set_boolean("show-finishing-touch", false);
  // Cancel: nothing written, the window is back with the photo that was tone-mapped.
  AnswerNext<Vantelo::SaveImageForm>(Gtk::RESPONSE_CANCEL);
  controller->OnPreviewFinished(Files().toneMapped);
  EXPECT_TRUE(WaitFor([&] { return window->get_mapped(); })) << "something is visible again";
  EXPECT_EQ(window->GetPhoto(), Files().sourcePhoto);
  EXPECT_EQ(DisplayableImageForm::OpenedImagesCount, 1);
  Pump();
  EXPECT_EQ(released, 0);

  // With a preview to return to, the window hides and the preview is asked back.
  int previewShown = 0;
  controller->signal_show_preview.connect([&] { ++previewShown; });
  AnswerNext<Vantelo::SaveImageForm>(Gtk::RESPONSE_DELETE_EVENT);
  controller->OnPreviewFinished(Files().toneMapped);
  EXPECT_EQ(previewShown, 1);
  EXPECT_FALSE(window->get_visible());

  // "result" with JPEG beside result.jpg: asked first; No writes nothing.
  std::ofstream(out + "/result.jpg") << "keep me";
  std::string question;
  ChooseAndAnswer(out, "result", 0, Gtk::RESPONSE_ACCEPT, [&] {
    AnswerNext<Gtk::MessageDialog>(Gtk::RESPONSE_NO, [&](Gtk::MessageDialog &m) {
      question = m.property_text().get_value();
      AnswerNext<Vantelo::SaveImageForm>(Gtk::RESPONSE_CANCEL);
    });
  });
  controller->OnPreviewFinished(Files().toneMapped);
  EXPECT_NE(question.find("result.jpg"), std::string::npos) << question;
  EXPECT_EQ(ReadFile(out + "/result.jpg"), "keep me");
  EXPECT_EQ(previewShown, 2);

  // The whole 601-pixel result (1803 samples a row) as TIFF 16 and TIFF 8.
  ChooseAndAnswer(out, "whole16", 1, Gtk::RESPONSE_ACCEPT);
  ASSERT_TRUE(controller->SaveFinalImage(Files().toneMapped));
  EXPECT_TRUE(WaitFor([&] { return released == 1; })) << "released from idle, once";
  ChooseAndAnswer(out, "whole8", 2, Gtk::RESPONSE_ACCEPT);
  ASSERT_TRUE(controller->SaveFinalImage(Files().toneMapped));
  const auto s8 = TiffSamples(out + "/whole8.tif"), s16 = TiffSamples(out + "/whole16.tif");
  ASSERT_EQ(s8.size(), size_t(601) * 400 * 3);
  ASSERT_EQ(s16.size(), s8.size());
  const HighByteMismatches m = CompareHighBytes(s8, s16, 601 * 3);
  EXPECT_EQ(m.all, 0u);
  EXPECT_EQ(m.lastRow, 0u);
  EXPECT_EQ(Files().toneMapped->GetBitsPerSample(), 16u) << "the result keeps its depth";
}

// A second finishing touch of one photo controller (the first closed, its save cancelled):
// it replaces the first without a toolkit warning (the window tests make criticals fatal), and
// opens beside the picture again; the window keeps its title throughout.
TEST_F(FinishRoad, ASecondFinishingTouchReplacesTheFirst) {
  store->set_boolean("show-finishing-touch", true);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    controller->OnPreviewFinished(Files().toneMapped);
    auto *ft = controller->GetFinishingTouchController();
    ASSERT_TRUE(ft);
    FinishingTouch *tool = ft->GetFinishingTouchWindow();
    ASSERT_TRUE(WaitFor([&] { return tool->get_mapped() && window->get_mapped(); }));
    Settle();
    EXPECT_EQ(window->get_title(), "venice_ev0.jpg");
    EXPECT_EQ(tool->get_transient_for(), window);
    EXPECT_FALSE(RootFrame(*window).intersects(RootFrame(*tool)));
    if (round == 1)
      ScreenshotScreen("second-finishing-touch");
    // Closed as a window manager does: the result goes to the Save dialog, cancelled here.
    AnswerNext<Vantelo::SaveImageForm>(Gtk::RESPONSE_CANCEL);
    CloseAsWindowManager(*tool);
    ASSERT_TRUE(WaitFor([&] { return !tool->get_visible() && window->get_mapped(); }));
    Settle();
    EXPECT_EQ(window->get_title(), "venice_ev0.jpg");
  }
}

TEST_F(FinishRoad, ClosingThePhotoEndsTheFinishingTouchFirst) {
  store->set_boolean("show-finishing-touch", true);
  controller->OnPreviewFinished(Files().toneMapped);
  auto *ft = controller->GetFinishingTouchController();
  ASSERT_TRUE(ft);
  FinishingTouch *tool = ft->GetFinishingTouchWindow();
  ASSERT_TRUE(WaitFor([&] { return tool->get_mapped() && window->get_mapped(); }));
  tool->adjustmentTabs->set_current_page(2);
  Pump();
  window->close();  // the window manager's close
  Pump();
  EXPECT_EQ(DisplayableImageForm::OpenedImagesCount, 0) << "counted down once";
  EXPECT_FALSE(ft->IsRunning());
  EXPECT_FALSE(tool->get_visible());
  EXPECT_TRUE(WaitFor([&] { return released == 1; }));
  // Done can no longer reach the save: no dialog comes, the count stays.
  tool->OnBtnDoneClicked();
  ft->OnFinishingTouchClosed();
  Pump();
  EXPECT_EQ(VisibleDialog(), nullptr);
  EXPECT_EQ(DisplayableImageForm::OpenedImagesCount, 0);
}
