// Robust estimation of the transform between two exposures from matched keypoint pairs: many
// small random samples give hypotheses, the best-matched pairs vote for them (inliers within
// 2 pixels), and the sample points of the good hypotheses are fitted by least squares while
// points that spoil the fit are dropped. The perspective estimator searches on several threads,
// each block of hypothesis slots with its own generator started from the same state, so a
// given thread count always repeats its result; the affine estimator draws from rand().
#include <omp.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "align_internal.h"
#include "nothrow.h"

namespace {

using vlalign::lm_control_double;
using vlalign::lm_control_struct;
using vlalign::lm_printout_std;
using vlalign::lm_status_struct;
using vlalign::lmmin;
using vlalign::MapPerspectD;
using vlalign::MapPerspectF;

// The best-ranked matches (smallest descriptor distance first, lower index first on ties), in
// rank order.
struct Ranked {
  // Number of ranks held, equal to the length of each vector. It can be smaller than the number
  // asked for when there are fewer matches.
  int n = 0;
  std::vector<int> xr, yr, xc, yc;
  void Resize(int k) {
    n = k;
    xr.resize(k);
    yr.resize(k);
    xc.resize(k);
    yc.resize(k);
  }
};

// Sorts an index list rather than the four coordinate arrays, then gathers the first keep entries,
// so the caller's arrays stay as they are. The stable sort is what gives ties to the lower index,
// and that keeps results repeatable.
Ranked RankMatches(int cnt, const int *xr, const int *yr, const int *xc, const int *yc,
                   const float *diff, int keep) {
  std::vector<int> order(static_cast<size_t>(cnt));
  for (int i = 0; i < cnt; ++i) order[i] = i;
  // NaN distances go last instead of breaking the ordering.
  auto key = [&](int i) { return std::isnan(diff[i]) ? FLT_MAX : diff[i]; };
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return key(a) < key(b); });
  Ranked r;
  r.Resize(std::min(keep, cnt));
  for (int k = 0; k < r.n; ++k) {
    const int i = order[k];
    r.xr[k] = xr[i];
    r.yr[k] = yr[i];
    r.xc[k] = xc[i];
    r.yc[k] = yc[i];
  }
  return r;
}

// RefOf and CurOf turn rank r into the float points the sample solvers take. The rank is not
// range-checked, so it must be below m.n.
Punt RefOf(const Ranked &m, int r) { return Punt{float(m.xr[r]), float(m.yr[r])}; }
Punt CurOf(const Ranked &m, int r) { return Punt{float(m.xc[r]), float(m.yc[r])}; }

float Sq(float v) { return v * v; }

// Inliers of a hypothesis among the ranked matches other than its first three sample points:
// the count starts at 2 (two of the sample points), each match mapped within 2 pixels adds 1
// and its squared distance to the sum.
struct Score {
  int count;
  float sum;
};

// Only three ranks are left out, so the fourth point of a perspective sample is scored like any
// other match. A match mapped 1 pixel off in both directions has d = 2 and counts; one 2 pixels
// off in x alone has d = 4 and does not. A NaN distance fails the comparison and is not counted.
Score ScoreHypothesis(const float *t8, const Ranked &m, int a, int b, int c) {
  Score s{2, 0.0f};
  for (int r = 0; r < m.n; ++r) {
    if (r == a || r == b || r == c) continue;
    float x, y;
    MapPerspectF(t8, float(m.xr[r]), float(m.yr[r]), &x, &y);
    const float d = Sq(m.xc[r] - x) + Sq(m.yc[r] - y);
    if (d < 4) {
      ++s.count;
      s.sum += d;
    }
  }
  return s;
}

void ToDouble(const float *t, double *d) {
  for (int i = 0; i < 8; ++i) d[i] = t[i];
}

// Interior angles of the frame mapped through t: top-left, top-right, bottom-left, bottom-right.
void FrameCornerAngles(int iMax, int jMax, const float *t, float *a) {
  float tlx, tly, trx, try_, blx, bly, brx, bry;
  transformRectPerspectF(0, 0, float(iMax), float(jMax), t, &tlx, &tly, &trx, &try_, &blx, &bly,
                         &brx, &bry);
  a[0] = angleBetweenVectors(tlx, tly, blx, bly, trx, try_);
  a[1] = angleBetweenVectors(trx, try_, brx, bry, tlx, tly);
  a[2] = angleBetweenVectors(blx, bly, brx, bry, tlx, tly);
  a[3] = angleBetweenVectors(brx, bry, blx, bly, trx, try_);
}

// Largest |angle - 90| of the corner angles derived from the side angles of t's frame.
float DerivedShear(int iMax, int jMax, const double *t) {
  // The d values are needed just to fill the argument list. The last four outputs are angles
  // around 90, while the four before them are tilts around 0, which FindAt9 uses in its final
  // judgement.
  float d[8], a[4];
  getPerspectTransformDiff(iMax, jMax, nullptr, t, &d[0], &d[1], &d[2], &d[3], &d[4], &d[5],
                           &d[6], &d[7], &a[0], &a[1], &a[2], &a[3]);
  float worst = 0;
  for (float v : a) worst = std::max(worst, std::fabs(v - 90));
  return worst;
}

