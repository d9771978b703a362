// Conversions between the integer and float bitmaps, the integer-depth conversions and the
// bitmaps' conversion members.
#include <gtest/gtest.h>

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

const eColorSpaceID kSRGB = eColorSpaceID_sRGB;
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Rounds up to a multiple of 4, so 3 gives 4, 4 stays 4 and 5 gives 8. Tests that fill whole
// bitmaps rely on the allocation having this many rows.
int PaddedRows(int pHeight) { return (pHeight + 3) & ~3; }

// Floats that test every branch of the clamping conversions, then random ones around [0, 1].
std::vector<float> TrickyFloats(size_t pCount, uint64_t pSeed) {
  // Seventeen special values come first: NaN of both signs, infinities, signed zeros, denormals,
  // the neighbours of 1, values on or near truncation limits, and values well outside the range.
  std::vector<float> v = {kNaN,
                          -kNaN,
                          kInf,
                          -kInf,
                          -0.0f,
                          0.0f,
                          1e-40f,
                          -1e-40f,
                          1.0f,
                          std::nextafter(1.0f, 2.0f),
                          std::nextafter(1.0f, 0.0f),
                          0.5f,
                          127.5f / 255,
                          1.0f / 65535,
                          65534.5f / 65535,
                          -0.5f,
                          7.0f};
  Rng rng(pSeed);
  while (v.size() < pCount) v.push_back(rng.Uniform(-0.2f, 1.2f));
  // Requests for fewer than 17 samples cut the list short. A width of 1 asks for 3 samples and
  // gets only the two NaNs and +infinity, so the wider rows are what bring in the rest.
  v.resize(pCount);
  return v;
}

// Comparing bytes is stricter than ==: it tells -0 from +0, and it accepts NaNs with identical
// bits, which == would reject.
bool SameBits(const float* a, const float* b, size_t n) { return std::memcmp(a, b, n * sizeof(float)) == 0; }

TEST(ConversionKernels, VectorTwinsEqualTheReference) {
  Rng rng(3);
  // The sample counts, three per pixel, leave every remainder modulo 4, so a vector loop working
  // on groups of four meets full groups as well as tails of each length.
  for (int width : {1, 2, 3, 5, 6, 7, 11, 16, 21, 100, 333}) {
    SCOPED_TRACE(width);
    const size_t n = 3 * static_cast<size_t>(width);
    // The buffers hold exactly n samples, so unlike bitmap rows they give the kernels no padding
    // to read or write beyond the last pixel.
    std::vector<unsigned char> u8(n);
    std::vector<unsigned short> u16(n);
    for (size_t i = 0; i < n; ++i) {
      u8[i] = static_cast<unsigned char>(rng.Next());
      u16[i] = static_cast<unsigned short>(rng.Next());
    }
    // Using the width as seed gives each width its own random tail after the special values.
    const std::vector<float> f = TrickyFloats(n, width);
    std::vector<float> fa(n), fb(n);
    cImageUtils::U8ToF32_RowRef(u8.data(), fa.data(), width);
    cImageUtils::U8ToF32_RowSSE(u8.data(), fb.data(), width);
    EXPECT_TRUE(SameBits(fa.data(), fb.data(), n));
    cImageUtils::U16ToF32_RowRef(u16.data(), fa.data(), width);
    cImageUtils::U16ToF32_RowSSE(u16.data(), fb.data(), width);
    EXPECT_TRUE(SameBits(fa.data(), fb.data(), n));

    std::vector<unsigned char> ba(n), bb(n);
    // The float input contains NaN, infinities and values outside [0, 1], so both versions must
    // clamp these cases to the same integers as well as agree on ordinary values.
    cImageUtils::F32ToU8_RowRef(f.data(), ba.data(), width);
    cImageUtils::F32ToU8_RowSSE(f.data(), bb.data(), width);
    EXPECT_EQ(ba, bb);
    cImageUtils::U16ToU8_RowRef(u16.data(), ba.data(), width);
    cImageUtils::U16ToU8_RowSSE(u16.data(), bb.data(), width);
    EXPECT_EQ(ba, bb);

    std::vector<unsigned short> sa(n), sb(n);
    cImageUtils::F32ToU16_RowRef(f.data(), sa.data(), width);
    cImageUtils::F32ToU16_RowSSE(f.data(), sb.data(), width);
    EXPECT_EQ(sa, sb);
    cImageUtils::U8ToU16_RowRef(u8.data(), sa.data(), width);
    cImageUtils::U8ToU16_RowSSE(u8.data(), sb.data(), width);
    EXPECT_EQ(sa, sb);
  }
}

