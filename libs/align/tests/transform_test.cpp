// The transform model: solvers against known transforms, inverses and compositions as round
// trips, frame comparison, the simplex fits and the least-squares refinement, and refusals of
// degenerate input that used to come back as inf or NaN coefficients.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <limits>
#include <vector>

#include "align_internal.h"
#include "vantelo-align.h"

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();

void Map(const float *t, float x, float y, float *xo, float *yo) { vlalign::MapPerspectF(t, x, y, xo, yo); }

// A perspective transform with every coefficient in use (denominators stored x 100000).
const float kPersp[8] = {1.02f, 0.03f, 12.5f, -0.02f, 0.98f, -7.0f, 1.5f, -0.8f};

TEST(TransformModel, IdentityAndWidening) {
  float t[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  make_identity(t, 6);
  EXPECT_EQ(t[0], 1);
  EXPECT_EQ(t[4], 1);
  EXPECT_EQ(t[1] + t[2] + t[3] + t[5], 0);
  EXPECT_EQ(t[6], 9);  // atmax 6 leaves the denominator alone
  EXPECT_EQ(t[7], 9);
  make_identity(t, 8);
  EXPECT_EQ(t[6] + t[7], 0);
  const float a[6] = {1, 2, 3, 4, 5, 6};
  float w[8];
  convert_trans_6to8(a, w);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(w[i], a[i]);
  EXPECT_EQ(w[6] + w[7], 0);
}

TEST(TransformModel, MatrixAlgebra) {
  const double a[9] = {2, -1, 0.5, 3, 4, -2, 1, 0, 5};
  double adj[9], prod[9];
  calcAdj(a, adj);
  MultMatrixMatrix(a, adj, prod);
  const double det = 2 * (20 - 0) + 1 * (15 + 2) + 0.5 * (0 - 4);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(prod[r * 3 + c], r == c ? det : 0, 1e-12);
  const double v[3] = {1, 2, 3};
  double mv[3];
  MultMatrixVector(a, v, mv);
  EXPECT_DOUBLE_EQ(mv[0], 2 - 2 + 1.5);
  EXPECT_DOUBLE_EQ(mv[2], 1 + 15);
  // Composing two affine transforms as 3 x 3 matrices maps a point through both.
  const float t1[9] = {1.1f, 0.1f, 5, -0.2f, 0.9f, 3, 0, 0, 1};
  const float t2[9] = {0.8f, 0, -4, 0.3f, 1.2f, 7, 0, 0, 1};
  float t12[9];
  EXPECT_EQ(matrix_mult(3, t1, t2, t12), 3);
  float x2 = 0.8f * 10 - 4, y2 = 0.3f * 10 + 1.2f * 20 + 7;
  EXPECT_NEAR(t12[0] * 10 + t12[1] * 20 + t12[2], 1.1f * x2 + 0.1f * y2 + 5, 1e-4);
  EXPECT_NEAR(t12[3] * 10 + t12[4] * 20 + t12[5], -0.2f * x2 + 0.9f * y2 + 3, 1e-4);
}

TEST(TransformModel, GaussEliminationSolvesAndRefusesSingularSystems) {
  double m[9] = {2, 1, -1, -3, -1, 2, -2, 1, 2}, v[3] = {8, -11, -3}, x[3];
  EXPECT_EQ(gauss_elim(3, m, v, x), 1);
  EXPECT_NEAR(x[0], 2, 1e-12);
  EXPECT_NEAR(x[1], 3, 1e-12);
  EXPECT_NEAR(x[2], -1, 1e-12);
  // Only the last pivot is zero: refused instead of dividing by it.
  double s[4] = {1, 2, 2, 4}, sv[2] = {1, 1}, sx[2];
  EXPECT_EQ(gauss_elim(2, s, sv, sx), -1);
  double z[4] = {0, 0, 0, 1}, zv[2] = {1, 1}, zx[2];
  EXPECT_EQ(gauss_elim(2, z, zv, zx), -1);
  double one[1] = {0}, ov[1] = {1}, ox[1];
  EXPECT_EQ(gauss_elim(1, one, ov, ox), -1);
  // Overflowing solutions are not finite: refused too.
  double big[4] = {1e-300, 0, 0, 1}, bv[2] = {1e300, 1}, bx[2];
  EXPECT_EQ(gauss_elim(2, big, bv, bx), -1);
}

TEST(TransformModel, SolversRecoverKnownTransforms) {
  const Punt ref[4] = {{10, 20}, {900, 35}, {40, 610}, {870, 640}};
  // Affine from three pairs.
  const float aff[6] = {1.05f, -0.04f, 13, 0.03f, 0.97f, -9};
  Punt cur[4];
  for (int i = 0; i < 4; ++i) {
    cur[i].x = aff[0] * ref[i].x + aff[1] * ref[i].y + aff[2];
    cur[i].y = aff[3] * ref[i].x + aff[4] * ref[i].y + aff[5];
  }
  float t3[6];
  ASSERT_EQ(calc_transform3(ref[0], cur[0], ref[1], cur[1], ref[2], cur[2], t3), 1);
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(t3[i], aff[i], 1e-4 * (1 + std::fabs(aff[i])));
  // Perspective from four pairs.
  for (int i = 0; i < 4; ++i) Map(kPersp, ref[i].x, ref[i].y, &cur[i].x, &cur[i].y);
  float t4[8];
  ASSERT_EQ(calc_transform4(ref[0], cur[0], ref[1], cur[1], ref[2], cur[2], ref[3], cur[3], t4), 1);
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(t4[i], kPersp[i], 2e-3 * (1 + std::fabs(kPersp[i]))) << i;
  // The rectangle onto itself is the identity; a translation has no other terms.
  const Punt r[4] = {{0, 0}, {100, 0}, {0, 50}, {100, 50}};
  ASSERT_EQ(calc_transform4(r[0], r[0], r[1], r[1], r[2], r[2], r[3], r[3], t4), 1);
  const float id[8] = {1, 0, 0, 0, 1, 0, 0, 0};
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(t4[i], id[i], 1e-5);
  Punt moved[4];
  for (int i = 0; i < 4; ++i) moved[i] = Punt{r[i].x + 7, r[i].y - 4};
  ASSERT_EQ(calc_transform4(r[0], moved[0], r[1], moved[1], r[2], moved[2], r[3], moved[3], t4), 1);
  EXPECT_NEAR(t4[2], 7, 1e-4);
  EXPECT_NEAR(t4[5], -4, 1e-4);
  EXPECT_NEAR(t4[6], 0, 1e-3);
  EXPECT_NEAR(t4[7], 0, 1e-3);
}

TEST(TransformModel, DegeneratePointSetsAreRefusedAndLeaveTheOutputAlone) {
  const Punt line[4] = {{0, 0}, {10, 10}, {20, 20}, {5, 30}};
  const Punt good[4] = {{0, 0}, {10, 0}, {0, 10}, {10, 10}};
  const Punt same[4] = {{3, 3}, {3, 3}, {3, 3}, {3, 3}};
  float t[8];
  for (float &v : t) v = 42;
  EXPECT_EQ(calc_transform3(line[0], good[0], line[1], good[1], line[2], good[2], t), -1);
  // Three collinear reference points, or three collinear current points, or all in one spot.
  EXPECT_EQ(calc_transform4(line[0], good[0], line[1], good[1], line[2], good[2], line[3], good[3], t), -1);
  EXPECT_EQ(calc_transform4(good[0], line[0], good[1], line[1], good[2], line[2], good[3], line[3], t), -1);
  EXPECT_EQ(calc_transform4(same[0], good[0], same[1], good[1], same[2], good[2], same[3], good[3], t), -1);
  // Points that are not numbers.
  const Punt nan{kNaN, 0};
  EXPECT_EQ(calc_transform4(nan, good[0], good[1], good[1], good[2], good[2], good[3], good[3], t), -1);
  for (float v : t) EXPECT_EQ(v, 42);
  // A transform that folds the frame onto a line has no inverse.
  const float flat[8] = {1, 0, 0, 1, 0, 0, 0, 0};
  EXPECT_EQ(inverse_transform_perspect(flat, t), -1);
  for (float v : t) EXPECT_EQ(v, 42);
}

TEST(TransformModel, InverseUndoesTheTransform) {
  const float shift[8] = {1, 0, 5, 0, 1, -3, 0, 0};
  float inv[8];
  ASSERT_EQ(inverse_transform_perspect(shift, inv), 1);
  EXPECT_NEAR(inv[2], -5, 1e-3);
  EXPECT_NEAR(inv[5], 3, 1e-3);
  ASSERT_EQ(inverse_transform_perspect(kPersp, inv), 1);
  for (float x : {0.0f, 333.0f, 1000.0f})
    for (float y : {0.0f, 500.0f, 900.0f}) {
      float x1, y1, x2, y2;
      Map(kPersp, x, y, &x1, &y1);
      Map(inv, x1, y1, &x2, &y2);
      EXPECT_NEAR(x2, x, 0.05);
      EXPECT_NEAR(y2, y, 0.05);
    }
}

TEST(TransformModel, RotationFromTwoPairs) {
  const double a = 3.0 * M_PI / 180;
  auto rot = [&](Punt p) {
    return Punt{static_cast<float>(std::cos(a) * p.x - std::sin(a) * p.y + 4),
                static_cast<float>(std::sin(a) * p.x + std::cos(a) * p.y - 6)};
  };
  const Punt r1{100, 50}, r2{700, 400};
  float t[6];
  ASSERT_EQ(trRot(r1, r2, rot(r1), rot(r2), t), 1);
  EXPECT_NEAR(t[0], std::cos(a), 1e-4);
  EXPECT_NEAR(t[3], std::sin(a), 1e-4);
  EXPECT_NEAR(t[2], 4, 0.02);
  EXPECT_NEAR(t[5], -6, 0.02);
  EXPECT_EQ(trRot(Punt{5, 0}, Punt{5, 9}, r1, r2, t), -1);  // vertical reference pair
  EXPECT_EQ(trRot(Punt{0, 5}, Punt{9, 5}, r1, r2, t), -1);  // horizontal
  EXPECT_EQ(trRot(Punt{0, 0}, Punt{1, 1}, Punt{0, 0}, Punt{-50, 100}, t), -1);  // |sin| > 1
}

TEST(TransformModel, FrameComparison) {
  const double id[8] = {1, 0, 0, 0, 1, 0, 0, 0};
  float d[4], a[4], c[4];
  getPerspectTransformDiff(800, 600, nullptr, id, &d[0], &d[1], &d[2], &d[3], &a[0], &a[1], &a[2],
                           &a[3], &c[0], &c[1], &c[2], &c[3]);
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(d[i], 0, 1e-6);
    EXPECT_NEAR(a[i], 0, 1e-3);
    EXPECT_NEAR(c[i], 90, 1e-3);
  }
  // A shear by 3 degrees tilts the left and the right side by 3 degrees each: beyond a
  // tolerance of 1 degree that is 2 x 2 x 30000.
  const double sh[8] = {1, std::tan(3 * M_PI / 180), 0, 0, 1, 0, 0, 0};
  EXPECT_NEAR(perspectTransformTooDifferentAmount(800, 600, nullptr, sh, 100, 1), 120000, 60);
  EXPECT_EQ(perspectTransformTooDifferentAmount(800, 600, nullptr, sh, 100, 5), 0);
  // Corner distances beyond the tolerance count squared: the sheared bottom corners moved by
  // 600 tan 3 = 31.4 px.
  const float moved = static_cast<float>(600 * std::tan(3 * M_PI / 180));
  EXPECT_NEAR(perspectTransformTooDifferentAmount(800, 600, nullptr, sh, 10, 5),
              2 * (moved * moved - 100), 0.5);
  // Against a first transform equal to the second, nothing differs.
  const float shf[8] = {1, static_cast<float>(std::tan(3 * M_PI / 180)), 0, 0, 1, 0, 0, 0};
  EXPECT_NEAR(perspectTransformTooDifferentAmount(800, 600, shf, sh, 1, 0.01f), 0, 1e-3);
  // A transform mapping the frame to NaN or inf cannot be within tolerance.
  const double bad[8] = {1, 0, 0, 0, 1, 0, -100000.0 / 800, 0};  // denominator 0 at x = 800
  EXPECT_EQ(perspectTransformTooDifferentAmount(800, 600, nullptr, bad, 1e6, 180), FLT_MAX);
}

