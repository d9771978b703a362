// Vavovave Vavidavod sampling statistics and output scaling: where the sampled pyramids lie on
// the ln L axis, and the linear map of the mapped luminance between a black and a white clip.
#include "vavovave.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <vector>

namespace {

constexpr int kMaxHisto = 65535;

// Bin of a value on the scale of level 0, held to 0..65535 (NaN to 0).
inline int Bin(float v, float vMin, float scale) {
  const float t = (v - vMin) * scale;
  if (!(t > 0.0f)) return 0;
  if (t >= static_cast<float>(kMaxHisto)) return kMaxHisto;
  return static_cast<int>(t);
}

// Start of the densest stretch of len bins (count C[i + len] - C[i]); the smaller start wins a
// tie, 0 when every count is 0. *best gets the count.
int DensestStretch(const int64_t *cum, int len, int64_t *best) {
  int start = 0;
  int64_t top = -1;
  for (int i = 0; i + len <= kMaxHisto; ++i) {
    const int64_t c = cum[i + len] - cum[i];
    if (c > top) {
      top = c;
      start = i;
    }
  }
  *best = top < 0 ? 0 : top;
  return start;
}

// Least and greatest value of a w x h image as one pass in pixel order finds them from the
// starting values *lo and *hi with strict comparisons (NaN never taken): each band's own, then the
// bands' taken in order with the same comparisons.
void RangeInBands(const float *img, int w, int h, int nThreads, float *lo, float *hi) {
  float bandLo[kTmMaxThreads], bandHi[kTmMaxThreads];
  const int n = RowBandCount(h, nThreads);
  InRowBandsIndexed(h, nThreads, [&](int b, int row0, int rows) {
    float mn = std::numeric_limits<float>::infinity(), mx = -mn;
    const float *p = img + static_cast<size_t>(w) * row0;
    const size_t cnt = static_cast<size_t>(w) * rows;
    for (size_t k = 0; k < cnt; ++k) {
      const float v = p[k];
      if (v < mn) mn = v;
      if (v > mx) mx = v;
    }
    bandLo[b] = mn;
    bandHi[b] = mx;
  });
  for (int b = 0; b < n; ++b) {
    if (bandLo[b] < *lo) *lo = bandLo[b];
    if (bandHi[b] > *hi) *hi = bandHi[b];
  }
}

// Adds the count of every pixel's bin (binOf(index of the pixel), 0..kMaxHisto) of a w x h
// image to histo, each band counting into its own histogram first.
template <class BinOf>
void CountInBands(int w, int h, int nThreads, uint32_t *histo, BinOf binOf) {
  std::mutex lock;
  InRowBands(h, nThreads, [&](int row0, int rows) {
    const size_t p0 = static_cast<size_t>(w) * row0, p1 = p0 + static_cast<size_t>(w) * rows;
    std::vector<uint32_t> local;
    try {
      local.assign(kMaxHisto + 1, 0u);
    } catch (...) {
      std::lock_guard<std::mutex> hold(lock);  // no room for a band's own: straight into the shared one
      for (size_t p = p0; p < p1; ++p) ++histo[binOf(p)];
      return;
    }
    for (size_t p = p0; p < p1; ++p) ++local[binOf(p)];
    std::lock_guard<std::mutex> hold(lock);
    for (int b = 0; b <= kMaxHisto; ++b) histo[b] += local[b];
  });
}

}  // namespace

extern "C" VL_EXPORT int tm_stats(int LevelMax, int w, int h, float *tmParam, float *gaussianPyram,
                                  float *sampledGaussians) {
  return vv_stats(LevelMax, w, h, tmParam, gaussianPyram, sampledGaussians, 1);
}

