// The finishing touch on a real X server: the tool window's presets, sliders (dragged with the
// pointer: they commit on release only), sharpening factors and Reset; and the controller on an
// image window: the 8-bit working copy shown first, a crop rectangle dragged on the image,
// Apply Crop, a second rectangle bounded by the cropped preview, and Done handing on the result
// at its own depth with the crop.
#include "Vantelo/displayableimageform.h"
#include "Vantelo/finishingtouch.h"
#include "Vantelo/finishingtouchcontroller.h"
#include "VanteloImaging/photoimage.h"
#include "VanteloMisc/GladeUtils.h"
#include "VanteloMisc/appproperties.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gtkdriver.h"
#include "roadfixtures.h"

using namespace vantelo_test::gui;
using Vantelo::DisplayableImageForm;
using Vantelo::FinishingTouch;
using Vantelo::FinishingTouchController;
using VanteloImaging::PhotoImage;

namespace {

class SettingsEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    App();
    ASSERT_TRUE(VanteloMisc::AppProperties::Init(std::string(VANTELO_BUILD_DATA_DIR) + "schemas"));
  }
};
const auto *settingsEnvironment = ::testing::AddGlobalTestEnvironment(new SettingsEnvironment);

std::unique_ptr<FinishingTouch> ToolWindow() {
  FinishingTouch *w = nullptr;
  VanteloUtils::get_widget_derived("finishing-touch", w);
  return std::unique_ptr<FinishingTouch>(w);
}

// A 16-bit photo whose high and low bytes vary: 601 x 3 samples a row is not a multiple of 4.
std::shared_ptr<PhotoImage> Photo16(int w, int h) {
  auto photo = std::make_shared<PhotoImage>(w, h, 3, 16, VanteloImaging::Tiff);
  photo->SetFileName("/tmp/finishing.tif");
  const size_t stride = photo->GetRowStride();
  auto pixels = std::make_shared<std::vector<uint8_t>>(stride * h * 2, 0);
  auto *s = reinterpret_cast<uint16_t *>(pixels->data());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c)
        s[size_t(y) * stride + size_t(x) * 3 + c] =
            uint16_t(((x * 97 + y * 61) % 256) << 8 | ((x + y * 3 + c * 50) & 0xFF)) ^ uint16_t(c * 0x3000);
  photo->SetImageBuffer(pixels);
  return photo;
}

}  // namespace

