// Exposure fusion: per-photo weight maps. Each photo's weight at a pixel favours well-exposed
// samples through a per-photo table, is sharpened by one global contrast table, may be scaled by
// the photo's rank in the brightness order, and the photos' weights of a pixel are normalised to
// full scale. Ghost-mask planes can force one photo to supply a pixel alone.
#include "vantelo-core.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "exposure_internal.h"
#include "threading_internal.h"

namespace {

// Everything a band of rows needs, shared read-only by the bands.
struct WeightSetup {
  // photos and weights hold one plane of w x h pixels per photo, back to back. bitDepthPoids is
  // the size of one weight in bits: 8 and 16 are integers, 32 is a float.
  int nPhotos, w, h, spp, bps, bitDepthPoids;
  const float *wellExposed;  // nPhotos tables of 256 or 65536 entries
  const float *contrast;     // 65536 entries
  const float *factors;      // nPhotos; 0 = no scaling
  const unsigned char *photos;
  // Entry r names the photo that mask plane r forces; a negative first entry turns forcing off.
  const int *indexFixedExpo;
  // One bit a pixel, w x h bits a plane, with no padding between rows or planes.
  const char *ghostMask;
  unsigned char *weights;
};

// DivideWork record: its first four ints are set per slice.
struct BandRecord {
  // These four must stay first and in this order, since DivideWork fills them by position. start
  // and end are rows, end exclusive.
  int32_t index, ownThread, start, end;
  const WeightSetup *setup;
  int *results;  // one slot per slice
};

// Runs adj1b_orig on one band. The photo and weight pointers are moved to the band's first row,
// but the mask pointer is not: adj1b_orig finds mask bits from firstRow. The full height goes
// along too, because it sets the distance from one photo's plane to the next. The outcome travels
// through results, not the return value.
void *adj1b_threaded(void *p) {
  const BandRecord *rec = static_cast<const BandRecord *>(p);
  const WeightSetup &s = *rec->setup;
  const size_t first = static_cast<size_t>(rec->start);
  const size_t pixelsBefore = first * static_cast<size_t>(s.w);
  rec->results[rec->index] = adj1b_orig(
      s.nPhotos, s.w, rec->end - rec->start, rec->start, s.h, s.spp, s.bps, s.bitDepthPoids, s.wellExposed,
      s.contrast, s.factors, 0, nullptr, nullptr, s.photos + pixelsBefore * s.spp * (s.bps / 8), s.indexFixedExpo,
      s.ghostMask, s.weights + pixelsBefore * (s.bitDepthPoids / 8));
  return nullptr;
}

// i counts samples, not bytes. The 16-bit case copies its bytes, so row needs no alignment.
inline int Sample(const unsigned char *row, size_t i, int bps) {
  if (bps == 8) return row[i];
  uint16_t v;
  std::memcpy(&v, row + 2 * i, 2);
  return v;
}

// The highest bit of a byte is the leftmost pixel: b = 10 tests byte 1 with 128 >> 2 = 32.
inline bool MaskBit(const char *mask, size_t b) {
  return (static_cast<unsigned char>(mask[b >> 3]) & (128u >> (b & 7))) != 0;
}

// The common case of adj1b_orig: photos in memory, no forcing mask, 16-bit weights, at most
// kFastPhotos photos. The same arithmetic in the same order, with the per-photo pointers and
// the sample depth fixed outside the pixel loop.
constexpr int kFastPhotos = 8;

// photos and weights point at the band's first row, while plane counts the pixels of the whole
// image, so adding k * plane reaches the same row of photo k. The caller must keep nPhotos within
// kFastPhotos, the size of the local arrays. Any change to the arithmetic belongs in adj1b_orig's
// general loop as well, or weights would depend on which path ran.
template <typename S>
void FastWeights16(int nPhotos, int w, int rows, size_t plane, int spp, size_t tableLen,
                   const float *wellExposedTables, const float *contrastTable, const float *photoFactors,
                   const unsigned char *photos, unsigned char *weights) {
  // First, middle and last sample: 0, 1, 2 for spp 3, and 0, 0, 0 for spp 1, where the one sample
  // then counts three times.
  const size_t c0 = 0, c1 = static_cast<size_t>((spp - 1) / 2), c2 = static_cast<size_t>(spp - 1);
  const float *T[kFastPhotos];
  const unsigned char *P[kFastPhotos];
  float factor[kFastPhotos];
  for (int k = 0; k < nPhotos; ++k) {
    T[k] = wellExposedTables + static_cast<size_t>(k) * tableLen;
    P[k] = photos + static_cast<size_t>(k) * plane * spp * sizeof(S);
    factor[k] = photoFactors[k];
  }
  const size_t pixels = static_cast<size_t>(w) * static_cast<size_t>(rows);
  for (size_t p = 0; p < pixels; ++p) {
    float wk[kFastPhotos];
    for (int k = 0; k < nPhotos; ++k) {
      const unsigned char *px = P[k] + p * spp * sizeof(S);
      S s0, s1, s2;
      std::memcpy(&s0, px + c0 * sizeof(S), sizeof(S));
      std::memcpy(&s1, px + c1 * sizeof(S), sizeof(S));
      std::memcpy(&s2, px + c2 * sizeof(S), sizeof(S));
      // The middle sample counts 0.7, the first 0.2 and the last 0.1, scaled to 65536. Three table
      // values of 1 give about 65536, one past the end of the contrast table, hence the clamp
      // below.
      const float v = 45875.2f * T[k][s1] + 13107.2f * T[k][s0] + 6553.6f * T[k][s2];
      int index = static_cast<int>(v);
      if (index > 65535) index = 65535;
      if (index < 0) index = 0;
      float wgt = contrastTable[index];
      // A factor of 0 means unscaled, not weightless.
      if (factor[k] > 0.0f) wgt *= factor[k];
      wk[k] = wgt;
    }
    // The sum needs every photo's weight, so nothing can be written until the loop above has
    // finished.
    float sum = 0.0f;
    for (int k = 0; k < nPhotos; ++k) sum += wk[k];
    for (int k = 0; k < nPhotos; ++k) {
      int q = 0;
      if (sum > 0.0f) {
        // Raw weights 1 and 3 become 16384 and 49152. A photo holding the whole sum reaches 65536
        // and is cut to 65535. A fraction of exactly 0.5 rounds down. If the sum is 0, every photo
        // gets 0 at this pixel.
        const double exact = static_cast<double>(wk[k]) * 65536.0 / static_cast<double>(sum);
        const double whole = std::floor(exact);
        q = static_cast<int>(whole) + (exact - whole > 0.5 ? 1 : 0);
        if (q > 65535) q = 65535;
        if (q < 0) q = 0;
      }
      const uint16_t v16 = static_cast<uint16_t>(q);
      std::memcpy(weights + (static_cast<size_t>(k) * plane + p) * 2, &v16, 2);
    }
  }
}

// stats_order_photos with its histograms in row bands on nThreads threads.
int StatsOrder(int nThreads, int nPhotos, int w, int h, int spp, int bps, const unsigned char *photos,
                int *darkShare, int *brightShare, int *saturated, int *brightnessKey, int *order) {
  return NoThrow([&]() -> int {
    if (nPhotos < 1 || w < 1 || h < 1 || spp < 1 || !photos || !darkShare || !brightShare || !saturated ||
        !brightnessKey || !order)
      return VL_ERR_ARG;
    const size_t pixels = static_cast<size_t>(w) * static_cast<size_t>(h);
    // Another depth is no error here: the histograms stay empty and the shares come out as 0.
    const bool readable = bps == 8 || bps == 16;
    const size_t gi = static_cast<size_t>((spp - 1) / 2), bi = static_cast<size_t>(spp - 1);
    for (int k = 0; k < nPhotos; ++k) {
      // Counts of row bands on the threads, added up in band order (integers: any order would do).
      int64_t hist[256] = {0};
      if (readable) {
        const unsigned char *img = photos + static_cast<size_t>(k) * pixels * spp * (bps / 8);
        // 16-bit samples are cut to their high byte, so both depths share the 256 bins.
        const int shift = bps == 16 ? 8 : 0;
        // Each band counts into its own table, so the threads need no lock. Band numbers must stay
        // below 32.
        int64_t bandHist[32][256] = {};
        const int bands = vl_internal::ForBands(nThreads, h, [&](int band, int y0, int y1) {
          int64_t *bh = bandHist[band];
          for (size_t p = static_cast<size_t>(y0) * w; p < static_cast<size_t>(y1) * w; ++p) {
            const size_t i = p * spp;
            const int r = Sample(img, i, bps) >> shift, g = Sample(img, i + gi, bps) >> shift,
                      b = Sample(img, i + bi, bps) >> shift;
            // The factors add up to 256, so the result stays within 0..255. With spp 1 all three
            // samples are the same one and the luminance equals it.
            ++bh[(54 * r + 183 * g + 19 * b) >> 8];
          }
        });
        for (int band = 0; band < bands; ++band)
          for (int v = 0; v < 256; ++v) hist[v] += bandHist[band][v];
      }
      int64_t dark = 0, bright = 0;
      // Dark means luminance 0..15 and bright 233..255. The shares are whole percentages, rounded
      // down: 159 dark pixels of 1000 give 15.
      for (int b = 0; b < 16; ++b) dark += hist[b];
      for (int b = 233; b < 256; ++b) bright += hist[b];
      darkShare[k] = static_cast<int>(100 * dark / static_cast<int64_t>(pixels));
      brightShare[k] = static_cast<int>(100 * bright / static_cast<int64_t>(pixels));
      brightnessKey[k] = vl_internal::BrightnessCode(hist, static_cast<float>(w) * static_cast<float>(h));
    }
    overexposureLevel(nPhotos, w, h, spp, bps, photos, saturated);
    // order lists photo numbers by rank; fusion1 takes the last entry as the darkest photo.
    vl_internal::RankByCode(nPhotos, brightnessKey, order);
    return nPhotos;
  });
}

}  // namespace

