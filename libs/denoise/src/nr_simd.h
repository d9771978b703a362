// Vector forms of the level kernels: four pixels (SSE2) or eight (AVX2) of an interleaved
// three-sample image at once. Every lane computes exactly what the scalar code computes for its
// pixel (no fused multiply-add, the distance summed in double as there), so the bytes do not
// change with the width. Each kernel is written once over a traits struct of the operations of
// one width; Sse is seen by every file, Avx only by the one file built for AVX2.
//
// Everything here has internal linkage: the AVX2 file includes this header too, and an inline
// function compiled there must never be picked by the linker for code that runs without AVX2.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#include <stddef.h>
#if defined(__AVX2__)
#include <immintrin.h>
#endif

namespace vlnr {

extern const float kSpatialCoef[5][5];

namespace simd {
namespace {

struct Sse {
  using F = __m128;
  static constexpr int kPixels = 4;
  struct V3 {
    F r, g, b;  // sample 0, 1 and 2 of consecutive pixels
  };

  static F Zero() { return _mm_setzero_ps(); }
  static F Set(float v) { return _mm_set1_ps(v); }
  static F Add(F a, F b) { return _mm_add_ps(a, b); }
  static F Sub(F a, F b) { return _mm_sub_ps(a, b); }
  static F Mul(F a, F b) { return _mm_mul_ps(a, b); }
  static F Div(F a, F b) { return _mm_div_ps(a, b); }
  static F Min(F a, F b) { return _mm_min_ps(a, b); }
  static F Max(F a, F b) { return _mm_max_ps(a, b); }
  static F And(F a, F b) { return _mm_and_ps(a, b); }
  static F AndNot(F a, F b) { return _mm_andnot_ps(a, b); }
  static F Or(F a, F b) { return _mm_or_ps(a, b); }
  static F Gt(F a, F b) { return _mm_cmpgt_ps(a, b); }
  static F Ge(F a, F b) { return _mm_cmpge_ps(a, b); }
  static F Le(F a, F b) { return _mm_cmple_ps(a, b); }
  static F Eq(F a, F b) { return _mm_cmpeq_ps(a, b); }

  // p[0..11] = r0 g0 b0 r1 | g1 b1 r2 g2 | b2 r3 g3 b3
  static V3 Load3(const float *p) {
    const F a0 = _mm_loadu_ps(p), a1 = _mm_loadu_ps(p + 4), a2 = _mm_loadu_ps(p + 8);
    const F gb01 = _mm_shuffle_ps(a0, a1, _MM_SHUFFLE(1, 0, 2, 1));   // g0 b0 g1 b1
    const F r01 = _mm_shuffle_ps(a0, a1, _MM_SHUFFLE(1, 0, 3, 0));    // r0 r1 g1 b1
    const F rg23 = _mm_shuffle_ps(a1, a2, _MM_SHUFFLE(2, 1, 3, 2));   // r2 g2 r3 g3
    V3 v;
    v.r = _mm_shuffle_ps(r01, rg23, _MM_SHUFFLE(2, 0, 1, 0));
    v.g = _mm_shuffle_ps(gb01, rg23, _MM_SHUFFLE(3, 1, 2, 0));
    v.b = _mm_shuffle_ps(gb01, a2, _MM_SHUFFLE(3, 0, 3, 1));
    return v;
  }

  static void Store3(float *p, const V3 &v) {
    const F rg01 = _mm_unpacklo_ps(v.r, v.g);                           // r0 g0 r1 g1
    const F rg23 = _mm_unpackhi_ps(v.r, v.g);                           // r2 g2 r3 g3
    const F b01r1 = _mm_shuffle_ps(v.b, v.r, _MM_SHUFFLE(1, 1, 1, 0));  // b0 b1 r1 r1
    const F gb12 = _mm_shuffle_ps(v.g, v.b, _MM_SHUFFLE(2, 1, 2, 1));   // g1 g2 b1 b2
    const F br23 = _mm_shuffle_ps(v.b, v.r, _MM_SHUFFLE(3, 3, 3, 2));   // b2 b3 r3 r3
    const F gb33 = _mm_shuffle_ps(v.g, v.b, _MM_SHUFFLE(3, 3, 3, 3));   // g3 g3 b3 b3
    _mm_storeu_ps(p, _mm_shuffle_ps(rg01, b01r1, _MM_SHUFFLE(2, 0, 1, 0)));      // r0 g0 b0 r1
    _mm_storeu_ps(p + 4, _mm_shuffle_ps(gb12, rg23, _MM_SHUFFLE(1, 0, 2, 0)));   // g1 b1 r2 g2
    _mm_storeu_ps(p + 8, _mm_shuffle_ps(br23, gb33, _MM_SHUFFLE(2, 0, 2, 0)));   // b2 r3 g3 b3
  }

