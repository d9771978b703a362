// Final mapping of the gradient-domain operator: the solved luminance map is clipped to the white
// and black points, mixed with a global logarithmic curve, and every pixel is re-coloured from its
// input colour with a luminance-dependent saturation, optional highlight and shadow smoothing,
// the colour temperature, the per-colour tables and the selections.
#include "dozevev_internal.h"
#include "tmframe.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// The map may sit at any byte offset (out of core it shares the output buffer), so it is read
// and written through memcpy.
inline float map_get(const unsigned char *m, size_t i) {
  float v;
  std::memcpy(&v, m + 4 * i, 4);
  return v;
}
inline void map_set(unsigned char *m, size_t i, float v) { std::memcpy(m + 4 * i, &v, 4); }

// Cubic evaluated as Ax³ + Bx² + Cx + D. The zero defaults make an unset polynomial return 0
// everywhere.
struct Poly3 {
  float A = 0, B = 0, C = 0, D = 0;
  float operator()(float x) const { return A * x * x * x + B * x * x + C * x + D; }
};

// Argument order matters: (x0, y0) is the end where the curve is flat, (x1, y1) the midpoint where
// its bend reverses. Two such halves sharing a midpoint form one smooth S-shaped ramp, which is
// how the masks below use them in pairs.
Poly3 poly(float x0, float y0, float x1, float y1) {
  Poly3 p;
  coeffPoly3(x0, y0, x1, y1, &p.A, &p.B, &p.C, &p.D);
  return p;
}

// Turns a slider value into an exponent: -10 gives 2, 0 gives 1 and 10 gives 2^-1.5, about 0.354,
// so positive values brighten. A result outside 0.34..2.01, from a slider well beyond ±10 or from
// NaN, falls back to the neutral 1.
float gamma_of(float v) {
  const double g = v < 0 ? std::pow(2.0, -v / 10.0) : std::pow(2.0, -0.15 * v);
  return static_cast<float>(g > 0.34 && g < 2.01 ? g : 1.0);
}

// Rescales the map in place so that the black point becomes 0 and the white point 1, both found by
// counting pixels in a 65536-bin histogram. Returns H on success, -4 when the histogram cannot be
// allocated and -5 when the two points leave no range between them. On -5 the map keeps its old
// scale, apart from values already held to 5.
int normalise_map(int W, int H, const float *tmParam, unsigned char *m) {
  const size_t n = static_cast<size_t>(W) * static_cast<size_t>(H);
  float wc = std::min(10.f, std::max(0.f, tmParam[3]));
  const float bc = std::min(10.f, std::max(0.f, tmParam[4]));
  if (!(wc == wc)) wc = 0.f;
  float minImage = 1e9f, maxImage = -1e9f;
  for (size_t i = 0; i < n; ++i) {
    float v = map_get(m, i);
    if (!(v <= 5.0f)) {  // also a value the solve could not settle (NaN)
      v = 5.0f;
      map_set(m, i, v);
    }
    if (v < minImage) minImage = v;
    if (v > maxImage) maxImage = v;
  }
  float scale;
  // The normal case spreads minimum to maximum over bins 0..65535. A flat map has no spread to
  // divide by, so it is measured from 0 instead and a positive level lands near bin 32768, in the
  // middle of the histogram.
  if (maxImage > minImage) {
    scale = 65535.0f / (maxImage - minImage);
  } else {
    minImage = 0.f;
    if (maxImage < 1e-30f) maxImage = 1e-4f;
    scale = 32767.5f / maxImage;
  }
  int *histo = static_cast<int *>(std::calloc(65536, sizeof(int)));
  if (!histo) return -4;
  for (size_t i = 0; i < n; ++i) {
    int bin = static_cast<int>((map_get(m, i) - minImage) * scale + 0.5f);
    bin = std::min(65535, std::max(0, bin));
    ++histo[bin];
  }
  const float wh = static_cast<float>(W) * static_cast<float>(H);
  // Slot 4 is divided by 200, not 100, so a setting of 1 on a million pixels asks for about 5000
  // dark pixels. With 0 the test below already holds at bin 0, which makes the minimum the black
  // point.
  const long nBlack = static_cast<long>(wh * (bc / 200.0f));
  int plancher = 65536;
  long cum = 0;
  for (int i = 0; i < 65536; ++i) {
    cum += histo[i];
    if (cum >= nBlack) {
      plancher = i;
      break;
    }
  }
  // The small addition keeps the target count below the number of pixels even for a white clip of
  // 0. Without it the downward scan would stop at bin 65535 before passing any pixel.
  wc += 0.0001f;
  const long mWhite = static_cast<long>(wh * ((100.0f - wc) / 100.0f));
  int plafond = 0;
  // While scanning down, cnt is the number of pixels in bins 0..i. The scan stops at the highest
  // bin where that count has fallen to the target, so the brightest share of pixels lies above the
  // white point.
  long cnt = static_cast<long>(n);
  for (int i = 65535; i >= 0; --i) {
    if (cnt <= mWhite) {
      plafond = i;
      break;
    }
    cnt -= histo[i];
  }
  std::free(histo);
  // Undoes the histogram scaling: bin numbers go back to map values with the same scale and offset
  // that filled the bins.
  const float lo = static_cast<float>(plancher) / scale + minImage;
  const float hi = static_cast<float>(plafond) / scale + minImage;
  if (lo >= hi) return -5;
  const float range = hi - lo;
  for (size_t i = 0; i < n; ++i) {
    // Values below the black point are cut to 0, but values above the white point stay above 1 and
    // are passed on like that.
    float v = (map_get(m, i) - lo) / range;
    if (v < 0.f) v = 0.f;
    map_set(m, i, v);
  }
  return H;
}

