// Sparse spatial kernels of the bilateral filter: a square grid of at most 2a - 1 points per
// axis around the centre of the working area, with a spacing that grows from level to level and
// shrinks when the Gaussian dies out before the grid ends. Interior points are jittered with the
// system generator so that wide, sparse grids leave no regular pattern in the image.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bilateral_internal.h"

const int SPATIAL_KERNEL_APPROX_COEFF[2] = {6, 6};

namespace {

// Offsets (in [0, size)) of the grid's columns for spacing lf and accuracy a, ascending. The
// rows are the same set: the working area is square.
std::vector<int> GridAxis(int size, int lf, int a) {
  std::vector<int> axis;
  if (size < 1) size = 1;
  if (lf < 1) lf = 1;
  const int offset = size / 2;
  for (int x = 0; x < size; ++x) {
    const int dx = std::abs(x - offset);
    if (dx % lf == 0 && static_cast<int>(static_cast<float>(dx) / static_cast<float>(lf)) < a)
      axis.push_back(x);
  }
  return axis;
}

int Accuracy(const int *table, int srcImgNo) {
  return table ? table[srcImgNo] : SPATIAL_KERNEL_APPROX_DEFAULT;
}

// The raw spacing of a level: trunc(power^(level + 0.8)), at least 1.
int RawLevelFactor(float power, int srcImgNo) {
  const double v = std::pow(static_cast<double>(power), srcImgNo + 0.8);
  const int l0 = v < 2147483647.0 ? static_cast<int>(v) : 2147483647;
  return l0 < 1 ? 1 : l0;
}

// The spacing the kernel is built with, and the raw one (the weights' divisor).
int UsedLevelFactor(int size, float sigma, float power, int srcImgNo, const int *acc, int *rawOut) {
  const int l0 = RawLevelFactor(power, srcImgNo);
  const float p = getProposedLevelFactor(size, static_cast<float>(l0), sigma, sigma * sigma, power,
                                         static_cast<float>(srcImgNo), acc);
  int lf = static_cast<float>(l0) > p ? static_cast<int>(p) : l0;
  if (lf < 1) lf = 1;
  if (rawOut) *rawOut = l0;
  return lf;
}

}  // namespace

int fastSpatialKernelNumEntriesImpl(int size, float, float, int srcImgNo, int levelFactor,
                                    const int *accuracyFactors) {
  const size_t side = GridAxis(size, levelFactor, Accuracy(accuracyFactors, srcImgNo)).size();
  int n = static_cast<int>(side * side);
  // An even number of points per axis has no middle point: room for one is kept.
  if (static_cast<int>(std::sqrt(static_cast<double>(n))) % 2 == 0) n += 1;
  return n;
}

float getProposedLevelFactorImpl(int size, float origLevelFactor, float estimatedLevelFactor,
                                 float sigma, float sigmaSqd, float power, float srcImgNo,
                                 const int *accuracyFactors) {
  const int level = static_cast<int>(srcImgNo);
  const int n = fastSpatialKernelNumEntriesImpl(size, sigma, power, level,
                                                static_cast<int>(estimatedLevelFactor), accuracyFactors);
  const int maxDist = static_cast<int>(std::sqrt(static_cast<double>(n)) / 2.0 + 1.0);
  const float minFactor = static_cast<float>(n) * 0.005f / 100.0f;
  const int offset = (size < 1 ? 1 : size) / 2;
  int i = 0;
  for (; i < offset; ++i) {
    const float d = static_cast<float>(i) / origLevelFactor;
    const float g = static_cast<float>(std::exp(static_cast<double>(-2.0f * d * d / sigmaSqd)));
    if (g < minFactor) break;
  }
  return static_cast<float>(i) / static_cast<float>(maxDist);
}

