// Colour finish of rendered pictures (vl_adjust_colors) and the blend with source exposures.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "vantelo-coloradjust.h"

namespace {

dim_param_struct Dim(int w, int h, int bps, int spp = 3, int isBGR = 0) {
  dim_param_struct d{};
  d.wImage = w;
  d.hImage = h;
  d.spp = spp;
  d.bpsIn = bps;
  d.bpsOut = bps;
  d.rowIn = w * spp;
  d.rowOut = w * spp;
  d.isBGR = isBGR;
  return d;
}

template <typename T>
std::vector<T> RandomImage(int w, int h, int spp, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<T> v(static_cast<size_t>(w) * h * spp);
  const uint32_t top = sizeof(T) == 1 ? 255u : 65535u;
  for (auto &x : v) x = static_cast<T>(rng() % (top + 1));
  return v;
}

TEST(AdjustColors, NeutralSettingsLeaveThePictureUnchanged) {
  for (int bps : {8, 16}) {
    SCOPED_TRACE(bps);
    std::vector<float> p(60, 0.0f);
    p[2] = 30.0f;  // a method-1 global setting: applied by that renderer, not here
    auto d = Dim(37, 11, bps, 4);
    std::vector<unsigned char> img(static_cast<size_t>(37) * 11 * 4 * (bps / 8));
    std::mt19937 rng(1);
    for (auto &b : img) b = static_cast<unsigned char>(rng());
    auto before = img;
    for (int method : {1, 2, 3, 4})
      EXPECT_EQ(vl_adjust_colors(3, d, 0, method, p.data(), nullptr, img.data()), 11);
    EXPECT_EQ(img, before);
  }
}

TEST(AdjustColors, GlobalSettingsOfTheBalanceMethod) {
  struct Case { int slot; float value; } cases[] = {{13, -10.0f}, {12, 5.0f}, {8, 10.0f}, {8, -10.0f}};
  for (auto c : cases) {
    SCOPED_TRACE(c.slot);
    std::vector<float> p(60, 0.0f);
    p[c.slot] = c.value;
    // BGR 8-bit pixels: a saturated orange, mid grey, black, white.
    std::vector<unsigned char> img = {40, 120, 220, 128, 128, 128, 0, 0, 0, 255, 255, 255};
    ASSERT_EQ(vl_adjust_colors(1, Dim(4, 1, 8, 3, 1), 0, 4, p.data(), nullptr, img.data()), 1);
    if (c.slot == 13) {
      EXPECT_NEAR(img[0], img[2], 1);  // no saturation left
      EXPECT_NEAR(img[1], img[2], 1);
    }
    if (c.slot == 12) {
      EXPECT_GT(img[5], img[3]);  // the grey turns warm: red above blue
      EXPECT_NEAR(img[4], 128, 3);
    }
    if (c.slot == 8) {
      if (c.value > 0) {
        EXPECT_GT(img[4], 140);
      } else {
        EXPECT_LT(img[4], 116);
      }
      EXPECT_EQ(img[6], 0);  // black and white stay
      EXPECT_EQ(img[9], 255);
    }
  }
}

TEST(AdjustColors, SelectionsBlendTheirOwnBlocks) {
  // Block 0 neutral; selection 0 turns everything grey; selection 1 brightens.
  std::vector<float> p(3 * 60, 0.0f);
  p[55] = 2.0f;
  p[60 + 13] = -10.0f;
  p[120 + 8] = 10.0f;
  std::vector<unsigned char> img = {200, 50, 50, 200, 50, 50, 200, 50, 50, 200, 50, 50, 60, 60, 60};
  const std::vector<unsigned char> map = {0, 0,  255, 0,  127, 0,  255, 9,  0, 255};
  auto out = img;
  ASSERT_EQ(vl_adjust_colors(1, Dim(5, 1, 8), 0, 4, p.data(), const_cast<unsigned char *>(map.data()), out.data()), 1);
  // weight 0: untouched; weight 255 with selection 0: grey; weight 127: halfway.
  EXPECT_EQ(out[0], 200);
  EXPECT_NEAR(out[3], out[4], 1);
  EXPECT_NEAR(out[6], (200 + out[3]) / 2.0, 2);
  // index 9 is beyond the two selections: the last one (brighter midtones).
  EXPECT_GT(out[10], 50);
  EXPECT_EQ(out[12], 60);
}

TEST(AdjustColors, SelectionCountIsBoundedByTheMap) {
  // [55] claims a huge number of selections but only two blocks exist and the map names only
  // index 0: nothing past the second block may be read (the sanitizer build checks this).
  std::vector<float> p(2 * 60, 0.0f);
  p[55] = 1e9f;
  p[60 + 13] = -10.0f;
  std::vector<unsigned char> img = {200, 50, 50, 10, 20, 30};
  const std::vector<unsigned char> map = {255, 0, 0, 255};
  ASSERT_EQ(vl_adjust_colors(1, Dim(2, 1, 8), 0, 4, p.data(), const_cast<unsigned char *>(map.data()), img.data()), 1);
  EXPECT_NEAR(img[0], img[1], 1);
  EXPECT_EQ(img[3], 10);
  p[55] = NAN;
  EXPECT_EQ(vl_adjust_colors(1, Dim(2, 1, 8), 0, 4, p.data(), const_cast<unsigned char *>(map.data()), img.data()), 1);
}

TEST(AdjustColors, ThreadCountDoesNotChangeTheResult) {
  std::vector<float> p(60, 0.0f);
  p[13] = 4.0f;
  p[12] = -3.0f;
  p[23] = 50.0f;
  p[45] = -40.0f;
  auto src = RandomImage<uint16_t>(61, 29, 3, 3);
  auto one = src;
  ASSERT_EQ(vl_adjust_colors(1, Dim(61, 29, 16), 0, 4, p.data(), nullptr, reinterpret_cast<unsigned char *>(one.data())), 29);
  EXPECT_NE(one, src);
  for (int n : {2, 7, 32, 1000, -4}) {
    auto many = src;
    ASSERT_EQ(vl_adjust_colors(n, Dim(61, 29, 16), 0, 4, p.data(), nullptr, reinterpret_cast<unsigned char *>(many.data())), 29);
    EXPECT_EQ(many, one) << n;
  }
}

TEST(AdjustColors, RejectsBadArguments) {
  std::vector<float> p(60, 0.0f);
  std::vector<unsigned char> img(30);
  EXPECT_EQ(vl_adjust_colors(1, Dim(0, 1, 8), 0, 4, p.data(), nullptr, img.data()), -1);
  EXPECT_EQ(vl_adjust_colors(1, Dim(2, 1, 8), 0, 4, nullptr, nullptr, img.data()), -1);
  EXPECT_EQ(vl_adjust_colors(1, Dim(2, 1, 32), 0, 4, p.data(), nullptr, img.data()), -2);
  auto d = Dim(4, 1, 8);
  d.rowOut = 5;
  EXPECT_EQ(vl_adjust_colors(1, d, 0, 4, p.data(), nullptr, img.data()), -1);
}

TEST(Blend, OpacityAndExposureChoice) {
  // Three 8-bit sources at EV -2, 0, +2, one pixel each; a 16-bit result.
  std::vector<unsigned char> src = {10, 10, 10, 100, 100, 100, 250, 250, 250};
  float evs[3] = {-2.0f, 0.0f, 2.0f};
  auto d = Dim(1, 1, 8);
  d.bpsOut = 16;
  struct Case { float opacity, ev; double expect; int result; } cases[] = {
      {0.0f, 0.0f, 1000.0, 0},                       // no blending: untouched
      {100.0f, 0.0f, 100 * 257.0, 1},                // the EV 0 source alone, scaled to 16 bits
      {50.0f, 0.0f, (1000 + 100 * 257.0) / 2, 1},    // half and half
      {100.0f, 1.0f, 175 * 257.0, 1},                // halfway between EV 0 and +2
      {100.0f, 9.0f, 250 * 257.0, 1},                // beyond the brightest: the brightest
      {250.0f, -5.0f, 10 * 257.0, 1},                // opacity held to 100 %
  };
  for (auto c : cases) {
    std::vector<float> p(60, 0.0f);
    p[51] = c.opacity;
    p[52] = c.ev;
    std::vector<uint16_t> res = {1000, 1000, 1000};
    EXPECT_EQ(vl_blend(1, 3, p.data(), evs, nullptr, src.data(), d, reinterpret_cast<unsigned char *>(res.data())),
              c.result);
    EXPECT_NEAR(res[0], c.expect, 1.0) << c.opacity << " " << c.ev;
  }
  // Without EVs the middle source is taken.
  std::vector<float> p(60, 0.0f);
  p[51] = 100.0f;
  std::vector<uint16_t> res = {0, 0, 0};
  EXPECT_EQ(vl_blend(1, 3, p.data(), nullptr, nullptr, src.data(), d, reinterpret_cast<unsigned char *>(res.data())), 1);
  EXPECT_EQ(res[1], 100 * 257);
}

TEST(Blend, ThreadsAndBadArguments) {
  auto srcs = RandomImage<uint16_t>(40, 23, 3, 9);
  srcs.resize(srcs.size() * 2);
  for (size_t k = 0; k < srcs.size() / 2; ++k) srcs[srcs.size() / 2 + k] = static_cast<uint16_t>(65535 - srcs[k]);
  auto base = RandomImage<unsigned char>(40, 23, 3, 4);
  auto d = Dim(40, 23, 16);
  d.bpsOut = 8;
  std::vector<float> p(60, 0.0f);
  p[51] = 30.0f;
  p[52] = 0.3f;
  float evs[2] = {0.0f, 1.0f};
  auto one = base;
  ASSERT_EQ(vl_blend(1, 2, p.data(), evs, nullptr, reinterpret_cast<unsigned char *>(srcs.data()), d, one.data()), 1);
  auto many = base;
  ASSERT_EQ(vl_blend(6, 2, p.data(), evs, nullptr, reinterpret_cast<unsigned char *>(srcs.data()), d, many.data()), 1);
  EXPECT_EQ(one, many);
  EXPECT_NE(one, base);

  EXPECT_EQ(vl_blend(1, 0, p.data(), evs, nullptr, reinterpret_cast<unsigned char *>(srcs.data()), d, one.data()), -1);
  EXPECT_EQ(vl_blend(1, 2, nullptr, evs, nullptr, reinterpret_cast<unsigned char *>(srcs.data()), d, one.data()), -1);
  auto bad = d;
  bad.bpsIn = 12;
  EXPECT_EQ(vl_blend(1, 2, p.data(), evs, nullptr, reinterpret_cast<unsigned char *>(srcs.data()), bad, one.data()), -2);
  float nanEvs[2] = {NAN, NAN};
  EXPECT_EQ(vl_blend(1, 2, p.data(), nanEvs, nullptr, reinterpret_cast<unsigned char *>(srcs.data()), d, one.data()), -1);
}

}  // namespace
