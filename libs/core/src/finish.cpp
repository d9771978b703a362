// Finishing touch of a rendered 8- or 16-bit image: its hue, saturation and lightness bytes
// (computed once and cached by the caller), then one pass that changes saturation per hue,
// sharpens lightness with an unsharp mask and applies the output (contrast) table.
#include "vantelo-core.h"
#include "finish_internal.h"
#include "frame_diag.h"
#include "scratch_internal.h"
#include "threading_internal.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// 1/255 and 1/65535 as the conversions have always used them.
constexpr float kByteUnit = 0.003921569f;
constexpr float kWordUnit = 1.5259022e-05f;
// Band records and thread handles are held in tables of this size.
constexpr int kMaxBands = 32;
// A blur radius beyond this many pixels has no use on a photograph and would only make the
// pass run for hours; such a request is refused.
constexpr float kMaxSharpenRadius = 500.0f;

struct Positions {
  int r, g, b;
};

Positions SamplePositions(int spp, int isBGR) {
  Positions p;
  p.r = isBGR ? spp - 1 : 0;
  p.b = isBGR ? 0 : spp - 1;
  p.g = (spp - 1) / 2;
  return p;
}

size_t Bytes(int bps) { return bps == 16 ? 2 : 1; }

template <typename T>
void HslRowT(int width, int spp, Positions pos, float unit, const T *row, unsigned char *out) {
  for (int x = 0; x < width; ++x) {
    const T *px = row + static_cast<size_t>(x) * spp;
    const float rgb[3] = {static_cast<float>(px[pos.r]) * unit, static_cast<float>(px[pos.g]) * unit,
                          static_cast<float>(px[pos.b]) * unit};
    float hsl[3];
    rgb2hsl_norm(rgb, hsl);
    out[0] = static_cast<unsigned char>(static_cast<int>(hsl[0] * 255.0f));
    out[1] = static_cast<unsigned char>(static_cast<int>(hsl[1] * 255.0f));
    out[2] = static_cast<unsigned char>(static_cast<int>(hsl[2] * 255.0f));
    out += 3;
  }
}

// Hue, saturation and lightness bytes of one row of 8- or 16-bit pixels.
void HslRow(int width, int spp, int isBGR, int bps, const void *row, unsigned char *out) {
  const Positions pos = SamplePositions(spp, isBGR);
  if (bps == 8)
    HslRowT(width, spp, pos, kByteUnit, static_cast<const unsigned char *>(row), out);
  else
    HslRowT(width, spp, pos, kWordUnit, static_cast<const uint16_t *>(row), out);
}

// Arguments every band of both passes shares; checked once by the public functions.
bool BadImageArgs(int width, int height, int spp, int rowStride, const void *image) {
  return !image || width < 1 || height < 1 || spp < 1 ||
         static_cast<int64_t>(rowStride) < static_cast<int64_t>(width) * spp;
}

int BandCount(int nbProc) { return nbProc < 1 ? 1 : (nbProc > kMaxBands ? kMaxBands : nbProc); }

// Runs the bands of one call, each on a copy of tmpl with its index; the result is the first
// failure, else the rows of the whole image.
template <class Record>
int RunBands(const Record &tmpl, int bands, void *(*body)(void *)) {
  Record records[kMaxBands];
  for (int t = 0; t < bands; ++t) {
    records[t] = tmpl;
    records[t].band = t;
    records[t].bandCount = bands;
    records[t].result = 0;
  }
  if (vl_run_bands(bands, body, records, sizeof records[0]) < 0) return -2;
  for (int t = 0; t < bands; ++t)
    if (records[t].result < 0) return records[t].result;
  return tmpl.height;
}

band_record Frame(int width, int height, int spp, int isBGR, int rowStride, int bps) {
  band_record r{};
  r.width = width;
  r.height = height;
  r.spp = spp;
  r.isBGR = isBGR;
  r.rowStride = rowStride;
  r.bps = bps;
  return r;
}

// The sharpening threshold as an int; a value no int can hold (only a broken argument) reads
// as 0.
int ThresholdOf(float t) { return std::fabs(t) < 1e6f ? static_cast<int>(t) : 0; }

// Sharpening parameters no pass can use: an amount that is not a finite number, a radius that is
// negative, not a number or absurdly large, a threshold no int holds.
bool BadSharpen(const float *p) {
  return p[0] > 0.0f && (!std::isfinite(p[0]) || !(p[1] >= 0.0f && p[1] <= kMaxSharpenRadius) ||
                         !(std::fabs(p[2]) < 1e6f));
}

