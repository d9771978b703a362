// Entry of the deghosting: weight maps from the ghost mask, every image into the 16-bit gamma
// domain of the blend (the merged RGBE image normalised by its own luminance range, each
// reference brought to its scale by its relative exposure), the weighted pyramid blend and the
// collapse into the output, in memory or through three caller-named files.
#include "vantelo-deghost.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "deghost_internal.h"
#include "pyramid_blend.h"

namespace pb = vantelo_common::pyramid_blend;

namespace {

constexpr double kInverseGamma = 0.4545454;  // 1 / 2.2, the gamma of the blend domain

// What a call holds; released on every return.
struct Resources {
  FILE *source = nullptr, *weights = nullptr, *pyramid = nullptr;
  void *rowBuffer = nullptr;
  unsigned char *maps = nullptr;     // in memory: the weight maps and the weight-pyramid area
  unsigned char *ownResult = nullptr;
  uint16_t *table = nullptr;         // level-0 conversion table
  void CloseFiles() {
    for (FILE **f : {&source, &weights, &pyramid})
      if (*f) std::fclose(*f), *f = nullptr;
  }
  ~Resources() {
    CloseFiles();
    std::free(rowBuffer);
    std::free(maps);
    std::free(ownResult);
    std::free(table);
  }
};

// Where image k of imagesBuffer starts and how deep its samples are.
struct Layout {
  size_t plane = 0;  // pixels of one image
  int spp = 0, bpsIn = 0, bpsOut = 0, kMax = 0;
  int Depth(int k) const {
    if (bpsIn == 32) return k == kMax - 1 ? 32 : 8;
    return (k == kMax - 1 && bpsIn != bpsOut) ? 16 : bpsIn;
  }
  size_t Offset(int k) const {
    const int refDepth = bpsIn == 32 ? 8 : bpsIn;
    return static_cast<size_t>(k) * plane * spp * (refDepth / 8);
  }
  size_t Bytes(int k) const {
    return Depth(k) == 32 ? 4 * plane : plane * spp * (Depth(k) / 8);
  }
  size_t Total() const { return Offset(kMax - 1) + Bytes(kMax - 1); }
};

// 8- or 16-bit samples to the 16-bit domain: value x 128, or value / 2.
inline uint16_t ToDomain(const unsigned char *src, size_t i, int depth) {
  if (depth == 8) return static_cast<uint16_t>(src[i] << 7);
  return static_cast<uint16_t>(pb::Load<uint16_t>(src, i) >> 1);
}

}  // namespace

