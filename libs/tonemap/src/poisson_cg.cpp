// Poisson solve of the slider lighting mode: conjugate gradients on each level of the right-hand
// side pyramid, coarse to fine, each level starting from the upsampled solution of the one below.
#include "dozevev_internal.h"

#include <sys/types.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Interior pixels of one operator row; the branches are resolved at compile time.
template <bool kUp, bool kPole, bool kDown>
inline void row_interior(int w, const float *up, const float *cur, const float *down, float pole, float *out) {
  const float n = static_cast<float>(2 + (kUp || kPole ? 1 : 0) + (kDown ? 1 : 0));
  for (int x = 1; x < w - 1; ++x) {
    float s = cur[x - 1] + cur[x + 1];
    if (kUp) s += up[x];
    if (kPole) s += pole;
    if (kDown) s += down[x];
    out[x] = s - n * cur[x];
  }
}

// One edge pixel (x = 0 or x = w - 1), neighbours summed in the same order as the interior.
inline float edge_pixel(int x, int w, int is360, const float *up, const float *cur, const float *down,
                        const float *pole) {
  float s = 0.f;
  int n = 0;
  dz_add_horizontal(x, w, is360 && w > 1, cur, s, n);
  dz_add_vertical(x, up, down, pole, s, n);
  return s - static_cast<float>(n) * cur[x];
}

float dot_acc(float acc, size_t n, const float *a, const float *b) {
  for (size_t i = 0; i < n; ++i) acc += a[i] * b[i];
  return acc;
}

// Chunk of thread i when a vector of dim0 elements is cut for nbProc threads: dim0 / nbProc
// rounded up to a multiple of 4; the last thread, or one whose chunk would pass the end, takes
// the rest.
void chunk_of(size_t dim0, int nbProc, int i, size_t *start, size_t *len) {
  size_t chunk = dim0 / static_cast<size_t>(nbProc);
  chunk = (chunk + 3) & ~static_cast<size_t>(3);
  size_t s = static_cast<size_t>(i) * chunk;
  if (s >= dim0) {
    *start = dim0;
    *len = 0;
    return;
  }
  size_t l = chunk;
  if (i == nbProc - 1 || s + chunk > dim0) l = dim0 - s;
  *start = s;
  *len = l;
}

template <typename T>
T *alloc_array(size_t n) {
  return static_cast<T *>(std::malloc(std::max<size_t>(n, 1) * sizeof(T)));
}

// Writes n floats to the first temporary file (fwrite's odd argument order, n items of 4 bytes,
// is kept: a short write is any count other than 4). Returns 0, -1 when the file cannot be
// opened, -2 when it cannot be written.
int write_temp1(const char *path, const float *data, size_t n) {
  FILE *f = path ? std::fopen(path, "wb") : nullptr;
  if (!f) {
    std::printf("can not open temporary file %s\n", path ? path : "(null)");
    return -1;
  }
  const size_t put = std::fwrite(data, n, 4, f);
  std::fclose(f);
  if (put != 4) {
    std::printf("could not write to temporary file tempPath1\n");
    return -2;
  }
  return 0;
}

}  // namespace

void tm20_row(int w, int is360, const float *up, const float *cur, const float *down, const float *pole,
              float *out) {
  if (w <= 0) return;
  if (w == 1) {
    out[0] = edge_pixel(0, 1, is360, up, cur, down, pole);
    return;
  }
  // Both edge pixels read only the input row, so they can be computed before the interior even
  // when out aliases nothing.
  const float left = edge_pixel(0, w, is360, up, cur, down, pole);
  const float right = edge_pixel(w - 1, w, is360, up, cur, down, pole);
  const float p = pole ? *pole : 0.f;
  if (up) {
    if (down)
      row_interior<true, false, true>(w, up, cur, down, p, out);
    else
      row_interior<true, false, false>(w, up, cur, down, p, out);
  } else if (pole) {
    if (down)
      row_interior<false, true, true>(w, up, cur, down, p, out);
    else
      row_interior<false, true, false>(w, up, cur, down, p, out);
  } else {
    if (down)
      row_interior<false, false, true>(w, up, cur, down, p, out);
    else
      row_interior<false, false, false>(w, up, cur, down, p, out);
  }
  out[0] = left;
  out[w - 1] = right;
}

