// The grid bilateral filter, the direct bilateral filter and the fast Gaussian blur.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "TmEngine.h"
#include "balance_test_support.h"

namespace {

using namespace TmEngine;
using balance_test::Rng;

// Runs the filters on small synthetic images and compares the results with known values or slow
// reference calculations. A Plane carries a row-major float image; NoisyStep fills one from a
// seeded generator, and FilterFast hands it to the grid filter together with its own value range.
// BoxPass and RefPixel recompute the blur and the direct filter in double precision, so those
// tests need only a small tolerance. Where two runs of the engine must agree, as across thread
// counts or in place against out of place, the comparison is on bytes instead.
struct Plane {
  int w, h;
  std::vector<float> v;
  Plane(int pw, int ph, float fill = 0.0f) : w(pw), h(ph), v(static_cast<size_t>(pw) * ph, fill) {}
  float& at(int x, int y) { return v[static_cast<size_t>(y) * w + x]; }
  float at(int x, int y) const { return v[static_cast<size_t>(y) * w + x]; }
  // The plane must hold at least one pixel: on an empty vector min_element returns the end
  // iterator, which may not be dereferenced. The same goes for hi().
  float lo() const { return *std::min_element(v.begin(), v.end()); }
  float hi() const { return *std::max_element(v.begin(), v.end()); }
};

// Noisy step: left half near 0, right half near 2 (log10 units), noise of +-0.05.
Plane NoisyStep(int w, int h, uint64_t seed) {
  Plane p(w, h);
  // Noise is drawn in row order, so one seed and size give one picture. w / 2 rounds down: at
  // width 97, columns 0 to 47 are dark and the other 49 bright.
  Rng rng(seed);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p.at(x, y) = (x < w / 2 ? 0.0f : 2.0f) + rng.Uniform(-0.05f, 0.05f);
  return p;
}

// Only the size of `in` is passed on, so `out` must have the same width and height. The const_cast
// is there because the filter's input parameter is a non-const float pointer.
void FilterFast(const Plane& in, Plane& out, float S, float R, float blur, bool wrap, int threads = 2) {
  bool abort = false, cancelled = false;
  cBilateral::Filter_Fast(&abort, &cancelled, threads, const_cast<float*>(in.v.data()), out.v.data(), in.w, in.h, S,
                          R, in.lo(), in.hi(), blur, wrap);
  EXPECT_FALSE(cancelled);
}

TEST(BilateralGrid, ConstantImageComesOutUnchanged) {
  // The shapes include a single pixel, a range step far wider than the image's zero spread, and a
  // wrapped image only 5 wide with S = 12.
  struct Case {
    int w, h;
    float S, R;
    bool wrap;
  } cases[] = {{40, 30, 4.0f, 0.3f, false}, {40, 30, 4.0f, 0.3f, true}, {17, 9, 1.0f, 0.05f, false},
               {17, 9, 0.5f, 2.0f, true},   {5, 60, 12.0f, 0.2f, true}, {1, 1, 3.0f, 0.2f, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " S " << c.S << " wrap " << c.wrap);
    // The 99 in the output exposes a pixel that was not written, since it lies far outside the
    // tolerance around -1.25.
    Plane in(c.w, c.h, -1.25f), out(c.w, c.h, 99.0f);
    FilterFast(in, out, c.S, c.R, 0.0f, c.wrap);  // lo = hi: a grid of depth 7
    for (float v : out.v) ASSERT_NEAR(v, -1.25f, 1e-5f);
  }
}

// The step of 2.0 is ten times R = 0.2, while the noise spans at most 0.1, half of R. Pixels on
// one side are therefore averaged together and the other side contributes next to nothing.
TEST(BilateralGrid, SmoothsNoiseButKeepsTheEdge) {
  Plane in = NoisyStep(64, 48, 1), out(64, 48);
  FilterFast(in, out, 6.0f, 0.2f, 0.0f, false);
  double noiseIn = 0, noiseOut = 0;
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) {
      const float want = x < 32 ? 0.0f : 2.0f;
      noiseIn += std::fabs(in.at(x, y) - want);
      noiseOut += std::fabs(out.at(x, y) - want);
      // The two sides never bleed into each other: the range axis keeps them apart.
      ASSERT_NEAR(out.at(x, y), want, 0.1f) << x << "," << y;
    }
  // Summing the errors over the image guards against a filter that merely copies its input, which
  // would still pass the per-pixel limit of 0.1.
  EXPECT_LT(noiseOut, 0.5 * noiseIn);
}

