// The renderer: its preconditions, dirty flags, phases and final rendering.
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

// A small HDR scene in the connection space: luminance rising over four decades from left to
// right, hue turning from top to bottom, some noise for detail, and a grey first row.
std::unique_ptr<cBitmapXYZ32> Scene(int w, int h, uint64_t seed = 1) {
  // The generator is drawn from once per pixel in row order, so two calls with the same size and
  // seed give identical pictures. The tests that compare two renderers rely on that.
  std::unique_ptr<cBitmapXYZ32> bmp(new cBitmapXYZ32(w, h));
  std::unique_ptr<cColorSpace> prophoto(new cColorSpace_ProPhotoRGB());
  const cMatrix33 toPCS = prophoto->GetToPCSTransform();
  Rng rng(seed);
  for (int y = 0; y < h; ++y) {
    float* row = bmp->GetImageData() + static_cast<size_t>(y) * (bmp->GetStride() / 4);
    for (int x = 0; x < w; ++x) {
      // The exponent runs from -3 to 1, so the luminance goes from 0.001 in the first column to 10
      // in the last, each varied by up to 20 %. The width must be at least 2, or the division by w
      // - 1 has a zero divisor.
      const float lum = std::pow(10.0f, -3.0f + 4.0f * x / (w - 1)) * rng.Uniform(0.8f, 1.2f);
      float r, g, b;
      if (y == 0) {
        r = g = b = 1.0f;
      } else {
        // The hue stays below 1 because y is less than h. Saturation is 0.3 and value 1, and the
        // luminance is multiplied in afterwards.
        cYHMVColorSpace::HMVToRGB(static_cast<float>(y) / h, 0.3f, 1.0f, r, g, b);
      }
      const cVector3 v = toPCS * cVector3(r * lum, g * lum, b * lum);
      row[3 * x] = v.x;
      row[3 * x + 1] = v.y;
      row[3 * x + 2] = v.z;
    }
  }
  return bmp;
}

// Every pixel is the connection space's white scaled by grey. That makes it neutral, with a
// luminance of exactly grey, so the log luminance has no range at all.
std::unique_ptr<cBitmapXYZ32> Flat(int w, int h, float grey) {
  std::unique_ptr<cBitmapXYZ32> bmp(new cBitmapXYZ32(w, h));
  for (int y = 0; y < h; ++y) {
    float* row = bmp->GetImageData() + static_cast<size_t>(y) * (bmp->GetStride() / 4);
    for (int x = 0; x < w; ++x) {
      row[3 * x] = static_cast<float>(kPCSWhiteX) * grey;
      row[3 * x + 1] = grey;
      row[3 * x + 2] = static_cast<float>(kPCSWhiteZ) * grey;
    }
  }
  return bmp;
}

// The parameters the library entry passes, with request type and points.
struct Params {
  float strength = 60.0f, boost = 0.0f;
  bool follows = true;
  float amount = 20.0f;
  bool applyExposure = true;
  float correction = 0.0f, micro = 100.0f, lighting = 60.0f, smoothing = 0.0f;
  bool wrap = false;
  float white = 0.03f, black = 0.0f;
  // The tests below use three request types: 0 renders, 1 takes floor and ceiling as black and
  // white point when the ceiling is above 0, and 9 gathers statistics without asking for the final
  // rendering.
  int request = 0;
  float floor = 0.0f, ceiling = 0.0f;
  // Passes the whole set each time. A test changes one field and applies again, and the renderer
  // finds out for itself what differs.
  void Apply(cTmRenderer& r) const {
    r.SetToneMappingParams(strength, boost, follows, amount, applyExposure, correction, micro, lighting, smoothing,
                           wrap, false, false, white, black, request, floor, ceiling);
  }
};

