// Static operations on the engine's bitmaps: conversions between the integer and float
// bitmaps, integer-depth conversions, matrix transforms, channel access, arithmetic and
// statistics.
//
// Every operation checks its arguments before touching a pixel. The row loops come in two
// twins: *_RowRef processes one sample at a time and is the reference; *_RowSSE processes four
// floats (or 16 bytes) per step with SSE2 and gives the same results (the double sums of Diff and
// Mean may differ in the last bits, since the order of the terms differs). Rows are given as
// sample pointers and a count of pixels; nothing past the row's pixels is read or written.
#pragma once

#include "cColorSpace.h"
#include "cMatrix.h"
#include "cTransfer.h"

namespace TmEngine {

class cBitmapBGR8;
class cBitmapBGR16;
class cBitmapLDR;
class cBitmapXYZ32;
class cBitmapY8;

class cImageUtils {
 public:
  // ---- Scaled copies: samples keep their place, integers <-> fractions of [0, 1] ----
  static void BGR8ToBGR32(const cBitmapBGR8* pSrcBGR8, cBitmapXYZ32* pDstBGR32);
  static cBitmapXYZ32* BGR8ToBGR32(const cBitmapBGR8* pSrcBGR8);
  static void BGR16ToBGR32(const cBitmapBGR16* pSrcBGR16, cBitmapXYZ32* pDstBGR32);
  static cBitmapXYZ32* BGR16ToBGR32(const cBitmapBGR16* pSrcBGR16);
  static void BGR32ToBGR8(const cBitmapXYZ32* pSrcBGR32, cBitmapBGR8* pDstBGR8);
  static cBitmapBGR8* BGR32ToBGR8(const cBitmapXYZ32* pSrcBGR32, eColorSpaceID pID);
  static void BGR32ToBGR16(const cBitmapXYZ32* pSrcBGR32, cBitmapBGR16* pDstBGR16);
  static cBitmapBGR16* BGR32ToBGR16(const cBitmapXYZ32* pSrcBGR32, eColorSpaceID pID);

  // ---- Transfer conversions: through a table of the integer bitmap's colour space ----
  static void BGR8ToBGR32Linear(const cBitmapBGR8* pSrcBGR8, cBitmapXYZ32* pDstBGR32);
  static cBitmapXYZ32* BGR8ToBGR32Linear(const cBitmapBGR8* pSrcBGR8);
  static void BGR16ToBGR32Linear(const cBitmapBGR16* pSrcBGR16, cBitmapXYZ32* pDstBGR32);
  static cBitmapXYZ32* BGR16ToBGR32Linear(const cBitmapBGR16* pSrcBGR16);
  static void BGR32LinearToBGR8(const cBitmapXYZ32* pSrcBGR32, cBitmapBGR8* pDstBGR8);
  static cBitmapBGR8* BGR32LinearToBGR8(const cBitmapXYZ32* pSrcBGR32, eColorSpaceID pID);
  static void BGR32LinearToBGR16(const cBitmapXYZ32* pSrcBGR32, cBitmapBGR16* pDstBGR16);
  static cBitmapBGR16* BGR32LinearToBGR16(const cBitmapXYZ32* pSrcBGR32, eColorSpaceID pID);

  // ---- Colorimetric conversions: caller's table and matrix ----
  // Encoded (b, g, r) -> M (T[r], T[g], T[b]).
  static void BGR8ToFloat3(cBitmapBGR8* pFromBGR8, cBitmapXYZ32* pToXYZ32, cTransferLUT_I8F32* pTransferLUT,
                           cMatrix33 pMatrix);
  static void BGR16ToFloat3(cBitmapBGR16* pFromBGR16, cBitmapXYZ32* pToXYZ32,
                            cTransferLUT_I16F32* pTransferLUT, cMatrix33 pMatrix);
  // (R, G, B) = M c; stored T[q(B)], T[q(G)], T[q(R)] with q the 16-bit quantisation.
  static void Float3ToBGR8(cBitmapXYZ32* pFromXYZ32, cBitmapBGR8* pToBGR8, cTransferLUT_F32I8* pTransfer,
                           cMatrix33 pMatrix);
  static void Float3ToBGR16(cBitmapXYZ32* pFromXYZ32, cBitmapBGR16* pToBGR16, cTransferLUT_F32I16* pTransfer,
                            cMatrix33 pMatrix);

  // ---- Integer depths: 16 -> 8 is s / 257 truncated, 8 -> 16 is s * 257 ----
  static void Convert(cBitmapBGR16* pFromBGR16, cBitmapBGR8* pToBGR8);
  static void Convert(cBitmapBGR8* pFromBGR8, cBitmapBGR16* pToBGR16);
  static void TransformInPlace(cBitmapXYZ32* pXYZ32, cMatrix33 pMatrix);

