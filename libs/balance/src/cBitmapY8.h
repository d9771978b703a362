// 8-bit grey bitmap, one byte per pixel, no colour space.
#pragma once

#include "cBitmap.h"

namespace TmEngine {

class cBitmapY8 : public cBitmap {
 public:
  cBitmapY8(int pWidth, int pHeight);
  virtual ~cBitmapY8();

  unsigned char* GetImageData() const { return fData; }

  // Writes the grey value three times per pixel into a caller's 3-byte-per-pixel buffer.
  void CopyToBGR8(unsigned char* pDstBGR8, int pDstWidth, int pDstHeight, int pDstStride) const;

  // New grey bitmaps that the caller owns. Y = (7471 B + 38469 G + 19595 R) >> 16 (8-bit) or
  // >> 24 (16-bit); the weights sum to 65535, so 8-bit white gives 254.
  static cBitmapY8* FromBGR8(unsigned char* pSrcBGR8, int pSrcWidth, int pSrcHeight, int pSrcStride);
  static cBitmapY8* FromBGR16(unsigned short* pSrcBGR16, int pSrcWidth, int pSrcHeight, int pSrcStride);
  // Null for a source whose bits per channel are neither 8 nor 16.
  static cBitmapY8* FromBitmapLDR(cBitmapLDR* pSrcLDR);
  // Truncating mean of every 2x2 block; an odd last column or row does not contribute.
  cBitmapY8* Halve() const;

  static unsigned char* AllocBitmapData(int pWidth, int pHeight, int& pStride);
  static void FreeBitmapData(unsigned char* pY8);

 protected:
  unsigned char* fData;

  friend class cImageUtils;
};

}  // namespace TmEngine
