/*
 * Splits pixels into a hue code and the minimum and maximum of their RGB channels, and rebuilds
 * output bitmaps from that form. XYZToYHMV stores luminance beside a colour normalised to
 * luminance 1, in seven 16-bit entries per pixel; RGBToHMV stores hue, minimum and maximum in
 * five. The way back reads the hue's colour from fHMVToRGBLUT, stretches it between minimum and
 * maximum, then applies a matrix and an output table. UpdateHMVToRGBLUT rewrites that shared table
 * without a lock, so it must finish before a conversion back to RGB starts. Scalar and four-wide
 * row kernels can differ slightly in their results.
 */
#include "cYHMVColorSpace.h"

#include <emmintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

#include "cColorSpace.h"
#include "cException.h"
#include "cRowSlices.h"
#include "cTransfer.h"

namespace TmEngine {

namespace {

// A float occupies two neighbouring 16-bit entries, at offsets such as 3 in a 7-entry pixel, so
// its address need not be a multiple of four. Copying the bytes is valid there, where reading
// through a cast pointer would not be.
inline float LoadFloat(const unsigned short* p) {
  float v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Counterpart of LoadFloat: fills p[0] and p[1] in native byte order, so the value reads back bit
// for bit.
inline void StoreFloat(unsigned short* p, float v) { std::memcpy(p, &v, sizeof v); }

// Not-a-number fails the comparison and becomes 0.
inline float Max0(float v) { return v > 0.0f ? v : 0.0f; }

inline float Clamp01(float v) {
  if (!(v > 0.0f)) return 0.0f;
  return v > 1.0f ? 1.0f : v;
}

// Writes one output pixel as B, G, R: the 16-bit entries, or their high bytes.
inline void WriteBGR(void* pDst, int pX, int pBits, unsigned short pR, unsigned short pG, unsigned short pB) {
  if (pBits == 8) {
    unsigned char* d = static_cast<unsigned char*>(pDst) + 3 * static_cast<ptrdiff_t>(pX);
    // The high byte truncates instead of rounding: 0x80FF becomes 0x80, and 65535 becomes 255.
    d[0] = static_cast<unsigned char>(pB >> 8);
    d[1] = static_cast<unsigned char>(pG >> 8);
    d[2] = static_cast<unsigned char>(pR >> 8);
  } else {
    unsigned short* d = static_cast<unsigned short*>(pDst) + 3 * static_cast<ptrdiff_t>(pX);
    d[0] = pB;
    d[1] = pG;
    d[2] = pR;
  }
}

// Matrix (row-major, first row gives R) applied to a linear triple, then the output table.
inline void MatrixToOutput(const cMatrix33& m, float a, float b, float c, const unsigned short* pOutTable,
                           unsigned short& pR, unsigned short& pG, unsigned short& pB) {
  const float r = m.m[0] * a + m.m[1] * b + m.m[2] * c;
  const float g = m.m[3] * a + m.m[4] * b + m.m[5] * c;
  const float bl = m.m[6] * a + m.m[7] * b + m.m[8] * c;
  // QuantizeTo16 clamps each channel by itself, so a colour the matrix sends outside [0, 1]
  // saturates instead of indexing outside the table: 1.2 reads entry 65535 and -0.1 reads entry 0.
  pR = pOutTable[QuantizeTo16(r)];
  pG = pOutTable[QuantizeTo16(g)];
  pB = pOutTable[QuantizeTo16(bl)];
}

// Pixel pX from its hue's table entry pHue: the linear triple lo + span * hue, through the
// linear transfer pTransfer, the matrix and the output table.
inline void SpanToOutput(float pLo, float pSpan, const float* pHue, const float* pTransfer, const cMatrix33& pMatrix,
                         const unsigned short* pOutTable, void* pDst, int pX, int pBits) {
  // A hue component of 1 gives the scaled maximum and 0 the scaled minimum: lo 0.2, span 0.6 and
  // hue (1, 0.5, 0) give (0.8, 0.5, 0.2).
  const float r = pLo + pSpan * pHue[0];
  const float g = pLo + pSpan * pHue[1];
  const float b = pLo + pSpan * pHue[2];
  unsigned short R, G, B;
  MatrixToOutput(pMatrix, pTransfer[QuantizeTo16(r)], pTransfer[QuantizeTo16(g)], pTransfer[QuantizeTo16(b)],
                 pOutTable, R, G, B);
  WriteBGR(pDst, pX, pBits, R, G, B);
}

// ---- Four-wide helpers ----

// floor(x * 65536) clamped to 0..65535: 1 + x clamped to [1, 2) keeps the index in the top 16
// bits of the float's fraction. Not-a-number takes index 0.
inline __m128i ChannelIndex4(__m128 x) {
  const __m128 one = _mm_set1_ps(1.0f);
  __m128 v = _mm_add_ps(x, one);
  // Operand order matters: this instruction returns its second operand when either is
  // not-a-number, which is how such a lane ends at index 0.
  v = _mm_max_ps(v, one);
  // The limit is the largest float below 2. At 2 itself the exponent would step up and the
  // fraction restart at 0, turning the brightest index into the darkest.
  v = _mm_min_ps(v, _mm_set1_ps(1.9999999f));
  // For x = 0.5, v is 1.5 with a 23-bit fraction of 0x400000; the shift by 7 leaves 0x8000 = 32768
  // and the mask removes the exponent bits. QuantizeTo16 scales by 65535 instead and gives 32767,
  // so the two paths may read neighbouring entries.
  return _mm_and_si128(_mm_srli_epi32(_mm_castps_si128(v), 7), _mm_set1_epi32(0xFFFF));
}

// The indices are not checked here; ChannelIndex4 keeps them in 0..65535, so the table needs 65536
// entries.
inline __m128 Gather4(const float* pTable, __m128i pIndex) {
  alignas(16) int32_t i[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(i), pIndex);
  return _mm_setr_ps(pTable[i[0]], pTable[i[1]], pTable[i[2]], pTable[i[3]]);
}

// Reciprocal estimate refined by one Newton-Raphson step: r' = 2r - r^2 v.
inline __m128 Reciprocal4(__m128 v) {
  // An estimate of 0.4 for v = 2 would become 0.8 - 0.16 * 2 = 0.48, close to 0.5. v must not be
  // 0: infinity times 0 makes the result not-a-number.
  const __m128 r = _mm_rcp_ps(v);
  return _mm_sub_ps(_mm_add_ps(r, r), _mm_mul_ps(_mm_mul_ps(r, r), v));
}

// One register per channel and one lane per pixel, so the matrix can work on four pixels at once.
struct sRows4 {
  __m128 r, g, b;
};

// Hue colours of four pixels scaled between lo and lo + span.
inline sRows4 HueColours4(const float* pLUT, const int32_t pHue[4], __m128 lo, __m128 span) {
  // Table entries are three floats long and the four hues may lie far apart, so the lanes are
  // filled one by one.
  const float* t0 = pLUT + 3 * pHue[0];
  const float* t1 = pLUT + 3 * pHue[1];
  const float* t2 = pLUT + 3 * pHue[2];
  const float* t3 = pLUT + 3 * pHue[3];
  sRows4 c;
  c.r = _mm_add_ps(lo, _mm_mul_ps(span, _mm_setr_ps(t0[0], t1[0], t2[0], t3[0])));
  c.g = _mm_add_ps(lo, _mm_mul_ps(span, _mm_setr_ps(t0[1], t1[1], t2[1], t3[1])));
  c.b = _mm_add_ps(lo, _mm_mul_ps(span, _mm_setr_ps(t0[2], t1[2], t2[2], t3[2])));
  return c;
}

// Matrix, channel index and output table on four pixels; writes pixels pX .. pX + 3.
inline void MatrixToOutput4(const cMatrix33& pM, const sRows4& c, const unsigned short* pOutTable, void* pDst,
                            int pX, int pBits) {
  const __m128 r = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(pM.m[0]), c.r), _mm_mul_ps(_mm_set1_ps(pM.m[1]), c.g)),
                              _mm_mul_ps(_mm_set1_ps(pM.m[2]), c.b));
  const __m128 g = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(pM.m[3]), c.r), _mm_mul_ps(_mm_set1_ps(pM.m[4]), c.g)),
                              _mm_mul_ps(_mm_set1_ps(pM.m[5]), c.b));
  const __m128 b = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(pM.m[6]), c.r), _mm_mul_ps(_mm_set1_ps(pM.m[7]), c.g)),
                              _mm_mul_ps(_mm_set1_ps(pM.m[8]), c.b));
  // SSE2 has no table lookup by register, so the indices go through memory. _mm_store_si128 needs
  // the 16-byte alignment.
  alignas(16) int32_t ir[4], ig[4], ib[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(ir), ChannelIndex4(r));
  _mm_store_si128(reinterpret_cast<__m128i*>(ig), ChannelIndex4(g));
  _mm_store_si128(reinterpret_cast<__m128i*>(ib), ChannelIndex4(b));
  for (int k = 0; k < 4; ++k) WriteBGR(pDst, pX + k, pBits, pOutTable[ir[k]], pOutTable[ig[k]], pOutTable[ib[k]]);
}

