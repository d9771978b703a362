// Display bitmaps of a 24-megapixel image: the whole image 1:1 (plain, colour managed from Adobe
// RGB to a display profile, and RGBE with an exposure, as the GUI draws HDR photos), a view
// reduced to a 1920 x 1280 view (redrawn whole), and a 10-row scroll of a 2x view; each the best of three runs.
// Usage: bench_colour run IMAGE.ppm IMAGE.hdr SCRATCH_FOLDER
//          (writes SCRATCH/source.icc, SCRATCH/display.icc and SCRATCH/ours.ppm, the colour-managed
//          1:1 bitmap, for the peer to be compared with)
//        bench_colour compare A.ppm B.ppm   (largest and mean difference of two 8-bit PPM files)
#include <lcms2.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "benchutil.h"
#include "vantelo-colour.h"
#include "vantelo-core.h"

using bench::Best;

namespace {

// Accepts only binary P6 files with 8-bit samples. The fgetc consumes the single whitespace byte
// that ends the header, so the read that follows starts exactly at the first sample. On failure *w
// and *h may already have been written, so callers must go by the return value.
bool ReadPpm(const char *path, int *w, int *h, std::vector<unsigned char> *rgb) {
  FILE *f = std::fopen(path, "rb");
  if (!f) return false;
  int maxval = 0;
  const bool header = std::fscanf(f, "P6 %d %d %d", w, h, &maxval) == 3 && maxval == 255 &&
                      std::fgetc(f) != EOF && *w > 0 && *h > 0;
  // Widening to size_t before multiplying keeps the byte count from overflowing int on large
  // images.
  if (header) rgb->resize(3 * static_cast<size_t>(*w) * *h);
  // A refused header skips the read altogether, and a file with fewer bytes than its header
  // promises counts as a failure.
  const bool ok = header && std::fread(rgb->data(), 1, rgb->size(), f) == rgb->size();
  std::fclose(f);
  return ok;
}

// The swap is its own inverse: main uses it once to turn the file's RGB into BGR and once more to
// turn the result back for the PPM.
void SwapRedBlue(std::vector<unsigned char> *px) {
  for (size_t i = 0; i + 2 < px->size(); i += 3) std::swap((*px)[i], (*px)[i + 2]);
}

// xy holds the chromaticities as x, y pairs in the order red, green, blue. One tone curve serves
// all three channels, so it is freed once, after the profile has been written and closed.
bool SaveRgbProfile(const std::string &path, double wx, double wy, const double xy[6], double gamma) {
  const cmsCIExyY white = {wx, wy, 1.0};
  const cmsCIExyYTRIPLE primaries = {{xy[0], xy[1], 1.0}, {xy[2], xy[3], 1.0}, {xy[4], xy[5], 1.0}};
  cmsToneCurve *curve = cmsBuildGamma(nullptr, gamma);
  cmsToneCurve *curves[3] = {curve, curve, curve};
  cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
  const bool ok = p && cmsSaveProfileToFile(p, path.c_str());
  if (p) cmsCloseProfile(p);
  cmsFreeToneCurve(curve);
  return ok;
}

// A file that cannot be opened gives the same empty vector as an empty file; main calls this only
// after the profile was saved successfully.
std::vector<unsigned char> ReadFile(const std::string &path) {
  std::vector<unsigned char> bytes;
  if (FILE *f = std::fopen(path.c_str(), "rb")) {
    // Kept as int so that a byte of 0xFF, common in binary profiles, is not taken for EOF.
    int c;
    while ((c = std::fgetc(f)) != EOF) bytes.push_back(static_cast<unsigned char>(c));
    std::fclose(f);
  }
  return bytes;
}

// Returns 1 only when the files cannot be read or differ in size. The amount of difference is
// printed and does not affect the exit code.
int Compare(const char *a, const char *b) {
  int wa, ha, wb, hb;
  std::vector<unsigned char> pa, pb;
  if (!ReadPpm(a, &wa, &ha, &pa) || !ReadPpm(b, &wb, &hb, &pb) || wa != wb || ha != hb) {
    std::fprintf(stderr, "cannot compare %s and %s\n", a, b);
    return 1;
  }
  int worst = 0;
  double total = 0;
  for (size_t i = 0; i < pa.size(); ++i) {
    // The bytes are promoted to int before subtracting, so 10 against 250 gives -240 and then 240,
    // with no wrap-around.
    const int d = std::abs(pa[i] - pb[i]);
    worst = std::max(worst, d);
    total += d;
  }
  // The mean is per channel sample, not per pixel: one pixel that differs by 3 in red alone has a
  // mean of 1.
  std::printf("difference ours vs peer: largest %d, mean %.3f levels\n", worst, total / pa.size());
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 4 && std::strcmp(argv[1], "compare") == 0) return Compare(argv[2], argv[3]);
  if (argc != 5 || std::strcmp(argv[1], "run") != 0) {
    std::fprintf(stderr, "usage: %s run IMAGE.ppm IMAGE.hdr SCRATCH | compare A.ppm B.ppm\n", argv[0]);
    return 2;
  }
  int w = 0, h = 0;
  std::vector<unsigned char> bgr;
  if (!ReadPpm(argv[2], &w, &h, &bgr)) {
    std::fprintf(stderr, "cannot read %s\n", argv[2]);
    return 1;
  }
  SwapRedBlue(&bgr);  // colour-managed images come in blue-green-red
  bench::Radiance hdr;
  if (!bench::LoadRadiance(argv[3], &hdr)) return 1;

