// Internals of the gradient-domain operator: log-luminance grid, gradient attenuation, the two
// Poisson solvers and the final mapping. Hidden from the library's users; the tests reach them
// through the object library.
#pragma once

#include "vantelo-tonemap.h"

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Worker tables hold this many threads; every requested count is clamped to 1..kDzMaxThreads.
constexpr int kDzMaxThreads = 32;

inline int dz_clamp_threads(int n) {
  if (n < 1) return 1;
  if (n > kDzMaxThreads) return kDzMaxThreads;
  return n;
}

// Whole-number part of a settings slot. Settings files can hold anything: NaN counts as 0 and
// values beyond the int range are held to it (a plain conversion would be undefined).
inline int dz_slot_int(float v) {
  if (!(v == v)) return 0;
  if (v >= 2147483520.0f) return 2147483520;
  if (v <= -2147483520.0f) return -2147483520;
  return static_cast<int>(v);
}

// Lighting mode of a settings block: the whole-number part of slot 16 selects the slider mode
// (non-zero) or the lighting-effect buttons (zero). Every stage reads it through this helper so
// that sizing, attenuation and solve always agree on the mode.
inline bool dz_slider_mode(const float *tmParam) { return dz_slot_int(tmParam[16]) != 0; }

// ---- Threads ---------------------------------------------------------------------------------

// Runs fn on records[0 .. n), each on its own joinable thread. A record whose thread cannot be
// started runs on the calling thread, as do all records after it; every started thread is
// joined before return, so each record runs exactly once. Returns the number of threads started.
// *startError (optional) receives the code of the first failed start, 0 when all started.
int dz_run_bands(int n, void *(*fn)(void *), void *records, size_t recordSize, int *startError = nullptr);

// Rows of band i of n for a stencil pass over imH rows cut into bands of `rows` rows: each band
// starts one row early (but the first) so that its first computed row has its upper neighbour,
// and reaches one row past its own so that its last has the lower one; the last band takes the
// rest. The inner rows of all bands together are rows 1 .. imH - 2, once each.
inline void dz_overlap_band(int i, int n, int rows, int imH, int *start, int *count) {
  *start = i * rows - (i > 0 ? 1 : 0);
  *count = rows + 1 + (i > 0 ? 1 : 0);
  if (i == n - 1) *count = imH - *start;
}

// Runs fn(y0, y1, ctx) over the rows [0, rows) cut into at most nbProc bands of at least
// minRows rows each (the last band takes the rest), one thread per band. For per-row kernels
// whose rows do not depend on one another, so the result is the same for any thread count.
void dz_run_row_bands(int nbProc, int rows, int minRows, void (*fn)(int y0, int y1, void *ctx), void *ctx);

// memcpy of non-overlapping buffers on up to nbProc threads, in blocks: a large destination is
// often fresh memory, whose first touch (the kernel clearing its pages) then also runs in parallel.
void dz_copy(int nbProc, void *dst, const void *src, size_t bytes);

// Starts one joinable thread through the seam below; 0 on success.
int dz_start_thread(pthread_t *handle, void *(*fn)(void *), void *arg);

// Test seam: replaces pthread_create (nullptr restores it).
using DzThreadStarter = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
void dz_set_thread_starter(DzThreadStarter starter);

// A team of n members for one call: member 0 is the calling thread, the others are joinable
// threads started for the call and joined before dz_team_run returns. Members synchronise with
// Barrier(). When a member's thread cannot start, none of the members runs and dz_team_run
// returns false (the caller then does the work on its own thread).
class DzTeam {
 public:
  explicit DzTeam(int n);
  ~DzTeam();
  DzTeam(const DzTeam &) = delete;
  DzTeam &operator=(const DzTeam &) = delete;
  int size() const { return n_; }
  void Barrier();
  bool Run(void (*body)(int member, void *ctx), void *ctx);

 private:
  static void *Entry(void *arg);
  int n_;
  pthread_mutex_t m_;
  pthread_cond_t c_;
  int count_ = 0;
  unsigned gen_ = 0;
  int gate_ = 0;  // 0 wait, 1 run, 2 leave
  void (*body_)(int, void *) = nullptr;
  void *ctx_ = nullptr;
  struct Slot {
    DzTeam *team;
    int member;
  } slots_[kDzMaxThreads];
};