TEST(FinishingTouchWindow, PresetsSlidersAndReset) {
  auto tool = ToolWindow();
  ASSERT_TRUE(tool);
  int changed = 0, resets = 0, closed = 0;
  std::vector<float> ratios;
  tool->signal_settings_changed.connect([&] { ++changed; });
  tool->signal_settings_reset.connect([&] { ++resets; });
  tool->signal_finishingtouch_closed.connect([&] { ++closed; });
  tool->signal_crop_ratio_changed.connect([&](float r) { ratios.push_back(r); });
  tool->show();
  ASSERT_TRUE(WaitFor([&] { return tool->get_mapped(); }));
  EXPECT_FALSE(tool->HasAdjustments());
  EXPECT_FALSE(tool->btnReset->get_sensitive());
  EXPECT_FALSE(tool->sldRadius->get_sensitive());
  EXPECT_FALSE(tool->sldThreshold->get_sensitive());
  EXPECT_EQ(tool->lblContrastShowOptions->get_text(), "Hide Options");
  tool->contrastExpander->set_expanded(false);
  EXPECT_EQ(tool->lblContrastShowOptions->get_text(), "Show Options");
  tool->contrastExpander->set_expanded(true);

  // Every contrast preset row sets its four sliders and commits once, with no "Custom" row.
  const auto &contrast = FinishingTouch::ContrastPresets();
  for (int row : {2, 3, 4, 5, 0}) {
    changed = 0;
    tool->cbxContrastPreset->set_active(row);
    EXPECT_EQ(changed, 1) << "row " << row;
    const std::vector<double> got = {tool->sldShadows->get_value(), tool->sldDarks->get_value(),
                                     tool->sldLights->get_value(), tool->sldHighlights->get_value()};
    EXPECT_EQ(got, contrast[size_t(row)]) << "row " << row;
    EXPECT_EQ(tool->cbxContrastPreset->get_active_row_number(), row);
    EXPECT_NE(tool->cbxContrastPreset->get_active_text(), "Custom");
  }
  // By hand: Shadows -30 is "Custom" at row 0, back to 0 removes it again.
  changed = 0;
  tool->sldShadows->set_value(-30);
  EXPECT_EQ(changed, 0) << "a value change alone does not commit";
  EXPECT_TRUE(tool->HasAdjustments());
  EXPECT_TRUE(tool->btnReset->get_sensitive());
  EXPECT_EQ(tool->cbxContrastPreset->get_active_text(), "Custom");
  EXPECT_EQ(tool->lblShadowsVal->get_text(), "-30");
  tool->sldShadows->set_value(0);
  EXPECT_EQ(tool->cbxContrastPreset->get_active_row_number(), 0);
  EXPECT_NE(tool->cbxContrastPreset->get_active_text(), "Custom");
  // Moving the sliders to row 4's values by hand selects row 4.
  tool->sldShadows->set_value(-75);
  tool->sldDarks->set_value(-25);
  tool->sldLights->set_value(25);
  tool->sldHighlights->set_value(50);
  EXPECT_EQ(tool->cbxContrastPreset->get_active_row_number(), 4);
  EXPECT_NE(tool->cbxContrastPreset->get_active_text(), "Custom");
  // Choosing a preset while "Custom" shows applies the row the user chose.
  tool->sldHighlights->set_value(51);
  ASSERT_EQ(tool->cbxContrastPreset->get_active_text(), "Custom");
  tool->cbxContrastPreset->set_active(3);  // row 2 once "Custom" is gone
  EXPECT_EQ(tool->sldShadows->get_value(), -25);
  EXPECT_EQ(tool->sldHighlights->get_value(), 15);
  EXPECT_EQ(tool->cbxContrastPreset->get_active_row_number(), 2);

  // Sharpening factors and the sensitivity of Radius and Threshold.
  struct {
    double amount;
    float factor;
  } factors[] = {{0, 0.0f}, {1, 1.01f}, {150, 2.5f}};
  for (const auto &f : factors) {
    tool->sldAmount->set_value(f.amount);
    EXPECT_FLOAT_EQ(tool->GetSharpenParams()[0], f.factor) << f.amount;
    EXPECT_EQ(tool->sldRadius->get_sensitive(), f.amount > 0);
    EXPECT_EQ(tool->lblThresholdVal->get_sensitive(), f.amount > 0);
  }
  tool->sldAmount->set_value(0);  // row 0 again: no "Custom" row
  tool->cbxSharpeningPreset->set_active(3);
  EXPECT_EQ(tool->sldAmount->get_value(), 100);
  EXPECT_EQ(tool->sldRadius->get_value(), 2);
  EXPECT_EQ(tool->sldThreshold->get_value(), 5);
  EXPECT_EQ(tool->lblRadiusVal->get_text(), "2.0");
  EXPECT_TRUE(tool->sldThreshold->get_sensitive());

  // Dragging Amount with the pointer commits once, on release.
  tool->adjustmentTabs->set_current_page(1);
  WaitDrawn(*tool->sldAmount);
  changed = 0;
  const int width = tool->sldAmount->get_allocation().get_width();
  const int middle = tool->sldAmount->get_allocation().get_height() / 2;
  ASSERT_TRUE(DragWidget(*tool->sldAmount, width / 10, middle, width * 6 / 10, middle));
  EXPECT_TRUE(WaitFor([&] { return changed >= 1; }));
  Pump();
  EXPECT_EQ(changed, 1);
  EXPECT_GT(tool->sldAmount->get_value(), 20);
  EXPECT_LT(tool->sldAmount->get_value(), 150);
  Screenshot(*tool, "tool-window-sharpening");

  // Crop aspects: the table's ratios, 0 past it.
  for (int row : {1, 2, 3, 4, 5, 0})
    tool->cbxCropAspect->set_active(row);
  tool->cbxCropAspect->unset_active();
  EXPECT_EQ(ratios, (std::vector<float>{1.0f, 2.0f / 3.0f, 0.75f, 0.5625f, 0.0f, 0.0f, 0.0f}));

  // Reset clears everything, also after a crop.
  tool->SetIsCropped(true);
  tool->sldAmount->set_value(0);
  tool->cbxContrastPreset->set_active(0);
  EXPECT_TRUE(tool->btnReset->get_sensitive()) << "a crop alone enables Reset";
  tool->cbxContrastPreset->set_active(4);
  ASSERT_TRUE(ClickWidget(*tool->btnReset));
  EXPECT_TRUE(WaitFor([&] { return resets == 1; }));
  EXPECT_FALSE(tool->HasAdjustments());
  EXPECT_FALSE(tool->btnReset->get_sensitive());
  EXPECT_EQ(tool->sldRadius->get_value(), 1);
  EXPECT_EQ(tool->sldThreshold->get_value(), 4);

  // Done and the window manager's close end the run once.
  tool->adjustmentTabs->set_current_page(0);
  ASSERT_TRUE(ClickWidget(*tool->btnDone));
  EXPECT_TRUE(WaitFor([&] { return !tool->get_visible(); }));
  tool->close();
  Pump();
  EXPECT_EQ(closed, 1);
}

