// Internals shared by the units of the tone-mapping library (not exported): statistics helpers
// and the stages every pixel kernel shares (colour temperature, per-colour tables, selections,
// output samples, row bands on threads).
#ifndef VANTELO_TONEMAP_TMFRAME_H
#define VANTELO_TONEMAP_TMFRAME_H

#include "vantelo-tonemap.h"

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

// ---- Constants ------------------------------------------------------------------------------

constexpr int kTmParamCount = 60;   // floats per settings block
constexpr int kCurveLutSize = 4096; // hue entries of the per-colour tables (CurveLutSize)
constexpr int kNbColours = 8;       // colour bands of the per-colour settings (NbColours)
constexpr int kTmMaxThreads = 32;   // record and handle tables of a banded call
constexpr int kTmMaxSelections = 255; // index byte 255 means "no selection"

// ---- Statistics -----------------------------------------------------------------------------

// A fraction near perc whose percentile bin lies between 25 % and 90 % of the histogram,
// reached by at most 40 steps of x0.99 or x1.01. The step budget belongs to each call.
float adjust_percentile(float perc, size_t imageSize, int histoLen, int *histo);

// Steps taken by this thread's last adjust_percentile call; informative only, never needs
// clearing (each call starts its own budget).
extern thread_local int GlobalCntAdjust;

// The progress contract of vantelo-core's progress(): 1 to go on, 0 when the callee asked to stop.
int progressS(ProgressCallback cb, float amount);

// HSL (hue 1 = 360 degrees) to RGB, all in 0..1. Returns 1.
int hsl2rgb_norm(float *hsl, float *rgb);

// ---- Threads, columns and selections --------------------------------------------------------

// Worker count of a call: nbProc from settings or the command line, held to 1..32.
inline int tm_clamp_threads(int nbProc) {
  return nbProc < 1 ? 1 : (nbProc > kTmMaxThreads ? kTmMaxThreads : nbProc);
}

// Columns to render: [56] when 0 < [56] < w - 1, else 0; [57] when 0 < [57] < w, else w.
void tm_column_range(const float *tmParam, int wImage, int *iStart, int *iEnd);

// Number of selection blocks that follow block 0 and that a kernel may read. 0 without a map.
// Otherwise [55] (truncated, NaN as 0) held to 0..255 and further to the largest selection
// index the map actually uses with a non-zero weight, plus one: a map index beyond the count
// renders with the last selection, so trimming to the used indices renders the same pixels
// while never reading blocks the map does not ask for. The caller passes block 0 and one
// block per selection index used in its map.
int tm_selection_count(const float *tmParam, const unsigned char *localAdjustmentMap, int wImage,
                       int hImage);

// Selection weight of one pixel (its two map bytes): 0 for index 255 or weight byte 0, else the
// weight byte plus one (2..256); *idx gets the index held to cntSelection - 1.
inline int tm_selection_weight(const unsigned char *px2, int cntSelection, int *idx) {
  const int index = px2[1];
  if (cntSelection <= 0 || index == 255) {
    *idx = 0;
    return 0;
  }
  *idx = index < cntSelection ? index : cntSelection - 1;
  const int w = px2[0];
  return w > 0 ? w + 1 : 0;
}

// Rows of band b of n over h rows: floor(h/n) rows each, the last band the rest.
inline void tm_band_rows(int h, int n, int b, int *row0, int *rows) {
  const int per = h / n;
  *row0 = b * per;
  *rows = (b == n - 1) ? h - b * per : per;
}

// Thread start, replaceable by the tests to simulate a thread that cannot start.
extern int (*tm_thread_start)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);

// Runs body on each of the n records (n <= 32) on joinable threads and joins them all.
// Returns -2 when a thread cannot start (after joining those started); otherwise the bands'
// results combined: the first failing band's code in band order, or the sum of the row counts.
template <class Rec>
int tm_run_band_threads(Rec *recs, int n, void *(*body)(void *)) {
  pthread_t handles[kTmMaxThreads];
  int started = 0;
  bool failed = false;
  for (int b = 0; b < n && b < kTmMaxThreads; ++b) {
    if (tm_thread_start(&handles[b], nullptr, body, &recs[b]) != 0) {
      failed = true;
      break;
    }
    ++started;
  }
  for (int b = 0; b < started; ++b) pthread_join(handles[b], nullptr);
  if (failed) return -2;
  int total = 0;
  for (int b = 0; b < n; ++b) {
    if (recs[b].retour < 0) return recs[b].retour;
    total += recs[b].retour;
  }
  return total;
}

