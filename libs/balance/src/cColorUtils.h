// Conversions of single colours (not bitmaps): chromaticity forms of XYZ, linear RGB of a colour
// space to and from XYZ and the connection space, RGB and HSB, and the sRGB and ProPhoto transfer
// curves with fixed matrices between encoded sRGB, encoded ProPhoto and the connection space.
//
// Colours go in as floats and come out through float references, in the order of the function's
// name, except the luminance-first xyY inputs (Y, x, y). Arithmetic is single precision; only the
// transfer curves' powers are evaluated in double. Nothing is kept between calls.
#pragma once

#include "cColorSpace.h"
#include "cMatrix.h"

namespace TmEngine {

class cColorUtils {
 public:
  // ---- Chromaticity (no colour space) ----
  // Luminance first: X = Y x / y, Z = (1 - y - x) Y / y.
  static void xyYToXYZ(float pY, float px, float py, float& pXo, float& pYo, float& pZo);
  static void xyToXYZ(float px, float py, float& pX, float& pY, float& pZ);
  static cVector3 xyToXYZ(cVector2 pxy);
  static void XYZToxyz(float pX, float pY, float pZ, float& px, float& py, float& pz);
  static void XYZToxyY(float pX, float pY, float pZ, float& px, float& py, float& pYo);
  // Black (0, 0, 0) has no chromaticity: the results are then not numbers.
  static void XYZToxy(float pX, float pY, float pZ, float& px, float& py);
  static cVector2 XYZToxy(cVector3 pXYZ);

  // ---- With a colour space (never null: a null one raises cArgumentNullException) ----
  static void RGBLinearToXYZ(const cColorSpace* pColorSpace, float pR, float pG, float pB, float& pX, float& pY,
                             float& pZ);
  static void RGBLinearToxy(const cColorSpace* pColorSpace, float pR, float pG, float pB, float& px, float& py);
  static void RGBLinearToPCS(const cColorSpace* pColorSpace, float pR, float pG, float pB, float& pX, float& pY,
                             float& pZ);
  // The results are clamped to 0..1; true when none needed it.
  static bool xyYToRGBLinear(const cColorSpace* pColorSpace, float pY, float px, float py, float& pR, float& pG,
                             float& pB);
  // Negative components become 0, then the largest is scaled to 1; true when none was negative
  // (the chromaticity lies inside the triangle of the space's primaries).
  static bool xyToRGBLinear(const cColorSpace* pColorSpace, float px, float py, float& pR, float& pG, float& pB);
  static bool UprimeVprimeToRGBLinear(const cColorSpace* pColorSpace, float pUprime, float pVprime, float& pR,
                                      float& pG, float& pB);
  // Through the connection space; clamped to 0..1, true when no component needed it.
  static bool RGBLinearToRGBLinear(const cColorSpace* pSrcColorSpace, const cColorSpace* pDstColorSpace, float pR,
                                   float pG, float pB, float& pRo, float& pGo, float& pBo);

  // ---- HSB: hue in degrees [0, 360), saturation and brightness in 0..1 ----
  static void RGBToHSB(float pR, float pG, float pB, float& pH, float& pS, float& pBr);
  static cVector3 RGBToHSB(cVector3 pRGB);
  static void HSBToRGB(float pH, float pS, float pBr, float& pR, float& pG, float& pB);
  static cVector3 HSBToRGB(cVector3 pHSB);

  // ---- Transfer curves, each value on its own, no clamping ----
  static void sRGBToLinear(float pR, float pG, float pB, float& pRo, float& pGo, float& pBo);
  static void sRGBFromLinear(float pR, float pG, float pB, float& pRo, float& pGo, float& pBo);
  // A pure 1.8 power law, with no linear part near black.
  static void ProPhotoToLinear(float pR, float pG, float pB, float& pRo, float& pGo, float& pBo);
  static void ProPhotoFromLinear(float pR, float pG, float pB, float& pRo, float& pGo, float& pBo);

  // ---- Fixed conversions between encoded values and the connection space ----
  static void sRGBToProPhoto(float pR, float pG, float pB, float& pRo, float& pGo, float& pBo);
  static void ProPhotoTosRGB(float pR, float pG, float pB, float& pRo, float& pGo, float& pBo);  // clips
  static void sRGBToPCS(float pR, float pG, float pB, float& pX, float& pY, float& pZ);
  static cVector3 sRGBToPCS(cVector3 pRGB);
  static void sRGBFromPCS(float pX, float pY, float pZ, float& pR, float& pG, float& pB);
  static cVector3 sRGBFromPCS(cVector3 pXYZ);
  static void ProPhotoToPCS(float pR, float pG, float pB, float& pX, float& pY, float& pZ);
  static cVector3 ProPhotoToPCS(cVector3 pRGB);
  static void ProPhotoFromPCS(float pX, float pY, float pZ, float& pR, float& pG, float& pB);
  static cVector3 ProPhotoFromPCS(cVector3 pXYZ);

 private:
  cColorUtils() = delete;
};

}  // namespace TmEngine
