// Exposure fusion entry: weight maps, the weighted Laplacian-pyramid blend of every photo, the
// collapse, and in realistic mode the local pass over the fused image and a brightened copy of
// the darkest photo. The large intermediate data can live in three caller-named files instead of
// memory (out of core).
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "large_area.h"

#include "fusion_internal.h"
#include "fusion_local_internal.h"
#include "nothrow.h"
#include "pyramid_blend.h"
#include "realistic_internal.h"
#include "threading_internal.h"
#include "vantelo-core.h"

using vantelo_common::pyramid_blend::Levels;

namespace {

// The three temporary files and the row buffer of an out-of-core fusion; closed on every path.
struct OutOfCore {
  FILE *source = nullptr, *weights = nullptr, *pyramid = nullptr;
  void *rows = nullptr;
  bool on = false;
  void CloseWeights() {
    FILE *a = weights, *b = pyramid;
    weights = pyramid = nullptr;
    if (a) std::fclose(a);
    if (b) std::fclose(b);
  }
  void Close() {
    CloseWeights();
    if (source) std::fclose(source);
    source = nullptr;
    std::free(rows);
    rows = nullptr;
    on = false;
  }
  ~OutOfCore() { Close(); }
};

// A large work area that is written in full before it is read: mapped on its own, in large pages
// where the kernel offers them (large_area.h); small ones come from malloc.
struct Owned {
  void *p = nullptr;
  size_t bytes = 0;
  void *Take(size_t n) {
    bytes = n;
    p = n < vantelo_common::kLargePage ? std::malloc(n) : vantelo_common::MapLargeArea(n);
    return p;
  }
  void Release() {
    if (bytes < vantelo_common::kLargePage) std::free(p);
    else vantelo_common::FreeLargeArea(p, bytes);
    p = nullptr;
    bytes = 0;
  }
  ~Owned() { Release(); }
};

// Reads row `row` of photo k (w x spp samples of bps bits) from the source copy. 0, or -3.
int ReadPhotoRow(FILE *f, int k, int row, int w, int h, int spp, int bps, void *dst) {
  const size_t rowSamples = static_cast<size_t>(w) * spp;
  const size_t at = (static_cast<size_t>(k) * w * h * spp + static_cast<size_t>(row) * rowSamples) * (bps / 8);
  if (std::fseek(f, static_cast<long>(at), SEEK_SET) != 0) return -3;
  const size_t items = bps == 16 ? 2 : 1;
  const size_t got = std::fread(dst, rowSamples, items, f);
  if (got != items) {
    std::fprintf(stderr, "could not read fpSource - returned %d instead of %d  at  %d\n", static_cast<int>(got),
                 static_cast<int>(items), row);
    return -3;
  }
  return 0;
}

// Samples of the result pyramid laid down per unit of work when it is set up on the threads.
constexpr size_t kFillChunk = size_t(1) << 18;

inline int Sample(const unsigned char *p, size_t i, int bps) {
  if (bps == 8) return p[i];
  uint16_t v;
  std::memcpy(&v, p + 2 * i, 2);
  return v;
}

// The Gaussian pyramid of a weight map above its level 0 (what deghost21 builds), each level's
// rows in bands.
void ReduceWeights(int levels, int w, int h, int bits, int is360, unsigned char *pyramid,
                   const vl_internal::RowRunner &rows) {
  size_t offset = 0;
  for (int k = 0; k < levels; ++k) {
    const int wc = (w + 1) / 2, hc = (h + 1) / 2;
    const size_t next = offset + static_cast<size_t>(w) * h;
    if (next > INT_MAX) return;  // the whole step takes int offsets: it stops there too
    rows(hc, [&](int i0, int i1) { vl_reduce_rows(w, h, wc, hc, 1, bits, is360, offset, next, pyramid, i0, i1); });
    offset = next;
    w = wc;
    h = hc;
  }
}

}  // namespace

