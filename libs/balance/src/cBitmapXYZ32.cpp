/*
 * Stores three floats per pixel in one padded block and copies them in, turns them into bytes or
 * transforms them in place. Both constructors allocate through AllocBitmapData, which sets
 * fStride; the copying one then fills the block through CopyFromXYZ32. No colour space is kept, so
 * nothing here checks whether the samples are XYZ or linear colour.
 */
#include "cBitmapXYZ32.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "cBitmapPixels.h"
#include "cException.h"
#include "cImageUtils.h"
#include "cMemUtils.h"

namespace TmEngine {

// Twelve bytes are three 4-byte floats. The padded stride is therefore a multiple of 4, which lets
// rows be stepped in whole floats.
float* cBitmapXYZ32::AllocBitmapData(int pWidth, int pHeight, int& pStride) {
  if (pWidth < 1) TM_THROW(cArgumentException, "Argument pWidth must be greater than zero.");
  if (pHeight < 1) TM_THROW(cArgumentException, "Argument pHeight must be greater than zero.");
  void* block = cMemUtils::BitmapAlloc(pWidth, pHeight, 12, pStride);
  if (block == nullptr) TM_THROW(cOutOfMemoryException, "Cannot alloc bitmap array.");
  return static_cast<float*>(block);
}

void cBitmapXYZ32::FreeBitmapData(float* pXYZ32) {
  if (pXYZ32 == nullptr) TM_THROW(cArgumentNullException, "Argument 'pXYZ32' cannot be null.");
  cMemUtils::BitmapFree(pXYZ32);
}

cBitmapXYZ32::cBitmapXYZ32(int pWidth, int pHeight) : fData(nullptr) {
  if (pWidth < 1) TM_THROW(cArgumentException, "Argument pWidth must be greater than zero.");
  if (pHeight < 1) TM_THROW(cArgumentException, "Argument pHeight must be greater than zero.");
  fWidth = pWidth;
  fHeight = pHeight;
  // Allocation is the last step, so no later failure could leak the block and no guard is needed.
  fData = AllocBitmapData(pWidth, pHeight, fStride);
}

cBitmapXYZ32::cBitmapXYZ32(const cBitmapXYZ32* pFrom) : fData(nullptr) {
  if (pFrom == nullptr) TM_THROW(cArgumentNullException, "Argument pFrom cannot be null.");
  fWidth = pFrom->fWidth;
  fHeight = pFrom->fHeight;
  // The new block gets its own fStride; the source's stride is used only for reading.
  fData = AllocBitmapData(fWidth, fHeight, fStride);
  // A throw from the copy would skip the destructor, so the guard releases the block.
  pixels::DoOrFree(fData, FreeBitmapData,
                   [&] { CopyFromXYZ32(pFrom->fWidth, pFrom->fHeight, pFrom->fStride, pFrom->fData); });
}

cBitmapXYZ32::~cBitmapXYZ32() { pixels::Release(fData); }

void cBitmapXYZ32::CopyFromXYZ32(int pFromWidth, int pFromHeight, int pFromStride, const float* pFromXYZ32) {
  if (pFromWidth != fWidth)
    TM_THROW(cArgumentException, "Argument pFromWidth must be equal to this->fWidth.");
  if (pFromHeight != fHeight)
    TM_THROW(cArgumentException, "Argument pFromHeight must be equal to this->fHeight.");
  if (pFromStride < 12 * fWidth)
    TM_THROW(cArgumentException, "Argument pFromStride must be greater than or equal to 12*this->fWidth.");
  if (pFromXYZ32 == nullptr) TM_THROW(cArgumentNullException, "Argument pFromXYZ32 cannot be null.");
  // Source rows start at whole floats.
  pixels::CopyRows(fData, fStride, pFromXYZ32, pFromStride, 4 * static_cast<size_t>(pFromStride / 4), fHeight,
                   12 * static_cast<size_t>(fWidth));
}

void cBitmapXYZ32::BGRFloatToBGR8Data(int pToWidth, int pToHeight, int pToStride,
                                      unsigned char* pToBGR8) const {
  if (pToWidth != fWidth) TM_THROW(cArgumentException, "Argument pToWidth must be equal to  this->fWidth.");
  if (pToHeight != fHeight)
    TM_THROW(cArgumentException, "Argument pToHeight must be equal to  this->fHeight.");
  if (pToBGR8 == nullptr) TM_THROW(cArgumentNullException, "Argument pToBGR8 cannot be null.");
  // A destination row shorter than the pixels (or a negative stride) would write outside the
  // caller's buffer.
  if (pToStride < 3 * fWidth)
    TM_THROW(cArgumentException, "Argument pToStride must be greater than or equal to 3*this->fWidth.");
  // src is a float pointer, so its step is the byte stride divided by 4, while dst steps in bytes.
  const size_t srcStep = static_cast<size_t>(fStride / 4);
  const int samples = 3 * fWidth;
  for (int y = 0; y < fHeight; ++y) {
    const float* src = fData + static_cast<size_t>(y) * srcStep;
    unsigned char* dst = pToBGR8 + static_cast<size_t>(y) * pToStride;
    for (int i = 0; i < samples; ++i) {
      const float v = src[i];
      unsigned char out;
      // The NaN test is needed because NaN fails both range comparisons and would reach the int
      // cast, where the result is undefined. Infinities are caught by the comparisons. Exactly 0
      // and 1 reach the last branch and give 0 and 255; 0.5 gives 127.5, cut to 127.
      if (v < 0.0f || std::isnan(v))
        out = 0;
      else if (v > 1.0f)
        out = 255;
      else
        out = static_cast<unsigned char>(static_cast<int>(v * 255.0f));
      dst[i] = out;
    }
  }
}

// The old samples are overwritten, so a caller that still needs them must first make a copy with
// the pointer constructor.
void cBitmapXYZ32::Transform(cMatrix33 pMatrix) { cImageUtils::TransformInPlace(this, pMatrix); }

}  // namespace TmEngine
