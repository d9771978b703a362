/*
 * Converts bitmaps of three interleaved channels between 8-bit, 16-bit and float samples, applies
 * transfer tables and 3x3 matrices, and measures extremes, differences and means. A bitmap
 * operation checks its arguments, steps through the rows by byte stride and hands them to a row
 * kernel or a table loop. Kernels come in pairs: a plain scalar one, and an SSE2 one that takes
 * whole blocks and finishes the remaining samples in scalar code. Kernels that sum or search for
 * extremes carry totals or bounds from row to row in arrays the caller sets up first.
 */
#include "cImageUtils.h"

#include <emmintrin.h>

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "cBitmapBGR16.h"
#include "cBitmapBGR8.h"
#include "cBitmapXYZ32.h"
#include "cException.h"

namespace TmEngine {

namespace {

// The stride counts bytes and may include padding, so the step is made on a byte pointer.
// Multiplying in ptrdiff_t keeps large bitmaps from overflowing an int: with stride 40, row 3
// starts 120 bytes after the base.
template <typename T>
T* RowAt(T* pBase, int pStride, int pY) {
  return reinterpret_cast<T*>(reinterpret_cast<unsigned char*>(pBase) + static_cast<ptrdiff_t>(pY) * pStride);
}

template <typename T>
const T* RowAt(const T* pBase, int pStride, int pY) {
  return reinterpret_cast<const T*>(reinterpret_cast<const unsigned char*>(pBase) +
                                    static_cast<ptrdiff_t>(pY) * pStride);
}

// Two rows that share memory without being the same row: the vector loops, which read a block
// before writing it, are only safe for identical or disjoint rows.
bool PartialOverlap(const void* pA, const void* pB, size_t pBytes) {
  // Both ranges are half open. With 48-byte rows, starts 12 bytes apart overlap, starts 48 bytes
  // apart do not, and equal starts are reported as no partial overlap.
  const uintptr_t a = reinterpret_cast<uintptr_t>(pA), b = reinterpret_cast<uintptr_t>(pB);
  return a != b && a < b + pBytes && b < a + pBytes;
}

// Truncates rather than rounds, so 0.5 gives 127. The range checks come first because converting a
// float outside int range is undefined.
inline unsigned char ScaleTo8(float pS) {
  if (!(pS > 0.0f)) return 0;  // below zero, and not-a-number
  if (pS > 1.0f) return 255;
  return static_cast<unsigned char>(static_cast<int>(pS * 255.0f));
}

// The 16-bit version of the same rule: 0.5 gives 32767.
inline unsigned short ScaleTo16(float pS) {
  if (!(pS > 0.0f)) return 0;
  if (pS > 1.0f) return 65535;
  return static_cast<unsigned short>(static_cast<int>(pS * 65535.0f));
}

// ---- SSE2 helpers ----

// Four interleaved pixels (12 floats in three registers) to one register per channel.
inline void Deinterleave3(__m128 v0, __m128 v1, __m128 v2, __m128& pX, __m128& pY, __m128& pZ) {
  // The inputs are (x0 y0 z0 x1), (y1 z1 x2 y2), (z2 x3 y3 z3). _MM_SHUFFLE names lanes from
  // highest to lowest, and the two low result lanes come from the first operand. t0 and t1 bring
  // together values that no single shuffle could reach.
  const __m128 t0 = _mm_shuffle_ps(v0, v1, _MM_SHUFFLE(1, 0, 2, 1));  // y0 z0 y1 z1
  const __m128 t1 = _mm_shuffle_ps(v1, v2, _MM_SHUFFLE(2, 1, 3, 2));  // x2 y2 x3 y3
  pX = _mm_shuffle_ps(v0, t1, _MM_SHUFFLE(2, 0, 3, 0));
  pY = _mm_shuffle_ps(t0, t1, _MM_SHUFFLE(3, 1, 2, 0));
  pZ = _mm_shuffle_ps(t0, v2, _MM_SHUFFLE(3, 0, 3, 1));
}

// The inverse of Deinterleave3. For v0 the inner shuffles make (x0 x0 y0 y0) and (z0 z0 x1 x1),
// and taking lanes 0 and 2 of each gives (x0 y0 z0 x1).
inline void Interleave3(__m128 pX, __m128 pY, __m128 pZ, __m128& v0, __m128& v1, __m128& v2) {
  v0 = _mm_shuffle_ps(_mm_shuffle_ps(pX, pY, _MM_SHUFFLE(0, 0, 0, 0)),
                      _mm_shuffle_ps(pZ, pX, _MM_SHUFFLE(1, 1, 0, 0)), _MM_SHUFFLE(2, 0, 2, 0));
  v1 = _mm_shuffle_ps(_mm_shuffle_ps(pY, pZ, _MM_SHUFFLE(1, 1, 1, 1)),
                      _mm_shuffle_ps(pX, pY, _MM_SHUFFLE(2, 2, 2, 2)), _MM_SHUFFLE(2, 0, 2, 0));
  v2 = _mm_shuffle_ps(_mm_shuffle_ps(pZ, pX, _MM_SHUFFLE(3, 3, 2, 2)),
                      _mm_shuffle_ps(pY, pZ, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(2, 0, 2, 0));
}

// Per-channel constants laid out for three consecutive registers of interleaved pixels:
// (c0 c1 c2 c0), (c1 c2 c0 c1), (c2 c0 c1 c2).
inline void Pattern3(const float pC[3], __m128& p0, __m128& p1, __m128& p2) {
  // Four pixels are twelve floats, so the three-channel cycle fits exactly into three registers
  // and the same constants serve every block.
  p0 = _mm_setr_ps(pC[0], pC[1], pC[2], pC[0]);
  p1 = _mm_setr_ps(pC[1], pC[2], pC[0], pC[1]);
  p2 = _mm_setr_ps(pC[2], pC[0], pC[1], pC[2]);
}

// Double accumulators for three registers of interleaved float pixels, each register split into
// its low and high pair of lanes.
struct sSum3Acc {
  // Sums are kept in double because a float total would lose small samples once it had grown
  // large. Add takes four pixels at a time and Fold sorts the lanes back into channels.
  __m128d a0l, a0h, a1l, a1h, a2l, a2h;
  sSum3Acc() : a0l(_mm_setzero_pd()), a0h(a0l), a1l(a0l), a1h(a0l), a2l(a0l), a2h(a0l) {}
  void Add(__m128 v0, __m128 v1, __m128 v2) {
    a0l = _mm_add_pd(a0l, _mm_cvtps_pd(v0));
    // The conversion reads just the two low lanes, so movehl first brings the two high ones down.
    a0h = _mm_add_pd(a0h, _mm_cvtps_pd(_mm_movehl_ps(v0, v0)));
    a1l = _mm_add_pd(a1l, _mm_cvtps_pd(v1));
    a1h = _mm_add_pd(a1h, _mm_cvtps_pd(_mm_movehl_ps(v1, v1)));
    a2l = _mm_add_pd(a2l, _mm_cvtps_pd(v2));
    a2h = _mm_add_pd(a2h, _mm_cvtps_pd(_mm_movehl_ps(v2, v2)));
  }
  // Lanes hold channels (0 1 | 2 0), (1 2 | 0 1), (2 0 | 1 2).
  void Fold(double pSum[3]) const {
    double l[12];
    _mm_storeu_pd(l + 0, a0l);
    _mm_storeu_pd(l + 2, a0h);
    _mm_storeu_pd(l + 4, a1l);
    _mm_storeu_pd(l + 6, a1h);
    _mm_storeu_pd(l + 8, a2l);
    _mm_storeu_pd(l + 10, a2h);
    // Stored in order, element i belongs to channel i % 3, so every third element goes to the same
    // total.
    pSum[0] = l[0] + l[3] + l[6] + l[9];
    pSum[1] = l[1] + l[4] + l[7] + l[10];
    pSum[2] = l[2] + l[5] + l[8] + l[11];
  }
};

// -0.0f has nothing but the sign bit set, and andnot clears that bit in each lane.
inline __m128 AbsPs(__m128 v) { return _mm_andnot_ps(_mm_set1_ps(-0.0f), v); }

// Unsigned saturating subtraction gives 0 where the result would be negative, so one of the two
// terms is 0 and the OR returns the other: 10 and 13 give 0 | 3 = 3.
inline __m128i AbsDiffU8(__m128i a, __m128i b) {
  return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
}

inline __m128i AbsDiffU16(__m128i a, __m128i b) {
  return _mm_or_si128(_mm_subs_epu16(a, b), _mm_subs_epu16(b, a));
}

// SSE2 has no maximum for unsigned 16-bit lanes. The saturated a - b is 0 when b is larger, so
// adding b gives the larger one: 5 and 3 give 2 + 3, 3 and 5 give 0 + 5. The sum never exceeds the
// larger input, so the addition does not saturate.
inline __m128i MaxU16(__m128i a, __m128i b) { return _mm_adds_epu16(_mm_subs_epu16(a, b), b); }

// ---- Scalar loops of the integer difference kernels (the whole reference row, or the tail a
// vector loop leaves) ----

// Adds the absolute sample differences of pWidth pixels to the per-channel totals.
template <typename T>
void AddAbsDiffs(const T* pSrc1, const T* pSrc2, int pWidth, int64_t pS[3]) {
  // Samples are widened to int so that the difference can be negative before abs. The 64-bit
  // totals leave ample room for a long row.
  for (int x = 0; x < pWidth; ++x)
    for (int k = 0; k < 3; ++k)
      pS[k] += std::abs(static_cast<int>(pSrc1[3 * x + k]) - static_cast<int>(pSrc2[3 * x + k]));
}

// The largest of pM and the absolute differences of pCount samples.
template <typename T>
int MaxAbsDiff(const T* pSrc1, const T* pSrc2, int pCount, int pM) {
  // pM carries in a maximum found so far, so a vector kernel can pass its result and let this
  // finish the tail.
  for (int i = 0; i < pCount; ++i) {
    const int d = std::abs(static_cast<int>(pSrc1[i]) - static_cast<int>(pSrc2[i]));
    if (d > pM) pM = d;
  }
  return pM;
}

// The float counterparts, summed in double, pixel after pixel.
inline void AddAbsDiffs(const float* pSrc1, const float* pSrc2, int pWidth, double pS[3]) {
  // The subtraction stays in float, as in the vector kernel, and just the running sum is double.
  for (int x = 0; x < pWidth; ++x)
    for (int k = 0; k < 3; ++k) pS[k] += static_cast<double>(std::fabs(pSrc1[3 * x + k] - pSrc2[3 * x + k]));
}

inline void AddSums(const float* pSrc, int pWidth, double pS[3]) {
  for (int x = 0; x < pWidth; ++x)
    for (int k = 0; k < 3; ++k) pS[k] += static_cast<double>(pSrc[3 * x + k]);
}

template <typename T>
void DiffInt_RowRef(const T* pSrc1, const T* pSrc2, int pWidth, double pSum[3]) {
  // The row is summed in integers, which is exact, and converted to double once at the end.
  int64_t s[3] = {0, 0, 0};
  AddAbsDiffs(pSrc1, pSrc2, pWidth, s);
  for (int k = 0; k < 3; ++k) pSum[k] += static_cast<double>(s[k]);
}

}  // namespace

// Argument checks shared by the two-bitmap operations: both non-null, then equal sizes, with
// the arguments' own names in the messages.
#define TM_CHECK_NOT_NULL(p)                                                                 \
  do {                                                                                       \
    if ((p) == nullptr) TM_THROW(cArgumentNullException, "Argument " #p " cannot be null."); \
  } while (0)
// Reads fields through both pointers, so the null checks must come first. The arguments appear
// several times in the expansion and should be plain names, which also makes the messages
// readable. The do/while wrapper lets it act as one statement.
#define TM_CHECK_EQUAL_SIZE(pFirst, pSecond)                                                                 \
  do {                                                                                                       \
    if ((pFirst)->fWidth != (pSecond)->fWidth)                                                               \
      TM_THROW(cArgumentException, "Argument " #pFirst "->fWidth must be equal to " #pSecond "->fWidth.");   \
    if ((pFirst)->fHeight != (pSecond)->fHeight)                                                             \
      TM_THROW(cArgumentException, "Argument " #pFirst "->fHeight must be equal to " #pSecond "->fHeight."); \
  } while (0)
// Both non-null (first, then second), then of equal sizes.
#define TM_CHECK_BOTH(pFirst, pSecond)    \
  do {                                    \
    TM_CHECK_NOT_NULL(pFirst);            \
    TM_CHECK_NOT_NULL(pSecond);           \
    TM_CHECK_EQUAL_SIZE(pFirst, pSecond); \
  } while (0)
// Channels are 0, 1 and 2. A bad one raises cInvalidOperationException, unlike the size checks,
// which raise cArgumentException.
#define TM_CHECK_CHANNEL(c)                                                                    \
  do {                                                                                         \
    if ((c) < 0) TM_THROW(cInvalidOperationException, "pChannel cannot be less than zero.");   \
    if ((c) > 2) TM_THROW(cInvalidOperationException, "pChannel cannot be greater than two."); \
  } while (0)

// =============================================================================================
// Row kernels
// =============================================================================================

void cImageUtils::U8ToF32_RowRef(const unsigned char* pSrc, float* pDst, int pWidth) {
  // A pixel is three samples and all channels are treated alike, so the loop counts samples.
  const int n = 3 * pWidth;
  for (int i = 0; i < n; ++i) pDst[i] = static_cast<float>(pSrc[i]) * kInv255;
}

void cImageUtils::U8ToF32_RowSSE(const unsigned char* pSrc, float* pDst, int pWidth) {
  const int n = 3 * pWidth;
  const __m128i zero = _mm_setzero_si128();
  const __m128 k = _mm_set1_ps(kInv255);
  int i = 0;
  // The bound keeps loads and stores inside the row. Blocks need not end on a pixel: 6 pixels are
  // 18 samples, one block of 16 and two left for the scalar loop.
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pSrc + i));
    // Interleaving with zeros widens unsigned values without sign extension, first to 16 and then
    // to 32 bits, so 16 bytes become four registers of ints ready for conversion.
    const __m128i lo = _mm_unpacklo_epi8(v, zero), hi = _mm_unpackhi_epi8(v, zero);
    _mm_storeu_ps(pDst + i, _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(lo, zero)), k));
    _mm_storeu_ps(pDst + i + 4, _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(lo, zero)), k));
    _mm_storeu_ps(pDst + i + 8, _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(hi, zero)), k));
    _mm_storeu_ps(pDst + i + 12, _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(hi, zero)), k));
  }
  for (; i < n; ++i) pDst[i] = static_cast<float>(pSrc[i]) * kInv255;
}