// Works on dimensions only and dereferences both bitmaps, so callers test for null first.
// pSrcPlanes is the plane count of whichever bitmap holds the hue form, which is the destination
// when converting towards it.
void CheckPair(const cBitmap* pSrc, const cBitmap* pDst, int pPlanes, int pSrcPlanes) {
  if (pSrcPlanes != pPlanes) TM_THROW(cArgumentException, "Argument pSrc must have the plane count of its form.");
  if (pDst->GetWidth() != pSrc->GetWidth())
    TM_THROW(cArgumentException, "Argument pDst->fWidth must be equal to pSrc->fWidth.");
  if (pDst->GetHeight() != pSrc->GetHeight())
    TM_THROW(cArgumentException, "Argument pDst->fHeight must be equal to pSrc->fHeight.");
}

}  // namespace

// ---- Scalar conversions ---------------------------------------------------------------------

float cYHMVColorSpace::HueDegrees(float pR, float pG, float pB) {
  // Returns 0 to 360 degrees from the largest channel and the signed difference of the other two.
  // Scaling all three channels by the same positive factor leaves the hue unchanged, apart from
  // rounding.
  const float v = pR > pG ? (pR > pB ? pR : pB) : (pG > pB ? pG : pB);
  const float m = pR < pG ? (pR < pB ? pR : pB) : (pG < pB ? pG : pB);
  // Grey has no hue, and delta would be 0 in the divisions below.
  if (m == v) return 0.0f;
  const float delta = v - m;
  // Red wins ties for the maximum. (1, 0.5, 0) gives 30 degrees; (1, 0, 0.5) gives -30, which is
  // moved up to 330 to stay on the circle.
  if (pR == v) {
    if (pG >= pB) return (pG - pB) * 60.0f / delta;
    return (pG - pB) * 60.0f / delta + 360.0f;
  }
  if (pG == v) return (pB - pR) * 60.0f / delta + 120.0f;
  return (pR - pG) * 60.0f / delta + 240.0f;
}

