// Internals of the Vavovave Vavidavod (local Laplacian operator on ln L) shared by its units and
// its tests.
#ifndef VANTELO_TONEMAP_VAVOVAVE_H
#define VANTELO_TONEMAP_VAVOVAVE_H

#include "tmframe.h"

#include <stddef.h>
#include <stdint.h>

#include <vector>

constexpr int kVvMaxSampled = 8;  // sampled intensities of one run
constexpr int kVvMaxLevels = 64;  // levels of a pyramid (sides below 2^31 need at most 33)

// Geometry of a pyramid whose levels halve each side (odd sizes taken up), stored back to back.
struct VvLevels {
  int count = 0;  // levels 0..count-1
  int w[kVvMaxLevels];
  int h[kVvMaxLevels];
  uint64_t off[kVvMaxLevels];  // element offset of each level
  uint64_t total = 0;          // elements of all the levels: the exact buffer length
};

// Levels 0..reductions of a w x h image. False for a bad size or too many levels.
bool vv_levels(int w, int h, int reductions, VvLevels *lv);

// Reductions of a run: trunc(single-precision log2(min(w, h))) + 1 (1000 -> 10, 1024 -> 11).
int vv_rang_max(int w, int h);

// Exact element count of the run's pyramid (levels 0..vv_rang_max). pyram_len2 falls one short
// for a few small sizes (5 x 5 needs 39, gets 38); 0 for a bad size.
uint64_t vv_pyram_len(int w, int h);

// Truncation of a setting to int, 0 for NaN and values outside int range (flags such as [15]).
inline int vv_trunc_int(float f) {
  if (!(f > -2147483648.0f && f < 2147483648.0f)) return 0;
  return static_cast<int>(f);
}

// Level weights of Laplacian level `level` of levelMax: the range adjustment ([5]) and the
// compression adjustment ([7]); both 0 at level 0.
void vv_level_weights(int level, int levelMax, float lighting, float *sAdj, float *bAdj);

// Range sigma and compression beta (held to 0..1) of block P with the given level weights.
void vv_sigma_beta(const float *P, float sAdj, float bAdj, float *sigma, float *beta);

// The remapping around intensity g: values within sigma of g unchanged, the others
// (g +- sigma)(1 - beta) + beta v.
struct VvRemap {
  double lo, hi;    // g - sigma, g + sigma
  double loK, hiK;  // (g - sigma)(1 - beta), (g + sigma)(1 - beta)
  float beta;

  VvRemap(float g, float sigma, float beta_) {
    lo = static_cast<double>(g) - sigma;
    hi = static_cast<double>(g) + sigma;
    loK = lo * (1.0 - beta_);
    hiK = hi * (1.0 - beta_);
    beta = beta_;
  }
  // Remapped value; *edge set when v lies outside [g - sigma, g + sigma].
  inline float Apply(float v, int *edge) const {
    const double d = v;
    if (d > hi) {
      ++*edge;
      return static_cast<float>(hiK + static_cast<double>(beta * v));
    }
    if (d < lo) {
      ++*edge;
      return static_cast<float>(loK + static_cast<double>(beta * v));
    }
    return v;
  }
};

// Reduce step with 64-bit offsets (co_down takes 32-bit ones); nBands as co_down's nb_proc_down.
int vv_down(int wFine, int hFine, int wCoarse, int hCoarse, int is360, size_t initFine, size_t initCoarse, int nBands,
            float *pyr);

// Rows y0..y1-1 of co_diff (bpsOut 32 or 16 only) and of co_up (with `add`, the expansion is
// added to pfBig instead of stored). Rows are independent: bands of rows may run at once.
int vv_diff_rows(int wFine0, int hFine0, int wCoarse0, int hCoarse0, int bpsOut, int is360, float ScaleToShort,
                 const float *coarseImage, const float *fineImage, float *diffImage, int y0, int y1);
int vv_up_rows(int wFine0, int hFine0, int wCoarse0, int hCoarse0, int is360, const float *pfSmall, float *pfBig,
               int y0, int y1, bool add);

// Level l (0..levelMax-2) of the sampled pyramid `out` around sampledG0 with a lighting effect
// (the per-level remapping of co_precalculate), with `work` as scratch pyramid. The levels of
// one sampled pyramid are independent of each other: each may be made on any thread.
int vv_precalculate_level(int w, int h, int levelMax, const float *P, int nb_proc_down, float *work,
                          const float *origImage, float sampledG0, int16_t *out, int l);

// Elements of scratch that the direct coefficients of `level` need at most (the pyramid of the
// widest footprint window).
uint64_t vv_window_scratch(int w, int h, int level);