void cImageUtils::U16ToF32_RowRef(const unsigned short* pSrc, float* pDst, int pWidth) {
  const int n = 3 * pWidth;
  for (int i = 0; i < n; ++i) pDst[i] = static_cast<float>(pSrc[i]) * kInv65535;
}

void cImageUtils::U16ToF32_RowSSE(const unsigned short* pSrc, float* pDst, int pWidth) {
  const int n = 3 * pWidth;
  const __m128i zero = _mm_setzero_si128();
  const __m128 k = _mm_set1_ps(kInv65535);
  int i = 0;
  // Eight 16-bit samples fill one register and widen to two registers of four, so one unpacking
  // stage is enough here.
  for (; i + 8 <= n; i += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pSrc + i));
    _mm_storeu_ps(pDst + i, _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(v, zero)), k));
    _mm_storeu_ps(pDst + i + 4, _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(v, zero)), k));
  }
  for (; i < n; ++i) pDst[i] = static_cast<float>(pSrc[i]) * kInv65535;
}

void cImageUtils::F32ToU8_RowRef(const float* pSrc, unsigned char* pDst, int pWidth) {
  const int n = 3 * pWidth;
  for (int i = 0; i < n; ++i) pDst[i] = ScaleTo8(pSrc[i]);
}

void cImageUtils::F32ToU8_RowSSE(const float* pSrc, unsigned char* pDst, int pWidth) {
  const int n = 3 * pWidth;
  const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f), k = _mm_set1_ps(255.0f);
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    __m128i q[4];
    // The operand order matters: _mm_max_ps returns its second operand when either is not a
    // number, so zero must come second. Swapping them would let such samples through to the
    // conversion.
    for (int j = 0; j < 4; ++j) {
      // max(s, 0) turns negatives and not-a-number into 0; min(., 1) caps.
      __m128 s = _mm_min_ps(_mm_max_ps(_mm_loadu_ps(pSrc + i + 4 * j), zero), one);
      // Truncates toward zero, as the cast in ScaleTo8 does, so block and tail follow the same
      // rule.
      q[j] = _mm_cvttps_epi32(_mm_mul_ps(s, k));
    }
    // The values are already within 0..255, so neither the signed nor the unsigned pack saturates,
    // and the samples keep their order.
    const __m128i w0 = _mm_packs_epi32(q[0], q[1]), w1 = _mm_packs_epi32(q[2], q[3]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pDst + i), _mm_packus_epi16(w0, w1));
  }
  for (; i < n; ++i) pDst[i] = ScaleTo8(pSrc[i]);
}

void cImageUtils::F32ToU16_RowRef(const float* pSrc, unsigned short* pDst, int pWidth) {
  const int n = 3 * pWidth;
  for (int i = 0; i < n; ++i) pDst[i] = ScaleTo16(pSrc[i]);
}

void cImageUtils::F32ToU16_RowSSE(const float* pSrc, unsigned short* pDst, int pWidth) {
  const int n = 3 * pWidth;
  const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f), k = _mm_set1_ps(65535.0f);
  const __m128i bias = _mm_set1_epi32(32768);
  // Flipping the top bit adds the 32768 back: 65535 was shifted to 32767, which is 0x7FFF, and the
  // flip makes it 0xFFFF again. Zero goes to -32768 and back to 0.
  const __m128i flip = _mm_set1_epi16(static_cast<short>(0x8000));
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128 s0 = _mm_min_ps(_mm_max_ps(_mm_loadu_ps(pSrc + i), zero), one);
    const __m128 s1 = _mm_min_ps(_mm_max_ps(_mm_loadu_ps(pSrc + i + 4), zero), one);
    // 0..65535 does not fit a signed pack: shift to -32768..32767, pack, shift back.
    const __m128i q0 = _mm_sub_epi32(_mm_cvttps_epi32(_mm_mul_ps(s0, k)), bias);
    const __m128i q1 = _mm_sub_epi32(_mm_cvttps_epi32(_mm_mul_ps(s1, k)), bias);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pDst + i), _mm_xor_si128(_mm_packs_epi32(q0, q1), flip));
  }
  for (; i < n; ++i) pDst[i] = ScaleTo16(pSrc[i]);
}

