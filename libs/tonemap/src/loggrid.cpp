// Log-luminance grid of the gradient-domain operator: ln of the linear Rec. 709 luminance of
// every pixel, and the geometric mean, maximum ratio and minimum the later stages need.
#include "dozevev_internal.h"

#include <sys/types.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr float kInvalid = -1e9f;

// Running statistics over the counted pixels.
struct GridStats {
  double sum = 0.0;
  float minL = 1e9f;
  float maxL = -1e9f;
  size_t count = 0;
  size_t invalid = 0;

  void add(float v) {
    sum += v;
    if (v < minL) minL = v;
    if (v > maxL) maxL = v;
    ++count;
  }

  void store(float *lumParam) const {
    if (count > 0) lumParam[0] = static_cast<float>(std::exp(sum / static_cast<float>(count)));
    if (lumParam[0] > 0.f) lumParam[1] = static_cast<float>(std::exp(static_cast<double>(maxL)) / lumParam[0]);
    lumParam[2] = static_cast<float>(std::exp(static_cast<double>(minL)));
  }
};

// Logarithms of recent pixels, keyed by the pixel's bytes (a photograph holds far fewer
// distinct pixels than pixels): a hit gives the very float the logarithm gives. Key 0 is never
// looked up (RGBE pixels of exponent 0 are black; 8-bit keys carry a marker bit).
struct LogCache {
  static constexpr int kBits = 14;
  struct Slot {
    uint32_t key;
    float v;
  };
  Slot *slots = static_cast<Slot *>(std::malloc(sizeof(Slot) << kBits));
  LogCache() {
    if (slots)
      for (size_t k = 0; k < (size_t(1) << kBits); ++k) slots[k].key = 0;
  }
  ~LogCache() { std::free(slots); }
  LogCache(const LogCache &) = delete;
  LogCache &operator=(const LogCache &) = delete;
  template <typename F>
  float get(uint32_t key, F compute) {
    if (!slots) return compute();
    Slot &s = slots[(key * 2654435761u) >> (32 - kBits)];
    if (s.key != key) {
      s.v = compute();
      s.key = key;
    }
    return s.v;
  }
};

// ln of one RGBE pixel, or the invalid marker for black (exponent 0) and non-positive luminance.
inline float rgbe_log(const unsigned char *row, int w, int i, const float *expLUT, GridStats &st, LogCache &cache) {
  const int e = row[3 * w + i];
  if (e == 0) {
    ++st.invalid;
    return kInvalid;
  }
  const float y = 0.2126f * row[i] + 0.7152f * row[w + i] + 0.0722f * row[2 * w + i];
  if (!(y > 0.f)) {
    ++st.invalid;
    return kInvalid;
  }
  const uint32_t key = static_cast<uint32_t>(e) << 24 | static_cast<uint32_t>(row[2 * w + i]) << 16 |
                       static_cast<uint32_t>(row[w + i]) << 8 | row[i];
  const float v = cache.get(key, [&] { return std::log(y * expLUT[e]); });
  st.add(v);
  return v;
}

// The logarithms of RGBE rows [j0, j1) on one band: each band keeps its own cache (a hit gives
// the same float as the logarithm); the statistics are gathered afterwards in pixel order, so
// that their sums do not depend on the bands.
struct RgbeBands {
  const unsigned char *image;
  int iMax, cols;
  size_t gw;
  const float *expLUT;
  float *grid;
};

void rgbe_band(int j0, int j1, void *ctx) {
  RgbeBands &b = *static_cast<RgbeBands *>(ctx);
  GridStats unused;
  LogCache cache;
  for (int j = j0; j < j1; ++j) {
    const unsigned char *row = b.image + static_cast<size_t>(j) * 4 * static_cast<size_t>(b.iMax);
    float *out = b.grid + static_cast<size_t>(j) * b.gw;
    for (int i = 0; i < b.cols; ++i) out[i] = rgbe_log(row, b.iMax, i, b.expLUT, unused, cache);
  }
}

void replace_invalid(float *grid, size_t n, float value) {
  for (size_t i = 0; i < n; ++i)
    if (grid[i] < -99999999.f) grid[i] = value;
}

}  // namespace