TEST(ConversionKernels, IntegerDepthsForEveryValue) {
  // 65536 samples plus two: every 16-bit value once.
  const int width = 21846;
  std::vector<unsigned short> all(3 * width);
  // The cast wraps the last two samples, 65536 and 65537, to 0 and 1. They are there because 65536
  // is not divisible by 3.
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<unsigned short>(i);
  std::vector<unsigned char> ref(all.size()), sse(all.size());
  cImageUtils::U16ToU8_RowRef(all.data(), ref.data(), width);
  cImageUtils::U16ToU8_RowSSE(all.data(), sse.data(), width);
  EXPECT_EQ(ref, sse);
  // The reduction is a truncating division by 257, so 65535 gives 255 but 65534 already gives 254.
  // For these first 65536 samples the index equals the value.
  for (int v = 0; v < 65536; ++v) ASSERT_EQ(sse[v], v / 257) << v;
  std::vector<unsigned char> bytes(258);
  // 258 is the first multiple of 3 that covers all 256 bytes. The last two wrap to 0 and 1, which
  // the mask in the check below follows.
  for (int i = 0; i < 258; ++i) bytes[i] = static_cast<unsigned char>(i);
  std::vector<unsigned short> wide(258);
  cImageUtils::U8ToU16_RowSSE(bytes.data(), wide.data(), 86);
  // Multiplying by 257 repeats the byte in both halves of the result: 255 becomes 65535. Dividing
  // by 257 returns the original byte, so widening loses nothing.
  for (int i = 0; i < 258; ++i) ASSERT_EQ(wide[i], (i & 255) * 257);
}

TEST(Conversions, ScaledCopiesKnownAnswers) {
  cBitmapXYZ32 f(5, 1);
  const float in[15] = {-0.5f, 0.5f, 0.999f, 1.0f, 7.0f, 0.0f, kNaN, 1.0f / 255, 0.25f, 0.75f, 0, 0, 0, 0, 0};
  // 60 is the source stride in bytes: 5 pixels of 3 four-byte floats.
  f.CopyFromXYZ32(5, 1, 60, in);
  cBitmapBGR8 b(5, 1, kSRGB);
  cImageUtils::BGR32ToBGR8(&f, &b);
  // Scaling by 255 truncates instead of rounding: 0.5 gives 127.5 and so 127, 0.999 gives 254.7
  // and so 254, 0.75 gives 191.25 and so 191. Values below 0 and NaN become 0, values above 1
  // become 255, and 1/255 must still reach 1. The remaining samples are not compared.
  const unsigned char expected[10] = {0, 127, 254, 255, 255, 0, 0, 1, 63, 191};
  EXPECT_EQ(std::memcmp(b.GetBGR8(), expected, 10), 0);

  cBitmapBGR8 ends(1, 1, kSRGB);
  ends.GetBGR8()[0] = 255;
  ends.GetBGR8()[1] = 0;
  ends.GetBGR8()[2] = 128;
  // This overload allocates the result and the caller owns it, hence the unique_ptr.
  std::unique_ptr<cBitmapXYZ32> back(cImageUtils::BGR8ToBGR32(&ends));
  EXPECT_EQ(back->GetImageData()[0], 1.0f);
  EXPECT_EQ(back->GetImageData()[1], 0.0f);
  // The exact comparison ties the conversion to multiplication by kInv255; a division by 255 could
  // differ in the last bit for some values.
  EXPECT_EQ(back->GetImageData()[2], 128 * kInv255);
}