  const std::string dir = argv[4];
  static const double adobe[6] = {0.64, 0.33, 0.21, 0.71, 0.15, 0.06};
  static const double display[6] = {0.680, 0.320, 0.265, 0.690, 0.150, 0.060};
  const std::string source = dir + "/source.icc", monitor = dir + "/display.icc";
  // Both profiles share one white point, so they differ only in primaries and gamma. 563/256 is
  // 2.19921875, the Adobe RGB exponent.
  if (!SaveRgbProfile(source, 0.3127, 0.3290, adobe, 563.0 / 256.0) ||
      !SaveRgbProfile(monitor, 0.3127, 0.3290, display, 2.2)) {
    std::fprintf(stderr, "cannot write the profiles\n");
    return 1;
  }
  // The source profile is handed over as bytes in memory, the display profile as a file path, so
  // display.icc has to stay in place during the managed runs.
  const std::vector<unsigned char> profile = ReadFile(source);

  std::vector<unsigned char> table(65536);
  // Product table indexed by two bytes, the first one in the high position: table[128 * 256 + 128]
  // is 16384 >> 8 = 64.
  for (int a = 0; a < 256; ++a)
    for (int b = 0; b < 256; ++b) table[a * 256 + b] = static_cast<unsigned char>((a * b) >> 8);
  float lut[256];
  // Powers of two around index 128: lut[128] is 1, lut[129] is 2, and lut[255] is 2^127, which
  // still fits a float.
  for (int i = 0; i < 256; ++i) lut[i] = std::ldexp(1.0f, i - 128);

  // Bitmap rows are padded to a multiple of 4 bytes: a width of 6001 needs 18003 bytes and gets
  // 18004. The source rows stay packed at 3 * w.
  const int stride = (3 * w + 3) / 4 * 4;
  std::vector<unsigned char> bitmap(static_cast<size_t>(stride) * h);
  // Silence the routines' trace lines while timing.
  std::fflush(stdout);
  // The duplicate must be taken before freopen, which closes the original descriptor; without it
  // the results could not be printed to the caller's output.
  FILE *saved = fdopen(dup(fileno(stdout)), "w");
  if (!std::freopen("/dev/null", "w", stdout) || !saved) return 1;

