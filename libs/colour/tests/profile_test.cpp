// Colour-managed display bitmaps: what the library shows for sRGB, Adobe RGB and ProPhoto photos
// (and a real photo's embedded profile) on a display profile is what LittleCMS itself makes of
// the same pixels; a conversion that cannot be made is reported and leaves the bitmap as drawn.
#include <gtest/gtest.h>
#include <lcms2.h>
#include <tiffio.h>

#include <string>
#include <vector>

#include "colour_testutil.h"
#include "testjpeg.h"

using namespace colour_test;

namespace {

const char kPhoto[] = "brackets/merianos/Flowers/Flowers2.jpg";
const char kTiffWithProfile[] = "tiff/pillow/hopper.iccprofile.tif";

std::vector<unsigned char> ProfileBytes(cmsHPROFILE p) {
  cmsUInt32Number n = 0;
  EXPECT_TRUE(cmsSaveProfileToMem(p, nullptr, &n));
  std::vector<unsigned char> bytes(n);
  EXPECT_TRUE(cmsSaveProfileToMem(p, bytes.data(), &n));
  cmsCloseProfile(p);
  return bytes;
}

// An RGB matrix-shaper profile from its white point, primaries (CIE xy) and a pure gamma.
cmsHPROFILE RgbProfile(double wx, double wy, const double xy[6], double gamma) {
  const cmsCIExyY white = {wx, wy, 1.0};
  const cmsCIExyYTRIPLE primaries = {{xy[0], xy[1], 1.0}, {xy[2], xy[3], 1.0}, {xy[4], xy[5], 1.0}};
  cmsToneCurve *curve = cmsBuildGamma(nullptr, gamma);
  cmsToneCurve *curves[3] = {curve, curve, curve};
  cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsFreeToneCurve(curve);
  return p;
}

struct Source {
  const char *name;
  std::vector<unsigned char> profile;
};

std::vector<Source> Sources() {
  static const double adobe[6] = {0.64, 0.33, 0.21, 0.71, 0.15, 0.06};
  static const double prophoto[6] = {0.7347, 0.2653, 0.1596, 0.8404, 0.0366, 0.0001};
  return {{"sRGB", ProfileBytes(cmsCreate_sRGBProfile())},
          {"Adobe RGB", ProfileBytes(RgbProfile(0.3127, 0.3290, adobe, 563.0 / 256.0))},
          {"ProPhoto", ProfileBytes(RgbProfile(0.3457, 0.3585, prophoto, 1.8))}};
}

// A wide-gamut display with gamma 2.2, written as the display profile file.
std::string WriteDisplayProfile(const std::string &dir) {
  static const double display[6] = {0.680, 0.320, 0.265, 0.690, 0.150, 0.060};
  cmsHPROFILE p = RgbProfile(0.3127, 0.3290, display, 2.2);
  const std::string path = dir + "/display.icc";
  EXPECT_TRUE(cmsSaveProfileToFile(p, path.c_str()));
  cmsCloseProfile(p);
  return path;
}

// LittleCMS's own conversion of packed RGB pixels, relative colorimetric.
std::vector<unsigned char> LcmsConvert(const std::vector<unsigned char> &profile,
                                       const std::string &displayPath,
                                       const std::vector<unsigned char> &rgb) {
  cmsHPROFILE in = cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
  cmsHPROFILE out = cmsOpenProfileFromFile(displayPath.c_str(), "r");
  cmsHTRANSFORM t = cmsCreateTransform(in, TYPE_RGB_8, out, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, 0);
  EXPECT_NE(t, nullptr);
  std::vector<unsigned char> converted(rgb.size());
  if (t) cmsDoTransform(t, rgb.data(), converted.data(), static_cast<cmsUInt32Number>(rgb.size() / 3));
  if (t) cmsDeleteTransform(t);
  cmsCloseProfile(in);
  cmsCloseProfile(out);
  return converted;
}

// Packed pixels with the first and third byte of each swapped (RGB <-> BGR).
std::vector<unsigned char> Swapped(std::vector<unsigned char> px) {
  for (size_t i = 0; i + 2 < px.size(); i += 3) std::swap(px[i], px[i + 2]);
  return px;
}

// Region (x, y, w, h) of a packed RGB image, packed.
std::vector<unsigned char> Crop(const std::vector<unsigned char> &rgb, int imageW, int x, int y, int w, int h) {
  std::vector<unsigned char> out;
  for (int r = 0; r < h; ++r) {
    const auto *row = rgb.data() + 3 * (static_cast<size_t>(y + r) * imageW + x);
    out.insert(out.end(), row, row + 3 * w);
  }
  return out;
}

class ColourManaged : public testing::Test {
 protected:
  void SetUp() override {
    VANTELO_REQUIRE_DATA(kPhoto);
    ASSERT_TRUE(vantelo_test::DecodeJpegRgb(vantelo_test::DataPath(kPhoto), &w_, &h_, &rgb_));
    bgr_ = Swapped(rgb_);  // colour-managed callers hand their images over in blue-green-red
    display_ = WriteDisplayProfile(scratch_.path);
  }
  Scratch scratch_;
  int w_ = 0, h_ = 0;
  std::vector<unsigned char> rgb_, bgr_;
  std::string display_;
};

TEST_F(ColourManaged, OneToOneViewsEqualLittleCmsOnTheSamePixels) {
  const int vw = 400, vh = 300, vx = 200, vy = 100;
  for (const Source &s : Sources()) {
    SCOPED_TRACE(s.name);
    Bitmap bm(vw, vh);
    ASSERT_EQ(copyScaledBitmapFromBufferOptimized(vw, vh, w_, h_, bm.stride, 3 * w_, 1.0f, 0.f, 3, 8,
                                                  0, 0, vx, vy, bm.data(), bgr_.data(), nullptr,
                                                  nullptr, s.profile.data(),
                                                  static_cast<int>(s.profile.size()), display_.c_str()),
              1);
    const auto want = LcmsConvert(s.profile, display_, Crop(rgb_, w_, vx, vy, vw, vh));
    const auto got = Swapped(bm.Pixels());
    EXPECT_EQ(got, want);
    EXPECT_TRUE(bm.GuardIntact());
    // The conversion is not the identity: many samples change on the way.
    size_t changed = 0;
    const auto plain = Crop(rgb_, w_, vx, vy, vw, vh);
    for (size_t i = 0; i < plain.size(); ++i) changed += plain[i] != got[i];
    EXPECT_GT(changed, plain.size() / 4);
  }
}

// A real photograph's embedded profile, read with libtiff.
TEST_F(ColourManaged, RealEmbeddedProfileEqualsLittleCms) {
  VANTELO_REQUIRE_DATA(kTiffWithProfile);
  TIFF *tif = TIFFOpen(vantelo_test::DataPath(kTiffWithProfile).c_str(), "r");
  ASSERT_NE(tif, nullptr);
  uint32_t w = 0, h = 0, iccLength = 0;
  uint16_t spp = 0;
  void *icc = nullptr;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  ASSERT_EQ(TIFFGetField(tif, TIFFTAG_ICCPROFILE, &iccLength, &icc), 1);
  ASSERT_EQ(spp, 3);
  const std::vector<unsigned char> profile(static_cast<unsigned char *>(icc),
                                           static_cast<unsigned char *>(icc) + iccLength);
  std::vector<unsigned char> rgb(3 * static_cast<size_t>(w) * h);
  for (uint32_t y = 0; y < h; ++y) ASSERT_EQ(TIFFReadScanline(tif, rgb.data() + 3 * w * y, y), 1);
  TIFFClose(tif);

  const int W = static_cast<int>(w), H = static_cast<int>(h);
  const auto bgr = Swapped(rgb);
  Bitmap bm(W, H);
  ASSERT_EQ(copyBitmapPartsColorManaged(W, H, W, H, 0, 0, bm.stride, 3 * W, 3, 8, bm.data(), bgr.data(),
                                        profile.data(), static_cast<int>(profile.size()), display_.c_str()),
            1);
  EXPECT_EQ(Swapped(bm.Pixels()), LcmsConvert(profile, display_, rgb));
}

// A scaled view is drawn, then converted over the whole view it was given, background included;
// scrolling converts only the new strip and ends with the same bitmap as a redraw.
TEST_F(ColourManaged, ScaledAndScrolledViewsEqualLittleCmsOnTheDrawnView) {
  const Source s = Sources()[1];
  const int vw = 160, vh = 120;
  const float scale = 0.15f;  // 162 x 108: the view reaches past the image on both sides
  Bitmap plain(vw, vh), managed(vw, vh);
  clearBitmap(vh, plain.stride, plain.data());
  ASSERT_EQ(copyScaledBitmapFromBuffer(vw, vh, w_, h_, plain.stride, 3 * w_, scale, 3, 8, 10, 0,
                                       plain.data(), rgb_.data(), ProductTable().data()),
            1);
  ASSERT_EQ(copyScaledBitmapFromBufferOptimized(vw, vh, w_, h_, managed.stride, 3 * w_, scale, 0.f, 3,
                                                8, 10, 0, 10, 0, managed.data(), bgr_.data(),
                                                ProductTable().data(), nullptr, s.profile.data(),
                                                static_cast<int>(s.profile.size()), display_.c_str()),
            1);
  EXPECT_EQ(Swapped(managed.Pixels()), LcmsConvert(s.profile, display_, plain.Pixels()));

  Bitmap redrawn(vw, vh);
  auto view = [&](Bitmap &bm, int px, int py, int x, int y) {
    return copyScaledBitmapFromBufferOptimized(vw, vh, w_, h_, bm.stride, 3 * w_, 0.5f, 0.f, 3, 8, px,
                                               py, x, y, bm.data(), bgr_.data(), ProductTable().data(),
                                               nullptr, s.profile.data(),
                                               static_cast<int>(s.profile.size()), display_.c_str());
  };
  ASSERT_EQ(view(managed, -500, -500, 100, 100), 1);
  ASSERT_EQ(view(managed, 100, 100, 100, 117), 1);
  ASSERT_EQ(view(managed, 100, 117, 93, 117), 1);
  ASSERT_EQ(view(redrawn, -500, -500, 93, 117), 1);
  EXPECT_EQ(managed.bytes, redrawn.bytes);
}

// No conversion asked for, or a layout it does not serve: the bitmap is as drawn, result 1.
// A conversion that cannot be made: the bitmap is as drawn, result -2.
TEST_F(ColourManaged, ConversionsThatAreNotMadeLeaveTheBitmapAsDrawn) {
  const Source s = Sources()[2];
  const std::vector<unsigned char> garbage(600, 0x41);
  const std::string grey = scratch_.path + "/grey.icc";
  {
    cmsToneCurve *curve = cmsBuildGamma(nullptr, 2.2);
    cmsHPROFILE p = cmsCreateGrayProfile(cmsD50_xyY(), curve);
    ASSERT_TRUE(cmsSaveProfileToFile(p, grey.c_str()));
    cmsCloseProfile(p);
    cmsFreeToneCurve(curve);
  }
  const std::string missing = scratch_.path + "/none.icc";
  struct Case {
    const char *name;
    const unsigned char *profile;
    int length;
    const char *path;
    int expected;
  };
  const int n = static_cast<int>(s.profile.size());
  const Case cases[] = {
      {"no profile", nullptr, n, display_.c_str(), 1},
      {"zero length", s.profile.data(), 0, display_.c_str(), 1},
      {"negative length", s.profile.data(), -5, display_.c_str(), 1},
      {"no display path", s.profile.data(), n, nullptr, 1},
      {"empty display path", s.profile.data(), n, "", 1},
      {"display profile file missing", s.profile.data(), n, missing.c_str(), -2},
      {"display profile is a directory", s.profile.data(), n, scratch_.path.c_str(), -2},
      {"embedded profile is not a profile", garbage.data(), 600, display_.c_str(), -2},
      {"embedded profile truncated", s.profile.data(), n / 2, display_.c_str(), -2},
      {"grey display profile", s.profile.data(), n, grey.c_str(), -2},
  };
  const int vw = 64, vh = 48;
  Bitmap plain(vw, vh);
  ASSERT_EQ(copyBitmapParts(vw, vh, w_, h_, 5, 5, plain.stride, 3 * w_, 3, 8, plain.data(), bgr_.data()), 1);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Bitmap bm(vw, vh);
    EXPECT_EQ(copyBitmapPartsColorManaged(vw, vh, w_, h_, 5, 5, bm.stride, 3 * w_, 3, 8, bm.data(),
                                          bgr_.data(), c.profile, c.length, c.path),
              c.expected);
    EXPECT_EQ(bm.bytes, plain.bytes);
  }
  // Four samples per pixel are not converted.
  Bitmap four(16, 4, 64);
  const auto before = four.bytes;
  EXPECT_EQ(transformThruColorProfile(16, 4, 4, 64, four.data(), four.data(), s.profile.data(), n,
                                      display_.c_str()),
            1);
  EXPECT_EQ(four.bytes, before);
}

}  // namespace