// Least and greatest value of each aligned block of side `block` of an image (blocks at the right
// and bottom edges cut by the image). A direct coefficient of level l reads a window made of
// whole blocks of side 2^(l+1) (cut by the image), so the grid of that side tells whether the
// window holds any value outside [g - sigma, g + sigma] without reading the window: most
// windows hold none, and their coefficient is the input's own.
struct VvRangeGrid {
  int block = 0;   // side of a block; 0: no grid
  int nx = 0, ny = 0;  // blocks per row, block rows
  std::vector<float> lo, hi;  // nx * ny each, row after row
};

// Grid of blocks of side 2 over a w x h image, rows of blocks in up to nThreads bands. False (and
// no grid) when its memory cannot be had.
bool vv_range_grid_first(const float *img, int w, int h, int nThreads, VvRangeGrid *grid);

// The grid of twice the block side, from the grid itself. False (and no grid) without memory.
bool vv_range_grid_next(VvRangeGrid *grid);

// Rows jBegin..jEnd-1 of co_process_level, with `sub` as the scratch of the direct coefficients.
// Rows are independent of each other: workers with their own scratch may share a level. `grid`,
// when given with blocks of side 2^(levelCur+1), spares the reading of windows that hold no edge.
// Columns iBegin..iEnd-1 of each row only (iEnd -1: to the end of the row); pixels are
// independent too, so a coarse level's few rows may be cut into pieces for more workers.
int vv_process_rows(int wOrigImage, int hOrigImage, int wCur, int hCur, int levelCur, const float *tmParam,
                    int NbSampled, const float *sampledIntensities, const size_t *positSampledPyrams,
                    const short *sampledLaplPyrams, int nb_proc_down, float *sub, const float *origImage,
                    size_t initFineGaussianPyram, const float *gaussiansLevelCur, float *localLapl, int jBegin,
                    int jEnd, const VvRangeGrid *grid = nullptr, int iBegin = 0, int iEnd = -1);

// Bands that InRowBands cuts h rows into for nThreads: up to nThreads, of at least 64 rows.
inline int RowBandCount(int h, int nThreads) {
  int n = nThreads < kTmMaxThreads ? nThreads : kTmMaxThreads;
  if (n > h / 64) n = h / 64;
  return n > 1 ? n : 1;
}

// Runs fn(band, row0, rows) over h rows cut into RowBandCount(h, nThreads) bands, the first on
// this thread; a band whose thread cannot start runs here too. For row-wise loops whose rows are
// independent: the result does not depend on the banding. Results kept per band (by index) can
// be combined in band order, as one pass over the rows would have met them.
template <class Fn>
inline void InRowBandsIndexed(int h, int nThreads, Fn fn) {
  const int n = RowBandCount(h, nThreads);
  if (n <= 1) {
    fn(0, 0, h);
    return;
  }
  struct Band {
    Fn *fn;
    int index, row0, rows;
    static void *Body(void *p) {
      Band *b = static_cast<Band *>(p);
      (*b->fn)(b->index, b->row0, b->rows);
      return nullptr;
    }
  };
  Band bands[kTmMaxThreads];
  pthread_t handles[kTmMaxThreads];
  for (int b = 0; b < n; ++b) {
    bands[b].fn = &fn;
    bands[b].index = b;
    tm_band_rows(h, n, b, &bands[b].row0, &bands[b].rows);
  }
  int started = 1;
  for (int b = 1; b < n; ++b) {
    if (tm_thread_start(&handles[b], nullptr, Band::Body, &bands[b]) != 0) break;
    ++started;
  }
  Band::Body(&bands[0]);
  for (int b = started; b < n; ++b) Band::Body(&bands[b]);
  for (int b = 1; b < started; ++b) pthread_join(handles[b], nullptr);
}

// InRowBandsIndexed for a fn(row0, rows) that needs no band index.
template <class Fn>
inline void InRowBands(int h, int nThreads, Fn fn) {
  InRowBandsIndexed(h, nThreads, [&fn](int, int row0, int rows) { fn(row0, rows); });
}

// tm_stats and co_map_scaling with their passes over the pixels in up to nThreads bands of rows
// (the exported forms use one); the results are those of one pass.
int vv_stats(int LevelMax, int w, int h, float *tmParam, const float *gaussianPyram, float *sampledGaussians,
             int nThreads);
int vv_map_scaling(const dim_param_struct &dimParam, float *tmParam, const float *mappedLum, float *scaledMap,
                   int nThreads);

// Table builder of the colour rendering (the frame's tm_colour_tables_build); the tests replace it
// to see how a block whose tables could not be built is handled.
extern int (*vv_colour_tables_build)(TmColourTables *t, int method, const float *tmParam, int nBlocks);

#endif  // VANTELO_TONEMAP_VAVOVAVE_H
