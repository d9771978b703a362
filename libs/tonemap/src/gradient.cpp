// Gradient attenuation of the gradient-domain operator: the log-luminance grid is filtered into
// a Gaussian pyramid, every level's gradient magnitudes become attenuation factors (below 1 for
// large gradients, above 1 for small ones), the factors are propagated from the coarse levels
// down, and the divergence of the attenuated gradient field is the right-hand side of the
// Poisson solve.
#include "dozevev_internal.h"
#include "tmframe.h"

#include <sys/types.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kMaxLevels = 48;

// Level sizes of the attenuation pyramid: level k + 1 halves level k (rounding up) while both
// sides exceed 5, and keeps its size otherwise.
struct Pyramid {
  int n = 0;  // levels
  int w[kMaxLevels];
  int h[kMaxLevels];
  size_t off[kMaxLevels];
  size_t total = 0;  // floats

  void build(int w0, int h0, int halvings) {
    halvings = std::min(std::max(halvings, 0), kMaxLevels - 1);
    n = halvings + 1;
    w[0] = w0;
    h[0] = h0;
    off[0] = 0;
    for (int k = 1; k < n; ++k) {
      off[k] = off[k - 1] + size(k - 1);
      if (w[k - 1] > 5 && h[k - 1] > 5) {
        w[k] = (w[k - 1] + 1) / 2;
        h[k] = (h[k - 1] + 1) / 2;
      } else {
        w[k] = w[k - 1];
        h[k] = h[k - 1];
      }
    }
    total = off[n - 1] + size(n - 1);
  }
  size_t size(int k) const { return static_cast<size_t>(w[k]) * static_cast<size_t>(h[k]); }
};

struct Tm1Params {
  float epsFactor;
  float beta1;
  float alphaCoeff;
  int is360;
};

Tm1Params tm1_params(const float *p) {
  Tm1Params t;
  t.epsFactor = static_cast<float>(p[7] > 11 ? (p[7] - 11) / 10.0 + 0.7333 : p[7] / 15.0);
  const float q = static_cast<float>(((p[0] + 10) * 0.6 + 1) / -100.0);
  t.beta1 = static_cast<float>(1.0 + q - 1.0);
  const double e = p[6] > 2 ? (p[6] - 2) * 0.125 + 0.8 : p[6] / 2.5;
  t.alphaCoeff = static_cast<float>(0.1 * std::pow(2.0, e));
  t.is360 = dz_slot_int(p[15]);
  return t;
}

// Percentiles of level 0 into lumParam[3..6]; skipped when the histogram cannot be had.
struct HistoBands {
  const float *values;
  size_t w;  // values per row
  float minL, maxL;
  int *histos;  // 65536 counts per band
  int per;      // rows of every band but the last
};

void histo_band(int y0, int y1, void *ctx) {
  const HistoBands &b = *static_cast<const HistoBands *>(ctx);
  const size_t a = static_cast<size_t>(y0) * b.w;
  log_histo(static_cast<size_t>(y1 - y0) * b.w, 65536, b.minL, b.maxL, const_cast<float *>(b.values) + a,
            b.histos + static_cast<size_t>(y0 / b.per) * 65536);
}

void tm1_statistics(int nbProc, int w, int h, const float *level0, float *lumParam, const float *tmParam) {
  const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
  constexpr int kMinRows = 64;
  const int bands = std::min(dz_clamp_threads(nbProc), std::max(h / kMinRows, 1));
  int *histo = static_cast<int *>(std::calloc(65536 * static_cast<size_t>(bands), sizeof(int)));
  if (!histo) return;
  const float minL = std::log(lumParam[2]);
  const float maxL = std::log(lumParam[1] * lumParam[0]);
  if (bands == 1) {
    log_histo(n, 65536, minL, maxL, const_cast<float *>(level0), histo);
  } else {
    // Counts per band, added afterwards: integer sums do not depend on the order.
    HistoBands hb{level0, static_cast<size_t>(w), minL, maxL, histo, h / bands};
    dz_run_row_bands(bands, h, kMinRows, histo_band, &hb);
    for (int b = 1; b < bands; ++b)
      for (size_t i = 0; i < 65536; ++i) histo[i] += histo[static_cast<size_t>(b) * 65536 + i];
  }
  const float percMed = adjust_percentile(0.5f, n, 65536, histo);
  const double lnMin = std::log(static_cast<double>(lumParam[2]));
  const float dist =
      static_cast<float>((std::log(static_cast<double>(lumParam[1] * lumParam[0])) - lnMin) / 65536.0);
  auto value = [&](float perc) {
    const int b = percentile(perc, n, 65536, histo);
    return static_cast<float>(static_cast<float>(b) * dist + lnMin);
  };
  lumParam[4] = value(percMed * 0.5f);
  lumParam[5] = value(1.0f - (1.0f - percMed) * 0.5f);
  lumParam[3] = value(percMed);
  lumParam[6] = value((100.0f - tmParam[3]) / 100.0f);
  std::free(histo);
}

