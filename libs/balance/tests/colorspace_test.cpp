// Colour spaces: matrices against an independent derivation, invariants, ownership, generic
// spaces, and the generated ICC profiles read back by LittleCMS.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "balance_test_support.h"
#include "cColorSpace.h"

namespace {

using namespace TmEngine;

// Bradford-adapted matrices derived independently with numpy (numpy.linalg.solve on the
// primaries, inverse Bradford by numpy.linalg.inv) from the single-precision chromaticities:
//   P = [[rx, gx, bx], [ry, gy, by], [1-rx-ry, ...]]; M = P * solve(P, W);
//   A = inv(B) @ diag((B @ D50) / (B @ W)) @ B; toPCS = A @ M.
struct Expected {
  // The ID is passed to FromID to create the space under test, and the other fields hold what that
  // space must then report.
  eColorSpaceID id;
  const char* name;
  // Row-major, and it acts on linear RGB. Each row sums to one coordinate of the space's own
  // white: for sRGB 0.4124 + 0.3576 + 0.1805 = 0.9504, which is 0.31271 / 0.32902.
  double toXYZ[9];
  // The same mapping after adaptation to D50, so the rows sum to about 0.9642, 1 and 0.8252
  // whatever the space's own white.
  double toPCS[9];
  // Inverse of toPCS, listed separately so that the engine's inversion is checked against outside
  // numbers too.
  double fromPCS[9];
};
// The ProPhoto entry repeats toXYZ as toPCS because its white is already D50 and nothing is left
// to adapt.
const Expected kExpected[] = {
    {eColorSpaceID_sRGB,
     "sRGB IEC61966-2.1",
     {0.4123865067, 0.3575914946, 0.1804505237, 0.2126368057, 0.7151829893, 0.07218020498, 0.0193306187,
      0.1191971175, 0.9503727146},
     {0.4360218839, 0.3851088881, 0.143081253, 0.2224751674, 0.7169066142, 0.0606182184, 0.01392813058,
      0.09710152092, 0.7141585728},
     {3.134311707, -1.617232895, -0.4906857983, -0.9787437836, 1.916114145, 0.03344979969, 0.07194817678,
      -0.2289863526, 1.405270969}},
    {eColorSpaceID_AdobeRGB98,
     "Adobe RGB (1998)",
     {0.5766680539, 0.1855619484, 0.1881985227, 0.2973444838, 0.6273761118, 0.07527940441, 0.02703131671,
      0.07069029301, 0.9911788411},
     {0.6097190067, 0.2052682896, 0.1492247287, 0.311102133, 0.6256768859, 0.06322098114, 0.01947665073,
      0.06088919423, 0.7448223794},
     {1.962581948, -0.6106508334, -0.3413697292, -0.9787437836, 1.916114145, 0.03344979969, 0.02869193757,
      -0.1406740939, 1.348794069}},
    {eColorSpaceID_ProPhotoRGB,
     "ProPhoto RGB",
     {0.7976672599, 0.1351922365, 0.03135252852, 0.2880374597, 0.7118768777, 8.566264136e-05,
      -3.235652111e-08, 1.26223136e-08, 0.8251882441},
     {0.7976672599, 0.1351922365, 0.03135252852, 0.2880374597, 0.7118768777, 8.566264136e-05,
      -3.235652111e-08, 1.26223136e-08, 0.8251882441},
     {1.345956269, -0.2556099843, -0.05111226, -0.5445967367, 1.508161431, 0.02053506185, 6.110670333e-08,
      -3.309200851e-08, 1.211844698}},
};

// The tolerance is absolute for elements up to 1 and relative above that, following the spacing of
// floats. With 3e-7, the element 3.1343 may be off by about 9.4e-7, while 0.0334 still gets the
// full 3e-7.
void ExpectMatrixNear(const cMatrix33& m, const double* expected, double tolerance, const char* what) {
  for (int i = 0; i < 9; ++i)
    EXPECT_NEAR(m[i], expected[i], tolerance * std::max(1.0, std::fabs(expected[i])))
        << what << " [" << i << "]";
}

TEST(ColorSpace, MatricesMatchAnIndependentDerivation) {
  for (const Expected& e : kExpected) {
    // Adds the space's name to failures raised inside the loop, which would otherwise not tell the
    // three iterations apart.
    SCOPED_TRACE(e.name);
    // FromID hands over a new object that the caller must delete, hence the unique_ptr.
    std::unique_ptr<cColorSpace> cs(cColorSpace::FromID(e.id));
    EXPECT_STREQ(cs->GetName(), e.name);
    // Single precision of double results: a few units in the last place.
    ExpectMatrixNear(cs->GetToXYZTransform(), e.toXYZ, 3e-7, "toXYZ");
    ExpectMatrixNear(cs->GetToPCSTransform(), e.toPCS, 3e-7, "toPCS");
    ExpectMatrixNear(cs->GetFromPCSTransform(), e.fromPCS, 3e-7, "fromPCS");
  }
  std::unique_ptr<cColorSpace> pro(cColorSpace::FromID(eColorSpaceID_ProPhotoRGB));
  // Compared exactly, not within a tolerance: with a D50 white the adaptation must be skipped,
  // since a pass through the Bradford matrix and back could leave rounding differences.
  EXPECT_EQ(pro->GetToPCSTransform(), pro->GetToXYZTransform());
  EXPECT_EQ(pro->GetFromPCSTransform(), pro->GetFromXYZTransform());
}

// Checks properties that hold for any RGB space, so a wrong number copied into both the engine and
// the table above could still show up here.
TEST(ColorSpace, WhitesAndInverses) {
  for (const Expected& e : kExpected) {
    SCOPED_TRACE(e.name);
    std::unique_ptr<cColorSpace> cs(cColorSpace::FromID(e.id));
    const cVector3 one(1, 1, 1);
    // Multiplying by (1, 1, 1) sums each row, which gives the XYZ of full white. After adaptation
    // that must be D50 for each space.
    const cVector3 pcs = cs->GetToPCSTransform() * one;
    EXPECT_NEAR(pcs.x, 0.9642, 1e-4);
    EXPECT_NEAR(pcs.y, 1.0, 1e-6);
    EXPECT_NEAR(pcs.z, 0.8252, 1e-4);
    const cVector2 w = cs->GetWhitePoint();
    const cVector3 own = cs->GetToXYZTransform() * one;
    // Chromaticity (x, y) becomes XYZ with Y = 1 as X = x / y and Z = (1 - x - y) / y. For sRGB
    // that is about (0.9504, 1, 1.0889).
    EXPECT_NEAR(own.x, w.x / w.y, 1e-6);
    EXPECT_NEAR(own.y, 1.0, 1e-6);
    EXPECT_NEAR(own.z, (1 - w.x - w.y) / w.y, 1e-6);
    const cMatrix33 idPCS = cs->GetFromPCSTransform() * cs->GetToPCSTransform();
    const cMatrix33 idXYZ = cs->GetFromXYZTransform() * cs->GetToXYZTransform();
    for (int i = 0; i < 9; ++i) {
      // In a 3x3 matrix stored as nine elements the diagonal sits at 0, 4 and 8, the multiples of
      // 4, so this expects the identity.
      EXPECT_NEAR(idPCS[i], i % 4 == 0 ? 1.0 : 0.0, 1e-6) << i;
      EXPECT_NEAR(idXYZ[i], i % 4 == 0 ? 1.0 : 0.0, 1e-6) << i;
    }
    // For the standard spaces the white balance is simply the white point.
    EXPECT_EQ(cs->GetWhiteBalance(), cs->GetWhitePoint());
    EXPECT_FALSE(cs->IsRawColorSpace());
  }
}

// The choice between copying the XYZ matrix and adapting it rests on exact comparison with the D50
// white in single precision. Here x is kept at the float value throughout, so only the rounding of
// y decides the path.
TEST(ColorSpace, WhiteCloseToD50ButNotExactTakesTheAdaptationPath) {
  const double wx = static_cast<double>(0.34567f);
  const cMatrixD33 exact = cColorSpace::RGBToPCSTransform(0.7347, 0.2653, 0.1596, 0.8404, 0.0366, 0.0001, wx,
                                                          static_cast<double>(0.3585f));
  // The double 0.3585 differs from 0.3585f by no more than about 1.5e-8, half a float step in this
  // range, yet that is enough to count as another white.
  const cMatrixD33 near =
      cColorSpace::RGBToPCSTransform(0.7347, 0.2653, 0.1596, 0.8404, 0.0366, 0.0001, wx, 0.3585);
  const cMatrixD33 xyz =
      cColorSpace::RGBToXYZTransform(0.7347, 0.2653, 0.1596, 0.8404, 0.0366, 0.0001, wx, 0.3585);
  // With both coordinates equal to the float values no adaptation takes place, so the two
  // functions agree bit for bit.
  EXPECT_EQ(exact, cColorSpace::RGBToXYZTransform(0.7347, 0.2653, 0.1596, 0.8404, 0.0366, 0.0001, wx,
                                                  static_cast<double>(0.3585f)));
  EXPECT_NE(near, xyz);  // adapted
  // Both paths must meet: a tiny change of white may change the last digits but must not cause a
  // jump in the matrix.
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(near[i], exact[i], 1e-6) << i;
}

TEST(ColorSpace, IdsAndUnknownIds) {
  for (int id : {0, 1, 2}) EXPECT_TRUE(cColorSpace::IsColorSpaceIDValid(static_cast<eColorSpaceID>(id)));
  // The first value past the valid range, a negative one and a distant one, so both ends of the
  // range check are exercised.
  for (int id : {3, -1, 1000}) {
    EXPECT_FALSE(cColorSpace::IsColorSpaceIDValid(static_cast<eColorSpaceID>(id)));
    // FromID throws before delete runs. The delete only matters if no exception comes, when it
    // frees the returned object.
    EXPECT_TM_THROW(delete cColorSpace::FromID(static_cast<eColorSpaceID>(id)), cArgumentException,
                    "Argument pID refers to an unknown color space.");
  }
  std::unique_ptr<cColorSpace> s(cColorSpace::FromID(eColorSpaceID_sRGB));
  std::unique_ptr<cColorSpace> a(cColorSpace::FromID(eColorSpaceID_AdobeRGB98));
  std::unique_ptr<cColorSpace> p(cColorSpace::FromID(eColorSpaceID_ProPhotoRGB));
  // FromID returns a base pointer, so the casts confirm that each ID creates its own concrete
  // class.
  EXPECT_NE(dynamic_cast<cColorSpace_sRGB*>(s.get()), nullptr);
  EXPECT_NE(dynamic_cast<cColorSpace_AdobeRGB98*>(a.get()), nullptr);
  EXPECT_NE(dynamic_cast<cColorSpace_ProPhotoRGB*>(p.get()), nullptr);
  EXPECT_EQ(static_cast<cColorSpace_ProPhotoRGB*>(p.get())->GetRPrimary(), cVector2(0.7347f, 0.2653f));
}

TEST(ColorSpace, TransfersOfTheStandardSpaces) {
  std::unique_ptr<cColorSpace> s(cColorSpace::FromID(eColorSpaceID_sRGB));
  std::unique_ptr<cColorSpace> a(cColorSpace::FromID(eColorSpaceID_AdobeRGB98));
  std::unique_ptr<cColorSpace> p(cColorSpace::FromID(eColorSpaceID_ProPhotoRGB));
  // sRGB at 0.5 is on the power segment: ((0.5 + 0.055) / 1.055)^2.4 = 0.214041. The way back
  // gives 1.055 * 0.5^(1/2.4) - 0.055 = 0.735357.
  EXPECT_NEAR(s->GetToLinearTransfer()->Function(0.5f), 0.214041f, 2e-6f);
  EXPECT_NEAR(s->GetFromLinearTransfer()->Function(0.5f), 0.735357f, 2e-6f);
  // A plain power law: 0.5^2.2 = 0.217638, and 0.5^(1/2.2) = 0.729740 in the other direction.
  EXPECT_NEAR(a->GetToLinearTransfer()->Function(0.5f), 0.217638f, 2e-6f);
  EXPECT_NEAR(a->GetFromLinearTransfer()->Function(0.5f), 0.729740f, 2e-6f);
  EXPECT_NEAR(p->GetToLinearTransfer()->Function(0.5f), std::pow(0.5, 1.8), 2e-6);
  EXPECT_NEAR(p->GetFromLinearTransfer()->Function(0.5f), std::pow(0.5, 1 / 1.8), 2e-6);
}

TEST(ColorSpace, ClonesAreIndependent) {
  for (int id : {0, 1, 2}) {
    cColorSpace* source = cColorSpace::FromID(static_cast<eColorSpaceID>(id));
    cColorSpace* clone = source->Clone();
    // Guards against a clone sliced down to a base class, which could still return the right
    // matrices.
    EXPECT_EQ(typeid(*clone), typeid(*source));
    EXPECT_EQ(clone->GetToPCSTransform(), source->GetToPCSTransform());
    // Each object must hold its own transfer. A shared pointer would be left dangling once either
    // space is deleted.
    EXPECT_NE(clone->GetToLinearTransfer(), source->GetToLinearTransfer());
    // Sampled while both objects exist, then repeated after the clone is gone. The exact
    // comparison shows that deleting the clone left the source's transfer intact.
    const float before = source->GetToLinearTransfer()->Function(0.3f);
    delete clone;
    EXPECT_EQ(source->GetToLinearTransfer()->Function(0.3f), before);
    delete source;
  }
}

TEST(ColorSpace, GenericFromPrimariesAndGamma) {
  // These are the Adobe RGB primaries and white with gamma 2.2, so the built-in space can serve as
  // the reference.
  cColorSpace_GenericRGB g(cVector2(0.64f, 0.33f), cVector2(0.21f, 0.71f), cVector2(0.15f, 0.06f),
                           cVector2(0.31271f, 0.32902f), 2.2f);
  EXPECT_STREQ(g.GetName(), "Generic RGB");
  EXPECT_NEAR(g.GetToLinearTransfer()->Function(0.5f), std::pow(0.5, 2.2), 1e-6);
  EXPECT_NEAR(g.GetFromLinearTransfer()->Function(0.5f), std::pow(0.5, 1 / 2.2), 1e-6);
  std::unique_ptr<cColorSpace> adobe(cColorSpace::FromID(eColorSpaceID_AdobeRGB98));
  // The same single-precision chromaticities must go through the same derivation, so equality is
  // exact.
  EXPECT_EQ(g.GetToPCSTransform(), adobe->GetToPCSTransform());
  std::unique_ptr<cColorSpace> clone(g.Clone());
  EXPECT_EQ(clone->GetFromPCSTransform(), g.GetFromPCSTransform());
  EXPECT_EQ(clone->GetGPrimary(), g.GetGPrimary());
  EXPECT_EQ(clone->GetToLinearTransfer()->Function(0.25f), g.GetToLinearTransfer()->Function(0.25f));
  // A generic space built field by field has no transfers yet; its clone has none either.
  cColorSpace_GenericRGB bare;
  std::unique_ptr<cColorSpace> bareClone(bare.Clone());
  // Clone has to accept missing transfers and pass the null on instead of copying through it.
  EXPECT_EQ(bareClone->GetToLinearTransfer(), nullptr);
}

// Colorants are the D50-adapted columns of toPCS, while the primaries belong to the space's own
// white, so the constructor has to undo the adaptation to recover them. Reading sRGB red straight
// from its adapted column would give x = 0.4360 / 0.6724 = 0.648 instead of 0.64.
TEST(ColorSpace, GenericFromColorantsReproducesThem) {
  std::unique_ptr<cColorSpace> srgb(cColorSpace::FromID(eColorSpaceID_sRGB));
  const cMatrix33 colorants = srgb->GetToPCSTransform();
  const cVector2 w = srgb->GetWhitePoint();
  // The unadapted white as XYZ with Y = 1, the form the colorant constructor takes, in contrast to
  // the (x, y) pair used with primaries.
  const cVector3 white(w.x / w.y, 1.0f, (1.0f - w.x - w.y) / w.y);
  unsigned short toLinear[256], fromLinear[256];
  for (int i = 0; i < 256; ++i) {
    // Table entries are 16-bit fractions in which 65535 means 1.0, spaced evenly from input 0 at
    // index 0 to input 1 at index 255.
    toLinear[i] = static_cast<unsigned short>(std::lround(65535 * std::pow(i / 255.0, 2.2)));
    fromLinear[i] = static_cast<unsigned short>(std::lround(65535 * std::pow(i / 255.0, 1 / 2.2)));
  }
  cColorSpace_GenericRGB g(colorants, white, toLinear, 256, fromLinear, 256);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(g.GetToPCSTransform()[i], colorants[i], 2e-6) << i;
  EXPECT_NEAR(g.GetRPrimary().x, 0.64f, 1e-6f);
  EXPECT_NEAR(g.GetBPrimary().y, 0.06f, 1e-6f);
  EXPECT_NEAR(g.GetWhitePoint().x, 0.31271f, 1e-6f);
  // The input 0.5 falls at index 127.5, between entries of about 0.2158 and 0.2195, so a sampled
  // curve is held to a much looser tolerance than an analytic one.
  EXPECT_NEAR(g.GetToLinearTransfer()->Function(0.5f), std::pow(0.5, 2.2), 2e-3);
  std::unique_ptr<cColorSpace> clone(g.Clone());
  EXPECT_EQ(clone->GetFromLinearTransfer()->Function(0.7f), g.GetFromLinearTransfer()->Function(0.7f));

  EXPECT_TM_THROW(cColorSpace_GenericRGB(colorants, white, toLinear, 256, nullptr, 256),
                  cArgumentNullException, "Argument pTable cannot be null.");
  // Both pointers are valid here, so the size alone is at fault; 1 is the largest size that is
  // refused.
  EXPECT_TM_THROW(cColorSpace_GenericRGB(colorants, white, toLinear, 1, fromLinear, 256), cArgumentException,
                  "Argument pTableSize must be greater than 1.");
}

// GetInverse reports failure through its return value and must leave the destination as it was, in
// both the float and the double version.
TEST(Matrix, InverseOfSingularMatricesLeavesTheOutput) {
  const cMatrix33 zeroRow(1, 2, 3, 0, 0, 0, 4, 5, 6);
  // The nines are a recognisable filling that no partial result would be likely to reproduce.
  cMatrix33 out(9, 9, 9, 9, 9, 9, 9, 9, 9);
  EXPECT_FALSE(zeroRow.GetInverse(out));
  EXPECT_EQ(out, cMatrix33(9, 9, 9, 9, 9, 9, 9, 9, 9));
  // The NaN makes the determinant NaN, which compares unequal to zero, so a test for zero alone
  // would let this matrix through.
  const cMatrix33 nan(NAN, 0, 0, 0, 1, 0, 0, 0, 1);
  EXPECT_FALSE(nan.GetInverse(out));
  const cMatrixD33 zeroD(1, 2, 3, 0, 0, 0, 4, 5, 6);
  cMatrixD33 outD = cMatrixD33::Identity();
  EXPECT_FALSE(zeroD.GetInverse(outD));
  EXPECT_EQ(outD, cMatrixD33::Identity());

  const cMatrix33 m(2, 0, 1, 1, 3, 0, 0, 1, 4);
  ASSERT_TRUE(m.GetInverse(out));
  const cMatrix33 id = m * out;
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(id[i], i % 4 == 0 ? 1.0f : 0.0f, 1e-6f);
  const cMatrixD33 md(2, 0, 1, 1, 3, 0, 0, 1, 4);
  ASSERT_TRUE(md.GetInverse(outD));
  // The determinant is 2 * (3 * 4 - 0 * 1) + 1 * (1 * 1 - 3 * 0) = 25, and the first cofactor is 3
  // * 4 - 0 * 1 = 12. The 1e-15 tolerance would expose any detour through single precision.
  EXPECT_NEAR(outD[0], 12.0 / 25.0, 1e-15);  // known inverse: adj / 25
  EXPECT_NEAR(outD[2], -3.0 / 25.0, 1e-15);
}

// ---- ICC profiles ---------------------------------------------------------------------------

struct ProfileCase {
  // Returns the profile's address and size through its two reference parameters. The buffer is
  // lent, so callers must not free it.
  void (*get)(unsigned char*&, unsigned int&);
  eColorSpaceID id;
};
const ProfileCase kProfiles[] = {
    {cColorSpace_sRGB::GetICCProfile, eColorSpaceID_sRGB},
    {cColorSpace_AdobeRGB98::GetICCProfile, eColorSpaceID_AdobeRGB98},
    {cColorSpace_ProPhotoRGB::GetICCProfile, eColorSpaceID_ProPhotoRGB},
};

TEST(ColorSpaceICC, LittleCMSReadsAndTransformsAsOurMatricesDo) {
  for (const ProfileCase& pc : kProfiles) {
    std::unique_ptr<cColorSpace> cs(cColorSpace::FromID(pc.id));
    SCOPED_TRACE(cs->GetName());
    unsigned char* bytes = nullptr;
    unsigned int size = 0;
    pc.get(bytes, size);
    ASSERT_NE(bytes, nullptr);
    // An ICC header alone takes 128 bytes, so anything with tags must be longer.
    ASSERT_GT(size, 128u);
    // A profile starts with its own total size as a big-endian 32-bit number, which must match the
    // size reported.
    EXPECT_EQ((bytes[0] << 24) | (bytes[1] << 16) | (bytes[2] << 8) | bytes[3], static_cast<int>(size));
    unsigned char* again = nullptr;
    unsigned int sizeAgain = 0;
    pc.get(again, sizeAgain);
    EXPECT_EQ(again, bytes);  // one static copy, lent
    EXPECT_EQ(sizeAgain, size);

    cmsHPROFILE profile = cmsOpenProfileFromMem(bytes, size);
    ASSERT_NE(profile, nullptr);
    // The version is encoded with the major number in the top byte and the minor in the next half
    // byte, so this is 2.1.
    EXPECT_EQ(cmsGetEncodedICCversion(profile), 0x02100000u);
    EXPECT_EQ(cmsGetDeviceClass(profile), cmsSigDisplayClass);
    EXPECT_EQ(cmsGetColorSpace(profile), cmsSigRgbData);
    EXPECT_EQ(cmsGetPCS(profile), cmsSigXYZData);
    // Matrix-shaper means three curves followed by a 3x3 matrix, the same model as the engine's
    // transfers and toPCS. Only then is the comparison below like for like.
    EXPECT_TRUE(cmsIsMatrixShaper(profile));
    char description[128] = {};
    cmsGetProfileInfoASCII(profile, cmsInfoDescription, "en", "US", description, sizeof description);
    EXPECT_STREQ(description, cs->GetName());
    const cmsCIEXYZ* media = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, cmsSigMediaWhitePointTag));
    ASSERT_NE(media, nullptr);
    // The media white tag holds the white before adaptation, so it is compared with toXYZ and not
    // with toPCS.
    const cVector3 own = cs->GetToXYZTransform() * cVector3(1, 1, 1);
    EXPECT_NEAR(media->X, own.x, 1e-4);
    EXPECT_NEAR(media->Z, own.z, 1e-4);