// Constants of one call.
struct Tm3Consts {
  int docType;
  bool plugin;
  float ldrMax;
  float gammaD;
  float dSaturation;
  float gammaGlobalMapping;
  float atten, revAtten;
  float maskMed, mask25, mask75;
  float sc0, sc1, xc;
  Poly3 P1, P2;
  float maxHL, xh, maxSH, xs;
  Poly3 HL1, HL2, SH1, SH2;
  float Lwa, echelle, invLwmax;
  float lutE[256];
  float echHL, gammaHL;
  int iSat;
  float satSmoothingHL;
  float p9, p10, p11, p13, p14;
  TmTemperature temp0;
};

// Depends on the settings and the luminance statistics alone, so bands that call it with the same
// arguments work with identical constants and meet without a seam.
Tm3Consts make_consts(int docType, const dim_param_struct &d, const float *p, const float *lumParam,
                      const float *expLUT) {
  Tm3Consts k;
  k.docType = docType;
  k.plugin = docType == 10;
  k.ldrMax = d.bpsOut == 16 ? 65535.f : 255.f;
  k.gammaD = gamma_of(p[8]);
  // For document type 10 the exponent of the luminance, and later that of the colour ratios, is
  // multiplied by 2.2. Together this raises the whole mapped colour to the power 2.2, so the two
  // factors must change together.
  if (k.plugin) k.gammaD *= 2.2f;
  // Slot 2 has two scales: up to 10 it runs from -10 (0) through 0 (0.5) to 10 (1), above 10 it is
  // a percentage, so 50 also gives 0.5.
  k.dSaturation = static_cast<float>(p[2] > 10 ? p[2] / 100.0 : (p[2] + 10) / 20.0);
  k.gammaGlobalMapping = static_cast<float>(p[2] > 50 ? 0.35 + 0.011 * (p[2] - 50) : 0.45);
  const float s = std::max(p[1], 1.0f);
  // Share of the global curve in the final luminance. For types 0 and 10 a strength of 50 gives
  // 0.45 and 100 gives 0. For types 1 and 2 two straight lines meet at strength 40, near 0.456,
  // and about 0.15 of the global curve remains at 100. A share of 0 or below switches the mix off.
  double atten = 0;
  if (docType == 0 || docType == 10)
    atten = (100 - s) * 0.009;
  else if (docType == 1 || docType == 2)
    atten = s <= 40 ? (100 - s) * 0.0076 : (129.4 - s) * 0.0051;
  k.atten = static_cast<float>(atten);
  k.revAtten = 1.f - k.atten;

  // Mask limits are natural logarithms, as are the statistics in slots 3 to 5 that they are
  // combined with. The maximum is stored relative to slot 0, hence the product.
  const float maskMin = std::log(lumParam[2]);
  const float maskMax = std::log(lumParam[0] * lumParam[1]);
  k.maskMed = lumParam[3];
  k.mask25 = lumParam[4];
  k.mask75 = lumParam[5];
  const float transitionLen = 0.4f * (maskMax - k.maskMed);
  k.p11 = p[11];
  // Slot 11 moves the upper end of the shadow clip from the darkest level (0) to the median level
  // (100). With a minimum of -4, a median of 0, a maximum of 5 and slot 11 at 50, sc0 is -2, the
  // transition is 2 long, sc1 is -4 and the midpoint is -3.
  k.sc0 = maskMin + (k.maskMed - maskMin) * 0.01f * p[11];
  k.sc1 = k.sc0 - transitionLen;
  k.xc = (k.sc0 + k.sc1) / 2;
  k.P1 = poly(k.sc1, 1, k.xc, 0.5f);
  k.P2 = poly(k.sc0, 0, k.xc, 0.5f);

  k.p13 = p[13];
  k.p14 = p[14];
  // A positive setting takes a share of the room left up to full saturation, a negative one a
  // share of the saturation present. From 0.5, a setting of 10 adds 0.5 and -10 removes 0.5, so
  // settings within ±10 keep the sum in 0..1.
  k.maxHL = p[13] > 0 ? (1 - k.dSaturation) * p[13] / 10 : k.dSaturation * p[13] / 10;
  // The highlight change grows from 0 at the median to its full size at mask75. The shadow change
  // below mirrors it, from 0 at the median to its full size at mask25, so saturation has no step
  // at the median.
  k.xh = (k.mask75 + k.maskMed) / 2;
  k.HL1 = poly(k.maskMed, 0, k.xh, k.maxHL / 2);
  k.HL2 = poly(k.mask75, k.maxHL, k.xh, k.maxHL / 2);
  k.maxSH = p[14] > 0 ? (1 - k.dSaturation) * p[14] / 10 : k.dSaturation * p[14] / 10;
  k.xs = (k.mask25 + k.maskMed) / 2;
  k.SH1 = poly(k.mask25, k.maxSH, k.xs, k.maxSH / 2);
  k.SH2 = poly(k.maskMed, 0, k.xs, k.maxSH / 2);

  k.Lwa = lumParam[0] > 0 ? lumParam[0] : 1.f;
  const float Lwmax = lumParam[1];
  if (Lwmax > 0) {
    // Chosen so that the global curve reaches exactly 1 at the maximum luminance: there its
    // denominator is log(2 + 8) and its numerator log(Lwmax + 1), and this factor is the inverse
    // of their quotient.
    k.echelle = static_cast<float>(std::log(10.0) / std::log(Lwmax + 1.0));
    k.invLwmax = 1.f / Lwmax;
  } else {
    k.echelle = 1.f;
    k.invLwmax = 1.f;
  }
  // Folds the division by slot 0 into the exponent table once, so an RGBE pixel needs one
  // multiplication to get its relative luminance. Types without an exponent may pass no table and
  // get zeros they do not read.
  for (int i = 0; i < 256; ++i) k.lutE[i] = expLUT ? expLUT[i] / k.Lwa : 0.f;

  float wp = p[3];
  // Unlike the map clipping, which holds slot 3 to 0..10, an out-of-range value here is replaced
  // by 0.25.
  if (!(wp >= 0 && wp <= 10)) wp = 0.25f;
  wp += 0.001f;
  k.p9 = p[9];
  k.p10 = p[10];
  // Slot 6 is a logarithm. The factor brings that luminance to just under 1, for example 0.99749
  // when the white clip is 0.25.
  k.echHL = p[9] > 0 ? static_cast<float>(((100 - wp) / 100.0) / std::exp(static_cast<double>(lumParam[6]))) : 1.f;
  k.gammaHL = k.plugin ? 1.0f : 0.45f;
  // Settings from -2 to 0, and fractions that truncate to 0, leave the smoothing colour's
  // saturation alone and skip the HSL round trip. A setting of 5 multiplies it by 1.5, and -10
  // removes it.
  k.iSat = (p[2] < -2 || p[2] > 0) ? dz_slot_int(p[2]) : 0;
  k.satSmoothingHL = 1.f + 0.1f * static_cast<float>(k.iSat);
  k.temp0 = tm_temperature(p[12]);
  return k;
}

