// Vedu Veduvivodu: a global photoreceptor-style operator. Each pixel adapts to a mix of its own
// luminance and the image's key; the curve's exponent follows the log-luminance statistics.
#include "vedu.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Settings as the panel offers them; values from settings files are held to the same ranges
// (outside them the curve's exponent turns negative or the white and black points cross).
float Slider(float v, float lo, float hi) {
  // The self-comparison fails only for NaN, which would otherwise slip through both range tests
  // below. The 0 returned for it lies inside both ranges used here, -10..10 and 0..10.
  if (!(v == v)) return 0.0f;
  return v < lo ? lo : (v > hi ? hi : v);
}

}  // namespace

// The result is a negated natural exponent: RangeFor takes exp(-f), so a positive b shrinks the
// curve's denominator and lifts the picture. The pieces join without a jump: at b = -6 both lower
// formulas give -3. Over the slider's range f runs from -9 at b = -10 to 3 at b = 10.
float vedu_brightness_factor(float b) {
  double f;
  if (b > 0.0f)
    f = b * (0.4 - 0.01 * b);
  else if (b > -6.0f)
    f = 0.5 * b;
  else
    f = b * (0.5 + 0.1 * (-6.0 - b));
  return static_cast<float>(f);
}

namespace {

// C(x, a) = ldrMax x / (x + 1e-20 + (expfactor a)^exponent)
double CurveAt(const VeduCurve &c, double x, double a, float expfactor) {
  // The 1e-20 keeps x = 0 with a = 0 at 0 instead of 0/0; against ordinary luminances it vanishes.
  return c.ldrMax * x / (x + 1e-20 + std::pow(static_cast<double>(expfactor) * a, static_cast<double>(c.exponent)));
}

}  // namespace

// Evaluates the curve at the image's darkest and brightest scaled luminance, each with its own
// adaptation level, and returns the output interval that MapColour stretches to 0..1. Only
// expfactor depends on the block, so each block gets its own interval from the one shared curve.
VeduRange VeduCurve::RangeFor(float brightness) const {
  VeduRange r;
  r.expfactor = static_cast<float>(std::exp(-static_cast<double>(vedu_brightness_factor(brightness))));
  const float aMax = static_cast<float>(static_cast<double>(f2) * xmax + static_cast<double>(f1) * lumAv);
  const float aMin = static_cast<float>(static_cast<double>(f2) * xmin + static_cast<double>(f1) * lumAv);
  float maxOut = static_cast<float>(CurveAt(*this, xmax, aMax, r.expfactor));
  float minOut = static_cast<float>(CurveAt(*this, xmin, aMin, r.expfactor));
  const float range = maxOut - minOut;
  // Both trims use the range measured before either is applied. With ends 0 and 200, white 5 and
  // black 5 give 170 and 20, a span of 150. At 10 each they take 30 % and 20 %, so half the range
  // remains and the ends cannot cross.
  maxOut = static_cast<float>(maxOut - range * 0.03 * white);
  minOut = static_cast<float>(minOut + range * 0.02 * black);
  r.minOut = minOut;
  r.span = static_cast<double>(maxOut) - minOut;
  return r;
}

