// Shared pieces of the display-bitmap routines: argument checks, the RGBE display table, the
// bilinear mix and the rectangle fill.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "vantelo-colour.h"

namespace vantelo_colour {

constexpr unsigned char kBackground = 196;
constexpr int kMaxSide = 1 << 24;

// What a routine reads and writes: the view in the bitmap and the image region behind it.
struct Region {
  int viewWidth, viewHeight;
  int imageWidth, imageHeight;
  int bitmapRowStride;
  int imageRowStride;  // bytes (8-bit) or samples (16-bit); unused for RGBE
  int viewX, viewY;
  unsigned char *bitmap;
  const unsigned char *image;
};

enum class Layout { kInterleaved, kRgbe };

// 1 when the region is sound for the layout, otherwise the code of the first fault. For
// interleaved images samplesPerPixel must be 1, 3 or 4 and bitsPerSample 8 or 16.
int CheckRegion(const Region &r, Layout layout, int samplesPerPixel, int bitsPerSample);

// 1 when scale is finite, positive and has a finite inverse, else -1.
int CheckScale(float scale);

// The shown byte of one RGBE channel: mantissa * lutValue (* 128 / exposure when exposure > 0),
// clamped to 0..255 and truncated. Computed in double with a division, so that a value equal
// to the exposure gives exactly 128.
unsigned char HdrDisplayValue(unsigned mantissa, float lutValue, float exposure);

// HdrDisplayValue for every (exponent, mantissa), at exponent * 256 + mantissa; exponent 0 is
// black. Null when it cannot be allocated.
std::unique_ptr<unsigned char[]> MakeHdrDisplayTable(const float *expLUT, float exposure);

// Sets a width x height rectangle of 3-byte pixels (rows stride bytes apart) to the background.
void FillBackground(unsigned char *bitmap, int stride, int width, int height);

// The neighbour row (column) used for interpolation: i + 1 while i is below size - 1 and below
// drawnLimit, otherwise i itself.
inline int Neighbour(int i, int size, int drawnLimit) {
  return (i < size - 1 && i < drawnLimit) ? i + 1 : i;
}

// One bilinear output byte through the product table T (a * 256 + b -> (a * b) >> 8) with 8-bit
// weights wx, wy. Sums are kept within a byte so that a caller's table can never send an index
// past its 65536 entries.
inline unsigned char MixThroughTable(const unsigned char *T, unsigned p00, unsigned p10,
                                     unsigned p01, unsigned p11, unsigned wx, unsigned wy) {
  unsigned s0 = T[(p00 << 8) | (255u - wx)] + T[(p10 << 8) | wx];
  unsigned s1 = T[(p01 << 8) | (255u - wx)] + T[(p11 << 8) | wx];
  if (s0 > 255u) s0 = 255u;
  if (s1 > 255u) s1 = 255u;
  const unsigned v = T[(s1 << 8) | wy] + T[(s0 << 8) | (255u - wy)];
  return static_cast<unsigned char>(v > 255u ? 255u : v);
}

}  // namespace vantelo_colour