extern "C" VL_EXPORT int vl_deghost(optim_param_struct optimParam, ProgressCallback callback, float *adjustParam,
                                    int kMax, int iMax, int jMax, int rowOut, int rgb2bgr, int spp0, int bpsIn,
                                    int bpsOut, int bitDepthPoids, int bitDepthFusion, size_t lenPyram, int is360,
                                    float evSpacing, float *exposureTimes, unsigned char *imagesBuffer,
                                    int *indexFixedExpo, char *ghostMask, float *minMaxMoy, unsigned char *resImage) {
  (void)evSpacing;
  (void)indexFixedExpo;
  const float p1 = bitDepthFusion == 32 ? 0.1f : 0.3f, p3 = 0.2f;

  auto depthOk = [](int d) { return d == 8 || d == 16 || d == 32; };
  // An RGBE output needs the luminance range of an RGBE input; 16-bit data cannot become 8-bit.
  if (!depthOk(bpsIn) || !depthOk(bpsOut) || (bpsIn == 16 && bpsOut == 8) || (bpsIn != 32 && bpsOut == 32)) {
    std::fprintf(stderr, "bpsIn=%d  and bpsOut=%d is not a supported case\n", bpsIn, bpsOut);
    return VL_ERR_SMALL;
  }
  const bool hdr = bpsIn == 32;
  if (hdr && (bpsOut != 32 || bitDepthFusion != 32)) return VL_ERR_FORMAT;
  if (!hdr && bitDepthFusion != 16) return VL_ERR_FORMAT;  // the level steps work at 16 bits
  if (bitDepthPoids != 8 && bitDepthPoids != 16) return VL_ERR_FORMAT;
  if (kMax < 1 || iMax < 1 || jMax < 1 || spp0 < 1 || (hdr && spp0 < 3) || !adjustParam || !imagesBuffer ||
      !minMaxMoy || !resImage)
    return VL_ERR_ARG;
  if (hdr)
    for (int k = 0; k < kMax - 1; ++k)
      if (!exposureTimes || !(exposureTimes[k] > 0.0f) || !std::isfinite(exposureTimes[k])) return VL_ERR_ARG;

  const int w = iMax, h = jMax;
  // The stages below that run in memory are cut into row bands on the caller's threads; every
  // band writes its own rows, so the bytes do not depend on the thread count.
  const int nbProc = optimParam.nbProc;
  const double rowSamples = static_cast<double>(w) * spp0;
  const double aspectSamples = rowSamples / h;  // samples in a row of a level, per row of it
  const size_t plane = static_cast<size_t>(w) * static_cast<size_t>(h);
  const int shorter = w < h ? w : h;
  int nLevels = static_cast<int>(static_cast<float>(std::log(static_cast<double>(shorter)) / std::log(2.0))) - 1;
  if (bpsOut == 32 && nLevels > 5) --nLevels;
  if (adjustParam[1] > 0.0f) --nLevels;
  if (nLevels < 1) return 0;  // no level: nothing to blend, nothing written
  pb::Levels L;
  if (!L.Build(w, h, nLevels)) return VL_ERR_ARG;
  const size_t pyrPixels = L.Pixels();
  if (lenPyram < pyrPixels || pyrPixels * spp0 > 2147483647u || plane * kMax > 2147483647u) return VL_ERR_ARG;

  const Layout layout{plane, spp0, bpsIn, bpsOut, kMax};
  const size_t wBytes = static_cast<size_t>(bitDepthPoids / 8);
  Resources res;

  // Normalisation of the merged image by its luminance range; without a range there is nothing
  // to normalise by.
  float lo = 0.0f, hi = 0.0f, mean = 0.0f, scaling = 1.0f;
  if (hdr) {
    hdrMinMax(w, h, imagesBuffer + layout.Offset(kMax - 1), &lo, &hi, &mean);
    if (!(lo < hi)) return VL_ERR_ARG;
    minMaxMoy[0] = lo;
    minMaxMoy[1] = hi;
    minMaxMoy[2] = mean;
    scaling = 1.0f / (hi - lo);
  }

  // Out of core: the images on disk, the weight maps and the result pyramid in imagesBuffer. Only
  // when the buffer can hold both.
  bool outOfCore = false;
  const int maxDepth = hdr ? 8 : (bpsIn > bpsOut ? bpsIn : bpsOut);
  const size_t rowBytes = static_cast<size_t>(w) * spp0 * (maxDepth / 8);
  const size_t rowBufferBytes = rowBytes > w * wBytes ? rowBytes : w * wBytes;
  if (!hdr && optimParam.readFromDisk && optimParam.sourceFile && optimParam.tempFile1 && optimParam.tempFile2 &&
      (kMax > 2 || bpsIn > 15) && layout.Total() >= kMax * plane * wBytes && layout.Total() >= pyrPixels * spp0 * 2) {
    res.source = std::fopen(optimParam.sourceFile, "wb+");
    if (res.source) res.weights = std::fopen(optimParam.tempFile1, "wb+");
    if (res.weights) res.pyramid = std::fopen(optimParam.tempFile2, "wb+");
    if (res.pyramid) {
      res.rowBuffer = std::malloc(rowBufferBytes);
      if (!res.rowBuffer) return VL_ERR_MEMORY;
      if (std::fwrite(imagesBuffer, 1, layout.Total(), res.source) == layout.Total()) {
        outOfCore = true;
      } else {
        res.CloseFiles();
        std::free(res.rowBuffer);
        res.rowBuffer = nullptr;
      }
    } else {
      res.CloseFiles();
    }
  }

  // Weight maps: references first, the merged image's last; in memory the last one is level 0 of
  // the weight-pyramid area.
  unsigned char *maps;
  if (outOfCore) {
    maps = imagesBuffer;
    std::memset(maps, 0, kMax * plane * wBytes);
  } else {
    res.maps = static_cast<unsigned char *>(std::calloc(pyrPixels + (kMax - 1) * plane, wBytes));
    if (!res.maps) return VL_ERR_MEMORY;
    maps = res.maps;
  }
  const size_t W = static_cast<size_t>(w);
  if (kMax > 1 && ghostMask)
    deghost_internal::ForBands(nbProc, h, rowSamples, [&](int y0, int y1) {
      deghost_internal::ReferenceWeights(plane, y0 * W, y1 * W, bitDepthPoids, kMax - 1, ghostMask, maps);
    });
  const int radius = adjustParam[0] > 0.0f ? 30 : 10;
  for (int k = 0; k < kMax - 1; ++k) {
    const int rc = smooth_nosubsample(radius, w, h, bitDepthPoids, static_cast<int>(k * plane),
                                      reinterpret_cast<char *>(resImage), maps);
    if (rc < 0) return rc;
  }
  deghost_internal::ForBands(nbProc, h, rowSamples, [&](int y0, int y1) {
    deghost_internal::MergedWeights(plane, y0 * W, y1 * W, bitDepthPoids, kMax, maps);
  });
  progress(callback, p1);
  if (outOfCore && std::fwrite(maps, wBytes, kMax * plane, res.weights) != kMax * plane) return VL_ERR_FORMAT;

  // Result pyramid: Laplacian levels at the zero of 32767, the residual at 0.
  uint16_t *result;
  if (outOfCore) {
    result = reinterpret_cast<uint16_t *>(imagesBuffer);
    std::memset(result, 0, pyrPixels * spp0 * 2);
  } else {
    res.ownResult = static_cast<unsigned char *>(std::calloc(pyrPixels * spp0, 2));
    if (!res.ownResult) return VL_ERR_MEMORY;
    result = reinterpret_cast<uint16_t *>(res.ownResult);
  }
  // This is the first touch of the fresh pages; it stays on one thread, where faulting them in
  // parallel proved slower.
  for (size_t i = 0; i < L.off[nLevels] * spp0; ++i) result[i] = 32767;

  // Level-0 tables of 32-bit input: the merged image by (exponent, mantissa), each reference by
  // its 8-bit value, so that no power is taken per sample.
  if (hdr) {
    res.table = static_cast<uint16_t *>(std::malloc(65536 * sizeof(uint16_t)));
    if (!res.table) return VL_ERR_MEMORY;
  }
  uint16_t *image = reinterpret_cast<uint16_t *>(resImage);
  unsigned char *weightArea = outOfCore ? nullptr : maps + (kMax - 1) * plane * wBytes;
  for (int k = kMax - 1; k >= 0; --k) {
    // Weight pyramid of image k.
    if (!outOfCore) {
      if (k != kMax - 1) std::memcpy(weightArea, maps + k * plane * wBytes, plane * wBytes);
      deghost21(nLevels, w, h, bitDepthPoids, is360, weightArea);
    } else {
      if (std::fseek(res.weights, static_cast<long>(k * plane * wBytes), SEEK_SET) != 0) return VL_ERR_DIM;
      const size_t got = std::fread(resImage, wBytes, plane, res.weights);
      if (got != plane) {
        std::fprintf(stderr, "could not read fpPoids - returned %d instead of %d\n", static_cast<int>(got),
                     static_cast<int>(plane));
        return VL_ERR_DIM;
      }
      deghost21(nLevels, w, h, bitDepthPoids, is360, resImage);
      if (std::fseek(res.pyramid, 0, SEEK_SET) != 0 ||
          std::fwrite(resImage, wBytes, pyrPixels, res.pyramid) != pyrPixels)
        return VL_ERR_FORMAT;
      std::fflush(res.pyramid);
    }

    // Level 0 of the image pyramid.
    const unsigned char *src = imagesBuffer + layout.Offset(k);
    const int depth = layout.Depth(k);
    if (hdr && k == kMax - 1) {
      float lut[256];
      exp_lut(lut, 0);
      for (int e = 0; e < 256; ++e)
        for (int m = 0; m < 256; ++m) {
          const float v = (e == 0 ? 0.0f : static_cast<float>(m) * lut[e]) - lo;
          int s = 0;
          if (v * scaling > 0.0f) s = static_cast<int>(std::pow(static_cast<double>(v * scaling), kInverseGamma) * 32768.0 + 0.5);
          res.table[e * 256 + m] = static_cast<uint16_t>(s > 32767 ? 32767 : s);
        }
      const size_t idx[3] = {0, static_cast<size_t>((spp0 - 1) / 2), static_cast<size_t>(spp0 - 1)};
      const uint16_t *table = res.table;
      deghost_internal::ForBands(nbProc, h, rowSamples, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
          const unsigned char *row = src + static_cast<size_t>(y) * 4 * W;
          for (size_t x = 0; x < W; ++x) {
            uint16_t *out = image + (static_cast<size_t>(y) * W + x) * spp0;
            for (int s = 0; s < spp0; ++s) out[s] = 0;
            const size_t e = row[3 * W + x];
            for (int c = 0; c < 3; ++c) out[idx[c]] = table[e * 256 + row[c * W + x]];
          }
        }
      });
    } else if (hdr) {
      const double times = exposureTimes[k];
      for (int i = 0; i < 256; ++i) {
        const double t = std::pow(i / 256.0, 2.2) / times * 256.0 * scaling;
        const double T = t > 0.0 ? std::pow(t, kInverseGamma) * 32768.0 : 0.0;
        const int s = static_cast<int>(T + 0.5);
        res.table[i] = static_cast<uint16_t>(s > 32767 ? 32767 : s);
      }
      const size_t samples = static_cast<size_t>(w) * spp0;
      const uint16_t *table = res.table;
      deghost_internal::ForBands(nbProc, h, rowSamples, [&](int y0, int y1) {
        for (size_t i = y0 * samples; i < y1 * samples; ++i) image[i] = table[src[i]];
      });
    } else if (!outOfCore) {
      const size_t samples = static_cast<size_t>(w) * spp0;
      deghost_internal::ForBands(nbProc, h, rowSamples, [&](int y0, int y1) {
        for (size_t i = y0 * samples; i < y1 * samples; ++i) image[i] = ToDomain(src, i, depth);
      });
    } else {
      const size_t samples = static_cast<size_t>(w) * spp0;
      const size_t bytes = samples * (depth / 8);
      for (int y = 0; y < h; ++y) {
        const size_t at = layout.Offset(k) + static_cast<size_t>(y) * bytes;
        if (std::fseek(res.source, static_cast<long>(at), SEEK_SET) != 0) return VL_ERR_DIM;
        const size_t got = std::fread(res.rowBuffer, 1, bytes, res.source);
        if (got != bytes) {
          std::fprintf(stderr, "could not read fpSource - returned %d instead of %d  at  %d\n", static_cast<int>(got),
                       static_cast<int>(bytes), y);
          return VL_ERR_DIM;
        }
        uint16_t *out = image + static_cast<size_t>(y) * samples;
        for (size_t i = 0; i < samples; ++i) out[i] = ToDomain(static_cast<unsigned char *>(res.rowBuffer), i, depth);
      }
    }

    // Weights read from a file go row after row (one file position).
    const int rc = outOfCore ? deghost22(nLevels, w, h, spp0, bpsOut, 16, bitDepthPoids, is360, weightArea,
                                         res.pyramid, res.rowBuffer, image, result)
                             : pb::BlendImage(nLevels, w, h, spp0, 16, bitDepthPoids, is360, weightArea, nullptr,
                                              nullptr, image, result, deghost_internal::BandedRows{nbProc, aspectSamples});
    if (rc < 0) return rc;
    progress(callback, p1 + static_cast<float>(kMax - k) * (1.0f - (p1 + p3)) / static_cast<float>(kMax));
  }
  res.CloseFiles();
  std::free(res.maps);
  res.maps = nullptr;

  const int rc = deghost_internal::Collapse(nbProc, adjustParam, nLevels, w, h, spp0, bpsOut, 16, rowOut, rgb2bgr,
                                            is360, result, minMaxMoy, resImage);
  progress(callback, 0.95f);
  return rc;
}