// Derives the curve shared by all blocks from the global settings and the log-luminance
// statistics: lumParam[0] and [1] are the ends, [3] the median and [4] the upper percentile, all
// natural logarithms. Brightness is left out because it varies by block and enters through
// RangeFor.
VeduCurve vedu_curve(const float *tmParam, const float *lumParam, int bpsOut) {
  VeduCurve c;
  // This factor also sits in the range ends, so it cancels in MapColour's 0..1 result apart from
  // rounding.
  c.ldrMax = bpsOut == 16 ? 65535.0f : 255.0f;
  // The median is brought to e^targetMid; wide upper ranges push it lower.
  const double d = static_cast<double>(lumParam[4]) - lumParam[3];
  // The two cases meet at d = 4, where both give -1.5; d = 6 gives -2.5.
  const float targetMid = static_cast<float>(d <= 4.0 ? -1.5 : -1.5 - 0.5 * d + 2.0);
  c.hdrScaling = static_cast<float>(std::exp(static_cast<double>(targetMid)) / std::exp(static_cast<double>(lumParam[3])));
  c.lumAv = static_cast<float>(static_cast<double>(c.hdrScaling) * std::exp(static_cast<double>(lumParam[3])));

  const float t = Slider(tmParam[1], -10.0f, 10.0f);
  const float cAdapt = Slider(tmParam[2], -10.0f, 10.0f);
  float valAdapt;
  // With both settings positive, the weight is 0.5 + cAdapt / (20 g), so a higher t weakens the
  // pull towards the pixel's own luminance. With both at 10, g is 2 and the weight 0.75 rather
  // than 1. As t nears 0 this meets the other branch.
  if (cAdapt > 0.0f && t > 0.0f) {
    const double g = 1.0 + 0.1 * t;
    valAdapt = static_cast<float>((10.0 * g + cAdapt) / (20.0 * g));
  } else {
    valAdapt = static_cast<float>((cAdapt + 10.0) / 20.0);
  }
  // The weight stays within 0..1 and the two shares add up to 1: at 0 every pixel adapts to lumAv
  // alone, at 1 only to its own luminance.
  c.f2 = valAdapt;
  c.f1 = 1.0f - valAdapt;

  // Multiplying luminance by hdrScaling is adding its logarithm here, so the statistics match the
  // scaled pixels. The ratio below uses differences only and is not moved by the shift.
  const double lnScale = std::log(static_cast<double>(c.hdrScaling));
  const float logLumMin = static_cast<float>(lumParam[0] + lnScale);
  const float logLumMax = static_cast<float>(lumParam[1] + lnScale);
  const float logLumAv = static_cast<float>(lumParam[3] + lnScale);
  const float logLum99 = static_cast<float>(lumParam[4] + lnScale);

  float exponent;
  // Equal ends would make the ratio divide by zero. tm_simple refuses such statistics with -5
  // before rendering.
  if (lumParam[1] <= lumParam[0]) {
    exponent = 0.3f;
  } else {
    double ratio = (static_cast<double>(logLum99) - logLumAv) / (static_cast<double>(logLumMax) - logLumMin);
    // A negative base with the power 1.4 gives NaN, which would spread to every pixel. The negated
    // test catches a NaN ratio as well.
    if (!(ratio > 0.0)) ratio = 0.0;  // statistics handed in with the 99.5 % point below the median
    // Ratios of 0..1 give exponents of 0.3..0.9; 0.5 gives about 0.53.
    exponent = static_cast<float>(0.6 * std::pow(ratio, 1.4) + 0.3);
  }
  // Moves the exponent linearly towards 0.01 for negative t and towards 0.9 for positive t,
  // reaching them at -10 and 10. From 0.5, t = -5 gives 0.255 and t = 5 gives 0.7.
  if (t < 0.0f)
    exponent = static_cast<float>((exponent - 0.01) * ((t + 10.0) / 10.0) + 0.01);
  else if (t > 0.0f)
    exponent = static_cast<float>(0.9 - (0.9 - exponent) * ((10.0 - t) / 10.0));
  c.exponent = exponent;
  c.xmax = static_cast<float>(std::exp(static_cast<double>(logLumMax)));
  c.xmin = static_cast<float>(std::exp(static_cast<double>(logLumMin)));
  c.white = Slider(tmParam[3], 0.0f, 10.0f);
  c.black = Slider(tmParam[4], 0.0f, 10.0f);
  return c;
}