// Progress of one solve: the base value and the step of its reports. Each render keeps its own,
// so two renders at once (preview and thumbnails) do not disturb each other.
struct TmProgress {
  float init = 0.f;
  float increment = 0.f;
};

// ---- Log-luminance grid ----------------------------------------------------------------------

int calc_tm0(int docType, int spp, int iMax0, int jMax0, int rowStride, int imW0, int imH0, int gridW0,
             int gridH0, float *lumParam, float *expLUT0, float *camCurve0, unsigned char *pIm0, float *outI,
             int nbProc = 1);
int calc_tm0s(int docType, int iMax, int jMax, float *lumParam, float *expLUT0, char *fileIn, char *tempPath,
              float *outI);

// ---- Gradient attenuation --------------------------------------------------------------------

struct tm1b_data {
  int width;
  int height;
  size_t posit;
  float *buffer;
  float param1;
  float param2;
  float param3;
  int idxProc;
  int nbProc;
  int retour;
};

int calc_tm1(int docType, dim_param_struct dimParam, float *tmParam, int radTm2, float *lumParam, float *expLUT,
             float *camCurve, optim_param_struct optimParam, ProgressCallback callback, unsigned char *inImage,
             float *outImage);
int calc_tm1new(int docType, dim_param_struct dimParam, float *tmParam, int radTm2, float *lumParam,
                float *expLUT, float *camCurve, optim_param_struct optimParam, ProgressCallback callback,
                unsigned char *inImage, float *outImage);
int calc_tm1old(int docType, dim_param_struct dimParam, float *tmParam, float *lumParam, float *expLUT,
                float *camCurve, optim_param_struct optimParam, ProgressCallback callback, unsigned char *inImage,
                float *outImage);
int tm1b(int nivCurW, int nivCurH, size_t posit, float param1, float param2, float param3, float *buffer);
void *tm1b_threaded(void *threadData);
// Runs tm1b over one level on nbProc row bands (calling thread only when nbProc <= 1 or the level
// is small).
int tm1b_level(int nbProc, int w, int h, size_t posit, float alpha, float beta, float eps, float *buffer);
int tm_dimSAV(int iMax, int jMax, int rad, int micro, int64_t *dims);
int tm1_init(int wFine0, int hFine0, int wCoarse0, int hCoarse0, int is360, char *smallImage, char *bigImage);

// Upsampling rule U of the attenuation maps and the solution starts: fine (wf x hf) from coarse
// (wc x hc, ceil halves, or the same size, which copies). fine and coarse may share one buffer when
// the fine level ends where the coarse one ends and is written in increasing order.
// With multiply set, each fine value is multiplied into fine[] instead of replacing it.
void tm_upsample_u(int wf, int hf, int wc, int hc, int is360, const float *coarse, float *fine, bool multiply);
// The same on nbProc row bands; fine and coarse must not overlap.
void tm_upsample_u_bands(int nbProc, int wf, int hf, int wc, int hc, int is360, const float *coarse, float *fine,
                         bool multiply);

// Gaussian reduce step of the attenuation pyramid (3x3 binomial with fixed border weights).
void tm1_reduce(int wf, int hf, int wc, int hc, int is360, const float *fine, float *coarse);
// The same on nbProc bands of coarse rows; fine and coarse must not overlap.
void tm1_reduce_bands(int nbProc, int wf, int hf, int wc, int hc, int is360, const float *fine, float *coarse);

// ---- Five-point stencil ----------------------------------------------------------------------

// The operator, the relaxation and the residual all sum a pixel's neighbours in the same order
// (left, right, above, below), so that the solvers agree to the bit on every pixel they share.
// S is the accumulator (float or double); n counts the neighbours found.

// Left and right neighbours of pixel x; with wrap the row closes on itself.
template <typename S>
inline void dz_add_horizontal(int x, int w, bool wrap, const float *cur, S &s, int &n) {
  if (x > 0) {
    s += cur[x - 1];
    ++n;
  } else if (wrap) {
    s += cur[w - 1];
    ++n;
  }
  if (x < w - 1) {
    s += cur[x + 1];
    ++n;
  } else if (wrap) {
    s += cur[0];
    ++n;
  }
}

// Neighbours above and below pixel x. On the top row (up null) a 360 image's upper neighbour is
// the pole sample when one is given.
template <typename S>
inline void dz_add_vertical(int x, const float *up, const float *down, const float *pole, S &s, int &n) {
  if (up) {
    s += up[x];
    ++n;
  } else if (pole) {
    s += *pole;
    ++n;
  }
  if (down) {
    s += down[x];
    ++n;
  }
}