  const double mpix = static_cast<double>(w) * h / 1e6;
  const double tPlain = Best([&] {
    return copyScaledBitmapFromBufferOptimized(w, h, w, h, stride, 3 * w, 1.0f, 0.f, 3, 8, 0, 0, 0, 0,
                                               bitmap.data(), bgr.data(), table.data(), nullptr,
                                               nullptr, 0, nullptr) == 1;
  });
  // Writes into the same bitmap as the plain runs, so it has to come after them: the copy below
  // must pick up the colour-managed pixels.
  const double tManaged = Best([&] {
    return copyScaledBitmapFromBufferOptimized(w, h, w, h, stride, 3 * w, 1.0f, 0.f, 3, 8, 0, 0, 0, 0,
                                               bitmap.data(), bgr.data(), table.data(), nullptr,
                                               profile.data(), static_cast<int>(profile.size()),
                                               monitor.c_str()) == 1;
  });
  // Drops the row padding, since a PPM has none, and restores RGB order.
  std::vector<unsigned char> ours(3 * static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    std::memcpy(ours.data() + 3 * static_cast<size_t>(w) * y, bitmap.data() + static_cast<size_t>(stride) * y, 3 * static_cast<size_t>(w));
  SwapRedBlue(&ours);

  // The RGBE image brings its own dimensions, so it gets a separate bitmap and stride.
  std::vector<unsigned char> hdrBitmap(static_cast<size_t>((3 * hdr.w + 3) / 4 * 4) * hdr.h);
  const int hdrStride = (3 * hdr.w + 3) / 4 * 4;
  const double tHdr = Best([&] {
    return copyScaledBitmapFromBufferOptimized(hdr.w, hdr.h, hdr.w, hdr.h, hdrStride, 0, 1.0f, 300.f, 3, 32,
                                               0, 0, 0, 0, hdrBitmap.data(), hdr.rgbe.data(),
                                               table.data(), lut, nullptr, 0, nullptr) == 1;
  });

  const int vw = 1920, vh = 1280;
  // Taken from the width alone: a 6000 x 4000 image gives 0.32 and fills the 1920 x 1280 view
  // exactly. The RGBE view below uses the same factor, so both inputs should have the same size.
  const float fit = static_cast<float>(vw) / w;
  const int vstride = 3 * vw;
  std::vector<unsigned char> view(static_cast<size_t>(vstride) * vh);
  const double tFit = Best([&] {
    return copyScaledBitmapFromBufferOptimized(vw, vh, w, h, vstride, 3 * w, fit, 0.f, 3, 8, 0, 0, 0, 0,
                                               view.data(), bgr.data(), table.data(), nullptr, nullptr,
                                               0, nullptr) == 1;
  });
  const double tFitManaged = Best([&] {
    return copyScaledBitmapFromBufferOptimized(vw, vh, w, h, vstride, 3 * w, fit, 0.f, 3, 8, 0, 0, 0, 0,
                                               view.data(), bgr.data(), table.data(), nullptr,
                                               profile.data(), static_cast<int>(profile.size()),
                                               monitor.c_str()) == 1;
  });
  const double tFitHdr = Best([&] {
    return copyScaledBitmapFromBufferOptimized(vw, vh, hdr.w, hdr.h, vstride, 0, fit, 300.f, 3, 32, 0, 0,
                                               0, 0, view.data(), hdr.rgbe.data(), table.data(), lut,
                                               nullptr, 0, nullptr) == 1;
  });
  // Zoomed in to 2x, scrolled by 10 rows.
  int y0 = 1000;
  // Each run scrolls on from where the last one ended, 1000 to 1010, then 1010 to 1020, so view
  // has to keep its contents between runs.
  const double tScroll = Best([&] {
    const bool ok = copyScaledBitmapFromBufferOptimized(vw, vh, w, h, vstride, 3 * w, 2.0f, 0.f, 3, 8, 800,
                                                        y0, 800, y0 + 10, view.data(), bgr.data(),
                                                        table.data(), nullptr, nullptr, 0, nullptr) == 1;
    y0 += 10;
    return ok;
  });

  // Flushing first sends trace text still in the buffer to /dev/null; after dup2 it would land
  // among the results.
  std::fflush(stdout);
  dup2(fileno(saved), fileno(stdout));
  std::fclose(saved);

  std::printf("ours display bitmaps, %dx%d (%.1f Mpixel):\n", w, h, mpix);
  std::printf("  1:1 8-bit, no profile          %8.3f s\n", tPlain);
  std::printf("  1:1 8-bit, Adobe RGB->display  %8.3f s  %6.1f Mpixel/s\n", tManaged, mpix / tManaged);
  std::printf("  1:1 RGBE with exposure (%dx%d) %8.3f s\n", hdr.w, hdr.h, tHdr);
  std::printf("  fit to %dx%d, 8-bit          %8.4f s\n", vw, vh, tFit);
  std::printf("  fit to %dx%d, colour managed %8.4f s\n", vw, vh, tFitManaged);
  std::printf("  fit to %dx%d, RGBE           %8.4f s\n", vw, vh, tFitHdr);
  std::printf("  2x view, 10-row scroll         %8.5f s\n", tScroll);
  std::printf("  peak memory                    %8ld MB\n", bench::PeakMb());
  const std::string out = dir + "/ours.ppm";
  if (!bench::WritePpm(out.c_str(), w, h, ours.data())) {
    std::fprintf(stderr, "cannot write %s\n", out.c_str());
    return 1;
  }
  return 0;
}
