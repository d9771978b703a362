// Records, per-method defaults, linearisation, RGBE conversion, planar output and image helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tmframe.h"

namespace {

// Both records are filled with 0x5a bytes before the init call, so a field that init leaves alone
// shows up as a large garbage number or a wild pointer instead of passing because the stack
// happened to be zero.
TEST(Records, InitResetsEveryField) {
  dim_param_struct d;
  std::memset(&d, 0x5a, sizeof d);
  init_dim_param(&d);
  EXPECT_EQ(d.wImage, 0);
  EXPECT_EQ(d.hImage, 0);
  EXPECT_EQ(d.spp, 3);
  EXPECT_EQ(d.bpsIn, 8);
  EXPECT_EQ(d.bpsOut, 8);
  EXPECT_EQ(d.rowIn + d.rowOut + d.isBGR + d.colorPlanes + d.pluginPS, 0);
  optim_param_struct o;
  std::memset(&o, 0x5a, sizeof o);
  init_optim_param(&o);
  EXPECT_EQ(o.nbProc + o.readFromDisk + o.methodType, 0);
  for (char *p : {o.sourceFile, o.tempFile0, o.tempFile1, o.tempFile2, o.tempFile3, o.tempFile4, o.tempFile5})
    EXPECT_EQ(p, nullptr);
}

// Each row lists only the slots that differ from zero, and the rest of the 60 parameters must be
// 0. For method 1, docType moves slot 1: 0 and -3 give 70, while 1 and 2 give 40. Method 99 has no
// row of its own in the defaults, yet the call still succeeds and gives zeros.
TEST(TmParamDefault, MatchesTheTableOfEveryMethod) {
  struct Case {
    int method, docType;
    std::vector<std::pair<int, float>> set;
  } cases[] = {
      {1, 0, {{1, 70}, {2, 46}, {3, 0.25f}, {5, 1}, {7, 2}, {8, 50}, {16, 1}}},
      {1, -3, {{1, 70}, {2, 46}, {3, 0.25f}, {5, 1}, {7, 2}, {8, 50}, {16, 1}}},
      {1, 1, {{1, 40}, {2, 46}, {3, 0.25f}, {5, 1}, {7, 2}, {8, 50}, {16, 1}}},
      {1, 2, {{1, 40}, {2, 46}, {3, 0.25f}, {5, 1}, {7, 2}, {8, 50}, {16, 1}}},
      {2, 0, {}},
      {3, 0, {{0, 50}, {2, 20}, {3, 0.6f}, {4, 0.25f}}},
      {4, 1, {}},
      {10, 0, {{8, 2}}},
      {11, 0, {{2, 70}}},
      {12, 0, {{8, 2}, {9, 1}}},
      {13, 0, {}},
      {14, 0, {}},
      {15, 0, {{8, 2}, {9, 1}}},
      {99, 0, {}},
  };
  for (auto &c : cases) {
    // The -7 fill proves that the call writes the whole array: a slot it skipped would stay -7 and
    // fail against the expected 0.
    std::vector<float> p(60, -7.0f);
    ASSERT_EQ(tmparam_default(c.method, c.docType, p.data()), 0);
    std::vector<float> expect(60, 0.0f);
    for (auto &kv : c.set) expect[kv.first] = kv.second;
    EXPECT_EQ(p, expect) << "method " << c.method << " docType " << c.docType;
  }
}

TEST(CamCurve, GammaAndLinearCurves) {
  std::vector<float> c(256);
  ASSERT_EQ(camcurve(0, 256, c.data()), 256);
  // Entry 0 repeats entry 1, so a zero sample never maps to zero light. Entry 1 is (1/255)^2.2 *
  // 255, about 0.0013.
  EXPECT_EQ(c[0], c[1]);
  EXPECT_NEAR(c[1], 0.0013, 0.0001);
  EXPECT_FLOAT_EQ(c[255], 255.0f);
  EXPECT_NEAR(c[128], std::pow(128 / 255.0, 2.2) * 255, 1e-3);
  ASSERT_EQ(camcurve(1, 256, c.data()), 256);
  EXPECT_NEAR(c[100], 100.0f, 1e-4);
  std::vector<float> c16(65536);
  ASSERT_EQ(camcurve(0, 65536, c16.data()), 65536);
  EXPECT_FLOAT_EQ(c16[65535], 65535.0f);
  // The order is checked with "less or equal" because entries 0 and 1 are the same.
  for (int i = 1; i < 65536; ++i) ASSERT_LE(c16[i - 1], c16[i]);
  // A curve of one entry is refused with 0, where a successful call returns the number of entries.
  EXPECT_EQ(camcurve(0, 1, c.data()), 0);
}

// Decodes pixel i of a row-planar RGBE row with the 2^(E-136) scale.
void Decode(const unsigned char *row, int w, int i, double rgb[3]) {
  // The row holds w bytes of each colour, then w exponents, so the exponent of pixel i sits at 3 *
  // w + i. An exponent of 0 means black whatever the mantissas hold. The scale is 136 = 128 + 8
  // because mantissas count 256ths: mantissa 128 with exponent 129 gives 128 * 2^-7 = 1.
  const int e = row[3 * w + i];
  for (int c = 0; c < 3; ++c) rgb[c] = e ? row[c * w + i] * std::ldexp(1.0, e - 136) : 0.0;
}

TEST(ConvertToRgbe, MidRangeColoursAndMarkers) {
  std::vector<float> curve(256);
  camcurve(0, 256, curve.data());
  // One row, RGB 8-bit: a mid colour, near black (2,2,2), near white (255,255,250), a dark
  // mid-range grey and a bright mid-range colour.
  std::vector<unsigned char> img = {200, 100, 50, 2, 2, 2, 255, 255, 250, 20, 20, 20, 250, 240, 200};
  const int w = 5;
  std::vector<unsigned char> rgbe(4 * w);
  // The stride of 3 * w counts samples, and the return value is the number of rows converted.
  ASSERT_EQ(convert_to_rgbe(8, w, 1, 3, 3 * w, 0, curve.data(), img.data(), rgbe.data()), 1);
  double px[3];
  Decode(rgbe.data(), w, 0, px);
  // Mantissas carry 8 bits relative to the largest channel.
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(px[c], curve[img[c]], curve[img[0]] / 128.0);
  // Marker pixels take no part in the range search, so the darkest candidate is the (20,20,20)
  // pixel and not (2,2,2). The weights add up to 1, which makes its luminance simply curve[20].
  const double darkest = 0.3 * curve[20] + 0.6 * curve[20] + 0.1 * curve[20];
  const double brightest = 0.3 * curve[250] + 0.6 * curve[240] + 0.1 * curve[200];
  Decode(rgbe.data(), w, 1, px);  // black marker: grey of the darkest mid-range luminance
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(px[c], darkest, darkest / 128.0);
  Decode(rgbe.data(), w, 2, px);  // white marker: grey of the brightest
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(px[c], brightest, brightest / 128.0);
  // Equal mantissas show that the white marker became a true grey, although its source pixel
  // (255,255,250) was slightly yellow.
  EXPECT_EQ(rgbe[0 * w + 2], rgbe[1 * w + 2]);
  EXPECT_EQ(rgbe[1 * w + 2], rgbe[2 * w + 2]);
}

TEST(ConvertToRgbe, SixteenBitBgrAndStride) {
  std::vector<float> curve(65536);
  camcurve(0, 65536, curve.data());
  // Two rows of one BGR pixel plus one padding sample per row; the high bytes decide markers.
  std::vector<uint16_t> img = {0x1000, 0x8000, 0xC000, 7, /* row 2 */ 0x0100, 0x0100, 0x0100, 7};
  std::vector<unsigned char> rgbe(8);
  ASSERT_EQ(convert_to_rgbe(16, 1, 2, 3, 4, 1, curve.data(), reinterpret_cast<unsigned char *>(img.data()),
                            rgbe.data()),
            2);
  double px[3];
  Decode(rgbe.data(), 1, 0, px);
  EXPECT_NEAR(px[0], curve[0xC000], curve[0xC000] / 128.0);  // red is the last sample
  EXPECT_NEAR(px[2], curve[0x1000], curve[0xC000] / 128.0);
  // With w = 1 a packed row takes 4 bytes, so the second row starts at byte 4. The first row
  // supplies the sole mid-range pixel, and its luminance is therefore both the darkest and the
  // brightest.
  Decode(rgbe.data() + 4, 1, 0, px);  // high byte 1: black marker, the only mid-range grey
  const double only = 0.3 * curve[0xC000] + 0.6 * curve[0x8000] + 0.1 * curve[0x1000];
  EXPECT_NEAR(px[1], only, only / 128.0);
}

// Without a mid-range pixel there is no darkest or brightest luminance to borrow, so each marker
// must fall back to its own value instead of an unset search limit.
TEST(ConvertToRgbe, NoMidRangePixelKeepsEachMarkersOwnGrey) {
  std::vector<float> curve(256);
  camcurve(0, 256, curve.data());
  std::vector<unsigned char> img = {1, 1, 1, 255, 255, 255};
  std::vector<unsigned char> rgbe(8);
  ASSERT_EQ(convert_to_rgbe(8, 2, 1, 3, 6, 0, curve.data(), img.data(), rgbe.data()), 1);
  double px[3];
  Decode(rgbe.data(), 2, 0, px);
  EXPECT_NEAR(px[0], curve[1], curve[1] / 100);
  Decode(rgbe.data(), 2, 1, px);
  EXPECT_NEAR(px[0], 255.0, 2.0);
  // Two refusals: a depth of 12 bits, then a stride of 5 samples, which is too short for two
  // pixels of three samples.
  EXPECT_EQ(convert_to_rgbe(12, 2, 1, 3, 6, 0, curve.data(), img.data(), rgbe.data()), -1);
  EXPECT_EQ(convert_to_rgbe(8, 2, 1, 3, 5, 0, curve.data(), img.data(), rgbe.data()), -1);
}

TEST(ColorPlanes, InterleavedToPlanes) {
  dim_param_struct d;
  init_dim_param(&d);
  d.wImage = 2;
  d.hImage = 1;
  d.spp = 4;
  d.isBGR = 1;
  std::vector<unsigned char> out = {1, 2, 3, 4, 5, 6, 7, 8};
  std::vector<char> work(8);
  ASSERT_EQ(rgb_interleaved2color_planes(d, work.data(), out.data()), 1);
  // The conversion works in place, with the work buffer as scratch space. In this four-sample BGR
  // case the first plane takes sample 3, the second sample 1 and the third sample 0. Only 6 of the
  // 8 bytes hold planes, so the tail is not compared.
  EXPECT_EQ(std::vector<unsigned char>(out.begin(), out.begin() + 6), (std::vector<unsigned char>{4, 8, 2, 6, 1, 5}));
  d.bpsOut = 16;
  d.spp = 3;
  d.isBGR = 0;
  std::vector<uint16_t> o16 = {100, 200, 300, 400, 500, 600};
  std::vector<char> w16(12);
  ASSERT_EQ(rgb_interleaved2color_planes(d, w16.data(), reinterpret_cast<unsigned char *>(o16.data())), 1);
  EXPECT_EQ(o16, (std::vector<uint16_t>{100, 400, 200, 500, 300, 600}));
  // An output depth of 32 bits is refused with 0.
  d.bpsOut = 32;
  EXPECT_EQ(rgb_interleaved2color_planes(d, w16.data(), reinterpret_cast<unsigned char *>(o16.data())), 0);
}

TEST(GetLogLum, StatisticsAndDarkPixels) {
  // Float samples: luminances e^1, e^3 and a black pixel.
  const float e1 = static_cast<float>(std::exp(1.0)), e3 = static_cast<float>(std::exp(3.0));
  std::vector<float> img = {e1, e1, e1, 0, 0, 0, e3, e3, e3};
  std::vector<float> out(3);
  float lum[3] = {-1, -1, -1};
  // The result 2 counts the pixels with positive luminance, leaving out the black one.
  ASSERT_EQ(get_log_lum(0, 3, 1, 3, 9, lum, nullptr, img.data(), out.data()), 2);
  EXPECT_NEAR(out[0], 1.0, 1e-5);
  EXPECT_NEAR(out[1], 1.0, 1e-5);  // the dark pixel takes the minimum
  EXPECT_NEAR(out[2], 3.0, 1e-5);
  // The first statistic is the geometric mean over positive pixels: the logs 1 and 3 average to 2,
  // giving e^2. The second is the maximum divided by that mean, and the third is the minimum.
  EXPECT_NEAR(lum[0], std::exp(2.0), 1e-3);
  EXPECT_NEAR(lum[1], std::exp(3.0) / std::exp(2.0), 1e-4);
  EXPECT_NEAR(lum[2], std::exp(1.0), 1e-4);

  // 8-bit samples through the curve; no positive pixel leaves the record as it was.
  std::vector<float> curve(256, 0.0f);
  std::vector<unsigned char> black(6, 0);
  float keep[3] = {5, 6, 7};
  EXPECT_EQ(get_log_lum(2, 2, 1, 3, 6, keep, curve.data(), reinterpret_cast<float *>(black.data()), out.data()), 0);
  EXPECT_EQ(keep[0], 5);
  EXPECT_EQ(keep[2], 7);
}

TEST(Sliders, RoundingRules) {
  // The slider is 100 * (param / 200000)^exponent: 0.25^0.5 = 0.5 gives 50. With exponent 1, one
  // slider step is 2000, so 1000 in the table below lands exactly on 0.5.
  EXPECT_EQ(param2slider(200000.0f * 0.25f, 0.5), 50);
  EXPECT_EQ(slider2param(50, 1.0), 100000);
  struct Case { float param; int slider; } cases[] = {
      {1000.0f, 0},    // exactly .5: down
      {1001.0f, 1},    // above .5: up
      {3000.0f, 1},    // 1.5: down
      {-3000.0f, -1},  // negative: truncated only
      {-3999.0f, -1},
  };
  for (auto c : cases) EXPECT_EQ(param2slider(c.param, 1.0), c.slider) << c.param;
  EXPECT_EQ(slider2param(-1, 0.5), 0);  // no real root: held to 0, not undefined
}

TEST(QuickView, SizesDocTypesAndSampling) {
  std::vector<unsigned char> img(4 * 10 * 10);
  for (int j = 0; j < 10; ++j)
    for (int c = 0; c < 4; ++c)
      for (int i = 0; i < 10; ++i) img[4 * 10 * j + c * 10 + i] = static_cast<unsigned char>(j * 10 + i + c);
  std::vector<unsigned char> qv(4 * 5 * 5);
  // A 4x5 view of a square image is refused with -1, and docType 2 on the next line returns 0. A
  // successful call returns the rows written.
  EXPECT_EQ(extract_qv(0, 10, 10, 3, 0, 0, 4, 5, img.data(), qv.data()), -1);
  EXPECT_EQ(extract_qv(2, 10, 10, 3, 0, 0, 5, 5, img.data(), qv.data()), 0);
  ASSERT_EQ(extract_qv(0, 10, 10, 3, 0, 0, 5, 5, img.data(), qv.data()), 5);
  // Halving 10x10 to 5x5 takes every second pixel. The index reads row 2, plane 1, column 3, and
  // the expected value is 47.
  EXPECT_EQ(qv[4 * 5 * 2 + 1 * 5 + 3], 4 * 10 + 6 + 1);  // (3, 2) samples (6, 4)
}

TEST(Zoom, WindowIsClippedToTheImage) {
  // 16-bit interleaved 6x6 image; a 5x5 window at (3, -2) reaches past the right and top edges.
  const int w = 6, h = 6;
  // The added 1 keeps every image sample above 0, so a real sample cannot be mistaken for the
  // black outside the image.
  std::vector<uint16_t> img(w * h * 3);
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i)
      for (int c = 0; c < 3; ++c) img[(j * w + i) * 3 + c] = static_cast<uint16_t>(1000 * c + 10 * j + i + 1);
  // The 0xFFFF fill shows that samples outside the image are actively written as 0.
  std::vector<uint16_t> z(5 * 5 * 3, 0xFFFF);
  ASSERT_EQ(extract_zoom(1, w, h, 3, w * 3, 5 * 3, 5, 5, 3, -2, reinterpret_cast<unsigned char *>(img.data()),
                         reinterpret_cast<unsigned char *>(z.data())),
            5);
  for (int j = 0; j < 5; ++j)
    for (int i = 0; i < 5; ++i) {
      // Window rows 0 and 1 fall above the image and columns 3 and 4 fall right of it. The other
      // two edges need no test, since the window ends at source row 2 and starts at column 3.
      const int sj = j - 2, si = i + 3;
      const bool inside = sj >= 0 && si < w;
      for (int c = 0; c < 3; ++c)
        EXPECT_EQ(z[(j * 5 + i) * 3 + c], inside ? 1000 * c + 10 * sj + si + 1 : 0) << i << "," << j;
    }
  // RGBE window entirely outside: all black, nothing read.
  std::vector<unsigned char> rgbe(4 * 6 * 6, 9), zr(4 * 5 * 5, 9);
  ASSERT_EQ(extract_zoom(0, 6, 6, 3, 0, 0, 5, 5, 100, 100, rgbe.data(), zr.data()), 5);
  for (unsigned char b : zr) EXPECT_EQ(b, 0);
  // A window of height 4 is refused with -1, even though it would fit inside the image.
  EXPECT_EQ(extract_zoom(0, 6, 6, 3, 0, 0, 5, 4, 0, 0, rgbe.data(), zr.data()), -1);
}

TEST(CopieMem, CopiesBytes) {
  // Three bytes are copied out of four, so the last target byte must keep its 0.
  unsigned char a[4] = {1, 2, 3, 4}, b[4] = {};
  EXPECT_EQ(copie_mem(a, 3, b), 1);
  EXPECT_EQ(b[2], 3);
  EXPECT_EQ(b[3], 0);
}

}  // namespace