// The hypothesis slots of one estimate, indexed by rank (one entry beyond the last slot, so
// that every rank of a sample has an entry).
struct Slots {
  std::vector<float> trans;  // 8 per slot
  // Ranks of the other sample points; the first point of slot s is rank s itself. A cntGood of 0
  // means no hypothesis was accepted, and FindAt9 later writes -1 there for a point it has dropped
  // for good.
  std::vector<int> m2, m3, m4, cntGood;
  // Mean squared distance of the hypothesis, used to choose among slots that have enough inliers.
  std::vector<float> erreur;
  explicit Slots(int n)
      : trans(static_cast<size_t>(n) * 8, 0.0f), m2(n, 0), m3(n, 0), m4(n, 0), cntGood(n, 0),
        erreur(n, 0.0f) {}
};

// Read-only input shared by the search threads. Samples are drawn from maxMatches ranks, while
// slots run over iterMax, one fewer. The guide is null when there is none. FindAt9 fills this by
// position, so the member order matters.
struct SearchSetup {
  int iMax, jMax, maxMatches, iterMax, threads;
  float maxShear;
  const float *guide;
  const Ranked *m;
};

// One run of the hypothesis search (run 0: four-point perspective samples, 5 trials per slot;
// run 1: three-point affine samples drawn towards the best ranks, 100 trials). Updates the
// slots and, for unsheared hypotheses, the best count and its slot as a single thread visiting
// the slots in order would.
void SearchRun(const SearchSetup &su, int run, Slots *slots, int *maxCntGood, int *maxCntIndex) {
  const Ranked &m = *su.m;
  // Best inlier count per slot among hypotheses within maxShear. Each thread writes its own slots
  // here, and the shared maximum is taken after the parallel loop, so no lock is needed.
  std::vector<int> unsheared(static_cast<size_t>(std::max(su.iterMax, 1)), 0);
  const int trials = run == 0 ? 5 : 100;
#pragma omp parallel for num_threads(su.threads) schedule(static, 1)
  // The loop runs over blocks, not slots. The split and the generators depend on su.threads alone,
  // so the result stays the same even if OpenMP supplies fewer threads than requested.
  for (int b = 0; b < su.threads; ++b) {
    int begin, end;
    vlalign::BlockOf(su.iterMax, su.threads, b, &begin, &end);
    mt_rand_data gen;
    // The generator is local to the block and the run, so run 1 starts again from the same state
    // as run 0.
    mt_init(&gen);
    auto draw = [&]() {
      float u = static_cast<float>(mt_random(&gen)) / 4294967296.0f;
      // Squaring favours low ranks: with 100 matches, u = 0.5 gives rank 25 instead of 50, so
      // about half of the draws fall in the best quarter.
      if (run == 1) u *= u;
      const int r = static_cast<int>(su.maxMatches * u);
      // A value just below 2 to the power 32 rounds up when converted to float, making u exactly 1
      // and r equal to maxMatches, one past the end.
      return std::min(r, su.maxMatches - 1);
    };
    for (int s = begin; s < end; ++s) {
      // The best count is tracked per run, so the first hypothesis accepted in run 1 replaces
      // whatever run 0 left in the slot, even one with more inliers.
      int runBest = 0;
      for (int trial = 0; trial < trials; ++trial) {
        float t[8];
        int r2 = 0, r3 = 0, r4 = 0;
        bool found = false, sheared = false;
        // Every rejected sample uses up one attempt, whether it fails on repeated ranks, the
        // solver or the plausibility tests. After 50 the trial ends without a hypothesis, which
        // also bounds the work when there are too few matches to sample.
        for (int attempt = 0; attempt < 50 && !found; ++attempt) {
          r2 = draw();
          if (r2 == s) continue;
          r3 = draw();
          if (r3 == s || r3 == r2) continue;
          // The fourth rank is drawn and checked in run 1 too, although the affine fit does not
          // use it. Both runs therefore need at least four ranked matches to produce a hypothesis.
          r4 = draw();
          if (r4 == s || r4 == r2 || r4 == r3) continue;
          const int x1 = m.xr[s], y1 = m.yr[s], x2 = m.xr[r2], y2 = m.yr[r2];
          const int x3 = m.xr[r3], y3 = m.yr[r3], x4 = m.xr[r4], y4 = m.yr[r4];
          // The sum is zero only when all four reference points coincide. Other unusable samples
          // are turned away when the solver returns zero or less.
          if (std::abs(x2 - x1) + std::abs(x3 - x1) + std::abs(y2 - y1) + std::abs(y3 - y1) +
                  std::abs(x4 - x1) + std::abs(x4 - x2) + std::abs(y4 - y1) +
                  std::abs(y4 - y2) ==
              0)
            continue;
          if (run == 0) {
            if (calc_transform4(RefOf(m, s), CurOf(m, s), RefOf(m, r2), CurOf(m, r2),
                                RefOf(m, r3), CurOf(m, r3), RefOf(m, r4), CurOf(m, r4),
                                t) <= 0)
              continue;
          } else {
            // Starting from the identity gives every one of the eight terms a defined value,
            // including any that a three-point affine fit does not set.
            make_identity(t, 8);
            if (calc_transform3(RefOf(m, s), CurOf(m, s), RefOf(m, r2), CurOf(m, r2),
                                RefOf(m, r3), CurOf(m, r3), t) <= 0)
              continue;
            // Pointing the unused fourth sample at the slot's own rank keeps a point that took no
            // part in the fit out of the data set FindAt9 collects from m2, m3 and m4.
            r4 = s;
          }
          // Plausibility limits for two exposures of one scene. With iMax = 4000 either shift may
          // reach 800 pixels, the diagonal terms must lie between 0.7 and 1.3, and the cross terms
          // must stay below 0.3.
          if (std::fabs(t[2]) / su.iMax > 0.2f || std::fabs(t[5]) / su.iMax > 0.2f ||
              std::fabs(t[0]) < 0.7f || std::fabs(t[0]) > 1.3f || std::fabs(t[1]) >= 0.3f ||
              std::fabs(t[3]) >= 0.3f || std::fabs(t[4]) < 0.7f || std::fabs(t[4]) > 1.3f)
            continue;
          float a[4];
          FrameCornerAngles(su.iMax, su.jMax, t, a);
          bool bad = false;
          sheared = false;
          for (float v : a) {
            const float d = std::fabs(v - 90);
            // Written as a negated test so that a NaN angle is rejected too; the comparisons on t
            // above would let NaN through.
            if (!(d <= 2.5f)) bad = true;
            // With maxShear = 1.2, a corner of 91.8 degrees is sheared but still usable, while one
            // of 93 is bad. A sheared hypothesis may fill its slot, but it does not raise the best
            // count that the caller sees.
            if (d > su.maxShear) sheared = true;
          }
          if (bad) continue;
          // A guided search drops hypotheses that stray from the guide. The fit applies the same
          // measure with the same limits as a penalty in evaluate_transform.
          if (su.guide) {
            double td[8];
            ToDouble(t, td);
            if (perspectTransformTooDifferentAmount(su.iMax, su.jMax, su.guide, td, 200, 1) > 0)
              continue;
          }
          found = true;
        }
        if (!found) continue;
        const Score sc = ScoreHypothesis(t, m, s, r2, r3);
        // Strictly more inliers are required, so among equal counts the earliest trial keeps the
        // slot.
        if (sc.count <= runBest) continue;
        runBest = sc.count;
        std::copy(t, t + 8, &slots->trans[static_cast<size_t>(s) * 8]);
        slots->m2[s] = r2;
        slots->m3[s] = r3;
        slots->m4[s] = r4;
        slots->cntGood[s] = sc.count;
        // The count starts at 2, so this cannot divide by zero. Three inliers with squared
        // distances adding up to 3 give a count of 5 and an error of 0.6.
        slots->erreur[s] = sc.sum / sc.count;
        if (!sheared) unsheared[s] = std::max(unsheared[s], sc.count);
      }
    }
  }
  // The first slot in order that reached the largest count wins ties, whatever thread ran it.
  for (int s = 0; s < su.iterMax; ++s)
    if (unsheared[s] > *maxCntGood) {
      *maxCntGood = unsheared[s];
      *maxCntIndex = s;
    }
}

