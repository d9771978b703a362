// Vavovave Vavidavod pyramids: reduce, expand and Laplacian steps on float levels, the sampled
// 16-bit pyramids around chosen intensities, and the per-level processing that interpolates
// between them or computes a coefficient directly on its full-resolution footprint.
#include "vavovave.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define VV_AVX 1
#endif

namespace {

#ifdef VV_AVX
// The 256-bit forms below take four doubles per step where the processor has them; they are
// compiled for AVX alone (no FMA), so every product and sum is the same IEEE operation as in the
// scalar and 128-bit forms, in the same order.
bool ProcessorHasAvx() {
  __builtin_cpu_init();  // this may run among the library's constructors, before libgcc's own
  return __builtin_cpu_supports("avx");
}
const bool kHaveAvx = ProcessorHasAvx();
#endif

}  // namespace
#include <vector>

// ---- Geometry and settings ------------------------------------------------------------------

bool vv_levels(int w, int h, int reductions, VvLevels *lv) {
  if (w <= 0 || h <= 0 || reductions < 0 || reductions >= kVvMaxLevels) return false;
  lv->count = reductions + 1;
  uint64_t off = 0;
  int cw = w, ch = h;
  for (int k = 0; k <= reductions; ++k) {
    lv->w[k] = cw;
    lv->h[k] = ch;
    lv->off[k] = off;
    off += static_cast<uint64_t>(cw) * static_cast<uint64_t>(ch);
    cw = cw / 2 + (cw & 1);
    ch = ch / 2 + (ch & 1);
  }
  lv->total = off;
  return true;
}

int vv_rang_max(int w, int h) {
  const int m = w < h ? w : h;
  if (m <= 0) return 0;
  // Rounded to single precision first, so that exact powers of two are not truncated one short.
  const float l2 = static_cast<float>(std::log(static_cast<double>(m)) / std::log(2.0));
  return static_cast<int>(l2) + 1;
}

uint64_t vv_pyram_len(int w, int h) {
  VvLevels lv;
  if (!vv_levels(w, h, vv_rang_max(w, h), &lv)) return 0;
  return lv.total;
}

void vv_level_weights(int level, int levelMax, float lighting, float *sAdj, float *bAdj) {
  float a = 0.0f;
  if (levelMax > 1 && level > 0) {
    const float q = static_cast<float>(level) / static_cast<float>(levelMax - 1);
    a = static_cast<float>(std::pow(static_cast<double>(q), 5.0));
  }
  *sAdj = static_cast<float>(0.015 * static_cast<double>(lighting * a));
  *bAdj = static_cast<float>((std::pow(2.0, 0.04 * static_cast<double>(lighting)) - 1.0) * a);
}

void vv_sigma_beta(const float *P, float sAdj, float bAdj, float *sigma, float *beta) {
  const double tc = P[1];
  const double sigmaBase = tc > 0.0 ? 0.92 - tc / 20.0 : 0.92 - tc / 10.0;
  const double st = P[0];
  const double betaBase = st < 50.0 ? 0.9 - 0.007 * st : 1.1 - 0.011 * st;
  *sigma = static_cast<float>(sigmaBase / (1.0 + static_cast<double>(sAdj)));
  double b = betaBase / (1.0 + static_cast<double>(bAdj));
  if (b < 0.0) b = 0.0;
  if (b > 1.0) b = 1.0;
  *beta = static_cast<float>(b);
}

// ---- Reduce ---------------------------------------------------------------------------------

