// The matching steps one by one: box blur, border taper, gated gradient, edge histogram, edge
// mask, interpolation, padded control grid, candidate scores, the radial search and the
// resampling, each against known answers or a direct computation.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "vantelo-defringe.h"

namespace {

using Plane = std::vector<float>;

Plane RandomPlane(int w, int h, unsigned seed, float lo, float hi) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(lo, hi);
  Plane p((size_t)w * h);
  for (float &v : p) v = d(rng);
  return p;
}

// Sum of the w clamped neighbours along x or y, plus bias, in double.
std::vector<double> BoxDirect(const std::vector<double> &v, int w, int h, int width, bool vertical, double bias) {
  std::vector<double> out(v.size());
  const int half = width / 2;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double s = bias;
      for (int k = -half; k <= half; ++k) {
        const int xx = vertical ? x : std::min(std::max(x + k, 0), w - 1);
        const int yy = vertical ? std::min(std::max(y + k, 0), h - 1) : y;
        s += v[(size_t)yy * w + xx];
      }
      out[(size_t)y * w + x] = s;
    }
  return out;
}

TEST(FilterImage, EqualsThreeClampedBoxBlurs) {
  const int w = 23, h = 19;
  const Plane in = RandomPlane(w, h, 1, 0.0f, 16.0f);
  struct Case {
    int D, w1, w2, w3;
  };
  for (const Case c : {Case{4, 3, 3, 3}, Case{5, 3, 3, 3}, Case{6, 3, 5, 5}, Case{8, 5, 7, 7}, Case{12, 9, 9, 9}}) {
    SCOPED_TRACE(c.D);
    Plane out(in.size()), out2(in.size());
    ASSERT_EQ(FilterImage(in.data(), out.data(), nullptr, w, h, c.D), 1);
    std::vector<float> sub(w + (size_t)w * h);
    ASSERT_EQ(FilterImage(in.data(), out2.data(), sub.data(), w, h, c.D), 1);
    EXPECT_TRUE(out == out2);

    const double norm = 1.0 / (double(c.w1) * c.w1 * c.w2 * c.w2 * c.w3 * c.w3);
    std::vector<double> ref(in.begin(), in.end());
    double largest = 0;
    for (double &v : ref) v *= norm, largest = std::max(largest, std::fabs(v));
    const double bias = 1e-6 * largest;
    for (int width : {c.w1, c.w2, c.w3}) {
      ref = BoxDirect(ref, w, h, width, false, bias);
      ref = BoxDirect(ref, w, h, width, true, bias);
    }
    for (size_t i = 0; i < ref.size(); ++i) ASSERT_NEAR(out[i], ref[i], 1e-4) << i;
  }
  Plane out(in.size());
  EXPECT_EQ(FilterImage(in.data(), out.data(), nullptr, w, h, 3), VL_ERR_FORMAT);
  EXPECT_EQ(FilterImage(nullptr, out.data(), nullptr, w, h, 4), VL_ERR_ARG);
}

// Three 3-wide boxes make the 7-tap kernel 1 3 6 7 6 3 1 (over 27) along each direction.
TEST(FilterImage, SpreadsAnImpulseIntoTheSeparableKernel) {
  const int n = 21, c = 10;
  Plane in((size_t)n * n, 0.0f), out(in.size());
  in[(size_t)c * n + c] = 729.0f;
  ASSERT_EQ(FilterImage(in.data(), out.data(), nullptr, n, n, 4), 1);
  const double k[7] = {1, 3, 6, 7, 6, 3, 1};
  for (int dy = -3; dy <= 3; ++dy)
    for (int dx = -3; dx <= 3; ++dx)
      EXPECT_NEAR(out[(size_t)(c + dy) * n + c + dx], k[dy + 3] * k[dx + 3], 0.01) << dx << "," << dy;
  EXPECT_NEAR(out[(size_t)c * n + c + 4], 0.0, 0.01);
}

