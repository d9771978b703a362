// Front of the balance engine (Revi Ruzavivu): decides where the tonal floor and ceiling are
// measured, runs the full-size render with them, supports reuse runs through a caller buffer and
// finishes with the colour settings.
#include "revi.h"

#include "vantelo-balance.h"
#include "vantelo-coloradjust.h"

#include <cstdlib>
#include <cstring>

TmBalancerEngine tm_balancer_engine = cpp_tm_balancer;

namespace {

constexpr int kReducedMajor = 1024;
constexpr int kMeasureAbove = 2048;  // major sides above this are measured on a reduced copy

}  // namespace

void revi_reduced_size(int w, int h, int *wr, int *hr) {
  const bool landscape = w > h;
  const float aspect = landscape ? static_cast<float>(w) / static_cast<float>(h)
                                 : static_cast<float>(h) / static_cast<float>(w);
  int minor = static_cast<int>(static_cast<float>(kReducedMajor) / aspect);
  if (minor < 1) minor = 1;
  *wr = landscape ? kReducedMajor : minor;
  *hr = landscape ? minor : kReducedMajor;
}

extern "C" VL_EXPORT int vl_tm_balancer(dim_param_struct dimParamOrig, optim_param_struct optimParamOrig,
                                        int colorSpace, float *tmParam, unsigned char *localAdjustmentMap,
                                        char *memProcessingWork, unsigned char *inImage, unsigned char *outImage) {
  const int w = dimParamOrig.wImage, h = dimParamOrig.hImage;
  if (!tmParam || !inImage || !outImage || w <= 0 || h <= 0 || dimParamOrig.spp < 1) return -1;
  optim_param_struct optim = optimParamOrig;
  optim.nbProc = tm_clamp_threads(optimParamOrig.nbProc);

  // Reuse runs move one 8-bit result; with 16-bit output they would move half an image, so such
  // runs render in full instead.
  const bool eightBit = dimParamOrig.bpsOut == 8;
  const size_t resultBytes = static_cast<size_t>(h) * static_cast<size_t>(dimParamOrig.rowOut);
  const bool isSkipTonemapping = tmParam[19] == 1.0f && memProcessingWork && eightBit;
  const bool needsReturnMappedImage = tmParam[19] == 2.0f && memProcessingWork && eightBit;

  if (isSkipTonemapping) {
    std::memcpy(outImage, memProcessingWork, resultBytes);
  } else {
    const int major = w > h ? w : h;
    const bool measureOnly = optim.methodType == 9;
    if (measureOnly || (optim.methodType == 0 && major > kMeasureAbove)) {
      dim_param_struct mdim = dimParamOrig;
      unsigned char *image = inImage;
      unsigned char *reduced = nullptr;
      if (major > kMeasureAbove) {
        int wr, hr;
        revi_reduced_size(w, h, &wr, &hr);
        const int spp = dimParamOrig.spp;
        const size_t bytes = dimParamOrig.bpsIn == 32
                                 ? 4 * static_cast<size_t>(wr) * hr
                                 : static_cast<size_t>(dimParamOrig.bpsIn / 8) * wr * hr * spp;
        if (bytes > 0) reduced = static_cast<unsigned char *>(std::malloc(bytes));
        if (reduced) {
          const int d = vl_downsample(w, h, dimParamOrig.rowIn, wr, hr, wr * spp, spp, dimParamOrig.bpsIn, inImage,
                                      reduced);
          if (d < 0 || (d == 0 && hr > 1)) {
            std::free(reduced);
            reduced = nullptr;
          } else {
            image = reduced;
            mdim.wImage = wr;
            mdim.hImage = hr;
            mdim.rowIn = mdim.rowOut = wr * spp;
          }
        }
      }
      // Without a reduced copy a render measures during its own pass; a measure-only call
      // measures the image itself. The image at full size keeps the caller's strides.
      if (reduced || measureOnly) {
        optim_param_struct mopt = optim;
        mopt.methodType = 9;
        const float floor0 = tmParam[17], ceil0 = tmParam[18];
        const int r = tm_balancer_engine(colorSpace, tmParam, image, outImage, mdim, mopt);
        std::free(reduced);
        if (r < 0) {
          // A failed measurement leaves the statistics the caller had.
          tmParam[17] = floor0;
          tmParam[18] = ceil0;
          return r;
        }
        if (measureOnly) return 9;
        optim.methodType = 1;
      }
    }
    const int r = tm_balancer_engine(colorSpace, tmParam, inImage, outImage, dimParamOrig, optim);
    if (r < 0) return r;
    if (needsReturnMappedImage) std::memcpy(memProcessingWork, outImage, resultBytes);
  }
  const int c = vl_adjust_colors(optim.nbProc, dimParamOrig, 0, 4, tmParam, localAdjustmentMap, outImage);
  return c == -4 ? -4 : 1;
}
