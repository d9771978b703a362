// The Revi Ruzavivu renderer: renders one float image in the connection space (XYZ) into one 8-
// or 16-bit output bitmap. It keeps its input, output, parameters and every intermediate result
// between calls and re-runs only the phases a change affects:
//   preparation  - YHMV planes, log10 luminance and its range;
//   phase 1      - base/detail split of the log luminance by the grid bilateral filter;
//   phase 2      - global contrast of the base, detail scaling, exposure, black and white points;
//   final        - colour rebuilt from the tone-mapped luminance into the output bitmap.
// Every phase takes an abort request (read only) and a cancelled flag (set by a phase that saw
// the request). The object is large (four 65536-entry tables): create it on the heap.
#pragma once

#include "cBitmap.h"
#include "cBitmapU16T.h"
#include "cBitmapXYZ32.h"
#include "cHermiteSpline.h"
#include "cMatrix.h"
#include "cYHMVColorSpace.h"

namespace TmEngine {

class cTmRenderer {
 public:
  cTmRenderer();
  virtual ~cTmRenderer();

  // Threads of the preparation and of the bilateral filter, kept within 1..32.
  void SetNbProc(int pNbProc);
  void SetInput(cBitmapXYZ32* pInput);
  void SetOutput(cBitmapLDR* pOutput);
  // The 17 parameters: strength, brightness boost, contrast follows strength, contrast amount,
  // apply exposure, exposure correction (stops), micro-contrast, lighting, smoothing,
  // wrap-around, two kept flags, white point %, black point %, request type (1 use the given
  // points, 9 statistics only), given black point, given white point.
  void SetToneMappingParams(float pStrength, float pBrightnessBoost, bool pContrastFollowsStrength,
                            float pContrastAmount, bool pApplyExposure, float pExposureCorrection,
                            float pMicroContrast, float pLighting, float pSmoothing, bool pWrapAround, bool pFlag11,
                            bool pFlag12, float pWhitePoint, float pBlackPoint, int pRequestType,
                            float pRequestedBlack, float pRequestedWhite);
  // Replaces the hue-hue, hue-saturation and hue-lightness curves by copies of the given ones.
  void SetHueCurves(const cHermiteSpline* pHHCurve, const cHermiteSpline* pHSCurve, const cHermiteSpline* pHLCurve);

  void AllRenderingNeeded();
  void ToneMapPhase1Needed();
  void ToneMapPhase2Needed();
  void FinalRenderingNeeded();
  void OutputColorSpaceChanged();
  // Black and white points of the last phase 2 (or those given, when it has not run).
  void GetRequestedStats(float* pBlack, float* pWhite);

  void Render(bool* pAbort, bool* pCancelled);
  void Render();

  // ---- Phases ----
  void PrepareForRendering(bool* pAbort, bool* pCancelled);
  void ToneMappingPhase1(bool* pAbort, bool* pCancelled);
  void ToneMappingPhase2(bool* pAbort, bool* pCancelled);
  void PreprocessCurvesAndTransforms(cMatrix33& pMatrix, unsigned short*& pOutTable, float*& pContrastTable,
                                     float*& pHSTable, float*& pHLTable, unsigned short*& pHHTable, float& pScale);
  void FinalRendering(bool* pAbort, bool* pCancelled);

  // Grid steps of phase 1: S in pixels from the micro-contrast and the image size, R in log10
  // units from the lighting.
  static float SpatialSampling(float pMicroContrast, int pWidth, int pHeight);
  static float RangeSampling(float pLighting);

  // ---- State, for inspection ----
  bool IsPrepareNeeded() const { return fPrepareNeeded; }
  bool IsPhase1Needed() const { return fPhase1Needed; }
  bool IsPhase2Needed() const { return fPhase2Needed; }
  bool IsFinalNeeded() const { return fFinalNeeded; }
  int GetNbProc() const { return fNbProc; }
  float GetExposure() const { return fExposure; }
  float GetBlackPoint() const { return fBlackPoint; }
  float GetWhitePoint() const { return fWhitePoint; }
  float GetLumMin() const { return fLumMin; }
  float GetLumMax() const { return fLumMax; }
  float GetLogLumMin() const { return fLogLumMin; }
  float GetLogLumMax() const { return fLogLumMax; }
  float GetBaseMin() const { return fBaseMin; }
  float GetBaseMax() const { return fBaseMax; }
  float GetDetailMin() const { return fDetailMin; }
  float GetDetailMax() const { return fDetailMax; }
  double GetMeanBase() const { return fMeanBase; }
  double GetMeanAbsDetail() const { return fMeanAbsDetail; }
  const float* GetLogLumPlane() const { return fLogLum; }
  const float* GetBasePlane() const { return fBase; }
  const float* GetDetailPlane() const { return fDetail; }
  const cBitmapU16T* GetYHMVPlanes() const { return fYHMV; }
  const float* GetBaseTable() const { return fBaseTable; }
  const float* GetDetailTable() const { return fDetailTable; }
  float GetLastContrastPosition() const { return fLastContrastPosition; }

  static const int kTableSize = 65536;

 private:
  cTmRenderer(const cTmRenderer&) = delete;
  cTmRenderer& operator=(const cTmRenderer&) = delete;
  void ReleasePlanes();
  void ReleaseAll();

  cBitmapXYZ32* fInput;  // borrowed
  cBitmapLDR* fOutput;   // borrowed
  cYHMVColorSpace* fYHMVColorSpace;
  cBitmapU16T* fYHMV;
  float* fLogLum;
  float* fBase;
  float* fDetail;
  cContrastCurve* fContrastCurve;
  cHermiteSpline* fHHCurve;
  cHermiteSpline* fHSCurve;
  cHermiteSpline* fHLCurve;
  unsigned short fOutTransfer[kTableSize];
  bool fOutTransferValid;
  float fContrastTable[kTableSize];
  float fExposure;
  // Parameters 1 to 17.
  float fStrength;
  float fBrightnessBoost;
  bool fContrastFollowsStrength;
  float fContrastAmount;
  bool fApplyExposure;
  float fExposureCorrection;
  float fMicroContrast;
  float fLighting;
  float fSmoothing;
  bool fWrapAround;
  bool fFlag11;
  bool fFlag12;
  float fWhitePointPercent;
  float fBlackPointPercent;
  int fRequestType;
  float fRequestedBlack;
  float fRequestedWhite;
  // Dirty flags.
  bool fPrepareNeeded;
  bool fPhase1Needed;
  bool fPhase2Needed;
  bool fFinalNeeded;
  float fLastContrastPosition;
  float fLumMin;
  float fLumMax;
  float fLogLumMin;
  float fLogLumMax;
  float fWhitePoint;
  float fBlackPoint;
  float fBaseMax;
  float fBaseMin;
  float fDetailMax;
  float fDetailMin;
  double fMeanBase;
  double fMeanAbsDetail;
  float fBaseTable[kTableSize];
  float fDetailTable[kTableSize];
  cMatrix33 fWorkingToPCS;
  cMatrix33 fWorkingFromPCS;
  int fNbProc;
};

// Log10 luminance and luminance range of rows pStart .. pEnd - 1 (slice pSlice); values below
// pFloor (and not-a-number) count as pFloor.
void CalcMinMaxLog_tile(int pSlice, int pStart, int pEnd, cBitmapXYZ32* pInput, float* pLogLum, int pWidth,
                        bool* pAbort, bool* pCancelled, float* pSliceMin, float* pSliceMax, float pFloor);
void* CalcMinMaxLog_tile_threaded(void* pRecord);

}  // namespace TmEngine
