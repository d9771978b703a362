// Photoshop documents: size, resolution, ICC profile and EXIF position, and the merged RGB
// pixels of 8-, 16- (interleaved RGB/BGR) and 32-bit (row-planar RGBE) files.
//
// Every size read from the file is checked against the file's length before anything is
// allocated or copied: a truncated or crafted file gives an error code, never a read or write
// outside a buffer.
#include "vantelo-core.h"

#include <sys/types.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "buffers_internal.h"

namespace {

// Largest width or height a document may have: version 1, and version 2 (large document).
constexpr int kPsdMaxSide = 30000;
constexpr int kPsbMaxSide = 300000;
// imageInfos[10] holds this for a large document: its layer-and-mask length is 8 bytes wide and
// its run-length row counts 4 bytes.
constexpr int kLargeDocument = 64;
constexpr int kPsdMaxChannels = 56;

struct File {
  FILE *f = nullptr;
  int64_t length = 0;
  explicit File(const char *path) {
    if (!path) return;
    f = std::fopen(path, "rb");
    if (!f) return;
    if (fseeko(f, 0, SEEK_END) == 0) length = static_cast<int64_t>(ftello(f));
    if (length < 0 || fseeko(f, 0, SEEK_SET) != 0) length = 0;
  }
  ~File() {
    if (f) std::fclose(f);
  }
  bool Read(void *dst, size_t n) { return std::fread(dst, 1, n, f) == n; }
  bool Seek(int64_t pos) { return pos >= 0 && pos <= length && fseeko(f, static_cast<off_t>(pos), SEEK_SET) == 0; }
  int64_t Tell() { return static_cast<int64_t>(ftello(f)); }
};

inline int Be16(const unsigned char *p) { return (p[0] << 8) | p[1]; }
inline uint32_t Be32(const unsigned char *p) { return static_cast<uint32_t>(sget4(p)); }
inline uint64_t Be64(const unsigned char *p) { return (static_cast<uint64_t>(Be32(p)) << 32) | Be32(p + 4); }

// What the header and resource walk found. Offsets are file positions.
struct PsdLayout {
  int channels = 0, height = 0, width = 0, depth = 0;
  bool large = false;  // version 2
  int64_t layerSection = 0;  // the layer and mask section starts here
  bool haveIcc = false;
  int64_t iccPos = 0;
  uint32_t iccSize = 0;
};

// Reads the header and walks the image resources, storing into infos (when given) as it goes.
// Returns 0 or the error code of getPsdInfo.
int ParsePsd(File &file, int *infos, PsdLayout &out) {
  unsigned char h[26];
  if (!file.Read(h, 4)) return -1;
  if (std::memcmp(h, "8BPS", 4) != 0) return -2;
  if (!file.Read(h + 4, 22)) return -2;
  const int version = Be16(h + 4);
  if (version != 1 && version != 2) return -2;
  out.large = version == 2;
  const int channels = Be16(h + 12);
  if (channels < 3) return -3;
  const uint32_t height = Be32(h + 14), width = Be32(h + 18);
  const int depth = Be16(h + 22);
  const uint32_t maxSide = out.large ? kPsbMaxSide : kPsdMaxSide;
  if (channels > kPsdMaxChannels || height < 1 || width < 1 || height > maxSide || width > maxSide) return -2;
  out.channels = channels;
  out.height = static_cast<int>(height);
  out.width = static_cast<int>(width);
  out.depth = depth;
  if (infos) {
    infos[3] = channels;
    infos[1] = out.height;
    infos[0] = out.width;
    infos[2] = depth;
    // A version-1 document leaves the cell as the caller set it.
    if (out.large) infos[10] = kLargeDocument;
  }
  if (Be16(h + 24) != 3) return -3;

  unsigned char len[4];
  if (!file.Read(len, 4)) return -2;
  const int64_t resLenPos = 26 + 4 + static_cast<int64_t>(Be32(len));
  if (resLenPos + 4 > file.length || !file.Seek(resLenPos) || !file.Read(len, 4)) return -2;
  const int64_t start = resLenPos + 4;
  const int64_t end = start + static_cast<int64_t>(Be32(len));
  if (end > file.length || end > INT_MAX) return -2;
  out.layerSection = end;
  if (infos) infos[7] = static_cast<int>(end);

  int64_t pos = start;
  while (pos < end) {
    // Signature, id and the name's length byte; a resource needs at least 12 bytes.
    unsigned char r[8];
    if (end - pos < 12 || !file.Seek(pos) || !file.Read(r, 7)) break;
    if (std::memcmp(r, "8BIM", 4) != 0) break;
    const int id = Be16(r + 4);
    // The name is a Pascal string padded to an even length (2 bytes when empty).
    const int64_t nameBytes = (static_cast<int64_t>(r[6]) + 2) & ~static_cast<int64_t>(1);
    const int64_t sizePos = pos + 6 + nameBytes;
    if (sizePos + 4 > end || !file.Seek(sizePos) || !file.Read(len, 4)) return -2;
    const uint32_t size = Be32(len);
    const int64_t dataPos = sizePos + 4;
    if (dataPos + static_cast<int64_t>(size) > end) return -2;
    if (id == 1039 && !out.haveIcc) {
      // Only the first profile counts, so that its size and the bytes copied always agree.
      out.haveIcc = true;
      out.iccPos = dataPos;
      out.iccSize = size;
      if (infos) infos[6] = static_cast<int>(size);
    } else if (id == 1058) {
      if (infos) infos[8] = static_cast<int>(dataPos);
    } else if (id == 1005 && infos && size >= 2) {
      unsigned char res[10];
      const size_t n = size >= 10 ? 10 : 2;
      if (file.Read(res, n)) {
        infos[4] = Be16(res);
        if (n == 10) infos[5] = Be16(res + 8);
      }
    }
    pos = dataPos + size + (size & 1);
  }
  return 0;
}

// Where the image data starts: the compression word follows the layer and mask section, whose
// length is 8 bytes wide in a large document. Returns the position of the compression word, or
// -1 when the section does not fit in the file.
int64_t CompressionPosition(File &file, int64_t layerSection, bool large) {
  unsigned char buf[8];
  const size_t lenBytes = large ? 8 : 4;
  if (!file.Seek(layerSection) || !file.Read(buf, lenBytes)) return -1;
  const uint64_t len = large ? Be64(buf) : Be32(buf);
  const int64_t after = layerSection + static_cast<int64_t>(lenBytes);
  if (len > static_cast<uint64_t>(file.length - after)) return -1;
  return after + static_cast<int64_t>(len);
}

// Bytes of one plane of the declared size.
int64_t PlaneBytes(int width, int height, int depth) {
  return (static_cast<int64_t>(width) * depth + 7) / 8 * height;
}

// Whether the file can hold the pixels its header declares, so that no caller allocates for an
// image the file cannot contain: raw planes must be present in full; for run-length data the
// row-count table must fit, and what follows it must be enough for the planes (PackBits expands
// at most 128-fold).
bool PixelDataFits(File &file, const PsdLayout &layout) {
  const int64_t compressionPos = CompressionPosition(file, layout.layerSection, layout.large);
  unsigned char buf[2];
  if (compressionPos < 0 || !file.Seek(compressionPos) || !file.Read(buf, 2)) return false;
  const int64_t dataStart = compressionPos + 2;
  const int64_t plane = PlaneBytes(layout.width, layout.height, layout.depth);
  if (Be16(buf) == 1) {
    const int64_t table = static_cast<int64_t>(layout.channels) * layout.height * (layout.large ? 4 : 2);
    if (dataStart + table >= file.length) return false;
    return file.length - dataStart - table >= 3 * plane / 128;
  }
  return dataStart + 3 * plane <= file.length;
}

// PackBits: n in 0..127 copies n + 1 literal bytes, -127..-1 repeats the next byte 1 - n
// times, -128 is skipped. Fills dst completely from *in; false when the input ends first.
bool UnpackBits(const unsigned char *&in, const unsigned char *end, unsigned char *dst, size_t size) {
  size_t filled = 0;
  while (filled < size) {
    if (in >= end) return false;
    const int n = static_cast<signed char>(*in++);
    if (n >= 0) {
      const size_t count = static_cast<size_t>(n) + 1;
      if (static_cast<size_t>(end - in) < count) return false;
      const size_t take = count < size - filled ? count : size - filled;
      std::memcpy(dst + filled, in, take);
      in += count;
      filled += take;
    } else if (n != -128) {
      if (in >= end) return false;
      const size_t count = static_cast<size_t>(1 - n);
      const size_t take = count < size - filled ? count : size - filled;
      std::memset(dst + filled, *in++, take);
      filled += take;
    }
  }
  return true;
}

}  // namespace

