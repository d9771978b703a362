// Edge-preserving and smoothing filters for single-channel float planes (width x height floats,
// row-major, no row padding):
//  - Filter_Fast, a grid bilateral filter: the plane is accumulated into a coarse 3-D grid (two
//    spatial axes, one value axis) on the calling thread, the grid is smoothed, and every pixel
//    reads its result back by trilinear interpolation over worker threads; an optional Gaussian
//    blur follows, and an optional horizontal wrap-around serves 360-degree panoramas;
//  - Filter_Ref, the direct bilateral filter (spatial Gaussian times a range table);
//  - FastGaussianBlur, three iterations of normalised box filtering along rows and columns.
// Per-pixel work is cut into slices of rows (or columns) and run through DivideWork.
#pragma once

namespace TmEngine {

class cBilateral {
 public:
  // pS: pixels per grid step; pR: value units per grid step; [pLo, pHi]: the input's range.
  // pBlur: final blur, sigma = pBlur * max(width, height) / 3000. Reads the abort request once,
  // before touching the output. Raises cArgumentException for sizes or sampling rates that would
  // make the grid wrap or overrun; std::bad_alloc when memory runs out.
  static void Filter_Fast(bool* pAbort, bool* pCancelled, int pThreads, float* pInput, float* pOutput, int pWidth,
                          int pHeight, float pS, float pR, float pLo, float pHi, float pBlur, bool pWrapAround);
  // Spatial sigma pSigmaS (pixels) and range sigma pSigmaR (value units); the last two floats and
  // the flags are accepted in the places of Filter_Fast's and not read.
  static void Filter_Ref(bool* pAbort, bool* pCancelled, int pThreads, float* pInput, float* pOutput, int pWidth,
                         int pHeight, float pSigmaS, float pSigmaR, float pUnused1, float pUnused2);
  // pInput and pOutput may be the same plane. Sigma <= 0 copies the input.
  static void FastGaussianBlur(int pThreads, float* pInput, float* pOutput, int pWidth, int pHeight, float pSigma);

  // Largest grid (in floats) Filter_Fast accepts: its index arithmetic is in int.
  static const long long kMaxGridFloats = 2147483647LL;

 private:
  cBilateral() = delete;
};

// Tile functions: rows (or columns, Filter2) pStart .. pEnd - 1 of slice pSlice. Their thread
// bodies take a record that begins with DivideWork's four ints. pZ of the interpolation is the
// grid's depth (Z).
void Filter_Fast_Interpolate_tile(int pSlice, int pStart, int pEnd, int pWidth, float pS, float pR, float pLo,
                                  int pOffset, int pX, int pY, const float* pGrid, const float* pInput,
                                  float* pOutput, int pZ);
void* Filter_Fast_Interpolate_tile_threaded(void* pRecord);
void Filter_Ref_Process_tile(int pSlice, int pStart, int pEnd, int pWidth, int pHeight, int pKernelSize,
                             float pCutOff, float pRangeScale, const float* pInput, const float* pRangeTable,
                             const float* pKernel, float* pOutput);
void* Filter_Ref_Process_tile_threaded(void* pRecord);
void FastGaussianBlur_Filter1_tile(int pSlice, int pStart, int pEnd, int pWidth, int pHeight, int pRadius,
                                   float pEndTap, const float* pNorm, const float* pSrc, float* pDst);
void* FastGaussianBlur_Filter1_tile_threaded(void* pRecord);
void FastGaussianBlur_Filter2_tile(int pSlice, int pStart, int pEnd, int pWidth, int pHeight, int pRadius,
                                   float pEndTap, const float* pNorm, const float* pSrc, float* pDst);
void* FastGaussianBlur_Filter2_tile_threaded(void* pRecord);

}  // namespace TmEngine
