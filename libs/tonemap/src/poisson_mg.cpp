// Poisson solve of the lighting-effect mode: multigrid V-cycles of red-black Gauss-Seidel
// relaxation, in memory or with the right-hand sides and residuals in temporary files.
#include "dozevev_internal.h"

#include <sys/types.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

// ---- Relaxation --------------------------------------------------------------------------------

// Relaxes the pixels of one colour in row y (colour = (x + y) & 1, y counted from the level's
// first row). `up` is the row above (nullptr on the top row), `down` the row below (nullptr on
// the bottom row); in 360 mode the row wraps and the top row's upper neighbour is its middle pixel.
inline void relax_row(int w, int y, int colour, int is360, float coeff, const float *up, float *cur,
                      const float *down, const float *b) {
  // A one-pixel row must not count itself as its own left and right neighbour, so wrapping needs
  // at least two columns.
  const bool wrap = is360 && w > 1;
  const float *pole = is360 && !up ? cur + w / 2 : nullptr;
  // First x with (x + y) & 1 == colour: in row 3, colour 0 starts at x = 1 and continues with 3, 5
  // and so on.
  int x = (colour + y) & 1;
  for (; x < w; x += 2) {
    float s = 0.f;
    int n = 0;
    dz_add_horizontal(x, w, wrap, cur, s, n);
    dz_add_vertical(x, up, down, pole, s, n);
    // Solves the five-point equation for this pixel: n * u = s - coeff * b. With s = 6, coeff = 4,
    // b = 0.5 and four neighbours, the new value is (6 - 2) / 4 = 1. Updating in place works
    // because the vertical neighbours belong to the other colour.
    const float t = s - coeff * b[x];
    switch (n) {
      case 4: cur[x] = t * 0.25f; break;
      case 3: cur[x] = static_cast<float>(static_cast<double>(t) * 0.3333); break;
      case 2: cur[x] = t * 0.5f; break;
      case 1: cur[x] = t; break;
      // A pixel without neighbours keeps its value, which avoids dividing by zero.
      default: break;
    }
  }
}

// u points to the start of the level, but bRow points to row y itself. This lets the disk path
// pass a single row buffer while the memory path passes a pointer into the full array.
inline void relax_level_row(int w, int h, int y, int colour, int is360, float coeff, float *u, const float *bRow) {
  const size_t W = static_cast<size_t>(w);
  float *cur = u + static_cast<size_t>(y) * W;
  relax_row(w, y, colour, is360, coeff, y > 0 ? cur - W : nullptr, cur, y < h - 1 ? cur + W : nullptr, bRow);
}

// ---- Residual, restriction, prolongation ---------------------------------------------------

// Residual of one row, b + (n u - sum of neighbours) / h2 in double precision. The corner pixels
// and the whole bottom row use no 360 neighbour here.
void residual_row(int w, int h, int y, int is360, double h2, const float *u, const float *bRow, float *out) {
  const size_t W = static_cast<size_t>(w);
  const float *cur = u + static_cast<size_t>(y) * W;
  const float *up = y > 0 ? cur - W : nullptr;
  const float *down = y < h - 1 ? cur + W : nullptr;
  const bool edgeRow = y == 0 || y == h - 1;
  for (int x = 0; x < w; ++x) {
    const bool corner = edgeRow && (x == 0 || x == w - 1);
    // This neighbour rule differs from relax_row, which wraps in every row in 360 mode, so the
    // residual at the edges is not exactly the quantity the sweeps drive to zero there.
    const bool wrap = is360 && !corner && y != h - 1 && w > 1;
    double s = 0.0;
    int n = 0;
    dz_add_horizontal(x, w, wrap, cur, s, n);
    dz_add_vertical(x, up, down, wrap ? cur + w / 2 : nullptr, s, n);
    // Zero when the pixel satisfies the relaxation equation with coeff = h2. With b = 0.5, four
    // neighbours summing to 6 and h2 = 4, u = 1 gives 0.5 + (4 - 6) / 4 = 0, while u = 2 gives 1.
    // The sign is such that the restricted residual can serve directly as the right-hand side of
    // the next level.
    out[x] = static_cast<float>(static_cast<double>(bRow[x]) + (n * static_cast<double>(cur[x]) - s) / h2);
  }
}

// Taps of one dimension between level 0 and level 1: coarse index i reads `count` fine indices
// from c0[i] with the weights wt[i][..].
struct Taps {
  std::vector<int> c0;
  // The stride stays 3 even when count is 2; the third weight is then zero and is not read.
  std::vector<float> wt;  // 3 per coarse index
  int count = 2;
};