// Truncates to a 16-bit code that serves directly as the index into the hue and lightness tables.
// Not-a-number becomes 0, and a product of 65535 or more is held at 65535 so that it cannot wrap
// round to a low hue.
unsigned short cYHMVColorSpace::HueCode(float pDegrees) {
  const float c = pDegrees * kHueCodePerDegree;
  if (!(c > 0.0f)) return 0;
  if (c >= 65535.0f) return 65535;
  return static_cast<unsigned short>(static_cast<int>(c));
}

// Rebuilds a colour from its hue by sixths of a turn: in each sixth one channel is pV, one is pM
// and the third moves linearly between them. With pH = 0.25, s = 1.5, so sixth 1 at f = 0.5 gives
// green pV, blue pM and red halfway.
void cYHMVColorSpace::HMVToRGB(float pH, float pM, float pV, float& pR, float& pG, float& pB) {
  const float s = 6.0f * pH;
  // Hues are fractions of a turn; anything else (or not a number) is taken as hue 0.
  int i = 0;
  // The range is tested before the cast because converting a float beyond int's range is
  // undefined; not-a-number fails both comparisons.
  if (s > -1.0e6f && s < 1.0e6f) {
    i = static_cast<int>(s);
    // The cast truncates towards zero, so negative values need this step to become a floor: s =
    // -0.5 gives i = -1 and f = 0.5.
    if (static_cast<float>(i) > s) --i;
  }
  const float f = s - static_cast<float>(i);
  int k = i % 6;
  // The remainder keeps the sign of i, so -1 has to be moved to sixth 5.
  if (k < 0) k += 6;
  // up climbs from pM to pV across the sixth and down falls from pV to pM, so neighbouring sixths
  // meet without a jump.
  const float up = pM + f * (pV - pM);
  const float down = pV + f * (pM - pV);
  switch (k) {
    case 0: pR = pV; pG = up; pB = pM; break;
    case 1: pR = down; pG = pV; pB = pM; break;
    case 2: pR = pM; pG = pV; pB = up; break;
    case 3: pR = pM; pG = down; pB = pV; break;
    case 4: pR = up; pG = pM; pB = pV; break;
    default: pR = pV; pG = pM; pB = down; break;
  }
}