  // ---- Channels, extremes, clamping (float bitmaps; channel 0, 1 or 2) ----
  // pDest / pSrc: dense planes of width * height floats, no row padding.
  static void ExtractChannel(const cBitmapXYZ32* pSrcXYZ32, float* pDest, int pChannel);
  static void ReplaceChannel(const float* pSrc, cBitmapXYZ32* pDstXYZ32, int pChannel);
  static void GetMinMax(const cBitmapXYZ32* pSrcXYZ32, int pChannel, float& pMin, float& pMax);
  static float GetMax(const cBitmapXYZ32* pSrcXYZ32, int pChannel);
  static float GetMin(const cBitmapXYZ32* pSrcXYZ32, int pChannel);
  static void ClampLow(cBitmapXYZ32* pSrcXYZ32, int pChannel, float pLowBound);

  // ---- Colour transform and normalisation ----
  static void ColorTransform(const cBitmapXYZ32* pSrcXYZ32, cBitmapXYZ32* pDstXYZ32, cMatrix33 pMatrix);
  static void ColorTransform(cBitmapXYZ32* pXYZ32, cMatrix33 pMatrix);
  // Rescales to 0..1, per channel or over all three channels; a constant range maps to 0.5.
  static void Normalize(cBitmapXYZ32* pXYZ32, bool pPerChannel);

  // ---- Arithmetic ----
  static void Sub(cBitmapXYZ32* pSrc1, const cBitmapXYZ32* pSrc2);
  static void Mul(cBitmapXYZ32* pXYZ32, float pFactor);
  static void Mul(const cBitmapXYZ32* pSrc, cBitmapXYZ32* pDst, float pFactor);
  static void Mul(const cBitmapXYZ32* pSrc1, const cBitmapXYZ32* pSrc2, cBitmapXYZ32* pDst);

  // ---- Differences and means (sums in double) ----
  static void Diff(const cBitmapXYZ32* pSrc1, const cBitmapXYZ32* pSrc2, double& pDiff0, double& pDiff1,
                   double& pDiff2);
  static double Diff(const cBitmapXYZ32* pSrc1, const cBitmapXYZ32* pSrc2);
  static void Diff(const cBitmapBGR8* pSrc1, const cBitmapBGR8* pSrc2, double& pDiffB, double& pDiffG,
                   double& pDiffR);
  static double Diff(const cBitmapBGR8* pSrc1, const cBitmapBGR8* pSrc2);
  static void Diff(const cBitmapBGR16* pSrc1, const cBitmapBGR16* pSrc2, double& pDiffB, double& pDiffG,
                   double& pDiffR);
  static double Diff(const cBitmapBGR16* pSrc1, const cBitmapBGR16* pSrc2);
  static int MaxDiff(const cBitmapBGR8* pSrc1, const cBitmapBGR8* pSrc2);
  static int MaxDiff(const cBitmapBGR16* pSrc1, const cBitmapBGR16* pSrc2);
  static void Mean(const cBitmapXYZ32* pSrc, float& pMean0, float& pMean1, float& pMean2);

  // ---- Region copies and fills ----
  // Copies the pWidth x pHeight pixels at (pX, pY) of the source to (pDstX, pDstY) of the
  // destination, row by row through each bitmap's own stride. Every check (nulls, a region of at
  // least one pixel inside both bitmaps) comes before any pixel is written. The base-class form
  // also requires the same bit depth and then runs the 8- or 16-bit copy.
  static void Copy(const cBitmapBGR8* pSrcBGR, cBitmapBGR8* pDstBGR, int pX, int pY, int pDstX, int pDstY,
                   int pWidth, int pHeight);
  static void Copy(const cBitmapBGR16* pSrcBGR, cBitmapBGR16* pDstBGR, int pX, int pY, int pDstX, int pDstY,
                   int pWidth, int pHeight);
  static void Copy(const cBitmapY8* pSrcY8, cBitmapY8* pDstY8, int pX, int pY, int pDstX, int pDstY, int pWidth,
                   int pHeight);
  static void Copy(const cBitmapLDR* pSrcBGR, cBitmapLDR* pDstBGR, int pX, int pY, int pDstX, int pDstY, int pWidth,
                   int pHeight);
  // Every pixel of every row (never the row padding): blue first, green, red; the float form
  // stores its three values in the order given.
  static void Fill(cBitmapBGR8* pBGR, unsigned char pRed, unsigned char pGreen, unsigned char pBlue);
  static void Fill(cBitmapBGR8* pBGR, unsigned char pValue);
  static void Fill(cBitmapBGR16* pBGR, unsigned short pRed, unsigned short pGreen, unsigned short pBlue);
  static void Fill(cBitmapBGR16* pBGR, unsigned short pValue);
  static void Fill(cBitmapXYZ32* pXYZ32, float pValue0, float pValue1, float pValue2);
  static void Fill(cBitmapXYZ32* pXYZ32, float pValue);

