// 24-megapixel photos opened through the Open chooser, as the benchmark set renders them (8-bit
// JPEG and 16-bit TIFF, 6000 x 4000), and a 3000 x 4000 portrait: each window is fitted into
// two thirds of the 1920 x 1080 work area by the photo's longer side.
#include <cstdlib>

#include "apptest.h"
#include "imageio_test_util.h"
#include "testdata.h"

using namespace apptest;
using Vantelo::DisplayableImageForm;
using imageio_test::Quote;
using imageio_test::Shell;

namespace {

// The window and controller are built once and shared through statics, because gtest calls
// SetUpTestSuite without a fixture object.
class LargePhotos : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    InitSettings();
    scratch = vantelo_test::ScratchDir();
    const std::string hdr = vantelo_test::DataPath("hdr/polyhaven/venice_sunset_1k.hdr");
    // Without the source image the tool is not run and haveSet stays false, so the test skips
    // instead of failing.
    if (vantelo_test::HaveData("hdr/polyhaven/venice_sunset_1k.hdr"))
      // The shared tools lie beside the shared data.
      haveSet = Shell(Quote(vantelo_test::DataPath("../tools/make-bench-set")) + " " + Quote(hdr) +
                      " " + Quote(scratch) + " 6000x4000 0 >/dev/null");
    ASSERT_TRUE(Shell("convert -size 3000x4000 gradient:navy-orange -quality 90 " +
                      Quote(scratch + "/portrait.jpg")));
    controller = new Vantelo::ProcessPhotoController;
    controller->ShowImageWindow();
    main = controller->GetImageWindow();
    ASSERT_TRUE(WaitFor([] { return main->get_mapped(); }));
  }
  static std::string scratch;
  static bool haveSet;
  static Vantelo::ProcessPhotoController *controller;
  static DisplayableImageForm *main;
};
std::string LargePhotos::scratch;
bool LargePhotos::haveSet = false;
Vantelo::ProcessPhotoController *LargePhotos::controller = nullptr;
DisplayableImageForm *LargePhotos::main = nullptr;

}  // namespace

TEST_F(LargePhotos, AreFittedByTheirLongerSide) {
  if (!haveSet)
    GTEST_SKIP() << "make-bench-set or its source image is not available";
  // Two thirds of the work area is 1280 x 720. A 6000 x 4000 photo gets the full width and 1280 *
  // 4000 / 6000 = 853 rows, more than 720; the portrait gets the full height and 720 * 3000 / 4000
  // = 540 columns.
  const struct {
    std::string file;
    int areaW, areaH;
  } cases[] = {{"exp01_ev+0.jpg", 1280, 853}, {"exp01_ev+0.tif", 1280, 853}, {"portrait.jpg", 540, 720}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = scratch + "/" + c.file;
    // The choice is made before the menu item is activated, since the new window is looked up
    // straight afterwards without a wait.
    ChooseInOpenDialog(path);
    Activate(*main, "mnuOpen");
    DisplayableImageForm *w = nullptr;
    for (auto *shown : ShownImageWindows())
      if (shown->get_title() == c.file)
        w = shown;
    ASSERT_TRUE(w);
    // GTK reports a width of 1 for a widget that has not been laid out, so a larger value means
    // the size can be compared.
    ASSERT_TRUE(WaitFor([&] { return w->get_mapped() && AreaSize(*w).first > 1; }));
    WaitDrawn(*w);
    EXPECT_EQ(AreaSize(*w), std::make_pair(c.areaW, c.areaH));
    // The expected zoom is area width over photo width: 1280 / 6000 = 0.2133 for the landscapes,
    // 540 / 3000 = 0.18 for the portrait.
    EXPECT_NEAR(w->GetZoomFactor(), static_cast<float>(c.areaW) / w->GetPhoto()->GetWidth(), 0.001);
    EXPECT_EQ(w->GetImageControl()->GetDrawingArea()->get_allocated_width(), c.areaW);
    EXPECT_EQ(w->GetImageControl()->GetDrawingArea()->get_allocated_height(), c.areaH);
    Screenshot(*w, "large-" + c.file);
  }
}
