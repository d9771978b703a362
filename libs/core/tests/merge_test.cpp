// HDR merge of bracketed sets into row-planar RGBE, and the response-curve tools.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "exposure_internal.h"
#include "merge_testimages.h"
#include "vantelo-core.h"

using merge_test::Image;
using merge_test::Median;
using merge_test::RgbeLuminance;
using merge_test::RgbeValue;

namespace {

struct MergeResult {
  int rc = 0;
  std::vector<float> curve;
  std::vector<unsigned char> out;
  float stats[3] = {0, 0, 0};
};

MergeResult Merge(const std::vector<unsigned char> &set, int count, int w, int h, std::vector<float> &ev,
                  float spacing = -1.0f, int outlierMode = 0, int bps = 8, int curveMode = 0, float gamma = 0.0f,
                  ProgressCallback cb = nullptr) {
  MergeResult r;
  r.curve.assign(static_cast<size_t>(1) << (bps == 16 ? 16 : 8), 0.0f);
  r.curve[0] = gamma;
  r.out.assign(static_cast<size_t>(w) * h * 4, 0xAB);
  r.rc = vl_hdr_merge(cb, outlierMode, count, w, h, 3, spacing, bps, curveMode, r.curve.data(),
                      ev.empty() ? nullptr : ev.data(), set.data(), r.stats, r.out.data());
  return r;
}

// A small real photograph (a crop of the middle exposure of a bracketed scene).
Image RealCrop(const std::string &scene, int x0, int y0, int w, int h) {
  Image one;
  EXPECT_TRUE(merge_test::DecodeJpeg(vantelo_test::DataPath(merge_test::BracketPath(scene, 1)), &one));
  return merge_test::CropSet(one, 1, x0, y0, w, h);
}

TEST(MergeTables, CutoffsFollowTheExposureSpread) {
  struct Case {
    std::vector<float> ev;
    std::vector<int> cut;
  };
  const Case cases[] = {
      {{0.25f, 1.0f, 4.0f}, {64000, 62080, 60160}},
      {{4.0f, 0.25f, 1.0f}, {60160, 64000, 62080}},  // input order does not matter
      {{2.0f, 2.0f}, {64000, 64000}},                // equal factors: no spread
      {{1.0f, 8.0f}, {64000, 60160}},
  };
  for (const Case &c : cases) {
    const int n = static_cast<int>(c.ev.size());
    std::vector<int> order(n), cut(n);
    fClassementCroissant(n, c.ev.data(), order.data());
    vl_internal::MergeCutoffs(n, c.ev.data(), order.data(), cut.data());
    EXPECT_EQ(cut, c.cut);
  }
}

TEST(MergeTables, HatWeights) {
  std::vector<float> w(65536);
  for (int cutoff : {64000, 60160}) {
    vl_internal::FillMergeWeights(cutoff, w.data());
    EXPECT_EQ(w[0], 0.0f);
    EXPECT_EQ(w[32768], 1.0f);
    EXPECT_FLOAT_EQ(w[16384], 0.5625f);  // (1 - 4 x 0.25^2)^2
    EXPECT_LT(w[cutoff], 1e-6f);         // the stretched upper half reaches 0 at the cut-off
    EXPECT_GT(w[cutoff - 2000], 0.0f);
    EXPECT_EQ(w[cutoff + 1], 0.0f);
    EXPECT_EQ(w[65535], 0.0f);
    for (int v = 32768; v < cutoff; ++v) ASSERT_GE(w[v], w[v + 1]) << v;  // falls monotonically
  }
}

TEST(Merge, ResponseCurve) {
  std::vector<unsigned char> px(3, 128);
  std::vector<float> ev;
  MergeResult r = Merge(px, 1, 1, 1, ev, -1.0f, 0, 8, 1, 1.8f);
  ASSERT_EQ(r.rc, 1);
  EXPECT_FLOAT_EQ(r.curve[128], static_cast<float>(std::pow(0.5, 1.8)));
  EXPECT_EQ(r.curve[0], r.curve[1]);
  r = Merge(px, 1, 1, 1, ev);  // curve mode 0: gamma 2.2, whatever curve[0] held
  EXPECT_FLOAT_EQ(r.curve[128], static_cast<float>(std::pow(0.5, 2.2)));

  std::vector<unsigned char> px16(6, 0);
  r = Merge(px16, 1, 1, 1, ev, -1.0f, 0, 16);
  ASSERT_EQ(r.curve.size(), 65536u);
  EXPECT_FLOAT_EQ(r.curve[32768], static_cast<float>(std::pow(0.5, 2.2)));
  EXPECT_FLOAT_EQ(r.curve[65535], static_cast<float>(std::pow(65535.0 / 65536.0, 2.2)));
}

TEST(Merge, SingleBracketKnownAnswers) {
  // Pixels: black, clipped (merge luminance 65185 > 64000), and three ordinary colours.
  const std::vector<unsigned char> px = {0, 0, 0, 255, 255, 250, 200, 100, 50, 10, 20, 30, 128, 128, 128};
  std::vector<float> ev;  // not read with one bracket
  MergeResult r = Merge(px, 1, 5, 1, ev, 0.0f, 0);
  ASSERT_EQ(r.rc, 1);
  const double minimum = r.stats[0] / 256.0, maximum = r.stats[1] / 256.0;
  for (int x = 2; x < 5; ++x)
    for (int ch = 0; ch < 3; ++ch) {
      const double want = r.curve[px[3 * x + ch]];
      const double got = RgbeValue(r.out, 5, x, 0, ch);
      // RGBE keeps 8 bits of the largest component; smaller ones lose as much in absolute terms.
      double big = 0;
      for (int c = 0; c < 3; ++c) big = std::max(big, static_cast<double>(r.curve[px[3 * x + c]]));
      EXPECT_NEAR(got, want, big / 128.0) << x << "," << ch;
    }
  const double y128 = r.curve[128];
  EXPECT_NEAR(maximum, y128, 1e-6);  // the grey pixel is the brightest merged one here
  const double y1020 = 0.2 * r.curve[10] + 0.7 * r.curve[20] + 0.1 * r.curve[30];
  EXPECT_NEAR(minimum, y1020, y1020 * 1e-5);
  // Black becomes the grey of the minimum, the clipped pixel the grey of the maximum.
  for (int ch = 0; ch < 3; ++ch) {
    EXPECT_NEAR(RgbeValue(r.out, 5, 0, 0, ch), minimum, minimum / 128.0);
    EXPECT_NEAR(RgbeValue(r.out, 5, 1, 0, ch), maximum, maximum / 128.0);
  }
  const double mean = r.stats[2] / 256.0;
  const double y20050 = 0.2 * r.curve[200] + 0.7 * r.curve[100] + 0.1 * r.curve[50];
  EXPECT_NEAR(mean, (0.0 + y20050 + y1020 + y128) / 4.0, 1e-6);  // the clipped pixel is not counted
}

TEST(Merge, SaturatedAndBlackPixelsBeforeReplacement) {
  // Two brackets, the pixel clipped in both: saturated, kept as 255 x 4 in strip mode.
  const std::vector<unsigned char> set = {255, 255, 255, 60, 60, 60,  //
                                          255, 255, 255, 240, 240, 240};
  std::vector<float> ev = {1.0f, 4.0f};
  MergeResult strip = Merge(set, 2, 2, 1, ev, -1.0f, 2);
  ASSERT_EQ(strip.rc, 1);
  for (int p = 0; p < 4; ++p) EXPECT_EQ(strip.out[p * 2], 255) << p;
  EXPECT_NE(strip.out[3 * 2 + 1], 255);
  MergeResult whole = Merge(set, 2, 2, 1, ev, -1.0f, 1);
  EXPECT_NE(whole.out[3 * 2], 255);
  EXPECT_NEAR(RgbeValue(whole.out, 2, 0, 0, 0), whole.stats[1] / 256.0, whole.stats[1] / 256.0 / 128.0);
}

TEST(Merge, IdenticalExposuresGiveTheSingleImage) {
  VANTELO_REQUIRE_DATA(merge_test::BracketPath("OldHouse", 1));
  const Image img = RealCrop("OldHouse", 300, 200, 96, 64);
  std::vector<float> none;
  MergeResult single = Merge(img.px, 1, img.w, img.h, none);
  ASSERT_EQ(single.rc, img.h);
  for (int count : {2, 3, 5}) {
    std::vector<unsigned char> set;
    for (int k = 0; k < count; ++k) set.insert(set.end(), img.px.begin(), img.px.end());
    // Estimated from the images: equal codes give equal factors, the middle one exactly 1.
    std::vector<float> ev(count, 123.0f);
    MergeResult r = Merge(set, count, img.w, img.h, ev, 0.0f);
    ASSERT_EQ(r.rc, img.h);
    for (float f : ev) EXPECT_EQ(f, 1.0f);
    int differing = 0;
    for (int y = 0; y < img.h; ++y)
      for (int x = 0; x < img.w; ++x)
        for (int ch = 0; ch < 3; ++ch) {
          const double a = RgbeValue(single.out, img.w, x, y, ch), b = RgbeValue(r.out, img.w, x, y, ch);
          const double step = std::ldexp(1.0, single.out[static_cast<size_t>(y) * 4 * img.w + 3 * img.w + x] - 136);
          ASSERT_LE(std::fabs(a - b), step * 1.01) << count << " at " << x << "," << y;  // one mantissa step
          differing += a != b;
        }
    EXPECT_LT(differing, img.w * img.h * 3 / 100);
    EXPECT_NEAR(r.stats[2], single.stats[2], single.stats[2] * 1e-5);
  }
}

TEST(Merge, ScalingAllFactorsScalesTheRadiance) {
  VANTELO_REQUIRE_DATA(merge_test::BracketPath("OldHouse", 1));
  const Image img = RealCrop("OldHouse", 500, 300, 80, 60);
  const std::vector<unsigned char> set = merge_test::RenderExposures(img, {-1.0, 0.0, 1.0});
  std::vector<float> ev1 = {0.5f, 1.0f, 2.0f}, ev2 = {1.0f, 2.0f, 4.0f};
  MergeResult a = Merge(set, 3, img.w, img.h, ev1), b = Merge(set, 3, img.w, img.h, ev2);
  ASSERT_EQ(a.rc, img.h);
  ASSERT_EQ(b.rc, img.h);
  // Doubling every factor halves every value exactly: same mantissas, exponents one lower.
  for (size_t y = 0; y < static_cast<size_t>(img.h); ++y) {
    const size_t row = y * 4 * img.w;
    for (int x = 0; x < img.w; ++x) {
      for (int ch = 0; ch < 3; ++ch) ASSERT_EQ(a.out[row + ch * img.w + x], b.out[row + ch * img.w + x]);
      ASSERT_EQ(a.out[row + 3 * img.w + x], b.out[row + 3 * img.w + x] + 1);
    }
  }
  EXPECT_FLOAT_EQ(a.stats[1], 2.0f * b.stats[1]);
  EXPECT_FLOAT_EQ(a.stats[2], 2.0f * b.stats[2]);
}

TEST(Merge, RecoversRenderedRadiance) {
  // Exposures rendered from one photograph through the merge's own response model: the merged
  // radiance is the photograph's linear value wherever a bracket saw the pixel unclipped. The
  // only errors are the 8-bit rounding of the renders and the 8-bit RGBE mantissa.
  VANTELO_REQUIRE_DATA(merge_test::BracketPath("OldHouse", 1));
  const Image img = RealCrop("OldHouse", 200, 100, 120, 90);
  const std::vector<unsigned char> set = merge_test::RenderExposures(img, {-2.0, 0.0, 2.0});
  std::vector<float> ev = {0.25f, 1.0f, 4.0f};
  MergeResult r = Merge(set, 3, img.w, img.h, ev);
  ASSERT_EQ(r.rc, img.h);
  std::vector<double> ratios;
  for (int y = 0; y < img.h; ++y)
    for (int x = 0; x < img.w; ++x) {
      const unsigned char *p = &img.px[(static_cast<size_t>(y) * img.w + x) * 3];
      const double lin = 0.2 * std::pow(p[0] / 255.0, 2.2) + 0.7 * std::pow(p[1] / 255.0, 2.2) + 0.1 * std::pow(p[2] / 255.0, 2.2);
      if (lin < 0.01) continue;  // deep shadows: 8-bit rounding dominates
      ratios.push_back(RgbeLuminance(r.out, img.w, x, y) / lin);
    }
  ASSERT_GT(ratios.size(), 1000u);
  std::sort(ratios.begin(), ratios.end());
  // curve[v] = (v / 256)^2.2 against (v / 255)^2.2 of the render: a constant (255/256)^2.2.
  const double expected = std::pow(255.0 / 256.0, 2.2);
  EXPECT_NEAR(ratios[ratios.size() / 2], expected, 0.01);
  EXPECT_GT(ratios[ratios.size() / 100], expected * 0.95);
  EXPECT_LT(ratios[ratios.size() * 99 / 100], expected * 1.05);
}

TEST(Merge, SixteenBitMatchesEightBit) {
  // The same brackets widened to 16 bits (v x 257): weights come from the high bytes, so only the
  // curve differs, by (257/256)^2.2 everywhere.
  VANTELO_REQUIRE_DATA(merge_test::BracketPath("OldHouse", 1));
  const Image img = RealCrop("OldHouse", 400, 250, 64, 48);
  const std::vector<unsigned char> set = merge_test::RenderExposures(img, {-2.0, 0.0, 2.0});
  std::vector<uint16_t> wide(set.size());
  for (size_t i = 0; i < set.size(); ++i) wide[i] = static_cast<uint16_t>(set[i] * 257);
  std::vector<unsigned char> bytes(wide.size() * 2);
  std::memcpy(bytes.data(), wide.data(), bytes.size());
  std::vector<float> ev8 = {0.25f, 1.0f, 4.0f}, ev16 = ev8;
  MergeResult a = Merge(set, 3, img.w, img.h, ev8);
  MergeResult b = Merge(bytes, 3, img.w, img.h, ev16, -1.0f, 0, 16);
  ASSERT_EQ(b.rc, img.h);
  const double factor = std::pow(257.0 / 256.0, 2.2);
  for (int y = 0; y < img.h; ++y)
    for (int x = 0; x < img.w; ++x) {
      const double ya = RgbeLuminance(a.out, img.w, x, y), yb = RgbeLuminance(b.out, img.w, x, y);
      ASSERT_NEAR(yb, ya * factor, ya * factor * 0.02) << x << "," << y;
    }
}

TEST(Merge, ExposureFactorsGivenOrEstimated) {
  VANTELO_REQUIRE_DATA(merge_test::BracketPath("OldHouse", 1));
  const Image img = RealCrop("OldHouse", 300, 200, 64, 48);
  const std::vector<unsigned char> set = merge_test::RenderExposures(img, {0.0, -2.0, 2.0});
  std::vector<float> given = {1.0f, 0.25f, 4.0f};
  Merge(set, 3, img.w, img.h, given, -1.0f);
  EXPECT_EQ(given, (std::vector<float>{1.0f, 0.25f, 4.0f}));
  std::vector<float> est = {7.0f, 7.0f, 7.0f};
  Merge(set, 3, img.w, img.h, est, 0.0f);
  EXPECT_EQ(est[0], 1.0f);  // the middle-ranked bracket
  EXPECT_LT(est[1], 1.0f);
  EXPECT_GT(est[2], 1.0f);
  std::vector<float> fixed = {7.0f, 7.0f, 7.0f};
  Merge(set, 3, img.w, img.h, fixed, 1.5f);
  EXPECT_FLOAT_EQ(fixed[1], std::pow(2.0f, -1.5f));
  EXPECT_FLOAT_EQ(fixed[2], std::pow(2.0f, 1.5f));
}

struct ProgressLog {
  static std::vector<float> calls;
  static void Record(float f, int *cancel) {
    calls.push_back(f);
    *cancel = 1;  // the merge does not stop
  }
};
std::vector<float> ProgressLog::calls;

TEST(Merge, ProgressEverySixteenthOfTheRows) {
  const int w = 2, h = 1000;
  std::vector<unsigned char> px(static_cast<size_t>(w) * h * 3, 100);
  std::vector<float> ev;
  ProgressLog::calls.clear();
  MergeResult r = Merge(px, 1, w, h, ev, -1.0f, 0, 8, 0, 0.0f, &ProgressLog::Record);
  EXPECT_EQ(r.rc, h);
  const std::vector<int> rows = {50, 112, 174, 236, 298, 360, 422, 484, 546, 608, 670, 732, 794, 856, 918, 980};
  ASSERT_EQ(ProgressLog::calls.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_FLOAT_EQ(ProgressLog::calls[i], rows[i] / 1000.0f);

  // Short strips (fewer than 16 rows have no sixteenth) and anything under 816 rows report
  // nothing, and merge normally.
  for (int rows2 : {1, 2, 3, 15, 16, 17, 815}) {
    std::vector<unsigned char> strip(static_cast<size_t>(w) * rows2 * 3, 100);
    ProgressLog::calls.clear();
    MergeResult s = Merge(strip, 1, w, rows2, ev, -1.0f, 2, 8, 0, 0.0f, &ProgressLog::Record);
    EXPECT_EQ(s.rc, rows2);
    EXPECT_TRUE(ProgressLog::calls.empty()) << rows2;
  }
}

TEST(Merge, RowBandsReportTheSameProgress) {
  // The band on the caller's thread reports for all of them, at the same points as one thread.
  const int w = 3, h = 1000;
  std::vector<unsigned char> px(static_cast<size_t>(w) * h * 3, 100);
  std::vector<float> curve(256, 0.0f), stats(3);
  std::vector<unsigned char> out(static_cast<size_t>(w) * h * 4);
  std::vector<float> one;
  for (int threads : {1, 3, 8}) {
    ProgressLog::calls.clear();
    ASSERT_EQ(vl_internal::HdrMerge(threads, &ProgressLog::Record, 0, 1, w, h, 3, -1.0f, 8, 0, curve.data(), nullptr,
                                    px.data(), stats.data(), out.data()),
              h);
    if (threads == 1) one = ProgressLog::calls;
    EXPECT_EQ(ProgressLog::calls, one) << threads;
  }
  EXPECT_EQ(one.size(), 16u);
}

// The merge in row bands: every thread count gives the same bytes, curve, factors and
// statistics as one thread, on real brackets of odd sizes and on a set with black and saturated
// pixels, 8 and 16 bits, with the outliers replaced or left for a strip merge.
TEST(Merge, SameBytesForEveryThreadCount) {
  struct Case {
    std::string name;
    int count, w, h, bps;
    std::vector<unsigned char> set;
    std::vector<float> ev;
    float spacing;
  };
  std::vector<Case> cases;
  {
    // Black and saturated corners, a smooth ramp between.
    const int w = 37, h = 23;
    std::vector<unsigned char> set;
    for (int k = 0; k < 3; ++k)
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          for (int c = 0; c < 3; ++c)
            set.push_back(static_cast<unsigned char>(
                y < 3 ? 0 : (y > h - 3 ? 255 : std::min(255, (x * 7 + y * 3 + c * 11) * (k + 1) / 2))));
    cases.push_back({"synthetic", 3, w, h, 8, set, {0.25f, 1.0f, 4.0f}, -1.0f});
    std::vector<unsigned char> wide(set.size() * 2);
    for (size_t i = 0; i < set.size(); ++i) {
      const uint16_t v = static_cast<uint16_t>(set[i] * 257 - (set[i] > 0 && set[i] < 255 ? 129 : 0));
      std::memcpy(&wide[2 * i], &v, 2);
    }
    cases.push_back({"synthetic16", 3, w, h, 16, wide, {0.25f, 1.0f, 4.0f}, -1.0f});
  }
  for (const char *scene : {"SeaRock", "Flowers"}) {
    if (!vantelo_test::HaveData(merge_test::BracketPath(scene, 2))) continue;
    Image full;
    ASSERT_TRUE(merge_test::LoadBrackets(scene, &full));
    const Image crop = merge_test::CropSet(full, 3, 11, 7, std::min(full.w - 11, 517), std::min(full.h - 7, 389));
    cases.push_back({scene, 3, crop.w, crop.h, 8, crop.px, {0.0f, 0.0f, 0.0f}, 0.0f});
    cases.push_back({std::string(scene) + "/full", 3, full.w, full.h, 8, full.px, {0.0f, 0.0f, 0.0f}, 0.0f});
  }
  for (const Case &c : cases)
    for (int mode : {0, 2}) {
      std::vector<unsigned char> first;
      std::vector<float> firstCurve, firstEv;
      float firstStats[3] = {0, 0, 0};
      for (int threads : {1, 3, 8}) {
        SCOPED_TRACE(c.name + " mode " + std::to_string(mode) + " threads " + std::to_string(threads));
        std::vector<float> curve(static_cast<size_t>(1) << c.bps, 0.0f), ev = c.ev;
        std::vector<unsigned char> out(static_cast<size_t>(c.w) * c.h * 4, 0xAB);
        float stats[3];
        ASSERT_EQ(vl_internal::HdrMerge(threads, nullptr, mode, c.count, c.w, c.h, 3, c.spacing, c.bps, 0,
                                        curve.data(), ev.data(), c.set.data(), stats, out.data()),
                  c.h);
        if (threads == 1) {
          first = out;
          firstCurve = curve;
          firstEv = ev;
          std::memcpy(firstStats, stats, sizeof stats);
          continue;
        }
        ASSERT_TRUE(out == first);
        EXPECT_TRUE(curve == firstCurve);
        EXPECT_TRUE(ev == firstEv);
        EXPECT_EQ(std::memcmp(stats, firstStats, sizeof stats), 0);
      }
    }
}

TEST(Merge, AllBlackImageStaysBlack) {
  const int w = 8, h = 4;
  std::vector<unsigned char> set(static_cast<size_t>(2) * w * h * 3, 0);
  std::vector<float> ev = {1.0f, 4.0f};
  MergeResult r = Merge(set, 2, w, h, ev, -1.0f, 0);
  ASSERT_EQ(r.rc, h);
  for (unsigned char b : r.out) ASSERT_EQ(b, 0);
  EXPECT_EQ(r.stats[0], 2.56e11f);  // no positive luminance anywhere
  EXPECT_EQ(r.stats[1], 0.0f);
  EXPECT_EQ(r.stats[2], 0.0f);
}

TEST(Merge, AllSaturatedImageStaysBright) {
  // Clipped everywhere: no pixel gives a maximum, yet the pixels must not turn black; they take
  // the value of a full-scale sample of the darkest bracket.
  const int w = 4, h = 2;
  std::vector<unsigned char> set(static_cast<size_t>(2) * w * h * 3, 255);
  std::vector<float> ev = {0.5f, 2.0f};
  MergeResult r = Merge(set, 2, w, h, ev, -1.0f, 0);
  ASSERT_EQ(r.rc, h);
  const double least = r.curve[255] / 0.5;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) EXPECT_NEAR(RgbeLuminance(r.out, w, x, y), least, least / 128.0);
}

TEST(Merge, RejectsBadArguments) {
  const int w = 4, h = 2;
  std::vector<unsigned char> set(static_cast<size_t>(3) * w * h * 3, 100);
  const float nan = std::nanf("");
  // A zero factor (time with a zero denominator), a negative one, infinity and NaN would give
  // 1/0 and log2(0) downstream: the set is refused and the output left alone.
  for (float bad : {0.0f, -1.0f, INFINITY, nan}) {
    std::vector<float> ev = {1.0f, bad, 4.0f};
    MergeResult r = Merge(set, 3, w, h, ev, -1.0f);
    EXPECT_EQ(r.rc, -1) << bad;
    for (unsigned char b : r.out) ASSERT_EQ(b, 0xAB);
  }
  std::vector<float> ev = {1.0f, 2.0f, 4.0f};
  EXPECT_EQ(Merge(set, 3, w, h, ev, -1.0f, 0, 12).rc, -2);
  EXPECT_EQ(Merge(set, 0, w, h, ev).rc, -1);
  EXPECT_EQ(Merge(set, 3, w, h, ev, -1.0f, 0, 8, 1, 0.0f).rc, -1);   // gamma 0
  EXPECT_EQ(Merge(set, 3, w, h, ev, -1.0f, 0, 8, 1, -2.2f).rc, -1);  // negative gamma
  float stats[3];
  float curve[256];
  EXPECT_EQ(vl_hdr_merge(nullptr, 0, 3, w, 0, 3, -1.0f, 8, 0, curve, ev.data(), set.data(), stats, nullptr), 0);
  EXPECT_EQ(stats[0], 2.56e11f);
  EXPECT_EQ(stats[1], 0.0f);
  EXPECT_EQ(vl_hdr_merge(nullptr, 0, 3, INT_MAX, INT_MAX, 3, -1.0f, 8, 0, curve, ev.data(), set.data(), stats,
                         set.data()),
            -1);  // an output size that cannot be addressed
}

// Real bracketed sets, decoded from JPEG, with the exposures estimated from the images. The
// checks use the scene points that stay put: not the strips along the border that the
// registration of the set shifted, and not what the ghost detection marks (SeaRock's water).
class RealBrackets : public ::testing::TestWithParam<const char *> {};

TEST_P(RealBrackets, RadianceIsMonotoneAndConsistentAcrossExposures) {
  const std::string scene = GetParam();
  for (int k = 0; k < 3; ++k) VANTELO_REQUIRE_DATA(merge_test::BracketPath(scene, k));
  Image set;
  ASSERT_TRUE(merge_test::LoadBrackets(scene, &set));
  const int w = set.w, h = set.h, border = 16;
  std::vector<float> ev(3, 0.0f);
  MergeResult r = Merge(set.px, 3, w, h, ev, 0.0f, 0);
  ASSERT_EQ(r.rc, h);
  // File order is darkest first: the estimate must rank the brackets so, the middle one at 1.
  EXPECT_LT(ev[0], ev[1]);
  EXPECT_EQ(ev[1], 1.0f);
  EXPECT_LT(ev[1], ev[2]);

  std::vector<unsigned char> ghosts((static_cast<size_t>(w) * h + 7) / 8, 0);
  std::vector<float> evCopy = ev;
  const float params[1] = {100.0f};
  ASSERT_GT(vl_ghost_detect(params, 3, w, h, 3, 8, -1.0f, 0, evCopy.data(), set.px.data(), ghosts.data()), 0);
  auto still = [&](int x, int y) {
    const size_t n = static_cast<size_t>(y) * w + x;
    return x >= border && y >= border && x < w - border && y < h - border && !(ghosts[n >> 3] & (0x80 >> (n & 7)));
  };
  auto level = [&](int k, size_t p) {
    const unsigned char *s = &set.px[(static_cast<size_t>(k) * w * h + p) * 3];
    return (54 * s[0] + 183 * s[1] + 19 * s[2]) >> 8;
  };
  auto bracketRadiance = [&](int k, size_t p) {
    const unsigned char *s = &set.px[(static_cast<size_t>(k) * w * h + p) * 3];
    return (0.2 * r.curve[s[0]] + 0.7 * r.curve[s[1]] + 0.1 * r.curve[s[2]]) / ev[k];
  };

  // Monotone: for every bracket, the median merged radiance rises strictly from each band of 8
  // levels of that bracket to the next. Bands, because one level holds pixels of different
  // colours (the level weights the channels 54/183/19, the radiance 0.2/0.7/0.1), while a band
  // spans about 9 % of radiance at level 200. Only the levels where the bracket is well exposed
  // count (16..231: below, JPEG noise and quantisation rule; above, the camera's highlight
  // roll-off maps different radiances onto the same few levels, and the merge takes those
  // pixels from darker brackets); bands of fewer than 200 pixels have no stable median.
  for (int k = 0; k < 3; ++k) {
    std::vector<std::vector<double>> byBand(32);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (still(x, y)) byBand[level(k, static_cast<size_t>(y) * w + x) / 8].push_back(RgbeLuminance(r.out, w, x, y));
    double previous = 0.0;
    int bands = 0;
    for (int b = 2; b <= 28; ++b) {
      if (byBand[b].size() < 200) continue;
      const double m = Median(byBand[b]);
      EXPECT_GT(m, previous) << scene << " bracket " << k << " levels " << 8 * b << ".." << 8 * b + 7;
      previous = m;
      ++bands;
    }
    EXPECT_GT(bands, 15) << scene << " bracket " << k;
  }

  // Consistent: where two neighbouring brackets both see a point well exposed (levels 40..215),
  // their radiance estimates agree, and the merged radiance lies with them. Tolerances: these are
  // camera JPEGs whose tone curve is not the gamma 2.2 the merge assumes, and the exposures come
  // from the medians through a fixed slope table, so a step may be off by up to 3/4 of a stop
  // (OldHouse's brighter step is 0.65 stop long) and the per-pixel ratio spreads by up to half a
  // stop around its median; the merge's weighting must still put the result between the two
  // brackets' estimates, within a quarter of a stop of their geometric mean.
  for (int a = 0; a < 2; ++a) {
    std::vector<double> pairRatio, mergedRatio;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const size_t p = static_cast<size_t>(y) * w + x;
        const int la = level(a, p), lb = level(a + 1, p);
        if (!still(x, y) || la < 40 || la > 215 || lb < 40 || lb > 215) continue;
        const double ra = bracketRadiance(a, p), rb = bracketRadiance(a + 1, p);
        pairRatio.push_back(std::log2(rb / ra));
        mergedRatio.push_back(std::log2(RgbeLuminance(r.out, w, x, y) / std::sqrt(ra * rb)));
      }
    ASSERT_GT(pairRatio.size(), 20000u) << scene;
    const double pm = Median(pairRatio), mm = Median(mergedRatio);
    std::vector<double> spread;
    for (double v : pairRatio) spread.push_back(std::fabs(v - pm));
    const double mad = Median(spread);
    std::printf("%s brackets %d/%d: %zu px, median log2 ratio %.3f (MAD %.3f), merged %.3f\n", scene.c_str(), a,
                a + 1, pairRatio.size(), pm, mad, mm);
    EXPECT_LT(std::fabs(pm), 0.75) << scene << " " << a;
    EXPECT_LT(mad, 0.5) << scene << " " << a;
    EXPECT_LT(std::fabs(mm), 0.25) << scene << " " << a;
  }
}

