// Internal to vantelo-core: the building blocks of the multi-level bilateral filter and of the realistic
// fusion built on it (sparse kernels, bordered images, window sums, per-pixel fusion weights).
#pragma once

#include <omp.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

// One sample of a sparse spatial kernel: offsets from the kernel's top-left corner, and weight.
struct KernelEntry {
  int32_t xpos;
  int32_t ypos;
  float factor;
};

// Grid points per half-axis (centre included), per level, when the caller gives no table.
constexpr int SPATIAL_KERNEL_APPROX_DEFAULT = 6;
constexpr int SPATIAL_KERNEL_APPROX_FINE = 13;
extern const int SPATIAL_KERNEL_APPROX_COEFF[2];

// Kernels of level srcImgNo (counted from 0) on a size x size working area; sigma is already the
// filter's scaled sigma and power the growth base of the level spacing.
int fastSpatialKernelNumEntries(int size, float sigma, float power, int srcImgNo,
                                const int *accuracyFactors);
void makeFastSpatialKernel(int size, float sigma, float power, int srcImgNo,
                           const int *accuracyFactors, KernelEntry *kernel);
float getProposedLevelFactor(int size, float origLevelFactor, float sigma, float sigmaSqd,
                             float power, float srcImgNo, const int *accuracyFactors);
float getProposedLevelFactorImpl(int size, float origLevelFactor, float estimatedLevelFactor,
                                 float sigma, float sigmaSqd, float power, float srcImgNo,
                                 const int *accuracyFactors);
int fastSpatialKernelNumEntriesImpl(int size, float sigma, float power, int srcImgNo,
                                    int levelFactor, const int *accuracyFactors);

// A copy of an image with borderWidth mirrored pixels on every side, in one buffer.
struct ImageWithBorder {
  const void *inputImage = nullptr;  // tightly packed source, not owned
  void *image = nullptr;             // bordered buffer, owned
  int borderWidth = 0;
  bool mainImageHasBorders = true;
};

// jMax on success; -1 when the border is not below both sides (the mirror would leave the
// image) or an argument is bad; -4 when the buffer cannot be allocated (image stays null).
int createOutsideImageBorders(int iMax, int jMax, int spp, int bps, ImageWithBorder *img);
void freeOutsideImageBorders(ImageWithBorder *img);

// Weighted sum of one window: out[s] = trunc(sum of factor * in[s + ypos * rowStride + xpos *
// spp]), single-precision accumulation, not clamped. The two tables are not read.
void convolveFastSimple8(const unsigned char *inImgPtr, unsigned char *outImgPtr, int spp,
                         int rowStride, const float *logLut, const float *unLogLut,
                         int numKernelEntries, const KernelEntry *bilateralKernel);
void convolveFastSimple16(const uint16_t *inImgPtr, uint16_t *outImgPtr, int spp, int rowStride,
                          const float *logLut, const float *unLogLut, int numKernelEntries,
                          const KernelEntry *bilateralKernel);

// Test hook of the filter: every pixel through the single-pixel path (default: off).
extern bool g_bilateralSinglePixelOnly;

// Exposure weights of one pixel of kMax 3-sample 8-bit images (imagePtrs[k] at the pixel).
void calculatePoids8Alt(int kMax, const unsigned char *const *imagePtrs, int spp, int i, int j,
                        int iMax, int jMax, const float *coeffErreur,
                        const float *coeffErreurLastImg, float contrastColourWeight,
                        float *poids);

// Values the realistic fusion derives from its 9 parameters and the full photo's size.
struct RealisticSetup {
  float strength, sharpness, saturationAdjust, startRadius, spatialRadiusMult, spatialSigma, rangeSigma;
  int preserveHighlights;
  float preserveInfluence;
  float sharpnessFactor, satCoeff;
  int max8, max7;
  float factorMult, gaussBlurFactor, levelBase;
  int darkMergeThreshold;
};
RealisticSetup deriveRealisticSetup(const float *params, int bpsIn, int origX, int origY);

// Brightness-mask byte from the sums F (fused result) and D (dark exposure) of a pixel's samples.
unsigned char realisticMaskByte(int F, int D, int threshold);
// Raw weights of one pixel (level 0 of the weight maps), with the highlight hand-over.
void realisticRawWeights(int kMax, const unsigned char *const *pixels, const float *coeffErreur,
                         int preserveHighlights, float *w);
// Weight transfer of one level: L0 the fused result's mean, S0 and S1 the level's means of the
// smoothed fused and dark images; w0 and w1 are adjusted and renormalised.
void realisticTransferWeight(int darkMergeThreshold, int L0, int S0, int S1, float *w0, float *w1);

// Radius of a Gaussian of startingSigma * sigmaMultiplier^numLevels at one tenth of its peak.
float kernelRadius(float startingSigma, float sigmaMultiplier, int numLevels);

// The window sum behind convolveFastSimple8/16 (T is the sample type).
template <typename T>
inline void ConvolveKernel(const T *in, T *out, int spp, int rowStride, int n, const KernelEntry *kernel) {
  for (int s = 0; s < spp; ++s) {
    float sum = 0.0f;
    for (int e = 0; e < n; ++e)
      sum += kernel[e].factor *
             static_cast<float>(in[s + static_cast<ptrdiff_t>(kernel[e].ypos) * rowStride +
                                   static_cast<ptrdiff_t>(kernel[e].xpos) * spp]);
    out[s] = static_cast<T>(static_cast<int>(sum));
  }
}

// 3 x 3 box mean of a tightly packed image; the edge rows and the first and last pixel of each row
// are copied. Inside a parallel region every thread of the team must call it: the interior rows
// are shared among them and the edge rows copied by thread 0; outside one it runs alone.
template <typename T>
inline void Smooth3x3Shared(const T *in, int iMax, int jMax, int spp, T *out) {
  const ptrdiff_t row = static_cast<ptrdiff_t>(iMax) * spp;
  // First and last rows are copied by one thread; the interior rows are shared by the team (or
  // run alone outside a parallel region).
  if (omp_get_thread_num() == 0) {
    std::memcpy(out, in, sizeof(T) * row);
    std::memcpy(out + (jMax - 1) * row, in + (jMax - 1) * row, sizeof(T) * row);
  }
#pragma omp for schedule(dynamic, 1)
  for (int y = 1; y < jMax - 1; ++y) {
    const T *a = in + (y - 1) * row, *b = in + y * row, *c = in + (y + 1) * row;
    T *o = out + y * row;
    for (ptrdiff_t i = 0; i < row; ++i) {
      if (i < spp || i >= row - spp) {
        o[i] = b[i];
        continue;
      }
      const int sum = a[i - spp] + a[i] + a[i + spp] + b[i - spp] + b[i] + b[i + spp] + c[i - spp] +
                      c[i] + c[i + spp];
      o[i] = static_cast<T>(sum / 9);
    }
  }
}

