// One-channel float bitmap in one block.
#pragma once

#include "cBitmap.h"

namespace TmEngine {

// Owns fData from construction to destruction. GetImageData only lends the pointer, so it must not
// outlive the bitmap.
class cBitmapY32 : public cBitmap {
 public:
  cBitmapY32(int pWidth, int pHeight);
  virtual ~cBitmapY32();

  float* GetImageData() const { return fData; }

  static float* AllocBitmapData(int pWidth, int pHeight, int& pStride);
  static void FreeBitmapData(float* pY32);

 protected:
  float* fData;

  friend class cImageUtils;
};

}  // namespace TmEngine