// Gradient magnitudes of rows [y0, y1) of one level, written over its Gaussian values. The rows
// are overwritten as they go, so the row above y0 and the row below y1 - 1 come from `above` and
// `below` (copies taken before any band ran; null at the level's edges).
void gradient_rows(int w, int h, int is360, float scale, float *level, float *window, const float *above,
                   const float *below, int y0, int y1) {
  float *prev = window;
  float *cur = window + w;
  if (above) std::memcpy(prev, above, static_cast<size_t>(w) * sizeof(float));
  for (int y = y0; y < y1; ++y) {
    float *row = level + static_cast<size_t>(y) * w;
    std::memcpy(cur, row, static_cast<size_t>(w) * sizeof(float));
    const float *next = y < h - 1 ? (y == y1 - 1 ? below : row + w) : nullptr;
    const bool edgeRow = y == 0 || y == h - 1;
    for (int x = 0; x < w; ++x) {
      const float v = cur[x];
      const bool corner = edgeRow && (x == 0 || x == w - 1);
      const bool wrap = is360 && !corner;
      float left, right, above, below;
      if (x > 0)
        left = cur[x - 1];
      else
        left = wrap ? cur[w - 1] : v;
      if (x < w - 1)
        right = cur[x + 1];
      else
        right = wrap ? cur[0] : v;
      if (y > 0)
        above = prev[x];
      else
        above = wrap ? cur[w / 2] : v;
      below = next ? next[x] : v;
      float gx = right - left;
      float gy = below - above;
      if (std::fabs(gx) > 100.f) gx = 0.f;
      if (std::fabs(gy) > 100.f) gy = 0.f;
      row[x] = std::sqrt(gx * gx + gy * gy) * scale;
    }
    std::swap(prev, cur);
  }
}

struct GradientBands {
  int w, h, is360;
  float scale;
  float *level;
  float *edges;   // per band: the Gaussian rows y0 - 1 and y1 (w floats each)
  float *windows; // per band: 2 w floats
  int per;        // rows of every band but the last
};

void gradient_band(int y0, int y1, void *ctx) {
  const GradientBands &g = *static_cast<const GradientBands *>(ctx);
  const size_t w = static_cast<size_t>(g.w);
  const int b = y0 / g.per;
  const float *above = y0 > 0 ? g.edges + 2 * w * b : nullptr;
  const float *below = y1 < g.h ? g.edges + 2 * w * b + w : nullptr;
  gradient_rows(g.w, g.h, g.is360, g.scale, g.level, g.windows + 2 * w * b, above, below, y0, y1);
}

// Gradient magnitudes of one level on nbProc row bands; returns their sum, added in pixel order
// in double whatever the bands: a float sum stops growing long before the 24 million pixels of a
// large photograph are added, which would shrink the mean gradient with the image size.
double gradient_level(int nbProc, int w, int h, int is360, float scale, float *level, float *window) {
  const size_t W = static_cast<size_t>(w);
  constexpr int kMinRows = 16;
  int n = std::min(dz_clamp_threads(nbProc), std::max(h / kMinRows, 1));
  float *scratch = n > 1 ? static_cast<float *>(std::malloc(4 * W * n * sizeof(float))) : nullptr;
  if (!scratch) n = 1;
  if (n == 1) {
    gradient_rows(w, h, is360, scale, level, window, nullptr, nullptr, 0, h);
  } else {
    GradientBands g{w, h, is360, scale, level, scratch, scratch + 2 * W * n, h / n};
    for (int b = 0; b < n; ++b) {
      const int y0 = b * g.per, y1 = b == n - 1 ? h : (b + 1) * g.per;
      if (y0 > 0) std::memcpy(g.edges + 2 * W * b, level + (y0 - 1) * W, W * sizeof(float));
      if (y1 < h) std::memcpy(g.edges + 2 * W * b + W, level + y1 * W, W * sizeof(float));
    }
    dz_run_row_bands(n, h, kMinRows, gradient_band, &g);
    std::free(scratch);
  }
  double sum = 0.0;
  const size_t total = W * static_cast<size_t>(h);
  for (size_t i = 0; i < total; ++i) sum += level[i];
  return sum;
}

// Reads rows of one saved Gaussian level from the out-of-core file, in order.
struct LevelReader {
  FILE *f = nullptr;
  int w = 0;
  bool read_row(float *dst) { return std::fread(dst, static_cast<size_t>(w), 4, f) == 4; }
};

// Divergence of the attenuated gradients of level t, written over phi (which holds the
// propagated factors on entry). H comes from memory (hMem) or, out of core, from the file rows.
// One row of the right-hand side: phi-weighted differences of the Gaussian level h towards the
// four neighbours (hu and hd null at the level's edges), from the phi rows above and of the row.
void rhs_row(int w, const float *hu, const float *hc, const float *hd, const float *phiPrev, const float *phiCur,
             float *out) {
  for (int x = 0; x < w; ++x) {
    const float c = hc[x];
    const float f = phiCur[x];
    float s = 0.f;
    if (x + 1 < w) s += f * (hc[x + 1] - c);
    if (hd) s += f * (hd[x] - c);
    if (x > 0) s += phiCur[x - 1] * (hc[x - 1] - c);
    if (hu) s += phiPrev[x] * (hu[x] - c);
    out[x] = s;
  }
}