// Dividing by 257 maps 65535 to 255 and truncates in between, so 256 gives 0, 257 gives 1 and
// 65534 gives 254.
void cImageUtils::U16ToU8_RowRef(const unsigned short* pSrc, unsigned char* pDst, int pWidth) {
  const int n = 3 * pWidth;
  for (int i = 0; i < n; ++i) pDst[i] = static_cast<unsigned char>(pSrc[i] / 257);
}

void cImageUtils::U16ToU8_RowSSE(const unsigned short* pSrc, unsigned char* pDst, int pWidth) {
  const int n = 3 * pWidth;
  // s / 257 = (s * 65281) >> 24 exactly for every 16-bit s.
  const __m128i m = _mm_set1_epi16(static_cast<short>(65281));
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pSrc + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pSrc + i + 8));
    // The high half of the product is already a shift by 16, and 8 more make 24. For s = 257 the
    // product is 16777217, one above 2^24, so the result is 1; for 256 it falls short and gives 0.
    const __m128i qa = _mm_srli_epi16(_mm_mulhi_epu16(a, m), 8);
    const __m128i qb = _mm_srli_epi16(_mm_mulhi_epu16(b, m), 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pDst + i), _mm_packus_epi16(qa, qb));
  }
  for (; i < n; ++i) pDst[i] = static_cast<unsigned char>(pSrc[i] / 257);
}

// Multiplying by 257 repeats the byte in both halves, so 255 becomes 65535 and 0xAB becomes
// 0xABAB. U16ToU8 turns each such value back into the original byte.
void cImageUtils::U8ToU16_RowRef(const unsigned char* pSrc, unsigned short* pDst, int pWidth) {
  const int n = 3 * pWidth;
  for (int i = 0; i < n; ++i) pDst[i] = static_cast<unsigned short>(pSrc[i] * 257);
}

void cImageUtils::U8ToU16_RowSSE(const unsigned char* pSrc, unsigned short* pDst, int pWidth) {
  const int n = 3 * pWidth;
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    // A byte paired with itself is s * 257.
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pSrc + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pDst + i), _mm_unpacklo_epi8(v, v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pDst + i + 8), _mm_unpackhi_epi8(v, v));
  }
  for (; i < n; ++i) pDst[i] = static_cast<unsigned short>(pSrc[i] * 257);
}

void cImageUtils::ColorTransform_RowRef(const float* pSrc, float* pDst, int pWidth, const cMatrix33& pM) {
  const float* m = pM.m;
  for (int x = 0; x < pWidth; ++x) {
    // All three samples are read before the first write, so pSrc and pDst may be the same row. The
    // matrix is stored row by row, m[0] to m[2] making the first output.
    const float a = pSrc[3 * x], b = pSrc[3 * x + 1], c = pSrc[3 * x + 2];
    pDst[3 * x] = m[0] * a + m[1] * b + m[2] * c;
    pDst[3 * x + 1] = m[3] * a + m[4] * b + m[5] * c;
    pDst[3 * x + 2] = m[6] * a + m[7] * b + m[8] * c;
  }
}

void cImageUtils::ColorTransform_RowSSE(const float* pSrc, float* pDst, int pWidth, const cMatrix33& pM) {
  __m128 m[9];
  for (int i = 0; i < 9; ++i) m[i] = _mm_set1_ps(pM.m[i]);
  int x = 0;
  // Four pixels are split into one register per channel, so that each output channel is three
  // multiplications and two additions on whole registers. A block is read completely before it is
  // written, which allows work in place.
  for (; x + 4 <= pWidth; x += 4) {
    const float* s = pSrc + 3 * x;
    __m128 a, b, c;
    Deinterleave3(_mm_loadu_ps(s), _mm_loadu_ps(s + 4), _mm_loadu_ps(s + 8), a, b, c);
    // Adds in the same order as the scalar formula, so the pixels of the tail are computed by the
    // same sequence of operations as those of the block.
    const __m128 o0 = _mm_add_ps(_mm_add_ps(_mm_mul_ps(m[0], a), _mm_mul_ps(m[1], b)), _mm_mul_ps(m[2], c));
    const __m128 o1 = _mm_add_ps(_mm_add_ps(_mm_mul_ps(m[3], a), _mm_mul_ps(m[4], b)), _mm_mul_ps(m[5], c));
    const __m128 o2 = _mm_add_ps(_mm_add_ps(_mm_mul_ps(m[6], a), _mm_mul_ps(m[7], b)), _mm_mul_ps(m[8], c));
    __m128 v0, v1, v2;
    Interleave3(o0, o1, o2, v0, v1, v2);
    float* d = pDst + 3 * x;
    _mm_storeu_ps(d, v0);
    _mm_storeu_ps(d + 4, v1);
    _mm_storeu_ps(d + 8, v2);
  }
  if (x < pWidth) ColorTransform_RowRef(pSrc + 3 * x, pDst + 3 * x, pWidth - x, pM);
}

// pLo and pHi are both input and output: the caller sets them once and passes them along from row
// to row. Comparisons with not-a-number are false, so such samples change nothing.
void cImageUtils::MinMax3_RowRef(const float* pSrc, int pWidth, float pLo[3], float pHi[3]) {
  for (int x = 0; x < pWidth; ++x)
    for (int k = 0; k < 3; ++k) {
      const float v = pSrc[3 * x + k];
      if (v < pLo[k]) pLo[k] = v;
      if (v > pHi[k]) pHi[k] = v;
    }
}

void cImageUtils::MinMax3_RowSSE(const float* pSrc, int pWidth, float pLo[3], float pHi[3]) {
  __m128 lo[3], hi[3];
  for (int k = 0; k < 3; ++k) {
    // Each lane starts from the bounds so far and then follows one pixel in four.
    lo[k] = _mm_set1_ps(pLo[k]);
    hi[k] = _mm_set1_ps(pHi[k]);
  }
  int x = 0;
  for (; x + 4 <= pWidth; x += 4) {
    const float* s = pSrc + 3 * x;
    __m128 c[3];
    Deinterleave3(_mm_loadu_ps(s), _mm_loadu_ps(s + 4), _mm_loadu_ps(s + 8), c[0], c[1], c[2]);
    for (int k = 0; k < 3; ++k) {
      // (v < lo ? v : lo) and (v > hi ? v : hi): a not-a-number sample leaves the running value.
      lo[k] = _mm_min_ps(c[k], lo[k]);
      hi[k] = _mm_max_ps(c[k], hi[k]);
    }
  }
  for (int k = 0; k < 3; ++k) {
    float l[4], h[4];
    _mm_storeu_ps(l, lo[k]);
    _mm_storeu_ps(h, hi[k]);
    // The four partial results are merged into the caller's bounds before the tail runs, so the
    // scalar kernel continues from them.
    for (int j = 0; j < 4; ++j) {
      if (l[j] < pLo[k]) pLo[k] = l[j];
      if (h[j] > pHi[k]) pHi[k] = h[j];
    }
  }
  if (x < pWidth) MinMax3_RowRef(pSrc + 3 * x, pWidth - x, pLo, pHi);
}

void cImageUtils::Rescale3_RowRef(float* pRow, int pWidth, const float pLo[3], const float pScale[3]) {
  // Maps pLo to 0 and, when pScale is 1 / (hi - lo), the upper bound to 1.
  for (int x = 0; x < pWidth; ++x)
    for (int k = 0; k < 3; ++k) pRow[3 * x + k] = (pRow[3 * x + k] - pLo[k]) * pScale[k];
}

void cImageUtils::Rescale3_RowSSE(float* pRow, int pWidth, const float pLo[3], const float pScale[3]) {
  __m128 l0, l1, l2, s0, s1, s2;
  // The pixels stay interleaved and the constants are arranged to match them, which saves
  // splitting and joining the channels.
  Pattern3(pLo, l0, l1, l2);
  Pattern3(pScale, s0, s1, s2);
  int x = 0;
  for (; x + 4 <= pWidth; x += 4) {
    float* r = pRow + 3 * x;
    _mm_storeu_ps(r, _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(r), l0), s0));
    _mm_storeu_ps(r + 4, _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(r + 4), l1), s1));
    _mm_storeu_ps(r + 8, _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(r + 8), l2), s2));
  }
  if (x < pWidth) Rescale3_RowRef(pRow + 3 * x, pWidth - x, pLo, pScale);
}

// The result replaces pSrc1; pSrc2 is only read.
void cImageUtils::Sub_RowRef(float* pSrc1, const float* pSrc2, int pWidth) {
  const int n = 3 * pWidth;
  for (int i = 0; i < n; ++i) pSrc1[i] = pSrc1[i] - pSrc2[i];
}

void cImageUtils::Sub_RowSSE(float* pSrc1, const float* pSrc2, int pWidth) {
  const int n = 3 * pWidth;
  int i = 0;
  // Subtraction is the same for all channels, so blocks of four samples may cut through a pixel.
  for (; i + 4 <= n; i += 4)
    _mm_storeu_ps(pSrc1 + i, _mm_sub_ps(_mm_loadu_ps(pSrc1 + i), _mm_loadu_ps(pSrc2 + i)));
  for (; i < n; ++i) pSrc1[i] = pSrc1[i] - pSrc2[i];
}

