// Blend and collapse stages of the deghosting: the pyramid steps of the exposure fusion without
// its detail boost and colour step, and the row-planar RGBE output of the merged image's domain.
#include "vantelo-deghost.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "deghost_internal.h"
#include "pyramid_blend.h"

namespace pb = vantelo_common::pyramid_blend;

namespace {

// A coarse level must be half the fine one, rounded up: a 7 x 4 level only pairs with a 4 x 2 one.
// The offsets arrive as signed ints, so negative ones are refused here, before the callers cast
// them to size_t.
bool LevelSizes(int wF, int hF, int wC, int hC, int spp, int a, int b) {
  return wF >= 1 && hF >= 1 && spp >= 1 && a >= 0 && b >= 0 && wC == (wF + 1) / 2 && hC == (hF + 1) / 2;
}

// Row-planar RGBE output of level 0 (16-bit values): back from the gamma-2.2 domain to the merged
// image's luminance range, statistics of the result, and saturated or black pixels turned grey.
// The statistics run on the calling thread in pixel order (the mean's sum depends on it); the
// encoding, which needs them for the grey pixels, runs in row bands.
int RgbeOutput(int nbProc, int w, int h, int spp, const uint16_t *level0, float *minMaxMoy, unsigned char *out) {
  // One entry per 16-bit value saves a power for each sample, which both passes below would
  // otherwise take. The value 32768 stands for 1.0, so 16384 gives 0.5^2.2, about 0.218, and
  // values above 32768 go beyond hi.
  float *power = static_cast<float *>(std::malloc(65536 * sizeof(float)));
  if (!power) return -4;
  for (int v = 0; v < 65536; ++v) power[v] = static_cast<float>(std::pow(v / 32768.0, 2.2));
  // minMaxMoy is input and output. The input range is copied here because the statistics overwrite
  // the array before the encoding pass calls colour again.
  const float lo = minMaxMoy[0], hi = minMaxMoy[1];
  const float range = hi > lo ? hi - lo : 1.0f;  // the inverse of the input scaling
  const size_t W = static_cast<size_t>(w);
  // First, middle and last sample of a pixel: 0, 1, 2 for spp 3, but 0, 1, 3 for spp 4, and three
  // times sample 0 for spp 1.
  const int idx[3] = {0, (spp - 1) / 2, spp - 1};
  auto colour = [&](const uint16_t *p, float *c) {
    for (int k = 0; k < 3; ++k) {
      const float v = power[p[idx[k]]] * range + lo;
      c[k] = v < 0.0f ? 0.0f : v;
    }
  };
  float mn = 1000000000.0f, mx = 0.0f;
  double sum = 0.0;
  size_t count = 0;
  const uint16_t *p = level0;
  for (size_t i = 0, n = W * static_cast<size_t>(h); i < n; ++i, p += spp) {
    float c[3];
    colour(p, c);
    const float Y = 0.2f * c[0] + 0.7f * c[1] + 0.1f * c[2];
    // As a float this limit is 1e9, the same from which pix96to32 writes a saturated pixel, so
    // such luminances stay out of the maximum and the mean. The minimum leaves them out through
    // its start value. A luminance of zero counts in the mean but not in the minimum.
    if (Y < 999999999.0f) {
      if (Y > mx) mx = Y;
      sum += Y;
      ++count;
    }
    if (Y > 0.0f && Y < mn) mn = Y;
  }
  const float mean = count > 0 ? static_cast<float>(sum / static_cast<double>(count)) : 0.0f;
  minMaxMoy[0] = mn;
  minMaxMoy[1] = mx;
  minMaxMoy[2] = mean;
  std::fprintf(stderr, "-- deghost33 - hdrMinMaxMoy: %1.6f  %1.2f   %1.4f     x256: %1.6f  %1.2f   %1.4f\n", mn, mx,
               mean, mn * 256.0f, mx * 256.0f, mean * 256.0f);
  // Saturated encodings become grey at the maximum, black ones grey at the minimum; without any
  // positive pixel there is no minimum and black stays black.
  const bool haveMinimum = mn < 1000000000.0f;
  // Offsets of the green, blue and exponent planes within one output row; each row holds 4 * w
  // bytes.
  const int t1 = static_cast<int>(W), t2 = static_cast<int>(2 * W), t3 = static_cast<int>(3 * W);
  // The item size is the four bytes a pixel takes in a row. A 1024 x 1024 image has 4194304 of
  // them, which allows at most 16 bands.
  deghost_internal::ForBands(nbProc, h, 4.0 * w, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      unsigned char *row = out + static_cast<size_t>(y) * 4 * W;
      for (size_t x = 0; x < W; ++x) {
        float c[3];
        colour(level0 + (static_cast<size_t>(y) * W + x) * spp, c);
        pix96to32(c, t1, t2, t3, static_cast<int>(x), row);
        // The encoded exponent byte serves as the marker: pix96to32 writes 255 for a saturated
        // pixel and 0 for a black one, and an ordinary pixel gets neither. Only marked pixels are
        // encoded a second time.
        const unsigned char e = row[3 * W + x];
        if (e != 255 && !(e == 0 && haveMinimum)) continue;
        const float g = e == 255 ? mx : mn;
        const float grey[3] = {g, g, g};
        pix96to32(grey, t1, t2, t3, static_cast<int>(x), row);
      }
    }
  });
  std::free(power);
  return h;
}

