// RAW tone curve, L*a*b* conversions, exposure, levels and pseudo-exposures.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scratch_internal.h"
#include "testdata.h"
#include "testjpeg.h"
#include "vantelo-core.h"

namespace {

std::atomic<int> g_allocCalls{0};
// How many calls succeed before the rest fail: 0 refuses the first one, 2 lets two through and
// refuses the third and later ones.
int g_failFrom = 0;
void *FailingAlloc(size_t n) { return ++g_allocCalls > g_failFrom ? nullptr : std::malloc(n); }

// Runs f with scratch allocations failing from the given call on.
template <class F>
int WithFailingAlloc(int failFrom, F f) {
  // The counter starts again before the hook goes in, so only requests made during f are counted.
  // The hook is taken out before returning, or later tests would run out of scratch memory too.
  g_allocCalls = 0;
  g_failFrom = failFrom;
  vl_set_scratch_allocator(FailingAlloc);
  const int rc = f();
  vl_set_scratch_allocator(nullptr);
  return rc;
}

// An image that cannot be decoded comes back empty, whatever the decoder had stored by then, so
// callers check empty() before they use w and h.
std::vector<unsigned char> Photo(const std::string &rel, int *w, int *h) {
  std::vector<unsigned char> rgb;
  if (!vantelo_test::DecodeJpegRgb(vantelo_test::DataPath(rel), w, h, &rgb)) rgb.clear();
  return rgb;
}

TEST(EnhanceRaw, KnownValues) {
  struct Case {
    float scaling;
    int bps, in, out;
  } cases[] = {
      {1, 16, 0, 0},         {1, 16, 1000, 0},     // linear value below the black point
      {1, 16, 60000, 65535}, {1, 16, 65535, 65535},  // above the white point
      {2, 16, 32768, 46340},                       // linear 0.2176449 doubled, then ^(1/2.4)
      {2, 8, 128, 181},                            // looked up at 128 x 256, high byte kept
      {1, 8, 0, 0},          {1, 8, 255, 255},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.scaling << ", " << c.bps << "-bit, " << c.in);
    // Two rows of one pixel with a stride of 4 samples: the padding sample stays.
    uint16_t img16[8] = {0, 0, 0, 999, 0, 0, 0, 999};
    unsigned char img8[8] = {0, 0, 0, 99, 0, 0, 0, 99};
    for (int k : {0, 1, 2, 4, 5, 6}) {
      img16[k] = static_cast<uint16_t>(c.in);
      img8[k] = static_cast<unsigned char>(c.in);
    }
    unsigned char *img = c.bps == 16 ? reinterpret_cast<unsigned char *>(img16) : img8;
    // 65536 is the success value at both depths and not a pixel count: this image has two pixels.
    // The conversion works in place, so img is both source and result.
    ASSERT_EQ(enhanceRawConvertedImage(c.scaling, 2.0f, 4, 1, 2, 4, c.bps, img), 65536);
    for (int k : {0, 1, 2, 4, 5, 6}) EXPECT_EQ(c.bps == 16 ? img16[k] : img8[k], c.out) << k;
    EXPECT_EQ(c.bps == 16 ? img16[3] : img8[3], c.bps == 16 ? 999 : 99);
  }
}

