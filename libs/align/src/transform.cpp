// The transform model of the registration: solving transforms from point pairs, inverting and
// composing them, mapping the image frame and comparing two transforms by the shape of the
// mapped frame. Every solver refuses degenerate input instead of handing back inf or NaN
// coefficients, which would otherwise pass every later tolerance test.
#include <cfloat>
#include <climits>
#include <cmath>
#include <vector>

#include "align_internal.h"
#include "nothrow.h"

namespace vlalign {

// Coefficients 6 and 7 are stored multiplied by 100000, so both mappers divide them back. With
// t[6] = 10 and t[7] = 0 a point at x = 1000 gets the denominator 10 / 100000 * 1000 + 1 = 1.1.
// Nothing guards against a denominator of zero: the result is then inf or NaN, which callers have
// to test for. The input point arrives by value, so the outputs may be the variables it was read
// from.
void MapPerspectF(const float *t, float x, float y, float *xo, float *yo) {
  const float nx = t[0] * x + t[1] * y + t[2];
  const float ny = t[3] * x + t[4] * y + t[5];
  const double d = static_cast<double>(t[6]) / 100000.0 * x + static_cast<double>(t[7]) / 100000.0 * y + 1.0;
  *xo = static_cast<float>(nx / d);
  *yo = static_cast<float>(ny / d);
}

// Same model and same scaling as MapPerspectF, but the numerators are kept in double too.
void MapPerspectD(const double *t, double x, double y, double *xo, double *yo) {
  const double d = t[6] / 100000.0 * x + t[7] / 100000.0 * y + 1.0;
  *xo = (t[0] * x + t[1] * y + t[2]) / d;
  *yo = (t[3] * x + t[4] * y + t[5]) / d;
}

}  // namespace vlalign

