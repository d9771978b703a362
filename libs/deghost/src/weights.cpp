// Weight maps of the deghosting: one map per reference from its ghost-mask plane, box-smoothed,
// and the merged image's map as the complement of the references' maps.
#include "vantelo-deghost.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "deghost_internal.h"
#include "pyramid_blend.h"

namespace {

using vantelo_common::pyramid_blend::Load;
using vantelo_common::pyramid_blend::Store;

// Bits are packed from the highest down: bit 10 is 0x20 of byte 1. Nothing is padded between rows
// or planes, so a plane can start in the middle of a byte.
inline bool MaskBit(const char *mask, size_t b) {
  return (static_cast<unsigned char>(mask[b >> 3]) & (128u >> (b & 7))) != 0;
}

// Box mean of one map with running sums. With a separate scratch every row is smoothed along
// its length first, so that the column sums near the top and bottom edges read smoothed rows
// too; in place (scratch == map) only the rows the column pass writes are, and every sum sees the
// values already written before it (each write corrects the running sum it stays part of).
template <typename T>
int Smooth(int r, int w, int h, unsigned char *map, unsigned char *scratch, bool inPlace) {
  // A map too narrow for one full window is left unchanged. The return is not negative, so
  // vl_deghost carries on; its radius of 30 needs a width of at least 61.
  if (w <= 2 * r) return r;
  const float factor = 1.0f / static_cast<float>(2 * r + 1);
  const size_t W = static_cast<size_t>(w);
  // The mean is truncated: with r = 10, a sum of 1000 gives 47.
  auto mean = [factor](long long sum) { return static_cast<T>(static_cast<int>(static_cast<float>(sum) * factor)); };

  const int y0 = inPlace ? r : 0, y1 = inPlace ? h - r : h;
  for (int y = y0; y < y1; ++y) {
    const size_t row = static_cast<size_t>(y) * W;
    long long sum = 0;
    for (int i = 0; i <= 2 * r; ++i) sum += Load<T>(map, row + i);
    for (int x = r; x < w - r; ++x) {
      const T out = mean(sum);
      // The old value must be read before the store, since in place both address the same sample.
      const T old = Load<T>(map, row + x);
      Store<T>(scratch, row + x, out);
      // With r = 1, the row 0, 0, 90, 90 gives 30 at x = 1. In place the next sum is 30 + 90 + 90
      // and yields 70; with a scratch it is 180 and yields 60.
      if (inPlace) sum += static_cast<long long>(out) - old;
      if (x + r + 1 < w) sum += static_cast<long long>(Load<T>(map, row + x + r + 1)) - Load<T>(map, row + x - r);
    }
  }
  // The map is still unchanged here: the row pass wrote only to the scratch, or in place had no
  // rows to visit.
  if (h <= 2 * r) return w - r;

  // One running sum per column lets the column pass walk the image row by row.
  long long *col = static_cast<long long *>(std::calloc(W, sizeof(long long)));
  if (!col) return -4;
  for (int i = 0; i <= 2 * r; ++i)
    for (int x = r; x < w - r; ++x) col[x] += Load<T>(scratch, static_cast<size_t>(i) * W + x);
  for (int y = r; y < h - r; ++y) {
    const size_t row = static_cast<size_t>(y) * W;
    // The outer r columns are skipped in both passes. The row pass never fills them in a separate
    // scratch, so they must not be read, and the map keeps its own values there, as it does in the
    // top and bottom r rows.
    for (int x = r; x < w - r; ++x) {
      const T out = mean(col[x]);
      const T old = Load<T>(scratch, row + x);
      Store<T>(map, row + x, out);
      if (inPlace) col[x] += static_cast<long long>(out) - old;
      if (y + r + 1 < h)
        col[x] += static_cast<long long>(Load<T>(scratch, row + (static_cast<size_t>(r) + 1) * W + x)) -
                  Load<T>(scratch, row - static_cast<size_t>(r) * W + x);
    }
  }
  std::free(col);
  return w - r;
}

}  // namespace

