// Radiance RGBE (".hdr") reading: header, camera keys, pixels into the row-planar RGBE image,
// point-sampled previews, and the exponent tables that decode RGBE samples.
#include "nothrow.h"
#include "vantelo-core.h"
#include "frame_diag.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

// Widest row that a run-length row header can state (its third byte stays below 128).
constexpr int kMaxRunLengthWidth = 32767;
// Header text kept per line; longer lines are still consumed whole and count as one line.
constexpr size_t kKeptLineChars = 4096;
// No real header line comes near this; an endless one (a device, a damaged file) ends the scan.
constexpr size_t kMaxLineBytes = 1 << 20;

const float kDefaultPrimaries[8] = {0.648431f, 0.330856f, 0.321152f, 0.597871f,
                                    0.155886f, 0.066044f, 0.3101f,   0.3162f};

// Buffered byte source over a file opened by the caller; the header and the pixels both come
// through it so that they share one position.
class Source {
 public:
  explicit Source(std::FILE *f) : f_(f), buf_(1 << 16) {}

  int Get() {
    if (pos_ == len_ && !Fill()) return EOF;
    return buf_[pos_++];
  }
  // Copies n bytes; false when the file ends first.
  bool Read(unsigned char *dst, size_t n) {
    while (n > 0) {
      if (pos_ == len_ && !Fill()) return false;
      size_t k = len_ - pos_;
      if (k > n) k = n;
      std::memcpy(dst, buf_.data() + pos_, k);
      pos_ += k;
      dst += k;
      n -= k;
    }
    return true;
  }
  // Makes at least n bytes available without consuming them; false when the file is shorter.
  bool Peek(unsigned char *dst, size_t n) {
    if (len_ - pos_ < n) {
      std::memmove(buf_.data(), buf_.data() + pos_, len_ - pos_);
      len_ -= pos_;
      pos_ = 0;
      while (len_ < n) {
        const size_t got = std::fread(buf_.data() + len_, 1, buf_.size() - len_, f_);
        if (got == 0) return false;
        len_ += got;
        consumed_ += static_cast<long long>(got);
      }
    }
    std::memcpy(dst, buf_.data() + pos_, n);
    return true;
  }
  // Bytes consumed so far from the start of the file.
  long long Consumed() const { return consumed_ - static_cast<long long>(len_ - pos_); }

  // One header line, line feed included; only the first kKeptLineChars are kept. False at the
  // end of the file when no byte was read, and for a line longer than kMaxLineBytes.
  bool Line(std::string &line) {
    line.clear();
    size_t n = 0;
    for (;;) {
      const int c = Get();
      if (c == EOF) return n > 0;
      if (++n > kMaxLineBytes) return false;
      if (line.size() < kKeptLineChars) line.push_back(static_cast<char>(c));
      if (c == '\n') return true;
    }
  }

 private:
  bool Fill() {
    len_ = std::fread(buf_.data(), 1, buf_.size(), f_);
    pos_ = 0;
    consumed_ += static_cast<long long>(len_);
    return len_ > 0;
  }
  std::FILE *f_;
  std::vector<unsigned char> buf_;
  size_t pos_ = 0, len_ = 0;
  long long consumed_ = 0;
};

struct FileCloser {
  std::FILE *f;
  ~FileCloser() {
    if (f) std::fclose(f);
  }
};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

const char *SkipSpace(const char *p, const char *end) {
  while (p < end && IsSpace(*p)) ++p;
  return p;
}

// Decimal integer as "%d" takes it (leading blanks, optional sign), without depending on the
// locale and refusing values that do not fit an int.
bool ParseInt(const char *&p, const char *end, int &out) {
  p = SkipSpace(p, end);
  if (p < end && *p == '+') ++p;
  long long v = 0;
  const auto r = std::from_chars(p, end, v);
  if (r.ec != std::errc() || v < INT_MIN || v > INT_MAX) return false;
  p = r.ptr;
  out = static_cast<int>(v);
  return true;
}

