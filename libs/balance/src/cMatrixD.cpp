#include "cMatrixD.h"

#include <cmath>

namespace TmEngine {

cMatrixD33::cMatrixD33() : m{0, 0, 0, 0, 0, 0, 0, 0, 0} {}

cMatrixD33::cMatrixD33(double p00, double p01, double p02, double p10, double p11, double p12, double p20,
                       double p21, double p22)
    : m{p00, p01, p02, p10, p11, p12, p20, p21, p22} {}

cMatrixD33 cMatrixD33::Identity() { return cMatrixD33(1, 0, 0, 0, 1, 0, 0, 0, 1); }

cMatrixD33 cMatrixD33::Diagonal(double p0, double p1, double p2) {
  return cMatrixD33(p0, 0, 0, 0, p1, 0, 0, 0, p2);
}

bool cMatrixD33::GetInverse(cMatrixD33& pInverse) const {
  const double a = m[0], b = m[1], c = m[2];
  const double d = m[3], e = m[4], f = m[5];
  const double g = m[6], h = m[7], i = m[8];
  const double k1 = e * i - h * f;
  const double k2 = f * g - i * d;
  const double k3 = h * d - e * g;
  const double det = a * k1 + b * k2 + c * k3;
  if (det == 0.0 || std::isnan(det)) return false;
  const double t = 1.0 / det;
  pInverse = cMatrixD33(k1 * t, (h * c - i * b) * t, (f * b - e * c) * t, k2 * t, (i * a - g * c) * t,
                        (d * c - f * a) * t, k3 * t, (g * b - h * a) * t, (e * a - d * b) * t);
  return true;
}

cMatrixD33 cMatrixD33::operator*(const cMatrixD33& p) const {
  cMatrixD33 r;
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col)
      r.m[3 * row + col] =
          m[3 * row] * p.m[col] + m[3 * row + 1] * p.m[3 + col] + m[3 * row + 2] * p.m[6 + col];
  return r;
}

void cMatrixD33::Apply(const double p[3], double pOut[3]) const {
  double o0 = m[0] * p[0] + m[1] * p[1] + m[2] * p[2];
  double o1 = m[3] * p[0] + m[4] * p[1] + m[5] * p[2];
  double o2 = m[6] * p[0] + m[7] * p[1] + m[8] * p[2];
  pOut[0] = o0;
  pOut[1] = o1;
  pOut[2] = o2;
}

bool cMatrixD33::operator==(const cMatrixD33& p) const {
  for (int i = 0; i < 9; ++i)
    if (m[i] != p.m[i]) return false;
  return true;
}

}  // namespace TmEngine
