// Log-luminance statistics, histograms and percentiles of the tone-mapping library.
#include "tmframe.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// Steps taken by the last adjust_percentile call of this thread. Every call has its own
// budget (the preview and the preset thumbnails render at the same time), so clearing this
// is not needed and a value left here never limits another call.
thread_local int GlobalCntAdjust = 0;

namespace {

constexpr int kStatHistoLen = 0x10000;
constexpr int kMaxSamples = 40000;

// Channel positions of an interleaved float pixel for the statistics: red first, green in the
// middle, blue last (a single sample reads as grey).
struct FloatLayout {
  int spp;
  int g;
  int b;
};

}  // namespace

extern "C" VL_EXPORT int log_histo(size_t imageSize, int histoLen, float minL, float maxL,
                                   float *vectI, int *histo) {
  // NaN bounds fail this test too, so the scale below is always finite and positive.
  if (!(minL < maxL) || histoLen <= 0) return -1;
  if (imageSize > 0 && (!vectI || !histo)) return -1;
  const float scale = static_cast<float>(histoLen - 1) / (maxL - minL);
  const float top = static_cast<float>(histoLen - 1);
  for (size_t k = 0; k < imageSize; ++k) {
    const float t = (vectI[k] - minL) * scale;
    int index;
    // Clamp in float before converting: a huge or NaN position must not reach the int cast.
    if (t >= top || t != t)
      index = (t != t) ? 0 : histoLen - 1;
    else if (t <= 0.0f)
      index = 0;
    else
      index = static_cast<int>(t);
    ++histo[index];
  }
  return 1;
}

extern "C" VL_EXPORT int percentile(float perc, size_t imageSize, int histoLen, int *histo) {
  if (histoLen <= 0 || !histo) return 0;
  float want = perc * static_cast<float>(imageSize);
  if (!(want > 0.0f)) want = 0.0f;  // negative or NaN fractions ask for the first bin
  const size_t target = want >= 1.8446744e19f ? SIZE_MAX : static_cast<size_t>(want);
  if (histo[0] >= 0 && static_cast<size_t>(histo[0]) > target) return 0;
  uint64_t running = 0;
  for (int i = 0; i < histoLen; ++i) {
    if (histo[i] > 0) running += static_cast<uint64_t>(histo[i]);
    if (running > target) return i;
  }
  return histoLen;
}

float adjust_percentile(float perc, size_t imageSize, int histoLen, int *histo) {
  const int tropHaut = static_cast<int>(histoLen * 0.9);
  const int tropBas = static_cast<int>(histoLen * 0.25);
  int steps = 0;  // the budget of this call alone
  for (;;) {
    const int i = percentile(perc, imageSize, histoLen, histo);
    if (steps > 39) break;
    ++steps;
    if (i > tropHaut)
      perc = perc * 0.99f;
    else if (i < tropBas)
      perc = perc * 1.01f;
    else
      break;
  }
  GlobalCntAdjust = steps;
  return perc;
}