// ---- Operator ------------------------------------------------------------------------------

void tm20mi_orig(int imW0, int imH0, int is360, size_t initPosit, float *vectIn, float *vectOut) {
  const size_t w = static_cast<size_t>(imW0);
  for (int y = 1; y < imH0 - 1; ++y) {
    const size_t row = initPosit + static_cast<size_t>(y) * w;
    tm20_row(imW0, is360, vectIn + row - w, vectIn + row, vectIn + row + w, nullptr, vectOut + row);
  }
}

void *tm20mi_threaded(void *threadData) {
  tm20_data *d = static_cast<tm20_data *>(threadData);
  tm20mi_orig(d->width, d->height, d->is360, d->positInit, d->buf0, d->bufOut);
  return nullptr;
}

void tm20mi(int nbProc, int imW, int imH, int is360, int posit, float *bufIn, float *bufOut) {
  nbProc = dz_clamp_threads(nbProc);
  const int rows = imH / nbProc;
  if (nbProc < 2 || rows < 2) {
    tm20mi_orig(imW, imH, is360, 0, bufIn, bufOut);
    return;
  }
  tm20_data rec[kDzMaxThreads];
  for (int i = 0; i < nbProc; ++i) {
    int start, count;
    dz_overlap_band(i, nbProc, rows, imH, &start, &count);
    tm20_data &d = rec[i];
    std::memset(&d, 0, sizeof d);
    d.width = imW;
    d.height = count;
    d.positInit = static_cast<size_t>(start) * static_cast<size_t>(imW);
    d.is360 = is360;
    d.buf0 = bufIn;
    d.bufOut = bufOut;
    d.idxProc = i;
    d.nbProc = nbProc;
  }
  dz_run_bands(nbProc, tm20mi_threaded, rec, sizeof(tm20_data));
}

int tm20m(int nbProc, int imW0, int imH0, int is360, float *vectIn, float *vectOut) {
  if (imW0 <= 0 || imH0 <= 0) return 0;
  const size_t w = static_cast<size_t>(imW0);
  const float *pole = is360 ? vectIn + imW0 / 2 : nullptr;
  tm20_row(imW0, is360, nullptr, vectIn, imH0 > 1 ? vectIn + w : nullptr, pole, vectOut);
  if (imH0 > 1) {
    const size_t last = static_cast<size_t>(imH0 - 1) * w;
    tm20_row(imW0, is360, vectIn + last - w, vectIn + last, nullptr, nullptr, vectOut + last);
  }
  if (imH0 > 2) tm20mi(nbProc, imW0, imH0, is360, 0, vectIn, vectOut);
  return imH0;
}

int tm20m_streaming(int imW0, int imH0, int is360, float *vectOut) {
  if (imW0 <= 0 || imH0 <= 0) return 0;
  const size_t w = static_cast<size_t>(imW0);
  float *window = alloc_array<float>(2 * w);
  if (!window) return -4;
  float *prev = window;
  float *cur = window + w;
  const float pole = vectOut[imW0 / 2];
  for (int y = 0; y < imH0; ++y) {
    float *row = vectOut + static_cast<size_t>(y) * w;
    std::memcpy(cur, row, w * sizeof(float));
    const float *up = y > 0 ? prev : nullptr;
    const float *down = y < imH0 - 1 ? row + w : nullptr;
    tm20_row(imW0, is360, up, cur, down, (y == 0 && is360) ? &pole : nullptr, row);
    std::swap(prev, cur);
  }
  std::free(window);
  return imH0;
}