// The hue is returned as a fraction of a turn, the unit the scalar HMVToRGB expects.
void cYHMVColorSpace::RGBToHMV(float pR, float pG, float pB, float& pH, float& pM, float& pV) {
  pV = pR > pG ? (pR > pB ? pR : pB) : (pG > pB ? pG : pB);
  pM = pR < pG ? (pR < pB ? pR : pB) : (pG < pB ? pG : pB);
  pH = HueDegrees(pR, pG, pB) * 0.00277777785f;
}

// ---- Hue table ------------------------------------------------------------------------------

cYHMVColorSpace::cYHMVColorSpace() { ComputeHMVToRGBLUT(); }

// Fills the table with fully saturated colours, minimum 0 and maximum 1, so that lo + span * entry
// gives back a pixel's own minimum and maximum.
void cYHMVColorSpace::ComputeHMVToRGBLUT() {
  for (int i = 0; i < kHueCount; ++i) {
    float* e = fHMVToRGBLUT + 3 * i;
    HMVToRGB(static_cast<float>(i) * kHueStep, 0.0f, 1.0f, e[0], e[1], e[2]);
  }
}

// Rebuilds each entry from its index alone, so repeated calls do not accumulate. Both arrays need
// kHueCount values, and the null tests come first so that a refused call leaves the table as it
// was.
void cYHMVColorSpace::UpdateHMVToRGBLUT(const float* pSaturation, const unsigned short* pHueShift) {
  if (pSaturation == nullptr) TM_THROW(cArgumentNullException, "Argument pSaturation cannot be null.");
  if (pHueShift == nullptr) TM_THROW(cArgumentNullException, "Argument pHueShift cannot be null.");
  for (int i = 0; i < kHueCount; ++i) {
    // Euclidean modulo: a shift below 32767 on a low hue wraps to the top of the circle.
    int hue = (static_cast<int>(pHueShift[i]) + i - 32767) % kHueCount;
    // The remainder can be negative: shift 32766 on hue 0 gives -1, which becomes kHueCount - 1. A
    // shift of 32767 leaves the hue in place.
    if (hue < 0) hue += kHueCount;
    float* e = fHMVToRGBLUT + 3 * i;
    // Saturation 0.5 gives minimum 0, the unchanged table. 0 gives minimum 1, so all three
    // channels equal the pixel's maximum and it turns grey; 1 gives -1, which doubles the distance
    // from that maximum.
    HMVToRGB(static_cast<float>(hue) * kHueStep, 1.0f - 2.0f * pSaturation[i], 1.0f, e[0], e[1], e[2]);
  }
}

// ---- Bitmap conversions ---------------------------------------------------------------------

void cYHMVColorSpace::XYZToYHMV(bool*, bool*, const cBitmapXYZ32* pXYZ32, cBitmapU16T* pYHMV, int pThreads) {
  if (pXYZ32 == nullptr) TM_THROW(cArgumentNullException, "Argument pXYZ32 cannot be null.");
  if (pYHMV == nullptr) TM_THROW(cArgumentNullException, "Argument pYHMV cannot be null.");
  // The source is a three-channel float image, so the plane count checked is the destination's.
  CheckPair(pXYZ32, pYHMV, 7, pYHMV->GetPlaneCount());
  cMatrix33 f;
  {
    // Only the matrix is kept; the colour space object is freed at the end of this block.
    std::unique_ptr<cColorSpace> prophoto(new cColorSpace_ProPhotoRGB());
    f = prophoto->GetFromPCSTransform();
  }
  const int width = pXYZ32->GetWidth();
  const int height = pXYZ32->GetHeight();
  // The stride is in bytes but rows are addressed as floats.
  const size_t srcStep = static_cast<size_t>(pXYZ32->GetStride()) / sizeof(float);
  const float* m = f.m;
  // Every pixel stands alone, so the rows may go to any thread.
  auto rows = [&](int, int pStart, int pEnd) {
    for (int y = pStart; y < pEnd; ++y) {
      const float* s = pXYZ32->GetImageData() + static_cast<size_t>(y) * srcStep;
      unsigned short* d = pYHMV->GetScanline(y);
      for (int x = 0; x < width; ++x, s += 3, d += 7) {
        const float Y = s[1];
        if (Y > 0.0f) {
          // Dividing by Y leaves a colour of luminance 1: XYZ (0.4, 0.5, 0.3) becomes (0.8, 1,
          // 0.6). Minimum and maximum then carry no brightness, and a kernel can scale them by a
          // new luminance without disturbing the hue.
          const float a = s[0] / Y;
          const float c = s[2] / Y;
          const float r = m[0] * a + m[1] * 1.0f + m[2] * c;
          const float g = m[3] * a + m[4] * 1.0f + m[5] * c;
          const float b = m[6] * a + m[7] * 1.0f + m[8] * c;
          float mx = r > g ? (r > b ? r : b) : (g > b ? g : b);
          float mn = r < g ? (r < b ? r : b) : (g < b ? g : b);
          const unsigned short h = HueCode(HueDegrees(r, g, b));
          // With no positive channel, the maximum is replaced by a tiny positive value because the
          // lightness formulas divide by it. When the maximum is positive, a negative minimum is
          // stored unchanged.
          if (mx <= 0.0f) {
            mn = 0.0f;
            mx = kTinyMaximum;
          }
          StoreFloat(d, Y);
          d[2] = h;
          StoreFloat(d + 3, mn);
          StoreFloat(d + 5, mx);
        } else {
          // No light (or not a number): a near-black grey.
          StoreFloat(d, 1e-6f);
          d[2] = 0;
          // Equal minimum and maximum make the span 0, so hue and saturation have no effect on
          // this pixel.
          StoreFloat(d + 3, 1.0f);
          StoreFloat(d + 5, 1.0f);
        }
      }
    }
  };
  ForEachSlice(0, height, pThreads, rows);
}