TEST(TransformModel, AnglesStayNumbers) {
  EXPECT_NEAR(angleBetweenVectors(0, 0, 1, 0, 0, 1), 90, 1e-4);
  EXPECT_NEAR(angleBetweenVectors(0, 0, 1, 0, -1, 0), 180, 1e-3);
  // Rounding pushes the cosine of straight and zero angles past +-1 in single precision (the
  // zero angle for i = 3 and 6, the straight one for i = 1 and 2): clamped, not NaN.
  for (int i : {1, 2, 3, 6}) {
    const float x1 = 0.1f * i, y1 = 0.37f * i;
    const float x2 = x1 + 3.3f * i, y2 = y1 + 1.1f * i;
    const float zero = angleBetweenVectors(x1, y1, x2, y2, x1 + 7.7f * i, y1 + 2.5666667f * i);
    const float straight = angleBetweenVectors(x1, y1, x2, y2, x1 - 7.7f * i, y1 - 2.5666667f * i);
    EXPECT_NEAR(zero, 0, 0.1) << i;
    EXPECT_NEAR(straight, 180, 0.1) << i;
    if (i >= 3) {
      EXPECT_EQ(zero, 0) << i;
    } else {
      EXPECT_NEAR(straight, 180, 1e-4) << i;
    }
  }
  // Directions without length, and coordinates that are not numbers.
  EXPECT_EQ(angleBetweenVectors(1, 1, 1, 1, 5, 5), 0);
  EXPECT_EQ(angleBetweenVectors(1, 1, kNaN, 1, 5, 5), 0);
}