TEST(Conversions, EightBitRoundTripIsExact) {
  cBitmapBGR8 b(256, 1, kSRGB);
  // All three channels of pixel v hold the value v, so every byte value is tried in each channel.
  for (int v = 0; v < 256; ++v) std::memset(b.GetBGR8() + 3 * v, v, 3);
  std::unique_ptr<cBitmapXYZ32> f(cImageUtils::BGR8ToBGR32(&b));
  // Because the way back truncates, this holds only if scaling down and up again never lands just
  // below the original integer. At 16 bits that does happen.
  std::unique_ptr<cBitmapBGR8> again(cImageUtils::BGR32ToBGR8(f.get(), kSRGB));
  EXPECT_EQ(std::memcmp(again->GetBGR8(), b.GetBGR8(), 3 * 256), 0);
}

TEST(Conversions, SixteenBitRoundTripLosesExactly512Values) {
  const int width = 21846;
  cBitmapBGR16 b(width, 1, kSRGB);
  for (int i = 0; i < 3 * width; ++i) b.GetImageData()[i] = static_cast<unsigned short>(i);
  std::unique_ptr<cBitmapXYZ32> f(cImageUtils::BGR16ToBGR32(&b));
  std::unique_ptr<cBitmapBGR16> again(cImageUtils::BGR32ToBGR16(f.get(), kSRGB));
  int lower = 0, first = -1;
  for (int v = 0; v < 65536; ++v) {
    // A value scaled down and up again can round to slightly less than itself, and truncation then
    // gives the integer below. The loss may therefore be 1 but never more, and never a gain.
    const int d = v - again->GetImageData()[v];
    ASSERT_TRUE(d == 0 || d == 1) << v;
    if (d == 1) {
      if (first < 0) first = v;
      ++lower;
    }
  }
  // The exact count and the first affected value pin the float arithmetic: a different scale
  // constant, order of operations or rounding mode would be likely to shift them.
  EXPECT_EQ(lower, 512);
  EXPECT_EQ(first, 257);
}

TEST(Conversions, IntegerDepthConversions) {
  cBitmapBGR16 wide(2, 1, kSRGB);
  const unsigned short w[6] = {65535, 65534, 514, 257, 256, 0};
  std::memcpy(wide.GetImageData(), w, sizeof w);
  cBitmapBGR8 narrow(2, 1, kSRGB);
  wide.ToBGR8(&narrow);
  // Each sample is divided by 257 and truncated: 65534 gives 254, 514 gives 2, 257 gives 1 and 256
  // gives 0.
  const unsigned char n[6] = {255, 254, 2, 1, 0, 0};
  EXPECT_EQ(std::memcmp(narrow.GetBGR8(), n, 6), 0);
  narrow.GetBGR8()[0] = 1;
  // Widening overwrites the original samples: the byte just set to 1 becomes 257, and the 254 left
  // by the narrowing becomes 254 * 257 = 65278, not the 65534 it came from.
  wide.FromBGR8(&narrow);
  EXPECT_EQ(wide.GetImageData()[0], 257);
  EXPECT_EQ(wide.GetImageData()[1], 65278);

  EXPECT_TM_THROW(wide.ToBGR8(nullptr), cArgumentNullException, "Argument pToBGR8 cannot be null.");
  EXPECT_EQ(wide.GetImageData()[0], 257);
  cBitmapBGR8 other(3, 1, kSRGB);
  EXPECT_TM_THROW(wide.ToBGR8(&other), cArgumentException,
                  "Argument pToBGR8->fWidth must be equal to this->fWidth.");
  EXPECT_TM_THROW(wide.FromBGR8(&other), cArgumentException,
                  "Argument pFromBGR8->fWidth must be equal to this->fWidth.");
  // The width matches here, so only the height check can raise the error.
  cBitmapBGR8 tall(2, 2, kSRGB);
  EXPECT_TM_THROW(wide.FromBGR8(&tall), cArgumentException,
                  "Argument pFromBGR8->fHeight must be equal to this->fHeight.");
  EXPECT_TM_THROW(wide.FromBGR8(nullptr), cArgumentNullException, "Argument pFromBGR8 cannot be null.");
}