// Floating-point number as "%f" takes it, always with a decimal point whatever the process
// locale says.
bool ParseFloat(const char *&p, const char *end, float &out) {
  p = SkipSpace(p, end);
  if (p < end && *p == '+') {
    if (end - p > 1 && *(p + 1) == '-') return false;
    ++p;
  }
  const auto r = std::from_chars(p, end, out, std::chars_format::general);
  if (r.ec != std::errc()) return false;
  p = r.ptr;
  return true;
}

bool StartsWith(const std::string &s, const char *key) { return s.compare(0, std::strlen(key), key) == 0; }

// "-Y <height> +X <width>"; any other form, or a size that is not positive, reads as 0 x 0.
void ParseResolution(const std::string &line, int &width, int &height) {
  width = height = 0;
  const char *p = line.data(), *end = line.data() + line.size();
  int h = 0, w = 0;
  if (end - p < 2 || p[0] != '-' || p[1] != 'Y') return;
  p += 2;
  if (!ParseInt(p, end, h)) return;
  p = SkipSpace(p, end);
  if (end - p < 2 || p[0] != '+' || p[1] != 'X') return;
  p += 2;
  if (!ParseInt(p, end, w)) return;
  if (w <= 0 || h <= 0) return;
  width = w;
  height = h;
}

// Reads header lines up to and including the blank line, handing each to onLine, then the
// resolution line. Returns the number of lines before the resolution line, or -1 when the file
// ends first.
template <class OnLine>
int ScanHeader(Source &src, std::string &resolution, OnLine onLine) {
  std::string line;
  int count = 0;
  for (;;) {
    if (!src.Line(line)) return -1;
    if (count < INT_MAX) ++count;
    onLine(line);
    if (rgbe_end_of_header(line.c_str(), static_cast<int>(line.size()))) break;
  }
  if (!src.Line(resolution)) return -1;
  return count;
}

// The fewest bytes a row of this width can occupy in a file this reader accepts: run-length
// coded planes need two bytes per 127 samples at best, flat rows four bytes per pixel.
unsigned long long MinRowBytes(int width) {
  const unsigned long long flat = 4ull * static_cast<unsigned>(width);
  if (width > kMaxRunLengthWidth) return flat;
  const unsigned long long rle = 4 + 4 * 2 * ((static_cast<unsigned>(width) + 126) / 127);
  return rle < flat ? rle : flat;
}

// Text of a header key up to its line feed, at most cap bytes, the rest of the cap bytes zero: a
// text that fills its cells has no terminating zero (its readers stop at cap bytes, as the
// writer does); returns the number of bytes taken.
size_t CopyKeyText(const std::string &line, size_t keyLen, unsigned char *dst, size_t cap) {
  std::memset(dst, 0, cap);
  size_t n = 0;
  for (size_t i = keyLen; i < line.size() && n < cap; ++i) {
    const char c = line[i];
    if (c == '\n' || c == '\0') break;
    dst[n++] = static_cast<unsigned char>(c);
  }
  return n;
}

// Decimal value of the header as a fraction over 100 (values >= 1) or 100 over a denominator.
void StoreFraction(float v, int *num, int *den) {
  if (v >= 1.0f) {
    const float scaled = v * 100;
    if (!(scaled < 2147483648.0f)) return;
    *num = static_cast<int>(scaled);
    *den = 100;
  } else if (v > 0.0f) {
    const float d = 100 / v;
    if (!(d < 2147483648.0f)) return;
    *num = 100;
    *den = static_cast<int>(d);
  }
}

bool ParseKeyFloat(const std::string &line, const char *key, float &v) {
  if (!StartsWith(line, key)) return false;
  const char *p = line.data() + std::strlen(key);
  return ParseFloat(p, line.data() + line.size(), v);
}