// In-memory right-hand side of rows [y0, y1), phi overwritten as it goes: the phi row above y0
// comes from phiAbove (a copy taken before any band ran; null for the top row).
void rhs_rows(int w, int h, const float *hMem, const float *phiAbove, float *window, float *phi, int y0, int y1) {
  const size_t wz = static_cast<size_t>(w);
  float *phiPrev = window, *phiCur = window + wz;
  if (phiAbove) std::memcpy(phiPrev, phiAbove, wz * sizeof(float));
  for (int y = y0; y < y1; ++y) {
    float *out = phi + static_cast<size_t>(y) * wz;
    std::memcpy(phiCur, out, wz * sizeof(float));
    const float *hc = hMem + static_cast<size_t>(y) * wz;
    const float *hu = y > 0 ? hc - wz : nullptr;
    const float *hd = y + 1 < h ? hc + wz : nullptr;
    rhs_row(w, hu, hc, hd, phiPrev, phiCur, out);
    std::swap(phiPrev, phiCur);
  }
}

struct RhsBands {
  int w, h;
  const float *hMem;
  float *phi;
  float *scratch;  // per band: the phi row above it, then a window of 2 w floats
  int per;
};

void rhs_band(int y0, int y1, void *ctx) {
  const RhsBands &r = *static_cast<const RhsBands *>(ctx);
  const size_t wz = static_cast<size_t>(r.w);
  float *mine = r.scratch + 3 * wz * static_cast<size_t>(y0 / r.per);
  rhs_rows(r.w, r.h, r.hMem, y0 > 0 ? mine : nullptr, mine + wz, r.phi, y0, y1);
}

// The in-memory right-hand side on nbProc row bands; false when there is no room for them.
bool rhs_level_bands(int nbProc, int w, int h, const float *hMem, float *phi) {
  constexpr int kMinRows = 16;
  const int n = std::min(dz_clamp_threads(nbProc), std::max(h / kMinRows, 1));
  if (n < 2) return false;
  const size_t wz = static_cast<size_t>(w);
  float *scratch = static_cast<float *>(std::malloc(3 * wz * n * sizeof(float)));
  if (!scratch) return false;
  RhsBands r{w, h, hMem, phi, scratch, h / n};
  for (int b = 1; b < n; ++b)
    std::memcpy(scratch + 3 * wz * b, phi + (static_cast<size_t>(b) * r.per - 1) * wz, wz * sizeof(float));
  dz_run_row_bands(n, h, kMinRows, rhs_band, &r);
  std::free(scratch);
  return true;
}

int rhs_level(int w, int h, const float *hMem, FILE *hFile, size_t hOffset, bool oldVariant, float *phi,
              int nbProc = 1) {
  if (!hFile && hMem && rhs_level_bands(nbProc, w, h, hMem, phi)) return h;
  const size_t wz = static_cast<size_t>(w);
  float *buf = static_cast<float *>(std::malloc(5 * wz * sizeof(float)));
  if (!buf) return -4;
  float *phiPrev = buf, *phiCur = buf + wz;
  float *hRows[3] = {buf + 2 * wz, buf + 3 * wz, buf + 4 * wz};  // rows y - 1, y, y + 1 from file
  LevelReader rd{hFile, w};
  if (hFile) {
    if (fseeko(hFile, static_cast<off_t>(4 * hOffset), SEEK_SET) != 0) {
      std::free(buf);
      return -1;
    }
    const bool ok = rd.read_row(hRows[1]) && (h < 2 || rd.read_row(hRows[2]));
    if (!ok) {
      if (oldVariant)
        std::printf("can not read temporary file at 0 - returned %zu instead of 4\n", static_cast<size_t>(0));
      else
        std::printf("can not read temporary file at 0 - returned %ld instead of 4\n", 0L);
      std::free(buf);
      return -2;
    }
  }
  for (int y = 0; y < h; ++y) {
    float *out = phi + static_cast<size_t>(y) * wz;
    std::memcpy(phiCur, out, wz * sizeof(float));
    const float *hu, *hc, *hd;
    if (hFile) {
      if (y > 0) {
        float *t = hRows[0];
        hRows[0] = hRows[1];
        hRows[1] = hRows[2];
        hRows[2] = t;
        if (y + 1 < h && !rd.read_row(hRows[2])) {
          if (oldVariant)
            std::printf("can not read temporary file at %zu - returned %ld instead of 4\n", static_cast<size_t>(y + 1),
                        0L);
          else
            std::printf("can not read temporary file at %ld - returned %ld instead of 4\n", static_cast<long>(y + 1),
                        0L);
          std::free(buf);
          return -2;
        }
      }
      hu = y > 0 ? hRows[0] : nullptr;
      hc = hRows[1];
      hd = y + 1 < h ? hRows[2] : nullptr;
    } else {
      hc = hMem + static_cast<size_t>(y) * wz;
      hu = y > 0 ? hc - wz : nullptr;
      hd = y + 1 < h ? hc + wz : nullptr;
    }
    rhs_row(w, hu, hc, hd, phiPrev, phiCur, out);
    std::swap(phiPrev, phiCur);
  }
  std::free(buf);
  return h;
}

