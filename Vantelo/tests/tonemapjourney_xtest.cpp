// The tone-mapping road as a user walks it, through the photo controller: a Radiance file opens
// straight into the preview (its window hides), the strip fills, Process shows the progress
// dialog and Stop returns to a fresh preview with a full strip, Process again hands over the
// full-size 16-bit photo with progress lines on standard output, and closing the preview brings
// the image window back; a JPEG goes there through the Tone Mapping menu. A screenshot per step.
#include "apptest.h"
#include "testdata.h"

#include "Vantelo/presetswindow.h"
#include "Vantelo/previewcontroller.h"
#include "Vantelo/previewwindow.h"
#include "Vantelo/progressform.h"
#include "VanteloMisc/localtext.h"

#include <gtkmm/button.h>
#include <gtkmm/radiobutton.h>

using namespace apptest;
using Vantelo::DisplayableImageForm;
using Vantelo::PreviewController;

namespace {

const char *kVenice = "hdr/polyhaven/venice_sunset_1k.hdr";

class Journey : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    InitSettings();
    VanteloMisc::LocalText::LoadResourceFile(std::string(VANTELO_BUILD_DATA_DIR) + "DynamicText.resx");
    scratch = vantelo_test::ScratchDir();
    PreviewController::SetUserFolder(scratch + "/");
    VanteloMisc::AppProperties::SetPreviewZoomLevel(-1);
    VanteloMisc::AppProperties::SetBuiltInPresetsSelected(true);
    controller = new Vantelo::ProcessPhotoController;
    controller->ShowImageWindow();
    ASSERT_TRUE(WaitFor([] { return controller->GetImageWindow()->get_mapped(); }));
  }
  static void TearDownTestSuite() { RunTool({"rm", "-rf", scratch}); }

  static std::string scratch;
  static Vantelo::ProcessPhotoController *controller;
};
std::string Journey::scratch;
Vantelo::ProcessPhotoController *Journey::controller = nullptr;

bool Idle(PreviewController &c) { return WaitFor([&] { return !c.IsPreviewUpdating(); }); }

bool StripFull(PreviewController &c) {
  return WaitFor([&] {
    auto *tab = Find<Gtk::RadioButton>(*c.GetPreviewWindow(), "rbnPresetsBuiltIn");
    return !c.GetPresetsWindow()->IsRendering() && tab && tab->get_sensitive() &&
           c.GetPresetsWindow()->GetThumbnails(true).size() == c.GetPresetsWindow()->GetPresets(true).size();
  });
}

}  // namespace

