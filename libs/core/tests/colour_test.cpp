#include <cmath>
#include <cstring>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "vantelo-core.h"

namespace {

// MT19937's output tempering, which our generator leaves out.
uint32_t Temper(uint32_t y) {
  y ^= y >> 11;
  y ^= (y << 7) & 0x9D2C5680u;
  y ^= (y << 15) & 0xEFC60000u;
  y ^= y >> 18;
  return y;
}

TEST(MtRandom, KnownStartAndRegeneration) {
  mt_rand_data a, b;
  mt_init(&a);
  mt_init(&b);
  EXPECT_EQ(a.mt_index, 2496);
  for (int i = 0; i < 624; ++i) ASSERT_EQ(a.mt_buffer[i], static_cast<mt_rand_int_t>(i));
  EXPECT_EQ(mt_random(&a), 397u ^ 0x9908B0DFu);
  EXPECT_EQ(a.mt_index, 4);
  EXPECT_EQ(mt_random(&a), 399u);
  EXPECT_EQ(mt_random(&a), 398u ^ 0x9908B0DFu);
  for (int i = 3; i < 624; ++i) mt_random(&a);
  EXPECT_EQ(a.mt_index, 2496);
  const mt_rand_int_t before = a.mt_buffer[0];
  mt_random(&a);  // the 625th call regenerates
  EXPECT_EQ(a.mt_index, 4);
  EXPECT_NE(a.mt_buffer[0], before);
  // Two states from mt_init draw the same sequence.
  mt_random(&b);
  for (int i = 1; i < 625; ++i) mt_random(&b);
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
}

TEST(MtRandom, SameRecurrenceAsTheStandardGenerator) {
  // The standard library's engine restored to the state 0, 1, ..., 623 (used up): once tempered,
  // our raw words must be exactly its outputs, over several regenerations.
  std::stringstream state;
  for (int i = 0; i < 624; ++i) state << i << ' ';
  state << 624;
  std::mt19937 reference;
  state >> reference;
  ASSERT_FALSE(state.fail());
  mt_rand_data s;
  mt_init(&s);
  for (int i = 0; i < 5000; ++i) ASSERT_EQ(Temper(mt_random(&s)), reference()) << i;
}

TEST(MtRandom, OneStatePerThreadIsReproducible) {
  std::vector<uint64_t> sums(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&sums, t] {
      mt_rand_data s;
      mt_init(&s);
      for (int i = 0; i < 3000; ++i) sums[t] += mt_random(&s);
    });
  for (auto &th : threads) th.join();
  for (int t = 1; t < 4; ++t) EXPECT_EQ(sums[t], sums[0]);
}

TEST(MtRandom, DamagedIndexRegeneratesInsteadOfReadingOutside) {
  for (int32_t bad : {-4, 2497, 2500, 1 << 30, 6}) {
    mt_rand_data s;
    mt_init(&s);
    s.mt_index = bad;
    mt_rand_data ref;
    mt_init(&ref);
    EXPECT_EQ(mt_random(&s), mt_random(&ref)) << bad;
    EXPECT_EQ(s.mt_index, 4);
  }
}

TEST(Kelvin2XYZ, DaylightLocus) {
  struct Case {
    int k;
    float x, z;
  } cases[] = {{6500, 0.95017f, 1.08765f}, {5000, 0.96396f, 0.82414f}};
  for (const Case &c : cases) {
    float xyz[3] = {};
    kelvin2XYZ(c.k, xyz);
    EXPECT_NEAR(xyz[0], c.x, 2e-4) << c.k;
    EXPECT_EQ(xyz[1], 1.0f);
    EXPECT_NEAR(xyz[2], c.z, 2e-4) << c.k;
  }
  // 7000 K takes the lower formula and 7001 K the upper one. The two formulas nearly meet at the
  // seam, so each result is recomputed with both, in the steps' own precisions (T^2, T^3, x^2
  // in single precision, the sums in double), and must equal the right one bit for bit.
  auto expected = [](int k, bool upper) {
    const float T = static_cast<float>(k), T2 = T * T, T3 = T2 * T;
    const double xd = upper ? 247.48 / T + 0.23704 + 1.9018e6 / T2 - 2.0064e9 / T3
                            : 99.11 / T + 0.244063 + 2.9678e6 / T2 - 4.607e9 / T3;
    const float x = static_cast<float>(xd), x2 = x * x;
    const float y = static_cast<float>(2.87 * x - 0.275 - 3.0 * x2);
    return std::vector<float>{x / y, 1.0f, (1.0f - x - y) / y};
  };
  for (int k : {1000, 6999, 7000, 7001, 25000}) {
    float xyz[3];
    kelvin2XYZ(k, xyz);
    const std::vector<float> right = expected(k, k > 7000), wrong = expected(k, k <= 7000);
    EXPECT_EQ(std::vector<float>(xyz, xyz + 3), right) << k;
    if (k == 7000 || k == 7001) EXPECT_NE(right, wrong) << k;  // the check can tell them apart
  }

  // No temperature at or below 0 K: the output stays as it was.
  for (int k : {0, -100}) {
    float keep[3] = {7, 8, 9};
    kelvin2XYZ(k, keep);
    EXPECT_EQ(keep[0], 7);
    EXPECT_EQ(keep[2], 9);
  }
}

