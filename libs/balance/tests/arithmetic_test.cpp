// Arithmetic and statistics of bitmaps, and the vector twins of their row loops.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "TmEngine.h"
#include "balance_test_support.h"

namespace {

using namespace TmEngine;
using balance_test::Rng;

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const eColorSpaceID kSRGB = eColorSpaceID_sRGB;

// Rounds up to a multiple of four, so 5 gives 8 and 4 stays 4. MakeFloat relies on the bitmap
// having this many rows allocated.
int PaddedRows(int pHeight) { return (pHeight + 3) & ~3; }
// The stride is in bytes; dividing by the size of a float gives the step between rows, padding
// included.
int FloatsPerRow(const cBitmapXYZ32& b) { return b.GetStride() / 4; }

// A float bitmap of the given pixels (3 floats each, row after row); its row padding holds
// pPadding.
std::unique_ptr<cBitmapXYZ32> MakeFloat(int w, int h, const std::vector<float>& pixels,
                                        float pPadding = 0.0f) {
  std::unique_ptr<cBitmapXYZ32> b(new cBitmapXYZ32(w, h));
  float* d = b->GetImageData();
  const int n = FloatsPerRow(*b) * PaddedRows(h);
  // The whole allocation is filled first and the pixels are copied over it, so afterwards the
  // padding value remains exactly where no pixel lies.
  for (int i = 0; i < n; ++i) d[i] = pPadding;
  // The source vector is packed at 3 * w floats per row, while the bitmap steps by its stride. A
  // row of pixels is 12 * w bytes.
  for (int y = 0; y < h; ++y) std::memcpy(d + FloatsPerRow(*b) * y, pixels.data() + 3 * w * y, 12 * w);
  return b;
}

// The default range covers both signs, so that minima, maxima and absolute differences are tried
// on negative samples too.
std::vector<float> RandomFloats(size_t n, uint64_t seed, float lo = -2.0f, float hi = 3.0f) {
  Rng rng(seed);
  std::vector<float> v(n);
  for (float& x : v) x = rng.Uniform(lo, hi);
  return v;
}

float At(const cBitmapXYZ32& b, int x, int y, int k) {
  return b.GetImageData()[FloatsPerRow(b) * y + 3 * x + k];
}

// Comparing bytes lets a not-a-number match itself and tells -0 from 0, neither of which == would
// do.
bool SameBits(const float* a, const float* b, size_t n) { return std::memcmp(a, b, n * sizeof(float)) == 0; }

// The widths include rows shorter than four pixels, exact multiples of four and multiples with
// one, two or three pixels left over, so both the vector loops and their tails are run.
const int kWidths[] = {1, 2, 3, 4, 5, 7, 8, 13, 16, 17, 31, 100};

TEST(ArithmeticKernels, FloatTwinsAreBitExact) {
  const cMatrix33 m(0.41f, 0.36f, 0.18f, -0.97f, 1.9f, 0.03f, 0.07f, -0.2f, 1.4f);
  const float lo[3] = {-0.5f, 0.25f, 1.0f}, scale[3] = {0.5f, 3.0f, -1.25f};
  for (int w : kWidths) {
    SCOPED_TRACE(w);
    const size_t n = 3 * static_cast<size_t>(w);
    std::vector<float> a = RandomFloats(n, w), b = RandomFloats(n, w + 100);
    // A not-a-number in the first sample makes the twins agree on how it spreads through the
    // arithmetic, down to its bits.
    a[0] = kNaN;
    std::vector<float> r1(n), r2(n);

    // Each pair of calls gets the same input and the results are compared bit for bit, so a vector
    // twin may not reorder additions in a way that rounds differently.
    cImageUtils::ColorTransform_RowRef(a.data(), r1.data(), w, m);
    cImageUtils::ColorTransform_RowSSE(a.data(), r2.data(), w, m);
    EXPECT_TRUE(SameBits(r1.data(), r2.data(), n));
    std::vector<float> inPlace = a;  // every pixel read before it is written
    cImageUtils::ColorTransform_RowSSE(inPlace.data(), inPlace.data(), w, m);
    EXPECT_TRUE(SameBits(inPlace.data(), r1.data(), n));

    // Rescale3 works in place, so both twins need a fresh copy of the input. The same reset is
    // made before Sub, which overwrites its first operand.
    r1 = a;
    r2 = a;
    cImageUtils::Rescale3_RowRef(r1.data(), w, lo, scale);
    cImageUtils::Rescale3_RowSSE(r2.data(), w, lo, scale);
    EXPECT_TRUE(SameBits(r1.data(), r2.data(), n));

    r1 = a;
    r2 = a;
    cImageUtils::Sub_RowRef(r1.data(), b.data(), w);
    cImageUtils::Sub_RowSSE(r2.data(), b.data(), w);
    EXPECT_TRUE(SameBits(r1.data(), r2.data(), n));

    cImageUtils::MulScalar_RowRef(a.data(), r1.data(), w, -1.7f);
    cImageUtils::MulScalar_RowSSE(a.data(), r2.data(), w, -1.7f);
    EXPECT_TRUE(SameBits(r1.data(), r2.data(), n));

    cImageUtils::Mul_RowRef(a.data(), b.data(), r1.data(), w);
    cImageUtils::Mul_RowSSE(a.data(), b.data(), r2.data(), w);
    EXPECT_TRUE(SameBits(r1.data(), r2.data(), n));

    // The limits start inverted so that the first real sample replaces them. As not-a-number never
    // equals itself, the checks below would also fail if the one in a[0] reached a limit.
    float lo1[3] = {FLT_MAX, FLT_MAX, FLT_MAX}, hi1[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
    float lo2[3] = {FLT_MAX, FLT_MAX, FLT_MAX}, hi2[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
    cImageUtils::MinMax3_RowRef(a.data(), w, lo1, hi1);
    cImageUtils::MinMax3_RowSSE(a.data(), w, lo2, hi2);
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(lo1[k], lo2[k]) << k;
      EXPECT_EQ(hi1[k], hi2[k]) << k;
    }
  }
}

TEST(ArithmeticKernels, SumTwinsAgree) {
  for (int w : kWidths) {
    SCOPED_TRACE(w);
    const size_t n = 3 * static_cast<size_t>(w);
    std::vector<float> a = RandomFloats(n, w), b = RandomFloats(n, w + 7);
    // The totals start away from zero, so a twin that overwrites them where the other adds would
    // show up.
    double s1[3] = {1, 2, 3}, s2[3] = {1, 2, 3};
    cImageUtils::DiffF32_RowRef(a.data(), b.data(), w, s1);
    cImageUtils::DiffF32_RowSSE(a.data(), b.data(), w, s2);
    // The twins may add in a different order, so the sums are compared with a relative tolerance
    // instead of exactly. Absolute differences on top of a start of at least 1 cannot cancel, so
    // the total itself is a fit scale.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(s1[k], s2[k], 1e-12 * std::fabs(s1[k])) << k;
    double m1[3] = {0, 0, 0}, m2[3] = {0, 0, 0};
    cImageUtils::Sum3_RowRef(a.data(), w, m1);
    cImageUtils::Sum3_RowSSE(a.data(), w, m2);
    // Signed samples can cancel to a sum near zero, where a purely relative tolerance would shrink
    // to nothing; the added 1 keeps it usable.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(m1[k], m2[k], 1e-12 * (1 + std::fabs(m1[k]))) << k;
  }
}

TEST(ArithmeticKernels, IntegerTwinsAreExact) {
  Rng rng(5);
  // The last width crosses the point where the 16-bit sums move into 64 bits.
  for (int w : {1, 2, 5, 8, 15, 16, 17, 33, 48, 100, 140000}) {
    // At the last width, 140000 differences of up to 65535 can total about 9.2e9 per channel, more
    // than 32 bits hold.
    SCOPED_TRACE(w);
    const size_t n = 3 * static_cast<size_t>(w);
    std::vector<unsigned char> a8(n), b8(n);
    std::vector<unsigned short> a16(n), b16(n);
    for (size_t i = 0; i < n; ++i) {
      a8[i] = static_cast<unsigned char>(rng.Next());
      b8[i] = static_cast<unsigned char>(rng.Next());
      a16[i] = static_cast<unsigned short>(rng.Next());
      // Every fifth sample is mirrored, which makes the difference |65535 - 2a|. It exceeds 32767
      // for about half of all values of a, where signed 16-bit arithmetic would go wrong. Five
      // shares no factor with three, so the mirrored samples fall on all channels in turn.
      b16[i] = (i % 5 == 0) ? static_cast<unsigned short>(65535 - a16[i])
                            : static_cast<unsigned short>(rng.Next());
    }
    double r[3] = {0, 0, 0}, s[3] = {0, 0, 0};
    cImageUtils::DiffU8_RowRef(a8.data(), b8.data(), w, r);
    cImageUtils::DiffU8_RowSSE(a8.data(), b8.data(), w, s);
    // The sums are whole numbers far below 2^53, which a double holds exactly, so here the twins
    // must match without a tolerance.
    for (int k = 0; k < 3; ++k) EXPECT_EQ(r[k], s[k]);
    double r16[3] = {0, 0, 0}, s16[3] = {0, 0, 0};
    cImageUtils::DiffU16_RowRef(a16.data(), b16.data(), w, r16);
    cImageUtils::DiffU16_RowSSE(a16.data(), b16.data(), w, s16);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(r16[k], s16[k]);
    EXPECT_EQ(cImageUtils::MaxDiffU8_RowRef(a8.data(), b8.data(), w),
              cImageUtils::MaxDiffU8_RowSSE(a8.data(), b8.data(), w));
    EXPECT_EQ(cImageUtils::MaxDiffU16_RowRef(a16.data(), b16.data(), w),
              cImageUtils::MaxDiffU16_RowSSE(a16.data(), b16.data(), w));
  }
  // A single large difference in the tail or in a vector block is found by both.
  std::vector<unsigned short> z(3 * 9, 0), big(3 * 9, 0);
  // Nine pixels are 27 samples: 0 is the first, 13 lies in the middle, and 26 is the last, beyond
  // the last full group of eight.
  for (int pos : {0, 13, 26}) {
    // The previous round's sample is cleared, so that each round has a single difference to find.
    std::fill(big.begin(), big.end(), 0);
    big[pos] = 65535;
    // The larger value is in the second operand, so the kernel must take the difference without
    // regard to sign and keep all 16 bits of it.
    EXPECT_EQ(cImageUtils::MaxDiffU16_RowSSE(z.data(), big.data(), 9), 65535) << pos;
  }
}

TEST(Arithmetic, ChannelsExtremesAndClamping) {
  const int w = 3, h = 2;
  // Channel 0 runs 0 to 5, channel 1 runs 10 to 15 and channel 2 runs -1 to -6, so a mix-up of
  // channels or pixels shows in the value.
  std::vector<float> px = {0, 10, -1, 1, 11, -2, 2, 12, -3, 3, 13, -4, 4, 14, -5, 5, 15, -6};
  auto b = MakeFloat(w, h, px, kNaN);
  std::vector<float> plane(w * h);
  // The plane is packed, w * h floats without row padding, although the bitmap it comes from has
  // padding filled with not-a-number.
  cImageUtils::ExtractChannel(b.get(), plane.data(), 1);
  for (int i = 0; i < w * h; ++i) EXPECT_EQ(plane[i], 10 + i);
  float lo = 0, hi = 0;
  // The limits passed in are 0, above all of channel 2. The expected maximum of -1 shows that the
  // old contents of lo and hi are not taken into the search.
  cImageUtils::GetMinMax(b.get(), 2, lo, hi);
  EXPECT_EQ(lo, -6);
  EXPECT_EQ(hi, -1);
  EXPECT_EQ(cImageUtils::GetMax(b.get(), 0), 5);
  EXPECT_EQ(cImageUtils::GetMin(b.get(), 1), 10);

  for (float& v : plane) v = -v;
  // Pixel (2, 1) is plane entry 1 * 3 + 2 = 5, which held 15 and is now -15.
  cImageUtils::ReplaceChannel(plane.data(), b.get(), 0);
  EXPECT_EQ(At(*b, 2, 1, 0), -15);
  EXPECT_EQ(At(*b, 2, 1, 1), 15);  // other channels untouched
  // Channel 2 holds -4 at (0, 1), which is raised to -3.5, while -1 is above the limit and stays.
  // Channel 0 holds -11 at (1, 0) and must stay, since it was not the channel asked for.
  cImageUtils::ClampLow(b.get(), 2, -3.5f);
  EXPECT_EQ(At(*b, 0, 0, 2), -1);
  EXPECT_EQ(At(*b, 0, 1, 2), -3.5f);
  EXPECT_EQ(At(*b, 1, 0, 0), -11);

  // With a single pixel the minimum and the maximum are the same sample.
  auto one = MakeFloat(1, 1, {4, 5, 6});
  cImageUtils::GetMinMax(one.get(), 1, lo, hi);
  EXPECT_EQ(lo, 5);
  EXPECT_EQ(hi, 5);
}

TEST(Arithmetic, ChannelAndNullChecks) {
  auto b = MakeFloat(1, 1, {0, 0, 0});
  float plane[1] = {};
  float lo, hi;
  EXPECT_TM_THROW(cImageUtils::ExtractChannel(b.get(), plane, 3), cInvalidOperationException,
                  "pChannel cannot be greater than two.");
  EXPECT_TM_THROW(cImageUtils::ExtractChannel(b.get(), plane, -1), cInvalidOperationException,
                  "pChannel cannot be less than zero.");
  // Channel 7 is out of range as well, so this fixes the order of the checks: the null bitmap is
  // reported before the channel.
  EXPECT_TM_THROW(cImageUtils::ExtractChannel(nullptr, plane, 7), cArgumentNullException,
                  "Argument pSrcXYZ32 cannot be null.");
  EXPECT_TM_THROW(cImageUtils::ExtractChannel(b.get(), nullptr, 0), cArgumentNullException,
                  "Argument pDest cannot be null.");
  // Both pointers are null, and the destination is the one to be reported.
  EXPECT_TM_THROW(cImageUtils::ReplaceChannel(nullptr, nullptr, 0), cArgumentNullException,
                  "Argument pDstXYZ32 cannot be null.");
  EXPECT_TM_THROW(cImageUtils::ReplaceChannel(nullptr, b.get(), 0), cArgumentNullException,
                  "Argument pSrc cannot be null.");
  // Here too the null bitmap takes precedence over the bad channel.
  EXPECT_TM_THROW(cImageUtils::GetMinMax(nullptr, 9, lo, hi), cArgumentNullException,
                  "Argument pSrcXYZ32 cannot be null.");
  EXPECT_TM_THROW(cImageUtils::GetMax(b.get(), 3), cInvalidOperationException,
                  "pChannel cannot be greater than two.");
  EXPECT_TM_THROW(cImageUtils::GetMin(b.get(), -2), cInvalidOperationException,
                  "pChannel cannot be less than zero.");
  EXPECT_TM_THROW(cImageUtils::ClampLow(nullptr, 0, 0), cArgumentNullException,
                  "Argument pSrcXYZ32 cannot be null.");
  EXPECT_TM_THROW(cImageUtils::ColorTransform(nullptr, cMatrix33()), cArgumentNullException,
                  "Argument pXYZ32 cannot be null.");
  // This is the overload with a separate destination; the one above works in place and names its
  // argument differently.
  EXPECT_TM_THROW(cImageUtils::ColorTransform(b.get(), nullptr, cMatrix33()), cArgumentNullException,
                  "Argument pDstXYZ32 cannot be null.");
  EXPECT_TM_THROW(cImageUtils::Normalize(nullptr, true), cArgumentNullException,
                  "Argument pXYZ32 cannot be null.");
  EXPECT_TM_THROW(cImageUtils::Mul(nullptr, 2.0f), cArgumentNullException, "Argument pXYZ32 cannot be null.");
  EXPECT_TM_THROW(cImageUtils::Mul(b.get(), nullptr, 2.0f), cArgumentNullException,
                  "Argument pDst cannot be null.");
  EXPECT_TM_THROW(cImageUtils::Sub(b.get(), nullptr), cArgumentNullException,
                  "Argument pSrc2 cannot be null.");
  float m0, m1, m2;
  EXPECT_TM_THROW(cImageUtils::Mean(nullptr, m0, m1, m2), cArgumentNullException,
                  "Argument pSrc cannot be null.");
}

TEST(Arithmetic, SizeChecksNameTheArguments) {
  // One bitmap differs from a in width only and the other in height only, so each call can break
  // just one dimension and the message must name it.
  cBitmapXYZ32 a(4, 4), narrow(3, 4), low(4, 3);
  double d0, d1, d2;
  EXPECT_TM_THROW(cImageUtils::Sub(&a, &narrow), cArgumentException,
                  "Argument pSrc1->fWidth must be equal to pSrc2->fWidth.");
  EXPECT_TM_THROW(cImageUtils::Sub(&a, &low), cArgumentException,
                  "Argument pSrc1->fHeight must be equal to pSrc2->fHeight.");
  // Both sources disagree with the destination here, and the first is to be named. The next two
  // calls keep the first source matching so that the second gets reported.
  EXPECT_TM_THROW(cImageUtils::Mul(&a, &a, &narrow), cArgumentException,
                  "Argument pSrc1->fWidth must be equal to pDst->fWidth.");
  EXPECT_TM_THROW(cImageUtils::Mul(&a, &narrow, &a), cArgumentException,
                  "Argument pSrc2->fWidth must be equal to pDst->fWidth.");
  EXPECT_TM_THROW(cImageUtils::Mul(&a, &low, &a), cArgumentException,
                  "Argument pSrc2->fHeight must be equal to pDst->fHeight.");
  // The overload that multiplies by a number has a single source, so its message says pSrc,
  // without a digit.
  EXPECT_TM_THROW(cImageUtils::Mul(&a, &low, 2.0f), cArgumentException,
                  "Argument pSrc->fHeight must be equal to pDst->fHeight.");
  EXPECT_TM_THROW(cImageUtils::ColorTransform(&a, &narrow, cMatrix33()), cArgumentException,
                  "Argument pSrcXYZ32->fWidth must be equal to pDstXYZ32->fWidth.");
  EXPECT_TM_THROW(cImageUtils::Diff(&a, &low, d0, d1, d2), cArgumentException,
                  "Argument pSrc1->fHeight must be equal to pSrc2->fHeight.");
  EXPECT_TM_THROW(cImageUtils::Diff(&a, &narrow), cArgumentException,
                  "Argument pSrc1->fWidth must be equal to pSrc2->fWidth.");
  cBitmapBGR8 b8(4, 4, kSRGB), b8n(3, 4, kSRGB);
  cBitmapBGR16 b16(4, 4, kSRGB), b16n(4, 3, kSRGB);
  EXPECT_TM_THROW(cImageUtils::MaxDiff(&b8, &b8n), cArgumentException,
                  "Argument pSrc1->fWidth must be equal to pSrc2->fWidth.");
  EXPECT_TM_THROW(cImageUtils::Diff(&b16, &b16n), cArgumentException,
                  "Argument pSrc1->fHeight must be equal to pSrc2->fHeight.");
  // The cast gives the null pointer a bitmap type, which settles the 16-bit overload; the null
  // must be reported instead of being read for its size.
  EXPECT_TM_THROW(cImageUtils::MaxDiff(static_cast<const cBitmapBGR16*>(nullptr), &b16),
                  cArgumentNullException, "Argument pSrc1 cannot be null.");
  EXPECT_TM_THROW(cImageUtils::Diff(&b8, static_cast<const cBitmapBGR8*>(nullptr)), cArgumentNullException,
                  "Argument pSrc2 cannot be null.");
}

TEST(Arithmetic, ColorTransform) {
  const int w = 6, h = 3;
  const std::vector<float> px = RandomFloats(3 * w * h, 21);
  auto src = MakeFloat(w, h, px);
  cBitmapXYZ32 dst(w, h);
  // With the identity each output is the sample plus products with zero, so the result must match
  // in every bit. Rows are compared one by one because the bitmap is padded and the vector is not.
  cImageUtils::ColorTransform(src.get(), &dst, cMatrix33::Identity());
  for (int y = 0; y < h; ++y)
    EXPECT_TRUE(SameBits(dst.GetImageData() + FloatsPerRow(dst) * y, px.data() + 3 * w * y, 3 * w));
  // The matrix turns (a, b, c) into (b, c, a). In place, the third output needs the original first
  // sample, so a kernel that wrote a channel before reading the whole pixel would fail.
  const cMatrix33 pick(0, 1, 0, 0, 0, 1, 1, 0, 0);
  cImageUtils::ColorTransform(src.get(), pick);  // in place
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      EXPECT_EQ(At(*src, x, y, 0), px[3 * (w * y + x) + 1]);
      EXPECT_EQ(At(*src, x, y, 1), px[3 * (w * y + x) + 2]);
      EXPECT_EQ(At(*src, x, y, 2), px[3 * (w * y + x)]);
    }
}

TEST(Arithmetic, Normalize) {
  // Constant bitmap: 0.5 everywhere, in both modes.
  for (bool perChannel : {true, false}) {
    // The range is zero here, so scaling by its inverse would divide by zero; the expected result
    // is the middle value instead.
    auto c = MakeFloat(3, 2, std::vector<float>(18, 0.7f));
    cImageUtils::Normalize(c.get(), perChannel);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x)
        for (int k = 0; k < 3; ++k) EXPECT_EQ(At(*c, x, y, k), 0.5f);
  }
  // Channel 1 constant, the others spread: per channel, channel 1 alone is 0.5.
  std::vector<float> px = {1, 4, -2, 3, 4, 6, 2, 4, 0, 5, 4, 2, 4, 4, -10, 7, 4, 22};
  // The not-a-number padding must not take part in finding the range.
  auto p = MakeFloat(6, 1, px, kNaN);
  cImageUtils::Normalize(p.get(), true);
  for (int x = 0; x < 6; ++x) EXPECT_EQ(At(*p, x, 0, 1), 0.5f);
  EXPECT_EQ(At(*p, 0, 0, 0), 0.0f);
  EXPECT_EQ(At(*p, 5, 0, 0), 1.0f);
  EXPECT_EQ(At(*p, 4, 0, 2), 0.0f);
  EXPECT_EQ(At(*p, 5, 0, 2), 1.0f);
  // Channel 0 runs from 1 to 7, so 3 maps to 2/6.
  EXPECT_FLOAT_EQ(At(*p, 1, 0, 0), (3.0f - 1.0f) / 6.0f);
  // One range for the whole bitmap: the channels keep their relative scale.
  auto q = MakeFloat(6, 1, px);
  cImageUtils::Normalize(q.get(), false);
  EXPECT_EQ(At(*q, 4, 0, 2), 0.0f);  // -10, the overall minimum
  EXPECT_EQ(At(*q, 5, 0, 2), 1.0f);  // 22, the overall maximum
  // The overall range is -10 to 22, a width of 32, so the constant 4 of channel 1 maps to 14/32 =
  // 0.4375 and not to 0.5 as in the per-channel mode.
  EXPECT_FLOAT_EQ(At(*q, 0, 0, 1), (4.0f + 10.0f) / 32.0f);
  // Not-a-number samples do not move the range.
  auto n = MakeFloat(2, 1, {kNaN, 0, 0, 2, 1, 1});
  cImageUtils::Normalize(n.get(), true);
  EXPECT_EQ(At(*n, 1, 0, 0), 0.5f);  // constant channel 0 once the NaN is ignored
  // Channel 1 holds 0 and 1, so its larger sample lands at the top of the range, unaffected by the
  // not-a-number in channel 0.
  EXPECT_EQ(At(*n, 1, 0, 1), 1.0f);
}

