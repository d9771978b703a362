// Editable curves on [0, 1]: control points joined by cubic Hermite segments (or straight lines),
// evaluated through a 65536-entry table that is rebuilt lazily after every change, with derived
// 16-bit, 8-bit float and 8-bit integer tables. A key-framed variant blends several complete sets
// of control points by one parameter; the renderer's contrast curve is one.
#pragma once

#include "cMatrix.h"
#include "cTransfer.h"

namespace TmEngine {

// One control point: seven 32-bit fields (position, next tangent, previous tangent, index).
struct sControlPoint {
  cVector2 fPoint;            // position
  cVector2 fNextTangent;      // leaving the point towards the next one
  cVector2 fPreviousTangent;  // arriving at the point from the previous one
  int fIndex;                 // position in the list before the last sort

  bool operator==(const sControlPoint& p) const {
    return fPoint == p.fPoint && fNextTangent == p.fNextTangent && fPreviousTangent == p.fPreviousTangent &&
           fIndex == p.fIndex;
  }
  bool operator!=(const sControlPoint& p) const { return !(*this == p); }
};

// How tangents are found and segments drawn. Other values keep the tangents as they are and draw
// Hermite segments, so the type holds any int.
enum eSplineInterpolationMode : int {
  eSplineInterpolationMode_Smooth = 0,     // tangents derived from the neighbours
  eSplineInterpolationMode_Custom = 1,     // tangents set by the caller
  eSplineInterpolationMode_Linear = 2,     // straight segments
  eSplineInterpolationMode_FlatTangents = 3  // every tangent (0.2, 0)
};

class cHermiteSpline : public cTransfer {
 public:
  // The identity line: mode 0 through (0, 0) and (1, 1).
  cHermiteSpline();
  // Mode 0 through 2, 3 or 4 points given as x0, y0, x1, y1, ...
  cHermiteSpline(float pX0, float pY0, float pX1, float pY1);
  cHermiteSpline(float pX0, float pY0, float pX1, float pY1, float pX2, float pY2);
  cHermiteSpline(float pX0, float pY0, float pX1, float pY1, float pX2, float pY2, float pX3, float pY3);
  // Mode and points of pOther; tables are rebuilt on demand.
  cHermiteSpline(const cHermiteSpline& pOther);
  virtual ~cHermiteSpline();

  virtual cTransfer* Clone() const;
  // Float-table entry at trunc(x * 65535), taken to its low 16 bits.
  virtual float Function(float pX);
  // Inserts a point (in mode 1 by splitting the segment, keeping the shape) and returns its
  // position after the sort.
  virtual int AddPoint(const cVector2& pPoint);
  // Re-sorts, separates equal abscissas, derives the tangents of the mode and invalidates tables.
  virtual void UpdatePointArray();
  virtual float* GetLUT16f();
  virtual unsigned short* GetLUT16i();
  virtual float* GetLUT8f();
  virtual unsigned char* GetLUT8i();
  virtual void InvalidateLUTs();
  virtual void BuildLUT16f();
  virtual void BuildLUT16i();
  virtual void BuildLUT8f();
  virtual void BuildLUT8i();

  bool operator==(const cHermiteSpline& p) const;
  bool operator!=(const cHermiteSpline& p) const { return !(*this == p); }
  static int CompareControlPointAbscissa(const void* pA, const void* pB);

  void SetControlPoints(eSplineInterpolationMode pMode, int pControlPointCount, const sControlPoint* pCPs);
  void SetInterpolationMode(eSplineInterpolationMode pMode);
  eSplineInterpolationMode GetInterpolationMode() const { return fInterpolationMode; }
  int GetPointCount() const { return fCount; }
  const sControlPoint* GetControlPoints() const { return fControlPoints; }