TEST(Conversions, TransferConversions) {
  cBitmapXYZ32 f(2, 1);
  const float lin[6] = {0.5f, 1.0f, 2.0f, -1.0f, 0.0f, kNaN};
  f.CopyFromXYZ32(2, 1, 24, lin);
  std::unique_ptr<cBitmapBGR8> srgb(cImageUtils::BGR32LinearToBGR8(&f, kSRGB));
  // Linear 0.5 encodes to 0.735357, times 255 is 187.5, truncated to 187. The out-of-range 2 and
  // -1 are clamped to 255 and 0, and NaN becomes 0.
  const unsigned char expected[6] = {187, 255, 255, 0, 0, 0};
  EXPECT_EQ(std::memcmp(srgb->GetBGR8(), expected, 6), 0);
  EXPECT_STREQ(srgb->GetColorSpace()->GetName(), "sRGB IEC61966-2.1");

  std::unique_ptr<cBitmapXYZ32> decoded(cImageUtils::BGR8ToBGR32Linear(srgb.get()));
  EXPECT_NEAR(decoded->GetImageData()[0], 0.496933f, 1e-6f);  // 187 is a little below linear 0.5
  EXPECT_EQ(decoded->GetImageData()[1], 1.0f);
  EXPECT_EQ(decoded->GetImageData()[3], 0.0f);

  // 16 bits through ProPhoto: decode then encode comes back within the quantisation of the
  // linear value (one step of 1/65535 in linear light).
  cBitmapBGR16 pro(3, 1, eColorSpaceID_ProPhotoRGB);
  const unsigned short enc[9] = {65535, 40000, 20000, 10000, 30000, 50000, 60000, 45000, 32768};
  std::memcpy(pro.GetImageData(), enc, sizeof enc);
  std::unique_ptr<cBitmapXYZ32> proLin(cImageUtils::BGR16ToBGR32Linear(&pro));
  // Index 8 is the last sample, 32768. ProPhoto decoding is a plain power of 1.8, computed here in
  // double as an independent reference.
  EXPECT_NEAR(proLin->GetImageData()[8], std::pow(32768 / 65535.0, 1.8), 1e-6);
  std::unique_ptr<cBitmapBGR16> proBack(
      cImageUtils::BGR32LinearToBGR16(proLin.get(), eColorSpaceID_ProPhotoRGB));
  for (int i = 0; i < 9; ++i) {
    // Measures how far the encoded value moves when its linear value grows by 1/65535. The curve
    // is steeper in the shadows: 10000 decodes to about 2222 linear steps, where one step is worth
    // about 2.5 encoded ones. The extra 1 in the check allows for truncation of the result.
    const double step =
        65535 * (std::pow((std::pow(enc[i] / 65535.0, 1.8) * 65535 + 1) / 65535, 1 / 1.8)) - enc[i];
    EXPECT_NEAR(proBack->GetImageData()[i], enc[i], step + 1) << i;
  }
  // Full scale must survive exactly, although the tolerance above would let it slip by one.
  EXPECT_EQ(proBack->GetImageData()[0], 65535);
}

