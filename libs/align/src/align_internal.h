// Internal interfaces of the registration library, shared by its units and by the estimation,
// warping and feature-based driver built on them. Nothing here is exported.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "vantelo-align.h"

namespace vlalign {

// ---- Library-wide values -------------------------------------------------------------------

// Match budget of one exposure pair: the feature-based driver sets it from the image size
// before it builds the tile grid; the tile grid shares it out and the estimators read it.
extern int MAX_MATCHES_OPTIMIZED;

constexpr int kBaseUnitTile = 1024;
constexpr int kMaxKeyDiv = 800;
constexpr int kMaxKeyPerTile = kBaseUnitTile * kBaseUnitTile / kMaxKeyDiv;  // 1310
constexpr int kBorderSpacing = 20;
constexpr int kMinKeypoints = 10;
constexpr int kThreshMatches = 20;
constexpr int kMaxRefSavKey = 4 * kMinKeypoints;  // edge keys kept per tile
constexpr int kDescrLen = 64;

// Worker threads of a parallel stage: 1..32 whatever the caller passes.
int ClampThreads(int nbProc);

// ---- Transform model ------------------------------------------------------------------------

// Perspective mapping of one point (numerators in single precision, denominator and division
// in double), the form every float transform of 8 coefficients is applied with.
void MapPerspectF(const float *t, float x, float y, float *xo, float *yo);
void MapPerspectD(const double *t, double x, double y, double *xo, double *yo);

// ---- Least squares --------------------------------------------------------------------------
// A Levenberg-Marquardt minimiser with the residual callback, control record and status the fits
// are written against, over MINPACK's finite-difference driver (lmdif).

// Residual function: m_dat residuals of the parameters par into fvec; *info < 0 asks to stop.
typedef void (*lm_evaluate_ftype)(const double *par, int m_dat, const void *data, double *fvec,
                                  int *info);
// Called before the first iteration, after each iteration (iflag 0) and at the end (iflag -1)
// when printflags is not 0.
typedef void (*lm_print_ftype)(int n_par, const double *par, int m_dat, const void *data,
                               const double *fvec, int printflags, int iflag, int iter,
                               int nfev);

struct lm_control_struct {
  double ftol;       // relative error wanted in the sum of squares
  double xtol;       // relative error wanted in the parameters
  double gtol;       // orthogonality wanted between the residuals and the Jacobian's columns
  double epsilon;    // relative step of the finite differences
  double stepbound;  // initial bound of the steps, as a factor of the scaled parameters
  int maxcall;       // largest number of residual evaluations
  int scale_diag;    // 1: scale the parameters by the Jacobian's column norms
  int printflags;    // 0: silent; bit 1: parameters and norm; bit 2: every residual
};

// Outcome of a fit (lm_status_struct::info).
enum LmOutcome {
  kLmConvergedF = 1,      // relative reduction of the sum of squares at most ftol
  kLmConvergedX = 2,      // relative change of the parameters at most xtol
  kLmConvergedFX = 3,     // both
  kLmOrthogonal = 4,      // residuals orthogonal to the Jacobian within gtol
  kLmExhausted = 5,       // maxcall evaluations made
  kLmFtolTooSmall = 6,    // no further reduction possible
  kLmXtolTooSmall = 7,    // no further improvement of the parameters possible
  kLmGtolTooSmall = 8,    // residuals orthogonal to the Jacobian to machine precision
  kLmNoMemory = 9,        // work arrays could not be allocated (par unchanged)
  kLmBadInput = 10,       // n_par < 1, m_dat < n_par, maxcall < 1 or a missing argument
  kLmStopped = 11,        // the residual function set *info < 0
};

struct lm_status_struct {
  double fnorm;  // Euclidean norm of the residuals at the result
  int nfev;      // residual evaluations made
  int info;      // an LmOutcome
};

// Tolerances and epsilon 30 times the double-precision machine epsilon, step bound 100,
// 100 calls, scaled diagonal, silent.
extern const lm_control_struct lm_control_double;

// Minimises the sum of squared residuals over n_par parameters, in place in par; never throws.
// printout may be null (nothing printed).
void lmmin(int n_par, double *par, int m_dat, const void *data, lm_evaluate_ftype evaluate,
           const lm_control_struct *control, lm_status_struct *status, lm_print_ftype printout);

// Standard print-out on standard output: the iteration, the call count, the residual norm and the
// parameters (bit 1 of printflags), and every residual (bit 2).
void lm_printout_std(int n_par, const double *par, int m_dat, const void *data,
                     const double *fvec, int printflags, int iflag, int iter, int nfev);

// ---- Keypoints ------------------------------------------------------------------------------

// Luminance of w x h pixels of an interleaved image whose rows are rowStride samples apart.
void GreyRows(int w, int h, int spp, int bps, size_t rowStride, const unsigned char *first,
              unsigned char *lumin);

// The keys of one tile or exposure: positions in whole pixels, signed scale, 64 floats each.
struct KeySet {
  int count = 0;
  std::vector<int> x, y, s;
  std::vector<float> d;
  void Reserve(int n);  // room for n keys (may throw std::bad_alloc)
  void Clear() { count = 0; }
  void Append(const KeySet &src, int i);
};

// Integral image and middle response layer of the detector, kept by a caller that detects many
// tiles so that they are allocated once and never cleared (every entry read is written first).
struct DetectScratch {
  std::unique_ptr<int[]> integral;
  std::unique_ptr<float[]> middle;
  size_t room = 0;
  void Reserve(size_t pixels);  // may throw std::bad_alloc
};

// Detects keys on a grey tile into keys (room for maxKey + 1 made here) and moves them by
// (offX, offY), with the response rows and the descriptors shared out over `threads` OpenMP
// threads (the same keys for every count). scratch may be null (a private one is used).
// Returns the key count or the detector's negative code.
int DetectKeys(const unsigned char *grey, int w, int h, int maxKey, int offX, int offY,
               KeySet *keys, int threads = 1, DetectScratch *scratch = nullptr);

// ---- Matching -------------------------------------------------------------------------------

// Matched point pairs: a position in the predecessor (reference) exposure, one in the current
// exposure, and the descriptors' squared distance.
struct MatchList {
  int count = 0;
  std::vector<int> xRef, yRef, xCur, yCur;
  std::vector<float> diff;
  void Reserve(int n);
};

// find_paires between two key sets, appended to list (up to room pairs). Returns the number
// appended or a negative code.
int MatchKeySets(int room, int maxShiftX, int maxShiftY, const KeySet &ref, const KeySet &cur,
                 MatchList *list);

// ---- Tiled matching between consecutive exposures --------------------------------------------

struct TileGrid {
  int unitTileX = 0, unitTileY = 0;
  int numTileX = 0, numTileY = 0;
  int tileMax = 0;
  int tileMaxMatches = 0;
  std::vector<int> coordX, coordY;
};

// The overlapping tiles of at most 1024 x 1024 pixels over an iMax x jMax exposure, with the
// per-tile share of maxMatches. Returns 1, -1 for fewer than one tile in a direction.
int BuildTileGrid(int iMax, int jMax, int maxMatches, TileGrid *grid);

// The neighbours tile t may borrow keys from when it has too few pairs (-1: none): the tile to
// its left, and the tile above only for tiles of the second row.
void BorrowNeighbours(const TileGrid &grid, int t, int *left, int *above);

// The matching stage of the feature-based alignment: for each rank k = 1 .. kMax - 1 of the
// brightness order, the pairs between exposure rang[k - 1] and exposure rang[k]. Keys of
// exposure rang[k] are detected once and reused as the reference keys of step k + 1, so the
// steps must run in order k = 1, 2, ... on one matcher.
class TileMatcher {
 public:
  // Builds the grid (with the budget MAX_MATCHES_OPTIMIZED) and the stores. Returns 1, -1 for
  // a bad argument or fewer than one tile, -4 out of memory.
  int Init(int kMax, int iMax, int jMax, int spp, int bps, int shiftMaxX, int shiftMaxY,
           int nbProc, ProgressCallback callback);
  // Step k: the concatenated pairs in out (replaced). Returns the pair count, the error code of
  // a failed tile (-4 out of memory or a negative detector/matcher code), or -1000 when the
  // progress callback asked to stop.
  int MatchStep(const unsigned char *imagesBuf, const int *rang, int k, MatchList *out);
  const TileGrid &Grid() const { return grid_; }

