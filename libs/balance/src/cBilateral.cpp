/*
 * Smooths single-channel float planes in two edge-preserving ways and one plain one. The grid
 * filter sums pixels into coarse cells of value and weight, blurs the cells, divides value by
 * weight, reads each pixel back by interpolation and hands the plane to the box blur. The direct
 * filter weighs each neighbour by distance and by value difference. Each public method checks its
 * arguments, builds its tables or grids, fills a record and passes it to DivideWork, whose thread
 * bodies unpack it and call a tile function. Slices share read-only inputs and write separate rows
 * or columns. The buffers behind a record's pointers must therefore live until DivideWork returns.
 */
#include "cBilateral.h"

#include <emmintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

#include "cException.h"
#include "cRowSlices.h"
#include "vantelo-core.h"

namespace TmEngine {

namespace {

// Empty cells kept before the first sample on each grid axis. Two [1 2 1] passes spread a sample
// by two cells, and the third is the border that the passes read but do not write.
const int kGridOffset = 3;
// Columns the column pass of the blur carries at once, walking the plane row by row.
const int kColumnChunk = 64;

// Records handed to DivideWork; each begins with its four ints (slice index, own-thread flag,
// slice start, slice end).
struct sInterpolateRecord {
  int32_t fSlice, fOwnThread, fStart, fEnd;
  int fWidth;
  float fS, fR, fLo;
  int fOffset;
  int fX, fY;
  const float* fGrid;
  const float* fInput;
  float* fOutput;
  int fZ;  // grid depth, to keep the value index inside the grid whatever the input holds
};

// fRangeScale is 255 / fCutOff, which turns a value difference within the cut-off into an index of
// the 256-entry fRangeTable. fKernel holds fKernelSize squared spatial weights.
struct sRefRecord {
  int32_t fSlice, fOwnThread, fStart, fEnd;
  int fWidth, fHeight, fKernelSize;
  float fCutOff, fRangeScale;
  const float* fInput;
  const float* fRangeTable;
  const float* fKernel;
  float* fOutput;
};

// One record serves both blur directions. fNorm has one entry per position along the line being
// filtered, so it must be refilled when the direction changes from rows to columns.
struct sBlurRecord {
  int32_t fSlice, fOwnThread, fStart, fEnd;
  int fWidth, fHeight, fRadius;
  float fEndTap;
  const float* fNorm;
  const float* fSrc;
  float* fDst;
};

// Grid index of a continuous position, kept within 0 .. pLast (not-a-number gives 0).
inline int GridIndex(float pPos, int pLast) {
  if (!(pPos > 0.0f)) return 0;
  // The comparison is made in float before the cast, because converting a float beyond the range
  // of int is undefined.
  if (pPos >= static_cast<float>(pLast)) return pLast;
  return static_cast<int>(pPos);
}

// One [1 2 1] pass along an axis whose neighbours lie pStep floats away; interior cells only.
// Two cells (four floats) per vector step, an odd last cell singly; the sums are formed in the
// same order either way.
void SmoothPass(const float* pSrc, float* pDst, int pX, int pY, int pZ, ptrdiff_t pStep) {
  // Cells are pairs of value sum and weight, and both get the same filter. The result is not
  // divided by 4, since that gain cancels when the value is later divided by the weight. Border
  // cells of pDst keep what they held.
  const __m128 two = _mm_set1_ps(2.0f);
  for (int z = 1; z < pZ - 1; ++z) {
    for (int y = 1; y < pY - 1; ++y) {
      const ptrdiff_t row = 2 * ((static_cast<ptrdiff_t>(z) * pY + y) * pX);
      const float* s = pSrc + row;
      float* d = pDst + row;
      int x = 1;
      // Runs while two interior cells remain. With pX = 7 the interior is 1 to 5, so cells 1-2 and
      // 3-4 go through the vector path and cell 5 through the loop below.
      for (; x + 1 < pX - 1; x += 2) {
        const ptrdiff_t i = 2 * static_cast<ptrdiff_t>(x);
        // The unaligned load is needed because the first interior cell starts 8 bytes into its
        // row.
        const __m128 c = _mm_loadu_ps(s + i);
        const __m128 p = _mm_loadu_ps(s + i - pStep);
        const __m128 n = _mm_loadu_ps(s + i + pStep);
        _mm_storeu_ps(d + i, _mm_add_ps(_mm_add_ps(_mm_mul_ps(two, c), p), n));
      }
      for (; x < pX - 1; ++x) {
        const ptrdiff_t i = 2 * static_cast<ptrdiff_t>(x);
        d[i] = 2.0f * s[i] + s[i - pStep] + s[i + pStep];
        d[i + 1] = 2.0f * s[i + 1] + s[i + 1 - pStep] + s[i + 1 + pStep];
      }
    }
  }
}

// The last pass along z: blurred value sum over blurred weight into the value slots.
void SmoothNormalizePass(const float* pSrc, float* pDst, int pX, int pY, int pZ) {
  const ptrdiff_t step = 2 * static_cast<ptrdiff_t>(pX) * pY;
  for (int z = 1; z < pZ - 1; ++z) {
    for (int y = 1; y < pY - 1; ++y) {
      const ptrdiff_t row = 2 * ((static_cast<ptrdiff_t>(z) * pY + y) * pX);
      for (int x = 1; x < pX - 1; ++x) {
        const ptrdiff_t i = row + 2 * static_cast<ptrdiff_t>(x);
        const float s = 2.0f * pSrc[i] + pSrc[i - step] + pSrc[i + step];
        const float w = 2.0f * pSrc[i + 1] + pSrc[i + 1 - step] + pSrc[i + 1 + step];
        // A zero weight means that no sample reached the cell, and the plain sum avoids 0 / 0. The
        // weight slot of pDst is not updated, so after this pass only the even floats are
        // meaningful.
        pDst[i] = w != 0.0f ? s / w : s;
      }
    }
  }
}

// Norm of the blur's box at each position of a line of pLength samples.
void FillNormTable(float* pNorm, int pLength, int pRadius, float pEndTap) {
  // count is the number of samples of the line within pRadius of position i. It starts with
  // samples 0 to pRadius - 1, and the loop adds the one entering and drops the one leaving.
  int count = pRadius < pLength ? pRadius : pLength;
  for (int i = 0; i < pLength; ++i) {
    if (i > pRadius) --count;
    const bool nextInside = static_cast<long long>(i) + pRadius < pLength;
    if (nextInside) ++count;
    float v = static_cast<float>(count);
    // Each end sample inside the line counts only 1 - pEndTap. For pLength 10, pRadius 2 and
    // pEndTap 0.25 the norm is 3 - 0.25 = 2.75 at position 0 and 5 - 0.5 = 4.5 at position 5.
    if (i >= pRadius) v -= pEndTap;
    if (nextInside) v -= pEndTap;
    pNorm[i] = v;
  }
}

}  // namespace

// ---- Grid bilateral filter ------------------------------------------------------------------

void Filter_Fast_Interpolate_tile(int, int pStart, int pEnd, int pWidth, float pS, float pR, float pLo, int pOffset,
                                  int pX, int pY, const float* pGrid, const float* pInput, float* pOutput, int pZ) {
  const float invS = 1.0f / pS;
  const float invR = 1.0f / pR;
  const float off = static_cast<float>(pOffset);
  // Strides are in floats and two floats make a cell, so the corner reads below touch value slots
  // only.
  const ptrdiff_t sx = 2, sy = 2 * static_cast<ptrdiff_t>(pX), sz = 2 * static_cast<ptrdiff_t>(pX) * pY;
  // Inputs lie within [lo, hi], so the value position stays inside the grid; the clamp only
  // keeps a stray value (or not-a-number) from reading outside it.
  const float zMax = static_cast<float>(pZ - 2);
  for (int y = pStart; y < pEnd; ++y) {
    const float fy = static_cast<float>(y) * invS + off;
    // The offset keeps fy positive, so truncation acts as floor. With pS = 10, row 25 lies at 5.5,
    // halfway between cells 5 and 6.
    const int iy = static_cast<int>(fy);
    const float wy = fy - static_cast<float>(iy);
    const float* in = pInput + static_cast<ptrdiff_t>(y) * pWidth;
    float* out = pOutput + static_cast<ptrdiff_t>(y) * pWidth;
    for (int x = 0; x < pWidth; ++x) {
      const float fx = static_cast<float>(x) * invS + off;
      const int ix = static_cast<int>(fx);
      const float wx = fx - static_cast<float>(ix);
      float fz = (in[x] - pLo) * invR + off;
      // The negated test also sends not-a-number to 0. The upper limit pZ - 2 leaves iz + 1 as the
      // last slice, which the trilinear read still needs.
      if (!(fz >= 0.0f)) fz = 0.0f;
      if (fz > zMax) fz = zMax;
      const int iz = static_cast<int>(fz);
      const float wz = fz - static_cast<float>(iz);
      const float* g = pGrid + iz * sz + iy * sy + ix * sx;
      const float ux = 1.0f - wx, uy = 1.0f - wy, uz = 1.0f - wz;
      // The eight corners are blended along x, then y, then z. A pixel within the stated range was
      // itself added to a cell at most one step from each corner, so after the blur these corners
      // carry weight.
      const float v00 = ux * g[0] + wx * g[sx];
      const float v10 = ux * g[sy] + wx * g[sy + sx];
      const float v01 = ux * g[sz] + wx * g[sz + sx];
      const float v11 = ux * g[sz + sy] + wx * g[sz + sy + sx];
      // The grid stores values relative to pLo, which is added back here.
      out[x] = pLo + (uz * (uy * v00 + wy * v10) + wz * (uy * v01 + wy * v11));
    }
  }
}

// Thread body for one slice of rows. The grid is only read and each slice writes its own rows, so
// no locking is needed.
void* Filter_Fast_Interpolate_tile_threaded(void* pRecord) {
  const sInterpolateRecord* r = static_cast<const sInterpolateRecord*>(pRecord);
  Filter_Fast_Interpolate_tile(r->fSlice, r->fStart, r->fEnd, r->fWidth, r->fS, r->fR, r->fLo, r->fOffset, r->fX,
                               r->fY, r->fGrid, r->fInput, r->fOutput, r->fZ);
  return nullptr;
}

// Splats the plane into the grid, blurs and normalises the grid, then interpolates. An output
// pixel depends only on its own input pixel and the finished grid, so pInput and pOutput may be
// the same plane.
void cBilateral::Filter_Fast(bool* pAbort, bool* pCancelled, int pThreads, float* pInput, float* pOutput, int pWidth,
                             int pHeight, float pS, float pR, float pLo, float pHi, float pBlur, bool pWrapAround) {
  if (pInput == nullptr) TM_THROW(cArgumentNullException, "Argument pInput cannot be null.");
  if (pOutput == nullptr) TM_THROW(cArgumentNullException, "Argument pOutput cannot be null.");
  if (pWidth < 1) TM_THROW(cArgumentException, "Argument pWidth must be greater than zero.");
  if (pHeight < 1) TM_THROW(cArgumentException, "Argument pHeight must be greater than zero.");
  // The grid is sized from these; a negative, zero or endless rate would wrap its size.
  if (!(pS > 0.0f) || !std::isfinite(pS)) TM_THROW(cArgumentException, "Argument pS must be a positive number.");
  if (!(pR > 0.0f) || !std::isfinite(pR)) TM_THROW(cArgumentException, "Argument pR must be a positive number.");
  if (!std::isfinite(pLo) || !std::isfinite(pHi) || !(pLo <= pHi))
    TM_THROW(cArgumentException, "Arguments pLo and pHi must be numbers with pLo <= pHi.");
  const int threads = ClampThreads(pThreads);

  // Grid sizes, in single precision as the index arithmetic below uses them.
  const float nzf = (pHi - pLo) / pR + 0.5f;
  const float nxf = static_cast<float>(pWidth - 1) / pS + 0.5f;
  const float nyf = static_cast<float>(pHeight - 1) / pS + 0.5f;
  const float kAxisLimit = 1.0e9f;
  // Written as negated comparisons so that not-a-number and infinity, for example from an
  // overflowing pHi - pLo, are refused before the casts to int.
  if (!(nzf < kAxisLimit) || !(nxf < kAxisLimit) || !(nyf < kAxisLimit))
    TM_THROW(cArgumentException, "Arguments pS and pR make the bilateral grid too large.");
  // Three padding cells on each side plus one for the first sample make the 7. With pWidth = 101
  // and pS = 10, nxf is 10.5 and X is 17; the last pixel falls in cell 13, leaving cells 14 to 16
  // free.
  const int X = static_cast<int>(nxf) + 7;
  const int Y = static_cast<int>(nyf) + 7;
  const int Z = static_cast<int>(nzf) + 7;
  const long long floats = 2LL * X * Y * Z;
  if (floats > kMaxGridFloats) TM_THROW(cArgumentException, "Arguments pS and pR make the bilateral grid too large.");
  // With wrap-around each row is extended by 3 S samples on both sides.
  if (pWrapAround && !(3.0f * pS < 1.0e8f))
    TM_THROW(cArgumentException, "Argument pS is too large for a wrapped-around grid.");

  // The trailing parentheses zero the memory. The splat adds to these cells, and the smoothing
  // passes read border cells of the second grid that nothing writes.
  std::unique_ptr<float[]> work(new float[static_cast<size_t>(floats)]());
  std::unique_ptr<float[]> scratch(new float[static_cast<size_t>(floats)]());

  // A cancelled call returns with pOutput unchanged, so a caller must look at pCancelled to tell
  // it from a finished one.
  if (pAbort != nullptr && __atomic_load_n(pAbort, __ATOMIC_RELAXED)) {
    if (pCancelled != nullptr) *pCancelled = true;
    return;
  }

  // Splat on the calling thread: the float sums of every cell add up in one fixed order, so the
  // result does not depend on the thread count.
  const float invS = 1.0f / pS;
  const float invR = 1.0f / pR;
  float* grid = work.get();
  const ptrdiff_t sy = 2 * static_cast<ptrdiff_t>(X), sz = 2 * static_cast<ptrdiff_t>(X) * Y;
  if (!pWrapAround) {
    for (int y = 0; y < pHeight; ++y) {
      // 3.5 is the grid offset plus one half, which rounds to the nearest cell. With pS = 8, row
      // 21 gives 6.125 and goes to cell 6, while the interpolation, which adds only 3, places it
      // at 5.625.
      const int iy = static_cast<int>(static_cast<float>(y) * invS + 3.5f);
      const float* in = pInput + static_cast<ptrdiff_t>(y) * pWidth;
      float* row = grid + iy * sy;
      for (int x = 0; x < pWidth; ++x) {
        const float d = in[x] - pLo;
        const int ix = static_cast<int>(static_cast<float>(x) * invS + 3.5f);
        const int iz = GridIndex(d * invR + 3.5f, Z - 1);
        float* cell = row + iz * sz + 2 * ix;
        // Value sum and sample count stay apart until after the blur, so that crowded cells weigh
        // more than sparse ones in the final average.
        cell[0] += d;
        cell[1] += 1.0f;
      }
    }
  } else {
    // The extra columns fill the padding cells with pixels from the opposite edge, so the blur
    // joins both ends of the row. With pWidth = 100 and pS = 4, x runs from -11 to 110 and covers
    // cells 0 to 31 of 32; column -11 reads pixel 89.
    const int xFirst = static_cast<int>(1.0f - 3.0f * pS);
    const float xLimit = static_cast<float>(pWidth) + 3.0f * pS - 1.0f;
    for (int y = 0; y < pHeight; ++y) {
      const int iy = static_cast<int>(static_cast<float>(y) * invS + 3.5f);
      const float* in = pInput + static_cast<ptrdiff_t>(y) * pWidth;
      float* row = grid + iy * sy;
      for (int x = xFirst; static_cast<float>(x) < xLimit; ++x) {
        // Euclidean modulo: with S above the width the extended column lies more than one
        // width away from the edge, and C's remainder would go negative.
        int src = (x + 3 * pWidth) % pWidth;
        if (src < 0) src += pWidth;
        const float d = in[src] - pLo;
        // The outermost column can land right at the end of the grid, so the index is clamped
        // against rounding.
        const int ix = GridIndex(static_cast<float>(x) * invS + 3.5f, X - 1);
        const int iz = GridIndex(d * invR + 3.5f, Z - 1);
        float* cell = row + iz * sz + 2 * ix;
        cell[0] += d;
        cell[1] += 1.0f;
      }
    }
  }

  // Six [1 2 1] passes, two per axis, alternating between the grids; the last normalises.
  float* a = work.get();
  float* b = scratch.get();
  // Two passes along one axis amount to weights 1 4 6 4 1. The step selects the axis: 2 floats for
  // x, sy for y and sz for z.
  SmoothPass(a, b, X, Y, Z, 2);
  SmoothPass(b, a, X, Y, Z, 2);
  SmoothPass(a, b, X, Y, Z, sy);
  SmoothPass(b, a, X, Y, Z, sy);
  SmoothPass(a, b, X, Y, Z, sz);
  // An even number of passes brings the result back into a, the grid handed to the interpolation.
  // Dividing any earlier would lose the weights for the remaining passes.
  SmoothNormalizePass(b, a, X, Y, Z);

  sInterpolateRecord rec;
  std::memset(&rec, 0, sizeof rec);
  rec.fWidth = pWidth;
  rec.fS = pS;
  rec.fR = pR;
  rec.fLo = pLo;
  rec.fOffset = kGridOffset;
  rec.fX = X;
  rec.fY = Y;
  rec.fGrid = a;
  rec.fInput = pInput;
  rec.fOutput = pOutput;
  rec.fZ = Z;
  DivideWork(0, pHeight, threads, Filter_Fast_Interpolate_tile_threaded, &rec, sizeof rec);

  // The grids are released before the blur allocates its own scratch plane, which lowers peak
  // memory. rec.fGrid must not be used from here on.
  work.reset();
  scratch.reset();
  const int longer = pWidth > pHeight ? pWidth : pHeight;
  // With a longer side of 6000 pixels and pBlur = 1, sigma is about 2 pixels. A pBlur of 0 leaves
  // the plane as interpolated.
  const float sigma = static_cast<float>(longer) * (pBlur * 0.00033333333f);
  // Runs in place. If its allocation fails, the exception leaves after pOutput has already been
  // written.
  FastGaussianBlur(threads, pOutput, pOutput, pWidth, pHeight, sigma);
}

// ---- Direct bilateral filter ----------------------------------------------------------------

void Filter_Ref_Process_tile(int, int pStart, int pEnd, int pWidth, int pHeight, int pKernelSize, float pCutOff,
                             float pRangeScale, const float* pInput, const float* pRangeTable, const float* pKernel,
                             float* pOutput) {
  const int k = pKernelSize;
  const int h = k / 2;
  for (int y = pStart; y < pEnd; ++y) {
    // The window is cut off at the plane's edges, and dividing by the weights actually used makes
    // up for the missing part. An even kernel size reaches one sample further on the low side.
    const int y0 = y - h > 0 ? y - h : 0;
    const int y1 = y + k - 1 - h < pHeight - 1 ? y + k - 1 - h : pHeight - 1;
    for (int x = 0; x < pWidth; ++x) {
      const int x0 = x - h > 0 ? x - h : 0;
      const int x1 = x + k - 1 - h < pWidth - 1 ? x + k - 1 - h : pWidth - 1;
      const float v = pInput[static_cast<ptrdiff_t>(y) * pWidth + x];
      float sum = 0.0f, weights = 0.0f;
      for (int yy = y0; yy <= y1; ++yy) {
        const float* in = pInput + static_cast<ptrdiff_t>(yy) * pWidth;
        // Shifted by h - x so that the absolute column xx can index the kernel row directly.
        const float* kr = pKernel + static_cast<ptrdiff_t>(yy - y + h) * k + h - x;
        for (int xx = x0; xx <= x1; ++xx) {
          const float u = in[xx];
          const float diff = std::fabs(u - v);
          // The test keeps the table index within 0 to 255 and skips neighbours that are not a
          // number.
          if (diff <= pCutOff) {
            const float w = pRangeTable[static_cast<int>(diff * pRangeScale)] * kr[xx];
            sum += w * u;
            weights += w;
          }
        }
      }
      // For a finite centre pixel the centre itself adds weight 1, so the divisor is not zero.
      // Neighbours are read from pInput while other pixels are being written, so pOutput must be a
      // separate plane.
      pOutput[static_cast<ptrdiff_t>(y) * pWidth + x] = sum / weights;
    }
  }
}

void* Filter_Ref_Process_tile_threaded(void* pRecord) {
  const sRefRecord* r = static_cast<const sRefRecord*>(pRecord);
  Filter_Ref_Process_tile(r->fSlice, r->fStart, r->fEnd, r->fWidth, r->fHeight, r->fKernelSize, r->fCutOff,
                          r->fRangeScale, r->fInput, r->fRangeTable, r->fKernel, r->fOutput);
  return nullptr;
}

void cBilateral::Filter_Ref(bool*, bool*, int pThreads, float* pInput, float* pOutput, int pWidth, int pHeight,
                            float pSigmaS, float pSigmaR, float, float) {
  if (pInput == nullptr) TM_THROW(cArgumentNullException, "Argument pInput cannot be null.");
  if (pOutput == nullptr) TM_THROW(cArgumentNullException, "Argument pOutput cannot be null.");
  if (pWidth < 1) TM_THROW(cArgumentException, "Argument pWidth must be greater than zero.");
  if (pHeight < 1) TM_THROW(cArgumentException, "Argument pHeight must be greater than zero.");
  // The kernel is (4 sigma + 1)^2 floats; a sigma of a few thousand pixels is already far beyond
  // any use of a direct filter.
  if (!(pSigmaS > 0.0f) || !(pSigmaS <= 4096.0f))
    TM_THROW(cArgumentException, "Argument pSigmaS must be a positive number of at most 4096.");
  if (!(pSigmaR > 0.0f) || !std::isfinite(pSigmaR))
    TM_THROW(cArgumentException, "Argument pSigmaR must be a positive number.");
  // The kernel spans about two sigma to each side. For pSigmaS = 2 it is 8 + 1 = 9 wide with h =
  // 4.
  const int k = static_cast<int>(static_cast<double>(4.0f * pSigmaS) + 0.5) + 1;
  const int h = k / 2;
  std::unique_ptr<float[]> kernel(new float[static_cast<size_t>(k) * k]);
  const double s2 = 2.0 * static_cast<double>(pSigmaS) * static_cast<double>(pSigmaS);
  for (int dy = -h; dy <= k - 1 - h; ++dy)
    for (int dx = -h; dx <= k - 1 - h; ++dx)
      kernel[static_cast<size_t>(dy + h) * k + (dx + h)] = static_cast<float>(std::exp(-(dx * dx + dy * dy) / s2));

  const double r2 = static_cast<double>(pSigmaR) * static_cast<double>(pSigmaR);
  // At this difference, about 3.03 sigma, the range weight exp(-d * d / (2 * r2)) has dropped to
  // 0.01; larger differences are ignored.
  const float cut = static_cast<float>(std::sqrt(r2 * 9.2103403719761818));
  std::unique_ptr<float[]> range(new float[256]);
  for (int i = 0; i < 256; ++i) {
    // Entry i stands for a difference of i * cut / 255, from weight 1 at entry 0 to 0.01 at entry
    // 255. With pSigmaR = 0.1, cut is about 0.303 and a difference of 0.1 uses entry 84, a weight
    // near 0.61.
    const double d = static_cast<double>(static_cast<float>(i) * cut * 0.003921569f);
    range[i] = static_cast<float>(std::exp(-(d * d) / (2.0 * r2)));
  }
  sRefRecord rec;
  std::memset(&rec, 0, sizeof rec);
  rec.fWidth = pWidth;
  rec.fHeight = pHeight;
  rec.fKernelSize = k;
  rec.fCutOff = cut;
  rec.fRangeScale = 255.0f / cut;
  rec.fInput = pInput;
  rec.fRangeTable = range.get();
  rec.fKernel = kernel.get();
  rec.fOutput = pOutput;
  DivideWork(0, pHeight, ClampThreads(pThreads), Filter_Ref_Process_tile_threaded, &rec, sizeof rec);
}

// ---- Fast Gaussian blur ---------------------------------------------------------------------

void FastGaussianBlur_Filter1_tile(int, int pStart, int pEnd, int pWidth, int, int pRadius, float pEndTap,
                                   const float* pNorm, const float* pSrc, float* pDst) {
  // Slides a running sum along each row, so the cost per pixel does not grow with the radius. pDst
  // must not be pSrc, because samples behind the current position are read again when they leave
  // the box.
  const int n = pRadius, L = pWidth;
  const float f = pEndTap;
  for (int y = pStart; y < pEnd; ++y) {
    const float* src = pSrc + static_cast<ptrdiff_t>(y) * pWidth;
    float* dst = pDst + static_cast<ptrdiff_t>(y) * pWidth;
    float sum = 0.0f;
    const int first = n < L ? n : L;
    for (int i = 0; i < first; ++i) sum += src[i];
    for (int i = 0; i < L; ++i) {
      if (i > n) sum -= src[i - n - 1];
      const bool nextInside = static_cast<long long>(i) + n < L;
      if (nextInside) sum += src[i + n];
      float v = sum;
      // The sum holds both end samples in full; taking off the fraction f of each gives a box of
      // fractional radius. The corrections go to v so that the running sum stays whole.
      if (i >= n) v -= f * src[i - n];
      if (nextInside) v -= f * src[i + n];
      // Dividing by the weight inside the line keeps a constant plane constant up to its edges.
      dst[i] = v / pNorm[i];
    }
  }
}

void* FastGaussianBlur_Filter1_tile_threaded(void* pRecord) {
  const sBlurRecord* r = static_cast<const sBlurRecord*>(pRecord);
  FastGaussianBlur_Filter1_tile(r->fSlice, r->fStart, r->fEnd, r->fWidth, r->fHeight, r->fRadius, r->fEndTap,
                                r->fNorm, r->fSrc, r->fDst);
  return nullptr;
}

// pStart and pEnd are columns here. Each column has its own sum started from zero, so the result
// does not depend on how the columns are sliced.
void FastGaussianBlur_Filter2_tile(int, int pStart, int pEnd, int pWidth, int pHeight, int pRadius, float pEndTap,
                                   const float* pNorm, const float* pSrc, float* pDst) {
  // The same line pass as the rows, down the columns; a band of columns is carried at once so
  // that the plane is read row by row.
  const int n = pRadius, L = pHeight;
  const float f = pEndTap;
  const ptrdiff_t w = pWidth;
  for (int c0 = pStart; c0 < pEnd; c0 += kColumnChunk) {
    // The last band may be narrower: 150 columns go as 64, 64 and 22.
    const int cols = pEnd - c0 < kColumnChunk ? pEnd - c0 : kColumnChunk;
    float sum[kColumnChunk];
    for (int c = 0; c < cols; ++c) sum[c] = 0.0f;
    const int first = n < L ? n : L;
    for (int i = 0; i < first; ++i) {
      const float* s = pSrc + i * w + c0;
      for (int c = 0; c < cols; ++c) sum[c] += s[c];
    }
    for (int i = 0; i < L; ++i) {
      const bool prevOut = i > n;
      const bool nextInside = static_cast<long long>(i) + n < L;
      // A null pointer marks a sample outside the column, and the inner loop tests it instead of
      // the index.
      const float* leaving = prevOut ? pSrc + static_cast<ptrdiff_t>(i - n - 1) * w + c0 : nullptr;
      const float* entering = nextInside ? pSrc + static_cast<ptrdiff_t>(i + n) * w + c0 : nullptr;
      const float* lowTap = i >= n ? pSrc + static_cast<ptrdiff_t>(i - n) * w + c0 : nullptr;
      const float norm = pNorm[i];
      float* dst = pDst + static_cast<ptrdiff_t>(i) * w + c0;
      for (int c = 0; c < cols; ++c) {
        if (leaving) sum[c] -= leaving[c];
        if (entering) sum[c] += entering[c];
        float v = sum[c];
        if (lowTap) v -= f * lowTap[c];
        if (entering) v -= f * entering[c];
        dst[c] = v / norm;
      }
    }
  }
}

void* FastGaussianBlur_Filter2_tile_threaded(void* pRecord) {
  const sBlurRecord* r = static_cast<const sBlurRecord*>(pRecord);
  FastGaussianBlur_Filter2_tile(r->fSlice, r->fStart, r->fEnd, r->fWidth, r->fHeight, r->fRadius, r->fEndTap,
                                r->fNorm, r->fSrc, r->fDst);
  return nullptr;
}

// Three rounds of a box filter along rows and then columns approximate a Gaussian.
void cBilateral::FastGaussianBlur(int pThreads, float* pInput, float* pOutput, int pWidth, int pHeight,
                                  float pSigma) {
  if (pInput == nullptr) TM_THROW(cArgumentNullException, "Argument pInput cannot be null.");
  if (pOutput == nullptr) TM_THROW(cArgumentNullException, "Argument pOutput cannot be null.");
  if (pWidth < 1 || pHeight < 1) return;
  const size_t count = static_cast<size_t>(pWidth) * static_cast<size_t>(pHeight);
  // The negated test treats a sigma that is not a number like zero.
  if (!(pSigma > 0.0f)) {
    // Nothing to blur. In place (as the bilateral filter calls it) there is nothing to copy
    // either, and an overlapping copy would be undefined.
    if (pInput != pOutput) std::memmove(pOutput, pInput, count * sizeof(float));
    return;
  }
  const int longer = pWidth > pHeight ? pWidth : pHeight;
  // Turns sigma into a fractional box radius; both branches give 0.42 at sigma 1. Sigma 2 gives r
  // = 1.42, so n = 2 and f = 0.58, and the box weights are 0.42, 1, 1, 1, 0.42.
  const float r = pSigma > 1.0f ? pSigma - 0.58f : 0.42f * pSigma;
  int n;
  float f;
  // Also catches an infinite radius before the cast to int. With n beyond the line length, each
  // sample becomes the mean of its line.
  if (!(r <= static_cast<float>(longer))) {
    // A box wider than every line: its end taps never fall inside, so the fraction is moot.
    n = longer + 1;
    f = 0.0f;
  } else {
    n = static_cast<int>(std::ceil(r));
    // A tiny sigma can underflow to r = 0. Then n = 1 and f = 1 cancel both end taps, and the
    // samples pass through unchanged.
    if (n < 1) n = 1;
    f = static_cast<float>(n) - r;
  }
  // Sized for the longer side, so one table serves both directions.
  std::unique_ptr<float[]> norm(new float[static_cast<size_t>(longer)]);
  std::unique_ptr<float[]> scratch(new float[count]);
  const int threads = ClampThreads(pThreads);

  sBlurRecord rec;
  std::memset(&rec, 0, sizeof rec);
  rec.fWidth = pWidth;
  rec.fHeight = pHeight;
  rec.fRadius = n;
  rec.fEndTap = f;
  rec.fNorm = norm.get();
  for (int it = 0; it < 3; ++it) {
    FillNormTable(norm.get(), pWidth, n, f);
    // Only the first round reads pInput. Rows go to the scratch plane and columns come back to
    // pOutput, so neither pass overwrites its own source, even when pInput and pOutput are the
    // same plane.
    rec.fSrc = it == 0 ? pInput : pOutput;
    rec.fDst = scratch.get();
    DivideWork(0, pHeight, threads, FastGaussianBlur_Filter1_tile_threaded, &rec, sizeof rec);
    FillNormTable(norm.get(), pHeight, n, f);
    rec.fSrc = scratch.get();
    rec.fDst = pOutput;
    DivideWork(0, pWidth, threads, FastGaussianBlur_Filter2_tile_threaded, &rec, sizeof rec);
  }
}

}  // namespace TmEngine
