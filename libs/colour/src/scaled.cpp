// Scaled copies: every bitmap pixel is a bilinear mix of the four image pixels around the point
// it shows. One kernel serves every source layout (8-bit, 16-bit, RGBE) and every weighting
// (the product table, and the older double and shifted weights).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <new>

#include "colour_internal.h"

namespace vantelo_colour {
namespace {

// Interpolation position along one axis: the two image indices and the weight of the second,
// as an 8-bit weight and as a fraction.
struct Tap {
  int i0, i1;
  unsigned w;
  double f;
};

// Tap of the bitmap index `out` (already offset by the origin) for an image side of `size`.
// The index is kept inside the image: single-precision rounding can put the last point shown
// exactly on the far edge.
Tap MakeTap(int64_t out, float inverseScale, int size, int drawnLimit) {
  const float s = static_cast<float>(out) * inverseScale;
  const float whole = std::floor(s);
  int i = size - 1;
  float frac = 0.0f;
  if (whole <= static_cast<float>(size - 1)) {
    i = static_cast<int>(whole);
    frac = s - whole;
  }
  Tap t;
  t.i0 = i;
  t.i1 = Neighbour(i, size, drawnLimit);
  t.w = static_cast<unsigned>(static_cast<double>(frac) * 255.0);
  t.f = static_cast<double>(frac);
  return t;
}

// Number of bitmap pixels drawn along one axis: the integer part of
// min(imageSide * scale - origin, viewSide), at least 0.
int DrawnCount(int imageSide, float scale, int origin, int viewSide) {
  const float extent = static_cast<float>(imageSide) * scale - static_cast<float>(origin);
  const float n = std::min(extent, static_cast<float>(viewSide));
  return n > 0.0f ? static_cast<int>(n) : 0;
}

// ---- Sources: a row pointer, then the three shown bytes of a pixel of that row.

struct Source8 {
  const unsigned char *image;
  size_t rowBytes;
  int spp;
  const unsigned char *Row(int y) const { return image + static_cast<size_t>(y) * rowBytes; }
  void Pixel(const unsigned char *row, int x, unsigned char px[3]) const {
    const unsigned char *p = row + static_cast<size_t>(x) * spp;
    const int step = spp == 1 ? 0 : 1;
    px[0] = p[0];
    px[1] = p[step];
    px[2] = p[2 * step];
  }
};

struct Source16 {  // little-endian samples, high byte shown
  const unsigned char *image;
  size_t rowBytes;
  int spp;
  const unsigned char *Row(int y) const { return image + static_cast<size_t>(y) * rowBytes; }
  void Pixel(const unsigned char *row, int x, unsigned char px[3]) const {
    const unsigned char *p = row + 2 * static_cast<size_t>(x) * spp + 1;
    const int step = spp == 1 ? 0 : 2;
    px[0] = p[0];
    px[1] = p[step];
    px[2] = p[2 * step];
  }
};

struct SourceRgbe {  // blue, green, red display values
  const unsigned char *image;
  size_t width;
  const unsigned char *shown;  // MakeHdrDisplayTable
  const unsigned char *Row(int y) const { return image + static_cast<size_t>(y) * 4 * width; }
  void Pixel(const unsigned char *row, int x, unsigned char px[3]) const {
    const unsigned char *t = shown + row[3 * width + x] * 256u;
    px[0] = t[row[2 * width + x]];
    px[1] = t[row[width + x]];
    px[2] = t[row[x]];
  }
};

// ---- Weightings of the four neighbours (p00 at (x0, y0), p10 at (x1, y0), p01 at (x0, y1)).

struct TableMix {
  const unsigned char *table;
  unsigned char operator()(unsigned p00, unsigned p10, unsigned p01, unsigned p11, const Tap &x,
                           const Tap &y) const {
    return MixThroughTable(table, p00, p10, p01, p11, x.w, y.w);
  }
};

struct DoubleMix {
  unsigned char operator()(unsigned p00, unsigned p10, unsigned p01, unsigned p11, const Tap &x,
                           const Tap &y) const {
    const double top = p00 * (1.0 - x.f) + p10 * x.f;
    const double bottom = p01 * (1.0 - x.f) + p11 * x.f;
    const double v = top * (1.0 - y.f) + bottom * y.f;
    return static_cast<unsigned char>(v >= 255.0 ? 255 : (v > 0.0 ? v : 0));
  }
};

struct ShiftMix {
  unsigned char operator()(unsigned p00, unsigned p10, unsigned p01, unsigned p11, const Tap &x,
                           const Tap &y) const {
    const unsigned wx0 = static_cast<unsigned>((1.0 - x.f) * 255), wx1 = static_cast<unsigned>(x.f * 255);
    const unsigned wy0 = static_cast<unsigned>((1.0 - y.f) * 255), wy1 = static_cast<unsigned>(y.f * 255);
    const unsigned s0 = ((p00 * wx0) >> 8) + ((p10 * wx1) >> 8);
    const unsigned s1 = ((p01 * wx0) >> 8) + ((p11 * wx1) >> 8);
    const unsigned v = ((s0 * wy0) >> 8) + ((s1 * wy1) >> 8);
    return static_cast<unsigned char>(std::min(v, 255u));
  }
};

// The scaled drawing itself. limitToDrawn: a neighbour row (column) is used only while the row
// (column) is also below the number drawn, as the older copies do.
template <class Source, class Mix>
int DrawScaled(const Region &r, float scale, bool limitToDrawn, const Source &src, const Mix &mix) {
  const int rows = DrawnCount(r.imageHeight, scale, r.viewY, r.viewHeight);
  const int columns = DrawnCount(r.imageWidth, scale, r.viewX, r.viewWidth);
  if (rows <= 0 || columns <= 0) return 1;
  const float inverse = 1.0f / scale;
  const int unlimited = std::numeric_limits<int>::max();
  std::unique_ptr<Tap[]> xs(new (std::nothrow) Tap[columns]);
  if (!xs) return VL_ERR_MEMORY;
  for (int c = 0; c < columns; ++c)
    xs[c] = MakeTap(static_cast<int64_t>(r.viewX) + c, inverse, r.imageWidth,
                    limitToDrawn ? columns : unlimited);
  unsigned char a[3], b[3], c3[3], d[3];
  for (int y = 0; y < rows; ++y) {
    const Tap ty = MakeTap(static_cast<int64_t>(r.viewY) + y, inverse, r.imageHeight,
                           limitToDrawn ? rows : unlimited);
    const unsigned char *row0 = src.Row(ty.i0), *row1 = src.Row(ty.i1);
    unsigned char *dst = r.bitmap + static_cast<ptrdiff_t>(y) * r.bitmapRowStride;
    for (int c = 0; c < columns; ++c, dst += 3) {
      const Tap &tx = xs[c];
      src.Pixel(row0, tx.i0, a);
      src.Pixel(row0, tx.i1, b);
      src.Pixel(row1, tx.i0, c3);
      src.Pixel(row1, tx.i1, d);
      for (int k = 0; k < 3; ++k) dst[k] = mix(a[k], b[k], c3[k], d[k], tx, ty);
    }
  }
  return 1;
}

// Checks shared by the scaled copies; 1 when they may draw.
int CheckScaled(const Region &r, Layout layout, int spp, int bps, float scale,
                const unsigned char *table) {
  const int check = CheckRegion(r, layout, spp, bps);
  if (check != 1) return check;
  if (CheckScale(scale) != 1) return VL_ERR_ARG;
  return table ? 1 : VL_ERR_ARG;
}

// The scaled copy of an interleaved 8- or 16-bit image through the product table.
int ScaledInterleaved(const Region &r, float scale, int spp, int bps, const unsigned char *table) {
  const int check = CheckScaled(r, Layout::kInterleaved, spp, bps, scale, table);
  if (check != 1) return check;
  const size_t rowBytes = static_cast<size_t>(r.imageRowStride) * (bps / 8);
  if (bps == 16) return DrawScaled(r, scale, false, Source16{r.image, rowBytes, spp}, TableMix{table});
  std::printf("bm=%d,bf=%d,spp=%d\n", r.bitmapRowStride, r.imageRowStride, spp);
  return DrawScaled(r, scale, false, Source8{r.image, rowBytes, spp}, TableMix{table});
}

// The older copies of 3-sample 8-bit images.
template <class Mix>
int ScaledOlder(const Region &r, float scale, bool clearFirst, const Mix &mix,
                const unsigned char *table) {
  const int check = CheckScaled(r, Layout::kInterleaved, 3, 8, scale, table);
  if (check != 1) return check;
  if (clearFirst) clearBitmap(r.viewHeight, r.bitmapRowStride, r.bitmap);
  return DrawScaled(r, scale, true, Source8{r.image, static_cast<size_t>(r.imageRowStride), 3}, mix);
}

// Stands in for the product table where an older copy needs none (only its presence is checked).
const unsigned char kNoTable[1] = {0};

}  // namespace
}  // namespace vantelo_colour