INSTANTIATE_TEST_SUITE_P(Merianos, RealBrackets, ::testing::Values("Flowers", "OldHouse", "SeaRock"));

TEST(TrcFromProfile, GammaOfTheFirstCurveTag) {
  // A minimal profile: a tag table with one rTRC entry pointing at a one-entry curve.
  std::vector<unsigned char> prof(64, 0);
  auto put4 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) prof[at + i] = static_cast<unsigned char>(v >> (24 - 8 * i));
  };
  put4(0, 64);
  std::memcpy(&prof[20], "rTRC", 4);
  put4(24, 40);  // data offset
  std::memcpy(&prof[40], "curv", 4);
  put4(48, 1);   // entry count
  prof[52] = 0x02;
  prof[53] = 0x33;
  float gamma = 0.0f;
  EXPECT_EQ(trc_from_profile(prof.data(), 64, &gamma), 21);
  EXPECT_FLOAT_EQ(gamma, 2.19921875f);

  put4(48, 256);  // a table, not a single gamma
  EXPECT_EQ(trc_from_profile(prof.data(), 64, &gamma), 21);
  EXPECT_FLOAT_EQ(gamma, 2.2f);

  // A data offset pointing outside the profile is not followed.
  put4(48, 1);
  put4(24, 0x7FFFFF00u);
  gamma = 0.0f;
  EXPECT_EQ(trc_from_profile(prof.data(), 64, &gamma), 21);
  EXPECT_FLOAT_EQ(gamma, 2.2f);
  put4(24, 52);  // the curve would end past the last byte
  EXPECT_EQ(trc_from_profile(prof.data(), 64, &gamma), 21);
  EXPECT_FLOAT_EQ(gamma, 2.2f);

  // Size field mismatch: negated size, gamma untouched; no tag: length - 12 and 2.2.
  gamma = 5.0f;
  EXPECT_EQ(trc_from_profile(prof.data(), 60, &gamma), -64);
  EXPECT_EQ(gamma, 5.0f);
  std::memcpy(&prof[20], "xxxx", 4);
  EXPECT_EQ(trc_from_profile(prof.data(), 64, &gamma), 52);
  EXPECT_FLOAT_EQ(gamma, 2.2f);
  put4(0, 0);
  EXPECT_EQ(trc_from_profile(prof.data(), 64, &gamma), 0);
}

