// Noise reduction of 8/16-bit exposures: noise profile, overlapping tiles through the similarity
// pyramid on OpenMP threads, then a luminance / colour-difference mix with the input.
#include <omp.h>

#include <algorithm>
#include <cstring>

#include "denoise_internal.h"
#include "vantelo-denoise.h"

namespace vlnr {

namespace {

constexpr float inv256 = 1.0f / 256.0f;

// The level's outer ring is never written by the reconstruction; giving it the guide's values in
// both directions makes its difference zero on the way down and leaves it unchanged on the way
// up, whatever the reused buffer held before (and so whatever thread ran the previous tile).
void CopyRing(int w, int h, const float *src, float *dst) {
  const size_t row = (size_t)w * 3;
  std::memcpy(dst, src, row * sizeof(float));
  if (h > 1) std::memcpy(dst + (h - 1) * row, src + (h - 1) * row, row * sizeof(float));
  for (int i = 1; i < h - 1; i++) {
    const size_t a = i * row, b = i * row + row - 3;
    for (int c = 0; c < 3; c++) {
      dst[a + c] = src[a + c];
      dst[b + c] = src[b + c];
    }
  }
}

inline unsigned Load16(const unsigned char *base, size_t sample) {
  uint16_t v;
  std::memcpy(&v, base + 2 * sample, 2);
  return v;
}

inline void Store16(unsigned char *base, size_t sample, unsigned v) {
  const uint16_t s = (uint16_t)v;
  std::memcpy(base + 2 * sample, &s, 2);
}

// Truncation toward zero, then the range of the sample type (NaN counts as 0).
inline unsigned ToSample(double v, unsigned maxValue) {
  if (!(v > 0)) return 0;
  if (v >= (double)maxValue) return maxValue;
  return (unsigned)v;
}

struct Job {
  int wOrig, hOrig, rowStride, bps;
  TileGrid grid;
  size_t lenPyram, largest;
  const unsigned char *in;
  unsigned char *out;
  const nr_tuning *tuning;
};

void ProcessTile(const Job &job, int n, float *slice, int tileThreads) {
  const TileGrid &g = job.grid;
  const int iTile = n % g.numTileX, jTile = n / g.numTileX;
  const TileSpan sx = TileSpanOf(g.numTileX, iTile, g.unitTileX, job.wOrig);
  const TileSpan sy = TileSpanOf(g.numTileY, jTile, g.unitTileY, job.hOrig);
  float *inOutTile = slice;
  float *workDiff = inOutTile + job.lenPyram * 3;
  float *workDest = workDiff + job.lenPyram * 3;
  float *workTemp = workDest + job.largest * 3;

  const int wTile = sx.size, hTile = sy.size;
  // Level 0 is the source rectangle inside a black border where the tile meets the image edge;
  // only that border needs clearing (coarser levels are wholly written by the lift before they
  // are read).
  const size_t tileRow = (size_t)wTile * 3;
  const size_t width = (size_t)(sx.src1 - sx.src0) * 3;
  std::memset(inOutTile, 0, (size_t)sy.padBefore * tileRow * sizeof(float));
  std::memset(inOutTile + (size_t)(hTile - sy.padAfter) * tileRow, 0,
              (size_t)sy.padAfter * tileRow * sizeof(float));
  for (int y = sy.src0; y < sy.src1; y++) {
    float *line = inOutTile + (size_t)(y - sy.src0 + sy.padBefore) * tileRow;
    std::memset(line, 0, (size_t)sx.padBefore * 3 * sizeof(float));
    std::memset(line + (size_t)sx.padBefore * 3 + width, 0, (size_t)sx.padAfter * 3 * sizeof(float));
    float *dst = line + (size_t)sx.padBefore * 3;
    const size_t s0 = (size_t)y * job.rowStride + (size_t)sx.src0 * 3;
    if (job.bps == 8) {
      const unsigned char *src = job.in + s0;
      for (size_t i = 0; i < width; i++) dst[i] = (float)src[i];
    } else {
      for (size_t i = 0; i < width; i++) dst[i] = (float)Load16(job.in, s0 + i) * inv256;
    }
  }

  int startCoord[4] = {sx.coreInTile, sx.coreInTile + (sx.core1 - sx.core0), sy.coreInTile,
                       sy.coreInTile + (sy.core1 - sy.core0)};
  denoise_tile(wTile, hTile, startCoord, sppNR, tileThreads, workDiff, workDest, workTemp,
               inOutTile, job.tuning);

  const size_t coreWidth = (size_t)(sx.core1 - sx.core0) * 3;
  for (int y = sy.core0; y < sy.core1; y++) {
    const float *src =
        inOutTile + ((size_t)(y - sy.core0 + sy.coreInTile) * wTile + sx.coreInTile) * 3;
    const size_t d0 = (size_t)y * job.rowStride + (size_t)sx.core0 * 3;
    if (job.bps == 8) {
      unsigned char *dst = job.out + d0;
      for (size_t i = 0; i < coreWidth; i++) dst[i] = (unsigned char)ToSample(src[i], 255);
    } else {
      for (size_t i = 0; i < coreWidth; i++)
        Store16(job.out, d0 + i, ToSample((double)src[i] * 256.0, 65535));
    }
  }
}

// The reconstruction of a fine level from its coarse one, then the difference from the level
// (way down, into diff) or the level from the difference (way up), each in row bands. A row of
// the reconstruction reads the level one row above and below, and the way up rewrites the
// level, so every band finishes the reconstruction before any band rewrites.
struct Recon {
  int w, h;
  const float *coarse;
  float *fine, *recon, *diff;
};

void ReconRows(void *c, int y0, int y1) {
  const Recon &r = *static_cast<const Recon *>(c);
  similarityReconstructRows(r.w, r.h, y0, y1, r.coarse, r.fine, r.recon);
}

void DifferRows(void *c, int y0, int y1) {
  const Recon &r = *static_cast<const Recon *>(c);
  const size_t a = (size_t)y0 * r.w * 3, b = (size_t)y1 * r.w * 3;
  for (size_t i = a; i < b; i++) r.diff[i] = r.recon[i] - r.fine[i];
}

void UndifferRows(void *c, int y0, int y1) {
  const Recon &r = *static_cast<const Recon *>(c);
  const size_t a = (size_t)y0 * r.w * 3, b = (size_t)y1 * r.w * 3;
  for (size_t i = a; i < b; i++) r.fine[i] = r.recon[i] - r.diff[i];
}

void ReconstructAndDiffer(int nbProc, int w, int h, const float *coarse, float *fine, float *recon,
                          float *diff, bool up) {
  Recon r{w, h, coarse, fine, recon, diff};
  RunRowBands(nbProc, h, ReconRows, &r);
  RunRowBands(nbProc, h, up ? UndifferRows : DifferRows, &r);
}

// Every tile must lie inside the image and inside the slice's buffers, with its core at least
// two pixels from the tile's edges (the 5 x 5 kernels read that far).
bool GridIsSound(const TileGrid &g, int wOrig, int hOrig) {
  for (int axis = 0; axis < 2; axis++) {
    const int n = axis ? g.numTileY : g.numTileX, unit = axis ? g.unitTileY : g.unitTileX;
    const int orig = axis ? hOrig : wOrig, largest = axis ? g.largestTileY : g.largestTileX;
    int covered = 0;
    for (int i = 0; i < n; i++) {
      const TileSpan s = TileSpanOf(n, i, unit, orig);
      if (s.src0 < 0 || s.src1 > orig || s.src0 >= s.src1 || s.size > largest) return false;
      if (s.core0 != covered || s.core1 <= s.core0) return false;
      if (s.coreInTile < 2 || s.coreInTile + (s.core1 - s.core0) > s.size - 2) return false;
      covered = s.core1;
    }
    if (covered != orig) return false;
  }
  return true;
}

}  // namespace

void mixPass(int wOrig, int y0, int y1, int rowStride, int bps, const nr_tuning *tuning,
             const unsigned char *inImage, unsigned char *outImage) {
  const nr_tuning &t = *tuning;
  const float yScale = bps == 8 ? 1.0f : inv256;
  const unsigned maxValue = bps == 8 ? 255 : 65535;
  const float oneMinusCmix = 1.0f - t.chromaMix;
  for (int y = y0; y < y1; y++) {
    const size_t row = (size_t)y * rowStride;
    for (int x = 0; x < wOrig; x++) {
      const size_t s = row + (size_t)x * 3;
      float o[3], d[3];
      for (int c = 0; c < 3; c++) {
        if (bps == 8) {
          o[c] = inImage[s + c];
          d[c] = outImage[s + c];
        } else {
          o[c] = (float)Load16(inImage, s + c);
          d[c] = (float)Load16(outImage, s + c);
        }
      }
      float oY, oB, oR, nY, nB, nR;
      RGBtoYCbCr(o[0], o[1], o[2], &oY, &oB, &oR);
      RGBtoYCbCr(d[0], d[1], d[2], &nY, &nB, &nR);
      const float yh = nY * yScale;
      float lumaAdjustmentFactor;
      if (yh <= t.highlightNRlowThreshold) lumaAdjustmentFactor = t.highlightNRbelowThreshold;
      else if (yh >= t.highlightNRhighThreshold) lumaAdjustmentFactor = t.highlightNRaboveThreshold;
      else lumaAdjustmentFactor = t.highlightNRslope * yh + t.highlightNRintercept;
      const float modLumaMix = t.lumaMix * lumaAdjustmentFactor;
      const float destY = (float)((double)nY * modLumaMix + (double)oY * (1.0 - (double)modLumaMix));
      const float destB = nB * t.chromaMix + oB * oneMinusCmix;
      const float destR = nR * t.chromaMix + oR * oneMinusCmix;
      float r, g, b;
      YCbCrToRGB(&r, &g, &b, destY, destB, destR);
      const float rgb[3] = {r, g, b};
      for (int c = 0; c < 3; c++) {
        const unsigned v = ToSample(rgb[c], maxValue);
        if (bps == 8) outImage[s + c] = (unsigned char)v;
        else Store16(outImage, s + c, v);
      }
    }
  }
}

void denoise_tile(int wTile, int hTile, int *startCoord, int spp, int nbProc, float *workDiff,
                  float *workDest, float *workTemp, float *inOutTile, const nr_tuning *tuning) {
  int w[LevelMax + 1], h[LevelMax + 1];
  size_t off[LevelMax + 1];
  w[0] = wTile;
  h[0] = hTile;
  off[0] = 0;
  for (int k = 0; k < LevelMax; k++) {
    w[k + 1] = (w[k] + 1) / 2;
    h[k + 1] = (h[k] + 1) / 2;
    off[k + 1] = off[k] + (size_t)w[k] * h[k] * 3;
  }
  noiseReduce_set(0, w[0], h[0], startCoord, spp, nbProc, workDiff, workDest, workTemp, inOutTile,
                  tuning);
  for (int k = 0; k < LevelMax; k++) {
    float *fine = inOutTile + off[k], *coarse = inOutTile + off[k + 1];
    similarityLift(w[k], h[k], w[k + 1], h[k + 1], fine, coarse);
    CopyRing(w[k], h[k], fine, workTemp);
    ReconstructAndDiffer(k == 0 ? nbProc : 1, w[k], h[k], coarse, fine, workTemp,
                         workDiff + off[k], false);
    startCoord[0] = 2;
    startCoord[1] = w[k + 1] - 2;
    startCoord[2] = 2;
    startCoord[3] = h[k + 1] - 2;
    noiseReduce_set(k + 1, w[k + 1], h[k + 1], startCoord, spp, k == 0 ? nbProc : 1,
                    workDiff + off[k + 1], workDest, workTemp, coarse, tuning);
  }
  for (int k = LevelMax - 1; k >= 0; k--) {
    float *fine = inOutTile + off[k], *coarse = inOutTile + off[k + 1];
    CopyRing(w[k], h[k], fine, workTemp);
    ReconstructAndDiffer(k == 0 ? nbProc : 1, w[k], h[k], coarse, fine, workTemp,
                         workDiff + off[k], true);
  }
}

}  // namespace vlnr

