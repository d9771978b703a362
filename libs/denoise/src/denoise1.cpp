// Noise reduction of merged HDR images (row-planar RGBE): five-level a trous wavelets with soft
// thresholding, first on the colour ratios of dark pixels, then on log luminance.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "denoise_internal.h"
#include "nr_simd.h"
#include "vantelo-denoise.h"

namespace vlnr {

namespace {

constexpr int kLevels = 5;
constexpr int kHistoLen = 65536;

void BuildExpLUT(float *lut) {
  for (int e = 0; e < 256; e++) lut[e] = (float)std::ldexp(1.0, e - 136);
}

struct RgbeRows {
  const unsigned char *image;
  int iMax;
  const float *lut;
  void Decode(int j, int i, float *r, float *g, float *b) const {
    const unsigned char *row = image + (size_t)j * 4 * iMax;
    const unsigned e = row[3 * (size_t)iMax + i];
    if (e == 0) {
      *r = *g = *b = 0;
      return;
    }
    *r = (float)row[i] * lut[e];
    *g = (float)row[(size_t)iMax + i] * lut[e];
    *b = (float)row[2 * (size_t)iMax + i] * lut[e];
  }
};

inline void StoreRgbe(unsigned char *image, int iMax, int j, int i, float r, float g, float b) {
  unsigned char *row = image + (size_t)j * 4 * iMax;
  EncodeRGBE(r, g, b, &row[i], &row[(size_t)iMax + i], &row[2 * (size_t)iMax + i],
             &row[3 * (size_t)iMax + i]);
}

inline unsigned char Mantissa(float v) {
  // Negative results of the filters are no light; rounding of the scale factor can push the
  // largest component to 256, which must not wrap to 0.
  if (!(v > 0)) return 0;
  if (v >= 255.0f) return 255;
  return (unsigned char)(int)v;
}

inline float Soft(float d, float t) {
  if (d < -t) return d + t;
  if (d > t) return d - t;
  return 0.0f;
}

// Smooths prev into cur at spacing sc: the rows, then the columns of the result, each three-tap
// sum times 0.25. The column pass runs row by row in place and keeps the original rows it still
// needs (at most sc above the current one) in `ring`, sc + 1 rows of iMax floats.
void SmoothPlane(const float *prev, float *cur, int iMax, int jMax, int sc, float *ring) {
  const __m128 quarter = _mm_set1_ps(0.25f), two = _mm_set1_ps(2.0f);
  const int lo = std::min(sc, iMax), hi = std::max(lo, iMax - sc);
  for (int j = 0; j < jMax; j++) {
    float *out = cur + (size_t)j * iMax;
    const float *in = prev + (size_t)j * iMax;
    // The ends reflect; the interior is the same sum without index arithmetic.
    for (int i = 0; i < lo; i++)
      out[i] = (2.0f * in[i] + in[ReflectIndex(i - sc, iMax)] + in[ReflectIndex(i + sc, iMax)]) * 0.25f;
    int i = lo;
    for (; i + 4 <= hi; i += 4) {
      const __m128 s = _mm_add_ps(_mm_add_ps(_mm_mul_ps(two, _mm_loadu_ps(in + i)), _mm_loadu_ps(in + i - sc)),
                                  _mm_loadu_ps(in + i + sc));
      _mm_storeu_ps(out + i, _mm_mul_ps(s, quarter));
    }
    for (; i < hi; i++) out[i] = (2.0f * in[i] + in[i - sc] + in[i + sc]) * 0.25f;
    for (i = hi; i < iMax; i++)
      out[i] = (2.0f * in[i] + in[ReflectIndex(i - sc, iMax)] + in[ReflectIndex(i + sc, iMax)]) * 0.25f;
  }
  const int slots = sc + 1;
  for (int y = 0; y < jMax; y++) {
    float *rowY = cur + (size_t)y * iMax;
    float *saved = ring + (size_t)(y % slots) * iMax;
    std::memcpy(saved, rowY, (size_t)iMax * sizeof(float));
    auto original = [&](int r) -> const float * {
      if (r < y) return ring + (size_t)(r % slots) * iMax;
      if (r == y) return saved;
      return cur + (size_t)r * iMax;
    };
    const float *up = original(ReflectIndex(y - sc, jMax));
    const float *down = original(ReflectIndex(y + sc, jMax));
    int i = 0;
    for (; i + 4 <= iMax; i += 4) {
      const __m128 s = _mm_add_ps(_mm_add_ps(_mm_mul_ps(two, _mm_loadu_ps(saved + i)), _mm_loadu_ps(up + i)),
                                  _mm_loadu_ps(down + i));
      _mm_storeu_ps(rowY + i, _mm_mul_ps(s, quarter));
    }
    for (; i < iMax; i++) rowY[i] = (2.0f * saved[i] + up[i] + down[i]) * 0.25f;
  }
}

// Soft thresholding, four at a time: d + t below -t, d - t above t, else 0 (in that order of
// precedence, which matters for a negative t).
inline __m128 Soft4(__m128 d, __m128 t) {
  const __m128 minusT = _mm_xor_ps(t, _mm_set1_ps(-0.0f));
  const __m128 above = _mm_and_ps(_mm_cmpgt_ps(d, t), _mm_sub_ps(d, t));
  return simd::Select<simd::Sse>(_mm_cmplt_ps(d, minusT), _mm_add_ps(d, t), above);
}

// Five-level decomposition of `plane` (which becomes the reconstruction) with smoothing planes
// sA and sB; threshold(smoothValue) gives the soft threshold of each detail at the level set by
// threshold.BeginLevel.
template <typename Threshold>
void Decompose(float *plane, float *sA, float *sB, int iMax, int jMax, float *ring,
               Threshold threshold) {
  const size_t n = (size_t)iMax * jMax;
  const float *prev = plane;
  float *cur = sA;
  for (int lev = 0; lev < kLevels; lev++) {
    cur = (lev & 1) ? sB : sA;
    SmoothPlane(prev, cur, iMax, jMax, 1 << lev, ring);
    threshold.BeginLevel(lev);
    size_t k = 0;
    if (lev == 0) {
      for (; k + 4 <= n; k += 4) {
        const __m128 c = _mm_loadu_ps(cur + k);
        _mm_storeu_ps(plane + k, Soft4(_mm_sub_ps(_mm_loadu_ps(plane + k), c), threshold(c)));
      }
      for (; k < n; k++) plane[k] = Soft(plane[k] - cur[k], threshold(cur[k]));
    } else {
      for (; k + 4 <= n; k += 4) {
        const __m128 c = _mm_loadu_ps(cur + k);
        const __m128 d = Soft4(_mm_sub_ps(_mm_loadu_ps(prev + k), c), threshold(c));
        _mm_storeu_ps(plane + k, _mm_add_ps(_mm_loadu_ps(plane + k), d));
      }
      for (; k < n; k++) plane[k] += Soft(prev[k] - cur[k], threshold(cur[k]));
    }
    prev = cur;
  }
  for (size_t k = 0; k < n; k++) plane[k] += cur[k];
}

struct ChromaThreshold {
  float seuil, t = 0;
  void BeginLevel(int lev) { t = seuil * noiseCoeff(lev); }
  float operator()(float) const { return t; }
  __m128 operator()(__m128) const { return _mm_set1_ps(t); }
};

struct LuminThreshold {
  int reductionStrength;
  float seuil, shadowsLevel, medY, satY;
  float tholdSH = 0, aMid = 0, bMid = 0, aHL = 0, bHL = 0;
  void BeginLevel(int lev) {
    tholdSH = seuil * noiseCoeff(lev);
    float tholdHL = tholdSH * 0.1f;
    if (reductionStrength == 0) {
      tholdHL = 0;
      medY = shadowsLevel;
    }
    // Lines through (shadowsLevel, tholdSH), (medY, tholdHL) and on to (satY, 0). A span of no
    // width keeps the threshold flat rather than turning it into NaN, which would wipe out
    // every detail above the median.
    aMid = medY > shadowsLevel ? (tholdHL - tholdSH) / (medY - shadowsLevel) : 0.0f;
    bMid = tholdSH - aMid * shadowsLevel;
    aHL = satY > medY ? (0.0f - tholdHL) / (satY - medY) : 0.0f;
    bHL = tholdHL - aHL * medY;
  }
  float operator()(float v) const {
    if (v < shadowsLevel) return tholdSH;
    if (v < medY) return aMid * v + bMid;
    return aHL * v + bHL;
  }
  __m128 operator()(__m128 v) const {
    const __m128 mid = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(aMid), v), _mm_set1_ps(bMid));
    const __m128 high = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(aHL), v), _mm_set1_ps(bHL));
    return simd::Select<simd::Sse>(_mm_cmplt_ps(v, _mm_set1_ps(shadowsLevel)), _mm_set1_ps(tholdSH),
                                   simd::Select<simd::Sse>(_mm_cmplt_ps(v, _mm_set1_ps(medY)), mid, high));
  }
};

}  // namespace