// Unlike XYZToYHMV, this form has no separate luminance: minimum and maximum keep the pixel's own
// brightness. Rows are converted one after another on the calling thread.
void cYHMVColorSpace::RGBToHMV(bool*, bool*, const cBitmapLDR* pLDR, cBitmapU16T* pHMV) {
  if (pLDR == nullptr) TM_THROW(cArgumentNullException, "Argument pLDR cannot be null.");
  if (pHMV == nullptr) TM_THROW(cArgumentNullException, "Argument pHMV cannot be null.");
  CheckPair(pLDR, pHMV, 5, pHMV->GetPlaneCount());
  const int bits = pLDR->GetBitsPerChannel();
  const cColorSpace* space = pLDR->GetColorSpace();
  if (space == nullptr) TM_THROW(cArgumentNullException, "Argument pLDR->fColorSpace cannot be null.");
  cMatrix33 c;
  {
    std::unique_ptr<cColorSpace> prophoto(new cColorSpace_ProPhotoRGB());
    // The right-hand matrix acts first: linear source RGB goes to the connection space, then to
    // ProPhoto RGB. One product replaces two matrix steps per pixel.
    c = prophoto->GetFromPCSTransform() * space->GetToPCSTransform();
  }
  std::unique_ptr<cTransferLUT_I8F32> lut8;
  std::unique_ptr<cTransferLUT_I16F32> lut16;
  // Points into whichever table was built; the unique_ptr objects outlive the pixel loop, so it
  // stays valid there.
  const float* lin;
  if (bits == 8) {
    lut8.reset(new cTransferLUT_I8F32(space->GetToLinearTransfer()));
    lin = lut8->GetLUT();
  } else {
    lut16.reset(new cTransferLUT_I16F32(space->GetToLinearTransfer()));
    lin = lut16->GetLUT();
  }
  const int width = pLDR->GetWidth();
  const int height = pLDR->GetHeight();
  const void* base = const_cast<cBitmapLDR*>(pLDR)->GetBitmapArray();
  const size_t stride = static_cast<size_t>(pLDR->GetStride());
  const float* m = c.m;
  for (int y = 0; y < height; ++y) {
    unsigned short* d = pHMV->GetScanline(y);
    // The stride counts bytes, so the row is found through a byte pointer even for 16-bit samples.
    const unsigned char* row8 = static_cast<const unsigned char*>(base) + static_cast<size_t>(y) * stride;
    const unsigned short* row16 = reinterpret_cast<const unsigned short*>(row8);
    for (int x = 0; x < width; ++x, d += 5) {
      float b, g, r;
      if (bits == 8) {
        // Samples are stored as blue, green, red, the order WriteBGR also uses.
        b = lin[row8[3 * x]];
        g = lin[row8[3 * x + 1]];
        r = lin[row8[3 * x + 2]];
      } else {
        b = lin[row16[3 * x]];
        g = lin[row16[3 * x + 1]];
        r = lin[row16[3 * x + 2]];
      }
      // Colours outside the ProPhoto range can come out negative; they are cut to 0 before hue,
      // minimum and maximum are taken, so the three agree.
      const float R = Max0(m[0] * r + m[1] * g + m[2] * b);
      const float G = Max0(m[3] * r + m[4] * g + m[5] * b);
      const float B = Max0(m[6] * r + m[7] * g + m[8] * b);
      float mx = R > G ? (R > B ? R : B) : (G > B ? G : B);
      float mn = R < G ? (R < B ? R : B) : (G < B ? G : B);
      const unsigned short h = HueCode(HueDegrees(R, G, B));
      // Black would make M / V a division of 0 by 0 later on; the tiny maximum makes it 0.
      if (mx <= 0.0f) {
        mn = 0.0f;
        mx = kTinyMaximum;
      }
      d[0] = h;
      StoreFloat(d + 1, mn);
      StoreFloat(d + 3, mx);
    }
  }
}