namespace {

using vlalign::MapPerspectF;

// Expansion along the first row of a row-major 3 x 3 matrix.
double Det3(const double *m) {
  return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
         m[2] * (m[3] * m[7] - m[4] * m[6]);
}

// The matrix that takes the unit-square corners (1,0,0), (0,1,0), (0,0,1), (1,1,1) in
// homogeneous form to the four points; false when three of them are collinear.
bool SquareToQuad(const Punt &p1, const Punt &p2, const Punt &p3, const Punt &p4, double *c) {
  // The first three points become the columns, in homogeneous form.
  const double a[9] = {p1.x, p2.x, p3.x, p1.y, p2.y, p3.y, 1, 1, 1};
  double adj[9], v[3];
  // The adjugate stands in for the inverse, so v is the solution of a * v = p4 times det(a). The
  // common factor does no harm because homogeneous coordinates ignore scale, and a singular a
  // causes no division by zero here.
  calcAdj(a, adj);
  const double p4h[3] = {p4.x, p4.y, 1};
  MultMatrixVector(adj, p4h, v);
  // Scaling the columns leaves the first three points where they are, as a homogeneous column may
  // carry any factor, and makes (1,1,1) map to the fourth, since the columns now add up to a * v.
  for (int r = 0; r < 3; ++r)
    for (int col = 0; col < 3; ++col) c[r * 3 + col] = a[r * 3 + col] * v[col];
  // This determinant equals det(a) * v[0] * v[1] * v[2], and each v entry vanishes when p4 lies on
  // a line with two of the other points. One test therefore covers the four possible collinear
  // triples. For the square (0,0), (1000,0), (0,1000), (1000,1000), v is (-1e6, 1e6, 1e6) and the
  // result is -1e24.
  const double det = Det3(c);
  return det != 0 && std::isfinite(det);
}

bool AllFinite(const float *t, int n) {
  for (int i = 0; i < n; ++i)
    if (!std::isfinite(t[i])) return false;
  return true;
}

// Float to int for a cost sum: truncation, saturated.
int SaturatedCost(float sum) {
  // The limit is the largest float below 2^31. INT_MAX has no exact float and would round up to
  // 2^31, whose conversion to int is undefined.
  if (!(sum < 2147483520.0f)) return INT_MAX;  // also NaN
  return static_cast<int>(sum);
}

// Squared distance; callers take the root themselves or compare with a squared limit.
float Dist2(float ax, float ay, float bx, float by) {
  const float dx = ax - bx, dy = ay - by;
  return dx * dx + dy * dy;
}

// Corners of a mapped frame: top left, top right, bottom left, bottom right, named by where they
// were before mapping. A transform may turn or flip them, so tlx need not be less than trx.
struct Frame {
  float tlx, tly, trx, try_, blx, bly, brx, bry;
};

// Directions of the four sides in degrees, 90 for each side of an unmoved frame.
struct SideAngles {
  float left, right, bottom, top;
};

// Each side is measured at one of its corners: left and right against a horizontal through the
// bottom corner, top and bottom against a vertical through the left corner. The third point passed
// to angleBetweenVectors supplies that axis direction.
SideAngles SidesOf(const Frame &f, int iMax, int jMax) {
  SideAngles s;
  s.left = angleBetweenVectors(f.blx, f.bly, f.tlx, f.tly, static_cast<float>(iMax), f.bly);
  s.right = angleBetweenVectors(f.brx, f.bry, f.trx, f.try_, 0.0f, f.bry);
  s.bottom = angleBetweenVectors(f.blx, f.bly, f.brx, f.bry, f.blx, 0.0f);
  s.top = angleBetweenVectors(f.tlx, f.tly, f.trx, f.try_, f.tlx, static_cast<float>(jMax));
  return s;
}

// Downhill simplex over int costs; cost(vertex) gives the cost of nDim coefficients.
template <typename Cost>
void Simplex(int nDim, const float *init, int maxIter, float tolerance, Cost cost,
             float *result) {
  // A simplex in nDim dimensions has nDim + 1 vertices, so init must hold (nDim + 1) * nDim
  // floats, one vertex after another. They are copied, which leaves init unchanged and lets result
  // overlap it.
  const int nv = nDim + 1;
  std::vector<float> v(init, init + static_cast<size_t>(nv) * nDim);
  std::vector<int> c(nv);
  std::vector<float> m(nDim), r(nDim), e(nDim), k(nDim);
  for (int i = 0; i < nv; ++i) c[i] = cost(&v[static_cast<size_t>(i) * nDim]);
  // The vertex storage is not resized after this point, so the pointers handed out stay valid.
  auto vert = [&](int i) { return &v[static_cast<size_t>(i) * nDim]; };
  // Coefficients and cost change together here; a vertex moved without its cost would mislead the
  // next ranking.
  auto replace = [&](int i, const std::vector<float> &p, int pc) {
    std::copy(p.begin(), p.end(), vert(i));
    c[i] = pc;
  };
  int low = 0;
  bool found = false;
  for (int iter = 0; iter < maxIter && !found;) {
    low = 0;
    // Ranking starts from the first two vertices, so at least two must exist. With costs 5, 9, 7,
    // high starts at 1 and second at 0, and the scan then moves second to vertex 2.
    int high = c[1] > c[0] ? 1 : 0;
    int second = 1 - high;
    for (int i = 0; i < nv; ++i) {
      if (c[i] < c[low]) low = i;
      if (c[i] > c[high]) {
        // The former worst drops to second worst, so one pass is enough to find both.
        second = high;
        high = i;
      } else if (i != high && c[i] > c[second]) {
        second = i;
      }
    }
    // A cost of zero cannot be improved, so this becomes the last round.
    if (c[low] == 0) found = true;
    const double ch = c[high], cl = c[low];
    // Relative gap between worst and best cost. Costs 1001 and 1000 give 1 / 2001, about 0.0005:
    // close enough for a tolerance of 0.001 but not for 0.0001. The sum is formed in double since
    // two saturated int costs would overflow, and two zero costs are caught before they divide 0
    // by 0.
    const double spread = ch + cl == 0 ? 0.0 : std::fabs((ch - cl) / (ch + cl));
    if (spread < tolerance) {
      found = true;
      break;
    }
    // Centroid of the vertices other than the worst one. The candidates below lie on the line
    // through the worst vertex and this point.
    for (int d = 0; d < nDim; ++d) {
      double s = 0;
      for (int i = 0; i < nv; ++i)
        if (i != high) s += vert(i)[d];
      m[d] = static_cast<float>(s / nDim);
    }
    // Mirror image of the worst vertex. In one dimension, with the centroid at 10 and the worst at
    // 4, the reflection is 16, the expansion 22 and the contraction 7.
    for (int d = 0; d < nDim; ++d) r[d] = 2 * m[d] - vert(high)[d];
    const int cr = cost(r.data());
    // The reflection ties or beats the best vertex, so a step twice as long in that direction is
    // tried. It is kept when it beats the old best; otherwise the reflection is taken.
    if (cr <= c[low]) {
      for (int d = 0; d < nDim; ++d) e[d] = 2 * r[d] - m[d];
      const int ce = cost(e.data());
      if (ce < c[low])
        replace(high, e, ce);
      else
        replace(high, r, cr);
    } else if (cr < c[second]) {
      // Better than the second worst, so the new vertex will not be the worst one again in the
      // next round.
      replace(high, r, cr);
    } else {
      // Accepting a slightly better reflection first makes the contraction start from the better
      // side. In the example above the contracted point is then (10 + 16) / 2 = 13 instead of 7.
      if (cr < c[high]) replace(high, r, cr);
      for (int d = 0; d < nDim; ++d) k[d] = (m[d] + vert(high)[d]) * 0.5f;
      const int ck = cost(k.data());
      if (ck < c[high]) {
        replace(high, k, ck);
      } else {
        // No point on the line helped, so the whole simplex shrinks halfway toward the best
        // vertex. That vertex stays put, and the others need their costs computed anew.
        for (int i = 0; i < nv; ++i) {
          if (i == low) continue;
          for (int d = 0; d < nDim; ++d) vert(i)[d] = (vert(i)[d] + vert(low)[d]) * 0.5f;
          c[i] = cost(vert(i));
        }
      }
    }
    // Rounds are counted, not cost calls: a round takes one or two evaluations, or nDim + 2 when
    // it ends in a shrink.
    ++iter;
  }
  // Neither the replacement of the worst vertex nor a shrink touches low, so it still holds the
  // coefficients whose cost it was picked for.
  std::copy(vert(low), vert(low) + nDim, result);
}

// Zero matches are accepted: the costs are then all 0 and the fit returns its first start vertex.
// The lengths of the arrays cannot be checked here and are up to the caller.
bool FitArgsOk(int nDim, int needDim, int cntMatch, const void *a, const void *b, const void *c,
               const void *d, const float *init, const float *res) {
  return nDim >= needDim && cntMatch >= 0 && a && b && c && d && init && res;
}

}  // namespace