// ---- Colour temperature ---------------------------------------------------------------------

// Shift of the chromaticity towards the daylight colour of 6500 - 260 t kelvin; the pixel's
// Rec. 709 luminance is kept.
struct TmTemperature {
  int active; // 0: leave colours as they are
  float adjX;
  float adjZ;
};

// The shift for temperature value t (inactive when t is 0).
TmTemperature tm_temperature(float t);

inline void tm_temperature_apply(const TmTemperature &tt, float &r, float &g, float &b) {
  const float l = 0.2126f * r + 0.7152f * g + 0.0722f * b;
  const float x = (0.4124f * r + 0.3576f * g + 0.1805f * b) * tt.adjX;
  const float z = (0.0193f * r + 0.1192f * g + 0.9505f * b) * tt.adjZ;
  float r2 = 3.2406f * x - 1.5372f * l - 0.4986f * z;
  float g2 = -0.9689f * x + 1.8758f * l + 0.0415f * z;
  float b2 = 0.0557f * x - 0.2040f * l + 1.0570f * z;
  r = r2 > 0.0f ? r2 : 0.0f;
  g = g2 > 0.0f ? g2 : 0.0f;
  b = b2 > 0.0f ? b2 : 0.0f;
}

// Colour a selection block maps: with a temperature of its own the block shifts the pixel's
// original colour (the shifts do not compound), otherwise it takes the colour block 0 shifted.
inline void tm_selection_input(const TmTemperature &tt, const float in[3], const float shifted[3], float selIn[3]) {
  if (tt.active) {
    selIn[0] = in[0];
    selIn[1] = in[1];
    selIn[2] = in[2];
    tm_temperature_apply(tt, selIn[0], selIn[1], selIn[2]);
  } else {
    selIn[0] = shifted[0];
    selIn[1] = shifted[1];
    selIn[2] = shifted[2];
  }
}

// ---- Per-colour tables ----------------------------------------------------------------------

// Tables of the per-colour component for block 0 and every selection block.
struct TmColourTables {
  int nBlocks = 0;
  float *satHueLUT = nullptr;      // nBlocks * 3 * 4096 (saturationAndHueAdjustmentLUT)
  float *brightCurve = nullptr;    // nBlocks * 4096 (brightnessAdjustmentsCurve)
  int *needsSatHue = nullptr;      // arrNeedsSaturationOrHueAdjustment
  int *needsBright = nullptr;      // arrNeedsBrightnessAdjustment
};

// Allocates and fills the tables of blocks 0..nBlocks-1 of tmParam for method 1, 2 or 3. The
// method's global colour slots are zeroed in a copy of each block before the component sees it
// (1: [2], [8], [12]; 2: [0], [12], [13]; 3: [8], [12], [13]); a block gets tables when the
// component reports per-colour settings, and also when its own [13] (method 2) or [9] (method 3)
// is non-zero. Returns 0, or -4 when an array cannot be allocated (nothing kept).
int tm_colour_tables_build(TmColourTables *t, int method, const float *tmParam, int nBlocks);
void tm_colour_tables_free(TmColourTables *t);

// Applies block k's tables to a tone-mapped colour in 0..1 (no-op when the block has none).
void tm_colour_tables_apply(const int *needsSatHue, const int *needsBright, const float *satHueLUT,
                            const float *brightCurve, int k, float rgb[3]);

// ---- Banded renders --------------------------------------------------------------------------

// The fields every kernel's band record shares: the band's rows of the image and of the
// selection map (two bytes a pixel), the settings, the per-colour tables and the band's place
// among the n bands. The caller adds its own image pointers.
template <class Rec>
inline void tm_band_record(Rec &r, const dim_param_struct &bandDim, int rows, int row0, float *tmParam,
                           unsigned char *localAdjustmentMap, const TmColourTables &t, int b, int n) {
  r.dimParam = bandDim;
  r.dimParam.hImage = rows;
  r.tmParam = tmParam;
  r.localAdjustmentMap =
      localAdjustmentMap ? localAdjustmentMap + 2 * static_cast<size_t>(bandDim.wImage) * row0 : nullptr;
  r.arrNeedsSaturationOrHueAdjustment = t.needsSatHue;
  r.arrNeedsBrightnessAdjustment = t.needsBright;
  r.saturationAndHueAdjustmentLUT = t.satHueLUT;
  r.brightnessAdjustmentsCurve = t.brightCurve;
  r.idxProc = b;
  r.nbProc = n;
  r.retour = 0;
}