TEST(CurveTools, GenCourbeMoyImageMidIm) {
  float table[256];
  EXPECT_EQ(gen_courbe(2200, table, 1.0f), 256);
  EXPECT_FLOAT_EQ(table[2], static_cast<float>(std::pow(2.0, 2.2)));
  EXPECT_EQ(table[0], 1.0f);
  EXPECT_EQ(table[1], 1.0f);
  gen_courbe(1000, table, 0.5f);
  EXPECT_FLOAT_EQ(table[255], 127.5f);

  // moy_image: rows 0, 2, 4 and columns 0, 2 of a 3 x 5 image (steps height/50+1, width/50+1
  // are 1 here, so every pixel is visited).
  std::vector<unsigned char> img(3 * 5 * 3);
  for (size_t i = 0; i < img.size(); ++i) img[i] = static_cast<unsigned char>(i);
  EXPECT_EQ(moy_image(3, 5, 9, 3, 8, img.data()), static_cast<int>((img.size() - 1) / 2));
  EXPECT_EQ(moy_image(3, 5, 9, 3, 12, img.data()), 0);
  const unsigned char single = 77;  // one sample per pixel: read within the pixel
  EXPECT_EQ(moy_image(1, 1, 1, 1, 8, &single), 77);
  std::vector<uint16_t> img16(3, 0x8000);
  EXPECT_EQ(moy_image(1, 1, 3, 3, 16, reinterpret_cast<const unsigned char *>(img16.data())), 128);

  const int levels[5] = {30, 200, 100, 255, 0};
  EXPECT_EQ(mid_im(5, levels), 0);  // selections 200, 100, 30: step 2 picks bracket 0
  const int three[3] = {50, 150, 100};
  EXPECT_EQ(mid_im(3, three), 2);   // selections 150, 100
}