int rgb2ybr(float r, float g, float b, float *Y, float *Cb, float *Cr) {
  const double R = r, G = g, B = b;
  *Y = (float)(0.299 * R + 0.587 * G + 0.114 * B);
  *Cb = (float)(-0.1687 * R - 0.3313 * G + 0.5 * B);
  *Cr = (float)(0.5 * R - 0.4187 * G - 0.0813 * B);
  return 1;
}

int ybr2rgb(float Y, float Cb, float Cr, float *r, float *g, float *b) {
  const double y = Y, cb = Cb, cr = Cr;
  const double R = y + 1.402 * cr, G = y - 0.34414 * cb - 0.71414 * cr, B = y + 1.772 * cb;
  *r = (float)(R < 0 ? 0 : R);
  *g = (float)(G < 0 ? 0 : G);
  *b = (float)(B < 0 ? 0 : B);
  return 1;
}

void EncodeRGBE(float r, float g, float b, unsigned char *R, unsigned char *G, unsigned char *B,
                unsigned char *E) {
  float emax = r;
  if (g > emax) emax = g;
  if (b > emax) emax = b;
  if (!(emax > 1e-32f)) {
    *R = *G = *B = *E = 0;
    return;
  }
  int x;
  const double m = std::frexp((double)emax, &x);
  float efrac;
  if (x > 127) {
    // Beyond the largest exponent byte: saturate instead of wrapping to a dark value.
    x = 127;
    efrac = (float)std::ldexp(1.0, 8 - 127);
  } else {
    efrac = (float)(m * 256.0 / (double)emax);
  }
  *R = Mantissa(r * efrac);
  *G = Mantissa(g * efrac);
  *B = Mantissa(b * efrac);
  *E = (unsigned char)(x + 128);
}

