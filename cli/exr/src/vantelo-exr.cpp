// OpenEXR files through OpenEXR's flat RGBA interface, converted to and from row-planar RGBE.
// Pixels travel through a band of scan lines at a time, so memory stays small whatever the
// image size.
#include "vantelo-exr.h"

#include <OpenEXR/ImfCRgbaFile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kBandRows = 64;
constexpr float kLargestHalf = 65504.0f;

struct Window {
  int xMin = 0, yMin = 0, width = 0, height = 0;
};

// Width and height of a data window with 64-bit arithmetic; false outside the limits.
bool WindowFrom(int xMin, int yMin, int xMax, int yMax, Window *w) {
  const int64_t width = int64_t(xMax) - xMin + 1;
  const int64_t height = int64_t(yMax) - yMin + 1;
  if (width < 1 || height < 1 || width > VLEXR_MAX_SIDE || height > VLEXR_MAX_SIDE ||
      width * height > VLEXR_MAX_PIXELS)
    return false;
  w->xMin = xMin;
  w->yMin = yMin;
  w->width = int(width);
  w->height = int(height);
  return true;
}

struct InputCloser {
  ImfInputFile *file;
  ~InputCloser() {
    if (file) ImfCloseInputFile(file);
  }
};

// Opens the file, prints the trace line and reads its data window. The traces go to standard
// error: standard output carries the command line's driven-mode protocol. The file stays open in
// *closer. Result as vlexr_dim: 32, 0 cannot open, -3 window outside the limits.
int OpenWindow(const char *nomfic, InputCloser *closer, Window *w) {
  if (!nomfic) return 0;
  closer->file = ImfOpenInputFile(nomfic);
  if (!closer->file) return 0;
  std::fprintf(stderr, "apres OpenIn \n");
  int xMin, yMin, xMax, yMax;
  ImfHeaderDataWindow(ImfInputHeader(closer->file), &xMin, &yMin, &xMax, &yMax);
  return WindowFrom(xMin, yMin, xMax, yMax, w) ? 32 : VL_ERR_DIM;
}

// A channel as the encoder takes it: negative and NaN values are black, infinities the
// largest half.
inline float Clean(float v) {
  if (!(v > 0.0f)) return 0.0f;
  return v > kLargestHalf ? kLargestHalf : v;
}

// The frame-buffer base that puts pixel (xMin, y0) of the file at band[0].
const ImfRgba *BandBase(const ImfRgba *band, const Window &w, int y0) {
  const int64_t offset = int64_t(w.xMin) + int64_t(y0) * w.width;
  return reinterpret_cast<const ImfRgba *>(reinterpret_cast<uintptr_t>(band) -
                                           uintptr_t(offset * int64_t(sizeof(ImfRgba))));
}

int ReadOpened(ImfInputFile *in, const Window &w, float *pixDim, unsigned char *rgbe) {
  std::vector<ImfRgba> band;
  try {
    band.resize(size_t(w.width) * size_t(std::min(kBandRows, w.height)));
  } catch (const std::bad_alloc &) {
    return VL_ERR_MEMORY;
  }
  double maxL = 0.0, minL = 100000000.0, sumL = 0.0;
  int readResult = 1;
  const size_t rowBytes = size_t(w.width) * 4;
  for (int j0 = 0; j0 < w.height; j0 += kBandRows) {
    const int rows = std::min(kBandRows, w.height - j0);
    const int y0 = w.yMin + j0;
    const int setResult =
        ImfInputSetFrameBuffer(in, const_cast<ImfRgba *>(BandBase(band.data(), w, y0)), 1, size_t(w.width));
    if (j0 == 0) std::fprintf(stderr, "retour SetFrameBuffer %d\n", setResult);
    const int r = setResult ? ImfInputReadPixels(in, y0, y0 + rows - 1) : 0;
    if (!r) {
      readResult = 0;
      std::fill(band.begin(), band.end(), ImfRgba{0, 0, 0, 0});
    }
    for (int j = 0; j < rows; ++j) {
      const ImfRgba *px = band.data() + size_t(j) * w.width;
      unsigned char *row = rgbe + size_t(j0 + j) * rowBytes;
      unsigned char *rm = row, *gm = row + w.width, *bm = row + 2 * size_t(w.width),
                    *ex = row + 3 * size_t(w.width);
      for (int i = 0; i < w.width; ++i) {
        const float R = Clean(ImfHalfToFloat(px[i].r));
        const float G = Clean(ImfHalfToFloat(px[i].g));
        const float B = Clean(ImfHalfToFloat(px[i].b));
        const double L = 0.3 * R + 0.6 * G + 0.1 * B;
        if (L > maxL) maxL = L;
        if (L > 0.0 && L < minL) minL = L;
        sumL += L;
        const float v = std::max(R, std::max(G, B));
        if (v > 1e-32f) {
          int e;
          const double f = std::frexp(double(v), &e);
          const double scale = 256.0 * f / v;
          rm[i] = (unsigned char)std::min(255.0, std::floor(R * scale));
          gm[i] = (unsigned char)std::min(255.0, std::floor(G * scale));
          bm[i] = (unsigned char)std::min(255.0, std::floor(B * scale));
          ex[i] = (unsigned char)(e + 128);
        } else {
          rm[i] = gm[i] = bm[i] = ex[i] = 0;
        }
      }
    }
  }
  std::fprintf(stderr, "retour Read %d\n", readResult);
  pixDim[0] = float(256.0 * minL);
  pixDim[1] = float(256.0 * maxL);
  pixDim[2] = float(256.0 * sumL / (double(w.width) * w.height));
  return readResult;
}

}  // namespace

