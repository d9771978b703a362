// Small single-precision algebra of the engine: chromaticities, colour triples and 3x3 matrices.
// All are passed and returned by value.
#pragma once

namespace TmEngine {

class cMatrixD33;

class cVector2 {
 public:
  cVector2() : x(0.0f), y(0.0f) {}
  cVector2(float pX, float pY) : x(pX), y(pY) {}
  bool operator==(const cVector2& p) const { return x == p.x && y == p.y; }
  bool operator!=(const cVector2& p) const { return !(*this == p); }

  float x;
  float y;
};

class cVector3 {
 public:
  cVector3() : x(0.0f), y(0.0f), z(0.0f) {}
  cVector3(float pX, float pY, float pZ) : x(pX), y(pY), z(pZ) {}
  float operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }
  bool operator==(const cVector3& p) const { return x == p.x && y == p.y && z == p.z; }
  bool operator!=(const cVector3& p) const { return !(*this == p); }

  float x;
  float y;
  float z;
};

// Nine floats, row-major: element (row i, column j) at index 3i + j. Applied to column vectors:
// out_i = m[3i] a + m[3i+1] b + m[3i+2] c, summed left to right in single precision.
class cMatrix33 {
 public:
  cMatrix33();  // all zero
  cMatrix33(float p00, float p01, float p02, float p10, float p11, float p12, float p20, float p21,
            float p22);
  explicit cMatrix33(const float pElements[9]);
  explicit cMatrix33(const cMatrixD33& pFrom);  // each element narrowed to float

  static cMatrix33 Identity();

  float& operator()(int pRow, int pCol) { return m[3 * pRow + pCol]; }
  float operator()(int pRow, int pCol) const { return m[3 * pRow + pCol]; }
  float& operator[](int pIndex) { return m[pIndex]; }
  float operator[](int pIndex) const { return m[pIndex]; }
  const float* Data() const { return m; }

  // Writes the inverse and returns true; returns false and leaves pInverse untouched when the
  // determinant is zero or not a number.
  bool GetInverse(cMatrix33& pInverse) const;

  // Product this x p: element (r, c) = sum over k of this(r, k) p(k, c), k in order 0, 1, 2.
  cMatrix33 operator*(const cMatrix33& p) const;
  cVector3 operator*(const cVector3& p) const;
  bool operator==(const cMatrix33& p) const;
  bool operator!=(const cMatrix33& p) const { return !(*this == p); }

  float m[9];
};

}  // namespace TmEngine