  cVector2& GetPointAt(int pIndex);
  cVector2& GetNextTangentAt(int pIndex);
  cVector2& GetPreviousTangentAt(int pIndex);
  void SetNextTangentAt(int pIndex, const cVector2& pTangent);
  void SetNextTangentAt(int pIndex, float pX, float pY);
  void SetPreviousTangentAt(int pIndex, const cVector2& pTangent);
  void SetPreviousTangentAt(int pIndex, float pX, float pY);

  int AddPoint(float pX, float pY);
  int MovePoint(int pIndex, const cVector2& pPoint);
  int MovePoint(int pIndex, float pX, float pY);
  void RemovePointAt(int pIndex);
  int GetIndexAfterSort(int pIndex) const;
  bool CanShowTangents() const { return fInterpolationMode == eSplineInterpolationMode_Custom; }
  bool CanEditTangents() const { return fInterpolationMode == eSplineInterpolationMode_Custom; }

  static const int kLUTSize = 65536;

 protected:
  // Mode 0, no points, tables allocated and invalid.
  void Initialize();
  // Fills the float table from the segments.
  void Preprocess();
  void CheckIndex(int pIndex) const;
  // Sets fCount points from pXY (x, y pairs) with zero tangents; then UpdatePointArray.
  void SetPointsXY(int pCount, const float* pXY);

  eSplineInterpolationMode fInterpolationMode;
  sControlPoint* fControlPoints;  // owned, fCount entries, sorted by x
  int fCount;
  float* fLUT16f;           // 65537 floats, the last a guard equal to entry 65535
  unsigned short* fLUT16i;  // 65537, entries 0..65535 filled
  float* fLUT8f;            // 257, entries 0..255 filled
  unsigned char* fLUT8i;    // 257, entries 0..255 filled
  bool fLUT16fValid;
  bool fLUT16iValid;
  bool fLUT8fValid;
  bool fLUT8iValid;

 private:
  void ReleaseStorage();
  cHermiteSpline& operator=(const cHermiteSpline&) = delete;
};

class cInterpolatedHermiteSpline : public cHermiteSpline {
 public:
  cInterpolatedHermiteSpline();
  cInterpolatedHermiteSpline(float pX0, float pY0, float pX1, float pY1);
  cInterpolatedHermiteSpline(float pX0, float pY0, float pX1, float pY1, float pX2, float pY2);
  cInterpolatedHermiteSpline(float pX0, float pY0, float pX1, float pY1, float pX2, float pY2, float pX3,
                             float pY3);
  virtual ~cInterpolatedHermiteSpline();

  virtual void UpdatePointArray();

  // Releases the frames and lays out pKeyFrameCount copies of the current points.
  void SetKeyFrameCount(int pKeyFrameCount);
  // The first frame becomes the current points; then every frame is copied as passed.
  void SetKeyFrames(eSplineInterpolationMode pMode, int pControlPointCount, int pKeyFrameCount,
                    const sControlPoint* pCPs);
  // Six floats a point: x, y, previous tangent x, y, next tangent x, y.
  void SetKeyFrames(eSplineInterpolationMode pMode, int pControlPointCount, int pKeyFrameCount,
                    const float* pCPs);
  void RecordKeyFrame(int pKeyFrame);
  void SetKeyFrame(int pKeyFrame);
  // Blends the two frames around position pT (0 = first frame, 1 = last) into the current points.
  void InterpolateControlPoints(float pT);
  int GetKeyFrameCount() const { return fKeyFrameCount; }
  const sControlPoint* GetKeyFrames() const { return fKeyFrames; }

 protected:
  void Initialize();
  void CheckKeyFrame(int pKeyFrame) const;

  int fKeyFrameCount;
  sControlPoint* fKeyFrames;  // owned, fKeyFrameCount * fCount entries
  int fLaidOutCount;          // point count the frames were laid out for; -1 at first
};

class cContrastCurve : public cInterpolatedHermiteSpline {
 public:
  cContrastCurve() {}
  virtual ~cContrastCurve() {}
};

}  // namespace TmEngine