  // (float)((double)a + (double)b + (double)c), lane by lane.
  static F SumInDouble(F a, F b, F c) {
    const __m128d lo = _mm_add_pd(_mm_add_pd(_mm_cvtps_pd(a), _mm_cvtps_pd(b)), _mm_cvtps_pd(c));
    const __m128d hi = _mm_add_pd(_mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(a, a)), _mm_cvtps_pd(_mm_movehl_ps(b, b))),
                                  _mm_cvtps_pd(_mm_movehl_ps(c, c)));
    return _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi));
  }
};

#if defined(__AVX2__)
struct Avx {
  using F = __m256;
  static constexpr int kPixels = 8;
  struct V3 {
    F r, g, b;
  };

  static F Zero() { return _mm256_setzero_ps(); }
  static F Set(float v) { return _mm256_set1_ps(v); }
  static F Add(F a, F b) { return _mm256_add_ps(a, b); }
  static F Sub(F a, F b) { return _mm256_sub_ps(a, b); }
  static F Mul(F a, F b) { return _mm256_mul_ps(a, b); }
  static F Div(F a, F b) { return _mm256_div_ps(a, b); }
  static F Min(F a, F b) { return _mm256_min_ps(a, b); }
  static F Max(F a, F b) { return _mm256_max_ps(a, b); }
  static F And(F a, F b) { return _mm256_and_ps(a, b); }
  static F AndNot(F a, F b) { return _mm256_andnot_ps(a, b); }
  static F Or(F a, F b) { return _mm256_or_ps(a, b); }
  static F Gt(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }
  static F Ge(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_GE_OQ); }
  static F Le(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_LE_OQ); }
  static F Eq(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_EQ_OQ); }

  static F Join(__m128 lo, __m128 hi) { return _mm256_insertf128_ps(_mm256_castps128_ps256(lo), hi, 1); }
  static __m128 Lo(F v) { return _mm256_castps256_ps128(v); }
  static __m128 Hi(F v) { return _mm256_extractf128_ps(v, 1); }

  // Two groups of four, the lower half of each sample from the first.
  static V3 Load3(const float *p) {
    const Sse::V3 a = Sse::Load3(p), b = Sse::Load3(p + 12);
    return V3{Join(a.r, b.r), Join(a.g, b.g), Join(a.b, b.b)};
  }

  static void Store3(float *p, const V3 &v) {
    Sse::Store3(p, Sse::V3{Lo(v.r), Lo(v.g), Lo(v.b)});
    Sse::Store3(p + 12, Sse::V3{Hi(v.r), Hi(v.g), Hi(v.b)});
  }

  // (float)((double)a + (double)b + (double)c), lane by lane, four lanes per double vector.
  static __m128 SumInDouble4(__m128 a, __m128 b, __m128 c) {
    return _mm256_cvtpd_ps(_mm256_add_pd(_mm256_add_pd(_mm256_cvtps_pd(a), _mm256_cvtps_pd(b)), _mm256_cvtps_pd(c)));
  }
  static F SumInDouble(F a, F b, F c) {
    return Join(SumInDouble4(Lo(a), Lo(b), Lo(c)), SumInDouble4(Hi(a), Hi(b), Hi(c)));
  }
};
#endif

template <class T>
typename T::F Abs(typename T::F x) {
  return T::AndNot(T::Set(-0.0f), x);
}

// mask ? a : b
template <class T>
typename T::F Select(typename T::F mask, typename T::F a, typename T::F b) {
  return T::Or(T::And(mask, a), T::AndNot(mask, b));
}

// Y = 0.299 r + 0.587 g + 0.114 b, then b - Y and r - Y.
template <class T>
typename T::V3 ToYCbCr(const typename T::V3 &c) {
  const typename T::F y =
      T::Add(T::Add(T::Mul(T::Set(0.299f), c.r), T::Mul(T::Set(0.587f), c.g)), T::Mul(T::Set(0.114f), c.b));
  return {y, T::Sub(c.b, y), T::Sub(c.r, y)};
}