// Blur radius for the tile overlap: none is needed when sharpening is off (and the radius may
// then be anything).
float OverlapRadius(const float *sharpenParams) { return sharpenParams[0] > 0.0f ? sharpenParams[1] : 0.0f; }

}  // namespace

int get_hsl_orig(int width, int rows, int spp, int isBGR, int rowStride, int bps, const void *image,
                 unsigned char *hslMap) {
  vl_diag(stderr, "get_hsl %d x %d  row: %zu  bps: %d\n", width, rows, static_cast<size_t>(rowStride), bps);
  if ((bps != 8 && bps != 16) || rows <= 0) return 0;
  const size_t rowBytes = static_cast<size_t>(rowStride) * Bytes(bps);
  const size_t hslRow = static_cast<size_t>(width) * 3;
  for (int y = 0; y < rows; ++y)
    HslRow(width, spp, isBGR, bps, static_cast<const unsigned char *>(image) + y * rowBytes, hslMap + y * hslRow);
  return rows;
}

void *get_hsl_threaded(void *arg) {
  get_hsl_data *d = static_cast<get_hsl_data *>(arg);
  const int n = d->height / d->bandCount;
  const int first = d->band * n;
  const int rows = d->band == d->bandCount - 1 ? d->height - first : n;
  const unsigned char *img = static_cast<const unsigned char *>(d->image) +
                             static_cast<size_t>(first) * d->rowStride * Bytes(d->bps);
  d->result = get_hsl_orig(d->width, rows, d->spp, d->isBGR, d->rowStride, d->bps, img,
                           d->hslMap + static_cast<size_t>(first) * d->width * 3);
  return nullptr;
}

PostAdjTile post_adj_tile(int height, float radius, int band, int bandCount) {
  PostAdjTile t;
  const int n = height / bandCount;
  const int m = static_cast<int>(2.0 * static_cast<double>(radius)) + 1;
  const int first = band * n;
  const int end = band == bandCount - 1 ? height : first + n;
  const int top = first - m < 0 ? 0 : first - m;
  const int bottom = end + m > height ? height : end + m;
  t.rowInImage = top;
  t.startRowInTile = first - top;
  t.endRowInTile = end - top;
  t.hTile = bottom - top;
  return t;
}

namespace {

// The output table for 8-bit samples: the high byte of every 256th entry of the 16-bit table.
void ByteTable(const unsigned short *contrastLUT, unsigned char *table) {
  for (int v = 0; v < 256; ++v) table[v] = static_cast<unsigned char>(contrastLUT[v * 256] >> 8);
}

// Saturation change per hue byte (a hue byte is 1/255 of the circle, the table has degrees).
void HueByteTable(const float *saturationLUT, float *table) {
  for (int i = 0; i < 256; ++i) {
    int deg = static_cast<int>(static_cast<double>(static_cast<float>(i) * 1.4078432f) + 0.5);
    if (deg > 359) deg = 359;
    table[i] = saturationLUT[deg];
  }
}

template <typename T>
void AdjustRows(int width, int hTile, int startRow, int endRow, int spp, int isBGR, int rowStride,
                const T *table, int maxV, const float *hueTable, float amount, int threshold,
                const unsigned char *hslMap, const unsigned char *blurred, T *image) {
  const Positions pos = SamplePositions(spp, isBGR);
  const bool traced = sizeof(T) == 2;
  const int colStep = width / 2, rowStep = hTile / 4;
  const float fmax = static_cast<float>(maxV);
  for (int r = startRow; r < endRow; ++r) {
    const unsigned char *hs = hslMap + static_cast<size_t>(r) * width * 3;
    const unsigned char *bl = blurred ? blurred + static_cast<size_t>(r) * width : nullptr;
    T *px = image + static_cast<size_t>(r) * rowStride;
    const bool traceRow = traced && rowStep != 0 && r % rowStep == 10;
    for (int c = 0; c < width; ++c, hs += 3, px += spp) {
      bool changed = false;
      float s = static_cast<float>(hs[1]) * kByteUnit;
      float l = static_cast<float>(hs[2]) * kByteUnit;
      const float t = hueTable[hs[0]];
      if (t != 0.0f) {
        const double ns = (static_cast<double>(t) + 1.0) * static_cast<double>(s);
        // NaN (from a broken table entry) ends at 0 like a negative value.
        s = ns > 1.0 ? 1.0f : (ns > 0.0 ? static_cast<float>(ns) : 0.0f);
        changed = true;
      }
      if (bl) {
        const int d = static_cast<int>(hs[2]) - static_cast<int>(bl[c]);
        if (std::abs(d) > threshold) {
          float nl = static_cast<float>(d) * amount + static_cast<float>(bl[c]);
          if (nl > 255.0f) nl = 255.0f;
          if (nl < 0.0f) nl = 0.0f;
          l = nl * kByteUnit;
          changed = true;
        }
      }
      const T vr = px[pos.r], vg = px[pos.g], vb = px[pos.b];
      int nr = vr, ng = vg, nb = vb;
      if (changed) {
        const float hsl[3] = {static_cast<float>(hs[0]) * kByteUnit, s, l};
        float rgb[3];
        hsl2rgb(maxV, hsl, rgb);
        int *dst[3] = {&nr, &ng, &nb};
        for (int k = 0; k < 3; ++k) {
          const float v = rgb[k] > fmax ? fmax : rgb[k];
          *dst[k] = v > 0.0f ? static_cast<int>(v) : 0;
        }
      }
      px[pos.r] = table[nr];
      px[pos.g] = table[ng];
      px[pos.b] = table[nb];
      if (traceRow && colStep != 0 && c % colStep == 10) {
        if (changed)
          vl_diag(stderr, " sharpened  from %d  to  %1.0f  -  new RGB:  %d %d %d\n", hs[2], 255.0f * l, nr, ng, nb);
        vl_diag(stderr, "    final RGB:  %d %d %d\n", static_cast<int>(px[pos.r]), static_cast<int>(px[pos.g]),
                static_cast<int>(px[pos.b]));
      }
    }
  }
}

}  // namespace