void cImageUtils::MulScalar_RowRef(const float* pSrc, float* pDst, int pWidth, float pFactor) {
  const int n = 3 * pWidth;
  for (int i = 0; i < n; ++i) pDst[i] = pSrc[i] * pFactor;
}

// Each block is loaded before it is stored, so source and destination may be the same row, which
// the in-place Mul relies on.
void cImageUtils::MulScalar_RowSSE(const float* pSrc, float* pDst, int pWidth, float pFactor) {
  const int n = 3 * pWidth;
  const __m128 f = _mm_set1_ps(pFactor);
  int i = 0;
  for (; i + 4 <= n; i += 4) _mm_storeu_ps(pDst + i, _mm_mul_ps(_mm_loadu_ps(pSrc + i), f));
  for (; i < n; ++i) pDst[i] = pSrc[i] * pFactor;
}

void cImageUtils::Mul_RowRef(const float* pSrc1, const float* pSrc2, float* pDst, int pWidth) {
  const int n = 3 * pWidth;
  for (int i = 0; i < n; ++i) pDst[i] = pSrc1[i] * pSrc2[i];
}

// Either source may be the same row as pDst, for the same load-before-store reason, but not a
// shifted part of it.
void cImageUtils::Mul_RowSSE(const float* pSrc1, const float* pSrc2, float* pDst, int pWidth) {
  const int n = 3 * pWidth;
  int i = 0;
  for (; i + 4 <= n; i += 4)
    _mm_storeu_ps(pDst + i, _mm_mul_ps(_mm_loadu_ps(pSrc1 + i), _mm_loadu_ps(pSrc2 + i)));
  for (; i < n; ++i) pDst[i] = pSrc1[i] * pSrc2[i];
}

// Sums the row on its own first and then adds it to pSum, grouping the additions by row as the
// vector kernel does.
void cImageUtils::DiffF32_RowRef(const float* pSrc1, const float* pSrc2, int pWidth, double pSum[3]) {
  double s[3] = {0.0, 0.0, 0.0};
  AddAbsDiffs(pSrc1, pSrc2, pWidth, s);
  for (int k = 0; k < 3; ++k) pSum[k] += s[k];
}

void cImageUtils::DiffF32_RowSSE(const float* pSrc1, const float* pSrc2, int pWidth, double pSum[3]) {
  sSum3Acc acc;
  int x = 0;
  for (; x + 4 <= pWidth; x += 4) {
    const float* a = pSrc1 + 3 * x;
    const float* b = pSrc2 + 3 * x;
    // Three registers hold exactly four pixels, so each register keeps the same channel pattern in
    // every step, as sSum3Acc requires.
    acc.Add(AbsPs(_mm_sub_ps(_mm_loadu_ps(a), _mm_loadu_ps(b))),
            AbsPs(_mm_sub_ps(_mm_loadu_ps(a + 4), _mm_loadu_ps(b + 4))),
            AbsPs(_mm_sub_ps(_mm_loadu_ps(a + 8), _mm_loadu_ps(b + 8))));
  }
  double s[3];
  acc.Fold(s);
  // s already holds the folded block sums and the tail is added on top. If the width is a multiple
  // of four, the count is 0 and nothing happens.
  AddAbsDiffs(pSrc1 + 3 * x, pSrc2 + 3 * x, pWidth - x, s);
  for (int k = 0; k < 3; ++k) pSum[k] += s[k];
}

void cImageUtils::Sum3_RowRef(const float* pSrc, int pWidth, double pSum[3]) {
  double s[3] = {0.0, 0.0, 0.0};
  AddSums(pSrc, pWidth, s);
  for (int k = 0; k < 3; ++k) pSum[k] += s[k];
}

// The same scheme as DiffF32_RowSSE without the difference, so negative samples lower the sum.
void cImageUtils::Sum3_RowSSE(const float* pSrc, int pWidth, double pSum[3]) {
  sSum3Acc acc;
  int x = 0;
  for (; x + 4 <= pWidth; x += 4) {
    const float* a = pSrc + 3 * x;
    acc.Add(_mm_loadu_ps(a), _mm_loadu_ps(a + 4), _mm_loadu_ps(a + 8));
  }
  double s[3];
  acc.Fold(s);
  AddSums(pSrc + 3 * x, pWidth - x, s);
  for (int k = 0; k < 3; ++k) pSum[k] += s[k];
}

void cImageUtils::DiffU8_RowRef(const unsigned char* pSrc1, const unsigned char* pSrc2, int pWidth,
                                double pSum[3]) {
  DiffInt_RowRef(pSrc1, pSrc2, pWidth, pSum);
}

void cImageUtils::DiffU8_RowSSE(const unsigned char* pSrc1, const unsigned char* pSrc2, int pWidth,
                                double pSum[3]) {
  // 16 pixels (48 bytes, three registers) per step; byte j of register r is channel (16r + j) % 3.
  __m128i mask[3][3];
  // Nine masks, one for each register and channel. Register 1 starts at byte 16 of the block, and
  // 16 % 3 = 1, so its first byte belongs to channel 1.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      alignas(16) unsigned char m[16];
      for (int j = 0; j < 16; ++j) m[j] = ((16 * r + j) % 3 == c) ? 0xFF : 0x00;
      mask[r][c] = _mm_load_si128(reinterpret_cast<const __m128i*>(m));
    }
  const __m128i zero = _mm_setzero_si128();
  __m128i acc[3] = {zero, zero, zero};
  int x = 0;
  for (; x + 16 <= pWidth; x += 16) {
    for (int r = 0; r < 3; ++r) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pSrc1 + 3 * x + 16 * r));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pSrc2 + 3 * x + 16 * r));
      const __m128i d = AbsDiffU8(a, b);
      // The sum of absolute differences against zero simply adds the eight bytes in each half and
      // leaves the result in a 64-bit lane, so no separate guard against overflow is needed here.
      for (int c = 0; c < 3; ++c)
        acc[c] = _mm_add_epi64(acc[c], _mm_sad_epu8(_mm_and_si128(d, mask[r][c]), zero));
    }
  }
  int64_t s[3];
  for (int c = 0; c < 3; ++c) {
    alignas(16) int64_t l[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(l), acc[c]);
    // Each accumulator holds two partial sums, one for each half of the registers.
    s[c] = l[0] + l[1];
  }
  AddAbsDiffs(pSrc1 + 3 * x, pSrc2 + 3 * x, pWidth - x, s);
  for (int k = 0; k < 3; ++k) pSum[k] += static_cast<double>(s[k]);
}

void cImageUtils::DiffU16_RowRef(const unsigned short* pSrc1, const unsigned short* pSrc2, int pWidth,
                                 double pSum[3]) {
  DiffInt_RowRef(pSrc1, pSrc2, pWidth, pSum);
}

void cImageUtils::DiffU16_RowSSE(const unsigned short* pSrc1, const unsigned short* pSrc2, int pWidth,
                                 double pSum[3]) {
  // 8 pixels (24 samples, three registers) per step. Widened to 32 bits, the six groups of four
  // samples have the channel patterns (0 1 2 0), (1 2 0 1), (2 0 1 2), twice over; acc[p] gathers
  // the groups of pattern p. The 32-bit lanes are emptied into 64-bit totals before they can wrap.
  const __m128i zero = _mm_setzero_si128();
  __m128i acc[3] = {zero, zero, zero};
  int64_t s[3] = {0, 0, 0};
  // Lane j of pattern p belongs to channel (p + j) % 3, so lane 2 of pattern 1 goes to channel 0.
  // Clearing the accumulators afterwards lets it be called any number of times.
  auto flush = [&]() {
    for (int p = 0; p < 3; ++p) {
      alignas(16) uint32_t l[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(l), acc[p]);
      for (int j = 0; j < 4; ++j) s[(p + j) % 3] += l[j];
      acc[p] = zero;
    }
  };
  int x = 0;
  int steps = 0;
  for (; x + 8 <= pWidth; x += 8) {
    for (int r = 0; r < 3; ++r) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pSrc1 + 3 * x + 8 * r));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pSrc2 + 3 * x + 8 * r));
      const __m128i d = AbsDiffU16(a, b);
      // Register r contains groups 2r and 2r + 1 of four samples each. Group g begins at sample
      // 4g, whose channel is 4g % 3 = g % 3, and that picks the accumulator: register 2 has groups
      // 4 and 5, patterns 1 and 2.
      acc[(2 * r) % 3] = _mm_add_epi32(acc[(2 * r) % 3], _mm_unpacklo_epi16(d, zero));
      acc[(2 * r + 1) % 3] = _mm_add_epi32(acc[(2 * r + 1) % 3], _mm_unpackhi_epi16(d, zero));
    }
    // After 16384 steps a lane holds at most 131070 * 16384 = 2147450880, which still fits in 32
    // unsigned bits.
    if (++steps == 16384) {  // at most 2 * 65535 per lane and step
      flush();
      steps = 0;
    }
  }
  // Moves what has gathered since the last flush into s, before the tail adds to the same totals.
  flush();
  AddAbsDiffs(pSrc1 + 3 * x, pSrc2 + 3 * x, pWidth - x, s);
  for (int k = 0; k < 3; ++k) pSum[k] += static_cast<double>(s[k]);
}