namespace {

// Constants of one block (0: global, k+1: selection k).
struct BlockConsts {
  VeduRange range;
  float satCoeff;
  int satOn;
  TmTemperature temp;
};

// Maps one colour (linear, input scale) through the curve of a block into 0..1 and applies its
// saturation; the tables come after.
inline void MapColour(const VeduCurve &cv, const BlockConsts &bc, float hdrMult, float a, const float in[3],
                      float out[3]) {
  // One denominator, from the pixel's adaptation level, serves all three channels, so equal
  // channels stay equal through the curve.
  const double den = std::pow(static_cast<double>(bc.range.expfactor) * a, static_cast<double>(cv.exponent));
  for (int c = 0; c < 3; ++c) {
    const double x = static_cast<float>(static_cast<double>(in[c]) * hdrMult);
    // The curve's value is a float like the range ends it is measured against, and it is divided
    // by the range rather than multiplied by its rounded reciprocal, so that a pixel at the
    // image's extreme luminances lands exactly on white or black.
    const float v = static_cast<float>(cv.ldrMax * x / (x + 1e-20 + den));
    // Values can leave 0..1: with minOut 20 and span 150, v = 200 gives 1.2. They stay that way
    // unless saturation is on.
    out[c] = static_cast<float>((static_cast<double>(v) - bc.range.minOut) / bc.range.span);
  }
  if (bc.satOn) {
    // The conversion is defined on 0..1; what lies beyond is clipped at the output anyway.
    float rgb[3], hsl[3];
    for (int c = 0; c < 3; ++c) rgb[c] = out[c] < 0.0f ? 0.0f : (out[c] > 1.0f ? 1.0f : out[c]);
    rgb2hsl_norm(rgb, hsl);
    // satCoeff runs from 0 to 2, so only the upper end needs a limit.
    float s = hsl[1] * bc.satCoeff;
    hsl[1] = s > 1.0f ? 1.0f : s;
    hsl2rgb_norm(hsl, out);
  }
}

// Carries the arguments of one band's tm_simple_orig call through the single pointer a thread
// entry accepts, and its return value back in retour. The pointers are borrowed, and the records
// are locals of tm_simple, so the threads must be done with them before it returns.
struct tm_simple_data {
  dim_param_struct dimParam;
  float *tmParam;
  unsigned char *localAdjustmentMap;
  float *lumParam;
  float *expLUT;
  int *arrNeedsSaturationOrHueAdjustment;
  int *arrNeedsBrightnessAdjustment;
  float *saturationAndHueAdjustmentLUT;
  float *brightnessAdjustmentsCurve;
  unsigned char *pImage;
  unsigned char *ldr;
  int idxProc;
  int nbProc;
  int retour;
};

}  // namespace

