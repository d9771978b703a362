// The YHMV colour form: hue arithmetic, the hue table, conversions from XYZ and from 8/16-bit
// bitmaps, and the row kernels that rebuild colour (reference and vector twins).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "TmEngine.h"
#include "balance_test_support.h"

namespace {

using namespace TmEngine;
using balance_test::Rng;

struct Rgb {
  float r, g, b;
};

float ReadFloat(const unsigned short* p) {
  float v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

void WriteFloat(unsigned short* p, float v) { std::memcpy(p, &v, sizeof v); }

// A YHMV pixel of 7 slots.
void PutYHMV(unsigned short* p, float y, unsigned short h, float m, float v) {
  WriteFloat(p, y);
  p[2] = h;
  WriteFloat(p + 3, m);
  WriteFloat(p + 5, v);
}

// Linear tables: transfer i / 65535 and output i.
struct IdentityTables {
  std::vector<float> transfer = std::vector<float>(65536);
  std::vector<unsigned short> out = std::vector<unsigned short>(65536);
  std::vector<float> neutral = std::vector<float>(65536, 0.5f);
  IdentityTables() {
    for (int i = 0; i < 65536; ++i) {
      transfer[i] = static_cast<float>(i) / 65535.0f;
      out[i] = static_cast<unsigned short>(i);
    }
  }
};

TEST(YHMVColorSpace, HueSectorsAndHueCodes) {
  struct Case {
    float h, m, v;
    Rgb want;
  } cases[] = {
      {0.0f, 0.2f, 1.0f, {1.0f, 0.2f, 0.2f}},         // red
      {1.0f / 6.0f, 0.0f, 1.0f, {1.0f, 1.0f, 0.0f}},  // yellow
      {0.5f, 0.0f, 1.0f, {0.0f, 1.0f, 1.0f}},         // cyan
      {1.0f, 0.0f, 0.8f, {0.8f, 0.0f, 0.0f}},         // a full turn: sector 0 again
      {1.0f / 12.0f, 0.0f, 1.0f, {1.0f, 0.5f, 0.0f}}, // orange, halfway up sector 0
      {0.75f, 0.1f, 0.5f, {0.3f, 0.1f, 0.5f}},        // sector 4 halfway
  };
  for (const Case& c : cases) {
    Rgb got;
    cYHMVColorSpace::HMVToRGB(c.h, c.m, c.v, got.r, got.g, got.b);
    EXPECT_NEAR(got.r, c.want.r, 1e-6f) << c.h;
    EXPECT_NEAR(got.g, c.want.g, 1e-6f) << c.h;
    EXPECT_NEAR(got.b, c.want.b, 1e-6f) << c.h;
  }
  EXPECT_EQ(cYHMVColorSpace::HueCode(cYHMVColorSpace::HueDegrees(1, 0, 0)), 0);
  EXPECT_EQ(cYHMVColorSpace::HueCode(cYHMVColorSpace::HueDegrees(0, 1, 0)), 21845);
  EXPECT_EQ(cYHMVColorSpace::HueCode(cYHMVColorSpace::HueDegrees(0, 0, 1)), 43690);
  EXPECT_EQ(cYHMVColorSpace::HueCode(cYHMVColorSpace::HueDegrees(0.3f, 0.3f, 0.3f)), 0);
  EXPECT_EQ(cYHMVColorSpace::HueCode(std::nanf("")), 0);
  float h, m, v;
  cYHMVColorSpace::RGBToHMV(0.2f, 0.9f, 0.5f, h, m, v);
  EXPECT_FLOAT_EQ(m, 0.2f);
  EXPECT_FLOAT_EQ(v, 0.9f);
  EXPECT_NEAR(h * 360.0f, (0.5f - 0.2f) * 60.0f / 0.7f + 120.0f, 1e-3f);
  // Round trip through the scalar forms.
  Rgb back;
  cYHMVColorSpace::HMVToRGB(h, m, v, back.r, back.g, back.b);
  EXPECT_NEAR(back.r, 0.2f, 1e-5f);
  EXPECT_NEAR(back.g, 0.9f, 1e-5f);
  EXPECT_NEAR(back.b, 0.5f, 1e-5f);
}

TEST(YHMVColorSpace, HueTableFollowsTheCurves) {
  std::unique_ptr<cYHMVColorSpace> space(new cYHMVColorSpace());
  const std::vector<float> built(space->GetHMVToRGBLUT(), space->GetHMVToRGBLUT() + 3 * 65536);

  // Neutral curves rebuild exactly the constructor's table.
  std::vector<float> sat(65536, 0.5f);
  std::vector<unsigned short> shift(65536, 32767);
  space->UpdateHMVToRGBLUT(sat.data(), shift.data());
  EXPECT_EQ(0, std::memcmp(built.data(), space->GetHMVToRGBLUT(), built.size() * sizeof(float)));

  // A shift of -32767 on every hue: low hues wrap round to the top of the circle, so entry i
  // holds hue (i - 32767) mod 65536 of the neutral table.
  std::fill(shift.begin(), shift.end(), 0);
  space->UpdateHMVToRGBLUT(sat.data(), shift.data());
  const float* t = space->GetHMVToRGBLUT();
  for (int i = 0; i < 65536; ++i) {
    const int from = (i - 32767 + 65536) % 65536;
    ASSERT_EQ(t[3 * i], built[3 * from]) << i;
    ASSERT_EQ(t[3 * i + 1], built[3 * from + 1]) << i;
    ASSERT_EQ(t[3 * i + 2], built[3 * from + 2]) << i;
  }

  // Saturation 0 makes a hue grey; saturation 1 pushes the minimum to -1.
  std::fill(shift.begin(), shift.end(), 32767);
  sat[0] = 0.0f;
  sat[43690] = 1.0f;
  space->UpdateHMVToRGBLUT(sat.data(), shift.data());
  EXPECT_EQ(t[0], 1.0f);
  EXPECT_EQ(t[1], 1.0f);
  EXPECT_EQ(t[2], 1.0f);
  EXPECT_FLOAT_EQ(t[3 * 43690], -1.0f);
  EXPECT_FLOAT_EQ(t[3 * 43690 + 2], 1.0f);
}

TEST(YHMVColorSpace, FromXYZ) {
  std::unique_ptr<cColorSpace> prophoto(new cColorSpace_ProPhotoRGB());
  const cMatrix33 toPCS = prophoto->GetToPCSTransform();
  const Rgb colours[] = {{2.0f, 0, 0}, {0, 0.5f, 0}, {0, 0, 3.0f}, {0.4f, 0.4f, 0.4f}, {0.6f, 0.3f, 0.1f}};
  const int n = 7;
  cBitmapXYZ32 xyz(n, 1);
  float* px = xyz.GetImageData();
  for (int i = 0; i < 5; ++i) {
    const cVector3 v = toPCS * cVector3(colours[i].r, colours[i].g, colours[i].b);
    px[3 * i] = v.x;
    px[3 * i + 1] = v.y;
    px[3 * i + 2] = v.z;
  }
  px[15] = px[16] = px[17] = 0.0f;                     // no light
  px[18] = 0.5f, px[19] = std::nanf(""), px[20] = 0.5f;  // not a number
  cBitmapU16T yhmv(n, 1, 7);
  cYHMVColorSpace::XYZToYHMV(nullptr, nullptr, &xyz, &yhmv);
  const unsigned short* p = yhmv.GetScanline(0);

  // Hue codes of the primaries: within one code of 0, 21845 and 43690 (on the circle).
  const int want[3] = {0, 21845, 43690};
  for (int i = 0; i < 3; ++i) {
    int d = std::abs(static_cast<int>(p[7 * i + 2]) - want[i]);
    d = std::min(d, 65536 - d);
    EXPECT_LE(d, 1) << i;
    EXPECT_FLOAT_EQ(ReadFloat(p + 7 * i), px[3 * i + 1]);
  }
  // M and V are of the colour at unit luminance: scale-free.
  const float y1 = ReadFloat(p + 7);
  EXPECT_NEAR(ReadFloat(p + 7 + 5) * y1, 0.5f, 1e-5f);
  EXPECT_NEAR(ReadFloat(p + 7 + 3) * y1, 0.0f, 1e-5f);
  // Grey: minimum equal to maximum within rounding (the hue of such a triple is immaterial),
  // luminance 0.4.
  const unsigned short* grey = p + 21;
  EXPECT_NEAR(ReadFloat(grey), 0.4f, 1e-6f);
  EXPECT_NEAR(ReadFloat(grey + 3), ReadFloat(grey + 5), 1e-5f);
  EXPECT_NEAR(ReadFloat(grey + 5), 1.0f, 1e-5f);
  // Orange: hue 24 degrees.
  EXPECT_NEAR(p[28 + 2] / 182.04167f, 24.0f, 0.01f);
  // No light and not-a-number luminance: the near-black grey.
  for (int i : {5, 6}) {
    EXPECT_EQ(ReadFloat(p + 7 * i), 1e-6f);
    EXPECT_EQ(p[7 * i + 2], 0);
    EXPECT_EQ(ReadFloat(p + 7 * i + 3), 1.0f);
    EXPECT_EQ(ReadFloat(p + 7 * i + 5), 1.0f);
  }
}

TEST(YHMVColorSpace, SimpleKernelKnownAnswers) {
  std::unique_ptr<cYHMVColorSpace> space(new cYHMVColorSpace());
  IdentityTables id;
  const cMatrix33 eye = cMatrix33::Identity();
  unsigned short src[7 * 4];
  PutYHMV(src, 0.5f, 0, 0.2f, 1.0f);            // red-ish
  PutYHMV(src + 7, 0.5f, 21845, 0.0f, 1.0f);    // green
  PutYHMV(src + 14, 4.0f, 43690, 0.0f, 1.0f);   // beyond white: clamps to the last entry
  PutYHMV(src + 21, 0.3f, 0, 0.5f, 0.5f);       // grey
  unsigned short out[12];

  // Scale branch (black 0, white 1 give slope exactly 1): y = Y * scale.
  space->kxYHMVToRGB_RowSimple(src, out, 4, 16, id.out.data(), 1.0f, 1.0f, 0.0f, eye, id.transfer.data());
  // B, G, R of (0.5, 0.1, 0.1).
  EXPECT_NEAR(out[2], 32767, 1);
  EXPECT_NEAR(out[1], 6553, 1);
  EXPECT_NEAR(out[0], 6553, 1);
  EXPECT_NEAR(out[4], 32767, 1);
  EXPECT_LE(out[3], 1);
  EXPECT_LE(out[5], 1);
  EXPECT_EQ(out[6], 65535);  // blue of 4.0 clamps to the last entry
  EXPECT_EQ(out[7], 0);
  EXPECT_EQ(out[8], 0);
  EXPECT_EQ(out[9], out[10]);
  EXPECT_EQ(out[10], out[11]);
  EXPECT_NEAR(out[11], 0.15f * 65535, 1);

  // 8 bits: the high bytes of the same entries.
  unsigned char out8[12];
  space->kxYHMVToRGB_RowSimple(src, out8, 4, 8, id.out.data(), 1.0f, 1.0f, 0.0f, eye, id.transfer.data());
  for (int i = 0; i < 12; ++i) EXPECT_EQ(out8[i], out[i] >> 8) << i;

  // Below the first entry: a minimum under 0 gives negative components, which read entry 0.
  PutYHMV(src, 0.5f, 0, -0.5f, 1.0f);
  space->kxYHMVToRGB_RowSimple(src, out, 1, 16, id.out.data(), 1.0f, 1.0f, 0.0f, eye, id.transfer.data());
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 0);
}

TEST(YHMVColorSpace, BlackAndWhiteLevels) {
  std::unique_ptr<cYHMVColorSpace> space(new cYHMVColorSpace());
  IdentityTables id;
  cBitmapU16T src(1, 1, 7);
  PutYHMV(src.GetScanline(0), 0.5f, 0, 1.0f, 1.0f);
  cBitmapBGR16 dst(1, 1, eColorSpaceID_ProPhotoRGB);
  struct Case {
    float scale, black, white, want;
  } cases[] = {
      {1.0f, 0.0f, 1.0f, 0.5f},     // defaults: scale branch
      {0.5f, 0.25f, 1.25f, 0.25f},  // exactly 1 apart: still the scale branch
      {7.0f, 0.25f, 0.75f, 0.5f},   // mapped range, scale ignored
      {7.0f, 0.6f, 0.9f, 0.0f},     // below black: 0
      {3.0f, 0.5f, 0.5f, 1.0f},     // empty range: slope 1, scale branch (1.5 clamps)
  };
  for (const Case& c : cases) {
    space->YHMVToRGB(&src, &dst, id.out.data(), c.scale, c.black, c.white, cMatrix33::Identity(), id.transfer.data(),
                     id.neutral.data());
    const unsigned short* px = dst.GetImageData();
    EXPECT_NEAR(px[0], c.want * 65535, 1) << c.black << " " << c.white;
    EXPECT_EQ(px[0], px[1]);
    EXPECT_EQ(px[1], px[2]);
  }
  cBitmapU16T wrongPlanes(1, 1, 5);
  EXPECT_TM_THROW(space->YHMVToRGB(&wrongPlanes, &dst, id.out.data(), 1, 0, 1, cMatrix33::Identity(),
                                   id.transfer.data(), id.neutral.data()),
                  cArgumentException, "Argument pSrc must have the plane count of its form.");
  cBitmapBGR16 wide(2, 1, eColorSpaceID_ProPhotoRGB);
  EXPECT_TM_THROW(space->YHMVToRGB(&src, &wide, id.out.data(), 1, 0, 1, cMatrix33::Identity(), id.transfer.data(),
                                   id.neutral.data()),
                  cArgumentException, "Argument pDst->fWidth must be equal to pSrc->fWidth.");
}

// Random YHMV or HMV rows (padded to a multiple of four pixels) and a random lightness table.
struct RandomRows {
  int width;
  std::vector<unsigned short> yhmv, hmv;
  std::vector<float> lightness = std::vector<float>(65536);
  RandomRows(int w, uint64_t seed) : width(w), yhmv(7 * ((w + 3) & ~3)), hmv(5 * ((w + 3) & ~3)) {
    Rng rng(seed);
    for (int x = 0; x < (w + 3) / 4 * 4; ++x) {
      const float v = rng.Uniform(0.05f, 1.0f);
      const float m = rng.Uniform(0.0f, v);
      const unsigned short h = static_cast<unsigned short>(rng.Next());
      PutYHMV(&yhmv[7 * x], rng.Uniform(0.0f, 1.2f), h, m, v);
      hmv[5 * x] = h;
      WriteFloat(&hmv[5 * x + 1], m);
      WriteFloat(&hmv[5 * x + 3], v);
    }
    for (float& l : lightness) l = rng.Uniform(0.2f, 0.8f);
  }
};

TEST(YHMVColorSpace, VectorKernelsAgreeWithTheReferenceWithinATableStep) {
  std::unique_ptr<cYHMVColorSpace> space(new cYHMVColorSpace());
  IdentityTables id;
  const cMatrix33 mix(0.8f, 0.15f, 0.05f, 0.1f, 0.85f, 0.05f, 0.02f, 0.08f, 0.9f);
  for (int width : {1, 3, 4, 5, 17, 64}) {
    SCOPED_TRACE(width);
    RandomRows rows(width, width);
    const size_t padded = 3 * static_cast<size_t>((width + 3) & ~3);
    std::vector<unsigned short> a(padded), b(padded);
    // Linear tables: an index that differs by one step moves the value by 1/65535, which the
    // matrix (rows summing to 1) keeps within two output steps.
    space->YHMVToRGB_RowRef(rows.yhmv.data(), a.data(), width, 16, id.out.data(), 0.9f, mix, id.transfer.data(),
                            rows.lightness.data());
    space->YHMVToRGB_RowSSE(rows.yhmv.data(), b.data(), width, 16, id.out.data(), 0.9f, mix, id.transfer.data(),
                            rows.lightness.data());
    for (int i = 0; i < 3 * width; ++i) ASSERT_LE(std::abs(a[i] - b[i]), 2) << i;
    space->HMVToRGB_RowRef(rows.hmv.data(), a.data(), width, 16, id.out.data(), mix, rows.lightness.data());
    space->HMVToRGB_RowSSE(rows.hmv.data(), b.data(), width, 16, id.out.data(), mix, rows.lightness.data());
    for (int i = 0; i < 3 * width; ++i) ASSERT_LE(std::abs(a[i] - b[i]), 2) << i;
    std::vector<unsigned char> a8(padded), b8(padded);
    space->HMVToRGB_RowRef(rows.hmv.data(), a8.data(), width, 8, id.out.data(), mix, rows.lightness.data());
    space->HMVToRGB_RowSSE(rows.hmv.data(), b8.data(), width, 8, id.out.data(), mix, rows.lightness.data());
    for (int i = 0; i < 3 * width; ++i) ASSERT_LE(std::abs(a8[i] - b8[i]), 1) << i;
  }
}

TEST(YHMVColorSpace, LightnessActsOnColoursOnly) {
  std::unique_ptr<cYHMVColorSpace> space(new cYHMVColorSpace());
  IdentityTables id;
  std::vector<float> bright(65536, 0.8f);
  unsigned short src[7 * 4] = {};
  PutYHMV(src, 0.4f, 0, 1.0f, 1.0f);       // grey
  PutYHMV(src + 7, 0.4f, 0, 0.0f, 1.0f);   // saturated red
  PutYHMV(src + 14, 0.4f, 0, 0.5f, 1.0f);  // half saturated
  PutYHMV(src + 21, 0.4f, 0, 1.0f, 1.0f);
  unsigned short neutral[12], lifted[12];
  space->YHMVToRGB_RowRef(src, neutral, 3, 16, id.out.data(), 1.0f, cMatrix33::Identity(), id.transfer.data(),
                          id.neutral.data());
  space->YHMVToRGB_RowRef(src, lifted, 3, 16, id.out.data(), 1.0f, cMatrix33::Identity(), id.transfer.data(),
                          bright.data());
  EXPECT_EQ(neutral[2], lifted[2]);  // grey unchanged
  EXPECT_NEAR(lifted[5], neutral[5] * 1.6, 2);  // (0.8 - 0.5) * 2 * 1 + 1
  EXPECT_NEAR(lifted[8], neutral[8] * 1.3, 2);  // (0.8 - 0.5) * 2 * 0.5 + 1
}

TEST(YHMVColorSpace, BitmapRoundTripThroughHMV) {
  std::unique_ptr<cYHMVColorSpace> space(new cYHMVColorSpace());
  // An 8-bit ProPhoto image: linearised, split into hue, minimum and maximum, rebuilt with the
  // neutral table and encoded again with the space's own curve.
  const int w = 37, h = 5;
  cBitmapBGR8 src(w, h, eColorSpaceID_ProPhotoRGB);
  Rng rng(11);
  for (int y = 0; y < h; ++y)
    for (int i = 0; i < 3 * w; ++i) src.GetBGR8()[y * src.GetStride() + i] = static_cast<unsigned char>(rng.Next());
  unsigned char* first = src.GetBGR8();
  first[0] = first[1] = first[2] = 0;  // black
  first[3] = first[4] = first[5] = 77;  // grey
  cBitmapU16T hmv(w, h, 5);
  cYHMVColorSpace::RGBToHMV(nullptr, nullptr, &src, &hmv);
  EXPECT_EQ(ReadFloat(hmv.GetScanline(0) + 1), 0.0f);
  EXPECT_EQ(ReadFloat(hmv.GetScanline(0) + 3), 1.1754944e-38f);

  std::vector<unsigned short> out(65536);
  cTransfer* encode = src.GetColorSpace()->GetFromLinearTransfer();
  for (int i = 0; i < 65536; ++i)
    out[i] = static_cast<unsigned short>(encode->Function(static_cast<float>(i) * kInv65535) * 65535.0f);
  std::vector<float> neutral(65536, 0.5f);
  cBitmapBGR8 dst(w, h, eColorSpaceID_ProPhotoRGB);
  space->HMVToRGB(&hmv, &dst, out.data(), cMatrix33::Identity(), neutral.data());
  int worst = 0;
  for (int y = 0; y < h; ++y)
    for (int i = 0; i < 3 * w; ++i) {
      const int a = src.GetBGR8()[y * src.GetStride() + i], b = dst.GetBGR8()[y * dst.GetStride() + i];
      worst = std::max(worst, std::abs(a - b));
    }
  EXPECT_LE(worst, 1);
  EXPECT_EQ(dst.GetBGR8()[0], 0);
  EXPECT_EQ(dst.GetBGR8()[3], dst.GetBGR8()[4]);
  EXPECT_EQ(dst.GetBGR8()[4], dst.GetBGR8()[5]);
}

TEST(YHMVColorSpace, GreyStaysGreyWhateverTheHueCurves) {
  // Greys of the connection space (the D50 white scaled), rendered into sRGB with shifted and
  // desaturated hues: the hue table is never read for a pixel whose minimum equals its maximum.
  std::unique_ptr<cYHMVColorSpace> space(new cYHMVColorSpace());
  const int w = 64;
  cBitmapXYZ32 xyz(w, 1);
  for (int x = 0; x < w; ++x) {
    const float v = 0.001f + x / 64.0f;
    xyz.GetImageData()[3 * x] = static_cast<float>(kPCSWhiteX) * v;
    xyz.GetImageData()[3 * x + 1] = v;
    xyz.GetImageData()[3 * x + 2] = static_cast<float>(kPCSWhiteZ) * v;
  }
  cBitmapU16T yhmv(w, 1, 7);
  cYHMVColorSpace::XYZToYHMV(nullptr, nullptr, &xyz, &yhmv);
  Rng rng(5);
  std::vector<float> sat(65536);
  std::vector<unsigned short> shift(65536);
  for (int i = 0; i < 65536; ++i) {
    sat[i] = rng.Uniform(0.0f, 1.0f);
    shift[i] = static_cast<unsigned short>(rng.Next());
  }
  space->UpdateHMVToRGBLUT(sat.data(), shift.data());
  cBitmapBGR16 dst(w, 1, eColorSpaceID_sRGB);
  std::unique_ptr<cColorSpace> prophoto(new cColorSpace_ProPhotoRGB());
  const cMatrix33 m = dst.GetColorSpace()->GetFromPCSTransform() * prophoto->GetToPCSTransform();
  std::vector<unsigned short> out(65536);
  cTransfer* encode = dst.GetColorSpace()->GetFromLinearTransfer();
  for (int i = 0; i < 65536; ++i)
    out[i] = static_cast<unsigned short>(encode->Function(static_cast<float>(i) * kInv65535) * 65535.0f);
  IdentityTables id;
  space->YHMVToRGB(&yhmv, &dst, out.data(), 1.0f, 0.0f, 1.0f, m, id.transfer.data(), id.neutral.data());
  const unsigned short* px = dst.GetImageData();
  for (int x = 0; x < w; ++x) {
    // The matrices' rows sum to 1 only to float precision: at most one index step apart.
    EXPECT_LE(std::abs(px[3 * x] - px[3 * x + 1]), 16) << x;
    EXPECT_LE(std::abs(px[3 * x + 2] - px[3 * x + 1]), 16) << x;
    EXPECT_EQ(px[3 * x] >> 8, px[3 * x + 1] >> 8) << x;
  }
}

}  // namespace