int cImageUtils::MaxDiffU8_RowRef(const unsigned char* pSrc1, const unsigned char* pSrc2, int pWidth) {
  return MaxAbsDiff(pSrc1, pSrc2, 3 * pWidth, 0);
}

int cImageUtils::MaxDiffU8_RowSSE(const unsigned char* pSrc1, const unsigned char* pSrc2, int pWidth) {
  const int n = 3 * pWidth;
  __m128i mv = _mm_setzero_si128();
  int i = 0;
  // The largest difference does not depend on the channel, so the samples are taken as one run
  // without masks.
  for (; i + 16 <= n; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pSrc1 + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pSrc2 + i));
    mv = _mm_max_epu8(mv, AbsDiffU8(a, b));
  }
  alignas(16) unsigned char l[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(l), mv);
  int m = 0;
  for (int j = 0; j < 16; ++j)
    if (l[j] > m) m = l[j];
  // The count left over is in samples, not pixels, which is what MaxAbsDiff expects.
  return MaxAbsDiff(pSrc1 + i, pSrc2 + i, n - i, m);
}

int cImageUtils::MaxDiffU16_RowRef(const unsigned short* pSrc1, const unsigned short* pSrc2, int pWidth) {
  return MaxAbsDiff(pSrc1, pSrc2, 3 * pWidth, 0);
}

int cImageUtils::MaxDiffU16_RowSSE(const unsigned short* pSrc1, const unsigned short* pSrc2, int pWidth) {
  const int n = 3 * pWidth;
  __m128i mv = _mm_setzero_si128();
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pSrc1 + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pSrc2 + i));
    // Goes through the MaxU16 helper, while the 8-bit kernel can use the instruction SSE2 provides
    // for bytes.
    mv = MaxU16(mv, AbsDiffU16(a, b));
  }
  alignas(16) unsigned short l[8];
  _mm_store_si128(reinterpret_cast<__m128i*>(l), mv);
  int m = 0;
  for (int j = 0; j < 8; ++j)
    if (l[j] > m) m = l[j];
  return MaxAbsDiff(pSrc1 + i, pSrc2 + i, n - i, m);
}

// =============================================================================================
// Conversions between integer and float bitmaps
// =============================================================================================

namespace {

// Every operation below walks two bitmaps of the same size row by row; the bitmaps' fields are
// only reachable from cImageUtils' own members, so those pass them in.
template <typename TSrc, typename TDst, typename TRow>
void EachRow(const TSrc* pSrc, int pSrcStride, TDst* pDst, int pDstStride, int pHeight, TRow pRow) {
  // The second bitmap need not be written to: the difference functions pass a second source in its
  // place, and its type is then const.
  for (int y = 0; y < pHeight; ++y) pRow(RowAt(pSrc, pSrcStride, y), RowAt(pDst, pDstStride, y));
}

// A new bitmap (pArgs after width and height) of the source's size, filled by pFill; freed if
// filling throws.
template <typename TDst, typename TSrc, typename... TArgs>
TDst* NewFilled(const TSrc* pSrc, void (*pFill)(const TSrc*, TDst*), TArgs... pArgs) {
  // The new bitmap has the source's size, so the size check in pFill holds. release hands
  // ownership to the caller, who must delete the bitmap.
  std::unique_ptr<TDst> dst(new TDst(pSrc->GetWidth(), pSrc->GetHeight(), pArgs...));
  pFill(pSrc, dst.get());
  return dst.release();
}

// The table index of a sample: integers directly, floats through the 16-bit quantisation.
inline int TableIndex(unsigned char pS) { return pS; }
inline int TableIndex(unsigned short pS) { return pS; }
inline int TableIndex(float pS) { return QuantizeTo16(pS); }

// Every sample of the pWidth pixels of each row replaced by its entry in a table of pTransfer.
template <typename TTable, typename TSrc, typename TDst>
void ThroughTable(cTransfer* pTransfer, const TSrc* pSrc, int pSrcStride, TDst* pDst, int pDstStride, int pWidth,
                  int pHeight) {
  // The table is built once for each call and freed on return, also when something throws. The
  // loop then does one lookup per sample instead of evaluating the transfer.
  std::unique_ptr<TTable> table(new TTable(pTransfer));
  const TDst* t = table->fLUT;
  const int n = 3 * pWidth;
  EachRow(pSrc, pSrcStride, pDst, pDstStride, pHeight, [&](const TSrc* s, TDst* d) {
    for (int i = 0; i < n; ++i) d[i] = t[TableIndex(s[i])];
  });
}

// Adapts a kernel that takes a width in pixels to EachRow. It makes no overlap test, so source and
// destination rows must not share memory.
template <typename TSrc, typename TDst>
void KernelRows(void (*pKernel)(const TSrc*, TDst*, int), const TSrc* pSrc, int pSrcStride, TDst* pDst,
                int pDstStride, int pWidth, int pHeight) {
  EachRow(pSrc, pSrcStride, pDst, pDstStride, pHeight, [&](const TSrc* s, TDst* d) { pKernel(s, d, pWidth); });
}

}  // namespace

// Scales the numbers by kInv255 and leaves their encoding curve as it is; BGR8ToBGR32Linear is the
// one that also removes the curve.
void cImageUtils::BGR8ToBGR32(const cBitmapBGR8* pSrcBGR8, cBitmapXYZ32* pDstBGR32) {
  TM_CHECK_NOT_NULL(pSrcBGR8);
  TM_CHECK_NOT_NULL(pDstBGR32);
  TM_CHECK_EQUAL_SIZE(pDstBGR32, pSrcBGR8);
  KernelRows(U8ToF32_RowSSE, pSrcBGR8->fData, pSrcBGR8->fStride, pDstBGR32->fData, pDstBGR32->fStride,
             pSrcBGR8->fWidth, pSrcBGR8->fHeight);
}

cBitmapXYZ32* cImageUtils::BGR8ToBGR32(const cBitmapBGR8* pSrcBGR8) {
  // Checked here because NewFilled asks the source for its size before the filling function gets
  // to run its own checks.
  TM_CHECK_NOT_NULL(pSrcBGR8);
  // The name is overloaded; the function pointer type in NewFilled selects the version with two
  // arguments.
  return NewFilled<cBitmapXYZ32>(pSrcBGR8, BGR8ToBGR32);
}

void cImageUtils::BGR16ToBGR32(const cBitmapBGR16* pSrcBGR16, cBitmapXYZ32* pDstBGR32) {
  TM_CHECK_NOT_NULL(pSrcBGR16);
  TM_CHECK_NOT_NULL(pDstBGR32);
  TM_CHECK_EQUAL_SIZE(pDstBGR32, pSrcBGR16);
  KernelRows(U16ToF32_RowSSE, pSrcBGR16->fData, pSrcBGR16->fStride, pDstBGR32->fData, pDstBGR32->fStride,
             pSrcBGR16->fWidth, pSrcBGR16->fHeight);
}

cBitmapXYZ32* cImageUtils::BGR16ToBGR32(const cBitmapBGR16* pSrcBGR16) {
  TM_CHECK_NOT_NULL(pSrcBGR16);
  return NewFilled<cBitmapXYZ32>(pSrcBGR16, BGR16ToBGR32);
}

// Samples outside [0, 1] are clipped by the kernel and the others truncated, with no transfer
// curve applied.
void cImageUtils::BGR32ToBGR8(const cBitmapXYZ32* pSrcBGR32, cBitmapBGR8* pDstBGR8) {
  TM_CHECK_BOTH(pSrcBGR32, pDstBGR8);
  KernelRows(F32ToU8_RowSSE, pSrcBGR32->fData, pSrcBGR32->fStride, pDstBGR8->fData, pDstBGR8->fStride,
             pSrcBGR32->fWidth, pSrcBGR32->fHeight);
}

cBitmapBGR8* cImageUtils::BGR32ToBGR8(const cBitmapXYZ32* pSrcBGR32, eColorSpaceID pID) {
  TM_CHECK_NOT_NULL(pSrcBGR32);
  // pID goes to the constructor of the new bitmap and does not affect the samples, which are
  // scaled the same way for any colour space.
  return NewFilled<cBitmapBGR8>(pSrcBGR32, BGR32ToBGR8, pID);
}

void cImageUtils::BGR32ToBGR16(const cBitmapXYZ32* pSrcBGR32, cBitmapBGR16* pDstBGR16) {
  TM_CHECK_BOTH(pSrcBGR32, pDstBGR16);
  KernelRows(F32ToU16_RowSSE, pSrcBGR32->fData, pSrcBGR32->fStride, pDstBGR16->fData, pDstBGR16->fStride,
             pSrcBGR32->fWidth, pSrcBGR32->fHeight);
}

cBitmapBGR16* cImageUtils::BGR32ToBGR16(const cBitmapXYZ32* pSrcBGR32, eColorSpaceID pID) {
  TM_CHECK_NOT_NULL(pSrcBGR32);
  return NewFilled<cBitmapBGR16>(pSrcBGR32, BGR32ToBGR16, pID);
}

// The curve comes from the source's colour space, because that describes how its samples are
// encoded. One table entry per byte value replaces the scaling done by BGR8ToBGR32.
void cImageUtils::BGR8ToBGR32Linear(const cBitmapBGR8* pSrcBGR8, cBitmapXYZ32* pDstBGR32) {
  TM_CHECK_NOT_NULL(pSrcBGR8);
  TM_CHECK_NOT_NULL(pDstBGR32);
  TM_CHECK_EQUAL_SIZE(pDstBGR32, pSrcBGR8);
  ThroughTable<cTransferLUT_I8F32>(pSrcBGR8->GetColorSpace()->GetToLinearTransfer(), pSrcBGR8->fData,
                                   pSrcBGR8->fStride, pDstBGR32->fData, pDstBGR32->fStride, pSrcBGR8->fWidth,
                                   pSrcBGR8->fHeight);
}