TEST(Conversions, ColorimetricConversionsTakeChannelsInOrder) {
  std::unique_ptr<cColorSpace> srgb(cColorSpace::FromID(kSRGB));
  cTransferLUT_I8F32 toLinear(srgb->GetToLinearTransfer());
  cBitmapBGR8 red(1, 1, kSRGB);
  const unsigned char px[3] = {0, 0, 255};  // blue, green, red
  std::memcpy(red.GetBGR8(), px, 3);
  cBitmapXYZ32 out(1, 1);
  // The identity matrix leaves just the table lookup and the channel order to be tested. Bytes are
  // stored blue first, but the float result starts with red, so the 255 at index 2 must arrive at
  // index 0.
  cImageUtils::BGR8ToFloat3(&red, &out, &toLinear, cMatrix33::Identity());
  EXPECT_EQ(out.GetImageData()[0], 1.0f);
  EXPECT_EQ(out.GetImageData()[1], 0.0f);
  EXPECT_EQ(out.GetImageData()[2], 0.0f);

  std::unique_ptr<cTransferLUT_F32I8> encode(new cTransferLUT_F32I8(srgb->GetFromLinearTransfer()));
  const float one[3] = {1, 0, 0};
  out.CopyFromXYZ32(1, 1, 12, one);
  cBitmapBGR8 back(1, 1, kSRGB);
  cImageUtils::Float3ToBGR8(&out, &back, encode.get(), cMatrix33::Identity());
  // On the way back the order is reversed again: red 1 selects the last table entry and lands in
  // the third byte, while green and blue take entry 0. Comparing with the table itself avoids
  // assuming particular encoded values.
  EXPECT_EQ(back.GetBGR8()[0], encode->fLUT[0]);
  EXPECT_EQ(back.GetBGR8()[1], encode->fLUT[0]);
  EXPECT_EQ(back.GetBGR8()[2], encode->fLUT[65535]);

  // Through the colour space: pure red lands on the red colorant of the connection space.
  red.ToXYZ32(&out);
  const cMatrix33 toPCS = srgb->GetToPCSTransform();
  // Linear red is {1, 0, 0}, so the product is the first column of the matrix. The other terms are
  // zero, which is why exact equality can be expected.
  EXPECT_EQ(out.GetImageData()[0], toPCS(0, 0));
  EXPECT_EQ(out.GetImageData()[1], toPCS(1, 0));
  EXPECT_EQ(out.GetImageData()[2], toPCS(2, 0));
}

TEST(Conversions, ArgumentChecksComeInOrder) {
  cBitmapBGR8 b8(4, 4, kSRGB);
  cBitmapBGR16 b16(4, 4, kSRGB);
  // wrongBoth differs in width and height, so an error naming the width shows that width is
  // checked first. wrongHeight shares the width and lets the check get as far as the height.
  cBitmapXYZ32 f(4, 4), wrongBoth(5, 5), wrongHeight(4, 5);
  cBitmapBGR8 b8Wrong(5, 5, kSRGB);
  cBitmapBGR16 b16Wrong(5, 5, kSRGB);
  std::unique_ptr<cColorSpace> srgb(cColorSpace::FromID(kSRGB));
  cTransferLUT_I8F32 lut8(srgb->GetToLinearTransfer());
  const cMatrix33 id = cMatrix33::Identity();

  // Both arguments are null, and the source has to be the one reported.
  EXPECT_TM_THROW(cImageUtils::BGR8ToBGR32(nullptr, nullptr), cArgumentNullException,
                  "Argument pSrcBGR8 cannot be null.");
  EXPECT_TM_THROW(cImageUtils::BGR8ToBGR32(&b8, nullptr), cArgumentNullException,
                  "Argument pDstBGR32 cannot be null.");
  EXPECT_TM_THROW(cImageUtils::BGR8ToBGR32(&b8, &wrongBoth), cArgumentException,
                  "Argument pDstBGR32->fWidth must be equal to pSrcBGR8->fWidth.");
  EXPECT_TM_THROW(cImageUtils::BGR8ToBGR32Linear(&b8, &wrongHeight), cArgumentException,
                  "Argument pDstBGR32->fHeight must be equal to pSrcBGR8->fHeight.");
  EXPECT_TM_THROW(cImageUtils::BGR16ToBGR32(&b16, &wrongBoth), cArgumentException,
                  "Argument pDstBGR32->fWidth must be equal to pSrcBGR16->fWidth.");
  EXPECT_TM_THROW(cImageUtils::BGR32ToBGR8(&f, &b8Wrong), cArgumentException,
                  "Argument pSrcBGR32->fWidth must be equal to pDstBGR8->fWidth.");
  EXPECT_TM_THROW(cImageUtils::BGR32LinearToBGR16(&f, &b16Wrong), cArgumentException,
                  "Argument pSrcBGR32->fWidth must be equal to pDstBGR16->fWidth.");
  EXPECT_TM_THROW(cImageUtils::BGR32ToBGR16(nullptr, &b16), cArgumentNullException,
                  "Argument pSrcBGR32 cannot be null.");
  // The table is reported only once the sizes match.
  EXPECT_TM_THROW(cImageUtils::BGR8ToFloat3(&b8, &wrongBoth, nullptr, id), cArgumentException,
                  "Argument pFromBGR8->fWidth must be equal to pToXYZ32->fWidth.");
  // The sizes now match, so the check gets as far as the missing table.
  EXPECT_TM_THROW(cImageUtils::BGR8ToFloat3(&b8, &f, nullptr, id), cArgumentNullException,
                  "Argument pTransferLUT cannot be null.");
  EXPECT_TM_THROW(cImageUtils::BGR16ToFloat3(&b16, &wrongHeight, nullptr, id), cArgumentException,
                  "Argument pFromBGR16->fHeight must be equal to pToXYZ32->fHeight.");
  EXPECT_TM_THROW(cImageUtils::Float3ToBGR8(&f, &b8, nullptr, id), cArgumentNullException,
                  "Argument pTransfer cannot be null.");
  EXPECT_TM_THROW(cImageUtils::Float3ToBGR16(&f, &b16Wrong, nullptr, id), cArgumentException,
                  "Argument pFromXYZ32->fWidth must be equal to pToBGR16->fWidth.");
  EXPECT_TM_THROW(cImageUtils::Convert(&b16, &b8Wrong), cArgumentException,
                  "Argument pFromBGR16->fWidth must be equal to pToBGR8->fWidth.");
  EXPECT_TM_THROW(cImageUtils::Convert(&b8, &b16Wrong), cArgumentException,
                  "Argument pFromBGR8->fWidth must be equal to pToBGR16->fWidth.");
  EXPECT_TM_THROW(cImageUtils::TransformInPlace(nullptr, id), cArgumentNullException,
                  "Argument pXYZ32 cannot be null.");
  // These overloads return a bitmap owned by the caller. The delete frees it should the expected
  // exception not be thrown.
  EXPECT_TM_THROW(delete cImageUtils::BGR16ToBGR32Linear(nullptr), cArgumentNullException,
                  "Argument pSrcBGR16 cannot be null.");
  EXPECT_TM_THROW(delete cImageUtils::BGR32LinearToBGR8(nullptr, kSRGB), cArgumentNullException,
                  "Argument pSrcBGR32 cannot be null.");
  EXPECT_TM_THROW(delete cImageUtils::BGR32ToBGR8(&f, static_cast<eColorSpaceID>(9)), cArgumentException,
                  "Argument pID refers to an unknown color space.");
}