// Per-selection counterparts of the global gamma, saturation and temperature, derived once per
// call to spare the pixel loop.
struct SelConsts {
  float gamma;
  float saturation;
  TmTemperature temp;
};

// Argument record of one band thread: the parameters of tm31, the band's place among the others,
// and retour, where the thread leaves its result. The pointers are borrowed and must stay valid
// until the threads have finished.
struct tm3_data {
  int docType;
  dim_param_struct dimParam;
  float *tmParam;
  unsigned char *localAdjustmentMap;
  float *lumParam;
  float *expLUT;
  float *camCurve;
  optim_param_struct optimParam;
  ProgressCallback callback;
  int *arrNeedsSaturationOrHueAdjustment;
  int *arrNeedsBrightnessAdjustment;
  float *saturationAndHueAdjustmentLUT;
  float *brightnessAdjustmentsCurve;
  unsigned char *pImage;
  float *outVectI;
  unsigned char *pDest;
  int idxProc;
  int nbProc;
  int retour;
};

}  // namespace

// Solves for the cubic through both points with zero slope at x0 and zero second derivative at x1.
// For (0, 0) and (1, 0.5) the denominator is 2, giving A = -0.25, B = 0.75 and C = D = 0, which is
// 0.5 at x = 1.
void coeffPoly3(float x0, float y0, float x1, float y1, float *A, float *B, float *C, float *D) {
  // Equals 2(x1 - x0)³, so it vanishes when the two abscissas coincide. The result is then the
  // zero polynomial, whatever y0 and y1 are.
  const float denom = (x0 - x1) * 6 * x0 * x1 + 2 * (x1 * x1 * x1 - x0 * x0 * x0);
  if (denom == 0) {
    *A = *B = *C = *D = 0;
    return;
  }
  *A = (y0 - y1) / denom;
  *B = -3 * *A * x1;
  *C = *A * (6 * x0 * x1 - 3 * x0 * x0);
  *D = y0 - (*A * x0 * x0 * x0 + *B * x0 * x0 + *C * x0);
}

