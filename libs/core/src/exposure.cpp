// Exposure values of a bracketed set and the orderings the merge and the ghost detection need.
#include "vantelo-core.h"

#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "exposure_internal.h"

namespace {

// One 8-bit level of a sample: the value itself for 8-bit data, the high byte for 16-bit data.
inline unsigned Level8(const unsigned char *base, size_t index, int bps) {
  if (bps == 8) return base[index];
  uint16_t w;
  // The index counts samples, so it is doubled to reach the byte position; the copy also lets a
  // 16-bit sample start at an odd address.
  std::memcpy(&w, base + 2 * index, sizeof w);
  return w >> 8;
}

// Truncation toward zero of a record field, saturated to the int range (NaN counts as 0).
inline int TruncField(float v) {
  // NaN differs from itself, so this catches it before the cast, whose result is undefined for NaN
  // and for values outside the int range.
  if (!(v == v)) return 0;
  // As a float this limit rounds up to 2147483648, so the comparison catches the first float an
  // int cannot hold.
  if (v >= 2147483647.0f) return INT_MAX;
  if (v <= -2147483648.0f) return INT_MIN;
  return static_cast<int>(v);
}

// Trace lines of new_bad_guess_ev; kept in one place so their texts stay exactly as they are.
void Trace(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vprintf(fmt, ap);
  va_end(ap);
}

// Percentile bin: the first bin whose running total exceeds the threshold, 256 when none does.
int PercentileBin(const int64_t *hist, int64_t threshold) {
  int64_t run = 0;
  for (int b = 0; b < 256; ++b) {
    run += hist[b];
    // The comparison is strict: a total equal to the threshold does not end the search, and an
    // empty histogram gives 256 even for a threshold of 0.
    if (run > threshold) return b;
  }
  return 256;
}

}  // namespace

namespace vl_internal {

// Ranks brackets from the largest code to the smallest (ties: lower index first); brackets with a
// negative code follow in ascending index order. Returns the number of brackets with a negative
// code (those the selection could not place).
int RankByCode(int count, const int *codes, int *rank) {
  // Each round selects the largest unplaced code, and the strict comparison leaves ties with the
  // lower index. Codes {5, -1, 5, 9} give rank {3, 0, 2, 1} and a return value of 1.
  std::vector<char> taken(count, 0);
  int placed = 0;
  for (; placed < count; ++placed) {
    int best = -1;
    for (int k = 0; k < count; ++k)
      if (!taken[k] && codes[k] >= 0 && (best < 0 || codes[k] > codes[best])) best = k;
    if (best < 0) break;
    taken[best] = 1;
    rank[placed] = best;
  }
  const int missing = count - placed;
  for (int k = 0; k < count && placed < count; ++k)
    if (!taken[k]) rank[placed++] = k;
  return missing;
}

int BrightnessCode(const int64_t *hist, float pixels) {
  // The three kinds of code do not overlap, so larger still means brighter across them: dark
  // images get a bare bin of at most 256, ordinary ones 1280 to 64512, bright ones 65536 and up.
  const int med = PercentileBin(hist, static_cast<int>(0.5f * pixels));
  if (med == 256) return 65536 + PercentileBin(hist, static_cast<int64_t>(0.17f * pixels));
  if (med > 4) {
    const int code = med * 256;
    // 64512 is 252 * 256, so a median bin of 252 keeps its code, while 253 moves to the bright
    // range and is told apart by its 17th-percentile bin.
    return code > 64512 ? 65536 + PercentileBin(hist, static_cast<int64_t>(0.17f * pixels)) : code;
  }
  return PercentileBin(hist, static_cast<int64_t>(0.95f * pixels));
}

void FillSlopeTable(float *slope) {
  static const int kIndex[9] = {0, 2048, 3584, 15360, 23040, 32000, 40960, 48640, 65280};
  static const float kSlope[9] = {1.1f, 1.2f, 1.3f, 1.5f, 1.8f, 2.3f, 3.3f, 4.7f, 6.0f};
  for (int p = 0; p < 8; ++p) {
    const int a = kIndex[p], b = kIndex[p + 1];
    const float sa = kSlope[p], sb = kSlope[p + 1];
    // Linear interpolation between control points; entry 1024 becomes 1.1 + 1024 * 0.1 / 2048 =
    // 1.15. The end point is left to the next segment, so the last one is set after the loop.
    for (int t = a; t < b; ++t) slope[t] = sa + static_cast<float>(t - a) * (sb - sa) / static_cast<float>(b - a);
  }
  slope[65280] = 6.0f;
  // Codes above the last control point belong to the overexposed range, which the median ratio
  // says nothing about: no step there.
  for (int t = 65281; t < 65536; ++t) slope[t] = 0.0f;
}

bool ValidFactors(int count, const float *ev) {
  // Written as a negated comparison so that NaN is refused along with zero and negative factors.
  for (int k = 0; k < count; ++k)
    if (!(ev[k] > 0.0f) || !std::isfinite(ev[k])) return false;
  return true;
}

}  // namespace vl_internal

