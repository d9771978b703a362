// Internal to vantelo-deghost (not exported).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

// Luminance statistics of a row-planar RGBE image at the library's scale (256 times the file's):
// per pixel with an exponent byte E > 0, Y = ((54 R + 183 G + 19 B) >> 8) x 2^(E - 128). The mean
// takes every such pixel; the maximum those with 51 <= E <= 199; the minimum those of them with
// Y > 1e-7. Start values: minimum 1e11, maximum 0; the mean is 0 without any such pixel.
void hdrMinMax(int iMax, int jMax, const unsigned char *rgbe, float *pixMin, float *pixMax, float *pixMoy);

namespace deghost_internal {

// The bands ForBands cuts `total` items of `itemSize` samples into for nbProc threads (nbProc
// held to 1..32): no more than one per kMinBandSamples samples, so that the small levels of a
// pyramid do not pay for threads that would have next to nothing to do.
constexpr double kMinBandSamples = 1 << 18;
int BandCount(int nbProc, int total, double itemSize);

// Cuts [0, total) into BandCount consecutive bands (band i starts at total * i / bands) and runs
// body(begin, end) for each: band 0 on the calling thread, the others each on a joinable thread of
// their own, all finished before the return. A band whose thread cannot be started runs on the
// calling thread. The bands must write disjoint data, so the result does not depend on nbProc.
void ForBands(int nbProc, int total, double itemSize, const std::function<void(int begin, int end)> &body);

// Row runner of the shared pyramid blend and collapse: their level steps in row bands. A level of
// `rows` rows has about rows * samplesPerRowPerRow samples in each row (the levels keep the
// image's aspect).
struct BandedRows {
  int nbProc;
  double samplesPerRowPerRow;
  template <class Band>
  void operator()(int rows, Band band) const {
    ForBands(nbProc, rows, rows * samplesPerRowPerRow, [&](int y0, int y1) { band(y0, y1); });
  }
};

// The weight-map steps of adj1_32 and final_poids32 for pixels [p0, p1) of planes of `plane`
// pixels, so that disjoint pixel ranges can run at once.
void ReferenceWeights(size_t plane, size_t p0, size_t p1, int bitDepthPoids, int cntExpo, const char *ghostMask,
                      unsigned char *poidsBuffer);
void MergedWeights(size_t plane, size_t p0, size_t p1, int bitDepthPoids, int kMax, unsigned char *poidsBuffer);

// deghost3 with its level steps and its output in row bands on nbProc threads.
int Collapse(int nbProc, const float *adjustParam, int nLevels, int iMax, int jMax, int spp, int bpsOut,
             int bitDepthFusion, int rowOut, int rgb2bgr, int is360, uint16_t *resultPyramid, float *minMaxMoy,
             unsigned char *resImage);

}  // namespace deghost_internal