// Decodes one run-length coded component of exactly n bytes into dst. 0, or the reader's code.
int DecodeComponent(Source &src, unsigned char *dst, int n) {
  int pos = 0;
  while (pos < n) {
    const int code = src.Get();
    if (code == EOF) return -1;
    if (code > 128) {
      const int count = code - 128;
      if (count > n - pos) return -202;
      const int value = src.Get();
      if (value == EOF) return -1;
      std::memset(dst + pos, value, static_cast<size_t>(count));
      pos += count;
    } else {
      if (code == 0 || code > n - pos) return -202;
      if (!src.Read(dst + pos, static_cast<size_t>(code))) return -1;
      pos += code;
    }
  }
  return 0;
}

// Reads one run-length row header and checks it against the width. 0, or the reader's code.
int ReadRowHeader(Source &src, int width) {
  unsigned char h[4];
  if (!src.Read(h, 4)) return -1;
  if (h[0] != 2 || h[1] != 2 || h[2] >= 128) return -201;
  // A row that states another width is a damaged file, not a memory shortage.
  if (h[2] * 256 + h[3] != width) return -2;
  return 0;
}

// Encoding of the pixel data, decided once from its first four bytes. Rows wider than a row
// header can state are always flat, whatever their first pixel holds.
bool IsRunLength(const unsigned char first[4], int width) {
  return width <= kMaxRunLengthWidth && first[0] == 2 && first[1] == 2 && first[2] < 128;
}

// Scratch bytes without exceptions: the flat interface reports a shortage as a code.
std::unique_ptr<unsigned char[]> Scratch(size_t n) {
  return std::unique_ptr<unsigned char[]>(new (std::nothrow) unsigned char[n]);
}

// Spreads one flat row (pixels of red, green, blue, exponent) into the four planes of a row.
void SpreadFlatRow(const unsigned char *flat, size_t width, unsigned char *row) {
  unsigned char *r = row, *g = row + width, *b = row + 2 * width, *e = row + 3 * width;
  for (size_t x = 0; x < width; ++x) {
    r[x] = flat[4 * x];
    g[x] = flat[4 * x + 1];
    b[x] = flat[4 * x + 2];
    e[x] = flat[4 * x + 3];
  }
}

// Header and resolution line of a file that is about to be read for its pixels; 0, or -1 when
// the header runs to the end of the file.
int SkipToPixels(Source &src, int &fileWidth, int &fileHeight) {
  std::string resolution;
  if (ScanHeader(src, resolution, [](const std::string &) {}) < 0) return -1;
  ParseResolution(resolution, fileWidth, fileHeight);
  return 0;
}

int ReadPixels(int width, int height, const char *path, unsigned char *out) {
  FileCloser file{std::fopen(path, "rb")};
  if (!file.f) {
    vl_diag(stderr, "vl_io_read_rgbe - could not open input Radiance file\n");
    return -1;
  }
  Source src(file.f);
  int fw = 0, fh = 0;
  if (SkipToPixels(src, fw, fh) < 0) return -1;
  if (fw != width || fh != height) {
    vl_diag(stderr, "vl_io_read_rgbe - dim found in Radiance file is %d x %d  while should be %d x %d\n", fw,
            fh, width, height);
    return -200;
  }
  unsigned char first[4];
  if (!src.Peek(first, 4)) return -1;
  const size_t w = static_cast<size_t>(width);
  if (IsRunLength(first, width)) {
    for (int y = 0; y < height; ++y) {
      unsigned char *row = out + static_cast<size_t>(y) * 4 * w;
      int rc = ReadRowHeader(src, width);
      for (int c = 0; c < 4 && rc == 0; ++c) rc = DecodeComponent(src, row + c * w, width);
      if (rc != 0) return rc;
    }
  } else {
    auto flat = Scratch(4 * w);
    if (!flat) return -4;
    for (int y = 0; y < height; ++y) {
      if (!src.Read(flat.get(), 4 * w)) return -1;
      SpreadFlatRow(flat.get(), w, out + static_cast<size_t>(y) * 4 * w);
    }
  }
  return height;
}