cBitmapXYZ32* cImageUtils::BGR8ToBGR32Linear(const cBitmapBGR8* pSrcBGR8) {
  TM_CHECK_NOT_NULL(pSrcBGR8);
  return NewFilled<cBitmapXYZ32>(pSrcBGR8, BGR8ToBGR32Linear);
}

void cImageUtils::BGR16ToBGR32Linear(const cBitmapBGR16* pSrcBGR16, cBitmapXYZ32* pDstBGR32) {
  TM_CHECK_NOT_NULL(pSrcBGR16);
  TM_CHECK_NOT_NULL(pDstBGR32);
  TM_CHECK_EQUAL_SIZE(pDstBGR32, pSrcBGR16);
  ThroughTable<cTransferLUT_I16F32>(pSrcBGR16->GetColorSpace()->GetToLinearTransfer(), pSrcBGR16->fData,
                                    pSrcBGR16->fStride, pDstBGR32->fData, pDstBGR32->fStride,
                                    pSrcBGR16->fWidth, pSrcBGR16->fHeight);
}

cBitmapXYZ32* cImageUtils::BGR16ToBGR32Linear(const cBitmapBGR16* pSrcBGR16) {
  TM_CHECK_NOT_NULL(pSrcBGR16);
  return NewFilled<cBitmapXYZ32>(pSrcBGR16, BGR16ToBGR32Linear);
}

// Here the destination's colour space supplies the curve, since it determines how the result must
// be encoded. Float samples are reduced to a 16-bit table index first.
void cImageUtils::BGR32LinearToBGR8(const cBitmapXYZ32* pSrcBGR32, cBitmapBGR8* pDstBGR8) {
  TM_CHECK_BOTH(pSrcBGR32, pDstBGR8);
  ThroughTable<cTransferLUT_F32I8>(pDstBGR8->GetColorSpace()->GetFromLinearTransfer(), pSrcBGR32->fData,
                                   pSrcBGR32->fStride, pDstBGR8->fData, pDstBGR8->fStride, pSrcBGR32->fWidth,
                                   pSrcBGR32->fHeight);
}

cBitmapBGR8* cImageUtils::BGR32LinearToBGR8(const cBitmapXYZ32* pSrcBGR32, eColorSpaceID pID) {
  TM_CHECK_NOT_NULL(pSrcBGR32);
  // Unlike in BGR32ToBGR8, the colour space matters for the values: the new bitmap is constructed
  // with pID first, and the filling function then asks that bitmap for its transfer.
  return NewFilled<cBitmapBGR8>(pSrcBGR32, BGR32LinearToBGR8, pID);
}

void cImageUtils::BGR32LinearToBGR16(const cBitmapXYZ32* pSrcBGR32, cBitmapBGR16* pDstBGR16) {
  TM_CHECK_BOTH(pSrcBGR32, pDstBGR16);
  ThroughTable<cTransferLUT_F32I16>(pDstBGR16->GetColorSpace()->GetFromLinearTransfer(), pSrcBGR32->fData,
                                    pSrcBGR32->fStride, pDstBGR16->fData, pDstBGR16->fStride,
                                    pSrcBGR32->fWidth, pSrcBGR32->fHeight);
}

cBitmapBGR16* cImageUtils::BGR32LinearToBGR16(const cBitmapXYZ32* pSrcBGR32, eColorSpaceID pID) {
  TM_CHECK_NOT_NULL(pSrcBGR32);
  return NewFilled<cBitmapBGR16>(pSrcBGR32, BGR32LinearToBGR16, pID);
}

namespace {

// Table first, matrix second, because the matrix is meant for the values the table yields. The
// outputs are written in matrix row order.
template <typename TSample, typename TTable>
void EncodedToFloat3(const TSample* pSrc, float* pDst, int pWidth, const TTable& pT, const cMatrix33& pM) {
  const float* m = pM.m;
  for (int x = 0; x < pWidth; ++x) {
    // Samples are stored blue, green, red, while the matrix takes red first, so the indices run
    // backwards.
    const float r = pT[pSrc[3 * x + 2]], g = pT[pSrc[3 * x + 1]], b = pT[pSrc[3 * x]];
    pDst[3 * x] = m[0] * r + m[1] * g + m[2] * b;
    pDst[3 * x + 1] = m[3] * r + m[4] * g + m[5] * b;
    pDst[3 * x + 2] = m[6] * r + m[7] * g + m[8] * b;
  }
}

// The reverse path: matrix first, then quantisation to a table index, then the lookup that
// encodes. All three inputs are read before anything is written.
template <typename TSample, typename TTable>
void Float3ToEncoded(const float* pSrc, TSample* pDst, int pWidth, const TTable& pT, const cMatrix33& pM) {
  const float* m = pM.m;
  for (int x = 0; x < pWidth; ++x) {
    const float c1 = pSrc[3 * x], c2 = pSrc[3 * x + 1], c3 = pSrc[3 * x + 2];
    const float r = m[0] * c1 + m[1] * c2 + m[2] * c3;
    const float g = m[3] * c1 + m[4] * c2 + m[5] * c3;
    const float b = m[6] * c1 + m[7] * c2 + m[8] * c3;
    // Results return to blue, green, red order, the mirror of the reading order in
    // EncodedToFloat3.
    pDst[3 * x] = pT[QuantizeTo16(b)];
    pDst[3 * x + 1] = pT[QuantizeTo16(g)];
    pDst[3 * x + 2] = pT[QuantizeTo16(r)];
  }
}

template <typename TSample, typename TTable>
void EncodedToFloat3Rows(const TSample* pSrc, int pSrcStride, float* pDst, int pDstStride, int pWidth, int pHeight,
                         const TTable& pT, const cMatrix33& pM) {
  EachRow(pSrc, pSrcStride, pDst, pDstStride, pHeight,
          [&](const TSample* s, float* d) { EncodedToFloat3(s, d, pWidth, pT, pM); });
}

template <typename TSample, typename TTable>
void Float3ToEncodedRows(const float* pSrc, int pSrcStride, TSample* pDst, int pDstStride, int pWidth, int pHeight,
                         const TTable& pT, const cMatrix33& pM) {
  EachRow(pSrc, pSrcStride, pDst, pDstStride, pHeight,
          [&](const float* s, TSample* d) { Float3ToEncoded(s, d, pWidth, pT, pM); });
}

}  // namespace

// The caller supplies the table, so one table can serve many bitmaps, whereas the Linear
// conversions build one on every call. The bitmap's own colour space is not consulted.
void cImageUtils::BGR8ToFloat3(cBitmapBGR8* pFromBGR8, cBitmapXYZ32* pToXYZ32,
                               cTransferLUT_I8F32* pTransferLUT, cMatrix33 pMatrix) {
  TM_CHECK_BOTH(pFromBGR8, pToXYZ32);
  TM_CHECK_NOT_NULL(pTransferLUT);
  EncodedToFloat3Rows(pFromBGR8->fData, pFromBGR8->fStride, pToXYZ32->fData, pToXYZ32->fStride, pFromBGR8->fWidth,
                      pFromBGR8->fHeight, *pTransferLUT, pMatrix);
}

void cImageUtils::BGR16ToFloat3(cBitmapBGR16* pFromBGR16, cBitmapXYZ32* pToXYZ32,
                                cTransferLUT_I16F32* pTransferLUT, cMatrix33 pMatrix) {
  TM_CHECK_BOTH(pFromBGR16, pToXYZ32);
  TM_CHECK_NOT_NULL(pTransferLUT);
  EncodedToFloat3Rows(pFromBGR16->fData, pFromBGR16->fStride, pToXYZ32->fData, pToXYZ32->fStride,
                      pFromBGR16->fWidth, pFromBGR16->fHeight, *pTransferLUT, pMatrix);
}

// The matrix is applied before the table, so the table should be the encoding one and the matrix
// should lead to red, green and blue in that order.
void cImageUtils::Float3ToBGR8(cBitmapXYZ32* pFromXYZ32, cBitmapBGR8* pToBGR8, cTransferLUT_F32I8* pTransfer,
                               cMatrix33 pMatrix) {
  TM_CHECK_BOTH(pFromXYZ32, pToBGR8);
  TM_CHECK_NOT_NULL(pTransfer);
  Float3ToEncodedRows(pFromXYZ32->fData, pFromXYZ32->fStride, pToBGR8->fData, pToBGR8->fStride, pFromXYZ32->fWidth,
                      pFromXYZ32->fHeight, *pTransfer, pMatrix);
}

void cImageUtils::Float3ToBGR16(cBitmapXYZ32* pFromXYZ32, cBitmapBGR16* pToBGR16,
                                cTransferLUT_F32I16* pTransfer, cMatrix33 pMatrix) {
  TM_CHECK_BOTH(pFromXYZ32, pToBGR16);
  TM_CHECK_NOT_NULL(pTransfer);
  Float3ToEncodedRows(pFromXYZ32->fData, pFromXYZ32->fStride, pToBGR16->fData, pToBGR16->fStride,
                      pFromXYZ32->fWidth, pFromXYZ32->fHeight, *pTransfer, pMatrix);
}