// Everything the two variants share: grid, statistics, Gaussian pyramid, its saved copy and the
// attenuation factors of every level. On return outImage holds phi of every level.
int tm1_common(int docType, const dim_param_struct &dimParam, float *tmParam, const Pyramid &pyr,
               float *lumParam, float *expLUT, float *camCurve, const optim_param_struct &optimParam,
               ProgressCallback callback, unsigned char *inImage, float *outImage, const Tm1Params &prm,
               float *progressValue) {
  const int w = dimParam.wImage, h = dimParam.hImage;
  const bool ooc = optimParam.readFromDisk != 0;
  int rc;
  if (ooc)
    rc = calc_tm0s(docType, w, h, lumParam, expLUT, optimParam.sourceFile, optimParam.tempFile0, outImage);
  else
    rc = calc_tm0(docType, dimParam.spp, w, h, dimParam.rowOut, w, h, w, h, lumParam, expLUT, camCurve, inImage,
                  outImage, optimParam.nbProc);
  if (rc < 0) return rc;
  if (w < 10 || h < 10) return -1;  // a grid handed in by the caller follows the same limit

  const int nbProc = ooc ? 1 : dz_clamp_threads(optimParam.nbProc);
  tm1_statistics(nbProc, w, h, outImage, lumParam, tmParam);

  for (int k = 0; k + 1 < pyr.n; ++k)
    tm1_reduce_bands(nbProc, pyr.w[k], pyr.h[k], pyr.w[k + 1], pyr.h[k + 1], prm.is360, outImage + pyr.off[k],
                     outImage + pyr.off[k + 1]);

  if (ooc) {
    FILE *f = optimParam.tempFile2 ? std::fopen(optimParam.tempFile2, "wb") : nullptr;
    if (!f) {
      std::printf("can not open temporary file\n");
      return -1;
    }
    const size_t put = std::fwrite(outImage, pyr.total, 4, f);
    std::fclose(f);
    if (put != 4) {
      std::printf("could not write to temporary file\n");
      return -2;
    }
  } else {
    dz_copy(nbProc, inImage, outImage, pyr.total * sizeof(float));
  }
  *progressValue = 0.06f;
  if (callback) progress(callback, *progressValue);

  float *window = static_cast<float *>(std::malloc(2 * static_cast<size_t>(w) * sizeof(float)));
  if (!window) return -4;
  for (int k = 0; k < pyr.n; ++k) {
    float *level = outImage + pyr.off[k];
    const float scale = std::ldexp(1.0f, -(k + 1));
    const double sum = gradient_level(nbProc, pyr.w[k], pyr.h[k], prm.is360, scale, level, window);
    if (k == 0 && callback) {
      *progressValue += 0.12f;
      progress(callback, *progressValue);
    }
    const float m = static_cast<float>(sum / static_cast<double>(pyr.size(k)));
    const float alpha = m * prm.alphaCoeff;
    if (alpha > 0.f) {
      const float eps = m * prm.epsFactor;
      tm1b_level(nbProc, pyr.w[k], pyr.h[k], pyr.off[k], alpha, prm.beta1, eps, outImage);
    }
    if (k == 0 && callback) {
      *progressValue += 0.12f;
      progress(callback, *progressValue);
    }
  }
  std::free(window);
  return 1;
}

}  // namespace

// ---- Reduce and upsample --------------------------------------------------------------------

