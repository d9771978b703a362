// Lens geometry correction over lensfun 0.3 (see lenscorrection.h).
#include "lenscorrection.h"
#include "clisettings.h"
#include "lenscorrection_internal.h"

#include <lensfun.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <set>
#include <type_traits>

// Handed to posix_spawnp, so the metadata tool runs with this process's own environment.
extern char **environ;

// The single object is built on the first call and returned by reference, so a change made through
// it holds for later lookups.
LensCorrectionSettings &lensCorrectionSettings() {
  static LensCorrectionSettings settings;
  return settings;
}

namespace {

// Largest side accepted: far beyond any camera, small enough that no size computation overflows.
constexpr int kMaxSide = 1 << 20;

// For arrays returned by lensfun's searches. The array is released here, while the cameras and
// lenses it points to belong to the database and die with it.
struct LfFree {
  void operator()(const void *p) const { lf_free(const_cast<void *>(p)); }
};
struct ModifierDeleter {
  void operator()(lfModifier *m) const { lf_modifier_destroy(m); }
};
// Memory from posix_memalign has to go back through free, not delete.
struct FreeDeleter {
  void operator()(void *p) const { std::free(p); }
};
using LensList = std::unique_ptr<const lfLens *, LfFree>;

// The number starts at offset 5, where ResultOfLine reads it back.
std::string ErrLine(int code) { return "ERR: " + std::to_string(code); }

// Building a std::string from a null pointer is undefined, so a missing text becomes an empty one.
const char *Text(const char *s) { return s ? s : ""; }

// The lookup compares exact and compatible lenses by this text, so changing its format also
// changes what counts as a duplicate.
std::string LensLine(const lfLens *lens) {
  // Maker and Model are multi-language texts whose first string is the default one.
  return std::string(Text(lens->Maker)) + " / " + Text(lens->Model);
}

// The calibrations are a null-terminated array: a null pointer and an empty array both mean there
// are none.
bool HasDistortionCalibration(const lfLens *lens) { return lens->CalibDistortion && lens->CalibDistortion[0]; }

// A lens search counts as an exact match when its first lens carries distortion calibration.
bool IsExactMatch(const LensList &found) { return found && found.get()[0] && HasDistortionCalibration(found.get()[0]); }

// A zero on either side means unknown and passes. With a range of 2.8 to 22, aperture 4 fits and
// 1.4 does not. When the lens has a minimum but no maximum, the photo's value must equal that
// minimum within 0.0001, because the range test then fails for it.
bool FitsAperture(const lfLens *lens, float aperture) {
  if (aperture == 0.0f || lens->MinAperture == 0.0f) return true;
  if (lens->MaxAperture == 0.0f && std::fabs(aperture - lens->MinAperture) < 0.0001f) return true;
  return lens->MinAperture <= aperture && aperture <= lens->MaxAperture;
}

// Works like the aperture test, except that a lens minimum of 0 is no free pass. A lens with
// minimum 50 and maximum 0 takes 50 through the tolerance line; 51 fails the range test, as 51 <=
// 0 is false.
bool FitsFocalLength(const lfLens *lens, float focalLength) {
  if (focalLength == 0.0f) return true;
  if (lens->MaxFocal == 0.0f && std::fabs(focalLength - lens->MinFocal) < 0.00001f) return true;
  return lens->MinFocal <= focalLength && focalLength <= lens->MaxFocal;
}

// Compares mount names exactly, case included. A camera without a mount or a lens without a mount
// list fits nothing.
bool FitsMount(const lfLens *lens, const char *mount) {
  if (!mount || !lens->Mounts) return false;
  for (char **m = lens->Mounts; *m; ++m)
    if (std::strcmp(*m, mount) == 0) return true;
  return false;
}

// --- The metadata tool --------------------------------------------------------------------

long long NowMs() {
  // A monotonic clock keeps deadlines right when the system time is changed during a run.
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// Finished means the output ended and the wait was over in time. The exit status is not examined,
// so a tool that reports failure by its status still counts as Finished.
enum class ToolRun { Finished, NotStarted, TimedOut };

// Runs argv (no shell) with its standard output captured and its standard error discarded;
// onPiece gets the output as fgets would deliver it from a 256-byte buffer: one line at a time,
// a line longer than 255 characters in pieces, the newline kept. A program still running after
// timeoutMs is killed.
template <class F>
ToolRun RunCapturingPieces(const std::vector<std::string> &args, int timeoutMs, F onPiece) {
  int fds[2];
  // Close-on-exec keeps both original pipe ends out of the started program; the copy that dup2
  // puts on descriptor 1 stays open there.
  if (pipe2(fds, O_CLOEXEC) != 0) return ToolRun::NotStarted;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char *> argv;
  // The pointers borrow the strings in args, which outlive the spawn call.
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent must drop its own write end. While it stayed open, read would not report the end of
  // output and the loop below would run until the deadline.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return ToolRun::NotStarted;
  }

  // One deadline covers both reading and the exit. A timeout of 0 or less expires at once, so the
  // loop gives up on its first pass.
  const long long deadline = NowMs() + (timeoutMs > 0 ? timeoutMs : 0);
  bool timedOut = false;
  std::string piece;
  char buf[4096];
  for (;;) {
    const long long left = deadline - NowMs();
    if (left <= 0) {
      timedOut = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    // The cap keeps the wait within poll's int argument; a longer remainder is waited out in
    // further passes.
    const int pr = poll(&p, 1, left > 1000000 ? 1000000 : (int)left);
    if (pr < 0 && errno == EINTR) continue;
    if (pr <= 0) continue;  // timeout is caught at the top
    // A hang-up also wakes poll; read then delivers what is still in the pipe and afterwards
    // returns 0.
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;  // end of output
    // The piece lives across reads, so a line split between two reads is joined again. A line of
    // 300 characters and its newline arrives as pieces of 255 and 46.
    for (ssize_t i = 0; i < n; ++i) {
      piece.push_back(buf[i]);
      if (buf[i] == '\n' || piece.size() == 255) {
        onPiece(piece);
        piece.clear();
      }
    }
  }
  // Closed before waiting, so a program that is still writing gets a broken pipe instead of
  // blocking on a full one.
  close(fds[0]);
  // Delivers a last line that has no newline. After a timeout the unfinished rest is dropped.
  if (!timedOut && !piece.empty()) onPiece(piece);

  // The output has ended; the program gets what is left of the time to exit.
  int status = 0;
  // Output can end well before the process does, so the wait must not block: it checks, naps for 2
  // ms and checks again until the deadline.
  for (;;) {
    const pid_t w = waitpid(pid, &status, WNOHANG);
    // An error other than an interruption means there is no child left to wait for, so the loop
    // must end.
    if (w == pid || (w < 0 && errno != EINTR)) break;
    if (timedOut || NowMs() >= deadline) {
      timedOut = true;
      kill(pid, SIGKILL);
      // The killed child still has to be collected, or it would stay behind as a zombie.
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    const timespec pause{0, 2 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  return timedOut ? ToolRun::TimedOut : ToolRun::Finished;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Folds ASCII letters by hand, so the locale has no influence; other bytes must match exactly.
bool EqualsIgnoringCase(const std::string &a, const char *b) {
  if (a.size() != std::strlen(b)) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = (unsigned char)a[i], y = (unsigned char)b[i];
    if (x >= 'A' && x <= 'Z') x = (unsigned char)(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = (unsigned char)(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// --- Resampling ---------------------------------------------------------------------------

template <class T>
T Saturate(double v);
// Clamps first, then rounds halves up: 99.5 becomes 100. At the top, 255 + 0.5 is cut back to 255,
// so the conversion cannot overflow.
template <>
uint8_t Saturate<uint8_t>(double v) {
  if (v < 0.0) v = 0.0;
  if (v > 255.0) v = 255.0;
  return (uint8_t)(v + 0.5);
}
// Clamps like the 8-bit version but drops the fraction: 1000.9 becomes 1000.
template <>
uint16_t Saturate<uint16_t>(double v) {
  if (v < 0.0) v = 0.0;
  if (v > 65535.0) v = 65535.0;
  return (uint16_t)v;
}

// The bounds are exclusive: the columns kept run from xMin + 1 to xMax - 1. The starting values -1
// and width therefore keep everything.
struct BlankBounds {
  int xMin, xMax, yMin, yMax;
};

// Resamples one output row through the source positions in coords (bilinear), whites the
// pixels whose source lies outside the image and narrows the blank bounds accordingly.
template <class T>
void ResampleRow(const T *in, T *outRow, const float *coords, int width, int height, int y, size_t stride,
                 BlankBounds *b) {
  const T white = std::is_same<T, uint8_t>::value ? T(255) : T(65535);
  // Blank pixels left of the middle raise the minimum and those right of it lower the maximum; the
  // middle itself moves neither. For width 100 the extremes are 49 and 51, which still leave
  // column 50, so the crop cannot become empty.
  const int halfX = width / 2, halfY = height / 2;
  for (int x = 0; x < width; ++x) {
    const float xs = coords[2 * x], ys = coords[2 * x + 1];
    // Usable when the truncated position and its right/lower neighbour are inside; written as
    // comparisons on the float so that huge or NaN positions never reach an integer conversion.
    const bool xOk = xs > -1.0f && xs < (float)(width - 1);
    // A position exactly on the last row or column fails, as it has no further neighbour. An
    // identity map over 100 columns thus whitens column 99, and the crop leaves 99 columns.
    const bool yOk = ys > -1.0f && ys < (float)(height - 1);
    T *o = outRow + 3 * x;
    if (xOk && yOk) {
      // Positions between -1 and 0 truncate to 0 and give a negative fraction. For xs = -0.25 the
      // horizontal weights are 1.25 and -0.25, so the sum can leave the sample range, and Saturate
      // has to clamp it.
      const int xi = (int)xs, yi = (int)ys;
      const double fx = (double)xs - xi, fy = (double)ys - yi;
      const double w00 = (1.0 - fx) * (1.0 - fy), w10 = fx * (1.0 - fy), w01 = (1.0 - fx) * fy, w11 = fx * fy;
      // The stride counts samples, not bytes, so the same arithmetic serves both depths.
      const T *p0 = in + (size_t)yi * stride + 3 * (size_t)xi;
      const T *p1 = p0 + stride;
      for (int c = 0; c < 3; ++c)
        o[c] = Saturate<T>(w00 * p0[c] + w10 * p0[3 + c] + w01 * p1[c] + w11 * p1[3 + c]);
      continue;
    }
    o[0] = o[1] = o[2] = white;
    // One blank pixel is enough to cut its whole column or row. Only the axis whose coordinate
    // failed is narrowed; a pixel that fails on both narrows both.
    if (!xOk) {
      if (x > b->xMin && x < halfX) b->xMin = x;
      if (x < b->xMax && x > halfX) b->xMax = x;
    }
    if (!yOk) {
      if (y > b->yMin && y < halfY) b->yMin = y;
      if (y < b->yMax && y > halfY) b->yMax = y;
    }
  }
}

// Moves the kept rows to the top first, then packs them to the new stride. All sizes are in
// samples of T.
template <class T>
void CropInPlace(T *out, int firstCol, int firstRow, int newWidth, int newHeight, size_t stride, size_t newStride) {
  // Source and destination can overlap, which memmove allows and memcpy does not.
  if (firstRow != 0) std::memmove(out, out + (size_t)firstRow * stride, (size_t)newHeight * stride * sizeof(T));
  if (firstCol == 0 && newStride == stride) return;
  // Each row moves towards the start and never past the next row's source.
  const size_t samples = 3 * (size_t)newWidth;
  for (int r = 0; r < newHeight; ++r) {
    T *dst = out + (size_t)r * newStride;
    std::memmove(dst, out + (size_t)r * stride + 3 * (size_t)firstCol, samples * sizeof(T));
    // Zeroes the alignment padding after the row, at most 3 samples.
    std::fill(dst + samples, dst + newStride, T(0));
  }
}

// Resamples the whole image at full size first, because the blank bounds are known only after the
// last row, then crops within the output. The output buffer must therefore hold the uncropped
// height times the input stride.
template <class T>
int CorrectTyped(const LensRowMap &map, const T *in, T *out, int width, int height, size_t stride, int alignRowStride,
                 int *w, int *h, int *row) {
  void *raw = nullptr;
  // Failing here leaves the caller's sizes unchanged, since they are written only after the crop.
  if (posix_memalign(&raw, 16, sizeof(float) * 2 * ((size_t)width + 2)) != 0) return kLensErrNoMemory;
  std::unique_ptr<float, FreeDeleter> coords(static_cast<float *>(raw));
  BlankBounds b{-1, width, -1, height};
  for (int y = 0; y < height; ++y) {
    map(y, coords.get());
    ResampleRow(in, out + (size_t)y * stride, coords.get(), width, height, y, stride, &b);
  }

  // With width 100, xMin 2 and xMax 97, the first column is 3 and the new width 94, covering
  // columns 3 to 96.
  const int firstCol = b.xMin + 1, firstRow = b.yMin + 1;
  const int newWidth = b.xMax - b.xMin - 1, newHeight = b.yMax - b.yMin - 1;
  size_t newStride = 3 * (size_t)newWidth;
  // Rounds the row up to a multiple of 4 samples: 94 pixels are 282 samples and become 284.
  if (alignRowStride) newStride = (newStride + 3) & ~(size_t)3;
  // Rounding up may exceed the input stride: 101 uncropped pixels in rows of 303 samples would
  // give 304. Without this limit, packing would overwrite the start of the next row before it is
  // moved.
  if (newStride > stride) newStride = stride;
  CropInPlace(out, firstCol, firstRow, newWidth, newHeight, stride, newStride);
  *w = newWidth;
  *h = newHeight;
  *row = (int)newStride;
  return 1;
}

// 1 when the line reports success, else its code (-1 when none can be read).
int ResultOfLine(const std::vector<std::string> &lines) {
  if (lines.empty()) return -1;
  const std::string &l = lines[0];
  if (l.compare(0, 2, "OK") == 0) return 1;
  // Skips the 5 characters of "ERR: " and lets atoi stop at the next blank, so "ERR: -104 Cannot
  // find..." gives -104. The length test keeps the offset inside the string.
  const int code = l.size() > 5 ? std::atoi(l.c_str() + 5) : 0;
  return code != 0 ? code : -1;
}

}  // namespace

// Runs the metadata tool on the file and parses its output piece by piece as it arrives. Missing
// arguments, an empty tool path, a failed start or a timeout all give 0 and leave lensName
// untouched.
int getLensName(const char *fileName, char *lensName, int lensNameLen) {
  const LensCorrectionSettings &s = lensCorrectionSettings();
  if (!fileName || !lensName || lensNameLen < 1 || s.exifToolPath.empty()) return 0;
  std::string value;
  bool found = false;
  // "--" keeps a file name that begins with "-" from being read as an option.
  const ToolRun run = RunCapturingPieces({s.exifToolPath, "--", fileName}, s.exifToolTimeoutMs, [&](std::string line) {
    if (!line.empty() && line.back() == '\n') line.pop_back();
    const size_t colon = line.find(':');
    // Splits at the first colon, so the value may contain more of them: "Lens ID   : 50mm f/1.8"
    // gives the key "Lens ID" and the value "50mm f/1.8".
    if (colon == std::string::npos) return;
    std::string key = line.substr(0, colon);
    while (!key.empty() && IsBlank(key.back())) key.pop_back();
    if (!EqualsIgnoringCase(key, "lens id")) return;
    size_t v = colon + 1;
    while (v < line.size() && IsBlank(line[v])) ++v;
    // A blank value does not erase one found on an earlier line.
    if (v == line.size()) return;  // no identification on this line
    value = line.substr(v);
    // For people; in driven mode standard output carries only the protocol.
    std::fprintf(isCL ? stdout : stderr, "Lens id: %s\n", value.c_str());
    found = true;
  });
  if (run == ToolRun::TimedOut) {
    std::fprintf(stderr, "Lens lookup: %s did not answer in time\n", s.exifToolPath.c_str());
    return 0;
  }
  if (run != ToolRun::Finished || !found) return 0;
  // Leaves room for the NUL. With a buffer of 1 the name is cut to nothing while the result is
  // still 1, so callers should also test the text.
  const size_t n = std::min(value.size(), (size_t)lensNameLen - 1);
  std::memcpy(lensName, value.data(), n);
  lensName[n] = '\0';
  return 1;
}

// A limit of 6 allows (6 - 1) / 2 = 2 pairs, that is 4 digits and the NUL. A limit of 1 writes
// just the NUL, and 0 writes nothing at all, so the buffer is then not terminated.
void copyToHexBytes(char *destPtr, const char *srcPtr, int limit) {
  static const char digits[] = "0123456789abcdef";
  if (limit == 0) return;
  size_t pairs = std::strlen(srcPtr);
  if (limit > 0 && pairs > (size_t)(limit - 1) / 2) pairs = (size_t)(limit - 1) / 2;
  for (size_t i = 0; i < pairs; ++i) {
    // Unsigned, so that bytes above 127 do not become negative table indexes.
    const unsigned char c = (unsigned char)srcPtr[i];
    destPtr[2 * i] = digits[c >> 4];
    destPtr[2 * i + 1] = digits[c & 15];
  }
  destPtr[2 * pairs] = '\0';
}

int rgbe2float(const unsigned char *rgbe, const float *lutE, int t1, int t2, int t3, int posit, float *frgb) {
  // The exponent is a full byte, so lutE needs entries up to index 255; entry 0 is not read.
  const int e = rgbe[t3 + posit];
  if (e == 0) {
    frgb[0] = frgb[1] = frgb[2] = 0.0f;
    return 0;
  }
  frgb[0] = rgbe[posit] * lutE[e];
  frgb[1] = rgbe[t1 + posit] * lutE[e];
  frgb[2] = rgbe[t2 + posit] * lutE[e];
  return e;
}

// Loads a fresh database on each call, so a changed databaseDir takes effect at the next lookup.
// Callers need to test only the pointer.
LensDatabase loadLensDatabase() {
  LensDatabase db(lf_db_new());
  if (!db) return db;
  const std::string &dir = lensCorrectionSettings().databaseDir;
#if defined(__SANITIZE_ADDRESS__)
  // lensfun 0.3 loses the folder names it builds while it looks for the installed database, a
  // few hundred bytes per load inside the library: not ours to report.
  __lsan::ScopedDisabler lensfunLeaks;
#endif
  const bool loaded = dir.empty() ? lf_db_load(db.get()) == LF_NO_ERROR : lf_db_load_directory(db.get(), dir.c_str());
  // A failed load becomes a null result, so that a partly filled database is not searched.
  if (!loaded) db.reset();
  return db;
}

// Input and output must differ because an output row may need source rows that were already
// overwritten.
bool lensImageUsable(const int *w, const int *h, const int *row, int bps, const void *in, const void *out) {
  if (!w || !h || !row || !in || !out || in == out) return false;
  if (bps != 8 && bps != 16) return false;
  // The side limits are tested before 3 * *w is computed, which keeps that product within int: at
  // most 3 * 1048576 = 3145728.
  return *w >= 1 && *h >= 1 && *w <= kMaxSide && *h <= kMaxSide && *row >= 3 * *w;
}

// Picks the sample type from the depth. The sizes go in by value and return through the same
// pointers, so the work runs on the original sizes until the crop is done.
int correctThroughMap(const LensRowMap &map, int *w, int *h, int *row, int alignRowStride, int bps, const void *in,
                      void *out) {
  if (!lensImageUsable(w, h, row, bps, in, out)) return kLensErrBadArguments;
  if (bps == 8)
    return CorrectTyped(map, static_cast<const uint8_t *>(in), static_cast<uint8_t *>(out), *w, *h, (size_t)*row,
                        alignRowStride, w, h, row);
  return CorrectTyped(map, static_cast<const uint16_t *>(in), static_cast<uint16_t *>(out), *w, *h, (size_t)*row,
                      alignRowStride, w, h, row);
}

int processImage(const lfCamera *cam, const lfLens *lens, int *w, int *h, int *row, int alignRowStride, int spp,
                 int bps, float photoAperture, float photoFocalLen, const void *inImage, void *outImage) {
  if (spp != 3) {
    std::fprintf(stderr, "processImage requires spp to be 3\n");
    return kLensErrSamplesPerPixel;
  }
  if (!cam || !lens || !lensImageUsable(w, h, row, bps, inImage, outImage)) {
    std::fprintf(stderr, "processImage: unusable image or lens\n");
    return kLensErrBadArguments;
  }
  const int width = *w, height = *h;
  // An unknown focal length or aperture, given as 0 or less, falls back to the lens's minimum.
  const float focal = photoFocalLen > 0 ? photoFocalLen : lens->MinFocal;
  const float aperture = photoAperture > 0 ? photoAperture : lens->MinAperture;
  std::unique_ptr<lfModifier, ModifierDeleter> mod(lf_modifier_new(lens, cam->CropFactor, width, height));
  if (!mod) {
    std::fprintf(stderr, "Warning: failed to create modifier\n");
    return kLensErrNoModifier;
  }
  // Asks for coordinate steps alone, so the 8-bit pixel format does not matter for 16-bit images.
  // The target projection is the lens's own type, which leaves distortion as the change, and no
  // scaling is requested: the blank border is cropped afterwards.
  lf_modifier_initialize(mod.get(), lens, LF_PF_U8, focal, aperture, 0.0f, 0.0f, lens->Type,
                         LF_MODIFY_DISTORTION | LF_MODIFY_GEOMETRY, 0);
  // The row map borrows this pointer; it stays valid because correctThroughMap finishes before mod
  // is destroyed.
  lfModifier *m = mod.get();
  return correctThroughMap(
      [m, width](int y, float *c) {
        // lensfun leaves the buffer untouched when it has no coordinate step to apply: the
        // identity then stands.
        for (int x = 0; x < width; ++x) {
          c[2 * x] = (float)x;
          c[2 * x + 1] = (float)y;
        }
        lf_modifier_apply_geometry_distortion(m, 0.0f, (float)y, width, 1, c);
      },
      w, h, row, alignRowStride, bps, inImage, outImage);
}

std::vector<std::string> getOrProcessWithMatchingLensesImpl(const char *fileName, const char *model,
                                                            const char *lensInfo, float aperture, float focalLength,
                                                            int lensNum, int *width, int *height, int *row,
                                                            int alignRowStride, int spp, int bps, const void *imageIn,
                                                            void *imageOut) {
  // Listing and correcting walk the same sequence with the same counter n, so a listed position
  // picks the same lens later. With two exact matches they hold 0 and 1, the separator 2 and the
  // first compatible lens 3; the status line has no position. Any change to filters or order must
  // apply to both modes.
  const bool listMode = lensNum < 0;
  std::vector<std::string> lines;
  int n = 0;

  // Declared before the camera and lens lists, so it is destroyed after them; their entries point
  // into it.
  LensDatabase db = loadLensDatabase();
  if (!db) return {"ERR: -103 Can't load lens database"};
  // lensfun reads an empty model as "any camera"; without a model there is no camera to pick.
  if (!model || !*model) return {"ERR: -104 Cannot find a matching camera in database"};
  std::unique_ptr<const lfCamera *, LfFree> cameras(
      lf_db_find_cameras_ext(db.get(), nullptr, Text(model), LF_SEARCH_SORT_AND_UNIQUIFY));
  if (!cameras || !cameras.get()[0]) return {"ERR: -104 Cannot find a matching camera in database"};
  const lfCamera *cam = cameras.get()[0];

  // The camera's lens text first; failing that, the metadata tool's identification.
  LensList found;
  if (lensInfo && *lensInfo)
    found.reset(lf_db_find_lenses_hd(db.get(), cam, nullptr, lensInfo, LF_SEARCH_SORT_AND_UNIQUIFY));
  bool exact = IsExactMatch(found);
  // The tool is started only when the camera's text gave no calibrated lens. Its search result
  // replaces the earlier one, even when it is no better.
  if (!exact) {
    char identification[1024] = "";
    if (getLensName(fileName, identification, sizeof identification) && identification[0]) {
      found.reset(lf_db_find_lenses_hd(db.get(), cam, nullptr, identification, 0));
      exact = IsExactMatch(found);
    }
  }

  // The wording after "OK" does not affect the outcome, since ResultOfLine looks at the first two
  // characters.
  auto process = [&](const lfLens *lens, const char *okLine) {
    const int r = processImage(cam, lens, width, height, row, alignRowStride, spp, bps, aperture, focalLength, imageIn,
                               imageOut);
    return std::vector<std::string>{r >= 0 ? std::string(okLine) : ErrLine(r)};
  };

  // Filled in both modes, because the texts in it decide which compatible lenses are skipped and
  // so shift the positions.
  std::set<std::string> exactLines;
  if (exact) {
    if (listMode) lines.push_back("OK: Exact match");
    // Calibration was checked for the first lens alone; the others found are listed and counted
    // without that test.
    for (const lfLens *const *l = found.get(); *l; ++l, ++n) {
      const std::string line = LensLine(*l);
      exactLines.insert(line);
      if (listMode) lines.push_back(line);
      else if (n == lensNum) return process(*l, "OK: Processed image");
    }
  } else if (listMode) {
    lines.push_back("OK: No exact matches");
  }

  if (listMode) lines.push_back("-");
  else if (n == lensNum) return {"ERR: -102 Lens requested was the separator"};
  ++n;

  std::vector<std::string> compatible;
  // This list belongs to the database, so unlike the search results it must not be freed here.
  const lfLens *const *all = lf_db_get_lenses(db.get());
  for (const lfLens *const *l = all; l && *l; ++l) {
    const lfLens *lens = *l;
    if (!HasDistortionCalibration(lens) || !FitsAperture(lens, aperture) || !FitsFocalLength(lens, focalLength) ||
        !FitsMount(lens, cam->Mount))
      continue;
    std::string line = LensLine(lens);
    // A skipped lens takes no position. Two compatible lenses with equal text are both kept, as
    // their lines are not added to the set.
    if (exactLines.count(line)) continue;
    if (listMode) compatible.push_back(std::move(line));
    else if (n == lensNum) return process(lens, "OK");
    ++n;
  }

  if (!listMode) return {"ERR: -105 Requested lens number greater than the number of matching lenses"};
  lines.insert(lines.end(), compatible.begin(), compatible.end());
  return lines;
}

int getMatchingLenses(const char *fileName, const char *model, const char *lensInfo, float aperture,
                      float focalLength, char *lensStrings, int *lensStringLen) {
  if (!lensStrings || !lensStringLen) return 0;
  const int capacity = *lensStringLen;
  if (capacity <= 2) {
    if (capacity > 0) std::memset(lensStrings, 0, (size_t)capacity);
    return 0;
  }
  std::vector<std::string> lines;
  try {
    // Position -1 selects the list, which returns without touching any image argument, so these
    // can be null or 0.
    lines = getOrProcessWithMatchingLensesImpl(fileName, model, lensInfo, aperture, focalLength, -1, nullptr, nullptr,
                                               nullptr, 0, 0, 0, nullptr, nullptr);
  } catch (const std::bad_alloc &) {
    std::memset(lensStrings, 0, (size_t)capacity);
    return kLensErrNoMemory;
  }
  // One byte stays reserved for the closing NUL throughout.
  size_t left = (size_t)capacity;
  char *p = lensStrings;
  for (const std::string &line : lines) {
    // Two digits per byte and a NUL: the separator "-" takes 3 bytes. It is written in full when
    // at least 5 remain; otherwise an empty entry takes its place, so that later lines keep their
    // positions.
    const size_t need = 2 * line.size() + 1;
    if (left > need + 1) {
      copyToHexBytes(p, line.c_str(), (int)need);
      p += need;
      left -= need;
    } else if (left >= 2) {
      *p++ = '\0';
      --left;
    } else {
      break;  // the list is cut short here
    }
  }
  *p++ = '\0';
  *lensStringLen = (int)(p - lensStrings);
  return 1;
}

int lensCorrectionWithLens(const char *fileName, const char *model, const char *lensInfo, float aperture,
                           float focalLength, int lensNum, int *dimensions, int alignRowStride, int spp, int bps,
                           const void *imageIn, void *imageOut) {
  // A negative position would ask for the list, whose "OK" line must not pass for a correction.
  if (lensNum < 0 || !dimensions) return kLensErrBadArguments;
  try {
    // The outcome line is reduced to a number: "OK: Processed image" gives 1, "ERR: -105 ..."
    // gives -105.
    return ResultOfLine(getOrProcessWithMatchingLensesImpl(fileName, model, lensInfo, aperture, focalLength, lensNum,
                                                           &dimensions[0], &dimensions[1], &dimensions[2],
                                                           alignRowStride, spp, bps, imageIn, imageOut));
  } catch (const std::bad_alloc &) {
    return kLensErrNoMemory;
  }
}
