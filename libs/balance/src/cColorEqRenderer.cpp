/*
 * Renders a hue-based colour adjustment in two cached steps. PrepareForRendering turns the input
 * into fHMV; FinalRendering turns fHMV into output pixels using the curves, a matrix and an
 * encoding table. The setters only mark what has become stale, and Render then runs the marked
 * steps in that order. The encoding table has its own validity flag because it depends on the
 * output's color space and not on the curves.
 */
#include "cColorEqRenderer.h"

#include <memory>

#include "cColorSpace.h"
#include "cException.h"

namespace TmEngine {

namespace {

// A null pAbort means the caller offers no way to stop the work.
inline bool AbortRequested(const bool* pAbort) { return pAbort != nullptr && *pAbort; }

inline void SetCancelled(bool* pCancelled) {
  if (pCancelled != nullptr) *pCancelled = true;
}

}  // namespace

cColorEqRenderer::cColorEqRenderer()
    : fInput(nullptr),
      fOutput(nullptr),
      fYHMVColorSpace(nullptr),
      fHMV(nullptr),
      fHHCurve(nullptr),
      fHSCurve(nullptr),
      fHLCurve(nullptr),
      fOutTable(nullptr),
      fOutTableValid(false),
      fPrepareNeeded(true),
      fFinalNeeded(true) {
  // The destructor does not run for an object whose constructor throws, so the catch block has to
  // free what was already created. That works because the initialiser list set the pointers to
  // null first.
  try {
    {
      // The space is needed only for its two matrices, which are copied before it is destroyed.
      std::unique_ptr<cColorSpace> prophoto(new cColorSpace_ProPhotoRGB());
      fProPhotoFromPCS = prophoto->GetFromPCSTransform();
      fProPhotoToPCS = prophoto->GetToPCSTransform();
    }
    fYHMVColorSpace = new cYHMVColorSpace();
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

cColorEqRenderer::~cColorEqRenderer() { ReleaseAll(); }

void cColorEqRenderer::ReleaseAll() {
  delete fYHMVColorSpace;
  delete fHMV;
  delete fHHCurve;
  delete fHSCurve;
  delete fHLCurve;
  delete fOutTable;
  fYHMVColorSpace = nullptr;
  fHMV = nullptr;
  fHHCurve = fHSCurve = fHLCurve = nullptr;
  fOutTable = nullptr;
}

void cColorEqRenderer::SetInput(cBitmapLDR* pInput) {
  if (pInput == nullptr) TM_THROW(cArgumentNullException, "Argument pInput is null.");
  // The pointer is not compared with the held one, so passing the same bitmap again after editing
  // its pixels also forces a full render.
  fInput = pInput;
  fOutTableValid = false;
  AllRenderingNeeded();
}

void cColorEqRenderer::SetOutput(cBitmapLDR* pOutput) {
  if (pOutput == nullptr) TM_THROW(cArgumentNullException, "Argument pOutput is null.");
  fOutput = pOutput;
  // The encoding table belongs to the previous output's color space. fHMV depends on the input
  // alone and is kept.
  fOutTableValid = false;
  FinalRenderingNeeded();
}

void cColorEqRenderer::SetHueCurves(const cHermiteSpline* pHHCurve, const cHermiteSpline* pHSCurve,
                                    const cHermiteSpline* pHLCurve) {
  // All three curves are checked before the first one is replaced, so a null argument changes
  // nothing.
  if (pHHCurve == nullptr) TM_THROW(cArgumentNullException, "Argument pHHCurve is null.");
  if (pHSCurve == nullptr) TM_THROW(cArgumentNullException, "Argument pHSCurve is null.");
  if (pHLCurve == nullptr) TM_THROW(cArgumentNullException, "Argument pHLCurve is null.");
  const cHermiteSpline* given[3] = {pHHCurve, pHSCurve, pHLCurve};
  cHermiteSpline** held[3] = {&fHHCurve, &fHSCurve, &fHLCurve};
  for (int i = 0; i < 3; ++i) {
    // Compared by value: passing equal curves again causes no new rendering.
    if (**held[i] != *given[i]) {
      // Copied before the old curve is deleted, so a failing copy leaves the held curve intact.
      cHermiteSpline* copy = new cHermiteSpline(*given[i]);
      delete *held[i];
      *held[i] = copy;
      FinalRenderingNeeded();
    }
  }
}

void cColorEqRenderer::AllRenderingNeeded() { fPrepareNeeded = fFinalNeeded = true; }

void cColorEqRenderer::FinalRenderingNeeded() { fFinalNeeded = true; }

void cColorEqRenderer::OutputColorSpaceChanged() {
  fOutTableValid = false;
  FinalRenderingNeeded();
}

// Each dirty flag is cleared only after its step returns uncancelled, so a cancelled or throwing
// step runs again next time. The caller's pCancelled should be false on entry, because Render
// tests it after each step without resetting it.
void cColorEqRenderer::Render(bool* pAbort, bool* pCancelled) {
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
  if (fFinalNeeded) {
    FinalRendering(pAbort, pCancelled);
    if (*pCancelled) return;
    fFinalNeeded = false;
  }
}

void cColorEqRenderer::Render() {
  // Nothing sets this flag, so this overload runs to completion or throws.
  bool abort = false;
  bool cancelled = false;
  Render(&abort, &cancelled);
}

void cColorEqRenderer::PrepareForRendering(bool* pAbort, bool* pCancelled) {
  if (AbortRequested(pAbort)) {
    SetCancelled(pCancelled);
    return;
  }
  delete fHMV;
  // Nulled before the allocation: if that throws, the destructor must not delete the old bitmap a
  // second time.
  fHMV = nullptr;
  fHMV = new cBitmapU16T(fInput->GetWidth(), fInput->GetHeight(), 5);
  cYHMVColorSpace::RGBToHMV(pAbort, pCancelled, fInput, fHMV);
  // An abort raised during the conversion counts as a cancel, so possibly incomplete planes are
  // not taken as ready.
  if (AbortRequested(pAbort)) SetCancelled(pCancelled);
}

void cColorEqRenderer::PreprocessCurvesAndTransforms(cMatrix33& pMatrix, unsigned short*& pOutTable,
                                                     float*& pSaturation, float*& pLightness,
                                                     unsigned short*& pHueShift) {
  const cColorSpace* space = fOutput->GetColorSpace();
  if (space == nullptr) TM_THROW(cInvalidOperationException, "Output image has no color space.");
  // The right-hand factor acts first: linear ProPhoto goes to the connection space, then to the
  // output's linear RGB.
  pMatrix = space->GetFromPCSTransform() * fProPhotoToPCS;
  if (!fOutTableValid || fOutTable == nullptr) {
    cTransfer* t = space->GetFromLinearTransfer();
    if (t == nullptr) TM_THROW(cInvalidOperationException, "Output color space has no transfer function.");
    if (fOutTable == nullptr)
      fOutTable = new cTransferLUT_F32I16(t);
    else
      fOutTable->BuildCache(t);
    // Set only after the build succeeded, so an exception leaves the table marked for rebuilding.
    fOutTableValid = true;
  }
  pOutTable = fOutTable->fLUT;
  pSaturation = fHSCurve->GetLUT16f();
  pLightness = fHLCurve->GetLUT16f();
  pHueShift = fHHCurve->GetLUT16i();
}

void cColorEqRenderer::FinalRendering(bool* pAbort, bool* pCancelled) {
  cMatrix33 matrix;
  unsigned short* outTable = nullptr;
  float* saturation = nullptr;
  float* lightness = nullptr;
  unsigned short* hueShift = nullptr;
  PreprocessCurvesAndTransforms(matrix, outTable, saturation, lightness, hueShift);
  // The hue table must be refreshed before HMVToRGB, which reads it while rebuilding the pixels.
  fYHMVColorSpace->UpdateHMVToRGBLUT(saturation, hueShift);
  // Last chance to stop: HMVToRGB receives no abort flag.
  if (AbortRequested(pAbort)) {
    SetCancelled(pCancelled);
    return;
  }
  fYHMVColorSpace->HMVToRGB(fHMV, fOutput, outTable, matrix, lightness);
}

}  // namespace TmEngine