    cmsHPROFILE xyz = cmsCreateXYZProfile();
    // Relative colorimetric keeps white at D50, matching toPCS. Switching off optimisation makes
    // LittleCMS evaluate the curves and matrix directly instead of through a precomputed shortcut.
    cmsHTRANSFORM t = cmsCreateTransform(profile, TYPE_RGB_DBL, xyz, TYPE_XYZ_DBL,
                                         INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOOPTIMIZE);
    ASSERT_NE(t, nullptr);
    // White checks the row sums and each primary isolates one matrix column. Since 0 and 1 are
    // unchanged by the transfers, only the last two colours test the curves.
    const double colours[][3] = {{1, 1, 1}, {1, 0, 0},       {0, 1, 0},
                                 {0, 0, 1}, {0.2, 0.5, 0.8}, {0.9, 0.1, 0.4}};
    for (const auto& c : colours) {
      cmsCIEXYZ out;
      cmsDoTransform(t, c, &out, 1);
      cTransfer* lin = cs->GetToLinearTransfer();
      const cVector3 rgb(lin->Function(static_cast<float>(c[0])), lin->Function(static_cast<float>(c[1])),
                         lin->Function(static_cast<float>(c[2])));
      // Linearise first, then apply the matrix: the matrix is only valid for linear values.
      const cVector3 ours = cs->GetToPCSTransform() * rgb;
      // The profile stores gammas of 563/256 and 461/256 and colorants in s15Fixed16.
      EXPECT_NEAR(out.X, ours.x, 3e-4) << c[0] << " " << c[1] << " " << c[2];
      EXPECT_NEAR(out.Y, ours.y, 3e-4);
      EXPECT_NEAR(out.Z, ours.z, 3e-4);
    }
    cmsDeleteTransform(t);
    cmsCloseProfile(xyz);
    cmsCloseProfile(profile);
  }
}