extern "C" {

// Coefficients 6 and 7 are written just for atmax == 8, so a six-element array is fine with other
// values.
VL_EXPORT void make_identity(float *trans, int atmax) {
  if (!trans) return;
  for (int i = 0; i < 6; ++i) trans[i] = 0;
  trans[0] = trans[4] = 1;
  if (atmax == 8) trans[6] = trans[7] = 0;
}

// An affine transform is a perspective one with denominator 1. The copy runs index by index, so
// both pointers may name the same eight-element array.
VL_EXPORT void convert_trans_6to8(const float *trans6, float *trans8) {
  for (int i = 0; i < 6; ++i) trans8[i] = trans6[i];
  trans8[6] = trans8[7] = 0;
}

// Row-major square matrices. mtrRes must not overlap an input, because elements written early are
// still needed for later sums.
VL_EXPORT int matrix_mult(int dim, const float *mtr1, const float *mtr2, float *mtrRes) {
  for (int i = 0; i < dim; ++i)
    for (int j = 0; j < dim; ++j) {
      float s = 0;
      for (int k = 0; k < dim; ++k) s += mtr1[i * dim + k] * mtr2[k * dim + j];
      mtrRes[i * dim + j] = s;
    }
  return dim;
}

// Transposed cofactors: s times d gives det(s) on the diagonal and 0 elsewhere. There is no
// division, so singular input works as well. Source and result must be different arrays.
VL_EXPORT void calcAdj(const double *s, double *d) {
  d[0] = s[4] * s[8] - s[5] * s[7];
  d[1] = s[2] * s[7] - s[1] * s[8];
  d[2] = s[1] * s[5] - s[2] * s[4];
  d[3] = s[5] * s[6] - s[3] * s[8];
  d[4] = s[0] * s[8] - s[2] * s[6];
  d[5] = s[2] * s[3] - s[0] * s[5];
  d[6] = s[3] * s[7] - s[4] * s[6];
  d[7] = s[1] * s[6] - s[0] * s[7];
  d[8] = s[0] * s[4] - s[1] * s[3];
}

// d must not be v, whose elements are read again for the later rows.
VL_EXPORT void MultMatrixVector(const double *m, const double *v, double *d) {
  for (int r = 0; r < 3; ++r) d[r] = m[r * 3] * v[0] + m[r * 3 + 1] * v[1] + m[r * 3 + 2] * v[2];
}

// Row-major product a * b; d must differ from both factors.
VL_EXPORT void MultMatrixMatrix(const double *a, const double *b, double *d) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      d[r * 3 + c] = a[r * 3] * b[c] + a[r * 3 + 1] * b[3 + c] + a[r * 3 + 2] * b[6 + c];
}

