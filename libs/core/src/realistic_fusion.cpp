// Realistic exposure fusion: every image is split by the two-level bilateral filter into a wide
// base and two detail layers, per-pixel exposure weights are smoothed edge-preservingly with the
// same filter, and the layers are recombined with them. The highlight-preserving form takes an
// already fused result and a dark exposure and pulls the dark one in where the result burns out.
// Below them, the local pass that the fusion entry runs in realistic mode over the pyramid-fused
// image and the brightened darkest photo.
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bilateral_internal.h"
#include "frame_diag.h"
#include "fusion_internal.h"
#include "fusion_local_internal.h"
#include "nothrow.h"
#include "pyramid_blend.h"
#include "pyramid_rows.h"
#include "realistic_internal.h"
#include "threading_internal.h"
#include "vantelo-core.h"

namespace {

constexpr int kNumLevels = 2;

void Banner(const char *name, int parens) {
  std::string open(parens, '('), close(parens, ')');
  vl_diag(stderr, "\n\n%s%s%s\n", open.c_str(), name, close.c_str());
}

inline int Mean3(const unsigned char *p) { return (p[0] + p[1] + p[2]) / 3; }

struct Layers {
  int kMax, iMax, jMax;
  std::vector<const unsigned char *> images;  // image k (fused result first in the preserving form)
  std::vector<unsigned char *> L1, L2, D1, D2;
  unsigned char *weights = nullptr;  // slot lev * kMax + k, iMax * jMax bytes each
  unsigned char *weightSlot(int lev, int k) const {
    return weights + static_cast<size_t>(lev * kMax + k) * iMax * jMax;
  }
};

// Per-level, per-image weights of one pixel, with the weight transfer when highlights are kept.
void PixelWeights(const Layers &ly, const RealisticSetup &s, size_t px, float w[3][64]) {
  for (int lev = 2; lev >= 0; --lev) {
    for (int k = 0; k < ly.kMax; ++k) w[lev][k] = static_cast<float>(ly.weightSlot(lev, k)[px]) / 255.0f;
    if (!s.preserveHighlights) continue;
    const size_t at = px * 3;
    const int L0 = Mean3(ly.images[0] + at);
    const unsigned char *f = lev == 0 ? ly.images[0] : (lev == 1 ? ly.L1[0] : ly.L2[0]);
    const unsigned char *d = lev == 0 ? ly.images[1] : (lev == 1 ? ly.L1[1] : ly.L2[1]);
    realisticTransferWeight(s.darkMergeThreshold, L0, Mean3(f + at), Mean3(d + at), &w[lev][0], &w[lev][1]);
  }
}

template <typename T>
void ReconstructRows(const Layers &ly, const RealisticSetup &s, const float *sharpLUT, int y0, int y1,
                     int rowOut, int rgb2bgr, int bpsOut, T *out) {
  float w[3][64];
  for (int y = y0; y < y1; ++y) {
    T *o = out + static_cast<size_t>(rowOut) * y;
    for (int x = 0; x < ly.iMax; ++x) {
      const size_t px = static_cast<size_t>(y) * ly.iMax + x;
      PixelWeights(ly, s, px, w);
      float v[3];
      for (int n = 0; n < 3; ++n) {
        const size_t at = px * 3 + n;
        float acc = 0.0f;
        for (int lev = 2; lev >= 0; --lev)
          for (int k = 0; k < ly.kMax; ++k) {
            float xv;
            if (lev == 2) {
              xv = ly.L2[k][at];
            } else {
              xv = static_cast<float>((lev == 1 ? ly.D2[k][at] : ly.D1[k][at])) - static_cast<float>(s.max7);
              if (s.sharpnessFactor > 0.0f) xv = xv + xv * sharpLUT[std::abs(static_cast<int>(xv))];
            }
            acc += xv * w[lev][k];
          }
        v[n] = acc;
      }
      if (s.satCoeff != 0.0f) {
        float hsl[3];
        frgb2hsl(v, hsl);
        hsl[1] = std::min(hsl[1] * s.satCoeff, 1.0f);
        fhsl2rgb(hsl, v);
      }
      for (int c = 0; c < 3; ++c) {
        float val = v[rgb2bgr ? 2 - c : c];
        if (bpsOut == 16) val *= 256.0f;
        const float top = bpsOut == 16 ? 65535.0f : 255.0f;
        val = val < 0.0f ? 0.0f : (val > top ? top : val);
        o[x * 3 + c] = static_cast<T>(static_cast<int>(val));
      }
    }
  }
}

// Frees every buffer of a call on each exit.
struct FusionBuffers {
  std::vector<void *> blocks;
  void *take(size_t bytes) {
    void *p = std::calloc(bytes ? bytes : 1, 1);
    if (p) blocks.push_back(p);
    return p;
  }
  ~FusionBuffers() {
    for (void *p : blocks) std::free(p);
  }
};

}  // namespace

