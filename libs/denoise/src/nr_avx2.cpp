// Eight-pixel forms of the noise-reduction and sharpening kernels for processors with AVX2,
// compiled for AVX2 alone and reached only after the processor was checked. The kernels are the
// ones the four-pixel path runs, instantiated here for eight lanes; nr_simd.h keeps everything it
// defines internal to each file, so no AVX2 code can stand in for the four-pixel forms elsewhere.
// The library's internal header is not included for the same reason: its inline functions would
// be compiled for AVX2 here.
#include <stddef.h>

#include "nr_simd.h"

namespace vlnr {

int NoiseReduceSpan8(const float *settings, float highnoiseLevelReduce, int wImage, int y, int x0, int x1,
                     const float *img, const float *YCbCr_img, float *NRamounts, float *dest) {
  return simd::NoiseReduceSpan<simd::Avx>(settings, highnoiseLevelReduce, wImage, y, x0, x1, img, YCbCr_img,
                                          NRamounts, dest);
}

int SharpenSpan8(float inSharpeningAmount, float chromaSharpeningAmount, int wImage, int y, int x0, int x1,
                 const float *img, const float *NRamounts, float *dest) {
  return simd::SharpenSpan<simd::Avx>(inSharpeningAmount, chromaSharpeningAmount, wImage, y, x0, x1, img,
                                      NRamounts, dest);
}

}  // namespace vlnr