TEST(Conversions, RowPaddingIsLeftAlone) {
  const int w = 5, h = 3;
  cBitmapBGR8 b8(w, h, kSRGB);
  cBitmapBGR16 b16(w, h, kSRGB);
  cBitmapXYZ32 f(w, h);
  // The fill covers whole strides and the padded rows, so any later write outside the pixels
  // changes a known byte. The pixels receive the same pattern and serve as input to the first
  // conversion.
  std::memset(b8.GetBGR8(), 0x3C, b8.GetStride() * PaddedRows(h));
  std::memset(b16.GetImageData(), 0x3C, b16.GetStride() * PaddedRows(h));
  std::memset(f.GetImageData(), 0x3C, f.GetStride() * PaddedRows(h));
  std::unique_ptr<cColorSpace> srgb(cColorSpace::FromID(kSRGB));
  cTransferLUT_I8F32 lut(srgb->GetToLinearTransfer());
  // The conversions are chained so that each of the three bitmaps is written at least once and
  // each reads what an earlier one produced. The final transform writes f in place.
  cImageUtils::BGR8ToBGR32(&b8, &f);
  cImageUtils::BGR32ToBGR8(&f, &b8);
  cImageUtils::BGR32LinearToBGR16(&f, &b16);
  cImageUtils::Convert(&b16, &b8);
  cImageUtils::BGR8ToFloat3(&b8, &f, &lut, srgb->GetToPCSTransform());
  f.Transform(srgb->GetFromPCSTransform());
  for (int y = 0; y < PaddedRows(h); ++y) {
    // Bytes used by pixels in a row: 15, 30 and 60 for a width of 5. Rows from h on hold no
    // pixels, so there the check starts at byte 0 and covers the whole stride.
    const int from8 = y < h ? 3 * w : 0, from16 = y < h ? 6 * w : 0, fromF = y < h ? 12 * w : 0;
    for (int i = from8; i < b8.GetStride(); ++i) ASSERT_EQ(b8.GetBGR8()[y * b8.GetStride() + i], 0x3C) << y;
    // The stride counts bytes, so the 16-bit and float data are viewed as bytes before indexing.
    for (int i = from16; i < b16.GetStride(); ++i)
      ASSERT_EQ(reinterpret_cast<unsigned char*>(b16.GetImageData())[y * b16.GetStride() + i], 0x3C) << y;
    for (int i = fromF; i < f.GetStride(); ++i)
      ASSERT_EQ(reinterpret_cast<unsigned char*>(f.GetImageData())[y * f.GetStride() + i], 0x3C) << y;
  }
}