// In-memory entry to the map normalisation. Returns the image height or a negative code, so
// callers test for a value below 0.
int tm30(dim_param_struct dimParam, float *tmParam, float *lumParam, float *map) {
  if (!tmParam || !map || dimParam.wImage <= 0 || dimParam.hImage <= 0) return -1;
  return normalise_map(dimParam.wImage, dimParam.hImage, tmParam, reinterpret_cast<unsigned char *>(map));
}

namespace {

// The terms of an RGBE pixel's mapping that depend on its four bytes alone (not on the solved
// map): its luminance, the global curve, the mask weights and the colour ratios with their
// powers and logarithms. Pictures hold far fewer distinct pixels than pixels, so each band keeps
// them in a small direct-mapped table keyed by the pixel's bytes; a hit gives the very floats the
// computation gives.
struct PixelTerms {
  uint32_t key;  // exponent << 24 | blue << 16 | green << 8 | red; 0 (exponent 0) is never looked up
  // Gp, wc, F and Lb are filled only when the settings use them, and wc also only for masks below
  // sc0. Readers must test the same conditions, or they would read leftovers from another pixel.
  float L, mask, Gp, wc, s, Lb;
  float shifted[3], pw[3], F[3];
};
// 16384 entries of sixteen four-byte fields, 64 bytes each, so one table takes 1 MiB per band.
constexpr int kPixelTermsBits = 14;

// A plain global read at the start of each tm31 call. Change it between renders, not while band
// threads may be running.
bool g_pixelTermsCache = true;

// The product wraps modulo 2^32 and its top 14 bits become the index, so the result stays within
// 0..16383.
inline uint32_t PixelTermsSlot(uint32_t key) { return (key * 2654435761u) >> (32 - kPixelTermsBits); }

}  // namespace

// Test hook (not exported): the table above on or off, to compare both ways.
void tm31_set_pixel_cache(bool on) { g_pixelTermsCache = on; }