// Here nothing on the LittleCMS side comes from the engine, so an error shared by the engine's
// matrices and its own profiles would still show.
TEST(ColorSpaceICC, SRGBAgreesWithLittleCMSBuiltInSRGB) {
  // LittleCMS's own sRGB (its primaries, D65 white and parametric curve) against ours.
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHPROFILE xyz = cmsCreateXYZProfile();
  cmsHTRANSFORM t = cmsCreateTransform(srgb, TYPE_RGB_DBL, xyz, TYPE_XYZ_DBL, INTENT_RELATIVE_COLORIMETRIC,
                                       cmsFLAGS_NOOPTIMIZE);
  ASSERT_NE(t, nullptr);
  std::unique_ptr<cColorSpace> cs(cColorSpace::FromID(eColorSpaceID_sRGB));
  // A fixed seed gives the same 200 colours on each run, so a failure can be reproduced.
  balance_test::Rng rng(7);
  for (int i = 0; i < 200; ++i) {
    const double c[3] = {rng.Uniform(0, 1), rng.Uniform(0, 1), rng.Uniform(0, 1)};
    cmsCIEXYZ out;
    cmsDoTransform(t, c, &out, 1);
    cTransfer* lin = cs->GetToLinearTransfer();
    const cVector3 ours = cs->GetToPCSTransform() * cVector3(lin->Function(static_cast<float>(c[0])),
                                                             lin->Function(static_cast<float>(c[1])),
                                                             lin->Function(static_cast<float>(c[2])));
    // Its white is (0.3127, 0.3290), ours (0.31271, 0.32902): agreement to a few 1e-4.
    ASSERT_NEAR(out.X, ours.x, 5e-4);
    // ASSERT ends the test at the first colour that disagrees, instead of reporting up to 200
    // similar failures.
    ASSERT_NEAR(out.Y, ours.y, 5e-4);
    ASSERT_NEAR(out.Z, ours.z, 5e-4);
  }
  cmsDeleteTransform(t);
  cmsCloseProfile(xyz);
  cmsCloseProfile(srgb);
}

}  // namespace