float noiseCoeff(int lev) {
  const double detailLevel = 1.0;
  return (float)(0.8002 * std::exp(-2.6 * detailLevel * detailLevel * std::sqrt(lev + 1.0)) /
                 std::exp(-2.6 * detailLevel * detailLevel));
}

int ReflectIndex(int k, int size) {
  if (size <= 1) return 0;
  if (k >= 0 && k < size) return k;
  const long period = 2L * (size - 1);
  long m = k % period;
  if (m < 0) m += period;
  return (int)(m < size ? m : period - m);
}

void smooth_line(float *temp, const float *base, int st, int size, int sc) {
  const size_t s = (size_t)st;
  // Interior samples need no reflection; only the first and last sc do.
  const int lo = std::min(sc, size), hi = std::max(lo, size - sc);
  for (int i = 0; i < lo; i++)
    temp[i] = 2.0f * base[i * s] + base[ReflectIndex(i - sc, size) * s] +
              base[ReflectIndex(i + sc, size) * s];
  for (int i = lo; i < hi; i++)
    temp[i] = 2.0f * base[i * s] + base[(i - sc) * s] + base[(i + sc) * s];
  for (int i = hi; i < size; i++)
    temp[i] = 2.0f * base[i * s] + base[ReflectIndex(i - sc, size) * s] +
              base[ReflectIndex(i + sc, size) * s];
}