int ReadPreview(int width, int height, int pw, int ph, const char *path, unsigned char *out) {
  FileCloser file{std::fopen(path, "rb")};
  if (!file.f) return -1;
  Source src(file.f);
  int fw = 0, fh = 0;
  if (SkipToPixels(src, fw, fh) < 0) return -1;
  if (fw != width || fh != height) return -200;
  unsigned char first[4];
  if (!src.Peek(first, 4)) return -1;
  const bool rle = IsRunLength(first, width);
  const float xs = static_cast<float>(width) / pw;
  const float ys = static_cast<float>(height) / ph;
  const size_t w = static_cast<size_t>(width), pws = static_cast<size_t>(pw);
  auto row = Scratch(4 * w);
  if (!row) return -4;
  // Column of each preview sample, clamped so that rounding never reaches past the row.
  std::unique_ptr<int[]> cols(new (std::nothrow) int[pws]);
  if (!cols) return -4;
  for (int i = 0; i < pw; ++i) {
    const int x = static_cast<int>(i * xs);
    cols[i] = x < width - 1 ? x : width - 1;
  }
  int k = 0;
  for (int y = 0; y < height; ++y) {
    if (rle) {
      int rc = ReadRowHeader(src, width);
      for (int c = 0; c < 4 && rc == 0; ++c) rc = DecodeComponent(src, row.get() + c * w, width);
      if (rc != 0) return rc;
    } else if (!src.Read(row.get(), 4 * w)) {
      return -1;
    }
    // Each file row gives at most one preview row: the next one whose source row it has reached.
    if (y < static_cast<int>(k * ys)) continue;
    unsigned char *dst = out + static_cast<size_t>(k) * 4 * pws;
    for (int c = 0; c < 4; ++c)
      for (size_t i = 0; i < pws; ++i)
        dst[c * pws + i] = rle ? row[c * w + cols[i]] : row[4 * static_cast<size_t>(cols[i]) + c];
    if (++k == ph) return height + 1;
  }
  return height;
}


}  // namespace

