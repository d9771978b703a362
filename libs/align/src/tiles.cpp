// Keypoint matching between consecutive exposures on overlapping tiles of at most 1024 x 1024
// pixels, the tiles spread over OpenMP threads. Memory stays bounded by the tile size, keys of
// an exposure are detected once and reused as the reference of the next step, and a tile with
// too few pairs borrows keys from its left or upper neighbour.
#include <omp.h>

#include <algorithm>
#include <new>
#include <vector>

#include "align_internal.h"
#include "nothrow.h"

namespace vlalign {

int MAX_MATCHES_OPTIMIZED = 60;

int ClampThreads(int nbProc) { return std::min(32, std::max(1, nbProc)); }

int BuildTileGrid(int iMax, int jMax, int maxMatches, TileGrid *g) {
  if (iMax < 1 || jMax < 1) return -1;
  const int minOverlap = kBaseUnitTile / 4;
  g->unitTileX = std::min(kBaseUnitTile, iMax);
  g->unitTileY = std::min(kBaseUnitTile, jMax);
  g->numTileX = iMax / g->unitTileX;
  g->numTileY = jMax / g->unitTileY;
  g->tileMaxMatches = std::max(0, maxMatches) / (g->numTileX * g->numTileY);
  // A remainder wider than the overlap gets a tile of its own, clipped at the edge.
  if (iMax - g->numTileX * g->unitTileX > minOverlap) ++g->numTileX;
  if (jMax - g->numTileY * g->unitTileY > minOverlap) ++g->numTileY;
  g->tileMax = g->numTileX * g->numTileY;
  g->coordX.assign(g->tileMax, 0);
  g->coordY.assign(g->tileMax, 0);
  for (int t = 0; t < g->tileMax; ++t) {
    g->coordX[t] = (t % g->numTileX) * g->unitTileX;
    g->coordY[t] = (t / g->numTileX) * g->unitTileY;
  }
  // A short remainder is covered by moving the grid down to the bottom edge and centring it
  // horizontally.
  const int last = g->tileMax - 1;
  const int hNotCovered = jMax - (g->coordY[last] + g->unitTileY);
  if (hNotCovered > 0)
    for (int &y : g->coordY) y += hNotCovered;
  const int wNotCovered = iMax - (g->coordX[last] + g->unitTileX);
  if (wNotCovered > 15)
    for (int &x : g->coordX) x += wNotCovered / 2;
  return 1;
}

void BorrowNeighbours(const TileGrid &grid, int t, int *left, int *above) {
  const int col = t % grid.numTileX, row = t / grid.numTileX;
  *left = col > 0 ? t - 1 : -1;
  // Only tiles of the second row look up; lower rows borrow from the left only, which keeps
  // the pairs of a set the same from release to release.
  *above = row == 1 ? t - grid.numTileX : -1;
}

int TileMatcher::Init(int kMax, int iMax, int jMax, int spp, int bps, int shiftMaxX,
                      int shiftMaxY, int nbProc, ProgressCallback callback) {
  if (kMax < 1 || spp < 1 || (bps != 8 && bps != 16)) return -1;
  const int r = BuildTileGrid(iMax, jMax, MAX_MATCHES_OPTIMIZED, &grid_);
  if (r < 0) return r;
  kMax_ = kMax;
  iMax_ = iMax;
  jMax_ = jMax;
  spp_ = spp;
  bps_ = bps;
  shiftMaxX_ = shiftMaxX;
  shiftMaxY_ = shiftMaxY;
  nbProc_ = ClampThreads(nbProc);
  callback_ = callback;
  return NoThrow([&] {
    const size_t n = static_cast<size_t>(grid_.tileMax);
    refKeys_.assign(n, KeySet());
    curKeys_.assign(n, KeySet());
    edgeKeys_.assign(n, KeySet());
    tileMatches_.assign(n, MatchList());
    for (size_t t = 0; t < n; ++t) {
      refKeys_[t].Reserve(kMaxKeyPerTile);
      curKeys_[t].Reserve(kMaxKeyPerTile);
      edgeKeys_[t].Reserve(kMaxRefSavKey);
      tileMatches_[t].Reserve(grid_.tileMaxMatches);
    }
    return 1;
  });
}

int TileMatcher::DetectTile(const unsigned char *imagesBuf, int exposure, int i0, int j0,
                            int wTile, int hTile, int threads, Scratch *scratch,
                            KeySet *keys) const {
  scratch->grey.resize(static_cast<size_t>(wTile) * hTile);
  const size_t rowStride = static_cast<size_t>(iMax_) * spp_;
  const size_t first = static_cast<size_t>(exposure) * jMax_ * rowStride +
                       static_cast<size_t>(j0) * rowStride + static_cast<size_t>(i0) * spp_;
  GreyRows(wTile, hTile, spp_, bps_, rowStride, imagesBuf + first * (bps_ / 8),
           scratch->grey.data());
  return DetectKeys(scratch->grey.data(), wTile, hTile, kMaxKeyPerTile - 1, i0, j0, keys,
                    threads, &scratch->detect);
}

int TileMatcher::MatchTile(const unsigned char *imagesBuf, const int *rang, int k, int t,
                           int threads, Scratch *scratch) {
  int i0 = grid_.coordX[t], i1 = std::min(i0 + grid_.unitTileX, iMax_);
  int j0 = grid_.coordY[t], j1 = std::min(j0 + grid_.unitTileY, jMax_);
  if (i0 > kBorderSpacing) i0 -= kBorderSpacing;
  if (i1 < iMax_ - kBorderSpacing) i1 += kBorderSpacing;
  if (j0 > kBorderSpacing) j0 -= kBorderSpacing;
  if (j1 < jMax_ - kBorderSpacing) j1 += kBorderSpacing;
  const int wTile = i1 - i0, hTile = j1 - j0;
  KeySet &ref = refKeys_[t];
  int res = 0;
  if (k == 1) res = DetectTile(imagesBuf, rang[0], i0, j0, wTile, hTile, threads, scratch, &ref);
  if (res < 0) return res;
  // Keys near the right or bottom edge, for a neighbour that borrows them.
  KeySet &edge = edgeKeys_[t];
  edge.Clear();
  if (t != grid_.tileMax - 1)
    for (int i = 0; i < ref.count && edge.count < kMaxRefSavKey; ++i)
      if (ref.x[i] - i0 > wTile - kBorderSpacing - shiftMaxX_ ||
          ref.y[i] - j0 > hTile - kBorderSpacing - shiftMaxY_)
        edge.Append(ref, i);
  res = DetectTile(imagesBuf, rang[k], i0, j0, wTile, hTile, threads, scratch, &curKeys_[t]);
  if (res < 0) return res;
  tileMatches_[t].count = 0;
  return MatchKeySets(grid_.tileMaxMatches, shiftMaxX_, shiftMaxY_, ref, curKeys_[t],
                      &tileMatches_[t]);
}

int TileMatcher::MatchStep(const unsigned char *imagesBuf, const int *rang, int k,
                           MatchList *out) {
  if (!imagesBuf || !rang || !out || k < 1 || k >= kMax_ || grid_.tileMax < 1) return -1;
  // The current keys of the previous step are this step's reference keys.
  if (k > 1) std::swap(refKeys_, curKeys_);
  for (MatchList &m : tileMatches_) m.count = 0;
  int tilesDone = 0, cancel = 0, error = 0;
  const int tileMax = grid_.tileMax;
  // Enough tiles keep every thread busy, one tile each at a time, handed out as threads come
  // free (tiles differ in size and in key count). With fewer tiles than threads the tiles are
  // taken one after another and each is detected on all the threads. A tile's keys and pairs
  // do not depend on which thread finds them or on how many share it.
  const bool perTile = tileMax >= nbProc_;
  const int team = perTile ? nbProc_ : 1, inner = perTile ? 1 : nbProc_;
  try {
    if (scratch_.size() < static_cast<size_t>(team)) scratch_.resize(static_cast<size_t>(team));
  } catch (const std::bad_alloc &) {
    return -4;
  }

#pragma omp parallel for num_threads(team) schedule(dynamic, 1) if (team > 1)
  for (int t = 0; t < tileMax; ++t) {
    int stop;
#pragma omp atomic read
    stop = cancel;
    int err;
#pragma omp atomic read
    err = error;
    if (stop || err) continue;
    int res = 0;
    try {
      res = MatchTile(imagesBuf, rang, k, t, inner, &scratch_[static_cast<size_t>(omp_get_thread_num())]);
    } catch (const std::bad_alloc &) {
      res = -4;
    } catch (...) {
      res = -1;
    }
    if (res < 0) {
#pragma omp atomic write
      error = res;
    }
#pragma omp critical
    {
      ++tilesDone;
      const float f = 0.9f * static_cast<float>((k - 1) * tileMax + tilesDone + 1) /
                      static_cast<float>((kMax_ - 1) * tileMax);
      if (progress(callback_, f) == 0) {
#pragma omp atomic write
        cancel = 1;
      }
    }
  }
  if (error) return error;
  if (cancel) return -1000;

  BorrowAtBorders();

  return NoThrow([&] {
    int total = 0;
    for (const MatchList &m : tileMatches_) total += m.count;
    out->count = 0;
    out->Reserve(total);
    for (const MatchList &m : tileMatches_)
      for (int i = 0; i < m.count; ++i) {
        out->xRef[out->count] = m.xRef[i];
        out->yRef[out->count] = m.yRef[i];
        out->xCur[out->count] = m.xCur[i];
        out->yCur[out->count] = m.yCur[i];
        out->diff[out->count] = m.diff[i];
        ++out->count;
      }
    return out->count;
  });
}

void TileMatcher::BorrowAtBorders() {
  const int room = grid_.tileMaxMatches;
  for (int t = 1; t < grid_.tileMax; ++t) {
    MatchList &list = tileMatches_[t];
    if (list.count >= kThreshMatches) continue;
    int left, above;
    BorrowNeighbours(grid_, t, &left, &above);
    struct Attempt {
      int neighbour;
      const KeySet *ref, *cur;
    };
    const Attempt attempts[4] = {
        {left, &refKeys_[t], left >= 0 ? &curKeys_[left] : nullptr},
        {above, &refKeys_[t], above >= 0 ? &curKeys_[above] : nullptr},
        {left, left >= 0 ? &edgeKeys_[left] : nullptr, &curKeys_[t]},
        {above, above >= 0 ? &edgeKeys_[above] : nullptr, &curKeys_[t]},
    };
    for (int a = 0; a < 4 && list.count <= kThreshMatches; ++a) {
      const Attempt &at = attempts[a];
      if (at.neighbour < 0) continue;
      // The borrowed side must hold enough keys to be worth a search.
      const KeySet &borrowed = (a < 2) ? *at.cur : *at.ref;
      if (borrowed.count < kMinKeypoints) continue;
      try {
        MatchKeySets(room - list.count, shiftMaxX_, shiftMaxY_, *at.ref, *at.cur, &list);
      } catch (const std::bad_alloc &) {
        // An attempt without scratch is skipped; the tile keeps what it has.
      }
    }
  }
}

}  // namespace vlalign