TEST(Arithmetic, SubAndMul) {
  const int w = 5, h = 2;
  const std::vector<float> a = RandomFloats(3 * w * h, 1), b = RandomFloats(3 * w * h, 2);
  auto A = MakeFloat(w, h, a), B = MakeFloat(w, h, b);
  cBitmapXYZ32 D(w, h);
  // The product is taken first because Sub stores its result in A and would change the operand.
  cImageUtils::Mul(A.get(), B.get(), &D);
  cImageUtils::Sub(A.get(), B.get());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < 3; ++k) {
        const size_t i = 3 * (w * y + x) + k;
        EXPECT_EQ(At(*A, x, y, k), a[i] - b[i]);
        EXPECT_EQ(At(D, x, y, k), a[i] * b[i]);
      }
  // Source and destination are the same bitmap, so each sample must be read before it is
  // overwritten.
  cImageUtils::Sub(A.get(), A.get());  // a bitmap minus itself
  EXPECT_EQ(At(*A, 4, 1, 2), 0.0f);
  // This overwrites the earlier product in D. Pixel (3, 1) of a five-wide image starts at packed
  // index 3 * (5 + 3) = 24, and channel 1 is the next entry.
  cImageUtils::Mul(B.get(), &D, 0.5f);
  EXPECT_EQ(At(D, 3, 1, 1), b[3 * (w + 3) + 1] * 0.5f);
  cImageUtils::Mul(B.get(), B.get(), B.get());  // squares in place
  EXPECT_EQ(At(*B, 2, 0, 0), b[6] * b[6]);

  // In place by exactly 1: untouched, bit for bit, not-a-number included.
  std::vector<float> odd = {kNaN, -0.0f, 1e-40f, 3, 4, 5};
  // A particular not-a-number pattern is used so that the comparison can tell an untouched sample
  // from a recomputed one. The -0 and the denormal 1e-40 beside it would show a sign change or a
  // flush to zero.
  const uint32_t payload = 0x7FC12345u;
  // The bits are copied in, since assigning the integer would convert it to an ordinary float
  // value.
  std::memcpy(&odd[0], &payload, 4);
  auto O = MakeFloat(2, 1, odd);
  cImageUtils::Mul(O.get(), 1.0f);
  EXPECT_TRUE(SameBits(O->GetImageData(), odd.data(), 6));
  cImageUtils::Mul(O.get(), 2.0f);
  EXPECT_EQ(At(*O, 1, 0, 2), 10.0f);
}

