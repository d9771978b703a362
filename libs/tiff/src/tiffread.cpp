// Exported TIFF readers: page information, ICC profile, whole-image decoding in the packed
// (red first) and display (blue first, padded rows) layouts, and bands of rows.
#include <climits>
#include <cstring>
#include <new>
#include <string>

#include "described.h"
#include "tiffimage.h"
#include "vantelo-tiff.h"

namespace {

// infotif clears this many ints before anything else can fail, so the caller's record must be at
// least this long.
constexpr int kInfoCells = 72;

using vltiff::Layout;
using vltiff::Target;
using vltiff::TiffImage;

// The page number contains no newline, so the last newline always separates it from the path, and
// different pairs cannot share a key even if a path contains one.
std::string Key(const char *path, int page) {
  return std::string(path) + '\n' + std::to_string(page);
}

// The caller's idea of the image must be what this library delivers for the file.
bool Matches(const Layout &L, int width, int height, int samples, int bits) {
  // Signs are tested first, because a negative int would turn into a large unsigned value in the
  // comparison.
  return width > 0 && height > 0 && static_cast<uint32_t>(width) == L.width &&
         static_cast<uint32_t>(height) == L.height && samples == L.outSamples && bits == L.outBits;
}

// Shared by both whole-image readers. rowStride counts samples, not bytes, and a negative value
// asks for packed rows. std::bad_alloc is left to the exported callers, which keep it from
// crossing the C interface.
int Decode(const char *path, int page, int width, int height, long rowStride, int samples, int bits,
           bool blueFirst, unsigned char *dest) {
  if (!path || !dest) return VLTIFF_ERR_ARG;
  TiffImage image;
  int rc = image.Open(path, page);
  if (rc < 0) return rc;
  const Layout &L = image.layout();
  if (!Matches(L, width, height, samples, bits)) return VLTIFF_ERR_CHANGED;
  const long rowSamples = static_cast<long>(width) * samples;
  if (rowStride < 0) rowStride = rowSamples;
  if (rowStride < rowSamples) return VLTIFF_ERR_ARG;
  Target target;
  target.dest = dest;
  // Samples to bytes: a stride of 16 samples at 16 bits is 32 bytes per row.
  target.rowBytes = static_cast<size_t>(rowStride) * (bits / 8);
  target.blueFirst = blueFirst;
  rc = image.ReadRows(0, L.height, target);
  return rc < 0 ? rc : height;
}

}  // namespace

