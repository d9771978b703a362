// Automatic noise profile: the smoothest 32 x 32 blocks among the darker and the brighter half of
// an 8-bit image give the noise level and the parameters derived from it.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "denoise_internal.h"

namespace vlnr {

namespace {

constexpr int kSpp = 3;
constexpr int kBlockSize = 32;
constexpr int kStride = 8;
// Taken from each half at most; it also sizes the fixed arrays in auto_profile.
constexpr int kFinalAnalyzeBlocks = 32;
constexpr int kAvgLowCutoff = 4;
constexpr int kAvgHighCutoff = 251;
// Cancels the factor recalcDeviations multiplies in, leaving the mean difference per pair of
// neighbours.
constexpr float kDeviationBaseSum = 5766.0f;  // 31 * 31 * 6
constexpr int kDeviationsToAnalyze = 4;
constexpr float kBrightnessWeight = 0.8f;

// The brighter a block, the more its variation counts (up to five times).
inline float BrightnessCorrected(float deviation, int average) {
  // The divisor runs from 1 at average 0 to 0.2 at 255, so it cannot reach zero for 8-bit
  // averages.
  return deviation / (1.0f - kBrightnessWeight * (float)average / 255.0f);
}

// Block lists as parallel arrays carved from the caller's scratch.
struct BlockList {
  size_t *posit;
  int *average;
  float *deviation;
  int count;
};

// Rounds the cursor up to the alignment of T, hands out count elements and moves the cursor behind
// them. The end of the scratch is not checked here: auto_profile_scratch has to account for every
// call.
template <typename T>
T *Carve(char *&cursor, size_t count) {
  uintptr_t p = reinterpret_cast<uintptr_t>(cursor);
  p = (p + alignof(T) - 1) & ~(uintptr_t)(alignof(T) - 1);
  cursor = reinterpret_cast<char *>(p + count * sizeof(T));
  return reinterpret_cast<T *>(p);
}

// Each list has room for n blocks but starts empty.
BlockList CarveList(char *&cursor, size_t n) {
  BlockList l;
  l.posit = Carve<size_t>(cursor, n);
  l.average = Carve<int>(cursor, n);
  l.deviation = Carve<float>(cursor, n);
  l.count = 0;
  return l;
}

// No capacity check: each source block is appended at most once, and every list can hold all
// blocks.
void Append(BlockList &dst, const BlockList &src, int i) {
  dst.posit[dst.count] = src.posit[i];
  dst.average[dst.count] = src.average[i];
  dst.deviation[dst.count] = src.deviation[i];
  dst.count++;
}

// Values ordered ascending with the index breaking ties; anything that is not a finite number
// sorts after every finite one. A strict weak ordering, whatever the values.
template <typename T>
struct ValueIndex {
  T value;
  int index;
};

template <typename T>
struct ValueIndexLess {
  // Comparing NaN directly would break the ordering std::sort needs. The values 3, NaN, 1, 3 come
  // out as indices 2, 0, 3, 1.
  bool operator()(const ValueIndex<T> &a, const ValueIndex<T> &b) const {
    bool fa = std::isfinite((double)a.value), fb = std::isfinite((double)b.value);
    if (fa != fb) return fa;
    if (fa && a.value != b.value) return a.value < b.value;
    return a.index < b.index;
  }
};

// Writes the sorted indices to ordre and leaves the values where they are. Returns 0, also for an
// empty list, or -4 when memory runs out, with ordre untouched.
template <typename T>
int OrderAscending(int kMax, const T *moy, int *ordre) {
  if (kMax <= 0) return 0;
  auto *pairs = static_cast<ValueIndex<T> *>(nr_malloc(sizeof(ValueIndex<T>) * (size_t)kMax));
  if (!pairs) return -4;
  for (int i = 0; i < kMax; i++) pairs[i] = ValueIndex<T>{moy[i], i};
  std::sort(pairs, pairs + kMax, ValueIndexLess<T>());
  for (int i = 0; i < kMax; i++) ordre[i] = pairs[i].index;
  nr_free(pairs);
  return 0;
}

}  // namespace

int iclassement2(int kMax, const int *moy, int *ordre) { return OrderAscending(kMax, moy, ordre); }

int fClassementCroissant2(int kMax, const float *moy, int *ordre) {
  return OrderAscending(kMax, moy, ordre);
}

// Must match what auto_profile carves. A 64 x 64 image has 4 blocks and needs 4 * 68 + 64 = 336
// bytes. Images smaller than one block give 0; partial blocks at the right and bottom are not
// counted.
size_t auto_profile_scratch(int wImage, int hImage) {
  if (wImage < kBlockSize || hImage < kBlockSize) return 0;
  size_t blocks = (size_t)(wImage / kBlockSize) * (size_t)(hImage / kBlockSize);
  // Four block lists of 16 bytes per block, one order array, alignment slack.
  return blocks * (4 * 16 + 4) + 64;
}

// Measures a block more finely than the survey: differences across three vertical and three
// horizontal lines, along their whole length. For 32 pixels the lines follow positions 7, 15 and
// 23, giving 2 * 32 * 3 * 3 = 576 pairs, which is s * 18.
float recalcDeviations(int wImage, int hImage, int rowStride, int blockSize, size_t positBlock,
                       const unsigned char *inImage) {
  const int s = blockSize;
  const int tests[3] = {s / 4 - 1, s / 2 - 1, 3 * s / 4 - 1};
  const unsigned char *block = inImage + positBlock;
  long deviationSum = 0;
  int clipCount = 0;
  auto pair = [&](int a, int b) {
    // Values at or next to the ends of the range may be clipped, which hides noise, so such pairs
    // are counted but not measured.
    if (a >= 254 || b >= 254 || a <= 1 || b <= 1) {
      clipCount++;
    } else {
      deviationSum += a > b ? a - b : b - a;
    }
  };
  for (int row = 0; row < s; row++) {
    const unsigned char *line = block + (size_t)row * rowStride;
    for (int k = 0; k < kSpp; k++)
      for (int t : tests) pair(line[t * kSpp + k], line[(t + 1) * kSpp + k]);
  }
  for (int col = 0; col < s; col++) {
    for (int k = 0; k < kSpp; k++)
      for (int t : tests)
        pair(block[(size_t)t * rowStride + col * kSpp + k],
             block[(size_t)(t + 1) * rowStride + col * kSpp + k]);
  }
  const float B = (float)(s * 18);
  // With every pair clipped the block has no measurable deviation.
  if (clipCount >= s * 18) return INFINITY;
  // The first factor makes up for skipped pairs: 288 of 576 clipped and a sum of 576 give 2 * 576
  // / 576 = 2 per measured pair, before the scaling by 31 * 31 * 6.
  return (B / (B - (float)clipCount)) * (float)deviationSum / B * (float)(s - 1) * (float)(s - 1) *
         6.0f;
}

// work must hold auto_profile_scratch bytes. Returns the noise level as an integer, -2 when the
// input is unusable or has no measurable block, -3 when the blocks do not split into two halves,
// -4 when memory runs out. nrParams is changed only on success.
int auto_profile(int wImage, int hImage, int rowStride, float *nrParams, char *work,
                 const unsigned char *inImage) {
  if (!nrParams || !work || !inImage || wImage <= 0 || hImage <= 0) return -2;
  const int blocksHoriz = wImage / kBlockSize, blocksVert = hImage / kBlockSize;
  const int blocksTotal = blocksHoriz * blocksVert;
  if (blocksTotal == 0) return -2;

  char *cursor = work;
  BlockList all = CarveList(cursor, (size_t)blocksTotal);
  BlockList filtered = CarveList(cursor, (size_t)blocksTotal);
  BlockList shadows = CarveList(cursor, (size_t)blocksTotal);
  BlockList highlights = CarveList(cursor, (size_t)blocksTotal);
  int *listOrder = Carve<int>(cursor, (size_t)blocksTotal);

  // Survey: 16 points per block, each with its right and lower neighbour.
  for (int bx = 0; bx < blocksHoriz; bx++) {
    for (int by = 0; by < blocksVert; by++) {
      // A byte offset; rowStride counts bytes, so padded rows work.
      const size_t start = ((size_t)by * rowStride + (size_t)bx * kSpp) * kBlockSize;
      int sum[kSpp] = {0, 0, 0}, dev[kSpp] = {0, 0, 0};
      int clipCount = 0, sampleCount = 0;
      for (int iy = 0; iy < kBlockSize; iy += kStride) {
        for (int ix = 0; ix < kBlockSize; ix += kStride) {
          const unsigned char *px = inImage + start + (size_t)iy * rowStride + (size_t)ix * kSpp;
          for (int k = 0; k < kSpp; k++) {
            const int v = px[k], r = px[k + kSpp], b = px[k + rowStride];
            sum[k] += v;
            // A clipped centre spoils both of its pairs, a clipped neighbour only one.
            if (v == 0 || v == 255) {
              clipCount += 2;
            } else {
              if (r == 0 || r == 255) clipCount++;
              else dev[k] += std::abs(v - r);
              if (b == 0 || b == 255) clipCount++;
              else dev[k] += std::abs(v - b);
            }
            sampleCount++;
          }
        }
      }
      // With 48 samples B is 288, while clipCount reaches 96 at most, so the division below cannot
      // hit zero.
      const int B = sampleCount * 2 * 3;
      int avgSum = 0, devSum = 0;
      for (int k = 0; k < kSpp; k++) {
        avgSum += sum[k] / (sampleCount / 3);
        devSum += dev[k] * B / (B - clipCount);
      }
      const int idx = by * blocksHoriz + bx;
      all.posit[idx] = start;
      all.deviation[idx] = (float)devSum;
      // A block without any variation gets average 0, falls under the low cutoff and is dropped;
      // otherwise flat or fully clipped areas would pass as noise-free.
      all.average[idx] = devSum == 0 ? 0 : avgSum / 3;
    }
  }
  all.count = blocksTotal;
  for (int i = 0; i < blocksTotal; i++)
    all.deviation[i] = BrightnessCorrected(all.deviation[i], all.average[i]);

  for (int i = 0; i < blocksTotal; i++)
    if (all.average[i] >= kAvgLowCutoff && all.average[i] <= kAvgHighCutoff) Append(filtered, all, i);
  if (filtered.count == 0) return -2;

  // The filtered order array is the one allocation of the profile.
  int *order = static_cast<int *>(nr_malloc(sizeof(int) * (size_t)filtered.count));
  if (!order) return -4;
  if (iclassement2(filtered.count, filtered.average, order) < 0) {
    nr_free(order);
    return -4;
  }
  // The median brightness. Blocks equal to it go to the highlights, so that half is never empty,
  // but the shadows are when at least half of the blocks share the lowest average. Averages 10,
  // 20, 20, 90 split into one and three.
  const int midpoint = filtered.average[order[filtered.count / 2]];
  nr_free(order);
  for (int i = 0; i < filtered.count; i++) {
    if (filtered.average[i] < midpoint) Append(shadows, filtered, i);
    else Append(highlights, filtered, i);
  }
  if (shadows.count == 0 || highlights.count == 0) return -3;

  // The same number from both halves, so neither dominates the candidates.
  const int numToAnalyze = std::min(std::min(shadows.count, highlights.count), kFinalAnalyzeBlocks);
  float combinedDev[2 * kFinalAnalyzeBlocks];
  int combinedCount = 0;
  for (BlockList *list : {&shadows, &highlights}) {
    if (fClassementCroissant2(list->count, list->deviation, listOrder) < 0) return -4;
    // The order is ascending, so these are the smoothest blocks of the half.
    for (int n = 0; n < numToAnalyze; n++) {
      const int i = listOrder[n];
      float d = recalcDeviations(wImage, hImage, rowStride, kBlockSize, list->posit[i], inImage);
      d = BrightnessCorrected(d, list->average[i]) / kDeviationBaseSum;
      // A block whose pairs were all clipped says nothing about the noise.
      if (std::isfinite(d)) combinedDev[combinedCount++] = d;
    }
  }
  if (combinedCount == 0) return -2;
  int combinedOrder[2 * kFinalAnalyzeBlocks];
  if (fClassementCroissant2(combinedCount, combinedDev, combinedOrder) < 0) return -4;
  // Only the lowest few count, since a higher deviation may be picture detail instead of noise.
  const int nAvg = std::min(kDeviationsToAnalyze, combinedCount);
  float deviationAvg = 0;
  for (int n = 0; n < nAvg; n++) deviationAvg += combinedDev[combinedOrder[n]];
  deviationAvg /= (float)nAvg;

  // A mean deviation of 1 gives 20; anything below about 0.86 ends at the floor of 15.
  float noiseLevel = std::max(deviationAvg * 35.0f - 15.0f, 15.0f);
  // On entry nrParams[0] can act as a strength: 0.5 halves the level, 1 keeps it and 1.5 doubles
  // it. Values outside that range, such as the default from nr_def or the result of an earlier
  // run, are ignored.
  if (nrParams[0] >= 0.5f && nrParams[0] <= 1.5f)
    noiseLevel = noiseLevel * std::exp2(2.0f * (nrParams[0] - 1.0f));

  nrParams[0] = noiseLevel;
  // Grows more negative with noise: a level of 45 gives -0.2, and the limit of -0.5 is reached at
  // 150. calcParams turns it into a chroma mix above 1.
  nrParams[7] = std::min(std::max(noiseLevel * -0.0028571428f - 0.0714285714f, -0.5f), 0.0f);
  nrParams[17] = 100.0f;
  nrParams[18] = std::min(std::max(2.0f * noiseLevel + 45.0f, 0.0f), 155.0f);
  // Truncated for the return value; nrParams[0] keeps the fraction.
  return (int)noiseLevel;
}

}  // namespace vlnr