// Owns the bitmaps and the renderer that works on them through raw pointers. Members are destroyed
// in reverse order, so the renderer goes first, while both bitmaps still exist; keep it declared
// last.
struct Rig {
  std::unique_ptr<cBitmapXYZ32> input;
  std::unique_ptr<cBitmapBGR8> output;
  std::unique_ptr<cTmRenderer> renderer;
  // The output is sized from the member input and not from the parameter, which has been moved
  // from by then. This depends on input being declared before output. Nothing is rendered here;
  // the test calls Render itself.
  Rig(std::unique_ptr<cBitmapXYZ32> in, const Params& p = Params(), int threads = 2,
        eColorSpaceID space = eColorSpaceID_sRGB)
      : input(std::move(in)),
        output(new cBitmapBGR8(input->GetWidth(), input->GetHeight(), space)),
        renderer(new cTmRenderer()) {
    renderer->SetInput(input.get());
    renderer->SetOutput(output.get());
    renderer->SetNbProc(threads);
    p.Apply(*renderer);
  }
  // Collects the rows without their padding, so two outputs compare equal whatever their padding
  // bytes hold.
  std::vector<unsigned char> Pixels() const {
    std::vector<unsigned char> v;
    for (int y = 0; y < output->GetHeight(); ++y) {
      const unsigned char* row = output->GetBGR8() + static_cast<size_t>(y) * output->GetStride();
      v.insert(v.end(), row, row + 3 * output->GetWidth());
    }
    return v;
  }
  // Fills the output with a known byte, so a later look at the pixels tells whether a rendering
  // wrote to it.
  void Scribble() {
    std::memset(output->GetBGR8(), 0xAB, static_cast<size_t>(output->GetStride()) * output->GetHeight());
  }
  bool AllScribbled() const {
    for (unsigned char b : Pixels())
      if (b != 0xAB) return false;
    return true;
  }
  // A pixel of the planes takes seven 16-bit values and begins with the luminance as a float. At
  // 14 bytes a pixel, every second one is not aligned for a float, so the value is copied out with
  // memcpy rather than read through a cast pointer.
  float YAt(int x, int y) const {
    float v;
    std::memcpy(&v, renderer->GetYHMVPlanes()->GetScanline(y) + 7 * x, sizeof v);
    return v;
  }
};

TEST(TmRenderer, PreconditionsAndArgumentChecks) {
  std::unique_ptr<cTmRenderer> r(new cTmRenderer());
  // Each step repairs the fault just reported, so the messages show the order of the checks:
  // input, output, width, height.
  EXPECT_TM_THROW(r->Render(), cInvalidOperationException, "Input image is not set.");
  std::unique_ptr<cBitmapXYZ32> in = Scene(16, 8);
  r->SetInput(in.get());
  EXPECT_TM_THROW(r->Render(), cInvalidOperationException, "Output image is not set.");
  // Each bitmap is wrong in one dimension alone, so the message cannot come from the other check.
  cBitmapBGR8 narrow(15, 8, eColorSpaceID_sRGB), short_(16, 7, eColorSpaceID_sRGB);
  r->SetOutput(&narrow);
  EXPECT_TM_THROW(r->Render(), cInvalidOperationException, "The input and output images do not have the same width.");
  r->SetOutput(&short_);
  EXPECT_TM_THROW(r->Render(), cInvalidOperationException, "The input and output images do not have the same height.");
  EXPECT_TRUE(r->IsPrepareNeeded());  // nothing ran
  EXPECT_TM_THROW(r->SetInput(nullptr), cArgumentNullException, "Argument pInput is null.");
  EXPECT_TM_THROW(r->SetOutput(nullptr), cArgumentNullException, "Argument pOutput is null.");
  cHermiteSpline c;
  EXPECT_TM_THROW(r->SetHueCurves(nullptr, nullptr, nullptr), cArgumentNullException, "Argument pHHCurve is null.");
  EXPECT_TM_THROW(r->SetHueCurves(&c, nullptr, nullptr), cArgumentNullException, "Argument pHSCurve is null.");
  EXPECT_TM_THROW(r->SetHueCurves(&c, &c, nullptr), cArgumentNullException, "Argument pHLCurve is null.");
  // The failure names the renderer's Render(bool*, bool*) and its unit.
  try {
    std::unique_ptr<cTmRenderer> fresh(new cTmRenderer());
    // Render is called without arguments, yet the exception carries the signature with two
    // pointers, because the short form passes its work on to that one.
    fresh->Render();
    FAIL();
  } catch (const cException& e) {
    EXPECT_STREQ(e.GetFuncSig(), "void TmEngine::cTmRenderer::Render(bool*, bool*)");
    EXPECT_STREQ(e.GetFile(), "cTmRenderer.cpp");
  }
  r->SetNbProc(0);
  // Thread counts are clamped to the range 1 to 32 rather than refused.
  EXPECT_EQ(r->GetNbProc(), 1);
  r->SetNbProc(500);
  EXPECT_EQ(r->GetNbProc(), 32);
}

