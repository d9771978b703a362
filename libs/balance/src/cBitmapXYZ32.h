// Three-channel float bitmap in one block (12 bytes per pixel). The meaning of the samples
// (connection-space XYZ, or linear blue, green, red) is the filling code's.
#pragma once

#include "cBitmap.h"

namespace TmEngine {

class cBitmapXYZ32 : public cBitmap {
 public:
  cBitmapXYZ32(int pWidth, int pHeight);
  explicit cBitmapXYZ32(const cBitmapXYZ32* pFrom);
  virtual ~cBitmapXYZ32();

  float* GetImageData() const { return fData; }

  void CopyFromXYZ32(int pFromWidth, int pFromHeight, int pFromStride, const float* pFromXYZ32);
  // Each float to one byte (0 below 0 or not a number, 255 above 1, else trunc(v * 255)), in the
  // order of the float samples.
  void BGRFloatToBGR8Data(int pToWidth, int pToHeight, int pToStride, unsigned char* pToBGR8) const;
  // Applies the matrix to every pixel in place.
  void Transform(cMatrix33 pMatrix);

  static float* AllocBitmapData(int pWidth, int pHeight, int& pStride);
  static void FreeBitmapData(float* pXYZ32);

 protected:
  float* fData;

  friend class cImageUtils;
};

}  // namespace TmEngine