TEST(WindowImage, TapersTheTwoOuterRings) {
  const int w = 8, h = 6;
  Plane p((size_t)w * h, 1.0f);
  WindowImage(p.data(), w, h, 2);
  auto f = [](int i, int n) {
    const int d = std::min(i, n - 1 - i);
    return d < 2 ? d / 2.0f : 1.0f;
  };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) EXPECT_EQ(p[(size_t)y * w + x], f(x, w) * f(y, h)) << x << "," << y;
}

TEST(AbsGradient, SobelMagnitudeWhereAllNeighboursAreAboveTheNoiseFloor) {
  const int w = 9, h = 7;
  Plane in((size_t)w * h), out(in.size(), -1.0f);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) in[(size_t)y * w + x] = 10.0f + 2.0f * x + 0.5f * y;
  in[(size_t)3 * w + 4] = 6.0f;  // at the floor: not above it
  AbsGradient(in.data(), out.data(), w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const float v = out[(size_t)y * w + x];
      const bool border = x == 0 || y == 0 || x == w - 1 || y == h - 1;
      const bool nextToLow = std::abs(x - 4) <= 1 && std::abs(y - 3) <= 1 && !(x == 4 && y == 3);
      if (border || nextToLow) {
        EXPECT_EQ(v, 0.0f) << x << "," << y;
      } else if (!(x == 4 && y == 3) && std::abs(x - 4) <= 2 && std::abs(y - 3) <= 2) {
        EXPECT_GT(v, 0.0f);  // the low pixel enters their sums
      } else if (!(x == 4 && y == 3)) {
        EXPECT_FLOAT_EQ(v, std::sqrt(4.0f * 4.0f + 16.0f * 16.0f)) << x << "," << y;
      }
    }
  EXPECT_GT(out[(size_t)3 * w + 4], 0.0f);  // the pixel itself is not tested
}

TEST(Histogram, ThresholdFromTheTopBinsDown) {
  uint32_t hist[VL_CA_HIST_BINS];
  InitHist(hist);
  auto centre = [](int bin) { return std::exp(bin / 64.0f) - 1.0f; };
  for (int i = 0; i < 3; ++i) UpdateHist(centre(100), hist);
  for (int i = 0; i < 10; ++i) UpdateHist(-centre(50), hist);  // the magnitude counts
  UpdateHist(0.0f, hist);
  EXPECT_EQ(hist[100], 3u);
  EXPECT_EQ(hist[50], 10u);
  EXPECT_EQ(hist[0], 1u);

  int count = -1;
  EXPECT_FLOAT_EQ(ThrFromHist(hist, 5, &count), centre(51));
  EXPECT_EQ(count, 3);
  EXPECT_FLOAT_EQ(ThrFromHist(hist, 2, &count), centre(101));
  EXPECT_EQ(count, 0);
  EXPECT_FLOAT_EQ(ThrFromHist(hist, 13, &count), centre(1));  // nothing exceeds: bin 1
  EXPECT_EQ(count, 13);
  EXPECT_FLOAT_EQ(ThrFromHist(hist, 13, nullptr), centre(1));

  InitHist(hist);
  UpdateHist(centre(2048 + 10), hist);  // wraps around
  UpdateHist(NAN, hist);
  EXPECT_EQ(hist[10], 1u);
  EXPECT_EQ(hist[0], 1u);
}

TEST(Interpolation, CatmullRomThroughItsSamplesAndExactOnLinearData) {
  EXPECT_EQ(hermite4(0.0f, 5.0f, -2.0f, 7.0f, 1.0f), -2.0f);
  EXPECT_FLOAT_EQ(hermite4(1.0f, 5.0f, -2.0f, 7.0f, 1.0f), 7.0f);
  EXPECT_FLOAT_EQ(hermite4(0.3f, 1.0f, 2.0f, 3.0f, 4.0f), 2.3f);
  EXPECT_FLOAT_EQ(hermite4(0.5f, 0.0f, 0.0f, 1.0f, 1.0f), 0.5f);

  const int w = 8;
  Plane p((size_t)w * w);
  for (int y = 0; y < w; ++y)
    for (int x = 0; x < w; ++x) p[(size_t)y * w + x] = 3.0f + 1.5f * x - 0.75f * y;
  const float *at = &p[(size_t)3 * w + 2];
  EXPECT_NEAR(pixelBicubInterp(at, 0.25f, 0.6f, w), 3.0f + 1.5f * 2.25f - 0.75f * 3.6f, 1e-5);
  EXPECT_EQ(pixelBicubInterp(at, 0.0f, 0.0f, w), *at);
}