// ---- Dot product and vector update ---------------------------------------------------------

void tm20d_orig(size_t dim0, float *buf1, float *buf2, float *bufOut) { *bufOut = dot_acc(0.f, dim0, buf1, buf2); }

void *tm20d_threaded(void *threadData) {
  tm20_data *d = static_cast<tm20_data *>(threadData);
  tm20d_orig(d->dim, d->buf0 + d->positInit, d->buf1 + d->positInit, d->bufOut);
  return nullptr;
}

void tm20d(int nbProc, size_t dim0, float *buf0, float *buf1, float *bufOut) {
  nbProc = dz_clamp_threads(nbProc);
  if (nbProc < 2) {
    tm20d_orig(dim0, buf0, buf1, bufOut);
    return;
  }
  tm20_data rec[kDzMaxThreads];
  float partial[kDzMaxThreads];
  for (int i = 0; i < nbProc; ++i) {
    tm20_data &d = rec[i];
    std::memset(&d, 0, sizeof d);
    chunk_of(dim0, nbProc, i, &d.positInit, &d.dim);
    d.buf0 = buf0;
    d.buf1 = buf1;
    partial[i] = 0.f;
    d.bufOut = &partial[i];
    d.idxProc = i;
    d.nbProc = nbProc;
  }
  dz_run_bands(nbProc, tm20d_threaded, rec, sizeof(tm20_data));
  float sum = 0.f;
  for (int i = 0; i < nbProc; ++i) sum += partial[i];
  *bufOut = sum;
}

void tm20a_orig(size_t dim0, float *buf0, float param, float *buf1, float *bufOut) {
  for (size_t i = 0; i < dim0; ++i) bufOut[i] = param * buf1[i] + buf0[i];
}

void *tm20a_threaded(void *threadData) {
  tm20_data *d = static_cast<tm20_data *>(threadData);
  const size_t o = d->positInit;
  tm20a_orig(d->dim, d->buf0 + o, d->param, d->buf1 + o, d->bufOut + o);
  return nullptr;
}

void tm20a(int nbProc, size_t dim0, float *buf0, float param, float *buf1, float *bufOut) {
  nbProc = dz_clamp_threads(nbProc);
  if (nbProc < 2) {
    tm20a_orig(dim0, buf0, param, buf1, bufOut);
    return;
  }
  tm20_data rec[kDzMaxThreads];
  for (int i = 0; i < nbProc; ++i) {
    tm20_data &d = rec[i];
    std::memset(&d, 0, sizeof d);
    chunk_of(dim0, nbProc, i, &d.positInit, &d.dim);
    d.buf0 = buf0;
    d.buf1 = buf1;
    d.bufOut = bufOut;
    d.param = param;
    d.idxProc = i;
    d.nbProc = nbProc;
  }
  int err = 0;
  dz_run_bands(nbProc, tm20a_threaded, rec, sizeof(tm20_data), &err);
  if (err != 0) std::printf("*************   tm20a  error tm20a_threaded: %d  ***************\n", err);
}

// ---- Strips of the out-of-core vectors -------------------------------------------------------

int read_strip(FILE *iofp, size_t ofsStrip, size_t lenStrip, float *vectStrip) {
  if (fseeko(iofp, static_cast<off_t>(4 * ofsStrip), SEEK_SET) != 0) return -20;
  if (lenStrip == 0) return 4;
  const size_t got = std::fread(vectStrip, lenStrip, 4, iofp);
  if (got != 4) {
    std::printf("can not read temporary file - returned %d instead of 4 in tm20\n", static_cast<int>(got));
    return -21;
  }
  return 4;
}

int write_strip(FILE *iofp, size_t ofsStrip, size_t lenStrip, float *vectStrip) {
  if (fseeko(iofp, static_cast<off_t>(4 * ofsStrip), SEEK_SET) != 0) return -20;
  if (lenStrip == 0) return 4;
  const size_t put = std::fwrite(vectStrip, lenStrip, 4, iofp);
  if (put != 4) {
    std::printf("could not write to temporary file in tm20 - - returned %d instead of 4 \n", static_cast<int>(put));
    return -22;
  }
  return 4;
}

