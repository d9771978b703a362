// Internal interfaces of the registration library, shared by its units and by the estimation,
// warping and feature-based driver built on them. Nothing here is exported.
#pragma once

#include <cstddef>
#include <cstdint>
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

// Residual function: m_dat residuals of the parameters par into fvec; *info < 0 asks to stop.
typedef void (*LmEvaluate)(const double *par, int m_dat, const void *data, double *fvec,
                           int *info);

// Control values of a Levenberg-Marquardt fit (finite-difference Jacobian).
struct LmControl {
  double ftol, xtol, gtol;  // relative tolerances of the residual norm, parameters, gradient
  double epsilon;           // relative step of the finite differences
  double stepbound;         // initial step bound factor
  int maxcall;              // largest number of residual evaluations
  int scale_diag;           // 1: scale the parameters by the Jacobian's column norms
};
// Tolerances and epsilon 30 times the double-precision machine epsilon, step bound 100,
// 100 calls, scaled diagonal.
LmControl LmControlDouble();

struct LmStatus {
  double fnorm = 0;  // Euclidean norm of the residuals at the result
  int nfev = 0;      // residual evaluations made
  int outcome = 0;   // > 0 converged or stopped by a limit; < 0 bad input or stopped by info
};

// Minimises the sum of squared residuals over n parameters, in place in par. Needs m_dat >= n
// >= 1. Allocates its work arrays (may throw std::bad_alloc).
LmStatus LmMin(int n, double *par, int m_dat, const void *data, LmEvaluate evaluate,
               const LmControl &control);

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

// Detects keys on a grey tile into keys (room for maxKey + 1 made here) and moves them by
// (offX, offY). Returns the key count or the detector's negative code.
int DetectKeys(const unsigned char *grey, int w, int h, int maxKey, int offX, int offY,
               KeySet *keys);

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
  int DetectTile(const unsigned char *imagesBuf, int exposure, int i0, int j0, int wTile,
                 int hTile, std::vector<unsigned char> *grey, KeySet *keys) const;
  void BorrowAtBorders();

  int kMax_ = 0, iMax_ = 0, jMax_ = 0, spp_ = 0, bps_ = 0;
  int shiftMaxX_ = 0, shiftMaxY_ = 0, nbProc_ = 1;
  ProgressCallback callback_ = nullptr;
  TileGrid grid_;
  std::vector<KeySet> refKeys_, curKeys_, edgeKeys_;
  std::vector<MatchList> tileMatches_;
};

}  // namespace vlalign
