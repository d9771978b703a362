// Blend of a rendered result with its source exposures by opacity.
#include "cainternal.h"

#include <cmath>
#include <cstdint>

namespace {

struct BlendJob {
  const dim_param_struct *dim;
  const unsigned char *srcA; // first source image to mix
  const unsigned char *srcB; // second source image (may equal srcA)
  float mixB;                // share of srcB in the source mix
  float opacity;             // share of the source mix in the result
  unsigned char *result;
};

template <typename TS, typename TR>
void BlendRows(const BlendJob &job, int row0, int rows) {
  const dim_param_struct &d = *job.dim;
  const float srcMax = sizeof(TS) == 1 ? 255.0f : 65535.0f;
  const float resMax = sizeof(TR) == 1 ? 255.0f : 65535.0f;
  const float scale = resMax / srcMax;
  const float kA = (1.0f - job.mixB) * job.opacity * scale;
  const float kB = job.mixB * job.opacity * scale;
  const float kR = 1.0f - job.opacity;
  const int64_t n = static_cast<int64_t>(d.wImage) * d.spp;
  for (int j = row0; j < row0 + rows; ++j) {
    const TS *a = reinterpret_cast<const TS *>(job.srcA) + static_cast<int64_t>(j) * d.rowIn;
    const TS *b = reinterpret_cast<const TS *>(job.srcB) + static_cast<int64_t>(j) * d.rowIn;
    TR *r = reinterpret_cast<TR *>(job.result) + static_cast<int64_t>(j) * d.rowOut;
    for (int64_t k = 0; k < n; ++k) {
      float v = static_cast<float>(r[k]) * kR + static_cast<float>(a[k]) * kA + static_cast<float>(b[k]) * kB + 0.5f;
      if (v > resMax) v = resMax;
      if (!(v > 0.0f)) v = 0.0f;
      r[k] = static_cast<TR>(v);
    }
  }
}

void BlendBand(void *arg, int row0, int rows) {
  const BlendJob &job = *static_cast<const BlendJob *>(arg);
  const bool s16 = job.dim->bpsIn == 16, r16 = job.dim->bpsOut == 16;
  if (s16 && r16)
    BlendRows<uint16_t, uint16_t>(job, row0, rows);
  else if (s16)
    BlendRows<uint16_t, unsigned char>(job, row0, rows);
  else if (r16)
    BlendRows<unsigned char, uint16_t>(job, row0, rows);
  else
    BlendRows<unsigned char, unsigned char>(job, row0, rows);
}

}  // namespace

extern "C" VL_EXPORT int vl_blend(int nbProc, int numSources, float *tmParam, float *photoEVs, unsigned char *map,
                                  unsigned char *sources, dim_param_struct dim, unsigned char *result) {
  (void)map;
  if (!tmParam) return -1;
  const float opacity = ca::Held(tmParam[51], 100.0f) / 100.0f;
  if (opacity <= 0.0f) return 0;
  if (numSources < 1 || !sources || !result || dim.wImage <= 0 || dim.hImage <= 0 || dim.spp < 1) return -1;
  if ((dim.bpsIn != 8 && dim.bpsIn != 16) || (dim.bpsOut != 8 && dim.bpsOut != 16)) return -2;
  const int64_t rowSamples = static_cast<int64_t>(dim.wImage) * dim.spp;
  if (dim.rowIn < rowSamples || dim.rowOut < rowSamples) return -1;

  // The two sources around the asked EV, mixed by distance; outside the sources' range the
  // nearest one alone. Without EVs the middle source stands in.
  int ia = (numSources - 1) / 2, ib = ia;
  float mixB = 0.0f;
  if (photoEVs) {
    const float ev = ca::Held(tmParam[52], 1e6f);
    int lo = -1, hi = -1; // nearest source at or below ev, nearest at or above
    for (int k = 0; k < numSources; ++k) {
      const float e = photoEVs[k];
      if (!(e == e)) continue;
      if (e <= ev && (lo < 0 || e > photoEVs[lo])) lo = k;
      if (e >= ev && (hi < 0 || e < photoEVs[hi])) hi = k;
    }
    if (lo < 0 && hi < 0) return -1;
    if (lo < 0) lo = hi;
    if (hi < 0) hi = lo;
    ia = lo;
    ib = hi;
    const float span = photoEVs[hi] - photoEVs[lo];
    mixB = span > 0.0f ? (ev - photoEVs[lo]) / span : 0.0f;
  }
  const int64_t imageBytes = static_cast<int64_t>(dim.rowIn) * dim.hImage * (dim.bpsIn / 8);
  BlendJob job{&dim, sources + imageBytes * ia, sources + imageBytes * ib, mixB, opacity, result};
  ca::RunRowBands(nbProc, dim.hImage, BlendBand, &job);
  return 1;
}