// Elimination with row pivoting, followed by back substitution. Both a and v are overwritten, so
// callers pass copies they can lose. Returns 1, or -1 for a singular system or a result that is
// not finite; in the latter case x has already been written.
VL_EXPORT int gauss_elim(int nDim, double *a, double *v, double *x) {
  if (nDim < 1 || !a || !v || !x) return -1;
  for (int k = 0; k < nDim - 1; ++k) {
    int piv = k;
    // The largest entry of the column becomes the pivot, which keeps the factors f at 1 or below
    // in size and limits rounding error.
    for (int r = k + 1; r < nDim; ++r)
      if (std::fabs(a[r * nDim + k]) > std::fabs(a[piv * nDim + k])) piv = r;
    if (piv != k) {
      // Columns left of k are finished and not read again, so the swap can start at k. The
      // right-hand side has to move along with its row.
      for (int c = k; c < nDim; ++c) std::swap(a[k * nDim + c], a[piv * nDim + c]);
      std::swap(v[k], v[piv]);
    }
    const double p = a[k * nDim + k];
    // The pivot is the largest in its column, so zero here means the column has nothing left to
    // eliminate with.
    if (p == 0) return -1;
    for (int r = k + 1; r < nDim; ++r) {
      const double f = a[r * nDim + k] / p;
      for (int c = k; c < nDim; ++c) a[r * nDim + c] -= f * a[k * nDim + c];
      v[r] -= f * v[k];
    }
  }
  // The last pivot decides too: a singular system must not come back as inf or NaN.
  if (a[(nDim - 1) * nDim + nDim - 1] == 0) return -1;
  // From the last row upward, since each unknown needs those with higher indices.
  for (int r = nDim - 1; r >= 0; --r) {
    double s = v[r];
    for (int c = r + 1; c < nDim; ++c) s -= a[r * nDim + c] * x[c];
    x[r] = s / a[r * nDim + r];
  }
  // Catches overflow from tiny pivots as well as NaN that came in with the input, which passes the
  // comparisons with zero.
  for (int r = 0; r < nDim; ++r)
    if (!std::isfinite(x[r])) return -1;
  return 1;
}

// Affine transform that takes A1..A3 exactly to B1..B3, up to rounding. Collinear A points make
// the system singular and give -1, and trans is written on success alone.
VL_EXPORT int calc_transform3(Punt A1, Punt B1, Punt A2, Punt B2, Punt A3, Punt B3,
                              float *trans) {
  const Punt a[3] = {A1, A2, A3}, b[3] = {B1, B2, B3};
  double m[36] = {0}, v[6], s[6];
  for (int i = 0; i < 3; ++i) {
    // Two equations per pair, one for x and one for y. The unknowns are ordered with the four
    // linear coefficients first and the two shifts last, so the shifts sit in columns 4 and 5.
    double *r1 = m + (2 * i) * 6, *r2 = m + (2 * i + 1) * 6;
    r1[0] = a[i].x;
    r1[1] = a[i].y;
    r1[4] = 1;
    r2[2] = a[i].x;
    r2[3] = a[i].y;
    r2[5] = 1;
    v[2 * i] = b[i].x;
    v[2 * i + 1] = b[i].y;
  }
  const int res = gauss_elim(6, m, v, s);
  if (res < 0) return res;
  // Back to the model's order, where each shift follows its own row: solver entries 0, 1, 4 and
  // then 2, 3, 5. A finite double can still become inf as a float, hence the test that follows.
  const float t[6] = {static_cast<float>(s[0]), static_cast<float>(s[1]), static_cast<float>(s[4]),
                      static_cast<float>(s[2]), static_cast<float>(s[3]), static_cast<float>(s[5])};
  if (!AllFinite(t, 6)) return -1;
  for (int i = 0; i < 6; ++i) trans[i] = t[i];
  return res;
}