extern "C" VL_EXPORT int get_ev(int count, float *records) {
  return NoThrow([&]() -> int {
    if (count < 1 || !records) return 1;
    // The factors go back into the front of the records array itself, so they are collected here
    // until all records have been read. A second call on the same array would take factors for
    // record fields.
    std::vector<float> factors(count);
    for (int k = 0; k < count; ++k) {
      const float *r = records + 7 * static_cast<size_t>(k);
      const int tNum = TruncField(r[0]), tDen = TruncField(r[1]);
      const int fNum = TruncField(r[2]), fDen = TruncField(r[3]);
      const int evMilli = TruncField(r[4]), iso = TruncField(r[5]);
      // Three cases: a usable time fraction gives the full formula, a zero denominator with a
      // nonzero numerator gives 0, and a fraction of 0/0 falls back to field 4. The fields are
      // already truncated, so a denominator of 0.5 counts as zero.
      if (tDen != 0) {
        const float t = static_cast<float>(tNum) / static_cast<float>(tDen);
        // Default when the aperture fraction is incomplete, equal to n = 8 in the formula below.
        float apertureTerm = 1.0f / 64.0f;
        if (fNum != 0 && fDen != 0) {
          const float n = static_cast<float>(fNum) / static_cast<float>(fDen);
          apertureTerm = 1.0f / (n * n);
        }
        const float isoTerm = iso != 0 ? static_cast<float>(iso) : 100.0f;
        // A time of 1/100 with n = 8 and iso 100 gives 0.01 * 20.64516 / 64 * 100, about 0.323.
        factors[k] = t * 20.64516f * apertureTerm * isoTerm;
      } else if (tNum != 0) {
        // ValidFactors refuses this 0, so it marks a bracket without a usable exposure.
        factors[k] = 0.0f;
      } else {
        // Field 4 is in thousandths of a stop: 1500 gives 2^1.5, about 2.83.
        factors[k] = static_cast<float>(std::pow(2.0, evMilli * 0.001));
      }
    }
    std::memcpy(records, factors.data(), sizeof(float) * count);
    return 1;
  });
}

extern "C" VL_EXPORT int guess_ev(int mode, int count, int *codes, float *ev, float spacing) {
  return NoThrow([&]() -> int {
    if (count < 1 || !codes || !ev) return 0;
    std::vector<int> rank(count);
    vl_internal::RankByCode(count, codes, rank.data());
    // The bracket at this rank is the reference, with 0 stops; with 4 brackets it is rank 2, the
    // darker of the middle pair.
    const int m = count / 2;

    // A known spacing replaces the estimate, and mode is then ignored. Three brackets spaced 2
    // stops apart get 4, 1 and 0.25 from brightest to darkest. Zero, negative and NaN spacings go
    // on to the estimate.
    if (spacing > 0.0f) {
      for (int i = 0; i < count; ++i)
        ev[rank[i]] = static_cast<float>(std::pow(2.0, static_cast<double>((m - i) * spacing)));
      return count;
    }

    std::vector<float> slope(65536);
    vl_internal::FillSlopeTable(slope.data());
    // The logarithms below need positive codes. This must follow the ranking, which recognises
    // unplaced brackets by their negative code, and it changes the caller's array.
    for (int k = 0; k < count; ++k)
      if (codes[k] <= 0) codes[k] = 1;
    std::vector<float> c(count);
    for (int i = 0; i < count; ++i) {
      float v = static_cast<float>(codes[rank[i]]);
      // The cap keeps the average of two neighbours a valid index into the slope table; the
      // caller's codes stay uncapped.
      c[i] = v > 65535.0f ? 65535.0f : v;
    }

    std::vector<float> evs(count, 0.0f);
    evs[m] = 0.0f;
    for (int i = m + 1; i < count; ++i) {
      const int idx = static_cast<int>((c[i - 1] + c[i]) / 2.0f);
      // 1.442695 is 1 / ln 2, so the logarithm counts stops. Codes 20480 and 10240 average 15360,
      // where the slope is 1.5; their ratio is one stop, so the darker bracket lands 1.5 stops
      // lower.
      const double step = static_cast<double>(slope[idx]) * 1.442695 * std::log(static_cast<double>(c[i - 1]) / c[i]);
      evs[i] = static_cast<float>(static_cast<double>(evs[i - 1]) - step);
    }
    // Walks from the reference towards the brighter brackets. The ratio is at most 1 here, so the
    // step is zero or negative and subtracting it raises the value.
    for (int i = m - 1; i >= 0; --i) {
      const int idx = static_cast<int>((c[i] + c[i + 1]) / 2.0f);
      const double step = static_cast<double>(slope[idx]) * 1.442695 * std::log(static_cast<double>(c[i + 1]) / c[i]);
      evs[i] = static_cast<float>(static_cast<double>(evs[i + 1]) - step);
    }

    // Mode 0 returns linear factors indexed by bracket. Other modes return whole stops in rank
    // order and overwrite codes with the ranking, so ev[i] belongs to bracket codes[i].
    if (mode == 0) {
      for (int i = 0; i < count; ++i) ev[rank[i]] = static_cast<float>(std::pow(2.0, static_cast<double>(evs[i])));
    } else {
      for (int i = 0; i < count; ++i) {
        ev[i] = std::round(evs[i]);  // halves away from zero
        codes[i] = rank[i];
      }
    }
    return count;
  });
}

