/*
 * Derives the matrices of an RGB color space from the chromaticities of its primaries and white,
 * and writes matching ICC display profiles. The derivation runs in double: RGBToXYZTransform comes
 * first, RGBToPCSTransform adds the adaptation to the connection-space white, and the other two
 * are inverses of these. The base constructor stores all four narrowed to float, while derived
 * constructors supply the two transfer objects, which the base destructor frees. Profiles are
 * built on first request into static blocks and shared by later callers.
 */
#include "cColorSpace.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "cColorUtils.h"
#include "cException.h"

namespace TmEngine {

namespace {

// Single-precision white of the connection space, widened: the exact test for "already D50".
const double kPCSWhiteCx = static_cast<double>(0.34567f);
const double kPCSWhiteCy = static_cast<double>(0.3585f);

// Converts a white chromaticity to XYZ with Y = 1, so wy must not be zero. For (0.31271, 0.32902)
// this gives about 0.9504, 1 and 1.0889.
void WhiteXYZ(double wx, double wy, double pOut[3]) {
  pOut[0] = wx / wy;
  pOut[1] = 1.0;
  pOut[2] = (1.0 - wy - wx) / wy;
}

// Bradford adaptation from the white pFrom to the white pTo (both XYZ): B^-1 diag(cTo/cFrom) B.
cMatrixD33 BradfordAdaptation(const double pFrom[3], const double pTo[3]) {
  const cMatrixD33 b = cColorSpace::BradfordMatrix();
  cMatrixD33 bInv;
  b.GetInverse(bInv);
  double cFrom[3], cTo[3];
  b.Apply(pFrom, cFrom);
  b.Apply(pTo, cTo);
  // Scaling each cone response by the ratio of the two whites makes pFrom land exactly on pTo. No
  // response of pFrom may be zero.
  const cMatrixD33 d = cMatrixD33::Diagonal(cTo[0] / cFrom[0], cTo[1] / cFrom[1], cTo[2] / cFrom[2]);
  return (bInv * d) * b;
}

cMatrix33 Narrow(const cMatrixD33& p) { return cMatrix33(p); }

// ---- Version 2 matrix/TRC display profiles, generated from a space's own numbers ----------

// Big-endian writer into a fixed block; the profiles here are a few kilobytes.
struct sIccProfile {
  unsigned char bytes[4096];
  // Number of bytes in use; 0 marks a profile that did not fit.
  unsigned int size;
};

// The appending methods all end in U8, so its bounds check covers them. The Put methods overwrite
// bytes already written and never move the end, which lets the tag table and header be reserved as
// zeros and filled in once offsets are known.
class cIccWriter {
 public:
  explicit cIccWriter(sIccProfile& pOut) : fOut(pOut), fOverflow(false) { fOut.size = 0; }
  // Keeps only the low byte, so callers can pass a shifted value without masking it. Once the
  // block is full, further bytes are dropped and the overflow flag stays set.
  void U8(unsigned v) {
    if (fOut.size >= sizeof fOut.bytes) {
      fOverflow = true;
      return;
    }
    fOut.bytes[fOut.size++] = static_cast<unsigned char>(v & 0xFF);
  }
  void U16(unsigned v) {
    U8(v >> 8);
    U8(v);
  }
  void U32(uint32_t v) {
    U16(v >> 16);
    U16(v & 0xFFFF);
  }
  void Sig(const char* s) {
    for (int i = 0; i < 4; ++i) U8(static_cast<unsigned char>(s[i]));
  }
  // Fixed point with 16 fraction bits: 1.0 becomes 0x00010000 and -0.5 becomes 0xFFFF8000. Going
  // through int32_t keeps the two's complement pattern of negative colorant values.
  void S15Fixed16(double v) { U32(static_cast<uint32_t>(static_cast<int32_t>(std::lround(v * 65536.0)))); }
  void Zeros(size_t n) {
    for (size_t i = 0; i < n; ++i) U8(0);
  }
  // The loop also ends when the block is full, because its 4096 bytes are a multiple of 4.
  void Align4() {
    while (fOut.size % 4 != 0) U8(0);
  }
  void PutSigAt(size_t pos, const char* s) {
    // A position that is not fully inside the written part is ignored, which keeps the patches
    // after an overflow within the block.
    if (pos + 4 <= fOut.size) std::memcpy(fOut.bytes + pos, s, 4);
  }
  void PutU32At(size_t pos, uint32_t v) {
    if (pos + 4 > fOut.size) return;
    // Most significant byte first: i = 0 shifts by 24, i = 3 by 0.
    for (int i = 0; i < 4; ++i) fOut.bytes[pos + i] = static_cast<unsigned char>(v >> (24 - 8 * i));
  }
  void PutU16At(size_t pos, unsigned v) {
    if (pos + 2 > fOut.size) return;
    fOut.bytes[pos] = static_cast<unsigned char>((v >> 8) & 0xFF);
    fOut.bytes[pos + 1] = static_cast<unsigned char>(v & 0xFF);
  }
  size_t Size() const { return fOut.size; }
  bool Overflow() const { return fOverflow; }