// Perspective transform through four pairs, built by way of the unit square: back from the
// reference points to the square, then on to the current points. Three collinear points on either
// side give -1, and trans is left alone on failure.
VL_EXPORT int calc_transform4(Punt Ref1, Punt Cur1, Punt Ref2, Punt Cur2, Punt Ref3, Punt Cur3,
                              Punt Ref4, Punt Cur4, float *trans) {
  double c1[9], c2[9], adj1[9], m[9];
  if (!SquareToQuad(Ref1, Ref2, Ref3, Ref4, c1) || !SquareToQuad(Cur1, Cur2, Cur3, Cur4, c2))
    return -1;
  // The adjugate replaces the inverse of c1; the missing factor 1 / det(c1) cancels in the
  // division by m[8].
  calcAdj(c1, adj1);
  MultMatrixMatrix(c2, adj1, m);
  // The model fixes the last element at 1. It is zero when the reference origin (0,0) maps to
  // infinity, and such a transform cannot be stored in this form.
  const double n = m[8];
  if (n == 0 || !std::isfinite(n)) return -1;
  for (double &e : m) e /= n;
  const float t[8] = {static_cast<float>(m[0]), static_cast<float>(m[1]),
                      static_cast<float>(m[2]), static_cast<float>(m[3]),
                      static_cast<float>(m[4]), static_cast<float>(m[5]),
                      static_cast<float>(100000.0 * m[6]), static_cast<float>(100000.0 * m[7])};
  if (!AllFinite(t, 8)) return -1;
  for (int i = 0; i < 8; ++i) trans[i] = t[i];
  return 1;
}

// Iterative counterpart of calc_transform4. It starts from the affine transform through the first
// three pairs, with both denominator coefficients zero, and refines all eight parameters. If those
// three reference points are collinear there is no start and the call fails at once.
VL_EXPORT int calc_transform4_old(Punt Ref1, Punt Cur1, Punt Ref2, Punt Cur2, Punt Ref3,
                                  Punt Cur3, Punt Ref4, Punt Cur4, float *trans) {
  float aff[6];
  const int res = calc_transform3(Ref1, Cur1, Ref2, Cur2, Ref3, Cur3, aff);
  if (res < 0) return res;
  return NoThrow([&] {
    const Punt r[4] = {Ref1, Ref2, Ref3, Ref4}, c[4] = {Cur1, Cur2, Cur3, Cur4};
    int xr[4], yr[4], xc[4], yc[4];
    for (int i = 0; i < 4; ++i) {
      // The residual function reads int coordinates, so fractions are cut off here: 10.7 becomes
      // 10. The affine start above still used the full values.
      xr[i] = static_cast<int>(r[i].x);
      yr[i] = static_cast<int>(r[i].y);
      xc[i] = static_cast<int>(c[i].x);
      yc[i] = static_cast<int>(c[i].y);
    }
    AllPoints pts{xr, yr, xc, yc, nullptr, 0, 0, 0.0f, 0};
    double par[8] = {aff[0], aff[1], aff[2], aff[3], aff[4], aff[5], 0, 0};
    vlalign::lm_control_struct ctl = vlalign::lm_control_double;
    ctl.maxcall = 150;
    ctl.printflags = 0;
    vlalign::lm_status_struct st;
    // Eight parameters against eight residuals, an x and a y error for each of the four pairs.
    vlalign::lmmin(8, par, 8, &pts, evaluate_single_transform8, &ctl, &st,
                   vlalign::lm_printout_std);
    // Raised as the exception a failed allocation in this lambda would give, so NoThrow handles
    // both in one way.
    if (st.info == vlalign::kLmNoMemory) throw std::bad_alloc();
    // The fit works on the plain denominator coefficients; the model stores them x 100000.
    par[6] *= 100000.0;
    par[7] *= 100000.0;
    // Written before the verdict, so unlike calc_transform4 this leaves the rejected coefficients
    // in trans when the fit itself fails.
    for (int i = 0; i < 8; ++i) trans[i] = static_cast<float>(par[i]);
    // The negated comparison also rejects a NaN residual norm.
    return (st.info == vlalign::kLmBadInput || !(st.fnorm <= 10.0) || !AllFinite(trans, 8)) ? -1 : 1;
  });
}

// Maps the corners one by one. The outputs are the images of named corners, not a bounding box,
// and none of the pointers may be null.
VL_EXPORT void transformRectPerspectF(float xMin, float yMin, float xMax, float yMax,
                                      const float *t, float *tlx, float *tly, float *trx,
                                      float *try_, float *blx, float *bly, float *brx,
                                      float *bry) {
  MapPerspectF(t, xMin, yMin, tlx, tly);
  MapPerspectF(t, xMax, yMin, trx, try_);
  MapPerspectF(t, xMin, yMax, blx, bly);
  MapPerspectF(t, xMax, yMax, brx, bry);
}

VL_EXPORT void transformRectPerspectD(float xMin, float yMin, float xMax, float yMax,
                                      const double *t, float *tlx, float *tly, float *trx,
                                      float *try_, float *blx, float *bly, float *brx,
                                      float *bry) {
  // Corner order is top left, top right, bottom left, bottom right, matching the pointer tables
  // below.
  const float xs[4] = {xMin, xMax, xMin, xMax}, ys[4] = {yMin, yMin, yMax, yMax};
  float *ox[4] = {tlx, trx, blx, brx}, *oy[4] = {tly, try_, bly, bry};
  for (int i = 0; i < 4; ++i) {
    double x, y;
    vlalign::MapPerspectD(t, xs[i], ys[i], &x, &y);
    *ox[i] = static_cast<float>(x);
    *oy[i] = static_cast<float>(y);
  }
}