TEST(TransformModel, CostsAndSimplexFits) {
  // Pairs of a translation by (6, -4) with one outlier.
  std::vector<int> xr, yr, xc, yc;
  for (int i = 0; i < 30; ++i) {
    xr.push_back(20 * i + 3);
    yr.push_back((i * 37) % 500);
    xc.push_back(xr.back() + 6);
    yc.push_back(yr.back() - 4);
  }
  xc[7] += 50;
  const float exact[6] = {1, 0, 6, 0, 1, -4};
  EXPECT_EQ(calc_diff4trans(6, 30, exact, 0, xr.data(), yr.data(), xc.data(), yc.data()), 50);
  const float exact8[9] = {99, 1, 0, 6, 0, 1, -4, 0, 0};
  EXPECT_EQ(calc_diff8trans(8, 30, exact8, 1, xr.data(), yr.data(), xc.data(), yc.data()), 50);
  const float huge[6] = {1e30f, 0, 0, 0, 1, 0};
  EXPECT_EQ(calc_diff4trans(6, 30, huge, 0, xr.data(), yr.data(), xc.data(), yc.data()), INT_MAX);

  // Simplex from the identity and steps of each coefficient: the cost drops.
  std::vector<float> init(7 * 6);
  for (int v = 0; v < 7; ++v) {
    make_identity(&init[v * 6], 6);
    if (v > 0) init[v * 6 + v - 1] += (v == 3 || v == 6) ? 5.0f : 0.01f;
  }
  float res[8];
  ASSERT_EQ(find_affine(6, 30, xr.data(), yr.data(), xc.data(), yc.data(), init.data(), res), 1);
  const int start = calc_diff4trans(6, 30, init.data(), 0, xr.data(), yr.data(), xc.data(), yc.data());
  EXPECT_LT(calc_diff4trans(6, 30, res, 0, xr.data(), yr.data(), xc.data(), yc.data()), start);
  // A start vertex of cost 0 is the result.
  std::vector<int> xc0(xr), yc0(yr);
  std::vector<float> init8(9 * 8);
  for (int v = 0; v < 9; ++v) {
    make_identity(&init8[v * 8], 8);
    if (v != 4) init8[v * 8 + (v % 8)] += 0.5f;
  }
  ASSERT_EQ(find_transform(8, 30, xr.data(), yr.data(), xc0.data(), yc0.data(), init8.data(), res), 1);
  const float id8[8] = {1, 0, 0, 0, 1, 0, 0, 0};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(res[i], id8[i]);
  EXPECT_EQ(find_affine(5, 30, xr.data(), yr.data(), xc.data(), yc.data(), init.data(), res), -1);
}

