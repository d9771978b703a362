// RGB colour spaces: primaries and white point, the matrices to and from XYZ of the space's own
// white and to and from the connection space (XYZ relative to D50, reached by Bradford
// adaptation), and the two transfer functions that decode and encode the channels.
#pragma once

#include "cMatrix.h"
#include "cMatrixD.h"
#include "cTransfer.h"

namespace TmEngine {

// Colour-space number of the engine entry and of its bitmaps. The fixed underlying type keeps
// every int a representable value, so out-of-range numbers can be checked rather than assumed.
enum eColorSpaceID : int {
  eColorSpaceID_sRGB = 0,
  eColorSpaceID_AdobeRGB98 = 1,
  eColorSpaceID_ProPhotoRGB = 2
};

// White of the connection space: x = 0.34567, y = 0.3585 (single precision) as XYZ with Y = 1.
const double kPCSWhiteX = 0.9642120249418419;
const double kPCSWhiteZ = 0.8251882243169657;

class cColorSpace {
 public:
  cColorSpace();  // transfers null, matrices zero; for building a generic space field by field
  cColorSpace(cVector2 pRed, cVector2 pGreen, cVector2 pBlue, cVector2 pWhite);
  virtual ~cColorSpace();

  virtual cColorSpace* Clone() const = 0;
  virtual cVector2 GetWhiteBalance() const;
  virtual bool IsRawColorSpace() const;
  virtual const char* GetName() const = 0;

  cVector2 GetRPrimary() const { return fRPrimary; }
  cVector2 GetGPrimary() const { return fGPrimary; }
  cVector2 GetBPrimary() const { return fBPrimary; }
  cVector2 GetWhitePoint() const { return fWhitePoint; }

  // Lent: owned by the colour space, alive as long as it is.
  cTransfer* GetToLinearTransfer() const { return fToLinearTransfer; }
  cTransfer* GetFromLinearTransfer() const { return fFromLinearTransfer; }

  cMatrix33 GetToXYZTransform() const { return fToXYZ; }
  cMatrix33 GetFromXYZTransform() const { return fFromXYZ; }
  cMatrix33 GetToPCSTransform() const { return fToPCS; }
  cMatrix33 GetFromPCSTransform() const { return fFromPCS; }

  // Derivations from the chromaticities of the primaries and the white, in double precision;
  // the float forms widen their arguments and narrow each result.
  static cMatrixD33 RGBToXYZTransform(double rx, double ry, double gx, double gy, double bx, double by,
                                      double wx, double wy);
  static cMatrixD33 XYZToRGBTransform(double rx, double ry, double gx, double gy, double bx, double by,
                                      double wx, double wy);
  static cMatrixD33 RGBToPCSTransform(double rx, double ry, double gx, double gy, double bx, double by,
                                      double wx, double wy);
  static cMatrixD33 PCSToRGBTransform(double rx, double ry, double gx, double gy, double bx, double by,
                                      double wx, double wy);
  static cMatrix33 RGBToXYZTransform(float rx, float ry, float gx, float gy, float bx, float by, float wx,
                                     float wy);
  static cMatrix33 XYZToRGBTransform(float rx, float ry, float gx, float gy, float bx, float by, float wx,
                                     float wy);
  static cMatrix33 RGBToPCSTransform(float rx, float ry, float gx, float gy, float bx, float by, float wx,
                                     float wy);
  static cMatrix33 PCSToRGBTransform(float rx, float ry, float gx, float gy, float bx, float by, float wx,
                                     float wy);

  static cMatrixD33 BradfordMatrix();

  static bool IsColorSpaceIDValid(eColorSpaceID pID);
  // A new standard space that the caller deletes; an unknown id raises cArgumentException.
  static cColorSpace* FromID(eColorSpaceID pID);

 protected:
  cVector2 fRPrimary;
  cVector2 fGPrimary;
  cVector2 fBPrimary;
  cVector2 fWhitePoint;
  cTransfer* fToLinearTransfer;    // owned
  cTransfer* fFromLinearTransfer;  // owned
  cMatrix33 fToXYZ;
  cMatrix33 fFromXYZ;
  cMatrix33 fToPCS;
  cMatrix33 fFromPCS;

 private:
  cColorSpace(const cColorSpace&) = delete;
  cColorSpace& operator=(const cColorSpace&) = delete;
};

class cColorSpace_sRGB : public cColorSpace {
 public:
  cColorSpace_sRGB();
  virtual ~cColorSpace_sRGB() {}
  virtual cColorSpace* Clone() const;
  virtual const char* GetName() const;
  // A version 2 matrix/TRC display profile of the space, generated once; lent, never freed.
  static void GetICCProfile(unsigned char*& pProfile, unsigned int& pSize);
};

class cColorSpace_AdobeRGB98 : public cColorSpace {
 public:
  cColorSpace_AdobeRGB98();
  virtual ~cColorSpace_AdobeRGB98() {}
  virtual cColorSpace* Clone() const;
  virtual const char* GetName() const;
  static void GetICCProfile(unsigned char*& pProfile, unsigned int& pSize);
};

class cColorSpace_ProPhotoRGB : public cColorSpace {
 public:
  cColorSpace_ProPhotoRGB();
  virtual ~cColorSpace_ProPhotoRGB() {}
  virtual cColorSpace* Clone() const;
  virtual const char* GetName() const;
  static void GetICCProfile(unsigned char*& pProfile, unsigned int& pSize);
  cVector2 GetRPrimary() const { return cColorSpace::GetRPrimary(); }
  cVector2 GetGPrimary() const { return cColorSpace::GetGPrimary(); }
  cVector2 GetBPrimary() const { return cColorSpace::GetBPrimary(); }
};

class cColorSpace_GenericRGB : public cColorSpace {
 public:
  cColorSpace_GenericRGB();
  cColorSpace_GenericRGB(cVector2 pRed, cVector2 pGreen, cVector2 pBlue, cVector2 pWhite, float pGamma);
  // A space described as an ICC matrix profile describes one: colorants (XYZ of red, green and
  // blue relative to the connection-space white, as columns), the space's own white as XYZ, and
  // two 16-bit tone tables (to linear, from linear).
  cColorSpace_GenericRGB(cMatrix33 pColorants, cVector3 pWhiteXYZ, unsigned short* pToLinearTable,
                         int pToLinearSize, unsigned short* pFromLinearTable, int pFromLinearSize);
  virtual ~cColorSpace_GenericRGB() {}
  virtual cColorSpace* Clone() const;
  virtual const char* GetName() const;

 private:
  static cVector2 ColorantChromaticity(const cMatrix33& pColorants, const cVector3& pWhiteXYZ, int pColumn);
};

}  // namespace TmEngine