void calculatePoids8Alt(int kMax, const unsigned char *const *imagePtrs, int, int, int, int, int,
                        const float *coeffErreur, const float *coeffErreurLastImg, float, float *poids) {
  float sum = 0.0f;
  for (int k = 0; k < kMax; ++k) {
    const float *T = k == kMax - 1 ? coeffErreurLastImg : coeffErreur;
    const unsigned char *p = imagePtrs[k];
    float raw = 0.2f * T[p[0]] + 0.7f * T[p[1]] + 0.1f * T[p[2]];
    if (k == kMax - 1 && coeffErreurLastImg != coeffErreur) raw *= 2.0f;
    poids[k] = raw;
    sum += raw;
  }
  for (int k = 0; k < kMax; ++k) {
    // All tables can underflow to 0 for an absurd strength: the images then share equally.
    poids[k] = sum > 0.0f ? poids[k] / sum : 1.0f / static_cast<float>(kMax);
    if (poids[k] > 1.0f) vl_diag(stderr, "check failed: poids[k] <= 1.0f\n");
  }
}

RealisticSetup deriveRealisticSetup(const float *p, int bpsIn, int origX, int origY) {
  RealisticSetup s;
  s.strength = p[0];
  s.sharpness = p[1];
  s.saturationAdjust = p[2];
  s.startRadius = p[3];
  s.spatialRadiusMult = p[4];
  s.spatialSigma = p[5];
  s.rangeSigma = p[6];
  s.preserveHighlights = static_cast<int>(p[7]);
  s.preserveInfluence = p[8];
  s.sharpnessFactor = s.sharpness / 5.0f;
  s.satCoeff = static_cast<float>(1.0 + 0.1 * s.saturationAdjust);
  s.max8 = static_cast<int>(std::pow(2.0, bpsIn) - 1.0);
  s.max7 = static_cast<int>(std::pow(2.0, bpsIn - 1));
  const int imgSize = (origX + origY) / 2;
  const float root = std::sqrt(static_cast<float>(imgSize > 0 ? imgSize : 0));
  s.factorMult = root / 56.568542f * 10.0f;
  s.gaussBlurFactor = std::max(1.0f, root / 56.568542f * 9.0f);
  s.levelBase = std::max(1.0f, s.spatialRadiusMult * s.factorMult);
  int dmt = 0;
  if (s.preserveHighlights) dmt = static_cast<int>((10.0 - s.preserveInfluence) * 0.1 * 0.85 * s.max8);
  s.darkMergeThreshold = std::min(std::max(dmt, 0), static_cast<int>(0.85 * s.max8));
  return s;
}

// Brightness mask of the highlight-preserving form: where the fused result is near white, or
// where the dark exposure itself is bright enough to carry detail.
unsigned char realisticMaskByte(int F, int D, int threshold) {
  int m = 0;
  if (F > threshold + 10)
    m = 255;
  else if (F > threshold - 10)
    m = static_cast<int>(static_cast<float>(F - (threshold - 10)) / 20.0f * 255.0f);
  if (m == 0) {
    if (D > 110)
      m = 255;
    else if (D > 90)
      m = static_cast<int>(static_cast<float>(D - 90) / 20.0f * 255.0f);
  }
  return static_cast<unsigned char>(m);
}

