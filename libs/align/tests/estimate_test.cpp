// The estimators and the least-squares layer under them: known transforms recovered from
// matched pairs with outliers, the documented failures, guided and forced modes, thread counts,
// and the minimiser's control values and outcomes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "align_internal.h"
#include "vantelo-align.h"

namespace {

// Matched pairs: reference points on a jittered grid over w x h, current points the transform
// applied and rounded to whole pixels; every `outlierEvery`-th pair is moved far away. The
// descriptor distances favour inliers only loosely.
struct Pairs {
  std::vector<int> xr, yr, xc, yc;
  std::vector<float> diff;
  int n() const { return static_cast<int>(xr.size()); }
};

Pairs MakePairs(const float *t8, int w, int h, int count, int outlierEvery) {
  Pairs p;
  unsigned s = 12345;
  auto rnd = [&]() { return (s = s * 1103515245u + 12345u) >> 16 & 0x7fff; };
  for (int i = 0; i < count; ++i) {
    const int x = 20 + static_cast<int>(rnd() % (w - 40)), y = 20 + static_cast<int>(rnd() % (h - 40));
    float cx, cy;
    vlalign::MapPerspectF(t8, float(x), float(y), &cx, &cy);
    const bool outlier = outlierEvery > 0 && i % outlierEvery == outlierEvery - 1;
    p.xr.push_back(x);
    p.yr.push_back(y);
    p.xc.push_back(static_cast<int>(std::lround(cx)) + (outlier ? 37 + int(rnd() % 50) : 0));
    p.yc.push_back(static_cast<int>(std::lround(cy)) - (outlier ? 29 + int(rnd() % 50) : 0));
    p.diff.push_back(static_cast<float>(rnd() % 1000) / 1000.0f + (outlier ? 0.3f : 0.0f));
  }
  return p;
}

// Largest distance between the frame corners mapped by a and by b.
double CornerGap(const float *a, const float *b, int w, int h) {
  double worst = 0;
  for (int c = 0; c < 4; ++c) {
    const float x = (c & 1) ? float(w) : 0.0f, y = (c & 2) ? float(h) : 0.0f;
    float ax, ay, bx, by;
    vlalign::MapPerspectF(a, x, y, &ax, &ay);
    vlalign::MapPerspectF(b, x, y, &bx, &by);
    worst = std::max(worst, std::hypot(double(ax - bx), double(ay - by)));
  }
  return worst;
}

class Estimators : public ::testing::Test {
 protected:
  void SetUp() override { vlalign::MAX_MATCHES_OPTIMIZED = 120; }
  void TearDown() override { vlalign::MAX_MATCHES_OPTIMIZED = 60; }
  const int w_ = 1200, h_ = 800;
};

TEST_F(Estimators, PerspectiveRecoveredDespiteOutliersForEveryThreadCount) {
  const float truth[8] = {1.003f, 0.004f, -7.5f, -0.003f, 0.998f, 4.2f, 0.15f, -0.1f};
  const Pairs p = MakePairs(truth, w_, h_, 200, 5);  // 20 % outliers
  std::vector<std::vector<float>> results;
  for (int threads : {1, 1, 4, 0, 100}) {
    SCOPED_TRACE(threads);
    float t[8];
    int retry = -1;
    // 0 and 100 threads are clamped to 1 and 32: no division by zero, a valid result.
    const float e = find_at9(w_, h_, p.n(), p.xr.data(), p.yr.data(), p.xc.data(), p.yc.data(),
                             p.diff.data(), t, threads, nullptr, 1, 2, 120, 0, nullptr, &retry);
    ASSERT_GE(e, 0);
    EXPECT_LT(e, 2.0f);  // rounding to whole pixels only
    EXPECT_EQ(retry, 0);
    EXPECT_LT(CornerGap(t, truth, w_, h_), 0.6);
    results.emplace_back(t, t + 8);
  }
  EXPECT_TRUE(results[0] == results[1]) << "one thread count repeats itself";
  EXPECT_TRUE(results[0] == results[3]) << "0 threads run as 1";
}

TEST_F(Estimators, PerspectiveFailures) {
  const float truth[8] = {1, 0, 3, 0, 1, -2, 0, 0};
  float t[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  int retry = -1;
  // No matches: the identity, -1, no retry.
  EXPECT_EQ(find_at9(w_, h_, 0, nullptr, nullptr, nullptr, nullptr, nullptr, t, 2, nullptr, 1, 2,
                     100, 0, nullptr, &retry), -1.0f);
  EXPECT_EQ(retry, 0);
  EXPECT_EQ(t[0], 1.0f);
  EXPECT_EQ(t[2], 0.0f);
  EXPECT_EQ(t[6], 0.0f);
  // Pairs with no common motion: too few inliers, -1 with a retry.
  Pairs noise = MakePairs(truth, w_, h_, 60, 0);
  unsigned s = 7;
  for (int &v : noise.xc) v = static_cast<int>((s = s * 69069u + 1u) >> 20) % w_;
  for (int &v : noise.yc) v = static_cast<int>((s = s * 69069u + 1u) >> 20) % h_;
  retry = 0;
  EXPECT_EQ(find_at9(w_, h_, noise.n(), noise.xr.data(), noise.yr.data(), noise.xc.data(),
                     noise.yc.data(), noise.diff.data(), t, 2, nullptr, 1, 2, 100, 0, nullptr,
                     &retry), -1.0f);
  EXPECT_EQ(retry, 1);
  EXPECT_EQ(t[2], 0.0f);
  // Guided by a transform that explains at most 7 pairs within 10 times its best: -1, no retry.
  const Pairs few = MakePairs(truth, w_, h_, 7, 0);
  retry = 1;
  EXPECT_EQ(find_at9(w_, h_, few.n(), few.xr.data(), few.yr.data(), few.xc.data(), few.yc.data(),
                     few.diff.data(), t, 2, nullptr, 1, 2, 100, 0, truth, &retry), -1.0f);
  EXPECT_EQ(retry, 0);
}

TEST_F(Estimators, GuidedAndForcedModesFitTheInliers) {
  const float truth[8] = {0.999f, -0.005f, 12.0f, 0.004f, 1.002f, -9.0f, 0.0f, 0.05f};
  const Pairs p = MakePairs(truth, w_, h_, 80, 4);
  // Guided by the truth: the pre-filter keeps the pairs it explains best (at least 8, spread by
  // their rounding), and the fit starts from it.
  const float *guide = truth;
  float t[8];
  int retry = -1;
  const float e = find_at9(w_, h_, p.n(), p.xr.data(), p.yr.data(), p.xc.data(), p.yc.data(),
                           p.diff.data(), t, 2, nullptr, 1, 2, 100, 0, guide, &retry);
  ASSERT_GE(e, 0);
  EXPECT_LT(CornerGap(t, truth, w_, h_), 1.5);
  // Forced: the good hypotheses' samples, fitted while outliers are dropped.
  const float f = find_at9(w_, h_, p.n(), p.xr.data(), p.yr.data(), p.xc.data(), p.yc.data(),
                           p.diff.data(), t, 2, nullptr, 1, 2, 100, 1, nullptr, &retry);
  ASSERT_GE(f, 0);
  EXPECT_LT(CornerGap(t, truth, w_, h_), 1.0);
}

TEST_F(Estimators, MostSuitableTransformSkipsWhatCannotGuide) {
  const float a[8] = {1, 0, 5, 0, 1, 0, 0, 0}, b[8] = {1, 0, 20, 0, 1, 3, 0, 0};
  const Pairs p = MakePairs(a, w_, h_, 30, 0);
  FindTransformData td[4] = {};
  for (int k = 0; k < 4; ++k) std::copy(b, b + 8, td[k].transform);
  std::copy(a, a + 8, td[2].transform);
  int dummy = 0;
  // Rank 2 explains the pairs, unless it is the current one, failed or not final.
  EXPECT_EQ(mostSuitableTransform(4, td, 1, p.n(), p.xr.data(), p.yr.data(), p.xc.data(), p.yc.data()), 2);
  EXPECT_EQ(mostSuitableTransform(4, td, 2, p.n(), p.xr.data(), p.yr.data(), p.xc.data(), p.yc.data()), 1);
  td[2].transformError = -1;
  EXPECT_EQ(mostSuitableTransform(4, td, 1, p.n(), p.xr.data(), p.yr.data(), p.xc.data(), p.yc.data()), 3);
  td[2].transformError = 0;
  td[2].matchXcur = &dummy;
  td[3].matchXcur = &dummy;
  EXPECT_EQ(mostSuitableTransform(4, td, 1, p.n(), p.xr.data(), p.yr.data(), p.xc.data(), p.yc.data()), -1);
  ErrorRec r1{0, 2.0f}, r2{1, 3.0f};
  EXPECT_EQ(compareErrorRec(&r1, &r2), 1);
  EXPECT_EQ(compareErrorRec(&r2, &r1), -1);
  EXPECT_EQ(compareErrorRec(&r1, &r1), 0);
}

TEST_F(Estimators, EvaluateTransformPenalisesShear) {
  int xr[2] = {100, 500}, yr[2] = {100, 300}, xc[2] = {103, 503}, yc[2] = {99, 299};
  AllPoints pts{xr, yr, xc, yc, nullptr, w_, h_, 2.5f, 0};
  const double shift[8] = {1, 0, 3, 0, 1, -1, 0, 0};
  double f[4];
  evaluate_transform(shift, 4, &pts, f, nullptr);
  for (double v : f) EXPECT_NEAR(v, 0, 1e-12);
  const double id[8] = {1, 0, 0, 0, 1, 0, 0, 0};
  evaluate_transform(id, 4, &pts, f, nullptr);
  EXPECT_NEAR(f[0], 0.003, 1e-12);
  EXPECT_NEAR(f[1], -0.001, 1e-12);
  // A 5-degree shear multiplies every residual by 10 + the corner-angle excess.
  const double sheared[8] = {1, std::tan(5 * M_PI / 180), 0, 0, 1, 0, 0, 0};
  evaluate_transform(sheared, 4, &pts, f, nullptr);
  const double plain = (3 - 100 * std::tan(5 * M_PI / 180)) / 1000;
  EXPECT_GT(std::fabs(f[0]), 10 * std::fabs(plain));
}

TEST_F(Estimators, AffineRecoveredAndFailureVisible) {
  const float truth[8] = {0.9995f, -0.012f, 6.5f, 0.012f, 0.9995f, -3.0f, 0, 0};
  const Pairs p = MakePairs(truth, w_, h_, 150, 6);
  float t[6];
  srand(0);
  EXPECT_EQ(find_at7(w_, h_, p.n(), p.xr.data(), p.yr.data(), p.xc.data(), p.yc.data(), p.diff.data(), t), 119);
  float t8[8] = {t[0], t[1], t[2], t[3], t[4], t[5], 0, 0};
  EXPECT_LT(CornerGap(t8, truth, w_, h_), 1.0);
  // The same generator state and pairs: the same transform.
  float again[6];
  srand(0);
  find_at7(w_, h_, p.n(), p.xr.data(), p.yr.data(), p.xc.data(), p.yc.data(), p.diff.data(), again);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(again[i], t[i]);
  // Fewer than two pairs: no slot. Unrelated pairs: the identity, still the slot count, and
  // the internal form says that nothing was found.
  EXPECT_EQ(find_at7(w_, h_, 1, p.xr.data(), p.yr.data(), p.xc.data(), p.yc.data(), p.diff.data(), t), 0);
  EXPECT_EQ(t[2], 0.0f);
  Pairs noise = p;
  unsigned s = 99;
  for (int &v : noise.xc) v = static_cast<int>((s = s * 69069u + 1u) >> 20) % w_;
  for (int &v : noise.yc) v = static_cast<int>((s = s * 69069u + 1u) >> 20) % h_;
  bool found = true;
  EXPECT_EQ(vlalign::FindAffine(w_, h_, noise.n(), noise.xr.data(), noise.yr.data(), noise.xc.data(),
                                noise.yc.data(), noise.diff.data(), t, &found), 119);
  EXPECT_FALSE(found);
  EXPECT_EQ(t[0], 1.0f);
  EXPECT_EQ(t[2], 0.0f);
  EXPECT_EQ(t[5], 0.0f);
}

TEST(SlotBlocks, FirstBlocksTakeTheRemainder) {
  // 10 slots over 4 blocks: 3, 3, 2, 2; more blocks than slots: empty blocks at the end.
  const int expect[4][2] = {{0, 3}, {3, 6}, {6, 8}, {8, 10}};
  for (int b = 0; b < 4; ++b) {
    int s, e;
    vlalign::BlockOf(10, 4, b, &s, &e);
    EXPECT_EQ(s, expect[b][0]);
    EXPECT_EQ(e, expect[b][1]);
  }
  int s, e;
  vlalign::BlockOf(2, 5, 4, &s, &e);
  EXPECT_EQ(s, e);
}

// ---- The least-squares layer -------------------------------------------------------------

struct Curve {
  std::vector<double> x, y;
  int calls = 0;
  int stopAfter = -1;
};

// y = a exp(b x) + c
void CurveResiduals(const double *par, int m, const void *data, double *fvec, int *info) {
  Curve *c = const_cast<Curve *>(static_cast<const Curve *>(data));
  ++c->calls;
  for (int i = 0; i < m; ++i) fvec[i] = c->y[i] - (par[0] * std::exp(par[1] * c->x[i]) + par[2]);
  if (c->stopAfter >= 0 && c->calls >= c->stopAfter) *info = -1;
}

int printed = 0;
void CountPrints(int, const double *, int, const void *, const double *, int, int, int, int) { ++printed; }

TEST(LeastSquares, FitsStopsAndRefuses) {
  Curve c;
  for (int i = 0; i < 20; ++i) {
    c.x.push_back(i * 0.1);
    c.y.push_back(2.5 * std::exp(-1.3 * i * 0.1) + 0.7);
  }
  vlalign::lm_control_struct ctl = vlalign::lm_control_double;
  EXPECT_EQ(ctl.maxcall, 100);
  EXPECT_EQ(ctl.stepbound, 100.0);
  EXPECT_EQ(ctl.printflags, 0);
  ctl.maxcall = 1000;
  double par[3] = {1, -0.5, 0};
  vlalign::lm_status_struct st;
  printed = 0;
  vlalign::lmmin(3, par, 20, &c, CurveResiduals, &ctl, &st, CountPrints);
  EXPECT_GE(st.info, vlalign::kLmConvergedF);
  EXPECT_LE(st.info, vlalign::kLmOrthogonal);
  EXPECT_NEAR(par[0], 2.5, 1e-7);
  EXPECT_NEAR(par[1], -1.3, 1e-7);
  EXPECT_NEAR(par[2], 0.7, 1e-7);
  EXPECT_LT(st.fnorm, 1e-8);
  EXPECT_EQ(st.nfev, c.calls);
  EXPECT_EQ(printed, 0);  // printflags 0: silent
  // The call budget is respected, and the print-out runs when asked for.
  c.calls = 0;
  ctl.maxcall = 7;
  ctl.printflags = 1;
  double p2[3] = {1, -0.5, 0};
  vlalign::lmmin(3, p2, 20, &c, CurveResiduals, &ctl, &st, CountPrints);
  EXPECT_EQ(st.info, vlalign::kLmExhausted);
  EXPECT_LE(st.nfev, 7 + 3);  // the budget is checked after each Jacobian of 3 calls
  EXPECT_GT(printed, 1);
  // The residual function can stop the fit.
  c.calls = 0;
  c.stopAfter = 3;
  ctl.maxcall = 1000;
  ctl.printflags = 0;
  double p3[3] = {1, -0.5, 0};
  vlalign::lmmin(3, p3, 20, &c, CurveResiduals, &ctl, &st, nullptr);
  EXPECT_EQ(st.info, vlalign::kLmStopped);
  // The standard print-out: nothing without flags, one line with bit 1, residuals with bit 2.
  const double par2[2] = {1.5, -2}, f2[2] = {3, 4};
  testing::internal::CaptureStdout();
  vlalign::lm_printout_std(2, par2, 2, nullptr, f2, 0, 0, 1, 5);
  vlalign::lm_printout_std(2, par2, 2, nullptr, f2, 1, 0, 1, 5);
  vlalign::lm_printout_std(2, par2, 2, nullptr, f2, 3, -1, 2, 9);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "lmmin iteration 1, 5 calls, norm 5, par: 1.5 -2\n"
            "lmmin end, iteration 2, 9 calls, norm 5, par: 1.5 -2\n"
            "  fvec[0] = 3\n  fvec[1] = 4\n");
  // Fewer residuals than parameters: refused, parameters untouched.
  double p4[3] = {1, 2, 3};
  vlalign::lmmin(3, p4, 2, &c, CurveResiduals, &ctl, &st, nullptr);
  EXPECT_EQ(st.info, vlalign::kLmBadInput);
  EXPECT_EQ(p4[0], 1);
  EXPECT_EQ(p4[2], 3);
}

}  // namespace