// Coarse index i covers the fine interval from i * f to (i + 1) * f, and each tap weighs its fine
// pixel by the covered share times g = 1 / f. For 7 fine and 3 coarse pixels, f = 2.333 and index
// 1 covers 2.333 to 4.667, so it reads pixels 2, 3 and 4 with weights 0.286, 0.429 and 0.286,
// which add up to 1.
Taps make_taps(int fineLen, int coarseLen, bool divides, float f, float g) {
  Taps t;
  t.c0.resize(coarseLen);
  t.wt.assign(static_cast<size_t>(coarseLen) * 3, 0.f);
  if (divides) {
    t.count = 2;
    for (int i = 0; i < coarseLen; ++i) {
      t.c0[i] = 2 * i;
      t.wt[3 * i] = 0.5f;
      t.wt[3 * i + 1] = 0.5f;
    }
    return t;
  }
  t.count = 3;
  for (int i = 0; i < coarseLen; ++i) {
    const float a = static_cast<float>(i) * f;
    const float e = static_cast<float>(i + 1) * f;
    int c0 = static_cast<int>(a);
    // Keeps the third tap, c0 + 2, inside the side even if rounding pushes the start too far
    // right.
    if (c0 > fineLen - 3) c0 = std::max(fineLen - 3, 0);
    float first = static_cast<float>(c0 + 1) - a;
    // After the clamp above the share can drop to zero or below; the tap then gets a full pixel's
    // weight.
    first = first < 1e-30f ? g : g * first;
    float frac = e - std::floor(e);
    // A zero fraction means that the interval ends on a pixel border, so the last pixel is covered
    // completely rather than not at all.
    float last = frac < 1e-30f ? g : g * frac;
    const float middle = g;
    // With f of 3 or more the interval is wider than three taps, and the last one takes the
    // missing weight so the sum stays 1. For 7 fine and 2 coarse pixels, f = 3.5 and index 0
    // starts from 0.286, 0.286 and 0.143; the last becomes 0.429.
    if (first + middle + last < 0.9f) last = 1.f - first - middle;
    t.c0[i] = c0;
    t.wt[3 * i] = first;
    t.wt[3 * i + 1] = middle;
    t.wt[3 * i + 2] = last;
  }
  return t;
}

// Each coarse pixel is the mean of a 2x2 block. The clamps repeat the last row or column if a
// block sticks out: with wf = 5 and wc = 3, i = 2 reads column 4 twice.
void restrict_mean(int wf, int hf, int wc, int hc, const float *r, float *coarse) {
  for (int j = 0; j < hc; ++j) {
    const int y0 = std::min(2 * j, hf - 1), y1 = std::min(2 * j + 1, hf - 1);
    const float *r0 = r + static_cast<size_t>(y0) * wf;
    const float *r1 = r + static_cast<size_t>(y1) * wf;
    float *out = coarse + static_cast<size_t>(j) * wc;
    for (int i = 0; i < wc; ++i) {
      const int x0 = std::min(2 * i, wf - 1), x1 = std::min(2 * i + 1, wf - 1);
      out[i] = ((r0[x0] + r0[x1]) + (r1[x0] + r1[x1])) * 0.25f;
    }
  }
}

// The two-dimensional weight is the product of the row and column taps. Both sets must have been
// built for exactly these fine and coarse sizes, since the indices are not checked here.
void restrict_weighted(int wf, const Taps &tx, const Taps &ty, int wc, int hc, const float *r, float *coarse) {
  for (int j = 0; j < hc; ++j) {
    float *out = coarse + static_cast<size_t>(j) * wc;
    for (int i = 0; i < wc; ++i) {
      double s = 0.0;
      for (int b = 0; b < ty.count; ++b) {
        const float wy = ty.wt[3 * j + b];
        const float *row = r + static_cast<size_t>(ty.c0[j] + b) * wf;
        for (int a = 0; a < tx.count; ++a) s += static_cast<double>(wy * tx.wt[3 * i + a]) * row[tx.c0[i] + a];
      }
      out[i] = static_cast<float>(s);
    }
  }
}

// Copies each coarse value over its 2x2 block without interpolation; the sweeps that follow smooth
// the block edges. The clamps give an odd last row or column the value of the nearest coarse
// pixel.
void prolong_blocks(int wf, int hf, int wc, int hc, const float *coarse, float *fine) {
  for (int y = 0; y < hf; ++y) {
    const float *c = coarse + static_cast<size_t>(std::min(y / 2, hc - 1)) * wc;
    float *out = fine + static_cast<size_t>(y) * wf;
    for (int x = 0; x < wf; ++x) out[x] = c[std::min(x / 2, wc - 1)];
  }
}