// Sends the corners of a 1000 x 1000 square through the transform and solves for the one that
// brings them back. Four pairs determine a perspective transform, so the size of the square does
// not limit where the inverse holds. The input is fully read before the result is written, so both
// may be the same array. Returns -1 when the mapped corners are degenerate.
VL_EXPORT int inverse_transform_perspect(const float *trans, float *inverseTrans) {
  Punt tl, tr, bl, br;
  transformRectPerspectF(0, 0, 1000, 1000, trans, &tl.x, &tl.y, &tr.x, &tr.y, &bl.x, &bl.y,
                         &br.x, &br.y);
  return calc_transform4(tl, Punt{0, 0}, tr, Punt{1000, 0}, bl, Punt{0, 1000}, br,
                         Punt{1000, 1000}, inverseTrans);
}

// Rotation plus shift, without scale, from two pairs. It writes six coefficients; an eight-element
// transform needs its last two set by the caller.
VL_EXPORT int trRot(Punt Ref1, Punt Ref2, Punt Cur1, Punt Cur2, float *trans) {
  // Reference points that share an x or y coordinate are refused, which also keeps the divisor n
  // above zero.
  if (Ref1.x == Ref2.x || Ref1.y == Ref2.y) return -1;
  const double dx = Ref1.x - Ref2.x, dy = Ref1.y - Ref2.y;
  const double n = dx * dx + dy * dy;
  const double cdx = Cur1.x - Cur2.x, cdy = Cur1.y - Cur2.y;
  // Cross product of the two difference vectors over the squared reference length: the sine of the
  // rotation when both vectors have equal length, otherwise the sine times their length ratio. The
  // ratio can push it past 1, where asin has no answer.
  const double s = (cdy * dx - cdx * dy) / n;
  if (!(s <= 1 && s >= -1)) return -1;
  const double aS = std::asin(s);
  const double c = (cdx * dx + cdy * dy) / n;
  double a = aS;
  if (c >= -1 && c <= 1) {
    const double aC = std::acos(c);
    if (!(std::fabs(aC) > std::fabs(aS))) a = aC;
  }
  const double ca = std::cos(a), sa = std::sin(a);
  trans[0] = static_cast<float>(ca);
  trans[1] = static_cast<float>(-sa);
  // The shifts are chosen so that Ref1 lands exactly on Cur1; the second pair influences the angle
  // alone.
  trans[2] = static_cast<float>(Cur1.x - Ref1.x * ca + Ref1.y * sa);
  trans[3] = static_cast<float>(sa);
  trans[4] = static_cast<float>(ca);
  trans[5] = static_cast<float>(Cur1.y - Ref1.x * sa - Ref1.y * ca);
  return 1;
}

// Sum of the absolute x and y errors over the pairs, as an int cost for Simplex. A pair that
// misses by 1.5 and 2 adds 3.5, and the fraction is dropped once at the end. positTrans counts
// floats, so it can select one transform within a larger array.
VL_EXPORT int calc_diff4trans(int nDim, int cntMatch, const float *trans, int positTrans,
                              const int *keyXref, const int *keyYref, const int *keyXcur,
                              const int *keyYcur) {
  (void)nDim;
  const float *t = trans + positTrans;
  float sum = 0;
  for (int i = 0; i < cntMatch; ++i) {
    const float x = static_cast<float>(keyXref[i]), y = static_cast<float>(keyYref[i]);
    const float xo = t[0] * x + t[1] * y + t[2], yo = t[3] * x + t[4] * y + t[5];
    sum += std::fabs(keyXcur[i] - xo) + std::fabs(keyYcur[i] - yo);
  }
  return SaturatedCost(sum);
}

// The perspective version of the same cost. A point whose denominator reaches zero makes the sum
// inf or NaN, which becomes INT_MAX, so the simplex moves away from such coefficients.
VL_EXPORT int calc_diff8trans(int nDim, int cntMatch, const float *trans, int positTrans,
                              const int *keyXref, const int *keyYref, const int *keyXcur,
                              const int *keyYcur) {
  (void)nDim;
  const float *t = trans + positTrans;
  float sum = 0;
  for (int i = 0; i < cntMatch; ++i) {
    float xo, yo;
    MapPerspectF(t, static_cast<float>(keyXref[i]), static_cast<float>(keyYref[i]), &xo, &yo);
    sum += std::fabs(keyXcur[i] - xo) + std::fabs(keyYcur[i] - yo);
  }
  return SaturatedCost(sum);
}

