// Pairs the keys of a reference set with those of a current set within a window of expected
// shift and scale, by descriptor distance with a ratio test, one pair per current key, best
// pairs first.
#include <algorithm>
#include <numeric>
#include <vector>

#include "align_internal.h"
#include "nothrow.h"

namespace {

// Turns two sets of described keys into a list of matched coordinates. FindPairs lets Candidates
// choose at most one reference key per current key, has Best rank these by descriptor distance and
// copies the coordinates of the leading ones out. KeyView gives KeySets and the plain arrays of
// the C interface the same form, so MatchKeySets and find_paires share this path. Candidates
// leaves its inner scan early, so the order of the current keys affects the result.
constexpr int kVarS = 50;
constexpr int kMatchMax = 100000;
// Start value meaning that no distance has been found. Squared distances between unit descriptors
// do not exceed 4, apart from rounding.
constexpr float kNone = 1e8f;

// ref and cur are indices into the two key views, and dist is a squared distance.
struct Candidate {
  int ref, cur;
  float dist, ratio;
};

// Borrowed pointers only: the arrays must outlive the view. d holds kDescrLen floats per key.
struct KeyView {
  int count;
  const int *x, *y, *s;
  const float *d;
};

// Candidates of the ratio test, one per current key.
void Candidates(int maxShiftX, int maxShiftY, const KeyView &ref, const KeyView &cur,
                std::vector<Candidate> *cands) {
  // For each current key its position in cands, or -1 while no reference key has claimed it.
  std::vector<int> byCur(static_cast<size_t>(cur.count), -1);
  for (int r = 0; r < ref.count && static_cast<int>(cands->size()) < kMatchMax; ++r) {
    // The sign of s tells dark from bright blobs, so the window also separates strong opposites: a
    // reference at 40 accepts -10 to 90 and rejects -40.
    const int sMin = ref.s[r] - kVarS, sMax = ref.s[r] + kVarS;
    float best = kNone, second = kNone;
    int bestIndex = 0;
    for (int c = 0; c < cur.count; ++c) {
      if (cur.s[c] < sMin) continue;
      // The current keys come in raster order; the scan of this reference key ends at the
      // first key beyond the scale window as well as at the first row beyond the shift window.
      if (cur.s[c] > sMax) break;
      if (cur.y[c] < ref.y[r] - maxShiftY) continue;
      if (cur.y[c] > ref.y[r] + maxShiftY) break;
      if (cur.x[c] < ref.x[r] - maxShiftX || cur.x[c] > ref.x[r] + maxShiftX) continue;
      float d;
      descr_diff5(ref.d, r * vlalign::kDescrLen, cur.d, c * vlalign::kDescrLen,
                  vlalign::kDescrLen, &d);
      if (d < best) {
        second = best;
        best = d;
        bestIndex = c;
      }
    }
    // As a float 99999999.0f rounds to the same value as kNone, neighbouring floats being 8 apart
    // there, so this catches an untouched start value.
    if (best >= 99999999.0f) continue;
    float ratio = 0;
    if (second < 99999999.0f) {
      ratio = second == 0 ? 0.0f : best / second;
      if (ratio > 0.4f) continue;
    }
    const int prev = byCur[bestIndex];
    if (prev >= 0) {
      // A current key claimed twice goes to the closer reference key, and on equal distance to the
      // earlier one. The entry is replaced in place, so the indices in byCur stay valid.
      Candidate &c = (*cands)[prev];
      if (c.dist > best) {
        c.ref = r;
        c.dist = best;
        c.ratio = ratio;
      }
      continue;
    }
    byCur[bestIndex] = static_cast<int>(cands->size());
    cands->push_back(Candidate{r, bestIndex, best, ratio});
  }
}

// The count best candidates (smallest distance, earlier first on ties), best first.
std::vector<int> Best(const std::vector<Candidate> &cands, int count) {
  std::vector<int> idx(cands.size());
  std::iota(idx.begin(), idx.end(), 0);
  // partial_sort is not stable, so the index decides ties and makes the order reproducible. count
  // must not exceed the number of candidates.
  std::partial_sort(idx.begin(), idx.begin() + count, idx.end(), [&](int a, int b) {
    return cands[a].dist < cands[b].dist || (cands[a].dist == cands[b].dist && a < b);
  });
  idx.resize(count);
  return idx;
}

int FindPairs(int maxMatches, int maxShiftX, int maxShiftY, const KeyView &ref,
              const KeyView &cur, int *mxr, int *myr, int *mxc, int *myc, float *mdiff) {
  if (maxMatches <= 0 || ref.count <= 0 || cur.count <= 0) return 0;
  std::vector<Candidate> cands;
  // There is at most one candidate per current key, so this reservation is enough for the whole
  // list.
  cands.reserve(static_cast<size_t>(std::min(cur.count, kMatchMax)));
  Candidates(maxShiftX, maxShiftY, ref, cur, &cands);
  const int count = std::min(maxMatches, static_cast<int>(cands.size()));
  const std::vector<int> order = Best(cands, count);
  for (int i = 0; i < count; ++i) {
    const Candidate &c = cands[order[i]];
    mxr[i] = ref.x[c.ref];
    myr[i] = ref.y[c.ref];
    mxc[i] = cur.x[c.cur];
    myc[i] = cur.y[c.cur];
    mdiff[i] = c.dist;
  }
  return count;
}

// The view goes stale as soon as the set's vectors are resized.
KeyView View(const vlalign::KeySet &k) { return KeyView{k.count, k.x.data(), k.y.data(), k.s.data(), k.d.data()}; }

}  // namespace