extern "C" {

int vlexr_dim(const char *nomfic, int *info) {
  if (!info) return VL_ERR_ARG;
  InputCloser in{nullptr};
  Window w;
  const int r = OpenWindow(nomfic, &in, &w);
  if (r == 32) {
    info[0] = w.width;
    info[1] = w.height;
  }
  return r;
}

int vlexr_read(const char *nomfic, float *pixDim, unsigned char *rgbe) {
  if (!pixDim || !rgbe) return VL_ERR_ARG;
  InputCloser in{nullptr};
  Window w;
  const int r = OpenWindow(nomfic, &in, &w);
  if (r != 32) return r;
  return ReadOpened(in.file, w, pixDim, rgbe);
}

int vlexr_read_checked(const char *nomfic, int width, int height, float *pixDim, unsigned char *rgbe) {
  if (!pixDim || !rgbe || width < 1 || height < 1) return VL_ERR_ARG;
  InputCloser in{nullptr};
  Window w;
  const int r = OpenWindow(nomfic, &in, &w);
  if (r != 32) return r;
  if (w.width != width || w.height != height) return VL_ERR_DIM;
  return ReadOpened(in.file, w, pixDim, rgbe);
}

int vlexr_save(const char *nomfic, int iMax0, int jMax0, int compType, const unsigned char *rgbeIn) {
  if (!nomfic || !rgbeIn || iMax0 < 1 || jMax0 < 1) return VL_ERR_ARG;
  Window w;
  if (!WindowFrom(0, 0, iMax0 - 1, jMax0 - 1, &w)) return VL_ERR_DIM;
  std::vector<ImfRgba> band;
  try {
    band.resize(size_t(w.width) * size_t(std::min(kBandRows, w.height)));
  } catch (const std::bad_alloc &) {
    return VL_ERR_MEMORY;
  }
  float lut[256];
  exp_lut(lut, -8);  // mantissa x 2^(E - 136)

  ImfHeader *header = ImfNewHeader();
  if (!header) return 0;
  ImfHeaderSetDisplayWindow(header, 0, 0, iMax0 - 1, jMax0 - 1);
  ImfHeaderSetDataWindow(header, 0, 0, iMax0 - 1, jMax0 - 1);
  ImfHeaderSetCompression(header, compType == 4 ? IMF_PIZ_COMPRESSION : IMF_ZIP_COMPRESSION);
  ImfOutputFile *out = ImfOpenOutputFile(nomfic, header, IMF_WRITE_RGB);
  ImfDeleteHeader(header);
  if (!out) return 0;

  int ok = 1;
  const size_t rowBytes = size_t(w.width) * 4;
  for (int j0 = 0; ok && j0 < w.height; j0 += kBandRows) {
    const int rows = std::min(kBandRows, w.height - j0);
    for (int j = 0; j < rows; ++j) {
      ImfRgba *px = band.data() + size_t(j) * w.width;
      const unsigned char *row = rgbeIn + size_t(j0 + j) * rowBytes;
      const unsigned char *rm = row, *gm = row + w.width, *bm = row + 2 * size_t(w.width),
                          *ex = row + 3 * size_t(w.width);
      for (int i = 0; i < w.width; ++i) {
        if (ex[i] != 0) {
          const float s = lut[ex[i]];
          ImfFloatToHalf(rm[i] * s, &px[i].r);
          ImfFloatToHalf(gm[i] * s, &px[i].g);
          ImfFloatToHalf(bm[i] * s, &px[i].b);
        } else {
          px[i].r = px[i].g = px[i].b = 0;
        }
        px[i].a = 0;
      }
    }
    ok = ImfOutputSetFrameBuffer(out, BandBase(band.data(), w, j0), 1, size_t(w.width)) &&
         ImfOutputWritePixels(out, rows);
  }
  // Closing flushes the line-offset table; a failure there leaves a broken file too.
  if (!ImfCloseOutputFile(out)) ok = 0;
  if (!ok) {
    // Only a regular file is ours to remove (never a device or what a link points at).
    struct stat st;
    if (lstat(nomfic, &st) == 0 && S_ISREG(st.st_mode)) unlink(nomfic);
    return 0;
  }
  return 1;
}

}  // extern "C"
