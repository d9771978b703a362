// Multi-level bilateral filter: level l filters the output of level l - 1 with a wider sparse
// kernel, each sample weighted by a range term on brightness differences, and is finished by a
// 3 x 3 box mean. The cost per pixel follows the kernel's entry count, not its area, so the wide
// second level costs no more than the first.
#include <emmintrin.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bilateral_internal.h"
#include "frame_diag.h"
#include "nothrow.h"
#include "vantelo-core.h"

namespace {

// Owns the call's scratch so that every exit releases it.
struct FilterScratch {
  float *rangeTable = nullptr;   // by brightness difference
  float *rangeBySum = nullptr;   // by difference of sample sums (spp x the brightness)
  void *smoothed = nullptr;
  KernelEntry *coarse = nullptr;
  KernelEntry *fine = nullptr;
  ptrdiff_t *offsets = nullptr;  // window offsets of the coarse, then the fine entries
  float *perThread = nullptr;    // each thread's per-pixel weights
  void *planes = nullptr;        // planar copy of a 3-sample level input
  ImageWithBorder bordered;
  ~FilterScratch() {
    std::free(rangeTable);
    std::free(rangeBySum);
    std::free(smoothed);
    std::free(coarse);
    std::free(fine);
    std::free(offsets);
    std::free(perThread);
    std::free(planes);
    freeOutsideImageBorders(&bordered);
  }
};

struct Level {
  int iMax, jMax, spp;
  int B;             // the window's top-left corner lies B pixels up and left of the pixel
  int reach;         // border width of the bordered copy (at least B and the kernels' far side)
  int nCoarse, nFine;
  const KernelEntry *coarse, *fine;
  const ptrdiff_t *offCoarse, *offFine;        // in samples of the interleaved bordered copy
  const ptrdiff_t *offCoarsePix, *offFinePix;  // in pixels of its planes
  const float *rangeBySum;
  const unsigned char *bright;  // null: every pixel uses the coarse kernel
  bool gaussOnly;
};

constexpr int kMaxSamples = 64;

// Which kernel a brightness byte asks for: 0 none (copy), 1 coarse, 2 fine.
inline int KernelChoice(int m, int x, int y) {
  if (m == 0) return 0;
  if (m <= 9) return 1;
  if (m > 200) return 2;
  int q = m / 20;
  if (q < 1) q = 1;
  const int period = static_cast<int>((1.0 / q) * 20.0);
  return (x + y) % period == 0 ? 2 : 1;
}

template <typename T, int SPP>
inline int SampleSum(const T *p, int spp) {
  int sum = 0;
  for (int s = 0; s < (SPP ? SPP : spp); ++s) sum += p[s];
  return sum;
}

typedef float Quad __attribute__((vector_size(16)));
typedef int32_t IntQuad __attribute__((vector_size(16)));

// Planar view of a level's bordered input for the four-pixel path: one plane a sample, and, for
// several samples, a plane of each pixel's sample sum. Offsets and positions are in pixels.
template <typename T>
struct Planes {
  const T *plane[3];
  const int32_t *sums;  // null for one sample: the sum is the sample
  ptrdiff_t width;      // pixels a bordered row
};

// Four consecutive samples widened to 32-bit integers (SSE2, the x86-64 baseline).
template <typename T>
inline __m128i LoadWide(const T *p) {
  const __m128i zero = _mm_setzero_si128();
  if (sizeof(T) == 1) {
    int32_t bytes;
    std::memcpy(&bytes, p, 4);
    return _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(bytes), zero), zero);
  }
  return _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)), zero);
}

template <typename T>
inline Quad LoadQuad(const T *p) {
  return reinterpret_cast<Quad>(_mm_cvtepi32_ps(LoadWide(p)));
}

template <typename T, int SPP>
inline IntQuad LoadSums(const Planes<T> &P, ptrdiff_t at) {
  if (SPP == 1) return reinterpret_cast<IntQuad>(LoadWide(P.plane[0] + at));
  IntQuad v;
  std::memcpy(&v, P.sums + at, sizeof v);
  return v;
}