// Shifts weight at one level from the dark exposure (w1) to the fused result (w0) where the
// result is not burnt out, or where the dark exposure is itself too dark.
void realisticTransferWeight(int dmt, int L0, int S0, int S1, float *w0, float *w1) {
  int M;
  if (dmt <= 139)
    M = S0;
  else if (dmt >= 170)
    M = L0;
  else {
    const float f = static_cast<float>(dmt - 140) / 30.0f;
    M = static_cast<int>(static_cast<float>(L0) * f + static_cast<float>(S0) * (1.0f - f));
  }
  float factor1 = 1.0f;
  if (M <= 254 && dmt > 0) {
    const float r = M < dmt ? 0.0f : static_cast<float>(M - dmt) / static_cast<float>(255 - dmt);
    factor1 = static_cast<float>(1.0 - std::exp(-static_cast<double>(r * r * r * r * 10.0f)));
  }
  float factor2 = 1.0f;
  if (S1 <= 99) {
    const float t = 1.0f - static_cast<float>(S1) / 100.0f;
    factor2 = 1.0f - t * t;
  }
  *w1 *= std::min(factor1, factor2);
  const float sum = *w0 + *w1;
  if (sum > 0.0f) {
    *w0 /= sum;
    *w1 /= sum;
  } else {
    // Neither image keeps any weight here: the fused result stands alone rather than 0 / 0.
    *w0 = 1.0f;
    *w1 = 0.0f;
  }
  if (*w0 > 1.0f || *w1 > 1.0f) vl_diag(stderr, "check failed: poidsLev[k] <= 1.0f\n");
}

void realisticRawWeights(int kMax, const unsigned char *const *pixels, const float *coeffErreur,
                         int preserveHighlights, float *w) {
  calculatePoids8Alt(kMax, pixels, 3, 0, 0, 0, 0, coeffErreur, coeffErreur, 0.0f, w);
  if (!preserveHighlights) return;
  // A burning fused result hands weight to the dark exposure.
  const int L0 = (pixels[0][0] + pixels[0][1] + pixels[0][2]) / 3;
  if (L0 > 240) {
    w[1] += static_cast<float>(L0 - 240) / 15.0f;
    const float sum = w[0] + w[1];
    w[0] /= sum;
    w[1] /= sum;
  }
}

float kernelRadius(float startingSigma, float sigmaMultiplier, int numLevels) {
  float finalSigma = startingSigma;
  for (int i = 0; i < numLevels; ++i) finalSigma *= sigmaMultiplier;
  return static_cast<float>(std::sqrt(-static_cast<double>(finalSigma) * std::log(0.1f) * 0.5));
}

