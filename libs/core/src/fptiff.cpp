// 32-bit floating-point TIFF: directory reading, pixels to row-planar RGBE, and writing an
// RGBE image as a one-strip uncompressed float RGB file.
#include "vantelo-core.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "buffers_internal.h"

// Log-luminance statistics of an RGBE image, from the tone-mapping library; left undefined here
// and resolved in every program, which links all the libraries.
extern "C" int logMinMaxMoy(int iMax0, int jMax0, float *lutE, unsigned char *bufHDR, float *lumParam);

namespace {

// Each constant repeats one byte, so the order in which the two mark bytes are combined does not
// matter when fp2rgbe compares them.
constexpr int kByteOrderII = 0x4949;
constexpr int kByteOrderMM = 0x4d4d;
// Directories followed at most; a chain that loops or runs on is cut there.
constexpr int kMaxDirectories = 64;

// Each byte is widened to unsigned before shifting: a top byte of 0x80 or more moved up 24 bits
// would not fit in a signed int.
inline uint32_t Le32(const unsigned char *p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
inline int Le16(const unsigned char *p) { return p[0] | (p[1] << 8); }
inline void PutLe16(unsigned char *p, int v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
inline void PutLe32(unsigned char *p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}
// The bits are copied with memcpy because reading a uint32_t through a float pointer would break
// the aliasing rules.
inline float FloatFromBits(uint32_t u) {
  float v;
  std::memcpy(&v, &u, 4);
  return v;
}
inline float DecodeFloat(const unsigned char *p, bool little) {
  const uint32_t u = little ? Le32(p)
                            : (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
                                  (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
  return FloatFromBits(u);
}

// Leaves the stream at the start of the file, which the callers rely on when they read the first
// bytes straight afterwards. Returns -1 when a seek fails, and the callers' length tests turn that
// into an error.
int64_t FileLength(FILE *f) {
  if (fseeko(f, 0, SEEK_END) != 0) return -1;
  const int64_t n = static_cast<int64_t>(ftello(f));
  return fseeko(f, 0, SEEK_SET) == 0 ? n : -1;
}

// Reads n bytes at pos when they lie inside the file.
bool ReadAt(FILE *f, int64_t length, int64_t pos, void *dst, size_t n) {
  // The bounds test comes before the seek because seeking past the end of a file can succeed. A
  // read of 0 bytes at a position inside the file succeeds too, which an empty directory needs.
  if (pos < 0 || pos + static_cast<int64_t>(n) > length) return false;
  return fseeko(f, static_cast<off_t>(pos), SEEK_SET) == 0 && std::fread(dst, 1, n, f) == n;
}

// Tag values are unsigned 32-bit but the info cells are int, so anything above INT_MAX is stored
// as INT_MAX instead of turning negative.
inline int ClampInt(uint32_t v) { return v > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(v); }

}  // namespace

extern "C" {

// A null stream or a short read gives 0.0f, which the caller cannot tell from a stored zero. Any
// byteOrder other than kByteOrderII is decoded as big-endian.
VL_EXPORT float readfloat(int byteOrder, FILE *f) {
  unsigned char b[4];
  if (!f || std::fread(b, 1, 4, f) != 4) return 0.0f;
  return DecodeFloat(b, byteOrder == kByteOrderII);
}

// The caller provides at least 13 cells, set to 0 beforehand, since 0 stands for "not found yet"
// and cells are only filled while they hold it. Once the header is accepted the result is 2 even
// if no directory could be read, so the cells themselves must be checked.
VL_EXPORT int getTiffInfo(const char *path, int *imageInfos) {
  FILE *f = path ? std::fopen(path, "rb") : nullptr;
  if (!f || !imageInfos) {
    if (f) std::fclose(f);
    return -1;
  }
  const int64_t length = FileLength(f);
  unsigned char head[8];
  if (length < 2 || std::fread(head, 1, 2, f) != 2) {
    std::fclose(f);
    return -2;
  }
  if (!(head[0] == 'I' && head[1] == 'I') && !(head[0] == 'M' && head[1] == 'M')) {
    std::fclose(f);
    return -2;
  }
  if (std::fread(head + 2, 1, 6, f) != 6 || Le16(head + 2) != 42) {
    std::fclose(f);
    return -3;
  }
  int *info = imageInfos;
  // The first non-zero value wins across the whole chain: a later directory cannot replace the
  // width of the first, but it can fill a cell the earlier ones left at 0.
  auto setOnce = [info](int cell, int value) {
    if (info[cell] == 0) info[cell] = value;
  };
  // First short stored at a tag's offset (0 when it lies outside the file).
  auto shortAt = [&](uint32_t offset) {
    unsigned char b[2];
    return ReadAt(f, length, offset, b, 2) ? Le16(b) : 0;
  };

  uint32_t visited[kMaxDirectories];
  int nVisited = 0;
  uint32_t next = Le32(head + 4);
  unsigned char *entries = nullptr;
  while (next != 0 && nVisited < kMaxDirectories) {
    bool seen = false;
    for (int i = 0; i < nVisited; ++i) seen = seen || visited[i] == next;
    if (seen) break;  // a directory chain that points back into itself
    visited[nVisited++] = next;
    unsigned char cnt[2];
    if (!ReadAt(f, length, next, cnt, 2)) break;
    const int count = Le16(cnt);
    const size_t bytes = static_cast<size_t>(count) * 12;
    // The extra 4 bytes hold the offset of the next directory and keep the request above zero for
    // a count of 0. If realloc fails, the old block is still held by entries and is freed after
    // the loop.
    unsigned char *grown = static_cast<unsigned char *>(std::realloc(entries, bytes + 4));
    if (!grown) break;
    entries = grown;
    // A directory cut short by the end of the file is read as far as it goes, without a next.
    const int64_t avail = length - (static_cast<int64_t>(next) + 2);
    // With a length of 100 and a directory at 60, 38 bytes remain after the count. Three entries
    // need 36 + 4, so the directory is not whole, yet 38 / 12 = 3 entries are still usable.
    const bool whole = avail >= static_cast<int64_t>(bytes) + 4;
    const int usable = whole ? count : static_cast<int>((avail < 0 ? 0 : avail) / 12);
    if (!ReadAt(f, length, static_cast<int64_t>(next) + 2, entries, static_cast<size_t>(usable) * 12 + (whole ? 4 : 0)))
      break;
    for (int i = 0; i < usable; ++i) {
      const unsigned char *e = entries + static_cast<size_t>(i) * 12;
      const int tag = Le16(e), type = Le16(e + 2);
      const uint32_t n = Le32(e + 4);
      // One or two shorts fit in the entry's 4-byte value field. Only the first is taken, because
      // reading all 4 bytes would mix in the second short or padding.
      const bool inlineShort = type == 3 && n <= 2;
      const uint32_t value = inlineShort ? static_cast<uint32_t>(Le16(e + 8)) : Le32(e + 8);
      switch (tag) {
        case 256: setOnce(0, ClampInt(value)); break;
        case 257: setOnce(1, ClampInt(value)); break;
        case 258:
          // Three shorts, as in RGB, do not fit in the entry, so value is then a file offset and
          // the first channel's depth is read there. The sample format below is handled the same
          // way.
          if (info[2] == 0) info[2] = (inlineShort || n == 1) ? ClampInt(value) : shortAt(value);
          break;
        case 277: setOnce(3, ClampInt(value)); break;
        case 282:
          if (info[4] == 0) {
            unsigned char rat[8];
            // A rational is two 32-bit numbers stored elsewhere in the file. The division drops
            // the fraction, so 725/10 gives 72, and a zero denominator leaves the cell at 0.
            if (ReadAt(f, length, value, rat, 8)) {
              const uint32_t num = Le32(rat), den = Le32(rat + 4);
              if (den > 0) info[4] = ClampInt(num / den);
            }
          }
          break;
        case 273: setOnce(5, ClampInt(value)); break;
        // This cell takes the entry's count, the byte length of the embedded ICC profile, rather
        // than its position.
        case 34675: setOnce(6, ClampInt(n)); break;
        case 278: setOnce(7, ClampInt(value)); break;
        case 279: setOnce(8, ClampInt(value)); break;
        case 284: setOnce(9, ClampInt(value)); break;
        case 274: setOnce(10, ClampInt(value)); break;
        case 259: setOnce(11, ClampInt(value)); break;
        case 339:
          if (info[12] == 0) info[12] = (inlineShort || n == 1) ? ClampInt(value) : shortAt(value);
          break;
        default: break;
      }
    }
    next = whole ? Le32(entries + bytes) : 0;
  }
  std::free(entries);
  std::fclose(f);
  return 2;
}

// Takes the cells filled by getTiffInfo and writes 4 * width * height bytes to rgbe. Returns 1 on
// success. On -1 the outputs are untouched; the other failures set the minimum and maximum but
// leave the mean as it was.
VL_EXPORT int fp2rgbe(const char *path, const int *imageInfos, float *minOut, float *maxOut, float *meanOut,
                      unsigned char *rgbe) {
  FILE *f = path ? std::fopen(path, "rb") : nullptr;
  if (!f) return -1;
  const int64_t length = FileLength(f);
  unsigned char bom[2] = {0, 0};
  const bool gotBom = length >= 2 && std::fread(bom, 1, 2, f) == 2;
  const int order = bom[0] | (bom[1] << 8);
  const int width = imageInfos ? imageInfos[0] : 0, height = imageInfos ? imageInfos[1] : 0;
  // The minimum set here is the search's starting value 1e11 times 256, so a failed call and an
  // image without positive luminance report the same pair, 2.56e13 and 0.
  auto fail = [&](int code) {
    *minOut = 2.56e13f;
    *maxOut = 0.0f;
    std::fclose(f);
    return code;
  };
  if (!gotBom || (order != kByteOrderII && order != kByteOrderMM)) return fail(-2);
  // Null imageInfos also ends here, since both sides were then taken as 0; the cells can be read
  // freely below.
  if (width <= 0 || height <= 0) return fail(-3);

  // Only what this reader can decode: one uncompressed, chunky strip of 32-bit floats.
  const int spp = imageInfos[3] == 0 ? 1 : imageInfos[3];  // samples per pixel default to 1
  const int bits = imageInfos[2];
  const int compression = imageInfos[11];
  const int rowsPerStrip = imageInfos[7];
  const int planar = imageInfos[9];
  const int sampleFormat = imageInfos[12];
  // A cell of 0 means the tag was absent and is accepted as the supported case, except for the bit
  // depth, which must be 32.
  if (spp < 1 || spp > 64 || bits != 32 || (compression != 0 && compression != 1) || (planar != 0 && planar != 1) ||
      (sampleFormat != 0 && sampleFormat != 3) || (rowsPerStrip > 0 && rowsPerStrip < height))
    return fail(-2);
  const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
  const size_t rowBytes = w * static_cast<size_t>(spp) * 4;
  const int64_t offset = imageInfos[5];
  // Compared by division: rowBytes * h can pass 2^64 for a crafted width, height and sample count.
  if (offset < 8 || offset > length || rowBytes > static_cast<uint64_t>(length - offset) / h) return fail(-2);
  // The size test above has already bounded rowBytes by the bytes left in the file, so a false
  // width cannot ask for a huge block.
  unsigned char *row = static_cast<unsigned char *>(std::malloc(rowBytes));
  if (!row) return fail(-4);
  if (fseeko(f, static_cast<off_t>(offset), SEEK_SET) != 0) {
    std::free(row);
    return fail(-2);
  }

  const bool little = order == kByteOrderII;
  // With 2 or 4 samples the last one is alpha, which is skipped.
  const int c = (spp == 2 || spp == 4) ? spp - 1 : spp;
  // Picks the first, middle and last colour sample: 0, 1, 2 for three or four samples, and 0, 0, 0
  // for one or two, which spreads grey over all three channels.
  const size_t ri = 0, gi = static_cast<size_t>((c - 1) / 2), bi = static_cast<size_t>(c - 1);
  float smallest = 1e11f, largest = 0.0f;
  double sum = 0.0;
  size_t count = 0;
  for (size_t y = 0; y < h; ++y) {
    // A short read fails the call, but the rows decoded before it stay in rgbe.
    if (std::fread(row, 1, rowBytes, f) != rowBytes) {
      std::free(row);
      return fail(-2);
    }
    // Each output row holds four planes of w bytes: R, G, B, then the exponent. With w = 4, row 1
    // starts at byte 16 and its exponents at 28.
    unsigned char *o = rgbe + y * 4 * w;
    for (size_t x = 0; x < w; ++x) {
      const unsigned char *p = row + x * static_cast<size_t>(spp) * 4;
      const float r = DecodeFloat(p + 4 * ri, little);
      const float g = DecodeFloat(p + 4 * gi, little);
      const float b = DecodeFloat(p + 4 * bi, little);
      float Y = 0.3f * r + 0.6f * g + 0.1f * b;
      if (!std::isfinite(Y)) Y = 0.0f;  // NaN or infinite samples count as black here
      if (Y > 0.0f && Y < smallest) smallest = Y;
      if (Y > largest) largest = Y;
      sum += Y;
      ++count;
      // Zeroing Y affects only the statistics; the encoder receives the samples as read.
      vl_px::EncodeRgbeFile(r, g, b, o + x, o + w + x, o + 2 * w + x, o + 3 * w + x);
    }
  }
  std::free(row);
  std::fclose(f);
  *minOut = smallest * 256.0f;
  *maxOut = largest * 256.0f;
  // The mean counts black pixels, whereas the minimum skips them. All three statistics carry the
  // same factor of 256.
  if (count > 0) *meanOut = static_cast<float>(sum * 256.0 / static_cast<double>(count));
  return 1;
}

// Returns the height on success and a negative code otherwise. A path that can be opened is
// truncated at once, so a later failure loses the file's earlier content.
VL_EXPORT int fp_save(const char *path, int width, int height, int normalise, const unsigned char *rgbe) {
  if (!path || !rgbe) return -2;
  if (width <= 0 || height <= 0) return -3;
  const uint64_t pixelBytes = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 12;
  const uint64_t dirOffset = 8 + pixelBytes;
  // Classic TIFF addresses everything with 32-bit offsets.
  if (dirOffset + 150 > 0xffffffffull) return -3;

  FILE *f = std::fopen(path, "wb");
  if (!f) return -2;
  // Only a regular file is removed after a failed write (never a device or pipe named by path).
  struct stat st;
  const bool regular = fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode);
  float lut[256];
  // Indexed by the exponent byte, this table serves both the statistics and the decoding below,
  // which keeps lo and hi on the same scale as the pixels.
  exp_lut_old(lut);

  float lo = 0.0f, scale = 1.0f;
  if (normalise) {
    float stats[6] = {0, 0, 0, 0, 0, 0};
    logMinMaxMoy(width, height, lut, const_cast<unsigned char *>(rgbe), stats);
    lo = static_cast<float>(std::exp(static_cast<double>(stats[0])));
    const float hi = static_cast<float>(std::exp(static_cast<double>(stats[4])));
    // Written as a negation so that a NaN range is caught along with a flat image; both are then
    // saved without normalising.
    if (!(hi - lo > 0.0f)) {
      normalise = 0;
      lo = 0.0f;
    } else {
      // Maps lo to 0 and hi to 1: with lo = 2 and hi = 6 the scale is 0.25 and a sample of 4
      // becomes 0.5. The limits come from luminance, so a single channel can fall outside them;
      // below 0 it is cut, above 1 it is kept.
      scale = 1.0f / (hi - lo);
    }
  }

  const size_t w = static_cast<size_t>(width);
  unsigned char *row = static_cast<unsigned char *>(std::malloc(w * 12));
  // From here on failures only clear ok, so that every path reaches the shared close and removal
  // at the end.
  bool ok = row != nullptr;
  unsigned char head[8] = {'I', 'I', 0, 0, 0, 0, 0, 0};
  PutLe16(head + 2, 42);
  PutLe32(head + 4, static_cast<uint32_t>(dirOffset));
  ok = ok && std::fwrite(head, 1, 8, f) == 8;
  for (int y = 0; ok && y < height; ++y) {
    const unsigned char *src = rgbe + static_cast<size_t>(y) * 4 * w;
    const unsigned char *pr = src, *pg = src + w, *pb = src + 2 * w, *pe = src + 3 * w;
    unsigned char *o = row;
    for (size_t x = 0; x < w; ++x) {
      float v[3] = {0.0f, 0.0f, 0.0f};
      // An exponent of 0 marks a black pixel, which stays exactly 0 whether or not the image is
      // normalised.
      const int e = pe[x];
      if (e != 0) {
        v[0] = static_cast<float>(pr[x]) * lut[e];
        v[1] = static_cast<float>(pg[x]) * lut[e];
        v[2] = static_cast<float>(pb[x]) * lut[e];
        if (normalise)
          for (float &c : v) {
            c = (c - lo) * scale;
            if (c < 0.0f) c = 0.0f;
          }
      }
      for (int k = 0; k < 3; ++k, o += 4) {
        // The float's bits are written low byte first whatever the host's order, to match the "II"
        // mark in the header.
        uint32_t u;
        std::memcpy(&u, &v[k], 4);
        PutLe32(o, u);
      }
    }
    ok = std::fwrite(row, 1, w * 12, f) == w * 12;
  }
  std::free(row);

  if (ok) {
    // The 150 bytes are the count (2), 11 entries of 12 (up to 134), the next offset (up to 138)
    // and two arrays of three shorts at 138 and 144. Adding an entry moves both arrays and changes
    // this size, the count and the limit tested at the top.
    unsigned char dir[150];
    std::memset(dir, 0, sizeof dir);
    const uint32_t d = static_cast<uint32_t>(dirOffset);
    PutLe16(dir, 11);
    struct Entry {
      int tag, type;
      uint32_t count, value;
    };
    // Width, height and rows per strip are LONG, so sides above 65535 stay exact.
    const Entry list[11] = {
        {256, 4, 1, static_cast<uint32_t>(width)}, {257, 4, 1, static_cast<uint32_t>(height)},
        {258, 3, 3, d + 138},                      {259, 3, 1, 1},
        {262, 3, 1, 2},                            {273, 4, 1, 8},
        {277, 3, 1, 3},                            {278, 4, 1, static_cast<uint32_t>(height)},
        {279, 4, 1, static_cast<uint32_t>(pixelBytes)}, {284, 3, 1, 1},
        {339, 3, 3, d + 144}};
    for (int i = 0; i < 11; ++i) {
      unsigned char *e = dir + 2 + 12 * i;
      PutLe16(e, list[i].tag);
      PutLe16(e + 2, list[i].type);
      PutLe32(e + 4, list[i].count);
      // A single short goes in the first two bytes of the value field, the rest staying 0 from the
      // memset. Three shorts take 6 bytes, so their entries hold the file offset of an array
      // instead.
      if (list[i].type == 3 && list[i].count == 1)
        PutLe16(e + 8, static_cast<int>(list[i].value));
      else
        PutLe32(e + 8, list[i].value);
    }
    // The next-directory offset (bytes 134..137) stays 0.
    for (int k = 0; k < 3; ++k) {
      // 32 bits and sample format 3, IEEE float, for each channel: the combination fp2rgbe
      // accepts.
      PutLe16(dir + 138 + 2 * k, 32);
      PutLe16(dir + 144 + 2 * k, 3);
    }
    ok = std::fwrite(dir, 1, sizeof dir, f) == sizeof dir;
  }
  // Buffered data may reach the disk only at close, so a full disk can first show up here.
  if (std::fclose(f) != 0) ok = false;
  if (!ok) {
    if (regular) std::remove(path);  // no half-written file is left behind
    return -2;
  }
  return height;
}

}  // extern "C"