template <class T>
typename T::V3 FromYCbCr(typename T::F y, typename T::F cb, typename T::F cr) {
  const typename T::F r = T::Add(cr, y), b = T::Add(cb, y);
  const typename T::F g =
      T::Mul(T::Sub(T::Sub(y, T::Mul(T::Set(0.299f), r)), T::Mul(T::Set(0.114f), b)), T::Set(1.7035775f));
  return {r, g, b};
}

// The similarity noise reduction of one pixel for kPixels pixels from p on, lane by lane. row:
// floats per image row; settings: the level's threshold, rolloff and noise-reduction amount.
template <class T>
void NoiseReduceN(const float *settings, float highnoiseLevelReduce, ptrdiff_t row, size_t p, const float *img,
                  const float *YCbCr_img, float *NRamounts, float *dest) {
  using F = typename T::F;
  using V3 = typename T::V3;
  const F zero = T::Zero(), one = T::Set(1.0f);
  const V3 c = T::Load3(img + p);
  F combined = T::Add(T::Add(c.r, c.g), c.b);
  combined = T::Min(T::Max(combined, zero), T::Set(765.0f));
  const F multiplier = T::Sub(one, T::Mul(T::Div(combined, T::Set(765.0f)), T::Set(highnoiseLevelReduce)));
  const F threshold = T::Mul(T::Set(settings[0]), multiplier);
  const F rolloff = T::Mul(T::Set(settings[1]), multiplier);
  const F positive = T::Gt(rolloff, zero);
  const F inverseRolloff = T::And(positive, T::Div(one, Select<T>(positive, rolloff, one)));
  const F limit = T::Add(threshold, rolloff);
  const V3 center = T::Load3(YCbCr_img + p);
  const F two = T::Set(2.0f), half = T::Set(0.5f);
  F sr = zero, sg = zero, sb = zero, weight = zero;
  for (int dy = -2; dy <= 2; dy++) {
    for (int dx = -2; dx <= 2; dx++) {
      if (dy == 0 && dx == 0) continue;
      const size_t q = p + (size_t)(dy * row + dx * 3);
      const V3 g = T::Load3(YCbCr_img + q);
      const F distance = T::SumInDouble(T::Mul(two, Abs<T>(T::Sub(center.r, g.r))),
                                        T::Mul(half, Abs<T>(T::Sub(center.g, g.g))),
                                        T::Mul(half, Abs<T>(T::Sub(center.b, g.b))));
      F w = T::Sub(one, T::Mul(T::Max(T::Sub(distance, threshold), zero), inverseRolloff));
      w = T::AndNot(T::Gt(distance, limit), w);
      w = T::Mul(w, T::Set(kSpatialCoef[dy + 2][dx + 2]));
      weight = T::Add(weight, w);
      const V3 v = T::Load3(img + q);
      sr = T::Add(sr, T::Mul(w, v.r));
      sg = T::Add(sg, T::Mul(w, v.g));
      sb = T::Add(sb, T::Mul(w, v.b));
    }
  }
  const F none = T::Eq(weight, zero);
  const F amount = T::Mul(T::Sub(one, T::Div(one, T::Add(one, weight))), T::Set(settings[2]));
  // Lanes without weight divide by one instead and are replaced by the input below.
  const F safeWeight = Select<T>(none, one, weight);
  const V3 d = T::Load3(dest + p);
  const F keep = T::Sub(one, amount);
  V3 out;
  out.r = T::Add(T::Mul(d.r, keep), T::Mul(amount, T::Div(sr, safeWeight)));
  out.g = T::Add(T::Mul(d.g, keep), T::Mul(amount, T::Div(sg, safeWeight)));
  out.b = T::Add(T::Mul(d.b, keep), T::Mul(amount, T::Div(sb, safeWeight)));
  out.r = Select<T>(none, c.r, out.r);
  out.g = Select<T>(none, c.g, out.g);
  out.b = Select<T>(none, c.b, out.b);
  T::Store3(dest + p, out);
  T::Store3(NRamounts + p, V3{T::AndNot(none, amount), threshold, rolloff});
}