// The comparison is bit for bit. Float addition depends on its order, so splitting the work over 7
// threads must not change the order in which a pixel's sum is built. 97 and 61 do not divide by 7,
// which gives uneven shares.
TEST(BilateralGrid, SameResultForEveryThreadCount) {
  Plane in = NoisyStep(97, 61, 2), one(97, 61), many(97, 61);
  for (float blur : {0.0f, 3.0f}) {
    FilterFast(in, one, 5.0f, 0.25f, blur, true, 1);
    FilterFast(in, many, 5.0f, 0.25f, blur, true, 7);
    EXPECT_EQ(0, std::memcmp(one.v.data(), many.v.data(), one.v.size() * sizeof(float))) << blur;
  }
}

TEST(BilateralGrid, FinalBlurIsTheGaussianOfTheUnblurredResult) {
  Plane in = NoisyStep(80, 50, 3), sharp(80, 50), blurred(80, 50);
  FilterFast(in, sharp, 5.0f, 0.25f, 0.0f, false);
  FilterFast(in, blurred, 5.0f, 0.25f, 30.0f, false);
  // sigma = 30 * max(80, 50) / 3000 = 0.8 pixels.
  cBilateral::FastGaussianBlur(2, sharp.v.data(), sharp.v.data(), 80, 50, 80.0f * (30.0f * 0.00033333333f));
  // Comparing bytes only works because sigma above is formed with the factor 0.00033333333f;
  // dividing by 3000 could differ in the last bit and shift some pixels.
  EXPECT_EQ(0, std::memcmp(sharp.v.data(), blurred.v.data(), sharp.v.size() * sizeof(float)));
}

TEST(BilateralGrid, WrapAroundJoinsTheEdges) {
  // A bright band along the right edge; the left edge is dark but close enough in value to be
  // smoothed together with it.
  Plane in(60, 20, 0.0f);
  for (int y = 0; y < 20; ++y)
    for (int x = 55; x < 60; ++x) in.at(x, y) = 0.3f;
  // With S = 4, column 0 lies 55 columns from the band, almost 14 S, but when wrapped it is next
  // to column 59. Column 30 is at least 25 columns from the band either way, so both runs agree
  // there. R = 1 is wide enough for 0.3 to blend with 0.
  Plane flat(60, 20), wrapped(60, 20);
  FilterFast(in, flat, 4.0f, 1.0f, 0.0f, false);
  FilterFast(in, wrapped, 4.0f, 1.0f, 0.0f, true);
  EXPECT_NEAR(flat.at(0, 10), 0.0f, 1e-4f);
  EXPECT_GT(wrapped.at(0, 10), flat.at(0, 10) + 0.02f);
  // A column well inside sees no difference.
  EXPECT_NEAR(wrapped.at(30, 10), flat.at(30, 10), 1e-6f);
}

TEST(BilateralGrid, AbortLeavesTheOutputUntouched) {
  Plane in = NoisyStep(20, 20, 4), out(20, 20, 7.0f);
  // The flag is already set when the call starts, so the filter has to report the cancellation and
  // leave the 7s in place.
  bool abort = true, cancelled = false;
  cBilateral::Filter_Fast(&abort, &cancelled, 2, in.v.data(), out.v.data(), 20, 20, 3.0f, 0.2f, in.lo(), in.hi(),
                          1.0f, false);
  EXPECT_TRUE(cancelled);
  for (float v : out.v) ASSERT_EQ(v, 7.0f);
}

