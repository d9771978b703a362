// Vavovave Vavidavod colour rendering: the scaled luminance map raised to the midtone's gamma,
// the colour rebuilt from the input's colour-to-luminance ratios, temperature, saturation, the
// per-hue tables and the Luminance setting, and the selections of a selection map.
#include "vavovave.h"

#include "vantelo-coloradjust.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Renders the final picture: each pixel takes its brightness from the scaled luminance map and its
// colour from the input's channel ratios. co_final checks the arguments, builds the hue tables
// through this pointer and cuts the rows into bands; co_final_threaded runs one band through
// co_final_orig, which takes each pixel through MapColour, ColourStep and the store. Block 0 of
// the settings and tables covers the whole picture and block k + 1 covers selection k, so all
// per-block data is indexed alike. The bands share the settings and tables, which must stay alive
// until the bands are done.
int (*vv_colour_tables_build)(TmColourTables *t, int method, const float *tmParam,
                              int nBlocks) = tm_colour_tables_build;

namespace {

// Rendering constants of one block.
struct BlockConsts {
  float gammaExp;
  float satExp;
  float bright;  // Luminance / 10
  TmTemperature temp;
};

// Derives one block's constants once, so the pixel loop reads no raw settings. dynRange comes from
// block 0 and is the same for each block.
BlockConsts MakeBlock(const float *P, float dynRange) {
  BlockConsts b;
  const float md = P[8] + dynRange;
  const float g = static_cast<float>((static_cast<double>(md) - 5.0) * 0.045 + 0.8);
  // A midtone sum of 5 gives g = 0.8 and the exponent 1 / 1.76, about 0.568. Sums outside roughly
  // -8.3 to 18.5, and NaN, fail the test and fall back to the plain 1 / 2.2.
  b.gammaExp = (g > 0.2f && g < 1.41f) ? static_cast<float>(1.0 / (2.2 * static_cast<double>(g)))
                                       : static_cast<float>(1.0 / 2.2);
  // Setting 0 gives exactly 0.5, which MapColour compares against to take its square-root path;
  // -10 gives 0 (every channel equals L, so grey) and 10 gives 1 (the input ratios kept).
  b.satExp = static_cast<float>((static_cast<double>(P[13]) + 10.0) / 20.0);
  b.bright = P[9] / 10.0f;
  b.temp = tm_temperature(P[12]);
  return b;
}

// Tone-mapped colour of a block: L = m^gamma, channel = L (c / Y)^s.
inline void MapColour(const BlockConsts &b, float m, float y, const float in[3], float out[3]) {
  const float L =
      b.gammaExp == 1.0f ? m : static_cast<float>(std::pow(static_cast<double>(m), static_cast<double>(b.gammaExp)));
#if defined(__SSE2__)
  if (b.satExp == 0.5f) {
    // The three channels at once: the single-precision quotients, their double square roots and
    // the products, each the same IEEE operation as in the loop below.
    const __m128 q = _mm_div_ps(_mm_setr_ps(in[0], in[1], in[2], in[2]), _mm_set1_ps(y));
    // A double vector holds two values, so the four quotients are handled in halves: red and green
    // from the low half, blue from the high half, whose second lane merely repeats blue.
    const __m128d l = _mm_set1_pd(static_cast<double>(L));
    const __m128 rg = _mm_cvtpd_ps(_mm_mul_pd(l, _mm_sqrt_pd(_mm_cvtps_pd(q))));
    const __m128 bb = _mm_cvtpd_ps(_mm_mul_pd(l, _mm_sqrt_pd(_mm_cvtps_pd(_mm_movehl_ps(q, q)))));
    // Two floats are stored here and one below, so nothing is written past out[2].
    _mm_storel_pi(reinterpret_cast<__m64 *>(out), rg);
    _mm_store_ss(out + 2, bb);
    return;
  }
#endif
  // The caller must have ruled out y <= 0. With L = 0.5, a ratio of 4 and exponent 0.5, the
  // channel becomes 0.5 * 2 = 1.
  for (int c = 0; c < 3; ++c) {
    const double ratio = in[c] / y;
    // The neutral saturation setting gives the exponent 0.5: a square root, at a fraction of
    // the cost of the general power.
    const double k = b.satExp == 0.5f ? std::sqrt(ratio) : std::pow(ratio, static_cast<double>(b.satExp));
    out[c] = static_cast<float>(static_cast<double>(L) * k);
  }
}

// Per-hue tables and the Luminance factor of block k (hue offset k * 4096) applied to a colour.
inline void ColourStep(const int *needsSatHue, const int *needsBright, const float *satHueLUT, const float *brightCurve,
                       int k, float bright, float rgb[3]) {
  // A neutral block skips the HSV round trip and also the clamp at the end, so its colour leaves
  // unchanged, even where a channel exceeds 1.
  if (!needsSatHue[k] && !needsBright[k] && bright == 0.0f) return;
  float hsv[3];
  rgb2hsv_norm(rgb, hsv);
  float cMax = hsv[2];
  // The smallest channel recovered from saturation and value: S = 0.25 and V = 0.8 give 0.6.
  float cMin = static_cast<float>((1.0 - static_cast<double>(hsv[1])) * static_cast<double>(hsv[2]));
  if (cMin < 0.0f) cMin = 0.0f;
  if (cMin > 1.0f) cMin = 1.0f;
  int hi = static_cast<int>(hsv[0] * 4095.0);
  // The hue index is clamped before the block offset is added; an index outside 0..4095 would read
  // another block's table.
  if (hi < 0) hi = 0;
  if (hi > kCurveLutSize - 1) hi = kCurveLutSize - 1;
  const size_t h = static_cast<size_t>(hi) + static_cast<size_t>(k) * kCurveLutSize;
  // cMax is the divisor of q below, so black must not enter.
  if (cMax > 0.0f && (needsBright[k] || bright != 0.0f)) {
    float f = 1.0f;
    // A curve value of 0.5 is neutral, as it doubles to a factor of 1.
    if (needsBright[k]) f = 2.0f * brightCurve[h];
    if (bright != 0.0f) f = f * (1.0f + bright);
    const float q = cMin / cMax;
    // The factor is weakened as the colour nears grey: at q = 1 it is 1 and at q = 0 it is f in
    // full. With f = 1.5 and q = 0.6, a = 0.5 * 0.4 + 1 = 1.2.
    const float a = static_cast<float>((static_cast<double>(f) - 1.0) * (1.0 - static_cast<double>(q)) + 1.0);
    cMin *= a;
    cMax *= a;
  }
  // Each hue has three weights that place the channels between cMin (0) and cMax (1). They are
  // read even when only the brightness is adjusted, so the block's hue colours must be filled in
  // that case too.
  const float *lut = satHueLUT + 3 * h;
  for (int c = 0; c < 3; ++c) {
    const float v = (cMax - cMin) * lut[c] + cMin;
    rgb[c] = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
  }
}

}  // namespace