// ---- Conjugate gradients on one level ------------------------------------------------------

namespace {

struct Tm20Files {
  FILE *x = nullptr, *r = nullptr, *p = nullptr, *t = nullptr, *in = nullptr;
  ~Tm20Files() {
    for (FILE *f : {x, r, p, t, in})
      if (f) std::fclose(f);
  }
};

FILE *open_or_report(const char *path, const char *mode, const char *message) {
  FILE *f = path ? std::fopen(path, mode) : nullptr;
  if (!f) std::printf(message, path ? path : "(null)");
  return f;
}

// Out-of-core form: every vector of the level lives in a temporary file and passes through
// outImage in one or two strips. The arithmetic and the order of every sum are those of the
// in-memory form on one thread, so both give the same solution.
int tm20_disk(int imW, int imH, int iterMax, float tol, int is360, int readFromDisk, ProgressCallback callback,
              const TmProgress &prog, int iterSampled, const char *pathIn, const char *pathX, const char *pathP,
              const char *pathR, const char *pathT, size_t positPyram, float *outImage) {
  const size_t n = static_cast<size_t>(imW) * static_cast<size_t>(imH);
  Tm20Files f;
  if (!(f.x = open_or_report(pathX, "wb+", "can not open temporary file in tm20 %s\n"))) return -20;
  if (!(f.r = open_or_report(pathR, "wb+", "can not open temporary file R in tm20 %s\n"))) return -20;
  if (!(f.p = open_or_report(pathP, "wb+", "can not open temporary file P in tm20 %s\n"))) return -20;
  if (!(f.t = open_or_report(pathT, "wb+", "can not open temporary file T in tm20 %s\n"))) return -20;
  if (!(f.in = open_or_report(pathIn, "rb", "can not open temporary file In in tm20 %s\n"))) return -20;

  const int nStrips = readFromDisk == 1 ? 2 : 1;
  size_t ofs[2] = {0, 0}, len[2] = {n, 0};
  if (nStrips == 2) {
    len[0] = n / 2;
    ofs[1] = len[0];
    len[1] = n - len[0];
  }
  const size_t stripMax = std::max(len[0], len[1]);
  float *a = outImage;
  float *b = outImage + stripMax;
  int rc;
#define DZ_TRY(expr)             \
  do {                           \
    if ((rc = (expr)) < 0) return rc; \
  } while (0)

  // X = x0; T = L x0; R = b - T; P = R; rr = R.R
  DZ_TRY(write_strip(f.x, 0, n, outImage));
  DZ_TRY(tm20m_streaming(imW, imH, is360, outImage));
  DZ_TRY(write_strip(f.t, 0, n, outImage));
  float rr = 0.f;
  for (int s = 0; s < nStrips; ++s) {
    DZ_TRY(read_strip(f.in, positPyram + ofs[s], len[s], a));
    DZ_TRY(read_strip(f.t, ofs[s], len[s], b));
    tm20a_orig(len[s], a, -1.f, b, a);
    DZ_TRY(write_strip(f.r, ofs[s], len[s], a));
    DZ_TRY(write_strip(f.p, ofs[s], len[s], a));
    rr = dot_acc(rr, len[s], a, a);
  }
  const float threshold = tol * rr;
  int count = 0;
  for (int it = 0; it < iterMax; ++it) {
    DZ_TRY(read_strip(f.p, 0, n, outImage));
    DZ_TRY(tm20m_streaming(imW, imH, is360, outImage));
    DZ_TRY(write_strip(f.t, 0, n, outImage));
    float pq = 0.f;
    for (int s = 0; s < nStrips; ++s) {
      DZ_TRY(read_strip(f.p, ofs[s], len[s], a));
      DZ_TRY(read_strip(f.t, ofs[s], len[s], b));
      pq = dot_acc(pq, len[s], a, b);
    }
    if (pq == 0.f) break;
    const float alpha = rr / pq;
    for (int s = 0; s < nStrips; ++s) {
      DZ_TRY(read_strip(f.x, ofs[s], len[s], a));
      DZ_TRY(read_strip(f.p, ofs[s], len[s], b));
      tm20a_orig(len[s], a, alpha, b, a);
      DZ_TRY(write_strip(f.x, ofs[s], len[s], a));
    }
    float rr2 = 0.f;
    for (int s = 0; s < nStrips; ++s) {
      DZ_TRY(read_strip(f.r, ofs[s], len[s], a));
      DZ_TRY(read_strip(f.t, ofs[s], len[s], b));
      tm20a_orig(len[s], a, -alpha, b, a);
      DZ_TRY(write_strip(f.r, ofs[s], len[s], a));
      rr2 = dot_acc(rr2, len[s], a, a);
    }
    if (rr2 < threshold) break;
    const float beta = rr2 / rr;
    for (int s = 0; s < nStrips; ++s) {
      DZ_TRY(read_strip(f.r, ofs[s], len[s], a));
      DZ_TRY(read_strip(f.p, ofs[s], len[s], b));
      tm20a_orig(len[s], a, beta, b, b);
      DZ_TRY(write_strip(f.p, ofs[s], len[s], b));
    }
    ++count;
    rr = rr2;
    if (callback && count <= iterSampled) progress(callback, prog.init + static_cast<float>(count) * prog.increment);
  }
  DZ_TRY(read_strip(f.x, 0, n, outImage));
#undef DZ_TRY
  return count;
}

}  // namespace

