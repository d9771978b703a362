// Parameters, tuning values, tile grid and work-buffer sizing of the exposure noise reduction.
#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "denoise_internal.h"
#include "vantelo-denoise.h"

namespace vlnr {

namespace {
std::atomic<void *(*)(size_t)> g_alloc{nullptr};
}

// Zero and negative counts become 1. The upper limit matters for memory, as the band runners keep
// fixed arrays of MaxThreads entries.
int ClampThreads(int nbProc) { return std::min(std::max(nbProc, 1), MaxThreads); }

// An installed allocator must return memory that std::free accepts, because nr_free does not know
// where a block came from.
void *nr_malloc(size_t bytes) {
  void *(*fn)(size_t) = g_alloc.load(std::memory_order_relaxed);
  return fn ? fn(bytes) : std::malloc(bytes);
}

void nr_free(void *p) { std::free(p); }

void set_allocator(void *(*fn)(size_t)) { g_alloc.store(fn); }

// Turns the flat parameter array into the values the kernels read. p must hold at least 20 floats;
// the highest index used is 19.
void calcParams(const float *p, nr_tuning *t) {
  t->NRsimilarityRolloff = 1.5f * std::max(p[0], 0.00001f);
  // The cap at 0.99 keeps the brightness factor of noiseTransferFunction at 0.01 or more, so
  // thresholds stay positive even at white.
  t->highnoiseLevelReduce = std::min(std::max(1.0f - p[1], 0.0f), 0.99f);
  for (int k = 0; k < 4; k++) {
    // Halves per level: p[0] = 40 gives a rolloff of 60, and with level factors of 1 the levels
    // get 60, 30, 15 and 7.5.
    t->levelNoiseLevel[k] = p[2 + k] * t->NRsimilarityRolloff / (float)(1 << k);
    t->levelNR[k] = p[8 + k];
  }
  t->sharpeningAmount = p[12] / 8.0f;
  // Level 0 gets half of what the others get for the same factor: p[12] = 0.2 gives 0.025 here and
  // 0.05 below.
  t->levelSharpAmount[0] = t->sharpeningAmount * p[13];
  for (int k = 1; k < 4; k++) t->levelSharpAmount[k] = 2.0f * t->sharpeningAmount * p[13 + k];
  t->chromaSharpeningAmount = p[19] / 8.0f;
  t->lumaMix = 1.0f - p[6];
  // p[7] may be negative, which makes this mix larger than 1: -0.2 gives 1.2.
  t->chromaMix = 1.0f - p[7];
  t->highlightNRlowThreshold = p[17];
  t->highlightNRhighThreshold = p[17] + p[18];
  float span = t->highlightNRhighThreshold - t->highlightNRlowThreshold;
  // A ramp of no width never reaches its linear part (below and above cover every value).
  t->highlightNRslope = span > 0 ? -1.0f / span : 0.0f;
  // Together with the slope, a line that is 1 at the low threshold and 0 at the high one. For 100
  // and 200 the slope is -0.01 and the intercept 2, so 150 gives 0.5.
  t->highlightNRintercept = 1.0f - t->highlightNRlowThreshold * t->highlightNRslope;
  t->highlightNRbelowThreshold = 1.0f;
  t->highlightNRaboveThreshold = 0.0f;
}

// Counts pixels, not bytes or samples, over the base and levelMax smaller levels. Halves are
// rounded up: 5 x 3 with two further levels gives 15 + 6 + 2 = 23.
size_t len_pyram(int levelMax, int wTile, int hTile) {
  size_t w = (size_t)std::max(wTile, 0), h = (size_t)std::max(hTile, 0);
  size_t len = w * h;
  for (int k = 0; k < levelMax; k++) {
    w = (w + 1) / 2;
    h = (h + 1) / 2;
    len += w * h;
  }
  return len;
}

// Splits the padded image into a grid and finds the largest tile. Width 2500, padding 10, overlap
// 20, unit 1000 and several threads: 2520 / 1000 gives 2 tiles, the 500 left over exceed 250, so 3
// tiles of 840 are used and the largest is 880 wide instead of 1530.
TileGrid TileGridOf(int wOrig, int hOrig, int baseUnitTile, int nbProc, int padding, int overlap) {
  TileGrid g{};
  // 64-bit intermediates: the padded size and the largest tile must not wrap for huge inputs.
  long long W = (long long)wOrig + 2LL * padding, H = (long long)hOrig + 2LL * padding;
  // The all-zero grid is the failure signal; mem4denoise tests numTileX for it.
  if (wOrig <= 0 || hOrig <= 0 || baseUnitTile <= 0 || W <= 0 || H <= 0 || W > INT32_MAX ||
      H > INT32_MAX)
    return g;
  // A unit never exceeds the padded side, so each division below yields at least one tile.
  long long uX = std::min<long long>(W, baseUnitTile), uY = std::min<long long>(H, baseUnitTile);
  long long nX = W / uX, nY = H / uY;
  if (nbProc > 1) {
    // An extra tile keeps the last one from growing to almost twice the core size.
    if (nX > 1 && (double)(wOrig - uX * nX) > 0.25 * (double)uX) {
      uX = W / (nX + 1);
      nX++;
    }
    if (nY > 1 && (double)(hOrig - uY * nY) > 0.25 * (double)uY) {
      uY = H / (nY + 1);
      nY++;
    }
  }
  // The last tile absorbs the remainder, so it may be wider than an inner tile with overlap on
  // both sides; the larger of the two counts.
  long long lX = nX == 1 ? W : std::max(uX + 2LL * overlap, wOrig + padding + overlap - (nX - 1) * uX);
  long long lY = nY == 1 ? H : std::max(uY + 2LL * overlap, hOrig + padding + overlap - (nY - 1) * uY);
  if (lX > INT32_MAX || lY > INT32_MAX) return TileGrid{};
  g.numTileX = (int)nX;
  g.numTileY = (int)nY;
  g.unitTileX = (int)uX;
  g.unitTileY = (int)uY;
  g.largestTileX = (int)lX;
  g.largestTileY = (int)lY;
  g.extW = (int)W;
  g.extH = (int)H;
  return g;
}

// Describes tile i of n along one axis. src0..src1 is what the tile reads from the unpadded image,
// core0..core1 the part it owns. Cores meet without gaps: with unit 840 and size 2500 they are
// 0..840, 840..1680 and 1680..2500. Padding is added only at the image's outer sides; other sides
// extend by Overlap into the neighbour.
TileSpan TileSpanOf(int n, int i, int unit, int orig) {
  TileSpan s{};
  if (n == 1) {
    s.src0 = 0;
    s.src1 = orig;
    s.padBefore = s.padAfter = Padding;
  } else if (i == 0) {
    s.src0 = 0;
    s.src1 = unit + Overlap;
    s.padBefore = Padding;
  } else if (i == n - 1) {
    s.src0 = unit * i - Overlap;
    s.src1 = orig;
    s.padAfter = Padding;
  } else {
    s.src0 = unit * i - Overlap;
    s.src1 = s.src0 + unit + 2 * Overlap;
  }
  s.size = s.src1 - s.src0 + s.padBefore + s.padAfter;
  s.core0 = unit * i;
  s.core1 = i == n - 1 ? orig : unit * i + unit;
  // Offset of the core inside the tile: Padding for the first tile, Overlap for all later ones.
  s.coreInTile = (i == 0 ? Padding : 0) + (i > 0 ? Overlap : 0);
  return s;
}

}  // namespace vlnr

