/*
 * Validates sizes, gets one pixel block per bitmap from cMemUtils and hands it to pixels::Release
 * when the object is destroyed. The static pair AllocBitmapData and FreeBitmapData serves code
 * that wants a bare block without an object.
 */
#include "cBitmapY32.h"

#include "cBitmapPixels.h"
#include "cException.h"
#include "cMemUtils.h"

namespace TmEngine {

float* cBitmapY32::AllocBitmapData(int pWidth, int pHeight, int& pStride) {
  if (pWidth < 1) TM_THROW(cArgumentException, "Argument pWidth must be greater than zero.");
  if (pHeight < 1) TM_THROW(cArgumentException, "Argument pHeight must be greater than zero.");
  void* block = cMemUtils::BitmapAlloc(pWidth, pHeight, 4, pStride);
  if (block == nullptr) TM_THROW(cOutOfMemoryException, "Cannot alloc bitmap array.");
  return static_cast<float*>(block);
}

void cBitmapY32::FreeBitmapData(float* pY32) {
  if (pY32 == nullptr) TM_THROW(cArgumentNullException, "Argument 'pY32' cannot be null.");
  cMemUtils::BitmapFree(pY32);
}

cBitmapY32::cBitmapY32(int pWidth, int pHeight) : fData(nullptr) {
  if (pWidth < 1) TM_THROW(cArgumentException, "Argument pWidth must be greater than zero.");
  if (pHeight < 1) TM_THROW(cArgumentException, "Argument pHeight must be greater than zero.");
  fWidth = pWidth;
  fHeight = pHeight;
  // A failed allocation throws instead of storing null, so a constructed bitmap has its block;
  // fStride is filled through the reference.
  fData = AllocBitmapData(pWidth, pHeight, fStride);
}

cBitmapY32::~cBitmapY32() { pixels::Release(fData); }

}  // namespace TmEngine