// Shared last step of deghost33 and Collapse. Unusable arguments give 0, not a negative code. The
// callable handed to WriteLevel0 leaves its floats as they are.
int Output(int nbProc, const float *adjustParam, int iMax, int jMax, int spp, int bpsOut, int bitDepthFusion,
           int rowOut, int rgb2bgr, const uint16_t *resultPyramid, float *minMaxMoy, unsigned char *resImage) {
  (void)adjustParam;
  if (iMax < 1 || jMax < 1 || spp < 1 || !resultPyramid || !resImage) return 0;
  // The RGBE branch ignores rowOut and rgb2bgr: its rows are always packed and its planes keep the
  // sample order.
  if (bpsOut == 32) {
    if (bitDepthFusion != 16) return pb::kWrongDepth;
    if (!minMaxMoy) return 0;
    return RgbeOutput(nbProc, iMax, jMax, spp, resultPyramid, minMaxMoy, resImage);
  }
  return pb::WriteLevel0(iMax, jMax, spp, bpsOut, bitDepthFusion, rowOut, rgb2bgr, resultPyramid, resImage,
                         [](float *) {});
}

}  // namespace

extern "C" {

// Blends a single level pair. The depth is tested first, so a wrong depth is reported as such even
// when the sizes are bad too.
VL_EXPORT int deghost22et23(int wFine, int hFine, int wCoarse, int hCoarse, int spp, int bitDepthFusion,
                            int bitDepthPoids, int is360, int readRows, FILE *weightFile, void *rowBuffer,
                            int weightOffset, int fineOffset, int coarseOffset, const void *weightPyramid,
                            const uint16_t *imagePyramid, uint16_t *resultPyramid) {
  if (bitDepthFusion != 16) return pb::kWrongDepth;
  if (!LevelSizes(wFine, hFine, wCoarse, hCoarse, spp, fineOffset, coarseOffset) || weightOffset < 0 ||
      !imagePyramid || !resultPyramid)
    return -1;
  return pb::BlendLevel(wFine, hFine, wCoarse, hCoarse, spp, bitDepthFusion, bitDepthPoids, is360, readRows,
                        weightFile, rowBuffer, static_cast<size_t>(weightOffset), static_cast<size_t>(fineOffset),
                        static_cast<size_t>(coarseOffset), weightPyramid, imagePyramid, resultPyramid);
}

// Passes no row runner, unlike the in-memory path of vl_deghost. That is why vl_deghost uses it
// for weights read from a file, where the rows share one file position.
VL_EXPORT int deghost22(int nLevels, int w, int h, int spp, int bpsOut, int bitDepthFusion, int bitDepthPoids,
                        int is360, const void *weightPyramid, FILE *weightFile, void *rowBuffer,
                        uint16_t *imagePyramid, void *resultPyramid) {
  (void)bpsOut;
  return pb::BlendImage(nLevels, w, h, spp, bitDepthFusion, bitDepthPoids, is360, weightPyramid, weightFile,
                        rowBuffer, imagePyramid, resultPyramid);
}

// Rebuilds one fine level inside resultPyramid, where both levels are found by their offsets. The
// constant 0.0f is the value Collapse supplies for each level.
VL_EXPORT int deghost31et32(int wFine, int hFine, int wCoarse, int hCoarse, int spp, int bitDepthFusion,
                            int is360, int fineOffset, int coarseOffset, uint16_t *resultPyramid) {
  if (bitDepthFusion != 16) return pb::kWrongDepth;
  if (!LevelSizes(wFine, hFine, wCoarse, hCoarse, spp, fineOffset, coarseOffset) || !resultPyramid) return -1;
  return pb::CollapseLevel(0.0f, wFine, hFine, wCoarse, hCoarse, spp, bitDepthFusion, is360,
                           static_cast<size_t>(fineOffset), static_cast<size_t>(coarseOffset), resultPyramid);
}

// Writes level 0 as it stands, so the levels must have been collapsed before. It runs on one
// thread.
VL_EXPORT int deghost33(const float *adjustParam, int iMax, int jMax, int spp, int bpsOut, int bitDepthFusion,
                        int rowOut, int rgb2bgr, const uint16_t *resultPyramid, float *minMaxMoy,
                        unsigned char *resImage) {
  return Output(1, adjustParam, iMax, jMax, spp, bpsOut, bitDepthFusion, rowOut, rgb2bgr, resultPyramid, minMaxMoy,
                resImage);
}

// Single-threaded form of deghost_internal::Collapse, which vl_deghost calls directly with its own
// thread count.
VL_EXPORT int deghost3(const float *adjustParam, int nLevels, int iMax, int jMax, int spp, int bpsOut,
                       int bitDepthFusion, int rowOut, int rgb2bgr, int is360, uint16_t *resultPyramid,
                       float *minMaxMoy, unsigned char *resImage) {
  return deghost_internal::Collapse(1, adjustParam, nLevels, iMax, jMax, spp, bpsOut, bitDepthFusion, rowOut, rgb2bgr,
                                    is360, resultPyramid, minMaxMoy, resImage);
}

}  // extern "C"