TEST(Conversions, TransformInPlace) {
  cBitmapXYZ32 f(7, 2);
  Rng rng(11);
  std::vector<float> in(42);
  for (float& v : in) v = rng.Uniform(-1, 2);
  // The source is tightly packed at 84 bytes, or 21 floats, per row, while the checks below step
  // through the bitmap by 24 floats. The two strides must not be mixed up.
  f.CopyFromXYZ32(7, 2, 84, in.data());
  f.Transform(cMatrix33::Identity());
  // Multiplying by 1 and adding zeros must return the very same bits, so no tolerance is allowed.
  for (int y = 0; y < 2; ++y) EXPECT_TRUE(SameBits(f.GetImageData() + 24 * y, in.data() + 21 * y, 21));
  // This matrix swaps the first and third components. It catches an in-place transform that stores
  // its first result before reading all three inputs, since the third result would then be
  // computed from the overwritten value.
  cImageUtils::TransformInPlace(&f, cMatrix33(0, 0, 1, 0, 1, 0, 1, 0, 0));
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 7; ++x) {
      EXPECT_EQ(f.GetImageData()[24 * y + 3 * x], in[21 * y + 3 * x + 2]);
      EXPECT_EQ(f.GetImageData()[24 * y + 3 * x + 2], in[21 * y + 3 * x]);
    }
}

TEST(ConversionMembers, ChecksAndCustomTables) {
  cBitmapBGR8 b(4, 3, kSRGB);
  // Three rows are padded to four, so this fills the whole allocation. Equal bytes in all channels
  // also make the expected values below independent of channel order.
  std::memset(b.GetBGR8(), 9, b.GetStride() * 4);
  cBitmapXYZ32 narrow(3, 3), shorter(4, 2), f(4, 3);
  std::memset(narrow.GetImageData(), 0, narrow.GetStride() * 4);
  EXPECT_TM_THROW(b.ToXYZ32(&narrow), cArgumentException,
                  "Argument pToXYZ32->fWidth must be equal to this->fWidth.");
  // The size error has to come before any output is written, so the zeros must still be there.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(narrow.GetImageData()[i], 0.0f);
  EXPECT_TM_THROW(b.ToXYZ32(&shorter), cArgumentException,
                  "Argument pToXYZ32->fHeight must be equal to this->fHeight.");
  EXPECT_TM_THROW(b.ToXYZ32(nullptr), cArgumentNullException, "Argument pToXYZ32 cannot be null.");
  EXPECT_TM_THROW(b.ToXYZ32(&f, nullptr, cMatrix33::Identity()), cArgumentNullException,
                  "Argument pCustomTransferLUT cannot be null.");
  EXPECT_TM_THROW(b.FromXYZ32(&f, nullptr, cMatrix33::Identity()), cArgumentNullException,
                  "Argument pCustomTransferLUT cannot be null.");
  EXPECT_TM_THROW(b.FromXYZ32(&shorter), cArgumentException,
                  "Argument pFromXYZ32->fHeight must be equal to this->fHeight.");
  EXPECT_TM_THROW(b.FromXYZ32(nullptr), cArgumentNullException, "Argument pFromXYZ32 cannot be null.");
  // None of the rejected FromXYZ32 calls may have altered the bitmap.
  EXPECT_EQ(b.GetBGR8()[0], 9);

  cBitmapBGR16 b16(4, 3, kSRGB);
  EXPECT_TM_THROW(b16.ToXYZ32(&narrow), cArgumentException,
                  "Argument pToXYZ32->fWidth must be equal to this->fWidth.");
  EXPECT_TM_THROW(b16.FromXYZ32(&f, nullptr, cMatrix33::Identity()), cArgumentNullException,
                  "Argument pCustomTransferLUT cannot be null.");
  EXPECT_TM_THROW(b16.ToXYZ32(&f, nullptr, cMatrix33::Identity()), cArgumentNullException,
                  "Argument pCustomTransferLUT cannot be null.");

  // A custom table and matrix replace the colour space's own.
  cTransferGamma linear(1.0f);
  cTransferLUT_I8F32 identityLut(&linear);
  b.ToXYZ32(&f, &identityLut, cMatrix33(2, 0, 0, 0, 1, 0, 0, 0, 1));
  EXPECT_FLOAT_EQ(f.GetImageData()[0], 2 * 9 * kInv255);
  EXPECT_FLOAT_EQ(f.GetImageData()[1], 9 * kInv255);
  b.ToBGR32Linear(&f);
  // Without custom arguments the space's own curve applies again, and no matrix. 9 / 255 = 0.0353
  // lies on the linear branch of sRGB, giving about 0.00273.
  EXPECT_FLOAT_EQ(f.GetImageData()[0], cTransfer_sRGBToLinear().Function(9 * kInv255));
}

