// The finishing touch and the saving of results without windows: the crop rectangle arithmetic
// (drawing, moving, resizing, ratios, applying a crop on a cropped preview), the 8-bit working
// copy and the renderings, the names the Save dialog proposes and writes, and the writers fed
// by the save step (TIFF 8-bit equal to the high bytes of TIFF 16-bit at an unaligned stride).
#include "Vantelo/finishingtouchcontroller.h"
#include "Vantelo/saveimageform.h"
#include "Vantelo/savestep.h"
#include "VanteloImaging/photoimage.h"
#include "VanteloMisc/Exceptions.h"
#include "VanteloMisc/appproperties.h"
#include "vantelo-core.h"
#include "resultsamples.h"

#include <giomm/settingsschemasource.h>
#include <glibmm/fileutils.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using Vantelo::ESaveFormat;
using VanteloImaging::PhotoImage;
using R = Gdk::Rectangle;

namespace {

// GoogleTest runs this SetUp once before the first test, so the settings store is open for each
// test that reads a setting through the program or OutsideSettings.
class SettingsEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    ASSERT_TRUE(VanteloMisc::AppProperties::Init(std::string(VANTELO_BUILD_DATA_DIR) + "schemas"));
  }
};
// The variable exists to make the registration run during static initialisation, before the tests
// start. GoogleTest owns the environment and deletes it, so nothing here may.
const auto *settingsEnvironment = ::testing::AddGlobalTestEnvironment(new SettingsEnvironment);

// A second handle on the store (same memory back end), for keys the program only reads.
Glib::RefPtr<Gio::Settings> OutsideSettings() {
  // The lookup passes false for recursion, so the schema has to come from the build's own folder
  // and an installed copy cannot stand in for it.
  auto source = Gio::SettingsSchemaSource::create(std::string(VANTELO_BUILD_DATA_DIR) + "schemas", true);
  // The null back end and path mean the default back end and the path named in the schema, which
  // is what lets writes here reach the program's own settings. Glib::wrap takes over the reference
  // from g_settings_new_full, so no unref is needed.
  return Glib::wrap(g_settings_new_full(source->lookup("apps.vantelo", false)->gobj(), nullptr, nullptr));
}

// Turning a rectangle into text lets one EXPECT_EQ compare all four numbers and print both
// rectangles whole when they differ.
std::string Describe(const R &r) {
  return "(" + std::to_string(r.get_x()) + ", " + std::to_string(r.get_y()) + ", " +
         std::to_string(r.get_width()) + ", " + std::to_string(r.get_height()) + ")";
}

void ExpectRect(const R &got, int x, int y, int w, int h, const std::string &what) {
  EXPECT_EQ(Describe(got), Describe(R(x, y, w, h))) << what;
}

// Owns a scratch folder for the length of a test, also when an ASSERT leaves the test early.
// Cleanup goes one level deep: files and empty subfolders are removed, a filled subfolder would
// stay and keep the folder alive.
struct TempDir {
  std::string path;
  TempDir() {
    // mkdtemp writes the unique name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char templ[] = "/tmp/vantelo-finishsave-XXXXXX";
    path = mkdtemp(templ);
  }
  ~TempDir() {
    // Listing and unlinking entries need the owner's full rights on the folder, whatever a test
    // has set on it.
    chmod(path.c_str(), 0700);
    // Glib::Dir yields bare names, hence the prefix below. std::remove also deletes an empty
    // directory, which covers the read-only "ro" folder of the failed-write test.
    for (const auto &name : Glib::Dir(path))
      std::remove((path + "/" + name).c_str());
    rmdir(path.c_str());
  }
};