using namespace vlnr;

// The array must have room for VL_NR_PARAM_COUNT floats. Returns 1, or -1 for a null pointer
// without writing.
extern "C" VL_EXPORT int nr_def(float *nrParams) {
  static const float kDefaults[VL_NR_PARAM_COUNT] = {
      46.4801f, 0.2f, 1, 1, 1, 1, 0.3f, -0.204229f, 1, 1, 1, 1, 0.2f, 1, 1, 1, 1,
      100.0f, 137.96f, 0.2f, 1};
  if (!nrParams) return -1;
  std::copy(kDefaults, kDefaults + VL_NR_PARAM_COUNT, nrParams);
  return 1;
}

// Any output pointer may be null. Invalid sizes set the outputs to 0.
extern "C" VL_EXPORT void getDenoiseTileInfo(int wOrig, int hOrig, int BaseUnitTile, int nbProc,
                                             int Padding_, int Overlap_, int *outNumTileX,
                                             int *outNumTileY, int *outUnitTileX,
                                             int *outUnitTileY, int *outLargestTileX,
                                             int *outLargestTileY, int *outExtendedWImage,
                                             int *outExtendedHImage) {
  TileGrid g = TileGridOf(wOrig, hOrig, BaseUnitTile, nbProc, Padding_, Overlap_);
  if (outNumTileX) *outNumTileX = g.numTileX;
  if (outNumTileY) *outNumTileY = g.numTileY;
  if (outUnitTileX) *outUnitTileX = g.unitTileX;
  if (outUnitTileY) *outUnitTileY = g.unitTileY;
  if (outLargestTileX) *outLargestTileX = g.largestTileX;
  if (outLargestTileY) *outLargestTileY = g.largestTileY;
  if (outExtendedWImage) *outExtendedWImage = g.extW;
  if (outExtendedHImage) *outExtendedHImage = g.extH;
}

// Returns the bytes of work memory for all threads together, or 0 when the sizes are not accepted.
extern "C" VL_EXPORT size_t mem4denoise(int wOrig, int hOrig, int BaseUnitTile, int nbProc) {
  if (wOrig <= 0 || hOrig <= 0 || wOrig > MaxSide || hOrig > MaxSide ||
      BaseUnitTile < MinBaseUnitTile)
    return 0;
  int threads = ClampThreads(nbProc);
  TileGrid g = TileGridOf(wOrig, hOrig, BaseUnitTile, threads, Padding, Overlap);
  if (g.numTileX == 0) return 0;
  // With sides of at most 2^24 every product below stays far inside 64 bits.
  size_t lenPyram = len_pyram(LevelMax, g.largestTileX, g.largestTileY);
  size_t largest = (size_t)g.largestTileX * (size_t)g.largestTileY;
  // Each thread needs two pyramids and two full tiles, all with three floats per pixel, sized for
  // the largest tile so that any thread can take any tile.
  size_t perThread = 2 * lenPyram * 3 * sizeof(float) + 2 * largest * 3 * sizeof(float);
  return (size_t)threads * perThread;
}