TEST(TmRenderer, OnlyDirtyPhasesRun) {
  Rig s(Scene(40, 24));
  // A fresh renderer has all its phases due, and setting the images and parameters leaves them so.
  EXPECT_TRUE(s.renderer->IsPrepareNeeded() && s.renderer->IsPhase1Needed() && s.renderer->IsPhase2Needed() &&
              s.renderer->IsFinalNeeded());
  s.renderer->Render();
  EXPECT_FALSE(s.renderer->IsPrepareNeeded() || s.renderer->IsPhase1Needed() || s.renderer->IsPhase2Needed() ||
               s.renderer->IsFinalNeeded());
  const std::vector<unsigned char> first = s.Pixels();

  // Nothing changed: the second render touches nothing.
  s.Scribble();
  s.renderer->Render();
  EXPECT_TRUE(s.AllScribbled());

  // Equal hue curves change no flag; one changed curve sets the final flag only.
  cHermiteSpline neutral;
  // Both ends sit at 0.5 with flat tangents, so the curve is 0.5 everywhere, the value that leaves
  // a hue's setting unchanged. The renderer must already hold equal curves, since setting these
  // raises no flag; curves are compared by content and not by address.
  neutral.SetInterpolationMode(eSplineInterpolationMode_FlatTangents);
  neutral.MovePoint(0, 0.0f, 0.5f);
  neutral.MovePoint(1, 1.0f, 0.5f);
  s.renderer->SetHueCurves(&neutral, &neutral, &neutral);
  EXPECT_FALSE(s.renderer->IsFinalNeeded());
  cHermiteSpline grey(neutral);
  grey.MovePoint(0, 0.0f, 0.0f);
  grey.MovePoint(1, 1.0f, 0.0f);
  // The order is hue, saturation, lightness over hue. The middle one is 0 throughout, which takes
  // out all colour without touching the earlier phases.
  s.renderer->SetHueCurves(&neutral, &grey, &neutral);
  EXPECT_TRUE(s.renderer->IsFinalNeeded());
  EXPECT_FALSE(s.renderer->IsPrepareNeeded() || s.renderer->IsPhase1Needed() || s.renderer->IsPhase2Needed());
  s.renderer->Render();
  // Saturation 0 on every hue: every pixel comes out grey.
  const std::vector<unsigned char> greyed = s.Pixels();
  // Rounding of the separate channels may differ by one step, hence the tolerance.
  for (size_t i = 0; i < greyed.size(); i += 3) {
    ASSERT_LE(std::abs(greyed[i] - greyed[i + 1]), 1) << i;
    ASSERT_LE(std::abs(greyed[i + 2] - greyed[i + 1]), 1) << i;
  }
  // Back to neutral: the first picture again, with the tables it kept.
  s.renderer->SetHueCurves(&neutral, &neutral, &neutral);
  s.renderer->Render();
  EXPECT_EQ(s.Pixels(), first);
  // A final rendering with nothing changed writes the same picture.
  s.renderer->FinalRenderingNeeded();
  s.Scribble();
  s.renderer->Render();
  EXPECT_EQ(s.Pixels(), first);
}