extern "C" {

// Uses the library's own thread count, where fusion1 passes the one its caller gave.
VL_EXPORT int stats_order_photos(int nPhotos, int w, int h, int spp, int bps, const unsigned char *photos,
                                 int *darkShare, int *brightShare, int *saturated, int *brightnessKey, int *order) {
  return StatsOrder(vl_internal::ThreadCount(), nPhotos, w, h, spp, bps, photos, darkShare, brightShare, saturated,
                    brightnessKey, order);
}

// Computes the weights of rows [firstRow, firstRow + rows) and returns the number of rows done. In
// memory, photos and weights must already point at firstRow; the source file and the mask are
// addressed from the start of the whole image. hFull gives the plane size in every case.
VL_EXPORT int adj1b_orig(int nPhotos, int w, int rows, int firstRow, int hFull, int spp, int bps, int bitDepthPoids,
                         const float *wellExposedTables, const float *contrastTable, const float *photoFactors,
                         int readFromDisk, FILE *source, void *rowBuffer, const unsigned char *photos,
                         const int *indexFixedExpo, const char *ghostMask, unsigned char *weights) {
  return NoThrow([&]() -> int {
    if (nPhotos < 1 || w < 1 || rows < 0 || firstRow < 0 || hFull < firstRow + rows || spp < 1 ||
        (bps != 8 && bps != 16) || (bitDepthPoids != 8 && bitDepthPoids != 16 && bitDepthPoids != 32) ||
        !wellExposedTables || !contrastTable || !photoFactors || !weights)
      return VL_ERR_ARG;
    // rowBuffer must have room for one row of every photo. If any of the three is missing, the
    // photos are taken from memory.
    const bool fromFile = readFromDisk && source && rowBuffer;
    if (!fromFile && !photos) return VL_ERR_ARG;
    const size_t W = static_cast<size_t>(w), plane = W * static_cast<size_t>(hFull);
    const size_t tableLen = bps == 8 ? 256 : 65536;
    const size_t rowSamples = W * spp, bytes = static_cast<size_t>(bps / 8);
    const size_t c0 = 0, c1 = static_cast<size_t>((spp - 1) / 2), c2 = static_cast<size_t>(spp - 1);

    // Position of each photo among the mask planes (the last one naming it), when forcing is on.
    const bool forcing = indexFixedExpo && ghostMask && indexFixedExpo[0] >= 0;
    // Inverts indexFixedExpo: {2, 0, -1} gives photo 2 plane 0 and photo 0 plane 1, while photo 1
    // keeps -1, no plane. Out-of-range entries are skipped.
    std::vector<int> plane_of(nPhotos, -1);
    if (forcing)
      for (int r = 0; r < nPhotos; ++r)
        if (indexFixedExpo[r] >= 0 && indexFixedExpo[r] < nPhotos) plane_of[indexFixedExpo[r]] = r;

    if (!fromFile && !forcing && bitDepthPoids == 16 && nPhotos <= kFastPhotos) {
      if (bps == 8)
        FastWeights16<uint8_t>(nPhotos, w, rows, plane, spp, tableLen, wellExposedTables, contrastTable, photoFactors,
                               photos, weights);
      else
        FastWeights16<uint16_t>(nPhotos, w, rows, plane, spp, tableLen, wellExposedTables, contrastTable,
                                photoFactors, photos, weights);
      return rows;
    }

    std::vector<float> wk(nPhotos);
    // Shares are scaled by 256 or 65536 and then cut to top, so two equal 8-bit weights give 128
    // each and a lone one 255. 32-bit weights use neither value.
    const double full = bitDepthPoids == 8 ? 256.0 : 65536.0;
    const int top = bitDepthPoids == 8 ? 255 : 65535;
    for (int y = 0; y < rows; ++y) {
      const size_t row = static_cast<size_t>(firstRow) + y;
      const unsigned char *src = nullptr;
      if (fromFile) {
        for (int k = 0; k < nPhotos; ++k) {
          // The file is read as raw samples from offset 0, with the photos' planes back to back.
          const size_t at = (static_cast<size_t>(k) * plane * spp + row * rowSamples) * bytes;
          if (std::fseek(source, static_cast<long>(at), SEEK_SET) != 0) return VL_ERR_DIM;
          unsigned char *dst = static_cast<unsigned char *>(rowBuffer) + static_cast<size_t>(k) * rowSamples * bytes;
          const size_t got = std::fread(dst, bytes, rowSamples, source);
          // A short read ends the call; the rows before it are already in weights.
          if (got != rowSamples) {
            std::fprintf(stderr, "could not read fpSource - returned %d instead of %d  at  %d\n", static_cast<int>(got),
                         static_cast<int>(rowSamples), y);
            return VL_ERR_DIM;
          }
        }
      }
      for (int x = 0; x < w; ++x) {
        const size_t pBand = static_cast<size_t>(y) * W + x;  // within the band
        const size_t p = row * W + x;                          // within the whole image
        int forced = -1;
        // Where several photos have their bit set, the lowest photo number wins.
        if (forcing)
          for (int k = 0; k < nPhotos && forced < 0; ++k)
            if (plane_of[k] >= 0 && MaskBit(ghostMask, static_cast<size_t>(plane_of[k]) * plane + p)) forced = k;
        float sum = 0.0f;
        for (int k = 0; k < nPhotos; ++k) {
          // A forced photo takes the whole sum, so it ends at full scale and the others at 0,
          // whatever their samples or factors.
          if (forced >= 0) {
            wk[k] = k == forced ? 1.0f : 0.0f;
            continue;
          }
          if (fromFile) src = static_cast<const unsigned char *>(rowBuffer) + (static_cast<size_t>(k) * rowSamples + x * spp) * bytes;
          else src = photos + (static_cast<size_t>(k) * plane * spp + pBand * spp) * bytes;
          const float *T = wellExposedTables + static_cast<size_t>(k) * tableLen;
          const float v = 45875.2f * T[Sample(src, c1, bps)] + 13107.2f * T[Sample(src, c0, bps)] +
                          6553.6f * T[Sample(src, c2, bps)];
          int index = static_cast<int>(v);
          if (index > 65535) index = 65535;
          if (index < 0) index = 0;
          float wgt = contrastTable[index];
          if (photoFactors[k] > 0.0f) wgt *= photoFactors[k];
          wk[k] = wgt;
        }
        for (int k = 0; k < nPhotos; ++k) sum += wk[k];
        for (int k = 0; k < nPhotos; ++k) {
          const size_t at = static_cast<size_t>(k) * plane + pBand;
          if (bitDepthPoids == 32) {
            // Float weights are plain shares of the sum, 0..1, without rounding.
            const float q = sum > 0.0f ? wk[k] / sum : 0.0f;
            std::memcpy(weights + at * 4, &q, 4);
            continue;
          }
          int q = 0;
          if (sum > 0.0f) {
            const double exact = static_cast<double>(wk[k]) * full / static_cast<double>(sum);
            const double whole = std::floor(exact);
            q = static_cast<int>(whole) + (exact - whole > 0.5 ? 1 : 0);
            if (q > top) q = top;
            if (q < 0) q = 0;
          }
          if (bitDepthPoids == 8) {
            weights[at] = static_cast<unsigned char>(q);
          } else {
            const uint16_t v16 = static_cast<uint16_t>(q);
            std::memcpy(weights + at * 2, &v16, 2);
          }
        }
      }
    }
    return rows;
  });
}

// Gathers the photos' statistics, builds the well-exposed, contrast and factor tables from them
// and from params, then has adj1b_orig apply the tables to all rows. photos is required even when
// weights are computed from the file, because the statistics read it. Returns the rows done or an
// error code.
VL_EXPORT int fusion1(int nbProc, const float *params, int nPhotos, int w, int h, int spp, int bpsIn,
                      int bitDepthPoids, int outputIsFloat, int readFromDisk, FILE *source, void *rowBuffer,
                      const unsigned char *photos, const int *indexFixedExpo, const char *ghostMask,
                      int *darkestIndex, unsigned char *weights) {
  return NoThrow([&]() -> int {
    if (!params || nPhotos < 1 || w < 1 || h < 1 || spp < 1 || !photos || !weights) return VL_ERR_ARG;
    if ((bpsIn != 8 && bpsIn != 16) || (bitDepthPoids != 8 && bitDepthPoids != 16 && bitDepthPoids != 32))
      return VL_ERR_FORMAT;
    // The band results live in a table of 32 slots.
    if (nbProc < 1) nbProc = 1;
    if (nbProc > 32) nbProc = 32;

    const size_t tableLen = bpsIn == 8 ? 256 : 65536;
    std::vector<int> dark(nPhotos), bright(nPhotos), sat(nPhotos), key(nPhotos), order(nPhotos);
    std::vector<float> contrast(65536), wellExposed(tableLen * nPhotos), factors(nPhotos, 0.0f);

    const float p0 = params[0], p2 = params[2];
    float p1 = params[1];
    // Exponent of the contrast table. It is always positive and grows with p0, half as fast in the
    // exponent below 0: p0 = -5 gives 1, 0 gives about 1.41 and 5 gives about 2.83.
    const double s = p0 >= 0.0f ? std::pow(2.0, 0.5 + 0.2 * p0) : std::pow(2.0, 0.5 + 0.1 * p0);

    if (StatsOrder(nbProc, nPhotos, w, h, spp, bpsIn, photos, dark.data(), bright.data(), sat.data(), key.data(),
                   order.data()) < 0) {
      // Without statistics the fusion continues with rank scaling off, photos in their given order
      // and no saturation.
      p1 = 0.0f;
      for (int k = 0; k < nPhotos; ++k) order[k] = k, sat[k] = 0;
    }
    if (darkestIndex) *darkestIndex = order[nPhotos - 1];

    const double E = static_cast<double>(tableLen), C = E / 2.0;
    const double pixels = static_cast<double>(w) * static_cast<double>(h);
    for (int i = 0; i < nPhotos; ++i) {
      float *T = wellExposed.data() + static_cast<size_t>(i) * tableLen;
      // Builds the photo's table, peaking at 1 on the middle sample value. A positive p2 selects a
      // curve shaped by the photo's saturation, otherwise a fixed bell.
      if (p2 > 0.0f) {
        // L is the saturated share of the photo. A shapes the bright half and B the dark half. B
        // runs linearly from 2 at L = 0.05 to p2 + 1 at L = 0.2; with p2 = 3 that is 2 to 4, while
        // A drops from 4 to 3 at L = 0.2.
        const double L = sat[i] / pixels;
        const double A = L < 0.2 ? p2 + 1.0 : (p2 - 1.0) * 0.5 + 2.0;
        const double B = L < 0.05  ? 2.0
                         : L > 0.2 ? p2 + 1.0
                                   : L * (p2 - 1.0) * 6.666666666666667 + (1.0 - p2) * 0.33333333333333337 + 2.0;
        // Makes the bright half reach 0 at t = 1.640625, whatever A is: sample 210 of 256. The
        // clamp to 0 below holds for the values above it.
        const double J = std::pow(0.640625, -A);
        for (size_t j = 0; j < tableLen; ++j) {
          const double t = 2.0 * static_cast<double>(j) / E;
          // Splitting at C keeps both bases of pow non-negative, as the fractional exponents
          // require.
          const double v = static_cast<double>(j) < C ? 1.0 - std::pow(1.0 - t, B) : 1.0 - std::pow(t - 1.0, A) * J;
          T[j] = static_cast<float>(v > 0.0 ? v : 0.0);
        }
      } else {
        for (size_t j = 0; j < tableLen; ++j) {
          // u runs from -0.5 to just under 0.5, so the ends keep a weight of about 0.044 rather
          // than 0.
          const double u = (static_cast<double>(j) - C) / E;
          T[j] = static_cast<float>(std::exp(-12.5 * u * u));
        }
      }
      // Rank scaling; a single photo has no rank to scale by (its normalised weight is full scale
      // whatever the factor).
      if (p1 != 0.0f && nPhotos > 1) {
        // r becomes photo i's rank in the order.
        int r = 0;
        while (r < nPhotos && order[r] != i) ++r;
        const int half = nPhotos / 2;
        // With three photos and p1 = 1 the factors are about 1.41, 1 and 0.71 from first to last
        // rank; a negative p1 reverses the preference. half is at least 1 because nPhotos > 1.
        const double f = std::pow(2.0, (static_cast<double>(half - r) / half) * p1 * 0.25);
        double factor = f * f;
        // The floor also keeps the factor away from 0, which adj1b_orig would read as no scaling.
        if (factor < 0.1) factor = 0.1;
        factors[i] = static_cast<float>(factor);
      }
    }
    for (int j = 0; j < 65536; ++j) {
      if (outputIsFloat) {
        // Linear: index 0 gives weight 0, so a pixel where every photo lands there gets no weight
        // at all.
        contrast[j] = static_cast<float>(j / 65536.0);
      } else {
        double base = 1.0 - j / 65536.0;
        if (base < 0.0) base = 0.0;
        // Rises steeply towards well-exposed samples: with p0 = 0, from about 1 at j = 0 to 2.67
        // at 32768 and some 5.9 million at 65535. The small addend limits that peak. No entry is
        // 0, so the sum at an unforced pixel stays positive.
        contrast[j] = static_cast<float>(std::pow(base + 0.000001, -s));
      }
    }

    // Photos read back from the source file are read band by band by one caller only.
    const bool fromFile = readFromDisk && source && rowBuffer;
    // Bands would otherwise share the file's read position and rowBuffer.
    if (nbProc < 2 || fromFile)
      return adj1b_orig(nPhotos, w, h, 0, h, spp, bpsIn, bitDepthPoids, wellExposed.data(), contrast.data(),
                        factors.data(), readFromDisk, source, rowBuffer, photos, indexFixedExpo, ghostMask, weights);

    WeightSetup setup{nPhotos, w, h, spp, bpsIn, bitDepthPoids, wellExposed.data(), contrast.data(), factors.data(),
                      photos, indexFixedExpo, ghostMask, weights};
    int results[32];
    // Slots of slices that are not used stay 0 and add nothing to the total.
    for (int &r : results) r = 0;
    BandRecord tmpl{0, 0, 0, 0, &setup, results};
    // setup, the tables and results are locals of this call, and results is read straight
    // afterwards, so every slice must have ended when DivideWork returns.
    DivideWork(0, h, nbProc, adj1b_threaded, &tmpl, sizeof tmpl);
    // The bands together: the first failure, else all the rows done.
    int done = 0;
    for (int i = 0; i < 32; ++i) {
      if (results[i] < 0) return results[i];
      done += results[i];
    }
    return done;
  });
}

}  // extern "C"