namespace {

// 3 x 3 weights by the neighbours an axis has: 0 both, 1 one, 2 none (a level one pixel wide or
// high). Centre, the two neighbours in the centre's row, the two in its column, the diagonals.
// The decimals of the complete, border and corner kernels are kept as they have always been.
struct Kernel {
  double c, sh, sv, d;
};
const Kernel kKernels[3][3] = {
    // vertical: both neighbours
    {{0.25, 0.125, 0.125, 0.0625}, {0.333, 0.1667, 0.1667, 1.0 / 12.0}, {0.5, 0.0, 0.25, 0.0}},
    // vertical: one neighbour
    {{0.333, 0.1667, 0.1667, 1.0 / 12.0}, {0.444, 0.222, 0.222, 0.111}, {2.0 / 3.0, 0.0, 1.0 / 3.0, 0.0}},
    // vertical: none
    {{0.5, 0.25, 0.0, 0.0}, {2.0 / 3.0, 1.0 / 3.0, 0.0, 0.0}, {1.0, 0.0, 0.0, 0.0}},
};

// One coarse value from the fine rows up (may be null), mid and dn (may be null) at columns
// xl (-1: missing), xc, xr (-1: missing).
inline float ReducePixel(const float *up, const float *mid, const float *dn, int xl, int xc, int xr) {
  const int vt = (up ? 0 : 1) + (dn ? 0 : 1);
  const int ht = (xl >= 0 ? 0 : 1) + (xr >= 0 ? 0 : 1);
  const Kernel &k = kKernels[vt][ht];
  double s = 0.0;
  if (up) {
    if (xl >= 0) s += k.d * up[xl];
    s += k.sv * up[xc];
    if (xr >= 0) s += k.d * up[xr];
  }
  if (xl >= 0) s += k.sh * mid[xl];
  s += k.c * mid[xc];
  if (xr >= 0) s += k.sh * mid[xr];
  if (dn) {
    if (xl >= 0) s += k.d * dn[xl];
    s += k.sv * dn[xc];
    if (xr >= 0) s += k.d * dn[xr];
  }
  return static_cast<float>(s);
}

// Interior coarse pixels x0.. of a row whose three fine rows exist, two at a time: the same
// double products summed in the same order as the scalar loop, so the same floats. Returns the
// first x left to the scalar loop (at most xLast).
#ifdef VV_AVX
// Taps fx - 1 .. fx + 7 of a row: left, centre and right of the coarse pixels fx / 2 .. fx / 2 + 3.
__attribute__((target("avx"))) inline void TapsAvx(const float *r, int fx, __m256d *l, __m256d *c, __m256d *rt) {
  const __m256 a = _mm256_loadu_ps(r + fx - 1), b = _mm256_loadu_ps(r + fx);
  const __m128 aLo = _mm256_castps256_ps128(a), aHi = _mm256_extractf128_ps(a, 1);
  const __m128 bLo = _mm256_castps256_ps128(b), bHi = _mm256_extractf128_ps(b, 1);
  *l = _mm256_cvtps_pd(_mm_shuffle_ps(aLo, aHi, _MM_SHUFFLE(2, 0, 2, 0)));
  *c = _mm256_cvtps_pd(_mm_shuffle_ps(bLo, bHi, _MM_SHUFFLE(2, 0, 2, 0)));
  *rt = _mm256_cvtps_pd(_mm_shuffle_ps(bLo, bHi, _MM_SHUFFLE(3, 1, 3, 1)));
}

__attribute__((target("avx"))) int ReduceInteriorAvx(const float *up, const float *mid, const float *dn, int x0,
                                                      int xLast, float *out) {
  const __m256d k1 = _mm256_set1_pd(0.0625), k2 = _mm256_set1_pd(0.125), k4 = _mm256_set1_pd(0.25);
  int x = x0;
  for (; x + 3 <= xLast; x += 4) {
    const int fx = 2 * x;  // fx + 7 is inside the row as x + 3 <= xLast
    __m256d ul, uc, ur, ml, mc, mr, dl, dc, dr;
    TapsAvx(up, fx, &ul, &uc, &ur);
    TapsAvx(mid, fx, &ml, &mc, &mr);
    TapsAvx(dn, fx, &dl, &dc, &dr);
    __m256d s = _mm256_add_pd(_mm256_mul_pd(k1, ul), _mm256_mul_pd(k2, uc));
    s = _mm256_add_pd(s, _mm256_mul_pd(k1, ur));
    s = _mm256_add_pd(s, _mm256_mul_pd(k2, ml));
    s = _mm256_add_pd(s, _mm256_mul_pd(k4, mc));
    s = _mm256_add_pd(s, _mm256_mul_pd(k2, mr));
    s = _mm256_add_pd(s, _mm256_mul_pd(k1, dl));
    s = _mm256_add_pd(s, _mm256_mul_pd(k2, dc));
    s = _mm256_add_pd(s, _mm256_mul_pd(k1, dr));
    _mm_storeu_ps(out + x, _mm256_cvtpd_ps(s));
  }
  return x;
}
#endif

#if defined(__SSE2__)
inline int ReduceInterior(const float *up, const float *mid, const float *dn, int x0, int xLast, float *out) {
#ifdef VV_AVX
  if (kHaveAvx) x0 = ReduceInteriorAvx(up, mid, dn, x0, xLast, out);
#endif
  const __m128d k1 = _mm_set1_pd(0.0625), k2 = _mm_set1_pd(0.125), k4 = _mm_set1_pd(0.25);
  int x = x0;
  for (; x + 1 <= xLast; x += 2) {
    const int fx = 2 * x;
    // Taps fx - 1 .. fx + 3 of a row: left (fx - 1, fx + 1), centre (fx, fx + 2), right (fx + 1,
    // fx + 3) for the pair x, x + 1; fx + 3 is inside the row as x + 1 <= xLast.
    auto taps = [fx](const float *r, __m128d *l, __m128d *c, __m128d *rt) {
      const __m128 a = _mm_loadu_ps(r + fx - 1), b = _mm_loadu_ps(r + fx);
      *l = _mm_cvtps_pd(_mm_shuffle_ps(a, a, _MM_SHUFFLE(0, 0, 2, 0)));
      *c = _mm_cvtps_pd(_mm_shuffle_ps(b, b, _MM_SHUFFLE(0, 0, 2, 0)));
      *rt = _mm_cvtps_pd(_mm_shuffle_ps(b, b, _MM_SHUFFLE(0, 0, 3, 1)));
    };
    __m128d ul, uc, ur, ml, mc, mr, dl, dc, dr;
    taps(up, &ul, &uc, &ur);
    taps(mid, &ml, &mc, &mr);
    taps(dn, &dl, &dc, &dr);
    __m128d s = _mm_add_pd(_mm_mul_pd(k1, ul), _mm_mul_pd(k2, uc));
    s = _mm_add_pd(s, _mm_mul_pd(k1, ur));
    s = _mm_add_pd(s, _mm_mul_pd(k2, ml));
    s = _mm_add_pd(s, _mm_mul_pd(k4, mc));
    s = _mm_add_pd(s, _mm_mul_pd(k2, mr));
    s = _mm_add_pd(s, _mm_mul_pd(k1, dl));
    s = _mm_add_pd(s, _mm_mul_pd(k2, dc));
    s = _mm_add_pd(s, _mm_mul_pd(k1, dr));
    _mm_storel_pi(reinterpret_cast<__m64 *>(out + x), _mm_cvtpd_ps(s));
  }
  return x;
}
#else
inline int ReduceInterior(const float *, const float *, const float *, int x0, int, float *) { return x0; }
#endif

// Coarse row from three fine rows (up or dn null where the row is missing).
void ReduceRow(const float *up, const float *mid, const float *dn, int wFine, int wCoarse, int is360, float *out) {
  // Columns whose three taps lie inside the row: 2x - 1 >= 0 and 2x + 1 < wFine.
  const int xFirst = 1;
  const int xLast = (wFine - 2) / 2;  // last x with 2x + 1 <= wFine - 1
  auto edge = [&](int x) {
    const int fx = 2 * x;
    int xl = fx - 1, xr = fx + 1;
    if (xl < 0) xl = is360 ? wFine - 1 : -1;
    if (xr >= wFine) xr = is360 ? 0 : -1;
    out[x] = ReducePixel(up, mid, dn, xl, fx, xr);
  };
  if (up && dn) {
    int x = 0;
    for (; x < wCoarse && x < xFirst; ++x) edge(x);
    x = ReduceInterior(up, mid, dn, x, xLast, out);
    for (; x <= xLast; ++x) {
      const int fx = 2 * x;
      const double s = 0.0625 * up[fx - 1] + 0.125 * up[fx] + 0.0625 * up[fx + 1] + 0.125 * mid[fx - 1] +
                       0.25 * mid[fx] + 0.125 * mid[fx + 1] + 0.0625 * dn[fx - 1] + 0.125 * dn[fx] +
                       0.0625 * dn[fx + 1];
      out[x] = static_cast<float>(s);
    }
    for (; x < wCoarse; ++x) edge(x);
  } else {
    for (int x = 0; x < wCoarse; ++x) edge(x);
  }
}

}  // namespace

