/*
 * Turns an XYZ image into a tone-mapped output bitmap in up to four steps, which Render runs in a
 * fixed order. Preparation fills the YHMV plane and a log-luminance plane; phase 1 splits the
 * latter into base and detail; phase 2 recombines them with new contrast and finds exposure, black
 * and white points; the final step writes the output through curves and a colour matrix. Setters
 * mark steps as needed, and a mark is cleared once its step ends uncancelled. Input and output
 * must be set before Render; the renderer does not own them.
 */
#include "cTmRenderer.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "cBilateral.h"
#include "cColorSpace.h"
#include "cException.h"
#include "cRowSlices.h"
#include "cMemUtils.h"
#include "cTransfer.h"
#include "vantelo-core.h"

namespace TmEngine {

namespace {

// Contrast curve: five key frames of two points, six numbers a point (x, y, previous tangent,
// next tangent), from a straight line (frame 2) to a strong S-curve (frame 4).
const float kContrastKeyFrames[60] = {
    0, 0, 1, 1, 0.308f, 1.09f,  1, 1, 1.752f, 2.714f, 1, 1,  //
    0, 0, 1, 1, 0.449f, 0.769f, 1, 1, 2.173f, 2.634f, 1, 1,  //
    0, 0, 1, 1, 0,      0,      1, 1, 0,      0,      1, 1,  //
    0, 0, 1, 1, 0.5f,   0,      1, 1, 1.25f,  0,      1, 1,  //
    0, 0, 1, 1, 1,      0,      1, 1, 2.22f,  0,      1, 1};

// Luminance below this counts as this: 2^-128, a denormal whose log10 is about -38.53.
const float kLumFloor = 2.938736e-39f;

// Slice record of the luminance-range pass; DivideWork's four ints come first.
struct sMinMaxRecord {
  int32_t fSlice, fOwnThread, fStart, fEnd;
  cBitmapXYZ32* fInput;
  float* fLogLum;
  int fWidth;
  bool* fAbort;
  bool* fCancelled;
  float* fSliceMin;
  float* fSliceMax;
  float fFloor;
};

// A null pointer means that nobody can ask for an abort. The load is atomic because another thread
// may set the flag while workers run, and relaxed because no other data is passed along with it.
inline bool AbortRequested(const bool* pAbort) { return pAbort != nullptr && __atomic_load_n(pAbort, __ATOMIC_RELAXED); }

inline void SetCancelled(bool* pCancelled) {
  if (pCancelled != nullptr) __atomic_store_n(pCancelled, true, __ATOMIC_RELAXED);
}

// Index into a 65536-entry table of a position already scaled to 0..65535.
inline int TableIndex(float pScaled) {
  // Written as a negated comparison so that NaN also lands on entry 0 instead of reaching the
  // integer cast, which is undefined for it.
  if (!(pScaled > 0.0f)) return 0;
  if (pScaled >= 65535.0f) return 65535;
  return static_cast<int>(pScaled);
}

}  // namespace

// ---- Object, parameters and driver ----------------------------------------------------------

cTmRenderer::cTmRenderer()
    : fInput(nullptr),
      fOutput(nullptr),
      fYHMVColorSpace(nullptr),
      fYHMV(nullptr),
      fLogLum(nullptr),
      fBase(nullptr),
      fDetail(nullptr),
      fContrastCurve(nullptr),
      fHHCurve(nullptr),
      fHSCurve(nullptr),
      fHLCurve(nullptr),
      fOutTransferValid(false),
      // A flat image ends phase 2 before the exposure is found; 1 renders it unscaled.
      fExposure(1.0f),
      fStrength(0.0f),
      fBrightnessBoost(0.0f),
      fContrastFollowsStrength(true),
      fContrastAmount(0.0f),
      fApplyExposure(true),
      fExposureCorrection(0.0f),
      fMicroContrast(100.0f),
      fLighting(100.0f),
      fSmoothing(100.0f),
      fWrapAround(false),
      fFlag11(false),
      fFlag12(false),
      fWhitePointPercent(0.0f),
      fBlackPointPercent(0.0f),
      fRequestType(0),
      fRequestedBlack(0.0f),
      fRequestedWhite(0.0f),
      fPrepareNeeded(true),
      fPhase1Needed(true),
      fPhase2Needed(true),
      fFinalNeeded(true),
      fLastContrastPosition(-1000.0f),
      fLumMin(0.0f),
      fLumMax(0.0f),
      fLogLumMin(0.0f),
      fLogLumMax(0.0f),
      fWhitePoint(1.0f),
      fBlackPoint(0.0f),
      fBaseMax(0.0f),
      fBaseMin(0.0f),
      fDetailMax(0.0f),
      fDetailMin(0.0f),
      fMeanBase(0.0),
      fMeanAbsDetail(0.0),
      fNbProc(1) {
  std::memset(fOutTransfer, 0, sizeof fOutTransfer);
  std::memset(fContrastTable, 0, sizeof fContrastTable);
  std::memset(fBaseTable, 0, sizeof fBaseTable);
  std::memset(fDetailTable, 0, sizeof fDetailTable);
  // A constructor that throws gets no destructor call, so the catch block frees what was already
  // built. The pointers start as null, which lets ReleaseAll run at any stage.
  try {
    {
      std::unique_ptr<cColorSpace> prophoto(new cColorSpace_ProPhotoRGB());
      fWorkingFromPCS = prophoto->GetFromPCSTransform();
      fWorkingToPCS = prophoto->GetToPCSTransform();
    }
    fYHMVColorSpace = new cYHMVColorSpace();
    AllRenderingNeeded();
    fContrastCurve = new cContrastCurve();
    fContrastCurve->SetKeyFrames(eSplineInterpolationMode_Custom, 2, 5, kContrastKeyFrames);
    cHermiteSpline** curves[3] = {&fHHCurve, &fHSCurve, &fHLCurve};
    for (cHermiteSpline** c : curves) {
      *c = new cHermiteSpline();
      (*c)->SetInterpolationMode(eSplineInterpolationMode_FlatTangents);
      (*c)->MovePoint(0, cVector2(0.0f, 0.5f));
      (*c)->MovePoint(1, cVector2(1.0f, 0.5f));
    }
  } catch (...) {
    ReleaseAll();
    throw;
  }
}

cTmRenderer::~cTmRenderer() { ReleaseAll(); }

void cTmRenderer::ReleasePlanes() {
  delete fYHMV;
  delete[] fLogLum;
  delete[] fBase;
  delete[] fDetail;
  fYHMV = nullptr;
  fLogLum = fBase = fDetail = nullptr;
}

void cTmRenderer::ReleaseAll() {
  ReleasePlanes();
  delete fYHMVColorSpace;
  delete fContrastCurve;
  delete fHHCurve;
  delete fHSCurve;
  delete fHLCurve;
  fYHMVColorSpace = nullptr;
  fContrastCurve = nullptr;
  fHHCurve = fHSCurve = fHLCurve = nullptr;
}

void cTmRenderer::SetNbProc(int pNbProc) { fNbProc = ClampThreads(pNbProc); }

// Keeps the pointer only, so the caller's bitmap must outlive each Render that uses it. The planes
// take their size and content from the input, hence the full rerun.
void cTmRenderer::SetInput(cBitmapXYZ32* pInput) {
  if (pInput == nullptr) TM_THROW(cArgumentNullException, "Argument pInput is null.");
  fInput = pInput;
  fOutTransferValid = false;
  AllRenderingNeeded();
}

// The planes do not depend on the output, so a new one repeats just the final step, with the
// transfer table rebuilt for its colour space.
void cTmRenderer::SetOutput(cBitmapLDR* pOutput) {
  if (pOutput == nullptr) TM_THROW(cArgumentNullException, "Argument pOutput is null.");
  fOutput = pOutput;
  fOutTransferValid = false;
  FinalRenderingNeeded();
}

void cTmRenderer::SetToneMappingParams(float pStrength, float pBrightnessBoost, bool pContrastFollowsStrength,
                                       float pContrastAmount, bool pApplyExposure, float pExposureCorrection,
                                       float pMicroContrast, float pLighting, float pSmoothing, bool pWrapAround,
                                       bool pFlag11, bool pFlag12, float pWhitePoint, float pBlackPoint,
                                       int pRequestType, float pRequestedBlack, float pRequestedWhite) {
  fBrightnessBoost = pBrightnessBoost;
  fFlag11 = pFlag11;
  fFlag12 = pFlag12;
  fWhitePointPercent = pWhitePoint;
  fBlackPointPercent = pBlackPoint;
  fRequestType = pRequestType;
  fRequestedBlack = pRequestedBlack;
  fRequestedWhite = pRequestedWhite;
  // Defaults for the cases in which phase 2 returns before it finds its own points, such as a flat
  // image.
  fWhitePoint = 1.0f;
  fBlackPoint = 0.0f;
  // Every call re-runs every phase; the comparisons below only matter once that changes.
  AllRenderingNeeded();
  // Type 9 takes the final step off the list, but the tests below can put it back: a changed
  // strength or any non-zero brightness boost does.
  if (pRequestType == 9) fFinalNeeded = false;
  if (pStrength != fStrength || pBrightnessBoost != 0.0f) {
    fStrength = pStrength;
    ToneMapPhase2Needed();
  }
  if (pContrastFollowsStrength != fContrastFollowsStrength || pContrastAmount != fContrastAmount) {
    fContrastFollowsStrength = pContrastFollowsStrength;
    fContrastAmount = pContrastAmount;
    FinalRenderingNeeded();
  }
  if (pApplyExposure != fApplyExposure || pExposureCorrection != fExposureCorrection) {
    fApplyExposure = pApplyExposure;
    fExposureCorrection = pExposureCorrection;
    FinalRenderingNeeded();
  }
  if (pMicroContrast != fMicroContrast || pLighting != fLighting || pSmoothing != fSmoothing ||
      pWrapAround != fWrapAround) {
    fMicroContrast = pMicroContrast;
    fLighting = pLighting;
    fSmoothing = pSmoothing;
    fWrapAround = pWrapAround;
    ToneMapPhase1Needed();
  }
}

void cTmRenderer::SetHueCurves(const cHermiteSpline* pHHCurve, const cHermiteSpline* pHSCurve,
                               const cHermiteSpline* pHLCurve) {
  if (pHHCurve == nullptr) TM_THROW(cArgumentNullException, "Argument pHHCurve is null.");
  if (pHSCurve == nullptr) TM_THROW(cArgumentNullException, "Argument pHSCurve is null.");
  if (pHLCurve == nullptr) TM_THROW(cArgumentNullException, "Argument pHLCurve is null.");
  const cHermiteSpline* given[3] = {pHHCurve, pHSCurve, pHLCurve};
  cHermiteSpline** held[3] = {&fHHCurve, &fHSCurve, &fHLCurve};
  for (int i = 0; i < 3; ++i) {
    if (**held[i] != *given[i]) {
      // The copy is made before the old curve is deleted; if the allocation throws, the renderer
      // still holds a valid curve.
      cHermiteSpline* copy = new cHermiteSpline(*given[i]);
      delete *held[i];
      *held[i] = copy;
      FinalRenderingNeeded();
    }
  }
}

// Each step feeds the ones after it, so the marking methods mark a step together with all that
// follow.
void cTmRenderer::AllRenderingNeeded() { fPrepareNeeded = fPhase1Needed = fPhase2Needed = fFinalNeeded = true; }

void cTmRenderer::ToneMapPhase1Needed() { fPhase1Needed = fPhase2Needed = fFinalNeeded = true; }

void cTmRenderer::ToneMapPhase2Needed() { fPhase2Needed = fFinalNeeded = true; }

void cTmRenderer::FinalRenderingNeeded() { fFinalNeeded = true; }

// To be called when the colour space of the current output bitmap changes in place; the cached
// transfer table would otherwise stay in use.
void cTmRenderer::OutputColorSpaceChanged() {
  fOutTransferValid = false;
  FinalRenderingNeeded();
}

// Phase 2 replaces both values with the points it measured. If it used the caller's points or
// returned early, they are still the numbers last stored.
void cTmRenderer::GetRequestedStats(float* pBlack, float* pWhite) {
  if (pBlack != nullptr) *pBlack = fRequestedBlack;
  if (pWhite != nullptr) *pWhite = fRequestedWhite;
}

// The steps report cancellation through *pCancelled, so a null pointer is replaced by a local
// flag. The flag is not cleared here: it must be false on entry, or Render stops after the first
// step it runs. A cancelled step keeps its mark, so the next call repeats it while finished steps
// are skipped.
void cTmRenderer::Render(bool* pAbort, bool* pCancelled) {
  bool localCancelled = false;
  if (pCancelled == nullptr) pCancelled = &localCancelled;
  if (fInput == nullptr) TM_THROW(cInvalidOperationException, "Input image is not set.");
  if (fOutput == nullptr) TM_THROW(cInvalidOperationException, "Output image is not set.");
  if (fInput->GetWidth() != fOutput->GetWidth())
    TM_THROW(cInvalidOperationException, "The input and output images do not have the same width.");
  if (fInput->GetHeight() != fOutput->GetHeight())
    TM_THROW(cInvalidOperationException, "The input and output images do not have the same height.");
  if (fPrepareNeeded) {
    PrepareForRendering(pAbort, pCancelled);
    if (*pCancelled) return;
    fPrepareNeeded = false;
  }
  if (fPhase1Needed) {
    ToneMappingPhase1(pAbort, pCancelled);
    if (*pCancelled) return;
    fPhase1Needed = false;
  }
  if (fPhase2Needed) {
    ToneMappingPhase2(pAbort, pCancelled);
    if (*pCancelled) return;
    fPhase2Needed = false;
  }
  if (fFinalNeeded) {
    FinalRendering(pAbort, pCancelled);
    if (*pCancelled) return;
    fFinalNeeded = false;
  }
}

void cTmRenderer::Render() {
  bool abort = false;
  bool cancelled = false;
  Render(&abort, &cancelled);
}

// ---- Preparation ----------------------------------------------------------------------------

void CalcMinMaxLog_tile(int pSlice, int pStart, int pEnd, cBitmapXYZ32* pInput, float* pLogLum, int pWidth,
                        bool* pAbort, bool* pCancelled, float* pSliceMin, float* pSliceMax, float pFloor) {
  // An empty slice leaves its entries at the starting extremes, which then drop out of the merge.
  if (pStart >= pEnd) return;
  if (AbortRequested(pAbort)) {
    SetCancelled(pCancelled);
    return;
  }
  float lo = pSliceMin[pSlice];
  float hi = pSliceMax[pSlice];
  const size_t step = static_cast<size_t>(pInput->GetStride()) / sizeof(float);
  for (int y = pStart; y < pEnd; ++y) {
    const float* s = pInput->GetImageData() + static_cast<size_t>(y) * step;
    float* out = pLogLum + static_cast<size_t>(y) * static_cast<size_t>(pWidth);
    for (int x = 0; x < pWidth; ++x) {
      // The luminance is the middle one of a pixel's three floats. Raising it to the floor keeps
      // log10 defined for zero and negative values; NaN fails the comparison and becomes the floor
      // too.
      const float Y = s[3 * x + 1];
      const float v = Y > pFloor ? Y : pFloor;
      if (v < lo) lo = v;
      if (v > hi) hi = v;
      out[x] = std::log10(v);
    }
  }
  pSliceMin[pSlice] = lo;
  pSliceMax[pSlice] = hi;
}

void* CalcMinMaxLog_tile_threaded(void* pRecord) {
  const sMinMaxRecord* r = static_cast<const sMinMaxRecord*>(pRecord);
  CalcMinMaxLog_tile(r->fSlice, r->fStart, r->fEnd, r->fInput, r->fLogLum, r->fWidth, r->fAbort, r->fCancelled,
                     r->fSliceMin, r->fSliceMax, r->fFloor);
  return nullptr;
}

void cTmRenderer::PrepareForRendering(bool* pAbort, bool* pCancelled) {
  if (AbortRequested(pAbort)) {
    SetCancelled(pCancelled);
    return;
  }
  // Planes of an earlier input may have another size. Releasing them first also keeps old and new
  // planes from being in memory together.
  ReleasePlanes();
  const int W = fInput->GetWidth();
  const int H = fInput->GetHeight();
  const size_t count = static_cast<size_t>(W) * static_cast<size_t>(H);
  try {
    fYHMV = new cBitmapU16T(W, H, 7);
    fLogLum = new float[count];
    fBase = new float[count];
    fDetail = new float[count];
    // Advised before the first write, so that the pages can already be huge when the workers fill
    // the planes.
    cMemUtils::AdviseHugePages(fLogLum, count * sizeof(float));
    cMemUtils::AdviseHugePages(fBase, count * sizeof(float));
    cMemUtils::AdviseHugePages(fDetail, count * sizeof(float));
    cYHMVColorSpace::XYZToYHMV(pAbort, pCancelled, fInput, fYHMV, fNbProc);
    if (AbortRequested(pAbort)) {
      SetCancelled(pCancelled);
      return;
    }
    fLumMin = 1e30f;
    fLumMax = -1e30f;
    const int threads = fNbProc;
    // Slice numbers stay below the thread count, so one entry per thread is enough, and no two
    // slices share one.
    std::unique_ptr<float[]> mins(new float[threads]);
    std::unique_ptr<float[]> maxs(new float[threads]);
    for (int i = 0; i < threads; ++i) {
      mins[i] = 1e30f;
      maxs[i] = -1e30f;
    }
    sMinMaxRecord rec;
    std::memset(&rec, 0, sizeof rec);
    rec.fInput = fInput;
    rec.fLogLum = fLogLum;
    rec.fWidth = W;
    rec.fAbort = pAbort;
    rec.fCancelled = pCancelled;
    rec.fSliceMin = mins.get();
    rec.fSliceMax = maxs.get();
    rec.fFloor = kLumFloor;
    DivideWork(0, H, threads, CalcMinMaxLog_tile_threaded, &rec, sizeof rec);
    for (int i = 0; i < threads; ++i) {
      if (mins[i] < fLumMin) fLumMin = mins[i];
      if (maxs[i] > fLumMax) fLumMax = maxs[i];
    }
  } catch (...) {
    ReleasePlanes();
    throw;
  }
  // The range was taken from the floored values, so the lower logarithm is finite and both are
  // bounds of fLogLum for the filter in phase 1.
  fLogLumMax = std::log10(fLumMax);
  fLogLumMin = std::log10(fLumMin);
  if (AbortRequested(pAbort)) SetCancelled(pCancelled);
}

// ---- Phase 1: base and detail ---------------------------------------------------------------

float cTmRenderer::SpatialSampling(float pMicroContrast, int pWidth, int pHeight) {
  // Two straight pieces meet at 100: the lower one gives (100 - 10) / 6 + 10 = 25, the upper one
  // starts at 25. The result counts thousandths of the longer side, so a setting of 100 on a
  // 4000-pixel side yields 25 * 4000 * 0.001 = 100.
  const float s = pMicroContrast < 100.0f ? (pMicroContrast - 10.0f) * 0.16666667f + 10.0f
                                          : (pMicroContrast - 100.0f) * 0.75f + 25.0f;
  const float longer = static_cast<float>(pWidth > pHeight ? pWidth : pHeight);
  return s * longer * 0.001f;
}

float cTmRenderer::RangeSampling(float pLighting) { return 0.002f * pLighting + 0.2f; }

void cTmRenderer::ToneMappingPhase1(bool* pAbort, bool* pCancelled) {
  const int W = fInput->GetWidth();
  const int H = fInput->GetHeight();
  const float S = SpatialSampling(fMicroContrast, W, H);
  const float R = RangeSampling(fLighting);
  cBilateral::Filter_Fast(pAbort, pCancelled, fNbProc, fLogLum, fBase, W, H, S, R, fLogLumMin, fLogLumMax,
                          0.01f * fSmoothing, fWrapAround);
  if (pCancelled != nullptr && *pCancelled) return;

  fBaseMin = fDetailMin = 1e30f;
  fBaseMax = fDetailMax = -1e30f;
  fMeanBase = fMeanAbsDetail = 0.0;
  if (H > 0 && AbortRequested(pAbort)) {
    SetCancelled(pCancelled);
    return;
  }
  const size_t count = static_cast<size_t>(W) * static_cast<size_t>(H);
  // Sums per row, added up in row order afterwards, so that the means do not depend on how the
  // rows were shared out; the extremes do not depend on the order at all.
  std::unique_ptr<double[]> rowSums(new double[2 * static_cast<size_t>(H)]);
  // Order within a slice: base minimum, base maximum, detail minimum, detail maximum. All
  // kMaxSlices entries are preset, so slices that do not run have no effect on the merge.
  float sliceExtremes[kMaxSlices][4];
  for (auto& e : sliceExtremes) {
    e[0] = e[2] = 1e30f;
    e[1] = e[3] = -1e30f;
  }
  auto rows = [&](int pSlice, int pStart, int pEnd) {
    float bMin = 1e30f, bMax = -1e30f, dMin = 1e30f, dMax = -1e30f;
    for (int y = pStart; y < pEnd; ++y) {
      const size_t at = static_cast<size_t>(y) * static_cast<size_t>(W);
      const float* logLum = fLogLum + at;
      const float* baseRow = fBase + at;
      float* detailRow = fDetail + at;
      double sumBase = 0.0, sumDetail = 0.0;
      for (int x = 0; x < W; ++x) {
        const float base = baseRow[x];
        // Detail is what the filter removed, so base plus detail gives the log luminance again.
        // Phase 2 relies on this when it multiplies the powers of ten of both.
        const float detail = logLum[x] - base;
        detailRow[x] = detail;
        if (base < bMin) bMin = base;
        if (base > bMax) bMax = base;
        if (detail < dMin) dMin = detail;
        if (detail > dMax) dMax = detail;
        sumBase += base;
        sumDetail += std::fabs(detail);
      }
      // Row y keeps its base sum at 2y and its absolute detail sum at 2y + 1. A row belongs to one
      // slice, so no lock is needed.
      rowSums[2 * static_cast<size_t>(y)] = sumBase;
      rowSums[2 * static_cast<size_t>(y) + 1] = sumDetail;
    }
    float* e = sliceExtremes[pSlice];
    e[0] = bMin;
    e[1] = bMax;
    e[2] = dMin;
    e[3] = dMax;
  };
  ForEachSlice(0, H, fNbProc, rows);
  for (const auto& e : sliceExtremes) {
    if (e[0] < fBaseMin) fBaseMin = e[0];
    if (e[1] > fBaseMax) fBaseMax = e[1];
    if (e[2] < fDetailMin) fDetailMin = e[2];
    if (e[3] > fDetailMax) fDetailMax = e[3];
  }
  double sumBase = 0.0, sumDetail = 0.0;
  for (int y = 0; y < H; ++y) {
    sumBase += rowSums[2 * static_cast<size_t>(y)];
    sumDetail += rowSums[2 * static_cast<size_t>(y) + 1];
  }
  // An empty image keeps both means at 0 instead of dividing by zero.
  if (count != 0) {
    fMeanBase = sumBase / static_cast<double>(count);
    fMeanAbsDetail = sumDetail / static_cast<double>(count);
  }
}

// ---- Phase 2: global contrast, detail, exposure, black and white ----------------------------

void cTmRenderer::ToneMappingPhase2(bool* pAbort, bool* pCancelled) {
  const int W = fInput->GetWidth();
  const int H = fInput->GetHeight();
  // Strength 70 gives c = 0.7 and k1 = 0.3, so the base keeps 30 percent of its log range.
  // Negative strength expands the range and counts threefold: -50 gives c = -1.5 and k1 = 2.5.
  float c = fStrength * 0.01f;
  if (c <= 0.0f) c = 3.0f * c;
  const float k1 = 1.0f - c;

  const float baseRange = fBaseMax - fBaseMin;
  const float detailRange = fDetailMax - fDetailMin;
  const double boost = fBrightnessBoost;
  // With boost 1 the exponents are -0.1 and -0.03. Being negative, they shrink log values further
  // from zero than the mean and enlarge those nearer: a base of twice the mean gets the factor
  // 2^-0.1, about 0.93.
  const double baseExp = -0.05 * (1.0 + boost);
  const double detailExp = -(0.02 * boost + 0.01);
  // Every entry stands alone: the table is shared out by index.
  auto entries = [&](int, int pStart, int pEnd) {
    for (int i = pStart; i < pEnd; ++i) {
      const float t = static_cast<float>(i) / 65535.0f;
      const float b = fBaseMin + t * baseRange;
      double f = k1;
      if (boost > 0.0) {
        const double ratio = static_cast<double>(b) / fMeanBase;
        // A zero ratio (and 0/0 when the mean is 0) keeps the plain contrast.
        if (ratio != 0.0 && !std::isnan(ratio)) f = static_cast<double>(k1) * std::pow(std::fabs(ratio), baseExp);
      }
      // The tables lead from a position in the range straight to a linear factor, so a pixel costs
      // two look-ups and one product instead of several powers.
      fBaseTable[i] = static_cast<float>(std::pow(10.0, static_cast<double>(b) * f));

      const float d = fDetailMin + t * detailRange;
      double g = 1.0;
      if (boost > 0.0) {
        const double ratio = static_cast<double>(d) / fMeanAbsDetail;
        if (ratio != 0.0 && !std::isnan(ratio)) g = std::pow(std::fabs(ratio), detailExp);
      }
      fDetailTable[i] = static_cast<float>(std::pow(10.0, static_cast<double>(d) * g));
    }
  };
  ForEachSlice(0, kTableSize, fNbProc, entries);
  if (AbortRequested(pAbort)) {
    SetCancelled(pCancelled);
    return;
  }
  // A flat image: nothing to map; the planes keep the input luminance.
  if (!(baseRange > 0.0f) || !(detailRange > 0.0f)) return;

  {
    const double cd = c;
    const double g2 = std::pow(0.217637640824031, cd);
    const double m = k1 < 1.0f ? static_cast<double>(k1) : 1.0;
    const double kPi = 3.14159265358979323846;
    // This is sin(pi * m): 0 at m = 0 and 1, and 1 at m = 0.5, so medium compression follows
    // fLumMax and the two ends follow g2. The fourth power lets the weight fall faster below 0.5
    // (m = 0.3 gives 0.43) than the square root does above (m = 0.7 gives 0.90).
    const double wave = std::cos(kPi * m - kPi / 2.0);
    const double wgt = m < 0.5 ? std::pow(wave, 4.0) : std::pow(wave, 0.5);
    // The extra darkening grows with c up to 0.5 and then stays at k = 0.7846; a negative c gets
    // none.
    double c2 = 2.0 * cd;
    if (c2 < 0.0) c2 = 0.0;
    if (c2 > 1.0) c2 = 1.0;
    const double k = 1.0 - 0.21541590210324923 * c2;
    // fLumMax^-k1 would bring a base equal to the largest luminance, once compressed by k1, to
    // exactly 1. With strength 50 and fLumMax 100 the weight is 1, the power 0.1 and k 0.7846, so
    // fExposure is about 0.078.
    fExposure = static_cast<float>(
        k * (wgt * std::pow(static_cast<double>(fLumMax), -static_cast<double>(k1)) + (1.0 - wgt) * g2));
  }

  // Rows are shared out; the luminance extremes and the bin counts do not depend on the order in
  // which the rows were visited.
  const float baseScale = 65535.0f;
  float sliceMin[kMaxSlices], sliceMax[kMaxSlices];
  for (int i = 0; i < kMaxSlices; ++i) {
    sliceMin[i] = 1e30f;
    sliceMax[i] = -1e30f;
  }
  auto mapRows = [&](int pSlice, int pStart, int pEnd) {
    float lo = 1e30f, hi = -1e30f;
    for (int y = pStart; y < pEnd; ++y) {
      // A plane left partly filled by a cancel does no harm: fPhase2Needed stays set, and the
      // rerun computes each luminance anew from fBase and fDetail, which this phase only reads.
      if (AbortRequested(pAbort)) {
        SetCancelled(pCancelled);
        break;
      }
      const float* base = fBase + static_cast<size_t>(y) * W;
      const float* detail = fDetail + static_cast<size_t>(y) * W;
      unsigned short* row = fYHMV->GetScanline(y);
      for (int x = 0; x < W; ++x, row += 7) {
        const int ib = TableIndex((base[x] - fBaseMin) * baseScale / baseRange);
        const int id = TableIndex((detail[x] - fDetailMin) * baseScale / detailRange);
        const float Y = fBaseTable[ib] * fDetailTable[id];
        // The float takes the first two of the pixel's seven shorts. It is copied bytewise because
        // 14-byte pixels do not keep it aligned; the other five shorts stay as preparation wrote
        // them.
        std::memcpy(row, &Y, sizeof Y);
        if (Y < lo) lo = Y;
        if (Y > hi) hi = Y;
      }
    }
    sliceMin[pSlice] = lo;
    sliceMax[pSlice] = hi;
  };
  ForEachSlice(0, H, fNbProc, mapRows);
  float yMin = 1e30f, yMax = -1e30f;
  for (int i = 0; i < kMaxSlices; ++i) {
    if (sliceMin[i] < yMin) yMin = sliceMin[i];
    if (sliceMax[i] > yMax) yMax = sliceMax[i];
  }
  if (AbortRequested(pAbort)) {
    SetCancelled(pCancelled);
    return;
  }
  // Points given by the caller skip the histogram; without a positive white the image is measured
  // even for type 1.
  if (fRequestType == 1 && fRequestedWhite > 0.0f) {
    fBlackPoint = fRequestedBlack;
    fWhitePoint = fRequestedWhite;
    return;
  }

  // One histogram per slice, added up afterwards; one slice when the memory is short.
  int threads = ClampThreads(fNbProc);
  // The trailing () zeroes the counts, which the slices only increment. With nothrow a shortage
  // shows up as null, so the smaller request can follow; if that fails too, the points keep the
  // values they had.
  std::unique_ptr<int[]> bins(new (std::nothrow) int[static_cast<size_t>(threads) * kTableSize]());
  if (!bins && threads > 1) {
    threads = 1;
    bins.reset(new (std::nothrow) int[kTableSize]());
  }
  if (!bins) return;
  // A plane of one single value has no span to divide by; with scale 1 each pixel falls into bin
  // 0.
  const float scale = yMax > yMin ? 65535.0f / (yMax - yMin) : 1.0f;
  auto countRows = [&](int pSlice, int pStart, int pEnd) {
    int* own = bins.get() + static_cast<size_t>(pSlice) * kTableSize;
    for (int y = pStart; y < pEnd; ++y) {
      const unsigned short* row = fYHMV->GetScanline(y);
      for (int x = 0; x < W; ++x, row += 7) {
        float Y;
        std::memcpy(&Y, row, sizeof Y);
        ++own[TableIndex((Y - yMin) * scale)];
      }
    }
  };
  ForEachSlice(0, H, threads, countRows);
  for (int k = 1; k < threads; ++k) {
    const int* own = bins.get() + static_cast<size_t>(k) * kTableSize;
    for (int i = 0; i < kTableSize; ++i) bins[i] += own[i];
  }
  // Counts in single precision, as the percentages are.
  const float total = static_cast<float>(static_cast<double>(W) * static_cast<double>(H));
  const float lowCount = total * fBlackPointPercent * 0.01f;
  const float highCount = (1.0f - fWhitePointPercent * 0.01f) * total;
  int blackIndex = 0;
  // With 1000 pixels and 1 percent black, lowCount is 10. If bins 0 and 1 hold 4 and 7, the sum
  // reaches 11 after bin 1 and blackIndex is 2, the first bin not counted. The bound on i ends the
  // walk when the sum stays below lowCount.
  if (lowCount > 0.0f) {
    float sum = 0.0f;
    int i = 0;
    while (i < kTableSize && sum < lowCount) sum += static_cast<float>(bins[i++]);
    blackIndex = i < 65535 ? i : 65535;
  }
  int whiteIndex = 65535;
  // The same from the top: 1000 pixels and 1 percent white give a highCount of 990. With 4 and 7
  // in bins 65535 and 65534 the rest drops to 989, so last is 65534 and whiteIndex 65533. At 0
  // percent highCount equals total and the top bin stays.
  if (highCount < total) {
    float rest = total;
    int i = 65535;
    int last = 65535;
    while (rest > highCount && i >= 0) {
      rest -= static_cast<float>(bins[i]);
      last = i;
      --i;
    }
    whiteIndex = last - 1 > 0 ? last - 1 : 0;
  }
  // Undoes the histogram scale to get luminances again. They are in the units of the plane,
  // without fExposure.
  fBlackPoint = yMin + static_cast<float>(blackIndex) / scale;
  fWhitePoint = yMin + static_cast<float>(whiteIndex) / scale;
  fRequestedBlack = fBlackPoint;
  fRequestedWhite = fWhitePoint;
}

// ---- Final rendering ------------------------------------------------------------------------

void cTmRenderer::PreprocessCurvesAndTransforms(cMatrix33& pMatrix, unsigned short*& pOutTable,
                                                float*& pContrastTable, float*& pHSTable, float*& pHLTable,
                                                unsigned short*& pHHTable, float& pScale) {
  const cColorSpace* space = fOutput->GetColorSpace();
  if (space == nullptr) TM_THROW(cInvalidOperationException, "Output image has no color space.");
  // Read from right to left: working space to PCS, then PCS to the output's space.
  pMatrix = space->GetFromPCSTransform() * fWorkingToPCS;

  // Filling the table takes one Function call per entry, so it is kept until SetInput, SetOutput
  // or OutputColorSpaceChanged clears the flag.
  if (!fOutTransferValid) {
    cTransfer* t = space->GetFromLinearTransfer();
    if (t == nullptr) TM_THROW(cInvalidOperationException, "Output color space has no transfer function.");
    for (int i = 0; i < kTableSize; ++i) {
      const float v = t->Function(static_cast<float>(i) * kInv65535) * 65535.0f;
      fOutTransfer[i] = static_cast<unsigned short>(TableIndex(v));
    }
    fOutTransferValid = true;
  }
  pOutTable = fOutTransfer;

  // Amounts of -100, 0 and 100 give the positions 0, 0.5 and 1. When contrast follows strength, a
  // strength of 70 adds 0.245, so amount 0 ends at 0.745; that sum is capped at 1. A negative
  // strength adds nothing.
  float t = (fContrastAmount + 100.0f) * 0.005f;
  if (fContrastFollowsStrength && fStrength >= 0.0f) {
    t = t + fStrength * 0.0035f;
    if (t > 1.0f) t = 1.0f;
  }
  // The curve and its table are rebuilt only when the position changes; the starting value of
  // -1000 lies far outside the usual positions, so the first pass fills the table.
  if (t != fLastContrastPosition) {
    fContrastCurve->InterpolateControlPoints(t);
    fLastContrastPosition = t;
    const unsigned short* lut = fContrastCurve->GetLUT16i();
    for (int i = 0; i < kTableSize; ++i)
      fContrastTable[i] = static_cast<float>(static_cast<double>(lut[i]) * (1.0 / 65535.0));
  }
  pContrastTable = fContrastTable;
  pHSTable = fHSCurve->GetLUT16f();
  pHLTable = fHLCurve->GetLUT16f();
  pHHTable = fHHCurve->GetLUT16i();
  // The correction counts in stops: 1 doubles the scale and -1 halves it. With fApplyExposure off,
  // the exposure found in phase 2 is left out and only the stops remain.
  const double stops = std::pow(2.0, static_cast<double>(fExposureCorrection));
  pScale = static_cast<float>(fApplyExposure ? stops * static_cast<double>(fExposure) : stops);
}

void cTmRenderer::FinalRendering(bool* pAbort, bool* pCancelled) {
  cMatrix33 matrix;
  unsigned short* outTable = nullptr;
  float* contrast = nullptr;
  float* hs = nullptr;
  float* hl = nullptr;
  unsigned short* hh = nullptr;
  float scale = 1.0f;
  PreprocessCurvesAndTransforms(matrix, outTable, contrast, hs, hl, hh, scale);
  // The tables hs and hh reach the conversion through this look-up table, while hl and contrast
  // are passed directly, so the update has to come before YHMVToRGB.
  fYHMVColorSpace->UpdateHMVToRGBLUT(hs, hh);
  if (AbortRequested(pAbort)) {
    SetCancelled(pCancelled);
    return;
  }
  // The conversion receives no abort flag, so the test above is the last point at which this step
  // can be cancelled.
  fYHMVColorSpace->YHMVToRGB(fYHMV, fOutput, outTable, scale, fBlackPoint, fWhitePoint, matrix, contrast, hl,
                             fNbProc);
}

}  // namespace TmEngine