int post_adj_orig(int width, int hTile, int startRowInTile, int endRowInTile, int spp, int isBGR,
                  int rowStride, int bps, const unsigned short *contrastLUT, const float *saturationLUT,
                  const float *sharpenParams, unsigned char *hslMap, void *image) {
  const float amount = sharpenParams[0];
  const float radius = sharpenParams[1];
  const int threshold = ThresholdOf(sharpenParams[2]);
  vl_diag(stderr, "post_adj_orig %d x %d  row: %zu  bps: %d  -  amount:  %1.2f  radius:  %1.2f   Th: %d\n", width,
          hTile, static_cast<size_t>(rowStride), bps, amount, radius, threshold);
  if (BadSharpen(sharpenParams)) return -1;
  if ((bps != 8 && bps != 16) || endRowInTile <= startRowInTile) return startRowInTile;
  const size_t plane = static_cast<size_t>(width) * hTile;
  const size_t rowBytes = static_cast<size_t>(rowStride) * Bytes(bps);

  unsigned char *ownHsl = nullptr;
  if (!hslMap) {
    ownHsl = static_cast<unsigned char *>(vl_scratch_alloc(plane * 3));
    if (!ownHsl) return -4;
    for (int y = 0; y < hTile; ++y)
      HslRow(width, spp, isBGR, bps, static_cast<const unsigned char *>(image) + y * rowBytes,
             ownHsl + static_cast<size_t>(y) * width * 3);
    hslMap = ownHsl;
  }
  float hueTable[256];
  HueByteTable(saturationLUT, hueTable);

  // The blur runs in place on a copy of the lightness bytes; the original lightness is still
  // in the H,S,L triplets.
  unsigned char *blurred = nullptr;
  if (amount > 0.0f) {
    blurred = static_cast<unsigned char *>(vl_scratch_alloc(plane));
    if (!blurred) {
      std::free(ownHsl);
      return -4;
    }
    for (size_t i = 0; i < plane; ++i) blurred[i] = hslMap[3 * i + 2];
    const int rc = vl_downtower(static_cast<int>(2.0 * static_cast<double>(radius)), width, hTile, 1, 8, 0, blurred,
                                blurred);
    if (rc < 0) {
      std::free(blurred);
      std::free(ownHsl);
      return rc;
    }
  }
  const float sharpen = amount > 0.0f ? amount : 0.0f;
  if (bps == 8) {
    unsigned char table[256];
    ByteTable(contrastLUT, table);
    AdjustRows(width, hTile, startRowInTile, endRowInTile, spp, isBGR, rowStride, table, 255, hueTable, sharpen,
               threshold, hslMap, blurred, static_cast<unsigned char *>(image));
  } else {
    AdjustRows(width, hTile, startRowInTile, endRowInTile, spp, isBGR, rowStride, contrastLUT, 65535, hueTable,
               sharpen, threshold, hslMap, blurred, static_cast<uint16_t *>(image));
  }
  std::free(blurred);
  std::free(ownHsl);
  return endRowInTile;
}

