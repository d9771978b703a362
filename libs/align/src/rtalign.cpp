// Feature-based alignment of a bracketed set: exposures ordered by brightness, keypoints matched
// between neighbours in that order, one pairwise transform per exposure estimated robustly
// (weak ones retried with the transforms of other exposures as guides), chained into absolute
// transforms, then every exposure warped into the area all of them cover.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "align_internal.h"
#include "nothrow.h"

namespace {

using vlalign::MatchList;

// Aligns a set of exposures in place and trims them to a common size. rt_align checks the
// arguments and calls RtAlign, which ranks the exposures by brightness, matches neighbouring
// ranks, estimates a transform per rank, composes them and warps the images. The perspective mode
// also retries weak estimates and fits the output rectangle, so its match lists are kept until the
// estimates are settled. Estimates, kept lists and corners are indexed by rank, whereas absolute
// transforms and mean brightness are indexed by exposure; rang leads from rank to exposure.
struct SumRec {
  int64_t sum;
  int64_t index;
};

// Larger sums first; equal sums keep input order.
int classementCompareSums(const void *p1, const void *p2) {
  const SumRec *a = static_cast<const SumRec *>(p1), *b = static_cast<const SumRec *>(p2);
  // Compared rather than subtracted, since a 64-bit difference need not fit the int result. The
  // index makes the order total, which qsort needs for a reproducible result because it is not
  // stable.
  if (a->sum != b->sum) return a->sum > b->sum ? -1 : 1;
  return a->index < b->index ? -1 : (a->index > b->index ? 1 : 0);
}

template <typename T>
int64_t LumSum(const T *p, size_t pixels, int spp) {
  // 16-bit samples are reduced to their high byte, so both depths give sums on the same scale.
  // Three samples are read per pixel, hence spp must be at least 3.
  const int shift = sizeof(T) == 1 ? 0 : 8;
  int64_t sum = 0;
  for (size_t i = 0; i < pixels; ++i, p += spp)
    sum += (54 * (p[0] >> shift) + 183 * (p[1] >> shift) + 19 * (p[2] >> shift)) >> 8;
  return sum;
}

// The match list of one rank, kept for the retries; its arrays back the record's pointers.
void Keep(const MatchList &list, MatchList *store, FindTransformData *rec) {
  // The pointers are taken after Reserve, which may move the arrays. A non-null matchXcur is the
  // mark for a transform that may still be retried; when memory runs out the mark is cleared and
  // the first estimate stands.
  try {
    *store = list;
    // At least one entry, so that even an empty list marks the transform as not final.
    store->Reserve(std::max(1, list.count));
    rec->cntMatch = list.count;
    rec->matchXref = store->xRef.data();
    rec->matchYref = store->yRef.data();
    rec->matchXcur = store->xCur.data();
    rec->matchYcur = store->yCur.data();
    rec->matchDiff = store->diff.data();
  } catch (const std::bad_alloc &) {
    *store = MatchList();
    rec->cntMatch = 0;
    rec->matchXref = rec->matchYref = rec->matchXcur = rec->matchYcur = nullptr;
    rec->matchDiff = nullptr;
  }
}

// Empties the list and the pointers into it together, so that none is left dangling. The null
// pointers also mark the transform as final.
void Release(MatchList *store, FindTransformData *rec) {
  *store = MatchList();
  rec->cntMatch = 0;
  rec->matchXref = rec->matchYref = rec->matchXcur = rec->matchYcur = nullptr;
  rec->matchDiff = nullptr;
}

// Runs the estimator on a kept match list. The callers treat -4 as a reason to abort, -1 as no
// estimate, and a nonzero retry as an estimate that is not final.
float EstimateKept(const FindTransformData &rec, int iMax, int jMax, float *block, int threads,
                   const std::vector<FindTransformData> &td, int k, int kMax, float lum,
                   int force, const float *guide, int *retry) {
  return find_at9(iMax, jMax, rec.cntMatch, rec.matchXref, rec.matchYref, rec.matchXcur,
                  rec.matchYcur, rec.matchDiff, block, threads, td.data(), k, kMax, lum, force,
                  guide, retry);
}

// Where the four frame corners land, one entry per rank. They are separate arrays because
// ResizeData takes a pointer to each; try_ has its underscore because try is a keyword.
struct Corners {
  std::vector<float> tlx, tly, trx, try_, blx, bly, brx, bry;
  explicit Corners(int n)
      : tlx(n), tly(n), trx(n), try_(n), blx(n), bly(n), brx(n), bry(n) {}
};

void AffinePoint(const float *t, float x, float y, float *ox, float *oy) {
  *ox = t[0] * x + t[1] * y + t[2];
  *oy = t[3] * x + t[4] * y + t[5];
}

// A large copy between buffers that do not overlap, in blocks over the threads.
void CopyOnThreads(unsigned char *dst, const unsigned char *src, size_t bytes, int threads) {
  constexpr size_t kBlock = size_t(1) << 20;
  // Rounded up, so 2.5 MiB make three blocks, the last of which copies only the remaining half.
  const long blocks = static_cast<long>((bytes + kBlock - 1) / kBlock);
#pragma omp parallel for num_threads(threads) schedule(static) if (threads > 1 && blocks > 1)
  for (long b = 0; b < blocks; ++b) {
    const size_t at = static_cast<size_t>(b) * kBlock;
    std::memcpy(dst + at, src + at, std::min(kBlock, bytes - at));
  }
}

int RtAlign(int threads, int shiftMaxX, int shiftMaxY, int persp, int kMax, int iMax, int jMax,
            int spp0, int bps0, int *dimRes, unsigned char *imagesBuf,
            ProgressCallback callback) {
  // Floats per transform in affTrans: eight for a perspective one, six for an affine one.
  const int atMax = persp ? 8 : 6;
  // A fixed seed, so that later rand() draws in this run start from the same sequence on each
  // call.
  srand(0);
  // Derived from the frame size and held outside this function: 6000 x 4000 gives 10000 >> 4 =
  // 625, and small frames get at least 20.
  vlalign::MAX_MATCHES_OPTIMIZED = std::max(20, (iMax + jMax) >> 4);
  Corners cr(kMax);
  std::vector<float> affTrans(static_cast<size_t>(kMax) * atMax, 0.0f), sub(8), sub2(8);
  std::vector<int> rang(kMax);
  std::vector<float> lumBuf(kMax, 0.0f);

  int r = vlalign::classementImages(kMax, iMax, jMax, spp0, bps0, imagesBuf, lumBuf.data(),
                                    rang.data(), threads);
  if (r < 0) return r;
  std::vector<FindTransformData> td(kMax);
  // Starts the records with null match pointers and guide index 0. Clearing by memset requires
  // FindTransformData to stay a plain struct.
  std::memset(td.data(), 0, sizeof(FindTransformData) * kMax);
  std::vector<MatchList> kept(kMax);
  // The brightest exposure has rank 0 and is the reference that the others are aligned to.
  make_identity(&affTrans[static_cast<size_t>(rang[0]) * atMax], atMax);

  // Matching and a first estimate per rank.
  {
    // The inner scope destroys the matcher before the output buffer is allocated.
    vlalign::TileMatcher matcher;
    if (kMax > 1) {
      r = matcher.Init(kMax, iMax, jMax, spp0, bps0, shiftMaxX, shiftMaxY, threads, callback);
      if (r < 0) return r;
    }
    MatchList list;
    for (int k = 1; k < kMax; ++k) {
      r = matcher.MatchStep(imagesBuf, rang.data(), k, &list);
      if (r < 0) return r;
      FindTransformData &rec = td[k];
      if (persp) {
        int retry = 0;
        const float err = find_at9(iMax, jMax, list.count, list.xRef.data(), list.yRef.data(),
                                   list.xCur.data(), list.yCur.data(), list.diff.data(),
                                   sub.data(), threads, td.data(), k, kMax, lumBuf[rang[k]], 0,
                                   nullptr, &retry);
        if (err == -4) return -4;
        std::copy(sub.begin(), sub.end(), rec.transform);
        rec.transformError = err;
        // An estimate that asks for a retry, has an error above 200 or failed keeps its matches
        // for the guided passes. Otherwise the pointers stay null and it counts as final.
        if (retry || err > 200 || static_cast<int>(err) == -1) Keep(list, &kept[k], &rec);
      } else {
        bool found = false;
        const int slots = vlalign::FindAffine(iMax, jMax, list.count, list.xRef.data(),
                                              list.yRef.data(), list.xCur.data(),
                                              list.yCur.data(), list.diff.data(), sub.data(),
                                              &found);
        if (slots == -4) return -4;
        std::copy(sub.begin(), sub.begin() + 6, rec.transform);
        // A transform not found is marked as such, not hidden behind the slot count.
        rec.transformError = found ? static_cast<float>(slots) : -1.0f;
      }
    }
  }

  if (persp) {
    // Guided retries until a whole pass improves nothing (bounded, in case estimates keep
    // trading places).
    bool improved = true;
    // A pass that improves nothing would meet the same guides again, so the loop ends there.
    for (int pass = 0; improved && pass < 100 * kMax; ++pass) {
      improved = false;
      for (int k = 1; k < kMax; ++k) {
        FindTransformData &rec = td[k];
        // Final estimates are skipped, but a failed one is tried even if its match list could not
        // be kept.
        if (!rec.matchXcur && rec.transformError != -1.0f) continue;
        const int best = mostSuitableTransform(kMax, td.data(), k, rec.cntMatch, rec.matchXref,
                                               rec.matchYref, rec.matchXcur, rec.matchYcur);
        // The guide that gave the current estimate would only repeat it.
        if (best == rec.lastGuidingTransformIdx) continue;
        float identity[8];
        make_identity(identity, 8);
        const float *guide = best == -1 ? identity : td[best].transform;
        int retry = 0;
        float e = EstimateKept(rec, iMax, jMax, sub.data(), threads, td, k, kMax,
                               lumBuf[rang[k]], 0, guide, &retry);
        if (e == -4) return -4;
        const float *block = sub.data();
        // A poor result with a real guide gets a second attempt with the guide inverted, in case
        // the shift runs the opposite way.
        if ((e > 200 || retry) && best != -1) {
          float inverse[8];
          if (inverse_transform_perspect(guide, inverse) >= 0) {
            make_identity(sub2.data(), 8);
            int retry2 = 0;
            const float e2 = EstimateKept(rec, iMax, jMax, sub2.data(), threads, td, k, kMax,
                                          lumBuf[rang[k]], 0, inverse, &retry2);
            if (e2 == -4) return -4;
            // -1 means failure, not a small error, so it is tested before the two errors are
            // compared.
            if (e2 != -1 && (e == -1 || e > e2)) {
              block = sub2.data();
              e = e2;
              retry = retry2;
            }
          }
        }
        // Only a strictly smaller error, or a first success, replaces the stored transform. A
        // rank's error therefore only falls, which works towards ending the passes.
        if (e != -1 && (rec.transformError == -1 || rec.transformError > e)) {
          rec.transformError = e;
          std::copy(block, block + 8, rec.transform);
          rec.lastGuidingTransformIdx = best;
          improved = true;
          if (retry == 0) {
            Release(&kept[k], &rec);
            // Ranks guided by k used its earlier transform. Resetting their guide index lets them
            // try k again now that its transform is final.
            for (int j = 1; j < kMax; ++j)
              if (td[j].lastGuidingTransformIdx == k) td[j].lastGuidingTransformIdx = 0;
          }
        }
      }
    }
    // Forced pass over what is still not final.
    for (int k = 1; k < kMax; ++k) {
      FindTransformData &rec = td[k];
      // What is still open gets an unguided estimate with force set. It is taken only when it is
      // final and better; otherwise the earlier transform stays.
      if (!rec.matchXcur) continue;
      int retry = 0;
      make_identity(sub.data(), 8);
      const float e = EstimateKept(rec, iMax, jMax, sub.data(), threads, td, k, kMax,
                                   lumBuf[rang[k]], 1, nullptr, &retry);
      if (e == -4) return -4;
      if (e != -1 && retry == 0 && (rec.transformError == -1 || rec.transformError > e)) {
        std::copy(sub.begin(), sub.end(), rec.transform);
        rec.transformError = e;
      }
    }
  }

  // Composition into absolute transforms, and where the reference frame's corners land.
  for (int k = 1; k < kMax; ++k) {
    float blk[8];
    std::copy(td[k].transform, td[k].transform + 8, blk);
    // A rank without a usable estimate counts as not moved against its neighbour.
    if (static_cast<int>(td[k].transformError) < 0) make_identity(blk, 8);
    float *dst = &affTrans[static_cast<size_t>(rang[k]) * atMax];
    // Perspective blocks stay pairwise for now, and the corners below are mapped through the
    // chain. Affine ones are multiplied with the absolute transform of rank k - 1, so k must
    // ascend: pure shifts of 5 and then 3 make 8.
    if (k == 1 || persp) {
      std::copy(blk, blk + atMax, dst);
    } else {
      const float *prev = &affTrans[static_cast<size_t>(rang[k - 1]) * atMax];
      const float p[9] = {blk[0], blk[1], blk[2], blk[3], blk[4], blk[5], 0, 0, 1};
      const float a[9] = {prev[0], prev[1], prev[2], prev[3], prev[4], prev[5], 0, 0, 1};
      float m[9];
      matrix_mult(3, p, a, m);
      std::copy(m, m + 6, dst);
    }
    const float xs[4] = {0, float(iMax), 0, float(iMax)}, ys[4] = {0, 0, float(jMax), float(jMax)};
    // Same corner order as xs and ys: top left, top right, bottom left, bottom right.
    float *ox[4] = {&cr.tlx[k], &cr.trx[k], &cr.blx[k], &cr.brx[k]};
    float *oy[4] = {&cr.tly[k], &cr.try_[k], &cr.bly[k], &cr.bry[k]};
    for (int c = 0; c < 4; ++c) {
      if (persp)
        multi_transform_point_perspect(k, xs[c], ys[c], affTrans.data(), rang.data(), ox[c], oy[c]);
      else
        AffinePoint(dst, xs[c], ys[c], ox[c], oy[c]);
    }
  }
  // The retries are over, so the match lists are freed before the large output buffer is needed.
  for (int k = 0; k < kMax; ++k) Release(&kept[k], &td[k]);

  // Bounding box of the shifts.
  float minShiftX = 0, maxShiftX = 0, minShiftY = 0, maxShiftY = 0;
  // Left and top edges are measured from 0, right and bottom ones from the frame size. With iMax =
  // 1000, a left edge at 12 and a right edge at 990 give shifts of 12 and -10, 22 columns lost.
  // Starting from 0 includes the reference frame.
  for (int k = 1; k < kMax; ++k) {
    for (float v : {cr.tlx[k], cr.blx[k], cr.trx[k] - iMax, cr.brx[k] - iMax}) {
      minShiftX = std::min(minShiftX, v);
      maxShiftX = std::max(maxShiftX, v);
    }
    for (float v : {cr.tly[k], cr.try_[k], cr.bly[k] - jMax, cr.bry[k] - jMax}) {
      minShiftY = std::min(minShiftY, v);
      maxShiftY = std::max(maxShiftY, v);
    }
  }
  const bool finite = std::isfinite(minShiftX) && std::isfinite(maxShiftX) &&
                      std::isfinite(minShiftY) && std::isfinite(maxShiftY);

  if (persp && kMax > 1 && finite) {
    // The largest rectangle inside every warped exposure.
    cr.tlx[0] = 0;
    cr.tly[0] = 0;
    cr.trx[0] = float(iMax);
    cr.try_[0] = 0;
    cr.blx[0] = 0;
    cr.bly[0] = float(jMax);
    cr.brx[0] = float(iMax);
    cr.bry[0] = float(jMax);
    ResizeData rd{iMax,          jMax,          kMax,          affTrans.data(), rang.data(),
                  cr.tlx.data(), cr.trx.data(), cr.tly.data(), cr.try_.data(), cr.blx.data(),
                  cr.bly.data(), cr.brx.data(), cr.bry.data()};
    // x, y, width and height of the rectangle, starting from the corner box: shifts of -10 and 12
    // on 1000 columns give a width of 978.
    double par[4] = {minShiftX, minShiftY, iMax + minShiftX - maxShiftX,
                     jMax + minShiftY - maxShiftY};
    vlalign::lm_control_struct ctl = vlalign::lm_control_double;
    ctl.maxcall = 150;
    ctl.printflags = 0;
    vlalign::lm_status_struct st;
    vlalign::lmmin(4, par, 4 * kMax + 1, &rd, evaluate_resize, &ctl, &st,
                   vlalign::lm_printout_std);
    if (st.info == vlalign::kLmNoMemory) return -4;
    const double cw = iMax - static_cast<int>(std::ceil(maxShiftX - minShiftX));
    const double ch = jMax - static_cast<int>(std::ceil(maxShiftY - minShiftY));
    // Only a real rectangle within the frame may replace the corner box.
    const bool sane = std::isfinite(par[0]) && std::isfinite(par[1]) && par[2] > 0 &&
                      par[3] > 0 && par[2] <= iMax && par[3] <= jMax;
    // The fitted rectangle is used only if it is larger than the corner box. Its size is stored as
    // a pair of shifts so that the code below need not tell the two apart: width 985 with
    // minShiftX = -10 gives maxShiftX = 5, a span of 15.
    if (sane && par[2] * par[3] > cw * ch) {
      minShiftX = static_cast<float>(par[0]);
      minShiftY = static_cast<float>(par[1]);
      maxShiftX = static_cast<float>(iMax + minShiftX - par[2]);
      maxShiftY = static_cast<float>(jMax + minShiftY - par[3]);
    }
    // Each chain of pairwise blocks becomes one block.
    const std::vector<float> pairwise = affTrans;
    // Four points in general position determine the eight coefficients, so mapping these through
    // the whole chain is enough to find the single equivalent transform.
    const double px[4] = {1, 1, double(iMax), double(iMax)}, py[4] = {1, double(jMax), double(jMax), 1};
    for (int k = 1; k < kMax; ++k) {
      Punt from[4], to[4];
      for (int c = 0; c < 4; ++c) {
        double x = px[c], y = py[c];
        // Reads the copied pairwise blocks, because affTrans is overwritten rank by rank while
        // later chains still need the earlier blocks.
        for (int j = 1; j <= k; ++j) {
          double t[8];
          for (int i = 0; i < 8; ++i) t[i] = pairwise[static_cast<size_t>(rang[j]) * 8 + i];
          vlalign::MapPerspectD(t, x, y, &x, &y);
        }
        from[c] = Punt{float(px[c]), float(py[c])};
        to[c] = Punt{float(x), float(y)};
      }
      float *dst = &affTrans[static_cast<size_t>(rang[k]) * 8];
      // A transform that cannot be solved leaves the exposure unmoved.
      if (calc_transform4(from[0], to[0], from[1], to[1], from[2], to[2], from[3], to[3], dst) < 0)
        make_identity(dst, 8);
    }
  }

  // Output size; shifts that leave less than 30 % of a side leave the set unaligned.
  int wRes = iMax, hRes = jMax;
  if (finite) {
    // The cap keeps a huge but finite span from overflowing the int cast. It yields a size of -1,
    // which the 30 % test then rejects. A span of 22.3 on 1000 columns rounds up to 23 and leaves
    // 977.
    wRes = iMax - static_cast<int>(std::ceil(std::min(maxShiftX - minShiftX, float(iMax) + 1)));
    hRes = jMax - static_cast<int>(std::ceil(std::min(maxShiftY - minShiftY, float(jMax) + 1)));
  }
  if (!finite || 0.3 * iMax > wRes || 0.3 * jMax > hRes) {
    wRes = iMax;
    hRes = jMax;
    // The shifts are cleared together with the transforms, since the warp and the return value use
    // them too.
    minShiftX = maxShiftX = minShiftY = maxShiftY = 0;
    for (int k = 1; k < kMax; ++k)
      make_identity(&affTrans[static_cast<size_t>(rang[k]) * atMax], atMax);
  }
  // dimRes is an input as well: a 1 in its first entry asks for output at full frame size, with
  // the transforms and shifts still applied.
  if (dimRes[0] == 1) {
    wRes = iMax;
    hRes = jMax;
  }

  const size_t bytes = static_cast<size_t>(bps0 / 8);
  // Plane sizes count samples and are multiplied by bytes where the buffer is addressed.
  const size_t inPlane = static_cast<size_t>(iMax) * jMax * spp0;
  const size_t outPlane = static_cast<size_t>(wRes) * hRes * spp0;
  // Every sample of the scratch image is written by each warp before it is read.
  std::unique_ptr<unsigned char[]> out(new unsigned char[outPlane * bytes]);

  bool cancel = false;
  for (int k = 0; k < kMax && !cancel; ++k) {
    // Affine exposures are taken in buffer order and their results packed at once. As outPlane
    // does not exceed inPlane, the write ends before the next unread input. Perspective ones are
    // taken in rank order, so each result goes back to the start of its own input and is packed
    // later.
    const int e = persp ? rang[k] : k;
    const vlalign::align_data tmpl{iMax,
                                   jMax,
                                   iMax * spp0,
                                   wRes,
                                   hRes,
                                   spp0,
                                   bps0,
                                   static_cast<int>(minShiftX),
                                   static_cast<int>(minShiftY),
                                   persp,
                                   k,
                                   static_cast<size_t>(e) * inPlane,
                                   rang.data(),
                                   affTrans.data(),
                                   imagesBuf,
                                   out.get(),
                                   0,
                                   threads,
                                   0};
    vlalign::WarpBands(tmpl);
    const size_t dest = persp ? static_cast<size_t>(e) * inPlane : static_cast<size_t>(k) * outPlane;
    CopyOnThreads(imagesBuf + dest * bytes, out.get(), outPlane * bytes, threads);
    // Warping covers the last tenth of the progress: the first of five exposures reports 0.92. A
    // return of 0 cancels, even after the last exposure.
    if (progress(callback, 0.9f + 0.1f * static_cast<float>(k + 1) / kMax) == 0) cancel = true;
  }
  // Closes the gaps in ascending order, so that no exposure is overwritten before it has moved.
  // Source and target can overlap when little was trimmed, hence memmove.
  if (persp && !cancel && outPlane != inPlane)
    for (int e = 1; e < kMax; ++e)
      std::memmove(imagesBuf + e * outPlane * bytes, imagesBuf + e * inPlane * bytes,
                   outPlane * bytes);
  // On cancellation dimRes keeps its entry values, but imagesBuf already holds the exposures
  // warped so far.
  if (cancel) return -1000;

  dimRes[0] = wRes;
  dimRes[1] = hRes;
  // The sum of both spans, cut to a whole number: 22.3 + 8.4 gives 30. It is 0 when the set was
  // left unaligned.
  const int result = static_cast<int>((maxShiftX - minShiftX) + (maxShiftY - minShiftY));
  std::fprintf(stderr, "rt_align: %d  from %d x %d  to  %d x %d\n", result, iMax, jMax, wRes,
               hRes);
  return result;
}

}  // namespace