// Renders hImage rows, a whole image or one band alike, because the curve depends on the
// statistics passed in and not on the pixels seen. Each pixel goes through temperature, curve,
// saturation and colour tables, once for the global block and once for its selection, as its
// weight requires. Returns the row count, 0 for an empty image or -4 when memory runs out.
int tm_simple_orig(float *tmParam, unsigned char *localAdjustmentMap, float *lumParam, float *expLUT,
                   int *arrNeedsSaturationOrHueAdjustment, int *arrNeedsBrightnessAdjustment,
                   dim_param_struct dimParam, float *saturationAndHueAdjustmentLUT,
                   float *brightnessAdjustmentsCurve, unsigned char *pImage, unsigned char *ldr) {
  const int w = dimParam.wImage;
  const int h = dimParam.hImage;
  if (w <= 0 || h <= 0) return 0;
  const bool isInputFP = dimParam.pluginPS == 10;
  const int spp = dimParam.spp;
  const int rpos = dimParam.isBGR ? spp - 1 : 0;
  // With three samples the positions are 0, 1, 2, or 2, 1, 0 for BGR; with one sample all three
  // read the same value, so grey input needs no separate path.
  const int gpos = (spp - 1) / 2;
  const int bpos = dimParam.isBGR ? 0 : spp - 1;

  // Selection indices of this band's map; an index beyond the count maps to the last block, so
  // counting only the indices used here renders the same pixels as counting the whole map.
  const int cntSelection = tm_selection_count(tmParam, localAdjustmentMap, w, h);
  const VeduCurve cv = vedu_curve(tmParam, lumParam, dimParam.bpsOut);

  std::vector<BlockConsts> blocks;
  try {
    blocks.resize(static_cast<size_t>(cntSelection) + 1);
  } catch (const std::bad_alloc &) {
    return -4;
  }
  {
    BlockConsts &b0 = blocks[0];
    b0.range = cv.RangeFor(Slider(tmParam[0], -10.0f, 10.0f));
    const float sat = Slider(tmParam[13], -10.0f, 10.0f);
    // Truncation leaves saturation off for settings strictly between -1 and 1, though the
    // coefficient keeps fractions: 0.9 does nothing, 1.5 gives 1.15.
    b0.satOn = static_cast<int>(sat) != 0;
    b0.satCoeff = static_cast<float>(1.0 + 0.1 * sat);
    // The global temperature takes the whole steps of its slider only.
    b0.temp = tm_temperature(static_cast<float>(static_cast<int>(Slider(tmParam[12], -10.0f, 10.0f))));
  }
  for (int k = 1; k <= cntSelection; ++k) {
    const float *blk = tmParam + static_cast<size_t>(k) * kTmParamCount;
    BlockConsts &bk = blocks[k];
    bk.range = cv.RangeFor(Slider(blk[0], -10.0f, 10.0f));
    const float sat = Slider(blk[13], -10.0f, 10.0f);
    bk.satOn = static_cast<int>(sat) != 0;
    bk.satCoeff = static_cast<float>(1.0 + 0.1 * sat);
    // Unlike the global block, a selection keeps the fractional part of its temperature.
    bk.temp = tm_temperature(Slider(blk[12], -10.0f, 10.0f));
  }

  int iStart, iEnd;
  tm_column_range(tmParam, w, &iStart, &iEnd);
  const TmOutput out = tm_output(dimParam, ldr, dimParam.colorPlanes == 3);
  const float black[3] = {0.0f, 0.0f, 0.0f};

  for (int j = 0; j < h; ++j) {
    // A row holds four planes of w bytes: three colours, then the shared exponent. With w = 100,
    // pixel 5 is read at 5, 105, 205 and 305. The 64-bit product keeps offsets into large images
    // from overflowing.
    const unsigned char *rgbeRow = pImage + 4 * static_cast<int64_t>(w) * j;
    const float *fRow = reinterpret_cast<const float *>(pImage) + static_cast<int64_t>(w) * spp * j;
    const unsigned char *mapRow = localAdjustmentMap ? localAdjustmentMap + 2 * static_cast<int64_t>(w) * j : nullptr;
    for (int i = iStart; i < iEnd; ++i) {
      float in[3];
      float hdrMult;
      if (isInputFP) {
        const float *px = fRow + static_cast<int64_t>(i) * spp;
        in[0] = px[rpos];
        in[1] = px[gpos];
        in[2] = px[bpos];
        hdrMult = cv.hdrScaling;
      } else {
        const int e = rgbeRow[3 * w + i];
        // A zero exponent means black in RGBE. The pixel is stored at once, so no temperature,
        // table or selection touches it.
        if (e == 0) {
          tm_store(out, i, j, black);
          continue;
        }
        in[0] = rgbeRow[i];
        in[1] = rgbeRow[w + i];
        in[2] = rgbeRow[2 * w + i];
        // Folds the pixel's exponent multiplier and the image scaling into one factor; expLUT is
        // indexed by a byte and must cover 1..255.
        hdrMult = static_cast<float>(static_cast<double>(expLUT[e]) * cv.hdrScaling);
      }
      // Luminance is taken before any temperature shift, so the global and selection results share
      // one adaptation level.
      const float l = 0.2126f * in[0] + 0.7152f * in[1] + 0.0722f * in[2];
      const float lw = static_cast<float>(static_cast<double>(l) * hdrMult);
      // The same formula and float rounding as aMin and aMax in RangeFor, so that the extreme
      // pixels meet the range ends.
      const float a = static_cast<float>(static_cast<double>(cv.f2) * lw + static_cast<double>(cv.f1) * cv.lumAv);

      int idx = 0;
      const int wSel = (cntSelection > 0 && mapRow) ? tm_selection_weight(mapRow + 2 * i, cntSelection, &idx) : 0;

      float base[3] = {0.0f, 0.0f, 0.0f};
      float shifted[3] = {in[0], in[1], in[2]};
      // At 256 the selection covers the pixel fully and the global rendering is skipped, leaving
      // base black and shifted equal to the input.
      if (wSel < 256) {
        const BlockConsts &b0 = blocks[0];
        if (b0.temp.active) tm_temperature_apply(b0.temp, shifted[0], shifted[1], shifted[2]);
        MapColour(cv, b0, hdrMult, a, shifted, base);
        tm_colour_tables_apply(arrNeedsSaturationOrHueAdjustment, arrNeedsBrightnessAdjustment,
                               saturationAndHueAdjustmentLUT, brightnessAdjustmentsCurve, 0, base);
      }
      if (wSel == 0) {
        tm_store(out, i, j, base);
        continue;
      }
      // idx counts selections from 0, while block 0 is the global one, hence the offset here and
      // in the table lookup.
      const BlockConsts &bk = blocks[idx + 1];
      float selIn[3];
      tm_selection_input(bk.temp, in, shifted, selIn);
      float sel[3];
      MapColour(cv, bk, hdrMult, a, selIn, sel);
      tm_colour_tables_apply(arrNeedsSaturationOrHueAdjustment, arrNeedsBrightnessAdjustment,
                             saturationAndHueAdjustmentLUT, brightnessAdjustmentsCurve, idx + 1, sel);
      tm_store_blend(out, i, j, wSel, base, sel);
    }
  }
  return h;
}