// Renders all h rows it is given, on the calling thread. Returns h on success, -1 for bad
// arguments, -2 for an unsupported input depth and -4 when memory runs out.
extern "C" VL_EXPORT int co_final_orig(dim_param_struct dimParam, optim_param_struct optimParam,
                                       ProgressCallback callback, float curProgressInit, float *tmParam,
                                       unsigned char *localAdjustmentMap, int *arrNeedsSaturationOrHueAdjustment,
                                       int *arrNeedsBrightnessAdjustment, float *saturationAndHueAdjustmentLUT,
                                       float *brightnessAdjustmentsCurve, unsigned char *inImage, float *scaledLumMap,
                                       unsigned char *outImage) {
  (void)optimParam;
  const int w = dimParam.wImage, h = dimParam.hImage;
  if (!tmParam || !inImage || !scaledLumMap || !outImage || !arrNeedsSaturationOrHueAdjustment ||
      !arrNeedsBrightnessAdjustment || !saturationAndHueAdjustmentLUT || !brightnessAdjustmentsCurve || w <= 0 ||
      h < 0 || dimParam.spp < 1)
    return -1;
  const int bpsIn = dimParam.bpsIn;
  if (bpsIn != 8 && bpsIn != 16 && bpsIn != 32) return -2;
  if (dimParam.bpsOut != 8 && dimParam.bpsOut != 16) return h;  // nothing to write at other depths
  const int spp = dimParam.spp;
  const int rpos = dimParam.isBGR ? spp - 1 : 0;
  // Three samples give green position 1; with a single sample all three positions are 0, so a grey
  // image is read as equal channels.
  const int gpos = (spp - 1) / 2;
  const int bpos = dimParam.isBGR ? 0 : spp - 1;

  int iStart, iEnd;
  tm_column_range(tmParam, w, &iStart, &iEnd);
  const float dynRange = tmParam[18];
  int cntSelection = tm_selection_count(tmParam, localAdjustmentMap, w, h);
  std::vector<BlockConsts> blocks;
  try {
    blocks.resize(static_cast<size_t>(cntSelection) + 1);
  } catch (...) {
    cntSelection = 0;  // selections are left out rather than the picture
    try {
      blocks.resize(1);
    } catch (...) {
      return -4;
    }
  }
  for (int k = 0; k <= cntSelection; ++k)
    blocks[k] = MakeBlock(tmParam + static_cast<size_t>(k) * kTmParamCount, dynRange);

  // Linearisation of 8/16-bit samples (entry 0 stays 0), one table per band.
  std::vector<float> lin;
  if (bpsIn != 32) {
    const int maxIn = bpsIn == 8 ? 255 : 65535;
    try {
      lin.resize(static_cast<size_t>(maxIn) + 1);
    } catch (...) {
      return -4;
    }
    lin[0] = 0.0f;
    // The result stays on the input's scale: 8-bit 128 becomes about 56 of 255. MapColour uses
    // only the quotient c / y, where that scale cancels.
    for (int i = 1; i <= maxIn; ++i) lin[i] = static_cast<float>(std::pow(static_cast<double>(i) / maxIn, 2.2) * maxIn);
  }

  const TmOutput out = tm_output(dimParam, outImage, 0);
  const float black[3] = {0.0f, 0.0f, 0.0f};
  // 25 rows give an interval of 3 and 8 reports; 14 rows give an interval of 1, where the cap of
  // ten takes effect.
  int interval = static_cast<int>(h / 10.0 + 0.5);
  if (interval < 1) interval = 1;
  float prog = curProgressInit;
  const float progStep = (1.0f - curProgressInit) / 10.0f;
  int steps = 0;  // at most ten: a rounded interval can fit more than ten times into the rows

  for (int j = 0; j < h; ++j) {
    // A 32-bit row is planar: w red bytes, then w green, w blue and w exponents.
    const unsigned char *rgbeRow = inImage + 4 * static_cast<size_t>(w) * j;
    const unsigned char *row8 = inImage + static_cast<size_t>(dimParam.rowIn) * j;
    // rowIn counts samples, not bytes, so it is added after the cast to 16-bit samples.
    const uint16_t *row16 = reinterpret_cast<const uint16_t *>(inImage) + static_cast<size_t>(dimParam.rowIn) * j;
    const float *mapRow = scaledLumMap + static_cast<size_t>(w) * j;
    const unsigned char *selRow = localAdjustmentMap ? localAdjustmentMap + 2 * static_cast<size_t>(w) * j : nullptr;
    for (int i = iStart; i < iEnd; ++i) {
      float in[3];
      if (bpsIn == 32) {
        if (rgbeRow[3 * w + i] == 0) {  // exponent 0 is black, whatever the mantissas hold
          tm_store(out, i, j, black);
          continue;
        }
        // The shared exponent is not applied, since it would scale the channels and y alike and
        // cancel in c / y.
        in[0] = rgbeRow[i];
        in[1] = rgbeRow[w + i];
        in[2] = rgbeRow[2 * w + i];
      } else if (bpsIn == 8) {
        const unsigned char *px = row8 + static_cast<size_t>(i) * spp;
        in[0] = lin[px[rpos]];
        in[1] = lin[px[gpos]];
        in[2] = lin[px[bpos]];
      } else {
        const uint16_t *px = row16 + static_cast<size_t>(i) * spp;
        in[0] = lin[px[rpos]];
        in[1] = lin[px[gpos]];
        in[2] = lin[px[bpos]];
      }
      // Luminance is taken before any temperature shift and serves both the base and the selection
      // colour.
      const float y = 0.2126f * in[0] + 0.7152f * in[1] + 0.0722f * in[2];
      if (!(y > 0.0f)) {
        tm_store(out, i, j, black);
        continue;
      }
      const float m = mapRow[i];

      int idx = 0;
      const int wSel = (cntSelection > 0 && selRow) ? tm_selection_weight(selRow + 2 * i, cntSelection, &idx) : 0;
      float base[3] = {0.0f, 0.0f, 0.0f};
      // Set to the plain input first, because tm_selection_input reads it even when the base
      // colour is skipped.
      float shifted[3] = {in[0], in[1], in[2]};
      // A weight of 256 leaves the base colour uncomputed and 0 leaves the selection's uncomputed;
      // only weights between them cost both.
      if (wSel < 256) {
        const BlockConsts &b0 = blocks[0];
        if (b0.temp.active) tm_temperature_apply(b0.temp, shifted[0], shifted[1], shifted[2]);
        MapColour(b0, m, y, shifted, base);
        ColourStep(arrNeedsSaturationOrHueAdjustment, arrNeedsBrightnessAdjustment, saturationAndHueAdjustmentLUT,
                   brightnessAdjustmentsCurve, 0, b0.bright, base);
      }
      if (wSel == 0) {
        tm_store(out, i, j, base);
        continue;
      }
      // idx counts selections from 0, while block 0 is the whole picture.
      const BlockConsts &bk = blocks[idx + 1];
      float selIn[3];
      tm_selection_input(bk.temp, in, shifted, selIn);
      float sel[3];
      MapColour(bk, m, y, selIn, sel);
      ColourStep(arrNeedsSaturationOrHueAdjustment, arrNeedsBrightnessAdjustment, saturationAndHueAdjustmentLUT,
                 brightnessAdjustmentsCurve, idx + 1, bk.bright, sel);
      tm_store_blend(out, i, j, wSel, base, sel);
    }
    if (callback && j % interval == interval - 1 && steps < 10) {
      ++steps;
      prog += progStep;
      progress(callback, prog);
    }
  }
  return h;
}