namespace {

// Coarse rows [j0, j1) of the reduce step.
void reduce_rows(int wf, int hf, int wc, int is360, const float *fine, float *coarse, int j0, int j1) {
  const size_t W = static_cast<size_t>(wf);
  const float kEdgeC = 0.33333f, kEdgeS = 0.166667f, kEdgeD = 1.0f / 12.0f;
  for (int j = j0; j < j1; ++j) {
    const int y = 2 * j;
    const bool hasT = y > 0, hasB = y + 1 < hf;
    const float *rc = fine + static_cast<size_t>(y) * W;
    const float *rt = hasT ? rc - W : nullptr;
    const float *rb = hasB ? rc + W : nullptr;
    float *out = coarse + static_cast<size_t>(j) * wc;
    for (int i = 0; i < wc; ++i) {
      const int x = 2 * i;
      const bool hasL = x > 0, hasR = x + 1 < wf;
      if (hasL && hasR && hasT && hasB) {
        out[i] = 0.25f * rc[x] + 0.125f * ((rc[x - 1] + rc[x + 1]) + (rt[x] + rb[x])) +
                 0.0625f * ((rt[x - 1] + rt[x + 1]) + (rb[x - 1] + rb[x + 1]));
        continue;
      }
      const bool corner = (!hasT || !hasB) && (!hasL || !hasR);
      if (is360 && !corner && hasB) {
        // Left and right edges wrap around the row; the top row takes its upper taps from the
        // top row itself (first pixel above and above-left, middle pixel above-right).
        const int xl = hasL ? x - 1 : wf - 1;
        const int xr = hasR ? x + 1 : 0;
        float tl, t, tr;
        if (hasT) {
          tl = rt[xl];
          t = rt[x];
          tr = rt[xr];
        } else {
          tl = fine[0];
          t = fine[0];
          tr = fine[wf / 2];
        }
        out[i] = 0.25f * rc[x] + 0.125f * ((rc[xl] + rc[xr]) + (t + rb[x])) +
                 0.0625f * ((tl + tr) + (rb[xl] + rb[xr]));
        continue;
      }
      // Missing taps dropped, the rest renormalised: an edge keeps three sides and two corners,
      // a corner its two sides.
      if (corner) {
        const float sh = hasL ? rc[x - 1] : rc[x + 1];
        const float sv = hasT ? rt[x] : rb[x];
        out[i] = 0.5f * rc[x] + 0.25f * (sh + sv);
      } else if (!hasT || !hasB) {
        const float *rv = hasT ? rt : rb;
        out[i] = kEdgeC * rc[x] + kEdgeS * ((rc[x - 1] + rc[x + 1]) + rv[x]) + kEdgeD * (rv[x - 1] + rv[x + 1]);
      } else {
        const int xs = hasL ? x - 1 : x + 1;
        out[i] = kEdgeC * rc[x] + kEdgeS * ((rt[x] + rb[x]) + rc[xs]) + kEdgeD * (rt[xs] + rb[xs]);
      }
    }
  }
}

struct ReduceJob {
  int wf, hf, wc, is360;
  const float *fine;
  float *coarse;
};

void reduce_band(int j0, int j1, void *ctx) {
  const ReduceJob &r = *static_cast<const ReduceJob *>(ctx);
  reduce_rows(r.wf, r.hf, r.wc, r.is360, r.fine, r.coarse, j0, j1);
}

}  // namespace

void tm1_reduce(int wf, int hf, int wc, int hc, int is360, const float *fine, float *coarse) {
  if (wc == wf && hc == hf) {
    // A level too small to halve keeps the values of the one above it.
    std::memmove(coarse, fine, static_cast<size_t>(wf) * hf * sizeof(float));
    return;
  }
  reduce_rows(wf, hf, wc, is360, fine, coarse, 0, hc);
}

void tm1_reduce_bands(int nbProc, int wf, int hf, int wc, int hc, int is360, const float *fine, float *coarse) {
  if (wc == wf && hc == hf) {
    std::memmove(coarse, fine, static_cast<size_t>(wf) * hf * sizeof(float));
    return;
  }
  ReduceJob job{wf, hf, wc, is360, fine, coarse};
  dz_run_row_bands(nbProc, hc, 16, reduce_band, &job);
}

namespace {

// Fine rows [y0, y1) of the upsampling rule. firstCol[cy * colStride] is the first coarse column
// that the 360 wrap reads.
void upsample_rows(int wf, int wc, int hc, int is360, const float *firstCol, size_t colStride, const float *coarse,
                   float *fine, bool multiply, int y0, int y1) {
  const bool lastColNoRight = (wf % 2 == 0);  // the last fine column of an even width
  for (int y = y0; y < y1; ++y) {
    const int cy = y / 2;
    const float *c0 = coarse + static_cast<size_t>(cy) * wc;
    const bool lower = (y & 1) && cy + 1 < hc;
    const float *c1 = lower ? c0 + wc : nullptr;
    float *out = fine + static_cast<size_t>(y) * wf;
    for (int x = 0; x < wf; ++x) {
      const int cx = x / 2;
      float v;
      if (!(x & 1)) {
        v = c1 ? (c0[cx] + c1[cx]) * 0.5f : c0[cx];
      } else {
        const bool hasR = cx + 1 < wc;
        float r = 0.f, lr = 0.f;
        bool right = false;
        if (hasR) {
          r = c0[cx + 1];
          if (c1) lr = c1[cx + 1];
          right = true;
        } else if (is360 && lastColNoRight) {
          r = firstCol[static_cast<size_t>(cy) * colStride];
          if (c1) lr = firstCol[static_cast<size_t>(cy + 1) * colStride];
          right = true;
        }
        if (right)
          v = c1 ? (((c0[cx] + r) + c1[cx]) + lr) * 0.25f : (c0[cx] + r) * 0.5f;
        else
          v = c1 ? (c0[cx] + c1[cx]) * 0.5f : c0[cx];
      }
      if (multiply)
        out[x] *= v;
      else
        out[x] = v;
    }
  }
}

// dst = phi * dst over rows [y0, y1) of a level w wide.
struct MultiplyJob {
  const float *phi;
  float *dst;
  size_t w;
};

void multiply_band(int y0, int y1, void *ctx) {
  const MultiplyJob &m = *static_cast<const MultiplyJob *>(ctx);
  for (size_t i = static_cast<size_t>(y0) * m.w, e = static_cast<size_t>(y1) * m.w; i < e; ++i)
    m.dst[i] = m.phi[i] * m.dst[i];
}

struct UpsampleJob {
  int wf, hf, wc, hc, is360;
  const float *coarse;
  float *fine;
  bool multiply;
};

void upsample_band(int y0, int y1, void *ctx) {
  const UpsampleJob &j = *static_cast<const UpsampleJob *>(ctx);
  const size_t nf = static_cast<size_t>(j.wf) * static_cast<size_t>(j.hf);
  if (j.wc == j.wf && j.hc == j.hf) {
    const size_t a = static_cast<size_t>(y0) * j.wf, b = std::min(nf, static_cast<size_t>(y1) * j.wf);
    if (j.multiply)
      for (size_t i = a; i < b; ++i) j.fine[i] *= j.coarse[i];
    else if (j.fine != j.coarse)
      std::memcpy(j.fine + a, j.coarse + a, (b - a) * sizeof(float));
    return;
  }
  // Separate buffers: the wrap reads the first coarse column where it lies.
  upsample_rows(j.wf, j.wc, j.hc, j.is360, j.coarse, static_cast<size_t>(j.wc), j.coarse, j.fine, j.multiply, y0, y1);
}

}  // namespace

