// Image routines of the bilateral filter: the bordered copy that lets a filter window reach past
// the edges without tests, the sparse window sums, the 3 x 3 box smoothing that finishes every
// level, and a JPEG dump of an image for inspection.
#include <cstdlib>
#include <cstring>
#include <new>

#include "bilateral_internal.h"
#include "vantelo-core.h"
#include "vantelo-jpeg.h"

namespace {

// Mirror of an index about the first and the last position, the edge itself not repeated.
inline int Mirror(int v, int n) {
  // One reflection only, so v may lie at most n - 1 outside: with n = 5, -2 gives 2 and 6 gives 2
  // * 4 - 6 = 2. createOutsideImageBorders rejects wider borders before any index gets here.
  if (v < 0) return -v;
  if (v >= n) return 2 * (n - 1) - v;
  return v;
}

inline int Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Writes all (iMax + 2B) x (jMax + 2B) pixels of dst, source pixel (x, y) landing at (x + B, y +
// B). Border pixels are plain mirror copies at 8 bits; at 16 bits they are reflected through the
// edge value, which continues a brightness slope instead of folding it back.
template <typename T>
void FillBordered(int iMax, int jMax, int spp, int B, const T *src, T *dst) {
  const int maxVal = sizeof(T) == 1 ? 255 : 65535;
  const size_t srcRow = static_cast<size_t>(iMax) * spp;
  const size_t dstRow = static_cast<size_t>(iMax + 2 * B) * spp;
  for (int y = -B; y < jMax + B; ++y) {
    const int sy = Mirror(y, jMax);
    // Edge row of the point reflection: the first row for the top border, the last for the bottom.
    const int ey = y < 0 ? 0 : (y >= jMax ? jMax - 1 : y);
    T *out = dst + static_cast<size_t>(y + B) * dstRow;
    const T *in = src + static_cast<size_t>(sy) * srcRow;
    const T *edgeRow = src + static_cast<size_t>(ey) * srcRow;
    const bool vertical = y < 0 || y >= jMax;
    for (int x = -B; x < iMax + B; ++x) {
      T *o = out + static_cast<size_t>(x + B) * spp;
      int sx, ex;
      if (vertical) {
        // Above and below the image the column is clamped, not mirrored, so within a border row
        // all pixels of a corner repeat the value of the nearest image column.
        sx = ex = Clamp(x, 0, iMax - 1);
      } else {
        sx = Mirror(x, iMax);
        ex = x < 0 ? 0 : (x >= iMax ? iMax - 1 : x);
      }
      const T *m = in + static_cast<size_t>(sx) * spp;
      if (sizeof(T) == 1 || (!vertical && x >= 0 && x < iMax)) {
        std::memcpy(o, m, sizeof(T) * spp);
      } else {
        const T *e = (vertical ? edgeRow : in) + static_cast<size_t>(ex) * spp;
        // With edge 1000 and mirrored sample 1200 the border gets 800. Edge 100 and sample 300
        // would give -100, hence the clamp before the narrowing cast. The doubled 16-bit value
        // still fits an int.
        for (int s = 0; s < spp; ++s) o[s] = static_cast<T>(Clamp(2 * e[s] - m[s], 0, maxVal));
      }
    }
  }
}

}  // namespace

int createOutsideImageBorders(int iMax, int jMax, int spp, int bps, ImageWithBorder *img) {
  if (!img || !img->inputImage || iMax < 1 || jMax < 1 || spp < 1 || (bps != 8 && bps != 16))
    return -1;
  const int B = img->borderWidth;
  // The mirror reaches B pixels into the image from each side: beyond either side it would leave it.
  if (B < 0 || B >= iMax || B >= jMax) return -1;
  const size_t bytes = static_cast<size_t>(iMax + 2 * B) * static_cast<size_t>(jMax + 2 * B) * spp * (bps / 8);
  // The previous pointer is overwritten, so a struct that is used again must first go through
  // freeOutsideImageBorders, as bilateralFilter does at the end of each level.
  img->image = std::malloc(bytes);
  if (!img->image) return -4;
  img->mainImageHasBorders = true;
  if (bps == 8)
    FillBordered(iMax, jMax, spp, B, static_cast<const unsigned char *>(img->inputImage),
                 static_cast<unsigned char *>(img->image));
  else
    FillBordered(iMax, jMax, spp, B, static_cast<const uint16_t *>(img->inputImage),
                 static_cast<uint16_t *>(img->image));
  // Success is a positive row count, so callers must test for a negative result, not for nonzero.
  return jMax;
}

void freeOutsideImageBorders(ImageWithBorder *img) {
  if (!img) return;
  std::free(img->image);
  // Resetting the pointer makes a repeated call harmless: bilateralFilter releases the copy after
  // each level and the FilterScratch destructor calls this again.
  img->image = nullptr;
}

// The two unnamed float arrays are ignored; the weights come from the kernel entries alone.
void convolveFastSimple8(const unsigned char *inImgPtr, unsigned char *outImgPtr, int spp,
                         int rowStride, const float *, const float *, int numKernelEntries,
                         const KernelEntry *bilateralKernel) {
  ConvolveKernel(inImgPtr, outImgPtr, spp, rowStride, numKernelEntries, bilateralKernel);
}

void convolveFastSimple16(const uint16_t *inImgPtr, uint16_t *outImgPtr, int spp, int rowStride,
                          const float *, const float *, int numKernelEntries,
                          const KernelEntry *bilateralKernel) {
  ConvolveKernel(inImgPtr, outImgPtr, spp, rowStride, numKernelEntries, bilateralKernel);
}

extern "C" {

// Returns jMax on success, -1 for bad arguments and -2 for an unsupported sample depth. RunLevel
// calls the same smoothing inside its parallel region; this wrapper opens none.
VL_EXPORT int smoothImage3x3(const void *inImage, int iMax, int jMax, int spp, int bps,
                             void *outImage) {
  if (!inImage || !outImage || iMax < 1 || jMax < 1 || spp < 1) return -1;
  if (bps == 8)
    Smooth3x3Shared(static_cast<const unsigned char *>(inImage), iMax, jMax, spp,
              static_cast<unsigned char *>(outImage));
  else if (bps == 16)
    Smooth3x3Shared(static_cast<const uint16_t *>(inImage), iMax, jMax, spp,
              static_cast<uint16_t *>(outImage));
  else
    return -2;
  return jMax;
}

VL_EXPORT int saveTestImage(const char *name, int iMax, int jMax, int sppImg, int bpsImg,
                            const void *img) {
  if (!name || !img || iMax < 1 || jMax < 1 || (sppImg != 1 && sppImg != 3) ||
      (bpsImg != 8 && bpsImg != 16))
    return -1;
  const int dims[14] = {iMax, jMax, 3, 8, 100, 100, 0, 0, 0, 0, 0, 0, 0, 0};
  // Pixels already in the layout handed to the writer go out directly, without a copy.
  if (sppImg == 3 && bpsImg == 8)
    return VLwritejpg(name, 97, dims, iMax * 3, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr,
                      static_cast<const unsigned char *>(img));
  // Widened before multiplying, since 50000 x 50000 pixels would overflow an int.
  const size_t pixels = static_cast<size_t>(iMax) * jMax;
  unsigned char *copy = static_cast<unsigned char *>(std::malloc(pixels * 3));
  if (!copy) return -4;
  for (size_t p = 0; p < pixels; ++p)
    for (int s = 0; s < 3; ++s) {
      // A one-sample image yields the same index for all three s, which spreads its value over
      // three equal channels.
      const size_t idx = p * sppImg + (sppImg == 3 ? s : 0);
      // 16-bit samples keep their high byte: 65535 becomes 255, 256 becomes 1 and anything below
      // 256 becomes 0.
      copy[p * 3 + s] = bpsImg == 8 ? static_cast<const unsigned char *>(img)[idx]
                                    : static_cast<unsigned char>(static_cast<const uint16_t *>(img)[idx] >> 8);
    }
  const int rc = VLwritejpg(name, 97, dims, iMax * 3, nullptr, nullptr, nullptr, 0, nullptr, 0,
                            nullptr, copy);
  // The copy is released whether or not the write succeeded; the writer's code is passed on
  // unchanged.
  std::free(copy);
  return rc;
}

// Accepts any arguments, writes nothing and reports 0.
VL_EXPORT int dbgSaveTestImage(const char *, int, int, int, int, const void *) { return 0; }

}  // extern "C"
