// Exported JPEG readers: file information, ICC profile, whole-image decoding in the packed
// (red first) and display (blue first, padded rows) layouts, and in-memory thumbnails.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "described.h"
#include "jpegdecoder.h"
#include "vantelo-jpeg.h"

namespace {

// Every record handed to infojpg must have room for 72 ints, because the whole of it is cleared
// first.
constexpr int kInfoCells = 72;

using vljpeg::Decoder;
using vljpeg::Described;
using vljpeg::HeaderInfo;

// Opens path and reads its header; the file must still match infojpg's description.
int OpenDescribed(Decoder &dec, const char *path, HeaderInfo *header, Described *described) {
  if (!path) return VLJPEG_ERR_ARG;
  // A path without a remembered description is refused before the file is opened.
  if (!vljpeg::Recall(path, described)) return VLJPEG_ERR_CHANGED;
  int rc = dec.OpenFile(path);
  if (rc < 0) return rc;
  rc = dec.ReadHeader(false, header);
  if (rc < 0) return rc;
  // The caller sized its buffer from these three numbers, so with any difference the rows might
  // not fit. iccLength is left out: the header was read without its ICC chunks, so it is 0 here.
  if (header->width != described->width || header->height != described->height ||
      header->samples != described->samples)
    return VLJPEG_ERR_CHANGED;
  return 0;
}

// Compares and decodes through one open Decoder, so the header that was checked belongs to the
// file that is decoded. A negative rowStride asks for packed rows; the result is the row count or
// a negative code.
int DecodeFile(const char *path, long rowStride, bool blueFirst, unsigned char *dest) {
  if (!path || !dest) return VLJPEG_ERR_ARG;
  Decoder dec;
  HeaderInfo header;
  Described described;
  int rc = OpenDescribed(dec, path, &header, &described);
  if (rc < 0) return rc;
  // A colour row of 37 pixels has 111 samples, which is then the smallest stride accepted.
  const long rowSamples = static_cast<long>(header.width) * header.samples;
  if (rowStride < 0) rowStride = rowSamples;  // packed
  if (rowStride < rowSamples) return VLJPEG_ERR_ARG;
  return dec.Decode(dest, static_cast<size_t>(rowStride), blueFirst);
}

}  // namespace

extern "C" {

VLJPEG_API int infojpg(const char *path, int *imageInfos) {
  if (!imageInfos) return VLJPEG_ERR_ARG;
  // Cleared before the path is checked, so a call refused for a null path leaves zeros as well.
  std::memset(imageInfos, 0, kInfoCells * sizeof(int));
  if (!path) return VLJPEG_ERR_ARG;
  try {
    Decoder dec;
    HeaderInfo header;
    int rc = dec.OpenFile(path);
    if (rc == 0) rc = dec.ReadHeader(true, &header);
    if (rc < 0) {
      // An older description of this path must go, or a later decode could still be checked
      // against it.
      vljpeg::Forget(path);
      return rc;
    }
    imageInfos[0] = header.width;
    imageInfos[1] = header.height;
    imageInfos[2] = header.samples;
    imageInfos[3] = 8;
    imageInfos[4] = header.xDpi;
    imageInfos[5] = header.yDpi;
    imageInfos[6] = header.iccLength;
    imageInfos[18] = 0;
    vljpeg::Remember(path,
                     Described{header.width, header.height, header.samples, header.iccLength});
    return 8;
  } catch (const std::bad_alloc &) {
    // The cells may already be filled when memory runs out, so they are zeroed again.
    std::memset(imageInfos, 0, kInfoCells * sizeof(int));
    return VLJPEG_ERR_MEMORY;
  }
}

// The profile buffer must hold the byte count infojpg put in cell 6; a result of 0 means the file
// has no profile.
VLJPEG_API int jpg_profile(const char *path, unsigned char *profile) {
  if (!path || !profile) return VLJPEG_ERR_ARG;
  try {
    Described described;
    if (!vljpeg::Recall(path, &described)) return VLJPEG_ERR_CHANGED;
    Decoder dec;
    HeaderInfo header;
    int rc = dec.OpenFile(path);
    if (rc == 0) rc = dec.ReadHeader(true, &header);
    if (rc < 0) return rc;
    if (header.iccLength != described.iccLength) return VLJPEG_ERR_CHANGED;
    if (header.iccLength == 0) return 0;
    unsigned char *icc = nullptr;
    unsigned length = 0;
    rc = dec.ReadIcc(&icc, &length);
    if (rc < 0) return rc;
    // This length is what memcpy will copy, so it is checked as well as the header's. free accepts
    // null, so one branch serves both cases.
    if (!icc || length != static_cast<unsigned>(described.iccLength)) {
      std::free(icc);
      return VLJPEG_ERR_CHANGED;
    }
    std::memcpy(profile, icc, length);
    std::free(icc);
    return static_cast<int>(length);
  } catch (const std::bad_alloc &) {
    return VLJPEG_ERR_MEMORY;
  }
}

VLJPEG_API int VLreadjpgflat(const char *path, unsigned char *dest) {
  try {
    return DecodeFile(path, -1, false, dest);
  } catch (const std::bad_alloc &) {
    return VLJPEG_ERR_MEMORY;
  }
}

VLJPEG_API int VLreadjpg4dib(const char *path, int rowStride, unsigned char *dest) {
  // DecodeFile would take a negative stride as a request for packed rows, so it is stopped here.
  if (rowStride <= 0) return VLJPEG_ERR_ARG;
  try {
    return DecodeFile(path, rowStride, true, dest);
  } catch (const std::bad_alloc &) {
    return VLJPEG_ERR_MEMORY;
  }
}

// Meant for two calls: mode 1 reports the size and a stride and needs no dest, mode 2 takes width,
// height and stride back as input and decodes.
VLJPEG_API int vlread_jpg_thumbnail(const unsigned char *jpeg, int length, int mode, int *width,
                                    int *height, int *extra, int *rowStride, unsigned char *dest) {
  if (!jpeg || length <= 0 || !width || !height || !extra || !rowStride) return VLJPEG_ERR_ARG;
  if (mode != 1 && mode != 2) return VLJPEG_ERR_ARG;
  Decoder dec;
  HeaderInfo header;
  int rc = dec.OpenMemory(jpeg, static_cast<size_t>(length));
  if (rc == 0) rc = dec.ReadHeader(false, &header);
  if (rc < 0) return rc;
  // Thumbnails are always delivered as three samples, also from a greyscale file.
  const long long stride = (3LL * header.width + 3) / 4 * 4;
  // This bound also keeps 3 * header.width within int for the stride check below.
  if (stride * header.height > INT_MAX) return VLJPEG_ERR_SIZE;
  if (mode == 1) {
    *width = header.width;
    *height = header.height;
    *extra = header.samples;
    *rowStride = static_cast<int>(stride);
    return 1;
  }
  if (!dest) return VLJPEG_ERR_ARG;
  if (*width != header.width || *height != header.height) return VLJPEG_ERR_CHANGED;
  if (*rowStride < 3 * header.width) return VLJPEG_ERR_ARG;
  *extra = header.samples;
  return dec.Decode(dest, static_cast<size_t>(*rowStride), true, true);
}

}  // extern "C"