namespace vlalign {

int classementImages(int kMax, int iMax, int jMax, int spp, int bps,
                     const unsigned char *imagesBuf, float *lumBuf, int *rang, int threads) {
  if (kMax < 1 || iMax < 1 || jMax < 1 || spp < 3 || (bps != 8 && bps != 16) || !imagesBuf ||
      !lumBuf || !rang)
    return -1;
  // The plain allocation reports failure as -4 through the return value instead of throwing.
  SumRec *recs = new (std::nothrow) SumRec[static_cast<size_t>(kMax)];
  if (!recs) return -4;
  const size_t pixels = static_cast<size_t>(iMax) * jMax;
  for (int e = 0; e < kMax; ++e) {
    const size_t first = static_cast<size_t>(e) * pixels * spp;
    // Integer sums: the same total whatever the split.
    const long rows = jMax;
    const size_t row = static_cast<size_t>(iMax);
    int64_t sum = 0;
#pragma omp parallel for num_threads(vlalign::ClampThreads(threads)) schedule(static) reduction(+ : sum) if (threads > 1)
    for (long j = 0; j < rows; ++j) {
      // The offset counts samples, so the 16-bit branch below casts the buffer before adding it.
      const size_t at = first + static_cast<size_t>(j) * row * spp;
      sum += bps == 8 ? LumSum(imagesBuf + at, row, spp)
                      : LumSum(reinterpret_cast<const uint16_t *>(imagesBuf) + at, row, spp);
    }
    recs[e] = SumRec{sum, e};
    // Mean luminance per exposure, stored by exposure and not by rank; callers go through rang to
    // read it.
    lumBuf[e] = static_cast<float>(static_cast<double>(sum) / static_cast<double>(pixels));
  }
  qsort(recs, static_cast<size_t>(kMax), sizeof(SumRec), classementCompareSums);
  for (int k = 0; k < kMax; ++k) rang[k] = static_cast<int>(recs[k].index);
  delete[] recs;
  return kMax;
}

}  // namespace vlalign

extern "C" {

VL_EXPORT int rt_align(int nbProc, int shiftMaxX, int shiftMaxY, int perspectiveCorrection,
                       int kMax, int iMax, int jMax, int spp0, int bps0, int *dimRes,
                       unsigned char *imagesBuf, ProgressCallback callback) {
  // Refused arguments return -1. dimRes is read and written, and imagesBuf is both source and
  // destination, so a caller who needs the originals has to copy them first.
  if (kMax < 1 || iMax < 1 || jMax < 1 || spp0 < 3 || (bps0 != 8 && bps0 != 16) || !dimRes ||
      !imagesBuf)
    return -1;
  return NoThrow([&] {
    return RtAlign(vlalign::ClampThreads(nbProc), shiftMaxX, shiftMaxY,
                   perspectiveCorrection ? 1 : 0, kMax, iMax, jMax, spp0, bps0, dimRes,
                   imagesBuf, callback);
  });
}

}  // extern "C"