TEST(BilateralGrid, SizesThatWouldWrapTheGridAreRefused) {
  // The second refusal below is a near miss: 2 * 1007 * 1007 * 1118 is 2267413564, just above the
  // int limit of 2147483647, so the product has to be checked in a wider type.
  Plane in(100, 100, 0.0f), out(100, 100, 5.0f);
  in.at(3, 3) = 1000.0f;
  bool abort = false, cancelled = false;
  // Range step 1e-6 over 1000 units: 1e9 value steps.
  EXPECT_TM_THROW(cBilateral::Filter_Fast(&abort, &cancelled, 1, in.v.data(), out.v.data(), 100, 100, 10.0f, 1e-6f,
                                          0.0f, 1000.0f, 0.0f, false),
                  cArgumentException, "Arguments pS and pR make the bilateral grid too large.");
  // 2 * 1007 * 1007 * 1118 floats wrap a 32-bit int.
  EXPECT_TM_THROW(cBilateral::Filter_Fast(&abort, &cancelled, 1, in.v.data(), out.v.data(), 100, 100, 0.099f, 0.9f,
                                          0.0f, 1000.0f, 0.0f, false),
                  cArgumentException, "Arguments pS and pR make the bilateral grid too large.");
  // NaN compares false with everything, so a plain test for pS <= 0 would let it pass, and
  // infinity is positive yet must be refused too.
  for (float S : {0.0f, -2.0f, std::nanf(""), INFINITY})
    EXPECT_TM_THROW(cBilateral::Filter_Fast(&abort, &cancelled, 1, in.v.data(), out.v.data(), 100, 100, S, 0.2f, 0.0f,
                                            1000.0f, 0.0f, false),
                    cArgumentException, "Argument pS must be a positive number.");
  EXPECT_TM_THROW(cBilateral::Filter_Fast(&abort, &cancelled, 1, in.v.data(), out.v.data(), 100, 100, 3.0f, -0.2f,
                                          0.0f, 1000.0f, 0.0f, false),
                  cArgumentException, "Argument pR must be a positive number.");
  EXPECT_TM_THROW(cBilateral::Filter_Fast(&abort, &cancelled, 1, in.v.data(), out.v.data(), 100, 100, 3.0f, 0.2f,
                                          1.0f, 0.0f, 0.0f, false),
                  cArgumentException, "Arguments pLo and pHi must be numbers with pLo <= pHi.");
  // The refusals have to come before any output is written; the fill value 5 is still there after
  // the whole series.
  EXPECT_EQ(out.at(0, 0), 5.0f);
}

TEST(BilateralGrid, WrapAroundOnANarrowImageStaysInside) {
  // A tall, narrow panorama: S is many times the width, so the extended columns lie several
  // widths beyond the edges and must still come from inside the row.
  Plane in(3, 400), out(3, 400);
  Rng rng(9);
  for (float& v : in.v) v = rng.Uniform(-1.0f, 1.0f);
  // S = 37 is more than twelve times the width of 3. The result is a weighted mean of input
  // values, so a pixel outside the input's range means that something other than the row was read.
  FilterFast(in, out, 37.0f, 0.3f, 0.0f, true);
  for (float v : out.v) {
    ASSERT_TRUE(std::isfinite(v));
    ASSERT_GE(v, in.lo() - 1e-4f);
    ASSERT_LE(v, in.hi() + 1e-4f);
  }
}

// Blur by explicit weights: taps i-n .. i+n inside the line, the two ends weighing 1 - f, each
// value divided by the weights it had.
std::vector<float> BoxPass(const std::vector<float>& src, int L, int stride, int count, int step, int n, float f) {
  // Line k starts at k * step and its samples lie stride apart, so one routine serves rows (stride
  // 1, step w) and columns (stride w, step 1). Results go to a separate buffer because later
  // samples still need the old neighbours.
  std::vector<float> dst(src.size());
  for (int k = 0; k < count; ++k)
    for (int i = 0; i < L; ++i) {
      double sum = 0, weight = 0;
      for (int j = i - n; j <= i + n; ++j) {
        if (j < 0 || j >= L) continue;
        // With n = 2 and f = 0.08 the weights are 0.92, 1, 1, 1, 0.92, and the sum is divided by
        // 4.84. At i = 0 the two left taps are missing and the divisor is 2.92, so borders do not
        // darken.
        const double wt = (j == i - n || j == i + n) ? 1.0 - f : 1.0;
        sum += wt * src[static_cast<size_t>(k) * step + static_cast<size_t>(j) * stride];
        weight += wt;
      }
      dst[static_cast<size_t>(k) * step + static_cast<size_t>(i) * stride] = static_cast<float>(sum / weight);
    }
  return dst;
}

TEST(FastGaussianBlur, MatchesThreeIterationsOfWeightedBoxes) {
  // In the last case n = 81 reaches past both ends of the longest line, so a pass yields the plain
  // mean of its line and the image becomes flat.
  struct Case {
    float sigma;
    int n;
    float f;
  } cases[] = {{1.0f, 1, 0.58f}, {2.5f, 2, 0.08f}, {0.5f, 1, 0.79f}, {6.0f, 6, 0.58f}, {400.0f, 81, 0.0f}};
  const int w = 81, h = 23;
  Rng rng(6);
  std::vector<float> img(w * h);
  for (float& v : img) v = rng.Uniform(0.0f, 1.0f);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sigma);
    std::vector<float> want = img;
    for (int it = 0; it < 3; ++it) {
      want = BoxPass(want, w, 1, h, w, c.n, c.f);  // rows
      want = BoxPass(want, h, w, w, 1, c.n, c.f);  // columns
    }
    std::vector<float> got(w * h);
    cBilateral::FastGaussianBlur(3, img.data(), got.data(), w, h, c.sigma);
    for (size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], want[i], 2e-5f) << i;
    // In place gives the same.
    std::vector<float> inPlace = img;
    // Run with one thread against three above, so this covers the thread count as well as source
    // and destination being the same buffer.
    cBilateral::FastGaussianBlur(1, inPlace.data(), inPlace.data(), w, h, c.sigma);
    EXPECT_EQ(0, std::memcmp(inPlace.data(), got.data(), got.size() * sizeof(float)));
  }
}