 private:
  sIccProfile& fOut;
  bool fOverflow;
};

struct sIccCurve {
  unsigned gamma8Fixed8;       // used when there is no table
  // Must not exceed 1024, the capacity of table.
  int tableSize;               // 0: a single gamma
  unsigned short table[1024];  // sampled curve, encoded to linear
};

// textDescriptionType with an ASCII description and empty Unicode and ScriptCode parts.
void WriteDescription(cIccWriter& w, const char* text) {
  // The count includes the terminating zero, which is written along with the text.
  size_t n = std::strlen(text) + 1;
  w.Sig("desc");
  w.U32(0);
  w.U32(static_cast<uint32_t>(n));
  for (size_t i = 0; i < n; ++i) w.U8(static_cast<unsigned char>(text[i]));
  w.U32(0);  // Unicode language code
  w.U32(0);  // Unicode count
  w.U16(0);  // ScriptCode code
  w.U8(0);   // ScriptCode count
  // This field has a fixed length in the format, so it is present even though its count is 0.
  w.Zeros(67);
}

void WriteText(cIccWriter& w, const char* text) {
  w.Sig("text");
  w.U32(0);
  size_t n = std::strlen(text) + 1;
  for (size_t i = 0; i < n; ++i) w.U8(static_cast<unsigned char>(text[i]));
}

void WriteXYZ(cIccWriter& w, double x, double y, double z) {
  w.Sig("XYZ ");
  w.U32(0);
  w.S15Fixed16(x);
  w.S15Fixed16(y);
  w.S15Fixed16(z);
}

void WriteCurve(cIccWriter& w, const sIccCurve& c) {
  w.Sig("curv");
  w.U32(0);
  if (c.tableSize == 0) {
    // A count of 1 means that the next number is a gamma with 8 fraction bits rather than a
    // sample: 563 is 2 + 51/256 = 2.19921875.
    w.U32(1);
    w.U16(c.gamma8Fixed8);
  } else {
    w.U32(static_cast<uint32_t>(c.tableSize));
    for (int i = 0; i < c.tableSize; ++i) w.U16(c.table[i]);
  }
}

// A version 2.1 display profile: description, notice, media white, the three colorants relative
// to the connection space (from the double-precision derivation) and one tone curve shared by the
// three channels. An overflow of the block leaves a size of 0.
void BuildProfile(const char* pDescription, const cColorSpace& pSpace, const sIccCurve& pCurve,
                  sIccProfile& pOut) {
  const cVector2 r = pSpace.GetRPrimary(), g = pSpace.GetGPrimary(), b = pSpace.GetBPrimary();
  const cVector2 wp = pSpace.GetWhitePoint();
  // Derived again in double instead of reading the space's stored matrix, which has already been
  // rounded to float.
  const cMatrixD33 toPCS = cColorSpace::RGBToPCSTransform(
      static_cast<double>(r.x), static_cast<double>(r.y), static_cast<double>(g.x), static_cast<double>(g.y),
      static_cast<double>(b.x), static_cast<double>(b.y), static_cast<double>(wp.x),
      static_cast<double>(wp.y));
  double media[3];
  WhiteXYZ(static_cast<double>(wp.x), static_cast<double>(wp.y), media);

  cIccWriter w(pOut);
  // Reserves the header, which is patched at the end when the total size is known.
  w.Zeros(128);
  const int kTagCount = 9;
  const char* const sigs[kTagCount] = {"desc", "cprt", "wtpt", "rXYZ", "gXYZ",
                                       "bXYZ", "rTRC", "gTRC", "bTRC"};
  size_t offset[kTagCount], length[kTagCount];
  w.U32(kTagCount);
  const size_t tableAt = w.Size();
  // Reserves 12 bytes per tag: signature, offset and length. The first tag's data therefore starts
  // at 128 + 4 + 108 = 240.
  w.Zeros(12 * kTagCount);

  int tag = 0;
  auto begin = [&]() {
    // Aligning before the offset is taken puts each tag on a 4-byte boundary. The padding falls
    // after the previous end(), so it is not counted in that tag's length.
    w.Align4();
    offset[tag] = w.Size();
  };
  auto end = [&]() {
    length[tag] = w.Size() - offset[tag];
    // Moves on to the next entry, so the begin/end pairs must follow the order of sigs.
    ++tag;
  };
  begin();
  WriteDescription(w, pDescription);
  end();
  begin();
  WriteText(w, "No copyright, use freely. Generated by Vantelo from the published primaries.");
  end();
  begin();
  WriteXYZ(w, media[0], media[1], media[2]);
  end();
  for (int column = 0; column < 3; ++column) {
    begin();
    // Each colorant is one column of the matrix: the XYZ of that primary at full strength.
    WriteXYZ(w, toPCS(0, column), toPCS(1, column), toPCS(2, column));
    end();
  }
  begin();
  WriteCurve(w, pCurve);
  end();
  // Pads the last data block so that the total size is also a multiple of 4.
  w.Align4();
  // The green and blue curves share the red one's data.
  for (; tag < kTagCount; ++tag) {
    // Index 6 is rTRC, and tag is 7 when the loop starts. Sharing matters for space: a 1024-entry
    // curve takes 12 + 2048 = 2060 bytes, so three copies would exceed the 4096-byte block.
    offset[tag] = offset[6];
    length[tag] = length[6];
  }

  for (int i = 0; i < kTagCount; ++i) {
    // Offsets count from the start of the profile, which is also where the writer starts, so they
    // are stored unchanged.
    const size_t at = tableAt + 12 * i;
    w.PutSigAt(at, sigs[i]);
    w.PutU32At(at + 4, static_cast<uint32_t>(offset[i]));
    w.PutU32At(at + 8, static_cast<uint32_t>(length[i]));
  }

  // Header: size, version 2.1, display class, RGB data, XYZ connection space, a fixed date, the
  // file signature, rendering intent 0 and the D50 illuminant as the ICC header states it.
  w.PutU32At(0, static_cast<uint32_t>(w.Size()));
  w.PutU32At(8, 0x02100000u);
  w.PutSigAt(12, "mntr");
  w.PutSigAt(16, "RGB ");
  w.PutSigAt(20, "XYZ ");
  const unsigned date[6] = {2024, 1, 1, 0, 0, 0};
  for (int i = 0; i < 6; ++i) w.PutU16At(24 + 2 * i, date[i]);
  w.PutSigAt(36, "acsp");
  // The illuminant in the same fixed point as the colorants: 63190/65536 = 0.9642, then 1, then
  // 54061/65536 = 0.8249.
  w.PutU32At(68, 0x0000F6D6u);
  w.PutU32At(72, 0x00010000u);
  w.PutU32At(76, 0x0000D32Du);
  // The size is cleared last because the patches above are bounded by it. Callers of GetICCProfile
  // then see a size of 0 beside a non-null pointer.
  if (w.Overflow()) pOut.size = 0;
}

sIccCurve GammaCurve(unsigned pGamma8Fixed8) {
  sIccCurve c;
  c.gamma8Fixed8 = pGamma8Fixed8;
  // Leaves table unset, which is fine for WriteCurve because it reads the samples only when
  // tableSize is not 0.
  c.tableSize = 0;
  return c;
}

}  // namespace

// ---- cColorSpace ---------------------------------------------------------------------------

cColorSpace::cColorSpace() : fToLinearTransfer(nullptr), fFromLinearTransfer(nullptr) {}

// The inverse matrices are computed in double and rounded afterwards, not obtained by inverting
// rounded ones. Both transfers stay null here; the derived constructor has to create them.
cColorSpace::cColorSpace(cVector2 pRed, cVector2 pGreen, cVector2 pBlue, cVector2 pWhite)
    : fRPrimary(pRed),
      fGPrimary(pGreen),
      fBPrimary(pBlue),
      fWhitePoint(pWhite),
      fToLinearTransfer(nullptr),
      fFromLinearTransfer(nullptr) {
  fToXYZ = RGBToXYZTransform(pRed.x, pRed.y, pGreen.x, pGreen.y, pBlue.x, pBlue.y, pWhite.x, pWhite.y);
  fFromXYZ = XYZToRGBTransform(pRed.x, pRed.y, pGreen.x, pGreen.y, pBlue.x, pBlue.y, pWhite.x, pWhite.y);
  fToPCS = RGBToPCSTransform(pRed.x, pRed.y, pGreen.x, pGreen.y, pBlue.x, pBlue.y, pWhite.x, pWhite.y);
  fFromPCS = PCSToRGBTransform(pRed.x, pRed.y, pGreen.x, pGreen.y, pBlue.x, pBlue.y, pWhite.x, pWhite.y);
}

cColorSpace::~cColorSpace() {
  // The transfers are owned here even though derived classes allocate them, so two spaces must
  // never share one.
  delete fToLinearTransfer;
  fToLinearTransfer = nullptr;
  delete fFromLinearTransfer;
  fFromLinearTransfer = nullptr;
}

cVector2 cColorSpace::GetWhiteBalance() const { return fWhitePoint; }

bool cColorSpace::IsRawColorSpace() const { return false; }

cMatrixD33 cColorSpace::BradfordMatrix() {
  return cMatrixD33(0.8951, 0.2664, -0.1614, -0.7502, 1.7135, 0.0367, 0.0389, -0.0685, 1.0296);
}

cMatrixD33 cColorSpace::RGBToXYZTransform(double rx, double ry, double gx, double gy, double bx, double by,
                                          double wx, double wy) {
  // Each column holds the x, y and z = 1 - x - y of one primary. Red at (0.64, 0.33) gives the
  // column 0.64, 0.33, 0.03.
  const cMatrixD33 p(rx, gx, bx, ry, gy, by, 1.0 - ry - rx, 1.0 - gy - gx, 1.0 - by - bx);
  double w[3];
  WhiteXYZ(wx, wy, w);
  cMatrixD33 pInv;
  p.GetInverse(pInv);  // regular whenever the primaries are not collinear
  double s[3];
  // Solves p * s = w for the strength of each primary. Scaling the columns by s makes RGB (1, 1,
  // 1) map to the white with Y = 1.
  pInv.Apply(w, s);
  cMatrixD33 m;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m(i, j) = p(i, j) * s[j];
  return m;
}

cMatrixD33 cColorSpace::XYZToRGBTransform(double rx, double ry, double gx, double gy, double bx, double by,
                                          double wx, double wy) {
  cMatrixD33 inv;
  // Inherits the precondition of the forward matrix: collinear primaries have no inverse.
  RGBToXYZTransform(rx, ry, gx, gy, bx, by, wx, wy).GetInverse(inv);
  return inv;
}

cMatrixD33 cColorSpace::RGBToPCSTransform(double rx, double ry, double gx, double gy, double bx, double by,
                                          double wx, double wy) {
  const cMatrixD33 m = RGBToXYZTransform(rx, ry, gx, gy, bx, by, wx, wy);
  // Exact comparison works because both sides are the same float literals widened to double, as
  // the ProPhoto constructor passes them. Its matrix then skips adaptation and the rounding that
  // would bring. A white given as the double 0.34567 would not match and would be adapted.
  if (wy == kPCSWhiteCy && wx == kPCSWhiteCx) return m;
  double ws[3];
  WhiteXYZ(wx, wy, ws);
  const double wd[3] = {kPCSWhiteX, 1.0, kPCSWhiteZ};
  // The adaptation stands on the left, so it acts on the XYZ that m produces and moves the space's
  // white to the connection-space white.
  return BradfordAdaptation(ws, wd) * m;
}

cMatrixD33 cColorSpace::PCSToRGBTransform(double rx, double ry, double gx, double gy, double bx, double by,
                                          double wx, double wy) {
  cMatrixD33 inv;
  RGBToPCSTransform(rx, ry, gx, gy, bx, by, wx, wy).GetInverse(inv);
  return inv;
}

// The casts select the double overload. Without them the float arguments would pick the float
// overload again, and each function would call itself without end. The macro takes rx to wy from
// the function it is used in.
#define TM_WIDEN8(fn)                                                                  \
  Narrow(fn(static_cast<double>(rx), static_cast<double>(ry), static_cast<double>(gx), \
            static_cast<double>(gy), static_cast<double>(bx), static_cast<double>(by), \
            static_cast<double>(wx), static_cast<double>(wy)))

cMatrix33 cColorSpace::RGBToXYZTransform(float rx, float ry, float gx, float gy, float bx, float by, float wx,
                                         float wy) {
  return TM_WIDEN8(RGBToXYZTransform);
}

cMatrix33 cColorSpace::XYZToRGBTransform(float rx, float ry, float gx, float gy, float bx, float by, float wx,
                                         float wy) {
  return TM_WIDEN8(XYZToRGBTransform);
}

cMatrix33 cColorSpace::RGBToPCSTransform(float rx, float ry, float gx, float gy, float bx, float by, float wx,
                                         float wy) {
  return TM_WIDEN8(RGBToPCSTransform);
}

cMatrix33 cColorSpace::PCSToRGBTransform(float rx, float ry, float gx, float gy, float bx, float by, float wx,
                                         float wy) {
  return TM_WIDEN8(PCSToRGBTransform);
}

#undef TM_WIDEN8

// A negative ID becomes a large unsigned number, so a single comparison rejects values on both
// sides of the range.
bool cColorSpace::IsColorSpaceIDValid(eColorSpaceID pID) { return static_cast<unsigned int>(pID) <= 2u; }

// Returns a new object that the caller must delete.
cColorSpace* cColorSpace::FromID(eColorSpaceID pID) {
  if (!IsColorSpaceIDValid(pID))
    TM_THROW(cArgumentException, "Argument pID refers to an unknown color space.");
  switch (pID) {
    case eColorSpaceID_sRGB:
      return new cColorSpace_sRGB();
    case eColorSpaceID_AdobeRGB98:
      return new cColorSpace_AdobeRGB98();
    // Invalid IDs were rejected above, so this case takes only the valid ID that the other two
    // leave over.
    default:
      return new cColorSpace_ProPhotoRGB();
  }
}

// ---- Standard spaces -----------------------------------------------------------------------
// If creating the from-linear transfer fails, the base destructor releases the to-linear one.

cColorSpace_sRGB::cColorSpace_sRGB()
    : cColorSpace(cVector2(0.64f, 0.33f), cVector2(0.3f, 0.6f), cVector2(0.15f, 0.06f),
                  cVector2(0.31271f, 0.32902f)) {
  fToLinearTransfer = new cTransfer_sRGBToLinear();
  fFromLinearTransfer = new cTransferLinearTo_sRGB();
}

cColorSpace* cColorSpace_sRGB::Clone() const { return new cColorSpace_sRGB(); }

const char* cColorSpace_sRGB::GetName() const { return "sRGB IEC61966-2.1"; }

void cColorSpace_sRGB::GetICCProfile(unsigned char*& pProfile, unsigned int& pSize) {
  static sIccProfile sRGBProfile;
  // The initialiser runs once, even when several threads ask first at the same time; if it throws,
  // the next call tries again. The returned pointer refers to static storage, so the caller must
  // neither free nor modify it.
  static const bool built = [] {
    cColorSpace_sRGB space;
    sIccCurve curve;
    // Not written to the profile, since a non-zero tableSize makes WriteCurve take the samples.
    curve.gamma8Fixed8 = 0;
    curve.tableSize = 1024;
    for (int k = 0; k < 1024; ++k) {
      // Dividing by 1023 and not 1024 puts the last sample exactly at 1.0, the end of the curve.
      double v = space.GetToLinearTransfer()->Function(static_cast<float>(k / 1023.0));
      curve.table[k] = static_cast<unsigned short>(std::lround(v * 65535.0));
    }
    BuildProfile(space.GetName(), space, curve, sRGBProfile);
    return true;
  }();
  (void)built;
  pProfile = sRGBProfile.bytes;
  pSize = sRGBProfile.size;
}

cColorSpace_AdobeRGB98::cColorSpace_AdobeRGB98()
    : cColorSpace(cVector2(0.64f, 0.33f), cVector2(0.21f, 0.71f), cVector2(0.15f, 0.06f),
                  cVector2(0.31271f, 0.32902f)) {
  // The to-linear transfer takes the reciprocal, 1/2.2, and the from-linear one takes the gamma
  // itself. Swapping the two would swap encoding and decoding.
  fToLinearTransfer = new cTransferGamma(0.45454544f);
  fFromLinearTransfer = new cTransferGamma(2.2f);
}

cColorSpace* cColorSpace_AdobeRGB98::Clone() const { return new cColorSpace_AdobeRGB98(); }

const char* cColorSpace_AdobeRGB98::GetName() const { return "Adobe RGB (1998)"; }

void cColorSpace_AdobeRGB98::GetICCProfile(unsigned char*& pProfile, unsigned int& pSize) {
  // Gamma 563/256 = 2.19921875, the value the published profile carries.
  static sIccProfile AdobeRGB1998;
  // Built once and shared, as for sRGB. The curve written here is a single number, so this profile
  // is much shorter than one with a sampled table.
  static const bool built = [] {
    cColorSpace_AdobeRGB98 space;
    BuildProfile(space.GetName(), space, GammaCurve(563), AdobeRGB1998);
    return true;
  }();
  (void)built;
  pProfile = AdobeRGB1998.bytes;
  pSize = AdobeRGB1998.size;
}

// The white must stay written as the same float literals as kPCSWhiteCx and kPCSWhiteCy, or the
// exact test in RGBToPCSTransform no longer recognises it.
cColorSpace_ProPhotoRGB::cColorSpace_ProPhotoRGB()
    : cColorSpace(cVector2(0.7347f, 0.2653f), cVector2(0.1596f, 0.8404f), cVector2(0.0366f, 0.0001f),
                  cVector2(0.34567f, 0.3585f)) {
  fToLinearTransfer = new cTransferGamma(0.5555556f);
  fFromLinearTransfer = new cTransferGamma(1.8f);
}

cColorSpace* cColorSpace_ProPhotoRGB::Clone() const { return new cColorSpace_ProPhotoRGB(); }

const char* cColorSpace_ProPhotoRGB::GetName() const { return "ProPhoto RGB"; }

void cColorSpace_ProPhotoRGB::GetICCProfile(unsigned char*& pProfile, unsigned int& pSize) {
  // Gamma 461/256 = 1.80078125; the media white is the connection-space D50.
  static sIccProfile ProPhotoProfile;
  // The same one-time construction into a shared static block; the pointer stays valid after the
  // call.
  static const bool built = [] {
    cColorSpace_ProPhotoRGB space;
    BuildProfile(space.GetName(), space, GammaCurve(461), ProPhotoProfile);
    return true;
  }();
  (void)built;
  pProfile = ProPhotoProfile.bytes;
  pSize = ProPhotoProfile.size;
}

// ---- Generic spaces ------------------------------------------------------------------------

cColorSpace_GenericRGB::cColorSpace_GenericRGB() : cColorSpace() {}

cColorSpace_GenericRGB::cColorSpace_GenericRGB(cVector2 pRed, cVector2 pGreen, cVector2 pBlue,
                                               cVector2 pWhite, float pGamma)
    : cColorSpace(pRed, pGreen, pBlue, pWhite) {
  // pGamma is the encoding gamma and must not be zero. A value of 2.2 passes about 0.4545 to the
  // to-linear transfer.
  fToLinearTransfer = new cTransferGamma(1.0f / pGamma);
  fFromLinearTransfer = new cTransferGamma(pGamma);
}

// Recovers the chromaticity of one primary from colorants stored relative to the connection-space
// white. It runs while the base class is still being initialised, so it may use only its
// arguments.
cVector2 cColorSpace_GenericRGB::ColorantChromaticity(const cMatrix33& pColorants, const cVector3& pWhiteXYZ,
                                                      int pColumn) {
  if (pColumn < 0) return cColorUtils::XYZToxy(pWhiteXYZ);  // the white itself
  // Undo the colorants' adaptation to the connection-space white: back to the space's own white.
  const double own[3] = {static_cast<double>(pWhiteXYZ.x), static_cast<double>(pWhiteXYZ.y),
                         static_cast<double>(pWhiteXYZ.z)};
  const double pcs[3] = {kPCSWhiteX, 1.0, kPCSWhiteZ};
  // The whites are passed in the opposite order to RGBToPCSTransform, which gives the reverse
  // adaptation.
  const cMatrixD33 adapt = BradfordAdaptation(pcs, own);
  cMatrixD33 colorants;
  for (int i = 0; i < 9; ++i) colorants[i] = static_cast<double>(pColorants[i]);
  const cMatrixD33 k = adapt * colorants;
  return cColorUtils::XYZToxy(cVector3(static_cast<float>(k(0, pColumn)), static_cast<float>(k(1, pColumn)),
                                        static_cast<float>(k(2, pColumn))));
}

// pColorants is not stored. It is reduced to chromaticities, from which the base constructor
// derives all four matrices, so fToPCS may differ from pColorants by rounding.
cColorSpace_GenericRGB::cColorSpace_GenericRGB(cMatrix33 pColorants, cVector3 pWhiteXYZ,
                                               unsigned short* pToLinearTable, int pToLinearSize,
                                               unsigned short* pFromLinearTable, int pFromLinearSize)
    : cColorSpace(
          ColorantChromaticity(pColorants, pWhiteXYZ, 0), ColorantChromaticity(pColorants, pWhiteXYZ, 1),
          ColorantChromaticity(pColorants, pWhiteXYZ, 2), ColorantChromaticity(pColorants, pWhiteXYZ, -1)) {
  // Each direction has its own table; neither is computed by inverting the other, so the caller
  // must supply a matching pair.
  fToLinearTransfer = new cTransfer_Table(pToLinearTable, pToLinearSize);
  fFromLinearTransfer = new cTransfer_Table(pFromLinearTable, pFromLinearSize);
}

cColorSpace* cColorSpace_GenericRGB::Clone() const {
  // Starts empty and takes the matrices over as they are, so the copy does not pick up new
  // rounding from a second derivation.
  cColorSpace_GenericRGB* copy = new cColorSpace_GenericRGB();
  copy->fRPrimary = fRPrimary;
  copy->fGPrimary = fGPrimary;
  copy->fBPrimary = fBPrimary;
  copy->fWhitePoint = fWhitePoint;
  copy->fToXYZ = fToXYZ;
  copy->fFromXYZ = fFromXYZ;
  copy->fToPCS = fToPCS;
  copy->fFromPCS = fFromPCS;
  try {
    // A space built field by field may still lack its transfers; the copy lacks them too.
    if (fToLinearTransfer != nullptr) copy->fToLinearTransfer = fToLinearTransfer->Clone();
    // Each space deletes its transfers, so the copy needs its own objects; sharing the pointers
    // would free them twice.
    if (fFromLinearTransfer != nullptr) copy->fFromLinearTransfer = fFromLinearTransfer->Clone();
  } catch (...) {
    delete copy;  // releases the to-linear clone when the second one failed
    throw;
  }
  return copy;
}

const char* cColorSpace_GenericRGB::GetName() const { return "Generic RGB"; }

}  // namespace TmEngine