// The sharpening of one pixel for kPixels pixels from p on, lane by lane.
template <class T>
void SharpenN(float inSharpeningAmount, float chromaSharpeningAmount, ptrdiff_t row, size_t p, const float *img,
              const float *NRamounts, float *dest) {
  using F = typename T::F;
  using V3 = typename T::V3;
  const F zero = T::Zero(), one = T::Set(1.0f);
  const V3 amounts = T::Load3(NRamounts + p);
  const F a = T::Max(amounts.r, zero);
  const F sT = amounts.b;
  const F sR = T::Mul(T::Set(0.25f), sT);
  const F sIT = T::Div(one, sT), sIR = T::Div(one, sR);
  const F limit = T::Add(sT, sR);
  const F sharpenMix = T::Mul(a, T::Set(inSharpeningAmount));
  const F chromaSharpenMix = T::Mul(a, T::Set(chromaSharpeningAmount));
  const V3 c = T::Load3(img + p);
  F sr = zero, sg = zero, sb = zero, weight = zero;
  for (int dy = -2; dy <= 2; dy++) {
    for (int dx = -2; dx <= 2; dx++) {
      if (dy == 0 && dx == 0) continue;
      const F coef = T::Set(kSpatialCoef[dy + 2][dx + 2]);
      const V3 n = T::Load3(img + p + (size_t)(dy * row + dx * 3));
      const F d = T::SumInDouble(Abs<T>(T::Sub(c.r, n.r)), Abs<T>(T::Sub(c.g, n.g)), Abs<T>(T::Sub(c.b, n.b)));
      const F rising = T::Mul(d, T::Mul(coef, sIT));
      const F falling = T::Add(T::Mul(T::Sub(sT, d), T::Mul(coef, sIR)), coef);
      F w = Select<T>(T::Le(d, sT), rising, falling);
      w = T::AndNot(T::Ge(d, limit), w);
      weight = T::Add(weight, w);
      sr = T::Add(sr, T::Mul(w, n.r));
      sg = T::Add(sg, T::Mul(w, n.g));
      sb = T::Add(sb, T::Mul(w, n.b));
    }
  }
  const F none = T::Eq(weight, zero);
  const F safeWeight = Select<T>(none, one, weight);
  const V3 avg = ToYCbCr<T>(V3{T::Div(sr, safeWeight), T::Div(sg, safeWeight), T::Div(sb, safeWeight)});
  const V3 cur = ToYCbCr<T>(c);
  const F mixedY = T::Add(cur.r, T::Mul(T::Mul(T::Sub(cur.r, avg.r), weight), sharpenMix));
  const F mixedB = T::Add(cur.g, T::Mul(T::Mul(T::Sub(cur.g, avg.g), weight), chromaSharpenMix));
  const F mixedR = T::Add(cur.b, T::Mul(T::Mul(T::Sub(cur.b, avg.b), weight), chromaSharpenMix));
  V3 out = FromYCbCr<T>(mixedY, mixedB, mixedR);
  out.r = Select<T>(none, c.r, out.r);
  out.g = Select<T>(none, c.g, out.g);
  out.b = Select<T>(none, c.b, out.b);
  T::Store3(dest + p, out);
}

// The kernels over row y from x0 on, while a whole group of pixels fits before x1; they return
// where they stopped.
template <class T>
int NoiseReduceSpan(const float *settings, float highnoiseLevelReduce, int wImage, int y, int x0, int x1,
                    const float *img, const float *YCbCr_img, float *NRamounts, float *dest) {
  const ptrdiff_t row = (ptrdiff_t)wImage * 3;
  int x = x0;
  for (; x + T::kPixels <= x1; x += T::kPixels)
    NoiseReduceN<T>(settings, highnoiseLevelReduce, row, ((size_t)y * wImage + x) * 3, img, YCbCr_img, NRamounts,
                    dest);
  return x;
}

template <class T>
int SharpenSpan(float inSharpeningAmount, float chromaSharpeningAmount, int wImage, int y, int x0, int x1,
                const float *img, const float *NRamounts, float *dest) {
  const ptrdiff_t row = (ptrdiff_t)wImage * 3;
  int x = x0;
  for (; x + T::kPixels <= x1; x += T::kPixels)
    SharpenN<T>(inSharpeningAmount, chromaSharpeningAmount, row, ((size_t)y * wImage + x) * 3, img, NRamounts, dest);
  return x;
}

}  // namespace
}  // namespace simd
}  // namespace vlnr
#endif