TEST(FinishingTouchController, CropDraggedOnTheImageWindow) {
  DisplayableImageForm::OpenedImagesCount = 1;
  DisplayableImageForm *window = nullptr;
  VanteloUtils::get_widget_derived("displayable-image-dialog", window);
  ASSERT_TRUE(window);
  std::unique_ptr<DisplayableImageForm> owner(window);
  auto photo = Photo16(601, 400);
  const auto original = *photo->GetImageBuffer();
  window->SetPhoto(photo, true);
  window->show();
  ASSERT_TRUE(WaitFor([&] { return window->get_mapped(); }));

  auto controller = std::make_unique<FinishingTouchController>(photo, window);
  std::vector<std::shared_ptr<PhotoImage>> previews, finished;
  controller->signal_finishingtouch_preview_updated.connect([&](std::shared_ptr<PhotoImage> p) {
    previews.push_back(p);
    window->SetPhoto(p, false);
    window->show();
  });
  controller->signal_finishingtouch_finished.connect([&](std::shared_ptr<PhotoImage> p) { finished.push_back(p); });
  controller->Init();
  window->signal_mouse_down.connect(sigc::mem_fun(*controller, &FinishingTouchController::OnImageMouseDown));
  window->signal_mouse_moved.connect(sigc::mem_fun(*controller, &FinishingTouchController::OnImageMouseMoved));
  window->signal_mouse_up.connect(sigc::mem_fun(*controller, &FinishingTouchController::OnImageMouseUp));
  FinishingTouch *tool = controller->GetFinishingTouchWindow();
  ASSERT_TRUE(tool);
  ASSERT_TRUE(WaitFor([&] { return tool->get_mapped(); }));

  // The working copy is shown first: the high bytes of the result, row by row, last row too.
  ASSERT_EQ(previews.size(), 1u);
  auto copy = previews[0];
  ASSERT_EQ(copy->GetBitsPerSample(), 8u);
  const auto m = road_test::CompareHighBytes(road_test::PhotoSamples(*copy), road_test::PhotoSamples(*photo), 601 * 3);
  EXPECT_EQ(m.all, 0u);
  EXPECT_EQ(m.lastRow, 0u);
  EXPECT_EQ(*photo->GetImageBuffer(), original) << "the result is not touched";

  // The crop page: a rectangle dragged on the image.
  tool->adjustmentTabs->set_current_page(2);
  Pump();
  EXPECT_TRUE(controller->IsInCropMode());
  EXPECT_FALSE(tool->btnApplyCrop->get_sensitive());
  // Each preview replaces the view's drawing area: fetch it anew for every drag.
  auto area = [&]() -> Gtk::Widget & { return *window->GetImageControl()->GetDrawingArea(); };
  const float z = window->GetZoomFactor();
  ASSERT_TRUE(DragWidget(area(), int(100 * z), int(80 * z), int(400 * z), int(300 * z)));
  EXPECT_TRUE(WaitFor([&] { return tool->btnApplyCrop->get_sensitive(); }));
  const Gdk::Rectangle drawn = controller->GetCropRectangle();
  EXPECT_NEAR(drawn.get_x(), 100, 2);
  EXPECT_NEAR(drawn.get_y(), 80, 2);
  EXPECT_NEAR(drawn.get_width(), 300, 3);
  EXPECT_NEAR(drawn.get_height(), 220, 3);
  EXPECT_TRUE(tool->btnApplyCrop->get_sensitive());
  Screenshot(*window, "crop-rectangle");

  ASSERT_TRUE(ClickWidget(*tool->btnApplyCrop));
  ASSERT_TRUE(WaitFor([&] { return previews.size() == 2; }));
  EXPECT_EQ(controller->GetFinalCropRectangle(), drawn);
  EXPECT_EQ(previews.back()->GetWidth(), unsigned(drawn.get_width()));
  EXPECT_EQ(previews.back()->GetHeight(), unsigned(drawn.get_height()));
  EXPECT_EQ(window->GetPhoto(), previews.back());
  EXPECT_TRUE(tool->btnReset->get_sensitive());

  // A second rectangle on the cropped preview, moved far right: it stops at the preview's
  // edge, not at the uncropped photo's.
  const float z2 = window->GetZoomFactor();
  ASSERT_TRUE(DragWidget(area(), int(10 * z2), int(10 * z2), int(110 * z2), int(110 * z2)));
  ASSERT_TRUE(WaitFor([&] { return controller->GetCropRectangle().get_width() > 10; }));
  const Gdk::Rectangle second = controller->GetCropRectangle();
  ASSERT_TRUE(DragWidget(area(), int((second.get_x() + second.get_width() / 2) * z2),
       int((second.get_y() + second.get_height() / 2) * z2),
       int((second.get_x() + second.get_width() / 2 + 500) * z2),
       int((second.get_y() + second.get_height() / 2) * z2)));
  WaitFor([&] { return controller->GetCropRectangle().get_x() != second.get_x(); });
  Pump();
  const Gdk::Rectangle moved = controller->GetCropRectangle();
  EXPECT_EQ(moved.get_width(), second.get_width());
  EXPECT_EQ(moved.get_x() + moved.get_width(), drawn.get_width()) << "flush with the cropped preview";
  Screenshot(*window, "second-rectangle");

  // A contrast preset re-renders the cropped preview.
  tool->adjustmentTabs->set_current_page(0);
  Pump();
  tool->cbxContrastPreset->set_active(4);
  ASSERT_EQ(previews.size(), 3u);
  EXPECT_EQ(previews.back()->GetWidth(), unsigned(drawn.get_width()));

  // Done: the final result at 16 bits with the applied crop.
  ASSERT_TRUE(ClickWidget(*tool->btnDone));
  ASSERT_TRUE(WaitFor([&] { return finished.size() == 1; }));
  EXPECT_EQ(finished[0]->GetBitsPerSample(), 16u);
  EXPECT_EQ(finished[0]->GetWidth(), unsigned(drawn.get_width()));
  EXPECT_EQ(finished[0]->GetHeight(), unsigned(drawn.get_height()));
  EXPECT_FALSE(controller->IsRunning());
  controller.reset();
  window->hide();
  Pump();
}