void Identity8(float *t) { make_identity(t, 8); }

// Fit quality of the transform: squared distances to the mapped points, whole pixels.
double TruncatedError(const std::vector<int> &work, const Ranked &m, const double *par) {
  // Truncation goes towards zero: a point mapped to 100.9 counts as 100 and has no error against a
  // match at 100. The result is a sum over the working points, not a mean, so losing a point tends
  // to lower it by itself.
  double e = 0;
  for (int r : work) {
    double x, y;
    MapPerspectD(par, m.xr[r], m.yr[r], &x, &y);
    e += (m.xc[r] - std::trunc(x)) * (m.xc[r] - std::trunc(x)) +
         (m.yc[r] - std::trunc(y)) * (m.yc[r] - std::trunc(y));
  }
  return e;
}

// True when the reference point of rank r lies outside the bounding box of the working points
// and far (beyond a fifth of the frame's geometric size) from all of them.
bool Isolated(int r, const std::vector<int> &work, const Ranked &m, int iMax, int jMax) {
  // The box below is seeded from the first working point, so an empty set has to leave here.
  if (work.empty()) return false;
  int x0 = m.xr[work[0]], x1 = x0, y0 = m.yr[work[0]], y1 = y0;
  double nearest = DBL_MAX;
  for (int w : work) {
    x0 = std::min(x0, m.xr[w]);
    x1 = std::max(x1, m.xr[w]);
    y0 = std::min(y0, m.yr[w]);
    y1 = std::max(y1, m.yr[w]);
    const double dx = m.xr[w] - m.xr[r], dy = m.yr[w] - m.yr[r];
    nearest = std::min(nearest, dx * dx + dy * dy);
  }
  const bool outside = m.xr[r] < x0 || m.xr[r] > x1 || m.yr[r] < y0 || m.yr[r] > y1;
  // For a 4000 by 3000 frame the limit is 0.04 * 12000000 = 480000, a distance of about 693
  // pixels. The product starts with a double, so large frames do not overflow int. Rank r must
  // already be out of the working set, or its nearest distance would be 0.
  return outside && nearest > 0.2 * 0.2 * iMax * jMax;
}