// Maps the rows described by dimParam, which is the whole image or one band. Returns their number,
// 0 for an empty size, or a negative code. Normalisation must already have happened for an
// in-memory map; out of core it is done here.
int tm31(int docType, dim_param_struct dimParam, float *tmParam, unsigned char *localAdjustmentMap,
         float *lumParam, float *expLUT, float *camCurve, optim_param_struct optimParam, ProgressCallback callback,
         int *arrNeedsSaturationOrHueAdjustment, int *arrNeedsBrightnessAdjustment,
         float *saturationAndHueAdjustmentLUT, float *brightnessAdjustmentsCurve, unsigned char *pImage,
         float *outVectI, unsigned char *pDest) {
  const int w = dimParam.wImage, h = dimParam.hImage;
  if (w <= 0 || h <= 0) return 0;
  const bool disk = optimParam.readFromDisk != 0;
  const Tm3Consts K = make_consts(docType, dimParam, tmParam, lumParam, expLUT);
  const int spp = dimParam.spp;
  // Three samples give positions 0, 1, 2, or 2, 1, 0 for BGR. With one sample all three positions
  // are 0, so grey is read as equal red, green and blue.
  const int rpos = dimParam.isBGR ? spp - 1 : 0, gpos = (spp - 1) / 2, bpos = dimParam.isBGR ? 0 : spp - 1;

  const int cntSelection = tm_selection_count(tmParam, localAdjustmentMap, w, h);
  // Indexed from 1 to match the settings blocks, where block 0 holds the global settings; entry 0
  // stays unset.
  SelConsts sel[kTmMaxSelections + 1];
  for (int k = 1; k <= cntSelection; ++k) {
    const float *blk = tmParam + static_cast<size_t>(k) * kTmParamCount;
    sel[k].gamma = gamma_of(blk[8]);
    sel[k].saturation = (blk[2] + 10) / 20;
    sel[k].temp = tm_temperature(blk[12]);
  }
  int iStart, iEnd;
  // Pixels outside this column range are skipped, so their output bytes are left as they were.
  tm_column_range(tmParam, w, &iStart, &iEnd);
  // About ten reports per call: 1000 rows report at rows 0, 100 and so on to 900, raising progress
  // by 0.02 each time from 0.8 to 1.0.
  long interval = static_cast<long>(h / 10.0 + 0.5);
  if (interval < 1) interval = 1;
  float prog = 0.8f;

  FILE *fin = nullptr;
  unsigned char *diskRow = nullptr;
  const unsigned char *mapBytes = reinterpret_cast<const unsigned char *>(outVectI);
  if (disk) {
    fin = optimParam.tempFile0 ? std::fopen(optimParam.tempFile0, "rb") : nullptr;
    if (!fin) return -1;
    diskRow = static_cast<unsigned char *>(std::malloc(4 * static_cast<size_t>(w)));
    if (!diskRow) {
      std::fclose(fin);
      return -4;
    }
    // The map fills the back of the 16-bit, three-sample output buffer; output row j never
    // reaches map row j + 1.
    unsigned char *m = pDest + 2 * static_cast<size_t>(h) * (static_cast<size_t>(dimParam.rowOut) - 2 * w);
    const int rc = normalise_map(w, h, tmParam, m);
    if (rc < 0) {
      std::fclose(fin);
      std::free(diskRow);
      return rc;
    }
    // With n pixels, output pixel p ends at byte 6p + 6 and map value p + 1 starts at byte 2n + 4p
    // + 4, which is no earlier as long as p + 1 <= n. Writing pixels in increasing order therefore
    // overwrites only map values already read; another order or several threads would destroy
    // values still needed.
    mapBytes = m;
  }
  const TmOutput out = tm_output(dimParam, pDest, dimParam.colorPlanes == 3);
  const float black[3] = {0.f, 0.f, 0.f};
  const size_t W = static_cast<size_t>(w);
  int rc = h;
  const bool needMask = K.p11 > 0 || K.p13 != 0 || K.p14 != 0;
  const bool needF = K.p9 > 0 || K.p10 > 0;
  PixelTerms *cache = nullptr;
  // The table belongs to this call, so bands need no lock. Should its allocation fail, each
  // pixel's terms are computed directly with the same result.
  if (docType == 0 && g_pixelTermsCache) {
    cache = static_cast<PixelTerms *>(std::malloc(sizeof(PixelTerms) << kPixelTermsBits));
    if (cache)
      for (size_t k = 0; k < (size_t(1) << kPixelTermsBits); ++k) cache[k].key = 0;
  }
  // The pixel-only terms, computed exactly as the mapping below uses them.
  auto fillTerms = [&](const float in[3], int E, PixelTerms &t) {
    // For RGBE input these are bare mantissas. The colour ratios do not need the exponent because
    // it cancels out; the mask, the global curve and the smoothing colour below bring it back in
    // through the tables.
    const float L = 0.2126f * in[0] + 0.7152f * in[1] + 0.0722f * in[2];
    t.L = L;
    t.mask = needMask ? (docType == 0 ? std::log(expLUT[E] * L) : std::log(L)) : 0.f;
    if (K.atten > 0) {
      const float Lw = docType == 0 ? K.lutE[E] * L : L / K.Lwa;
      const float G =
          K.echelle * std::log(Lw + 1.f) / std::log(2.f + 8.f * std::pow(Lw * K.invLwmax, 0.23f));
      t.Gp = std::pow(G, K.gammaGlobalMapping);
    }
    const float mask = t.mask;
    if (K.p11 > 0 && mask < K.sc0) {
      float wc = mask < K.sc1 ? 1.f : (mask < K.xc ? K.P1(mask) : K.P2(mask));
      t.wc = std::min(1.f, std::max(0.f, wc));
    }
    t.shifted[0] = in[0];
    t.shifted[1] = in[1];
    t.shifted[2] = in[2];
    // The temperature shifts the colour but not L, so the ratios below are still taken against the
    // input's own luminance.
    if (K.temp0.active) tm_temperature_apply(K.temp0, t.shifted[0], t.shifted[1], t.shifted[2]);
    float delta = 0.f;
    if (K.p13 != 0 && mask >= K.maskMed)
      delta = mask < K.xh ? K.HL1(mask) : (mask < K.mask75 ? K.HL2(mask) : K.maxHL);
    if (K.p14 != 0 && mask < K.maskMed)
      delta = mask > K.xs ? K.SH2(mask) : (mask > K.mask25 ? K.SH1(mask) : K.maxSH);
    // Held to 0..1 before the factor for type 10. At 0 the ratios all become 1 and the pixel turns
    // grey.
    float s = std::min(1.f, std::max(0.f, K.dSaturation + delta));
    if (K.plugin) s *= 2.2f;
    t.s = s;
    const float invL = 1.f / L;
    for (int c = 0; c < 3; ++c) t.pw[c] = std::pow(t.shifted[c] * invL, s);
    if (needF) {
      // The smoothing colour is the input itself, scaled to the white level and given a fixed
      // exponent, without any local mapping.
      const float kk = docType == 0 ? expLUT[E] * K.echHL : K.echHL;
      for (int c = 0; c < 3; ++c) t.F[c] = std::pow(t.shifted[c] * kk, K.gammaHL);
      t.Lb = 0.2f * t.F[0] + 0.7f * t.F[1] + 0.1f * t.F[2];
    }
  };
  PixelTerms local;

  for (int j = 0; j < h; ++j) {
    const unsigned char *rgbeRow = nullptr;
    if (docType == 0) {
      if (disk) {
        // Rows are stored as four runs of w bytes, red, green, blue and exponent, so a full read
        // returns 4 items. A short read ends the loop with an error code, but the file and buffers
        // are still released below.
        const size_t got = std::fread(diskRow, W, 4, fin);
        if (got != 4) {
          std::printf("tm3 could not read from input file at %zu  - returned  %d  instead of 4\n",
                      static_cast<size_t>(j), static_cast<int>(got));
          rc = -312;
          break;
        }
        rgbeRow = diskRow;
      } else {
        rgbeRow = pImage + 4 * W * j;
      }
    }
    const unsigned char *mapRow = localAdjustmentMap ? localAdjustmentMap + 2 * W * j : nullptr;
    for (int i = iStart; i < iEnd; ++i) {
      float in[3];
      int E = 0;
      if (docType == 0) {
        E = rgbeRow[3 * w + i];
        if (E == 0) {
          in[0] = in[1] = in[2] = 0.f;
        } else {
          in[0] = rgbeRow[i];
          in[1] = rgbeRow[w + i];
          in[2] = rgbeRow[2 * w + i];
        }
      } else if (docType == 2) {
        const unsigned char *px = pImage + static_cast<size_t>(j) * dimParam.rowIn + static_cast<size_t>(i) * spp;
        in[0] = camCurve[px[rpos]];
        in[1] = camCurve[px[gpos]];
        in[2] = camCurve[px[bpos]];
      } else if (docType == 1) {
        const uint16_t *px = reinterpret_cast<const uint16_t *>(pImage) + static_cast<size_t>(j) * dimParam.rowIn +
                             static_cast<size_t>(i) * spp;
        in[0] = camCurve[px[rpos]];
        in[1] = camCurve[px[gpos]];
        in[2] = camCurve[px[bpos]];
      } else {
        const float *px = reinterpret_cast<const float *>(pImage) + static_cast<size_t>(j) * dimParam.rowIn +
                          static_cast<size_t>(i) * spp;
        in[0] = px[rpos];
        in[1] = px[gpos];
        in[2] = px[bpos];
      }
      const float L = 0.2126f * in[0] + 0.7152f * in[1] + 0.0722f * in[2];
      // Also catches negative and NaN luminance. Past this point L is a divisor and the argument
      // of a logarithm.
      if (!(L > 0.f)) {
        tm_store(out, i, j, black);
        continue;
      }
      const PixelTerms *pt = &local;
      if (cache) {
        const uint32_t key = static_cast<uint32_t>(E) << 24 | static_cast<uint32_t>(rgbeRow[2 * w + i]) << 16 |
                             static_cast<uint32_t>(rgbeRow[w + i]) << 8 | rgbeRow[i];
        PixelTerms &slot = cache[PixelTermsSlot(key)];
        // Two colours that share a slot simply replace each other, which costs time but not
        // accuracy. The key is stored after the terms so that it labels the values just computed.
        if (slot.key != key) {
          fillTerms(in, E, slot);
          slot.key = key;
        }
        pt = &slot;
      } else {
        fillTerms(in, E, local);
      }
      float T = map_get(mapBytes, W * j + i);
      const float mask = pt->mask;

      int idx = 0;
      const int wSel = (cntSelection > 0 && mapRow) ? tm_selection_weight(mapRow + 2 * i, cntSelection, &idx) : 0;

      // The global mix comes before the shadow clip. With a share of 0.45, a curve value of 0.8
      // and a map value of 0.4, the result is 0.36 + 0.22 = 0.58. The clip then pulls dark pixels
      // towards 0.02.
      if (K.atten > 0) T = K.atten * pt->Gp + K.revAtten * T;
      if (K.p11 > 0 && mask < K.sc0) {
        const float wc = pt->wc;
        T = wc * 0.02f + (1 - wc) * T;
      }

      float base[3] = {0.f, 0.f, 0.f};
      float shifted[3] = {in[0], in[1], in[2]};
      // At a weight of 256 the selection covers the pixel entirely, so the global colour is not
      // computed and stays black for the blend.
      if (wSel < 256) {
        for (int c = 0; c < 3; ++c) shifted[c] = pt->shifted[c];
        const float Y = K.gammaD == 1.f ? T : std::pow(T, K.gammaD);
        for (int c = 0; c < 3; ++c) base[c] = Y * pt->pw[c];
        if (needF) {
          float F[3] = {pt->F[0], pt->F[1], pt->F[2]};
          const float Lb = pt->Lb;
          float wg = 0.f;
          bool applied = false;
          if (K.p9 > 0 && Lb > Y) {
            // The weight grows with the gap and levels off at 0.1 without a step: with slot 9 at
            // 50, a gap of 0.05 gives 0.25 and gaps from 0.1 give 0.5.
            wg = (Lb - Y < 0.1f) ? (Lb - Y) * K.p9 / 10 : K.p9 / 100;
            applied = true;
          }
          if (K.p10 > 0 && Y > Lb) {
            // The opposite case, where the mapping made the pixel brighter than its input, uses a
            // constant weight: slot 10 at 50 gives 0.25.
            wg = K.p10 / 200;
            applied = true;
          }
          if (applied) {
            if (K.iSat != 0) {
              float hsl[3];
              rgb2hsl_norm(F, hsl);
              hsl[1] = std::min(1.f, hsl[1] * K.satSmoothingHL);
              hsl2rgb_norm(hsl, F);
            }
            for (int c = 0; c < 3; ++c) base[c] = F[c] * wg + base[c] * (1 - wg);
          }
        }
        tm_colour_tables_apply(arrNeedsSaturationOrHueAdjustment, arrNeedsBrightnessAdjustment,
                               saturationAndHueAdjustmentLUT, brightnessAdjustmentsCurve, 0, base);
      }
      if (wSel == 0) {
        tm_store(out, i, j, base);
        continue;
      }
      const SelConsts &sk = sel[idx + 1];
      float selIn[3];
      tm_selection_input(sk.temp, in, shifted, selIn);
      // Selections start from the same mixed and clipped T, but apply their own gamma and
      // saturation and take no highlight or shadow smoothing.
      const float Yk = std::pow(T, sk.gamma);
      float selOut[3];
      for (int c = 0; c < 3; ++c) selOut[c] = Yk * std::pow(selIn[c] / L, sk.saturation);
      tm_colour_tables_apply(arrNeedsSaturationOrHueAdjustment, arrNeedsBrightnessAdjustment,
                             saturationAndHueAdjustmentLUT, brightnessAdjustmentsCurve, idx + 1, selOut);
      tm_store_blend(out, i, j, wSel, base, selOut);
    }
    if (callback && j % interval == 0) {
      prog += 0.02f;
      progress(callback, prog);
    }
  }
  if (fin) std::fclose(fin);
  std::free(diskRow);
  std::free(cache);
  return rc;
}

