// Argument checks, the RGBE display values, background fills and the 1:1 copies.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <new>

#include "colour_internal.h"

namespace vantelo_colour {

// The order of the tests decides which code a region with several faults returns: pointers and
// origin give VL_ERR_ARG first, then sizes and bitmap stride, then the sample format, then the
// image stride. An origin beyond the image passes, since the copies treat it as covering no
// pixels.
int CheckRegion(const Region &r, Layout layout, int samplesPerPixel, int bitsPerSample) {
  if (!r.bitmap || !r.image) return VL_ERR_ARG;
  if (r.viewX < 0 || r.viewY < 0) return VL_ERR_ARG;
  if (r.viewWidth < 0 || r.viewHeight < 0) return VL_ERR_DIM;
  // The limit of 1 << 24 is also the range in which a float holds every integer exactly, which
  // matters to the scaled copies because they convert sides to float.
  if (r.imageWidth < 1 || r.imageWidth > kMaxSide || r.imageHeight < 1 || r.imageHeight > kMaxSide)
    return VL_ERR_DIM;
  // Widened to 64 bits because 3 * viewWidth overflows an int above 715827882. A negative stride
  // fails here even for a view of width 0.
  if (static_cast<int64_t>(r.bitmapRowStride) < 3 * static_cast<int64_t>(r.viewWidth))
    return VL_ERR_DIM;
  if (layout == Layout::kInterleaved) {
    if (samplesPerPixel != 1 && samplesPerPixel != 3 && samplesPerPixel != 4) return VL_ERR_FORMAT;
    if (bitsPerSample != 8 && bitsPerSample != 16) return VL_ERR_FORMAT;
    // Both sides count samples, so a 16-bit image of 100 pixels with 3 samples needs a stride of
    // at least 300, which is 600 bytes.
    if (static_cast<int64_t>(r.imageRowStride) <
        static_cast<int64_t>(samplesPerPixel) * r.imageWidth)
      return VL_ERR_DIM;
  }
  return 1;
}

int CheckScale(float scale) {
  // The inverse is tested separately because a tiny positive scale such as 1e-39 is finite while 1
  // / scale overflows to infinity.
  if (!std::isfinite(scale) || !(scale > 0.0f) || !std::isfinite(1.0f / scale)) return VL_ERR_ARG;
  return 1;
}

// With mantissa 200 and lutValue 0.5 the product is 100: no exposure shows 100, exposure 100 shows
// 128, and exposure 50 gives 256, clamped to 255. A zero, negative or NaN exposure leaves the
// product unscaled.
unsigned char HdrDisplayValue(unsigned mantissa, float lutValue, float exposure) {
  double v = static_cast<double>(mantissa) * static_cast<double>(lutValue);
  if (exposure > 0.0f) v = v * 128.0 / static_cast<double>(exposure);
  // The range is tested before the cast because converting a double outside the range of the
  // target type is undefined.
  if (v >= 255.0) return 255;
  if (v > 0.0) return static_cast<unsigned char>(v);
  return 0;  // also NaN
}

// expLUT needs 256 entries, though entry 0 is not read. The allocation does not throw, so a
// shortage of memory reaches the caller as null.
std::unique_ptr<unsigned char[]> MakeHdrDisplayTable(const float *expLUT, float exposure) {
  std::unique_ptr<unsigned char[]> table(new (std::nothrow) unsigned char[256 * 256]);
  if (!table) return table;
  // new leaves the array uninitialised and the loop starts at exponent 1, so the black row has to
  // be written here.
  std::memset(table.get(), 0, 256);
  for (unsigned e = 1; e < 256; ++e)
    for (unsigned m = 0; m < 256; ++m) table[e * 256 + m] = HdrDisplayValue(m, expLUT[e], exposure);
  return table;
}

void FillBackground(unsigned char *bitmap, int stride, int width, int height) {
  if (width <= 0 || height <= 0) return;
  // Only the 3 * width pixel bytes of a row are set and the rest of the stride is kept, whereas
  // clearBitmap overwrites whole strides.
  for (int y = 0; y < height; ++y)
    std::memset(bitmap + static_cast<ptrdiff_t>(y) * stride, kBackground, 3 * static_cast<size_t>(width));
}

namespace {

// Rows and columns of the region that lie inside the image (0 when none).
void CoveredSize(const Region &r, int *rows, int *columns) {
  *rows = static_cast<int>(std::max<int64_t>(
      0, std::min<int64_t>(r.viewHeight, static_cast<int64_t>(r.imageHeight) - r.viewY)));
  *columns = static_cast<int>(std::max<int64_t>(
      0, std::min<int64_t>(r.viewWidth, static_cast<int64_t>(r.imageWidth) - r.viewX)));
}

// The 1:1 copy of an interleaved image with 1 or 2 bytes per sample: the first three samples of
// each pixel (the most significant byte of each, samples being little-endian), or the grey
// sample three times.
int CopyInterleaved(const Region &r, int spp, int bytesPerSample) {
  // Clearing the whole view first lets the loops below write covered pixels only; what lies
  // outside the image stays background. The last row is cleared over its full stride too, so the
  // buffer must hold viewHeight * bitmapRowStride bytes.
  clearBitmap(r.viewHeight, r.bitmapRowStride, r.bitmap);
  int rows, columns;
  // With viewX 90, viewWidth 50 and an image 100 wide, 10 columns are copied and the other 40 stay
  // background.
  CoveredSize(r, &rows, &columns);
  const size_t pixelBytes = static_cast<size_t>(spp) * bytesPerSample;
  const size_t rowBytes = static_cast<size_t>(r.imageRowStride) * bytesPerSample;
  // Offset of the most significant byte within a sample: 0 for 8-bit and 1 for 16-bit, so bytes 34
  // 12 (hex) show as 12.
  const int high = bytesPerSample - 1;
  for (int y = 0; y < rows; ++y) {
    const unsigned char *src =
        r.image + static_cast<size_t>(r.viewY + y) * rowBytes + static_cast<size_t>(r.viewX) * pixelBytes;
    unsigned char *dst = r.bitmap + static_cast<ptrdiff_t>(y) * r.bitmapRowStride;
    // Only this layout matches the bitmap byte for byte. Four-sample pixels go through the loop,
    // where the step of pixelBytes skips the fourth sample. memcpy requires that image and bitmap
    // do not overlap.
    if (spp == 3 && bytesPerSample == 1) {
      std::memcpy(dst, src, 3 * static_cast<size_t>(columns));
      continue;
    }
    for (int c = 0; c < columns; ++c, src += pixelBytes, dst += 3) {
      if (spp == 1) {
        dst[0] = dst[1] = dst[2] = src[high];
      } else {
        dst[0] = src[high];
        dst[1] = src[bytesPerSample + high];
        dst[2] = src[2 * bytesPerSample + high];
      }
    }
  }
  return 1;
}

int CopyParts(int viewWidth, int viewHeight, int imageWidth, int imageHeight, int viewX,
              int viewY, int bitmapRowStride, int imageRowStride, int samplesPerPixel,
              int bitsPerSample, unsigned char *bitmap, const unsigned char *image) {
  // The initialiser is positional and Region puts the strides before viewX and viewY, unlike the
  // parameters here; swapped ints would compile without complaint.
  const Region r{viewWidth, viewHeight, imageWidth, imageHeight, bitmapRowStride,
                 imageRowStride, viewX, viewY, bitmap, image};
  const int check = CheckRegion(r, Layout::kInterleaved, samplesPerPixel, bitsPerSample);
  if (check != 1) return check;
  // The check above limits the depth to 8 or 16, so the division gives exactly 1 or 2 bytes.
  return CopyInterleaved(r, samplesPerPixel, bitsPerSample / 8);
}

}  // namespace
}  // namespace vantelo_colour