extern "C" VL_EXPORT int co_down_orig(int wFine, int hFine, int wCoarse, int hCoarse, const int BorderStatus, int is360,
                                      size_t initFine, size_t initCoarse, float *p32pyram) {
  if (!p32pyram || wFine <= 0 || hFine <= 0 || wCoarse != wFine / 2 + (wFine & 1) || hCoarse <= 0) return -1;
  const float *fine = p32pyram + initFine;
  float *coarse = p32pyram + initCoarse;
  const bool topBorder = BorderStatus == 0 || BorderStatus == 2;
  const bool bottomBorder = BorderStatus == 1 || (BorderStatus == 2 && (hFine & 1));
  int interiorEnd = hCoarse;
  for (int y = 0; y < hCoarse; ++y) {
    const float *mid = fine + static_cast<size_t>(2 * static_cast<int64_t>(y)) * wFine;
    const float *up = (y == 0 && topBorder) ? nullptr : mid - wFine;
    const float *dn = (y == hCoarse - 1 && bottomBorder) ? nullptr : mid + wFine;
    if (!dn) interiorEnd = y;
    ReduceRow(up, mid, dn, wFine, wCoarse, is360, coarse + static_cast<size_t>(y) * wCoarse);
  }
  return interiorEnd;
}

extern "C" VL_EXPORT void *co_down_threaded(void *threadData) {
  co_down_data *d = static_cast<co_down_data *>(threadData);
  int status;
  if (d->nbProc <= 1)
    status = 2;
  else if (d->idxProc == 0)
    status = 0;
  else if (d->idxProc == d->nbProc - 1)
    status = (d->hFine & 1) ? 1 : 10;
  else
    status = 10;
  d->retour = co_down_orig(d->wFine, d->hFine, d->wCoarse, d->hCoarse, status, d->is360, d->initFine, d->initCoarse,
                           d->p32pyram);
  return nullptr;
}

int vv_down(int wFine, int hFine, int wCoarse, int hCoarse, int is360, size_t initFine, size_t initCoarse, int nBands,
            float *pyr) {
  if (!pyr || wFine <= 0 || hFine <= 0 || wCoarse != wFine / 2 + (wFine & 1) || hCoarse != hFine / 2 + (hFine & 1))
    return -1;
  int n = nBands > kTmMaxThreads ? kTmMaxThreads : nBands;
  if (n > 1 && hCoarse / n < 100) n = 1;
  if (n <= 1) return co_down_orig(wFine, hFine, wCoarse, hCoarse, 2, is360, initFine, initCoarse, pyr);

  co_down_data recs[kTmMaxThreads];
  pthread_t handles[kTmMaxThreads];
  const int per = hCoarse / n;
  int started = 0;
  for (int b = 0; b < n; ++b) {
    const int s = b * per;
    co_down_data &r = recs[b];
    r.wFine = wFine;
    r.hFine = hFine;
    r.wCoarse = wCoarse;
    r.hCoarse = (b == n - 1) ? hCoarse - s : per;
    r.is360 = is360;
    r.initFine = initFine + static_cast<size_t>(s) * 2 * static_cast<size_t>(wFine);
    r.initCoarse = initCoarse + static_cast<size_t>(s) * static_cast<size_t>(wCoarse);
    r.p32pyram = pyr;
    r.idxProc = b;
    r.nbProc = n;
    r.retour = 0;
  }
  for (int b = 0; b < n; ++b) {
    if (tm_thread_start(&handles[b], nullptr, co_down_threaded, &recs[b]) != 0) break;
    ++started;
  }
  for (int b = 0; b < started; ++b) pthread_join(handles[b], nullptr);
  if (started < n)  // the level again as one band, on this thread; the same values result
    return co_down_orig(wFine, hFine, wCoarse, hCoarse, 2, is360, initFine, initCoarse, pyr);
  return recs[n - 1].retour;
}

extern "C" VL_EXPORT int co_down(int wFine, int hFine, int wCoarse, int hCoarse, int is360, int initFine,
                                 int initCoarse, int nb_proc_down, float *p32pyram) {
  if (initFine < 0 || initCoarse < 0) return -1;
  return vv_down(wFine, hFine, wCoarse, hCoarse, is360, static_cast<size_t>(initFine), static_cast<size_t>(initCoarse),
                 nb_proc_down, p32pyram);
}

// ---- Expand and Laplacian -------------------------------------------------------------------

namespace {

// Expansion of fine pixel x of a row from coarse rows r0 (row y >> 1) and r1 (the row below, or
// r0 again on the last coarse row).
inline float ExpandAt(const float *r0, const float *r1, int x, bool yOdd, int wCoarse, int is360) {
  const int cx = x >> 1;
  const float c = r0[cx];
  const bool last = cx == wCoarse - 1;
  if (!(x & 1)) {
    if (!yOdd) return c;
    return static_cast<float>(0.5 * static_cast<double>(c) + 0.5 * static_cast<double>(r1[cx]));
  }
  const float r = last ? (is360 ? r0[0] : c) : r0[cx + 1];
  if (!yOdd) return static_cast<float>(0.5 * static_cast<double>(c) + 0.5 * static_cast<double>(r));
  const float b = r1[cx];
  const float br = last ? (is360 ? r1[0] : b) : r1[cx + 1];
  return (r + c + b + br) * 0.25f;
}

// One fine row of the expansion, pixel by pixel in order, handed to put(x, value): even rows
// from coarse row r0 alone, odd rows between r0 and r1. The pairs of the columns before the
// last coarse one need no border test.
template <class Put>
inline void ExpandRow(const float *r0, const float *r1, bool yOdd, int wFine, int wCoarse, int is360, Put put) {
  const int pairs = wFine / 2 < wCoarse - 1 ? wFine / 2 : wCoarse - 1;
  if (!yOdd) {
    for (int cx = 0; cx < pairs; ++cx) {
      const float c = r0[cx], r = r0[cx + 1];
      put(2 * cx, c);
      put(2 * cx + 1, static_cast<float>(0.5 * static_cast<double>(c) + 0.5 * static_cast<double>(r)));
    }
  } else {
    for (int cx = 0; cx < pairs; ++cx) {
      const float c = r0[cx], r = r0[cx + 1], b = r1[cx], br = r1[cx + 1];
      put(2 * cx, static_cast<float>(0.5 * static_cast<double>(c) + 0.5 * static_cast<double>(b)));
      put(2 * cx + 1, (r + c + b + br) * 0.25f);
    }
  }
  for (int x = 2 * pairs; x < wFine; ++x) put(x, ExpandAt(r0, r1, x, yOdd, wCoarse, is360));
}

bool ExpandSizesOk(int wFine, int hFine, int wCoarse, int hCoarse) {
  return wFine > 0 && hFine > 0 && wCoarse == wFine / 2 + (wFine & 1) && hCoarse == hFine / 2 + (hFine & 1);
}

inline void CoarseRows(const float *coarse, int y, int wCoarse, int hCoarse, const float **r0, const float **r1) {
  const int cy = y >> 1;
  *r0 = coarse + static_cast<size_t>(cy) * wCoarse;
  *r1 = (cy == hCoarse - 1) ? *r0 : *r0 + wCoarse;
}

inline int16_t ToShort(float d, float scale) {
  const float t = d * scale;
  if (t >= 32767.0f) return 32767;
  if (t <= -32767.0f) return -32767;
  if (!(t == t)) return 0;
  return static_cast<int16_t>(static_cast<int>(t));
}

}  // namespace