extern "C" {

VLTIFF_API int infotif(const char *path, int page, int *imageInfos) {
  if (!imageInfos) return VLTIFF_ERR_ARG;
  std::memset(imageInfos, 0, kInfoCells * sizeof(int));
  if (!path) return VLTIFF_ERR_ARG;
  try {
    TiffImage image;
    const int rc = image.Open(path, page);
    if (rc < 0) {
      // Drops any earlier length for this page, so that tif_profile refuses until infotif succeeds
      // again.
      vltiff::Forget(Key(path, page));
      return rc;
    }
    const Layout &L = image.layout();
    imageInfos[0] = static_cast<int>(L.width);
    imageInfos[1] = static_cast<int>(L.height);
    imageInfos[2] = L.outSamples;
    imageInfos[3] = L.outBits;
    imageInfos[4] = L.xDpi;
    imageInfos[5] = L.yDpi;
    imageInfos[6] = static_cast<int>(L.iccLength);
    imageInfos[7] = L.compression;
    imageInfos[10] = L.orientation;
    imageInfos[18] = 0;
    // Stored even when the length is 0, which lets tif_profile tell a page without a profile from
    // one that was not described.
    vltiff::Remember(Key(path, page), vltiff::Described{static_cast<int>(L.iccLength)});
    return L.outBits;
  } catch (const std::bad_alloc &) {
    // Remember or Key can run out of memory after the record is filled, so it is cleared again.
    std::memset(imageInfos, 0, kInfoCells * sizeof(int));
    return VLTIFF_ERR_MEMORY;
  }
}

// Reopens the file and compares its profile length with the remembered one before copying, since
// the buffer was sized from the earlier call.
VLTIFF_API int tif_profile(const char *path, int page, unsigned char *profile) {
  if (!path || !profile) return VLTIFF_ERR_ARG;
  try {
    vltiff::Described described;
    if (!vltiff::Recall(Key(path, page), &described)) return VLTIFF_ERR_CHANGED;
    TiffImage image;
    const int rc = image.Open(path, page);
    if (rc < 0) return rc;
    const Layout &L = image.layout();
    if (static_cast<int>(L.iccLength) != described.iccLength) return VLTIFF_ERR_CHANGED;
    if (L.iccLength == 0) return 0;
    // L.icc points into libtiff's own storage, so the copy has to happen while image is still
    // open.
    std::memcpy(profile, L.icc, L.iccLength);
    return static_cast<int>(L.iccLength);
  } catch (const std::bad_alloc &) {
    return VLTIFF_ERR_MEMORY;
  }
}

VLTIFF_API int VLreadtifflat(const char *path, int page, int width, int height, int samplesPerPixel,
                             int bitsPerSample, unsigned char *dest) {
  try {
    return Decode(path, page, width, height, -1, samplesPerPixel, bitsPerSample, false, dest);
  } catch (const std::bad_alloc &) {
    return VLTIFF_ERR_MEMORY;
  }
}

VLTIFF_API int VLreadtif4dib(const char *path, int page, int width, int height, int rowStride,
                             int samplesPerPixel, int bitsPerSample, unsigned char *dest) {
  // Decode takes a negative stride to mean packed rows, so it must be refused here; one that is
  // positive but too short is refused there.
  if (rowStride <= 0) return VLTIFF_ERR_ARG;
  try {
    return Decode(path, page, width, height, rowStride, samplesPerPixel, bitsPerSample, true, dest);
  } catch (const std::bad_alloc &) {
    return VLTIFF_ERR_MEMORY;
  }
}

// Unlike the whole-image readers it gets no image height, so only width, samples and bits are
// compared. stripeHeight may differ from rowsPerStripe, which just sets where the band starts.
VLTIFF_API int vl_read_strip_tif(const char *path, int page, int stripeIndex, int rowsPerStripe,
                                 int width, int stripeHeight, int samplesPerPixel,
                                 int bitsPerSample, unsigned char *dest) {
  if (!path || !dest || stripeIndex < 0 || rowsPerStripe <= 0 || stripeHeight <= 0)
    return VLTIFF_ERR_ARG;
  try {
    TiffImage image;
    int rc = image.Open(path, page);
    if (rc < 0) return rc;
    const Layout &L = image.layout();
    if (width <= 0 || static_cast<uint32_t>(width) != L.width || samplesPerPixel != L.outSamples ||
        bitsPerSample != L.outBits)
      return VLTIFF_ERR_CHANGED;
    // Widened before multiplying: 50000 x 50000 would not fit an int.
    const long long first = static_cast<long long>(stripeIndex) * rowsPerStripe;
    const long long last = first + stripeHeight;
    // The band is not shortened at the bottom edge. With height 100, stripe 6 of 16 rows starts at
    // 96, so the caller must ask for at most 4 rows.
    if (last > static_cast<long long>(L.height)) return VLTIFF_ERR_ARG;
    Target target;
    target.dest = dest;
    target.rowBytes = static_cast<size_t>(width) * samplesPerPixel * (bitsPerSample / 8);
    rc = image.ReadRows(static_cast<uint32_t>(first), static_cast<uint32_t>(last), target);
    return rc < 0 ? rc : stripeHeight;
  } catch (const std::bad_alloc &) {
    return VLTIFF_ERR_MEMORY;
  }
}

}  // extern "C"