void *tm_simple_threaded(void *p) {
  tm_simple_data *d = static_cast<tm_simple_data *>(p);
  d->retour = tm_simple_orig(d->tmParam, d->localAdjustmentMap, d->lumParam, d->expLUT,
                             d->arrNeedsSaturationOrHueAdjustment, d->arrNeedsBrightnessAdjustment, d->dimParam,
                             d->saturationAndHueAdjustmentLUT, d->brightnessAdjustmentsCurve, d->pImage, d->ldr);
  return nullptr;
}

// Checks the arguments, builds the colour tables once for all blocks, then renders directly or in
// row bands on several threads. Returns -1 for unusable arguments, -5 for statistics without a
// range, -4 when the tables cannot be built, and otherwise the renderer's result.
extern "C" VL_EXPORT int tm_simple(dim_param_struct dimParam, float *tmParam, unsigned char *localAdjustmentMap,
                                   float *lumParam, float *expLUT, optim_param_struct optimParam,
                                   unsigned char *inImage, unsigned char *outImage) {
  if (!tmParam || !lumParam || !inImage || !outImage) return -1;
  const int w = dimParam.wImage, h = dimParam.hImage;
  if (w <= 0 || h <= 0 || dimParam.spp < 1) return -1;
  const bool isInputFP = dimParam.pluginPS == 10;
  if (!isInputFP && !expLUT) return -1;
  const bool planar = dimParam.colorPlanes == 3;
  if (!planar && dimParam.rowOut < w * dimParam.spp) return -1;
  // Negated so that NaN statistics are refused too.
  if (!(lumParam[0] < lumParam[1])) return -5;

  const int cntSelection = tm_selection_count(tmParam, localAdjustmentMap, w, h);
  TmColourTables tables;
  if (tm_colour_tables_build(&tables, 2, tmParam, cntSelection + 1) != 0) return -4;

  int n = tm_clamp_threads(optimParam.nbProc);
  // Keeps every band at one row or more: 8 threads on 3 rows become 3 bands.
  if (n > h) n = h;
  int result;
  if (n <= 1) {
    result = tm_simple_orig(tmParam, localAdjustmentMap, lumParam, expLUT, tables.needsSatHue, tables.needsBright,
                            dimParam, tables.satHueLUT, tables.brightCurve, inImage, outImage);
  } else {
    const int outBytes = dimParam.bpsOut / 8;
    dim_param_struct bandDim;
    char *work;
    const int ready = tm_bands_begin(dimParam, &bandDim, &work);
    if (ready <= 0) {
      // The tables are already built here, so this early exit has to release them itself.
      tm_colour_tables_free(&tables);
      return ready;
    }
    tm_simple_data recs[kTmMaxThreads];
    // Bytes per input row: with w = 100 and three samples, 1200 for float input and 400 for RGBE.
    const int64_t inRowBytes = isInputFP ? static_cast<int64_t>(w) * dimParam.spp * 4 : 4 * static_cast<int64_t>(w);
    const int64_t outRowBytes = static_cast<int64_t>(bandDim.rowOut) * outBytes;
    for (int b = 0; b < n; ++b) {
      int row0, rows;
      tm_band_rows(h, n, b, &row0, &rows);
      tm_simple_data &r = recs[b];
      tm_band_record(r, bandDim, rows, row0, tmParam, localAdjustmentMap, tables, b, n);
      r.lumParam = lumParam;
      r.expLUT = expLUT;
      // Input and output start at the band's first row, since tm_simple_orig counts its rows from
      // 0.
      r.pImage = inImage + inRowBytes * row0;
      r.ldr = outImage + outRowBytes * row0;
    }
    result = tm_bands_finish(dimParam, work, outImage, tm_run_band_threads(recs, n, tm_simple_threaded));
  }
  // The bands read these tables through their records, so they are released only after the threads
  // have run.
  tm_colour_tables_free(&tables);
  return result;
}