int vv_up_rows(int wFine0, int hFine0, int wCoarse0, int hCoarse0, int is360, const float *pfSmall, float *pfBig,
               int y0, int y1, bool add) {
  if (!pfSmall || !pfBig || !ExpandSizesOk(wFine0, hFine0, wCoarse0, hCoarse0) || y0 < 0 || y1 > hFine0) return -1;
  for (int y = y0; y < y1; ++y) {
    const float *r0, *r1;
    CoarseRows(pfSmall, y, wCoarse0, hCoarse0, &r0, &r1);
    float *out = pfBig + static_cast<size_t>(y) * wFine0;
    if (add)
      ExpandRow(r0, r1, y & 1, wFine0, wCoarse0, is360, [out](int x, float v) { out[x] += v; });
    else
      ExpandRow(r0, r1, y & 1, wFine0, wCoarse0, is360, [out](int x, float v) { out[x] = v; });
  }
  return y1 - y0;
}

extern "C" VL_EXPORT int co_up(int wFine0, int hFine0, int wCoarse0, int hCoarse0, int is360, float *pfSmall,
                               float *pfBig) {
  if (!pfSmall || !pfBig || !ExpandSizesOk(wFine0, hFine0, wCoarse0, hCoarse0)) return -1;
  for (int y = 0; y < hFine0; ++y) {
    const float *r0, *r1;
    CoarseRows(pfSmall, y, wCoarse0, hCoarse0, &r0, &r1);
    float *out = pfBig + static_cast<size_t>(y) * wFine0;
    ExpandRow(r0, r1, y & 1, wFine0, wCoarse0, is360, [out](int x, float v) { out[x] = v; });
  }
  return hFine0;
}

extern "C" VL_EXPORT int co_diff(int wFine0, int hFine0, int wCoarse0, int hCoarse0, int bpsOut, int is360,
                                 const float ScaleToShort, size_t positOnlyOutput, float *coarseImage, float *fineImage,
                                 float *diffImage) {
  if (!coarseImage || !fineImage || !diffImage || !ExpandSizesOk(wFine0, hFine0, wCoarse0, hCoarse0)) return -1;
  if (bpsOut == -1) {
    const size_t n = static_cast<size_t>(wFine0) * static_cast<size_t>(hFine0);
    if (positOnlyOutput >= n) return -1;
    const int y = static_cast<int>(positOnlyOutput / static_cast<size_t>(wFine0));
    const int x = static_cast<int>(positOnlyOutput % static_cast<size_t>(wFine0));
    const float *r0, *r1;
    CoarseRows(coarseImage, y, wCoarse0, hCoarse0, &r0, &r1);
    diffImage[0] = fineImage[positOnlyOutput] - ExpandAt(r0, r1, x, y & 1, wCoarse0, is360);
    return y;
  }
  if (bpsOut != 32 && bpsOut != 16) return hFine0;
  return vv_diff_rows(wFine0, hFine0, wCoarse0, hCoarse0, bpsOut, is360, ScaleToShort, coarseImage, fineImage,
                      diffImage, 0, hFine0);
}

int vv_diff_rows(int wFine0, int hFine0, int wCoarse0, int hCoarse0, int bpsOut, int is360, float ScaleToShort,
                 const float *coarseImage, const float *fineImage, float *diffImage, int y0, int y1) {
  if (!coarseImage || !fineImage || !diffImage || !ExpandSizesOk(wFine0, hFine0, wCoarse0, hCoarse0) || y0 < 0 ||
      y1 > hFine0 || (bpsOut != 32 && bpsOut != 16))
    return -1;
  int16_t *d16 = reinterpret_cast<int16_t *>(diffImage);
  for (int y = y0; y < y1; ++y) {
    const float *r0, *r1;
    CoarseRows(coarseImage, y, wCoarse0, hCoarse0, &r0, &r1);
    const size_t row = static_cast<size_t>(y) * wFine0;
    const float *fine = fineImage + row;
    const bool yOdd = y & 1;
    if (bpsOut == 32) {
      float *out = diffImage + row;
      ExpandRow(r0, r1, yOdd, wFine0, wCoarse0, is360, [out, fine](int x, float v) { out[x] = fine[x] - v; });
    } else {
      int16_t *out = d16 + row;
      ExpandRow(r0, r1, yOdd, wFine0, wCoarse0, is360,
                [out, fine, ScaleToShort](int x, float v) { out[x] = ToShort(fine[x] - v, ScaleToShort); });
    }
  }
  return y1 - y0;
}

// ---- Sampled pyramids -----------------------------------------------------------------------