// initTransArr must hold nDim + 1 start transforms of nDim floats, not a single one. The result is
// 1 even when the rounds run out first, so the quality of the fit has to be judged by its cost.
VL_EXPORT int find_affine(int nDim, int cntMatch, const int *keyXref, const int *keyYref,
                          const int *keyXcur, const int *keyYcur, const float *initTransArr,
                          float *resTrans) {
  if (!FitArgsOk(nDim, 6, cntMatch, keyXref, keyYref, keyXcur, keyYcur, initTransArr, resTrans))
    return -1;
  return NoThrow([&] {
    // At most 15 rounds, so the result stays close to the start transforms.
    Simplex(nDim, initTransArr, 15, 0.001f,
            [&](const float *t) {
              return calc_diff4trans(nDim, cntMatch, t, 0, keyXref, keyYref, keyXcur, keyYcur);
            },
            resTrans);
    return 1;
  });
}

VL_EXPORT int find_transform(int nDim, int cntMatch, const int *keyXref, const int *keyYref,
                             const int *keyXcur, const int *keyYcur, const float *initTransArr,
                             float *resTrans) {
  if (!FitArgsOk(nDim, 8, cntMatch, keyXref, keyYref, keyXcur, keyYcur, initTransArr, resTrans))
    return -1;
  return NoThrow([&] {
    // Far more rounds and a ten times tighter tolerance than the affine fit; normally the
    // tolerance ends the search.
    Simplex(nDim, initTransArr, 150000, 0.0001f,
            [&](const float *t) {
              return calc_diff8trans(nDim, cntMatch, t, 0, keyXref, keyYref, keyXcur, keyYcur);
            },
            resTrans);
    return 1;
  });
}

// Angle at point 1 between the directions to points 2 and 3, in degrees from 0 to 180 and without
// a sign.
VL_EXPORT float angleBetweenVectors(float x1, float y1, float x2, float y2, float x3, float y3) {
  const float a = std::sqrt(Dist2(x2, y2, x1, y1));
  const float b = std::sqrt(Dist2(x3, y3, x1, y1));
  const float c2 = Dist2(x2, y2, x3, y3);
  // A side of zero length has no direction, and coordinates that are not finite have no angle;
  // both give 0 instead of NaN.
  if (!(a > 0 && b > 0) || !std::isfinite(a) || !std::isfinite(b) || !std::isfinite(c2))
    return 0.0f;
  // Law of cosines. Sides 3 and 4 with a squared opposite side of 25 give (9 + 16 - 25) / 24 = 0,
  // which is 90 degrees.
  float cosine = (a * a + b * b - c2) / (2 * a * b);
  // Rounding pushes the cosine of (nearly) straight or zero angles past +-1.
  if (cosine > 1.0f) cosine = 1.0f;
  if (cosine < -1.0f) cosine = -1.0f;
  return static_cast<float>(std::acos(cosine) * 180.0 / M_PI);
}