namespace {

// One level's conjugate gradients on a team of threads started for this call: each member owns
// the element chunk of the dot-product and update kernels (dim / n rounded up to a multiple of 4)
// and applies the operator to the same chunk, so that one sweep computes q = L p together with
// p.q, and one computes the x and r updates together with r.r. The values and every sum are those
// of the separate kernels on n threads (partial float sums per chunk, added in member order);
// only the number of thread starts and passes over memory differ.
struct CgTeam {
  int w, h, is360, n;
  size_t dim;
  float *x, *p, *r, *q;
  int iterMax;
  float tol;
  ProgressCallback callback;
  TmProgress prog;
  int iterSampled;
  float partialPQ[kDzMaxThreads];
  float partialRR[kDzMaxThreads];
  DzTeam *team;
  int count;  // written by member 0
};

// The operator on the elements [s, e) of a level, row by row. With dot set, *dot gathers
// in[k] * out[k] over the range in increasing k, each row right after it is computed (while it
// is still in cache), the same sum as a separate loop over the range.
void apply_range(int w, int h, int is360, const float *in, float *out, size_t s, size_t e, float *dot = nullptr) {
  if (s >= e) return;
  const size_t W = static_cast<size_t>(w);
  const float *pole = is360 ? in + w / 2 : nullptr;
  float acc = dot ? *dot : 0.f;
  for (size_t y = s / W; y * W < e; ++y) {
    const size_t row = y * W;
    const int x0 = static_cast<int>(std::max(s, row) - row);
    const int x1 = static_cast<int>(std::min(e, row + W) - row);
    const float *cur = in + row;
    const float *up = y > 0 ? cur - W : nullptr;
    const float *down = static_cast<int>(y) < h - 1 ? cur + W : nullptr;
    const float *pl = y == 0 ? pole : nullptr;
    if (x0 == 0 && x1 == w) {
      tm20_row(w, is360, up, cur, down, pl, out + row);
    } else {
      // A partial row (the chunk starts or ends inside it): pixel by pixel.
      for (int x = x0; x < x1; ++x) {
        if (x == 0 || x == w - 1) {
          out[row + x] = edge_pixel(x, w, is360, up, cur, down, pl);
          continue;
        }
        // Summed as row_interior does (no leading zero), so a row cut between threads matches a
        // whole one to the bit.
        float v = cur[x - 1] + cur[x + 1];
        int nn = 2;
        dz_add_vertical(x, up, down, pl, v, nn);
        out[row + x] = v - static_cast<float>(nn) * cur[x];
      }
    }
    if (dot) {
      const float *a = in + row, *b = out + row;
      for (int x = x0; x < x1; ++x) acc += a[x] * b[x];
    }
  }
  if (dot) *dot = acc;
}

void cg_member(int i, void *ctx) {
  CgTeam &t = *static_cast<CgTeam *>(ctx);
  size_t s, len;
  if (t.n < 2) {
    s = 0;
    len = t.dim;
  } else {
    chunk_of(t.dim, t.n, i, &s, &len);
  }
  const size_t e = s + len;
  float *x = t.x, *p = t.p, *r = t.r, *q = t.q;

  // r = b - L x; p = r (p holds b on entry); r.r
  apply_range(t.w, t.h, t.is360, x, q, s, e);
  float acc = 0.f;
  for (size_t k = s; k < e; ++k) {
    const float rk = -1.f * q[k] + p[k];
    r[k] = rk;
    p[k] = rk;
    acc += rk * rk;
  }
  t.partialRR[i] = acc;
  t.team->Barrier();
  float rr = 0.f;
  for (int k = 0; k < t.n; ++k) rr += t.partialRR[k];
  const float threshold = t.tol * rr;
  int count = 0;
  for (int it = 0; it < t.iterMax; ++it) {
    acc = 0.f;
    apply_range(t.w, t.h, t.is360, p, q, s, e, &acc);
    t.partialPQ[i] = acc;
    t.team->Barrier();
    float pq = 0.f;
    for (int k = 0; k < t.n; ++k) pq += t.partialPQ[k];
    if (pq == 0.f) break;
    const float alpha = rr / pq;
    const float malpha = -alpha;
    acc = 0.f;
    for (size_t k = s; k < e; ++k) {
      x[k] = alpha * p[k] + x[k];
      const float rk = malpha * q[k] + r[k];
      r[k] = rk;
      acc += rk * rk;
    }
    t.partialRR[i] = acc;
    t.team->Barrier();
    float rr2 = 0.f;
    for (int k = 0; k < t.n; ++k) rr2 += t.partialRR[k];
    if (rr2 < threshold) break;
    const float beta = rr2 / rr;
    for (size_t k = s; k < e; ++k) p[k] = beta * p[k] + r[k];
    t.team->Barrier();
    ++count;
    rr = rr2;
    if (i == 0 && t.callback && count <= t.iterSampled)
      progress(t.callback, t.prog.init + static_cast<float>(count) * t.prog.increment);
  }
  if (i == 0) t.count = count;
}

int cg_in_memory(CgTeam &t) {
  t.n = dz_clamp_threads(t.n);
  {
    DzTeam team(t.n);
    t.team = &team;
    if (team.Run(cg_member, &t)) return t.count;
  }
  // A member could not start: the level is solved on this thread alone.
  t.n = 1;
  DzTeam alone(1);
  t.team = &alone;
  alone.Run(cg_member, &t);
  return t.count;
}

struct ExpJob {
  const float *in;
  float *out;
  size_t w;
};

void exp_band(int y0, int y1, void *ctx) {
  const ExpJob &j = *static_cast<const ExpJob *>(ctx);
  const size_t a = static_cast<size_t>(y0) * j.w, b = static_cast<size_t>(y1) * j.w;
  for (size_t i = a; i < b; ++i) j.out[i] = std::exp(j.in[i]);
}

}  // namespace