TEST(TmRenderer, ParametersMarkPhases) {
  std::unique_ptr<cTmRenderer> r(new cTmRenderer());
  Params p;
  // The fresh renderer has a contrast amount of 0 and receives 20. A changed value marks the final
  // rendering as due, even under a request that does not ask for it.
  p.request = 9;
  p.floor = 0.25f;
  p.ceiling = 0.75f;
  p.Apply(*r);
  // Statistics only clears the final flag, but the contrast amount differs from the fresh 0.
  EXPECT_TRUE(r->IsFinalNeeded());
  // Until phase 2 has measured anything, the statistics are the floor and ceiling passed in, 0.25
  // and 0.75.
  float b = 0, w = 0;
  r->GetRequestedStats(&b, &w);  // phase 2 never ran: the values given
  EXPECT_EQ(b, 0.25f);
  EXPECT_EQ(w, 0.75f);
  // The same values again: nothing differs, so the request leaves the final flag clear.
  p.Apply(*r);
  EXPECT_FALSE(r->IsFinalNeeded());
  // Neither call to Apply rendered anything, so the earlier phases are still waiting.
  EXPECT_TRUE(r->IsPrepareNeeded() && r->IsPhase1Needed() && r->IsPhase2Needed());
  // Just the request type changes here, and that alone brings the final rendering back.
  p.request = 0;
  p.Apply(*r);
  EXPECT_TRUE(r->IsFinalNeeded());
}

// The result grows with the longer side of the image, whichever that is: 25 at 1000 pixels and 75
// at 3000. It is not one straight line in the first argument: from 100 down to 30 it loses 11.67,
// from 100 up to 190 it gains 67.5.
TEST(TmRenderer, SamplingOfTheBilateralGrid) {
  EXPECT_FLOAT_EQ(cTmRenderer::SpatialSampling(100.0f, 1000, 1), 25.0f);
  EXPECT_NEAR(cTmRenderer::SpatialSampling(30.0f, 1000, 1), 13.333333f, 1e-4f);
  EXPECT_FLOAT_EQ(cTmRenderer::SpatialSampling(190.0f, 1000, 1), 92.5f);
  EXPECT_FLOAT_EQ(cTmRenderer::SpatialSampling(100.0f, 3000, 2000), 75.0f);
  EXPECT_FLOAT_EQ(cTmRenderer::SpatialSampling(100.0f, 2000, 3000), 75.0f);
  EXPECT_FLOAT_EQ(cTmRenderer::RangeSampling(60.0f), 0.32f);
}

TEST(TmRenderer, PreparationMeasuresLogLuminance) {
  std::unique_ptr<cBitmapXYZ32> in = Scene(20, 10);
  float* px = in->GetImageData();
  // The logarithm of 0 would be minus infinity and spoil the minimum and the range built on it.
  // The preparation raises such a pixel to 2^-128, whose log10 is -128 * 0.30103 = -38.53.
  px[0] = px[1] = px[2] = 0.0f;  // a black pixel
  Rig s(std::move(in));
  bool abort = false, cancelled = false;
  s.renderer->PrepareForRendering(&abort, &cancelled);
  // 2^-128 lies below the smallest normal float, 2^-126, so code that flushes such values to zero
  // would lose this floor.
  EXPECT_FLOAT_EQ(s.renderer->GetLumMin(), std::ldexp(1.0f, -128));
  EXPECT_NEAR(s.renderer->GetLogLumPlane()[0], -38.53f, 0.01f);
  EXPECT_FLOAT_EQ(s.renderer->GetLogLumMin(), std::log10(std::ldexp(1.0f, -128)));
  float hi = 0;
  // The maximum is taken over Y, the middle of the three floats, and compared exactly because no
  // arithmetic is done on it.
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 20; ++x) hi = std::max(hi, s.input->GetImageData()[y * (s.input->GetStride() / 4) + 3 * x + 1]);
  EXPECT_EQ(s.renderer->GetLumMax(), hi);
  EXPECT_FLOAT_EQ(s.renderer->GetLogLumMax(), std::log10(hi));
}