// A 16-bit photo whose every sample differs from its neighbours: row stride padded (317 x 3 is
// not a multiple of 4), padding filled with a marker the writers must never pass on.
std::shared_ptr<PhotoImage> Ramp16(int w, int h) {
  // The stride is counted in samples, not bytes: the buffer takes stride x h x 2 bytes, and row y
  // starts at sample y x stride.
  auto photo = std::make_shared<PhotoImage>(w, h, 3, 16, VanteloImaging::Tiff);
  const size_t stride = photo->GetRowStride();
  // Filling with the byte 0xAB makes each padding sample read 0xABAB (43947), which shows up if a
  // row is read past its pixels.
  auto pixels = std::make_shared<std::vector<uint8_t>>(stride * h * 2, 0xAB);
  // Row 0 starts 0, 7131 (131 + 7000), and row 1 starts at 977. A step of one row adds 977, more
  // than 256, so even the high byte changes and a slipped row is caught in 8 bits too. The mask
  // wraps larger sums into 16 bits.
  auto *s = reinterpret_cast<uint16_t *>(pixels->data());
  for (int y = 0; y < h; ++y)
    for (int i = 0; i < w * 3; ++i)
      s[size_t(y) * stride + i] = uint16_t((y * 977 + i * 131 + (i % 3) * 7000) & 0xFFFF);
  photo->SetImageBuffer(pixels);
  return photo;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

TEST(CropGeometry, HandlesUnderThePointer) {
  // The edges lie at x 100 and 300, y 100 and 200. Each handle reaches from 12 before its edge up
  // to, but not including, 12 after it: x 88 still hits the left side and 87 misses, 311 hits the
  // right side and 312 misses.
  const R rect(100, 100, 200, 100);
  const int d = 12;
  struct Case {
    int x, y;
    Vantelo::ERectangleArea area;
  } cases[] = {
      {100, 100, Vantelo::TopLeft},     {200, 95, Vantelo::TopCenter},   {305, 105, Vantelo::TopRight},
      {95, 150, Vantelo::MiddleLeft},   {299, 150, Vantelo::MiddleRight}, {88, 188, Vantelo::BottomLeft},
      {150, 200, Vantelo::BottomCenter}, {311, 211, Vantelo::BottomRight}, {200, 150, Vantelo::MiddleCenter},
      {87, 150, Vantelo::Outside},      {312, 150, Vantelo::Outside},    {200, 50, Vantelo::Outside}};
  for (const auto &c : cases)
    EXPECT_EQ(Vantelo::CropBoxArea(rect, d, c.x, c.y), c.area) << c.x << "," << c.y;
  // With an empty rectangle at the origin the pointer is right on its corner, so distance alone
  // would report a handle; no crop has to mean Outside.
  EXPECT_EQ(Vantelo::CropBoxArea(R(), d, 0, 0), Vantelo::Outside);
}

TEST(CropGeometry, DisplayToImageUnits) {
  // zoom 0.5: display pixels are halves of image pixels; the result stays on the 800 x 600 photo.
  ExpectRect(Vantelo::ImageUnitsRectangle(R(50, 40, 100, 60), 0.5f, 800, 600), 100, 80, 200, 120, "inside");
  // The drag runs from x -10 to 90 and y -20 to 40. Cut at 0 that leaves 90 x 40 display pixels,
  // which zoom 0.5 turns into 180 x 80.
  ExpectRect(Vantelo::ImageUnitsRectangle(R(-10, -20, 100, 60), 0.5f, 800, 600), 0, 0, 180, 80,
             "a start left of and above the photo shortens the drag");
  // The start maps to (780, 580), so only 20 pixels remain each way on the 800 x 600 photo, though
  // the drag asks for 200 x 120.
  ExpectRect(Vantelo::ImageUnitsRectangle(R(390, 290, 100, 60), 0.5f, 800, 600), 780, 580, 20, 20,
             "past the right and bottom edges");
  ExpectRect(Vantelo::ImageUnitsRectangle(R(200, 200, -60, -30), 0.5f, 800, 600), 400, 400, -120, -60,
             "a drag vector up and left keeps its sign");
}

// The ratio is height over width, with 0 for free: a width of 200 at 0.75 gives 150 high and the
// dragged 120 is dropped. A drag of -80 from x 50 would reach -30, so it is cut to 50 wide at x 0.
// A side of 10 gives no rectangle, a side of 40 does.
TEST(CropGeometry, NewRectanglesFromADrag) {
  struct Case {
    R drag;
    float ratio;
    bool made;
    R expected;
    const char *what;
  } cases[] = {
      {R(100, 100, 200, 120), 0.0f, true, R(100, 100, 200, 120), "down and right"},
      {R(300, 220, -200, -120), 0.0f, true, R(100, 100, 200, 120), "up and left is the same rectangle"},
      {R(50, 50, -80, 40), 0.0f, true, R(0, 50, 50, 40), "past the left edge is cut at it"},
      {R(100, 100, 200, 120), 0.75f, true, R(100, 100, 200, 150), "a fixed ratio sets the height"},
      {R(100, 100, 10, 200), 0.0f, false, R(), "10 pixels wide is too small"},
      {R(100, 100, 200, -10), 0.0f, false, R(), "10 pixels high is too small"},
  };
  for (const auto &c : cases) {
    auto got = Vantelo::NewCropRectangle(c.drag, c.ratio);
    // The result can be empty, so this has to stop the test on a mismatch before the value is
    // used.
    ASSERT_EQ(bool(got), c.made) << c.what;
    if (got)
      ExpectRect(*got, c.expected.get_x(), c.expected.get_y(), c.expected.get_width(),
                 c.expected.get_height(), c.what);
  }
}

TEST(CropGeometry, MovesAndResizes) {
  using namespace Vantelo;
  // The rectangle ends at (500, 350) on the 800 x 600 photo. Resizing keeps the opposite side
  // fixed: TopLeft by (20, 10) gives 280 x 190 and still ends at (500, 350). At ratio 0.75, 30
  // more in height means 30 / 0.75 = 40 more in width. A move is clamped at x 800 - 300 = 500.
  const R start(200, 150, 300, 200);
  struct Case {
    ERectangleArea area;
    R drag;  // only width and height (the drag vector) matter
    float ratio;
    R expected;
    const char *what;
  } cases[] = {
      {BottomRight, R(0, 0, 50, 0), 0.0f, R(200, 150, 350, 200), "free: 50 right widens by 50"},
      {BottomRight, R(0, 0, 0, 30), 0.75f, R(200, 150, 340, 230), "0.75: 30 down adds 30 high, 40 wide"},
      {MiddleCenter, R(0, 0, 40, -20), 0.0f, R(240, 130, 300, 200), "inside moves without resizing"},
      {MiddleCenter, R(0, 0, 1000, 0), 0.0f, R(500, 150, 300, 200), "a move past the right edge stops flush"},
      {MiddleCenter, R(0, 0, -1000, -1000), 0.0f, R(0, 0, 300, 200), "and past the top-left corner"},
      {TopLeft, R(0, 0, 20, 10), 0.0f, R(220, 160, 280, 190), "the top-left corner shrinks from there"},
      {MiddleLeft, R(0, 0, -50, 99), 0.0f, R(150, 150, 350, 200), "the left edge moves left only"},
      {TopCenter, R(0, 0, 99, -30), 0.0f, R(200, 120, 300, 230), "the top edge moves up only"},
      {BottomCenter, R(0, 0, 99, 40), 0.0f, R(200, 150, 300, 240), "the bottom edge moves down only"},
  };
  for (const auto &c : cases) {
    const R got = MoveCropRectangle(c.area, start, c.drag, c.ratio, 800, 600);
    ExpectRect(got, c.expected.get_x(), c.expected.get_y(), c.expected.get_width(),
               c.expected.get_height(), c.what);
  }
  // A resize that folds the rectangle gives nothing a caller may take.
  const R folded = MoveCropRectangle(BottomRight, start, R(0, 0, -300, 0), 0.0f, 800, 600);
  // Dragging the 300 wide rectangle back by 300 leaves no width. MoveCropRectangle still returns
  // something, so a caller must ask IsCropInside before taking it.
  EXPECT_FALSE(IsCropInside(folded, 800, 600)) << Describe(folded);
  // 50 further than the width, the right edge would cross the left one; this must be refused just
  // like a width of 0.
  const R inverted = MoveCropRectangle(BottomRight, start, R(0, 0, -350, 0), 0.0f, 800, 600);
  EXPECT_FALSE(IsCropInside(inverted, 800, 600)) << Describe(inverted);
}

TEST(CropGeometry, BoundedByThePreviewOnDisplay) {
  using namespace Vantelo;
  // After a crop of (100, 50, 400, 300) the preview is 400 x 300: a move past its right edge
  // stops there, not at the uncropped photo's edge.
  const R moved = MoveCropRectangle(MiddleCenter, R(10, 10, 200, 100), R(0, 0, 500, 0), 0.0f, 400, 300);
  // Unclamped, x would be 10 + 500 = 510; the limit is 400 - 200 = 200, with y untouched.
  ExpectRect(moved, 200, 10, 200, 100, "flush with the preview");
  // The right edge is 200 + 200 = 400, equal to the preview's width, so touching the edge counts
  // as inside. The next case ends at 500 and does not.
  EXPECT_TRUE(IsCropInside(moved, 400, 300));
  EXPECT_FALSE(IsCropInside(R(300, 10, 200, 100), 400, 300));
  EXPECT_FALSE(IsCropInside(R(10, 10, 0, 100), 400, 300)) << "an empty side is refused";
  EXPECT_FALSE(IsCropInside(R(-1, 10, 20, 100), 400, 300));
}

TEST(CropGeometry, Ratios) {
  using namespace Vantelo;
  // The height comes from the width, 600 x 1.0, and the 100 passed in is ignored. From y 400 it
  // would end at 1000, so y moves up to 0.
  ExpectRect(RatioCropRectangle(R(0, 400, 600, 100), 1.0f, 800, 600), 0, 0, 600, 600,
             "square: height 600 moves to the top");
  // 400 x 0.5625 = 225, which from y 500 would end at 725; y becomes 600 - 225 = 375.
  ExpectRect(RatioCropRectangle(R(100, 500, 400, 50), 0.5625f, 800, 600), 100, 375, 400, 225,
             "16:9 would end below the photo: it moves up");
  // Width 800 asks for height 800, more than the 600 there are, so the height is capped and the
  // width recomputed as 600 / 1.0.
  ExpectRect(RatioCropRectangle(R(0, 0, 800, 100), 1.0f, 800, 600), 0, 0, 600, 600,
             "taller than the photo: the height is the photo's, the width follows");
  ExpectRect(RatioCropRectangle(R(10, 20, 300, 100), 0.0f, 800, 600), 10, 20, 300, 100, "free keeps it");
}

TEST(CropGeometry, ApplyingOnACroppedPreview) {
  using namespace Vantelo;
  // The second argument is the crop already applied, in pixels of the uncropped photo; an empty
  // rectangle means none.
  auto first = AppliedCropRectangle(R(100, 50, 400, 300), R(), 800, 600);
  ASSERT_TRUE(first);
  ExpectRect(*first, 100, 50, 400, 300, "first crop");
  // The new rectangle is relative to the cropped preview, so the first crop's origin is added: 100
  // + 10 and 50 + 10. Without this a second crop would cut the wrong part of the photo.
  auto second = AppliedCropRectangle(R(10, 10, 200, 100), *first, 800, 600);
  ASSERT_TRUE(second);
  ExpectRect(*second, 110, 60, 200, 100, "second crop in pixels of the uncropped photo");
  EXPECT_FALSE(AppliedCropRectangle(R(0, 0, 800, 600), R(), 800, 600)) << "the whole photo";
  EXPECT_FALSE(AppliedCropRectangle(R(10, 10, 0, 100), R(), 800, 600)) << "width 0";
  EXPECT_FALSE(AppliedCropRectangle(R(10, 10, 100, 0), R(), 800, 600)) << "height 0";
  // 20 + 790 = 810 lies beyond the photo's width of 800, so clipping has no pixels left to keep.
  EXPECT_FALSE(AppliedCropRectangle(R(790, 10, 100, 100), R(20, 0, 10, 10), 800, 600))
      << "starting past the edge leaves nothing";
}

// ---------------------------------------------------------------------------------------------

TEST(FinishingTouchRendering, WorkingCopyTakesHighBytesRowByRow) {
  auto photo = Ramp16(317, 211);
  auto copy = Vantelo::MakeWorkingCopy(*photo);
  ASSERT_EQ(copy->GetBitsPerSample(), 8u);
  EXPECT_EQ(photo->GetBitsPerSample(), 16u) << "the result keeps its depth";
  const auto eight = road_test::PhotoSamples(*copy);
  ASSERT_EQ(eight.size(), size_t(317) * 211 * 3) << "rows at the 16-bit photo's stride, all there";
  // The row length of 951 samples lets the helper count the last row on its own, where a wrong
  // stride or a short copy would show.
  const auto m = road_test::CompareHighBytes(eight, road_test::PhotoSamples(*photo), 317 * 3);
  EXPECT_EQ(m.all, 0u);
  EXPECT_EQ(m.lastRow, 0u);
  // This compares the buffers' pointers: a shared buffer would let work on the copy reach the
  // full-depth result.
  EXPECT_NE(copy->GetImageBuffer(), photo->GetImageBuffer());
}

TEST(FinishingTouchRendering, NeutralSettingsCropAndTheCache) {
  auto photo = Vantelo::MakeWorkingCopy(*Ramp16(317, 211));
  // The curve is built from four zero settings by the library and narrowed to the 16-bit table
  // that the renderer takes, so it is the library's neutral curve and not a hand-written i to i
  // table.
  std::vector<uint16_t> identity(65536);
  std::vector<int> lut(65536);
  const float zero[4] = {0, 0, 0, 0};
  ASSERT_EQ(get_contrast_lut(zero, lut.data()), 0);
  for (size_t i = 0; i < lut.size(); ++i)
    identity[i] = uint16_t(lut[i]);
  const float noSharpen[3] = {0, 1, 4};
  float saturation[360] = {};
  std::vector<uint8_t> hsl;
  // A deep copy of the bytes, since holding the shared pointer would compare the buffer with
  // itself after rendering.
  const auto before = *photo->GetImageBuffer();
  auto out = Vantelo::RenderFinishingTouch(photo, R(), identity, noSharpen, saturation, hsl, 2);
  EXPECT_EQ(*photo->GetImageBuffer(), before) << "the source is not changed";
  EXPECT_EQ(hsl.size(), size_t(317) * 211 * 3) << "HSL kept for the next rendering";
  // The identity curve may lower a value by one; nothing else moves.
  const size_t stride = photo->GetRowStride();
  int worst = 0;
  for (size_t y = 0; y < 211; ++y)
    for (size_t i = 0; i < 317 * 3; ++i)
      worst = std::max(worst, std::abs(int((*out->GetImageBuffer())[y * stride + i]) - int(before[y * stride + i])));
  EXPECT_LE(worst, 1);

  // The HSL data belongs to the full 317 x 211 rendering. Emptying it makes the cropped rendering
  // build its own, which the size check of 57 x 33 x 3 = 5643 confirms.
  hsl.clear();
  auto cropped = Vantelo::RenderFinishingTouch(photo, R(101, 17, 57, 33), identity, noSharpen, saturation, hsl, 2);
  ASSERT_EQ(cropped->GetWidth(), 57u);
  ASSERT_EQ(cropped->GetHeight(), 33u);
  EXPECT_EQ(hsl.size(), size_t(57) * 33 * 3);
  // The crop has its own row stride, so the loop steps through the two buffers differently: crop
  // row y, sample i matches source row y + 17, sample 303 + i.
  const size_t cstride = cropped->GetRowStride();
  worst = 0;
  for (size_t y = 0; y < 33; ++y)
    for (size_t i = 0; i < 57 * 3; ++i)
      worst = std::max(worst, std::abs(int((*cropped->GetImageBuffer())[y * cstride + i]) -
                                       int(before[(y + 17) * stride + 101 * 3 + i])));
  EXPECT_LE(worst, 1) << "the crop holds the rectangle's pixels";
  // 300 + 30 = 330 exceeds the width of 317. CropPhoto throws here and does not clip, so callers
  // have to pass a rectangle that lies on the photo.
  EXPECT_THROW(Vantelo::CropPhoto(*photo, R(300, 0, 30, 10)), Vantelo::VanteloException);
}

// ---------------------------------------------------------------------------------------------

TEST(SaveNames, ExtensionsAndFilters) {
  struct Case {
    const char *path, *ext, *expected;
  } cases[] = {
      {"/a/photo", ".jpg", "/a/photo.jpg"},           {"/a/photo.jpg", ".tif", "/a/photo.tif"},
      {"/a.b/photo", ".tif", "/a.b/photo.tif"},       {"/a/photo.x.jpeg", ".jpg", "/a/photo.x.jpg"},
      {"photo", ".tif", "photo.tif"},
  };
  // Only the last dot of the file name starts an extension: "photo.x.jpeg" keeps ".x", and the dot
  // in the folder "/a.b" is left alone.
  for (const auto &c : cases)
    EXPECT_EQ(Vantelo::WithExtension(c.path, c.ext), c.expected) << c.path;
  // Unlike WithExtension, this also drops the folder, as a proposed name needs.
  EXPECT_EQ(Vantelo::NameWithExtension("/x.y/result_tonemapped.jpg", ".tif"), "result_tonemapped.tif");
  EXPECT_EQ(Vantelo::NameWithExtension("plain", ".jpg"), "plain.jpg");
  // File name patterns in the dialog match by case, so each letter becomes a pair and "IMG.JPG" is
  // listed too.
  EXPECT_EQ(Vantelo::SaveImageForm::CaseInsensitivePattern("*.jpg"), "*.[Jj][Pp][Gg]");
  EXPECT_EQ(Vantelo::SaveImageForm::CaseInsensitivePattern("*.tiff"), "*.[Tt][Ii][Ff][Ff]");
  EXPECT_EQ(Vantelo::SaveFormatFromFilterName("JPEG"), ESaveFormat::Jpeg);
  EXPECT_EQ(Vantelo::SaveFormatFromFilterName("TIFF 16-bit"), ESaveFormat::Tiff16);
  EXPECT_EQ(Vantelo::SaveFormatFromFilterName("TIFF 8-bit"), ESaveFormat::Tiff8);
  // An unknown filter name falls back to TIFF 8-bit, not to an error.
  EXPECT_EQ(Vantelo::SaveFormatFromFilterName("anything"), ESaveFormat::Tiff8);
}

TEST(SaveNames, ProposedFromTheSourceAndSuffixSettings) {
  auto store = OutsideSettings();
  Vantelo::SaveSource source;
  source.sourcePhoto = std::make_shared<PhotoImage>();
  // The dot in the folder and the upper-case extension check that just "IMG_0042" is taken as the
  // base name.
  source.sourcePhoto->SetFileName("/photos/v1.2/IMG_0042.JPG");
  struct Case {
    bool append, automatic;
    const char *custom;
    int method;
    ESaveFormat format;
    const char *expected;
  } cases[] = {
      {true, true, "", 1, ESaveFormat::Jpeg, "IMG_0042_tonemapped.jpg"},
      {true, true, "", 10, ESaveFormat::Tiff16, "IMG_0042_fused.tif"},
      {false, true, "", 1, ESaveFormat::Tiff8, "IMG_0042.tif"},
      {true, false, "_mine", 2, ESaveFormat::Jpeg, "IMG_0042_mine.jpg"},
      {true, false, "/../../etc/x", 2, ESaveFormat::Jpeg, "IMG_0042....etcx.jpg"},
  };
  // The automatic suffix follows the method: 1 gives "_tonemapped", 10 gives "_fused". A custom
  // suffix loses its slashes, so "/../../etc/x" becomes "....etcx" and cannot lead to another
  // folder.
  for (const auto &c : cases) {
    store->set_boolean("append-suffix", c.append);
    store->set_boolean("automatic-suffix", c.automatic);
    store->set_string("custom-suffix", c.custom);
    source.method = c.method;
    EXPECT_EQ(Vantelo::ProposedSaveName(source, c.format), c.expected);
  }
  // The store is shared by the whole program, so the keys go back to their defaults for tests that
  // run later.
  store->reset("append-suffix");
  store->reset("automatic-suffix");
  store->reset("custom-suffix");
}

// ---------------------------------------------------------------------------------------------

TEST(SaveWriters, Tiff8IsTheHighBytesOfTiff16AndThePhotoKeepsItsDepth) {
  TempDir dir;
  auto photo = Ramp16(317, 211);
  const auto before = *photo->GetImageBuffer();
  std::vector<float> settings(60, 0.25f);
  // WriteResult returns a value above 0 on success. The 8-bit file is written first so that the
  // 16-bit one after it would show any loss of depth in the photo.
  ASSERT_GT(Vantelo::WriteResult(*photo, dir.path + "/r8.tif", ESaveFormat::Tiff8, 1, settings, 90), 0);
  EXPECT_EQ(photo->GetBitsPerSample(), 16u) << "8 bits come from a copy";
  EXPECT_EQ(*photo->GetImageBuffer(), before);
  ASSERT_GT(Vantelo::WriteResult(*photo, dir.path + "/r16.tif", ESaveFormat::Tiff16, 1, settings, 90), 0);
  ASSERT_GT(Vantelo::WriteResult(*photo, dir.path + "/r.jpg", ESaveFormat::Jpeg, 1, settings, 90), 0);

  road_test::TiffInfo i8, i16;
  const auto s8 = road_test::TiffSamples(dir.path + "/r8.tif", &i8);
  const auto s16 = road_test::TiffSamples(dir.path + "/r16.tif", &i16);
  ASSERT_EQ(i8.width, 317);
  ASSERT_EQ(i8.height, 211);
  EXPECT_EQ(i8.bits, 8);
  EXPECT_EQ(i16.bits, 16);
  ASSERT_EQ(s8.size(), size_t(317) * 211 * 3);
  ASSERT_EQ(s16.size(), s8.size());
  const auto m = road_test::CompareHighBytes(s8, s16, 317 * 3);
  EXPECT_EQ(m.all, 0u);
  EXPECT_EQ(m.lastRow, 0u);
  // The 16-bit file holds the photo's samples themselves (no padding read as pixels).
  const auto *src = reinterpret_cast<const uint16_t *>(before.data());
  const size_t stride = photo->GetRowStride();
  // The last sample of row 210 sits at 210 x stride + 950 in the photo but at the very end of the
  // tightly packed file.
  EXPECT_EQ(s16.back(), src[210 * stride + 317 * 3 - 1]);
  // Sample 951 of the file opens its second row and must be the photo's 977; padding read as
  // pixels would give 43947 here.
  EXPECT_EQ(s16[317 * 3], src[stride]);

  // A stored quality outside 1..100 is held to it, not handed to the encoder.
  for (int quality : {0, -5, 500})
    EXPECT_GT(Vantelo::WriteResult(*photo, dir.path + "/q.jpg", ESaveFormat::Jpeg, 1, settings, quality), 0)
        << quality;
  // A JPEG stream starts with the marker FF D8, which shows that the format was chosen by the
  // argument and a real encoder ran.
  std::ifstream jpeg(dir.path + "/r.jpg", std::ios::binary);
  unsigned char soi[2] = {};
  jpeg.read(reinterpret_cast<char *>(soi), 2);
  EXPECT_EQ(soi[0], 0xFF);
  EXPECT_EQ(soi[1], 0xD8);
}

TEST(SaveWriters, AFailedWriteLeavesNothingAndReportsThePath) {
  TempDir dir;
  auto photo = Ramp16(40, 30);
  std::string target;
  // Permission bits do not stop root, so each kind of user needs its own way to make the write
  // fail.
  if (geteuid() == 0) {
    // Root writes into read-only folders: a folder that is a file fails for everyone.
    std::ofstream(dir.path + "/file") << "x";
    target = dir.path + "/file/result.tif";
  } else {
    ASSERT_EQ(mkdir((dir.path + "/ro").c_str(), 0555), 0);
    target = dir.path + "/ro/result.tif";
  }
  for (ESaveFormat f : {ESaveFormat::Tiff16, ESaveFormat::Tiff8, ESaveFormat::Jpeg}) {
    // The target is the same apart from the extension, so each format's writer meets the same
    // failure.
    const std::string path = Vantelo::WithExtension(target, Vantelo::SaveExtension(f));
    const int rc = Vantelo::WriteResult(*photo, path, f, 1, std::vector<float>(60, 0.0f), 90);
    EXPECT_LE(rc, 0);
    EXPECT_FALSE(Glib::file_test(path, Glib::FILE_TEST_EXISTS));
    EXPECT_NE(Vantelo::WriteFailureText(path, rc).find(path), std::string::npos);
    EXPECT_EQ(photo->GetBitsPerSample(), 16u);
  }
  // A photo without pixels is refused, not read.
  PhotoImage empty(40, 30, 3, 16, VanteloImaging::Tiff);
  EXPECT_LE(Vantelo::WriteResult(empty, dir.path + "/e.tif", ESaveFormat::Tiff16, 1, {}, 90), 0);
  EXPECT_FALSE(Glib::file_test(dir.path + "/e.tif", Glib::FILE_TEST_EXISTS));
}
