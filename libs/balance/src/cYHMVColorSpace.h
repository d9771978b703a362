// The engine's colour working form after tone mapping. A colour is split into its luminance Y
// and three quantities that do not change when the colour is scaled: the hue H (a 16-bit code)
// and the smallest (M) and largest (V) component of its linear ProPhoto RGB value at unit
// luminance. Tone mapping changes Y only; colour is rebuilt from the new Y and the untouched H, M
// and V through one hue-to-RGB table, which can also carry per-hue shifts and saturation.
//
// Pixel layouts in a cBitmapU16T (floats stored in machine byte order at 16-bit alignment):
//   YHMV, 7 slots: Y float (0-1), H (2), M float (3-4), V float (5-6);
//   HMV,  5 slots: H (0), M float (1-2), V float (3-4).
// Output pixels are written in the order B, G, R; 8-bit outputs take the high byte of the
// 16-bit output table.
#pragma once

#include "cBitmap.h"
#include "cBitmapU16T.h"
#include "cBitmapXYZ32.h"
#include "cMatrix.h"

namespace TmEngine {

class cYHMVColorSpace {
 public:
  static const int kHueCount = 65536;
  // 65535 / 360 and 1 / 65535 as floats.
  static constexpr float kHueCodePerDegree = 182.04167f;
  static constexpr float kHueStep = 1.52590219e-05f;
  // Smallest normal float: the maximum stored for a colour with no positive component.
  static constexpr float kTinyMaximum = 1.1754944e-38f;

  // Pure hues with minimum 0 and maximum 1. The object holds a 768 KiB table: create it on the
  // heap.
  cYHMVColorSpace();
  ~cYHMVColorSpace() {}

  void ComputeHMVToRGBLUT();
  // Entry i becomes the hue ((pHueShift[i] + i - 32767) mod 65536) with minimum
  // 1 - 2 * pSaturation[i] and maximum 1.
  void UpdateHMVToRGBLUT(const float* pSaturation, const unsigned short* pHueShift);
  const float* GetHMVToRGBLUT() const { return fHMVToRGBLUT; }

  // Hue h as a fraction of a turn, minimum m and maximum v to r, g, b.
  static void HMVToRGB(float pH, float pM, float pV, float& pR, float& pG, float& pB);
  static void RGBToHMV(float pR, float pG, float pB, float& pH, float& pM, float& pV);

  // The flags are accepted for the renderer's phase convention and not read. The rows are
  // spread over pThreads threads (1..32); the result does not depend on the count.
  static void XYZToYHMV(bool* pAbort, bool* pCancelled, const cBitmapXYZ32* pXYZ32, cBitmapU16T* pYHMV,
                        int pThreads = 1);
  static void RGBToHMV(bool* pAbort, bool* pCancelled, const cBitmapLDR* pLDR, cBitmapU16T* pHMV);

  // Writes every pixel of pDst: luminance through the black and white levels (or the scale when
  // they lie exactly 1 apart), colour from the hue table, pTransfer per channel, the matrix and
  // the output table. The per-hue lightness table is not read. Rows go to pThreads threads.
  void YHMVToRGB(const cBitmapU16T* pYHMV, cBitmapLDR* pDst, const unsigned short* pOutTable, float pScale,
                 float pBlack, float pWhite, cMatrix33 pMatrix, const float* pTransfer, const float* pLightness,
                 int pThreads = 1) const;
  void HMVToRGB(const cBitmapU16T* pHMV, cBitmapLDR* pDst, const unsigned short* pOutTable, cMatrix33 pMatrix,
                const float* pLightness) const;

  // Row kernels. pBits is 8 (bytes) or 16 (16-bit samples); pWidth pixels.
  void kxYHMVToRGB_RowSimple(const unsigned short* pSrc, void* pDst, int pWidth, int pBits,
                             const unsigned short* pOutTable, float pScale, float pSlope, float pBlack,
                             cMatrix33 pMatrix, const float* pTransfer) const;
  // With per-hue lightness. The vector twins process ceil(width / 4) groups of four pixels and so
  // read and write up to three pixels past pWidth: rows must be padded to a multiple of four.
  void YHMVToRGB_RowRef(const unsigned short* pSrc, void* pDst, int pWidth, int pBits,
                        const unsigned short* pOutTable, float pScale, cMatrix33 pMatrix, const float* pTransfer,
                        const float* pLightness) const;
  void YHMVToRGB_RowSSE(const unsigned short* pSrc, void* pDst, int pWidth, int pBits,
                        const unsigned short* pOutTable, float pScale, cMatrix33 pMatrix, const float* pTransfer,
                        const float* pLightness) const;
  void HMVToRGB_RowRef(const unsigned short* pSrc, void* pDst, int pWidth, int pBits,
                       const unsigned short* pOutTable, cMatrix33 pMatrix, const float* pLightness) const;
  void HMVToRGB_RowSSE(const unsigned short* pSrc, void* pDst, int pWidth, int pBits,
                       const unsigned short* pOutTable, cMatrix33 pMatrix, const float* pLightness) const;

  // Hue of an RGB triple in degrees [0, 360].
  static float HueDegrees(float pR, float pG, float pB);
  // trunc(hue * 182.04167), kept within 0..65535 (not-a-number gives 0).
  static unsigned short HueCode(float pDegrees);

 private:
  cYHMVColorSpace(const cYHMVColorSpace&) = delete;
  cYHMVColorSpace& operator=(const cYHMVColorSpace&) = delete;

  float fHMVToRGBLUT[3 * kHueCount];
};

}  // namespace TmEngine
