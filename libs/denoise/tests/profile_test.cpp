// Automatic noise profile: known answers on synthetic blocks, refusals, the strength factor and
// blocks whose every re-measured pair is clipped.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "denoise_internal.h"
#include "vantelo-denoise.h"

namespace {

// 64 x 64 image: the left half a checkerboard around `dark`, the right half around `bright`,
// with neighbours differing by d in every channel. The survey's sample points all fall on the
// base value, so the block averages are exactly `dark` and `bright`.
std::vector<unsigned char> Checker(int w, int h, int dark, int bright, int d) {
  std::vector<unsigned char> img((size_t)w * h * 3);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      int base = x < w / 2 ? dark : bright;
      int v = base + ((x + y) & 1) * d;
      for (int c = 0; c < 3; c++) img[((size_t)y * w + x) * 3 + c] = (unsigned char)v;
    }
  return img;
}

struct Profile {
  int result;
  std::vector<float> params;
};

Profile RunProfile(const std::vector<unsigned char> &img, int w, int h, float strength) {
  Profile p{0, std::vector<float>(VL_NR_PARAM_COUNT)};
  nr_def(p.params.data());
  p.params[0] = strength;
  std::vector<char> scratch(vlnr::auto_profile_scratch(w, h) + 1);
  p.result = vlnr::auto_profile(w, h, w * 3, p.params.data(), scratch.data(), img.data());
  return p;
}

double ExpectedLevel(int dark, int bright, int d, double factor) {
  // Two dark and two bright blocks, each re-measured at a mean difference of d, corrected for
  // brightness; the four are averaged.
  auto corrected = [&](int a) { return d / (1.0 - 0.8 * a / 255.0); };
  double avg = (corrected(dark) + corrected(bright)) / 2.0;
  double level = std::max(avg * 35.0 - 15.0, 15.0);
  return level * factor;
}

TEST(NrProfile, KnownNoiseLevels) {
  struct {
    int dark, bright, d;
    float strength;
    double factor;
  } cases[] = {
      {50, 150, 2, 1.0f, 1.0},   {50, 150, 4, 1.0f, 1.0},  {30, 200, 3, 1.0f, 1.0},
      {50, 150, 2, 1.5f, 2.0},   // 1.5 doubles the level
      {50, 150, 2, 0.5f, 0.5},   // 0.5 halves it
      {50, 150, 2, 0.4f, 1.0},   // outside 0.5..1.5: unscaled
      {50, 150, 2, 46.0f, 1.0},  // a previous call's level: unscaled
      {50, 150, 0, 1.0f, 1.0},   // flat blocks are discarded (see below)
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.dark << "/" << c.bright << " d " << c.d << " strength "
                                    << c.strength);
    Profile p = RunProfile(Checker(64, 64, c.dark, c.bright, c.d), 64, 64, c.strength);
    if (c.d == 0) {
      EXPECT_EQ(p.result, -2);
      continue;
    }
    double level = ExpectedLevel(c.dark, c.bright, c.d, c.factor);
    EXPECT_NEAR(p.params[0], level, level * 1e-5);
    EXPECT_EQ(p.result, (int)p.params[0]);
    EXPECT_NEAR(p.params[7], std::min(std::max(-(level + 25.0) / 350.0, -0.5), 0.0), 1e-5);
    EXPECT_FLOAT_EQ(p.params[17], 100.0f);
    EXPECT_NEAR(p.params[18], std::min(std::max(2.0 * level + 45.0, 0.0), 155.0), 1e-3);
  }
}

TEST(NrProfile, LevelFloorAndDerivedRanges) {
  // Columns x % 4 == 0 one step brighter: the re-measured pairs differ by 1 across and by 0
  // down, a mean of 0.5, which gives a level below the floor of 15.
  std::vector<unsigned char> img(64 * 64 * 3);
  for (int y = 0; y < 64; y++)
    for (int x = 0; x < 64; x++)
      for (int c = 0; c < 3; c++)
        img[((size_t)y * 64 + x) * 3 + c] = (unsigned char)((x < 32 ? 50 : 150) + (x % 4 == 0));
  Profile p = RunProfile(img, 64, 64, 1.0f);
  EXPECT_FLOAT_EQ(p.params[0], 15.0f);
  EXPECT_EQ(p.result, 15);
  EXPECT_NEAR(p.params[7], -40.0 / 350.0, 1e-6);
  EXPECT_FLOAT_EQ(p.params[18], 75.0f);
  // The floor is applied before the strength factor: at least 7 afterwards.
  p = RunProfile(img, 64, 64, 0.5f);
  EXPECT_FLOAT_EQ(p.params[0], 7.5f);
  EXPECT_EQ(p.result, 7);
  // A high level saturates the colour keep share and the highlight ramp.
  p = RunProfile(Checker(64, 64, 50, 150, 12), 64, 64, 1.0f);
  EXPECT_GT(p.params[0], 155.0f);
  EXPECT_FLOAT_EQ(p.params[7], -0.5f);
  EXPECT_FLOAT_EQ(p.params[18], 155.0f);
}