TEST(ConversionMembers, RoundTripThroughTheConnectionSpace) {
  // Encoded -> XYZ -> encoded with each space's own table and matrices. The 16-bit quantisation of
  // linear light costs a little in the deepest shadows only.
  for (int id : {0, 1, 2}) {
    SCOPED_TRACE(id);
    cBitmapBGR8 b(256, 1, static_cast<eColorSpaceID>(id));
    for (int v = 0; v < 256; ++v) {
      b.GetBGR8()[3 * v] = static_cast<unsigned char>(v);
      b.GetBGR8()[3 * v + 1] = static_cast<unsigned char>(255 - v);
      // The cast keeps v * 7 modulo 256, so v = 37 gives 259 and is stored as 3. As 7 is odd, this
      // channel also takes every byte value once, in a different order from the other two.
      b.GetBGR8()[3 * v + 2] = static_cast<unsigned char>(v * 7);
    }
    cBitmapXYZ32 xyz(256, 1);
    b.ToXYZ32(&xyz);
    cBitmapBGR8 back(256, 1, static_cast<eColorSpaceID>(id));
    back.FromXYZ32(&xyz);
    for (int i = 0; i < 3 * 256; ++i) {
      const int original = b.GetBGR8()[i], again = back.GetBGR8()[i];
      // Dark values may move by up to 4 because neighbouring codes lie close together in linear
      // light there; from 32 up a difference of 1 is allowed.
      ASSERT_NEAR(again, original, original < 32 ? 4 : 1) << i;
    }

    cBitmapBGR16 b16(64, 1, static_cast<eColorSpaceID>(id));
    // The samples run from 8000 to 8000 + 300 * 191 = 65300, so the cast never wraps and the
    // darkest range, where the loss is greater, is left out.
    for (int i = 0; i < 192; ++i) b16.GetImageData()[i] = static_cast<unsigned short>(8000 + 300 * i);
    cBitmapXYZ32 xyz16(64, 1);
    b16.ToXYZ32(&xyz16);
    cBitmapBGR16 back16(64, 1, static_cast<eColorSpaceID>(id));
    back16.FromXYZ32(&xyz16);
    // From 8000 up, one step of linear light is under 6 encoded steps.
    for (int i = 0; i < 192; ++i) ASSERT_NEAR(back16.GetImageData()[i], b16.GetImageData()[i], 8) << i;
  }
}

}  // namespace
