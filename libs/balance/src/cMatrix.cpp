#include "cMatrix.h"

#include <cmath>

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

bool cMatrix33::GetInverse(cMatrix33& pInverse) const {
  const float a = m[0], b = m[1], c = m[2];
  const float d = m[3], e = m[4], f = m[5];
  const float g = m[6], h = m[7], i = m[8];
  const float k1 = e * i - h * f;
  const float k2 = f * g - i * d;
  const float k3 = h * d - e * g;
  const float det = a * k1 + b * k2 + c * k3;
  if (det == 0.0f || std::isnan(det)) return false;
  const float t = 1.0f / det;
  pInverse = cMatrix33(k1 * t, (h * c - i * b) * t, (f * b - e * c) * t, k2 * t, (i * a - g * c) * t,
                       (d * c - f * a) * t, k3 * t, (g * b - h * a) * t, (e * a - d * b) * t);
  return true;
}

cMatrix33 cMatrix33::operator*(const cMatrix33& p) const {
  cMatrix33 r;
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col)
      r.m[3 * row + col] =
          m[3 * row] * p.m[col] + m[3 * row + 1] * p.m[3 + col] + m[3 * row + 2] * p.m[6 + col];
  return r;
}

cVector3 cMatrix33::operator*(const cVector3& p) const {
  return cVector3(m[0] * p.x + m[1] * p.y + m[2] * p.z, m[3] * p.x + m[4] * p.y + m[5] * p.z,
                  m[6] * p.x + m[7] * p.y + m[8] * p.z);
}

bool cMatrix33::operator==(const cMatrix33& p) const {
  for (int i = 0; i < 9; ++i)
    if (m[i] != p.m[i]) return false;
  return true;
}

}  // namespace TmEngine
