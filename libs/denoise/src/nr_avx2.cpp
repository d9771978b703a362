// Eight-pixel forms of the noise-reduction and sharpening kernels for processors with AVX2,
// compiled for AVX2 alone and reached only after the processor was checked. Every lane computes
// exactly what the scalar code computes for its pixel (no fused multiply-add, the distance summed
// in double as there), so the bytes do not change with the width.
//
// Everything here has internal linkage: an inline function compiled for AVX2 in this file must
// never be picked by the linker for the code that runs without it. That is why the four-pixel
// helpers are included inside an anonymous namespace and the library's internal header is not.
#include <immintrin.h>
#include <stddef.h>

namespace {
namespace four {
#include "nr_simd.h"
}  // namespace four
}  // namespace

namespace vlnr {

extern const float kSpatialCoef[5][5];

namespace {

namespace s4 = four::vlnr::simd;
using V4 = s4::V3;

struct V8 {
  __m256 r, g, b;
};

inline __m256 Join(__m128 lo, __m128 hi) { return _mm256_insertf128_ps(_mm256_castps128_ps256(lo), hi, 1); }
inline __m128 Lo(__m256 v) { return _mm256_castps256_ps128(v); }
inline __m128 Hi(__m256 v) { return _mm256_extractf128_ps(v, 1); }

inline V8 Load3x8(const float *p) {
  const V4 a = s4::Load3x4(p), b = s4::Load3x4(p + 12);
  return V8{Join(a.r, b.r), Join(a.g, b.g), Join(a.b, b.b)};
}

inline void Store3x8(float *p, const V8 &v) {
  s4::Store3x4(p, V4{Lo(v.r), Lo(v.g), Lo(v.b)});
  s4::Store3x4(p + 12, V4{Hi(v.r), Hi(v.g), Hi(v.b)});
}

inline __m256 Set(float v) { return _mm256_set1_ps(v); }
inline __m256 Abs(__m256 x) { return _mm256_andnot_ps(_mm256_set1_ps(-0.0f), x); }
inline __m256 Select(__m256 mask, __m256 a, __m256 b) {
  return _mm256_or_ps(_mm256_and_ps(mask, a), _mm256_andnot_ps(mask, b));
}
inline __m256 Gt(__m256 a, __m256 b) { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }
inline __m256 Ge(__m256 a, __m256 b) { return _mm256_cmp_ps(a, b, _CMP_GE_OQ); }
inline __m256 Le(__m256 a, __m256 b) { return _mm256_cmp_ps(a, b, _CMP_LE_OQ); }
inline __m256 Eq(__m256 a, __m256 b) { return _mm256_cmp_ps(a, b, _CMP_EQ_OQ); }

// (float)((double)a + (double)b + (double)c), lane by lane.
inline __m128 SumInDouble4(__m128 a, __m128 b, __m128 c) {
  return _mm256_cvtpd_ps(_mm256_add_pd(_mm256_add_pd(_mm256_cvtps_pd(a), _mm256_cvtps_pd(b)), _mm256_cvtps_pd(c)));
}
inline __m256 SumInDouble(__m256 a, __m256 b, __m256 c) {
  return Join(SumInDouble4(Lo(a), Lo(b), Lo(c)), SumInDouble4(Hi(a), Hi(b), Hi(c)));
}

inline V8 ToYCbCr(const V8 &c) {
  const __m256 y = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(Set(0.299f), c.r), _mm256_mul_ps(Set(0.587f), c.g)),
                                 _mm256_mul_ps(Set(0.114f), c.b));
  return V8{y, _mm256_sub_ps(c.b, y), _mm256_sub_ps(c.r, y)};
}

inline V8 FromYCbCr(__m256 y, __m256 cb, __m256 cr) {
  const __m256 r = _mm256_add_ps(cr, y), b = _mm256_add_ps(cb, y);
  const __m256 g = _mm256_mul_ps(
      _mm256_sub_ps(_mm256_sub_ps(y, _mm256_mul_ps(Set(0.299f), r)), _mm256_mul_ps(Set(0.114f), b)), Set(1.7035775f));
  return V8{r, g, b};
}

