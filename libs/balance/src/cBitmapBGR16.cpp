/*
 * Holds an image of 16-bit blue, green, red samples in one padded block and moves pixels between
 * it and raw buffers, 8-bit bitmaps and float bitmaps. A constructor sets the size, allocates the
 * block, which also yields fStride, and attaches a colour space last. The copy members check the
 * caller's geometry before they write to fData. Conversions leave the pixel loops to cImageUtils;
 * those to and from XYZ use a transfer table and matrix that come either from fColorSpace or from
 * the caller.
 */
#include "cBitmapBGR16.h"

#include <cstdint>
#include <cstring>
#include <memory>

#include "cBitmapBGR8.h"
#include "cBitmapPixels.h"
#include "cBitmapXYZ32.h"
#include "cException.h"
#include "cImageUtils.h"
#include "cMemUtils.h"

namespace TmEngine {

// pStride is an output: the allocator reports the padded row length for 6-byte pixels, and rows
// must be addressed with it, not with 6 * pWidth. The block goes back through FreeBitmapData.
unsigned short* cBitmapBGR16::AllocBitmapData(int pWidth, int pHeight, int& pStride) {
  if (pWidth < 1) TM_THROW(cArgumentException, "Argument pWidth must be greater than zero.");
  if (pHeight < 1) TM_THROW(cArgumentException, "Argument pHeight must be greater than zero.");
  void* block = cMemUtils::BitmapAlloc(pWidth, pHeight, 6, pStride);
  if (block == nullptr) TM_THROW(cOutOfMemoryException, "Out of memory while allocating bitmap array.");
  return static_cast<unsigned short*>(block);
}

// Null raises here, whereas pixels::Release in the destructor accepts it. DoOrFree reaches this
// only after a successful allocation, so it passes a real block.
void cBitmapBGR16::FreeBitmapData(unsigned short* pBGR16) {
  if (pBGR16 == nullptr) TM_THROW(cArgumentNullException, "Argument 'pBGR16' cannot be null.");
  cMemUtils::BitmapFree(pBGR16);
}

cBitmapBGR16::cBitmapBGR16(int pWidth, int pHeight, eColorSpaceID pID) : fData(nullptr) {
  // AllocBitmapData repeats these two checks because it can be called on its own; checking here
  // first makes the complaint name the constructor.
  if (pWidth < 1) TM_THROW(cArgumentException, "Argument pWidth must be greater than zero.");
  if (pHeight < 1) TM_THROW(cArgumentException, "Argument pHeight must be greater than zero.");
  fWidth = pWidth;
  fHeight = pHeight;
  fData = AllocBitmapData(pWidth, pHeight, fStride);
  // If FromID throws, fColorSpace is still the null set by cBitmapLDR, so the base destructor
  // meets no half-made space.
  pixels::DoOrFree(fData, FreeBitmapData, [&] { fColorSpace = cColorSpace::FromID(pID); });
}

cBitmapBGR16::cBitmapBGR16(int pWidth, int pHeight, cColorSpace* pReferentColorSpace) : fData(nullptr) {
  if (pWidth < 1) TM_THROW(cArgumentException, "Argument pWidth must be greater than zero.");
  if (pHeight < 1) TM_THROW(cArgumentException, "Argument pHeight must be greater than zero.");
  // Checked before the allocation, so a refused call has nothing to give back, and Clone is not
  // reached through a null pointer.
  if (pReferentColorSpace == nullptr)
    TM_THROW(cArgumentNullException, "Argument pReferentColorSpace cannot be null.");
  fWidth = pWidth;
  fHeight = pHeight;
  fData = AllocBitmapData(pWidth, pHeight, fStride);
  // cBitmapLDR owns what fColorSpace points to. Storing the caller's pointer instead of a clone
  // would give one object two owners.
  pixels::DoOrFree(fData, FreeBitmapData, [&] { fColorSpace = pReferentColorSpace->Clone(); });
}

cBitmapBGR16::~cBitmapBGR16() {
  // The colour space goes with cBitmapLDR, after the pixels.
  pixels::Release(fData);
}

cBitmapBGR16* cBitmapBGR16::FromBGR16Data(int pFromWidth, int pHeight, int pFromStride,
                                          unsigned char* pFromBGR16, eColorSpaceID pID) {
  if (pFromWidth < 1) TM_THROW(cArgumentException, "Argument pFromWidth must be greater than zero.");
  if (pHeight < 1) TM_THROW(cArgumentException, "Argument pHeight must be greater than zero.");
  // The product is taken in 64 bits because no allocation has bounded the width yet: 400000000 * 6
  // is 2400000000, beyond a 32-bit int, and an overflowed negative value would let a short stride
  // pass.
  if (static_cast<int64_t>(pFromStride) < 6 * static_cast<int64_t>(pFromWidth))
    TM_THROW(cArgumentException, "Argument pFromStride must be greater than or equal to 2*3*pFromWidth.");
  if (pFromBGR16 == nullptr) TM_THROW(cArgumentNullException, "Argument pFromBGR16 cannot be null.");
  // The unique_ptr deletes the new bitmap if the copy throws; release then hands it to the caller,
  // who must delete it.
  std::unique_ptr<cBitmapBGR16> bitmap(new cBitmapBGR16(pFromWidth, pHeight, pID));
  bitmap->CopyFromBGR16(pFromWidth, pHeight, pFromStride, pFromBGR16);
  return bitmap.release();
}

int cBitmapBGR16::GetStride() const { return fStride; }

void cBitmapBGR16::CopyFromBGR16(int pFromWidth, int pFromHeight, int pFromStride,
                                 unsigned char* pFromBGR16) {
  if (pFromWidth != fWidth)
    TM_THROW(cArgumentException, "Argument pFromWidth must be equal to this->fWidth.");
  if (pFromHeight != fHeight)
    TM_THROW(cArgumentException, "Argument pFromHeight must be equal to this->fHeight.");
  // Plain int arithmetic is enough here, since the bitmap already exists and its int fStride
  // covers 6 * fWidth bytes.
  if (pFromStride < 6 * fWidth)
    TM_THROW(cArgumentException, "Argument pFromStride must be greater than or equal to 2*3*this->fWidth.");
  if (pFromBGR16 == nullptr) TM_THROW(cArgumentNullException, "Argument pFromBGR16 cannot be null.");
  // With width 5 and height 3 the padded stride is 48 and a row holds 30 bytes of pixels. A source
  // stride of 48 gives one copy of 48 * 2 + 30 = 126 bytes; a source stride of 30 gives three
  // copies of 30.
  pixels::CopyRows(fData, fStride, pFromBGR16, pFromStride, static_cast<size_t>(pFromStride), fHeight,
                   6 * static_cast<size_t>(fWidth));
}

void cBitmapBGR16::CopyFromLittleEndianRGB16(int pFromWidth, int pFromHeight, int pFromStride,
                                             unsigned short* pFromLERGB16) {
  if (pFromWidth != fWidth)
    TM_THROW(cArgumentException, "Argument pFromWidth must be equal to this->fWidth.");
  if (pFromHeight != fHeight)
    TM_THROW(cArgumentException, "Argument pFromHeight must be equal to this->fHeight.");
  if (pFromStride < 6 * fWidth)
    TM_THROW(cArgumentException, "Argument pFromStride must be greater than or equal to 2*3*this->fWidth.");
  if (pFromLERGB16 == nullptr) TM_THROW(cArgumentNullException, "Argument pFromLERGB16 cannot be null.");
  // Every sample's two bytes are exchanged as stated, whatever the host order.
  const size_t srcStep = static_cast<size_t>(pFromStride / 2);
  const int samples = 3 * fWidth;
  for (int y = 0; y < fHeight; ++y) {
    // Source rows advance in whole samples: a stride of 16 bytes is a step of 8, and an odd stride
    // is rounded down.
    const unsigned short* src = pFromLERGB16 + static_cast<size_t>(y) * srcStep;
    // fStride counts bytes, so the row offset is added to a byte pointer before the cast back to
    // samples.
    unsigned short* dst = reinterpret_cast<unsigned short*>(reinterpret_cast<unsigned char*>(fData) +
                                                            static_cast<size_t>(y) * fStride);
    for (int i = 0; i < samples; ++i) {
      unsigned short v;
      std::memcpy(&v, src + i, sizeof v);  // the caller's buffer need not be 2-byte aligned
      // For 0x1234 the right shift gives 0x12 and the left shift 0x123400; the cast drops the bits
      // above 16 and leaves 0x3412.
      dst[i] = static_cast<unsigned short>((v >> 8) | (v << 8));
    }
    // Red and blue trade places within dst, so the caller's buffer stays unchanged. Green, at 3 *
    // x + 1, is already in place.
    for (int x = 0; x < fWidth; ++x) {
      unsigned short t = dst[3 * x];
      dst[3 * x] = dst[3 * x + 2];
      dst[3 * x + 2] = t;
    }
  }
}

void cBitmapBGR16::ToXYZ32(cBitmapXYZ32* pToXYZ32) {
  TM_CHECK_SAME_SIZE(pToXYZ32);
  // The table is built anew on each call and freed on return, even by an exception. A caller
  // converting many bitmaps of one colour space can build it once and use the overload below.
  std::unique_ptr<cTransferLUT_I16F32> table(new cTransferLUT_I16F32(fColorSpace->GetToLinearTransfer()));
  ToXYZ32(pToXYZ32, table.get(), fColorSpace->GetToPCSTransform());
}

void cBitmapBGR16::ToXYZ32(cBitmapXYZ32* pToXYZ32, cTransferLUT_I16F32* pCustomTransferLUT,
                           cMatrix33 pMatrix) {
  TM_CHECK_SAME_SIZE(pToXYZ32);
  // The table stays the caller's: it is used for this call and not deleted here.
  if (pCustomTransferLUT == nullptr)
    TM_THROW(cArgumentNullException, "Argument pCustomTransferLUT cannot be null.");
  cImageUtils::BGR16ToFloat3(this, pToXYZ32, pCustomTransferLUT, pMatrix);
}

void cBitmapBGR16::FromXYZ32(cBitmapXYZ32* pFromXYZ32) {
  TM_CHECK_SAME_SIZE(pFromXYZ32);
  // The reverse of ToXYZ32 needs the opposite pair, the from-linear transfer and the from-PCS
  // matrix; mixing directions would encode wrong colours.
  std::unique_ptr<cTransferLUT_F32I16> table(new cTransferLUT_F32I16(fColorSpace->GetFromLinearTransfer()));
  cImageUtils::Float3ToBGR16(pFromXYZ32, this, table.get(), fColorSpace->GetFromPCSTransform());
}

void cBitmapBGR16::FromXYZ32(cBitmapXYZ32* pFromXYZ32, cTransferLUT_F32I16* pCustomTransferLUT,
                             cMatrix33 pMatrix) {
  TM_CHECK_SAME_SIZE(pFromXYZ32);
  if (pCustomTransferLUT == nullptr)
    TM_THROW(cArgumentNullException, "Argument pCustomTransferLUT cannot be null.");
  cImageUtils::Float3ToBGR16(pFromXYZ32, this, pCustomTransferLUT, pMatrix);
}

void cBitmapBGR16::ToBGR32Linear(cBitmapXYZ32* pToBGR32) { cImageUtils::BGR16ToBGR32Linear(this, pToBGR32); }

void cBitmapBGR16::ToBGR8(cBitmapBGR8* pToBGR8) {
  // The size check guards the pixel loops, which walk both bitmaps together. Convert takes the
  // source first and the target second, so FromBGR8 passes the same pair the other way round.
  TM_CHECK_SAME_SIZE(pToBGR8);
  cImageUtils::Convert(this, pToBGR8);
}

void cBitmapBGR16::FromBGR8(cBitmapBGR8* pFromBGR8) {
  TM_CHECK_SAME_SIZE(pFromBGR8);
  cImageUtils::Convert(pFromBGR8, this);
}

}  // namespace TmEngine