// Converts with the scalar kernel, splitting the rows among up to pThreads slices through
// ForEachSlice. Rows share only data that is read, and each writes its own output row. pOutTable
// and pTransfer are indexed over the full 16-bit range, so they need 65536 entries.
void cYHMVColorSpace::YHMVToRGB(const cBitmapU16T* pYHMV, cBitmapLDR* pDst, const unsigned short* pOutTable,
                                float pScale, float pBlack, float pWhite, cMatrix33 pMatrix, const float* pTransfer,
                                const float*, int pThreads) const {
  if (pYHMV == nullptr) TM_THROW(cArgumentNullException, "Argument pYHMV cannot be null.");
  if (pDst == nullptr) TM_THROW(cArgumentNullException, "Argument pDst cannot be null.");
  if (pOutTable == nullptr) TM_THROW(cArgumentNullException, "Argument pOutTable cannot be null.");
  if (pTransfer == nullptr) TM_THROW(cArgumentNullException, "Argument pTransfer cannot be null.");
  CheckPair(pYHMV, pDst, 7, pYHMV->GetPlaneCount());
  // Black 0.1 and white 0.9 give a slope of 1.25, so a luminance of 0.5 maps to 0.5. An empty or
  // reversed range gives 1, which makes the row kernel use pScale instead.
  const float slope = pWhite > pBlack ? 1.0f / (pWhite - pBlack) : 1.0f;
  const int bits = pDst->GetBitsPerChannel() == 8 ? 8 : 16;
  unsigned char* data = static_cast<unsigned char*>(pDst->GetBitmapArray());
  const size_t stride = static_cast<size_t>(pDst->GetStride());
  auto rows = [&](int, int pStart, int pEnd) {
    for (int y = pStart; y < pEnd; ++y)
      kxYHMVToRGB_RowSimple(pYHMV->GetScanline(y), data + static_cast<size_t>(y) * stride, pYHMV->GetWidth(), bits,
                            pOutTable, pScale, slope, pBlack, pMatrix, pTransfer);
  };
  ForEachSlice(0, pYHMV->GetHeight(), pThreads, rows);
}

// Uses the four-wide kernel, row by row on the calling thread. pLightness is indexed by hue code,
// so it must cover every code the bitmap holds.
void cYHMVColorSpace::HMVToRGB(const cBitmapU16T* pHMV, cBitmapLDR* pDst, const unsigned short* pOutTable,
                               cMatrix33 pMatrix, const float* pLightness) const {
  if (pHMV == nullptr) TM_THROW(cArgumentNullException, "Argument pHMV cannot be null.");
  if (pDst == nullptr) TM_THROW(cArgumentNullException, "Argument pDst cannot be null.");
  if (pOutTable == nullptr) TM_THROW(cArgumentNullException, "Argument pOutTable cannot be null.");
  if (pLightness == nullptr) TM_THROW(cArgumentNullException, "Argument pLightness cannot be null.");
  CheckPair(pHMV, pDst, 5, pHMV->GetPlaneCount());
  const int bits = pDst->GetBitsPerChannel() == 8 ? 8 : 16;
  unsigned char* data = static_cast<unsigned char*>(pDst->GetBitmapArray());
  const size_t stride = static_cast<size_t>(pDst->GetStride());
  for (int y = 0; y < pHMV->GetHeight(); ++y)
    HMVToRGB_RowSSE(pHMV->GetScanline(y), data + static_cast<size_t>(y) * stride, pHMV->GetWidth(), bits, pOutTable,
                    pMatrix, pLightness);
}

// ---- Row kernels ----------------------------------------------------------------------------