extern "C" VL_EXPORT int new_bad_guess_ev(int mode, int count, int *codes, float *ev, float spacing) {
  return NoThrow([&]() -> int {
    if (count < 1 || !codes || !ev) return 0;
    std::vector<int> rank(count);
    const int repeats = vl_internal::RankByCode(count, codes, rank.data());
    Trace("guess_ev before found: %d\n", repeats);
    if (repeats > 0) {
      Trace("guess_ev after calloc\n");
      // Only traces, one pair of lines per bracket with a negative code; the ranking already holds
      // these brackets at its end.
      for (int i = count - repeats; i < count; ++i) {
        Trace("guess_ev manque\n");
        Trace("guess_ev after manque\n");
      }
    }
    const int m = count / 2;
    Trace("guess_ev before EV=%d\n", TruncField(spacing));
    if (spacing > 0.0f) {
      for (int i = 0; i < count; ++i) {
        Trace("guess_ev k=%d\n", i);
        ev[rank[i]] = static_cast<float>(std::pow(2.0, static_cast<double>((m - i) * spacing)));
      }
      return count;
    }

    std::vector<float> slope(65536);
    vl_internal::FillSlopeTable(slope.data());
    std::vector<float> c(count);
    // Unlike guess_ev, this takes the codes as they are, with no lower or upper limit, and never
    // writes to the caller's array.
    for (int i = 0; i < count; ++i) c[i] = static_cast<float>(codes[rank[i]]);

    std::vector<float> evs(count, 0.0f);
    for (int i = m + 1; i < count; ++i) {
      // The mask keeps the index inside the 65536-entry table when the average exceeds 65535:
      // 65600 reads entry 64.
      const int idx = static_cast<int>(static_cast<int64_t>((c[i - 1] + c[i]) / 2.0f) & 0xFFFF);
      Trace("guess_evkm k=%d\n", i);
      Trace("moy1=%d\n", codes[rank[i - 1]]);
      Trace("moy2=%d\n", codes[rank[i - 1]]);
      Trace("moy3=%d\n", idx);
      Trace("moy3=%d\n", TruncField(slope[idx]));
      const double step = static_cast<double>(slope[idx]) * 1.442695 * std::log(static_cast<double>(c[i - 1]) / c[i]);
      evs[i] = static_cast<float>(static_cast<double>(evs[i - 1]) - step);
    }
    for (int i = m - 1; i >= 0; --i) {
      const int idx = static_cast<int>(static_cast<int64_t>((c[i] + c[i + 1]) / 2.0f) & 0xFFFF);
      Trace("guess_evkm1 k=%d\n", i);
      const double step = static_cast<double>(slope[idx]) * 1.442695 * std::log(static_cast<double>(c[i + 1]) / c[i]);
      evs[i] = static_cast<float>(static_cast<double>(evs[i + 1]) - step);
    }
    for (int i = 0; i < count; ++i) {
      if (mode == 0) {
        Trace("guess_evkm2 k=%d\n", i);
        ev[rank[i]] = static_cast<float>(std::pow(2.0, static_cast<double>(evs[i])));
      } else {
        Trace("guess_evkm3 k=%d\n", i);
        // These stops are unrounded and in rank order, and the ranking is not handed back; a
        // caller needing the bracket indices must rank the codes itself.
        ev[i] = evs[i];
      }
    }
    return count;
  });
}