TEST(TransformModel, LeastSquaresRefinementAndResiduals) {
  // Four pairs of a perspective transform: the refinement fits them far better than the affine
  // start of the first three, and stores the denominator x 100000 like every transform.
  const float p[8] = {1.0f, 0.02f, 5, -0.01f, 1.0f, 3, 2.0f, 1.0f};
  const Punt ref[4] = {{0, 0}, {1000, 0}, {0, 800}, {1000, 800}};
  Punt cur[4];
  for (int i = 0; i < 4; ++i) {
    Map(p, ref[i].x, ref[i].y, &cur[i].x, &cur[i].y);
    cur[i].x = std::trunc(cur[i].x);
    cur[i].y = std::trunc(cur[i].y);
  }
  float t[8];
  ASSERT_EQ(calc_transform4_old(ref[0], cur[0], ref[1], cur[1], ref[2], cur[2], ref[3], cur[3], t), 1);
  for (int i = 0; i < 4; ++i) {
    float x, y;
    Map(t, ref[i].x, ref[i].y, &x, &y);
    EXPECT_NEAR(x, cur[i].x, 1.0) << i;
    EXPECT_NEAR(y, cur[i].y, 1.0) << i;
  }
  EXPECT_NEAR(t[6], 2.0, 0.3);
  EXPECT_NEAR(t[7], 1.0, 0.3);

  int xr[2] = {10, 20}, yr[2] = {5, 0}, xc[2] = {13, 20}, yc[2] = {5, 2};
  AllPoints pts{xr, yr, xc, yc, nullptr, 100, 100, 0, 0};
  const double par[8] = {1, 0, 1, 0, 1, 0, 0, 0};
  double f[4];
  int info = 0;
  evaluate_single_transform8(par, 4, &pts, f, &info);
  EXPECT_DOUBLE_EQ(f[0], 13 - 11);
  EXPECT_DOUBLE_EQ(f[1], 0);
  EXPECT_DOUBLE_EQ(f[2], 20 - 21);
  EXPECT_DOUBLE_EQ(f[3], 2);
  evaluate_transform6(par, 2, &pts, f, &info);
  EXPECT_DOUBLE_EQ(f[0], 2.0 / 1000);
  EXPECT_DOUBLE_EQ(f[1], 3.0 / 1000);
}

}  // namespace