TEST(CurveTools, CalcCourbeFindsTheRenderedGamma) {
  VANTELO_REQUIRE_DATA(merge_test::BracketPath("OldHouse", 1));
  const Image img = RealCrop("OldHouse", 100, 100, 200, 150);
  const std::vector<unsigned char> set = merge_test::RenderExposures(img, {-1.0, 0.0, 1.0});
  const float ev[3] = {0.5f, 1.0f, 2.0f};
  std::vector<float> curve(256, -1.0f);
  const int exponent = calc_courbe(3, img.w, img.h, 8, 3, ev, set.data(), curve.data());
  // The renders follow gamma 2.2 (the luminance of calc_courbe mixes channels, so not exactly).
  EXPECT_GT(exponent, 1800);
  EXPECT_LT(exponent, 2600);
  const double c0 = std::pow(200.0, exponent / 1000.0);  // the exponent is truncated to thousandths
  EXPECT_NEAR(curve[0], c0, c0 * 0.006);
  EXPECT_EQ(curve[1], 1.0f);
  EXPECT_GT(curve[2], 0.0f);  // pairs counted

  std::vector<unsigned char> black(static_cast<size_t>(3) * 10 * 10 * 3, 0);
  EXPECT_EQ(calc_courbe(3, 10, 10, 8, 3, ev, black.data(), curve.data()), -1);
}

}  // namespace