int percentileD(float perc, size_t imageSize, int histoLen, const int *histo) {
  const size_t percVal = (size_t)((float)imageSize * perc);
  size_t sum = 0;
  for (int i = 0; i < histoLen; i++) {
    sum += (size_t)histo[i];
    if (sum > percVal) return i;
  }
  return histoLen;
}

int hdr_stats(int denoisingProc, int iMax, int jMax, int rowStride, int spp, int bpsImage,
              float initialSeuil, const unsigned char *pImage, float *hdrStats) {
  (void)denoisingProc;
  (void)rowStride;
  (void)spp;
  (void)bpsImage;
  float lut[256];
  BuildExpLUT(lut);
  const RgbeRows rows{pImage, iMax, lut};
  auto logs = [&](int j, int i, float *c, float *l) {
    float r, g, b, Y, Cb, Cr;
    rows.Decode(j, i, &r, &g, &b);
    const float s = r + g + b;
    *c = s > 0 ? std::log(s) : 0.0f;
    rgb2ybr(r, g, b, &Y, &Cb, &Cr);
    *l = Y > 0 ? std::log(Y) : 0.0f;
  };
  // The maxima start below every logarithm: starting them at 0 would give an image darker
  // than 1 everywhere a spread it does not have (a single colour would not be refused) and tie
  // the thresholds, which scale with the range, to the image's absolute exposure.
  float minY1 = 1e9f, maxY1 = -FLT_MAX, minY2 = 1e9f, maxY2 = -FLT_MAX;
  for (int j = 0; j < jMax; j++)
    for (int i = 0; i < iMax; i++) {
      float c, l;
      logs(j, i, &c, &l);
      minY1 = std::min(minY1, c);
      maxY1 = std::max(maxY1, c);
      minY2 = std::min(minY2, l);
      maxY2 = std::max(maxY2, l);
    }
  if (minY1 >= maxY1 || minY2 >= maxY2) return -3;

  int *histo32ch = static_cast<int *>(nr_malloc(sizeof(int) * kHistoLen));
  int *histo32lum = static_cast<int *>(nr_malloc(sizeof(int) * kHistoLen));
  if (!histo32ch || !histo32lum) {
    nr_free(histo32ch);
    nr_free(histo32lum);
    return -4;
  }
  std::memset(histo32ch, 0, sizeof(int) * kHistoLen);
  std::memset(histo32lum, 0, sizeof(int) * kHistoLen);
  auto bin = [](float v, float lo, float hi) {
    const float f = (v - lo) * 65535.0f / (hi - lo);
    if (!(f > 0)) return 0;
    if (f >= 65535.0f) return 65535;
    return (int)f;
  };
  for (int j = 0; j < jMax; j++)
    for (int i = 0; i < iMax; i++) {
      float c, l;
      logs(j, i, &c, &l);
      histo32ch[bin(c, minY1, maxY1)]++;
      histo32lum[bin(l, minY2, maxY2)]++;
    }
  const size_t imageSize = (size_t)iMax * jMax;
  auto level = [&](const int *histo, float perc, float lo, float hi) {
    return (float)percentileD(perc, imageSize, kHistoLen, histo) * (hi - lo) / 65536.0f + lo;
  };
  float floorY = level(histo32ch, 0.01f, minY1, maxY1);
  float medY = level(histo32ch, 0.5f, minY1, maxY1);
  float satY = level(histo32ch, 0.99f, minY1, maxY1);
  const float shadowsLevel1 = medY - (medY - floorY) / 4.0f;
  const float satLevel = medY + (satY - medY) / 2.0f;
  floorY = level(histo32lum, 0.01f, minY2, maxY2);
  medY = level(histo32lum, 0.5f, minY2, maxY2);
  satY = level(histo32lum, 0.99f, minY2, maxY2);
  const float seuil = (float)((double)(maxY2 - minY2) * 2.0 * initialSeuil * (satY - medY));
  const float shadowsLevel2 = (floorY + medY) * 0.5f;
  hdrStats[0] = shadowsLevel1;
  hdrStats[1] = satLevel;
  hdrStats[2] = shadowsLevel2;
  hdrStats[3] = medY;
  hdrStats[4] = satY;
  hdrStats[5] = seuil;
  nr_free(histo32ch);
  nr_free(histo32lum);
  return 1;
}