TEST(FinishingTouchController, UntouchedHandsOnTheResultItself) {
  DisplayableImageForm::OpenedImagesCount = 1;
  DisplayableImageForm *window = nullptr;
  VanteloUtils::get_widget_derived("displayable-image-dialog", window);
  std::unique_ptr<DisplayableImageForm> owner(window);
  auto photo = Photo16(61, 40);
  window->SetPhoto(photo, true);
  FinishingTouchController controller(photo, window);
  std::shared_ptr<PhotoImage> finished;
  controller.signal_finishingtouch_preview_updated.connect([&](std::shared_ptr<PhotoImage> p) { window->SetPhoto(p, false); });
  controller.signal_finishingtouch_finished.connect([&](std::shared_ptr<PhotoImage> p) { finished = p; });
  controller.Init();
  controller.GetFinishingTouchWindow()->close();
  Pump();
  EXPECT_EQ(finished, photo);
  // Abandoning a finished run does nothing; abandoning a running one emits nothing.
  EXPECT_FALSE(controller.Abandon());
  FinishingTouchController second(photo, window);
  int emitted = 0;
  second.signal_finishingtouch_finished.connect([&](std::shared_ptr<PhotoImage>) { ++emitted; });
  second.signal_finishingtouch_preview_updated.connect([&](std::shared_ptr<PhotoImage> p) { window->SetPhoto(p, false); });
  second.Init();
  EXPECT_TRUE(second.Abandon());
  second.OnFinishingTouchClosed();
  second.OnCropApplied();
  EXPECT_EQ(emitted, 0);
  window->hide();
}