extern "C" VL_EXPORT int logMinMaxMoy(int iMax0, int jMax0, float *lutE, unsigned char *bufHDR,
                                      float *lumParam) {
  if (!lumParam || iMax0 < 0 || jMax0 < 0) return -1;
  const int64_t nPix = static_cast<int64_t>(iMax0) * jMax0;
  if (nPix > 0 && !bufHDR) return -1;

  // [0] = 32 with [1] = 1 or 3 marks interleaved float input with [1] samples per pixel.
  bool isFloat = false;
  FloatLayout fl{1, 0, 0};
  if (lumParam[0] == 32.0f && (lumParam[1] == 1.0f || lumParam[1] == 3.0f)) {
    isFloat = true;
    fl.spp = static_cast<int>(lumParam[1]);
    fl.g = (fl.spp - 1) / 2;
    fl.b = fl.spp - 1;
  }
  if (!isFloat && nPix > 0 && !lutE) return -1;

  const int64_t spacing = nPix / kMaxSamples + 1;
  float *samples = static_cast<float *>(std::malloc(kMaxSamples * sizeof(float)));
  if (!samples) return -4;

  double sum = 0.0;
  int64_t count = 0;
  int nSamples = 0;
  float vMin = 1e11f;
  // The largest log luminance starts at 0 (luminance 1): for an image darker than 1 everywhere
  // the maximum stays 0, which places the top of the tone curve's range at luminance 1 rather
  // than at the image's brightest pixel.
  float vMax = 0.0f;

  auto keep = [&](float f, int64_t linear) {
    sum += f;
    ++count;
    if (f < vMin) vMin = f;
    if (f > vMax) vMax = f;
    if (linear % spacing == 0 && nSamples < kMaxSamples) samples[nSamples++] = f;
  };

  for (int j = 0; j < jMax0; ++j) {
    const int64_t rowBase = static_cast<int64_t>(j) * iMax0;
    if (isFloat) {
      const float *row = reinterpret_cast<const float *>(bufHDR) + rowBase * fl.spp;
      for (int i = 0; i < iMax0; ++i) {
        const float *px = row + static_cast<int64_t>(i) * fl.spp;
        const float ei = static_cast<float>(0.2125 * px[0] + 0.7154 * px[fl.g] + 0.0721 * px[fl.b]);
        if (!(ei > 0.0f)) continue;
        keep(static_cast<float>(std::log(static_cast<double>(ei))), rowBase + i);
      }
    } else {
      const unsigned char *r = bufHDR + rowBase * 4;
      const unsigned char *g = r + iMax0;
      const unsigned char *b = g + iMax0;
      const unsigned char *e = b + iMax0;
      for (int i = 0; i < iMax0; ++i) {
        if (e[i] == 0) continue;
        float ei = static_cast<float>(0.2125 * r[i] + 0.7154 * g[i] + 0.0721 * b[i]);
        if (ei <= 0.0f) continue;
        ei *= lutE[e[i]];
        if (!(ei > 0.0f)) continue;  // a table entry of 0 would give log(0)
        keep(static_cast<float>(std::log(static_cast<double>(ei))), rowBase + i);
      }
    }
  }

  lumParam[0] = vMin;
  lumParam[1] = vMax;
  lumParam[2] = count > 0 ? static_cast<float>(sum / static_cast<float>(count)) : static_cast<float>(sum);
  lumParam[3] = lumParam[2];
  lumParam[4] = lumParam[1];

  int *histo = static_cast<int *>(std::calloc(kStatHistoLen, sizeof(int)));
  if (histo) {
    if (log_histo(static_cast<size_t>(nSamples), kStatHistoLen, vMin, vMax, samples, histo) != -1) {
      const float range = vMax - vMin;
      const float percs[3] = {0.5f, 0.995f, 0.33333334f};
      const int slots[3] = {3, 4, 5};
      for (int k = 0; k < 3; ++k) {
        const int bin = percentile(percs[k], static_cast<size_t>(nSamples), kStatHistoLen, histo);
        const float scaled = static_cast<float>(bin) * range / 65536.0f;
        lumParam[slots[k]] = static_cast<float>(static_cast<double>(scaled) + static_cast<double>(vMin));
      }
    }
    std::free(histo);
  }
  std::free(samples);
  return jMax0;
}

extern "C" VL_EXPORT int histo4preview(int imW, int imH, int spp, int isBgr, int rowStride,
                                       unsigned char *dest8, int *histo) {
  if (imH <= 0) return 0;
  if (imW <= 0 || spp < 1 || !dest8 || !histo) return imH;
  const int mid = (spp - 1) / 2;
  const int last = spp - 1;
  for (int j = 0; j < imH; ++j) {
    const unsigned char *row = dest8 + static_cast<int64_t>(j) * rowStride;
    for (int i = 0; i < imW; ++i) {
      const unsigned char *px = row + static_cast<int64_t>(i) * spp;
      int red = px[0];
      int blue = px[last];
      if (isBgr) {
        red = px[last];
        blue = px[0];
      }
      const int green = px[mid];
      int lum = (54 * red + 183 * green + 19 * blue) >> 8;
      if (lum > 255) lum = 255;
      ++histo[lum];
      ++histo[256 + red];
      ++histo[512 + green];
      ++histo[768 + blue];
    }
  }
  return imH;
}

int progressS(ProgressCallback cb, float amount) { return progress(cb, amount); }