// Returns the mean squared error per fitted point, or -1 with the identity in subTrans on failure.
// It sets *retry to 1 but does not clear it, so the caller must start it at 0. A retry request can
// also accompany a usable transform.
float FindAt9(int iMax, int jMax, int cntMatch2, const int *keyXref, const int *keyYref,
              const int *keyXcur, const int *keyYcur, const float *matchDiff, float *subTrans,
              int nbProc, const FindTransformData *td, int imgNum, int kMax, float luminosity,
              int forceTransform, const float *guide, int *retry) {
  const bool guided = guide != nullptr, forced = forceTransform != 0;
  float maxShear = 2.5f;
  if (cntMatch2 <= 0 || iMax < 1 || jMax < 1) {
    Identity8(subTrans);
    return -1;
  }

  // Shear allowed: a little more than the finished exposures show, at most 2.5 degrees.
  if (td) {
    // Without a guide, only exposures before imgNum are consulted; with one, all up to kMax - 1
    // are. Exposure 0 is left out, and so are records whose matchXref is still set.
    const int last = std::min(guided ? kMax - 1 : imgNum - 1, kMax - 1);
    float worst = 0;
    for (int i = 1; i <= last; ++i) {
      if (td[i].matchXref) continue;
      double t[8];
      ToDouble(td[i].transform, t);
      worst = std::max(worst, DerivedShear(iMax, jMax, t));
    }
    // A worst shear of 0.8 allows 1.3 degrees unguided and 1.1 guided; 2.3 is capped at 2.5. If no
    // shear was found, the limit stays at 2.5.
    if (worst > 0) maxShear = std::min(2.5f, worst + (guided ? 0.3f : 0.5f));
  }

  // Guided: only the matches the guide explains about as well as its best one.
  std::vector<int> xr(keyXref, keyXref + cntMatch2), yr(keyYref, keyYref + cntMatch2);
  std::vector<int> xc(keyXcur, keyXcur + cntMatch2), yc(keyYcur, keyYcur + cntMatch2);
  std::vector<float> diff(matchDiff, matchDiff + cntMatch2);
  int n = cntMatch2;
  if (guided) {
    std::vector<ErrorRec> er(static_cast<size_t>(n));
    float smallest = FLT_MAX;
    for (int i = 0; i < n; ++i) {
      float x, y;
      MapPerspectF(guide, float(xr[i]), float(yr[i]), &x, &y);
      er[i] = ErrorRec{i, Sq(xc[i] - x) + Sq(yc[i] - y)};
      smallest = std::min(smallest, er[i].error);
    }
    // compareErrorRec orders the largest error first, so the loop below can stop at the first
    // match worth keeping.
    std::stable_sort(er.begin(), er.end(),
                     [](const ErrorRec &a, const ErrorRec &b) { return compareErrorRec(&a, &b) < 0; });
    std::vector<char> keep(static_cast<size_t>(n), 1);
    int remaining = n;
    for (const ErrorRec &e : er) {
      // With a smallest error of 0.3, matches above 3 are dropped, but the dropping stops once
      // eight remain, even if the rest are worse.
      if (!(remaining > 8 && e.error > 10 * smallest)) break;
      keep[e.index] = 0;
      --remaining;
    }
    // Since dropping stops at eight, this is reached only when fewer than eight matches came in.
    if (remaining <= 7) {
      Identity8(subTrans);
      return -1;
    }
    // Compacts in the original order so that ties in RankMatches still go to the earlier match.
    // The vectors keep their length, and n marks the valid part.
    int w = 0;
    for (int i = 0; i < n; ++i)
      if (keep[i]) {
        xr[w] = xr[i];
        yr[w] = yr[i];
        xc[w] = xc[i];
        yc[w] = yc[i];
        diff[w] = diff[i];
        ++w;
      }
    n = w;
  }

  const int maxMatches = std::max(1, std::min(vlalign::MAX_MATCHES_OPTIMIZED, n));
  // One slot fewer than there are ranks. The last rank can still be drawn as a sample point, but
  // has no hypothesis of its own and keeps a count of 0. A single match gives no slots at all.
  const int iterMax = maxMatches - 1;
  const Ranked m =
      RankMatches(n, xr.data(), yr.data(), xc.data(), yc.data(), diff.data(), maxMatches);
  Slots slots(maxMatches);
  int maxCntGood = 0, maxCntIndex = -1;
  const SearchSetup su{iMax, jMax, maxMatches, iterMax, vlalign::ClampThreads(nbProc),
                       maxShear, guide, &m};
  for (int run = 0; run < 2; ++run) {
    SearchRun(su, run, &slots, &maxCntGood, &maxCntIndex);
    if (run == 1) break;
    // The affine run is skipped when perspective samples did well enough. With a best count of 12
    // the threshold is 9, and at least three slots must reach it; a luminosity below 40 waives
    // that support, but the best count must still exceed 4.
    const int seuil = 80 * maxCntGood / 100;
    int good = 0;
    for (int s = 0; s < iterMax; ++s) good += slots.cntGood[s] >= seuil;
    if (maxCntGood > 4 && (good > 2 || luminosity < 40)) break;
  }
  // A guided or forced call goes on without a good hypothesis, using the best ranks instead.
  if (!guided && !forced && maxCntGood <= 4) {
    Identity8(subTrans);
    *retry = 1;
    return -1;
  }

  // The points to fit: the samples of the good hypotheses (or the best ranks when guided or
  // forced without a good hypothesis).
  std::vector<int> data;
  {
    // Computed again because the affine run may have raised the best count.
    const int seuil = 80 * maxCntGood / 100;
    // Marks ranks already collected, as good hypotheses often share sample points and a repeated
    // point would weigh double in the fit.
    std::vector<char> in(static_cast<size_t>(maxMatches), 0);
    int check = -1;
    for (int s = 0; s < iterMax; ++s) {
      if (slots.cntGood[s] < seuil) continue;
      for (int r : {s, slots.m2[s], slots.m3[s], slots.m4[s]})
        if (!in[r]) {
          in[r] = 1;
          data.push_back(r);
        }
      if (check < 0 || slots.erreur[s] < slots.erreur[check]) check = s;
    }
    if (check >= 0) {
      const float *t = &slots.trans[static_cast<size_t>(check) * 8];
      // The good slot with the smallest mean error stands for the whole search; if it shifts by
      // more than 30 percent of the width or height, the estimate is given up. This applies to
      // guided and forced calls too.
      if (std::fabs(t[2]) / iMax > 0.3f || std::fabs(t[5]) / jMax > 0.3f) {
        Identity8(subTrans);
        *retry = 1;
        return -1;
      }
    }
    int firstRanks = -1;
    if (guided) {
      firstRanks = iterMax;
    } else if (forced && maxCntGood <= 4) {
      // A quarter of the ranks, but at least ten where there are that many: iterMax = 100 gives
      // 25, 36 gives 9 and is raised to 10, and 6 gives 6.
      firstRanks = iterMax / 4;
      if (firstRanks <= 9) firstRanks = std::min(10, iterMax);
    }
    if (firstRanks >= 0) {
      data.clear();
      for (int r = 0; r < firstRanks; ++r) {
        data.push_back(r);
        // Gives these points a uniform modest support, replacing the search's counts. The dropping
        // loop below reads it when it decides how much an isolated point must improve the error.
        slots.cntGood[r] = 5;
      }
    }
  }
  // Fixed before any point is dropped, so it describes how much data the search supplied, not how
  // much survived.
  const bool fewPoints = data.size() <= 4;

  double start[8];
  // Order of preference for the start: the guide, the best unsheared hypothesis, then the
  // identity.
  if (guided)
    ToDouble(guide, start);
  else if (maxCntIndex >= 0)
    ToDouble(&slots.trans[static_cast<size_t>(maxCntIndex) * 8], start);
  else
    for (int i = 0; i < 8; ++i) start[i] = (i == 0 || i == 4) ? 1 : 0;

  std::vector<int> fx, fy, fcx, fcy;
  lm_control_struct ctl = lm_control_double;
  ctl.ftol = 1e-6;
  ctl.maxcall = 99999;
  ctl.printflags = 0;
  double par[8];
  // Each fit begins at the same start values instead of the previous solution, so par depends only
  // on the working set, not on the removals tried before. The coordinate buffers are reused
  // between calls, and pts points into them just for the duration of lmmin.
  auto fit = [&](const std::vector<int> &work) {
    fx.resize(work.size());
    fy.resize(work.size());
    fcx.resize(work.size());
    fcy.resize(work.size());
    for (size_t i = 0; i < work.size(); ++i) {
      fx[i] = m.xr[work[i]];
      fy[i] = m.yr[work[i]];
      fcx[i] = m.xc[work[i]];
      fcy[i] = m.yc[work[i]];
    }
    // The cast is needed because the field is not const; evaluate_transform only reads through it.
    // A null guide switches its guide penalty off.
    AllPoints pts{fx.data(), fy.data(), fcx.data(), fcy.data(), const_cast<float *>(guide),
                  iMax, jMax, maxShear, 0};
    std::copy(start, start + 8, par);
    lm_status_struct st;
    lmmin(8, par, 2 * static_cast<int>(work.size()), &pts, evaluate_transform, &ctl, &st,
          lm_printout_std);
    // Other solver outcomes are not errors here: the result is judged later by its error and by
    // whether its values are finite. The exception becomes -4 in find_at9.
    if (st.info == vlalign::kLmNoMemory) throw std::bad_alloc();
  };
  std::vector<int> work = data;
  fit(work);
  // Drop points that spoil the fit, from the worst-ranked up; a removal stays only when it
  // lowers the error enough (more for an isolated, well-supported point).
  std::vector<int> saved = work;
  double savedPar[8];
  std::copy(par, par + 8, savedPar);
  double prevError = 0;
  bool counted;
  do {
    counted = false;
    // A pass walks down from the worst rank; bound falls to each rank tried, so none is tried
    // twice in one pass. Passes repeat until one keeps no removal, since a point rejected earlier
    // may be worth dropping after others have gone.
    int bound = maxMatches, removed = -1;
    bool havePrev = false, afterRemoval = false;
    for (;;) {
      const double err = TruncatedError(work, m, par);
      // A total below 200 is good enough to stop, and the removal just tried then stands without
      // further test.
      if (err < 200) {
        prevError = err;
        break;
      }
      // Going from 1000 to 900 saves 100 against the 90 needed, so the removal stays; going to 920
      // saves 80 against 92 and is undone. For an isolated, well-supported point, 1000 to 700
      // saves 300 against 420 and is undone as well.
      double need = 0.1 * err;
      if (afterRemoval && Isolated(removed, work, m, iMax, jMax) &&
          slots.cntGood[removed] >= 0.5 * maxCntGood)
        need = 0.6 * err;
      if (afterRemoval && havePrev && prevError - err < need) {
        work = saved;
        std::copy(savedPar, savedPar + 8, par);
      } else {
        if (afterRemoval) {
          counted = true;
          // Keeps later passes from choosing this rank again.
          slots.cntGood[removed] = -1;
        }
        prevError = err;
        havePrev = true;
      }
      saved = work;
      std::copy(par, par + 8, savedPar);
      if (work.size() <= 3) break;
      int cand = -1;
      size_t at = 0;
      for (int r : data) {
        // Together with the update of cand, this finds the highest eligible rank below bound,
        // whatever order data is in.
        if (r >= bound || r <= cand || slots.cntGood[r] == -1) continue;
        // Without a guide or force, a point may be dropped only if its own slot had fewer inliers
        // than the best and at most 19, so well-supported points stay.
        if (!guided && !forced && !(slots.cntGood[r] < maxCntGood && slots.cntGood[r] <= 19))
          continue;
        // The point of that rank must still be in the working set.
        size_t k = 0;
        while (k < work.size() && !(m.xr[work[k]] == m.xr[r] && m.yr[work[k]] == m.yr[r] &&
                                    m.xc[work[k]] == m.xc[r] && m.yc[work[k]] == m.yc[r]))
          ++k;
        if (k == work.size()) continue;
        cand = r;
        at = k;
      }
      // The latest removal was judged at the top of this round, so work, par and prevError belong
      // together when the pass ends here.
      if (cand < 0) break;
      bound = cand;
      removed = cand;
      work.erase(work.begin() + static_cast<long>(at));
      fit(work);
      afterRemoval = true;
    }
  } while (counted);
  double finalError = prevError;

  // Judgement.
  const int nWork = static_cast<int>(work.size()), nData = static_cast<int>(data.size());
  // The empty-set test comes first and guards the division. Limits apply to both the total and the
  // mean: 40 points with a total of 90000 pass the first but fail at 2250 per point.
  bool fail = nWork == 0 || finalError > 100000 || finalError / nWork > 2000;
  for (double v : par)
    if (!std::isfinite(v)) fail = true;
  double finalDiff = 0;
  if (!fail) {
    // A handful of points can be fitted almost exactly whatever their quality, so a tiny error
    // proves little. It is raised to a value that falls with support: a best count of 5 gives 10,
    // or 2.5 per point with four points.
    if (finalError < 5 && fewPoints) {
      const double raised = maxCntGood == 0 ? 20.0 : 50.0 / maxCntGood;
      if (raised > finalError) finalError = raised;
    }
    finalDiff = finalError / nWork;
    if (fewPoints || finalDiff > 200 ||
        (forced && nWork <= 5 && static_cast<double>(nWork) / nData < 0.3))
      *retry = 1;
    // Weakly supported results must also keep the frame nearly upright. A worst tilt of 1.8 asks
    // for a retry with five points or fewer but is accepted with six; above 2.5 the estimate
    // fails.
    if (maxCntGood <= 9) {
      float d[4], a[4];
      getPerspectTransformDiff(iMax, jMax, nullptr, par, &d[0], &d[1], &d[2], &d[3], &a[0], &a[1],
                               &a[2], &a[3], nullptr, nullptr, nullptr, nullptr);
      const float worst = std::max(std::max(a[0], a[1]), std::max(a[2], a[3]));
      if (!(worst <= 2.5f))
        fail = true;
      else if (worst > (nWork > 5 ? 2.0f : 1.5f))
        *retry = 1;
    }
  }
  if (fail) {
    Identity8(subTrans);
    *retry = 1;
    return -1;
  }
  for (int i = 0; i < 8; ++i) subTrans[i] = static_cast<float>(par[i]);
  return static_cast<float>(finalDiff);
}

}  // namespace