void cYHMVColorSpace::kxYHMVToRGB_RowSimple(const unsigned short* pSrc, void* pDst, int pWidth, int pBits,
                                            const unsigned short* pOutTable, float pScale, float pSlope,
                                            float pBlack, cMatrix33 pMatrix, const float* pTransfer) const {
  const float* lut = fHMVToRGBLUT;
  // A slope of exactly 1 selects plain scaling by pScale; with another slope pScale is ignored and
  // the black point is subtracted.
  const bool useScale = pSlope == 1.0f;
  for (int x = 0; x < pWidth; ++x, pSrc += 7) {
    const float Y = LoadFloat(pSrc);
    const float M = LoadFloat(pSrc + 3);
    const float V = LoadFloat(pSrc + 5);
    const float* t = lut + 3 * pSrc[2];
    // Luminance below the black point is held at 0; without that, lo and span would change sign.
    // Values above the white point pass on and are clamped when the tables are indexed.
    const float y = useScale ? Y * pScale : Max0((Y - pBlack) * pSlope);
    // M and V belong to luminance 1, so multiplying both by y gives the channel range at the
    // wanted brightness.
    const float lo = M * y;
    const float span = V * y - lo;
    SpanToOutput(lo, span, t, pTransfer, pMatrix, pOutTable, pDst, x, pBits);
  }
}

// Scalar form of YHMVToRGB_RowSSE, with the lightness curve and plain scaling but no black or
// white point.
void cYHMVColorSpace::YHMVToRGB_RowRef(const unsigned short* pSrc, void* pDst, int pWidth, int pBits,
                                       const unsigned short* pOutTable, float pScale, cMatrix33 pMatrix,
                                       const float* pTransfer, const float* pLightness) const {
  const float* lut = fHMVToRGBLUT;
  for (int x = 0; x < pWidth; ++x, pSrc += 7) {
    const float Y = LoadFloat(pSrc);
    const int h = pSrc[2];
    const float M = LoadFloat(pSrc + 3);
    const float V = LoadFloat(pSrc + 5);
    // Lightness 0.5 is neutral and its effect grows with saturation: L = 1 with M / V = 0.25 gives
    // a factor of 1.75, while a grey with M = V keeps a factor of 1 whatever the curve says.
    const float k = ((pLightness[h] - 0.5f) * 2.0f * (1.0f - M / V) + 1.0f) * (Y * pScale);
    const float lo = M * k;
    const float span = V * k - lo;
    const float* t = lut + 3 * h;
    SpanToOutput(lo, span, t, pTransfer, pMatrix, pOutTable, pDst, x, pBits);
  }
}

// Same formula as YHMVToRGB_RowRef, but with an approximate reciprocal and ChannelIndex4 as
// quantiser, so an output value can differ slightly.
void cYHMVColorSpace::YHMVToRGB_RowSSE(const unsigned short* pSrc, void* pDst, int pWidth, int pBits,
                                       const unsigned short* pOutTable, float pScale, cMatrix33 pMatrix,
                                       const float* pTransfer, const float* pLightness) const {
  const __m128 half = _mm_set1_ps(0.5f), one = _mm_set1_ps(1.0f), two = _mm_set1_ps(2.0f);
  const __m128 scale = _mm_set1_ps(pScale);
  // Works in whole groups of four: a width of 5 reads and writes pixels 0 to 7, so both rows need
  // room up to the next multiple of four.
  for (int x = 0; x < pWidth; x += 4) {
    const unsigned short* p = pSrc + 7 * static_cast<ptrdiff_t>(x);
    alignas(16) int32_t h[4];
    float yv[4], mv[4], vv[4], lv[4];
    // The seven-entry pixels do not line up with registers, so each field is first collected into
    // its own array.
    for (int k = 0; k < 4; ++k) {
      yv[k] = LoadFloat(p + 7 * k);
      h[k] = p[7 * k + 2];
      mv[k] = LoadFloat(p + 7 * k + 3);
      vv[k] = LoadFloat(p + 7 * k + 5);
      lv[k] = pLightness[h[k]];
    }
    const __m128 Y = _mm_loadu_ps(yv), M = _mm_loadu_ps(mv), V = _mm_loadu_ps(vv), L = _mm_loadu_ps(lv);
    // This is 1 - M / V: 0 for grey and 1 when the minimum is 0. V must not be 0, which the tiny
    // maximum written by XYZToYHMV provides for.
    const __m128 sat = _mm_sub_ps(one, _mm_mul_ps(M, Reciprocal4(V)));
    const __m128 k = _mm_mul_ps(_mm_add_ps(_mm_mul_ps(_mm_mul_ps(_mm_sub_ps(L, half), two), sat), one),
                                _mm_mul_ps(Y, scale));
    const __m128 lo = _mm_mul_ps(M, k);
    const __m128 span = _mm_sub_ps(_mm_mul_ps(V, k), lo);
    sRows4 c = HueColours4(fHMVToRGBLUT, h, lo, span);
    // The transfer table is read before the matrix, as in SpanToOutput; ChannelIndex4 also does
    // the clamping.
    c.r = Gather4(pTransfer, ChannelIndex4(c.r));
    c.g = Gather4(pTransfer, ChannelIndex4(c.g));
    c.b = Gather4(pTransfer, ChannelIndex4(c.b));
    MatrixToOutput4(pMatrix, c, pOutTable, pDst, x, pBits);
  }
}