int calc_tm0(int docType, int spp, int iMax0, int jMax0, int rowStride, int imW0, int imH0, int gridW0,
             int gridH0, float *lumParam, float *expLUT0, float *camCurve0, unsigned char *pIm0, float *outI,
             int nbProc) {
  if (docType < 0) return 1;
  if (imW0 < 10 || imH0 < 10) return -1;
  if (docType > 2) return 0;
  if (!lumParam || !pIm0 || !outI || gridW0 < 1 || gridH0 < 1) return -1;
  if (docType == 0 && (!expLUT0 || iMax0 < imW0)) return -1;
  if (docType > 0 && (!camCurve0 || spp < 1 || rowStride < imW0 * spp)) return -1;

  // Darkest luminance an 8/16-bit pixel can stand for: one step through a 2.2 gamma.
  const float floorY = docType == 1 ? static_cast<float>(65535.0 * std::pow(1.0 / 65535.0, 2.2))
                                    : static_cast<float>(255.0 * std::pow(1.0 / 255.0, 2.2));
  const int gpos = (spp - 1) / 2, bpos = spp - 1;
  const int rows = imH0 < gridH0 ? imH0 : gridH0;
  const int cols = imW0 < gridW0 ? imW0 : gridW0;
  const size_t gw = static_cast<size_t>(gridW0);
  GridStats st;
  LogCache cache;
  float last = kInvalid;  // most recent value computed from a pixel (fills a wider grid)

  // RGBE rows on threads when no grid column lies beyond the image (those carry the last value
  // along the rows): the logarithms in bands, then the statistics over the grid in pixel order.
  const bool banded = docType == 0 && cols == gridW0 && dz_clamp_threads(nbProc) > 1;
  if (banded) {
    RgbeBands b{pIm0, iMax0, cols, gw, expLUT0, outI};
    dz_run_row_bands(nbProc, rows, 16, rgbe_band, &b);
    // A pixel is invalid exactly when its logarithm was replaced by the marker.
    for (int j = 0; j < rows; ++j) {
      const float *out = outI + static_cast<size_t>(j) * gw;
      for (int i = 0; i < cols; ++i) {
        if (out[i] != kInvalid)
          st.add(out[i]);
        else
          ++st.invalid;
      }
    }
  }

  for (int j = 0; !banded && j < rows; ++j) {
    float *out = outI + static_cast<size_t>(j) * gw;
    if (docType == 0) {
      const unsigned char *row = pIm0 + static_cast<size_t>(j) * 4 * static_cast<size_t>(iMax0);
      for (int i = 0; i < cols; ++i) {
        const float v = rgbe_log(row, iMax0, i, expLUT0, st, cache);
        out[i] = v;
        if (row[3 * iMax0 + i] != 0) last = v;
      }
    } else if (docType == 1) {
      const uint16_t *row = reinterpret_cast<const uint16_t *>(pIm0) + static_cast<size_t>(j) * rowStride;
      for (int i = 0; i < cols; ++i) {
        const uint16_t *px = row + static_cast<size_t>(i) * spp;
        float y = 0.2126f * camCurve0[px[0]] + 0.7152f * camCurve0[px[gpos]] + 0.0722f * camCurve0[px[bpos]];
        if (y < floorY) y = floorY;
        const float v = std::log(y);
        st.add(v);
        out[i] = last = v;
      }
    } else {
      const unsigned char *row = pIm0 + static_cast<size_t>(j) * rowStride;
      for (int i = 0; i < cols; ++i) {
        const unsigned char *px = row + static_cast<size_t>(i) * spp;
        const uint32_t key = 1u << 24 | static_cast<uint32_t>(px[bpos]) << 16 |
                             static_cast<uint32_t>(px[gpos]) << 8 | px[0];
        const float v = cache.get(key, [&] {
          float y = 0.2126f * camCurve0[px[0]] + 0.7152f * camCurve0[px[gpos]] + 0.0722f * camCurve0[px[bpos]];
          if (y < floorY) y = floorY;
          return std::log(y);
        });
        st.add(v);
        out[i] = last = v;
      }
    }
    for (int i = cols; i < gridW0; ++i) out[i] = last;
  }
  for (int j = rows; j < gridH0; ++j)
    std::memcpy(outI + static_cast<size_t>(j) * gw, outI + static_cast<size_t>(rows - 1) * gw, gw * sizeof(float));

  st.store(lumParam);
  if (docType == 0 && st.invalid > 0)
    replace_invalid(outI, gw * static_cast<size_t>(gridH0),
                    st.count > 0 ? static_cast<float>(st.sum / static_cast<double>(st.count)) : st.minL);
  return imH0 > gridH0 ? imH0 : gridH0;
}

int calc_tm0s(int docType, int iMax, int jMax, float *lumParam, float *expLUT0, char *fileIn, char *tempPath,
              float *outI) {
  if (iMax <= 9 || jMax <= 9) return -1;
  if (docType > 0) return -3;
  if (!lumParam || !expLUT0 || !fileIn || !outI) return -1;
  unsigned char *rgbe = reinterpret_cast<unsigned char *>(outI);
  const int rc = vl_io_read_rgbe(iMax, jMax, fileIn, rgbe);
  if (rc < 0) return rc;
  const size_t w = static_cast<size_t>(iMax), h = static_cast<size_t>(jMax);

  // The decoded rows go to tempPath (the final stage reads them back from there), and return one
  // at a time to be turned into floats over the bytes that held them.
  FILE *f = tempPath ? std::fopen(tempPath, "wb") : nullptr;
  if (!f) return -1;
  const size_t put = std::fwrite(rgbe, w * h, 4, f);
  std::fclose(f);
  if (put != 4) return -2;
  unsigned char *row = static_cast<unsigned char *>(std::malloc(4 * w));
  if (!row) return -4;
  f = std::fopen(tempPath, "rb");
  if (!f) {
    std::free(row);
    return -1;
  }
  GridStats st;
  LogCache cache;
  for (size_t j = 0; j < h; ++j) {
    if (std::fread(row, w, 4, f) != 4) {
      std::fclose(f);
      std::free(row);
      return -2;
    }
    float *out = outI + j * w;
    for (int i = 0; i < iMax; ++i) out[i] = rgbe_log(row, iMax, i, expLUT0, st, cache);
  }
  std::fclose(f);
  std::free(row);
  st.store(lumParam);
  // Out of core the invalid pixels take the minimum (the in-memory grid takes the mean).
  if (st.invalid > 0) replace_invalid(outI, w * h, st.minL);
  return jMax;
}