namespace vlalign {

// Unlike KeySet::Reserve this sets the exact size and can shrink the arrays; count is not
// adjusted, so n should not be below it.
void MatchList::Reserve(int n) {
  const size_t k = static_cast<size_t>(std::max(n, 0));
  xRef.resize(k);
  yRef.resize(k);
  xCur.resize(k);
  yCur.resize(k);
  diff.resize(k);
}

int MatchKeySets(int room, int maxShiftX, int maxShiftY, const KeySet &ref, const KeySet &cur,
                 MatchList *list) {
  if (room <= 0) return 0;
  // New pairs are appended after the ones already listed. The element addresses are taken only
  // after this resize, which may move the arrays, and room > 0 guarantees that index c exists.
  list->Reserve(list->count + room);
  const int c = list->count;
  const int n = FindPairs(room, maxShiftX, maxShiftY, View(ref), View(cur), &list->xRef[c],
                          &list->yRef[c], &list->xCur[c], &list->yCur[c], &list->diff[c]);
  if (n > 0) list->count += n;
  return n;
}

}  // namespace vlalign

extern "C" {

VL_EXPORT int descr_diff5(const float *pDescr1, int posit1, const float *pDescr2, int posit2,
                          int dim, float *matchDiff) {
  float s = 0;
  for (int i = 0; i < dim; ++i) {
    // The positions are offsets in floats. The sum stays squared, since a root would not change
    // the order: differences of 0.3 and 0.4 give 0.25.
    const float d = pDescr1[posit1 + i] - pDescr2[posit2 + i];
    s += d * d;
  }
  *matchDiff = s;
  return dim;
}

VL_EXPORT int find_paires(int maxMatches, int maxShiftX, int maxShiftY, int cntKeyRef,
                          const int *keyXref, const int *keyYref, const int *keySref,
                          const float *keyDref, int cntKeyCur, const int *keyXcur,
                          const int *keyYcur, const int *keyScur, const float *keyDcur,
                          int *matchXref, int *matchYref, int *matchXcur, int *matchYcur,
                          float *tileMatchDiff) {
  // The lambda holds the part that can throw, as FindPairs allocates vectors. The match arrays
  // need room for maxMatches entries.
  return NoThrow([&] {
    return FindPairs(maxMatches, maxShiftX, maxShiftY,
                     KeyView{cntKeyRef, keyXref, keyYref, keySref, keyDref},
                     KeyView{cntKeyCur, keyXcur, keyYcur, keyScur, keyDcur}, matchXref,
                     matchYref, matchXcur, matchYcur, tileMatchDiff);
  });
}

}  // extern "C"
