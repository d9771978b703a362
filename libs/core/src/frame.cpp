// Small utilities every part of the library leans on: clamps, power-curve scaling, percentile
// correction, big-endian readers, slice copies, files and folders, and the diagnostic printer.
#include "vantelo-core.h"
#include "frame_diag.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

void vl_diag(std::FILE *stream, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stream, fmt, ap);
  va_end(ap);
  std::fflush(stream);
}

extern "C" {

VL_EXPORT int plafond(int a, int b) { return a <= b ? a : b; }

VL_EXPORT int coupeh(int limit, float x) {
  if (x < static_cast<float>(limit)) {
    // Far below any index: saturate rather than convert an unrepresentable float.
    if (!(x > -2147483648.0f)) return INT_MIN;
    return static_cast<int>(x);
  }
  return limit;
}

VL_EXPORT int lim8(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

VL_EXPORT int lim16(int64_t v) { return v < 0 ? 0 : (v > 65535 ? 65535 : static_cast<int>(v)); }

VL_EXPORT unsigned char lim8f(float v) {
  if (!(v > 0.0f)) return 0;  // also NaN
  if (v >= 255.0f) return 255;
  return static_cast<unsigned char>(static_cast<int>(v));
}

VL_EXPORT unsigned char lim8int(int v) { return static_cast<unsigned char>(lim8(v)); }

namespace {
// Truncate, then round up only when the part cut off is strictly above one half.
int RoundClip(double x) {
  if (std::isnan(x)) return 0;
  if (x >= 2147483647.0) return INT_MAX;
  if (x <= -2147483648.0) return INT_MIN;
  double t = std::trunc(x);
  if (x - t > 0.5) t += 1.0;
  return static_cast<int>(t);
}
}  // namespace

VL_EXPORT int clipvar(int v, double power) { return RoundClip(std::pow(v * 0.01, power) * 1000.0); }

VL_EXPORT int fclipvar(float v, double power) { return RoundClip(std::pow(v * 0.01, power) * 1000.0); }

VL_EXPORT int verifPercentile(const int *histograms, int channel, int target) {
  if (!histograms || channel < 0) return target;
  const int *h = histograms + static_cast<size_t>(channel) * 256;
  // An empty histogram, one bin, or pixels only on both sides of the band would make the
  // correction go on for ever; after this many steps the caller's target stands.
  const int kMaxCorrections = 100;
  int t = target;
  for (int step = 0; step < kMaxCorrections; ++step) {
    int64_t count = 0;
    int bin = -1;
    for (int i = 0; i < 256; ++i) {
      count += h[i];
      if (count > t) {
        bin = i;
        break;
      }
    }
    if (bin < 0 || bin > 235) {
      t = static_cast<int>(t * 0.95);
    } else if (bin < 15) {
      const double grown = t * 1.05;
      if (grown >= 2147483647.0) return target;
      t = static_cast<int>(grown);
    } else {
      return t;
    }
  }
  return target;
}

VL_EXPORT int fget4m(FILE *f) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | (static_cast<uint32_t>(std::getc(f)) & 0xFFu);
  return static_cast<int>(v);
}

VL_EXPORT int64_t fget8m(FILE *f) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | (static_cast<uint64_t>(std::getc(f)) & 0xFFu);
  return static_cast<int64_t>(v);
}

VL_EXPORT int sget4(const unsigned char *p) {
  const uint32_t v = (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
                     (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
  return static_cast<int>(v);
}

VL_EXPORT int kxmemcpyint(void *dst, int dstOffset, const void *src, size_t srcOffset, size_t count) {
  if (count > 0)
    std::memcpy(static_cast<unsigned char *>(dst) + dstOffset,
                static_cast<const unsigned char *>(src) + srcOffset, count);
  return 1;
}

VL_EXPORT int extractbuf(int index, size_t sliceLength, const void *src, void *dst) {
  if (sliceLength > 0)
    std::memcpy(dst, static_cast<const unsigned char *>(src) + static_cast<size_t>(index) * sliceLength,
                sliceLength);
  return 1;
}

VL_EXPORT int loadbuf(int index, size_t sliceLength, const void *src, void *dst) {
  if (sliceLength > 0)
    std::memcpy(static_cast<unsigned char *>(dst) + static_cast<size_t>(index) * sliceLength, src,
                sliceLength);
  return 1;
}

VL_EXPORT int vl_deletef(const char *path) {
  if (!path) return -1;
  return std::remove(path) == 0 ? 0 : -1;
}

VL_EXPORT int vl_checkfolder(const char *path) {
  if (!path) return -1;
  return access(path, F_OK) == 0 ? 0 : -1;
}

VL_EXPORT int vl_makefolder(const char *path, const char *name) {
  if (!path || !name) return -1;
  // The folder is created relative to an open handle on the parent instead of changing the
  // process's working directory, which every other thread's relative paths depend on.
  const int dir = open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return -1;
  const int r = mkdirat(dir, name, 0775);
  const int saved = errno;
  close(dir);
  errno = saved;
  return r == 0 ? 0 : -1;
}

VL_EXPORT int64_t save_buffer(const char *path, const void *data, size_t count) {
  if (!path || (!data && count > 0) || count > static_cast<size_t>(INT64_MAX)) return -1;
  FILE *f = std::fopen(path, "wb");
  if (!f) return -1;
  const size_t written = count > 0 ? std::fwrite(data, 1, count, f) : 0;
  // The tail of the block reaches the disk only at close: a failure there is a failure too.
  const int closed = std::fclose(f);
  if (written != count || closed != 0) return -1;
  return static_cast<int64_t>(count);
}

VL_EXPORT int load_buffer(const char *path, void *dst, size_t count, size_t *countOut) {
  if (!path || (!dst && count > 0)) return -1;
  FILE *f = std::fopen(path, "rb");
  if (!f) return -1;
  const size_t got = count > 0 ? std::fread(dst, 1, count, f) : 0;
  std::fclose(f);
  if (got != count) return -1;
  if (countOut) *countOut = got;
  return 1;
}

}  // extern "C"
