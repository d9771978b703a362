// Radiance RGBE (".hdr") writing: the whole image with camera keys, or strip by strip.
#include "nothrow.h"
#include "vantelo-core.h"
#include "frame_diag.h"
#include "threading_internal.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace {

int g_writerThreads = 0;

// Rows wider than this cannot state their width in a run-length row header: they go flat.
constexpr int kMaxRunLengthWidth = 32767;

// Runs of 5..127 equal bytes become two bytes (128 + count, value); everything else goes into
// literals of at most 127 bytes (the literal that ends a plane may hold 128). Returns the coded
// length, never more than 2 * n.
size_t EncodePlane(const unsigned char *p, int n, unsigned char *out) {
  size_t o = 0;
  int F = 0, L = 0;
  auto literal = [&](int len) {
    out[o++] = static_cast<unsigned char>(len);
    std::memcpy(out + o, p + F, static_cast<size_t>(len));
    o += static_cast<size_t>(len);
    F += len;
    L = 0;
  };
  while (F < n) {
    const int j = F + L;
    if (j == n - 1) {
      literal(L + 1);
      break;
    }
    if (p[j] != p[j + 1]) {
      if (L == 127)
        literal(127);
      else
        ++L;
      continue;
    }
    int m = 1;
    while (m < 127 && j + m < n && p[j + m] == p[j]) ++m;
    if (m >= 5) {
      if (L > 0) literal(L);
      out[o++] = static_cast<unsigned char>(128 + m);
      out[o++] = p[j];
      F = j + m;
      L = 0;
    } else {
      L += m;
      if (L > 126)
        literal(127);
      else if (F + L >= n)
        literal(L);
    }
  }
  return o;
}

// Fixed-point text of a number as printf's "%.<digits>f" writes it in the C locale, whatever
// locale the process runs in.
std::string Fixed(double v, int digits) {
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, digits);
  return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string("0");
}

// Header text taken from a source photo: at most cap bytes up to the first zero, without line
// feeds or other control characters, which would end or break the header line.
std::string CleanText(const unsigned char *text, size_t cap) {
  std::string s;
  for (size_t i = 0; i < cap && text[i] != 0; ++i)
    if (text[i] >= 0x20 && text[i] != 0x7F) s.push_back(static_cast<char>(text[i]));
  return s;
}

std::string MetadataHeader(const int *exif, const char *profileName) {
  std::string h = "#?RADIANCE\n";
  if (exif) {
    const unsigned char *camera = reinterpret_cast<const unsigned char *>(exif + 23);
    const unsigned char *date = reinterpret_cast<const unsigned char *>(exif + 39);
    if (camera[0] != 0) h += "CAMERA=" + CleanText(camera, 64) + "\n";
    if (date[0] != 0) h += "CAPDATE=" + CleanText(date, 20) + "\n";
  }
  if (profileName) {
    const unsigned char first = static_cast<unsigned char>(profileName[0]);
    if (first >= 1 && first <= 127)
      h += "ICC_PROFILE=" + CleanText(reinterpret_cast<const unsigned char *>(profileName), 32) + "\n";
  }
  if (exif) {
    auto ratio = [&](int a, int b) { return static_cast<float>(exif[a]) / static_cast<float>(exif[b]); };
    if (exif[0] > 0 && exif[1] > 0) h += "SHUTTER=" + Fixed(ratio(0, 1), 6) + "\n";
    if (exif[2] > 0 && exif[3] > 0) h += "APERTURE=" + Fixed(ratio(2, 3), 2) + "\n";
    if (exif[5] > 0) h += "ISO=" + std::to_string(exif[5]) + "\n";
    if (exif[10] > 0 && exif[11] > 0) h += "FOCAL_LENGTH=" + Fixed(ratio(10, 11), 2) + "\n";
    if (exif[12] > 0) h += "35MM_EQUIV=" + std::to_string(exif[12]) + "\n";
    if (exif[13] > 0 && exif[14] > 0) h += "FOCAL_PLANE_XRESOLUTION=" + Fixed(ratio(13, 14), 2) + "\n";
    if (exif[15] > 0) h += "FOCAL_PLANE_RESOLUTIONUNIT=" + std::to_string(exif[15]) + "\n";
  }
  h += "Generated with Vantelo Studio 4.1 for Mac OS X\n";
  return h;
}

std::string Resolution(int width, int height) {
  return "FORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(height) + " +X " + std::to_string(width) + "\n";
}