void tm_upsample_u(int wf, int hf, int wc, int hc, int is360, const float *coarse, float *fine, bool multiply) {
  const size_t nf = static_cast<size_t>(wf) * static_cast<size_t>(hf);
  if (wc == wf && hc == hf) {
    if (multiply)
      for (size_t i = 0; i < nf; ++i) fine[i] *= coarse[i];
    else if (fine != coarse)
      std::memmove(fine, coarse, nf * sizeof(float));
    return;
  }
  // The 360 wrap reads the first coarse column, which an in-place expansion may already have
  // overwritten when it gets to the last fine column: keep a copy of it.
  float stackCol[512] = {};
  float *firstCol = stackCol;
  if (is360) {
    if (hc > 512) firstCol = static_cast<float *>(std::malloc(static_cast<size_t>(hc) * sizeof(float)));
    if (!firstCol) firstCol = stackCol, is360 = 0;  // no room: fall back to the edge rule
    else
      for (int j = 0; j < hc; ++j) firstCol[j] = coarse[static_cast<size_t>(j) * wc];
  }
  if (is360)
    upsample_rows(wf, wc, hc, is360, firstCol, 1, coarse, fine, multiply, 0, hf);
  else
    upsample_rows(wf, wc, hc, 0, coarse, static_cast<size_t>(wc), coarse, fine, multiply, 0, hf);
  if (firstCol != stackCol) std::free(firstCol);
}

void tm_upsample_u_bands(int nbProc, int wf, int hf, int wc, int hc, int is360, const float *coarse, float *fine,
                         bool multiply) {
  if (wf <= 0 || hf <= 0) return;
  UpsampleJob job{wf, hf, wc, hc, is360, coarse, fine, multiply};
  // Bands of fewer rows would cost more in thread starts than they save.
  dz_run_row_bands(nbProc, hf, 16, upsample_band, &job);
}

int tm1_init(int wFine0, int hFine0, int wCoarse0, int hCoarse0, int is360, char *smallImage, char *bigImage) {
  if (!smallImage || !bigImage || wFine0 < 1 || hFine0 < 1) return -1;
  if (wCoarse0 != (wFine0 + 1) / 2 || hCoarse0 != (hFine0 + 1) / 2) return -1;
  const float *c = reinterpret_cast<const float *>(smallImage);
  float *f = reinterpret_cast<float *>(bigImage);
  const int wc = wCoarse0, hc = hCoarse0;
  for (int y = 0; y < hFine0; ++y) {
    const int cy = y / 2;
    const int ty = cy > 0 ? cy - 1 : cy;
    const int by = cy < hc - 1 ? cy + 1 : cy;
    const float *rT = c + static_cast<size_t>(ty) * wc;
    const float *rC = c + static_cast<size_t>(cy) * wc;
    const float *rB = c + static_cast<size_t>(by) * wc;
    float *out = f + static_cast<size_t>(y) * wFine0;
    for (int x = 0; x < wFine0; ++x) {
      const int cx = x / 2;
      int lx, rx;
      if (cx == 0)
        lx = is360 ? wc - 1 : cx;
      else
        lx = cx - 1;
      if (cx >= wc - 1)
        rx = is360 ? 0 : cx;
      else
        rx = cx + 1;
      const double C = rC[cx], L = rC[lx], R = rC[rx], T = rT[cx], B = rB[cx];
      const double TL = rT[lx], TR = rT[rx], BL = rB[lx], BR = rB[rx];
      double v;
      if (!(x & 1) && !(y & 1))
        v = 0.5626 * C + 0.09375 * (L + R + T + B) + 0.0156 * (TL + TR + BL + BR);
      else if ((x & 1) && (y & 1))
        v = 0.25 * (C + R + B + BR);
      else if (x & 1)
        v = 0.375 * (C + R) + 0.0625 * (T + TR + B + BR);
      else
        v = 0.375 * (C + B) + 0.0625 * (L + R + BL + BR);
      out[x] = static_cast<float>(v);
    }
  }
  return hFine0;
}

// ---- Attenuation kernel ----------------------------------------------------------------------

