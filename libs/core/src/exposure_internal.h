// Helpers shared by the exposure, merge and ghost-detection units (not exported).
#pragma once

#include <cstdint>

#include "nothrow.h"
#include "vantelo-core.h"

namespace vl_internal {

// Slope table of the exposure estimate: 65536 floats, how many stops one stop of median ratio is
// worth at a given brightness code.
void FillSlopeTable(float *slope);

// Samples per row (width x spp) as the int stride argument of mediane_images; 0 when it does not
// fit, which that function reads as "rows follow each other without padding".
inline int RowSamples(int width, int spp) {
  const long long n = static_cast<long long>(width) * spp;
  return n > 2147483647LL ? 0 : static_cast<int>(n);
}

// Brightness code of a 256-bin luminance histogram of `pixels` pixels: the median bin x 256; the
// 95th-percentile bin when the median bin is below 5; 65536 plus the 17th-percentile bin when
// the median bin is 253 or more.
int BrightnessCode(const int64_t *hist, float pixels);

// Ranks brackets from the largest code to the smallest (ties: lower index first); brackets with a
// negative code follow in ascending index order. Returns the number of brackets with a negative
// code.
int RankByCode(int count, const int *codes, int *rank);

// True when every one of the count exposure factors is a positive finite number.
bool ValidFactors(int count, const float *ev);

}  // namespace vl_internal

#include <new>

namespace vl_internal {


}  // namespace vl_internal

namespace vl_internal {

// Merge: clipping cut-off of every bracket (order: exposure order, darkest first), and the
// 65536-entry hat weight table of one cut-off.
void MergeCutoffs(int count, const float *ev, const int *order, int *cutoff);
void FillMergeWeights(int cutoff, float *table);

// vl_ghost_detect on nThreads row bands (1..32); the same mask for every count.
int GhostDetect(int nThreads, const float *params, int count, int width, int height, int spp, int bps, float evSpacing,
                int orderFlag, float *ev, const unsigned char *brackets, unsigned char *mask);

// vl_hdr_merge on nThreads row bands (1..32); the same bytes and statistics for every count.
int HdrMerge(int nThreads, ProgressCallback callback, int outlierMode, int count, int width, int height, int spp,
             float evSpacing, int bps, int curveMode, float *curve, float *ev, const unsigned char *brackets,
             float *stats, unsigned char *out);

// Ghost detection: number of smoothing reductions, luminance limits of a bracket from its
// brightness code, and the mask threshold of a detection level.
int SmoothingLevels(int width, int height);
int LowerLimit(int code);
int UpperLimit(int code);
int MaskThreshold(int level);
// Widening of the top smoothing level: rows, then columns, each pass reading the plane as it was
// before the pass (copy: w x h bytes of scratch).
void Widen(unsigned char *plane, int w, int h, unsigned char *copy);

}  // namespace vl_internal