// Writes rows of the row-planar image, flat above kMaxRunLengthWidth pixels, run-length coded
// otherwise. Returns 0, or the writers' failure code.
int WriteRows(std::FILE *f, const unsigned char *image, int width, int rows, int nThreads) {
  const size_t w = static_cast<size_t>(width);
  if (width > kMaxRunLengthWidth) {
    std::unique_ptr<unsigned char[]> flat(new (std::nothrow) unsigned char[4 * w]);
    if (!flat) return -4;
    for (int y = 0; y < rows; ++y) {
      const unsigned char *row = image + static_cast<size_t>(y) * 4 * w;
      for (size_t x = 0; x < w; ++x) {
        flat[4 * x] = row[x];
        flat[4 * x + 1] = row[w + x];
        flat[4 * x + 2] = row[2 * w + x];
        flat[4 * x + 3] = row[3 * w + x];
      }
      if (std::fwrite(flat.get(), 4, w, f) != w) {
        vl_diag(stdout, "vl_io_rgbe_write uncompressed failed on line %d\n", y);
        return -2;
      }
    }
    return 0;
  }
  // Chunks of a few rows are coded on threads of their own, each into a buffer of a small ring,
  // while this thread writes them out in row order: the file is the same whatever the thread
  // count, and the coding goes on while the file takes the bytes. A coded row is its 4-byte
  // header and four planes of at most 2 * width bytes each.
  const size_t rowCap = 4 + 8 * w;
  const int threads = rows > 1 ? vl_internal::ClampThreads(nThreads) : 1;
  const size_t perChunk = (size_t(1) << 19) / rowCap;
  const int chunk = static_cast<int>(perChunk < 1 ? 1 : (perChunk > 16 ? 16 : perChunk));
  const int chunks = (rows + chunk - 1) / chunk;
  const int slots = threads == 1 ? 1 : 2 * threads;
  std::unique_ptr<unsigned char[]> coded(new (std::nothrow) unsigned char[rowCap * chunk * static_cast<size_t>(slots)]);
  std::unique_ptr<size_t[]> lengths(new (std::nothrow) size_t[static_cast<size_t>(slots)]);
  if (!coded || !lengths) return -4;
  auto code = [&](int item, int slot) {
    unsigned char *o = coded.get() + rowCap * chunk * static_cast<size_t>(slot);
    size_t len = 0;
    const int end = std::min(rows, (item + 1) * chunk);
    for (int y = item * chunk; y < end; ++y) {
      const unsigned char *row = image + static_cast<size_t>(y) * 4 * w;
      o[len++] = 2;
      o[len++] = 2;
      o[len++] = static_cast<unsigned char>(width >> 8);
      o[len++] = static_cast<unsigned char>(width & 255);
      for (int c = 0; c < 4; ++c) len += EncodePlane(row + c * w, width, o + len);
    }
    lengths[slot] = len;
  };
  auto write = [&](int, int slot) {
    const size_t len = lengths[slot];
    return std::fwrite(coded.get() + rowCap * chunk * static_cast<size_t>(slot), 1, len, f) == len;
  };
  if (threads == 1) {
    for (int item = 0; item < chunks; ++item) {
      code(item, 0);
      if (!write(item, 0)) return -1;
    }
    return 0;
  }
  return vl_internal::InOrder(threads, chunks, slots, code, write) ? 0 : -1;
}

// Closes the file and folds a failure to flush its last bytes into the result.
int Finish(std::FILE *f, int rc, int rows) {
  const int closed = std::fclose(f);
  if (rc != 0) return rc;
  return closed == 0 ? rows : -1;
}

int WriteFile(std::FILE *f, const std::string &header, const unsigned char *image, int width, int rows,
              int nThreads) {
  static const size_t kBuffer = 1 << 20;
  std::setvbuf(f, nullptr, _IOFBF, kBuffer);
  if (!header.empty() && std::fwrite(header.data(), 1, header.size(), f) != header.size())
    return Finish(f, -1, 0);
  return Finish(f, WriteRows(f, image, width, rows, nThreads), rows);
}


}  // namespace

// Test hook (not exported): the writers' thread count, in place of the library's (0: the library's).
void vl_set_rgbe_writer_threads(int n) { g_writerThreads = n; }

// Test hook (not exported): the run-length coder on its own.
size_t vl_rgbe_encode_plane(const unsigned char *plane, int n, unsigned char *out) {
  return EncodePlane(plane, n, out);
}

extern "C" {

VL_EXPORT int vl_io_rgbe_write(const char *path, int width, int height, const int *exifBuf,
                               const float *primaries, const char *profileName,
                               const unsigned char *image) {
  (void)primaries;  // no PRIMARIES= line is written
  if (!path || width <= 0 || height < 0 || (height > 0 && !image)) return -1;
  return NoThrow([&] {
    const std::string header = MetadataHeader(exifBuf, profileName) + Resolution(width, height);
    std::FILE *f = std::fopen(path, "wb");
    if (!f) return -1;
    return WriteFile(f, header, image, width, height, g_writerThreads > 0 ? g_writerThreads : vl_internal::ThreadCount());
  });
}

VL_EXPORT int vl_write_strip_rgbe(const char *path, int stripIndex, int stripRows, int width,
                                  int height, const float *primaries, const unsigned char *rows) {
  (void)primaries;
  if (!path || stripIndex < 0 || stripRows < 0 || width <= 0 || height < 0) return -1;
  // A last strip given the full strip height is cut to the image; a strip past it writes nothing.
  const long long first = static_cast<long long>(stripIndex) * stripRows;
  long long n = stripRows;
  if (first + stripRows > height) n = height - first;
  if (n < 0) n = 0;
  if (n > 0 && !rows) return -1;
  return NoThrow([&] {
    std::string header;
    if (stripIndex == 0)
      header = "#?RADIANCE\n# Generated by Vantelo Studio v4.0\n" + Resolution(width, height);
    std::FILE *f = std::fopen(path, stripIndex == 0 ? "wb" : "ab");
    if (!f) return -1;
    return WriteFile(f, header, rows, width, static_cast<int>(n),
                     g_writerThreads > 0 ? g_writerThreads : vl_internal::ThreadCount());
  });
}

}  // extern "C"