int tm1b(int nivCurW, int nivCurH, size_t posit, float param1, float param2, float param3, float *buffer) {
  if (nivCurH <= 0 || nivCurW <= 0) return 0;
  float *v = buffer + posit;
  const size_t n = static_cast<size_t>(nivCurW) * static_cast<size_t>(nivCurH);
  for (size_t i = 0; i < n; ++i) {
    const float g = v[i];
    v[i] = static_cast<double>(g) > 1e-5 ? std::pow((g + param3) / param1, param2) : 0.f;
  }
  return nivCurH;
}

void *tm1b_threaded(void *threadData) {
  tm1b_data *d = static_cast<tm1b_data *>(threadData);
  d->retour = tm1b(d->width, d->height, d->posit, d->param1, d->param2, d->param3, d->buffer);
  return nullptr;
}

int tm1b_level(int nbProc, int w, int h, size_t posit, float alpha, float beta, float eps, float *buffer) {
  nbProc = dz_clamp_threads(nbProc);
  if (nbProc <= 1 || static_cast<long long>(w) * h <= 1200) return tm1b(w, h, posit, alpha, beta, eps, buffer);
  tm1b_data rec[kDzMaxThreads];
  const int rows = h / nbProc;
  for (int i = 0; i < nbProc; ++i) {
    const int row0 = i * rows;
    tm1b_data &d = rec[i];
    d.width = w;
    d.height = (i == nbProc - 1) ? h - row0 : rows;
    d.posit = posit + static_cast<size_t>(row0) * static_cast<size_t>(w);
    d.buffer = buffer;
    d.param1 = alpha;
    d.param2 = beta;
    d.param3 = eps;
    d.idxProc = i;
    d.nbProc = nbProc;
    d.retour = 0;
  }
  dz_run_bands(nbProc, tm1b_threaded, rec, sizeof(tm1b_data));
  return h;
}

// ---- Stage entries ---------------------------------------------------------------------------

int calc_tm1(int docType, dim_param_struct dimParam, float *tmParam, int radTm2, float *lumParam, float *expLUT,
             float *camCurve, optim_param_struct optimParam, ProgressCallback callback, unsigned char *inImage,
             float *outImage) {
  if (!tmParam) return -1;
  if (dz_slider_mode(tmParam))
    return calc_tm1new(docType, dimParam, tmParam, radTm2, lumParam, expLUT, camCurve, optimParam, callback,
                       inImage, outImage);
  return calc_tm1old(docType, dimParam, tmParam, lumParam, expLUT, camCurve, optimParam, callback, inImage,
                     outImage);
}

namespace {

int check_stage_args(int docType, const dim_param_struct &d, const float *tmParam, const float *lumParam,
                     const optim_param_struct &o, const unsigned char *inImage, const float *outImage) {
  if (!tmParam || !lumParam || !outImage) return -1;
  if (o.readFromDisk != 0 && docType != 0) return -1;  // out of core reads Radiance files only
  if (o.readFromDisk == 0 && docType >= 0 && !inImage) return -1;
  if (d.wImage < 10 || d.hImage < 10) return -1;
  return 0;
}

}  // namespace

int calc_tm1old(int docType, dim_param_struct dimParam, float *tmParam, float *lumParam, float *expLUT,
                float *camCurve, optim_param_struct optimParam, ProgressCallback callback, unsigned char *inImage,
                float *outImage) {
  int rc = check_stage_args(docType, dimParam, tmParam, lumParam, optimParam, inImage, outImage);
  if (rc < 0) return rc;
  const Tm1Params prm = tm1_params(tmParam);
  Pyramid pyr;
  pyr.build(dimParam.wImage, dimParam.hImage, 4);
  float prog = 0.f;
  rc = tm1_common(docType, dimParam, tmParam, pyr, lumParam, expLUT, camCurve, optimParam, callback, inImage,
                  outImage, prm, &prog);
  if (rc < 0) return rc;

  for (int k = pyr.n - 2; k >= 0; --k)
    tm_upsample_u(pyr.w[k], pyr.h[k], pyr.w[k + 1], pyr.h[k + 1], prm.is360, outImage + pyr.off[k + 1],
                  outImage + pyr.off[k], true);
  if (callback) progress(callback, prog + 0.06f);

  FILE *hf = nullptr;
  if (optimParam.readFromDisk != 0) {
    hf = optimParam.tempFile2 ? std::fopen(optimParam.tempFile2, "rb") : nullptr;
    if (!hf) {
      std::printf("can not open temporary file\n");
      return -1;
    }
  }
  rc = rhs_level(pyr.w[0], pyr.h[0], reinterpret_cast<const float *>(inImage), hf, 0, true, outImage,
                 optimParam.readFromDisk != 0 ? 1 : optimParam.nbProc);
  if (hf) std::fclose(hf);
  return rc < 0 ? rc : dimParam.hImage;
}