// Four neighbouring pixels of a row that use the same kernel, one pixel a vector lane (SPP 1 or 3). Each lane
// performs exactly the single-pixel arithmetic below, in the same order, so the results agree
// bit for bit; the lanes only let the four dependency chains run side by side.
template <typename T, int SPP>
void FilterQuad(const Planes<T> &P, ptrdiff_t base, T *o, int n, const KernelEntry *k, const ptrdiff_t *offPix,
                const float *rangeBySum, Quad *weights) {
  const IntQuad centre = LoadSums<T, SPP>(P, base + offPix[n / 2]);
  Quad S = {0.0f, 0.0f, 0.0f, 0.0f};
  for (int e = 0; e < n; ++e) {
    IntQuad d = LoadSums<T, SPP>(P, base + offPix[e]) - centre;
    const IntQuad sign = d >> 31;
    d = (d ^ sign) - sign;
    int32_t idx[4];
    std::memcpy(idx, &d, sizeof idx);
    const Quad r = {rangeBySum[idx[0]], rangeBySum[idx[1]], rangeBySum[idx[2]], rangeBySum[idx[3]]};
    const Quad w = k[e].factor * r;
    weights[e] = w;
    S += w;
  }
  // Lanes whose weights sum to almost nothing keep them as they are (a division by 1 is exact).
  float sLanes[4], dLanes[4];
  std::memcpy(sLanes, &S, sizeof sLanes);
  for (int j = 0; j < 4; ++j) dLanes[j] = std::fabs(sLanes[j]) > 1e-5f ? sLanes[j] : 1.0f;
  Quad divisor;
  std::memcpy(&divisor, dLanes, sizeof divisor);
  // Separate accumulators (not an array) so that they stay in registers.
  Quad sum0 = {0.0f, 0.0f, 0.0f, 0.0f}, sum1 = sum0, sum2 = sum0;
  const T *p0 = P.plane[0], *p1 = SPP == 3 ? P.plane[1] : p0, *p2 = SPP == 3 ? P.plane[2] : p0;
  for (int e = 0; e < n; ++e) {
    const Quad w = weights[e] / divisor;
    const ptrdiff_t at = base + offPix[e];
    sum0 += w * LoadQuad(p0 + at);
    if (SPP == 3) {
      sum1 += w * LoadQuad(p1 + at);
      sum2 += w * LoadQuad(p2 + at);
    }
  }
  float r0[4], r1[4], r2[4];
  std::memcpy(r0, &sum0, sizeof r0);
  std::memcpy(r1, &sum1, sizeof r1);
  std::memcpy(r2, &sum2, sizeof r2);
  for (int j = 0; j < 4; ++j) {
    o[j * SPP] = static_cast<T>(static_cast<int>(r0[j]));
    if (SPP == 3) {
      o[j * SPP + 1] = static_cast<T>(static_cast<int>(r1[j]));
      o[j * SPP + 2] = static_cast<T>(static_cast<int>(r2[j]));
    }
  }
}

}  // namespace

// Test hook: when set, every pixel takes the single-pixel path.
bool g_bilateralSinglePixelOnly = false;

