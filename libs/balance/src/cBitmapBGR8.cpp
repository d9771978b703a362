/*
 * Holds an image of 8-bit blue, green, red samples in one padded block, together with the colour
 * space that gives them meaning. A constructor sets the size, allocates the block and fStride,
 * then attaches the space and, in one form, copies the caller's pixels. Raw copies in and out
 * translate between the caller's stride and fStride. Conversions to and from float bitmaps run in
 * cImageUtils, and the XYZ ones take their table and matrix from fColorSpace or from the caller.
 */
#include "cBitmapBGR8.h"

#include <cstdint>
#include <cstring>
#include <memory>

#include "cBitmapPixels.h"
#include "cBitmapXYZ32.h"
#include "cException.h"
#include "cImageUtils.h"
#include "cMemUtils.h"

namespace TmEngine {

// The row length comes back in pStride and includes padding: a width of 5 is padded to 8 pixels,
// so the stride is 24 bytes although the pixels fill 15.
unsigned char* cBitmapBGR8::AllocBitmapData(int pWidth, int pHeight, int& pStride) {
  if (pWidth < 1) TM_THROW(cArgumentException, "Argument pWidth must be greater than zero.");
  if (pHeight < 1) TM_THROW(cArgumentException, "Argument pHeight must be greater than zero.");
  void* block = cMemUtils::BitmapAlloc(pWidth, pHeight, 3, pStride);
  if (block == nullptr) TM_THROW(cOutOfMemoryException, "Out of memory while allocating bitmap array.");
  return static_cast<unsigned char*>(block);
}

// Meant for blocks from AllocBitmapData, whose memory comes from cMemUtils::BitmapAlloc; delete or
// free would not match that allocator.
void cBitmapBGR8::FreeBitmapData(unsigned char* pBGR8) {
  if (pBGR8 == nullptr) TM_THROW(cArgumentNullException, "Argument 'pBGR8' cannot be null.");
  cMemUtils::BitmapFree(pBGR8);
}

cBitmapBGR8::cBitmapBGR8(int pWidth, int pHeight, eColorSpaceID pID) : fData(nullptr) {
  if (pWidth < 1) TM_THROW(cArgumentException, "Argument pWidth must be greater than zero.");
  if (pHeight < 1) TM_THROW(cArgumentException, "Argument pHeight must be greater than zero.");
  // cBitmap leaves its size fields unset, so they are filled before any member that reads them can
  // run.
  fWidth = pWidth;
  fHeight = pHeight;
  fData = AllocBitmapData(pWidth, pHeight, fStride);
  // The pixels exist before the colour space is made, so a throw from FromID has to release them
  // here; the destructor of an unfinished object does not run.
  pixels::DoOrFree(fData, FreeBitmapData, [&] { fColorSpace = cColorSpace::FromID(pID); });
}

cBitmapBGR8::cBitmapBGR8(int pWidth, int pHeight, cColorSpace* pReferentColorSpace) : fData(nullptr) {
  if (pWidth < 1) TM_THROW(cArgumentException, "Argument pWidth must be greater than zero.");
  if (pHeight < 1) TM_THROW(cArgumentException, "Argument pHeight must be greater than zero.");
  // Refusing null before any allocation keeps this failure free of clean-up.
  if (pReferentColorSpace == nullptr)
    TM_THROW(cArgumentNullException, "Argument pReferentColorSpace cannot be null.");
  fWidth = pWidth;
  fHeight = pHeight;
  fData = AllocBitmapData(pWidth, pHeight, fStride);
  // The clone is independent of the argument, so the caller may delete its own object afterwards.
  pixels::DoOrFree(fData, FreeBitmapData, [&] { fColorSpace = pReferentColorSpace->Clone(); });
}

cBitmapBGR8::cBitmapBGR8(int pFromWidth, int pHeight, int pFromStride, unsigned char* pFromBGR8,
                         eColorSpaceID pID)
    : fData(nullptr) {
  if (pFromWidth < 1) TM_THROW(cArgumentException, "Argument pFromWidth must be greater than zero.");
  if (pHeight < 1) TM_THROW(cArgumentException, "Argument pHeight must be greater than zero.");
  // Widening to 64 bits keeps a huge width from overflowing: 1000000000 * 3 is 3000000000, more
  // than a 32-bit int holds.
  if (static_cast<int64_t>(pFromStride) < 3 * static_cast<int64_t>(pFromWidth))
    TM_THROW(cArgumentException, "Argument pFromStride must be greater than or equal to 3*pFromWidth.");
  if (pFromBGR8 == nullptr) TM_THROW(cArgumentNullException, "Argument pFromBGR8 cannot be null.");
  fWidth = pFromWidth;
  fHeight = pHeight;
  fData = AllocBitmapData(pFromWidth, pHeight, fStride);
  // The colour space, if it was made before a throw, goes with the base class.
  pixels::DoOrFree(fData, FreeBitmapData, [&] {
    // Both steps sit inside the guarded work, so a throw from either frees the pixels. The copy
    // needs fWidth, fHeight, fStride and fData, which are set by now.
    fColorSpace = cColorSpace::FromID(pID);
    CopyFromBGR8(pFromWidth, pHeight, pFromStride, pFromBGR8);
  });
}

cBitmapBGR8::~cBitmapBGR8() {
  // The colour space goes with cBitmapLDR, after the pixels.
  pixels::Release(fData);
}

void cBitmapBGR8::CopyFromBGR8(int pFromWidth, int pFromHeight, int pFromStride, unsigned char* pFromBGR8) {
  if (pFromWidth != fWidth)
    TM_THROW(cArgumentException, "Argument pFromWidth must be equal to this->fWidth.");
  if (pFromHeight != fHeight)
    TM_THROW(cArgumentException, "Argument pFromHeight must be equal to this->fHeight.");
  // A stride below the pixel bytes of a row, negative ones included, would make source rows
  // overlap or run backwards.
  if (pFromStride < 3 * fWidth)
    TM_THROW(cArgumentException, "Argument pFromStride must be greater than or equal to 3*this->fWidth.");
  if (pFromBGR8 == nullptr) TM_THROW(cArgumentNullException, "Argument pFromBGR8 cannot be null.");
  // With width 5 and height 2, a source stride of 24 equals fStride and gives one copy of 24 + 15
  // = 39 bytes. A tightly packed stride of 15 gives two copies of 15 bytes, to offsets 0 and 24.
  pixels::CopyRows(fData, fStride, pFromBGR8, pFromStride, static_cast<size_t>(pFromStride), fHeight,
                   3 * static_cast<size_t>(fWidth));
}

void cBitmapBGR8::CopyToBGR8(unsigned char* pDstBGR8, int pDstWidth, int pDstHeight, int pDstStride) const {
  if (pDstBGR8 == nullptr) TM_THROW(cArgumentNullException, "Argument pDstBGR8 cannot be null.");
  if (pDstWidth != fWidth) TM_THROW(cArgumentException, "Argument pDstWidth must be equal to this->fWidth.");
  if (pDstHeight != fHeight)
    TM_THROW(cArgumentException, "Argument pDstHeight must be equal to this->fHeight.");
  // A shorter stride would let each row overwrite the end of the one before it.
  if (pDstStride < 3 * fWidth)
    TM_THROW(cArgumentException, "Argument pDstStride must be greater than or equal to 3*pDstWidth.");
  // Only the pixel bytes are written, so padding in the caller's rows keeps its contents, and the
  // last destination row need not have any padding.
  const size_t rowBytes = 3 * static_cast<size_t>(fWidth);
  for (int y = 0; y < fHeight; ++y)
    std::memcpy(pDstBGR8 + static_cast<size_t>(y) * pDstStride, fData + static_cast<size_t>(y) * fStride,
                rowBytes);
}

// ---- Conversions ---------------------------------------------------------------------------

void cBitmapBGR8::ToXYZ32(cBitmapXYZ32* pToXYZ32) {
  TM_CHECK_SAME_SIZE(pToXYZ32);
  // Eight-bit samples need their own table type, indexed by integer and yielding floats. It lives
  // for this call only, and the overload below does the conversion.
  std::unique_ptr<cTransferLUT_I8F32> table(new cTransferLUT_I8F32(fColorSpace->GetToLinearTransfer()));
  ToXYZ32(pToXYZ32, table.get(), fColorSpace->GetToPCSTransform());
}

void cBitmapBGR8::ToXYZ32(cBitmapXYZ32* pToXYZ32, cTransferLUT_I8F32* pCustomTransferLUT, cMatrix33 pMatrix) {
  TM_CHECK_SAME_SIZE(pToXYZ32);
  // Here the table and matrix replace those of fColorSpace, which is not consulted; the table
  // remains the caller's.
  if (pCustomTransferLUT == nullptr)
    TM_THROW(cArgumentNullException, "Argument pCustomTransferLUT cannot be null.");
  cImageUtils::BGR8ToFloat3(this, pToXYZ32, pCustomTransferLUT, pMatrix);
}

void cBitmapBGR8::FromXYZ32(cBitmapXYZ32* pFromXYZ32) {
  TM_CHECK_SAME_SIZE(pFromXYZ32);
  // Going back from XYZ, the table maps linear floats to 8-bit codes, so it is built from the
  // from-linear transfer and paired with the from-PCS matrix. The pixels change but fColorSpace
  // does not.
  std::unique_ptr<cTransferLUT_F32I8> table(new cTransferLUT_F32I8(fColorSpace->GetFromLinearTransfer()));
  cImageUtils::Float3ToBGR8(pFromXYZ32, this, table.get(), fColorSpace->GetFromPCSTransform());
}

void cBitmapBGR8::FromXYZ32(cBitmapXYZ32* pFromXYZ32, cTransferLUT_F32I8* pCustomTransferLUT,
                            cMatrix33 pMatrix) {
  TM_CHECK_SAME_SIZE(pFromXYZ32);
  if (pCustomTransferLUT == nullptr)
    TM_THROW(cArgumentNullException, "Argument pCustomTransferLUT cannot be null.");
  // The float bitmap is the source and this one the target, the opposite order to BGR8ToFloat3
  // above.
  cImageUtils::Float3ToBGR8(pFromXYZ32, this, pCustomTransferLUT, pMatrix);
}

void cBitmapBGR8::ToBGR32Linear(cBitmapXYZ32* pToBGR32) { cImageUtils::BGR8ToBGR32Linear(this, pToBGR32); }

}  // namespace TmEngine