TEST(EnhanceRaw, CurveRisesAndErrorsLeaveTheImage) {
  for (float scaling : {1.0f, 2.0f, 0.5f}) {
    std::vector<uint16_t> ramp(65536 * 3);
    // Pixel p has all three samples equal to p, so the ramp visits each 16-bit value once per
    // channel, and comparing samples three apart compares neighbouring levels of one channel.
    for (int i = 0; i < 65536 * 3; ++i) ramp[i] = static_cast<uint16_t>(i / 3);
    ASSERT_EQ(enhanceRawConvertedImage(scaling, 2.0f, 1, 65536, 1, 65536 * 3, 16,
                                       reinterpret_cast<unsigned char *>(ramp.data())),
              65536);
    for (int i = 3; i < 65536 * 3; ++i) ASSERT_LE(ramp[i - 3], ramp[i]) << i;
  }
  unsigned char img[6] = {10, 20, 30, 40, 50, 60};
  // The code -2 stands for a depth other than 8 or 16 bits, and -1 for a scaling that is negative
  // or not finite, a width of 0, or a stride shorter than the row: 5 samples where 2 pixels need
  // 6.
  struct Case {
    float scaling;
    int width, stride, bps, expected;
  } cases[] = {{1, 2, 6, 12, -2}, {1, 2, 6, 32, -2}, {-1, 2, 6, 8, -1}, {NAN, 2, 6, 8, -1},
               {INFINITY, 2, 6, 8, -1}, {1, 0, 6, 8, -1}, {1, 2, 5, 8, -1}};
  for (const Case &c : cases) {
    EXPECT_EQ(enhanceRawConvertedImage(c.scaling, 2.0f, 1, c.width, 1, c.stride, c.bps, img), c.expected);
  }
  EXPECT_EQ(enhanceRawConvertedImage(1, 2, 1, 2, 1, 6, 8, nullptr), -1);
  EXPECT_EQ(WithFailingAlloc(0, [&] { return enhanceRawConvertedImage(2, 2, 1, 2, 1, 6, 8, img); }), -4);
  const unsigned char same[6] = {10, 20, 30, 40, 50, 60};
  // The conversion is in place, so an error noticed after the first samples were written would
  // show here as a half-changed image.
  EXPECT_EQ(std::memcmp(img, same, 6), 0);
}

// A first argument of 1 works on floats; 0 goes through tables, with integer samples looked up on
// the way in and the result used as a table index on the way out. White must give L = 100 with
// both colour axes at zero.
TEST(Lab, KnownValuesAndRoundTrips) {
  float lab[3], rgb[3];
  const float white[3] = {1, 1, 1};
  rgb2Lab(1, white, nullptr, nullptr, lab);
  EXPECT_NEAR(lab[0], 100.0f, 0.01f);
  EXPECT_NEAR(lab[1], 0.0f, 0.01f);
  EXPECT_NEAR(lab[2], 0.0f, 0.01f);

  // Below the linear threshold: Y = L / 903.3, and a grey has R = G = B = Y.
  const float dark[3] = {4, 0, 0};
  Lab2rgb(1, dark, rgb, 0, nullptr, nullptr);
  for (float c : rgb) EXPECT_NEAR(c, 4.0f / 903.3f, 2e-5f);

  // The first two colours are dark enough for the linear part of L (Y below about 0.00886) and the
  // others use the cube root, so both branches have to be inverted.
  const float colours[][3] = {{0.002f, 0.003f, 0.001f}, {0.0005f, 0.0f, 0.0008f}, {0.2f, 0.5f, 0.7f},
                              {0.9f, 0.1f, 0.05f}, {0.01f, 0.02f, 0.6f}};
  for (const auto &c : colours) {
    rgb2Lab(1, c, nullptr, nullptr, lab);
    Lab2rgb(1, lab, rgb, 0, nullptr, nullptr);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(rgb[k], c[k], 1e-4f + 1e-4f * c[k]) << c[0] << ' ' << c[1] << ' ' << c[2];
  }
  EXPECT_LT(lab[0], 100.0f);

  // Integer samples through tables: the same as the float path, written through an index table
  // whose index is held to its range.
  std::vector<float> lin(256);
  for (int i = 0; i < 256; ++i) lin[i] = i / 255.0f;
  const int samples[3] = {10, 200, 30};
  const float asFloat[3] = {lin[10], lin[200], lin[30]};
  float lab2[3];
  rgb2Lab(0, nullptr, lin.data(), samples, lab);
  rgb2Lab(1, asFloat, nullptr, nullptr, lab2);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(lab[k], lab2[k]);
  std::vector<int> index(256);
  // The offset of 1000 shows that the result came out of the table: sample 200 returns as 1200,
  // not as the bare index 200.
  for (int i = 0; i < 256; ++i) index[i] = 1000 + i;
  int out[3];
  Lab2rgb(0, lab, nullptr, 255, index.data(), out);
  EXPECT_EQ(out[0], 1010);
  EXPECT_EQ(out[1], 1200);
  EXPECT_EQ(out[2], 1030);
  const float vivid[3] = {60, 120, -90};  // outside the RGB cube on both sides
  Lab2rgb(1, vivid, rgb, 0, nullptr, nullptr);
  Lab2rgb(0, vivid, nullptr, 255, index.data(), out);
  for (int k = 0; k < 3; ++k) {
    // The float result predicts the index: below 0 the first entry, above 1 the last, and in
    // between rounded to nearest, so 0.5 gives 0.5 x 255 + 0.5 = 128 and the value 1128.
    const int want = rgb[k] < 0 ? 1000 : (rgb[k] > 1 ? 1255 : 1000 + static_cast<int>(rgb[k] * 255 + 0.5f));
    EXPECT_EQ(out[k], want) << k;
  }
}