// ---- Poisson solve by conjugate gradients ------------------------------------------------------

struct tm20_data {
  int width;
  int height;
  size_t dim;
  float param;
  size_t positInit;
  int is360;
  int mode;
  float *buf0;
  float *buf1;
  float *bufOut;
  int idxProc;
  int nbProc;
};

int calc_tm2new2(dim_param_struct dimParam, int nivo, float *tmParam, optim_param_struct optimParam,
                 ProgressCallback callback, float *outImage);
int tm20(int imW, int imH, int param1, float param2, int is360, int nbProc, int readFromDisk,
         ProgressCallback callback, const char *tempPathIn, const char *tempPathX, const char *tempPathP,
         const char *tempPathR, const char *tempPathT, size_t positPyram, float *inImage, float *outImage);
int tm20m(int nbProc, int imW0, int imH0, int is360, float *vectIn, float *vectOut);
void tm20mi(int nbProc, int imW, int imH, int is360, int posit, float *bufIn, float *bufOut);
void tm20mi_orig(int imW0, int imH0, int is360, size_t initPosit, float *vectIn, float *vectOut);
void *tm20mi_threaded(void *threadData);
int tm20m_streaming(int imW0, int imH0, int is360, float *vectOut);
void tm20d(int nbProc, size_t dim0, float *buf0, float *buf1, float *bufOut);
void tm20d_orig(size_t dim0, float *buf1, float *buf2, float *bufOut);
void *tm20d_threaded(void *threadData);
void tm20a(int nbProc, size_t dim0, float *buf0, float param, float *buf1, float *bufOut);
void tm20a_orig(size_t dim0, float *buf0, float param, float *buf1, float *bufOut);
void *tm20a_threaded(void *threadData);
int read_strip(FILE *iofp, size_t ofsStrip, size_t lenStrip, float *vectStrip);
int write_strip(FILE *iofp, size_t ofsStrip, size_t lenStrip, float *vectStrip);

// One row of the five-point operator: out = L applied to row `cur` of a w-wide level, with the
// rows above and below (nullptr when absent). In 360 mode the row wraps and, when `up` is null,
// `pole` stands for the upper neighbour of every pixel (the top row's middle pixel).
void tm20_row(int w, int is360, const float *up, const float *cur, const float *down, const float *pole,
              float *out);

// ---- Poisson solve by multigrid relaxation -----------------------------------------------------

// calc_tm2old closes ifpIn on every path (success or failure); the caller never closes it.
int calc_tm2old(dim_param_struct dimParam, int w1, int h1, size_t taillePyramide, size_t sizeInput, int nivo,
                float *tmParam, optim_param_struct optimParam, FILE *ifpIn, ProgressCallback callback,
                float *tm2Buffer);
int blur0(int nbProc, int imW, int imH, float coeff, int max, int is360, ProgressCallback callback, size_t initF,
          float *buf0, int readFromDisk, FILE *ifp, float *buf1, TmProgress *prog);
int blur1(int imW0, int imH0, float coeff, int max, int is360, ProgressCallback callback, size_t initF,
          float *buf0, int readFromDisk, FILE *ifp, float *buf1, TmProgress *prog);
int blur2(int nbProc, int imW0, int imH0, float coeff, int iterMax, int is360, ProgressCallback callback,
          size_t initF, float *buf0, float *buf1, TmProgress *prog);
void blur2i(int nbProc, int mode, int imW, int imH, float coeff, int is360, size_t initFine, float *buf0,
            float *buf1);
void blur2i_orig(int mode, int imW0, int imH0, float coeff, int is360, size_t initFine, float *buf0,
                 float *buf1);
void *blur2i_threaded(void *threadData);

// ---- Final mapping -----------------------------------------------------------------------------

int calc_tm3(int docType, dim_param_struct dimParam, float *tmParam, unsigned char *localAdjustmentMap,
             float *lumParam, float *expLUT, float *camCurve, optim_param_struct optimParam,
             ProgressCallback callback, int needsReturnMappedImage, char *savedFinalMap, unsigned char *inImage,
             float *map, unsigned char *outImage);
int tm30(dim_param_struct dimParam, float *tmParam, float *lumParam, float *map);
void coeffPoly3(float x0, float y0, float x1, float y1, float *A, float *B, float *C, float *D);
