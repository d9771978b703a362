// Single-colour conversions: chromaticity forms, colour-space matrices, HSB, transfer curves and
// the fixed sRGB / ProPhoto / connection-space matrices.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "TmEngine.h"
#include "balance_test_support.h"

namespace {

using namespace TmEngine;

// Three floats with no fixed meaning, so the same aggregate holds XYZ, RGB or HSB expectations and
// can be written as a braced list.
struct Triple {
  float a, b, c;
};

// Each component is checked separately against the same absolute tolerance, so one failure does
// not hide the others. A tolerance of 0 demands equality.
void ExpectNear3(float a, float b, float c, Triple e, float tol, const char* what) {
  EXPECT_NEAR(a, e.a, tol) << what;
  EXPECT_NEAR(b, e.b, tol) << what;
  EXPECT_NEAR(c, e.c, tol) << what;
}

TEST(ColorUtils, ChromaticityForms) {
  float X, Y, Z;
  // With Y taken as 1, X = x / y = 0.34567 / 0.3585 = 0.964212 and Z = (1 - x - y) / y = 0.29583 /
  // 0.3585 = 0.825188.
  cColorUtils::xyToXYZ(0.34567f, 0.3585f, X, Y, Z);
  ExpectNear3(X, Y, Z, {0.964212f, 1.0f, 0.825188f}, 2e-6f, "PCS white");
  const cVector3 v = cColorUtils::xyToXYZ(cVector2(0.34567f, 0.3585f));
  EXPECT_EQ(v, cVector3(X, Y, Z));
  // Luminance first: 2 gives twice the white; the name's order (x first) gives another colour.
  float X2, Y2, Z2;
  // Doubling the luminance doubles X and Z too, so the tolerance is doubled along with the
  // expected values.
  cColorUtils::xyYToXYZ(2.0f, 0.34567f, 0.3585f, X2, Y2, Z2);
  ExpectNear3(X2, Y2, Z2, {2 * X, 2.0f, 2 * Z}, 4e-6f, "twice");
  // Here 0.34567 is taken as the luminance, so Y2 ends up about 1.65 away from 2.
  cColorUtils::xyYToXYZ(0.34567f, 0.3585f, 2.0f, X2, Y2, Z2);
  EXPECT_GT(std::fabs(Y2 - 2.0f), 0.5f);

  float x, y, z, Yo;
  // The luminance must come back as it went in. The exact comparison with 3 also holds only if
  // xyToXYZ produced a Y of exactly 1.
  cColorUtils::XYZToxyY(X, 3.0f * Y, Z, x, y, Yo);
  EXPECT_EQ(Yo, 3.0f);
  cColorUtils::XYZToxyz(X, Y, Z, x, y, z);
  EXPECT_NEAR(x, 0.34567f, 1e-6f);
  EXPECT_NEAR(y, 0.3585f, 1e-6f);
  EXPECT_NEAR(x + y + z, 1.0f, 1e-6f);
  const cVector2 xy = cColorUtils::XYZToxy(cVector3(X, Y, Z));
  EXPECT_NEAR(xy.x, 0.34567f, 1e-6f);
  EXPECT_NEAR(xy.y, 0.3585f, 1e-6f);
  // The sum runs (Z + Y) + X, the order the colour spaces built from colorants rely on: here the
  // two small terms only count when added to each other first.
  const float tiny = 3e-8f;
  // Floats just above 1 are about 1.19e-7 apart. Adding 3e-8 to 1 is under half that spacing and
  // rounds away, but 3e-8 + 3e-8 = 6e-8 is just over half and moves the sum to the next float.
  const cVector2 order = cColorUtils::XYZToxy(cVector3(1.0f, tiny, tiny));
  EXPECT_EQ(order.x, 1.0f / ((tiny + tiny) + 1.0f));
  EXPECT_NE(order.x, 1.0f);
  // Black has no chromaticity and nothing guards the division.
  cColorUtils::XYZToxy(0.0f, 0.0f, 0.0f, x, y);
  EXPECT_TRUE(std::isnan(x) && std::isnan(y));
}

TEST(ColorUtils, HueSaturationBrightness) {
  struct Case {
    // Hue is in degrees; saturation is (max - min) / max and brightness is max. For {0.2, 0.4,
    // 0.1}, saturation is 0.3 / 0.4 = 0.75 and hue is 120 + 60 * (0.1 - 0.2) / 0.3 = 100. Greys
    // and black must give hue and saturation 0 rather than a division by zero, and an input of 2
    // yields brightness 1.
    Triple rgb, hsb;
  } cases[] = {
      {{1, 0, 0}, {0, 1, 1}},       {{0, 1, 0}, {120, 1, 1}},     {{0, 0, 1}, {240, 1, 1}},
      {{1, 0, 0.5f}, {330, 1, 1}},  {{1, 1, 0}, {60, 1, 1}},      {{0.5f, 0.5f, 0.5f}, {0, 0, 0.5f}},
      {{0, 0, 0}, {0, 0, 0}},       {{2, 0, 0}, {0, 1, 1}},       {{0.2f, 0.4f, 0.1f}, {100, 0.75f, 0.4f}},
  };
  for (const Case& c : cases) {
    float h, s, b;
    cColorUtils::RGBToHSB(c.rgb.a, c.rgb.b, c.rgb.c, h, s, b);
    ExpectNear3(h, s, b, c.hsb, 2e-5f, "RGBToHSB");
    const cVector3 v = cColorUtils::RGBToHSB(cVector3(c.rgb.a, c.rgb.b, c.rgb.c));
    EXPECT_EQ(v, cVector3(h, s, b));
  }
  struct Back {
    // Hue wraps over any number of turns here: -30 and -390 both act as 330, and 720 acts as 0.
    // With saturation 0 the hue has no effect. In the last row saturation and brightness of 2
    // count as 1, and hue 10 is 10 / 60 of the way from red to yellow, hence green 1/6.
    Triple hsb, rgb;
  } back[] = {
      {{120, 1, 1}, {0, 1, 0}},      {{330, 1, 1}, {1, 0, 0.5f}},    {{-30, 1, 1}, {1, 0, 0.5f}},
      {{-390, 1, 1}, {1, 0, 0.5f}},  {{720, 1, 1}, {1, 0, 0}},       {{77, 0, 0.3f}, {0.3f, 0.3f, 0.3f}},
      {{200, 0, 0.6f}, {0.6f, 0.6f, 0.6f}}, {{100, 0.75f, 0.4f}, {0.2f, 0.4f, 0.1f}}, {{10, 2, 2}, {1, 1.0f / 6, 0}},
  };
  for (const Back& c : back) {
    float r, g, b;
    cColorUtils::HSBToRGB(c.hsb.a, c.hsb.b, c.hsb.c, r, g, b);
    ExpectNear3(r, g, b, c.rgb, 2e-5f, "HSBToRGB");
    EXPECT_EQ(cColorUtils::HSBToRGB(cVector3(c.hsb.a, c.hsb.b, c.hsb.c)), cVector3(r, g, b));
  }
}

TEST(ColorUtils, TransferCurves) {
  struct Case {
    // The inputs are passed by value and the outputs by reference, so a caller may use the same
    // variables for both.
    void (*fn)(float, float, float, float&, float&, float&);
    float in, out;
    float tol;
  } cases[] = {
      {cColorUtils::sRGBToLinear, 0.04045f, 0.0031308f, 1e-7f},  // linear branch at the boundary
      {cColorUtils::sRGBFromLinear, 0.0031308f, 0.04045f, 1e-6f},
      {cColorUtils::sRGBToLinear, 0.5f, 0.214041f, 1e-6f},
      {cColorUtils::sRGBFromLinear, 0.5f, 0.735357f, 1e-6f},
      {cColorUtils::sRGBToLinear, 1.0f, 1.0f, 1e-6f},
      {cColorUtils::sRGBFromLinear, 1.0f, 1.0f, 1e-6f},
      {cColorUtils::sRGBToLinear, 0.0f, 0.0f, 0.0f},
      {cColorUtils::ProPhotoToLinear, 0.5f, 0.287175f, 1e-6f},
      {cColorUtils::ProPhotoFromLinear, 0.5f, 0.680395f, 1e-6f},
      {cColorUtils::ProPhotoToLinear, 0.001f, 3.98107e-6f, 1e-10f},  // no linear toe
  };
  for (const Case& c : cases) {
    float a, b, d;
    // The first and third channels get the same input and must agree exactly, with a different
    // value between them, which shows that the channels do not influence each other.
    c.fn(c.in, 0.25f, c.in, a, b, d);
    EXPECT_NEAR(a, c.out, c.tol) << c.in;
    EXPECT_EQ(a, d);
  }
}

TEST(ColorUtils, FixedMatricesAgreeWithTheColourSpaces) {
  std::unique_ptr<cColorSpace> srgb(new cColorSpace_sRGB()), prophoto(new cColorSpace_ProPhotoRGB());
  balance_test::Rng rng(3);
  for (int i = 0; i < 50; ++i) {
    const float r = rng.Uniform(0, 1), g = rng.Uniform(0, 1), b = rng.Uniform(0, 1);
    float lr, lg, lb, X, Y, Z, X2, Y2, Z2;
    // sRGBToPCS takes encoded values, while RGBLinearToPCS expects linear light, so the second
    // path has to decode first.
    cColorUtils::sRGBToLinear(r, g, b, lr, lg, lb);
    cColorUtils::sRGBToPCS(r, g, b, X, Y, Z);
    cColorUtils::RGBLinearToPCS(srgb.get(), lr, lg, lb, X2, Y2, Z2);
    ExpectNear3(X, Y, Z, {X2, Y2, Z2}, 2e-4f, "sRGB to PCS");
    // sRGB -> ProPhoto with the fixed matrix and through the spaces.
    float pr, pg, pb, qr, qg, qb;
    cColorUtils::sRGBToProPhoto(r, g, b, pr, pg, pb);
    cColorUtils::RGBLinearToRGBLinear(srgb.get(), prophoto.get(), lr, lg, lb, qr, qg, qb);
    // The conversion between spaces returns linear light, which must be encoded before it can be
    // compared with sRGBToProPhoto. Writing the results over the inputs works because the inputs
    // are passed by value.
    cColorUtils::ProPhotoFromLinear(qr, qg, qb, qr, qg, qb);
    ExpectNear3(pr, pg, pb, {qr, qg, qb}, 5e-4f, "sRGB to ProPhoto");
    // And back: the round trips return the colour.
    float br, bg, bb;
    cColorUtils::ProPhotoTosRGB(pr, pg, pb, br, bg, bb);
    ExpectNear3(br, bg, bb, {r, g, b}, 2e-4f, "ProPhoto to sRGB");
    cColorUtils::sRGBFromPCS(X, Y, Z, br, bg, bb);
    ExpectNear3(br, bg, bb, {r, g, b}, 2e-4f, "sRGB from PCS");
    cColorUtils::ProPhotoToPCS(pr, pg, pb, X2, Y2, Z2);
    ExpectNear3(X2, Y2, Z2, {X, Y, Z}, 3e-4f, "ProPhoto to PCS");
    // This starts from X2, Y2, Z2, which came from the ProPhoto triple itself, so the difference
    // between the two routes to the connection space does not enter this round trip.
    cColorUtils::ProPhotoFromPCS(X2, Y2, Z2, qr, qg, qb);
    ExpectNear3(qr, qg, qb, {pr, pg, pb}, 2e-4f, "ProPhoto from PCS");
    EXPECT_EQ(cColorUtils::ProPhotoFromPCS(cVector3(X2, Y2, Z2)), cVector3(qr, qg, qb));
    EXPECT_EQ(cColorUtils::sRGBToPCS(cVector3(r, g, b)), cVector3(X, Y, Z));
  }
  // White of sRGB lands on the connection-space white.
  float X, Y, Z;
  // Encoded 1 is also linear 1, so each output is the sum of one matrix row.
  cColorUtils::sRGBToPCS(1, 1, 1, X, Y, Z);
  ExpectNear3(X, Y, Z, {0.964212f, 1.0f, 0.825188f}, 2e-4f, "white");
  // A saturated ProPhoto green lies outside sRGB: clipped one way, kept negative the other.
  float r, g, b;
  cColorUtils::ProPhotoTosRGB(0.1f, 0.9f, 0.1f, r, g, b);
  EXPECT_EQ(r, 0.0f);
  EXPECT_GE(g, 0.0f);
  EXPECT_LE(g, 1.0f);
  // The same colour taken through the connection space must keep its negative red, since
  // sRGBFromPCS does not clamp it as ProPhotoTosRGB does.
  cColorUtils::ProPhotoToPCS(0.1f, 0.9f, 0.1f, X, Y, Z);
  cColorUtils::sRGBFromPCS(X, Y, Z, r, g, b);
  EXPECT_LT(r, 0.0f);
  // Values above 1 must pass through this direction without being cut to 1.
  cColorUtils::sRGBToProPhoto(1.2f, 1.2f, 1.2f, r, g, b);
  EXPECT_GT(r, 1.0f);
}

TEST(ColorUtils, ChromaticityToRGBOfASpace) {
  std::unique_ptr<cColorSpace> srgb(new cColorSpace_sRGB());
  const cVector2 white = srgb->GetWhitePoint();
  float r, g, b;
  EXPECT_TRUE(cColorUtils::xyToRGBLinear(srgb.get(), white.x, white.y, r, g, b));
  ExpectNear3(r, g, b, {1, 1, 1}, 1e-4f, "own white");
  // A spectral green far outside the sRGB triangle: negative red and blue become 0, green 1.
  EXPECT_FALSE(cColorUtils::xyToRGBLinear(srgb.get(), 0.1f, 0.8f, r, g, b));
  ExpectNear3(r, g, b, {0, 1, 0}, 0.0f, "outside");
  // u'v' near D65: x = 0.312645, y = 0.328978, close to the sRGB white.
  float ur, ug, ub, xr, xg, xb;
  // The expected chromaticity follows from x = 9u' / (6u' - 16v' + 12) = 1.7802 / 5.694 and y =
  // 4v' / (6u' - 16v' + 12) = 1.8732 / 5.694.
  EXPECT_TRUE(cColorUtils::UprimeVprimeToRGBLinear(srgb.get(), 0.1978f, 0.4683f, ur, ug, ub));
  cColorUtils::xyToRGBLinear(srgb.get(), 0.312645f, 0.328978f, xr, xg, xb);
  ExpectNear3(ur, ug, ub, {xr, xg, xb}, 1e-4f, "u'v'");
  ExpectNear3(ur, ug, ub, {1, 1, 1}, 3e-3f, "near white");

  // xy and luminance to RGB: clamped, true only when nothing needed it.
  float X, Y, Z, x, y;
  // Only Y is needed from this call. Together with x and y from the next one it describes the
  // colour completely, so the conversion back must return the starting RGB.
  cColorUtils::RGBLinearToXYZ(srgb.get(), 0.2f, 0.5f, 0.3f, X, Y, Z);
  cColorUtils::RGBLinearToxy(srgb.get(), 0.2f, 0.5f, 0.3f, x, y);
  EXPECT_TRUE(cColorUtils::xyYToRGBLinear(srgb.get(), Y, x, y, r, g, b));
  ExpectNear3(r, g, b, {0.2f, 0.5f, 0.3f}, 1e-4f, "round trip");
  // Three times the luminance scales the colour to {0.6, 1.5, 0.9}. Only green exceeds 1, and
  // clamping that one channel is enough to make the result false.
  EXPECT_FALSE(cColorUtils::xyYToRGBLinear(srgb.get(), 3 * Y, x, y, r, g, b));
  EXPECT_EQ(g, 1.0f);
  EXPECT_FALSE(cColorUtils::xyYToRGBLinear(srgb.get(), 1.0f, 0.1f, 0.8f, r, g, b));
  EXPECT_EQ(r, 0.0f);
  // Going from a space to itself, the matrices to and from the connection space cancel up to
  // rounding.
  EXPECT_TRUE(cColorUtils::RGBLinearToRGBLinear(srgb.get(), srgb.get(), 0.25f, 0.5f, 0.75f, r, g, b));
  ExpectNear3(r, g, b, {0.25f, 0.5f, 0.75f}, 1e-5f, "same space");

  EXPECT_TM_THROW(cColorUtils::RGBLinearToXYZ(nullptr, 0, 0, 0, X, Y, Z), cArgumentNullException,
                  "Argument pColorSpace cannot be null.");
  EXPECT_TM_THROW(cColorUtils::RGBLinearToRGBLinear(srgb.get(), nullptr, 0, 0, 0, r, g, b), cArgumentNullException,
                  "Argument pDstColorSpace cannot be null.");
}

}  // namespace