float getProposedLevelFactor(int size, float origLevelFactor, float sigma, float sigmaSqd,
                             float power, float srcImgNo, const int *accuracyFactors) {
  float prev = getProposedLevelFactorImpl(size, origLevelFactor, origLevelFactor, sigma, sigmaSqd,
                                          power, srcImgNo, accuracyFactors);
  for (int round = 0; round < 10; ++round) {
    if (prev < 1.0f) prev = 1.0f;
    const float next = getProposedLevelFactorImpl(size, origLevelFactor, prev, sigma, sigmaSqd,
                                                  power, srcImgNo, accuracyFactors);
    if (static_cast<int>(next) == static_cast<int>(prev)) return next;
    prev = next;
  }
  return prev;
}

int fastSpatialKernelNumEntries(int size, float sigma, float power, int srcImgNo,
                                const int *accuracyFactors) {
  const int lf = UsedLevelFactor(size, sigma, power, srcImgNo, accuracyFactors, nullptr);
  return fastSpatialKernelNumEntriesImpl(size, sigma, power, srcImgNo, lf, accuracyFactors);
}

void makeFastSpatialKernel(int size, float sigma, float power, int srcImgNo,
                           const int *accuracyFactors, KernelEntry *kernel) {
  int l0 = 1;
  const int lf = UsedLevelFactor(size, sigma, power, srcImgNo, accuracyFactors, &l0);
  const std::vector<int> axis = GridAxis(size, lf, Accuracy(accuracyFactors, srcImgNo));
  const int offset = (size < 1 ? 1 : size) / 2;
  const int xStart = axis.front(), xEnd = axis.back();
  const int yStart = xStart, yEnd = xEnd;

  int p = lf - 2;
  if (p % 2 == 0) p += 1;
  const float divisor = static_cast<float>(l0);
  const float sigmaSqd = sigma * sigma;
  int n = 0;
  for (int gx : axis) {
    for (int gy : axis) {
      int x = gx, y = gy;
      if (p > 0) {
        const int r1 = std::rand();
        const int r2 = std::rand();
        x += r1 % p - p / 2;
        y += r2 % p - p / 2;
        x = x < xStart ? xStart : (x > xEnd ? xEnd : x);
        y = y < yStart ? yStart : (y > yEnd ? yEnd : y);
      }
      const float dx = static_cast<float>(std::abs(x - offset)) / divisor;
      const float dy = static_cast<float>(std::abs(y - offset)) / divisor;
      const float e = -(dx * dx + dy * dy) / sigmaSqd;
      kernel[n++] = KernelEntry{x, y, static_cast<float>(std::exp(static_cast<double>(e)))};
    }
  }
  kernel[0].xpos = xStart;
  kernel[0].ypos = yStart;
  kernel[n - 1].xpos = xEnd;
  kernel[n - 1].ypos = yEnd;
  const int cx = (kernel[0].xpos + kernel[n - 1].xpos) / 2;
  const int cy = (kernel[0].ypos + kernel[n - 1].ypos) / 2;
  if (static_cast<int>(std::sqrt(static_cast<double>(n))) % 2 == 0) {
    // No grid point in the middle: one is inserted there, so that the middle entry is the centre.
    for (int k = n; k > n / 2; --k) kernel[k] = kernel[k - 1];
    kernel[n / 2].xpos = cx;
    kernel[n / 2].ypos = cy;
    ++n;
  } else {
    kernel[n / 2].xpos = cx;
    kernel[n / 2].ypos = cy;
  }
  const int x0 = kernel[0].xpos, y0 = kernel[0].ypos;
  for (int k = 0; k < n; ++k) {
    kernel[k].xpos -= x0;
    kernel[k].ypos -= y0;
    if (kernel[k].xpos < 0 || kernel[k].xpos > xEnd - xStart || kernel[k].ypos < 0 ||
        kernel[k].ypos > yEnd - yStart)
      std::fprintf(stderr, "makeFastSpatialKernel: entry %d outside its box\n", k);
  }
}
