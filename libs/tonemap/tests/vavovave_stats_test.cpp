// Local Laplacian operator: where the sampled intensities go (sampling statistics) and how the
// mapped luminance is scaled between the black and white clips.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tonemap_testutil.h"
#include "vavovave.h"

using tm_test::SizedDim;

namespace {

// Gaussian pyramid of a level-0 image, as the entry builds it.
std::vector<float> Pyramid(const std::vector<float> &img, int w, int h, int levels) {
  VvLevels lv;
  vv_levels(w, h, levels, &lv);
  std::vector<float> pyr(lv.total, 0.0f);
  std::copy(img.begin(), img.end(), pyr.begin());
  for (int l = 0; l < levels; ++l)
    vv_down(lv.w[l], lv.h[l], lv.w[l + 1], lv.h[l + 1], 0, lv.off[l], lv.off[l + 1], 1, pyr.data());
  return pyr;
}

std::vector<float> Scale(const std::vector<float> &lum, int w, int h, float white, float black, int *result) {
  float P[60] = {};
  P[3] = white;
  P[4] = black;
  optim_param_struct o;
  init_optim_param(&o);
  std::vector<float> in(lum), out(lum.size(), -5.0f);
  in.push_back(0.0f);  // never empty, so that an image without pixels still has buffers
  out.push_back(0.0f);
  *result = co_map_scaling(SizedDim(w, h), o, P, in.data(), out.data());
  in.pop_back();
  out.pop_back();
  if (!lum.empty()) {
    EXPECT_EQ(0, std::memcmp(in.data(), lum.data(), lum.size() * sizeof(float)));  // left unchanged
  }
  return out;
}

}  // namespace

TEST(VavovaveStats, UniformImageGetsFourEqualLevels) {
  const int w = 16, h = 12, levels = vv_rang_max(w, h);
  std::vector<float> pyr = Pyramid(std::vector<float>(w * h, 1.7f), w, h, levels);
  float P[60] = {};
  P[10] = 2;
  P[18] = 99;
  float s[8] = {};
  ASSERT_EQ(tm_stats(levels, w, h, P, pyr.data(), s), 4);
  for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(s[k], 1.7f);
  EXPECT_FLOAT_EQ(P[18], 2.5f);
}

TEST(VavovaveStats, NarrowRangesGiveFewerOrNoLevels) {
  // A level-0 ramp of the given width in ln L units; interval 0.46 ([10] = 0).
  struct Case {
    float range, control;
    int count;
  } cases[] = {{0.3f, 0, 0}, {0.5f, 0, 1}, {1.0f, 0, 2}, {1.5f, 0, 3}, {0.7f, 4, 0}, {0.9f, 4, 1}};
  for (const Case &c : cases) {
    const int w = 32, h = 16, levels = vv_rang_max(w, h);
    std::vector<float> img(w * h);
    for (int p = 0; p < w * h; ++p) img[p] = -2.0f + c.range * p / (w * h - 1);
    std::vector<float> pyr = Pyramid(img, w, h, levels);
    float P[60] = {};
    P[10] = c.control;
    float s[8] = {};
    ASSERT_EQ(tm_stats(levels, w, h, P, pyr.data(), s), c.count) << c.range;
    // The stretch is the whole histogram: the levels start at the minimum, one interval apart.
    const double interval = 0.92 * (1.0 + 0.1 * (c.control - 5.0));
    for (int k = 0; k < c.count; ++k) EXPECT_NEAR(s[k], -2.0 + k * interval, 1e-3) << c.range;
    EXPECT_GE(P[18], 2.5f);  // measured even when no level is sampled
  }
}

TEST(VavovaveStats, StartIsTheMedianOfTheLevelsStarts) {
  // Level 0: one pixel at 0, one at 10, the rest at 5 (n = 4 covers 98 %: stretch of 4 x 3014
  // bins). The coarser levels are set by hand: level 1 at 3, level 2 at 7, level 3 at 8.
  const int w = 8, h = 8;
  VvLevels lv;
  vv_levels(w, h, 3, &lv);
  std::vector<float> pyr(lv.total, 0.0f);
  for (int p = 0; p < 64; ++p) pyr[p] = 5.0f;
  pyr[0] = 0.0f;
  pyr[63] = 10.0f;
  const float at[4] = {0, 3, 7, 8};
  for (int l = 1; l <= 3; ++l)
    for (uint64_t p = lv.off[l]; p < lv.off[l] + static_cast<uint64_t>(lv.w[l]) * lv.h[l]; ++p) pyr[p] = at[l];
  const int len = 4 * 3014;
  const float scale = 6553.5f;
  // Starts: level 0 at 32767 - len, level 1 at 19660 - len, level 2 at 45874 - len, level 3 at 52428 - len.
  struct Case {
    int levelMax, start;
  } cases[] = {{1, 0}, {2, 19660 - len}, {3, 19660 - len}, {4, 32767 - len}};
  for (const Case &c : cases) {
    float P[60] = {};
    P[18] = 99;
    float s[8] = {};
    ASSERT_EQ(tm_stats(c.levelMax, w, h, P, pyr.data(), s), 4) << c.levelMax;
    EXPECT_NEAR(s[0], c.start / scale, 1e-4) << c.levelMax;
    EXPECT_NEAR(s[3] - s[0], 3 * 3014 / scale, 1e-4);
    if (c.levelMax == 1)
      EXPECT_EQ(P[18], 99.0f);  // no level 1 to measure
    else
      EXPECT_FLOAT_EQ(P[18], 2.5f);
  }
}