int vv_stats(int LevelMax, int w, int h, float *tmParam, const float *gaussianPyram, float *sampledGaussians,
             int nThreads) {
  VvLevels lv;
  if (!tmParam || !gaussianPyram || !sampledGaussians || LevelMax < 1 || !vv_levels(w, h, LevelMax - 1, &lv)) return 0;
  float l0Min = gaussianPyram[0], l0Max = gaussianPyram[0];
  RangeInBands(gaussianPyram, w, h, nThreads, &l0Min, &l0Max);
  const float scaleHisto = l0Max > l0Min ? 65535.0f / (l0Max - l0Min) : 1.0f;

  std::vector<uint32_t> histo;
  std::vector<int64_t> cum;
  std::vector<int> starts;
  try {
    histo.resize(kMaxHisto + 1);
    cum.resize(kMaxHisto + 1);
    starts.resize(static_cast<size_t>(LevelMax));
  } catch (...) {
    return 0;  // without histograms the run goes without sampled pyramids
  }

  const double factor = 0.92 * (1.0 + 0.1 * (static_cast<double>(tmParam[10]) - 5.0));
  int intervalSampling = 0;
  int lenSampled = 0;
  int cntSampled = 0;
  for (int k = 0; k < LevelMax; ++k) {
    const float *lev = gaussianPyram + lv.off[k];
    const size_t nk = static_cast<size_t>(lv.w[k]) * static_cast<size_t>(lv.h[k]);
    std::fill(histo.begin(), histo.end(), 0u);
    CountInBands(lv.w[k], lv.h[k], nThreads, histo.data(),
                 [lev, l0Min, scaleHisto](size_t p) { return Bin(lev[p], l0Min, scaleHisto); });

    if (k == 1) {
      float pv[2];
      const float percs[2] = {3.0f, 99.95f};
      for (int q = 0; q < 2; ++q) {
        const float prod = static_cast<float>(nk) * percs[q];
        const int64_t target = static_cast<int64_t>(static_cast<double>(prod) / 100.0);
        int64_t run = 0;
        int bin = kMaxHisto + 1;
        for (int b = 0; b <= kMaxHisto; ++b) {
          run += histo[b];
          if (run > target) {
            bin = b;
            break;
          }
        }
        pv[q] = static_cast<float>(bin) / scaleHisto + l0Min;
      }
      float dr = pv[1] - pv[0];
      if (!(dr >= 2.5f)) dr = 2.5f;
      if (dr > 8.5f) dr = 8.5f;
      tmParam[18] = dr;
    }

    int64_t run = 0;
    for (int b = 0; b <= kMaxHisto; ++b) {
      run += histo[b];
      cum[b] = run;
    }

    if (k == 0) {
      // The interval in bins; a range narrower than one interval leaves no room for a sample
      // (any interval beyond the histogram gives a count of 0).
      const float fInterval = static_cast<float>(factor * static_cast<double>(scaleHisto));
      intervalSampling = (fInterval >= 0.0f && fInterval <= static_cast<float>(kMaxHisto)) ? static_cast<int>(fInterval)
                                                                                           : kMaxHisto + 1;
      for (int n = 4; n <= 8; ++n) {
        cntSampled = n;
        int64_t len = static_cast<int64_t>(n) * intervalSampling;
        if (len > kMaxHisto) {
          len = kMaxHisto;
          cntSampled = kMaxHisto / intervalSampling;
        }
        lenSampled = static_cast<int>(len);
        int64_t best;
        starts[0] = DensestStretch(cum.data(), lenSampled, &best);
        const double coverage = static_cast<double>(best + cum[0]) * 100.0 / static_cast<double>(nk);
        if (coverage > 85.0) break;
      }
    } else {
      int64_t best;
      starts[k] = DensestStretch(cum.data(), lenSampled, &best);
    }
  }

  if (cntSampled <= 0) return 0;
  // The start of rank floor(LevelMax / 2) from the smallest (1 = the smallest); bin 0 for rank 0.
  const int rank = LevelMax / 2;
  int startInterpolation = 0;
  if (rank >= 1) {
    std::sort(starts.begin(), starts.end());
    startInterpolation = starts[static_cast<size_t>(rank) - 1];
  }
  for (int r = 0; r < cntSampled; ++r)
    sampledGaussians[r] = static_cast<float>(startInterpolation + r * intervalSampling) / scaleHisto + l0Min;
  return cntSampled;
}

extern "C" VL_EXPORT int co_map_scaling(dim_param_struct dimParam, optim_param_struct optimParam, float *tmParam,
                                        float *mappedLum, float *scaledMap) {
  (void)optimParam;
  return vv_map_scaling(dimParam, tmParam, mappedLum, scaledMap, 1);
}

int vv_map_scaling(const dim_param_struct &dimParam, float *tmParam, const float *mappedLum, float *scaledMap,
                   int nThreads) {
  const int w = dimParam.wImage, h = dimParam.hImage;
  if (!tmParam || !mappedLum || !scaledMap || w < 0 || h < 0) return -1;
  float min0 = 1e9f, max0 = -1e9f;
  if (w > 0) RangeInBands(mappedLum, w, h, nThreads, &min0, &max0);
  if (min0 < 0.0f) return -101;
  if (max0 < 0.0f) return -102;
  float ech0;
  if (min0 < max0) {
    ech0 = 65535.0f / (max0 - min0);
  } else {
    min0 = 0.0f;
    if (max0 < 1e-30f) max0 = 1e-4f;
    ech0 = static_cast<float>(32767.5 / static_cast<double>(max0));
  }

  uint32_t *histo = static_cast<uint32_t *>(std::calloc(kMaxHisto + 1, sizeof(uint32_t)));
  if (!histo) return -4;
  if (w > 0) {
    // Each band writes its rows of the scaled map while it counts them.
    CountInBands(w, h, nThreads, histo, [mappedLum, scaledMap, min0, ech0](size_t p) {
      const float s = (mappedLum[p] - min0) * ech0;
      scaledMap[p] = s;
      if (!(s > 0.0f)) return 0;
      if (s >= static_cast<float>(kMaxHisto)) return kMaxHisto;
      return static_cast<int>(s);
    });
  }

  const float valWhite = tmParam[3], valBlack = tmParam[4];
  const float fw = static_cast<float>(w), fh = static_cast<float>(h);
  const float cutoff0 = static_cast<float>(static_cast<double>(valBlack) / 100.0 * fw * fh);
  const float cutoff1 = static_cast<float>((100.0 - static_cast<double>(valWhite)) / 100.0 * fw * fh);
  int plancher = 0;
  float sum = 0.0f;
  while (sum < cutoff0 && plancher < kMaxHisto) sum += static_cast<float>(histo[plancher++]);
  int plafond = kMaxHisto;
  sum = fw * fh;
  while (sum > cutoff1 && plafond > 0) sum -= static_cast<float>(histo[plafond--]);
  std::free(histo);
  // Clips that together take every pixel (or a flat image with clips) leave no range between
  // them: the full range is used instead, which puts a flat image at 0.5.
  if (plancher >= plafond) {
    plancher = 0;
    plafond = kMaxHisto;
  }

  const float min1 = min0 + static_cast<float>(plancher) / ech0;
  const float max1 = min0 + static_cast<float>(plafond) / ech0;
  const float ech1 = 1.0f / (max1 - min1);
  const float k1 = ech1 / ech0;
  const float k0 = (min0 - min1) * ech1;
  InRowBands(h, nThreads, [&](int row0, int rows) {
    float *m = scaledMap + static_cast<size_t>(w) * row0;
    const size_t n = static_cast<size_t>(w) * rows;
    for (size_t p = 0; p < n; ++p) {
      const float v = m[p] * k1 + k0;
      m[p] = v < 0.0f ? 0.0f : v;
    }
  });
  return h;
}