// The pseudo-exposures' input table: (j / N)^(1 / 2.2).
std::vector<float> GammaTable(int n) {
  std::vector<float> t(n);
  // Entry 64 of 256 is 0.25 ^ (1 / 2.2), about 0.5325 or 135.8 on a scale of 255, which fits the
  // 134 to 136 accepted for grey below. At 16 bits, 16448 / 65536 gives about 0.5335, or 34961 of
  // 65535.
  for (int j = 0; j < n; ++j) t[j] = std::min(1.0f, static_cast<float>(std::pow(static_cast<double>(j) / n, 0.45454543828964233)));
  return t;
}

TEST(Exposure, FactorOneIsTheInputCurveAndLargeFactorsRollOver) {
  const std::vector<float> t8 = GammaTable(256), t16 = GammaTable(65536);
  struct Case {
    const char *what;
    int bpsIn, bpsOut;
    double factor;
    int in[3];
    int lo[3], hi[3];  // accepted range of each output sample
  } cases[] = {
      {"grey, factor 1", 8, 8, 1.0, {64, 64, 64}, {134, 134, 134}, {136, 136, 136}},
      {"grey, 16 to 8", 16, 8, 1.0, {16448, 16448, 16448}, {134, 134, 134}, {137, 137, 137}},
      {"grey, 16 to 16", 16, 16, 1.0, {16448, 16448, 16448}, {34850, 34850, 34850}, {35050, 35050, 35050}},
      {"bright grey, factor 4: all at the maximum", 8, 8, 4.0, {200, 200, 200}, {255, 255, 255}, {255, 255, 255}},
      {"black stays black", 8, 8, 3.0, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    uint16_t in16[3], out16[3] = {1, 1, 1};
    unsigned char in8[3], out8[3] = {1, 1, 1};
    for (int k = 0; k < 3; ++k) {
      in16[k] = static_cast<uint16_t>(c.in[k]);
      in8[k] = static_cast<unsigned char>(c.in[k]);
    }
    const void *in = c.bpsIn == 8 ? static_cast<const void *>(in8) : in16;
    void *out = c.bpsOut == 8 ? static_cast<void *>(out8) : out16;
    // The table must match the input depth, since a sample serves as its index: 256 entries for 8
    // bits, 65536 for 16.
    adjustImageExposure_tile(0, 0, 1, 1, c.bpsIn, c.bpsOut, c.factor, 3, 3, 3, 0, 0,
                             c.bpsIn == 8 ? t8.data() : t16.data(), in, out);
    for (int k = 0; k < 3; ++k) {
      const int v = c.bpsOut == 8 ? out8[k] : out16[k];
      EXPECT_GE(v, c.lo[k]) << k;
      EXPECT_LE(v, c.hi[k]) << k;
    }
  }
  // A red beyond the maximum brightens green and blue alike; with the order flags the same
  // pixel comes out mirrored.
  const unsigned char red[3] = {250, 90, 90}, der[3] = {90, 90, 250};
  unsigned char a[3], b[3], dim[3];
  adjustImageExposure_tile(0, 0, 1, 1, 8, 8, 1.6, 3, 3, 3, 0, 0, t8.data(), red, a);
  adjustImageExposure_tile(0, 0, 1, 1, 8, 8, 1.6, 3, 3, 3, 1, 1, t8.data(), der, b);
  adjustImageExposure_tile(0, 0, 1, 1, 8, 8, 1.0, 3, 3, 3, 0, 0, t8.data(), red, dim);
  EXPECT_EQ(a[0], 255);
  EXPECT_EQ(a[1], a[2]);
  EXPECT_GT(a[1], dim[1]);
  EXPECT_TRUE(a[0] == b[2] && a[1] == b[1] && a[2] == b[0]);
}

// The default members are the neutral settings, so a test sets just the ones it studies: gammas of
// 1, black and white points at 0 and 100 percent, saturation at 100 percent.
struct Levels {
  float gammaIn = 1, black = 0, white = 100, gammaOut = 1, saturation = 100;
  int nbProc = 3;
  int Run(int width, int height, int isBGRIn, int isBGROut, int strideIn, int strideOut, int bpsIn, int bpsOut,
          const void *in, void *out) const {
    // Standard error is captured for the length of the call and its text thrown away, so messages
    // from the library do not mix into the test log. On success the returned value is the height.
    testing::internal::CaptureStderr();
    const int rc = adjustImageLevels(gammaIn, black, white, gammaOut, saturation, nbProc, width, height, 3, isBGRIn,
                                     isBGROut, strideIn, strideOut, bpsIn, bpsOut, in, out);
    testing::internal::GetCapturedStderr();
    return rc;
  }
};

TEST(Levels, NeutralSettingsAreTheIdentity) {
  VANTELO_REQUIRE_DATA("brackets/merianos/OldHouse/OldHouse2.jpg");
  int w = 0, h = 0;
  const std::vector<unsigned char> photo = Photo("brackets/merianos/OldHouse/OldHouse2.jpg", &w, &h);
  ASSERT_FALSE(photo.empty());
  Levels l;
  std::vector<unsigned char> out(photo.size(), 0);
  ASSERT_EQ(l.Run(w, h, 0, 0, w * 3, w * 3, 8, 8, photo.data(), out.data()), h);
  EXPECT_TRUE(out == photo);
  std::mt19937 rng(3);
  std::vector<uint16_t> in16(300 * 3), out16(in16.size());
  for (auto &v : in16) v = static_cast<uint16_t>(rng());
  ASSERT_EQ(l.Run(300, 1, 0, 0, 900, 900, 16, 16, in16.data(), out16.data()), 1);
  EXPECT_TRUE(out16 == in16);
  // 16 to 8 bits: the high byte.
  std::vector<unsigned char> out8(in16.size());
  ASSERT_EQ(l.Run(300, 1, 0, 0, 900, 900, 16, 8, in16.data(), out8.data()), 1);
  // The low byte is cut, not rounded: 0x12FF gives 0x12.
  for (size_t i = 0; i < in16.size(); ++i) ASSERT_EQ(out8[i], in16[i] >> 8) << i;
  // Order flags: BGR in, RGB out exchanges the first and last samples; in place gives the
  // same bytes.
  std::vector<unsigned char> swapped(photo.size()), inPlace = photo;
  ASSERT_EQ(l.Run(w, h, 1, 0, w * 3, w * 3, 8, 8, photo.data(), swapped.data()), h);
  for (size_t i = 0; i < photo.size(); i += 3)
    ASSERT_TRUE(swapped[i] == photo[i + 2] && swapped[i + 1] == photo[i + 1] && swapped[i + 2] == photo[i]);
  // Source and destination are the same buffer, so a pixel's samples must be read before the first
  // is written: the red that lands in sample 0 comes from sample 2.
  ASSERT_EQ(l.Run(w, h, 1, 0, w * 3, w * 3, 8, 8, inPlace.data(), inPlace.data()), h);
  EXPECT_TRUE(inPlace == swapped);
}

// With t as the position between the black and white points, the pairs follow 255 x t ^ (1 /
// gamma): output gamma 2 takes 64 to 255 x sqrt(64 / 255) = 127.7, rounded to 128. A black point
// of 20% lies at 51, so 153 is halfway to 255 and gives 128.
TEST(Levels, KnownValues) {
  // The 129 expected for input 64 fits a white point of 127, the whole part of 50% of 255: 64 x
  // 255 / 127 = 128.5. When the points meet or cross there is no span to stretch, and the pairs
  // expect a step from 0 to 255.
  struct Case {
    const char *what;
    float gammaIn, black, white, gammaOut;
    std::vector<std::pair<int, int>> io;
  } cases[] = {
      {"output gamma 2", 1, 0, 100, 2, {{0, 0}, {64, 128}, {16, 64}, {255, 255}}},
      {"black point 20%", 1, 20, 100, 1, {{50, 0}, {51, 0}, {153, 128}, {255, 255}}},
      {"input gamma 2.2", 2.2f, 0, 100, 1, {{64, 136}, {0, 0}, {255, 255}}},
      {"white point 50%", 1, 0, 50, 1, {{32, 64}, {64, 129}, {128, 255}}},
      {"both points at 0", 1, 0, 0, 1, {{0, 0}, {1, 255}}},
      {"black and white points meet", 1, 50, 50, 1, {{0, 0}, {127, 0}, {128, 255}, {255, 255}}},
      {"black point above the white point", 1, 60, 40, 1, {{102, 0}, {152, 0}, {154, 255}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Levels l;
    l.gammaIn = c.gammaIn;
    l.black = c.black;
    l.white = c.white;
    l.gammaOut = c.gammaOut;
    const int n = static_cast<int>(c.io.size());
    std::vector<unsigned char> in(n * 3), out(n * 3, 7);
    for (int k = 0; k < n; ++k) std::memset(&in[3 * k], c.io[k].first, 3);
    ASSERT_EQ(l.Run(n, 1, 0, 0, n * 3, n * 3, 8, 8, in.data(), out.data()), 1);
    for (int k = 0; k < n; ++k) EXPECT_EQ(out[3 * k], c.io[k].second) << "input " << c.io[k].first;
  }
}

TEST(Levels, SaturationOnAPhotograph) {
  VANTELO_REQUIRE_DATA("brackets/merianos/Flowers/Flowers2.jpg");
  int w = 0, h = 0;
  const std::vector<unsigned char> photo = Photo("brackets/merianos/Flowers/Flowers2.jpg", &w, &h);
  ASSERT_FALSE(photo.empty());
  // Saturation is measured as the distance between a pixel's largest and smallest sample, averaged
  // over the image: 0 for a grey pixel, 150 for {200, 50, 90}.
  auto meanSpread = [](const std::vector<unsigned char> &img) {
    double s = 0;
    for (size_t i = 0; i < img.size(); i += 3)
      s += std::max({img[i], img[i + 1], img[i + 2]}) - std::min({img[i], img[i + 1], img[i + 2]});
    return s / (img.size() / 3);
  };
  Levels l;
  std::vector<unsigned char> grey(photo.size()), vivid(photo.size());
  l.saturation = 0;
  ASSERT_EQ(l.Run(w, h, 0, 0, w * 3, w * 3, 8, 8, photo.data(), grey.data()), h);
  EXPECT_LE(meanSpread(grey), 0.01);
  l.saturation = 130;
  ASSERT_EQ(l.Run(w, h, 0, 0, w * 3, w * 3, 8, 8, photo.data(), vivid.data()), h);
  EXPECT_GT(meanSpread(vivid), meanSpread(photo) * 1.15);
}

TEST(Levels, BadArguments) {
  unsigned char in[6] = {1, 2, 3, 4, 5, 6}, out[6] = {9, 9, 9, 9, 9, 9};
  // The code -5 stands for an unsupported pair of depths, such as 8 to 16 or 12 to 8, and -1 for a
  // null source, a width of 0 or a stride under the 6 samples of two pixels.
  struct Case {
    int width, strideIn, strideOut, bpsIn, bpsOut;
    const void *src;
    int expected;
  } cases[] = {
      {2, 6, 6, 8, 16, in, -5},  {2, 6, 6, 12, 8, in, -5},     {2, 6, 6, 16, 32, in, -5}, {2, 6, 6, 32, 32, in, -5},
      {2, 6, 6, 8, 8, nullptr, -1}, {0, 6, 6, 8, 8, in, -1}, {2, 5, 6, 8, 8, in, -1},   {2, 6, 4, 8, 8, in, -1},
  };
  Levels l;
  for (const Case &c : cases) EXPECT_EQ(l.Run(c.width, 1, 0, 0, c.strideIn, c.strideOut, c.bpsIn, c.bpsOut, c.src, out), c.expected);
  EXPECT_EQ(WithFailingAlloc(0, [&] { return l.Run(2, 1, 0, 0, 6, 6, 8, 8, in, out); }), -4);
  for (unsigned char v : out) EXPECT_EQ(v, 9);
}

// Progress callback that records the fractions and cancels at a chosen report.
std::vector<float> g_reports;
// At least one report is stored when this is compared, so 0 means no cancel.
int g_cancelAt = 0;
// The callback gets no user pointer, so it keeps its record in globals, which Fake::Run resets
// before each call.
void Record(float f, int *cancel) {
  g_reports.push_back(f);
  if (static_cast<int>(g_reports.size()) == g_cancelAt) *cancel = 1;
}

struct Fake {
  int w = 0, h = 0, strideIn = 0;
  std::vector<unsigned char> in;
  // The output is sized for four exposures, stored one after the other without row padding, and
  // preset to 0xA5, the mark that Untouched looks for. An 8 x 4 image at 8 bits gets 8 x 4 x 3 x 4
  // = 384 bytes. A finished run returns strideIn.
  int Run(int isBGR, int bpsIn, int bpsOut, const void *src, std::vector<unsigned char> *out, int cancelAt = 0,
          int nbProc = 4) const {
    g_reports.clear();
    g_cancelAt = cancelAt;
    out->assign(static_cast<size_t>(w) * h * 3 * (bpsOut / 8) * 4, 0xA5);
    testing::internal::CaptureStderr();
    const int rc = createFakeExposures(nbProc, w, h, 3, isBGR, strideIn, bpsIn, bpsOut, src, out->data(), Record);
    testing::internal::GetCapturedStderr();
    return rc;
  }
};

double Mean(const unsigned char *p, size_t n) {
  double s = 0;
  for (size_t i = 0; i < n; ++i) s += p[i];
  return s / n;
}

// Holds only while the whole slot still has the 0xA5 that Run put there; one changed byte is
// enough to make it false.
bool Untouched(const std::vector<unsigned char> &out, size_t slot, size_t slotBytes) {
  return std::all_of(out.begin() + slot * slotBytes, out.begin() + (slot + 1) * slotBytes,
                     [](unsigned char v) { return v == 0xA5; });
}

TEST(FakeExposures, SevenReportsBrighterSlotsAndCancel) {
  VANTELO_REQUIRE_DATA("brackets/merianos/OldHouse/OldHouse1.jpg");
  Fake f;
  const std::vector<unsigned char> photo = Photo("brackets/merianos/OldHouse/OldHouse1.jpg", &f.w, &f.h);
  ASSERT_FALSE(photo.empty());
  // Half the photograph, in rows with a few samples of padding.
  f.h /= 2;
  // Input rows are longer than output rows, which are packed at w x 3, so confusing the two
  // strides would shift each following row.
  f.strideIn = f.w * 3 + 5;
  f.in.assign(static_cast<size_t>(f.strideIn) * f.h, 0);
  for (int y = 0; y < f.h; ++y) std::memcpy(&f.in[static_cast<size_t>(y) * f.strideIn], &photo[static_cast<size_t>(y) * f.w * 3], f.w * 3);
  const size_t slotBytes = static_cast<size_t>(f.w) * f.h * 3;

  std::vector<unsigned char> out;
  ASSERT_EQ(f.Run(0, 8, 8, f.in.data(), &out), f.strideIn);
  ASSERT_EQ(g_reports.size(), 7u);
  // 0.14285715 is 1 / 7 as a float, so the seventh report comes to exactly 1.
  for (int k = 0; k < 7; ++k) EXPECT_EQ(g_reports[k], static_cast<float>(k + 1) * 0.14285715f) << k;
  EXPECT_EQ(g_reports[6], 1.0f);
  // Pseudo-exposures of a dark photograph are brighter than it, the stronger exposure more so.
  const double input = Mean(photo.data(), slotBytes);
  double mean[4];
  for (int k = 0; k < 4; ++k) mean[k] = Mean(out.data() + k * slotBytes, slotBytes);
  for (int k = 0; k < 4; ++k) EXPECT_GT(mean[k], input * 1.2) << k;
  EXPECT_GT(mean[3], mean[2]);

  // The same photograph in BGR order gives the same red-green-blue slots, on any thread count.
  std::vector<unsigned char> bgr = f.in, outBgr;
  for (size_t y = 0; y < static_cast<size_t>(f.h); ++y)
    for (size_t x = 0; x < static_cast<size_t>(f.w); ++x) std::swap(bgr[y * f.strideIn + 3 * x], bgr[y * f.strideIn + 3 * x + 2]);
  ASSERT_EQ(f.Run(1, 8, 8, bgr.data(), &outBgr, 0, 1), f.strideIn);
  EXPECT_TRUE(outBgr == out);

  // Cancel at the third report: slots 0 and 1 are written, 2 and 3 are not.
  ASSERT_EQ(f.Run(0, 8, 8, f.in.data(), &out, 3), -1);
  EXPECT_EQ(g_reports.size(), 3u);
  EXPECT_FALSE(Untouched(out, 0, slotBytes));
  EXPECT_FALSE(Untouched(out, 1, slotBytes));
  EXPECT_TRUE(Untouched(out, 2, slotBytes));
  EXPECT_TRUE(Untouched(out, 3, slotBytes));
  // A report comes before the step it belongs to, so cancelling at the first one leaves all four
  // slots unwritten.
  ASSERT_EQ(f.Run(0, 8, 8, f.in.data(), &out, 1), -1);
  for (int k = 0; k < 4; ++k) EXPECT_TRUE(Untouched(out, k, slotBytes));
}

TEST(FakeExposures, SixteenBitInput) {
  Fake f;
  f.w = 40;
  f.h = 10;
  f.strideIn = 120;
  std::vector<uint16_t> in16(40 * 10 * 3);
  for (size_t i = 0; i < in16.size(); ++i) in16[i] = static_cast<uint16_t>((i * 997) % 40000);
  std::vector<unsigned char> out16, out8;
  ASSERT_EQ(f.Run(0, 16, 16, in16.data(), &out16), 120);
  ASSERT_EQ(f.Run(0, 16, 8, in16.data(), &out8), 120);
  // Slot 0 (levels only): the 8-bit result is the high byte of the 16-bit one.
  const uint16_t *s16 = reinterpret_cast<const uint16_t *>(out16.data());
  for (size_t i = 0; i < in16.size(); ++i) ASSERT_EQ(out8[i], s16[i] >> 8) << i;
}

TEST(FakeExposures, FailuresAreReported) {
  Fake f;
  f.w = 8;
  f.h = 4;
  f.strideIn = 24;
  std::vector<unsigned char> in(8 * 4 * 3, 60), out;
  // Without memory for the first exposure pass's table: -4 after slots 0 and 1, not success
  // with slot 2 left as it was.
  EXPECT_EQ(WithFailingAlloc(2, [&] { return f.Run(0, 8, 8, in.data(), &out); }), -4);
  // Reports and scratch requests run in step here: refusing the third request stops the work after
  // the third report, and refusing the sixth, below, after the sixth.
  EXPECT_EQ(g_reports.size(), 3u);
  const size_t slotBytes = 8 * 4 * 3;
  EXPECT_FALSE(Untouched(out, 1, slotBytes));
  EXPECT_TRUE(Untouched(out, 2, slotBytes));
  EXPECT_EQ(WithFailingAlloc(0, [&] { return f.Run(0, 8, 8, in.data(), &out); }), -4);
  EXPECT_TRUE(Untouched(out, 0, slotBytes));
  EXPECT_EQ(WithFailingAlloc(5, [&] { return f.Run(0, 8, 8, in.data(), &out); }), -4);  // the last levels step
  EXPECT_EQ(g_reports.size(), 6u);

  EXPECT_EQ(f.Run(0, 8, 16, in.data(), &out), -5);
  EXPECT_EQ(f.Run(0, 12, 8, in.data(), &out), -5);
  EXPECT_EQ(g_reports.size(), 0u);
  // The direct calls spoil one argument each: 4 samples per pixel, a stride of 23 where 8 pixels
  // need 24, no source, no rows.
  EXPECT_EQ(createFakeExposures(1, 8, 4, 4, 0, 32, 8, 8, in.data(), out.data(), nullptr), -1);
  EXPECT_EQ(createFakeExposures(1, 8, 4, 3, 0, 23, 8, 8, in.data(), out.data(), nullptr), -1);
  EXPECT_EQ(createFakeExposures(1, 8, 4, 3, 0, 24, 8, 8, nullptr, out.data(), nullptr), -1);
  EXPECT_EQ(createFakeExposures(1, 8, 0, 3, 0, 24, 8, 8, in.data(), out.data(), nullptr), -1);
  // The callback is optional. The buffer still has the 384 bytes of the last Run, room for four
  // 8-bit slots.
  EXPECT_EQ(createFakeExposures(1, 8, 4, 3, 0, 24, 8, 8, in.data(), out.data(), nullptr), 24);
}

}  // namespace