// NoiseReducePixel of the eight pixels from p on.
void NoiseReduce8(const float *settings, float highnoiseLevelReduce, ptrdiff_t row, size_t p, const float *img,
                  const float *YCbCr_img, float *NRamounts, float *dest) {
  const __m256 zero = _mm256_setzero_ps(), one = Set(1.0f);
  const V8 c = Load3x8(img + p);
  __m256 combined = _mm256_add_ps(_mm256_add_ps(c.r, c.g), c.b);
  combined = _mm256_min_ps(_mm256_max_ps(combined, zero), Set(765.0f));
  const __m256 multiplier =
      _mm256_sub_ps(one, _mm256_mul_ps(_mm256_div_ps(combined, Set(765.0f)), Set(highnoiseLevelReduce)));
  const __m256 threshold = _mm256_mul_ps(Set(settings[0]), multiplier);
  const __m256 rolloff = _mm256_mul_ps(Set(settings[1]), multiplier);
  const __m256 positive = Gt(rolloff, zero);
  const __m256 inverseRolloff = _mm256_and_ps(positive, _mm256_div_ps(one, Select(positive, rolloff, one)));
  const __m256 limit = _mm256_add_ps(threshold, rolloff);
  const V8 center = Load3x8(YCbCr_img + p);
  const __m256 two = Set(2.0f), half = Set(0.5f);
  __m256 sr = zero, sg = zero, sb = zero, weight = zero;
  for (int dy = -2; dy <= 2; dy++) {
    for (int dx = -2; dx <= 2; dx++) {
      if (dy == 0 && dx == 0) continue;
      const size_t q = p + (size_t)(dy * row + dx * 3);
      const V8 g = Load3x8(YCbCr_img + q);
      const __m256 distance = SumInDouble(_mm256_mul_ps(two, Abs(_mm256_sub_ps(center.r, g.r))),
                                          _mm256_mul_ps(half, Abs(_mm256_sub_ps(center.g, g.g))),
                                          _mm256_mul_ps(half, Abs(_mm256_sub_ps(center.b, g.b))));
      __m256 w = _mm256_sub_ps(
          one, _mm256_mul_ps(_mm256_max_ps(_mm256_sub_ps(distance, threshold), zero), inverseRolloff));
      w = _mm256_andnot_ps(Gt(distance, limit), w);
      w = _mm256_mul_ps(w, Set(kSpatialCoef[dy + 2][dx + 2]));
      weight = _mm256_add_ps(weight, w);
      const V8 v = Load3x8(img + q);
      sr = _mm256_add_ps(sr, _mm256_mul_ps(w, v.r));
      sg = _mm256_add_ps(sg, _mm256_mul_ps(w, v.g));
      sb = _mm256_add_ps(sb, _mm256_mul_ps(w, v.b));
    }
  }
  const __m256 none = Eq(weight, zero);
  const __m256 amount =
      _mm256_mul_ps(_mm256_sub_ps(one, _mm256_div_ps(one, _mm256_add_ps(one, weight))), Set(settings[2]));
  const __m256 safeWeight = Select(none, one, weight);
  const V8 d = Load3x8(dest + p);
  const __m256 keep = _mm256_sub_ps(one, amount);
  V8 out;
  out.r = _mm256_add_ps(_mm256_mul_ps(d.r, keep), _mm256_mul_ps(amount, _mm256_div_ps(sr, safeWeight)));
  out.g = _mm256_add_ps(_mm256_mul_ps(d.g, keep), _mm256_mul_ps(amount, _mm256_div_ps(sg, safeWeight)));
  out.b = _mm256_add_ps(_mm256_mul_ps(d.b, keep), _mm256_mul_ps(amount, _mm256_div_ps(sb, safeWeight)));
  out.r = Select(none, c.r, out.r);
  out.g = Select(none, c.g, out.g);
  out.b = Select(none, c.b, out.b);
  Store3x8(dest + p, out);
  Store3x8(NRamounts + p, V8{_mm256_andnot_ps(none, amount), threshold, rolloff});
}

