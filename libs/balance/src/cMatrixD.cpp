/*
 * Carries out the double-precision 3x3 algebra, stored row by row in m, by handing inverse,
 * product and comparison to the matrix3 templates.
 */
#include "cMatrixD.h"

#include "cMatrix3Ops.h"

namespace TmEngine {

cMatrixD33::cMatrixD33() : m{0, 0, 0, 0, 0, 0, 0, 0, 0} {}

cMatrixD33::cMatrixD33(double p00, double p01, double p02, double p10, double p11, double p12, double p20,
                       double p21, double p22)
    : m{p00, p01, p02, p10, p11, p12, p20, p21, p22} {}

cMatrixD33 cMatrixD33::Identity() { return cMatrixD33(1, 0, 0, 0, 1, 0, 0, 0, 1); }

cMatrixD33 cMatrixD33::Diagonal(double p0, double p1, double p2) {
  return cMatrixD33(p0, 0, 0, 0, p1, 0, 0, 0, p2);
}

bool cMatrixD33::GetInverse(cMatrixD33& pInverse) const { return matrix3::Inverse(m, pInverse.m); }

cMatrixD33 cMatrixD33::operator*(const cMatrixD33& p) const {
  // A separate result, because Product still reads its operands while it writes.
  cMatrixD33 r;
  matrix3::Product(m, p.m, r.m);
  return r;
}

void cMatrixD33::Apply(const double p[3], double pOut[3]) const {
  // All three sums finish before the first store, so pOut may be the same array as p.
  double o0 = m[0] * p[0] + m[1] * p[1] + m[2] * p[2];
  double o1 = m[3] * p[0] + m[4] * p[1] + m[5] * p[2];
  double o2 = m[6] * p[0] + m[7] * p[1] + m[8] * p[2];
  pOut[0] = o0;
  pOut[1] = o1;
  pOut[2] = o2;
}

bool cMatrixD33::operator==(const cMatrixD33& p) const { return matrix3::Equal(m, p.m); }

}  // namespace TmEngine