namespace {

// One row of the pixel pass. SPP is the sample count when fixed at compile time, else 0.
template <typename T, int SPP>
void FilterRow(const Level &L, const T *bordered, const Planes<T> *P, T *out, int y, float *weights) {
  const int spp = SPP ? SPP : L.spp;
  const ptrdiff_t ext = static_cast<ptrdiff_t>(L.iMax + 2 * L.reach) * spp;
  const int shift = L.reach - L.B;
  for (int x = 0; x < L.iMax; ++x) {
    if (SPP && P && !L.gaussOnly && !g_bilateralSinglePixelOnly && x + 3 < L.iMax) {
      const unsigned char *b = L.bright ? L.bright + static_cast<ptrdiff_t>(y) * L.iMax + x : nullptr;
      const int c = KernelChoice(b ? b[0] : 1, x, y);
      if (c != 0 && (!b || (KernelChoice(b[1], x + 1, y) == c && KernelChoice(b[2], x + 2, y) == c &&
                            KernelChoice(b[3], x + 3, y) == c))) {
        const ptrdiff_t base = static_cast<ptrdiff_t>(y + shift) * P->width + (x + shift);
        T *o = out + (static_cast<ptrdiff_t>(y) * L.iMax + x) * spp;
        if (c == 2)
          FilterQuad<T, SPP>(*P, base, o, L.nFine, L.fine, L.offFinePix, L.rangeBySum, reinterpret_cast<Quad *>(weights));
        else
          FilterQuad<T, SPP>(*P, base, o, L.nCoarse, L.coarse, L.offCoarsePix, L.rangeBySum,
                             reinterpret_cast<Quad *>(weights));
        x += 3;
        continue;
      }
    }
    const T *win = bordered + static_cast<ptrdiff_t>(y + shift) * ext + static_cast<ptrdiff_t>(x + shift) * spp;
    T *o = out + (static_cast<ptrdiff_t>(y) * L.iMax + x) * spp;
    if (L.gaussOnly) {
      ConvolveKernel(win, o, spp, static_cast<int>(ext), L.nCoarse, L.coarse);
      continue;
    }
    const int m = L.bright ? L.bright[static_cast<ptrdiff_t>(y) * L.iMax + x] : 1;
    const int choice = KernelChoice(m, x, y);
    if (choice == 0) {
      const T *self = bordered + static_cast<ptrdiff_t>(y + L.reach) * ext + static_cast<ptrdiff_t>(x + L.reach) * spp;
      std::memcpy(o, self, sizeof(T) * spp);
      continue;
    }
    const KernelEntry *k = choice == 2 ? L.fine : L.coarse;
    const ptrdiff_t *off = choice == 2 ? L.offFine : L.offCoarse;
    const int n = choice == 2 ? L.nFine : L.nCoarse;
    // Range weight of each entry from its brightness difference to the middle entry.
    const int centre = SampleSum<T, SPP>(win + off[n / 2], spp);
    float S = 0.0f;
    for (int e = 0; e < n; ++e) {
      const float w = k[e].factor * L.rangeBySum[std::abs(SampleSum<T, SPP>(win + off[e], spp) - centre)];
      weights[e] = w;
      S += w;
    }
    const bool normalise = std::fabs(S) > 1e-5f;
    float sum[SPP ? SPP : kMaxSamples] = {};
    for (int e = 0; e < n; ++e) {
      const float w = normalise ? weights[e] / S : weights[e];
      const T *p = win + off[e];
      for (int s = 0; s < spp; ++s) sum[s] += w * static_cast<float>(p[s]);
    }
    for (int s = 0; s < spp; ++s) o[s] = static_cast<T>(static_cast<int>(sum[s]));
  }
}

template <typename T>
void DiffImage(const T *in, const T *out, size_t samples, T *diff) {
  const int mid = sizeof(T) == 1 ? 128 : 32768;
  const int maxVal = sizeof(T) == 1 ? 255 : 65535;
  for (size_t i = 0; i < samples; ++i) {
    const int d = static_cast<int>(in[i]) - static_cast<int>(out[i]) + mid;
    diff[i] = static_cast<T>(d < 0 ? 0 : (d > maxVal ? maxVal : d));
  }
}

// Shifts every entry of a kernel by (dx, dy).
void ShiftKernel(KernelEntry *k, int n, int dx, int dy) {
  for (int e = 0; e < n; ++e) {
    k[e].xpos += dx;
    k[e].ypos += dy;
  }
}

inline int MakeOdd(int v) { return v % 2 == 0 ? v + 1 : v; }

// Runs one level of the pixel pass and the smoothing on nThreads threads.
// planeBuffer: room for the planes of a 3-sample input (one of int32 sums, then 3 planes of T), or
// null (then only one-sample inputs, which are their own plane, take the four-pixel path).
template <typename T>
void RunLevel(const Level &L, int nThreads, int capacity, const T *bordered, void *planeBuffer, T *out, T *smoothed,
              float *perThread) {
  const size_t rowSamples = static_cast<size_t>(L.iMax) * L.spp;
  const ptrdiff_t width = L.iMax + 2 * L.reach, height = L.jMax + 2 * L.reach;
  Planes<T> planes{};
  const Planes<T> *P = nullptr;
  planes.width = width;
  if (L.spp == 1) {
    planes.plane[0] = bordered;
    P = &planes;
  } else if (L.spp == 3 && planeBuffer) {
    // The sums first: the buffer's start is aligned for them.
    int32_t *sums = static_cast<int32_t *>(planeBuffer);
    T *t = reinterpret_cast<T *>(sums + width * height);
    for (int s = 0; s < 3; ++s) planes.plane[s] = t + s * width * height;
    planes.sums = sums;
    P = &planes;
#pragma omp parallel for num_threads(nThreads) schedule(static)
    for (ptrdiff_t r = 0; r < height; ++r)
      for (ptrdiff_t c = 0; c < width; ++c) {
        const T *px = bordered + (r * width + c) * 3;
        for (int s = 0; s < 3; ++s) t[s * width * height + r * width + c] = px[s];
        sums[r * width + c] = px[0] + px[1] + px[2];
      }
  }
#pragma omp parallel num_threads(nThreads)
  {
    float *weights = perThread + static_cast<size_t>(omp_get_thread_num()) * 4 * capacity;
#pragma omp for schedule(dynamic, 1)
    for (int y = 0; y < L.jMax; ++y) {
      if (L.spp == 3)
        FilterRow<T, 3>(L, bordered, P, out, y, weights);
      else if (L.spp == 1)
        FilterRow<T, 1>(L, bordered, P, out, y, weights);
      else
        FilterRow<T, 0>(L, bordered, nullptr, out, y, weights);
    }
    Smooth3x3Shared(out, L.iMax, L.jMax, L.spp, smoothed);
#pragma omp for schedule(static)
    for (int y = 0; y < L.jMax; ++y)
      std::memcpy(out + y * rowSamples, smoothed + y * rowSamples, sizeof(T) * rowSamples);
  }
}

}  // namespace