void *post_adj_threaded(void *arg) {
  post_adj_data *d = static_cast<post_adj_data *>(arg);
  const PostAdjTile t = post_adj_tile(d->height, OverlapRadius(d->sharpenParams), d->band, d->bandCount);
  vl_diag(stderr,
          "post_adj %d x %d  thread: %d -  rowInImage: %d  startRowInTile: %d  endRowInTile:  %d  -  hTile: %d\n",
          d->width, d->height, d->band, t.rowInImage, t.startRowInTile, t.endRowInTile, t.hTile);
  unsigned char *hsl = d->hslMap ? d->hslMap + static_cast<size_t>(t.rowInImage) * d->width * 3 : nullptr;
  unsigned char *img =
      static_cast<unsigned char *>(d->image) + static_cast<size_t>(t.rowInImage) * d->rowStride * Bytes(d->bps);
  d->result = post_adj_orig(d->width, t.hTile, t.startRowInTile, t.endRowInTile, d->spp, d->isBGR, d->rowStride,
                            d->bps, d->contrastLUT, d->saturationLUT, d->sharpenParams, hsl, img);
  return nullptr;
}

extern "C" {

VL_EXPORT int get_hsl(int nbProc, int width, int height, int spp, int isBGR, int rowStride, int bps,
                      const void *image, unsigned char *hslMap) {
  if (BadImageArgs(width, height, spp, rowStride, image) || !hslMap) return -1;
  if (bps != 8 && bps != 16) return 0;
  int bands = BandCount(nbProc);
  if (bands > height) bands = height;  // a band of no rows would only start an idle thread
  if (bands < 2) return get_hsl_orig(width, height, spp, isBGR, rowStride, bps, image, hslMap);

  get_hsl_data tmpl{};
  static_cast<band_record &>(tmpl) = Frame(width, height, spp, isBGR, rowStride, bps);
  tmpl.hslMap = hslMap;
  tmpl.image = image;
  return RunBands(tmpl, bands, get_hsl_threaded);
}

VL_EXPORT int post_adj(int nbProc, int width, int height, int spp, int isBGR, int rowStride, int bps,
                       const unsigned short *contrastLUT, const float *saturationLUT, const float *sharpenParams,
                       unsigned char *hslMap, void *image) {
  if (BadImageArgs(width, height, spp, rowStride, image) || !contrastLUT || !saturationLUT || !sharpenParams)
    return -1;
  if (BadSharpen(sharpenParams)) return -1;
  if (bps != 8 && bps != 16) return 0;
  const int bands = BandCount(nbProc);
  if (bands < 2 || height / bands < 3)
    return post_adj_orig(width, height, 0, height, spp, isBGR, rowStride, bps, contrastLUT, saturationLUT,
                         sharpenParams, hslMap, image);

  // Without a cached H,S,L buffer a band would convert the rows of its tile that a neighbour
  // band is rewriting at the same moment: convert the whole image before any band writes.
  unsigned char *ownHsl = nullptr;
  if (!hslMap) {
    ownHsl = static_cast<unsigned char *>(vl_scratch_alloc(static_cast<size_t>(width) * height * 3));
    if (!ownHsl) return -4;
    const int rc = get_hsl(bands, width, height, spp, isBGR, rowStride, bps, image, ownHsl);
    if (rc < 0) {
      std::free(ownHsl);
      return rc;
    }
    hslMap = ownHsl;
  }
  post_adj_data tmpl{};
  static_cast<band_record &>(tmpl) = Frame(width, height, spp, isBGR, rowStride, bps);
  tmpl.contrastLUT = contrastLUT;
  tmpl.saturationLUT = saturationLUT;
  tmpl.sharpenParams = sharpenParams;
  tmpl.hslMap = hslMap;
  tmpl.image = image;
  const int rc = RunBands(tmpl, bands, post_adj_threaded);
  std::free(ownHsl);
  return rc;
}

}  // extern "C"