int tm20(int imW, int imH, int param1, float param2, int is360, int nbProc, int readFromDisk,
         ProgressCallback callback, const char *tempPathIn, const char *tempPathX, const char *tempPathP,
         const char *tempPathR, const char *tempPathT, size_t positPyram, float *inImage, float *outImage) {
  if (imW <= 0 || imH <= 0 || !outImage) return -1;
  const int iterMax = param1;
  const int iterSampled = static_cast<int>(0.3 * iterMax);
  // Progress belongs to this solve: reports rise from 0.45 to 0.80 over the first 30 % of the
  // budget.
  TmProgress prog;
  if (callback) {
    prog.init = 0.45f;
    prog.increment = 0.35f / static_cast<float>(std::max(iterSampled, 1));
    progress(callback, 0.45f);
  }
  if (readFromDisk >= 1)
    return tm20_disk(imW, imH, iterMax, param2, is360, readFromDisk, callback, prog, iterSampled, tempPathIn,
                     tempPathX, tempPathP, tempPathR, tempPathT, positPyram, outImage);
  if (!inImage) return -1;

  const size_t n = static_cast<size_t>(imW) * static_cast<size_t>(imH);
  float *r = alloc_array<float>(n);
  float *q = alloc_array<float>(n);
  if (!r || !q) {
    std::free(r);
    std::free(q);
    return -4;
  }
  CgTeam t;
  t.w = imW;
  t.h = imH;
  t.is360 = is360;
  t.n = nbProc;
  t.dim = n;
  t.x = outImage;
  t.p = inImage;  // holds b on entry, then the search direction
  t.r = r;
  t.q = q;
  t.iterMax = iterMax;
  t.tol = param2;
  t.callback = callback;
  t.prog = prog;
  t.iterSampled = iterSampled;
  t.team = nullptr;
  t.count = 0;
  const int count = cg_in_memory(t);
  std::free(r);
  std::free(q);
  return count;
}