void prolong_weighted(int wf, const Taps &tx, const Taps &ty, int wc, int hc, const float *coarse, float *fine) {
  // Blocks of 3 fine indices in a dimension that does not divide (2 in one that does), written
  // row by row and left to right: later blocks overwrite the overlap of earlier ones.
  for (int j = 0; j < hc; ++j)
    for (int i = 0; i < wc; ++i) {
      const float v = coarse[static_cast<size_t>(j) * wc + i];
      for (int b = 0; b < ty.count; ++b) {
        float *row = fine + static_cast<size_t>(ty.c0[j] + b) * wf + tx.c0[i];
        for (int a = 0; a < tx.count; ++a) row[a] = v;
      }
    }
}

// ---- Files ---------------------------------------------------------------------------------

bool write_floats(FILE *f, const float *p, size_t n) { return n == 0 || std::fwrite(p, n, 4, f) == 4; }
// The element size is n bytes and the element count is 4, so a return of 4 means that all 4 * n
// bytes were transferred. Zero is handled first because fread and fwrite return 0 for an empty
// transfer, which would look like a failure.
bool read_floats(FILE *f, float *p, size_t n) { return n == 0 || std::fread(p, n, 4, f) == 4; }

int fail(const char *message, int code) {
  std::printf("%s", message);
  return code;
}

}  // namespace

// ---- Relaxation entries ----------------------------------------------------------------------

void blur2i_orig(int mode, int imW0, int imH0, float coeff, int is360, size_t initFine, float *buf0, float *buf1) {
  float *u = buf0 + initFine;
  const float *b = buf1 + initFine;
  const size_t W = static_cast<size_t>(imW0);
  // The first and last rows are only read as neighbours. A whole image therefore needs its border
  // rows relaxed separately, and a band needs them relaxed by the bands next to it.
  for (int y = 1; y < imH0 - 1; ++y) relax_level_row(imW0, imH0, y, mode, is360, coeff, u, b + y * W);
}

void *blur2i_threaded(void *threadData) {
  tm20_data *d = static_cast<tm20_data *>(threadData);
  blur2i_orig(d->mode, d->width, d->height, d->param, d->is360, d->positInit, d->buf0, d->buf1);
  return nullptr;
}

// Relaxes one colour of the inner rows, split into bands when there is enough work. The top and
// bottom rows of the image are left to the caller.
void blur2i(int nbProc, int mode, int imW, int imH, float coeff, int is360, size_t initFine, float *buf0,
            float *buf1) {
  nbProc = dz_clamp_threads(nbProc);
  const int rows = imH / nbProc;
  // Bands thinner than 80 rows are not worth a thread: 400 rows on 4 threads are split, 300 rows
  // (75 each) are not.
  if (nbProc <= 1 || rows <= 79) {
    blur2i_orig(mode, imW, imH, coeff, is360, initFine, buf0, buf1);
    return;
  }
  // The records live in this stack frame and the bands read them, so the bands must have finished
  // before the function returns.
  tm20_data rec[kDzMaxThreads];
  for (int i = 0; i < nbProc; ++i) {
    int start, count;
    // blur2i_orig skips the first and last row of what it is given, so neighbouring bands have to
    // overlap for the rows at the seams to be relaxed.
    dz_overlap_band(i, nbProc, rows, imH, &start, &count);
    tm20_data &d = rec[i];
    std::memset(&d, 0, sizeof d);
    d.width = imW;
    d.height = count;
    d.param = coeff;
    // Counted in floats and applied to both buffers, so the solution and right-hand side of a band
    // stay aligned.
    d.positInit = initFine + static_cast<size_t>(start) * static_cast<size_t>(imW);
    d.is360 = is360;
    // A band that starts on an odd row counts its colours from there: flip the mode so that
    // every band relaxes the same global colour.
    d.mode = (start & 1) ? 1 - mode : mode;
    d.buf0 = buf0;
    d.buf1 = buf1;
    d.idxProc = i;
    d.nbProc = nbProc;
  }
  dz_run_bands(nbProc, blur2i_threaded, rec, sizeof(tm20_data));
}