using namespace vantelo_colour;

extern "C" {

VL_EXPORT int copyScaledBitmapFromBuffer8bits(int viewWidth, int viewHeight, int imageWidth,
                                              int imageHeight, int bitmapRowStride,
                                              int imageRowStride, float scale,
                                              int samplesPerPixel, int viewX, int viewY,
                                              unsigned char *bitmap, const unsigned char *image,
                                              const unsigned char *multiplyTable) {
  const Region r{viewWidth, viewHeight, imageWidth, imageHeight, bitmapRowStride, imageRowStride,
                 viewX, viewY, bitmap, image};
  return ScaledInterleaved(r, scale, samplesPerPixel, 8, multiplyTable);
}

VL_EXPORT int copyScaledBitmapFromBuffer16bits(int viewWidth, int viewHeight, int imageWidth,
                                               int imageHeight, int bitmapRowStride,
                                               int imageRowStride, float scale,
                                               int samplesPerPixel, int viewX, int viewY,
                                               unsigned char *bitmap, const unsigned char *image,
                                               const unsigned char *multiplyTable) {
  const Region r{viewWidth, viewHeight, imageWidth, imageHeight, bitmapRowStride, imageRowStride,
                 viewX, viewY, bitmap, image};
  return ScaledInterleaved(r, scale, samplesPerPixel, 16, multiplyTable);
}

VL_EXPORT int copyScaledBitmapFromBuffer(int viewWidth, int viewHeight, int imageWidth,
                                         int imageHeight, int bitmapRowStride,
                                         int imageRowStride, float scale, int samplesPerPixel,
                                         int bitsPerSample, int viewX, int viewY,
                                         unsigned char *bitmap, const unsigned char *image,
                                         const unsigned char *multiplyTable) {
  if (bitsPerSample == 16)
    return copyScaledBitmapFromBuffer16bits(viewWidth, viewHeight, imageWidth, imageHeight,
                                            bitmapRowStride, imageRowStride, scale,
                                            samplesPerPixel, viewX, viewY, bitmap, image,
                                            multiplyTable);
  if (bitsPerSample != 8) return VL_ERR_FORMAT;
  return copyScaledBitmapFromBuffer8bits(viewWidth, viewHeight, imageWidth, imageHeight,
                                         bitmapRowStride, imageRowStride, scale, samplesPerPixel,
                                         viewX, viewY, bitmap, image, multiplyTable);
}

VL_EXPORT int copyScaledBitmapFromBufferColorManaged(
    int viewWidth, int viewHeight, int imageWidth, int imageHeight, int bitmapRowStride,
    int imageRowStride, float scale, int samplesPerPixel, int bitsPerSample, int viewX, int viewY,
    unsigned char *bitmap, const unsigned char *image, const unsigned char *multiplyTable,
    const unsigned char *profileData, int profileLength, const char *outputProfilePath) {
  const int drawn = copyScaledBitmapFromBuffer(viewWidth, viewHeight, imageWidth, imageHeight,
                                               bitmapRowStride, imageRowStride, scale,
                                               samplesPerPixel, bitsPerSample, viewX, viewY,
                                               bitmap, image, multiplyTable);
  if (drawn != 1) return drawn;
  return transformThruColorProfile(viewWidth, viewHeight, 3, bitmapRowStride, bitmap, bitmap,
                                   profileData, profileLength, outputProfilePath);
}

VL_EXPORT int copyScaledBitmapFromBufferHdr(int viewWidth, int viewHeight, int imageWidth,
                                            int imageHeight, int bitmapRowStride,
                                            int imageRowStride, float scale, float exposure,
                                            int viewX, int viewY, unsigned char *bitmap,
                                            const unsigned char *image,
                                            const unsigned char *multiplyTable,
                                            const float *expLUT) {
  const Region r{viewWidth, viewHeight, imageWidth, imageHeight, bitmapRowStride, imageRowStride,
                 viewX, viewY, bitmap, image};
  if (!expLUT) return VL_ERR_ARG;
  const int check = CheckScaled(r, Layout::kRgbe, 0, 0, scale, multiplyTable);
  if (check != 1) return check;
  const auto shown = MakeHdrDisplayTable(expLUT, exposure);
  if (!shown) return VL_ERR_MEMORY;
  // The lower and right neighbours are bounded by the image only, as for interleaved images: a
  // bound by the number of rows drawn would drop the vertical interpolation of views scrolled
  // down (and of the strips a scroll draws), so that a pixel would depend on the view origin.
  return DrawScaled(r, scale, false, SourceRgbe{image, static_cast<size_t>(imageWidth), shown.get()},
                    TableMix{multiplyTable});
}

VL_EXPORT int copyScaledBitmapFromBufferUnOptimized(int viewWidth, int viewHeight,
                                                    int imageWidth, int imageHeight,
                                                    int bitmapRowStride, int imageRowStride,
                                                    float scale, int viewX, int viewY,
                                                    unsigned char *bitmap,
                                                    const unsigned char *image) {
  const Region r{viewWidth, viewHeight, imageWidth, imageHeight, bitmapRowStride, imageRowStride,
                 viewX, viewY, bitmap, image};
  return ScaledOlder(r, scale, true, DoubleMix{}, kNoTable);
}

VL_EXPORT int copyScaledBitmapFromBufferTest(int viewWidth, int viewHeight, int imageWidth,
                                             int imageHeight, int bitmapRowStride,
                                             int imageRowStride, float scale, int viewX,
                                             int viewY, unsigned char *bitmap,
                                             const unsigned char *image) {
  const Region r{viewWidth, viewHeight, imageWidth, imageHeight, bitmapRowStride, imageRowStride,
                 viewX, viewY, bitmap, image};
  return ScaledOlder(r, scale, true, ShiftMix{}, kNoTable);
}

VL_EXPORT int copyScaledBitmapFromBufferTest2(int viewWidth, int viewHeight, int imageWidth,
                                              int imageHeight, int bitmapRowStride,
                                              int imageRowStride, float scale, int viewX,
                                              int viewY, unsigned char *bitmap,
                                              const unsigned char *image,
                                              const unsigned char *multiplyTable) {
  const Region r{viewWidth, viewHeight, imageWidth, imageHeight, bitmapRowStride, imageRowStride,
                 viewX, viewY, bitmap, image};
  return ScaledOlder(r, scale, true, TableMix{multiplyTable}, multiplyTable);
}

VL_EXPORT int copyScaledBitmapFromBufferSlightlyOptimized(int viewWidth, int viewHeight,
                                                          int imageWidth, int imageHeight,
                                                          int bitmapRowStride, int imageRowStride,
                                                          float scale, int viewX, int viewY,
                                                          unsigned char *bitmap,
                                                          const unsigned char *image) {
  const Region r{viewWidth, viewHeight, imageWidth, imageHeight, bitmapRowStride, imageRowStride,
                 viewX, viewY, bitmap, image};
  return ScaledOlder(r, scale, false, DoubleMix{}, kNoTable);
}

}  // extern "C"
