// Steps of the library entry (cpp_tm_balancer), internal to the library.
#pragma once

#include "cBitmap.h"
#include "cBitmapXYZ32.h"

namespace TmEngine {

// Renderer values from the settings block: strength, micro-contrast and lighting (the latter two
// from [5] and [1] held to the panel's -10..10), and the black and white points given with
// request type 1 (else 0, 0). Any of [0] to [5] that is not a number raises cArgumentException.
struct sBalancerValues {
  float fStrength;
  float fMicroContrast;
  float fLighting;
  float fFloor;
  float fCeiling;
};
sBalancerValues BalancerValues(const float* pParam, int pMethodType);

// Entry i = min(1, (i / 256)^gamma) for 8 bits (256 entries), (i / 65536)^gamma for 16 bits
// (65536 entries); the scale is 1/256 and 1/65536, so the largest sample stays below 1.
void BuildLinearisingTable(int pBpsIn, float pGamma, float* pTable);
// Linear (R, G, B) float triples of the caller's interleaved 3-sample image (pBytes 1 or 2, rows
// pRowIn samples apart, BGR order when pBGR), each sample through pTable.
void FillFromInterleaved(cBitmapXYZ32* pBitmap, const unsigned char* pIn, int pBytes, int pRowIn, bool pBGR,
                         const float* pTable);
// Row-planar RGBE (rows of 4 * width bytes): mantissa * 2^(E - 136), exponent 0 black.
void FillFromRGBE(cBitmapXYZ32* pBitmap, const unsigned char* pIn);
// The rendered BGR bitmap into the caller's rows (pRowOut samples apart), RGB order unless pBGR.
void CopyOut(cBitmapLDR* pBitmap, unsigned char* pOut, int pBytes, int pRowOut, bool pBGR);

}  // namespace TmEngine
