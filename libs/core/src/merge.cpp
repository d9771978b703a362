// HDR merge of a bracketed set into one row-planar RGBE image, and the response-curve tools.
#include "vantelo-core.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "exposure_internal.h"
#include "nothrow.h"
#include "threading_internal.h"

namespace {

// Largest pixel value the merge writes as an ordinary pixel; larger ones become saturated.
constexpr double kHuge = 999999999.0;

template <typename T>
inline T LoadSample(const unsigned char *base, size_t index) {
  T v;
  std::memcpy(&v, base + sizeof(T) * index, sizeof(T));
  return v;
}

// frexp of a positive float, without a library call for normal numbers.
inline float FastFrexp(float v, int *e) {
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  const uint32_t field = (bits >> 23) & 0xFFu;
  if (field == 0 || field == 0xFFu) return std::frexp(v, e);
  *e = static_cast<int>(field) - 126;
  bits = (bits & 0x807FFFFFu) | (126u << 23);
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

inline unsigned char ClampByte(int v) { return static_cast<unsigned char>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Everything the pixel pass needs; the tables are built once per call.
struct MergeSetup {
  int count, width, height, spp, gi, bi;
  const unsigned char *brackets;
  size_t imageSamples;          // samples per bracket
  const int *order;             // exposure order, darkest bracket first
  const int *cutoff;            // per bracket
  const float *invExposure;     // per bracket
  const float *weights;         // count x 65536
  const float *curve;           // 2^bps entries
};

struct MergeStats {
  double minimum = 1e9, maximum = 0.0;
  int64_t counted = 0;
};

// Merges rows [y0, y1) into out. The luminance sum of each row goes to rowSums[y] (added left to
// right), so that the image's sum, taken over the rows in order, does not depend on how the rows
// were shared among threads. Progress is reported by the band that starts at row 0 only.
template <typename T, int kShift>
void MergeRows(const MergeSetup &s, int y0, int y1, int bands, ProgressCallback callback, MergeStats &bandStats,
               double *rowSums, unsigned char *out) {
  // The band's statistics are kept here and handed over at the end: the bands' records lie side
  // by side, and updating them pixel by pixel would have every thread invalidate the others'
  // cache line.
  MergeStats st;
  const int w = s.width;
  const int progressStep = s.height / 16;  // no progress for images under 16 rows
  std::vector<const float *> wt(s.count);
  std::vector<unsigned> cut(s.count);
  std::vector<float> inv(s.count);
  std::vector<size_t> base(s.count);
  for (int j = 0; j < s.count; ++j) {
    const int k = s.order[j];
    wt[j] = s.weights + static_cast<size_t>(k) * 65536;
    cut[j] = static_cast<unsigned>(s.cutoff[k]);
    inv[j] = s.invExposure[k];
    base[j] = static_cast<size_t>(k) * s.imageSamples;
  }
  const float *curve = s.curve;

  for (int y = y0; y < y1; ++y) {
    unsigned char *rowR = out + static_cast<size_t>(y) * 4 * w;
    unsigned char *rowG = rowR + w, *rowB = rowR + 2 * static_cast<size_t>(w), *rowE = rowR + 3 * static_cast<size_t>(w);
    const size_t rowOffset = static_cast<size_t>(y) * w * s.spp;
    double sum = 0.0;
    for (int x = 0; x < w; ++x) {
      const size_t px = rowOffset + static_cast<size_t>(x) * s.spp;
      float wsum = 0.0f, ar = 0.0f, ag = 0.0f, ab = 0.0f;
      int clipped = 0;
      for (int j = 0; j < s.count; ++j) {
        const size_t p = base[j] + px;
        const unsigned r = LoadSample<T>(s.brackets, p);
        const unsigned g = LoadSample<T>(s.brackets, p + s.gi);
        const unsigned b = LoadSample<T>(s.brackets, p + s.bi);
        const unsigned L = 54 * (r >> kShift) + 183 * (g >> kShift) + 19 * (b >> kShift);
        clipped += L > cut[j];
        const float wgt = wt[j][L];
        wsum += wgt;
        const float f = wgt * inv[j];
        ar += curve[r] * f;
        ag += curve[g] * f;
        ab += curve[b] * f;
      }
      if (clipped == s.count) {
        rowR[x] = rowG[x] = rowB[x] = rowE[x] = 255;
        continue;  // counts in the minimum as 1e9, which changes nothing
      }
      if (wsum > 0.0f) {
        const float norm = 1.0f / wsum;
        const float R = ar * norm, G = ag * norm, B = ab * norm;
        const double Y = 0.2 * R + 0.7 * G + 0.1 * B;
        float M = R > G ? R : G;
        if (B > M) M = B;
        if (Y < kHuge) {
          if (Y > st.maximum) st.maximum = Y;
          sum += Y;
          ++st.counted;
        }
        if (Y > 0.0 && Y < st.minimum) st.minimum = Y;
        if (M <= 1e-32f) {
          rowR[x] = rowG[x] = rowB[x] = rowE[x] = 0;
        } else if (M < kHuge) {
          int e;
          const float fr = FastFrexp(M, &e);
          const float scale = static_cast<float>(fr * 256.0 / M);
          rowR[x] = ClampByte(static_cast<int>(R * scale));
          rowG[x] = ClampByte(static_cast<int>(G * scale));
          rowB[x] = ClampByte(static_cast<int>(B * scale));
          rowE[x] = ClampByte(e + 128);
        } else {
          rowR[x] = rowG[x] = rowB[x] = rowE[x] = 255;
        }
      } else {
        rowR[x] = rowG[x] = rowB[x] = rowE[x] = 0;
        ++st.counted;
      }
    }
    rowSums[y] = sum;
    if (y0 != 0 || progressStep <= 0) continue;
    const int done = y + 1;
    if (bands == 1) {
      if (done < s.height && done % progressStep == 50)
        progress(callback, static_cast<float>(done) / static_cast<float>(s.height));
    } else {
      // Every band advances at about the pace of this one: the rows done by all of them are
      // reported at the counts where one band would report them.
      const int64_t all = static_cast<int64_t>(done) * bands, before = all - bands;
      if (progressStep > 50 && all >= 50) {
        const int64_t r = all - (all - 50) % progressStep;
        if (r > before && r < s.height) progress(callback, static_cast<float>(r) / static_cast<float>(s.height));
      }
    }
  }
  bandStats = st;
}

// Grey RGBE pixel of value v.
void GreyPixel(double v, unsigned char px[4]) {
  int e = 0;
  const double f = std::frexp(v, &e);
  const unsigned char m = ClampByte(static_cast<int>(f * 256.0));
  px[0] = px[1] = px[2] = m;
  px[3] = ClampByte(e + 128);
}

}  // namespace

namespace vl_internal {

void MergeCutoffs(int count, const float *ev, const int *order, int *cutoff) {
  const float lo = std::log2(ev[order[0]]);
  const float hi = std::log2(ev[order[count - 1]]);
  for (int k = 0; k < count; ++k) {
    if (lo < hi) {
      const float t = (std::log2(ev[k]) - lo) / (lo - hi);
      cutoff[k] = static_cast<int>(3840.0f * t + 64000.0f);
    } else {
      cutoff[k] = 64000;
    }
  }
}

void FillMergeWeights(int cutoff, float *table) {
  const double upper = 0.5 - cutoff * (1.0 / 65535.0);
  const double K = 1.0 / (upper * upper);
  for (int v = 0; v < 65536; ++v) {
    if (v > cutoff) {
      table[v] = 0.0f;
      continue;
    }
    const double e = v / 65536.0 - 0.5;
    const double q = 1.0 - (v <= 32768 ? 4.0 : K) * e * e;
    table[v] = static_cast<float>(q * q);
  }
}

}  // namespace vl_internal

int vl_internal::HdrMerge(int nThreads, ProgressCallback callback, int outlierMode, int count, int width,
                          int height, int spp, float evSpacing, int bps, int curveMode, float *curve, float *ev,
                          const unsigned char *brackets, float *stats, unsigned char *out) {
  return NoThrow([&]() -> int {
    if (!stats) return VL_ERR_ARG;
    if (height <= 0) {
      stats[0] = 2.56e11f;
      stats[1] = 0.0f;
      stats[2] = 0.0f;
      return 0;
    }
    if (bps != 8 && bps != 16) return VL_ERR_FORMAT;
    if (count < 1 || width < 0 || spp < 1 || !curve || !brackets || !out || (count > 1 && !ev))
      return VL_ERR_ARG;
    // The buffers' sizes must be expressible: count x width x height x spp samples and
    // width x height x 4 output bytes.
    size_t pixels, imageSamples, setBytes, outBytes;
    if (__builtin_mul_overflow(static_cast<size_t>(width), static_cast<size_t>(height), &pixels) ||
        __builtin_mul_overflow(pixels, static_cast<size_t>(spp), &imageSamples) ||
        __builtin_mul_overflow(imageSamples, static_cast<size_t>(count) * (bps / 8), &setBytes) ||
        __builtin_mul_overflow(pixels, static_cast<size_t>(4), &outBytes))
      return VL_ERR_ARG;

    const double gamma = curveMode == 1 ? static_cast<double>(curve[0]) : 2.2;
    if (!(gamma > 0.0) || !std::isfinite(gamma)) return VL_ERR_ARG;
    // Factors given by the caller: one that is zero, negative or not a number would turn into an
    // infinite inverse exposure and a logarithm of zero further down.
    const bool estimate = count > 1 && evSpacing > -0.5f;
    if (count > 1 && !estimate && !vl_internal::ValidFactors(count, ev)) return VL_ERR_ARG;

    // Response curve.
    const int levels = 1 << bps;
    for (int j = 1; j < levels; ++j)
      curve[j] = static_cast<float>(std::pow(static_cast<double>(j) / levels, gamma));
    curve[0] = curve[1];

    std::unique_ptr<int[]> order(new (std::nothrow) int[count]);
    std::unique_ptr<int[]> codes(new (std::nothrow) int[count]);
    std::unique_ptr<int[]> cutoff(new (std::nothrow) int[count]);
    std::unique_ptr<float[]> invExposure(new (std::nothrow) float[count]);
    if (!order || !codes || !cutoff || !invExposure) return VL_ERR_MEMORY;

    const int gi = (spp - 1) / 2, bi = spp - 1;
    if (count == 1) {
      order[0] = 0;
      invExposure[0] = 1.0f;
      cutoff[0] = 64000;
    } else {
      if (estimate) {
        mediane_images(count, width, height, vl_internal::RowSamples(width, spp), spp, bps, brackets, codes.get());
        guess_ev(0, count, codes.get(), ev, evSpacing);
        if (!vl_internal::ValidFactors(count, ev)) return VL_ERR_ARG;
      }
      fClassementCroissant(count, ev, order.get());
      for (int k = 0; k < count; ++k) invExposure[k] = 1.0f / ev[k];
      vl_internal::MergeCutoffs(count, ev, order.get(), cutoff.get());
    }

    // Hat weights per bracket, indexed by the merge luminance; the upper half is stretched so that
    // it reaches 0 at the bracket's cut-off.
    std::unique_ptr<float[]> weights(new (std::nothrow) float[static_cast<size_t>(count) * 65536]);
    if (!weights) return VL_ERR_MEMORY;
    for (int k = 0; k < count; ++k)
      vl_internal::FillMergeWeights(cutoff[k], weights.get() + static_cast<size_t>(k) * 65536);

    MergeSetup setup{count, width, height, spp, gi, bi, brackets, imageSamples,
                     order.get(), cutoff.get(), invExposure.get(), weights.get(), curve};
    // Rows in bands, one per thread; the statistics of the bands are gathered afterwards.
    std::unique_ptr<double[]> rowSums(new (std::nothrow) double[static_cast<size_t>(height)]);
    if (!rowSums) return VL_ERR_MEMORY;
    const int bands = vl_internal::BandCount(nThreads, height);
    std::vector<MergeStats> bandStats(static_cast<size_t>(bands));
    vl_internal::ForBands(nThreads, height, [&](int band, int y0, int y1) {
      if (bps == 8) MergeRows<uint8_t, 0>(setup, y0, y1, bands, callback, bandStats[band], rowSums.get(), out);
      else MergeRows<uint16_t, 8>(setup, y0, y1, bands, callback, bandStats[band], rowSums.get(), out);
    });
    MergeStats st;
    double sum = 0.0;
    for (const MergeStats &b : bandStats) {
      if (b.minimum < st.minimum) st.minimum = b.minimum;
      if (b.maximum > st.maximum) st.maximum = b.maximum;
      st.counted += b.counted;
    }
    for (int y = 0; y < height; ++y) sum += rowSums[y];

    stats[0] = static_cast<float>(st.minimum * 256.0);
    stats[1] = static_cast<float>(st.maximum * 256.0);
    stats[2] = static_cast<float>((st.counted > 0 ? sum / static_cast<double>(st.counted) : sum) * 256.0);

    if (outlierMode != 2) {
      // Black pixels take the smallest positive value of the image; when there is none (an image
      // black everywhere) they stay black rather than taking the unset minimum.
      const bool haveMinimum = st.minimum < 1e9;
      // Saturated pixels take the largest value; when no pixel gave one (saturated wherever it is
      // not black), a full-scale sample of the darkest bracket is the least they can be.
      double brightest = st.maximum;
      if (!(brightest > 0.0)) brightest = static_cast<double>(curve[levels - 1]) * invExposure[order[0]];
      unsigned char greyMin[4], greyMax[4];
      GreyPixel(st.minimum, greyMin);
      GreyPixel(brightest, greyMax);
      vl_internal::ForBands(nThreads, height, [&](int, int y0, int y1) {
      for (int y = y0; y < y1; ++y) {
        unsigned char *row = out + static_cast<size_t>(y) * 4 * width;
        unsigned char *rowE = row + 3 * static_cast<size_t>(width);
        for (int x = 0; x < width; ++x) {
          const unsigned char e = rowE[x];
          if (e != 0 && e != 255) continue;
          const unsigned char *g = e == 0 ? greyMin : greyMax;
          if (e == 0 && !haveMinimum) continue;
          row[x] = g[0];
          row[width + x] = g[1];
          row[2 * static_cast<size_t>(width) + x] = g[2];
          rowE[x] = g[3];
        }
      }
      });
    }
    return height;
  });
}

extern "C" VL_EXPORT int vl_hdr_merge(ProgressCallback callback, int outlierMode, int count, int width,
                                      int height, int spp, float evSpacing, int bps, int curveMode,
                                      float *curve, float *ev, const unsigned char *brackets, float *stats,
                                      unsigned char *out) {
  return vl_internal::HdrMerge(vl_internal::ThreadCount(), callback, outlierMode, count, width, height, spp,
                               evSpacing, bps, curveMode, curve, ev, brackets, stats, out);
}

extern "C" VL_EXPORT int trc_from_profile(const unsigned char *profile, int length, float *gamma) {
  if (!profile || !gamma || length < 4) return 0;
  const int size = sget4(profile);
  if (size != length) return size > 0 ? -size : size;
  const int end = size - 12;
  for (int p = 0; p < end; ++p) {
    const unsigned char *t = profile + p;
    if ((t[0] == 'r' || t[0] == 'g' || t[0] == 'b') && t[1] == 'T' && t[2] == 'R' && t[3] == 'C') {
      // The tag's data offset comes from the file: read the curve only when it lies inside.
      const int64_t o = static_cast<uint32_t>(sget4(t + 4));
      *gamma = 2.2f;
      if (o + 14 <= size && sget4(profile + o + 8) == 1)
        *gamma = static_cast<float>(profile[o + 12] + profile[o + 13] / 256.0);
      return p + 1;
    }
  }
  *gamma = 2.2f;
  return end > 0 ? end : 0;
}

extern "C" VL_EXPORT int gen_courbe(int exponent, float *table, float scale) {
  if (!table) return 256;
  const double power = exponent / 1000.0;
  for (int i = 1; i < 256; ++i) table[i] = static_cast<float>(scale * std::pow(static_cast<double>(i), power));
  table[0] = table[1];
  return 256;
}

extern "C" VL_EXPORT int moy_image(int width, int height, int rowStride, int spp, int bps,
                                   const unsigned char *image) {
  if ((bps != 8 && bps != 16) || !image || width <= 0 || height <= 0 || spp < 1 ||
      static_cast<int64_t>(rowStride) < static_cast<int64_t>(width) * spp)
    return 0;
  const int rowStep = height / 50 + 1, colStep = width / 50 + 1;
  // Samples 0, 1 and 2; a pixel of fewer samples is read within itself only.
  const int s1 = spp > 1 ? 1 : 0, s2 = spp > 2 ? 2 : spp - 1;
  int64_t total = 0, visited = 0;
  for (int y = 0; y < height; y += rowStep) {
    for (int x = 0; x < width; x += colStep) {
      const size_t p = static_cast<size_t>(y) * rowStride + static_cast<size_t>(x) * spp;
      if (bps == 8) {
        total += image[p] + image[p + s1] + image[p + s2];
      } else {
        total += (LoadSample<uint16_t>(image, p) >> 8) + (LoadSample<uint16_t>(image, p + s1) >> 8) +
                 (LoadSample<uint16_t>(image, p + s2) >> 8);
      }
      ++visited;
    }
  }
  if (visited == 0) return 0;
  return static_cast<int>(total / (3 * visited));
}

extern "C" VL_EXPORT int mid_im(int count, const int *levels) {
  if (count < 1 || !levels) return 0;
  int previous = 255, index = 0, result = 0;
  for (int step = 0; step <= count / 2; ++step) {
    int best = -1;
    for (int k = 0; k < count; ++k)
      if (levels[k] > 0 && levels[k] < previous && (best < 0 || levels[k] > levels[best])) best = k;
    if (best >= 0) {
      index = best;
      previous = levels[best];
    }
    result = index;
  }
  return result;
}

extern "C" VL_EXPORT int calc_courbe(int count, int width, int height, int bps, int spp, const float *ev,
                                     const unsigned char *brackets, float *curve) {
  return NoThrow([&]() -> int {
    // Exponent used when no pair of brackets gives a usable estimate.
    constexpr double kFallbackExponent = 2.2;
    if (count < 1 || width <= 0 || height <= 0 || spp < 1 || (bps != 8 && bps != 16) || !ev || !brackets || !curve)
      return -1;
    const int gi = (spp - 1) / 2, bi = spp - 1;
    const size_t imageSamples = static_cast<size_t>(width) * height * spp;
    auto level = [&](int k, size_t p) -> int {
      return bps == 8 ? brackets[k * imageSamples + p] : LoadSample<uint16_t>(brackets, k * imageSamples + p) >> 8;
    };
    auto lum = [&](int k, size_t p) -> int {
      return static_cast<int>(0.1 * level(k, p) + 0.6 * level(k, p + gi) + 0.3 * level(k, p + bi));
    };

    // 1. Grid points whose luminance lies in 1..254 in every bracket; the last one is not used.
    const int rowStep = height / 50 + 1, colStep = width / 50 + 1;
    std::vector<size_t> points;
    for (int y = 0; y < height; y += rowStep)
      for (int x = 0; x < width; x += colStep) {
        const size_t p = (static_cast<size_t>(y) * width + x) * spp;
        bool keep = true;
        for (int k = 0; k < count && keep; ++k) {
          const int l = lum(k, p);
          keep = l >= 1 && l <= 254;
        }
        if (keep) points.push_back(p);
      }
    if (points.size() < 2) return -1;
    points.pop_back();
    const int64_t used = static_cast<int64_t>(points.size());
    std::vector<std::vector<int>> L(count, std::vector<int>(points.size()));
    for (int k = 0; k < count; ++k)
      for (size_t i = 0; i < points.size(); ++i) L[k][i] = lum(k, points[i]);

    // 2. Brightness of each bracket.
    std::vector<int> bright(count);
    for (int k = 0; k < count; ++k) {
      int64_t sum = 0;
      for (size_t p : points) sum += level(k, p) + level(k, p + gi) + level(k, p + bi);
      bright[k] = static_cast<int>(sum / (3 * used));
    }

    // 3. Brackets by descending brightness, as mid_im selects them.
    std::vector<int> ord(count);
    {
      int previous = 255, index = 0;
      for (int step = 0; step < count; ++step) {
        int best = -1;
        for (int k = 0; k < count; ++k)
          if (bright[k] > 0 && bright[k] < previous && (best < 0 || bright[k] > bright[best])) best = k;
        if (best >= 0) {
          index = best;
          previous = bright[best];
        }
        ord[step] = index;
      }
    }

    // 4, 5. Exponent from neighbouring pairs.
    double weighted = 0.0, weightSum = 0.0;
    auto dist = [&](int k) { return bright[k] <= 128 ? bright[k] : 255 - bright[k]; };
    for (int s = 0; s + 1 < count; ++s) {
      const int a = ord[s], b = ord[s + 1];
      if (ev[b] == 0.0f) continue;
      double acc = 0.0;
      int64_t n = 0;
      for (size_t i = 0; i < points.size(); ++i) {
        const int la = L[a][i], lb = L[b][i];
        if (la < 65 || la > 191 || lb < 65 || lb > 191) continue;
        const double lr = std::log(static_cast<double>(la) / lb);
        if (lr == 0.0) continue;
        acc += 1.0 / lr;
        ++n;
      }
      const double estimate = n > 0 ? acc / n * std::log(static_cast<double>(ev[a]) / ev[b]) : 0.0;
      if (estimate > 1.0 && estimate < 3.2) {
        const int wgt = (dist(a) + dist(b)) / 2;
        weighted += estimate * wgt;
        weightSum += wgt;
      }
    }
    const double exponent = weightSum > 0.0 ? weighted / weightSum : kFallbackExponent;

    // 6. Curve points from pairs of brackets that agree within 20 %.
    int pairs = 0;
    std::vector<double> R(count);
    for (size_t i = 0; i < points.size(); ++i) {
      for (int k = 0; k < count; ++k) {
        const int l = L[k][i];
        R[k] = (l >= 37 && l <= 199 && ev[k] > 0.0f) ? std::pow(static_cast<double>(l), exponent) / ev[k] : 0.0;
      }
      for (int k = 0; k < count; ++k)
        for (int m = k + 1; m < count; ++m) {
          if (!(R[k] > 0.0) || !(R[m] > 0.0)) continue;
          const double rel = (R[k] - R[m]) / R[k];
          if (std::fabs(rel) >= 0.2) continue;
          const double d = 1.0 + rel;
          curve[L[k][i]] = static_cast<float>(ev[k] * R[k] * d);
          curve[L[m][i]] = static_cast<float>(ev[m] * R[m] * d);
          ++pairs;
        }
    }
    curve[0] = static_cast<float>(std::pow(200.0, exponent));
    curve[1] = 1.0f;
    curve[2] = static_cast<float>(pairs);
    return static_cast<int>(exponent * 1000.0);
  });
}