int denoise_chroma(int reductionStrength, float seuil, int iMax, int jMax, int rowStride, int spp,
                   int bpsImage, float shadowsLevel, float satLevel, float *work,
                   const unsigned char *pImage, unsigned char *resImage) {
  (void)rowStride;
  (void)spp;
  if (bpsImage != 32) return 0;
  const size_t n = (size_t)iMax * jMax;
  float *levelA = work, *levelB = work + n;
  float *ratio[3] = {work + 2 * n, work + 3 * n, work + 4 * n};
  float lut[256];
  BuildExpLUT(lut);
  const RgbeRows rows{pImage, iMax, lut};
  for (int j = 0; j < jMax; j++)
    for (int i = 0; i < iMax; i++) {
      float r, g, b;
      rows.Decode(j, i, &r, &g, &b);
      const float s = r + g + b;
      const size_t k = (size_t)j * iMax + i;
      ratio[0][k] = s > 0 ? r / s : 0.0f;
      ratio[1][k] = s > 0 ? g / s : 0.0f;
      ratio[2][k] = s > 0 ? b / s : 0.0f;
    }
  float *ring = static_cast<float *>(nr_malloc(sizeof(float) * (size_t)iMax * ((1 << (kLevels - 1)) + 1)));
  // The result buffer doubles as the float plane being decomposed (it is exactly that size);
  // a caller's buffer that is not float-aligned gets a plane of its own.
  float *baseImage = reinterpret_cast<uintptr_t>(resImage) % alignof(float) == 0
                         ? reinterpret_cast<float *>(resImage)
                         : static_cast<float *>(nr_malloc(sizeof(float) * n));
  const bool ownBase = baseImage != reinterpret_cast<float *>(resImage);
  if (!ring || !baseImage) {
    nr_free(ring);
    if (ownBase) nr_free(baseImage);
    return -4;
  }
  for (int c = 0; c < 3; c++) {
    std::memcpy(baseImage, ratio[c], n * sizeof(float));
    Decompose(baseImage, levelA, levelB, iMax, jMax, ring, ChromaThreshold{seuil});
    std::memcpy(ratio[c], baseImage, n * sizeof(float));
  }
  nr_free(ring);
  if (ownBase) nr_free(baseImage);

  for (int j = 0; j < jMax; j++)
    for (int i = 0; i < iMax; i++) {
      float rgb[3];
      rows.Decode(j, i, &rgb[0], &rgb[1], &rgb[2]);
      const float s = rgb[0] + rgb[1] + rgb[2];
      const size_t k = (size_t)j * iMax + i;
      if (s > 0 && s < shadowsLevel) {
        for (int c = 0; c < 3; c++) rgb[c] = ratio[c][k] * s;
      } else if (reductionStrength > 0 && s < satLevel) {
        const float f = (satLevel - s) / (satLevel - shadowsLevel);
        for (int c = 0; c < 3; c++)
          rgb[c] = (float)((double)(ratio[c][k] * f * s) + (1.0 - (double)f) * (double)rgb[c]);
      }
      StoreRgbe(resImage, iMax, j, i, rgb[0], rgb[1], rgb[2]);
    }
  return jMax;
}