TEST(TmRenderer, CurvesOfPhase2) {
  // Strength 0 and no boost: base and detail tables are plain powers of ten.
  Params p;
  // With strength 0 the curves change nothing, so the expected table entries can be worked out
  // here from the measured minima and maxima.
  p.strength = 0.0f;
  Rig s(Scene(48, 32), p);
  s.renderer->Render();
  const float bMin = s.renderer->GetBaseMin(), bMax = s.renderer->GetBaseMax();
  const float dMin = s.renderer->GetDetailMin(), dMax = s.renderer->GetDetailMax();
  ASSERT_LT(bMin, bMax);
  ASSERT_LT(dMin, dMax);
  // Entry i stands for the log value min + i / 65535 * (max - min), so 0 and 65535 must hit the
  // two ends. The comparison is exact: the interpolation has to stay in float and the power in
  // double, as written here.
  for (int i : {0, 1, 4097, 32768, 65535}) {
    const float t = static_cast<float>(i) / 65535.0f;
    EXPECT_EQ(s.renderer->GetBaseTable()[i], static_cast<float>(std::pow(10.0, static_cast<double>(bMin + t * (bMax - bMin)))));
    EXPECT_EQ(s.renderer->GetDetailTable()[i], static_cast<float>(std::pow(10.0, static_cast<double>(dMin + t * (dMax - dMin)))));
  }
  // Base plus detail is the log luminance; the mean of |detail| is small next to the range.
  EXPECT_NEAR(s.renderer->GetBasePlane()[77] + s.renderer->GetDetailPlane()[77], s.renderer->GetLogLumPlane()[77], 1e-5f);
  EXPECT_GT(s.renderer->GetMeanAbsDetail(), 0.0);
  EXPECT_LT(s.renderer->GetMeanAbsDetail(), 0.2 * (bMax - bMin));
  // With identity tables the tone-mapped luminance is the luminance (within one table step).
  const float y = s.YAt(30, 5);
  const float lum = s.input->GetImageData()[5 * (s.input->GetStride() / 4) + 3 * 30 + 1];
  EXPECT_NEAR(std::log10(y), std::log10(lum), 4.0f * (bMax - bMin) / 65535.0f + 1e-4f);
}

TEST(TmRenderer, BlackAndWhitePoints) {
  struct Case {
    float white, black;
    int request;
    float floor, ceiling;
  } cases[] = {{0.0f, 0.0f, 0, 0, 0}, {0.5f, 2.0f, 0, 0, 0}, {0.0f, 0.0f, 1, 0.0f, 0.0f}, {0.5f, 2.0f, 1, 0.1f, 0.8f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.white << " " << c.black << " " << c.request);
    Params p;
    p.white = c.white;
    p.black = c.black;
    p.request = c.request;
    p.floor = c.floor;
    p.ceiling = c.ceiling;
    Rig s(Scene(50, 30), p);
    s.renderer->Render();
    float yMin = 1e30f, yMax = -1e30f;
    std::vector<float> ys;
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 50; ++x) {
        ys.push_back(s.YAt(x, y));
        yMin = std::min(yMin, ys.back());
        yMax = std::max(yMax, ys.back());
      }
    float b, w;
    s.renderer->GetRequestedStats(&b, &w);
    if (c.request == 1 && c.ceiling > 0.0f) {
      EXPECT_EQ(b, c.floor);
      EXPECT_EQ(w, c.ceiling);
    } else if (c.white == 0.0f && c.black == 0.0f) {
      EXPECT_EQ(b, yMin);
      // The black point equals the smallest value exactly, while the white point may be off by a
      // rounding error in proportion to the range.
      EXPECT_NEAR(w, yMax, (yMax - yMin) * 1e-6f);
    } else {
      // About 2 % of the pixels at or below black, 0.5 % at or above white (one bin either way).
      const float bin = (yMax - yMin) / 65535.0f;
      // Of 1500 pixels, 2 % are 30 and 0.5 % are 7.5, which gives the upper limits 30 and 8. The
      // lower limits leave room for pixels that share the bin of the point itself.
      int below = 0, above = 0;
      for (float v : ys) {
        below += v < b - bin;
        above += v > w + bin;
      }
      EXPECT_LE(below, 30);
      EXPECT_GE(below, 25);
      EXPECT_LE(above, 8);
      EXPECT_GE(above, 3);
    }
    // The values reported to the caller and those the final rendering works with must be the same.
    EXPECT_EQ(s.renderer->GetBlackPoint(), b);
    EXPECT_EQ(s.renderer->GetWhitePoint(), w);
  }
}