// Hook for the tests: the PackBits decoder on a memory block (not exported).
bool vl_psd_unpackbits(const unsigned char *in, size_t inSize, unsigned char *dst, size_t size, size_t *used) {
  const unsigned char *p = in;
  const bool ok = UnpackBits(p, in + inSize, dst, size);
  if (used) *used = static_cast<size_t>(p - in);
  return ok;
}

extern "C" {

VL_EXPORT int getPsdInfo(const char *path, int *imageInfos) {
  File file(path);
  if (!file.f || !imageInfos) return -1;
  PsdLayout layout;
  const int rc = ParsePsd(file, imageInfos, layout);
  if (rc < 0) return rc;
  if (!PixelDataFits(file, layout)) return -2;
  return imageInfos[7];
}

VL_EXPORT int psd_profile(const char *path, unsigned char *buffer) {
  File file(path);
  if (!file.f) return -1;
  PsdLayout layout;
  const int rc = ParsePsd(file, nullptr, layout);
  if (rc < 0) return rc;
  if (!layout.haveIcc || layout.iccSize == 0) return 0;
  if (!buffer || !file.Seek(layout.iccPos) || !file.Read(buffer, layout.iccSize)) return -1;
  return static_cast<int>(layout.iccSize);
}

VL_EXPORT float morder2float(const unsigned char *p) {
  const uint32_t u = (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
                     (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
  float v;
  std::memcpy(&v, &u, 4);
  return v;
}

VL_EXPORT int load_psd(int order, const char *path, const int *imageInfos, int rowLength, void *out) {
  if (!imageInfos) return -1;
  const int width = imageInfos[0], height = imageInfos[1], depth = imageInfos[2], channels = imageInfos[3];
  if (depth != 8 && depth != 16 && depth != 32) return -1;
  File file(path);
  if (!file.f) return -1;
  const bool large = imageInfos[10] == kLargeDocument;
  const int maxSide = large ? kPsbMaxSide : kPsdMaxSide;
  if (width < 1 || height < 1 || width > maxSide || height > maxSide || channels < 3 || channels > kPsdMaxChannels ||
      !out)
    return -1;
  if (depth != 32 && static_cast<int64_t>(rowLength) < 3 * static_cast<int64_t>(width)) return -1;

  // The widths asked for must be the file's own: a large document read with the version-1
  // widths, or the reverse, would take lengths and row counts from the wrong bytes.
  unsigned char head[6];
  if (!file.Read(head, 6)) return -1;
  if (std::memcmp(head, "8BPS", 4) != 0 || Be16(head + 4) != (large ? 2 : 1)) return -2;

  const int64_t layerSection = imageInfos[7];
  if (!file.Seek(layerSection)) {
    std::fprintf(stderr, "load_psd fseek %d failed \n", imageInfos[7]);
    return -1;
  }
  unsigned char buf[4];
  const int64_t compressionPos = CompressionPosition(file, layerSection, large);
  if (compressionPos < 0 || !file.Seek(compressionPos) || !file.Read(buf, 2)) return -1;
  const int compression = Be16(buf);
  const int64_t dataStart = compressionPos + 2;
  const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);

  if (depth == 32) {
    if (compression != 0) {
      std::fprintf(stderr, "load_psd rle %d not supported for 32-bit PSD\n", compression);
      return -2;
    }
    const int64_t plane = static_cast<int64_t>(w * h * 4);
    if (dataStart + 3 * plane > file.length) return -1;
    unsigned char *rows = static_cast<unsigned char *>(std::malloc(3 * w * 4));
    if (!rows) return -1;
    unsigned char *rgbe = static_cast<unsigned char *>(out);
    for (size_t y = 0; y < h; ++y) {
      for (int p = 0; p < 3; ++p) {
        const int64_t at = dataStart + p * plane + static_cast<int64_t>(y * w * 4);
        if (!file.Seek(at) || !file.Read(rows + static_cast<size_t>(p) * w * 4, w * 4)) {
          std::free(rows);
          return -1;
        }
      }
      unsigned char *o = rgbe + y * 4 * w;
      for (size_t x = 0; x < w; ++x) {
        const float r = morder2float(rows + 4 * x);
        const float g = morder2float(rows + w * 4 + 4 * x);
        const float b = morder2float(rows + 2 * w * 4 + 4 * x);
        vl_px::EncodeRgbeFile(r, g, b, o + x, o + w + x, o + 2 * w + x, o + 3 * w + x);
      }
    }
    std::free(rows);
    return height;
  }

  // Only raw (0) and PackBits (1) data can be read; ZIP-compressed data would be taken for
  // pixels.
  if (compression > 1) return -2;
  const size_t bytes = static_cast<size_t>(depth / 8);
  const size_t planeBytes = w * h * bytes;
  // Sizes are checked against what the file holds before the plane buffer is allocated: raw
  // planes must be present in full, and packed data expands at most 128-fold.
  int64_t packedStart = 0;
  size_t rest = 0;
  if (compression == 1) {
    // Skip the row byte counts of every channel (2 bytes each, 4 in a large document).
    packedStart = dataStart + static_cast<int64_t>(channels) * static_cast<int64_t>(h) * (large ? 4 : 2);
    if (packedStart >= file.length || !file.Seek(packedStart)) return -1;
    rest = static_cast<size_t>(file.length - packedStart);
    if (rest < 3 * planeBytes / 128) return -2;
  } else {
    if (dataStart + 3 * static_cast<int64_t>(planeBytes) > file.length) return -1;
    if (!file.Seek(dataStart)) return -1;
  }
  unsigned char *planeBuf = static_cast<unsigned char *>(std::malloc(planeBytes));
  if (!planeBuf) return -4;
  unsigned char *packed = nullptr;
  const unsigned char *cursor = nullptr, *packedEnd = nullptr;
  int rc = height;
  if (compression == 1) {
    packed = static_cast<unsigned char *>(std::malloc(rest));
    if (!packed) {
      std::free(planeBuf);
      return -4;
    }
    if (!file.Read(packed, rest)) {
      std::free(planeBuf);
      std::free(packed);
      return -3;
    }
    cursor = packed;
    packedEnd = packed + rest;
  }

  for (int p = 2; p >= 0 && rc > 0; --p) {
    if (compression == 1) {
      if (!UnpackBits(cursor, packedEnd, planeBuf, planeBytes)) rc = -2;
    } else if (!file.Read(planeBuf, planeBytes)) {
      rc = -1;
    }
    if (rc < 0) break;
    const size_t s = static_cast<size_t>(order <= 0 ? p : 2 - p);
    for (size_t y = 0; y < h; ++y) {
      const unsigned char *src = planeBuf + y * w * bytes;
      if (bytes == 1) {
        unsigned char *o = static_cast<unsigned char *>(out) + y * static_cast<size_t>(rowLength) + s;
        for (size_t x = 0; x < w; ++x) o[3 * x] = src[x];
      } else {
        uint16_t *o = static_cast<uint16_t *>(out) + y * static_cast<size_t>(rowLength) + s;
        for (size_t x = 0; x < w; ++x)
          o[3 * x] = static_cast<uint16_t>((static_cast<unsigned>(src[2 * x]) << 8) | src[2 * x + 1]);
      }
    }
  }
  std::free(planeBuf);
  std::free(packed);
  return rc;
}

VL_EXPORT int extract_profile(const char *name, unsigned char *buffer) { return -2; }

}  // extern "C"
