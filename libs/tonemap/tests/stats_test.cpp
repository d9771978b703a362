// Log-luminance statistics, histograms and percentiles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

#include "tmframe.h"

namespace {

std::vector<float> ExpTable() {
  std::vector<float> t(256);
  for (int e = 0; e < 256; ++e) t[e] = static_cast<float>(std::ldexp(1.0, e - 136));
  return t;
}

// Row-planar RGBE of grey pixels with the given linear values (value 0 gives exponent 0).
std::vector<unsigned char> GreyRgbe(int w, int h, const std::vector<float> &values) {
  std::vector<unsigned char> img(4 * static_cast<size_t>(w) * h, 0);
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) {
      const float v = values[static_cast<size_t>(j) * w + i];
      unsigned char *row = &img[4 * static_cast<size_t>(j) * w];
      if (v <= 0) continue;
      int e;
      const double f = std::frexp(v, &e);
      const int m = static_cast<int>(f * 256.0);
      row[i] = row[w + i] = row[2 * w + i] = static_cast<unsigned char>(m);
      row[3 * w + i] = static_cast<unsigned char>(e + 128);
    }
  return img;
}

TEST(LogMinMaxMoy, BlackAndEmptyImagesKeepTheDocumentedDefaults) {
  auto lut = ExpTable();
  for (int h : {0, 7}) {
    SCOPED_TRACE(h);
    std::vector<unsigned char> img(4 * 9 * 7, 0);  // exponent 0 everywhere
    float lum[6] = {0, 0, 0, 0, 0, -123.0f};
    EXPECT_EQ(logMinMaxMoy(9, h, lut.data(), img.data(), lum), h);
    EXPECT_EQ(lum[0], 1e11f);
    EXPECT_EQ(lum[1], 0.0f);
    EXPECT_EQ(lum[2], 0.0f);
    EXPECT_EQ(lum[3], 0.0f);
    EXPECT_EQ(lum[4], 0.0f);
    EXPECT_EQ(lum[5], -123.0f);  // untouched
  }
}

TEST(LogMinMaxMoy, UniformImageHasEqualMinMaxMeanAndNoPercentiles) {
  auto lut = ExpTable();
  std::vector<float> v(20 * 10, 3.0f);
  auto img = GreyRgbe(20, 10, v);
  float lum[6] = {0, 0, 0, 0, 0, 77.0f};
  EXPECT_EQ(logMinMaxMoy(20, 10, lut.data(), img.data(), lum), 10);
  const float expect = static_cast<float>(std::log(3.0));
  EXPECT_NEAR(lum[0], expect, 1e-6);
  EXPECT_EQ(lum[0], lum[1]);
  EXPECT_NEAR(lum[2], lum[0], 1e-6);
  EXPECT_EQ(lum[3], lum[2]);
  EXPECT_EQ(lum[4], lum[1]);
  EXPECT_EQ(lum[5], 77.0f);
}

TEST(LogMinMaxMoy, PercentilesOfAKnownRampAndSkippedBlackPixels) {
  // 200 x 100 pixels, log luminance rising evenly from -3 to +5 in row order; every tenth pixel
  // black (skipped). The sample is every pixel (20000 < 40000).
  const int w = 200, h = 100;
  std::vector<float> v(w * h);
  for (int k = 0; k < w * h; ++k) v[k] = (k % 10 == 3) ? 0.0f : static_cast<float>(std::exp(-3.0 + 8.0 * k / (w * h - 1)));
  auto img = GreyRgbe(w, h, v);
  auto lut = ExpTable();
  float lum[6] = {};
  ASSERT_EQ(logMinMaxMoy(w, h, lut.data(), img.data(), lum), h);
  // Mantissas keep 8 bits, so logs are within ln(256/255) of the exact ramp.
  const double tol = 0.01;
  EXPECT_NEAR(lum[0], -3.0, tol);
  EXPECT_NEAR(lum[1], 5.0, tol);
  EXPECT_NEAR(lum[2], 1.0, tol);
  EXPECT_NEAR(lum[3], 1.0, tol);
  EXPECT_NEAR(lum[4], -3.0 + 8.0 * 0.995, tol);
  EXPECT_NEAR(lum[5], -3.0 + 8.0 / 3.0, tol);
}

