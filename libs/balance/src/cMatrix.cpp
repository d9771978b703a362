/*
 * Builds 3x3 float matrices and applies them to vectors; inversion, matrix products and equality
 * are delegated to the matrix3 functions, which work on the bare element arrays.
 */
#include "cMatrix.h"

#include "cMatrix3Ops.h"

#include "cMatrixD.h"

namespace TmEngine {

cMatrix33::cMatrix33() : m{0, 0, 0, 0, 0, 0, 0, 0, 0} {}

cMatrix33::cMatrix33(float p00, float p01, float p02, float p10, float p11, float p12, float p20, float p21,
                     float p22)
    : m{p00, p01, p02, p10, p11, p12, p20, p21, p22} {}

cMatrix33::cMatrix33(const float pElements[9]) {
  for (int i = 0; i < 9; ++i) m[i] = pElements[i];
}

cMatrix33::cMatrix33(const cMatrixD33& pFrom) {
  for (int i = 0; i < 9; ++i) m[i] = static_cast<float>(pFrom.m[i]);
}

cMatrix33 cMatrix33::Identity() { return cMatrix33(1, 0, 0, 0, 1, 0, 0, 0, 1); }

bool cMatrix33::GetInverse(cMatrix33& pInverse) const { return matrix3::Inverse(m, pInverse.m); }

cMatrix33 cMatrix33::operator*(const cMatrix33& p) const {
  // The product goes into a separate matrix, so neither operand changes and a = a * b works.
  cMatrix33 r;
  matrix3::Product(m, p.m, r.m);
  return r;
}

cVector3 cMatrix33::operator*(const cVector3& p) const {
  // Each component is one row times p: the row (1, 2, 3) with p = (1, 1, 2) gives 1 + 2 + 6 = 9.
  return cVector3(m[0] * p.x + m[1] * p.y + m[2] * p.z, m[3] * p.x + m[4] * p.y + m[5] * p.z,
                  m[6] * p.x + m[7] * p.y + m[8] * p.z);
}

bool cMatrix33::operator==(const cMatrix33& p) const { return matrix3::Equal(m, p.m); }

}  // namespace TmEngine