using namespace vantelo_colour;

extern "C" {

// The product is formed in size_t, so a large bitmap does not overflow int.
VL_EXPORT void clearBitmap(int rows, int rowStride, unsigned char *bitmap) {
  if (!bitmap || rows <= 0 || rowStride <= 0) return;
  std::memset(bitmap, kBackground, static_cast<size_t>(rows) * static_cast<size_t>(rowStride));
}

// The format and its arguments are discarded, so the trace calls in the copies print nothing.
VL_EXPORT void printfj(const char *format, ...) { (void)format; }

// The offsets count from the red byte at position. For the planar rows read by copyBitmapPartsHdr
// they would be one, two and three image widths. The caller must keep position and each offset
// inside rgbe. A result of 0 can mean a black pixel or a null argument.
VL_EXPORT int getHdrPixels(int position, int greenOffset, int blueOffset, int exponentOffset,
                           float exposure, const unsigned char *rgbe, const float *expLUT) {
  if (!rgbe || !expLUT) return 0;
  const unsigned char *p = rgbe + position;
  const unsigned e = p[exponentOffset];
  if (e == 0) return 0;
  const uint32_t red = HdrDisplayValue(p[0], expLUT[e], exposure);
  const uint32_t green = HdrDisplayValue(p[greenOffset], expLUT[e], exposure);
  const uint32_t blue = HdrDisplayValue(p[blueOffset], expLUT[e], exposure);
  // Unsigned arithmetic keeps red << 24 defined for red of 128 and more. Shown values 1, 2, 3 pack
  // to 0x01020300, and the low byte is always 0.
  const uint32_t packed = red << 24 | green << 16 | blue << 8;
  int result;
  std::memcpy(&result, &packed, sizeof result);  // the bit pattern, red in the top byte
  return result;
}

VL_EXPORT int copyBitmapParts8Bits(int viewWidth, int viewHeight, int imageWidth,
                                   int imageHeight, int viewX, int viewY, int bitmapRowStride,
                                   int imageRowStride, int samplesPerPixel, unsigned char *bitmap,
                                   const unsigned char *image) {
  printfj("copyBitmapParts8Bits in");
  return CopyParts(viewWidth, viewHeight, imageWidth, imageHeight, viewX, viewY, bitmapRowStride,
                   imageRowStride, samplesPerPixel, 8, bitmap, image);
}

VL_EXPORT int copyBitmapParts16Bits(int viewWidth, int viewHeight, int imageWidth,
                                    int imageHeight, int viewX, int viewY, int bitmapRowStride,
                                    int imageRowStride, int samplesPerPixel,
                                    unsigned char *bitmap, const unsigned char *image) {
  printfj("copyBitmapParts16Bits in");
  return CopyParts(viewWidth, viewHeight, imageWidth, imageHeight, viewX, viewY, bitmapRowStride,
                   imageRowStride, samplesPerPixel, 16, bitmap, image);
}

VL_EXPORT int copyBitmapParts(int viewWidth, int viewHeight, int imageWidth, int imageHeight,
                              int viewX, int viewY, int bitmapRowStride, int imageRowStride,
                              int samplesPerPixel, int bitsPerSample, unsigned char *bitmap,
                              const unsigned char *image) {
  if (bitsPerSample == 16)
    return copyBitmapParts16Bits(viewWidth, viewHeight, imageWidth, imageHeight, viewX, viewY,
                                 bitmapRowStride, imageRowStride, samplesPerPixel, bitmap, image);
  // Other depths are refused here because the two wrappers pass a fixed 8 or 16 and could not
  // report them.
  if (bitsPerSample != 8) return VL_ERR_FORMAT;
  return copyBitmapParts8Bits(viewWidth, viewHeight, imageWidth, imageHeight, viewX, viewY,
                              bitmapRowStride, imageRowStride, samplesPerPixel, bitmap, image);
}

VL_EXPORT int copyBitmapPartsColorManaged(int viewWidth, int viewHeight, int imageWidth,
                                          int imageHeight, int viewX, int viewY,
                                          int bitmapRowStride, int imageRowStride,
                                          int samplesPerPixel, int bitsPerSample,
                                          unsigned char *bitmap, const unsigned char *image,
                                          const unsigned char *profileData, int profileLength,
                                          const char *outputProfilePath) {
  const int copied = copyBitmapParts(viewWidth, viewHeight, imageWidth, imageHeight, viewX, viewY,
                                     bitmapRowStride, imageRowStride, samplesPerPixel,
                                     bitsPerSample, bitmap, image);
  if (copied != 1) return copied;
  // The conversion runs in place over the whole view, background included, and always with 3
  // samples because the bitmap has 3 whatever the source had. If it fails, its error is returned
  // while the bitmap already holds the unconverted copy.
  return transformThruColorProfile(viewWidth, viewHeight, 3, bitmapRowStride, bitmap, bitmap,
                                   profileData, profileLength, outputProfilePath);
}

VL_EXPORT int copyBitmapPartsHdr(int viewWidth, int viewHeight, int imageWidth, int imageHeight,
                                 int viewX, int viewY, float exposure, int bitmapRowStride,
                                 int imageRowStride, unsigned char *bitmap,
                                 const unsigned char *image, const float *expLUT) {
  printfj("copyBitmapPartsHdr in");
  const Region r{viewWidth, viewHeight, imageWidth, imageHeight, bitmapRowStride,
                 imageRowStride, viewX, viewY, bitmap, image};
  // Tested separately because CheckRegion does not see expLUT, which the table builder
  // dereferences.
  if (!expLUT) return VL_ERR_ARG;
  const int check = CheckRegion(r, Layout::kRgbe, 0, 0);
  if (check != 1) return check;
  // Built before the bitmap is cleared, so a failed allocation leaves the bitmap untouched. Each
  // pixel then costs lookups instead of floating-point work.
  const auto shown = MakeHdrDisplayTable(expLUT, exposure);
  if (!shown) return VL_ERR_MEMORY;
  clearBitmap(viewHeight, bitmapRowStride, bitmap);
  int rows, columns;
  CoveredSize(r, &rows, &columns);
  const size_t w = static_cast<size_t>(imageWidth);
  for (int y = 0; y < rows; ++y) {
    // An image row is four planes of w bytes: red, green, blue, exponent. With w 100, viewX 10 and
    // viewY 2, red starts at byte 810 and the exponent at 1110. imageRowStride plays no part.
    const unsigned char *red = image + static_cast<size_t>(viewY + y) * 4 * w + viewX;
    const unsigned char *green = red + w, *blue = red + 2 * w, *exponent = red + 3 * w;
    unsigned char *dst = bitmap + static_cast<ptrdiff_t>(y) * bitmapRowStride;
    for (int c = 0; c < columns; ++c, dst += 3) {
      const unsigned char *row = shown.get() + exponent[c] * 256u;  // exponent 0: all zeros
      // The bitmap takes blue first, the reverse of the plane order.
      dst[0] = row[blue[c]];
      dst[1] = row[green[c]];
      dst[2] = row[red[c]];
    }
  }
  return 1;
}

}  // extern "C"