namespace {

// Sweeps of one level on a team started for the call: within one colour the top row, the inner
// row bands and the bottom row touch only pixels of that colour and read only the other one, so
// they run at once; a barrier separates the colours. The relaxed values are those of the
// sequential order.
struct Blur2Ctx {
  int w, h, iterMax, is360;
  float coeff;
  float *u;
  const float *b;
  ProgressCallback callback;
  TmProgress *prog;
  // Set once the team exists and before Run, because the members take their count and barrier from
  // it.
  DzTeam *team;
};

void blur2_member(int m, void *arg) {
  Blur2Ctx &c = *static_cast<Blur2Ctx *>(arg);
  const int n = c.team->size();
  const int rows = c.h / n;
  // Row 0 belongs to member 0 and the last row to the last member, who also takes the remainder of
  // the division. With h = 325 and 4 members the inner bands are 1-80, 81-161, 162-242 and
  // 243-323.
  const int y0 = std::max(1, m * rows);
  const int y1 = (m == n - 1) ? c.h - 1 : std::min(c.h - 1, (m + 1) * rows);
  const size_t W = static_cast<size_t>(c.w);
  for (int sweep = 0; sweep < c.iterMax; ++sweep) {
    for (int colour = 0; colour < 2; ++colour) {
      if (m == 0) relax_level_row(c.w, c.h, 0, colour, c.is360, c.coeff, c.u, c.b);
      for (int y = y0; y < y1; ++y) relax_level_row(c.w, c.h, y, colour, c.is360, c.coeff, c.u, c.b + y * W);
      if (m == n - 1 && c.h > 1) relax_level_row(c.w, c.h, c.h - 1, colour, c.is360, c.coeff, c.u, c.b + (c.h - 1) * W);
      // The next colour reads values that the neighbouring members have just written along the
      // band borders. Without this wait it could read old ones, and the result would depend on
      // thread timing.
      c.team->Barrier();
      // One member reports for the whole team, so the callback is not entered by several threads
      // at once.
      if (m == 0 && c.callback && c.prog)
        progress(c.callback, c.prog->init + static_cast<float>(2 * sweep + colour) * c.prog->increment);
    }
  }
}

}  // namespace

int blur2(int nbProc, int imW0, int imH0, float coeff, int iterMax, int is360, ProgressCallback callback,
          size_t initF, float *buf0, float *buf1, TmProgress *prog) {
  float *u = buf0 + initF;
  const float *b = buf1 + initF;
  const size_t W = static_cast<size_t>(imW0);
  nbProc = dz_clamp_threads(nbProc);
  // Same 80-row minimum per thread as in blur2i; smaller levels run the serial sweeps below.
  if (nbProc > 1 && imH0 / nbProc > 79) {
    Blur2Ctx c{imW0, imH0, iterMax, is360, coeff, u, b, callback, prog, nullptr};
    DzTeam team(nbProc);
    c.team = &team;
    if (team.Run(blur2_member, &c)) return 1;
    // A member could not start (and none ran): sweep on this thread.
  }
  for (int sweep = 0; sweep < iterMax; ++sweep) {
    for (int colour = 0; colour < 2; ++colour) {
      relax_level_row(imW0, imH0, 0, colour, is360, coeff, u, b);
      if (imH0 > 2) blur2i_orig(colour, imW0, imH0, coeff, is360, initF, buf0, buf1);
      if (imH0 > 1) relax_level_row(imW0, imH0, imH0 - 1, colour, is360, coeff, u, b + (imH0 - 1) * W);
      if (callback && prog)
        progress(callback, prog->init + static_cast<float>(2 * sweep + colour) * prog->increment);
    }
  }
  return 1;
}

// Single-threaded relaxation, with the right-hand side in buf1 or read row by row from ifp.
// Returns imH0 on success, -1 for a missing stream or failed seek, -2 for a short read and -4 when
// out of memory. A failure midway leaves the solution partly relaxed.
int blur1(int imW0, int imH0, float coeff, int max, int is360, ProgressCallback callback, size_t initF,
          float *buf0, int readFromDisk, FILE *ifp, float *buf1, TmProgress *prog) {
  float *u = buf0 + initF;
  const size_t W = static_cast<size_t>(imW0);
  float *row = nullptr;
  if (readFromDisk) {
    if (!ifp) return -1;
    row = static_cast<float *>(std::malloc(std::max<size_t>(W, 1) * sizeof(float)));
    if (!row) return -4;
  }
  for (int sweep = 0; sweep < max; ++sweep) {
    for (int colour = 0; colour < 2; ++colour) {
      // Each colour needs the whole right-hand side again, so the stream goes back to the level's
      // start; initF counts floats, hence the factor 4. The seek also allows reading after the
      // solver has written to the same stream, which C requires in between.
      if (readFromDisk && fseeko(ifp, static_cast<off_t>(4 * initF), SEEK_SET) != 0) {
        std::printf(colour == 0 ? "fseek blur1 failed for %zu\n" : "fseek2 blur1 failed for %zu\n", initF);
        std::free(row);
        return -1;
      }
      for (int y = 0; y < imH0; ++y) {
        const float *bRow;
        if (readFromDisk) {
          if (!read_floats(ifp, row, W)) {
            if (y == 0) std::printf("could not read from temporary file iofp11");
            std::free(row);
            return -2;
          }
          bRow = row;
        } else {
          bRow = buf1 + initF + static_cast<size_t>(y) * W;
        }
        relax_level_row(imW0, imH0, y, colour, is360, coeff, u, bRow);
      }
      if (callback && prog)
        progress(callback, prog->init + static_cast<float>(2 * sweep + colour) * prog->increment);
    }
  }
  std::free(row);
  return imH0;
}