// Scalar form of HMVToRGB_RowSSE. Brightness is already in M and V, so there is no luminance,
// scale or transfer table.
void cYHMVColorSpace::HMVToRGB_RowRef(const unsigned short* pSrc, void* pDst, int pWidth, int pBits,
                                      const unsigned short* pOutTable, cMatrix33 pMatrix,
                                      const float* pLightness) const {
  const float* lut = fHMVToRGBLUT;
  for (int x = 0; x < pWidth; ++x, pSrc += 5) {
    const int h = pSrc[0];
    const float M = LoadFloat(pSrc + 1);
    const float V = LoadFloat(pSrc + 3);
    // Same lightness rule as in YHMVToRGB_RowRef, multiplied out: with M / V = 0.5, L = 1 gives 1
    // * 0.5 + 1 = 1.5 and L = 0 gives 0.5.
    const float k = (2.0f - 2.0f * M / V) * (pLightness[h] - 0.5f) + 1.0f;
    const float lo = M * k;
    const float span = V * k - lo;
    const float* t = lut + 3 * h;
    unsigned short R, G, B;
    // No table is read before the matrix here, so nothing else limits the channels; an excess left
    // in one would spread into the others through the matrix.
    MatrixToOutput(pMatrix, Clamp01(lo + span * t[0]), Clamp01(lo + span * t[1]), Clamp01(lo + span * t[2]),
                   pOutTable, R, G, B);
    WriteBGR(pDst, x, pBits, R, G, B);
  }
}

void cYHMVColorSpace::HMVToRGB_RowSSE(const unsigned short* pSrc, void* pDst, int pWidth, int pBits,
                                      const unsigned short* pOutTable, cMatrix33 pMatrix,
                                      const float* pLightness) const {
  const __m128 half = _mm_set1_ps(0.5f), one = _mm_set1_ps(1.0f), two = _mm_set1_ps(2.0f);
  const __m128 zero = _mm_setzero_ps();
  // Groups of four again, here with five entries per pixel; both rows need room for the width
  // rounded up to a multiple of four.
  for (int x = 0; x < pWidth; x += 4) {
    const unsigned short* p = pSrc + 5 * static_cast<ptrdiff_t>(x);
    alignas(16) int32_t h[4];
    float mv[4], vv[4], lv[4];
    for (int k = 0; k < 4; ++k) {
      h[k] = p[5 * k];
      mv[k] = LoadFloat(p + 5 * k + 1);
      vv[k] = LoadFloat(p + 5 * k + 3);
      lv[k] = pLightness[h[k]];
    }
    const __m128 M = _mm_loadu_ps(mv), V = _mm_loadu_ps(vv), L = _mm_loadu_ps(lv);
    // The factor from HMVToRGB_RowRef with M / V formed through the reciprocal estimate; RGBToHMV
    // stores a positive maximum even for black, which this relies on.
    const __m128 k = _mm_add_ps(
        _mm_mul_ps(_mm_sub_ps(two, _mm_mul_ps(two, _mm_mul_ps(M, Reciprocal4(V)))), _mm_sub_ps(L, half)), one);
    const __m128 lo = _mm_mul_ps(M, k);
    const __m128 span = _mm_sub_ps(_mm_mul_ps(V, k), lo);
    sRows4 c = HueColours4(fHMVToRGBLUT, h, lo, span);
    // Clamp to [0, 1]; max first so that not-a-number becomes 0.
    c.r = _mm_min_ps(_mm_max_ps(c.r, zero), one);
    c.g = _mm_min_ps(_mm_max_ps(c.g, zero), one);
    c.b = _mm_min_ps(_mm_max_ps(c.b, zero), one);
    MatrixToOutput4(pMatrix, c, pOutTable, pDst, x, pBits);
  }
}

}  // namespace TmEngine