extern "C" {

VL_EXPORT int init_realistic_param(float *realisticParam) {
  if (!realisticParam) return -1;
  const float defaults[9] = {15.0f, 2.0f, 0.0f, 3.0f, 5.0f, 0.2f, 0.2f, 1.0f, 10.0f};
  std::memcpy(realisticParam, defaults, sizeof(defaults));
  return 0;
}

VL_EXPORT int vl_fusion2(optim_param_struct optimParam, const float *fusion2Param, int kMax, int iMax, int jMax,
                         int origImgSizeX, int origImgSizeY, int rowOut, int rgb2bgr, int spp, int bpsIn,
                         int bpsOut, int bitDepthPoids, const unsigned char *fusedResult,
                         const unsigned char *imagesBuffer, const unsigned char *hdrImage, void *resImage,
                         ProgressCallback callback) {
  (void)hdrImage;
  if (!fusion2Param) return -1;
  std::srand(0);
  const RealisticSetup s = deriveRealisticSetup(fusion2Param, 8, origImgSizeX, origImgSizeY);
  if (s.preserveHighlights && kMax != 2) return -1001;
  if (bpsIn != 8) {
    vl_diag(stderr, "check failed: bpsIn == 8\n");
    return -1;
  }
  if (bitDepthPoids != 8) {
    vl_diag(stderr, "check failed: bitDepthPoids == 8\n");
    return -1;
  }
  if (spp != 3) {
    vl_diag(stderr, "check failed: bpsIn == 8 && spp == 3\n");
    return -1;
  }
  if (kMax < 1 || kMax > 64 || iMax < 1 || jMax < 1 || (bpsOut != 8 && bpsOut != 16) || rowOut < iMax * 3 ||
      !imagesBuffer || !resImage || (s.preserveHighlights && !fusedResult))
    return -1;

  return NoThrow([&]() -> int {
    const int nbProc = std::min(std::max(optimParam.nbProc, 1), 32);
    const size_t pixels = static_cast<size_t>(iMax) * jMax;
    const size_t imageBytes = pixels * 3;
    const int kernelSize = static_cast<int>(2 * s.startRadius + 1);

    // Exposure table (favours mid-grey) and detail boost (small differences grow most).
    std::vector<float> coeffErreur(256), sharpLUT(s.max7 + 1);
    for (int v = 0; v < 256; ++v) {
      const float d = static_cast<float>(v) / 256.0f - 0.5f;
      coeffErreur[v] = static_cast<float>(std::exp(-static_cast<double>(std::fabs(s.strength * (d * d)))));
    }
    const float invMax10 = 10.0f / static_cast<float>(s.max7);
    for (int i = 0; i <= s.max7; ++i) {
      const float t = static_cast<float>(i) * invMax10;
      sharpLUT[i] = static_cast<float>(std::exp(-static_cast<double>(t * t / 0.2f))) * s.sharpnessFactor;
    }

    vl_diag(stderr, "strength=%f sharpness=%f startRadius=%f mult=%f spatSigma=%f rangeSigma=%f\n", s.strength,
            s.sharpness, s.startRadius, s.levelBase, s.spatialSigma, s.rangeSigma);
    vl_diag(stderr, "%5s %13s %13s %12s %13s\n", "Level", "Spatial Sigma", "Spatial Radius", "Range Sigma",
            "Range Radius");
    for (int lev = 0; lev < kNumLevels; ++lev)
      vl_diag(stderr, "%5d %13.2f %13.1f %12.2f %12.1f\n", lev,
              s.spatialSigma * std::pow(s.levelBase, static_cast<float>(lev)),
              kernelRadius(s.spatialSigma, s.levelBase, lev), s.rangeSigma, kernelRadius(s.rangeSigma, 1.0f, lev));

    const float brightShare = s.preserveHighlights ? 0.1f : 0.0f;
    const float reconstructShare = static_cast<float>((1.0 - brightShare) * 0.1);
    const float mainShare = static_cast<float>((1.0 - brightShare - reconstructShare) * 0.66);
    const float weightShare = static_cast<float>((1.0 - brightShare - reconstructShare) * 0.34);
    float done = 0.0f;

    FusionBuffers buf;
    Layers ly;
    ly.kMax = kMax;
    ly.iMax = iMax;
    ly.jMax = jMax;
    for (int k = 0; k < kMax; ++k) {
      if (s.preserveHighlights)
        ly.images.push_back(k == 0 ? fusedResult : imagesBuffer);
      else
        ly.images.push_back(imagesBuffer + imageBytes * k);
    }
    for (auto *layer : {&ly.L1, &ly.L2, &ly.D1, &ly.D2})
      for (int k = 0; k < kMax; ++k) {
        unsigned char *p = static_cast<unsigned char *>(buf.take(imageBytes));
        if (!p) return -4;
        layer->push_back(p);
      }

    // The brightness map steers the fine kernels to the highlights the dark exposure must fill.
    unsigned char *brightMap = nullptr;
    static const int kCoarseAcc[kNumLevels] = {6, 6};
    static const int kFineAcc[kNumLevels] = {13, 13};
    if (s.preserveHighlights) {
      unsigned char *mask = static_cast<unsigned char *>(buf.take(pixels));
      unsigned char *blur1 = static_cast<unsigned char *>(buf.take(pixels));
      unsigned char *blur2 = static_cast<unsigned char *>(buf.take(pixels));
      if (!mask || !blur1 || !blur2) return -4;
      const int threshold = static_cast<int>(static_cast<float>(s.max8) * 200.0f / 255.0f * 3.0f);
      for (size_t px = 0; px < pixels; ++px) {
        const unsigned char *f = fusedResult + px * 3, *d = imagesBuffer + px * 3;
        mask[px] = realisticMaskByte(f[0] + f[1] + f[2], d[0] + d[1] + d[2], threshold);
      }
      Banner("BRIGHT-FILTER", 33);
      void *tower[kNumLevels] = {blur1, blur2};
      bilateralFilter(nbProc, kNumLevels, static_cast<float>(kernelSize), s.gaussBlurFactor, 10.0f, 10.0f, 1, iMax,
                      jMax, 1, 8, mask, 0, 0, nullptr, nullptr, kCoarseAcc, nullptr, nullptr, tower, nullptr);
      for (size_t px = 0; px < pixels; ++px) {
        const int v = blur2[px];
        int m = v > 50 ? 255 : v * 255 / 50;
        blur2[px] = static_cast<unsigned char>(m == 0 ? 1 : m);
      }
      brightMap = blur2;
      done += brightShare;
      if (!progress(callback, done)) return -1;
    }
    const int *coarseAcc = brightMap ? kCoarseAcc : nullptr;
    const int *fineAcc = brightMap ? kFineAcc : nullptr;

    for (int k = 0; k < kMax; ++k) {
      Banner("REAL-FILTER", 34);
      void *tower[kNumLevels] = {ly.L1[k], ly.L2[k]};
      void *diff[kNumLevels] = {ly.D1[k], ly.D2[k]};
      bilateralFilter(nbProc, kNumLevels, static_cast<float>(kernelSize), s.levelBase, s.spatialSigma, s.rangeSigma,
                      0, iMax, jMax, 3, 8, ly.images[k], 0, 0, nullptr, brightMap, coarseAcc, fineAcc, diff, tower,
                      nullptr);
      done += mainShare / static_cast<float>(kMax);
      if (!progress(callback, done)) return -1;
    }

    ly.weights = static_cast<unsigned char *>(buf.take(pixels * kMax * (kNumLevels + 1)));
    if (!ly.weights) {
      vl_diag(stderr, "CAN'T ALLOCATE POIDSBUFFER\n");
      return -4;
    }
    {
      std::vector<const unsigned char *> at(kMax);
      std::vector<float> w(kMax);
      for (size_t px = 0; px < pixels; ++px) {
        for (int k = 0; k < kMax; ++k) at[k] = ly.images[k] + px * 3;
        realisticRawWeights(kMax, at.data(), coeffErreur.data(), s.preserveHighlights, w.data());
        for (int k = 0; k < kMax; ++k) ly.weightSlot(0, k)[px] = static_cast<unsigned char>(static_cast<int>(w[k] * 255.0f));
      }
    }

    for (int k = 0; k < kMax; ++k) {
      Banner("POIDS-FILTER", 34);
      void *tower[kNumLevels] = {ly.weightSlot(1, k), ly.weightSlot(2, k)};
      bilateralFilter(nbProc, kNumLevels, static_cast<float>(kernelSize), s.levelBase, s.spatialSigma, s.rangeSigma,
                      0, iMax, jMax, 1, 8, ly.weightSlot(0, k), 0, 0, nullptr, brightMap, coarseAcc, fineAcc, nullptr,
                      tower, nullptr);
      done += weightShare / static_cast<float>(kMax);
      if (!progress(callback, done)) return -1;
    }

    std::memset(resImage, 0, static_cast<size_t>(bpsOut / 8) * iMax * 3 * jMax);
    // Contiguous row blocks, earlier threads taking the extra rows; the team's real size is used,
    // so that a smaller team than asked for still covers every row.
#pragma omp parallel num_threads(nbProc)
    {
      const int threads = std::max(omp_get_num_threads(), 1);
      const int t = omp_get_thread_num();
      const int q = jMax / threads, r = jMax % threads;
      const int y0 = t * q + std::min(t, r);
      const int y1 = y0 + q + (t < r ? 1 : 0);
      if (bpsOut == 8)
        ReconstructRows(ly, s, sharpLUT.data(), y0, y1, rowOut, rgb2bgr, 8, static_cast<unsigned char *>(resImage));
      else
        ReconstructRows(ly, s, sharpLUT.data(), y0, y1, rowOut, rgb2bgr, 16, static_cast<uint16_t *>(resImage));
    }
    progress(callback, 1.0f);
    return kNumLevels * kMax;
  });
}

VL_EXPORT int vl_combi_realistic_loupe(optim_param_struct optimParam, float *realisticParam, int iMax, int jMax,
                                       int origImgSizeX, int origImgSizeY, int rowOut, int rgb2bgr, int spp, int bpsIn,
                                       int bpsOut, int bitDepthPoids, const unsigned char *fusedResult,
                                       const unsigned char *darkImage, void *resImage, ProgressCallback callback) {
  if (!realisticParam) return -1;
  realisticParam[7] = 1.0f;
  return vl_fusion2(optimParam, realisticParam, 2, iMax, jMax, origImgSizeX, origImgSizeY, rowOut, rgb2bgr, spp,
                    bpsIn, bpsOut, bitDepthPoids, fusedResult, darkImage, nullptr, resImage, callback);
}

VL_EXPORT int vl_combi_realistic(optim_param_struct optimParam, float *realisticParam, int iMax, int jMax, int rowOut,
                                 int rgb2bgr, int spp, int bpsIn, int bpsOut, int bitDepthPoids,
                                 const unsigned char *fusedResult, const unsigned char *darkImage, void *resImage,
                                 ProgressCallback callback) {
  return vl_combi_realistic_loupe(optimParam, realisticParam, iMax, jMax, iMax, jMax, rowOut, rgb2bgr, spp, bpsIn,
                                  bpsOut, bitDepthPoids, fusedResult, darkImage, resImage, callback);
}

}  // extern "C"