TEST(TmRenderer, FlatImageEndsPhase2Early) {
  // Without any range of luminance there is nothing to spread a table over, so phase 2 stops
  // before it computes exposure and points.
  Rig s(Flat(24, 16, 0.18f));
  s.renderer->Render();
  // The planes keep the input luminance, the points stay 0 and 1, the exposure its start value.
  EXPECT_FLOAT_EQ(s.YAt(5, 5), 0.18f);
  EXPECT_EQ(s.renderer->GetExposure(), 1.0f);
  EXPECT_EQ(s.renderer->GetBlackPoint(), 0.0f);
  EXPECT_EQ(s.renderer->GetWhitePoint(), 1.0f);
  // Started at -1 to show that both are written. They come back as 0, equal to the floor and
  // ceiling in Params, and not as the 0 and 1 used for rendering.
  float b = -1, w = -1;
  s.renderer->GetRequestedStats(&b, &w);
  EXPECT_EQ(b, 0.0f);
  EXPECT_EQ(w, 0.0f);
  // Rendered unscaled: the same grey everywhere, a mid tone.
  const std::vector<unsigned char> px = s.Pixels();
  // The loop runs over all channels of all pixels, so it checks that the picture is neutral as
  // well as even.
  for (unsigned char v : px) ASSERT_EQ(v, px[0]);
  EXPECT_GT(px[0], 60);
  EXPECT_LT(px[0], 160);
}

TEST(TmRenderer, AbortStopsAtTheNextPhase) {
  Rig s(Scene(32, 16));
  s.Scribble();
  // The flag is already set when Render starts, so not even the preparation may complete: its flag
  // stays up and the output keeps the scribble.
  bool abort = true, cancelled = false;
  s.renderer->Render(&abort, &cancelled);
  EXPECT_TRUE(cancelled);
  EXPECT_TRUE(s.renderer->IsPrepareNeeded());
  EXPECT_TRUE(s.AllScribbled());

  // The same renderer must recover from a cancelled run without new parameters, since the flags
  // still name the work that is due.
  abort = false;
  cancelled = false;
  s.renderer->Render(&abort, &cancelled);
  EXPECT_FALSE(cancelled);
  EXPECT_FALSE(s.AllScribbled());
  // Only the final rendering is due; an abort leaves the picture and the flag.
  cHermiteSpline hue;
  // A curve fresh from its constructor differs from the neutral one the renderer holds, so this
  // leaves just the final rendering to do.
  s.renderer->SetHueCurves(&hue, &hue, &hue);
  s.Scribble();
  abort = true;
  s.renderer->Render(&abort, &cancelled);
  EXPECT_TRUE(cancelled);
  EXPECT_TRUE(s.renderer->IsFinalNeeded());
  EXPECT_TRUE(s.AllScribbled());
}

TEST(TmRenderer, ContrastPositionAndLuminanceScale) {
  struct Case {
    bool follows;
    float strength, amount;
    bool applyExposure;
    float correction;
    float position, scaleOverExposure, plainScale;
  } cases[] = {
      {false, 73.0f, 200.0f, true, 0.0f, 1.5f, 1.0f, 0.0f},   // not capped without #3
      {true, 100.0f, 100.0f, true, 0.0f, 1.0f, 1.0f, 0.0f},   // capped at 1
      {true, 50.0f, 20.0f, true, 1.0f, 0.775f, 2.0f, 0.0f},   // 0.6 + 0.175; one stop up
      {true, 50.0f, 20.0f, false, 1.0f, 0.775f, 0.0f, 2.0f},  // exposure not applied: 2^1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    Params p;
    p.follows = c.follows;
    p.strength = c.strength;
    p.amount = c.amount;
    p.applyExposure = c.applyExposure;
    p.correction = c.correction;
    Rig s(Scene(16, 8), p);
    s.renderer->Render();
    EXPECT_FLOAT_EQ(s.renderer->GetLastContrastPosition(), c.position);
    cMatrix33 m;
    unsigned short* out;
    float *contrast, *hs, *hl;
    unsigned short* hh;
    float scale;
    // Fills the matrix and the scale and points the rest at the lookup tables, which the test
    // reads and does not free.
    s.renderer->PreprocessCurvesAndTransforms(m, out, contrast, hs, hl, hh, scale);
    if (c.applyExposure)
      EXPECT_FLOAT_EQ(scale, c.scaleOverExposure * s.renderer->GetExposure());
    else
      EXPECT_FLOAT_EQ(scale, c.plainScale);
    // No hue curves were set, so both tables show the neutral middle, 0.5 as a float and 32767 in
    // 16 bits.
    EXPECT_EQ(hs[1000], 0.5f);
    EXPECT_EQ(hh[1000], 32767);
    // The contrast curve must not fall anywhere, or a brighter pixel could come out darker than
    // its neighbour.
    for (int i = 1; i < 65536; ++i) ASSERT_LE(contrast[i - 1], contrast[i]);
  }
}