// Bands render interleaved; planar output is rearranged afterwards from a scratch copy, taken
// before rendering so that running out of memory leaves the output untouched. Sets *bandDim (the
// layout the bands write) and *work (the scratch copy, null for interleaved output). Returns 1
// when the bands may render, 0 when planar output has an unsupported depth (nothing to do), -4
// when the scratch copy cannot be allocated.
int tm_bands_begin(const dim_param_struct &d, dim_param_struct *bandDim, char **work);

// After the bands: planar output rearranged when they all succeeded, the scratch copy released.
// Returns the bands' result, or the rearrangement's.
int tm_bands_finish(const dim_param_struct &d, char *work, unsigned char *out, int result);

// ---- Output samples -------------------------------------------------------------------------

// Where a kernel writes: interleaved pixels at the channel positions, or (planar) three tightly
// packed w x h planes, sample (i, j) of plane c at c*w*h + j*w + i.
struct TmOutput {
  unsigned char *base;
  int bpsOut;   // 8 or 16; anything else writes nothing
  int rowOut;   // samples per interleaved row
  int spp;
  int rpos, gpos, bpos;
  int planar;
  int64_t planeSize; // w * h
  int w;
};

TmOutput tm_output(const dim_param_struct &d, unsigned char *out, int planar);

// Stores a final colour (0..1 per channel) at pixel (i, j): scaled to 255 or 65535, held to
// that range, truncated; a fourth sample stays untouched.
inline void tm_store(const TmOutput &o, int i, int j, const float rgb[3]) {
  const float ldrMax = o.bpsOut == 16 ? 65535.0f : 255.0f;
  uint32_t v[3];
  for (int c = 0; c < 3; ++c) {
    float x = rgb[c] * ldrMax;
    if (x > ldrMax) x = ldrMax;
    if (!(x > 0.0f)) x = 0.0f; // negatives and NaN
    v[c] = static_cast<uint32_t>(x);
  }
  if (o.bpsOut == 8) {
    if (o.planar) {
      const int64_t k = static_cast<int64_t>(j) * o.w + i;
      o.base[k] = static_cast<unsigned char>(v[0]);
      o.base[o.planeSize + k] = static_cast<unsigned char>(v[1]);
      o.base[2 * o.planeSize + k] = static_cast<unsigned char>(v[2]);
    } else {
      unsigned char *px = o.base + static_cast<int64_t>(j) * o.rowOut + static_cast<int64_t>(i) * o.spp;
      px[o.rpos] = static_cast<unsigned char>(v[0]);
      px[o.gpos] = static_cast<unsigned char>(v[1]);
      px[o.bpos] = static_cast<unsigned char>(v[2]);
    }
  } else if (o.bpsOut == 16) {
    uint16_t *b16 = reinterpret_cast<uint16_t *>(o.base);
    if (o.planar) {
      const int64_t k = static_cast<int64_t>(j) * o.w + i;
      b16[k] = static_cast<uint16_t>(v[0]);
      b16[o.planeSize + k] = static_cast<uint16_t>(v[1]);
      b16[2 * o.planeSize + k] = static_cast<uint16_t>(v[2]);
    } else {
      uint16_t *px = b16 + static_cast<int64_t>(j) * o.rowOut + static_cast<int64_t>(i) * o.spp;
      px[o.rpos] = static_cast<uint16_t>(v[0]);
      px[o.gpos] = static_cast<uint16_t>(v[1]);
      px[o.bpos] = static_cast<uint16_t>(v[2]);
    }
  }
}

// Mix of a base and a selection result by the selection weight w (1..256):
// selection * (1 - (256 - w)/256) + base * ((256 - w)/256).
inline void tm_blend(int w, const float base[3], const float sel[3], float out[3]) {
  const int wBase = 256 - w;
  if (wBase <= 0) {
    out[0] = sel[0];
    out[1] = sel[1];
    out[2] = sel[2];
    return;
  }
  const float kb = static_cast<float>(wBase) / 256.0f;
  const float ks = 1.0f - kb;
  for (int c = 0; c < 3; ++c) out[c] = sel[c] * ks + base[c] * kb;
}

// A selected pixel's output: its base and selection colours mixed by the weight, then stored.
inline void tm_store_blend(const TmOutput &o, int i, int j, int w, const float base[3], const float sel[3]) {
  float fin[3];
  tm_blend(w, base, sel, fin);
  tm_store(o, i, j, fin);
}

#endif  // VANTELO_TONEMAP_TMFRAME_H