// Chooses the relaxation routine. Success is a positive value that differs between the routines,
// so callers should test only for a negative result.
int blur0(int nbProc, int imW, int imH, float coeff, int max, int is360, ProgressCallback callback, size_t initF,
          float *buf0, int readFromDisk, FILE *ifp, float *buf1, TmProgress *prog) {
  if (max <= 0) return 1;
  // The product is formed in 64 bits so that large images do not overflow int. Disk mode stays out
  // of this branch because blur2 reads its right-hand side from memory.
  if (!readFromDisk && nbProc > 1 && static_cast<long long>(imW) * imH > 1200)
    return blur2(nbProc, imW, imH, coeff, max, is360, callback, initF, buf0, buf1, prog);
  return blur1(imW, imH, coeff, max, is360, callback, initF, buf0, readFromDisk, ifp, buf1, prog);
}

// ---- V-cycles ----------------------------------------------------------------------------------

namespace {

// Closes the stream on every way out of the scope. Whoever closes it earlier must set f to null,
// or it would be closed twice.
struct StreamGuard {
  FILE *f;
  ~StreamGuard() {
    if (f) std::fclose(f);
  }
};

// The levels lie one after another in a single array, finest first; off[k] is the start of level k
// in floats and holds for solution and right-hand side alike, in memory and on disk.
struct Levels {
  int n = 0;
  std::vector<int> w, h;
  std::vector<size_t> off;
  std::vector<float> h2;
  size_t total = 0;
  size_t size(int k) const { return static_cast<size_t>(w[k]) * static_cast<size_t>(h[k]); }
  // Must run again after any change to w or h, since offsets, total and h2 are derived from them.
  void finish(int W, int H) {
    n = static_cast<int>(w.size());
    off.assign(n, 0);
    h2.assign(n, 1.f);
    total = 0;
    for (int k = 0; k < n; ++k) {
      off[k] = total;
      total += size(k);
      const int64_t num = static_cast<int64_t>(W - 1) * (H - 1);
      const int64_t den = static_cast<int64_t>(w[k] - 1) * (h[k] - 1);
      // Squared grid spacing relative to level 0, as a truncated integer ratio. For 1024x768
      // halved to 512x384 it is 784641 / 195713, thus 4. A side of one pixel makes the divisor
      // zero and falls back to 1.
      h2[k] = den > 0 ? static_cast<float>(num / den) : 1.f;
    }
  }
};

}  // namespace