using namespace vlnr;

extern "C" VL_EXPORT int denoise2(int wOrig, int hOrig, int sppIn, int rowStride, int bps,
                                  int BaseUnitTile, int nbProc, float *nrParams,
                                  unsigned char *work, const unsigned char *inImage,
                                  unsigned char *outImage) {
  if (sppIn != 3 || (bps != 8 && bps != 16)) return -2;
  if (!nrParams || !inImage || !outImage || inImage == outImage) return -1;
  if (wOrig <= 0 || hOrig <= 0 || wOrig > MaxSide || hOrig > MaxSide) return -1;
  if ((long long)rowStride < 3LL * wOrig || BaseUnitTile < MinBaseUnitTile) return -1;
  const int threads = ClampThreads(nbProc);

  Job job{};
  job.wOrig = wOrig;
  job.hOrig = hOrig;
  job.rowStride = rowStride;
  job.bps = bps;
  job.grid = TileGridOf(wOrig, hOrig, BaseUnitTile, threads, Padding, Overlap);
  if (job.grid.numTileX == 0 || !GridIsSound(job.grid, wOrig, hOrig)) return -1;
  job.lenPyram = len_pyram(LevelMax, job.grid.largestTileX, job.grid.largestTileY);
  job.largest = (size_t)job.grid.largestTileX * job.grid.largestTileY;
  job.in = inImage;
  job.out = outImage;
  const size_t memBytes = mem4denoise(wOrig, hOrig, BaseUnitTile, threads);
  const size_t sliceBytes = memBytes / threads;

  // Everything that can fail is obtained before outImage (the profile's scratch) or nrParams
  // are touched, so a failed call leaves both as they were.
  unsigned char *ownWork = nullptr;
  if (!work || (reinterpret_cast<uintptr_t>(work) % alignof(float)) != 0) {
    ownWork = static_cast<unsigned char *>(nr_malloc(memBytes));
    if (!ownWork) return -4;
    work = ownWork;
  }
  // The profile reads an 8-bit image: 8-bit input as it is, 16-bit input by its high bytes.
  const unsigned char *profileImage = inImage;
  int profileStride = rowStride;
  unsigned char *ownProfile = nullptr;
  if (bps == 16) {
    const size_t profileBytes = (size_t)wOrig * 3 * hOrig;
    unsigned char *copy = work;
    if (profileBytes > memBytes) {
      copy = ownProfile = static_cast<unsigned char *>(nr_malloc(profileBytes));
      if (!ownProfile) {
        nr_free(ownWork);
        return -4;
      }
    }
#pragma omp parallel for num_threads(threads) schedule(static) if (threads > 1)
    for (int y = 0; y < hOrig; y++)
      for (int i = 0; i < wOrig * 3; i++)
        copy[(size_t)y * wOrig * 3 + i] = (unsigned char)(Load16(inImage, (size_t)y * rowStride + i) >> 8);
    profileImage = copy;
    profileStride = wOrig * 3;
  }
  // outImage holds at least 3 bytes per pixel, far more than the profile's per-block lists
  // (under 70 bytes per 32 x 32 block).
  const size_t outBytes = ((size_t)rowStride * (hOrig - 1) + (size_t)wOrig * 3) * (bps / 8);
  const bool profiled =
      auto_profile_scratch(wOrig, hOrig) <= outBytes &&
      auto_profile(wOrig, hOrig, profileStride, nrParams, reinterpret_cast<char *>(outImage),
                   profileImage) >= 0;
  if (!profiled) {
    const float f = nrParams[0];
    nr_def(nrParams);
    if (f >= 0.5f && f <= 1.5f) nrParams[0] *= f;
  }
  nr_free(ownProfile);
  nr_tuning tuning;
  calcParams(nrParams, &tuning);
  job.tuning = &tuning;

  const int numTiles = job.grid.numTileX * job.grid.numTileY;
  // Threads beyond one per tile cut the tiles' two finest level passes into row bands; the
  // kernels compute each pixel from the level as it was before the pass, so the bytes do not
  // depend on how many share a tile.
  const int tileThreads = numTiles < threads ? threads / numTiles : 1;
#pragma omp parallel num_threads(std::min(threads, numTiles))
  {
    // Each thread owns one slice; the runtime may start fewer threads than asked.
    float *slice = reinterpret_cast<float *>(work + (size_t)omp_get_thread_num() * sliceBytes);
#pragma omp for schedule(guided, 1)
    for (int n = 0; n < numTiles; n++) ProcessTile(job, n, slice, tileThreads);
  }
  nr_free(ownWork);

#pragma omp parallel num_threads(threads)
  {
    const int t = omp_get_thread_num(), nt = omp_get_num_threads();
    const int band = hOrig / nt;
    const int y0 = t * band, y1 = t == nt - 1 ? hOrig : y0 + band;
    mixPass(wOrig, y0, y1, rowStride, bps, &tuning, inImage, outImage);
  }
  return 1;
}