 private:
  // Per-thread scratch of the tile loop.
  struct Scratch {
    std::vector<unsigned char> grey;
    DetectScratch detect;
  };
  int DetectTile(const unsigned char *imagesBuf, int exposure, int i0, int j0, int wTile,
                 int hTile, int threads, Scratch *scratch, KeySet *keys) const;
  // One tile of step k: reference keys (step 1), edge keys, current keys and matches.
  int MatchTile(const unsigned char *imagesBuf, const int *rang, int k, int t, int threads,
                Scratch *scratch);
  void BorrowAtBorders();

  int kMax_ = 0, iMax_ = 0, jMax_ = 0, spp_ = 0, bps_ = 0;
  int shiftMaxX_ = 0, shiftMaxY_ = 0, nbProc_ = 1;
  ProgressCallback callback_ = nullptr;
  TileGrid grid_;
  std::vector<KeySet> refKeys_, curKeys_, edgeKeys_;
  std::vector<MatchList> tileMatches_;
  std::vector<Scratch> scratch_;
};

// ---- Estimation -----------------------------------------------------------------------------

// find_at7 that also tells whether it found a transform (*found false: subAffTrans is the
// identity). Returns the slot count or -4 (may throw std::bad_alloc).
int FindAffine(int iMax, int jMax, int cntMatch2, const int *keyXref, const int *keyYref,
               const int *keyXcur, const int *keyYcur, const float *matchDiff,
               float *subAffTrans, bool *found);

// The contiguous block [begin, end) of `total` items that block b of `blocks` takes, the first
// (total mod blocks) blocks one item larger.
void BlockOf(int total, int blocks, int b, int *begin, int *end);

// ---- Warping --------------------------------------------------------------------------------

// One band of a threaded warp.
struct align_data {
  int wOrig, hOrig;        // source width and height
  int rowStrideIn;         // source row stride in samples
  int wDest, hDest;        // output width and the rows to share
  int spp, bps;
  int minShiftX, minShiftY;
  int perspectiveCorrection;
  int indexImage;          // rank (perspective) or exposure index
  size_t positInImageArray;
  const int *rang;
  const float *affTrans;
  const unsigned char *imagesBuf;
  unsigned char *tempBuf;
  int idxProc, nbProc;
  int retour;
};

// Thread body: warps band idxProc of nbProc of the rows [0, hDest) of tmpl.
void *align_with_transf_threaded(void *arg);

// Warps rows [0, hDest) of tmpl in tmpl.nbProc bands on joinable threads (on the caller for one
// band). Bands whose thread cannot be started run on the caller once the started threads are
// joined. Returns the last band's kernel result.
int WarpBands(const align_data &tmpl);

// ---- Feature-based driver ---------------------------------------------------------------------

// Orders the exposures by brightness: lumBuf[e] = mean luminance (0..255) of exposure e, rang =
// the exposure indices from the brightest (equal sums keep input order), the sums taken by rows
// over `threads` threads. Returns kMax, -1 for a bad argument, -4 out of memory. (The core
// library exports a different ordering under the same C name, so this one stays inside the
// registration library.)
int classementImages(int kMax, int iMax, int jMax, int spp, int bps,
                     const unsigned char *imagesBuf, float *lumBuf, int *rang, int threads = 1);

}  // namespace vlalign
