// Contrast curve: control points, the monotone spline and the 65536-entry table.
#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "contrast_internal.h"
#include "vantelo-core.h"

namespace {

std::vector<int> Table(const float (&p)[4]) {
  std::vector<int> lut(65536, -7);
  EXPECT_EQ(get_contrast_lut(p, lut.data()), 0);
  return lut;
}

TEST(ContrastCurve, IdentityEntriesFallOneBehind) {
  const float zero[4] = {0, 0, 0, 0};
  const std::vector<int> lut = Table(zero);
  int behind = 0;
  for (int i = 0; i < 65536; ++i) {
    ASSERT_TRUE(lut[i] == i || lut[i] == i - 1 || (i == 0 && lut[i] == 0)) << i << " -> " << lut[i];
    behind += lut[i] == i - 1;
  }
  EXPECT_EQ(lut[65535], 65534);
  EXPECT_GT(behind, 60000);
}

TEST(ContrastCurve, ControlPoints) {
  struct Case {
    const char *what;
    float p[4];  // highlights, lights, shadows, darks
    float x[5], y[5];
  } cases[] = {
      {"all zero: identity line", {0, 0, 0, 0}, {0, 0.25f, 0.5f, 0.75f, 1}, {0, 0.25f, 0.5f, 0.75f, 1}},
      {"darks only: middle moves right", {0, 0, 0, 0.4f}, {0, 0.08f, 0.55f, 0.75f, 1}, {0, 0.008f, 0.5f, 0.75f, 1}},
      {"darks and shadows at 1", {0, 0, 1, 1}, {0, 0.36f, 0.625f, 0.75f, 1}, {0, 0.04f, 0.5f, 0.75f, 1}},
      {"highlights and lights at 1", {1, 1, 0, 0}, {0, 0.25f, 0.375f, 0.64f, 1}, {0, 0.25f, 0.5f, 0.96f, 1}},
      {"darks 1 and lights 1", {0, 1, 0, 1}, {0, 0.2f, 0.5f, 0.8f, 1}, {0, 0.02f, 0.5f, 0.98f, 1}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    float x[5], y[5];
    contrast_points(c.p, x, y);
    for (int k = 0; k < 5; ++k) {
      EXPECT_NEAR(x[k], c.x[k], 1e-6f) << k;
      EXPECT_NEAR(y[k], c.y[k], 1e-6f) << k;
    }
    // The table passes through the points (the running abscissa lags by a few steps at most).
    const std::vector<int> lut = Table(c.p);
    for (int k = 1; k < 4; ++k) {
      const int i = static_cast<int>(std::lround(x[k] * 65535.0));
      EXPECT_NEAR(lut[i], y[k] * 65535.0, 3.0) << k;
    }
  }
}

TEST(ContrastCurve, NeverDecreases) {
  std::vector<std::vector<float>> params = {{0, 0, 0, 0}, {1, 1, 1, 1}, {1, 0, 0, 1}, {0, 1, 1, 0}};
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  for (int i = 0; i < 20; ++i) params.push_back({u(rng), u(rng), u(rng), u(rng)});
  for (const auto &p : params) {
    const float q[4] = {p[0], p[1], p[2], p[3]};
    const std::vector<int> lut = Table(q);
    for (int i = 1; i < 65536; ++i)
      ASSERT_LE(lut[i - 1], lut[i]) << i << " for " << q[0] << ' ' << q[1] << ' ' << q[2] << ' ' << q[3];
    EXPECT_GE(lut[0], 0);
    EXPECT_LE(lut[65535], 65535);
  }
}

// Values outside the sliders' range are held to it. Tiny values count as 0: a highlight of
// 1e-9 would put the fourth abscissa at 1 in single precision, on top of the fifth.
TEST(ContrastCurve, ValuesAreHeldToTheSliderRange) {
  struct Case {
    float given[4], same[4];
  } cases[] = {
      {{1e-9f, 0, 0, 0}, {0, 0, 0, 0}},
      {{0, 0, 1e-9f, 1e-12f}, {0, 0, 0, 0}},
      {{2, 5, 1.5f, 100}, {1, 1, 1, 1}},
      {{-0.5f, -1, 0.3f, -2}, {0, 0, 0.3f, 0}},
      {{NAN, 0.2f, INFINITY, -INFINITY}, {0, 0.2f, 1, 0}},
  };
  for (const Case &c : cases) {
    const std::vector<int> got = Table(c.given), want = Table(c.same);
    EXPECT_TRUE(got == want) << c.given[0] << ' ' << c.given[1] << ' ' << c.given[2] << ' ' << c.given[3];
  }
  EXPECT_EQ(get_contrast_lut(nullptr, nullptr), -1);
}

TEST(MonotoneSpline, TangentsByHand) {
  struct Case {
    const char *what;
    std::vector<float> x, y, m;
  } cases[] = {
      // Straight line: every tangent is its slope.
      {"line", {0, 1, 3}, {0, 2, 6}, {2, 2, 2}},
      // A flat secant zeroes the tangents at both its ends.
      {"flat middle", {0, 1, 2, 3}, {0, 1, 1, 2}, {1, 0, 0, 1}},
      // alpha 1, beta 5 on the first interval: both ends rescaled by 3 / sqrt(26).
      {"steep rise", {0, 1, 2}, {0, 0.1f, 1.0f}, {0.0588348f, 0.2941742f, 0.9f}},
      // Intervals 1 and 2 both rescale tangent 2; interval 2 judges it by its value before
      // interval 1 changed it, and its own result is the one kept.
      {"shared tangent", {0, 1, 2, 3, 4}, {0, 1, 1.05f, 1.1f, 1.5f}, {1, 0.1493243f, 0.0325396f, 0.1464282f, 0.4f}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const int n = static_cast<int>(c.x.size());
    std::vector<float> m(n, -9.0f);
    monotone_cubic_spline(c.x.data(), c.y.data(), m.data(), n);
    for (int k = 0; k < n; ++k) EXPECT_NEAR(m[k], c.m[k], 2e-6f) << k;
    // The curve goes through every point and stays between the ordinates of each interval.
    for (int k = 0; k < n; ++k) EXPECT_NEAR(cubic_interpolate(c.x.data(), c.y.data(), m.data(), n, c.x[k]), c.y[k], 1e-6f);
    for (int k = 0; k + 1 < n; ++k)
      for (float t = 0.05f; t < 1.0f; t += 0.1f) {
        const float v = cubic_interpolate(c.x.data(), c.y.data(), m.data(), n, c.x[k] + t * (c.x[k + 1] - c.x[k]));
        EXPECT_GE(v, c.y[k] - 1e-6f);
        EXPECT_LE(v, c.y[k + 1] + 1e-6f);
      }
  }
}

TEST(MonotoneSpline, DegenerateInput) {
  // Two points with the same abscissa: the interval counts as flat instead of dividing by 0.
  const float x[3] = {0, 0.5f, 0.5f}, y[3] = {0, 0.4f, 0.6f};
  float m[3];
  monotone_cubic_spline(x, y, m, 3);
  for (float v : m) EXPECT_TRUE(std::isfinite(v));
  EXPECT_EQ(m[1], 0.0f);
  EXPECT_EQ(m[2], 0.0f);
  EXPECT_EQ(cubic_interpolate(x, y, m, 3, 0.75f), 0.4f);  // empty interval: its left ordinate
  // Below the first abscissa the first interval serves.
  const float x2[2] = {0, 1}, y2[2] = {0, 1};
  float m2[2];
  monotone_cubic_spline(x2, y2, m2, 2);
  EXPECT_FLOAT_EQ(cubic_interpolate(x2, y2, m2, 2, -0.5f), -0.5f);
  float one = 3.0f;
  monotone_cubic_spline(x2, y2, &one, 1);
  EXPECT_EQ(one, 0.0f);
  EXPECT_EQ(cubic_interpolate(x2, y2, m2, 1, 5.0f), 0.0f);
  EXPECT_EQ(lerp(2.0f, 4.0f, 0.25f), 2.5f);
}

}  // namespace
