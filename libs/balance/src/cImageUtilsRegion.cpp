// Region copies between bitmaps of one kind and whole-bitmap fills (cImageUtils).
#include <cstddef>
#include <cstring>

#include "cBitmapBGR16.h"
#include "cBitmapBGR8.h"
#include "cBitmapXYZ32.h"
#include "cBitmapY8.h"
#include "cException.h"
#include "cImageUtils.h"

namespace TmEngine {

namespace {

// The region checks shared by the typed copies, in their order; sums are compared as
// differences so that a huge region cannot wrap around.
void CheckRegion(const cBitmap* pSrc, const cBitmap* pDst, int pX, int pY, int pDstX, int pDstY, int pWidth,
                 int pHeight) {
  // An empty region is refused, not treated as a copy of nothing. A negative size has to stop
  // here: it would pass the upper-bound tests below and become an enormous size_t byte count in
  // CopyRows.
  if (pWidth < 1) TM_THROW(cArgumentException, "Argument pWidth must be greater than zero.");
  if (pHeight < 1) TM_THROW(cArgumentException, "Argument pHeight must be greater than zero.");
  // Once the corner is known to lie inside the bitmap, the differences in the next test are at
  // least 1 and cannot overflow.
  if (pX < 0 || pY < 0 || pX >= pSrc->GetWidth() || pY >= pSrc->GetHeight())
    TM_THROW(cArgumentException, "Top/Left corner of source rectangle is out of range.");
  // With a source 100 wide and pX = 90, 10 columns remain: pWidth = 10 passes and 11 throws. The
  // region is never clipped to fit.
  if (pWidth > pSrc->GetWidth() - pX || pHeight > pSrc->GetHeight() - pY)
    TM_THROW(cArgumentException, "Bottom/Right corner of source rectangle is out of range.");
  // The same two tests against the destination's own size, since the two bitmaps may differ in
  // width and height.
  if (pDstX < 0 || pDstY < 0 || pDstX >= pDst->GetWidth() || pDstY >= pDst->GetHeight())
    TM_THROW(cArgumentException, "Top/Left corner of destination rectangle is out of range.");
  if (pWidth > pDst->GetWidth() - pDstX || pHeight > pDst->GetHeight() - pDstY)
    TM_THROW(cArgumentException, "Bottom/Right corner of destination rectangle is out of range.");
}

// Rows of pWidth pixels of pPixelBytes each, top row first; the rows may overlap when source
// and destination are one bitmap.
void CopyRows(const unsigned char* pSrc, int pSrcStride, unsigned char* pDst, int pDstStride, size_t pPixelBytes,
              int pX, int pY, int pDstX, int pDstY, int pWidth, int pHeight) {
  // Counts pixel bytes only, so stride padding stays out of the copy: 10 pixels of 6 bytes give
  // 60.
  const size_t rowBytes = pPixelBytes * static_cast<size_t>(pWidth);
  for (int r = 0; r < pHeight; ++r) {
    // Widening to size_t before multiplying keeps offsets in large bitmaps from overflowing int;
    // it relies on CheckRegion having refused negative coordinates. For 3-byte pixels, stride 304,
    // pY = 2, r = 1 and pX = 5 the offset is 3 * 304 + 15 = 927.
    const unsigned char* s = pSrc + static_cast<size_t>(pY + r) * static_cast<size_t>(pSrcStride) +
                             pPixelBytes * static_cast<size_t>(pX);
    unsigned char* d = pDst + static_cast<size_t>(pDstY + r) * static_cast<size_t>(pDstStride) +
                       pPixelBytes * static_cast<size_t>(pDstX);
    std::memmove(d, s, rowBytes);
  }
}

// Every pixel of every row gets the same pixel of three samples.
template <typename T>
void FillRows(void* pData, int pStride, int pWidth, int pHeight, T p0, T p1, T p2) {
  for (int y = 0; y < pHeight; ++y) {
    // The stride is in bytes, so the row start is computed on a byte pointer and only then cast to
    // T; adding it to a T pointer would scale it by the sample size.
    T* row = reinterpret_cast<T*>(static_cast<unsigned char*>(pData) + static_cast<size_t>(y) * pStride);
    // The step of 3 counts samples, not bytes: one pixel is 3 bytes for 8-bit samples and 12 for
    // floats.
    for (int x = 0; x < pWidth; ++x, row += 3) {
      row[0] = p0;
      row[1] = p1;
      row[2] = p2;
    }
  }
}

}  // namespace

void cImageUtils::Copy(const cBitmapBGR8* pSrcBGR, cBitmapBGR8* pDstBGR, int pX, int pY, int pDstX, int pDstY,
                       int pWidth, int pHeight) {
  if (pSrcBGR == nullptr) TM_THROW(cArgumentNullException, "Argument pSrcBGR cannot be null.");
  if (pDstBGR == nullptr) TM_THROW(cArgumentNullException, "Argument pDstBGR cannot be null.");
  // Must follow the null tests, because CheckRegion reads the size of both bitmaps.
  CheckRegion(pSrcBGR, pDstBGR, pX, pY, pDstX, pDstY, pWidth, pHeight);
  CopyRows(pSrcBGR->fData, pSrcBGR->GetStride(), pDstBGR->fData, pDstBGR->GetStride(), 3, pX, pY, pDstX, pDstY,
           pWidth, pHeight);
}

void cImageUtils::Copy(const cBitmapBGR16* pSrcBGR, cBitmapBGR16* pDstBGR, int pX, int pY, int pDstX, int pDstY,
                       int pWidth, int pHeight) {
  if (pSrcBGR == nullptr) TM_THROW(cArgumentNullException, "Argument pSrcBGR cannot be null.");
  if (pDstBGR == nullptr) TM_THROW(cArgumentNullException, "Argument pDstBGR cannot be null.");
  CheckRegion(pSrcBGR, pDstBGR, pX, pY, pDstX, pDstY, pWidth, pHeight);
  // Seen as bytes because CopyRows offsets by byte strides; a pixel is three 2-byte samples, hence
  // 6.
  CopyRows(reinterpret_cast<const unsigned char*>(pSrcBGR->fData), pSrcBGR->GetStride(),
           reinterpret_cast<unsigned char*>(pDstBGR->fData), pDstBGR->GetStride(), 6, pX, pY, pDstX, pDstY, pWidth,
           pHeight);
}

void cImageUtils::Copy(const cBitmapY8* pSrcY8, cBitmapY8* pDstY8, int pX, int pY, int pDstX, int pDstY, int pWidth,
                       int pHeight) {
  if (pSrcY8 == nullptr) TM_THROW(cArgumentNullException, "Argument pSrcY8 cannot be null.");
  if (pDstY8 == nullptr) TM_THROW(cArgumentNullException, "Argument pDstY8 cannot be null.");
  CheckRegion(pSrcY8, pDstY8, pX, pY, pDstX, pDstY, pWidth, pHeight);
  // One sample of one byte per pixel, so the column offset equals pX.
  CopyRows(pSrcY8->fData, pSrcY8->GetStride(), pDstY8->fData, pDstY8->GetStride(), 1, pX, pY, pDstX, pDstY, pWidth,
           pHeight);
}

// Picks the typed copy at run time; the region itself is checked there, after the depth and class
// tests made here.
void cImageUtils::Copy(const cBitmapLDR* pSrcBGR, cBitmapLDR* pDstBGR, int pX, int pY, int pDstX, int pDstY,
                       int pWidth, int pHeight) {
  if (pSrcBGR == nullptr) TM_THROW(cArgumentNullException, "Argument pSrcBGR cannot be null.");
  if (pDstBGR == nullptr) TM_THROW(cArgumentNullException, "Argument pDstBGR cannot be null.");
  if (pDstBGR->GetBitsPerChannel() != pSrcBGR->GetBitsPerChannel())
    TM_THROW(cArgumentException, "Argument pSrcBGR and pDstBGR must have the same bit depth.");
  // The depth names the class: 8 bits per channel for cBitmapBGR8, 16 for cBitmapBGR16.
  if (pSrcBGR->GetBitsPerChannel() == 8) {
    // The cast yields null for an 8-bit bitmap of another class, which is then refused instead of
    // being read as 3-byte pixels.
    const cBitmapBGR8* src = dynamic_cast<const cBitmapBGR8*>(pSrcBGR);
    cBitmapBGR8* dst = dynamic_cast<cBitmapBGR8*>(pDstBGR);
    if (src == nullptr || dst == nullptr)
      TM_THROW(cArgumentException, "Argument pSrcBGR and pDstBGR must be BGR bitmaps.");
    // The typed pointers select the cBitmapBGR8 overload; passing the base pointers would call
    // this function again without end.
    Copy(src, dst, pX, pY, pDstX, pDstY, pWidth, pHeight);
  } else {
    // Every depth other than 8 arrives here, so this cast is also what turns away a depth that has
    // no copy.
    const cBitmapBGR16* src = dynamic_cast<const cBitmapBGR16*>(pSrcBGR);
    cBitmapBGR16* dst = dynamic_cast<cBitmapBGR16*>(pDstBGR);
    if (src == nullptr || dst == nullptr)
      TM_THROW(cArgumentException, "Argument pSrcBGR and pDstBGR must be BGR bitmaps.");
    Copy(src, dst, pX, pY, pDstX, pDstY, pWidth, pHeight);
  }
}

void cImageUtils::Fill(cBitmapBGR8* pBGR, unsigned char pRed, unsigned char pGreen, unsigned char pBlue) {
  if (pBGR == nullptr) TM_THROW(cArgumentNullException, "Argument pBGR cannot be null.");
  // The arguments come as red, green, blue but are stored in reverse: Fill(p, 255, 0, 0) writes
  // the bytes 0, 0, 255.
  FillRows(pBGR->fData, pBGR->GetStride(), pBGR->fWidth, pBGR->fHeight, pBlue, pGreen, pRed);
}

// A grey fill, for which channel order is irrelevant; the null test happens in the three-value
// form.
void cImageUtils::Fill(cBitmapBGR8* pBGR, unsigned char pValue) { Fill(pBGR, pValue, pValue, pValue); }

void cImageUtils::Fill(cBitmapBGR16* pBGR, unsigned short pRed, unsigned short pGreen, unsigned short pBlue) {
  if (pBGR == nullptr) TM_THROW(cArgumentNullException, "Argument pBGR cannot be null.");
  // FillRows takes its sample type from the colour arguments, so they must keep the bitmap's
  // sample type: unsigned short makes each pixel 6 bytes.
  FillRows(pBGR->fData, pBGR->GetStride(), pBGR->fWidth, pBGR->fHeight, pBlue, pGreen, pRed);
}

void cImageUtils::Fill(cBitmapBGR16* pBGR, unsigned short pValue) { Fill(pBGR, pValue, pValue, pValue); }

void cImageUtils::Fill(cBitmapXYZ32* pXYZ32, float pValue0, float pValue1, float pValue2) {
  if (pXYZ32 == nullptr) TM_THROW(cArgumentNullException, "Argument pXYZ32 cannot be null.");
  // No reversal here, unlike the integer fills: pValue0 goes to the first sample.
  FillRows(pXYZ32->fData, pXYZ32->GetStride(), pXYZ32->fWidth, pXYZ32->fHeight, pValue0, pValue1, pValue2);
}

void cImageUtils::Fill(cBitmapXYZ32* pXYZ32, float pValue) { Fill(pXYZ32, pValue, pValue, pValue); }

}  // namespace TmEngine
