// The colour equaliser: neutral rendering, the three hue curves, dirty flags, cancellation and
// its failures (raised by value, caught by reference like every engine failure).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "TmEngine.h"
#include "balance_test_support.h"

namespace {

using namespace TmEngine;

// A curve constant at c over the whole hue circle.
std::unique_ptr<cHermiteSpline> Flat(float c) {
  std::unique_ptr<cHermiteSpline> s(new cHermiteSpline());
  s->SetInterpolationMode(eSplineInterpolationMode_FlatTangents);
  s->MovePoint(0, cVector2(0.0f, c));
  s->MovePoint(1, cVector2(1.0f, c));
  return s;
}

// An 8-bit picture with greys, saturated primaries and random colours.
std::unique_ptr<cBitmapBGR8> Picture(int w, int h, eColorSpaceID space) {
  std::unique_ptr<cBitmapBGR8> b(new cBitmapBGR8(w, h, space));
  balance_test::Rng rng(11);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      unsigned char* p = b->GetBGR8() + y * b->GetStride() + 3 * x;
      if (y == 0) {
        p[0] = p[1] = p[2] = static_cast<unsigned char>(x * 255 / (w - 1));  // greys
      } else {
        for (int c = 0; c < 3; ++c) p[c] = static_cast<unsigned char>(rng.Next() >> 56);
      }
    }
  return b;
}

std::vector<unsigned char> Pixels(const cBitmapBGR8& b) {
  std::vector<unsigned char> v;
  for (int y = 0; y < b.GetHeight(); ++y) v.insert(v.end(), b.GetBGR8() + y * b.GetStride(), b.GetBGR8() + y * b.GetStride() + 3 * b.GetWidth());
  return v;
}