TEST_F(Journey, RadianceFileFromOpeningToTheFullSizeResult) {
  VANTELO_REQUIRE_DATA(kVenice);
  DisplayableImageForm *window = controller->GetImageWindow();
  Screenshot(*window, "01-empty-main-window");
  window->signal_file_open_requested.emit(vantelo_test::DataPath(kVenice));
  Pump();
  auto preview = controller->GetPreviewController();
  ASSERT_TRUE(preview) << "a Radiance file goes straight to the preview";
  EXPECT_FALSE(window->get_visible()) << "the image window hides";
  Vantelo::PreviewWindow &pw = *preview->GetPreviewWindow();
  ASSERT_TRUE(WaitFor([&] { return pw.get_mapped(); }));
  ASSERT_TRUE(Idle(*preview));
  ASSERT_TRUE(StripFull(*preview));
  Screenshot(pw, "02-preview-strip-full");

  // Process, then Stop: the preview comes back with a fresh render and a full strip.
  const int renders = preview->GetPreviewRenderCount();
  bool finished = false;
  preview->signal_preview_finished.connect([&](std::shared_ptr<VanteloImaging::PhotoImage>) { finished = true; });
  ClickWidget(*Find<Gtk::Button>(pw, "btnProcess"));
  ASSERT_TRUE(preview->IsFinalProcessing());
  Vantelo::ProgressForm *progress = preview->GetProgressForm();
  ASSERT_TRUE(progress);
  EXPECT_TRUE(progress->get_visible());
  EXPECT_FALSE(pw.get_visible());
  // Stop before the loop can deliver the end of the run: the run counts as stopped.
  progress->signal_stop_button_clicked.emit();
  ASSERT_TRUE(WaitFor([&] { return !preview->IsFinalProcessing() && pw.get_visible(); }));
  ASSERT_TRUE(Idle(*preview));
  EXPECT_FALSE(finished);
  EXPECT_GT(preview->GetPreviewRenderCount(), renders) << "a fresh preview";
  ASSERT_TRUE(StripFull(*preview)) << "the strip ends complete after the stop";
  Screenshot(pw, "03-back-after-stop");

  // Process again: progress lines on standard output, then the full-size 16-bit result.
  testing::internal::CaptureStdout();
  ClickWidget(*Find<Gtk::Button>(pw, "btnProcess"));
  if (preview->GetProgressForm())
    Screenshot(*preview->GetProgressForm(), "04-progress");
  ASSERT_TRUE(WaitFor([&] { return controller->GetFinalPhoto() != nullptr; }));
  const std::string out = testing::internal::GetCapturedStdout();
  // The step's label line comes only when the dialog's text changes, which depends on whether
  // the stopped run's dialog is gone yet; the counting lines always come.
  EXPECT_NE(out.find("/100\n"), std::string::npos) << out;
  auto result = controller->GetFinalPhoto();
  EXPECT_EQ(result->GetWidth(), 1024u);
  EXPECT_EQ(result->GetHeight(), 512u);
  EXPECT_EQ(result->GetBitsPerSample(), 16u);
  EXPECT_EQ(result->GetSamplesPerPixel(), 3u);
  Pump();

  // Closing the preview: the image window is back, the preview released once the loop is idle.
  std::weak_ptr<PreviewController> weak = preview;
  preview.reset();
  CloseAsWindowManager(pw);
  EXPECT_TRUE(window->get_visible());
  ASSERT_TRUE(WaitFor([&] { return weak.expired(); }));
  EXPECT_FALSE(controller->GetPreviewController());
  Screenshot(*window, "05-image-window-back");
}

// A JPEG opened in its window goes to the preview through Tone Mapping (after the noise
// question); closing the preview mid-render brings the window back.
TEST_F(Journey, JpegThroughToneMappingAndClosedDuringARender) {
  const std::string jpeg = scratch + "/red.jpg";
  ASSERT_EQ(RunTool({"convert", "-size", "120x80", "xc:rgb(128,128,128)", "-type", "TrueColor", "-fill", "#ff0000",
                     "-draw", "rectangle 30,20 89,59", "-type", "TrueColor", "-quality", "100", jpeg}),
            0);
  // Opened into this controller's own window, as its Open does.
  ASSERT_TRUE(controller->ImageWindowOpenFile(jpeg));
  DisplayableImageForm *shown = controller->GetImageWindow();
  Vantelo::ProcessPhotoController *owner = controller;
  EXPECT_FALSE(owner->GetPreviewController()) << "a JPEG is laid out in its window first";
  SetReadOnlyBoolean("reduce-noise-ldr", true);
  sigc::connection answer = AnswerNext<Gtk::MessageDialog>(Gtk::RESPONSE_NO);
  Activate(*shown, "mnuToneMapping");
  answer.disconnect();
  auto preview = owner->GetPreviewController();
  ASSERT_TRUE(preview);
  EXPECT_FALSE(shown->get_visible());
  ASSERT_TRUE(Idle(*preview));
  Screenshot(*preview->GetPreviewWindow(), "06-jpeg-preview");
  preview->HoldRenders(true);
  Find<Gtk::RadioButton>(*preview->GetPreviewWindow(), "rbnVeduVeduvivodu")->set_active(true);
  ASSERT_TRUE(preview->IsPreviewUpdating());
  std::weak_ptr<PreviewController> weak = preview;
  Vantelo::PreviewWindow *pw = preview->GetPreviewWindow();
  preview.reset();
  CloseAsWindowManager(*pw);
  EXPECT_TRUE(shown->get_visible()) << "the image window is back";
  ASSERT_TRUE(WaitFor([&] { return weak.expired(); }));
  Pump();
}
