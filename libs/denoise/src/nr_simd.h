// SSE2 helpers of the level kernels: four pixels of an interleaved three-sample image at once,
// with every lane computing exactly what the scalar code computes for its pixel.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>

namespace vlnr {
namespace simd {

struct V3 {
  __m128 r, g, b;  // sample 0, 1 and 2 of four consecutive pixels
};

// p[0..11] = r0 g0 b0 r1 | g1 b1 r2 g2 | b2 r3 g3 b3
inline V3 Load3x4(const float *p) {
  const __m128 a0 = _mm_loadu_ps(p), a1 = _mm_loadu_ps(p + 4), a2 = _mm_loadu_ps(p + 8);
  const __m128 gb01 = _mm_shuffle_ps(a0, a1, _MM_SHUFFLE(1, 0, 2, 1));   // g0 b0 g1 b1
  const __m128 r01 = _mm_shuffle_ps(a0, a1, _MM_SHUFFLE(1, 0, 3, 0));    // r0 r1 g1 b1
  const __m128 rg23 = _mm_shuffle_ps(a1, a2, _MM_SHUFFLE(2, 1, 3, 2));   // r2 g2 r3 g3
  V3 v;
  v.r = _mm_shuffle_ps(r01, rg23, _MM_SHUFFLE(2, 0, 1, 0));
  v.g = _mm_shuffle_ps(gb01, rg23, _MM_SHUFFLE(3, 1, 2, 0));
  v.b = _mm_shuffle_ps(gb01, a2, _MM_SHUFFLE(3, 0, 3, 1));
  return v;
}

inline void Store3x4(float *p, const V3 &v) {
  const __m128 rg01 = _mm_unpacklo_ps(v.r, v.g);                           // r0 g0 r1 g1
  const __m128 rg23 = _mm_unpackhi_ps(v.r, v.g);                           // r2 g2 r3 g3
  const __m128 b01r1 = _mm_shuffle_ps(v.b, v.r, _MM_SHUFFLE(1, 1, 1, 0));  // b0 b1 r1 r1
  const __m128 gb12 = _mm_shuffle_ps(v.g, v.b, _MM_SHUFFLE(2, 1, 2, 1));   // g1 g2 b1 b2
  const __m128 br23 = _mm_shuffle_ps(v.b, v.r, _MM_SHUFFLE(3, 3, 3, 2));   // b2 b3 r3 r3
  const __m128 gb33 = _mm_shuffle_ps(v.g, v.b, _MM_SHUFFLE(3, 3, 3, 3));   // g3 g3 b3 b3
  _mm_storeu_ps(p, _mm_shuffle_ps(rg01, b01r1, _MM_SHUFFLE(2, 0, 1, 0)));      // r0 g0 b0 r1
  _mm_storeu_ps(p + 4, _mm_shuffle_ps(gb12, rg23, _MM_SHUFFLE(1, 0, 2, 0)));   // g1 b1 r2 g2
  _mm_storeu_ps(p + 8, _mm_shuffle_ps(br23, gb33, _MM_SHUFFLE(2, 0, 2, 0)));   // b2 r3 g3 b3
}

inline __m128 Abs(__m128 x) { return _mm_andnot_ps(_mm_set1_ps(-0.0f), x); }

// (float)((double)a + (double)b + (double)c), lane by lane.
inline __m128 SumInDouble(__m128 a, __m128 b, __m128 c) {
  const __m128d lo = _mm_add_pd(_mm_add_pd(_mm_cvtps_pd(a), _mm_cvtps_pd(b)), _mm_cvtps_pd(c));
  const __m128d hi = _mm_add_pd(_mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(a, a)), _mm_cvtps_pd(_mm_movehl_ps(b, b))),
                                _mm_cvtps_pd(_mm_movehl_ps(c, c)));
  return _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi));
}

// mask ? a : b
inline __m128 Select(__m128 mask, __m128 a, __m128 b) {
  return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}

// Y = 0.299 r + 0.587 g + 0.114 b, then b - Y and r - Y.
inline V3 ToYCbCr(const V3 &c) {
  const __m128 y = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(0.299f), c.r), _mm_mul_ps(_mm_set1_ps(0.587f), c.g)),
                              _mm_mul_ps(_mm_set1_ps(0.114f), c.b));
  return V3{y, _mm_sub_ps(c.b, y), _mm_sub_ps(c.r, y)};
}

inline V3 FromYCbCr(__m128 y, __m128 cb, __m128 cr) {
  const __m128 r = _mm_add_ps(cr, y), b = _mm_add_ps(cb, y);
  const __m128 g = _mm_mul_ps(_mm_sub_ps(_mm_sub_ps(y, _mm_mul_ps(_mm_set1_ps(0.299f), r)),
                                         _mm_mul_ps(_mm_set1_ps(0.114f), b)),
                              _mm_set1_ps(1.7035775f));
  return V3{r, g, b};
}

}  // namespace simd
}  // namespace vlnr
#endif