extern "C" VL_EXPORT int mediane_images(int count, int width, int height, int rowStride, int spp, int bps,
                                        const unsigned char *data, int *codes) {
  const float pixels = static_cast<float>(width) * static_cast<float>(height);
  // Half the pixel count is the return value on every path, including refused arguments, so it
  // does not signal success.
  const int half = static_cast<int>(0.5f * pixels);
  if (count < 1 || !codes) return half;

  int gi = (spp - 1) / 2, bi = spp - 1;
  // With four samples the last is left out of the luminance; with two, only the first is used.
  if (spp == 4) gi = 1, bi = 2;
  if (spp == 2) gi = 0, bi = 0;
  // Rows are located through the row stride (never closer together than one row of pixels),
  // so that a padded buffer is read correctly and a short stride cannot make images overlap.
  const int64_t rowLen = static_cast<int64_t>(width) * spp;
  // Counted in samples, not bytes, because Level8 does the scaling for 16-bit data. A rowStride of
  // 0 therefore means tightly packed rows.
  const int64_t stride = rowStride > rowLen ? rowStride : rowLen;
  const bool readable = data && width > 0 && height > 0 && spp > 0 && (bps == 8 || bps == 16);

  // Null data with a positive size leaves the histogram empty, so that bracket gets 65536 + 256 =
  // 65792.
  for (int k = 0; k < count; ++k) {
    int64_t hist[256] = {0};
    if (readable) {
      for (int y = 0; y < height; ++y) {
        const size_t rowStart = (static_cast<size_t>(k) * height + y) * static_cast<size_t>(stride);
        for (int x = 0; x < width; ++x) {
          const size_t p = rowStart + static_cast<size_t>(x) * spp;
          const unsigned r = Level8(data, p, bps), g = Level8(data, p + gi, bps), b = Level8(data, p + bi, bps);
          // The weights add up to 256, so the shifted sum stays within 0 to 255 and inside the
          // histogram.
          ++hist[(54 * r + 183 * g + 19 * b) >> 8];
        }
      }
    }
    codes[k] = vl_internal::BrightnessCode(hist, pixels);
  }
  return half;
}

extern "C" VL_EXPORT int fClassementCroissant(int count, const float *values, int *order) {
  return NoThrow([&]() -> int {
    if (count <= 0 || !values || !order) return 0;
    std::vector<char> taken(count, 0);
    std::vector<int> seq;
    seq.reserve(count);
    for (;;) {
      // Picks the largest value each round, then writes the sequence backwards to get ascending
      // order. NaN and values of -99999999 or less are never picked, so they end up first: {3, 1,
      // NaN, 2} gives {2, 1, 3, 0}. Equal values come out with the higher index first.
      int best = -1;
      for (int k = 0; k < count; ++k)
        if (!taken[k] && values[k] > -99999999.0f && (best < 0 || values[k] > values[best])) best = k;
      if (best < 0) break;
      taken[best] = 1;
      seq.push_back(best);
    }
    for (int k = 0; k < count; ++k)
      if (!taken[k]) seq.push_back(k);
    for (int i = 0; i < count; ++i) order[i] = seq[count - 1 - i];
    return count;
  });
}

