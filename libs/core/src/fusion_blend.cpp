// Exposure fusion: the weighted Laplacian-pyramid blend of one photo into the result pyramid,
// the collapse with its per-level local-contrast boost, the output colour step, and the float
// HSL conversions of that step.
#include "vantelo-core.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fusion_internal.h"
#include "pyramid_blend.h"
#include "threading_internal.h"

namespace pb = vantelo_common::pyramid_blend;

namespace vl_internal {
std::atomic<int> InterpolationInterval{40};

void SerialRowRunner(int rows, const std::function<void(int, int)> &band) { band(0, rows); }

namespace {
struct RowBand {
  int start, end;
  bool done;
  const std::function<void(int, int)> *band;
};
void *RowBandBody(void *p) {
  RowBand *b = static_cast<RowBand *>(p);
  (*b->band)(b->start, b->end);
  b->done = true;
  return nullptr;
}
}  // namespace

RowRunner ThreadRowRunner(int nbProc) {
  const int n = nbProc < 1 ? 1 : nbProc > 32 ? 32 : nbProc;
  return [n](int rows, const std::function<void(int, int)> &band) {
    if (n < 2 || rows < 64) {
      band(0, rows);
      return;
    }
    RowBand bands[32];
    const int per = rows / n;
    for (int i = 0; i < n; ++i) bands[i] = {i * per, i == n - 1 ? rows : (i + 1) * per, false, &band};
    vl_run_bands(n, RowBandBody, bands, sizeof bands[0]);
    // Every started band has been joined; a band whose thread could not start runs here.
    for (int i = 0; i < n; ++i)
      if (!bands[i].done) RowBandBody(&bands[i]);
  };
}

int CollapseToOutput(const float *params, int nLevels, int w, int h, int spp, int bpsOut, int rowOut, int isBGR,
                     int is360, uint16_t *resultPyramid, unsigned char *output, const RowRunner &rows);
}  // namespace vl_internal

namespace {

// The sliders of the white and black clip run from 0 to 10 percent; beyond that range the output
// scale would divide by zero (both at 50) or turn negative.
inline float ClipPercent(float p) {
  if (!(p > 0.0f)) return 0.0f;
  return p > 10.0f ? 10.0f : p;
}

// Detail-boost gain of collapse level r for the local-contrast setting p8: 1 up to a setting of
// 5; above, levels finer than the middle one are lifted and coarser ones lowered. With one level
// there is no middle: the gain is that of level 0 (t = 0).
inline float LevelGain(float p8, int r, int nLevels) {
  if (!(p8 > 5.0f)) return 1.0f;
  const int half = nLevels / 2;
  const float slope = p8 * 0.08f - 0.4f;
  const float t = half > 0 ? static_cast<float>(r) / static_cast<float>(half) : 0.0f;
  if (r > half) return 1.0f / ((t - 1.0f) * slope + 1.0f);
  return slope * (1.0f - t) + 1.0f;
}

}  // namespace