TEST(ColorEqRenderer, NeutralCurvesOnlyConvertTheColourSpace) {
  std::unique_ptr<cBitmapBGR8> in = Picture(23, 9, eColorSpaceID_sRGB);
  cBitmapBGR8 same(23, 9, eColorSpaceID_sRGB), pro(23, 9, eColorSpaceID_ProPhotoRGB);
  std::unique_ptr<cColorEqRenderer> r(new cColorEqRenderer());
  r->SetInput(in.get());
  r->SetOutput(&same);
  r->Render();
  const std::vector<unsigned char> a = Pixels(*in), b = Pixels(same);
  for (size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(b[i], a[i], 1) << i;
  // Into ProPhoto: the fixed sRGB -> ProPhoto conversion of each pixel, within the quantisation.
  r->SetOutput(&pro);
  EXPECT_FALSE(r->IsPrepareNeeded());
  r->Render();
  const std::vector<unsigned char> p = Pixels(pro);
  for (size_t i = 0; i < a.size(); i += 3) {
    float R, G, B;
    cColorUtils::sRGBToProPhoto(a[i + 2] / 255.0f, a[i + 1] / 255.0f, a[i] / 255.0f, R, G, B);
    EXPECT_NEAR(p[i + 2], R * 255, 1.5) << i;
    EXPECT_NEAR(p[i + 1], G * 255, 1.5) << i;
    EXPECT_NEAR(p[i], B * 255, 1.5) << i;
  }
  // Changing the output's space in place is announced, and rebuilds the output table.
  same.AssignColorSpace(eColorSpaceID_ProPhotoRGB);
  r->SetOutput(&same);
  r->OutputColorSpaceChanged();
  EXPECT_FALSE(r->IsOutputTableValid());
  r->Render();
  EXPECT_TRUE(r->IsOutputTableValid());
  EXPECT_EQ(Pixels(same), p);
}

TEST(ColorEqRenderer, CurvesActOnColoursNotOnGreys) {
  // 16-bit ProPhoto in and out, so nothing leaves the gamut: a grey, a saturated red at 0.4 and
  // a half-saturated green.
  cBitmapBGR16 in(4, 1, eColorSpaceID_ProPhotoRGB), out(4, 1, eColorSpaceID_ProPhotoRGB);
  const unsigned short px[12] = {30000, 30000, 30000, 0, 0, 26214, 13107, 26214, 13107, 0, 0, 0};
  std::memcpy(in.GetImageData(), px, sizeof px);
  std::unique_ptr<cColorEqRenderer> r(new cColorEqRenderer());
  r->SetInput(&in);
  r->SetOutput(&out);
  std::unique_ptr<cHermiteSpline> neutral = Flat(0.5f), one = Flat(1.0f), zero = Flat(0.0f);

  // Lightness 1: fully saturated colours doubled in linear light, greys unchanged.
  r->SetHueCurves(neutral.get(), neutral.get(), one.get());
  r->Render();
  const unsigned short* o = out.GetImageData();
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(o[c], 30000, 3);
  EXPECT_NEAR(o[5], 26214 * std::pow(2.0, 1 / 1.8), 40);  // linear doubled: 2^(1/1.8) encoded
  EXPECT_LE(o[3] + o[4], 4);

  // Saturation 0: colours become grey at their maximum; the grey stays.
  r->SetHueCurves(neutral.get(), zero.get(), neutral.get());
  EXPECT_FALSE(r->IsPrepareNeeded());
  EXPECT_TRUE(r->IsFinalNeeded());
  r->Render();
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(o[c], 30000, 3);
  EXPECT_NEAR(o[3], o[5], 3);
  EXPECT_NEAR(o[4], o[5], 3);
  EXPECT_NEAR(o[7], 26214, 40);
  EXPECT_NEAR(o[6], o[7], 3);

  // Hue-hue 0 turns every colour half a turn backwards: red (hue 0) becomes cyan, which needs
  // the hue index to wrap below zero to the top of the circle.
  r->SetHueCurves(zero.get(), neutral.get(), neutral.get());
  r->Render();
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(o[c], 30000, 3);
  EXPECT_LE(o[5], 4);                  // red gone
  EXPECT_NEAR(o[3], 26214, 40);        // blue and green at the old maximum
  EXPECT_NEAR(o[4], 26214, 40);
  EXPECT_EQ(o[9] + o[10] + o[11], 0);  // black stays black

  // Equal curves change nothing: the next Render returns at once and writes nothing.
  std::unique_ptr<cHermiteSpline> zeroCopy = Flat(0.0f);
  r->SetHueCurves(zeroCopy.get(), neutral.get(), neutral.get());
  EXPECT_FALSE(r->IsFinalNeeded());
  std::memset(out.GetImageData(), 0xAB, 24);
  r->Render();
  EXPECT_EQ(o[0], 0xABAB);
}

TEST(ColorEqRenderer, FailuresAreRaisedByValue) {
  std::unique_ptr<cColorEqRenderer> r(new cColorEqRenderer());
  EXPECT_TM_THROW(r->Render(), cInvalidOperationException, "Input image is not set.");
  cBitmapBGR8 in(8, 6, eColorSpaceID_sRGB), narrow(7, 6, eColorSpaceID_sRGB), low(8, 5, eColorSpaceID_sRGB),
      both(7, 5, eColorSpaceID_sRGB);
  r->SetInput(&in);
  EXPECT_TM_THROW(r->Render(), cInvalidOperationException, "Output image is not set.");
  r->SetOutput(&narrow);
  EXPECT_TM_THROW(r->Render(), cInvalidOperationException, "The input and output images do not have the same width.");
  r->SetOutput(&both);
  EXPECT_TM_THROW(r->Render(), cInvalidOperationException, "The input and output images do not have the same width.");
  r->SetOutput(&low);
  EXPECT_TM_THROW(r->Render(), cInvalidOperationException, "The input and output images do not have the same height.");
  EXPECT_TRUE(r->IsPrepareNeeded());
  EXPECT_TM_THROW(r->SetInput(nullptr), cArgumentNullException, "Argument pInput is null.");
  EXPECT_TM_THROW(r->SetOutput(nullptr), cArgumentNullException, "Argument pOutput is null.");
  std::unique_ptr<cHermiteSpline> c = Flat(0.5f);
  EXPECT_TM_THROW(r->SetHueCurves(nullptr, c.get(), c.get()), cArgumentNullException, "Argument pHHCurve is null.");
  EXPECT_TM_THROW(r->SetHueCurves(c.get(), nullptr, c.get()), cArgumentNullException, "Argument pHSCurve is null.");
  EXPECT_TM_THROW(r->SetHueCurves(c.get(), c.get(), nullptr), cArgumentNullException, "Argument pHLCurve is null.");
  // The failure records the renderer's unit and function, and is an ordinary engine exception.
  try {
    r->Render();
    FAIL();
  } catch (const cException& e) {
    EXPECT_STREQ(e.GetFile(), "cColorEqRenderer.cpp");
    EXPECT_STREQ(e.GetFuncSig(), "void TmEngine::cColorEqRenderer::Render(bool*, bool*)");
  }
}

TEST(ColorEqRenderer, AbortLeavesTheOutputAndTheFlags) {
  std::unique_ptr<cBitmapBGR8> in = Picture(9, 5, eColorSpaceID_sRGB);
  cBitmapBGR8 out(9, 5, eColorSpaceID_sRGB);
  std::memset(out.GetBGR8(), 0xAB, static_cast<size_t>(out.GetStride()) * 5);
  std::unique_ptr<cColorEqRenderer> r(new cColorEqRenderer());
  r->SetInput(in.get());
  r->SetOutput(&out);
  bool abort = true, cancelled = false;
  r->Render(&abort, &cancelled);
  EXPECT_TRUE(cancelled);
  EXPECT_TRUE(r->IsPrepareNeeded());
  EXPECT_TRUE(r->IsFinalNeeded());
  EXPECT_EQ(r->GetHMVPlanes(), nullptr);
  for (unsigned char b : Pixels(out)) ASSERT_EQ(b, 0xAB);
  abort = false;
  cancelled = false;
  r->Render(&abort, &cancelled);
  EXPECT_FALSE(cancelled);
  EXPECT_FALSE(r->IsPrepareNeeded());
  EXPECT_FALSE(r->IsFinalNeeded());
  EXPECT_NE(Pixels(out), std::vector<unsigned char>(9 * 5 * 3, 0xAB));
}

}  // namespace