// Runs the V-cycles on the right-hand side and leaves the exponential of the solution as the
// result. Returns H on success, 0 for an empty image, -1 for bad arguments or a failed open or
// seek, -2 for nivo <= 0 or a failed read or write, and -4 when out of memory.
int calc_tm2old(dim_param_struct dimParam, int w1, int h1, size_t taillePyramide, size_t sizeInput, int nivo,
                float *tmParam, optim_param_struct optimParam, FILE *ifpIn, ProgressCallback callback,
                float *tm2Buffer) {
  // The stream belongs to the solver from here on, whatever happens: the caller never closes it.
  StreamGuard inGuard{ifpIn};
  const bool ooc = optimParam.readFromDisk != 0;
  if (!tmParam || !tm2Buffer) return -1;
  if (ooc && !ifpIn) return -1;
  const int is360 = dz_slot_int(tmParam[15]);
  const bool hasInitSol = optimParam.methodType == 1 || optimParam.methodType == 100;
  // A supplied starting solution needs one cycle; a start from zero gets four.
  const int nCycle = hasInitSol ? 1 : 4;
  TmProgress prog;
  prog.init = 0.4f;
  // A cycle advances level 0 by 10 colour passes (6 down, 4 up), so 1 x 10 x 0.04 and 4 x 10 x
  // 0.01 both move the progress from 0.4 to 0.8. Changing the sweep or cycle counts means
  // adjusting this.
  prog.increment = hasInitSol ? 0.04f : 0.01f;
  if (nivo <= 0) return -2;
  const int W = dimParam.wImage, H = dimParam.hImage;
  if (W <= 0 || H <= 0) return 0;
  // Keeps 1 << nivo within int.
  nivo = std::min(nivo, 30);

  // Level sizes. Sides divisible by 2^nivo halve exactly down to the caller's coarsest size;
  // otherwise level 1 is the largest multiple of 2^nivo below each side, halved, and level 0
  // reaches it through weighted three-tap transfers.
  const bool isDivW = W % (1 << nivo) == 0, isDivH = H % (1 << nivo) == 0;
  const bool isDivPower2 = isDivW && isDivH;
  Levels lv;
  float fX = 2.f, fY = 2.f;
  Taps tx, ty;
  try {
    lv.w.push_back(W);
    lv.h.push_back(H);
    if (isDivPower2) {
      for (int k = 0; k < nivo; ++k) {
        const int cw = lv.w.back(), ch = lv.h.back();
        if ((cw == w1 && ch == h1) || cw < 4 || ch < 4) break;
        lv.w.push_back((cw + 1) / 2);
        lv.h.push_back((ch + 1) / 2);
      }
    } else {
      // Lowers the depth until level 1 has at least two pixels on each side.
      int n = nivo;
      while (n > 0 && (((W >> n) << n) / 2 < 2 || ((H >> n) << n) / 2 < 2)) --n;
      if (n > 0) {
        // For 1000x750 and n = 4 these are 992 and 736. Level 1 becomes 496x368, and fX = 1000 /
        // 496 = 2.016. The remaining levels halve exactly.
        const int Wp = (W >> n) << n, Hp = (H >> n) << n;
        lv.w.push_back(Wp / 2);
        lv.h.push_back(Hp / 2);
        fX = static_cast<float>(W) / static_cast<float>(Wp / 2);
        fY = static_cast<float>(H) / static_cast<float>(Hp / 2);
        // The exact value 2 later serves as the flag for two-tap transfers in this dimension, so
        // it is set rather than left to the division.
        if (W % (1 << n) == 0) fX = 2.f;
        if (H % (1 << n) == 0) fY = 2.f;
        for (int k = 1; k < n; ++k) {
          const int cw = lv.w.back(), ch = lv.h.back();
          if (cw < 4 || ch < 4) break;
          lv.w.push_back(cw / 2);
          lv.h.push_back(ch / 2);
        }
      }
    }
    lv.finish(W, H);
    // The pyramids live in buffers sized by the caller for taillePyramide floats: never lay out
    // more than that.
    while (lv.n > 1 && taillePyramide > 0 && lv.total > taillePyramide) {
      lv.w.pop_back();
      lv.h.pop_back();
      lv.finish(W, H);
    }
    if (!isDivPower2 && lv.n > 1) {
      // Built after the trimming above, because the taps need the final level 1 size.
      tx = make_taps(W, lv.w[1], fX == 2.f, fX, 1.f / fX);
      ty = make_taps(H, lv.h[1], fY == 2.f, fY, 1.f / fY);
    }
  } catch (const std::bad_alloc &) {
    return -4;
  }
  const int L = lv.n;
  const size_t WH = static_cast<size_t>(W) * static_cast<size_t>(H);
  // Disk mode reads its rows in order from one stream, so it stays on one thread.
  const int nbProc = ooc ? 1 : dz_clamp_threads(optimParam.nbProc);

  float *u = nullptr, *b = nullptr, *tempRes = nullptr, *result = nullptr;
  bool ownU = false;
  if (ooc) {
    u = tm2Buffer;
    result = tm2Buffer;
  } else if (hasInitSol) {
    u = tm2Buffer;
    // sizeInput is in bytes, hence the char pointer. The result later overwrites the right-hand
    // side, which is no longer needed by then.
    b = reinterpret_cast<float *>(reinterpret_cast<char *>(tm2Buffer) + sizeInput);
    result = b;
  } else {
    b = tm2Buffer;
    u = static_cast<float *>(std::calloc(lv.total, sizeof(float)));
    if (!u) return -4;
    ownU = true;
    result = tm2Buffer;
  }
  if (!ooc) {
    // Sized for level 0, the largest, so it serves every level.
    tempRes = static_cast<float *>(std::malloc(WH * sizeof(float)));
    if (!tempRes) {
      if (ownU) std::free(u);
      return -4;
    }
  }
  // Only level 0 is cleared here; the coarser levels are zeroed on the way down in each cycle.
  if (!hasInitSol) std::memset(u, 0, WH * sizeof(float));

  float *row = static_cast<float *>(std::malloc(2 * static_cast<size_t>(W) * sizeof(float)));
  if (!row) {
    std::free(tempRes);
    if (ownU) std::free(u);
    return -4;
  }
  float *bRow = row, *rRow = row + W;
  int rc = 0;
  const char *p2 = optimParam.tempFile2, *p3 = optimParam.tempFile3;

  auto restrict_into = [&](int k, const float *r, float *coarse) {
    if (k == 0 && !isDivPower2)
      restrict_weighted(W, tx, ty, lv.w[1], lv.h[1], r, coarse);
    else
      restrict_mean(lv.w[k], lv.h[k], lv.w[k + 1], lv.h[k + 1], r, coarse);
  };
  auto prolong_into = [&](int k, const float *coarse, float *fine) {
    if (k == 0 && !isDivPower2) {
      // The three-pixel blocks may leave pixels at the far edge uncovered. With 7 fine and 2
      // coarse pixels they start at 0 and 3, so pixel 6 is not written and must carry a zero
      // correction instead of its old value.
      std::memset(fine, 0, lv.size(0) * sizeof(float));
      prolong_weighted(W, tx, ty, lv.w[1], lv.h[1], coarse, fine);
    } else {
      prolong_blocks(lv.w[k], lv.h[k], lv.w[k + 1], lv.h[k + 1], coarse, fine);
    }
  };

  for (int cyc = 0; cyc < nCycle && rc >= 0; ++cyc) {
    // Down: smooth, restrict the residual, start the next level from zero.
    for (int k = 0; k + 1 < L && rc >= 0; ++k) {
      const int wk = lv.w[k], hk = lv.h[k];
      float *uk = u + lv.off[k];
      rc = blur0(nbProc, wk, hk, lv.h2[k], 3, is360, k == 0 ? callback : nullptr, lv.off[k], u, ooc, ifpIn, b,
                 &prog);
      if (rc < 0) break;
      // Three sweeps of two colours; the passes themselves only read prog.
      if (k == 0) prog.init += 6 * prog.increment;
      float *coarse = u + lv.off[k + 1];
      if (!ooc) {
        for (int y = 0; y < hk; ++y)
          residual_row(wk, hk, y, is360, lv.h2[k], uk, b + lv.off[k] + static_cast<size_t>(y) * wk,
                       tempRes + static_cast<size_t>(y) * wk);
        // The restricted residual becomes the right-hand side of level k + 1, replacing that of
        // the previous cycle. Level 0 keeps the original one.
        restrict_into(k, tempRes, b + lv.off[k + 1]);
      } else {
        // Relaxation leaves the stream at the end of this level's right-hand side, so it has to be
        // rewound before the residual is formed.
        if (fseeko(ifpIn, static_cast<off_t>(4 * lv.off[k]), SEEK_SET) != 0) {
          std::printf("fseek1 temporary file tempPath1 2 failed for %zu\n", lv.off[k]);
          rc = -1;
          break;
        }
        FILE *f2 = p2 ? std::fopen(p2, "wb") : nullptr;
        if (!f2) {
          rc = fail("can not open temporary file iofp21", -1);
          break;
        }
        for (int y = 0; y < hk && rc >= 0; ++y) {
          if (!read_floats(ifpIn, bRow, wk)) rc = fail("could not read from temporary file tempPath1 2", -2);
          else {
            residual_row(wk, hk, y, is360, lv.h2[k], uk, bRow, rRow);
            if (!write_floats(f2, rRow, wk)) rc = fail("could not write to temporary file iofp21", -2);
          }
        }
        std::fclose(f2);
        if (rc < 0) break;
        // The current solution is parked in this file so that its memory can hold the whole
        // residual while it is restricted.
        FILE *f3 = p3 ? std::fopen(p3, "wb+") : nullptr;
        if (!f3) {
          rc = fail("can not open temporary file iofp31", -1);
          break;
        }
        StreamGuard g3{f3};
        if (!write_floats(f3, uk, lv.size(k))) {
          rc = fail("could not write to temporary file iofp21", -2);
          break;
        }
        FILE *f22 = std::fopen(p2, "rb");
        if (!f22) {
          rc = fail("can not open temporary file iofp22", -1);
          break;
        }
        const bool okRead = read_floats(f22, uk, lv.size(k));
        std::fclose(f22);
        if (!okRead) {
          rc = fail("could not read from temporary file iofp22", -2);
          break;
        }
        // Here coarse is only scratch space for the new right-hand side, which is written to the
        // stream next; it is zeroed at the end of the step to start the correction.
        restrict_into(k, uk, coarse);
        if (fseeko(ifpIn, static_cast<off_t>(4 * lv.off[k + 1]), SEEK_SET) != 0) {
          std::printf("fseek2 temporary file tempPath1 failed for %zu\n", lv.off[k + 1]);
          rc = -1;
          break;
        }
        if (!write_floats(ifpIn, coarse, lv.size(k + 1))) {
          std::printf("could not write to temporary file tempPath1 %zux%zu\n", static_cast<size_t>(lv.w[k + 1]),
                      static_cast<size_t>(lv.h[k + 1]));
          rc = -2;
          break;
        }
        if (fseeko(f3, 0, SEEK_SET) != 0) {
          rc = fail("fseek temporary file iofp3 failed for 0", -1);
          break;
        }
        // Brings back the solution in place of the residual. The upward pass adds its correction
        // to it.
        if (!read_floats(f3, uk, lv.size(k))) {
          rc = fail("could not read from temporary file iofp3", -2);
          break;
        }
      }
      std::memset(coarse, 0, lv.size(k + 1) * sizeof(float));
    }
    if (rc < 0) break;
    // The coarsest level gets no sweeps: its correction stays zero.
    std::memset(u + lv.off[L - 1], 0, lv.size(L - 1) * sizeof(float));

    // Up: add the prolongated correction, smooth.
    for (int k = L - 2; k >= 0 && rc >= 0; --k) {
      const int wk = lv.w[k], hk = lv.h[k];
      float *uk = u + lv.off[k];
      const size_t nk = lv.size(k);
      if (!ooc) {
        // prolong_into overwrites uk, so the solution is saved first and added back afterwards.
        // The disk path does the same through tempFile2.
        std::memcpy(tempRes, uk, nk * sizeof(float));
        prolong_into(k, u + lv.off[k + 1], uk);
        for (size_t i = 0; i < nk; ++i) uk[i] += tempRes[i];
      } else {
        FILE *f23 = p2 ? std::fopen(p2, "wb") : nullptr;
        if (!f23) {
          rc = fail("can not open temporary file iofp23", -1);
          break;
        }
        const bool okW = write_floats(f23, uk, nk);
        std::fclose(f23);
        if (!okW) {
          rc = fail("could not write to temporary file iofp23", -2);
          break;
        }
        prolong_into(k, u + lv.off[k + 1], uk);
        FILE *f24 = std::fopen(p2, "rb");
        if (!f24) {
          rc = fail("can not open temporary file iofp24", -1);
          break;
        }
        for (int y = 0; y < hk && rc >= 0; ++y) {
          if (!read_floats(f24, rRow, wk)) rc = fail("could not read from temporary file iofp24", -2);
          else {
            float *r = uk + static_cast<size_t>(y) * wk;
            for (int x = 0; x < wk; ++x) r[x] += rRow[x];
          }
        }
        std::fclose(f24);
        if (rc < 0) break;
      }
      // Disk mode has nbProc = 1 and thus never reaches blur2, for which b would be null.
      if (nbProc >= 2)
        rc = blur2(nbProc, wk, hk, lv.h2[k], 2, is360, k == 0 ? callback : nullptr, lv.off[k], u, b, &prog);
      else
        rc = blur0(nbProc, wk, hk, lv.h2[k], 2, is360, k == 0 ? callback : nullptr, lv.off[k], u, ooc, ifpIn, b,
                   &prog);
      if (rc < 0) break;
      // Two sweeps of two colours.
      if (k == 0) prog.init += 4 * prog.increment;
    }
    // A single level has nothing to restrict to: relax it directly.
    if (L == 1 && rc >= 0) {
      rc = blur0(nbProc, W, H, lv.h2[0], 5, is360, callback, 0, u, ooc, ifpIn, b, &prog);
      prog.init += 10 * prog.increment;
    }
  }
  std::free(row);
  std::free(tempRes);
  // On failure the exponential step is skipped, so the buffer holds unfinished data and not a
  // result.
  if (rc < 0) {
    if (ownU) std::free(u);
    return rc;
  }

  // The solution is in the logarithmic domain. Only level 0 is converted, and in disk mode this
  // happens in place.
  for (size_t i = 0; i < WH; ++i) result[i] = std::exp(u[i]);
  if (ownU) std::free(u);
  if (ooc) {
    // Closed before the result is written to tempFile1, and cleared so that the guard does not
    // close it again.
    std::fclose(inGuard.f);
    inGuard.f = nullptr;
    FILE *f1 = optimParam.tempFile1 ? std::fopen(optimParam.tempFile1, "wb") : nullptr;
    if (!f1) return fail("can not open temporary file tempPath1 2", -1);
    const bool ok = write_floats(f1, result, WH);
    std::fclose(f1);
    if (!ok) return fail("could not write to temporary file tempPath1 2", -2);
  }
  return H;
}
