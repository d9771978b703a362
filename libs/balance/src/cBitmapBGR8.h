// 8-bit display bitmap: 3 bytes per pixel in blue, green, red order, with its colour space.
#pragma once

#include "cBitmap.h"
#include "cTransfer.h"

namespace TmEngine {

class cBitmapBGR8 : public cBitmapLDR {
 public:
  cBitmapBGR8(int pWidth, int pHeight, eColorSpaceID pID);
  // The bitmap keeps a clone of pReferentColorSpace; the caller keeps its object.
  cBitmapBGR8(int pWidth, int pHeight, cColorSpace* pReferentColorSpace);
  // Copies the caller's interleaved BGR buffer (rows pFromStride bytes apart).
  cBitmapBGR8(int pFromWidth, int pHeight, int pFromStride, unsigned char* pFromBGR8, eColorSpaceID pID);
  virtual ~cBitmapBGR8();

  // To connection-space XYZ through the colour space's to-linear transfer and to-PCS matrix.
  virtual void ToXYZ32(cBitmapXYZ32* pToXYZ32);
  void ToXYZ32(cBitmapXYZ32* pToXYZ32, cTransferLUT_I8F32* pCustomTransferLUT, cMatrix33 pMatrix);
  void FromXYZ32(cBitmapXYZ32* pFromXYZ32);
  void FromXYZ32(cBitmapXYZ32* pFromXYZ32, cTransferLUT_F32I8* pCustomTransferLUT, cMatrix33 pMatrix);
  virtual void ToBGR32Linear(cBitmapXYZ32* pToBGR32);
  virtual int GetBitsPerChannel() const { return 8; }
  virtual void* GetBitmapArray() { return fData; }

  unsigned char* GetBGR8() const { return fData; }

  void CopyFromBGR8(int pFromWidth, int pFromHeight, int pFromStride, unsigned char* pFromBGR8);
  void CopyToBGR8(unsigned char* pDstBGR8, int pDstWidth, int pDstHeight, int pDstStride) const;

  static unsigned char* AllocBitmapData(int pWidth, int pHeight, int& pStride);
  static void FreeBitmapData(unsigned char* pBGR8);

 protected:
  unsigned char* fData;

  friend class cImageUtils;
};

}  // namespace TmEngine