namespace vlalign {

// The first rem blocks get one extra item, so the blocks are contiguous and cover the total
// exactly: 10 items in 4 blocks give 0-3, 3-6, 6-8 and 8-10, ends excluded. blocks must not be
// zero.
void BlockOf(int total, int blocks, int b, int *begin, int *end) {
  const int base = total / blocks, rem = total % blocks;
  *begin = b * base + std::min(b, rem);
  *end = *begin + base + (b < rem ? 1 : 0);
}

// Returns the number of hypothesis slots, not a success flag; success is in *found, and without it
// subAffTrans receives the identity. Return value -4 from the fit is passed on before subAffTrans
// is written.
int FindAffine(int iMax, int jMax, int cntMatch2, const int *keyXref, const int *keyYref,
               const int *keyXcur, const int *keyYcur, const float *matchDiff,
               float *subAffTrans, bool *found) {
  *found = false;
  const int maxMatches = std::min(MAX_MATCHES_OPTIMIZED, std::max(cntMatch2, 0));
  const int iterMax = std::max(0, maxMatches - 1);
  float result[6];
  make_identity(result, 6);
  if (iterMax > 0 && iMax > 0 && jMax > 0) {
    const Ranked m =
        RankMatches(cntMatch2, keyXref, keyYref, keyXcur, keyYcur, matchDiff, maxMatches);
    Slots slots(maxMatches);
    int maxCntGood = 0;
    // Each call consumes one value from rand(), so the sequence, and with it the result, depends
    // on the program's seed and on other users of rand(). The clamp covers u rounding up to 1.
    auto draw = [&]() {
      const float u = static_cast<float>(rand()) / 2147483648.0f;
      return std::min(static_cast<int>(maxMatches * u), maxMatches - 1);
    };
    for (int s = 0; s < iterMax; ++s) {
      // The most spread of six random samples.
      int b2 = -1, b3 = -1, bestSpread = 0;
      // Widely spaced points give a steadier affine fit. The best spread starts at 0, so a sample
      // whose three reference points coincide is not chosen, and a slot without a usable sample
      // keeps a count of 0.
      for (int d = 0; d < 6; ++d) {
        const int r2 = draw();
        if (r2 == s) continue;
        const int r3 = draw();
        if (r3 == s || r3 == r2) continue;
        const int spread = std::abs(m.xr[r2] - m.xr[s]) + std::abs(m.xr[r3] - m.xr[s]) +
                           std::abs(m.yr[r2] - m.yr[s]) + std::abs(m.yr[r3] - m.yr[s]);
        if (spread > bestSpread) {
          bestSpread = spread;
          b2 = r2;
          b3 = r3;
        }
      }
      if (b2 < 0) continue;
      float t[8];
      make_identity(t, 8);
      if (calc_transform3(RefOf(m, s), CurOf(m, s), RefOf(m, b2), CurOf(m, b2), RefOf(m, b3),
                          CurOf(m, b3), t) <= 0)
        continue;
      const Score sc = ScoreHypothesis(t, m, s, b2, b3);
      std::copy(t, t + 8, &slots.trans[static_cast<size_t>(s) * 8]);
      slots.m2[s] = b2;
      slots.m3[s] = b3;
      slots.cntGood[s] = sc.count;
      slots.erreur[s] = sc.sum / sc.count;
      maxCntGood = std::max(maxCntGood, sc.count);
    }
    // The count starts at 2, so more than 4 means at least three matches beyond the sample agree
    // with the hypothesis.
    if (maxCntGood > 4) {
      const int seuil = static_cast<int>(0.8 * maxCntGood);
      // Room for seven starting transforms of six terms each for find_affine, filled from the
      // first good slots in rank order. Rows without a slot stay zero.
      std::vector<float> init(7 * 6, 0.0f);
      std::vector<char> in(static_cast<size_t>(maxMatches), 0);
      std::vector<int> dxr, dyr, dxc, dyc;
      int copied = 0;
      float bound = 999999;
      const float *provisional = nullptr;
      for (int s = 0; s < iterMax; ++s) {
        if (slots.cntGood[s] < seuil) continue;
        const float *t = &slots.trans[static_cast<size_t>(s) * 8];
        if (copied < 7) std::copy(t, t + 6, &init[static_cast<size_t>(copied++) * 6]);
        for (int r : {s, slots.m2[s], slots.m3[s]})
          if (!in[r]) {
            in[r] = 1;
            dxr.push_back(m.xr[r]);
            dyr.push_back(m.yr[r]);
            dxc.push_back(m.xc[r]);
            dyc.push_back(m.yc[r]);
          }
        if (slots.erreur[s] < bound) {
          bound = slots.erreur[s];
          // Points into slots.trans, which is not resized afterwards, so it stays valid until the
          // copy below.
          provisional = t;
        }
      }
      if (provisional && std::fabs(provisional[2]) / iMax <= 0.2f &&
          std::fabs(provisional[5]) / jMax <= 0.2f) {
        // The best hypothesis is the fallback: it stands unless find_affine returns 1, and counts
        // as found either way.
        std::copy(provisional, provisional + 6, result);
        float fitted[6];
        const int r = find_affine(6, static_cast<int>(dxr.size()), dxr.data(), dyr.data(),
                                  dxc.data(), dyc.data(), init.data(), fitted);
        if (r == -4) return -4;
        if (r == 1) std::copy(fitted, fitted + 6, result);
        *found = true;
      }
    }
  }
  std::copy(result, result + 6, subAffTrans);
  return iterMax;
}

}  // namespace vlalign