int deghost_internal::Collapse(int nbProc, const float *adjustParam, int nLevels, int iMax, int jMax, int spp,
                               int bpsOut, int bitDepthFusion, int rowOut, int rgb2bgr, int is360,
                               uint16_t *resultPyramid, float *minMaxMoy, unsigned char *resImage) {
  if (nLevels < 1) return 0;
  // These tests come before the collapse because it works in place: a refused call leaves the
  // pyramid as it was.
  if (bpsOut != 8 && bpsOut != 16 && bpsOut != 32) return -2;
  if (!resImage || (bpsOut == 32 && !minMaxMoy)) return -1;
  // The output callable reads level 0, so it has to run after the last level step. The ratio given
  // to BandedRows estimates the row length of any level: 6000 x 4000 with spp 3 gives 4.5, so a
  // level of 2000 rows counts as 9000 samples per row.
  return pb::Collapse(
      nLevels, iMax, jMax, spp, bitDepthFusion, is360, resultPyramid, [](int) { return 0.0f; },
      [&]() {
        return Output(nbProc, adjustParam, iMax, jMax, spp, bpsOut, bitDepthFusion, rowOut, rgb2bgr, resultPyramid,
                      minMaxMoy, resImage);
      },
      BandedRows{nbProc, static_cast<double>(iMax) * spp / jMax});
}
