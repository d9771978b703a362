// Colour equaliser: adjusts the colours of an 8- or 16-bit image by hue with three curves over
// the hue circle: hue-hue (shifts the drawn hue), hue-saturation (the hue colour's minimum becomes
// 1 - 2c) and hue-lightness (coloured pixels scaled by 1 + (2c - 1)(1 - M/V); greys never change).
// The neutral value of every curve is 0.5.
//
// The input is converted once into the HMV form (linear ProPhoto RGB); changing the curves or the
// output re-runs only the final step, which rebuilds RGB through the hue table into the output.
// Input and output are borrowed; everything else is owned. Failures are raised by value like the
// rest of the engine. One thread uses a renderer at a time; every step runs on that thread.
#pragma once

#include "cBitmap.h"
#include "cBitmapU16T.h"
#include "cHermiteSpline.h"
#include "cMatrix.h"
#include "cTransfer.h"
#include "cYHMVColorSpace.h"

namespace TmEngine {

class cColorEqRenderer {
 public:
  cColorEqRenderer();
  virtual ~cColorEqRenderer();

  void SetInput(cBitmapLDR* pInput);
  void SetOutput(cBitmapLDR* pOutput);
  // Replaces each held curve that differs from the given one by a copy; the caller keeps its
  // curves.
  void SetHueCurves(const cHermiteSpline* pHHCurve, const cHermiteSpline* pHSCurve, const cHermiteSpline* pHLCurve);

  void AllRenderingNeeded();
  void FinalRenderingNeeded();
  void OutputColorSpaceChanged();

  // Runs the needed steps; an abort request set before a step makes it set pCancelled and stop,
  // leaving its dirty flag set.
  void Render(bool* pAbort, bool* pCancelled);
  void Render();

  void PrepareForRendering(bool* pAbort, bool* pCancelled);
  void PreprocessCurvesAndTransforms(cMatrix33& pMatrix, unsigned short*& pOutTable, float*& pSaturation,
                                     float*& pLightness, unsigned short*& pHueShift);
  void FinalRendering(bool* pAbort, bool* pCancelled);

  // ---- State, for inspection ----
  bool IsPrepareNeeded() const { return fPrepareNeeded; }
  bool IsFinalNeeded() const { return fFinalNeeded; }
  bool IsOutputTableValid() const { return fOutTableValid; }
  const cBitmapU16T* GetHMVPlanes() const { return fHMV; }

 private:
  cColorEqRenderer(const cColorEqRenderer&) = delete;
  cColorEqRenderer& operator=(const cColorEqRenderer&) = delete;
  void ReleaseAll();

  cBitmapLDR* fInput;   // borrowed
  cBitmapLDR* fOutput;  // borrowed
  cYHMVColorSpace* fYHMVColorSpace;
  cBitmapU16T* fHMV;
  cHermiteSpline* fHHCurve;
  cHermiteSpline* fHSCurve;
  cHermiteSpline* fHLCurve;
  cTransferLUT_F32I16* fOutTable;  // linear value i / 65535 encoded for the output, times 65535
  bool fOutTableValid;
  bool fPrepareNeeded;
  bool fFinalNeeded;
  cMatrix33 fProPhotoToPCS;
  cMatrix33 fProPhotoFromPCS;
};

}  // namespace TmEngine