namespace {

// n values remapped (VvRemap::Apply on each); returns the count of edge values. Four at a time
// without branches: both remapped forms are computed and the one the value's case asks for is
// kept, with the same single- and double-precision steps as Apply.
#ifdef VV_AVX
// Eight values per step; the chosen form is picked in double precision and rounded once, which
// gives the float of Apply in every case (a value kept is exact in double).
__attribute__((target("avx"))) int RemapRowAvx(const VvRemap &rm, const float *src, int n, float *dst, int *edges) {
  static constexpr unsigned char kBits[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};
  const __m256d lo = _mm256_set1_pd(rm.lo), hi = _mm256_set1_pd(rm.hi);
  const __m256d loK = _mm256_set1_pd(rm.loK), hiK = _mm256_set1_pd(rm.hiK);
  const __m256 beta = _mm256_set1_ps(rm.beta);
  int x = 0;
  for (; x + 8 <= n; x += 8) {
    const __m256 v = _mm256_loadu_ps(src + x);
    const __m256 bv = _mm256_mul_ps(beta, v);
    __m128 half[2];
    for (int k = 0; k < 2; ++k) {
      const __m256d d = _mm256_cvtps_pd(k ? _mm256_extractf128_ps(v, 1) : _mm256_castps256_ps128(v));
      const __m256d b = _mm256_cvtps_pd(k ? _mm256_extractf128_ps(bv, 1) : _mm256_castps256_ps128(bv));
      const __m256d gt = _mm256_cmp_pd(d, hi, _CMP_GT_OQ);
      // Above the range wins, as in Apply (with a negative sigma a value may be on both sides).
      const __m256d lt = _mm256_andnot_pd(gt, _mm256_cmp_pd(d, lo, _CMP_LT_OQ));
      // Selection by the all-ones masks (bitwise: a blend instruction is not needed).
      const __m256d r = _mm256_or_pd(_mm256_or_pd(_mm256_and_pd(gt, _mm256_add_pd(hiK, b)),
                                                  _mm256_and_pd(lt, _mm256_add_pd(loK, b))),
                                     _mm256_andnot_pd(_mm256_or_pd(gt, lt), d));
      half[k] = _mm256_cvtpd_ps(r);
      *edges += kBits[_mm256_movemask_pd(_mm256_or_pd(gt, lt))];
    }
    _mm256_storeu_ps(dst + x, _mm256_set_m128(half[1], half[0]));
  }
  return x;
}
#endif

int RemapRow(const VvRemap &rm, const float *src, int n, float *dst) {
  int edges = 0;
  int x = 0;
#ifdef VV_AVX
  if (kHaveAvx) x = RemapRowAvx(rm, src, n, dst, &edges);
#endif
#if defined(__SSE2__)
  const __m128d lo = _mm_set1_pd(rm.lo), hi = _mm_set1_pd(rm.hi);
  const __m128d loK = _mm_set1_pd(rm.loK), hiK = _mm_set1_pd(rm.hiK);
  const __m128 beta = _mm_set1_ps(rm.beta);
  for (; x + 4 <= n; x += 4) {
    const __m128 v = _mm_loadu_ps(src + x);
    const __m128 bv = _mm_mul_ps(beta, v);
    const __m128d d0 = _mm_cvtps_pd(v), d1 = _mm_cvtps_pd(_mm_movehl_ps(v, v));
    const __m128d b0 = _mm_cvtps_pd(bv), b1 = _mm_cvtps_pd(_mm_movehl_ps(bv, bv));
    // 64-bit lane masks narrowed to the 32-bit lanes of the four values.
    const __m128 gt = _mm_shuffle_ps(_mm_castpd_ps(_mm_cmpgt_pd(d0, hi)), _mm_castpd_ps(_mm_cmpgt_pd(d1, hi)),
                                     _MM_SHUFFLE(2, 0, 2, 0));
    // Above the range wins, as in Apply: with a negative sigma a value may lie on both sides.
    const __m128 lt = _mm_andnot_ps(gt, _mm_shuffle_ps(_mm_castpd_ps(_mm_cmplt_pd(d0, lo)),
                                                       _mm_castpd_ps(_mm_cmplt_pd(d1, lo)), _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128 up = _mm_movelh_ps(_mm_cvtpd_ps(_mm_add_pd(hiK, b0)), _mm_cvtpd_ps(_mm_add_pd(hiK, b1)));
    const __m128 dn = _mm_movelh_ps(_mm_cvtpd_ps(_mm_add_pd(loK, b0)), _mm_cvtpd_ps(_mm_add_pd(loK, b1)));
    // NaN takes neither form and stays.
    const __m128 out = _mm_or_ps(_mm_or_ps(_mm_and_ps(gt, up), _mm_and_ps(lt, dn)),
                                 _mm_andnot_ps(_mm_or_ps(gt, lt), v));
    _mm_storeu_ps(dst + x, out);
    static constexpr unsigned char kBits[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};
    edges += kBits[_mm_movemask_ps(_mm_or_ps(gt, lt))];
  }
#endif
  for (; x < n; ++x) dst[x] = rm.Apply(src[x], &edges);
  return edges;
}

// Level 1 of the image remapped around an intensity, straight from the image: each fine row is
// remapped once into a ring of three rows and reduced with the kernels of co_down_orig, so the
// values are those of remapping level 0 and reducing it, without writing level 0.
struct RemapDownBand {
  const float *orig;  // top left of the w x h image, rows `stride` floats apart
  int w, h, wc, is360;
  const VvRemap *rm;
  float *coarse;
  int row0, rows, status;
  size_t stride;
  float *ring;  // 3 w floats of scratch, or null: taken here
};

void RemapDownRows(const RemapDownBand &b) {
  std::vector<float> own;
  float *ring = b.ring;
  if (!ring) {
    try {
      own.resize(3 * static_cast<size_t>(b.w));
    } catch (...) {
      return;
    }
    ring = own.data();
  }
  int cached[3] = {-1, -1, -1};
  auto row = [&](int fy) -> const float * {
    float *slot = ring + static_cast<size_t>(fy % 3) * b.w;
    if (cached[fy % 3] != fy) {
      RemapRow(*b.rm, b.orig + static_cast<size_t>(fy) * b.stride, b.w, slot);
      cached[fy % 3] = fy;
    }
    return slot;
  };
  const bool topBorder = b.status == 0 || b.status == 2;
  const bool bottomBorder = b.status == 1 || (b.status == 2 && (b.h & 1));
  for (int y = 0; y < b.rows; ++y) {
    const int fy = 2 * (b.row0 + y);
    const float *up = (y == 0 && topBorder) ? nullptr : row(fy - 1);
    const float *mid = row(fy);
    const float *dn = (y == b.rows - 1 && bottomBorder) ? nullptr : row(fy + 1);
    ReduceRow(up, mid, dn, b.w, b.wc, b.is360, b.coarse + static_cast<size_t>(b.row0 + y) * b.wc);
  }
}

void *RemapDownThreaded(void *p) {
  RemapDownRows(*static_cast<RemapDownBand *>(p));
  return nullptr;
}

// `level0` is the w x h level 0 of the scratch pyramid, unused here: the bands' rings lie in it
// (three rows per band), so no band has to allocate one and none can fail for want of it.
void RemapDown(const float *orig, int w, int h, const VvRemap &rm, int is360, int nBands, float *level0,
               float *coarse) {
  const int wc = w / 2 + (w & 1), hc = h / 2 + (h & 1);
  int n = nBands > kTmMaxThreads ? kTmMaxThreads : nBands;
  if (n > 1 && hc / n < 100) n = 1;
  RemapDownBand bands[kTmMaxThreads];
  const int per = n > 1 ? hc / n : hc;
  const bool ringsFit = 3 * (n > 1 ? n : 1) <= h;
  for (int b = 0; b < (n > 1 ? n : 1); ++b) {
    RemapDownBand &r = bands[b];
    float *ring = ringsFit ? level0 + 3 * static_cast<size_t>(b) * w : nullptr;
    r = RemapDownBand{orig, w, h, wc, is360, &rm, coarse, b * per, 0, 2, static_cast<size_t>(w), ring};
    if (n > 1) {
      r.rows = b == n - 1 ? hc - b * per : per;
      r.status = b == 0 ? 0 : (b == n - 1 ? ((h & 1) ? 1 : 10) : 10);
    } else {
      r.rows = hc;
    }
  }
  if (n <= 1) {
    RemapDownRows(bands[0]);
    return;
  }
  pthread_t handles[kTmMaxThreads];
  int started = 0;
  for (int b = 0; b < n; ++b) {
    if (tm_thread_start(&handles[b], nullptr, RemapDownThreaded, &bands[b]) != 0) break;
    ++started;
  }
  for (int b = 0; b < started; ++b) pthread_join(handles[b], nullptr);
  for (int b = started; b < n; ++b) RemapDownRows(bands[b]);  // bands whose thread did not start
}

// Level 0 of the scratch := origImage remapped around g.
void RemapImage(const float *orig, size_t n, const VvRemap &rm, float *dst) {
  constexpr size_t kPiece = size_t{1} << 20;  // pieces that an int counts
  for (size_t p = 0; p < n; p += kPiece) RemapRow(rm, orig + p, static_cast<int>(n - p < kPiece ? n - p : kPiece), dst + p);
}

}  // namespace

extern "C" VL_EXPORT int co_precalculate(int wOrigImage, int hOrigImage, int levelMax, float *tmParam, int nb_proc_down,
                                         char *subPyramWork, float *origImage, float sampledG0,
                                         short *sampledLaplPyram) {
  VvLevels lv;
  if (!tmParam || !subPyramWork || !origImage || !sampledLaplPyram || levelMax < 1 ||
      !vv_levels(wOrigImage, hOrigImage, levelMax, &lv))
    return -1;
  const float *P = tmParam;
  const float scale = P[11] > 0.0f ? 32767.0f / P[11] : 1.0f;
  const int wrap = vv_trunc_int(P[15]);
  float *work = reinterpret_cast<float *>(subPyramWork);
  int16_t *out = reinterpret_cast<int16_t *>(sampledLaplPyram);
  const size_t n0 = static_cast<size_t>(lv.w[0]) * static_cast<size_t>(lv.h[0]);

  auto diffLevel = [&](int l) {
    co_diff(lv.w[l], lv.h[l], lv.w[l + 1], lv.h[l + 1], 16, wrap, scale, 0, work + lv.off[l + 1], work + lv.off[l],
            reinterpret_cast<float *>(out + lv.off[l]));
  };

  if (P[2] == 0.0f) {
    // Without a lighting effect every level has the weights of level 0, taken from the settings
    // of this call (not from cells a previous run may have left behind).
    float sAdj, bAdj, sigma, beta;
    vv_level_weights(0, levelMax, P[2], &sAdj, &bAdj);
    vv_sigma_beta(P, sAdj, bAdj, &sigma, &beta);
    RemapImage(origImage, n0, VvRemap(sampledG0, sigma, beta), work);
    for (int l = 0; l < levelMax; ++l) {
      vv_down(lv.w[l], lv.h[l], lv.w[l + 1], lv.h[l + 1], wrap, lv.off[l], lv.off[l + 1], nb_proc_down, work);
      diffLevel(l);
    }
    return levelMax;
  }
  // With a lighting effect each level has its own weights, hence its own remapped image. The
  // coarsest Laplacian level is left at zero: the interpolation flattens it.
  int last = 0;
  for (int l = 0; l <= levelMax - 2; ++l) {
    vv_precalculate_level(wOrigImage, hOrigImage, levelMax, P, nb_proc_down, work, origImage, sampledG0, out, l);
    last = l + 1;
  }
  return last;
}

int vv_precalculate_level(int w, int h, int levelMax, const float *P, int nb_proc_down, float *work,
                          const float *origImage, float sampledG0, int16_t *out, int l) {
  VvLevels lv;
  if (!P || !work || !origImage || !out || levelMax < 1 || l < 0 || l > levelMax - 2 ||
      !vv_levels(w, h, levelMax, &lv))
    return -1;
  const float scale = P[11] > 0.0f ? 32767.0f / P[11] : 1.0f;
  const int wrap = vv_trunc_int(P[15]);
  float sAdj, bAdj, sigma, beta;
  vv_level_weights(l, levelMax, P[2], &sAdj, &bAdj);
  vv_sigma_beta(P, sAdj, bAdj, &sigma, &beta);
  const VvRemap rm(sampledG0, sigma, beta);
  if (l == 0) {
    RemapImage(origImage, static_cast<size_t>(lv.w[0]) * static_cast<size_t>(lv.h[0]), rm, work);
    vv_down(lv.w[0], lv.h[0], lv.w[1], lv.h[1], wrap, lv.off[0], lv.off[1], nb_proc_down, work);
  } else {
    RemapDown(origImage, lv.w[0], lv.h[0], rm, wrap, nb_proc_down, work, work + lv.off[1]);  // no level 0 needed
  }
  for (int r = 1; r <= l; ++r)
    vv_down(lv.w[r], lv.h[r], lv.w[r + 1], lv.h[r + 1], wrap, lv.off[r], lv.off[r + 1], nb_proc_down, work);
  co_diff(lv.w[l], lv.h[l], lv.w[l + 1], lv.h[l + 1], 16, wrap, scale, 0, work + lv.off[l + 1], work + lv.off[l],
          reinterpret_cast<float *>(out + lv.off[l]));
  return 1;
}

extern "C" VL_EXPORT void *co_precalculate_threaded(void *threadData) {
  co_precalculate_data *d = static_cast<co_precalculate_data *>(threadData);
  d->retour = co_precalculate(d->wOrigImage, d->hOrigImage, d->levelMax, d->tmParam, d->nb_proc_down, d->subPyramWork,
                              d->origImage, d->sampledG0, d->sampledLaplPyram);
  return nullptr;
}

// ---- Level processing -----------------------------------------------------------------------

bool vv_range_grid_first(const float *img, int w, int h, int nThreads, VvRangeGrid *grid) {
  grid->block = 0;
  const int nx = w / 2 + (w & 1), ny = h / 2 + (h & 1);
  try {
    grid->lo.resize(static_cast<size_t>(nx) * ny);
    grid->hi.resize(static_cast<size_t>(nx) * ny);
  } catch (...) {
    grid->lo.clear();
    grid->hi.clear();
    return false;
  }
  InRowBands(ny, nThreads, [&](int by0, int rows) {
    for (int by = by0; by < by0 + rows; ++by) {
      const float *r0 = img + static_cast<size_t>(2 * by) * w;
      const float *r1 = 2 * by + 1 < h ? r0 + w : r0;
      float *lo = grid->lo.data() + static_cast<size_t>(by) * nx;
      float *hi = grid->hi.data() + static_cast<size_t>(by) * nx;
      for (int bx = 0; bx < nx; ++bx) {
        const int x0 = 2 * bx, x1 = x0 + 1 < w ? x0 + 1 : x0;
        // NaN never counts as an edge: it takes no part in either bound.
        float mn = std::numeric_limits<float>::infinity(), mx = -mn;
        for (const float v : {r0[x0], r0[x1], r1[x0], r1[x1]}) {
          if (v < mn) mn = v;
          if (v > mx) mx = v;
        }
        lo[bx] = mn;
        hi[bx] = mx;
      }
    }
  });
  grid->nx = nx;
  grid->ny = ny;
  grid->block = 2;
  return true;
}

bool vv_range_grid_next(VvRangeGrid *grid) {
  const int nx = grid->nx, ny = grid->ny;
  const int cx = nx / 2 + (nx & 1), cy = ny / 2 + (ny & 1);
  if (grid->block <= 0 || grid->block > (1 << 29)) {
    grid->block = 0;
    return false;
  }
  // In place: block (bx, by) of the coarser grid depends only on blocks at or after its index.
  for (int by = 0; by < cy; ++by)
    for (int bx = 0; bx < cx; ++bx) {
      const int x0 = 2 * bx, x1 = x0 + 1 < nx ? x0 + 1 : x0;
      const int y0 = 2 * by, y1 = y0 + 1 < ny ? y0 + 1 : y0;
      const size_t a = static_cast<size_t>(y0) * nx, b = static_cast<size_t>(y1) * nx;
      float mn = grid->lo[a + x0], mx = grid->hi[a + x0];
      for (const size_t k : {a + x1, b + x0, b + x1}) {
        if (grid->lo[k] < mn) mn = grid->lo[k];
        if (grid->hi[k] > mx) mx = grid->hi[k];
      }
      grid->lo[static_cast<size_t>(by) * cx + bx] = mn;
      grid->hi[static_cast<size_t>(by) * cx + bx] = mx;
    }
  grid->nx = cx;
  grid->ny = cy;
  grid->block *= 2;
  return true;
}

uint64_t vv_window_scratch(int w, int h, int level) {
  if (level < 0 || level > 30) return 0;
  const int64_t side = int64_t{6} << level;  // the widest footprint: three level-(l+1) pixels
  const int ww = side < w ? static_cast<int>(side) : w;
  const int hh = side < h ? static_cast<int>(side) : h;
  VvLevels lv;
  if (!vv_levels(ww, hh, level + 1, &lv)) return 0;
  return lv.total;
}

namespace {

// The coefficient of a direct window whose levels from `from` on are in place in `sub`: the
// reductions up to level l + 1, then the difference at the target (xt, yt) of level l.
void WindowCoefficient(const VvLevels &wl, int l, int windowWrap, int nbDown, int from, int64_t xt, int64_t yt,
                       float *sub, float *coefficient) {
  for (int r = from; r <= l; ++r)
    vv_down(wl.w[r], wl.h[r], wl.w[r + 1], wl.h[r + 1], windowWrap, wl.off[r], wl.off[r + 1], nbDown, sub);
  const size_t pos = static_cast<size_t>(yt >> l) * static_cast<size_t>(wl.w[l]) + static_cast<size_t>(xt >> l);
  float d = 0.0f;
  if (co_diff(wl.w[l], wl.h[l], wl.w[l + 1], wl.h[l + 1], -1, windowWrap, 1.0f, pos, sub + wl.off[l + 1],
              sub + wl.off[l], &d) >= 0)
    *coefficient = d;
}

}  // namespace

int vv_process_rows(int wOrigImage, int hOrigImage, int wCur, int hCur, int levelCur, const float *tmParam,
                    int NbSampled, const float *sampledIntensities, const size_t *positSampledPyrams,
                    const short *sampledLaplPyrams, int nb_proc_down, float *sub, const float *origImage,
                    size_t initFineGaussianPyram, const float *gaussiansLevelCur, float *localLapl, int jBegin,
                    int jEnd, const VvRangeGrid *grid, int iBegin, int iEnd) {
  const int w = wOrigImage, h = hOrigImage, l = levelCur;
  if (!tmParam || !origImage || !gaussiansLevelCur || !localLapl || !sub || w <= 0 || h <= 0 || wCur <= 0 ||
      hCur <= 0 || l < 0 || l > 30 || jBegin < 0 || jEnd > hCur)
    return -1;
  if (iEnd < 0) iEnd = wCur;
  if (iBegin < 0 || iEnd > wCur)
    return -1;
  const float *P = tmParam;
  const bool sampling =
      P[10] >= 0.0f && NbSampled >= 1 && sampledIntensities && positSampledPyrams && sampledLaplPyrams;
  const int N = NbSampled;
  const float scaleToFloat = P[11] / 32767.0f;
  float sigma, beta;
  vv_sigma_beta(P, P[5], P[7], &sigma, &beta);
  const int wrap = vv_trunc_int(P[15]);
  const int64_t mult = int64_t{1} << l;         // 2^l
  const int64_t mult1 = int64_t{1} << (l + 1);  // 2^(l+1)
  const float *s = sampledIntensities;
  if (grid && (grid->block != mult1 || grid->block == 0)) grid = nullptr;

  for (int j = jBegin; j < jEnd; ++j) {
    for (int i = iBegin; i < iEnd; ++i) {
      const size_t p = static_cast<size_t>(j) * wCur + i;
      const float g0 = gaussiansLevelCur[p];
      if (sampling && s[0] <= g0 && g0 <= s[N - 1]) {
        int b, e;
        if (g0 <= s[0]) {
          b = e = 0;
        } else if (g0 >= s[N - 1]) {
          b = e = N - 1;
        } else {
          e = 1;
          while (e < N - 1 && !(s[e] > g0)) ++e;
          b = e - 1;
        }
        const float den = s[e] - s[b];
        const float c = den > 0.0f ? (s[e] - g0) / den : 1.0f;
        const size_t at = initFineGaussianPyram + p;
        const float vb = sampledLaplPyrams[positSampledPyrams[b] + at];
        const float ve = sampledLaplPyrams[positSampledPyrams[e] + at];
        const float blend = static_cast<float>(static_cast<double>(c * vb) + (1.0 - static_cast<double>(c)) * ve);
        localLapl[p] = blend * scaleToFloat;
        continue;
      }

      // Direct computation on the footprint of the level-(l+1) pixels around this coefficient.
      int64_t xs = ((i >> 1) - 1) * mult1;
      int64_t xe = (((i + 1) >> 1) + 1) * mult1;
      int64_t ys = ((j >> 1) - 1) * mult1;
      int64_t ye = (((j + 1) >> 1) + 1) * mult1;
      bool seam = false;
      if (wrap && ((xs < 0 && xe < w) || (xs >= 0 && xe > w - 1))) {
        if (xe - xs >= w - 1) {
          xs = 0;
          xe = w;
        } else {
          seam = true;
        }
      } else {
        if (xs < 0) xs = 0;
        if (xe > w - 1) xe = w;
      }
      if (ys < 0) ys = 0;
      if (ye > h - 1) ye = h;
      int64_t xt = mult * i - xs;
      if (xt < 0) xt = 0;
      int64_t yt = mult * j - ys;
      if (yt < 0) yt = 0;
      const int wSub = static_cast<int>(xe - xs < w ? xe - xs : w);
      const int hSub = static_cast<int>(ye - ys < h ? ye - ys : h);
      const int windowWrap = (wrap && xs == 0 && xe == w) ? 1 : 0;

      const VvRemap rm(g0, sigma, beta);
      const bool useGrid = grid && !seam;
      if (useGrid) {
        // The window is whole blocks of the grid, cut by the image: without a value outside the
        // range in any of them the remapping is the identity on the window.
        const int64_t B = grid->block;
        bool outside = false;
        for (int64_t by = ys / B; by <= (ys + hSub - 1) / B && !outside; ++by)
          for (int64_t bx = xs / B; bx <= (xs + wSub - 1) / B; ++bx) {
            const size_t k = static_cast<size_t>(by) * grid->nx + static_cast<size_t>(bx);
            if (static_cast<double>(grid->hi[k]) > rm.hi || static_cast<double>(grid->lo[k]) < rm.lo) {
              outside = true;
              break;
            }
          }
        if (!outside) continue;  // the identity: the input's own coefficient stays
        if (l >= 1 && hSub >= 3) {
          // Edges there are; level 0 of the window is not needed, so each window row is
          // remapped into a ring of three rows (where level 0 would lie) and reduced at once.
          VvLevels wl;
          if (!vv_levels(wSub, hSub, l + 1, &wl)) continue;
          const RemapDownBand band{origImage + static_cast<size_t>(ys) * w + static_cast<size_t>(xs),
                                   wSub, hSub, wl.w[1], windowWrap, &rm, sub + wl.off[1], 0, wl.h[1], 2,
                                   static_cast<size_t>(w), sub};
          RemapDownRows(band);
          WindowCoefficient(wl, l, windowWrap, nb_proc_down, 1, xt, yt, sub, &localLapl[p]);
          continue;
        }
      }
      int edges = 0;
      for (int r = 0; r < hSub; ++r) {
        const float *src = origImage + static_cast<size_t>(ys + r) * w;
        float *dst = sub + static_cast<size_t>(r) * wSub;
        if (seam) {
          for (int c = 0; c < wSub; ++c) {
            int64_t col = xs + c;
            if (col < 0) col += w;
            if (col > w - 1) col -= w;
            dst[c] = rm.Apply(src[col], &edges);
          }
        } else {
          edges += RemapRow(rm, src + xs, wSub, dst);
        }
      }
      if (edges == 0) continue;  // the identity: the input's own coefficient stays

      VvLevels wl;
      if (!vv_levels(wSub, hSub, l + 1, &wl)) continue;
      WindowCoefficient(wl, l, windowWrap, nb_proc_down, 0, xt, yt, sub, &localLapl[p]);
    }
  }
  return jEnd - jBegin;
}

extern "C" VL_EXPORT int co_process_level(int wOrigImage, int hOrigImage, int wCur, int hCur, int levelCur,
                                          float *tmParam, const int NbSampled, float *sampledIntensities,
                                          size_t *positSampledPyrams, short *sampledLaplPyrams, int nb_proc_down,
                                          char *subPyramWork, float *origImage, size_t initFineGaussianPyram,
                                          float *gaussiansLevelCur, float *localLapl) {
  const int r =
      vv_process_rows(wOrigImage, hOrigImage, wCur, hCur, levelCur, tmParam, NbSampled, sampledIntensities,
                      positSampledPyrams, sampledLaplPyrams, nb_proc_down, reinterpret_cast<float *>(subPyramWork),
                      origImage, initFineGaussianPyram, gaussiansLevelCur, localLapl, 0, hCur);
  return r < 0 ? r : hCur;
}
