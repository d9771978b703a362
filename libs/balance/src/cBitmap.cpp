#include "cBitmap.h"

#include "cException.h"

namespace TmEngine {

cBitmap::~cBitmap() {}

int cBitmap::GetStride() const { return fStride; }

void cBitmap::SwapWidthHeight() {
  TM_THROW(cInvalidOperationException, "SwapWidthHeight() is not implemented for this class.");
}

cBitmapLDR::~cBitmapLDR() {
  delete fColorSpace;
  fColorSpace = nullptr;
}

void cBitmapLDR::AssignColorSpace(cColorSpace* pColorSpace) {
  if (pColorSpace == nullptr) TM_THROW(cArgumentNullException, "Argument pColorSpace cannot be null.");
  // Clone before releasing the old space: a failed clone keeps the bitmap whole, and assigning
  // the bitmap's own space does not read freed memory.
  cColorSpace* copy = pColorSpace->Clone();
  delete fColorSpace;
  fColorSpace = copy;
}

void cBitmapLDR::AssignColorSpace(eColorSpaceID pID) {
  cColorSpace* space = cColorSpace::FromID(pID);
  delete fColorSpace;
  fColorSpace = space;
}

void cBitmapLDR::GetWhiteBalance(float* pX, float* pY) {
  if (pX == nullptr) TM_THROW(cArgumentNullException, "Argument pX cannot be null.");
  if (pY == nullptr) TM_THROW(cArgumentNullException, "Argument pY cannot be null.");
  const cVector2 white = fColorSpace->GetWhiteBalance();
  *pX = white.x;
  *pY = white.y;
}

}  // namespace TmEngine