// SharpenPixel of the eight pixels from p on.
void Sharpen8(float inSharpeningAmount, float chromaSharpeningAmount, ptrdiff_t row, size_t p, const float *img,
              const float *NRamounts, float *dest) {
  const __m256 zero = _mm256_setzero_ps(), one = Set(1.0f);
  const V8 amounts = Load3x8(NRamounts + p);
  const __m256 a = _mm256_max_ps(amounts.r, zero);
  const __m256 sT = amounts.b;
  const __m256 sR = _mm256_mul_ps(Set(0.25f), sT);
  const __m256 sIT = _mm256_div_ps(one, sT), sIR = _mm256_div_ps(one, sR);
  const __m256 limit = _mm256_add_ps(sT, sR);
  const __m256 sharpenMix = _mm256_mul_ps(a, Set(inSharpeningAmount));
  const __m256 chromaSharpenMix = _mm256_mul_ps(a, Set(chromaSharpeningAmount));
  const V8 c = Load3x8(img + p);
  __m256 sr = zero, sg = zero, sb = zero, weight = zero;
  for (int dy = -2; dy <= 2; dy++) {
    for (int dx = -2; dx <= 2; dx++) {
      if (dy == 0 && dx == 0) continue;
      const __m256 coef = Set(kSpatialCoef[dy + 2][dx + 2]);
      const V8 n = Load3x8(img + p + (size_t)(dy * row + dx * 3));
      const __m256 d = SumInDouble(Abs(_mm256_sub_ps(c.r, n.r)), Abs(_mm256_sub_ps(c.g, n.g)),
                                   Abs(_mm256_sub_ps(c.b, n.b)));
      const __m256 rising = _mm256_mul_ps(d, _mm256_mul_ps(coef, sIT));
      const __m256 falling = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(sT, d), _mm256_mul_ps(coef, sIR)), coef);
      __m256 w = Select(Le(d, sT), rising, falling);
      w = _mm256_andnot_ps(Ge(d, limit), w);
      weight = _mm256_add_ps(weight, w);
      sr = _mm256_add_ps(sr, _mm256_mul_ps(w, n.r));
      sg = _mm256_add_ps(sg, _mm256_mul_ps(w, n.g));
      sb = _mm256_add_ps(sb, _mm256_mul_ps(w, n.b));
    }
  }
  const __m256 none = Eq(weight, zero);
  const __m256 safeWeight = Select(none, one, weight);
  const V8 avg = ToYCbCr(
      V8{_mm256_div_ps(sr, safeWeight), _mm256_div_ps(sg, safeWeight), _mm256_div_ps(sb, safeWeight)});
  const V8 cur = ToYCbCr(c);
  const __m256 mixedY =
      _mm256_add_ps(cur.r, _mm256_mul_ps(_mm256_mul_ps(_mm256_sub_ps(cur.r, avg.r), weight), sharpenMix));
  const __m256 mixedB =
      _mm256_add_ps(cur.g, _mm256_mul_ps(_mm256_mul_ps(_mm256_sub_ps(cur.g, avg.g), weight), chromaSharpenMix));
  const __m256 mixedR =
      _mm256_add_ps(cur.b, _mm256_mul_ps(_mm256_mul_ps(_mm256_sub_ps(cur.b, avg.b), weight), chromaSharpenMix));
  V8 out = FromYCbCr(mixedY, mixedB, mixedR);
  out.r = Select(none, c.r, out.r);
  out.g = Select(none, c.g, out.g);
  out.b = Select(none, c.b, out.b);
  Store3x8(dest + p, out);
}

}  // namespace

int NoiseReduceSpan8(const float *settings, float highnoiseLevelReduce, int wImage, int y, int x0, int x1,
                     const float *img, const float *YCbCr_img, float *NRamounts, float *dest) {
  const ptrdiff_t row = (ptrdiff_t)wImage * 3;
  int x = x0;
  for (; x + 8 <= x1; x += 8)
    NoiseReduce8(settings, highnoiseLevelReduce, row, ((size_t)y * wImage + x) * 3, img, YCbCr_img, NRamounts,
                 dest);
  return x;
}

int SharpenSpan8(float inSharpeningAmount, float chromaSharpeningAmount, int wImage, int y, int x0, int x1,
                 const float *img, const float *NRamounts, float *dest) {
  const ptrdiff_t row = (ptrdiff_t)wImage * 3;
  int x = x0;
  for (; x + 8 <= x1; x += 8)
    Sharpen8(inSharpeningAmount, chromaSharpeningAmount, row, ((size_t)y * wImage + x) * 3, img, NRamounts, dest);
  return x;
}

}  // namespace vlnr