extern "C" {

VL_EXPORT int fusion22et23(int wFine, int hFine, int wCoarse, int hCoarse, int spp, int bitDepthFusion,
                           int bitDepthPoids, int is360, int readRows, FILE *weightFile, void *rowBuffer,
                           int weightOffset, int fineOffset, int coarseOffset, const void *weightPyramid,
                           const uint16_t *imagePyramid, uint16_t *resultPyramid) {
  if (wFine < 1 || hFine < 1 || spp < 1 || weightOffset < 0 || fineOffset < 0 || coarseOffset < 0 ||
      wCoarse != (wFine + 1) / 2 || hCoarse != (hFine + 1) / 2 || !imagePyramid || !resultPyramid)
    return -1;
  return pb::BlendLevel(wFine, hFine, wCoarse, hCoarse, spp, bitDepthFusion, bitDepthPoids, is360, readRows,
                        weightFile, rowBuffer, static_cast<size_t>(weightOffset), static_cast<size_t>(fineOffset),
                        static_cast<size_t>(coarseOffset), weightPyramid, imagePyramid, resultPyramid);
}

VL_EXPORT int fusion22(int nLevels, int w, int h, int spp, int bpsOut, int bitDepthFusion, int bitDepthPoids,
                       int is360, const void *weightPyramid, FILE *weightFile, void *rowBuffer,
                       uint16_t *imagePyramid, void *resultPyramid) {
  (void)bpsOut;
  return pb::BlendImage(nLevels, w, h, spp, bitDepthFusion, bitDepthPoids, is360, weightPyramid, weightFile,
                        rowBuffer, imagePyramid, resultPyramid);
}

VL_EXPORT int fusion31et32(const float *params, int wFine, int hFine, int wCoarse, int hCoarse, int spp,
                           int bitDepthFusion, int is360, int fineOffset, int coarseOffset,
                           uint16_t *resultPyramid) {
  if (bitDepthFusion != 16) return pb::kWrongDepth;
  if (!params || !resultPyramid || wFine < 1 || hFine < 1 || spp < 1 || fineOffset < 0 || coarseOffset < 0 ||
      wCoarse != (wFine + 1) / 2 || hCoarse != (hFine + 1) / 2)
    return -1;
  return pb::CollapseLevel(params[8] * 0.2f, wFine, hFine, wCoarse, hCoarse, spp, bitDepthFusion, is360,
                           static_cast<size_t>(fineOffset), static_cast<size_t>(coarseOffset), resultPyramid);
}

VL_EXPORT int fusion33(const float *params, int w, int h, int spp, int bpsOut, int bitDepthFusion, int rowOut,
                       int isBGR, const void *resultPyramid, unsigned char *output) {
  if (bpsOut != 8 && bpsOut != 16) return 0;
  if (!params || !resultPyramid || !output || w < 1 || h < 1 || spp < 1) return 0;
  const float M = bpsOut == 8 ? 256.0f : 65536.0f;
  const float p3 = params[3], p4 = ClipPercent(params[4]), p5 = ClipPercent(params[5]), p6 = params[6];
  const float saturation = 1.0f + 0.1f * p3;
  const float black = p5 * M * 0.01f;
  const float scale = M / ((1.0f - p4 * 0.01f) * M - black);
  const double gamma = std::exp(-0.03465735902799726 * p6);
  const bool doSat = static_cast<int>(p3) != 0, doGamma = static_cast<int>(p6) != 0;
  const bool clip = p5 > 0.0f || p4 > 0.0f;
  // Without the saturation step the values reaching the gamma are whole numbers (value >> 7 or
  // value * 2): a table takes the place of a power per sample.
  const int tableLen = bpsOut == 8 ? 512 : 131072;
  float *gammaTable = nullptr;
  if (doGamma && !doSat && bitDepthFusion != 32) {
    gammaTable = static_cast<float *>(std::malloc(sizeof(float) * tableLen));
    if (!gammaTable) return -4;
    for (int i = 0; i < tableLen; ++i)
      gammaTable[i] = static_cast<float>(std::pow(static_cast<double>(i) / M, gamma)) * M;
  }
  const int rc = pb::WriteLevel0(w, h, spp, bpsOut, bitDepthFusion, rowOut, isBGR, resultPyramid, output,
                                 [&](float *c) {
                                   if (!doSat && !doGamma) {
                                     // no colour step
                                   } else if (gammaTable) {
                                     for (int k = 0; k < 3; ++k) c[k] = gammaTable[static_cast<int>(c[k])];
                                   } else {
                                     float v[3] = {c[0] / M, c[1] / M, c[2] / M};
                                     if (doSat) {
                                       float hsl[3];
                                       frgb2hsl(v, hsl);
                                       hsl[1] *= saturation;
                                       if (hsl[1] > 1.0f) hsl[1] = 1.0f;
                                       fhsl2rgb(hsl, v);
                                     }
                                     if (doGamma)
                                       for (int k = 0; k < 3; ++k)
                                         v[k] = v[k] > 0.0f ? static_cast<float>(std::pow(v[k], gamma)) : 0.0f;
                                     for (int k = 0; k < 3; ++k) c[k] = v[k] * M;
                                   }
                                   if (clip)
                                     for (int k = 0; k < 3; ++k) c[k] = (c[k] - black) * scale;
                                 });
  std::free(gammaTable);
  return rc;
}

VL_EXPORT int fusion3(const float *params, int nLevels, int w, int h, int spp, int bpsOut, int bitDepthFusion,
                      int rowOut, int isBGR, int is360, uint16_t *resultPyramid, unsigned char *output) {
  if (nLevels < 1) return 0;
  if (!params || !output) return -1;
  if (bpsOut != 8 && bpsOut != 16) return -2;
  if (bitDepthFusion != 16) return pb::kWrongDepth;
  return vl_internal::CollapseToOutput(params, nLevels, w, h, spp, bpsOut, rowOut, isBGR, is360, resultPyramid, output,
                                       vl_internal::SerialRowRunner);
}

}  // extern "C"

int vl_internal::CollapseToOutput(const float *params, int nLevels, int w, int h, int spp, int bpsOut, int rowOut,
                                  int isBGR, int is360, uint16_t *resultPyramid, unsigned char *output,
                                  const RowRunner &rows) {
  if (nLevels < 1) return 0;
  if (!params || !output) return -1;
  if (bpsOut != 8 && bpsOut != 16) return -2;
  // The per-level gain scales a copy of the local-contrast setting: the caller's block stays as it
  // was, so that a second call with it boosts the same.
  const float p8 = params[8];
  return pb::Collapse(
      nLevels, w, h, spp, 16, is360, resultPyramid, [&](int r) { return LevelGain(p8, r, nLevels) * p8 * 0.2f; },
      [&]() {
        // Level 0 to the output, pixel by pixel: row bands are independent.
        const size_t stride = rowOut > w * spp ? static_cast<size_t>(rowOut) : static_cast<size_t>(w) * spp;
        int failure = 0;
        rows(h, [&](int y0, int y1) {
          const int rc = fusion33(params, w, y1 - y0, spp, bpsOut, 16, rowOut, isBGR,
                                  resultPyramid + static_cast<size_t>(y0) * w * spp,
                                  output + static_cast<size_t>(y0) * stride * (bpsOut / 8));
          if (rc < 0) __atomic_store_n(&failure, rc, __ATOMIC_RELAXED);
        });
        return failure < 0 ? failure : h;
      },
      [&](int n, auto band) { rows(n, band); });
}

extern "C" {

VL_EXPORT int frgb2hsl(const float *rgb, float *hsl) {
  vl_internal::RgbToHsl(rgb, hsl, 2.00001);
  return 1;
}

VL_EXPORT float fhue2rgb(float m1, float m2, float h) { return hue2rgb(m1, m2, h); }

VL_EXPORT int fhsl2rgb(const float *hsl, float *rgb) {
  hsl2rgb(1, hsl, rgb);
  return 1;
}

}  // extern "C"