extern "C" {

// A qsort-style comparison that puts larger errors first. It returns 0 when either error is NaN.
VL_EXPORT int compareErrorRec(const void *p1, const void *p2) {
  const float a = static_cast<const ErrorRec *>(p1)->error;
  const float b = static_cast<const ErrorRec *>(p2)->error;
  if (a > b) return -1;
  if (b > a) return 1;
  return 0;
}

VL_EXPORT float find_at9(int iMax, int jMax, int cntMatch2, const int *keyXref,
                         const int *keyYref, const int *keyXcur, const int *keyYcur,
                         const float *matchDiff, float *subTrans, int nbProc,
                         const FindTransformData *transformData, int imgNum, int kMax,
                         float luminosity, int forceTransform, const float *bestOtherTransform,
                         int *retryTransform) {
  int dummy = 0;
  int *retry = retryTransform ? retryTransform : &dummy;
  *retry = 0;
  if (!subTrans) return -1;
  if (cntMatch2 > 0 && (!keyXref || !keyYref || !keyXcur || !keyYcur || !matchDiff)) {
    Identity8(subTrans);
    return -1;
  }
  // The result is built in locals and copied out at the end, so an exception leaves subTrans
  // untouched and the retry flag at 0.
  float out[8];
  int r = 0;
  float e;
  try {
    e = FindAt9(iMax, jMax, cntMatch2, keyXref, keyYref, keyXcur, keyYcur, matchDiff, out, nbProc,
                transformData, imgNum, kMax, luminosity, forceTransform, bestOtherTransform, &r);
  } catch (const std::bad_alloc &) {
    // -4 stands for lack of memory, distinct from -1 for an estimate that failed.
    return -4;
  } catch (...) {
    return -1;
  }
  std::copy(out, out + 8, subTrans);
  *retry = r;
  return e;
}

VL_EXPORT int find_at7(int iMax, int jMax, int cntMatch2, const int *keyXref, const int *keyYref,
                       const int *keyXcur, const int *keyYcur, const float *matchDiff,
                       float *subAffTrans) {
  if (!subAffTrans) return -1;
  if (cntMatch2 > 0 && (!keyXref || !keyYref || !keyXcur || !keyYcur || !matchDiff)) {
    make_identity(subAffTrans, 6);
    return 0;
  }
  return NoThrow([&] {
    bool found;
    return vlalign::FindAffine(iMax, jMax, cntMatch2, keyXref, keyYref, keyXcur, keyYcur,
                               matchDiff, subAffTrans, &found);
  });
}

// The residual callback for lmmin: x and y differences alternate in fvec, divided by 1000.
// Penalties multiply every residual, so the solver is pushed away from transforms that leave the
// guide or shear too much.
VL_EXPORT void evaluate_transform(const double *par, int m_dat, const void *data, double *fvec,
                                  int *info) {
  (void)info;
  const AllPoints *p = static_cast<const AllPoints *>(data);
  const int n = m_dat / 2;
  for (int i = 0; i < n; ++i) {
    const double x = p->xRef[i], y = p->yRef[i];
    // The perspective terms are stored 100000 times too large, which brings them closer in size to
    // the other parameters. par[6] = 2 at x = 1000 adds 0.02, so d is 1.02 when par[7] is 0.
    const double d = par[6] / 100000.0 * x + par[7] / 100000.0 * y + 1.0;
    fvec[2 * i] = (p->xCur[i] - (par[0] * x + par[1] * y + par[2]) / d) / 1000.0;
    fvec[2 * i + 1] = (p->yCur[i] - (par[3] * x + par[4] * y + par[5]) / d) / 1000.0;
  }
  if (m_dat % 2) fvec[m_dat - 1] = 0;
  double factor = 1;
  if (p->sampleTransform) {
    const float g =
        perspectTransformTooDifferentAmount(p->iMax, p->jMax, p->sampleTransform, par, 200, 1);
    // An excess of 50 over the guide's tolerance multiplies the residuals by 1.5.
    if (g > 0) factor *= g / 100.0 + 1.0;
  }
  float d[8], a[4];
  getPerspectTransformDiff(p->iMax, p->jMax, nullptr, par, &d[0], &d[1], &d[2], &d[3], &d[4],
                           &d[5], &d[6], &d[7], &a[0], &a[1], &a[2], &a[3]);
  float sum = 0;
  bool sheared = false;
  for (float v : a) {
    sum += std::fabs(v - 90);
    if (std::fabs(v - 90) > p->maxShear) sheared = true;
  }
  // Corner deviations of 1, 1, 2 and 2 with a maxShear of 1.5 give a factor of 16. The step is at
  // least tenfold once the limit is passed, which makes it a steep barrier.
  if (sheared) factor *= 10.0 + sum;
  if (factor != 1)
    for (int i = 0; i < m_dat; ++i) fvec[i] *= factor;
}

// Returns the index of the stored transform that best explains these matches, or -1 if none
// qualifies. Index 0, the current image, records with error -1 (the failure value of find_at9) and
// records whose matchXcur is set are passed over.
VL_EXPORT int mostSuitableTransform(int kMax, const FindTransformData *transformData,
                                    int currImage, int cntMatch2, const int *keyXref,
                                    const int *keyYref, const int *keyXcur, const int *keyYcur) {
  if (!transformData || cntMatch2 <= 0 || !keyXref || !keyYref || !keyXcur || !keyYcur) return -1;
  try {
    std::vector<float> e(static_cast<size_t>(cntMatch2));
    int best = -1;
    double bestAvg = 0;
    for (int k = 1; k < kMax; ++k) {
      const FindTransformData &rec = transformData[k];
      if (k == currImage || rec.transformError == -1.0f || rec.matchXcur) continue;
      for (int i = 0; i < cntMatch2; ++i) {
        float x, y;
        MapPerspectF(rec.transform, float(keyXref[i]), float(keyYref[i]), &x, &y);
        e[i] = Sq(keyXcur[i] - x) + Sq(keyYcur[i] - y);
      }
      const int n = std::min(5, cntMatch2);
      // Averaging just the five smallest squared errors keeps wrong matches from deciding the
      // choice. With fewer than five matches, all of them are used.
      std::partial_sort(e.begin(), e.begin() + n, e.end());
      double avg = 0;
      for (int i = 0; i < n; ++i) avg += e[i];
      avg /= n;
      // On equal averages the lower index stays.
      if (best < 0 || avg < bestAvg) {
        best = k;
        bestAvg = avg;
      }
    }
    return best;
  } catch (const std::bad_alloc &) {
    // Without scratch no rank can be judged.
    return -1;
  }
}

}  // extern "C"