// Changes the sample depth only; the colour spaces of the two bitmaps are neither compared nor
// converted.
void cImageUtils::Convert(cBitmapBGR16* pFromBGR16, cBitmapBGR8* pToBGR8) {
  TM_CHECK_BOTH(pFromBGR16, pToBGR8);
  KernelRows(U16ToU8_RowSSE, pFromBGR16->fData, pFromBGR16->fStride, pToBGR8->fData, pToBGR8->fStride,
             pFromBGR16->fWidth, pFromBGR16->fHeight);
}

void cImageUtils::Convert(cBitmapBGR8* pFromBGR8, cBitmapBGR16* pToBGR16) {
  TM_CHECK_BOTH(pFromBGR8, pToBGR16);
  KernelRows(U8ToU16_RowSSE, pFromBGR8->fData, pFromBGR8->fStride, pToBGR16->fData, pToBGR16->fStride,
             pFromBGR8->fWidth, pFromBGR8->fHeight);
}

void cImageUtils::TransformInPlace(cBitmapXYZ32* pXYZ32, cMatrix33 pMatrix) {
  TM_CHECK_NOT_NULL(pXYZ32);
  for (int y = 0; y < pXYZ32->fHeight; ++y) {
    float* row = RowAt(pXYZ32->fData, pXYZ32->fStride, y);
    // Source and destination are the identical row, which the vector kernel allows, so no overlap
    // test is needed.
    ColorTransform_RowSSE(row, row, pXYZ32->fWidth, pMatrix);
  }
}

// =============================================================================================
// Channels, extremes, arithmetic and statistics of float bitmaps
// =============================================================================================

void cImageUtils::ExtractChannel(const cBitmapXYZ32* pSrcXYZ32, float* pDest, int pChannel) {
  // pDest must have room for width * height floats, packed without padding whatever the bitmap's
  // stride is: with width 4, row 2 starts at pDest[8].
  TM_CHECK_NOT_NULL(pSrcXYZ32);
  TM_CHECK_NOT_NULL(pDest);
  TM_CHECK_CHANNEL(pChannel);
  const int w = pSrcXYZ32->fWidth;
  for (int y = 0; y < pSrcXYZ32->fHeight; ++y) {
    // The channel offset is added once here, after which every third float belongs to the channel.
    const float* s = RowAt(pSrcXYZ32->fData, pSrcXYZ32->fStride, y) + pChannel;
    float* d = pDest + static_cast<size_t>(y) * static_cast<size_t>(w);
    for (int x = 0; x < w; ++x) d[x] = s[3 * x];
  }
}

// The counterpart of ExtractChannel, with the same packed layout for pSrc. The other two channels
// keep their values.
void cImageUtils::ReplaceChannel(const float* pSrc, cBitmapXYZ32* pDstXYZ32, int pChannel) {
  TM_CHECK_NOT_NULL(pDstXYZ32);
  TM_CHECK_NOT_NULL(pSrc);
  TM_CHECK_CHANNEL(pChannel);
  const int w = pDstXYZ32->fWidth;
  for (int y = 0; y < pDstXYZ32->fHeight; ++y) {
    const float* s = pSrc + static_cast<size_t>(y) * static_cast<size_t>(w);
    float* d = RowAt(pDstXYZ32->fData, pDstXYZ32->fStride, y) + pChannel;
    for (int x = 0; x < w; ++x) d[3 * x] = s[x];
  }
}

void cImageUtils::GetMinMax(const cBitmapXYZ32* pSrcXYZ32, int pChannel, float& pMin, float& pMax) {
  TM_CHECK_NOT_NULL(pSrcXYZ32);
  TM_CHECK_CHANNEL(pChannel);
  // Starts from the first pixel, so the bitmap must have at least one.
  float lo = pSrcXYZ32->fData[pChannel], hi = lo;
  for (int y = 0; y < pSrcXYZ32->fHeight; ++y) {
    const float* s = RowAt(pSrcXYZ32->fData, pSrcXYZ32->fStride, y) + pChannel;
    for (int x = 0; x < pSrcXYZ32->fWidth; ++x) {
      const float v = s[3 * x];
      if (v < lo) lo = v;
      if (v > hi) hi = v;
    }
  }
  pMin = lo;
  pMax = hi;
}

float cImageUtils::GetMax(const cBitmapXYZ32* pSrcXYZ32, int pChannel) {
  TM_CHECK_NOT_NULL(pSrcXYZ32);
  TM_CHECK_CHANNEL(pChannel);
  // The scan finds both bounds and one is dropped, so a caller that needs both should call
  // GetMinMax once.
  float lo, hi;
  GetMinMax(pSrcXYZ32, pChannel, lo, hi);
  return hi;
}

float cImageUtils::GetMin(const cBitmapXYZ32* pSrcXYZ32, int pChannel) {
  TM_CHECK_NOT_NULL(pSrcXYZ32);
  TM_CHECK_CHANNEL(pChannel);
  float lo, hi;
  GetMinMax(pSrcXYZ32, pChannel, lo, hi);
  return lo;
}

// Raises samples below the bound and leaves the other channels alone. A sample that is not a
// number fails the comparison and stays.
void cImageUtils::ClampLow(cBitmapXYZ32* pSrcXYZ32, int pChannel, float pLowBound) {
  TM_CHECK_NOT_NULL(pSrcXYZ32);
  TM_CHECK_CHANNEL(pChannel);
  for (int y = 0; y < pSrcXYZ32->fHeight; ++y) {
    float* s = RowAt(pSrcXYZ32->fData, pSrcXYZ32->fStride, y) + pChannel;
    for (int x = 0; x < pSrcXYZ32->fWidth; ++x)
      if (s[3 * x] < pLowBound) s[3 * x] = pLowBound;
  }
}

void cImageUtils::ColorTransform(const cBitmapXYZ32* pSrcXYZ32, cBitmapXYZ32* pDstXYZ32, cMatrix33 pMatrix) {
  TM_CHECK_BOTH(pSrcXYZ32, pDstXYZ32);
  // Three floats of four bytes per pixel, without the padding that the stride may add.
  const size_t rowBytes = 12 * static_cast<size_t>(pSrcXYZ32->fWidth);
  for (int y = 0; y < pSrcXYZ32->fHeight; ++y) {
    const float* s = RowAt(pSrcXYZ32->fData, pSrcXYZ32->fStride, y);
    float* d = RowAt(pDstXYZ32->fData, pDstXYZ32->fStride, y);
    // Tested row by row, because two different strides make the distance between the rows change
    // with y.
    if (PartialOverlap(s, d, rowBytes))
      ColorTransform_RowRef(s, d, pSrcXYZ32->fWidth, pMatrix);
    else
      ColorTransform_RowSSE(s, d, pSrcXYZ32->fWidth, pMatrix);
  }
}

void cImageUtils::ColorTransform(cBitmapXYZ32* pXYZ32, cMatrix33 pMatrix) {
  TM_CHECK_NOT_NULL(pXYZ32);
  // With one bitmap in both places the rows are identical, which does not count as partial
  // overlap, so the vector kernel is used.
  ColorTransform(pXYZ32, pXYZ32, pMatrix);
}