TEST(LogMinMaxMoy, MaximumStartsAtLuminanceOne) {
  // The largest log luminance starts at 0: an HDR image darker than 1 everywhere reports 0 as its
  // maximum (luminance 1), not the log of its brightest pixel; its minimum, mean and
  // percentiles are still its own. One pixel brighter than 1 gives its real maximum.
  struct Case {
    std::vector<float> values;
    double max;
  } cases[] = {{{0.01f, 0.02f, 0.05f, 0.25f, 0.125f, 0.0625f}, 0.0},
               {{0.01f, 0.02f, 0.05f, 0.25f, 0.125f, 3.0f}, std::log(3.0)}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.max);
    auto img = GreyRgbe(3, 2, c.values);
    auto lut = ExpTable();
    float lum[6] = {};
    ASSERT_EQ(logMinMaxMoy(3, 2, lut.data(), img.data(), lum), 2);
    EXPECT_NEAR(lum[1], c.max, 1e-3);
    EXPECT_NEAR(lum[0], std::log(0.01), 0.02);
    double sum = 0;
    for (float v : c.values) sum += std::log(v);
    EXPECT_NEAR(lum[2], sum / 6, 0.02);
    EXPECT_LE(lum[4], std::log(*std::max_element(c.values.begin(), c.values.end())) + 0.01);
    EXPECT_GE(lum[3], lum[0]);
  }
}

TEST(LogMinMaxMoy, FloatInputMarkerAndItsLookalike) {
  // Interleaved floats, 3 samples: red first, blue last.
  std::vector<float> px = {1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 4.0f, 4.0f, 4.0f, 2.0f, 0.0f, 0.0f};
  float lum[6] = {32.0f, 3.0f, 0, 0, 0, 0};
  ASSERT_EQ(logMinMaxMoy(2, 2, nullptr, reinterpret_cast<unsigned char *>(px.data()), lum), 2);
  const double l4 = std::log(static_cast<float>(0.2125 * 4 + 0.7154 * 4 + 0.0721 * 4));
  const double l2 = std::log(static_cast<float>(0.2125 * 2));
  EXPECT_NEAR(lum[1], l4, 1e-6);
  EXPECT_NEAR(lum[0], l2, 1e-6);

  // [0] = 32 with [1] = 2 is not the marker: the buffer is read as RGBE.
  std::vector<float> v = {2.0f, 2.0f};
  auto img = GreyRgbe(2, 1, v);
  auto lut = ExpTable();
  float lum2[6] = {32.0f, 2.0f, 0, 0, 0, 0};
  ASSERT_EQ(logMinMaxMoy(2, 1, lut.data(), img.data(), lum2), 1);
  EXPECT_NEAR(lum2[0], std::log(2.0), 1e-3);
}

TEST(LogMinMaxMoy, LargeImageSamplesAtMost40000Pixels) {
  // 500 x 400 = 200000 pixels: spacing 6, so 33334 samples; the percentiles still follow the ramp.
  const int w = 500, h = 400;
  std::vector<float> v(w * h);
  for (int k = 0; k < w * h; ++k) v[k] = static_cast<float>(std::exp(4.0 * k / (w * h)));
  auto img = GreyRgbe(w, h, v);
  auto lut = ExpTable();
  float lum[6] = {};
  ASSERT_EQ(logMinMaxMoy(w, h, lut.data(), img.data(), lum), h);
  EXPECT_NEAR(lum[3], 2.0, 0.01);
  EXPECT_NEAR(lum[4], 3.98, 0.01);
}

TEST(LogMinMaxMoy, RejectsBadArguments) {
  float lum[6] = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(logMinMaxMoy(-1, 4, nullptr, nullptr, lum), -1);
  EXPECT_EQ(logMinMaxMoy(4, 4, nullptr, nullptr, lum), -1);
  EXPECT_EQ(lum[0], 1.0f);
}

TEST(LogHisto, BinsEdgesAndDegenerateRange) {
  std::vector<int> h(10, 0);
  float v[] = {-5.0f, 0.0f, 1.0f, 0.5f, 2.0f, 1e30f, -1e30f};
  ASSERT_EQ(log_histo(7, 10, 0.0f, 1.0f, v, h.data()), 1);
  EXPECT_EQ(h[0], 3);  // below minL, minL itself, -1e30
  EXPECT_EQ(h[9], 3);  // maxL, above maxL, 1e30
  EXPECT_EQ(h[4], 1);  // 0.5 * 9 = 4.5 -> 4
  std::vector<int> h2(10, 0);
  EXPECT_EQ(log_histo(7, 10, 1.0f, 1.0f, v, h2.data()), -1);
  EXPECT_EQ(log_histo(7, 10, 2.0f, 1.0f, v, h2.data()), -1);
  EXPECT_EQ(log_histo(7, 10, NAN, 1.0f, v, h2.data()), -1);
  for (int c : h2) EXPECT_EQ(c, 0);
}