extern "C" {

VL_EXPORT uint64_t pyram_len(int w, int h) {
  if (w < 1 || h < 1) return 0;
  const int n = vl_internal::LocalLevelCount(w, h);
  uint64_t total = static_cast<uint64_t>(w) * h;
  uint64_t ww = w, hh = h;
  for (int i = 0; i < n; ++i) {
    ww = (ww + 1) / 2;
    hh = (hh + 1) / 2;
    total += ww * hh;
  }
  return total;
}

VL_EXPORT int mem4fusion(int mode, int nPhotos, dim_param_struct dimParam, int bitDepthPoids, int bitDepthFusion,
                         size_t *lenWork) {
  if ((mode != 1 && mode != 2) || !lenWork) return -1;
  const uint64_t g = pyram_len2(dimParam.wImage, dimParam.hImage);
  const uint64_t wh = static_cast<uint64_t>(dimParam.wImage > 0 ? dimParam.wImage : 0) *
                      static_cast<uint64_t>(dimParam.hImage > 0 ? dimParam.hImage : 0);
  const uint64_t spp = dimParam.spp > 0 ? dimParam.spp : 0;
  const uint64_t P = bitDepthPoids / 8, F = bitDepthFusion / 8;
  const uint64_t others = nPhotos > 1 ? static_cast<uint64_t>(nPhotos - 1) * wh : 0;
  uint64_t len = F * g * spp + (g + others) * P;
  if (mode == 2) {
    const uint64_t local = F * g * spp + 4 * g + 2 * (wh * spp + 4 * g * spp);
    if (local > len) len = local;
  }
  *lenWork = static_cast<size_t>(len);
  return 1;
}

VL_EXPORT int vl_fusion5(optim_param_struct optimParam, ProgressCallback callback, float *params,
                         unsigned char *localAdjustmentMap, int nPhotos, dim_param_struct dimParam, int bitDepthPoids,
                         int bitDepthFusion, int is360, float evSpacing, float *exposureTimes,
                         unsigned char *imagesBackup, unsigned char *imagesBuffer, int *indexFixedExpo, char *ghostMask,
                         size_t lenWork, unsigned char *resImage) {
  (void)localAdjustmentMap;
  (void)evSpacing;
  (void)exposureTimes;
  return NoThrow([&]() -> int {
    const int w = dimParam.wImage, h = dimParam.hImage, spp = dimParam.spp;
    const int bpsIn = dimParam.bpsIn, bpsOut = dimParam.bpsOut;
    if (!params || !imagesBuffer || !resImage || nPhotos < 1 || w < 1 || h < 1 || spp < 1) return VL_ERR_ARG;
    // Photos of 8 or 16 bits into 8- or 16-bit output through 16-bit pyramids: 32-bit photos have
    // no path into the pyramid domain and are refused.
    if ((bpsIn != 8 && bpsIn != 16) || (bpsOut != 8 && bpsOut != 16) || bitDepthFusion != 16 ||
        (bitDepthPoids != 8 && bitDepthPoids != 16 && bitDepthPoids != 32))
      return VL_ERR_FORMAT;
    const int nbProc = vl_internal::ClampThreads(optimParam.nbProc);
    const size_t n = static_cast<size_t>(w) * h;
    const size_t photoBytes = n * spp * (bpsIn / 8);
    const uint64_t lenPyram = pyram_len2(w, h);
    const int P = bitDepthPoids / 8;

    // The caller's block changes only when the fusion succeeds.
    float p[60];
    std::memcpy(p, params, sizeof p);
    const bool realistic = p[9] == 1.0f;
    // The local pass takes two 8-bit images of 3 samples (or one) in place of the photos.
    if (realistic && ((spp != 1 && spp != 3) || static_cast<size_t>(nPhotos) * photoBytes < 2 * n * spp))
      return VL_ERR_ARG;
    const float entryP1 = p[1];
    float gamma = 1.0f;
    float p1 = 0.1f, e = 1.0f, p3 = 0.2f;
    if (realistic) {
      p1 = 0.12f, e = 0.4f, p3 = 0.08f;
      const float s = p[2];
      p[2] = 0.0f;
      p[1] = s > 0.0f ? s * 0.4f : s * 0.8f;
      vl_internal::InterpolationInterval.store(85);
      p[10] = 5.625f;
      gamma = p[0] > 0.0f ? std::max(0.5f, 1.2f + 0.1f * p[0]) : std::max(0.5f, 1.2f + 0.05f * p[0]);
      p[0] = 0.0f;
      p[18] = 1.0f;
    } else {
      p1 = 0.3f;
    }
    std::fprintf(stderr,
                 "vl_fusion:  %d photos  %d x %d   spp: %d  lenPyram: %zu  bspIn: %d  out: %d     bitDepthPoids: %d   "
                 "bitDepthFusion: %d  nbProc: %d\n",
                 nPhotos, w, h, spp, static_cast<size_t>(lenPyram), bpsIn, bpsOut, bitDepthPoids, bitDepthFusion,
                 nbProc);
    std::fprintf(stderr,
                 "vl_fusion:  %d photos  %d x %d  - realisticMode:  %d  enableOptim: %d (interval: %d)  - valGamma:  "
                 "%1.2f\n",
                 nPhotos, w, h, realistic ? 1 : 0, realistic ? 1 : 0, vl_internal::InterpolationInterval.load(), gamma);

    const int nLevels = vl_internal::LocalLevelCount(w, h);
    Levels L;
    const bool hasLevels = nLevels >= 1 && L.Build(w, h, nLevels);
    const size_t pyrPixels = hasLevels ? L.Pixels() : n;
    const size_t resultBytes = static_cast<size_t>(2) * spp * lenPyram;

    // Out of core: photos, weight maps and weight pyramids in the caller's files.
    OutOfCore ooc;
    const size_t setBytes = static_cast<size_t>(nPhotos) * photoBytes;
    if (optimParam.readFromDisk && optimParam.sourceFile && optimParam.tempFile1 && optimParam.tempFile2 &&
        !(nPhotos < 3 && bpsIn < 16) && 2 * pyrPixels * spp <= setBytes && static_cast<size_t>(P) <= 2u * spp) {
      ooc.source = std::fopen(optimParam.sourceFile, "wb+");
      if (ooc.source) ooc.weights = std::fopen(optimParam.tempFile1, "wb+");
      if (ooc.weights) ooc.pyramid = std::fopen(optimParam.tempFile2, "wb+");
      if (ooc.pyramid) {
        ooc.rows = std::malloc(static_cast<size_t>(w) * spp * nPhotos * (bpsIn / 8));
        if (!ooc.rows) return -4;
        ooc.on = std::fwrite(imagesBuffer, 1, setBytes, ooc.source) == setBytes && std::fflush(ooc.source) == 0;
      }
      if (!ooc.on) ooc.Close();
    }

    // Result pyramid and weight area.
    Owned ownedResult, ownedWeights;
    uint16_t *result = nullptr;
    unsigned char *weights = nullptr;
    const size_t weightBytes = (lenPyram + (nPhotos - 1) * n) * P;
    // Neither area is cleared here: the weight maps and their pyramid levels are written in full
    // before they are read, and the result pyramid gets its starting values below, on the threads
    // (the first touch of a fresh allocation is most of the cost of laying them down).
    if (ooc.on) {
      weights = imagesBuffer;  // the photos are on disk
    } else {
      if (lenWork >= resultBytes) {
        result = reinterpret_cast<uint16_t *>(resImage + resultBytes);
      } else {
        result = static_cast<uint16_t *>(ownedResult.Take(resultBytes));
        if (!result) return -4;
      }
      if (!ownedResult.p && lenWork >= resultBytes + weightBytes) {
        weights = resImage + 2 * resultBytes;
      } else {
        weights = static_cast<unsigned char *>(ownedWeights.Take(weightBytes));
        if (!weights) return -4;
      }
    }

    const vl_internal::RowRunner rows = vl_internal::ThreadRowRunner(nbProc);
    int darkest = nPhotos - 1;
    int rc = fusion1(ooc.on ? 0 : nbProc, p, nPhotos, w, h, spp, bpsIn, bitDepthPoids, 0, ooc.on ? 1 : 0, ooc.source,
                     ooc.rows, imagesBuffer, indexFixedExpo, ghostMask, &darkest, weights);
    if (rc < 0) return rc;
    progress(callback, p1);
    if (ooc.on) {
      const size_t values = static_cast<size_t>(nPhotos) * n;
      if (std::fwrite(weights, P, values, ooc.weights) != values) return -2;
      result = reinterpret_cast<uint16_t *>(imagesBuffer);
      std::memset(result, 0, 2 * pyrPixels * spp);
    }
    // The Laplacian levels start at their zero (32767), the residual at 0; nothing reads the area
    // behind the pyramid, so it is left untouched (and, freshly allocated, unmapped).
    if (!ooc.on && hasLevels) {
      const size_t samples = L.Pixels() * spp, offsetEnd = L.off[nLevels] * spp;
      const int chunks = static_cast<int>((samples + kFillChunk - 1) / kFillChunk);
      vl_internal::ForBands(nbProc, chunks, [&](int, int c0, int c1) {
        const size_t a = static_cast<size_t>(c0) * kFillChunk, b = std::min(samples, static_cast<size_t>(c1) * kFillChunk);
        const size_t mid = std::clamp(offsetEnd, a, b);
        std::fill(result + a, result + mid, static_cast<uint16_t>(32767));
        std::fill(result + mid, result + b, static_cast<uint16_t>(0));
      });
    } else if (hasLevels) {
      std::fill(result, result + L.off[nLevels] * spp, static_cast<uint16_t>(32767));
    }

    uint16_t *imagePyramid = reinterpret_cast<uint16_t *>(resImage);
    // Photo k's weight pyramid grows from its map in place: the photos go from the last to the
    // first, so its coarser levels take the maps of photos already blended (and, for the last
    // photo, the room behind the maps).
    unsigned char *area = weights;
    const int levelsUsed = hasLevels ? nLevels : 0;
    for (int k = nPhotos - 1, i = 1; k >= 0; --k, ++i) {
      if (!ooc.on) {
        area = weights + static_cast<size_t>(k) * n * P;
        ReduceWeights(levelsUsed, w, h, bitDepthPoids, is360, area, rows);
      } else {
        if (std::fseek(ooc.weights, static_cast<long>(static_cast<size_t>(k) * n * P), SEEK_SET) != 0) return -3;
        const size_t got = std::fread(resImage, P, n, ooc.weights);
        if (got != n) {
          std::fprintf(stderr, "could not read fpPoids - returned %d instead of %d\n", static_cast<int>(got),
                       static_cast<int>(n));
          return -3;
        }
        ReduceWeights(levelsUsed, w, h, bitDepthPoids, is360, resImage, rows);
        if (std::fseek(ooc.pyramid, 0, SEEK_SET) != 0) return -3;
        if (std::fwrite(resImage, P, pyrPixels, ooc.pyramid) != pyrPixels || std::fflush(ooc.pyramid) != 0) return -2;
      }
      // Level 0 of the photo's pyramid in the 16-bit domain: in memory in row bands on the threads,
      // from the source file row after row.
      const size_t rowSamples = static_cast<size_t>(w) * spp;
      auto Level0Row = [&](int y, const unsigned char *src) {
        uint16_t *dst = imagePyramid + y * rowSamples;
        if (bpsIn == 8)
          for (size_t s = 0; s < rowSamples; ++s) dst[s] = static_cast<uint16_t>(src[s] * 128);
        else
          for (size_t s = 0; s < rowSamples; ++s) dst[s] = static_cast<uint16_t>(Sample(src, s, 16) >> 1);
      };
      if (ooc.on) {
        for (int y = 0; y < h; ++y) {
          rc = ReadPhotoRow(ooc.source, k, y, w, h, spp, bpsIn, ooc.rows);
          if (rc < 0) return rc;
          Level0Row(y, static_cast<const unsigned char *>(ooc.rows));
        }
      } else {
        vl_internal::ForBands(nbProc, h, [&](int, int y0, int y1) {
          for (int y = y0; y < y1; ++y)
            Level0Row(y, imagesBuffer + static_cast<size_t>(k) * photoBytes + y * rowSamples * (bpsIn / 8));
        });
      }
      if (hasLevels) {
        // In memory the rows of every level are blended in bands on threads; weights read from a
        // file go row after row.
        if (ooc.on)
          rc = fusion22(nLevels, w, h, spp, bpsOut, 16, bitDepthPoids, is360, nullptr, ooc.pyramid, ooc.rows,
                        imagePyramid, result);
        else
          rc = vantelo_common::pyramid_blend::BlendImage(nLevels, w, h, spp, 16, bitDepthPoids, is360, area, nullptr,
                                                         nullptr, imagePyramid, result, rows);
        if (rc < 0) return rc;
      }
      progress(callback, p1 + i * (e - p3 - p1) / nPhotos);
    }
    ooc.CloseWeights();
    if (!realistic) ooc.Close();
    ownedWeights.Release();

    rc = vl_internal::CollapseToOutput(p, levelsUsed, w, h, spp, bpsOut, realistic ? w * spp : dimParam.rowOut,
                                       realistic ? 0 : dimParam.isBGR, is360, result, resImage, rows);
    if (rc < 0) return rc;

    if (realistic && rc > 0) {
      p[1] = entryP1;
      p[2] = 0.0f;
      // Scratch of the local pass: the result pyramid's memory, or its own when that lies in the
      // photo buffer (out of core).
      unsigned char *scratch = reinterpret_cast<unsigned char *>(result);
      Owned ownedScratch;
      if (ooc.on) {
        scratch = static_cast<unsigned char *>(ownedScratch.p = std::calloc(resultBytes, 1));
        if (!scratch) return -4;
      }
      if (imagesBackup) std::memcpy(imagesBackup, imagesBuffer, 2 * n * spp);
      // The darkest photo as 8 bits (16-bit photos: the high byte).
      unsigned char *ref = scratch;
      const size_t rowSamples = static_cast<size_t>(w) * spp;
      for (int y = 0; y < h; ++y) {
        const unsigned char *src;
        if (ooc.on) {
          rc = ReadPhotoRow(ooc.source, darkest, y, w, h, spp, bpsIn, ooc.rows);
          if (rc < 0) return rc;
          src = static_cast<const unsigned char *>(ooc.rows);
        } else {
          src = imagesBuffer + static_cast<size_t>(darkest) * photoBytes + y * rowSamples * (bpsIn / 8);
        }
        for (size_t s = 0; s < rowSamples; ++s)
          ref[y * rowSamples + s] = static_cast<unsigned char>(Sample(src, s, bpsIn) >> (bpsIn - 8));
      }
      ooc.Close();
      const int gi = (spp - 1) / 2, li = spp - 1;
      const int t = static_cast<int>(static_cast<double>(n) * 0.9999);
      auto Bin = [&](const unsigned char *img) {
        long long hist[256] = {0};
        for (size_t q = 0; q < n; ++q) {
          const unsigned char *px = img + q * spp;
          ++hist[(51 * px[0] + 179 * px[gi] + 25 * px[li]) >> 8];
        }
        long long run = 0;
        for (int b = 0; b < 256; ++b)
          if ((run += hist[b]) > t) return b;
        return 255;
      };
      const int b = Bin(ref);
      // A darkest photo that is black nearly everywhere has no level to expose up to.
      const float factor = b > 0 ? 255.0f / static_cast<float>(b) : 1.0f;
      unsigned char table[256];
      for (int v = 0; v < 256; ++v) {
        const int o = static_cast<int>(std::pow(v * factor / 255.0f, gamma) * 255.0 + 0.5);
        table[v] = static_cast<unsigned char>(o > 255 ? 255 : o);
      }
      for (size_t s = 0; s < n * spp; ++s) ref[s] = table[ref[s]];
      std::fprintf(stderr, "****   gamma: %1.2f  - exposureFactor: %1.2f  -  max under: from  %d  to  %d\n", gamma,
                   factor, b, Bin(ref));
      // Image 0: the fused image as 8 bits; image 1: the adjusted darkest photo.
      if (bpsOut == 8) {
        std::memcpy(imagesBuffer, resImage, n * spp);
      } else {
        for (size_t s = 0; s < n * spp; ++s) imagesBuffer[s] = static_cast<unsigned char>(Sample(resImage, s, 16) >> 8);
      }
      std::memcpy(imagesBuffer + n * spp, ref, n * spp);
      std::memset(scratch, 0, resultBytes);

      dim_param_struct d{};
      d.wImage = w;
      d.hImage = h;
      d.spp = spp;
      d.bpsIn = 8;
      d.bpsOut = bpsOut;
      d.isBGR = dimParam.isBGR;
      d.rowOut = dimParam.rowOut;
      char *work = nullptr;
      size_t workLen = 0;
      if (lenWork > resultBytes) {
        work = reinterpret_cast<char *>(resImage + 2 * resultBytes);
        workLen = lenWork - resultBytes;
      }
      rc = vl_internal::RealisticLocalPass(2, callback, p, imagesBuffer, indexFixedExpo, ghostMask, d, optimParam,
                           reinterpret_cast<unsigned short *>(scratch), workLen, work, resImage);
      if (imagesBackup) std::memcpy(imagesBuffer, imagesBackup, 2 * n * spp);
      if (rc < 0) return rc;
      params[0] = p[0];
      params[1] = p[1];
      params[2] = p[2];
      params[10] = p[10];
      params[18] = p[18];
    }
    return rc;
  });
}

VL_EXPORT int vl_fusion(optim_param_struct optimParam, ProgressCallback callback, float *params,
                        unsigned char *localAdjustmentMap, int nPhotos, dim_param_struct dimParam, int bitDepthPoids,
                        int bitDepthFusion, int is360, float evSpacing, float *exposureTimes,
                        unsigned char *imagesBuffer, int *indexFixedExpo, char *ghostMask, size_t lenWork,
                        unsigned char *resImage) {
  return vl_fusion5(optimParam, callback, params, localAdjustmentMap, nPhotos, dimParam, bitDepthPoids, bitDepthFusion,
                    is360, evSpacing, exposureTimes, nullptr, imagesBuffer, indexFixedExpo, ghostMask, lenWork,
                    resImage);
}

}  // extern "C"