// A record linear in the control indices continues linearly over the whole padded grid.
TEST(PadDeltas, ExtrapolatesLinearlyOnEverySide) {
  float rec[LenOptimElastic];
  for (int gy = 0; gy < 5; ++gy)
    for (int gx = 0; gx < 5; ++gx) {
      rec[2 * (gy * 5 + gx)] = 1.5f * gx - 0.5f * gy;
      rec[2 * (gy * 5 + gx) + 1] = 0.25f * gx + 2.0f * gy + 1.0f;
    }
  float g[21][21][2];
  PadDeltas(rec, g, 5, 5);
  for (int i = 0; i <= 7; ++i)
    for (int j = 0; j <= 7; ++j) {
      EXPECT_FLOAT_EQ(g[i][j][0], 1.5f * (i - 1) - 0.5f * (j - 1)) << i << "," << j;
      EXPECT_FLOAT_EQ(g[i][j][1], 0.25f * (i - 1) + 2.0f * (j - 1) + 1.0f) << i << "," << j;
    }
}

struct Mask {
  std::vector<float> values;
  std::vector<uint8_t> x0, y0;
  std::vector<int16_t> x, y;
  int count = 0;
  explicit Mask(size_t cap) : values(cap), x0(cap), y0(cap), x(cap), y(cap) {}
  int Build(const Plane &ref, int w, int h) {
    count = constructMask(w, h, ref.data(), nullptr, values.data(), x0.data(), y0.data(), x.data(), y.data());
    return count;
  }
  std::pair<int, int> At(int i, int w, int h) const {
    return {x0[i] * ((w - 1) / 4) + x[i], y0[i] * ((h - 1) / 4) + y[i]};
  }
};

// Every mask point lies inside the plane, once, with the plane's value there; never more points
// than the capacity. The small sizes have cells of fewer than 8 pixels, whose border margin of an
// eighth of a cell would be 0.
TEST(ConstructMask, PointsInsideUniqueAndWithinCapacity) {
  struct Case {
    int w, h;
    bool zero;
  };
  for (const Case c : {Case{17, 17, false}, Case{17, 30, true}, Case{25, 31, false}, Case{40, 40, true},
                       Case{64, 48, false}, Case{600, 400, false}}) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << (c.zero ? " zero" : ""));
    const Plane ref = c.zero ? Plane((size_t)c.w * c.h, 0.0f) : RandomPlane(c.w, c.h, c.w, 0.0f, 3.0f);
    const size_t cap = std::min<size_t>(VL_CA_MASK_CAPACITY, (size_t)c.w * c.h);
    Mask m(cap);
    ASSERT_GT(m.Build(ref, c.w, c.h), 0);
    EXPECT_LE((size_t)m.count, cap);
    std::set<std::pair<int, int>> seen;
    for (int i = 0; i < m.count; ++i) {
      const auto p = m.At(i, c.w, c.h);
      ASSERT_TRUE(p.first >= 0 && p.second >= 0 && p.first < c.w && p.second < c.h) << p.first << "," << p.second;
      ASSERT_TRUE(seen.insert(p).second);
      ASSERT_EQ(m.values[i], ref[(size_t)p.second * c.w + p.first]);
    }
  }
  Mask m(400);
  const Plane small((size_t)16 * 40, 1.0f);
  EXPECT_EQ(m.Build(small, 16, 40), VL_ERR_SMALL);
}