TEST(VavovaveStats, DynamicRangeComesFromLevelOnePercentiles) {
  // Level 1 holds two values `gap` apart (half each): the 3rd and 99.95th percentiles.
  struct Case {
    float gap, dr;
  } cases[] = {{1.2f, 2.5f}, {4.0f, 4.0f}, {10.0f, 8.5f}};
  for (const Case &c : cases) {
    const int w = 8, h = 8;
    VvLevels lv;
    vv_levels(w, h, 2, &lv);
    std::vector<float> pyr(lv.total, 0.0f);
    for (int p = 0; p < 64; ++p) pyr[p] = (p & 1) ? 10.0f : 0.0f;
    for (int p = 0; p < 16; ++p) pyr[lv.off[1] + p] = (p & 1) ? c.gap : 0.0f;
    float P[60] = {};
    float s[8];
    tm_stats(2, w, h, P, pyr.data(), s);
    EXPECT_NEAR(P[18], c.dr, 1e-3f) << c.gap;
  }
}

TEST(VavovaveScaling, ClipsMapTheRangeBetweenZeroAndOne) {
  const int w = 5, h = 1;
  int r;
  // No clips: darkest 0, brightest 1.
  std::vector<float> out = Scale({1, 2, 3, 4, 5}, w, h, 0, 0, &r);
  ASSERT_EQ(r, h);
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(out[i], i / 4.0f, 1e-4f);
  // Clips that take every pixel between them fall back to the whole range.
  EXPECT_EQ(Scale({1, 2, 3, 4, 5}, w, h, 50, 60, &r), out);

  // A flat image lands in the middle, with or without clips.
  for (float v : {3.7f, 1e-20f})
    for (float clip : {0.0f, 0.6f, 30.0f}) {
      out = Scale(std::vector<float>(12, v), 4, 3, clip, clip / 2, &r);
      ASSERT_EQ(r, 3);
      for (float o : out) EXPECT_FLOAT_EQ(o, 0.5f) << v << " clip " << clip;
    }
}

TEST(VavovaveScaling, ClipCountsOnAMillionPixels) {
  const int w = 1000, h = 1000;
  std::vector<float> lum(w * h);
  for (int p = 0; p < w * h; ++p) lum[p] = 1.0f + p;  // one pixel per value, about 15 per bin
  int r;
  const std::vector<float> out = Scale(lum, w, h, 0.6f, 0.25f, &r);
  ASSERT_EQ(r, h);
  int zeros = 0, ones = 0;
  for (float o : out) {
    if (o <= 0.0f) ++zeros;
    if (o >= 1.0f - 1e-6f) ++ones;
  }
  // The black clip takes 2500 pixels and at most one bin more; the white clip at least 6000.
  EXPECT_GE(zeros, 2500);
  EXPECT_LE(zeros, 2500 + 2 * 16);
  EXPECT_GE(ones, 6000);
  EXPECT_LE(ones, 6000 + 2 * 16);
  // Linear in between, and no upper limit.
  EXPECT_GT(out.back(), 1.0f);
  EXPECT_NEAR(out[600000] - out[500000], 100000.0f / (w * h * (1.0f - 0.0085f)), 2e-3f);
}

TEST(VavovaveScaling, NegativeValuesEmptyImagesAndNaN) {
  int r;
  Scale({1, -0.5f, 2}, 3, 1, 0, 0, &r);
  EXPECT_EQ(r, -101);
  Scale({}, 0, 0, 0, 0, &r);
  EXPECT_EQ(r, -102);
  // A value that is not a number is no extreme and does not disturb the others.
  const std::vector<float> out = Scale({1, NAN, 3}, 3, 1, 0, 0, &r);
  ASSERT_EQ(r, 1);
  EXPECT_NEAR(out[0], 0.0f, 1e-5f);
  EXPECT_NEAR(out[2], 1.0f, 1e-4f);
  optim_param_struct o;
  init_optim_param(&o);
  EXPECT_EQ(co_map_scaling(SizedDim(2, 2), o, nullptr, nullptr, nullptr), -1);
}