int calc_tm1new(int docType, dim_param_struct dimParam, float *tmParam, int radTm2, float *lumParam,
                float *expLUT, float *camCurve, optim_param_struct optimParam, ProgressCallback callback,
                unsigned char *inImage, float *outImage) {
  int rc = check_stage_args(docType, dimParam, tmParam, lumParam, optimParam, inImage, outImage);
  if (rc < 0) return rc;
  if (radTm2 < 1) radTm2 = 1;
  const Tm1Params prm = tm1_params(tmParam);
  Pyramid pyr;
  pyr.build(dimParam.wImage, dimParam.hImage, radTm2 + 3);
  float prog = 0.f;
  rc = tm1_common(docType, dimParam, tmParam, pyr, lumParam, expLUT, camCurve, optimParam, callback, inImage,
                  outImage, prm, &prog);
  if (rc < 0) return rc;

  // Scratch for the propagated factors between the start level and the target: levels of odd
  // index in the first part (at most the size of level 1), even ones in the second.
  const size_t lenOdd = pyr.n > 1 ? pyr.size(1) : 1;
  const size_t lenEven = pyr.n > 2 ? pyr.size(2) : 1;
  float *scratch = static_cast<float *>(std::malloc((lenOdd + lenEven) * sizeof(float)));
  if (!scratch) return -4;
  float *bufs[2] = {scratch + lenOdd, scratch};  // [k & 1]

  FILE *hf = nullptr;
  if (optimParam.readFromDisk != 0) {
    hf = optimParam.tempFile2 ? std::fopen(optimParam.tempFile2, "rb") : nullptr;
    if (!hf) {
      std::printf("can not open temporary file\n");
      std::free(scratch);
      return -1;
    }
  }
  const int nbProc = optimParam.readFromDisk != 0 ? 1 : dz_clamp_threads(optimParam.nbProc);
  const int last = pyr.n - 1;
  const int lastTarget = std::max(0, radTm2 - 2);
  for (int t = 0; t <= lastTarget && t < last && rc >= 0; ++t) {
    // The propagation starts five levels up (four with the depth adjustment of [18]), or at the
    // top of the pyramid when it holds fewer.
    const int c = std::min(t + (tmParam[18] > 0 ? 4 : 5), last);
    const float *prev = outImage + pyr.off[c];
    for (int k = c - 1; k > t; --k) {
      float *dst = bufs[k & 1];
      tm_upsample_u_bands(nbProc, pyr.w[k], pyr.h[k], pyr.w[k + 1], pyr.h[k + 1], prm.is360, prev, dst, false);
      MultiplyJob mj{outImage + pyr.off[k], dst, static_cast<size_t>(pyr.w[k])};
      dz_run_row_bands(nbProc, pyr.h[k], 16, multiply_band, &mj);
      prev = dst;
    }
    tm_upsample_u_bands(nbProc, pyr.w[t], pyr.h[t], pyr.w[t + 1], pyr.h[t + 1], prm.is360, prev,
                        outImage + pyr.off[t], true);
    const float *hMem = inImage ? reinterpret_cast<const float *>(inImage) + pyr.off[t] : nullptr;
    rc = rhs_level(pyr.w[t], pyr.h[t], hMem, hf, pyr.off[t], false, outImage + pyr.off[t], nbProc);
  }
  if (hf) std::fclose(hf);
  std::free(scratch);
  return rc < 0 ? rc : dimParam.hImage;
}

// ---- Pyramid sizes ---------------------------------------------------------------------------

int tm_dimSAV(int iMax, int jMax, int rad, int micro, int64_t *dims) {
  if (iMax <= 9 || jMax <= 9 || !dims) return -1;
  auto levels = [](int side) {
    const float l = static_cast<float>(std::log(side * 0.03125) / std::log(2.0));
    int r = static_cast<int>(l);
    if (l - static_cast<float>(r) > 0.5f) ++r;
    return r;
  };
  const int rw = levels(iMax), rh = levels(jMax);
  int rang = ((rw + rh) >> 1) + rad;
  if (rang < 1) rang = 1;
  dims[1] = dims[3] = iMax;
  dims[2] = dims[4] = jMax;
  auto sum = [&](int count, int limit, int64_t *lastW, int64_t *lastH) {
    int64_t w = iMax, h = jMax;
    int64_t total = w * h;
    for (int k = 0; k < count; ++k) {
      if (w > limit && h > limit) {
        w = (w + 1) / 2;
        h = (h + 1) / 2;
      }
      total += w * h;
    }
    *lastW = w;
    *lastH = h;
    return total;
  };
  dims[5] = sum(rang, 9, &dims[7], &dims[8]);
  const int nMicro = micro == 0 ? rang + 3 : micro;
  dims[6] = sum(nMicro, 5, &dims[9], &dims[10]);
  dims[11] = rang;
  dims[12] = nMicro;
  return rang;
}

extern "C" VL_EXPORT int tm_dim(int iMax, int jMax, float *tmParam, int64_t *dims) {
  if (!tmParam) return -1;
  if (dz_slider_mode(tmParam)) return tm_dimSAV(iMax, jMax, 0, 0, dims);
  return tm_dimSAV(iMax, jMax, 2 - std::min(std::max(dz_slot_int(tmParam[5]), -1000), 1000), 4, dims);
}
