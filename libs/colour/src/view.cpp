// The view entry: 1:1 views are redrawn whole; scaled views that scroll by less than their size
// keep the part that stays visible and draw only the uncovered strip.
#include <climits>
#include <cstring>
#include <new>

#include "colour_internal.h"

using namespace vantelo_colour;

namespace {

// Works in int64_t because the difference of two ints can need 33 bits; in that range the negation
// cannot overflow.
int64_t Magnitude(int64_t v) { return v < 0 ? -v : v; }

}  // namespace

extern "C" {

// Returns 1 once the view is drawn, or the code of the check or routine that refused it. previousX
// and previousY matter to scaled views alone: there the bitmap must still hold the view drawn for
// that origin at the same size, scale and exposure, because the kept part is moved and not drawn
// again.
VL_EXPORT int copyScaledBitmapFromBufferOptimized(
    int viewWidth, int viewHeight, int imageWidth, int imageHeight, int bitmapRowStride,
    int imageRowStride, float scale, float exposure, int samplesPerPixel, int bitsPerSample,
    int previousX, int previousY, int viewX, int viewY, unsigned char *bitmap,
    const unsigned char *image, const unsigned char *multiplyTable, const float *expLUT,
    const unsigned char *profileData, int profileLength, const char *outputProfilePath) {
  printfj("copyScaledBitmapFromBufferOptimized in");
  if (scale == 1.0f) {
    // An exponent table marks the image as RGBE, so the sample layout and the profile are not
    // passed on in this case.
    if (expLUT)
      return copyBitmapPartsHdr(viewWidth, viewHeight, imageWidth, imageHeight, viewX, viewY,
                                exposure, bitmapRowStride, imageRowStride, bitmap, image, expLUT);
    return copyBitmapPartsColorManaged(viewWidth, viewHeight, imageWidth, imageHeight, viewX,
                                       viewY, bitmapRowStride, imageRowStride, samplesPerPixel,
                                       bitsPerSample, bitmap, image, profileData, profileLength,
                                       outputProfilePath);
  }

  // Everything the renderer would refuse is refused before the bitmap is moved.
  const Region whole{viewWidth, viewHeight, imageWidth, imageHeight, bitmapRowStride,
                     imageRowStride, viewX, viewY, bitmap, image};
  const int check = CheckRegion(whole, expLUT ? Layout::kRgbe : Layout::kInterleaved,
                                samplesPerPixel, bitsPerSample);
  if (check != 1) return check;
  // The product table is required from here on; the 1:1 calls above have returned by now and work
  // without it.
  if (CheckScale(scale) != 1 || !multiplyTable) return VL_ERR_ARG;

  // Draws a strip of the view (w x h bitmap pixels at `at`) for the image origin (x, y), on the
  // background: a strip that reaches past the image shows background there, as a full redraw
  // would, and not what the moved bitmap left behind.
  auto render = [&](int w, int h, int64_t x, int64_t y, unsigned char *at) {
    FillBackground(at, bitmapRowStride, w, h);
    // The strip already holds background, so 1 reports it as drawn. Leaving here also keeps the
    // casts to int below in range, since an origin near INT_MAX plus the kept size can exceed it.
    if (x > INT_MAX || y > INT_MAX) return 1;  // beyond any image
    if (expLUT)
      return copyScaledBitmapFromBufferHdr(w, h, imageWidth, imageHeight, bitmapRowStride,
                                           imageRowStride, scale, exposure, static_cast<int>(x),
                                           static_cast<int>(y), at, image, multiplyTable, expLUT);
    return copyScaledBitmapFromBufferColorManaged(
        w, h, imageWidth, imageHeight, bitmapRowStride, imageRowStride, scale, samplesPerPixel,
        bitsPerSample, static_cast<int>(x), static_cast<int>(y), at, image, multiplyTable,
        profileData, profileLength, outputProfilePath);
  };

  // Widened before subtracting, because two ints far apart differ by more than an int can hold.
  const int64_t dy = static_cast<int64_t>(viewY) - previousY;
  const int64_t dx = static_cast<int64_t>(viewX) - previousX;
  const ptrdiff_t stride = bitmapRowStride;
  // A shift smaller than the view leaves at least one row to keep. With viewHeight 100, previousY
  // 40 and viewY 50, n is 10 and keep is 90: rows 10 to 99 move to 0 to 89, and the 10 rows from
  // row 90 are drawn for origin y 140.
  if (dy != 0 && Magnitude(dy) < viewHeight) {
    const int n = static_cast<int>(Magnitude(dy)), keep = viewHeight - n;
    if (dy > 0) {
      std::memmove(bitmap, bitmap + n * stride, static_cast<size_t>(keep) * stride);
      return render(viewWidth, n, viewX, static_cast<int64_t>(viewY) + keep, bitmap + keep * stride);
    }
    // From 50 back to 40, rows 0 to 89 move to 10 to 99 and the top 10 rows are drawn for viewY
    // itself. Source and target can overlap, which memmove allows and memcpy does not.
    std::memmove(bitmap + n * stride, bitmap, static_cast<size_t>(keep) * stride);
    return render(viewWidth, n, viewX, viewY, bitmap);
  }
  if (dx != 0 && Magnitude(dx) < viewWidth) {
    const int n = static_cast<int>(Magnitude(dx)), keep = viewWidth - n;
    // Kept columns are not contiguous in memory, so they move row by row at 3 bytes a pixel. With
    // viewWidth 200 and dx 15, 555 bytes of a row move left by 45, and columns 185 to 199 are
    // drawn.
    for (int y = 0; y < viewHeight; ++y) {
      unsigned char *row = bitmap + y * stride;
      if (dx > 0)
        std::memmove(row, row + 3 * n, 3 * static_cast<size_t>(keep));
      else
        std::memmove(row + 3 * n, row, 3 * static_cast<size_t>(keep));
    }
    if (dx > 0)
      return render(n, viewHeight, static_cast<int64_t>(viewX) + keep, viewY, bitmap + 3 * keep);
    return render(n, viewHeight, viewX, viewY, bitmap);
  }
  // Reached, for instance, when the origin has not changed. Nothing is reused, so the whole bitmap
  // is cleared, row padding included, and drawn again.
  clearBitmap(viewHeight, bitmapRowStride, bitmap);
  return render(viewWidth, viewHeight, viewX, viewY, bitmap);
}

// Draws the whole image at scale 1 and then reverses the rows in place. Success is reported as the
// number of row pairs swapped, not as 1, so a bitmap of one row gives 0.
VL_EXPORT int createDibDrawableBitmap(int width, int height, int imageRowStride,
                                      int bitmapRowStride, int samplesPerPixel, int bitsPerSample,
                                      float exposure, const unsigned char *multiplyTable,
                                      const float *expLUT, const unsigned char *profileData,
                                      int profileLength, const char *outputProfilePath,
                                      const unsigned char *image, unsigned char *bitmap) {
  const int drawn = copyScaledBitmapFromBufferOptimized(
      width, height, width, height, bitmapRowStride, imageRowStride, 1.0f, exposure,
      samplesPerPixel, bitsPerSample, 0, 0, 0, 0, bitmap, image, multiplyTable, expLUT,
      profileData, profileLength, outputProfilePath);
  if (drawn != 1) return drawn;
  const size_t rowBytes = static_cast<size_t>(bitmapRowStride);
  // A zero stride still asks for one byte. The nothrow form turns a failed allocation into a code,
  // so no exception leaves this C function.
  std::unique_ptr<unsigned char[]> spare(new (std::nothrow) unsigned char[rowBytes ? rowBytes : 1]);
  if (!spare) return VL_ERR_MEMORY;
  // With height 5, rows 0 and 4 and rows 1 and 3 trade places and row 2 stays. Whole strides are
  // copied, so padding travels with its row.
  for (int i = 0; i < height / 2; ++i) {
    unsigned char *top = bitmap + static_cast<ptrdiff_t>(i) * bitmapRowStride;
    unsigned char *bottom = bitmap + static_cast<ptrdiff_t>(height - 1 - i) * bitmapRowStride;
    std::memcpy(spare.get(), top, rowBytes);
    std::memcpy(top, bottom, rowBytes);
    std::memcpy(bottom, spare.get(), rowBytes);
  }
  return height / 2;
}

}  // extern "C"