// Strong points stand out of the noise of their cell: each is a seed, with its four neighbours.
TEST(ConstructMask, TakesTheStrongestPointsOfEachCellWithTheirNeighbours) {
  const int w = 64, h = 48;
  Plane ref = RandomPlane(w, h, 5, 0.0f, 1.0f);
  const std::pair<int, int> strong[] = {{5, 6}, {20, 20}, {40, 13}, {50, 40}};
  for (auto s : strong) ref[(size_t)s.second * w + s.first] = 100.0f;
  Mask m(VL_CA_MASK_CAPACITY);
  ASSERT_GT(m.Build(ref, w, h), 0);
  std::set<std::pair<int, int>> in;
  for (int i = 0; i < m.count; ++i) in.insert(m.At(i, w, h));
  for (auto s : strong)
    for (auto d : {std::make_pair(0, 0), std::make_pair(1, 0), std::make_pair(0, 1), std::make_pair(-1, 0),
                   std::make_pair(0, -1)})
      EXPECT_TRUE(in.count({s.first + d.first, s.second + d.second})) << s.first << "," << s.second;
}

// One mask point on a linear plane: the score of a record is minus the mask value times the
// plane at the displaced point, and 0 once the point leaves the interior.
TEST(BicubDiffer, ScoresDisplacedMaskPoints) {
  const int w = 41, h = 33;  // cells of 10 x 8
  Plane p((size_t)w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p[(size_t)y * w + x] = 2.0f + 0.5f * x + 0.25f * y;
  const float value = 2.0f;
  const uint8_t x0 = 1, y0 = 2;
  const int16_t mx = 3, my = 5;  // point (13, 21)
  std::vector<float> recs(3 * LenOptimElastic, 0.0f);
  for (int i = 0; i < 25; ++i) {
    recs[LenOptimElastic + 2 * i] = 1.5f, recs[LenOptimElastic + 2 * i + 1] = -2.25f;
    recs[2 * LenOptimElastic + 2 * i] = 40.0f;
  }
  float res[3] = {1, 1, 1};
  ASSERT_EQ(BicubDiffer(res, p.data(), &value, recs.data(), w, h, &x0, &y0, &mx, &my, 1, 3), 1);
  EXPECT_NEAR(res[0], -value * (2.0f + 0.5f * 13 + 0.25f * 21), 1e-4);
  EXPECT_NEAR(res[1], -value * (2.0f + 0.5f * 14.5f + 0.25f * 18.75f), 1e-4);
  EXPECT_EQ(res[2], 0.0f);

  EXPECT_EQ(BicubDiffer(res, p.data(), &value, recs.data(), w, h, &x0, &y0, &mx, &my, 1, 0), VL_ERR_ARG);
  EXPECT_EQ(BicubDiffer(res, p.data(), &value, recs.data(), w, h, &x0, &y0, &mx, &my, 1, 40), VL_ERR_ARG);
  const uint8_t far = 5;
  EXPECT_EQ(BicubDiffer(res, p.data(), &value, recs.data(), w, h, &far, &y0, &mx, &my, 1, 1), VL_ERR_ARG);
  EXPECT_EQ(BicubDiffer(res, p.data(), &value, recs.data(), 16, h, &x0, &y0, &mx, &my, 1, 1), VL_ERR_SMALL);
}

// Nothing measured, nothing applied: an empty mask, or one whose values are all 0, gives the
// zero record instead of the first candidate (about 7 pixels at the corners).
TEST(OptimElastic, NoDisplacementWithoutAnythingToCorrelate) {
  const int w = 41, h = 33;
  const Plane fit = RandomPlane(w, h, 9, 0.0f, 10.0f);
  Mask m(VL_CA_MASK_CAPACITY);
  ASSERT_GT(m.Build(Plane((size_t)w * h, 0.0f), w, h), 0);
  float points[LenOptimElastic];
  for (int pts : {0, m.count}) {
    std::fill(points, points + LenOptimElastic, 99.0f);
    ASSERT_EQ(optimElastic(w, h, points, fit.data(), m.values.data(), m.x0.data(), m.y0.data(), m.x.data(),
                           m.y.data(), pts),
              1);
    for (float v : points) ASSERT_EQ(v, 0.0f);
  }
  EXPECT_EQ(optimElastic(16, h, points, fit.data(), m.values.data(), m.x0.data(), m.y0.data(), m.x.data(),
                         m.y.data(), m.count),
            VL_ERR_SMALL);
}

// A channel enlarged by 3 % about the centre of a 161 x 121 image (corners 100 pixels out) is
// matched by an outward displacement of about 3 pixels at the corners, growing linearly.
TEST(ChMatch, FindsAKnownRadialScale) {
  const int w = 161, h = 121;
  const double cx = 80, cy = 60, k = 1.03;
  auto scene = [&](double x, double y) {
    // Bright and dark blocks with soft edges, well above the noise floor of the edge measure.
    const double s = std::sin(x / 6.0) * std::sin(y / 5.0) + 0.5 * std::sin((x + 2 * y) / 9.0);
    return 120.0 + 100.0 * std::tanh(3.0 * s);
  };
  Plane ref((size_t)w * h), fit(ref.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      ref[(size_t)y * w + x] = (float)scene(x, y);
      fit[(size_t)y * w + x] = (float)scene(cx + (x - cx) / k, cy + (y - cy) / k);
    }
  Plane temp(ref.size());
  Mask m(VL_CA_MASK_CAPACITY);
  float imp[2], points[LenOptimElastic];
  const float stats[4] = {0, 0, 0, 1};
  int count = 0;
  ASSERT_EQ(ch_match(0, w, h, 8, stats, ref.data(), fit.data(), temp.data(), nullptr, m.values.data(), m.x.data(),
                     m.y.data(), m.x0.data(), m.y0.data(), imp, &count, points),
            1);
  EXPECT_GT(count, 1000);
  // Corner (0, 0) takes its value from about 3 pixels farther out, along the diagonal.
  EXPECT_NEAR(points[0], -3.0 * 0.8, 0.35);
  EXPECT_NEAR(points[1], -3.0 * 0.6, 0.35);
  // The centre does not move; the middle of the left edge moves by about 80 / 100 of 3 pixels.
  EXPECT_EQ(points[2 * 12], 0.0f);
  EXPECT_EQ(points[2 * 12 + 1], 0.0f);
  EXPECT_NEAR(points[2 * 10], -2.4, 0.4);
  EXPECT_NEAR(points[2 * 10 + 1], 0.0, 1e-4);
}

TEST(BicubMatcher, ZeroRecordKeepsThePlaneAndShiftsMoveIt) {
  const int w = 37, h = 29;
  const Plane in = RandomPlane(w, h, 11, 0.0f, 255.0f);
  float rec[LenOptimElastic] = {};
  Plane out(in.size());
  ASSERT_EQ(BicubMatcher(in.data(), out.data(), rec, w, h), 1);
  EXPECT_TRUE(out == in);

  for (int i = 0; i < 25; ++i) rec[2 * i] = 2.0f, rec[2 * i + 1] = -1.0f;
  ASSERT_EQ(BicubMatcher(in.data(), out.data(), rec, w, h), 1);
  for (int y = 2; y < h - 2; ++y)
    for (int x = 1; x < w - 4; ++x) ASSERT_NEAR(out[(size_t)y * w + x], in[(size_t)(y - 1) * w + x + 2], 1e-3);

  // Far outside, a uniform plane gives its own (smoothed) border.
  const Plane flat(in.size(), 42.0f);
  for (int i = 0; i < 25; ++i) rec[2 * i] = -30.0f, rec[2 * i + 1] = 50.0f;
  ASSERT_EQ(BicubMatcher(flat.data(), out.data(), rec, w, h), 1);
  for (float v : out) ASSERT_EQ(v, 42.0f);

  EXPECT_EQ(BicubMatcher(in.data(), const_cast<float *>(in.data()), rec, w, h), VL_ERR_ARG);
  EXPECT_EQ(BicubMatcher(in.data(), out.data(), rec, w, 16), VL_ERR_SMALL);
}

}  // namespace