// The first reference whose mask bit is set takes the full weight and ends the search. Later
// planes are not written for that pixel, so the buffer must be zeroed beforehand, as vl_deghost
// does. With bits set in planes 1 and 2, plane 0 gets 0, plane 1 gets 255 and plane 2 keeps its
// content.
void deghost_internal::ReferenceWeights(size_t plane, size_t p0, size_t p1, int bitDepthPoids, int cntExpo,
                                        const char *ghostMask, unsigned char *poidsBuffer) {
  for (size_t p = p0; p < p1; ++p)
    for (int e = 0; e < cntExpo; ++e) {
      const size_t at = static_cast<size_t>(e) * plane + p;
      if (MaskBit(ghostMask, at)) {
        if (bitDepthPoids == 8) poidsBuffer[at] = 255;
        else Store<uint16_t>(poidsBuffer, at, 65535);
        break;
      }
      if (bitDepthPoids == 8) poidsBuffer[at] = 0;
      else Store<uint16_t>(poidsBuffer, at, 0);
    }
}

// Must run after the smoothing, whose results it complements. Smoothed maps can overlap: 200 and
// 100 add up to 300, are held to 255 and leave 0 for the merged image. With kMax = 1 there are no
// references and it gets full weight everywhere.
void deghost_internal::MergedWeights(size_t plane, size_t p0, size_t p1, int bitDepthPoids, int kMax,
                                     unsigned char *poidsBuffer) {
  const int full = bitDepthPoids == 8 ? 255 : 65535;
  const size_t last = static_cast<size_t>(kMax - 1) * plane;
  for (size_t p = p0; p < p1; ++p) {
    int s = 0;
    // Stopping at full weight also keeps the sum below twice 65535, whatever kMax is.
    for (int k = 0; k < kMax - 1 && s < full; ++k) {
      const size_t at = static_cast<size_t>(k) * plane + p;
      s += bitDepthPoids == 8 ? poidsBuffer[at] : Load<uint16_t>(poidsBuffer, at);
    }
    if (s > full) s = full;
    if (bitDepthPoids == 8) poidsBuffer[last + p] = static_cast<unsigned char>(full - s);
    else Store<uint16_t>(poidsBuffer, last + p, static_cast<uint16_t>(full - s));
  }
}

extern "C" {

VL_EXPORT int adj1_32(int iMax, int jMax, int bitDepthPoids, int cntExpo, const char *ghostMask,
                      unsigned char *poidsBuffer) {
  if (bitDepthPoids != 8 && bitDepthPoids != 16) return 0;
  // Without a mask the call still returns jMax, with the buffer untouched.
  if (iMax < 1 || jMax < 1 || cntExpo < 1 || !ghostMask || !poidsBuffer) return jMax > 0 ? jMax : 0;
  const size_t plane = static_cast<size_t>(iMax) * static_cast<size_t>(jMax);
  deghost_internal::ReferenceWeights(plane, 0, plane, bitDepthPoids, cntExpo, ghostMask, poidsBuffer);
  return jMax;
}

VL_EXPORT int final_poids32(int iMax, int jMax, int bitDepthPoids, int kMax, unsigned char *poidsBuffer) {
  if (bitDepthPoids != 8 && bitDepthPoids != 16) return 0;
  if (iMax < 1 || jMax < 1 || kMax < 1 || !poidsBuffer) return 0;
  const size_t plane = static_cast<size_t>(iMax) * static_cast<size_t>(jMax);
  deghost_internal::MergedWeights(plane, 0, plane, bitDepthPoids, kMax, poidsBuffer);
  // The pixel count is held to the largest int.
  return static_cast<int>(plane > 2147483647u ? 2147483647u : plane);
}

VL_EXPORT int smooth_nosubsample(int radius, int iMax, int jMax, int bps, int positImage, char *workSmoothing,
                                 unsigned char *pImage) {
  if (bps != 8 && bps != 16) return 0;
  if (radius < 0 || iMax < 1 || jMax < 1 || positImage < 0 || !workSmoothing || !pImage) return -1;
  // positImage counts samples, not bytes, so it is doubled for 16-bit maps. The in-place test
  // compares the scratch with this shifted start, not with pImage.
  unsigned char *map = pImage + static_cast<size_t>(positImage) * (bps / 8);
  unsigned char *scratch = reinterpret_cast<unsigned char *>(workSmoothing);
  const bool inPlace = scratch == map;
  if (bps == 8) return Smooth<uint8_t>(radius, iMax, jMax, map, scratch, inPlace);
  return Smooth<uint16_t>(radius, iMax, jMax, map, scratch, inPlace);
}

}  // extern "C"