TEST(NrProfile, RefusalsLeaveParametersUntouched) {
  std::vector<float> defaults(VL_NR_PARAM_COUNT);
  nr_def(defaults.data());
  defaults[0] = 1.0f;
  struct {
    const char *what;
    int w, h;
    std::vector<unsigned char> img;
    int result;
  } cases[] = {
      {"31 pixels wide: no block", 31, 64, Checker(31, 64, 50, 150, 2), -2},
      {"uniform grey: every block flat", 64, 64, std::vector<unsigned char>(64 * 64 * 3, 128), -2},
      {"too dark", 64, 64, Checker(64, 64, 1, 2, 1), -2},
      {"one average: no shadows", 64, 64, Checker(64, 64, 90, 90, 3), -3},
  };
  for (auto &c : cases) {
    Profile p = RunProfile(c.img, c.w, c.h, 1.0f);
    EXPECT_EQ(p.result, c.result) << c.what;
    EXPECT_EQ(p.params, defaults) << c.what;
  }
}

// Blocks whose survey points are clean but whose re-measured pairs (columns and rows 7/8,
// 15/16, 23/24) are all clipped: rows and columns 7, 15 and 23 are white.
void ClipMeasuredPairs(std::vector<unsigned char> &img, int w, int x0, int y0) {
  for (int k = 0; k < 32; k++)
    for (int t : {7, 15, 23}) {
      for (int c = 0; c < 3; c++) {
        img[((size_t)(y0 + t) * w + x0 + k) * 3 + c] = 255;
        img[((size_t)(y0 + k) * w + x0 + t) * 3 + c] = 255;
      }
    }
}

TEST(NrProfile, AllClippedBlocksAreLeftOut) {
  // Every block clipped: nothing measurable remains.
  std::vector<unsigned char> img = Checker(64, 64, 50, 150, 2);
  for (int by = 0; by < 2; by++)
    for (int bx = 0; bx < 2; bx++) ClipMeasuredPairs(img, 64, bx * 32, by * 32);
  EXPECT_EQ(vlnr::recalcDeviations(64, 64, 64 * 3, 32, 0, img.data()), INFINITY);
  Profile p = RunProfile(img, 64, 64, 1.0f);
  EXPECT_EQ(p.result, -2);

  // One clipped block among clean ones: 4 dark and 4 bright blocks are all re-measured; the
  // clipped dark block drops out, so the four lowest values are three dark and one bright.
  img = Checker(128, 64, 50, 150, 2);
  ClipMeasuredPairs(img, 128, 0, 0);
  Profile mixed = RunProfile(img, 128, 64, 1.0f);
  const double dark = 2 / (1.0 - 0.8 * 50 / 255.0), bright = 2 / (1.0 - 0.8 * 150 / 255.0);
  const double level = (3 * dark + bright) / 4 * 35.0 - 15.0;
  ASSERT_GT(mixed.result, 0);
  EXPECT_NEAR(mixed.params[0], level, level * 1e-5);
}

TEST(NrProfile, OrderingIsAStrictWeakOrder) {
  // Non-finite values sort last and ties keep index order, so std::sort never sees an
  // inconsistent comparison.
  const float v[] = {3.0f, NAN, 1.0f, INFINITY, 1.0f, -INFINITY, NAN, 0.5f};
  int order[8];
  ASSERT_EQ(vlnr::fClassementCroissant2(8, v, order), 0);
  const int want[8] = {7, 2, 4, 0, 1, 3, 5, 6};
  for (int i = 0; i < 8; i++) EXPECT_EQ(order[i], want[i]) << i;

  std::vector<int> big(5000), ord(5000);
  for (int i = 0; i < 5000; i++) big[i] = (i * 7919) % 13;
  ASSERT_EQ(vlnr::iclassement2(5000, big.data(), ord.data()), 0);
  for (int i = 1; i < 5000; i++) {
    ASSERT_LE(big[ord[i - 1]], big[ord[i]]);
    if (big[ord[i - 1]] == big[ord[i]]) {
      ASSERT_LT(ord[i - 1], ord[i]);
    }
  }
}

TEST(NrProfile, OutOfMemoryIsReported) {
  vlnr::set_allocator([](size_t) -> void * { return nullptr; });
  Profile p = RunProfile(Checker(64, 64, 50, 150, 2), 64, 64, 1.0f);
  vlnr::set_allocator(nullptr);
  EXPECT_EQ(p.result, -4);
  EXPECT_FLOAT_EQ(p.params[0], 1.0f);
}

}  // namespace