void cImageUtils::Normalize(cBitmapXYZ32* pXYZ32, bool pPerChannel) {
  TM_CHECK_NOT_NULL(pXYZ32);
  // Start values at the opposite ends of the float range, so the first finite sample of a channel
  // replaces them.
  float lo[3] = {FLT_MAX, FLT_MAX, FLT_MAX};
  float hi[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
  for (int y = 0; y < pXYZ32->fHeight; ++y)
    MinMax3_RowSSE(RowAt(pXYZ32->fData, pXYZ32->fStride, y), pXYZ32->fWidth, lo, hi);
  // With a common range, all channels get the same offset and scale, so differences between
  // channels keep their proportions. The loop collects the overall bounds in element 0.
  if (!pPerChannel) {
    for (int k = 1; k < 3; ++k) {
      if (lo[k] < lo[0]) lo[0] = lo[k];
      if (hi[k] > hi[0]) hi[0] = hi[k];
    }
    lo[1] = lo[2] = lo[0];
    hi[1] = hi[2] = hi[0];
  }
  float scale[3];
  for (int k = 0; k < 3; ++k) {
    // With bounds 2 and 6 the scale is 0.25, and a sample of 3 becomes 0.25. If all samples are 4,
    // the lower bound moves to 3.5 with range 1, giving 0.5 and avoiding a division by zero.
    float range = hi[k] - lo[k];
    if (range == 0.0f) {  // a constant channel maps to 0.5
      lo[k] -= 0.5f;
      range = 1.0f;
    }
    scale[k] = 1.0f / range;
  }
  // A second pass is needed because the bounds are known only after all rows have been seen.
  for (int y = 0; y < pXYZ32->fHeight; ++y)
    Rescale3_RowSSE(RowAt(pXYZ32->fData, pXYZ32->fStride, y), pXYZ32->fWidth, lo, scale);
}

void cImageUtils::Sub(cBitmapXYZ32* pSrc1, const cBitmapXYZ32* pSrc2) {
  TM_CHECK_BOTH(pSrc1, pSrc2);
  const size_t rowBytes = 12 * static_cast<size_t>(pSrc1->fWidth);
  for (int y = 0; y < pSrc1->fHeight; ++y) {
    float* a = RowAt(pSrc1->fData, pSrc1->fStride, y);
    const float* b = RowAt(pSrc2->fData, pSrc2->fStride, y);
    // Subtracting a bitmap from itself is no partial overlap, and the vector kernel handles it.
    if (PartialOverlap(a, b, rowBytes))
      Sub_RowRef(a, b, pSrc1->fWidth);
    else
      Sub_RowSSE(a, b, pSrc1->fWidth);
  }
}

void cImageUtils::Mul(cBitmapXYZ32* pXYZ32, float pFactor) {
  TM_CHECK_NOT_NULL(pXYZ32);
  // Multiplying by 1 would change nothing, so the rows are not touched. The version with a
  // destination has no such shortcut, because it must still fill pDst.
  if (pFactor == 1.0f) return;
  for (int y = 0; y < pXYZ32->fHeight; ++y) {
    float* row = RowAt(pXYZ32->fData, pXYZ32->fStride, y);
    MulScalar_RowSSE(row, row, pXYZ32->fWidth, pFactor);
  }
}

void cImageUtils::Mul(const cBitmapXYZ32* pSrc, cBitmapXYZ32* pDst, float pFactor) {
  TM_CHECK_BOTH(pSrc, pDst);
  const size_t rowBytes = 12 * static_cast<size_t>(pSrc->fWidth);
  for (int y = 0; y < pSrc->fHeight; ++y) {
    const float* s = RowAt(pSrc->fData, pSrc->fStride, y);
    float* d = RowAt(pDst->fData, pDst->fStride, y);
    if (PartialOverlap(s, d, rowBytes))
      MulScalar_RowRef(s, d, pSrc->fWidth, pFactor);
    else
      MulScalar_RowSSE(s, d, pSrc->fWidth, pFactor);
  }
}

void cImageUtils::Mul(const cBitmapXYZ32* pSrc1, const cBitmapXYZ32* pSrc2, cBitmapXYZ32* pDst) {
  TM_CHECK_NOT_NULL(pSrc1);
  TM_CHECK_NOT_NULL(pSrc2);
  TM_CHECK_NOT_NULL(pDst);
  TM_CHECK_EQUAL_SIZE(pSrc1, pDst);
  TM_CHECK_EQUAL_SIZE(pSrc2, pDst);
  const size_t rowBytes = 12 * static_cast<size_t>(pDst->fWidth);
  for (int y = 0; y < pDst->fHeight; ++y) {
    const float* a = RowAt(pSrc1->fData, pSrc1->fStride, y);
    const float* b = RowAt(pSrc2->fData, pSrc2->fStride, y);
    float* d = RowAt(pDst->fData, pDst->fStride, y);
    // Only the destination is compared with each source. The two sources may overlap each other
    // freely, as both are just read.
    if (PartialOverlap(a, d, rowBytes) || PartialOverlap(b, d, rowBytes))
      Mul_RowRef(a, b, d, pDst->fWidth);
    else
      Mul_RowSSE(a, b, d, pDst->fWidth);
  }
}

namespace {

// The per-channel sums of a row kernel over all rows of two bitmaps of the same size.
template <typename T>
void DiffSums(void (*pRow)(const T*, const T*, int, double[3]), const T* pSrc1, int pStride1, const T* pSrc2,
              int pStride2, int pWidth, int pHeight, double& p0, double& p1, double& p2) {
  // The kernels add to this array, so it starts at zero and collects all rows. The outputs are set
  // once, after the last row.
  double sum[3] = {0.0, 0.0, 0.0};
  EachRow(pSrc1, pStride1, pSrc2, pStride2, pHeight, [&](const T* a, const T* b) { pRow(a, b, pWidth, sum); });
  p0 = sum[0];
  p1 = sum[1];
  p2 = sum[2];
}

// The largest of a row kernel's results over all rows (0 for none above it).
template <typename T>
int LargestOfRows(int (*pRow)(const T*, const T*, int), const T* pSrc1, int pStride1, const T* pSrc2, int pStride2,
                  int pWidth, int pHeight) {
  // Differences are never negative, so 0 is a valid start and the result for identical bitmaps.
  int m = 0;
  EachRow(pSrc1, pStride1, pSrc2, pStride2, pHeight, [&](const T* a, const T* b) {
    const int r = pRow(a, b, pWidth);
    if (r > m) m = r;
  });
  return m;
}

// The three channel sums of Diff added in channel order.
template <typename TBitmap>
double SumOfDiff(const TBitmap* pSrc1, const TBitmap* pSrc2) {
  double d0, d1, d2;
  // The five-argument overload is chosen by the three references, so each bitmap type reaches its
  // own kernel.
  cImageUtils::Diff(pSrc1, pSrc2, d0, d1, d2);
  return d0 + d1 + d2;
}

}  // namespace

void cImageUtils::Diff(const cBitmapXYZ32* pSrc1, const cBitmapXYZ32* pSrc2, double& pDiff0, double& pDiff1,
                       double& pDiff2) {
  TM_CHECK_BOTH(pSrc1, pSrc2);
  DiffSums(DiffF32_RowSSE, pSrc1->fData, pSrc1->fStride, pSrc2->fData, pSrc2->fStride, pSrc1->fWidth,
           pSrc1->fHeight, pDiff0, pDiff1, pDiff2);
}

// A total over all pixels and channels, not an average, so it grows with the bitmap's size.
double cImageUtils::Diff(const cBitmapXYZ32* pSrc1, const cBitmapXYZ32* pSrc2) {
  TM_CHECK_BOTH(pSrc1, pSrc2);
  return SumOfDiff(pSrc1, pSrc2);
}

// The results are in sample units, 0..255 for each pixel and channel, and come out in storage
// order, blue first.
void cImageUtils::Diff(const cBitmapBGR8* pSrc1, const cBitmapBGR8* pSrc2, double& pDiffB, double& pDiffG,
                       double& pDiffR) {
  TM_CHECK_BOTH(pSrc1, pSrc2);
  DiffSums(DiffU8_RowSSE, pSrc1->fData, pSrc1->fStride, pSrc2->fData, pSrc2->fStride, pSrc1->fWidth,
           pSrc1->fHeight, pDiffB, pDiffG, pDiffR);
}

double cImageUtils::Diff(const cBitmapBGR8* pSrc1, const cBitmapBGR8* pSrc2) {
  TM_CHECK_BOTH(pSrc1, pSrc2);
  return SumOfDiff(pSrc1, pSrc2);
}

// In 16-bit units, so sums here are not directly comparable with the 8-bit ones: a full difference
// counts 65535 instead of 255.
void cImageUtils::Diff(const cBitmapBGR16* pSrc1, const cBitmapBGR16* pSrc2, double& pDiffB, double& pDiffG,
                       double& pDiffR) {
  TM_CHECK_BOTH(pSrc1, pSrc2);
  DiffSums(DiffU16_RowSSE, pSrc1->fData, pSrc1->fStride, pSrc2->fData, pSrc2->fStride, pSrc1->fWidth,
           pSrc1->fHeight, pDiffB, pDiffG, pDiffR);
}

double cImageUtils::Diff(const cBitmapBGR16* pSrc1, const cBitmapBGR16* pSrc2) {
  TM_CHECK_BOTH(pSrc1, pSrc2);
  return SumOfDiff(pSrc1, pSrc2);
}

// The largest difference of any single sample, 0..255, with no indication of the channel or place
// it came from.
int cImageUtils::MaxDiff(const cBitmapBGR8* pSrc1, const cBitmapBGR8* pSrc2) {
  TM_CHECK_BOTH(pSrc1, pSrc2);
  return LargestOfRows(MaxDiffU8_RowSSE, pSrc1->fData, pSrc1->fStride, pSrc2->fData, pSrc2->fStride,
                       pSrc1->fWidth, pSrc1->fHeight);
}

// As for 8 bits, but in the range 0..65535, which is why the result is an int.
int cImageUtils::MaxDiff(const cBitmapBGR16* pSrc1, const cBitmapBGR16* pSrc2) {
  TM_CHECK_BOTH(pSrc1, pSrc2);
  return LargestOfRows(MaxDiffU16_RowSSE, pSrc1->fData, pSrc1->fStride, pSrc2->fData, pSrc2->fStride,
                       pSrc1->fWidth, pSrc1->fHeight);
}

void cImageUtils::Mean(const cBitmapXYZ32* pSrc, float& pMean0, float& pMean1, float& pMean2) {
  TM_CHECK_NOT_NULL(pSrc);
  // Double totals keep their precision over many pixels, and the conversion to float happens only
  // after the division.
  double sum[3] = {0.0, 0.0, 0.0};
  for (int y = 0; y < pSrc->fHeight; ++y)
    Sum3_RowSSE(RowAt(pSrc->fData, pSrc->fStride, y), pSrc->fWidth, sum);
  // The pixel count in 64 bits: width * height may exceed an int.
  const double inv = 1.0 / static_cast<double>(static_cast<int64_t>(pSrc->fWidth) * pSrc->fHeight);
  // A bitmap without pixels has sums of 0 and an infinite inverse, so the means come out as
  // not-a-number.
  pMean0 = static_cast<float>(sum[0] * inv);
  pMean1 = static_cast<float>(sum[1] * inv);
  pMean2 = static_cast<float>(sum[2] * inv);
}

}  // namespace TmEngine