// ---- Coarse-to-fine solve ---------------------------------------------------------------------

int calc_tm2new2(dim_param_struct dimParam, int nivo, float *tmParam, optim_param_struct optimParam,
                 ProgressCallback callback, float *outImage) {
  const int w = dimParam.wImage, h = dimParam.hImage;
  if (w <= 0 || h <= 0 || !tmParam || !outImage) return -1;
  const int is360 = dz_slot_int(tmParam[15]);
  float eps;
  switch (dz_slot_int(tmParam[18])) {
    case -2: eps = 0.0003f; break;
    case -1: eps = 0.0001f; break;
    case 0: eps = 0.00001f; break;
    case 1: eps = 0.000001f; break;
    case 2: eps = 0.0000001f; break;
    default: eps = 0.000001f; break;
  }
  // With no level the result would be exp of the right-hand side itself: solve level 0 at least.
  // Beyond a few dozen levels the sizes no longer change.
  nivo = std::min(std::max(nivo, 1), 40);
  const bool ooc = nivo >= 3 && optimParam.readFromDisk != 0;
  const int nbProc = ooc ? 1 : dz_clamp_threads(optimParam.nbProc);

  int ws[41], hs[41];
  size_t offs[41];
  ws[0] = w;
  hs[0] = h;
  offs[0] = 0;
  for (int k = 1; k < nivo; ++k) {
    offs[k] = offs[k - 1] + static_cast<size_t>(ws[k - 1]) * static_cast<size_t>(hs[k - 1]);
    if (ws[k - 1] < 4 || hs[k - 1] < 4) {
      ws[k] = ws[k - 1];
      hs[k] = hs[k - 1];
    } else {
      ws[k] = (ws[k - 1] + 1) / 2;
      hs[k] = (hs[k - 1] + 1) / 2;
    }
  }
  const size_t wh = static_cast<size_t>(w) * static_cast<size_t>(h);
  const size_t pyramLen = offs[nivo - 1] + static_cast<size_t>(ws[nivo - 1]) * static_cast<size_t>(hs[nivo - 1]);

  // Out of core, the solution of level k lies in the last wk*hk cells of outImage's first wh, so
  // that the start of level k - 1 can be upsampled in place (the pyramid behind it is still
  // needed). In memory, levels of even index lie at the start of tempBuf and odd ones behind its
  // first wh cells, so that each upsampling reads and writes separate buffers and can run in row
  // bands. Each level's right-hand side is consumed where it lies in outImage (it serves as the
  // search direction), so no copy of it is needed.
  const size_t n1 = nivo > 1 ? static_cast<size_t>(ws[1]) * static_cast<size_t>(hs[1]) : 0;
  float *tempBuf = nullptr;
  bool ownTemp = false;
  if (ooc) {
    const int wr = write_temp1(optimParam.tempFile1, outImage, pyramLen);
    if (wr < 0) return wr;
    tempBuf = outImage;
    std::memset(tempBuf, 0, wh * sizeof(float));
  } else {
    tempBuf = alloc_array<float>(wh + n1);
    if (!tempBuf) return -4;
    ownTemp = true;
  }
  auto solution_of = [&](int k) -> float * {
    const size_t nk = static_cast<size_t>(ws[k]) * static_cast<size_t>(hs[k]);
    if (ooc) return tempBuf + (wh - nk);
    return (k & 1) ? tempBuf + wh : tempBuf;
  };

  // Iteration budget of every level: the slider runs from -10 to 10 (16 to 150 iterations); a
  // value from a settings file outside that range is held to it.
  float lighting = tmParam[17];
  if (!(lighting == lighting)) lighting = 0.f;
  lighting = std::min(10.f, std::max(-10.f, lighting));
  const int iterMax = static_cast<int>(std::pow(3.0, lighting / 10.0) * 50.0);

  int rc = 0;
  for (int k = nivo - 1; k >= 0; --k) {
    const int wk = ws[k], hk = hs[k];
    const size_t nk = static_cast<size_t>(wk) * static_cast<size_t>(hk);
    const int threads = (nbProc > 1 && hk / nbProc >= 81) ? nbProc : 1;
    const int diskMode = (ooc && k <= 1) ? k + 1 : 0;
    float *subVectX = solution_of(k);
    if (k == nivo - 1) std::memset(subVectX, 0, nk * sizeof(float));
    float mult = 1.f;
    if (k == nivo - 1) {
      mult = optimParam.methodType == 1 ? 1.f : 0.0001f;
    } else {
      const int m = (wk + hk) / 2;
      if (m > 1600) mult = static_cast<float>(20.0 * std::log(m / 1000.0));
    }
    rc = tm20(wk, hk, iterMax, eps * mult, is360, threads, diskMode, k == 0 ? callback : nullptr,
              optimParam.tempFile1, optimParam.tempFile2, optimParam.tempFile3, optimParam.tempFile4,
              optimParam.tempFile5, offs[k], outImage + offs[k], subVectX);
    if (rc < 0) break;
    if (k > 0) {
      if (ooc)
        tm_upsample_u(ws[k - 1], hs[k - 1], wk, hk, is360, subVectX, solution_of(k - 1), false);
      else
        tm_upsample_u_bands(nbProc, ws[k - 1], hs[k - 1], wk, hk, is360, subVectX, solution_of(k - 1), false);
    }
  }
  if (rc >= 0) {
    // The map is the exponential of the level 0 solution, written straight into outImage.
    ExpJob job{tempBuf, outImage, static_cast<size_t>(w)};
    dz_run_row_bands(nbProc, h, 16, exp_band, &job);
  }
  if (ownTemp) std::free(tempBuf);
  if (rc < 0) return rc;

  // The final stage of a disk-mode render reads the map back from tempFile1, whichever way the
  // levels were solved.
  if (optimParam.readFromDisk != 0) {
    const int wr = write_temp1(optimParam.tempFile1, outImage, wh);
    if (wr < 0) return wr;
  }
  return 1;
}