TEST(Hsl, KnownAnswers) {
  struct Case {
    float rgb[3];
    float hsl[3];
  } cases[] = {
      {{1, 0, 0}, {0, 1, 0.5f}},
      {{0, 1, 0}, {1.0f / 3, 1, 0.5f}},
      {{0, 0, 1}, {2.0f / 3, 1, 0.5f}},
      {{0.5f, 0.5f, 0.5f}, {0, 0, 0.5f}},
      {{1, 1, 0}, {1.0f / 6, 1, 0.5f}},   // red wins the tie with green
      {{0, 1, 1}, {0.5f, 1, 0.5f}},       // green wins the tie with blue
      {{0.75f, 0.25f, 0.25f}, {0, 0.5f, 0.5f}},
      {{1, 0.5f, 0.5f}, {0, 1, 0.75f}},   // lightness above one half
  };
  for (const Case &c : cases) {
    float hsl[3];
    EXPECT_EQ(rgb2hsl_norm(c.rgb, hsl), 1);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(hsl[i], c.hsl[i], 1e-6) << c.rgb[0] << c.rgb[1] << c.rgb[2];
  }
  const float magenta[3] = {255, 0, 255};
  float hsl[3];
  rgb2hsl(255, magenta, hsl);
  EXPECT_NEAR(hsl[0], 5.0f / 6, 1e-6);
  const float red[3] = {0, 1, 0.5f};
  float rgb[3];
  hsl2rgb(255, red, rgb);
  // The shifted hues are rounded to single precision: blue lands a hair inside the falling
  // segment (6e-5 of 255) instead of exactly on its end.
  EXPECT_FLOAT_EQ(rgb[0], 255);
  EXPECT_FLOAT_EQ(rgb[1], 0);
  EXPECT_NEAR(rgb[2], 0, 1e-4);
  const float grey[3] = {0.3f, 0, 0.25f};
  hsl2rgb(65535, grey, rgb);
  EXPECT_EQ(rgb[0], rgb[1]);
  EXPECT_EQ(rgb[1], rgb[2]);
  EXPECT_FLOAT_EQ(rgb[0], 65535 * 0.25f);
  // hue2rgb brings the hue into 0..1 first, then picks its segment.
  EXPECT_FLOAT_EQ(hue2rgb(0.2f, 0.8f, -0.9f), 0.2f + 0.6f * 0.6f);  // -0.9 -> 0.1
  EXPECT_FLOAT_EQ(hue2rgb(0.2f, 0.8f, 0.4f), 0.8f);
  EXPECT_FLOAT_EQ(hue2rgb(0.2f, 0.8f, 1.6f), 0.2f + 0.6f * (4 - 3.6f));  // 1.6 -> 0.6
  EXPECT_FLOAT_EQ(hue2rgb(0.2f, 0.8f, 0.9f), 0.2f);
}

TEST(Hsl, RoundTripOverTheCube) {
  for (int max : {255, 65535}) {
    const int step = max / 17;
    for (int r = 0; r <= max; r += step)
      for (int g = 0; g <= max; g += step)
        for (int b = 0; b <= max; b += step) {
          const float in[3] = {static_cast<float>(r), static_cast<float>(g), static_cast<float>(b)};
          float hsl[3], out[3];
          rgb2hsl(max, in, hsl);
          for (float v : hsl) {
            ASSERT_GE(v, 0.0f);
            ASSERT_LE(v, 1.0f + 1e-6f);  // saturation may round a hair above 1
          }
          hsl2rgb(max, hsl, out);
          for (int i = 0; i < 3; ++i) ASSERT_NEAR(out[i], in[i], max * 2e-6) << r << " " << g << " " << b;
        }
  }
}

}  // namespace