// Maps the frame through both transforms and reports, per corner, the squared distance and, per
// side, the difference in direction. A null transform1 stands for the unmoved frame; transform2 is
// required and uses the same scaled denominator coefficients. The last four outputs may be null,
// the others may not.
VL_EXPORT void getPerspectTransformDiff(int iMax, int jMax, const float *transform1,
                                        const double *transform2, float *distTopLeft,
                                        float *distTopRight, float *distBottomLeft,
                                        float *distBottomRight, float *angleDiffTop,
                                        float *angleDiffBottom, float *angleDiffLeft,
                                        float *angleDiffRight, float *angleTopLeft2,
                                        float *angleTopRight2, float *angleBottomRight2,
                                        float *angleBottomLeft2) {
  const float w = static_cast<float>(iMax), h = static_cast<float>(jMax);
  Frame s{0, 0, w, 0, 0, h, w, h}, t;
  if (transform1)
    transformRectPerspectF(0, 0, w, h, transform1, &s.tlx, &s.tly, &s.trx, &s.try_, &s.blx,
                           &s.bly, &s.brx, &s.bry);
  transformRectPerspectD(0, 0, w, h, transform2, &t.tlx, &t.tly, &t.trx, &t.try_, &t.blx, &t.bly,
                         &t.brx, &t.bry);
  *distTopLeft = Dist2(s.tlx, s.tly, t.tlx, t.tly);
  *distTopRight = Dist2(s.trx, s.try_, t.trx, t.try_);
  *distBottomLeft = Dist2(s.blx, s.bly, t.blx, t.bly);
  *distBottomRight = Dist2(s.brx, s.bry, t.brx, t.bry);
  // Without a first transform the frame is a plain rectangle, so its side angles are known.
  const SideAngles sa = transform1 ? SidesOf(s, iMax, jMax) : SideAngles{90, 90, 90, 90};
  const SideAngles ta = SidesOf(t, iMax, jMax);
  *angleDiffLeft = std::fabs(sa.left - ta.left);
  *angleDiffRight = std::fabs(sa.right - ta.right);
  *angleDiffBottom = std::fabs(sa.bottom - ta.bottom);
  *angleDiffTop = std::fabs(sa.top - ta.top);
  // Corner angles of the second frame, derived from its side directions. A rectangle gives 90 - 90
  // + 90 = 90 here, and the side terms cancel over the four corners so that they add up to 360.
  if (angleTopLeft2) *angleTopLeft2 = ta.top - ta.left + 90;
  if (angleTopRight2) *angleTopRight2 = 180 - ta.right - ta.top + 90;
  if (angleBottomRight2) *angleBottomRight2 = (180 - ta.bottom) - (180 - ta.right) + 90;
  if (angleBottomLeft2) *angleBottomLeft2 = ta.left - (180 - ta.bottom) + 90;
}

// Returns 0 when each corner and side is within its limit, otherwise a penalty that grows with the
// excess.
VL_EXPORT float perspectTransformTooDifferentAmount(int iMax, int jMax, const float *transform1,
                                                    const double *transform2,
                                                    float maxCornerDistance,
                                                    float maxAngleDifference) {
  float d[4], a[4];
  getPerspectTransformDiff(iMax, jMax, transform1, transform2, &d[0], &d[1], &d[2], &d[3], &a[0],
                           &a[1], &a[2], &a[3], nullptr, nullptr, nullptr, nullptr);
  // The distances are squared, so the limit is squared as well. A corner 13 pixels off with a
  // limit of 12 adds 169 - 144 = 25.
  const float maxD2 = maxCornerDistance * maxCornerDistance;
  float amount = 0;
  for (int i = 0; i < 4; ++i) {
    // A frame mapped to inf or NaN is as different as can be, not within tolerance.
    if (!std::isfinite(d[i]) || !std::isfinite(a[i])) return FLT_MAX;
    if (d[i] > maxD2) amount += d[i] - maxD2;
  }
  float angles = 0;
  for (int i = 0; i < 4; ++i)
    if (a[i] > maxAngleDifference) angles += a[i] - maxAngleDifference;
  // One degree of excess weighs as much as 30000 squared pixels, so half a degree adds 15000.
  return amount + 30000 * angles;
}

// Residual callback for lmmin with signed errors, x and y in separate slots, so m_dat is twice the
// number of pairs. Here par[6] and par[7] are the plain denominator coefficients, without the
// factor 100000 of the stored model.
VL_EXPORT void evaluate_single_transform8(const double *par, int m_dat, const void *data,
                                          double *fvec, int *info) {
  (void)info;
  const AllPoints *p = static_cast<const AllPoints *>(data);
  for (int i = 0; i < m_dat / 2; ++i) {
    const double x = p->xRef[i], y = p->yRef[i];
    const double d = par[6] * x + par[7] * y + 1.0;
    fvec[2 * i] = p->xCur[i] - (par[0] * x + par[1] * y + par[2]) / d;
    fvec[2 * i + 1] = p->yCur[i] - (par[3] * x + par[4] * y + par[5]) / d;
  }
}

// One residual per pair, so m_dat is the number of pairs here. Errors of 3 and 4 pixels combine to
// 7 / 1000 = 0.007.
VL_EXPORT void evaluate_transform6(const double *par, int m_dat, const void *data, double *fvec,
                                   int *info) {
  (void)info;
  const AllPoints *p = static_cast<const AllPoints *>(data);
  for (int i = 0; i < m_dat; ++i) {
    const double x = p->xRef[i], y = p->yRef[i];
    const double xo = par[0] * x + par[1] * y + par[2], yo = par[3] * x + par[4] * y + par[5];
    fvec[i] = (std::fabs(p->yCur[i] - yo) + std::fabs(p->xCur[i] - xo)) / 1000.0;
  }
}

}  // extern "C"