namespace {

// Thread entry: the result travels back in the record because the thread's return value is not
// used.
void *tm3_threaded(void *p) {
  tm3_data *d = static_cast<tm3_data *>(p);
  d->retour = tm31(d->docType, d->dimParam, d->tmParam, d->localAdjustmentMap, d->lumParam, d->expLUT, d->camCurve,
                   d->optimParam, d->callback, d->arrNeedsSaturationOrHueAdjustment, d->arrNeedsBrightnessAdjustment,
                   d->saturationAndHueAdjustmentLUT, d->brightnessAdjustmentsCurve, d->pImage, d->outVectI,
                   d->pDest);
  return nullptr;
}

}  // namespace

// Checks the arguments, builds the colour tables, normalises the map and then runs tm31 once or
// once per band. Inputs are required according to docType: an exponent table for 0, a camera curve
// for 1 and 2. Out of core, neither inImage nor map is needed.
int calc_tm3(int docType, dim_param_struct dimParam, float *tmParam, unsigned char *localAdjustmentMap,
             float *lumParam, float *expLUT, float *camCurve, optim_param_struct optimParam,
             ProgressCallback callback, int needsReturnMappedImage, char *savedFinalMap, unsigned char *inImage,
             float *map, unsigned char *outImage) {
  const int w = dimParam.wImage, h = dimParam.hImage;
  if (!tmParam || !lumParam || !outImage || w <= 0 || h <= 0 || dimParam.spp < 1) return -1;
  const bool disk = optimParam.readFromDisk != 0;
  if (docType != 0 && docType != 1 && docType != 2 && docType != 10) return -1;
  if (docType == 0 && !expLUT) return -1;
  if ((docType == 1 || docType == 2) && !camCurve) return -1;
  if (!disk && (!inImage || !map)) return -1;
  if (disk) {
    // Out of core the map lies in the back of the output buffer, which holds it only for 16-bit
    // output of three interleaved samples per pixel; any other format would be written past it.
    if (docType != 0 || dimParam.bpsOut != 16 || dimParam.spp != 3 || dimParam.rowOut != 3 * w ||
        dimParam.colorPlanes == 3)
      return -2;
  }
  const int cntSelection = tm_selection_count(tmParam, localAdjustmentMap, w, h);
  const bool isSkipTonemapping = tmParam[19] == 1;
  // Out of core must stay on one thread: the input is read row by row from one file, and the
  // output overwrites the map as it goes.
  int nThreads = disk ? 1 : tm_clamp_threads(optimParam.nbProc);
  // Gives no more bands than rows.
  if (nThreads > h) nThreads = h;

  TmColourTables tables;
  // One set of tables for the global settings plus one per selection, which is why tm31 passes 0
  // or idx + 1. From here on, every return must free them.
  if (tm_colour_tables_build(&tables, 1, tmParam, cntSelection + 1) != 0) return -4;

  // With slot 19 at 1 an in-memory map is used as it stands. Otherwise it is normalised over the
  // full image before any split, since separate bands would find different black and white points.
  if (!isSkipTonemapping && !disk) {
    const int rc = tm30(dimParam, tmParam, lumParam, map);
    // The saved copy is the normalised map, before the global mix and the shadow clip, which tm31
    // applies pixel by pixel.
    if (rc >= 0 && needsReturnMappedImage && savedFinalMap)
      std::memcpy(savedFinalMap, map, static_cast<size_t>(w) * h * sizeof(float));
    if (rc < 0) {
      tm_colour_tables_free(&tables);
      return rc;
    }
  }
  int result;
  if (nThreads <= 1) {
    result = tm31(docType, dimParam, tmParam, localAdjustmentMap, lumParam, expLUT, camCurve, optimParam, callback,
                  tables.needsSatHue, tables.needsBright, tables.satHueLUT, tables.brightCurve, inImage, map,
                  outImage);
  } else {
    const int outBytes = dimParam.bpsOut / 8;
    dim_param_struct bandDim;
    char *work;
    const int ready = tm_bands_begin(dimParam, &bandDim, &work);
    if (ready <= 0) {
      tm_colour_tables_free(&tables);
      return ready;
    }
    size_t inRowBytes;
    // rowIn counts samples rather than bytes, so it is scaled by the sample size; RGBE rows are 4w
    // bytes regardless of it.
    switch (docType) {
      case 0: inRowBytes = 4 * static_cast<size_t>(w); break;
      case 1: inRowBytes = 2 * static_cast<size_t>(dimParam.rowIn); break;
      case 2: inRowBytes = static_cast<size_t>(dimParam.rowIn); break;
      default: inRowBytes = 4 * static_cast<size_t>(dimParam.rowIn); break;
    }
    // Uses the row length of the band description, which the bands write with, not that of the
    // caller's.
    const size_t outRowBytes = static_cast<size_t>(bandDim.rowOut) * outBytes;
    tm3_data recs[kTmMaxThreads];
    for (int b = 0; b < nThreads; ++b) {
      int row0, rows;
      tm_band_rows(h, nThreads, b, &row0, &rows);
      tm3_data &r = recs[b];
      tm_band_record(r, bandDim, rows, row0, tmParam, localAdjustmentMap, tables, b, nThreads);
      r.docType = docType;
      r.lumParam = lumParam;
      r.expLUT = expLUT;
      r.camCurve = camCurve;
      r.optimParam = optimParam;
      // One band reports for all, so the callback is not entered from several threads at once.
      r.callback = b == 0 ? callback : nullptr;
      r.pImage = inImage + inRowBytes * row0;
      r.outVectI = map + static_cast<size_t>(w) * row0;
      r.pDest = outImage + outRowBytes * row0;
    }
    result = tm_bands_finish(dimParam, work, outImage, tm_run_band_threads(recs, nThreads, tm3_threaded));
  }
  tm_colour_tables_free(&tables);
  return result;
}