extern "C" VL_EXPORT int bilateralFilter(int nbProc, int numLevels, float kernelSize, float kernelSizeMult,
                                         float sigmaSpatial, float sigmaRange, int gaussOnly, int iMax,
                                         int jMax, int spp, int bps, const void *inImage, int crossSpp,
                                         int crossBps, const void *crossFilter,
                                         const unsigned char *brightImage, const int *accuracyFactorsIn,
                                         const int *highAccuracyFactorsIn, void **outDiffTower,
                                         void **outImageTower, void *outImage) {
  (void)kernelSize;
  (void)crossSpp;
  (void)crossBps;
  (void)crossFilter;
  if (!inImage || numLevels < 0 || iMax < 1 || jMax < 1 || spp < 1 || spp > kMaxSamples || (bps != 8 && bps != 16))
    return -1;
  if (numLevels > 0 && !outImageTower) return -1;
  for (int l = 0; l < numLevels; ++l)
    if (!outImageTower[l]) return -1;
  return NoThrow([&]() -> int {
    const int nThreads = std::min(std::max(nbProc, 1), 32);
    const size_t samples = static_cast<size_t>(iMax) * jMax * spp;
    const size_t bytes = samples * (bps / 8);
    const int maxVal = (1 << bps) - 1;
    // Kernels live inside the smaller image side, so that no border reaches past the image.
    const int size = std::min(2999, std::min(iMax, jMax));
    const float sigma = static_cast<float>(sigmaSpatial * 1.7320508075688772);

    std::vector<int> coarseAcc(std::max(numLevels, 1)), fineAcc(std::max(numLevels, 1));
    for (int l = 0; l < numLevels; ++l) {
      coarseAcc[l] = accuracyFactorsIn ? accuracyFactorsIn[l] : SPATIAL_KERNEL_APPROX_DEFAULT;
      fineAcc[l] = highAccuracyFactorsIn ? highAccuracyFactorsIn[l] : SPATIAL_KERNEL_APPROX_FINE;
    }

    FilterScratch sc;
    sc.rangeTable = static_cast<float *>(std::malloc(sizeof(float) * (maxVal + 1)));
    sc.smoothed = std::malloc(bytes);
    if (!sc.rangeTable || !sc.smoothed) return -4;

    int capacity = 1;
    for (int l = 0; l < numLevels; ++l) {
      capacity = std::max(capacity, fastSpatialKernelNumEntries(size, sigma, kernelSizeMult, l, coarseAcc.data()));
      capacity = std::max(capacity, fastSpatialKernelNumEntries(size, sigma, kernelSizeMult, l, fineAcc.data()));
    }
    sc.coarse = static_cast<KernelEntry *>(std::malloc(sizeof(KernelEntry) * capacity));
    sc.fine = static_cast<KernelEntry *>(std::malloc(sizeof(KernelEntry) * capacity));
    sc.offsets = static_cast<ptrdiff_t *>(std::malloc(sizeof(ptrdiff_t) * capacity * 4));
    sc.perThread = static_cast<float *>(std::aligned_alloc(16, sizeof(float) * 4 * capacity * nThreads));
    sc.rangeBySum = static_cast<float *>(std::malloc(sizeof(float) * (static_cast<size_t>(maxVal) * spp + 1)));
    if (!sc.coarse || !sc.fine || !sc.offsets || !sc.perThread || !sc.rangeBySum) return -4;

    std::vector<const void *> images(numLevels + 1);
    images[0] = inImage;
    for (int l = 0; l < numLevels; ++l) images[l + 1] = outImageTower[l];

    for (int l = 1; l <= numLevels; ++l) {
      const int src = l - 1;
      const int nc = fastSpatialKernelNumEntries(size, sigma, kernelSizeMult, src, coarseAcc.data());
      makeFastSpatialKernel(size, sigma, kernelSizeMult, src, coarseAcc.data(), sc.coarse);
      const int nf = fastSpatialKernelNumEntries(size, sigma, kernelSizeMult, src, fineAcc.data());
      makeFastSpatialKernel(size, sigma, kernelSizeMult, src, fineAcc.data(), sc.fine);
      vl_diag(stderr, "NUMKERNELENTRIES=%d\n", nc);
      vl_diag(stderr, "NUMFINEKERNELENTRIES=%d\n", nf);

      const int ec = sc.coarse[nc - 1].xpos - sc.coarse[0].xpos + 1;
      const int ef = sc.fine[nf - 1].xpos - sc.fine[0].xpos + 1;
      const KernelEntry mc = sc.coarse[nc / 2], mf = sc.fine[nf / 2];
      if (ec > ef)
        ShiftKernel(sc.fine, nf, mc.xpos - mf.xpos, mc.ypos - mf.ypos);
      else if (ef > ec)
        ShiftKernel(sc.coarse, nc, mf.xpos - mc.xpos, mf.ypos - mc.ypos);

      const int pf = MakeOdd(std::max(std::min(ef, std::min(iMax - 1, jMax - 1)), 0));
      const int pc = MakeOdd(std::max(std::min(ec, jMax - 1), 0));
      Level L;
      L.iMax = iMax;
      L.jMax = jMax;
      L.spp = spp;
      L.B = std::max(pc / 2, pf / 2);
      // The window may be narrower than the kernels once their extent is limited to the image:
      // the bordered copy then reaches as far as the farthest entry, so that no read leaves it.
      int far = 0, nearSide = 0;
      for (int e = 0; e < nc; ++e) {
        far = std::max({far, sc.coarse[e].xpos, sc.coarse[e].ypos});
        nearSide = std::min({nearSide, sc.coarse[e].xpos, sc.coarse[e].ypos});
      }
      for (int e = 0; e < nf; ++e) {
        far = std::max({far, sc.fine[e].xpos, sc.fine[e].ypos});
        nearSide = std::min({nearSide, sc.fine[e].xpos, sc.fine[e].ypos});
      }
      if (nearSide < 0) {
        vl_diag(stderr, "bilateralFilter: kernel position below 0 after alignment\n");
        return -1;
      }
      L.reach = std::max(L.B, far - L.B);
      L.nCoarse = nc;
      L.nFine = nf;
      L.coarse = sc.coarse;
      L.fine = sc.fine;
      L.rangeBySum = sc.rangeBySum;
      L.bright = l > 1 ? brightImage : nullptr;
      L.gaussOnly = gaussOnly != 0;

      sc.bordered.inputImage = images[src];
      sc.bordered.borderWidth = L.reach;
      const int brc = createOutsideImageBorders(iMax, jMax, spp, bps, &sc.bordered);
      if (brc < 0) {
        if (brc != -4) vl_diag(stderr, "bilateralFilter: border %d not below the image sides\n", L.reach);
        return brc;
      }

      for (int i = 0; i <= maxVal; ++i) {
        const float r = static_cast<float>(i) / static_cast<float>(maxVal);
        sc.rangeTable[i] = static_cast<float>(std::exp(-static_cast<double>(r * r) / (sigmaRange * sigmaRange)));
      }
      // The brightness of an entry is the mean of its samples; the table is looked up by the
      // difference of sample sums, which is spp times the difference of means.
      for (int d = 0; d <= maxVal * spp; ++d)
        sc.rangeBySum[d] = sc.rangeTable[static_cast<int>(static_cast<float>(d) / static_cast<float>(spp))];
      const ptrdiff_t ext = static_cast<ptrdiff_t>(iMax + 2 * L.reach) * spp;
      for (int e = 0; e < nc; ++e) sc.offsets[e] = sc.coarse[e].ypos * ext + static_cast<ptrdiff_t>(sc.coarse[e].xpos) * spp;
      for (int e = 0; e < nf; ++e)
        sc.offsets[capacity + e] = sc.fine[e].ypos * ext + static_cast<ptrdiff_t>(sc.fine[e].xpos) * spp;
      const ptrdiff_t extPix = iMax + 2 * L.reach;
      for (int e = 0; e < nc; ++e) sc.offsets[2 * capacity + e] = sc.coarse[e].ypos * extPix + sc.coarse[e].xpos;
      for (int e = 0; e < nf; ++e) sc.offsets[3 * capacity + e] = sc.fine[e].ypos * extPix + sc.fine[e].xpos;
      L.offCoarse = sc.offsets;
      L.offFine = sc.offsets + capacity;
      L.offCoarsePix = sc.offsets + 2 * capacity;
      L.offFinePix = sc.offsets + 3 * capacity;
      if (L.gaussOnly) {
        float s = 0.0f;
        for (int e = 0; e < nc; ++e) s += sc.coarse[e].factor;
        if (s != 0.0f)
          for (int e = 0; e < nc; ++e) sc.coarse[e].factor /= s;
      }

      // Planes for the four-pixel path of 3-sample images; without the memory for them every
      // pixel takes the single-pixel path, with the same result.
      if (spp == 3 && !L.gaussOnly) {
        const size_t bordered = static_cast<size_t>(iMax + 2 * L.reach) * (jMax + 2 * L.reach);
        sc.planes = std::malloc(bordered * (3 * (bps / 8) + sizeof(int32_t)));
      }
      if (bps == 8)
        RunLevel(L, nThreads, capacity, static_cast<const unsigned char *>(sc.bordered.image), sc.planes,
                 static_cast<unsigned char *>(outImageTower[src]), static_cast<unsigned char *>(sc.smoothed),
                 sc.perThread);
      else
        RunLevel(L, nThreads, capacity, static_cast<const uint16_t *>(sc.bordered.image), sc.planes,
                 static_cast<uint16_t *>(outImageTower[src]), static_cast<uint16_t *>(sc.smoothed), sc.perThread);
      std::free(sc.planes);
      sc.planes = nullptr;

      if (outDiffTower && outDiffTower[src]) {
        if (bps == 8)
          DiffImage(static_cast<const unsigned char *>(images[src]), static_cast<const unsigned char *>(images[l]),
                    samples, static_cast<unsigned char *>(outDiffTower[src]));
        else
          DiffImage(static_cast<const uint16_t *>(images[src]), static_cast<const uint16_t *>(images[l]), samples,
                    static_cast<uint16_t *>(outDiffTower[src]));
      }
      freeOutsideImageBorders(&sc.bordered);
    }
    if (outImage) std::memcpy(outImage, images[numLevels], bytes);
    return numLevels + 1;
  });
}

extern "C" VL_EXPORT int smooth_image_color(int nbProc, int wImage, int hImage, int rowStride, int spp, int bps,
                                            const void *inImage, void *outMask) {
  (void)rowStride;  // both images are tightly packed
  if (!inImage || !outMask || wImage < 1 || hImage < 1 || spp < 1 || (bps != 8 && bps != 16)) return -1;
  const size_t bytes = static_cast<size_t>(wImage) * hImage * spp * (bps / 8);
  void *scratch = std::malloc(bytes);
  if (!scratch) return -4;
  void *tower[1] = {scratch};
  const int rc = bilateralFilter(nbProc, 1, 7.0f, 5.0f, 0.8f, 0.1f, 0, wImage, hImage, spp, bps, inImage, 0, 0,
                                 nullptr, nullptr, SPATIAL_KERNEL_APPROX_COEFF, nullptr, nullptr, tower, nullptr);
  if (rc >= 0) std::memcpy(outMask, scratch, bytes);
  std::free(scratch);
  return rc < 0 ? rc : 0;
}