  // ---- Row kernels (pWidth pixels of 3 samples each) ----
  static void U8ToF32_RowRef(const unsigned char* pSrc, float* pDst, int pWidth);
  static void U8ToF32_RowSSE(const unsigned char* pSrc, float* pDst, int pWidth);
  static void U16ToF32_RowRef(const unsigned short* pSrc, float* pDst, int pWidth);
  static void U16ToF32_RowSSE(const unsigned short* pSrc, float* pDst, int pWidth);
  static void F32ToU8_RowRef(const float* pSrc, unsigned char* pDst, int pWidth);
  static void F32ToU8_RowSSE(const float* pSrc, unsigned char* pDst, int pWidth);
  static void F32ToU16_RowRef(const float* pSrc, unsigned short* pDst, int pWidth);
  static void F32ToU16_RowSSE(const float* pSrc, unsigned short* pDst, int pWidth);
  static void U16ToU8_RowRef(const unsigned short* pSrc, unsigned char* pDst, int pWidth);
  static void U16ToU8_RowSSE(const unsigned short* pSrc, unsigned char* pDst, int pWidth);
  static void U8ToU16_RowRef(const unsigned char* pSrc, unsigned short* pDst, int pWidth);
  static void U8ToU16_RowSSE(const unsigned char* pSrc, unsigned short* pDst, int pWidth);

  // pDst may equal pSrc (in place); all three samples of a pixel are read before it is written.
  static void ColorTransform_RowRef(const float* pSrc, float* pDst, int pWidth, const cMatrix33& pM);
  static void ColorTransform_RowSSE(const float* pSrc, float* pDst, int pWidth, const cMatrix33& pM);
  // Lowers pLo[k] and raises pHi[k] to the channel's extremes; not-a-number samples are ignored.
  static void MinMax3_RowRef(const float* pSrc, int pWidth, float pLo[3], float pHi[3]);
  static void MinMax3_RowSSE(const float* pSrc, int pWidth, float pLo[3], float pHi[3]);
  // Sample of channel k becomes (v - pLo[k]) * pScale[k].
  static void Rescale3_RowRef(float* pRow, int pWidth, const float pLo[3], const float pScale[3]);
  static void Rescale3_RowSSE(float* pRow, int pWidth, const float pLo[3], const float pScale[3]);
  static void Sub_RowRef(float* pSrc1, const float* pSrc2, int pWidth);
  static void Sub_RowSSE(float* pSrc1, const float* pSrc2, int pWidth);
  static void MulScalar_RowRef(const float* pSrc, float* pDst, int pWidth, float pFactor);
  static void MulScalar_RowSSE(const float* pSrc, float* pDst, int pWidth, float pFactor);
  static void Mul_RowRef(const float* pSrc1, const float* pSrc2, float* pDst, int pWidth);
  static void Mul_RowSSE(const float* pSrc1, const float* pSrc2, float* pDst, int pWidth);
  // Add the row's per-channel sums to pSum.
  static void DiffF32_RowRef(const float* pSrc1, const float* pSrc2, int pWidth, double pSum[3]);
  static void DiffF32_RowSSE(const float* pSrc1, const float* pSrc2, int pWidth, double pSum[3]);
  static void DiffU8_RowRef(const unsigned char* pSrc1, const unsigned char* pSrc2, int pWidth,
                            double pSum[3]);
  static void DiffU8_RowSSE(const unsigned char* pSrc1, const unsigned char* pSrc2, int pWidth,
                            double pSum[3]);
  static void DiffU16_RowRef(const unsigned short* pSrc1, const unsigned short* pSrc2, int pWidth,
                             double pSum[3]);
  static void DiffU16_RowSSE(const unsigned short* pSrc1, const unsigned short* pSrc2, int pWidth,
                             double pSum[3]);
  static void Sum3_RowRef(const float* pSrc, int pWidth, double pSum[3]);
  static void Sum3_RowSSE(const float* pSrc, int pWidth, double pSum[3]);
  // Largest absolute sample difference of the row (channel-blind).
  static int MaxDiffU8_RowRef(const unsigned char* pSrc1, const unsigned char* pSrc2, int pWidth);
  static int MaxDiffU8_RowSSE(const unsigned char* pSrc1, const unsigned char* pSrc2, int pWidth);
  static int MaxDiffU16_RowRef(const unsigned short* pSrc1, const unsigned short* pSrc2, int pWidth);
  static int MaxDiffU16_RowSSE(const unsigned short* pSrc1, const unsigned short* pSrc2, int pWidth);

 private:
  cImageUtils() = delete;
};

}  // namespace TmEngine