// Thread entry for one band; the row count or error code goes back through retour, as the returned
// pointer is always null.
extern "C" VL_EXPORT void *co_final_threaded(void *threadData) {
  co_final_data *d = static_cast<co_final_data *>(threadData);
  d->retour = co_final_orig(d->dimParam, d->optimParam, d->co_finalCallback, d->curProgressInit, d->tmParam,
                            d->localAdjustmentMap, d->arrNeedsSaturationOrHueAdjustment,
                            d->arrNeedsBrightnessAdjustment, d->saturationAndHueAdjustmentLUT,
                            d->brightnessAdjustmentsCurve, d->inImage, d->scaledMap, d->outImage);
  return nullptr;
}

// Entry point that owns the colour tables and the banding. Returns the rows rendered or a negative
// code.
extern "C" VL_EXPORT int co_final(dim_param_struct dimParam, optim_param_struct optimParam, ProgressCallback callback,
                                  float curProgressInit, float *tmParam, unsigned char *localAdjustmentMap,
                                  unsigned char *inImage, float *scaledMap, unsigned char *outImage) {
  const int w = dimParam.wImage, h = dimParam.hImage;
  if (!tmParam || !inImage || !scaledMap || !outImage || w <= 0 || h <= 0 || dimParam.spp < 1) return -1;
  // Checked before the bands start, so co_final_orig cannot return -2 from inside one and that
  // code keeps a single meaning below.
  if (dimParam.bpsIn != 8 && dimParam.bpsIn != 16 && dimParam.bpsIn != 32) return -2;
  // Widened to 64 bits because width times samples may exceed int.
  const int64_t rowSamples = static_cast<int64_t>(w) * dimParam.spp;
  if (dimParam.bpsIn != 32 && dimParam.rowIn < rowSamples) return -1;
  if ((dimParam.bpsOut == 8 || dimParam.bpsOut == 16) && dimParam.rowOut < rowSamples) return -1;

  const int cntSelection = tm_selection_count(tmParam, localAdjustmentMap, w, h);
  TmColourTables tables;
  if (vv_colour_tables_build(&tables, 3, tmParam, cntSelection + 1) != 0) return -4;
  // A block with a Luminance setting whose tables could not be built would run the per-colour
  // step on zero tables and turn every colour grey: refuse rather than render that.
  for (int k = 0; k <= cntSelection; ++k) {
    if (tmParam[static_cast<size_t>(k) * kTmParamCount + 9] != 0.0f && !tables.needsSatHue[k]) {
      tm_colour_tables_free(&tables);
      return -1;
    }
  }

  int n = optimParam.readFromDisk ? 1 : tm_clamp_threads(optimParam.nbProc);
  // No more bands than rows, so that none is empty.
  if (n > h) n = h;
  int result = -2;
  if (n > 1) {
    co_final_data recs[kTmMaxThreads];
    dim_param_struct bandDim = dimParam;
    bandDim.colorPlanes = 0;
    // Byte length of an input row, as inImage is a byte pointer: a 16-bit rowIn of 3000 samples
    // advances 6000 bytes.
    const size_t inRowBytes =
        dimParam.bpsIn == 32 ? 4 * static_cast<size_t>(w) : static_cast<size_t>(dimParam.rowIn) * (dimParam.bpsIn / 8);
    const size_t outRowBytes = static_cast<size_t>(dimParam.rowOut) * (dimParam.bpsOut == 16 ? 2 : 1);
    for (int b = 0; b < n; ++b) {
      int row0, rows;
      tm_band_rows(h, n, b, &row0, &rows);
      co_final_data &r = recs[b];
      // The record borrows the tables, so they are freed only after the bands have run.
      tm_band_record(r, bandDim, rows, row0, tmParam, localAdjustmentMap, tables, b, n);
      r.optimParam = optimParam;
      // Only the first band reports, which keeps the callback on one thread; its progress over its
      // own rows stands for the whole picture.
      r.co_finalCallback = b == 0 ? callback : nullptr;
      r.curProgressInit = curProgressInit;
      r.inImage = inImage + inRowBytes * row0;
      r.scaledMap = scaledMap + static_cast<size_t>(w) * row0;
      r.outImage = outImage + outRowBytes * row0;
    }
    // The bands' results combined: the first failure, else the rows of all bands.
    result = tm_run_band_threads(recs, n, co_final_threaded);
  }
  if (n <= 1 || result == -2)  // one band, or a band thread that could not start: all rows here
    result =
        co_final_orig(dimParam, optimParam, callback, curProgressInit, tmParam, localAdjustmentMap, tables.needsSatHue,
                      tables.needsBright, tables.satHueLUT, tables.brightCurve, inImage, scaledMap, outImage);
  tm_colour_tables_free(&tables);
  return result;
}
