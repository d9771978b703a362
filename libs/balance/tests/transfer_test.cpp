// Transfer functions and their lookup tables.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "balance_test_support.h"
#include "cTransfer.h"

namespace {

using namespace TmEngine;

TEST(Transfer, KnownValues) {
  cTransferLinearTo_sRGB toSRGB;
  cTransfer_sRGBToLinear fromSRGB;
  // The exponent applied is the reciprocal of the argument: 0.45454544 raises x to 2.2, so 0.5
  // becomes 0.2176, while 2.2 raises it to 1 / 2.2, giving 0.7297.
  cTransferGamma decode22(0.45454544f), encode22(2.2f);
  // The base pointer lets one table mix transfer types. It does not own them, so the objects above
  // must outlive the cases. A tolerance of zero demands the exact float.
  struct Case {
    cTransfer* t;
    float x, expected, tolerance;
  };
  const Case cases[] = {
      {&toSRGB, 0.0f, 0.0f, 0.0f},
      {&toSRGB, 1.0f, 1.0f, 0.0f},
      {&toSRGB, 0.5f, 0.735357f, 2e-6f},
      {&fromSRGB, 0.5f, 0.214041f, 2e-6f},
      {&fromSRGB, 1.0f, 1.0f, 0.0f},
      {&fromSRGB, 0.04045f, 0.04045f * 0.07739938f, 0.0f},  // the linear branch includes the threshold
      {&fromSRGB, 0.0f, 0.0f, 0.0f},
      {&decode22, 0.5f, 0.217638f, 2e-6f},
      {&encode22, 0.5f, 0.729740f, 2e-6f},
      {&decode22, 0.0f, 0.0f, 0.0f},
      {&decode22, 1.0f, 1.0f, 0.0f},
  };
  for (const Case& c : cases) EXPECT_NEAR(c.t->Function(c.x), c.expected, c.tolerance) << c.x;
  // The sRGB pair undoes itself.
  EXPECT_NEAR(fromSRGB.Function(toSRGB.Function(0.5f)), 0.5f, 1e-6f);
  // A negative base with a fractional exponent has no real power. The NaN shows that the gamma
  // does not clamp its input.
  EXPECT_TRUE(std::isnan(decode22.Function(-0.5f)));
}

TEST(Transfer, SRGBBranchesMeetAtTheirThresholds) {
  cTransferLinearTo_sRGB toSRGB;
  cTransfer_sRGBToLinear fromSRGB;
  const float a = 0.0031308f, b = 0.04045f;
  // The next float up falls on the other side of the branch, so a gap between the linear and the
  // power part would show as a difference between two neighbouring inputs.
  const float aAbove = std::nextafter(a, 1.0f), bAbove = std::nextafter(b, 1.0f);
  EXPECT_NEAR(toSRGB.Function(a), toSRGB.Function(aAbove), 1e-6f);
  EXPECT_NEAR(fromSRGB.Function(b), fromSRGB.Function(bAbove), 1e-6f);
}

TEST(Transfer, TableInterpolatesAndClamps) {
  unsigned short ramp[2] = {0, 65535};
  cTransfer_Table identity(ramp, 2);
  for (float x : {0.0f, 0.1f, 0.25f, 0.5f, 0.9f, 1.0f}) EXPECT_NEAR(identity.Function(x), x, 1e-6f);
  unsigned short tent[3] = {0, 65535, 0};
  // With three entries x is scaled by 2: 0.25 lies at position 0.5, halfway between 0 and 65535,
  // hence 0.5.
  cTransfer_Table t(tent, 3);
  EXPECT_FLOAT_EQ(t.Function(0.25f), 0.5f);
  EXPECT_FLOAT_EQ(t.Function(0.5f), 1.0f);
  EXPECT_FLOAT_EQ(t.Function(0.75f), 0.5f);
  EXPECT_EQ(t.Function(-3.0f), 0.0f);
  EXPECT_EQ(t.Function(1.0f), 0.0f);
  EXPECT_EQ(t.Function(7.0f), 0.0f);
  // Infinity has to be clamped before the position is turned into an index, since converting it to
  // an integer is undefined.
  EXPECT_EQ(t.Function(std::numeric_limits<float>::infinity()), 0.0f);
  // Not a number stays inside the table (it takes the first entry).
  unsigned short rise[3] = {1000, 2000, 3000};
  cTransfer_Table r(rise, 3);
  EXPECT_FLOAT_EQ(r.Function(std::numeric_limits<float>::quiet_NaN()), 1000 * kInv65535);
  // Distinct end values tell the two ends apart, which the tent with zeros at both ends cannot.
  EXPECT_FLOAT_EQ(r.Function(5.0f), 3000 * kInv65535);
}

TEST(Transfer, TableArgumentsAreChecked) {
  unsigned short one[1] = {7};
  EXPECT_TM_THROW(cTransfer_Table(one, 1), cArgumentException, "Argument pTableSize must be greater than 1.");
  // Both arguments are wrong and the null pointer is the one reported, so it is checked first.
  EXPECT_TM_THROW(cTransfer_Table(nullptr, 0), cArgumentNullException, "Argument pTable cannot be null.");
}

TEST(Transfer, ClonesAreIndependent) {
  unsigned short tent[3] = {0, 65535, 0};
  cTransfer* source = new cTransfer_Table(tent, 3);
  std::unique_ptr<cTransfer> copy(source->Clone());
  const float before = source->Function(0.3f);
  // The source is destroyed first, so a copy that shared its table would now read freed memory.
  delete source;
  EXPECT_EQ(copy->Function(0.3f), before);

  cTransferGamma g(1.8f);
  std::unique_ptr<cTransfer> gc(g.Clone());
  EXPECT_EQ(gc->Function(0.4f), g.Function(0.4f));
  std::unique_ptr<cTransfer> sc(cTransferLinearTo_sRGB().Clone());
  EXPECT_EQ(sc->Function(0.4f), cTransferLinearTo_sRGB().Function(0.4f));
  // A table transfer built without a table answers 0 here, and its clone behaves the same.
  std::unique_ptr<cTransfer> empty(cTransfer_Table().Clone());
  EXPECT_EQ(empty->Function(0.5f), 0.0f);
}

TEST(TransferLUT, KnownEntries) {
  cTransferLinearTo_sRGB toSRGB;
  cTransfer_sRGBToLinear fromSRGB;
  std::unique_ptr<cTransferLUT_F32I8> f8(new cTransferLUT_F32I8(&toSRGB));
  EXPECT_EQ(f8->fLUT[0], 0);
  EXPECT_EQ(f8->fLUT[65535], 255);
  // The transfer gives about 0.73536, or 187.5 of 255. Truncation stores 187 where rounding would
  // store 188.
  EXPECT_EQ(f8->fLUT[32768], 187);
  EXPECT_EQ(f8->fLUT[100], 5);
  std::unique_ptr<cTransferLUT_I8F32> i8(new cTransferLUT_I8F32(&fromSRGB));
  EXPECT_EQ(i8->fLUT[0], 0.0f);
  EXPECT_EQ(i8->fLUT[255], 1.0f);
  std::unique_ptr<cTransferLUT_F32I16> f16(new cTransferLUT_F32I16(&toSRGB));
  EXPECT_EQ(f16->fLUT[65535], 65535);
  std::unique_ptr<cTransferLUT_I16F32> i16(new cTransferLUT_I16F32(&fromSRGB));
  EXPECT_EQ(i16->fLUT[65535], 1.0f);
}

TEST(TransferLUT, EntriesSampleTheTransfer) {
  // Every entry is the transfer at k * step, truncated for integer tables: the table and the
  // function agree everywhere, and the integer tables never decrease for a rising curve.
  cTransferGamma encode(1.8f);
  std::unique_ptr<cTransferLUT_F32I16> f16(new cTransferLUT_F32I16(&encode));
  std::unique_ptr<cTransferLUT_F32I8> f8(new cTransferLUT_F32I8(&encode));
  std::unique_ptr<cTransferLUT_I16F32> i16(new cTransferLUT_I16F32(&encode));
  for (int k = 0; k < 65536; ++k) {
    // The input is formed by multiplying with kInv65535. Dividing by 65535 could differ in the
    // last bit and break the exact comparisons below.
    const float y = encode.Function(static_cast<float>(k) * kInv65535);
    ASSERT_EQ(f16->fLUT[k], static_cast<int>(y * 65535.0f)) << k;
    ASSERT_EQ(f8->fLUT[k], static_cast<int>(y * 255.0f)) << k;
    ASSERT_EQ(i16->fLUT[k], y) << k;
    if (k > 0) {
      ASSERT_GE(f16->fLUT[k], f16->fLUT[k - 1]) << k;
    }
  }
}

TEST(TransferLUT, OutOfRangeTransfersStayInsideTheEntryType) {
  // A table transfer whose entries exceed the range is still clamped to 0..255 / 0..65535.
  cTransferGamma negativeGamma(-1.0f);  // 1/x: values above 1, infinity at 0
  std::unique_ptr<cTransferLUT_F32I8> f8(new cTransferLUT_F32I8(&negativeGamma));
  EXPECT_EQ(f8->fLUT[0], 255);
  // Input 1000 / 65535 gives about 65.5, which scales to 16711. Cut to its low byte without the
  // clamp, it would become 71.
  EXPECT_EQ(f8->fLUT[1000], 255);
  std::unique_ptr<cTransferLUT_F32I16> f16(new cTransferLUT_F32I16(&negativeGamma));
  EXPECT_EQ(f16->fLUT[65535], 65535);
}

TEST(TransferLUT, RebuildAndNullTransfer) {
  cTransferGamma g1(1.0f), g2(2.0f);
  std::unique_ptr<cTransferLUT_I8F32> t(new cTransferLUT_I8F32(&g1));
  EXPECT_FLOAT_EQ(t->fLUT[64], 64 * kInv255);
  t->BuildCache(&g2);
  // BuildCache refills the same table in place. Gamma 1 left 64 / 255 as it was; gamma 2 takes its
  // square root, about 0.501.
  EXPECT_FLOAT_EQ(t->fLUT[64], std::sqrt(64 * kInv255));
  EXPECT_TM_THROW(t->BuildCache(nullptr), cArgumentNullException, "Argument pTransfer cannot be null.");
  EXPECT_TM_THROW(cTransferLUT_I8F32(nullptr), cArgumentNullException, "Argument pTransfer cannot be null.");
  // When the constructor throws, delete is never reached. If it did not throw, delete would free
  // the object and the check would fail without a leak.
  EXPECT_TM_THROW(delete new cTransferLUT_I16F32(nullptr), cArgumentNullException,
                  "Argument pTransfer cannot be null.");
  EXPECT_TM_THROW(delete new cTransferLUT_F32I8(nullptr), cArgumentNullException,
                  "Argument pTransfer cannot be null.");
  EXPECT_TM_THROW(delete new cTransferLUT_F32I16(nullptr), cArgumentNullException,
                  "Argument pTransfer cannot be null.");
}

TEST(TransferLUT, QuantisationClampsAndTruncates) {
  struct Case {
    float v;
    int index;
  };
  // 0.5 scales to 32767.5 and is cut to 32767. NaN and infinity need a definite result before the
  // conversion, because turning either into an integer is undefined.
  for (const Case& c : {Case{-1.0f, 0}, Case{0.0f, 0}, Case{-0.0f, 0}, Case{0.5f, 32767}, Case{1.0f, 65535},
                        Case{2.0f, 65535}, Case{std::numeric_limits<float>::quiet_NaN(), 0},
                        Case{std::numeric_limits<float>::infinity(), 65535}})
    EXPECT_EQ(QuantizeTo16(c.v), c.index) << c.v;
}

}  // namespace