extern "C" {

VL_EXPORT int rgbe_end_of_header(const char *line, int len) {
  if (!line) return 0;
  if (len <= 0 || line[0] == '\n' || line[0] == '\0') return 1;
  if (line[0] != ' ' && line[0] != '\t') return 0;
  for (int i = 1; i < len && line[i] != '\0'; ++i)
    if (line[i] != ' ' && line[i] != '\t' && line[i] != '\n') return 0;
  return 1;
}

VL_EXPORT int rgbe_dim(const char *path, float *primaries, int *imageInfos) {
  if (!path || !imageInfos) return -1;
  return NoThrow([&]() -> int {
  FileCloser file{std::fopen(path, "rb")};
  if (!file.f) return -1;
  if (fseeko(file.f, 0, SEEK_END) != 0) return -1;
  const long long fileSize = ftello(file.f);
  if (fileSize < 0 || fseeko(file.f, 0, SEEK_SET) != 0) return -1;

  float local[8];
  std::memcpy(local, kDefaultPrimaries, sizeof local);
  Source src(file.f);
  std::string resolution;
  const int lines = ScanHeader(src, resolution, [&](const std::string &line) {
    if (!StartsWith(line, "PRIMARIES=")) return;
    const char *p = line.data() + 10, *end = line.data() + line.size();
    int parsed = 0;
    while (parsed < 8 && ParseFloat(p, end, local[parsed])) ++parsed;
    if (parsed == 8) imageInfos[6] = 32;
  });
  if (lines < 0) return -2;

  int width = 0, height = 0;
  ParseResolution(resolution, width, height);
  if (width <= 0 || height <= 0) return -3;
  // A size the rest of the file cannot hold is a damaged or hostile header: refusing it here
  // keeps callers from allocating width * height * 4 bytes for nothing.
  const unsigned long long remaining =
      static_cast<unsigned long long>(fileSize - src.Consumed() > 0 ? fileSize - src.Consumed() : 0);
  if (MinRowBytes(width) > remaining / static_cast<unsigned long long>(height)) return -3;

  imageInfos[0] = width;
  imageInfos[1] = height;
  imageInfos[2] = fileSize > INT_MAX ? INT_MAX : static_cast<int>(fileSize);
  if (primaries) {
    if (imageInfos[6] > 0)
      std::memcpy(primaries, local, sizeof local);
    else
      std::memset(primaries, 0, sizeof local);
  }
  return lines;
  });
}

VL_EXPORT int extract_rgbe_exif(const char *path, int *exifBuf) {
  if (!path || !exifBuf) return -1;
  return NoThrow([&]() -> int {
  FileCloser file{std::fopen(path, "rb")};
  if (!file.f) return -1;
  exifBuf[7] = -1;
  unsigned char *camera = reinterpret_cast<unsigned char *>(exifBuf + 23);  // 64 bytes
  unsigned char *date = reinterpret_cast<unsigned char *>(exifBuf + 39);    // 20 bytes
  Source src(file.f);
  std::string resolution;
  const int lines = ScanHeader(src, resolution, [&](const std::string &line) {
    unsigned char text[64];
    if (StartsWith(line, "CAMERA=")) {
      if (CopyKeyText(line, 7, text, 64) > 0) std::memcpy(camera, text, 64);
    } else if (StartsWith(line, "CAPDATE=")) {
      if (CopyKeyText(line, 8, text, 20) > 0) std::memcpy(date, text, 20);
    } else if (StartsWith(line, "ICC_PROFILE=")) {
      const std::string v = line.substr(12);
      if (v.compare(0, 4, "sRGB") == 0)
        exifBuf[7] = 0;
      else if (v.compare(0, 9, "Adobe RGB") == 0)
        exifBuf[7] = 1;
      else if (v.compare(0, 12, "ProPhoto RGB") == 0)
        exifBuf[7] = 2;
    }
    float v = 0;
    if (ParseKeyFloat(line, "SHUTTER=", v)) StoreFraction(v, &exifBuf[0], &exifBuf[1]);
    if (ParseKeyFloat(line, "APERTURE=", v)) StoreFraction(v, &exifBuf[2], &exifBuf[3]);
    if (StartsWith(line, "ISO=")) {
      const char *p = line.data() + 4;
      int iso = 0;
      if (ParseInt(p, line.data() + line.size(), iso)) exifBuf[5] = iso;
    }
    if (ParseKeyFloat(line, "FOCAL_LENGTH=", v)) StoreFraction(v, &exifBuf[10], &exifBuf[11]);
  });
  return lines < 0 ? -1 : lines;
  });
}

VL_EXPORT int vl_io_read_rgbe(int width, int height, const char *path, unsigned char *out) {
  if (!path || !out) return -1;
  return NoThrow([&] { return ReadPixels(width, height, path, out); });
}

VL_EXPORT int decomp2(const char *path, int *dims, unsigned char *out) {
  if (!dims) return -1;
  return vl_io_read_rgbe(dims[0], dims[1], path, out);
}

VL_EXPORT int vl_io_read_preview_rgbe(int width, int height, int pw, int ph, const char *path,
                                      unsigned char *out) {
  if (!path || !out || pw <= 0 || ph <= 0) return -1;
  return NoThrow([&] { return ReadPreview(width, height, pw, ph, path, out); });
}

VL_EXPORT int exp_lut(float *lut, int adj) {
  if (!lut) return -1;
  for (int i = 0; i < 256; ++i) {
    long long e = static_cast<long long>(i) - 128 + adj;
    // Beyond these the float is 0 or infinity anyway; the clamp keeps the int exponent sane.
    if (e < -2000) e = -2000;
    if (e > 2000) e = 2000;
    lut[i] = static_cast<float>(std::ldexp(1.0, static_cast<int>(e)));
  }
  return 256;
}

VL_EXPORT int exp_lut_old(float *lut) { return exp_lut(lut, -8); }

}  // extern "C"