TEST(Percentile, KnownAnswers) {
  std::vector<int> h = {2, 0, 3, 5};  // 10 values
  struct Case { float perc; int bin; } cases[] = {
      {0.0f, 0}, {0.1f, 0}, {0.2f, 2}, {0.45f, 2}, {0.5f, 3}, {0.99f, 3}, {1.0f, 4}, {-1.0f, 0}};
  for (auto c : cases) EXPECT_EQ(percentile(c.perc, 10, 4, h.data()), c.bin) << c.perc;
  EXPECT_EQ(percentile(0.5f, 10, 0, h.data()), 0);
}

TEST(AdjustPercentile, MovesTowardsTheMiddleBandWithinItsOwnBudget) {
  std::vector<int> h(65536, 0);
  h[65535] = 1000;
  float expect = 0.5f;
  for (int k = 0; k < 40; ++k) expect = expect * 0.99f;
  // A counter left over from an earlier call must not shorten this one.
  GlobalCntAdjust = 1000;
  EXPECT_EQ(adjust_percentile(0.5f, 1000, 65536, h.data()), expect);
  EXPECT_NEAR(expect, 0.3345, 1e-3);

  // A median already in the middle band is returned unchanged.
  std::vector<int> mid(100, 0);
  mid[50] = 10;
  EXPECT_EQ(adjust_percentile(0.5f, 10, 100, mid.data()), 0.5f);

  // Low median: raised by 1.01 steps until it leaves the lower quarter.
  std::vector<int> low(100, 0);
  for (int i = 0; i < 100; ++i) low[i] = 1;
  const float up = adjust_percentile(0.2f, 100, 100, low.data());
  EXPECT_GT(up, 0.2f);
  EXPECT_GE(percentile(up, 100, 100, low.data()), 25);
}

TEST(AdjustPercentile, ConcurrentCallsEachGetFullBudget) {
  std::vector<int> h(65536, 0);
  h[65535] = 1000;
  float expect = 0.5f;
  for (int k = 0; k < 40; ++k) expect = expect * 0.99f;
  std::vector<float> got(8, 0.0f);
  std::vector<std::thread> ts;
  for (int t = 0; t < 8; ++t)
    ts.emplace_back([&, t] {
      for (int rep = 0; rep < 20; ++rep) got[t] = adjust_percentile(0.5f, 1000, 65536, h.data());
    });
  for (auto &t : ts) t.join();
  for (float g : got) EXPECT_EQ(g, expect);
}

TEST(Histo4Preview, ChannelsSwapAndSingleSample) {
  unsigned char px[] = {10, 20, 30, 0, /* row 2 */ 200, 100, 50, 0};
  std::vector<int> h(1024, 0);
  ASSERT_EQ(histo4preview(1, 2, 3, 1, 4, px, h.data()), 2);
  EXPECT_EQ(h[256 + 30], 1);  // BGR: red is the last sample
  EXPECT_EQ(h[768 + 10], 1);
  EXPECT_EQ(h[512 + 20], 1);
  EXPECT_EQ(h[(54 * 30 + 183 * 20 + 19 * 10) >> 8], 1);

  unsigned char grey[] = {0, 7, 255, 7};
  std::vector<int> g(1024, 0);
  ASSERT_EQ(histo4preview(4, 1, 1, 0, 4, grey, g.data()), 1);
  for (int base : {0, 256, 512, 768}) {
    EXPECT_EQ(g[base + 7], 2);
    EXPECT_EQ(g[base + 0], 1);
    EXPECT_EQ(g[base + 255], 1);
  }
  EXPECT_EQ(histo4preview(4, 0, 1, 0, 4, grey, g.data()), 0);
}

}  // namespace

namespace {

TEST(Hsl2RgbNorm, KnownColoursAndRoundTrip) {
  struct Case { float hsl[3]; float rgb[3]; } cases[] = {
      {{0.0f, 1.0f, 0.5f}, {1, 0, 0}},
      {{1.0f / 3, 1.0f, 0.5f}, {0, 1, 0}},
      {{2.0f / 3, 1.0f, 0.25f}, {0, 0, 0.5f}},
      {{0.4f, 0.0f, 0.3f}, {0.3f, 0.3f, 0.3f}},  // no saturation: grey at the lightness
  };
  for (auto &c : cases) {
    float rgb[3];
    EXPECT_EQ(hsl2rgb_norm(c.hsl, rgb), 1);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(rgb[k], c.rgb[k], 1e-6) << c.hsl[0];
  }
  // Through the core's rgb2hsl_norm and back.
  for (float r = 0.05f; r < 1.0f; r += 0.15f)
    for (float g = 0.0f; g < 1.0f; g += 0.2f) {
      float rgb[3] = {r, g, 0.7f}, hsl[3], back[3];
      rgb2hsl_norm(rgb, hsl);
      hsl2rgb_norm(hsl, back);
      for (int k = 0; k < 3; ++k) ASSERT_NEAR(back[k], rgb[k], 1e-5);
    }
}

}  // namespace