TEST(Arithmetic, DifferencesAndMeans) {
  // Equal bitmaps.
  const std::vector<float> a = RandomFloats(3 * 7 * 3, 9);
  auto A = MakeFloat(7, 3, a), A2 = MakeFloat(7, 3, a);
  double d0, d1, d2;
  cImageUtils::Diff(A.get(), A2.get(), d0, d1, d2);
  // The results are sums of absolute differences, so a zero total means that each of the three is
  // zero.
  EXPECT_EQ(d0 + d1 + d2, 0.0);
  EXPECT_EQ(cImageUtils::Diff(A.get(), A2.get()), 0.0);

  // Float differences are totals, not means.
  auto Z = MakeFloat(2, 1, {0, 0, 0, 0, 0, 0}), V = MakeFloat(2, 1, {1, -2, 3, -4, 5, 0.5f});
  // Channel 0 gives 1 + 4 = 5, channel 1 gives 2 + 5 = 7 and channel 2 gives 3 + 0.5 = 3.5. The
  // overload without outputs returns their sum, 15.5.
  cImageUtils::Diff(Z.get(), V.get(), d0, d1, d2);
  EXPECT_EQ(d0, 5.0);
  EXPECT_EQ(d1, 7.0);
  EXPECT_EQ(d2, 3.5);
  EXPECT_EQ(cImageUtils::Diff(Z.get(), V.get()), 15.5);

  // 8 bits: 2 x 1 pixels differing only in one red sample, by 10.
  cBitmapBGR8 p(2, 1, kSRGB), q(2, 1, kSRGB);
  const unsigned char pp[6] = {1, 2, 3, 4, 5, 6}, qq[6] = {1, 2, 3, 4, 5, 16};
  // Each bitmap has one row of two pixels, so six bytes are all its samples and the stride does
  // not matter.
  std::memcpy(p.GetBGR8(), pp, 6);
  std::memcpy(q.GetBGR8(), qq, 6);
  cImageUtils::Diff(&p, &q, d0, d1, d2);
  EXPECT_EQ(d0, 0.0);
  EXPECT_EQ(d1, 0.0);
  // Samples are stored blue, green, red, so the last byte of the pixel, 6 against 16, counts
  // towards the third result.
  EXPECT_EQ(d2, 10.0);
  EXPECT_EQ(cImageUtils::Diff(&p, &q), 10.0);
  EXPECT_EQ(cImageUtils::MaxDiff(&p, &q), 10);
  EXPECT_EQ(cImageUtils::MaxDiff(&p, &p), 0);

  // 16 bits: zeros against 65535s.
  cBitmapBGR16 zeros(3, 2, kSRGB), full(3, 2, kSRGB);
  for (int y = 0; y < 2; ++y)
    for (int i = 0; i < 9; ++i) {
      // The stride is in bytes and is halved to step in 16-bit samples. Nine samples make up the
      // three pixels of a row.
      zeros.GetImageData()[y * zeros.GetStride() / 2 + i] = 0;
      full.GetImageData()[y * full.GetStride() / 2 + i] = 65535;
    }
  EXPECT_EQ(cImageUtils::MaxDiff(&zeros, &full), 65535);
  cImageUtils::Diff(&zeros, &full, d0, d1, d2);
  // Six pixels contribute 65535 each per channel. The call below swaps the operands and adds up
  // all 18 samples, so the sign of the difference must not matter.
  EXPECT_EQ(d0, 6 * 65535.0);
  EXPECT_EQ(cImageUtils::Diff(&full, &zeros), 18 * 65535.0);

  // Means.
  float m0, m1, m2;
  auto one = MakeFloat(1, 1, {0.25f, -3, 1e6f});
  // The mean of one pixel must return its samples unchanged, whatever their size.
  cImageUtils::Mean(one.get(), m0, m1, m2);
  EXPECT_EQ(m0, 0.25f);
  EXPECT_EQ(m1, -3.0f);
  EXPECT_EQ(m2, 1e6f);
  // Unlike the differences, means keep the sign: (1 - 4) / 2 = -1.5, (-2 + 5) / 2 = 1.5 and (3 +
  // 0.5) / 2 = 1.75.
  cImageUtils::Mean(V.get(), m0, m1, m2);
  EXPECT_EQ(m0, -1.5f);
  EXPECT_EQ(m1, 1.5f);
  EXPECT_EQ(m2, 1.75f);
}