TEST(FastGaussianBlur, ZeroSigmaCopiesAndConstantsStayConstant) {
  std::vector<float> img = {1, 2, 3, 4, 5, 6}, out(6, 0.0f);
  cBilateral::FastGaussianBlur(2, img.data(), out.data(), 3, 2, 0.0f);
  EXPECT_EQ(img, out);
  // A negative sigma is treated like zero: the buffer keeps its values.
  cBilateral::FastGaussianBlur(2, img.data(), img.data(), 3, 2, -1.0f);  // in place: nothing to do
  EXPECT_EQ(img, out);
  std::vector<float> flat(70 * 130, 0.625f);
  cBilateral::FastGaussianBlur(4, flat.data(), flat.data(), 70, 130, 9.0f);
  for (float v : flat) ASSERT_NEAR(v, 0.625f, 1e-6f);
}

// Direct bilateral filter in double precision.
float RefPixel(const Plane& in, int x, int y, float sS, float sR) {
  // For sS = 2 this gives k = 9 and h = 4, offsets -4 to 4. An even k makes the window lopsided: k
  // = 10 covers -5 to 4.
  const int k = static_cast<int>(4.0 * sS + 0.5) + 1, h = k / 2;
  // At this distance the range weight has dropped to exp(-ln(10000) / 2) = 0.01. For sR = 0.1 the
  // cut-off is about 0.303.
  const double cut = std::sqrt(static_cast<double>(sR) * sR * std::log(10000.0));
  double sum = 0, wsum = 0;
  for (int dy = -h; dy <= k - 1 - h; ++dy)
    for (int dx = -h; dx <= k - 1 - h; ++dx) {
      const int xx = x + dx, yy = y + dy;
      if (xx < 0 || yy < 0 || xx >= in.w || yy >= in.h) continue;
      const double d = std::fabs(in.at(xx, yy) - in.at(x, y));
      if (d > cut) continue;
      const double w = std::exp(-(dx * dx + dy * dy) / (2.0 * sS * sS)) * std::exp(-d * d / (2.0 * sR * sR));
      sum += w * in.at(xx, yy);
      wsum += w;
    }
  // The centre pixel has distance 0 and weight 1, so wsum cannot be zero.
  return static_cast<float>(sum / wsum);
}

TEST(BilateralReference, WeightsBySpaceAndRange) {
  Plane in = NoisyStep(30, 20, 8), out(30, 20);
  // Null is accepted for both the abort and the cancelled flag here.
  cBilateral::Filter_Ref(nullptr, nullptr, 3, in.v.data(), out.v.data(), 30, 20, 2.0f, 0.1f, 0.0f, 0.0f);
  // The range table is quantised to 256 steps of the cut-off: close to the exact filter.
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x) ASSERT_NEAR(out.at(x, y), RefPixel(in, x, y, 2.0f, 0.1f), 2e-3f) << x << "," << y;

  // A pixel whose neighbours all lie beyond the cut-off keeps its value.
  Plane spike(9, 9, 0.0f), res(9, 9);
  // The cut-off for R = 0.5 is about 1.52, far below 10. The window of (0, 0) reaches (4, 4), so
  // its exact 0 shows that the spike is left out there as well.
  spike.at(4, 4) = 10.0f;
  cBilateral::Filter_Ref(nullptr, nullptr, 1, spike.v.data(), res.v.data(), 9, 9, 2.0f, 0.5f, 0.0f, 0.0f);
  EXPECT_EQ(res.at(4, 4), 10.0f);
  EXPECT_EQ(res.at(0, 0), 0.0f);
  EXPECT_TM_THROW(cBilateral::Filter_Ref(nullptr, nullptr, 1, spike.v.data(), res.v.data(), 9, 9, -1.0f, 0.5f, 0, 0),
                  cArgumentException, "Argument pSigmaS must be a positive number of at most 4096.");
}

}  // namespace
