// Double-precision 3x3 matrix, the layout of cMatrix33 with doubles; every colour-space
// derivation runs in it.
#pragma once

namespace TmEngine {

class cMatrixD33 {
 public:
  cMatrixD33();  // all zero
  cMatrixD33(double p00, double p01, double p02, double p10, double p11, double p12, double p20, double p21,
             double p22);

  static cMatrixD33 Identity();
  static cMatrixD33 Diagonal(double p0, double p1, double p2);

  double& operator()(int pRow, int pCol) { return m[3 * pRow + pCol]; }
  double operator()(int pRow, int pCol) const { return m[3 * pRow + pCol]; }
  double& operator[](int pIndex) { return m[pIndex]; }
  double operator[](int pIndex) const { return m[pIndex]; }

  // Writes the inverse and returns true; false (pInverse untouched) when singular.
  bool GetInverse(cMatrixD33& pInverse) const;

  cMatrixD33 operator*(const cMatrixD33& p) const;
  // Applies the matrix to the column (p0, p1, p2), writing the three results to pOut.
  void Apply(const double p[3], double pOut[3]) const;
  bool operator==(const cMatrixD33& p) const;
  bool operator!=(const cMatrixD33& p) const { return !(*this == p); }

  double m[9];
};

}  // namespace TmEngine