extern "C" VL_EXPORT int classementImages(int count, int width, int height, int spp, int bps,
                                          const unsigned char *data, int *codes, int *order) {
  return NoThrow([&]() -> int {
    if (count <= 0) return 0;
    if (!codes || !order) return VL_ERR_MEMORY;
    // Double holds pixel counts exactly where float stops doing so, above 2^24. The codes can thus
    // differ slightly from those of mediane_images.
    const double pixels = static_cast<double>(width) * static_cast<double>(height);
    const int64_t threshHalf = static_cast<int64_t>(0.5 * pixels);
    const int64_t thresh95 = static_cast<int64_t>(0.95 * pixels);
    // Samples 0, 1 and 2; a pixel of fewer samples is read within itself only.
    const int gi = spp > 1 ? 1 : 0, bi = spp > 2 ? 2 : spp - 1;
    const bool readable = data && width > 0 && height > 0 && spp > 0 && (bps == 8 || bps == 16);
    // Length in samples; images and rows must follow each other without padding, as there is no
    // stride argument.
    const size_t imageLen = readable ? static_cast<size_t>(width) * height * spp : 0;
    for (int k = 0; k < count; ++k) {
      int64_t hist[256] = {0};
      if (readable) {
        const size_t base = k * imageLen;
        for (size_t p = base; p < base + imageLen; p += spp) {
          const unsigned r = Level8(data, p, bps), g = Level8(data, p + gi, bps), b = Level8(data, p + bi, bps);
          ++hist[(54 * r + 183 * g + 19 * b) >> 8];
        }
      }
      const int med = PercentileBin(hist, threshHalf);
      int code;
      // A readable image always has a bin above the half threshold, so 65536 stands for one that
      // could not be read. There is no 17th-percentile step here: a median bin of 255 gives 65280.
      if (med == 256) code = 65536;
      else if (med > 4) code = med * 256;
      else code = PercentileBin(hist, thresh95);
      codes[k] = code;
    }
    // Fills order from brightest to darkest. The returned count can be dropped because no code
    // computed above is negative.
    vl_internal::RankByCode(count, codes, order);
    return count;
  });
}

extern "C" VL_EXPORT int overexposureLevel(int count, int width, int height, int spp, int bps,
                                           const unsigned char *data, int *counts) {
  if (count < 1 || !counts) return 0;
  const bool readable = data && width > 0 && height > 0 && spp > 0 && (bps == 8 || bps == 16);
  const size_t imageLen = readable ? static_cast<size_t>(width) * height * spp : 0;
  const int gi = (spp - 1) / 2, bi = spp - 1;
  for (int k = 0; k < count; ++k) {
    int n = 0;
    if (readable) {
      const size_t base = k * imageLen;
      for (size_t p = base; p < base + imageLen; p += spp) {
        if (bps == 8) {
          // A pixel counts only when all three samples exceed the limit; a level of exactly 250
          // does not.
          n += data[p] > 250 && data[p + gi] > 250 && data[p + bi] > 250;
        } else {
          uint16_t r, g, b;
          std::memcpy(&r, data + 2 * p, 2);
          std::memcpy(&g, data + 2 * (p + gi), 2);
          std::memcpy(&b, data + 2 * (p + bi), 2);
          // 64000 is 250 * 256, the 8-bit limit on the 16-bit scale.
          n += r > 64000 && g > 64000 && b > 64000;
        }
      }
    }
    counts[k] = n;
  }
  return count;
}

extern "C" VL_EXPORT int constant_exif(int *setValues, const int *bracketValues) {
  if (!setValues || !bracketValues) return 1;
  // Called once per bracket on the same setValues, this leaves only what the brackets share; a
  // zeroed entry stays zero. The pair is compared number by number, so 1/2 and 2/4 count as
  // different. Entry 4 is not touched.
  if (setValues[0] != bracketValues[0] || setValues[1] != bracketValues[1]) setValues[0] = setValues[1] = 0;
  if (setValues[2] != bracketValues[2] || setValues[3] != bracketValues[3]) setValues[2] = setValues[3] = 0;
  if (setValues[5] != bracketValues[5]) setValues[5] = 0;
  return 1;
}

extern "C" VL_EXPORT int rempliPenteExposition(float *table) {
  static const int kIndex[14] = {0, 10240, 15360, 20480, 23040, 25600, 28160,
                                 46080, 51200, 56320, 58880, 61440, 64000, 65280};
  static const float kValue[14] = {0.4f, 0.5f, 0.75f, 1.0f, 1.1f, 1.25f, 1.333f,
                                   0.1f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  // 13 is the number of segments, returned with or without a table.
  if (!table) return 13;
  // Straight lines between the control points: entry 12800 is 0.5 + 2560 * 0.25 / 5120 = 0.625.
  // The table needs room for 65281 floats; entries above 65280 are not written.
  for (int p = 0; p < 13; ++p) {
    const int a = kIndex[p], b = kIndex[p + 1];
    for (int t = a; t < b; ++t)
      table[t] = kValue[p] + static_cast<float>(t - a) * (kValue[p + 1] - kValue[p]) / static_cast<float>(b - a);
  }
  table[65280] = 0.0f;
  return 13;
}
