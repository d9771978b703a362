// The 3x3 algebra shared by the single- and double-precision matrices: one order of operations
// for both, carried out in the element type T.
#pragma once

#include <cmath>

namespace TmEngine {
namespace matrix3 {

// Writes the inverse of pM to pOut and returns true; false (pOut untouched) when the
// determinant is zero or not a number. pOut may be pM.
template <typename T>
bool Inverse(const T pM[9], T pOut[9]) {
  const T a = pM[0], b = pM[1], c = pM[2];
  const T d = pM[3], e = pM[4], f = pM[5];
  const T g = pM[6], h = pM[7], i = pM[8];
  const T k1 = e * i - h * f;
  const T k2 = f * g - i * d;
  const T k3 = h * d - e * g;
  const T det = a * k1 + b * k2 + c * k3;
  if (det == T(0) || std::isnan(det)) return false;
  const T t = T(1) / det;
  const T r[9] = {k1 * t, (h * c - i * b) * t, (f * b - e * c) * t, k2 * t, (i * a - g * c) * t,
                  (d * c - f * a) * t, k3 * t, (g * b - h * a) * t, (e * a - d * b) * t};
  for (int k = 0; k < 9; ++k) pOut[k] = r[k];
  return true;
}

// pOut = pA x pB, each element summed over k in order 0, 1, 2. pOut must be neither operand.
template <typename T>
void Product(const T pA[9], const T pB[9], T pOut[9]) {
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col)
      pOut[3 * row + col] =
          pA[3 * row] * pB[col] + pA[3 * row + 1] * pB[3 + col] + pA[3 * row + 2] * pB[6 + col];
}

template <typename T>
bool Equal(const T pA[9], const T pB[9]) {
  for (int i = 0; i < 9; ++i)
    if (pA[i] != pB[i]) return false;
  return true;
}

}  // namespace matrix3
}  // namespace TmEngine