// ---- The local pass of the realistic fusion -------------------------------------------------
// Every value of its result pyramid interpolates, by the pixel's luminance, between two of up to
// four sampled pyramids: the ones whose sampled luminances bracket it. The pyramids are built one
// after the other and folded in as they come: a value whose lower pyramid is done waits in the
// result pyramid itself until its upper one is built, so that one sampled pyramid is alive at a
// time and the bytes are those of interpolating between all four kept at once.

namespace {

using vantelo_common::pyramid_blend::Levels;
using vl_internal::Interp;

// Runs body(y0, y1) over the rows [0, rows) of `width` pixels in bands on up to `threads`
// threads; a small level does not pay for threads it cannot keep busy.
void Rows(int threads, int rows, int width, const std::function<void(int, int)> &body) {
  const long long enough = std::max(1LL, static_cast<long long>(rows) * width / 32768);
  vl_internal::ForBands(static_cast<int>(std::min<long long>(threads, enough)), rows,
                        [&](int, int y0, int y1) { body(y0, y1); });
}

}  // namespace

namespace vl_internal {

int RealisticLocalPass(int nImages, ProgressCallback callback, float *params, unsigned char *images,
                       int *indexFixedExpo, char *ghostMask, dim_param_struct dimParam, optim_param_struct optimParam,
                       unsigned short *pyramidBuffer, size_t lenWork, char *work, unsigned char *out) {
  const int w = dimParam.wImage, h = dimParam.hImage, spp = dimParam.spp;
  const int interval = InterpolationInterval.load();
  const int nLevels = w > 0 && h > 0 ? LocalLevelCount(w, h) : -1;
  Levels L;
  // Every luminance lies inside the sampled range only from an interval of 85 on; the ghost
  // weights and a pass without sampling keep the general form.
  if (nImages != 2 || !params || !images || !out || (spp != 1 && spp != 3) || nLevels < 1 ||
      !L.Build(w, h, nLevels) || interval * 3 <= 254 || params[16] == 1.0f || !(params[10] >= 0.0f))
    return vl_fusion_local(nImages, callback, params, images, indexFixedExpo, ghostMask, dimParam, optimParam,
                           pyramidBuffer, lenWork, work, out);
  return NoThrow([&]() -> int {
    const size_t n = static_cast<size_t>(w) * h, slot = L.Pixels();
    const int threads = optimParam.readFromDisk == 0 ? ClampThreads(optimParam.nbProc) : 1;
    const int gi = (spp - 1) / 2;
    unsigned char *im0 = images, *im1 = images + n * spp;

    // Statistics of both images, band by band.
    const LocalChannels ch(spp, dimParam.isBGR);
    std::vector<long long> bandHist(32 * 512, 0);
    ForBands(threads, h, [&](int band, int y0, int y1) {
      long long *hist = bandHist.data() + band * 512;
      CountLuminances(ch, im0, im1, static_cast<size_t>(y0) * w, static_cast<size_t>(y1) * w, hist, hist + 256);
    });
    long long hist0[256] = {0}, hist1[256] = {0};
    for (int band = 0; band < 32; ++band)
      for (int l = 0; l < 256; ++l) {
        hist0[l] += bandHist[band * 512 + l];
        hist1[l] += bandHist[band * 512 + 256 + l];
      }
    const LocalTone tone(params, ch, hist0, hist1, static_cast<long long>(n));
    // Image 1's highlights darkened, image 0's shadows brightened, row band by row band.
    auto EachPixelBand = [&](void (LocalTone::*step)(unsigned char *, size_t, size_t) const, unsigned char *im) {
      Rows(threads, h, w, [&](int y0, int y1) {
        (tone.*step)(im, static_cast<size_t>(y0) * w, static_cast<size_t>(y1) * w);
      });
    };
    if (tone.Darkens()) EachPixelBand(&LocalTone::DarkenPixels, im1);
    if (tone.Brightens()) EachPixelBand(&LocalTone::BrightenPixels, im0);

    // The weight pyramids and the result pyramid; the image pyramids are built in `out`.
    PassMemory mem(work, lenWork);
    unsigned short *wp = static_cast<unsigned short *>(mem.Get(2 * slot * sizeof(uint16_t), false));
    if (!wp) return -4;
    short *blend = reinterpret_cast<short *>(pyramidBuffer);
    if (!blend) {
      // Zeroed: without sampling the levels are sums into it.
      blend = static_cast<short *>(mem.Get(slot * spp * sizeof(int16_t), true));
      if (!blend) return -4;
    }

    // Weights at level 0.
    Rows(threads, h, w, [&](int y0, int y1) {
      tone.WeightPixels(im0, im1, wp, slot, static_cast<size_t>(y0) * w, static_cast<size_t>(y1) * w);
    });

    // Gaussian pyramids of the weights and of the images the pass reads, level by level in row
    // bands (image 0's only where no sampling takes place or it drives the interpolation).
    const int lumImage = static_cast<int>(params[18]) == 1 ? 1 : 0;
    auto ImagePyramids = [&](int first, int last) {
      for (int k = first; k <= last; ++k) std::memcpy(out + k * slot * spp, images + k * n * spp, n * spp);
      for (int r = 0; r < nLevels; ++r)
        Rows(threads, L.h[r + 1], L.w[r + 1], [&](int y0, int y1) {
          for (int k = first; k <= last; ++k) {
            const unsigned char *ik = out + k * slot * spp;
            ReduceRows(L.w[r], L.h[r], L.w[r + 1], spp, ik + L.off[r] * spp, out + (k * slot + L.off[r + 1]) * spp, y0,
                       y1, ByteReduce);
          }
        });
    };
    for (int r = 0; r < nLevels; ++r)
      Rows(threads, L.h[r + 1], L.w[r + 1], [&](int y0, int y1) {
        for (int k = 0; k < nImages; ++k) {
          int16_t *wk = reinterpret_cast<int16_t *>(wp + k * slot);
          ReduceRows(L.w[r], L.h[r], L.w[r + 1], 1, static_cast<const int16_t *>(wk + L.off[r]), wk + L.off[r + 1], y0,
                     y1, ShortReduce);
        }
      });
    ImagePyramids(1, 1);
    progress(callback, 0.4f);

    int sampledIntensity[4] = {0, 0, 0, 0};
    short lw1[4][2], lw0[4][2];
    long long sampledOffset[4][2] = {{0, 0}, {0, 0}, {0, 0}, {0, 0}};
    const int nSampled =
        fusion_stats(nLevels, w, h, spp, nullptr, wp, out, 0, sampledIntensity, lw1, lw0, sampledOffset);
    if (nSampled < 1 || lumImage == 0) ImagePyramids(0, 0);
    const int idx[3] = {0, gi, spp - 1};
    if (nSampled >= 1) {
      // Levels 1 and up of the sampled pyramid being built; its level 0 is made row by row where
      // it is needed, so that the largest level is never held. They take the place of image 0's
      // pyramid in `out` when the pass does not read that one.
      const size_t upper = slot - n;
      const bool inOut = lumImage == 1 && 2 * upper <= slot;
      int16_t *cur = inOut ? reinterpret_cast<int16_t *>(out)
                           : static_cast<int16_t *>(mem.Get(upper * spp * sizeof(int16_t), false));
      if (!cur) return -4;
      auto Level = [&](int lev) { return cur + (L.off[lev] - n) * spp; };
      Interp table[256];
      BuildInterpolation(sampledIntensity, table);
      // The pyramid each sampled luminance reads (a luminance without pixels shares its neighbour's).
      int which[4];
      for (int k = 0; k < 4; ++k) which[k] = static_cast<int>(sampledOffset[k][0] / static_cast<long long>(slot * spp));
      const int samples = spp == 3 ? 3 : 1;
      const size_t rowSamples = static_cast<size_t>(w) * spp;
      int p = 0;
      // Folds row y of level lev of pyramid p in: values whose lower pyramid this is wait in blend;
      // values whose upper one it is are interpolated.
      auto FoldRow = [&](int lev, int y, const int16_t *c) {
        const size_t at = (L.off[lev] + static_cast<size_t>(y) * L.w[lev]) * spp;
        const unsigned char *lum = out + lumImage * slot * spp + at;
        short *o = blend + at;
        for (size_t i = 0; i < static_cast<size_t>(L.w[lev]) * spp; i += spp) {
          const unsigned char *q = lum + i;
          const Interp &t = table[Lum51(q[idx[0]], q[idx[1]], q[idx[2]])];
          const int a = which[t.a], b = which[t.b];
          if (b == p) {
            for (int s = 0; s < samples; ++s) {
              const int pa = a == p ? c[i + s] : o[i + s];
              o[i + s] = ClampShort(static_cast<int>(static_cast<double>(static_cast<float>(pa) * t.h) +
                                                     static_cast<double>(c[i + s]) * t.u));
            }
          } else if (a == p) {
            for (int s = 0; s < samples; ++s) o[i + s] = c[i + s];
          }
        }
      };
      for (int k = 0; k < 4; ++k) {
        if (lw1[k][0] < 0 || lw0[k][0] < 0) continue;
        // Level 0: both images blended with the mean weights of the pixels near this luminance
        // (their own weights far from it).
        const int Ik = sampledIntensity[k] * 128, meanWeight1 = lw1[k][0], meanWeight0 = lw0[k][0];
        auto BlendRow = [&](int y, int16_t *row) {
          for (size_t x = 0, j = static_cast<size_t>(y) * w; x < static_cast<size_t>(w); ++x, ++j) {
            const unsigned char *a = im0 + j * spp, *b = im1 + j * spp;
            const int D =
                std::abs(b[idx[0]] * 128 - Ik) + std::abs(b[idx[1]] * 128 - Ik) + std::abs(b[idx[2]] * 128 - Ik);
            const int W0 = D > 39295 ? wp[j] : meanWeight0;
            const int W1 = D > 39295 ? wp[slot + j] : meanWeight1;
            for (int s = 0; s < 3; ++s) {
              const int v = (b[idx[s]] * 128 * W1 + a[idx[s]] * 128 * W0) >> 15;
              row[x * spp + idx[s]] = static_cast<short>(v > 32767 ? 32767 : v);
            }
          }
        };
        Rows(threads, L.h[1], L.w[1], [&](int y0, int y1) {
          std::vector<int16_t> rows(3 * rowSamples);
          int16_t *ru = rows.data(), *rm = ru + rowSamples, *rl = rm + rowSamples;
          int held = -1;  // the source row already in ru: the row below the previous centre
          for (int y = y0; y < y1; ++y) {
            int u, c, l;
            SourceRows(y, h, &u, &c, &l);
            if (held != u) BlendRow(u, ru);
            BlendRow(c, rm);
            BlendRow(l, rl);
            ReduceRow(w, L.w[1], spp, static_cast<const int16_t *>(ru), rm, rl,
                      Level(1) + static_cast<size_t>(y) * L.w[1] * spp, ShortReduce);
            std::swap(ru, rl);
            held = l;
          }
        });
        Rows(threads, h, w, [&](int y0, int y1) {
          std::vector<int16_t> row(rowSamples);
          for (int y = y0; y < y1; ++y) {
            BlendRow(y, row.data());
            ExpandRow(w, L.w[1], L.h[1], spp, static_cast<const int16_t *>(Level(1)), y, row.data(), SubtractExpansion);
            FoldRow(0, y, row.data());
          }
        });
        // The upper levels: reduced, made Laplacian and folded in one after the other.
        for (int r = 1; r <= nLevels; ++r) {
          if (r < nLevels) {
            Rows(threads, L.h[r + 1], L.w[r + 1], [&](int y0, int y1) {
              ReduceRows(L.w[r], L.h[r], L.w[r + 1], spp, static_cast<const int16_t *>(Level(r)), Level(r + 1), y0, y1,
                         ShortReduce);
            });
          }
          Rows(threads, L.h[r], L.w[r], [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y) {
              int16_t *row = Level(r) + static_cast<size_t>(y) * L.w[r] * spp;
              if (r < nLevels)
                ExpandRow(L.w[r], L.w[r + 1], L.h[r + 1], spp, static_cast<const int16_t *>(Level(r + 1)), y, row,
                          SubtractExpansion);
              FoldRow(r, y, row);
            }
          });
        }
        ++p;
        progress(callback, 0.4f + 0.58f * static_cast<float>(p) / static_cast<float>(nSampled));
      }
      if (!inOut) mem.Release(cur);
    } else {
      // No luminance with pixels enough: the weighted sums of the images' coefficients.
      for (int lev = 0; lev <= nLevels; ++lev)
        AddWeightedLevel(L, lev, nLevels, nImages, spp, slot, wp, out, blend + L.off[lev] * spp);
      progress(callback, 0.98f);
    }
    mem.Release(wp);

    // Collapse, then the output.
    for (int lev = nLevels - 1; lev >= 0; --lev)
      Rows(threads, L.h[lev], L.w[lev], [&](int y0, int y1) { CollapseRows(L, lev, spp, blend, y0, y1); });
    if (dimParam.bpsOut == 8 || dimParam.bpsOut == 16)
      Rows(threads, h, w, [&](int y0, int y1) { OutputRows(dimParam, ch, blend, out, y0, y1); });
    return h;
  });
}

}  // namespace vl_internal