int denoise_lumin(int reductionStrength, int iMax, int jMax, int rowStride, int spp, int bpsImage,
                  float shadowsLevel, float medY, float satY, float seuil, float *work,
                  const unsigned char *pImage, unsigned char *resImage) {
  (void)rowStride;
  (void)spp;
  if (bpsImage != 32) return -2;
  const size_t n = (size_t)iMax * jMax;
  float *fimg = work, *levelA = work + n, *levelB = work + 2 * n;
  float lut[256];
  BuildExpLUT(lut);
  const RgbeRows rows{pImage, iMax, lut};
  for (int j = 0; j < jMax; j++)
    for (int i = 0; i < iMax; i++) {
      float r, g, b, Y, Cb, Cr;
      rows.Decode(j, i, &r, &g, &b);
      rgb2ybr(r, g, b, &Y, &Cb, &Cr);
      fimg[(size_t)j * iMax + i] = Y > 0 ? std::log(Y) : 0.0f;
    }
  float *ring = static_cast<float *>(nr_malloc(sizeof(float) * (size_t)iMax * ((1 << (kLevels - 1)) + 1)));
  if (!ring) return -4;
  LuminThreshold threshold{reductionStrength, seuil, shadowsLevel, medY, satY};
  Decompose(fimg, levelA, levelB, iMax, jMax, ring, threshold);
  nr_free(ring);

  for (int j = 0; j < jMax; j++)
    for (int i = 0; i < iMax; i++) {
      float r, g, b, Y, Cb, Cr;
      rows.Decode(j, i, &r, &g, &b);
      rgb2ybr(r, g, b, &Y, &Cb, &Cr);
      // The log plane holds 0 for black; written back as e^0 it would turn black into grey.
      if (Y > 0) {
        ybr2rgb(std::exp(fimg[(size_t)j * iMax + i]), Cb, Cr, &r, &g, &b);
      } else {
        r = g = b = 0;
      }
      StoreRgbe(resImage, iMax, j, i, r, g, b);
    }
  return jMax;
}

}  // namespace vlnr

using namespace vlnr;

extern "C" VL_EXPORT int denoise1(int denoisingStrength, int iMax, int jMax, int rowStride,
                                  int spp, int bpsImage, unsigned char *pImage,
                                  unsigned char *resBuf) {
  if (denoisingStrength > 150 || denoisingStrength < 50) denoisingStrength = 100;
  if (!pImage || !resBuf || iMax <= 0 || jMax <= 0 || iMax > MaxSide || jMax > MaxSide) return -1;
  // Any other depth is refused whatever the strength; a success code here would hand the
  // caller an untouched (often empty) result buffer.
  if (bpsImage != 32) return -2;

  float seuilChromaNR = 0.4f;
  int reductionStrength = 0, denoisingProc = 0;
  if (denoisingStrength > 100) {
    reductionStrength = 1;
    seuilChromaNR = (float)(0.4 + (denoisingStrength - 100) * 0.012);
  } else if (denoisingStrength < 100) {
    denoisingProc = 1;
    seuilChromaNR = (float)(0.4 + (denoisingStrength - 100) * 0.004);
  }
  const size_t n = (size_t)iMax * jMax;
  float *work = static_cast<float *>(nr_malloc(sizeof(float) * 5 * n));
  if (!work) return -4;

  float hdrStats[6];
  int result = hdr_stats(denoisingProc, iMax, jMax, rowStride, spp, bpsImage,
                         seuilChromaNR / 300.0f, pImage, hdrStats);
  if (result >= 0) {
    result = denoise_chroma(reductionStrength, seuilChromaNR, iMax, jMax, rowStride, spp, bpsImage,
                            std::exp(hdrStats[0]), std::exp(hdrStats[1]), work, pImage, resBuf);
  }
  if (result >= 0 && denoisingProc == 0) {
    std::memcpy(pImage, resBuf, 4 * n);
    result = denoise_lumin(reductionStrength, iMax, jMax, rowStride, spp, bpsImage, hdrStats[2],
                           hdrStats[3], hdrStats[4], hdrStats[5], work, pImage, resBuf);
    // The luminance pass writes every pixel; only a failed one leaves the result cleared.
    if (result < 0) std::memset(resBuf, 0, 4 * n);
  }
  nr_free(work);
  return result;
}
