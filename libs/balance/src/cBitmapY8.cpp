/*
 * Holds an 8-bit grey image in one block and converts between it and interleaved BGR.
 * FromBitmapLDR picks FromBGR8 or FromBGR16 by sample size; both check their arguments, construct
 * the result and let GreyRows fill it. Halve builds a half-size image, and CopyToBGR8 writes grey
 * back out as three equal channels. Rows are addressed through the stride, since they may be
 * longer than the pixels they hold.
 */
#include "cBitmapY8.h"

#include <cstdint>
#include <cstring>
#include <memory>

#include "cBitmapPixels.h"
#include "cException.h"
#include "cMemUtils.h"

namespace TmEngine {

unsigned char* cBitmapY8::AllocBitmapData(int pWidth, int pHeight, int& pStride) {
  if (pWidth < 1) TM_THROW(cArgumentException, "Argument pWidth must be greater than zero.");
  if (pHeight < 1) TM_THROW(cArgumentException, "Argument pHeight must be greater than zero.");
  void* block = cMemUtils::BitmapAlloc(pWidth, pHeight, 1, pStride);
  if (block == nullptr) TM_THROW(cOutOfMemoryException, "Out of memory while allocating bitmap array.");
  return static_cast<unsigned char*>(block);
}

void cBitmapY8::FreeBitmapData(unsigned char* pY8) {
  if (pY8 == nullptr) TM_THROW(cArgumentNullException, "Argument 'pY8' cannot be null.");
  cMemUtils::BitmapFree(pY8);
}

cBitmapY8::cBitmapY8(int pWidth, int pHeight) : fData(nullptr) {
  if (pWidth < 1) TM_THROW(cArgumentException, "Argument pWidth must be greater than zero.");
  if (pHeight < 1) TM_THROW(cArgumentException, "Argument pHeight must be greater than zero.");
  fWidth = pWidth;
  fHeight = pHeight;
  // fStride is set here through the reference, so row addressing is valid only after this call. If
  // it throws, fData is still null and no block is left behind.
  fData = AllocBitmapData(pWidth, pHeight, fStride);
}

cBitmapY8::~cBitmapY8() { pixels::Release(fData); }

// The destination must match this bitmap's size exactly, as nothing is scaled or clipped.
// pDstStride is in bytes, and any padding past 3 * fWidth is left untouched.
void cBitmapY8::CopyToBGR8(unsigned char* pDstBGR8, int pDstWidth, int pDstHeight, int pDstStride) const {
  if (pDstBGR8 == nullptr) TM_THROW(cArgumentNullException, "Argument pDstBGR8 cannot be null.");
  if (pDstWidth != fWidth) TM_THROW(cArgumentException, "Argument pDstWidth must be equal to this->fWidth.");
  if (pDstHeight != fHeight)
    TM_THROW(cArgumentException, "Argument pDstHeight must be equal to this->fHeight.");
  if (pDstStride < 3 * fWidth)
    TM_THROW(cArgumentException, "Argument pDstStride must be greater than or equal to 3*pDstWidth.");
  for (int y = 0; y < fHeight; ++y) {
    const unsigned char* src = fData + static_cast<size_t>(y) * fStride;
    unsigned char* dst = pDstBGR8 + static_cast<size_t>(y) * pDstStride;
    for (int x = 0; x < fWidth; ++x) {
      dst[3 * x] = src[x];
      dst[3 * x + 1] = src[x];
      dst[3 * x + 2] = src[x];
    }
  }
}

namespace {

// Grey of each BGR pixel: the weights sum to 65536, so a shift by pShift (16 for 8-bit samples,
// 24 for 16-bit ones) leaves an 8-bit value. Source rows are pSrcStep samples apart.
template <int pShift, typename TSample>
void GreyRows(const TSample* pSrc, size_t pSrcStep, unsigned char* pDst, int pDstStride, int pWidth, int pHeight) {
  for (int y = 0; y < pHeight; ++y) {
    const TSample* src = pSrc + static_cast<size_t>(y) * pSrcStep;
    unsigned char* dst = pDst + static_cast<size_t>(y) * pDstStride;
    for (int x = 0; x < pWidth; ++x) {
      // Widening to 32 unsigned bits is what lets the sum fit: 16-bit white gives 65535 * 65535 =
      // 4294836225, just below 2^32.
      const uint32_t b = src[3 * x], g = src[3 * x + 1], r = src[3 * x + 2];
      // Truncates, never rounds. Pure 8-bit red (0, 0, 255) gives 19595 * 255 = 4996725, and
      // shifted by 16 that is 76. White in 16 bits, shifted by 24, gives 255.
      dst[x] = static_cast<unsigned char>((7471u * b + 38469u * g + 19595u * r) >> pShift);
    }
  }
}

}  // namespace

cBitmapY8* cBitmapY8::FromBGR8(unsigned char* pSrcBGR8, int pSrcWidth, int pSrcHeight, int pSrcStride) {
  if (pSrcBGR8 == nullptr) TM_THROW(cArgumentNullException, "Argument pSrcBGR8 cannot be null.");
  if (pSrcWidth < 1) TM_THROW(cArgumentException, "Argument pSrcWidth must be greater than zero.");
  if (pSrcHeight < 1) TM_THROW(cArgumentException, "Argument pSrcHeight must be greater than zero.");
  // Compared in 64 bits because 3 * pSrcWidth would overflow an int for widths above 715827882.
  if (static_cast<int64_t>(pSrcStride) < 3 * static_cast<int64_t>(pSrcWidth))
    TM_THROW(cArgumentException, "Argument pSrcStride must be greater than or equal to 3*pSrcWidth.");
  cBitmapY8* grey = new cBitmapY8(pSrcWidth, pSrcHeight);
  GreyRows<16>(pSrcBGR8, static_cast<size_t>(pSrcStride), grey->fData, grey->fStride, pSrcWidth, pSrcHeight);
  return grey;
}

cBitmapY8* cBitmapY8::FromBGR16(unsigned short* pSrcBGR16, int pSrcWidth, int pSrcHeight, int pSrcStride) {
  if (pSrcBGR16 == nullptr) TM_THROW(cArgumentNullException, "Argument pSrcBGR16 cannot be null.");
  if (pSrcWidth < 1) TM_THROW(cArgumentException, "Argument pSrcWidth must be greater than zero.");
  if (pSrcHeight < 1) TM_THROW(cArgumentException, "Argument pSrcHeight must be greater than zero.");
  // The stride is in bytes although the pointer is to 16-bit samples: three samples of two bytes
  // make 6 bytes per pixel.
  if (static_cast<int64_t>(pSrcStride) < 6 * static_cast<int64_t>(pSrcWidth))
    TM_THROW(cArgumentException, "Argument pSrcStride must be greater than or equal to 2*3*pSrcWidth.");
  cBitmapY8* grey = new cBitmapY8(pSrcWidth, pSrcHeight);
  // Source rows start at whole samples.
  GreyRows<24>(pSrcBGR16, static_cast<size_t>(pSrcStride / 2), grey->fData, grey->fStride, pSrcWidth, pSrcHeight);
  return grey;
}

cBitmapY8* cBitmapY8::FromBitmapLDR(cBitmapLDR* pSrcLDR) {
  if (pSrcLDR == nullptr) TM_THROW(cArgumentNullException, "Argument pSrcLDR cannot be null.");
  // The sample size decides how the untyped pixel array is cast. Callers must test the result for
  // null before using it.
  switch (pSrcLDR->GetBitsPerChannel()) {
    case 8:
      return FromBGR8(static_cast<unsigned char*>(pSrcLDR->GetBitmapArray()), pSrcLDR->GetWidth(),
                      pSrcLDR->GetHeight(), pSrcLDR->GetStride());
    case 16:
      return FromBGR16(static_cast<unsigned short*>(pSrcLDR->GetBitmapArray()), pSrcLDR->GetWidth(),
                       pSrcLDR->GetHeight(), pSrcLDR->GetStride());
    default:
      return nullptr;
  }
}

cBitmapY8* cBitmapY8::Halve() const {
  // Integer division drops an odd remainder, so 5x4 becomes 2x2. A side of 1 halves to 0, which
  // the constructor rejects with an exception.
  cBitmapY8* half = new cBitmapY8(fWidth / 2, fHeight / 2);
  for (int y = 0; y < half->fHeight; ++y) {
    // The last row pair starts at 2 * (fHeight / 2 - 1), so r1 stays inside the bitmap even when
    // the height is odd.
    const unsigned char* r0 = fData + static_cast<size_t>(2 * y) * fStride;
    const unsigned char* r1 = r0 + fStride;
    unsigned char* dst = half->fData + static_cast<size_t>(y) * half->fStride;
    // The bytes are added as ints, at most 4 * 255 = 1020, so the sum cannot wrap. For example 10,
    // 11, 12 and 14 give 47 >> 2 = 11.
    for (int x = 0; x < half->fWidth; ++x)
      dst[x] = static_cast<unsigned char>((r0[2 * x] + r0[2 * x + 1] + r1[2 * x] + r1[2 * x + 1]) >> 2);
  }
  return half;
}

}  // namespace TmEngine