TEST(TmRenderer, NewOutputSpaceRebuildsItsTable) {
  Rig s(Scene(30, 12));
  s.renderer->Render();
  cBitmapBGR8 prophoto(30, 12, eColorSpaceID_ProPhotoRGB);
  s.renderer->SetOutput(&prophoto);
  // The tone mapping does not depend on the output's colour space, so a new output repeats the
  // final rendering alone. The picture must still equal one rendered to that space from the start.
  EXPECT_FALSE(s.renderer->IsPhase2Needed());
  s.renderer->Render();
  Rig direct(Scene(30, 12), Params(), 2, eColorSpaceID_ProPhotoRGB);
  direct.renderer->Render();
  for (int y = 0; y < 12; ++y)
    EXPECT_EQ(0, std::memcmp(prophoto.GetBGR8() + y * prophoto.GetStride(),
                             direct.output->GetBGR8() + y * direct.output->GetStride(), 90));
}

TEST(TmRenderer, SameBytesForEveryThreadCount) {
  Params p;
  p.wrap = true;
  p.boost = 1.2f;
  // Both scenes come from the same seed, so any difference can only come from the thread count.
  // The 67 rows do not divide evenly among 8 threads, which gives slices of unequal height.
  Rig one(Scene(131, 67, 4), p, 1), many(Scene(131, 67, 4), p, 8);
  one.renderer->Render();
  many.renderer->Render();
  EXPECT_EQ(one.Pixels(), many.Pixels());
  float b1, w1, b8, w8;
  one.renderer->GetRequestedStats(&b1, &w1);
  many.renderer->GetRequestedStats(&b8, &w8);
  // Compared without tolerance: the minimum, maximum and counts gathered per slice must combine to
  // the same points however the rows were shared out.
  EXPECT_EQ(b1, b8);
  EXPECT_EQ(w1, w8);
  // Fewer rows than threads: one slice a row, and every per-slice result still combined; the
  // planes of each phase agree too, not only the bytes written.
  Rig few(Scene(97, 5, 2), p, 1), rows(Scene(97, 5, 2), p, 32);
  few.renderer->Render();
  rows.renderer->Render();
  EXPECT_EQ(few.Pixels(), rows.Pixels());
  // A floating-point sum depends on the order of its terms, so equal means require that the way
  // values are grouped does not change with the number of threads.
  EXPECT_EQ(few.renderer->GetMeanBase(), rows.renderer->GetMeanBase());
  EXPECT_EQ(few.renderer->GetMeanAbsDetail(), rows.renderer->GetMeanAbsDetail());
  EXPECT_EQ(few.renderer->GetDetailMin(), rows.renderer->GetDetailMin());
  EXPECT_EQ(few.renderer->GetDetailMax(), rows.renderer->GetDetailMax());
  EXPECT_EQ(0, std::memcmp(few.renderer->GetDetailPlane(), rows.renderer->GetDetailPlane(), 97 * 5 * sizeof(float)));
  // Each row is compared on its own over 97 pixels of seven 16-bit values, which leaves out
  // whatever may follow them in the scanline.
  for (int y = 0; y < 5; ++y)
    EXPECT_EQ(0, std::memcmp(few.renderer->GetYHMVPlanes()->GetScanline(y), rows.renderer->GetYHMVPlanes()->GetScanline(y),
                             97 * 7 * sizeof(unsigned short)));
}

}  // namespace
