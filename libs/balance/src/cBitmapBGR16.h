// 16-bit display bitmap: three 16-bit samples per pixel (host byte order) in blue, green, red
// order, with its colour space.
#pragma once

#include "cBitmap.h"
#include "cTransfer.h"

namespace TmEngine {

class cBitmapBGR8;

class cBitmapBGR16 : public cBitmapLDR {
 public:
  cBitmapBGR16(int pWidth, int pHeight, eColorSpaceID pID);
  cBitmapBGR16(int pWidth, int pHeight, cColorSpace* pReferentColorSpace);
  virtual ~cBitmapBGR16();

  // A new bitmap (owned by the caller) filled from an interleaved 16-bit BGR buffer.
  static cBitmapBGR16* FromBGR16Data(int pFromWidth, int pHeight, int pFromStride, unsigned char* pFromBGR16,
                                     eColorSpaceID pID);

  virtual int GetStride() const;
  virtual void ToXYZ32(cBitmapXYZ32* pToXYZ32);
  void ToXYZ32(cBitmapXYZ32* pToXYZ32, cTransferLUT_I16F32* pCustomTransferLUT, cMatrix33 pMatrix);
  void FromXYZ32(cBitmapXYZ32* pFromXYZ32);
  void FromXYZ32(cBitmapXYZ32* pFromXYZ32, cTransferLUT_F32I16* pCustomTransferLUT, cMatrix33 pMatrix);
  virtual void ToBGR32Linear(cBitmapXYZ32* pToBGR32);
  virtual int GetBitsPerChannel() const { return 16; }
  virtual void* GetBitmapArray() { return fData; }
  unsigned short* GetImageData() const { return fData; }

  void ToBGR8(cBitmapBGR8* pToBGR8);
  void FromBGR8(cBitmapBGR8* pFromBGR8);

  void CopyFromBGR16(int pFromWidth, int pFromHeight, int pFromStride, unsigned char* pFromBGR16);
  // Swaps the two bytes of every 16-bit sample and turns RGB pixel order into BGR.
  void CopyFromLittleEndianRGB16(int pFromWidth, int pFromHeight, int pFromStride,
                                 unsigned short* pFromLERGB16);

  static unsigned short* AllocBitmapData(int pWidth, int pHeight, int& pStride);
  static void FreeBitmapData(unsigned short* pBGR16);

 protected:
  unsigned short* fData;

  friend class cImageUtils;
};

}  // namespace TmEngine
