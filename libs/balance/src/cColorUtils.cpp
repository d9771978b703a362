/*
 * Converts single colours with chromaticity formulas, hue arithmetic, 3x3 matrices and per-channel
 * curves. The matrices hold for linear values only, so encoded input is decoded before a matrix is
 * applied and output is encoded after it. Functions that take a colour space read its matrices and
 * leave its curves alone; the encoded sRGB and ProPhoto conversions use the constants below
 * instead. The vector overloads forward to the float forms, so a change there reaches both.
 */
#include "cColorUtils.h"

#include <cmath>

#include "cException.h"
#include "cTransfer.h"

namespace TmEngine {

namespace {

// Linear sRGB <-> linear ProPhoto (with the D65 <-> D50 adaptation), and both to and from the
// connection space (D50).
const cMatrix33 kSRGBToProPhoto(0.529287517f, 0.330128074f, 0.140584111f, 0.098358348f, 0.873475552f,
                                0.0281657763f, 0.0168787539f, 0.117671989f, 0.865449548f);
// Each row sums to 1, as in the matrix above, so linear white (1, 1, 1) stays white; an edited
// coefficient that breaks the sum tints greys.
const cMatrix33 kProPhotoToSRGB(2.03431463f, -0.727536261f, -0.306778044f, -0.228799433f, 1.23171878f,
                                -0.00291957497f, -0.00856598187f, -0.153283283f, 1.16184914f);
// The rows sum to 0.964212, 1 and 0.825188, the D50 white of the connection space, so sRGB white
// lands exactly on that white. Its inverse follows and has to change with it.
const cMatrix33 kSRGBToPCS(0.436021894f, 0.385108888f, 0.143081203f, 0.222475201f, 0.716906607f, 0.0606182218f,
                           0.0139281303f, 0.097101517f, 0.714158595f);
const cMatrix33 kPCSToSRGB(3.13431191f, -1.61723304f, -0.490685791f, -0.978743792f, 1.91611397f, 0.0334497988f,
                           0.0719481781f, -0.228986397f, 1.40527105f);
// Same white as the sRGB matrix: the rows sum to 0.964212, 1 and 0.825188. Nearly all of Z comes
// from the blue channel.
const cMatrix33 kProPhotoToPCS(0.797667325f, 0.135192201f, 0.0313525312f, 0.28803739f, 0.711876929f,
                               0.000085662643f, -0.0000000323564997f, 0.0000000126222996f, 0.82518822f);
const cMatrix33 kPCSToProPhoto(1.34595597f, -0.255609989f, -0.0511122607f, -0.544596672f, 1.50816095f,
                               0.0205350593f, 0.0000000611066966f, -0.0000000330920003f, 1.21184504f);

// Has to run before the space is dereferenced. The exception records this helper as its site,
// because TM_THROW takes the line and signature of the function it expands in.
void CheckSpace(const cColorSpace* pColorSpace) {
  if (pColorSpace == nullptr) TM_THROW(cArgumentNullException, "Argument pColorSpace cannot be null.");
}

// The inputs are copies and the product is complete before the first write, so a caller may pass
// the same variables as input and output, as sRGBToProPhoto does.
void Apply(const cMatrix33& pM, float pA, float pB, float pC, float& pX, float& pY, float& pZ) {
  const cVector3 v = pM * cVector3(pA, pB, pC);
  pX = v.x;
  pY = v.y;
  pZ = v.z;
}

// Clamps to 0..1; true when the value was already inside.
bool Clamp01(float& pV) {
  // Not-a-number fails both comparisons, so it passes through unchanged and counts as inside.
  if (pV < 0.0f) {
    pV = 0.0f;
    return false;
  }
  if (pV > 1.0f) {
    pV = 1.0f;
    return false;
  }
  return true;
}

// The three clamps run before the results are combined; writing the calls inside the && would stop
// at the first false and leave later channels unclamped.
bool Clamp3(float& pR, float& pG, float& pB) {
  const bool r = Clamp01(pR);
  const bool g = Clamp01(pG);
  const bool b = Clamp01(pB);
  return r && g && b;
}

// pV must not be negative: with the fractional exponents used here std::pow then returns
// not-a-number.
float Power(float pV, double pExponent) { return static_cast<float>(std::pow(static_cast<double>(pV), pExponent)); }

// The engine's sRGB curves, shared with the sRGB colour space.
float SRGBToLinear1(float pV) {
  cTransfer_sRGBToLinear t;
  return t.Function(pV);
}
float SRGBFromLinear1(float pV) {
  cTransferLinearTo_sRGB t;
  return t.Function(pV);
}
float ProPhotoToLinear1(float pV) { return Power(pV, 1.8); }
// The exponent is 1/1.8 rounded to single precision and then widened, so it undoes the decoding
// curve only to about float accuracy.
float ProPhotoFromLinear1(float pV) { return Power(pV, static_cast<double>(0.555555582f)); }

}  // namespace

// ---- Chromaticity ----

void cColorUtils::xyYToXYZ(float pY, float px, float py, float& pXo, float& pYo, float& pZo) {
  // py must not be 0, since both X and Z divide by it. For Y = 1, x = 0.3127, y = 0.329 this gives
  // X = 0.9505 and Z = 1.0891.
  pXo = pY * px / py;
  pYo = pY;
  pZo = (1.0f - py - px) * pY / py;
}

void cColorUtils::xyToXYZ(float px, float py, float& pX, float& pY, float& pZ) { xyYToXYZ(1.0f, px, py, pX, pY, pZ); }

cVector3 cColorUtils::xyToXYZ(cVector2 pxy) {
  cVector3 v;
  xyToXYZ(pxy.x, pxy.y, v.x, v.y, v.z);
  return v;
}

void cColorUtils::XYZToxyz(float pX, float pY, float pZ, float& px, float& py, float& pz) {
  // Multiplies by one rounded reciprocal where XYZToxyY divides each component, so the last bits
  // of x and y can differ between the two.
  const float s = 1.0f / (pX + pY + pZ);
  px = pX * s;
  py = pY * s;
  pz = pZ * s;
}

void cColorUtils::XYZToxyY(float pX, float pY, float pZ, float& px, float& py, float& pYo) {
  // Summed as (Z + Y) + X: the colour spaces built from colorants take their chromaticities
  // from here and rely on this order.
  const float sum = (pZ + pY) + pX;
  px = pX / sum;
  py = pY / sum;
  pYo = pY;
}

void cColorUtils::XYZToxy(float pX, float pY, float pZ, float& px, float& py) {
  float luminance;
  XYZToxyY(pX, pY, pZ, px, py, luminance);
}

cVector2 cColorUtils::XYZToxy(cVector3 pXYZ) {
  cVector2 v;
  XYZToxy(pXYZ.x, pXYZ.y, pXYZ.z, v.x, v.y);
  return v;
}

// ---- With a colour space ----

void cColorUtils::RGBLinearToXYZ(const cColorSpace* pColorSpace, float pR, float pG, float pB, float& pX, float& pY,
                                 float& pZ) {
  CheckSpace(pColorSpace);
  // This XYZ is relative to the space's own white; RGBLinearToPCS gives the D50-adapted values.
  Apply(pColorSpace->GetToXYZTransform(), pR, pG, pB, pX, pY, pZ);
}

void cColorUtils::RGBLinearToxy(const cColorSpace* pColorSpace, float pR, float pG, float pB, float& px, float& py) {
  float X, Y, Z;
  RGBLinearToXYZ(pColorSpace, pR, pG, pB, X, Y, Z);
  XYZToxy(X, Y, Z, px, py);
}

void cColorUtils::RGBLinearToPCS(const cColorSpace* pColorSpace, float pR, float pG, float pB, float& pX, float& pY,
                                 float& pZ) {
  CheckSpace(pColorSpace);
  Apply(pColorSpace->GetToPCSTransform(), pR, pG, pB, pX, pY, pZ);
}

bool cColorUtils::xyYToRGBLinear(const cColorSpace* pColorSpace, float pY, float px, float py, float& pR, float& pG,
                                 float& pB) {
  CheckSpace(pColorSpace);
  float X, Y, Z;
  xyYToXYZ(pY, px, py, X, Y, Z);
  Apply(pColorSpace->GetFromXYZTransform(), X, Y, Z, pR, pG, pB);
  return Clamp3(pR, pG, pB);
}

bool cColorUtils::xyToRGBLinear(const cColorSpace* pColorSpace, float px, float py, float& pR, float& pG, float& pB) {
  // Luminance is fixed at 1 because only the ratios of the channels matter: the scaling at the end
  // removes the absolute level.
  CheckSpace(pColorSpace);
  const float X = px / py;
  const float Z = (1.0f - py - px) / py;
  Apply(pColorSpace->GetFromXYZTransform(), X, 1.0f, Z, pR, pG, pB);
  // Clamp3 would not do here: cutting values above 1 before scaling would change the ratios. For
  // example (-0.2, 0.5, 2) becomes (0, 0.5, 2), then (0, 0.25, 1), and the result is false.
  bool inside = true;
  for (float* c : {&pR, &pG, &pB}) {
    if (*c < 0.0f) {
      *c = 0.0f;
      inside = false;
    }
  }
  float m = pR > pG ? pR : pG;
  if (pB > m) m = pB;
  // Guards the division when no channel is left above 0; the result then stays black.
  if (m != 0.0f) {
    const float k = 1.0f / m;
    pR *= k;
    pG *= k;
    pB *= k;
  }
  return inside;
}

bool cColorUtils::UprimeVprimeToRGBLinear(const cColorSpace* pColorSpace, float pUprime, float pVprime, float& pR,
                                          float& pG, float& pB) {
  // Both coordinates share this divisor. For u' = 0.1978, v' = 0.4683 it is 5.694, giving x =
  // 0.3126 and y = 0.3290.
  const float d = 6.0f * pUprime - 16.0f * pVprime + 12.0f;
  return xyToRGBLinear(pColorSpace, 9.0f * pUprime / d, 4.0f * pVprime / d, pR, pG, pB);
}

bool cColorUtils::RGBLinearToRGBLinear(const cColorSpace* pSrcColorSpace, const cColorSpace* pDstColorSpace, float pR,
                                       float pG, float pB, float& pRo, float& pGo, float& pBo) {
  if (pSrcColorSpace == nullptr) TM_THROW(cArgumentNullException, "Argument pSrcColorSpace cannot be null.");
  if (pDstColorSpace == nullptr) TM_THROW(cArgumentNullException, "Argument pDstColorSpace cannot be null.");
  // The right-hand factor acts first: source to connection space, then to the destination. Both
  // matrices are adapted to D50, so white maps to white even when the two spaces have different
  // white points.
  const cMatrix33 c = pDstColorSpace->GetFromPCSTransform() * pSrcColorSpace->GetToPCSTransform();
  Apply(c, pR, pG, pB, pRo, pGo, pBo);
  return Clamp3(pRo, pGo, pBo);
}

// ---- HSB ----

void cColorUtils::RGBToHSB(float pR, float pG, float pB, float& pH, float& pS, float& pBr) {
  Clamp01(pR);
  Clamp01(pG);
  Clamp01(pB);
  float mx = pR > pG ? pR : pG;
  if (pB > mx) mx = pB;
  float mn = pR < pG ? pR : pG;
  if (pB < mn) mn = pB;
  // Greys have no hue; 0 is reported, and the divisions by mx - mn below are avoided.
  if (mx == mn) {
    pH = 0.0f;
  } else if (mx == pR) {
    // Hue is measured from red, so a colour leaning to blue comes out negative and is wrapped: (1,
    // 0, 0.5) gives -30, then 330.
    pH = 60.0f * (pG - pB) / (mx - mn);
    if (pG < pB) pH += 360.0f;
  } else if (mx == pG) {
    pH = 60.0f * (pB - pR) / (mx - mn) + 120.0f;
  } else {
    pH = 60.0f * (pR - pG) / (mx - mn) + 240.0f;
  }
  // Black would divide by zero, so its saturation is set to 0.
  pS = mx == 0.0f ? 0.0f : 1.0f - mn / mx;
  pBr = mx;
}

cVector3 cColorUtils::RGBToHSB(cVector3 pRGB) {
  cVector3 v;
  RGBToHSB(pRGB.x, pRGB.y, pRGB.z, v.x, v.y, v.z);
  return v;
}

void cColorUtils::HSBToRGB(float pH, float pS, float pBr, float& pR, float& pG, float& pB) {
  // Euclidean: -30 and -390 both become 330.
  pH -= 360.0f * std::floor(pH / 360.0f);
  if (!(pH < 360.0f)) pH = 0.0f;  // rounding can land exactly on 360, and not-a-number stays 0
  Clamp01(pS);
  Clamp01(pBr);
  // Multiplies by 1/60, turning degrees into sixths of the colour circle.
  const float h = pH * 0.0166666675f;
  const float fi = std::floor(h);
  const float f = h - fi;
  // Just below 360 the product can round up to 6; the remainder sends it to sector 0 with f = 0,
  // which is red as expected.
  int sector = static_cast<int>(fi) % 6;
  if (sector < 0) sector += 6;
  // p is the lowest channel, q falls across the sector and t rises. For hue 210, saturation 0.5,
  // brightness 0.8: sector 3, f = 0.5, p = 0.4, q = 0.6, so the result is (0.4, 0.6, 0.8).
  const float p = (1.0f - pS) * pBr;
  const float q = (1.0f - f * pS) * pBr;
  const float t = (1.0f - (1.0f - f) * pS) * pBr;
  switch (sector) {
    case 0: pR = pBr; pG = t; pB = p; break;
    case 1: pR = q; pG = pBr; pB = p; break;
    case 2: pR = p; pG = pBr; pB = t; break;
    case 3: pR = p; pG = q; pB = pBr; break;
    case 4: pR = t; pG = p; pB = pBr; break;
    default: pR = pBr; pG = p; pB = q; break;
  }
  Clamp3(pR, pG, pB);
}

cVector3 cColorUtils::HSBToRGB(cVector3 pHSB) {
  cVector3 v;
  HSBToRGB(pHSB.x, pHSB.y, pHSB.z, v.x, v.y, v.z);
  return v;
}

// ---- Transfer curves ----

void cColorUtils::sRGBToLinear(float pR, float pG, float pB, float& pRo, float& pGo, float& pBo) {
  pRo = SRGBToLinear1(pR);
  pGo = SRGBToLinear1(pG);
  pBo = SRGBToLinear1(pB);
}

void cColorUtils::sRGBFromLinear(float pR, float pG, float pB, float& pRo, float& pGo, float& pBo) {
  pRo = SRGBFromLinear1(pR);
  pGo = SRGBFromLinear1(pG);
  pBo = SRGBFromLinear1(pB);
}

void cColorUtils::ProPhotoToLinear(float pR, float pG, float pB, float& pRo, float& pGo, float& pBo) {
  pRo = ProPhotoToLinear1(pR);
  pGo = ProPhotoToLinear1(pG);
  pBo = ProPhotoToLinear1(pB);
}

void cColorUtils::ProPhotoFromLinear(float pR, float pG, float pB, float& pRo, float& pGo, float& pBo) {
  pRo = ProPhotoFromLinear1(pR);
  pGo = ProPhotoFromLinear1(pG);
  pBo = ProPhotoFromLinear1(pB);
}

// ---- Fixed conversions ----

void cColorUtils::sRGBToProPhoto(float pR, float pG, float pB, float& pRo, float& pGo, float& pBo) {
  float r, g, b;
  sRGBToLinear(pR, pG, pB, r, g, b);
  Apply(kSRGBToProPhoto, r, g, b, r, g, b);
  ProPhotoFromLinear(r, g, b, pRo, pGo, pBo);
}

void cColorUtils::ProPhotoTosRGB(float pR, float pG, float pB, float& pRo, float& pGo, float& pBo) {
  float r, g, b;
  ProPhotoToLinear(pR, pG, pB, r, g, b);
  Apply(kProPhotoToSRGB, r, g, b, r, g, b);
  // ProPhoto reaches colours that sRGB cannot hold. Pure green gives linear (-0.7275, 1.2317,
  // -0.1533), which is cut to (0, 1, 0) before encoding; the caller is not told.
  Clamp3(r, g, b);
  sRGBFromLinear(r, g, b, pRo, pGo, pBo);
}

void cColorUtils::sRGBToPCS(float pR, float pG, float pB, float& pX, float& pY, float& pZ) {
  float r, g, b;
  sRGBToLinear(pR, pG, pB, r, g, b);
  Apply(kSRGBToPCS, r, g, b, pX, pY, pZ);
}

cVector3 cColorUtils::sRGBToPCS(cVector3 pRGB) {
  cVector3 v;
  sRGBToPCS(pRGB.x, pRGB.y, pRGB.z, v.x, v.y, v.z);
  return v;
}

// The reverse order of sRGBToPCS: matrix first, then the curve. Unlike ProPhotoTosRGB there is no
// clamp in between, so colours outside sRGB reach the curve as they are.
void cColorUtils::sRGBFromPCS(float pX, float pY, float pZ, float& pR, float& pG, float& pB) {
  float r, g, b;
  Apply(kPCSToSRGB, pX, pY, pZ, r, g, b);
  sRGBFromLinear(r, g, b, pR, pG, pB);
}

cVector3 cColorUtils::sRGBFromPCS(cVector3 pXYZ) {
  cVector3 v;
  sRGBFromPCS(pXYZ.x, pXYZ.y, pXYZ.z, v.x, v.y, v.z);
  return v;
}

void cColorUtils::ProPhotoToPCS(float pR, float pG, float pB, float& pX, float& pY, float& pZ) {
  float r, g, b;
  ProPhotoToLinear(pR, pG, pB, r, g, b);
  Apply(kProPhotoToPCS, r, g, b, pX, pY, pZ);
}

cVector3 cColorUtils::ProPhotoToPCS(cVector3 pRGB) {
  cVector3 v;
  ProPhotoToPCS(pRGB.x, pRGB.y, pRGB.z, v.x, v.y, v.z);
  return v;
}

// Linear values go to the power curve unclamped, so the non-negative rule of Power applies to the
// matrix result.
void cColorUtils::ProPhotoFromPCS(float pX, float pY, float pZ, float& pR, float& pG, float& pB) {
  float r, g, b;
  Apply(kPCSToProPhoto, pX, pY, pZ, r, g, b);
  ProPhotoFromLinear(r, g, b, pR, pG, pB);
}

cVector3 cColorUtils::ProPhotoFromPCS(cVector3 pXYZ) {
  cVector3 v;
  ProPhotoFromPCS(pXYZ.x, pXYZ.y, pXYZ.z, v.x, v.y, v.z);
  return v;
}

}  // namespace TmEngine