TEST(Arithmetic, RowPaddingDoesNotReachTheStatistics) {
  const int w = 5, h = 5;
  const std::vector<float> a = RandomFloats(3 * w * h, 4), b = RandomFloats(3 * w * h, 5);
  auto A0 = MakeFloat(w, h, a, 0.0f), B0 = MakeFloat(w, h, b, 0.0f);
  // The pixels are the same as above and the padding is hostile: not-a-number would spoil a mean
  // or a sum, and 1e30 would win the maximum over samples that stay below 3.
  auto AN = MakeFloat(w, h, a, kNaN), BN = MakeFloat(w, h, b, 1e30f);
  float x0, x1, x2, y0, y1, y2;
  cImageUtils::Mean(A0.get(), x0, x1, x2);
  cImageUtils::Mean(AN.get(), y0, y1, y2);
  EXPECT_EQ(x0, y0);
  EXPECT_EQ(x2, y2);
  // The statistics are compared for exact equality, as identical pixels taken in the same order
  // must give identical results.
  EXPECT_EQ(cImageUtils::Diff(A0.get(), B0.get()), cImageUtils::Diff(AN.get(), BN.get()));
  EXPECT_EQ(cImageUtils::GetMax(B0.get(), 1), cImageUtils::GetMax(BN.get(), 1));
  // If padding took part in finding the range, the scaled pixels of the two bitmaps would differ,
  // so the rows are compared bit for bit.
  cImageUtils::Normalize(A0.get(), false);
  cImageUtils::Normalize(AN.get(), false);
  for (int y = 0; y < h; ++y)
    EXPECT_TRUE(SameBits(A0->GetImageData() + FloatsPerRow(*A0) * y,
                         AN->GetImageData() + FloatsPerRow(*AN) * y, 3 * w));
  // Index 3 * w is the first float after the five pixels of row 0, so the row must really have
  // padding there.
  EXPECT_TRUE(std::isnan(AN->GetImageData()[3 * w]));  // the padding itself is not written
}

}  // namespace
