/*
 * Keeps control points sorted by x, joins them with cubic Hermite or straight segments, and
 * samples those into a float table that evaluation reads. The editing methods end in
 * UpdatePointArray, which renumbers, sorts and separates the points, sets the tangents of the mode
 * and marks the tables stale. The next read runs Preprocess through BuildLUT16f, and the other
 * three tables are derived from that result. The key-framed class stores whole point sets one
 * after another in a single block, blends two of them into the current points and then goes
 * through the same update.
 */
#include "cHermiteSpline.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "cException.h"

namespace TmEngine {

namespace {

// Smallest x distance UpdatePointArray leaves between neighbours. Near x = 1 floats lie about 1e-7
// apart, so adding this gap still changes the value, yet it is far below one table step (1/65535,
// about 1.5e-5).
const float kMinAbscissaGap = 1e-6f;

// Table index of an abscissa: 0 below 0, 65535 above 1, else trunc(65535 x).
int AbscissaIndex(float pX) {
  if (!(pX >= 0.0f)) return 0;  // also not-a-number
  if (pX > 1.0f) return 65535;
  // The checks above keep the product within int range. Truncation means 0.5 gives 32767, not
  // 32768.
  return static_cast<int>(65535.0f * pX);
}

// trunc(65535 x) for the head and tail of the table, kept within int range (and 0 for NaN) so
// that absurd abscissas of an edited curve cannot overflow the conversion.
int64_t WideIndex(float pX) {
  // Unlike AbscissaIndex, this keeps the sign and the excess, so Preprocess can tell a first point
  // left of the table from one on it. For example -0.5 gives -32767, where AbscissaIndex would
  // give 0.
  const float v = 65535.0f * pX;
  if (!(v == v)) return 0;
  // The exact limit does not matter to the callers, as long as it lies outside 0..65535 and fits
  // the 64-bit result.
  if (v >= 4.0e9f) return static_cast<int64_t>(4000000000LL);
  if (v <= -4.0e9f) return static_cast<int64_t>(-4000000000LL);
  return static_cast<int64_t>(v);
}

// Hermite segments can overshoot their end points, and points may have y outside [0, 1]. Table
// values pass through here, and the integer tables rely on that range for their conversions.
float Clamp01(float pV) {
  if (!(pV >= 0.0f)) return 0.0f;  // also not-a-number
  if (pV > 1.0f) return 1.0f;
  return pV;
}

// Cubic Hermite coefficients of one coordinate: a t^3 + b t^2 + c t + d.
struct sCubic {
  float a, b, c, d;
  // t runs from 0 at the start of a segment to 1 at its end; At(0) is d, and At(1) is a + b + c +
  // d, the end value up to rounding.
  float At(float t) const {
    const float t2 = t * t;
    const float t3 = t2 * t;
    return a * t3 + b * t2 + c * t + d;
  }
};

// Solves for a cubic that has value pA and slope pT0 at t = 0, and value pB and slope pT1 at t =
// 1. With pA = 0, pB = 1 and both slopes 1, a and b become 0 and c becomes 1, which is the
// straight line t.
sCubic HermiteCubic(float pA, float pB, float pT0, float pT1) {
  sCubic k;
  k.a = 2.0f * pA - 2.0f * pB + pT0 + pT1;
  k.b = 3.0f * pB - 3.0f * pA - 2.0f * pT0 - pT1;
  k.c = pT0;
  k.d = pA;
  return k;
}

// The two weights are passed separately and the callers give s + t = 1, so s = 1 yields p and t =
// 1 yields q.
cVector2 Lerp(const cVector2& p, const cVector2& q, float s, float t) {
  return cVector2(s * p.x + t * q.x, s * p.y + t * q.y);
}

}  // namespace

// ---- Construction ---------------------------------------------------------------------------

void cHermiteSpline::Initialize() {
  fInterpolationMode = eSplineInterpolationMode_Smooth;
  // The pointers are nulled before the first allocation, so that the handler below can hand all of
  // them to ReleaseStorage however far the allocations got.
  fControlPoints = nullptr;
  fCount = 0;
  fLUT16f = nullptr;
  fLUT16i = nullptr;
  fLUT8f = nullptr;
  fLUT8i = nullptr;
  fLUT16fValid = fLUT16iValid = fLUT8fValid = fLUT8iValid = false;
  try {
    // Zero-filled: an edited curve whose last point lies beyond x = 1 leaves the last entry to
    // no segment, and it must still read as a defined value.
    fLUT16f = new float[kLUTSize + 1]();
    fLUT16i = new unsigned short[kLUTSize + 1]();
    fLUT8f = new float[257]();
    fLUT8i = new unsigned char[257]();
  } catch (...) {
    // When an exception leaves a constructor, the destructor of that class does not run, so the
    // arrays must be freed here. Deleting the ones still null has no effect.
    ReleaseStorage();
    throw;
  }
}

// Used when the object goes away: by the destructor and by the failure paths of construction.
// Nulling the pointers makes a repeated call harmless.
void cHermiteSpline::ReleaseStorage() {
  delete[] fLUT16f;
  delete[] fLUT16i;
  delete[] fLUT8f;
  delete[] fLUT8i;
  delete[] fControlPoints;
  fLUT16f = nullptr;
  fLUT16i = nullptr;
  fLUT8f = nullptr;
  fLUT8i = nullptr;
  fControlPoints = nullptr;
  fCount = 0;
}

void cHermiteSpline::SetPointsXY(int pCount, const float* pXY) {
  // The new array is complete before the old one is deleted, so a failed allocation leaves the
  // curve as it was. The zero tangents are placeholders: the constructors call this in Smooth
  // mode, where the update derives real ones.
  sControlPoint* points = new sControlPoint[pCount];
  for (int i = 0; i < pCount; ++i) {
    points[i].fPoint = cVector2(pXY[2 * i], pXY[2 * i + 1]);
    points[i].fNextTangent = cVector2();
    points[i].fPreviousTangent = cVector2();
    points[i].fIndex = i;
  }
  delete[] fControlPoints;
  fControlPoints = points;
  fCount = pCount;
  // While a base constructor runs, this virtual call reaches cHermiteSpline's own version even for
  // a key-framed object, whose frame members do not exist yet.
  UpdatePointArray();
}

// With two points both derived tangents equal the chord (1, 1), so the cubic and quadratic terms
// vanish and the Smooth curve is the line y = x.
cHermiteSpline::cHermiteSpline() {
  Initialize();
  try {
    const float xy[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    SetPointsXY(2, xy);
  } catch (...) {
    ReleaseStorage();
    throw;
  }
}

// The points may come in any order, because the update sorts them by x.
cHermiteSpline::cHermiteSpline(float pX0, float pY0, float pX1, float pY1) {
  Initialize();
  try {
    const float xy[4] = {pX0, pY0, pX1, pY1};
    SetPointsXY(2, xy);
  } catch (...) {
    ReleaseStorage();
    throw;
  }
}

cHermiteSpline::cHermiteSpline(float pX0, float pY0, float pX1, float pY1, float pX2, float pY2) {
  Initialize();
  try {
    const float xy[6] = {pX0, pY0, pX1, pY1, pX2, pY2};
    SetPointsXY(3, xy);
  } catch (...) {
    ReleaseStorage();
    throw;
  }
}

cHermiteSpline::cHermiteSpline(float pX0, float pY0, float pX1, float pY1, float pX2, float pY2, float pX3,
                               float pY3) {
  Initialize();
  try {
    const float xy[8] = {pX0, pY0, pX1, pY1, pX2, pY2, pX3, pY3};
    SetPointsXY(4, xy);
  } catch (...) {
    ReleaseStorage();
    throw;
  }
}

// The base is default-constructed, so nothing held by cTransfer is taken over from pOther. A new
// point array is allocated, so the two curves share no storage.
cHermiteSpline::cHermiteSpline(const cHermiteSpline& pOther) : cTransfer() {
  Initialize();
  try {
    SetControlPoints(pOther.fInterpolationMode, pOther.fCount, pOther.fControlPoints);
    UpdatePointArray();
  } catch (...) {
    ReleaseStorage();
    throw;
  }
}

cHermiteSpline::~cHermiteSpline() { ReleaseStorage(); }

cTransfer* cHermiteSpline::Clone() const {
  TM_THROW(cInvalidOperationException, "Method 'cHermiteSpline::Clone()' is not implemented.");
}

// sControlPoint's comparison includes fIndex, so two curves through the same points compare
// unequal if the points stood in a different order before the last sort. The tables take no part.
bool cHermiteSpline::operator==(const cHermiteSpline& p) const {
  if (fInterpolationMode != p.fInterpolationMode || fCount != p.fCount) return false;
  for (int i = 0; i < fCount; ++i)
    if (fControlPoints[i] != p.fControlPoints[i]) return false;
  return true;
}

// Compares instead of subtracting, because a difference such as 0.3 would become 0 when converted
// to the int that qsort expects. Equal abscissas return 0, and qsort promises no order among
// those.
int cHermiteSpline::CompareControlPointAbscissa(const void* pA, const void* pB) {
  const float a = static_cast<const sControlPoint*>(pA)->fPoint.x;
  const float b = static_cast<const sControlPoint*>(pB)->fPoint.x;
  if (a < b) return -1;
  if (a > b) return 1;
  return 0;
}

// ---- Points, tangents, modes ----------------------------------------------------------------

void cHermiteSpline::SetControlPoints(eSplineInterpolationMode pMode, int pControlPointCount,
                                      const sControlPoint* pCPs) {
  // Arguments are checked before anything changes, so a rejected call leaves the curve intact.
  if (pControlPointCount < 2)
    TM_THROW(cArgumentException, "Argument pControlPointCount must be greater or equal than two.");
  if (pCPs == nullptr) TM_THROW(cArgumentNullException, "Argument pCPs cannot be null.");
  // The copy is made before the old array is freed, so pCPs may point into this curve's own
  // control points.
  sControlPoint* points = new sControlPoint[pControlPointCount];
  std::memcpy(points, pCPs, sizeof(sControlPoint) * static_cast<size_t>(pControlPointCount));
  delete[] fControlPoints;
  fControlPoints = points;
  fCount = pControlPointCount;
  fInterpolationMode = pMode;
  UpdatePointArray();
}

// Changing from Smooth to Custom keeps the derived tangents as starting values for editing.
// Changing from Custom to Smooth, Linear or FlatTangents overwrites the tangents the caller had
// set.
void cHermiteSpline::SetInterpolationMode(eSplineInterpolationMode pMode) {
  fInterpolationMode = pMode;
  UpdatePointArray();
}

// An index is a position in the sorted list, so it may refer to another point after an edit that
// changes the order.
void cHermiteSpline::CheckIndex(int pIndex) const {
  if (pIndex < 0) TM_THROW(cArgumentException, "Argument pIndex must be greater than or equal to zero.");
  if (pIndex >= fCount) TM_THROW(cArgumentException, "Argument pIndex must be less than fCount.");
}

// The reference points into the array. Writing through it does not re-sort or mark the tables
// stale, so UpdatePointArray must follow, and an edit that replaces the array, such as AddPoint,
// leaves the reference dangling.
cVector2& cHermiteSpline::GetPointAt(int pIndex) {
  CheckIndex(pIndex);
  return fControlPoints[pIndex].fPoint;
}

cVector2& cHermiteSpline::GetNextTangentAt(int pIndex) {
  CheckIndex(pIndex);
  return fControlPoints[pIndex].fNextTangent;
}

cVector2& cHermiteSpline::GetPreviousTangentAt(int pIndex) {
  CheckIndex(pIndex);
  return fControlPoints[pIndex].fPreviousTangent;
}

// Outside Custom mode the value is ignored, since the tangents belong to the mode, but the points
// are still updated and the tables marked stale.
void cHermiteSpline::SetNextTangentAt(int pIndex, const cVector2& pTangent) {
  CheckIndex(pIndex);
  if (fInterpolationMode == eSplineInterpolationMode_Custom) fControlPoints[pIndex].fNextTangent = pTangent;
  UpdatePointArray();
}

void cHermiteSpline::SetNextTangentAt(int pIndex, float pX, float pY) { SetNextTangentAt(pIndex, cVector2(pX, pY)); }

// The two tangents of a point are stored separately, so setting one without the other can give the
// curve a corner there.
void cHermiteSpline::SetPreviousTangentAt(int pIndex, const cVector2& pTangent) {
  CheckIndex(pIndex);
  if (fInterpolationMode == eSplineInterpolationMode_Custom)
    fControlPoints[pIndex].fPreviousTangent = pTangent;
  UpdatePointArray();
}

void cHermiteSpline::SetPreviousTangentAt(int pIndex, float pX, float pY) {
  SetPreviousTangentAt(pIndex, cVector2(pX, pY));
}

int cHermiteSpline::AddPoint(const cVector2& pPoint) {
  const int n = fCount;
  // The work is done on an enlarged copy, and the old array stays untouched until the update has
  // succeeded.
  sControlPoint* points = new sControlPoint[static_cast<size_t>(n) + 1];
  if (n > 0) std::memcpy(points, fControlPoints, sizeof(sControlPoint) * static_cast<size_t>(n));
  sControlPoint& added = points[n];
  added.fPoint = pPoint;
  added.fNextTangent = cVector2();
  added.fPreviousTangent = cVector2();
  added.fIndex = n;

  // Smooth, Linear and FlatTangents compute tangents in UpdatePointArray, so Custom is the mode
  // that needs useful ones here. With fewer than two points there is no segment to split.
  if (fInterpolationMode == eSplineInterpolationMode_Custom && n >= 2) {
    // At or beyond an end there is no segment to split, so the point gets level tangents and its
    // neighbour keeps its own.
    if (pPoint.x <= points[0].fPoint.x || pPoint.x >= points[n - 1].fPoint.x) {
      added.fNextTangent = cVector2(0.25f, 0.0f);
      added.fPreviousTangent = cVector2(0.25f, 0.0f);
    } else {
      // With the end cases gone, the search stops where points[k - 1].x < pPoint.x <= points[k].x,
      // and k stays within 1..n - 1.
      int k = 1;
      while (k < n - 1 && points[k].fPoint.x < pPoint.x) ++k;
      sControlPoint& a = points[k - 1];
      sControlPoint& b = points[k];
      const sCubic cx = HermiteCubic(a.fPoint.x, b.fPoint.x, a.fNextTangent.x, b.fPreviousTangent.x);
      float t = 1.0f;
      // x is itself a cubic in t, so t is found by stepping through 300 positions and taking the
      // first that reaches pPoint.x. On a straight segment from x = 0 to 1, pPoint.x = 0.5 stops
      // at i = 150, t = 0.5. If rounding keeps every step below the target, t stays 1.
      for (int i = 1; i <= 300; ++i) {
        const float ti = static_cast<float>(i) / 300.0f;
        if (cx.At(ti) >= pPoint.x) {
          t = ti;
          break;
        }
      }
      // Split the segment as a cubic Bezier (de Casteljau): the shape stays as it was.
      const float s = 1.0f - t;
      const cVector2 p0 = a.fPoint;
      // A Bezier handle lies one third of the Hermite tangent away from its end point, hence the
      // divisions by 3 here and the factors of 3 when converting back.
      const cVector2 p1(a.fPoint.x + a.fNextTangent.x / 3.0f, a.fPoint.y + a.fNextTangent.y / 3.0f);
      const cVector2 p2(b.fPoint.x - b.fPreviousTangent.x / 3.0f, b.fPoint.y - b.fPreviousTangent.y / 3.0f);
      const cVector2 p3 = b.fPoint;
      const cVector2 q0 = Lerp(p0, p1, s, t), q1 = Lerp(p1, p2, s, t), q2 = Lerp(p2, p3, s, t);
      const cVector2 r0 = Lerp(q0, q1, s, t), r1 = Lerp(q1, q2, s, t);
      const cVector2 sp = Lerp(r0, r1, s, t);
      // The inserted point is the one on the curve at t, so pPoint.y is not used and x may differ
      // slightly from pPoint.x.
      added.fPoint = sp;
      // Each half now runs over its own 0..1, so tangents shrink with it. Splitting the line from
      // (0, 0) to (1, 1) with tangents (1, 1) at t = 0.5 makes all four tangents (0.5, 0.5).
      added.fNextTangent = cVector2(3.0f * (r1.x - sp.x), 3.0f * (r1.y - sp.y));
      added.fPreviousTangent = cVector2(3.0f * (sp.x - r0.x), 3.0f * (sp.y - r0.y));
      // a and b refer to the enlarged copy, so the old array still holds the unsplit tangents if
      // the update below fails.
      a.fNextTangent = cVector2(3.0f * (q0.x - p0.x), 3.0f * (q0.y - p0.y));
      b.fPreviousTangent = cVector2(3.0f * (p3.x - q2.x), 3.0f * (p3.y - q2.y));
    }
  }

  sControlPoint* old = fControlPoints;
  fControlPoints = points;
  fCount = n + 1;
  try {
    UpdatePointArray();
  } catch (...) {
    // A key-framed curve could not lay out its frames: keep the curve as it was.
    fControlPoints = old;
    fCount = n;
    delete[] points;
    throw;
  }
  delete[] old;
  // The point was appended at index n, and the update recorded that number in fIndex before
  // sorting.
  return GetIndexAfterSort(fCount - 1);
}

int cHermiteSpline::AddPoint(float pX, float pY) { return AddPoint(cVector2(pX, pY)); }

// Returns where the point ended up, since crossing a neighbour changes its position. With x values
// 0, 0.5 and 1, moving index 1 to x = 2 returns 2, and the former last point becomes index 1.
int cHermiteSpline::MovePoint(int pIndex, const cVector2& pPoint) {
  CheckIndex(pIndex);
  fControlPoints[pIndex].fPoint = pPoint;
  UpdatePointArray();
  return GetIndexAfterSort(pIndex);
}

int cHermiteSpline::MovePoint(int pIndex, float pX, float pY) { return MovePoint(pIndex, cVector2(pX, pY)); }

void cHermiteSpline::RemovePointAt(int pIndex) {
  CheckIndex(pIndex);
  if (fCount <= 2)
    TM_THROW(cInvalidOperationException,
             "Cannot remove control point. The curve must have at least two control points.");
  // The last point fills the hole and the sort restores the order, so nothing has to be shifted.
  fControlPoints[pIndex] = fControlPoints[fCount - 1];
  --fCount;
  UpdatePointArray();
}

// Looks up the position a point had just before the latest update. The answer holds until the next
// update renumbers the points.
int cHermiteSpline::GetIndexAfterSort(int pIndex) const {
  for (int i = 0; i < fCount; ++i)
    if (fControlPoints[i].fIndex == pIndex) return i;
  return -1;
}

void cHermiteSpline::UpdatePointArray() {
  if (fCount < 2) TM_THROW(cInvalidOperationException, "The curve must have at least two control points.");
  const int n = fCount;
  sControlPoint* p = fControlPoints;
  // The numbering must come before the sort, or GetIndexAfterSort could not trace a point to its
  // old place.
  for (int i = 0; i < n; ++i) p[i].fIndex = i;
  std::qsort(p, static_cast<size_t>(n), sizeof(sControlPoint), CompareControlPointAbscissa);
  // Going left to right, each point is compared with a neighbour that has already been moved, so a
  // run of equal values spreads out: three points at 0.5 become about 0.5, 0.500001 and 0.500002.
  for (int k = 1; k < n; ++k)
    if (p[k].fPoint.x - p[k - 1].fPoint.x < kMinAbscissaGap) p[k].fPoint.x = p[k - 1].fPoint.x + kMinAbscissaGap;

  switch (fInterpolationMode) {
    case eSplineInterpolationMode_Smooth:
    case eSplineInterpolationMode_Linear:
      // An end point takes the chord to its only neighbour, an inner point half the chord between
      // its two neighbours. For (0, 0), (0.5, 0.8), (1, 1) the middle tangent is (0.5, 0.5).
      // Linear stores the same values, though Preprocess draws it without them.
      for (int k = 0; k < n; ++k) {
        cVector2 t;
        if (k == 0)
          t = cVector2(p[1].fPoint.x - p[0].fPoint.x, p[1].fPoint.y - p[0].fPoint.y);
        else if (k == n - 1)
          t = cVector2(p[n - 1].fPoint.x - p[n - 2].fPoint.x, p[n - 1].fPoint.y - p[n - 2].fPoint.y);
        else
          t = cVector2((p[k + 1].fPoint.x - p[k - 1].fPoint.x) * 0.5f, (p[k + 1].fPoint.y - p[k - 1].fPoint.y) * 0.5f);
        p[k].fNextTangent = t;
        p[k].fPreviousTangent = t;
      }
      break;
    // A zero y part makes the curve level at every point.
    case eSplineInterpolationMode_FlatTangents:
      for (int k = 0; k < n; ++k) {
        p[k].fNextTangent = cVector2(0.2f, 0.0f);
        p[k].fPreviousTangent = cVector2(0.2f, 0.0f);
      }
      break;
    default:
      break;
  }
  InvalidateLUTs();
}

// ---- Evaluation -----------------------------------------------------------------------------

float cHermiteSpline::Function(float pX) {
  // The first read after an edit writes the table, so threads sharing a curve must have it built
  // before they read together.
  if (!fLUT16fValid) BuildLUT16f();
  const float v = pX * 65535.0f;
  // Low 16 bits of the truncated index; NaN and values beyond the int range read entry 0.
  int64_t i = 0;
  // Inputs outside [0, 1] wrap round the table instead of clamping: 1.5 gives 98302, whose low 16
  // bits are 32766.
  if (v > -2.0e9f && v < 2.0e9f) i = static_cast<int64_t>(v);
  return fLUT16f[static_cast<uint32_t>(i) & 0xFFFFu];
}

float* cHermiteSpline::GetLUT16f() {
  if (!fLUT16fValid) BuildLUT16f();
  return fLUT16f;
}

unsigned short* cHermiteSpline::GetLUT16i() {
  if (!fLUT16iValid) BuildLUT16i();
  return fLUT16i;
}

float* cHermiteSpline::GetLUT8f() {
  if (!fLUT8fValid) BuildLUT8f();
  return fLUT8f;
}

unsigned char* cHermiteSpline::GetLUT8i() {
  if (!fLUT8iValid) BuildLUT8i();
  return fLUT8i;
}

// The arrays are kept, so pointers returned earlier still refer to this curve's tables, but they
// show the old values until the next build.
void cHermiteSpline::InvalidateLUTs() { fLUT16fValid = fLUT16iValid = fLUT8fValid = fLUT8iValid = false; }

void cHermiteSpline::BuildLUT16f() {
  if (fLUT16fValid) return;
  Preprocess();
  fLUT16fValid = true;
}

void cHermiteSpline::BuildLUT16i() {
  if (fLUT16iValid) return;
  // Returns at once if the float table is current, so several derived tables share one Preprocess
  // run.
  BuildLUT16f();
  // Entries are clamped to [0, 1], so the products stay within 0..65535.
  for (int i = 0; i < kLUTSize; ++i) fLUT16i[i] = static_cast<unsigned short>(static_cast<int>(fLUT16f[i] * 65535.0f));
  fLUT16iValid = true;
}

void cHermiteSpline::BuildLUT8f() {
  if (fLUT8fValid) return;
  BuildLUT16f();
  // Index k stands for k / 255, which is 257k / 65535, so both ends line up: 255 * 257 = 65535.
  for (int k = 0; k < 256; ++k) fLUT8f[k] = fLUT16f[257 * k];
  fLUT8fValid = true;
}

void cHermiteSpline::BuildLUT8i() {
  if (fLUT8iValid) return;
  BuildLUT16f();
  // Truncates, so 0.999 becomes 254 and 255 needs a full 1.0.
  for (int k = 0; k < 256; ++k) fLUT8i[k] = static_cast<unsigned char>(static_cast<int>(fLUT16f[257 * k] * 255.0f));
  fLUT8iValid = true;
}

void cHermiteSpline::Preprocess() {
  const int n = fCount;
  const sControlPoint* p = fControlPoints;
  float* lut = fLUT16f;
  const bool linear = fInterpolationMode == eSplineInterpolationMode_Linear;

  // Samples each segment at 100 steps and fills the entries between two samples linearly. An
  // interval writes from its first entry up to, but not including, its last, which the next
  // interval starts with.
  for (int k = 0; k + 1 < n; ++k) {
    const sControlPoint& a = p[k];
    const sControlPoint& b = p[k + 1];
    const sCubic cx = HermiteCubic(a.fPoint.x, b.fPoint.x, a.fNextTangent.x, b.fPreviousTangent.x);
    const sCubic cy = HermiteCubic(a.fPoint.y, b.fPoint.y, a.fNextTangent.y, b.fPreviousTangent.y);
    cVector2 prev = a.fPoint;
    int i0 = AbscissaIndex(prev.x);
    for (int i = 1; i <= 100; ++i) {
      cVector2 s;
      // The end point is used directly instead of the cubic, so rounding cannot open a gap between
      // neighbouring segments.
      if (i == 100) {
        s = b.fPoint;
      } else {
        const float t = static_cast<float>(i) * 0.01f;
        if (linear)
          s = cVector2(a.fPoint.x + (b.fPoint.x - a.fPoint.x) * t, a.fPoint.y + (b.fPoint.y - a.fPoint.y) * t);
        else
          s = cVector2(cx.At(t), cy.At(t));
      }
      if (s.x < 0.0f) continue;
      const int i1 = AbscissaIndex(s.x);
      // A sample that falls in the same entry, or turns back because of a steep Custom tangent, is
      // passed over and prev stays put. This keeps span positive and gives the table one value per
      // x.
      if (i1 <= i0) continue;
      const int jEnd = i1 < 65535 ? i1 : 65535;
      const float span = static_cast<float>(i1 - i0);
      for (int j = i0 > 0 ? i0 : 0; j < jEnd; ++j) {
        // With i0 = 100 and i1 = 104 the weights are 0, 0.25, 0.5 and 0.75, and entry 104 belongs
        // to the next interval.
        const float w = static_cast<float>(j - i0) / span;
        lut[j] = Clamp01((1.0f - w) * prev.y + w * s.y);
      }
      prev = s;
      i0 = i1;
    }
  }

  // Head and tail: the end points' values extend to the ends of the table.
  const int64_t head = WideIndex(p[0].fPoint.x);
  const float y0 = Clamp01(p[0].fPoint.y);
  // A negative head means the curve enters from the left of the table, so there is nothing to
  // extend. A first point beyond x = 1 gives the whole table its value.
  if (head >= 0) {
    const int64_t last = head < 65535 ? head : 65535;
    for (int64_t j = 0; j <= last; ++j) lut[j] = y0;
  }
  const int64_t tail = WideIndex(p[n - 1].fPoint.x);
  const float y1 = Clamp01(p[n - 1].fPoint.y);
  // Runs after the head, so the last point's value wins where both reach the same entry. A last
  // point left of the table fills all of it.
  if (tail <= 65535) {
    const int64_t first = tail > 0 ? tail : 0;
    for (int64_t j = 65535; j >= first; --j) lut[j] = y1;
  }
  // Lets a reader that blends entries j and j + 1 use j = 65535 without a special case.
  lut[65536] = lut[65535];
}

// ---- Key frames -----------------------------------------------------------------------------

void cInterpolatedHermiteSpline::Initialize() {
  // The base constructor has already set the points, so the two frames made here start as copies
  // of them.
  fKeyFrameCount = 0;
  fKeyFrames = nullptr;
  fLaidOutCount = -1;
  SetKeyFrameCount(2);
}

cInterpolatedHermiteSpline::cInterpolatedHermiteSpline()
    : cHermiteSpline(), fKeyFrameCount(0), fKeyFrames(nullptr), fLaidOutCount(-1) {
  Initialize();
}

cInterpolatedHermiteSpline::cInterpolatedHermiteSpline(float pX0, float pY0, float pX1, float pY1)
    : cHermiteSpline(pX0, pY0, pX1, pY1), fKeyFrameCount(0), fKeyFrames(nullptr), fLaidOutCount(-1) {
  Initialize();
}

cInterpolatedHermiteSpline::cInterpolatedHermiteSpline(float pX0, float pY0, float pX1, float pY1, float pX2,
                                                       float pY2)
    : cHermiteSpline(pX0, pY0, pX1, pY1, pX2, pY2), fKeyFrameCount(0), fKeyFrames(nullptr), fLaidOutCount(-1) {
  Initialize();
}

cInterpolatedHermiteSpline::cInterpolatedHermiteSpline(float pX0, float pY0, float pX1, float pY1, float pX2,
                                                       float pY2, float pX3, float pY3)
    : cHermiteSpline(pX0, pY0, pX1, pY1, pX2, pY2, pX3, pY3),
      fKeyFrameCount(0),
      fKeyFrames(nullptr),
      fLaidOutCount(-1) {
  Initialize();
}

cInterpolatedHermiteSpline::~cInterpolatedHermiteSpline() {
  delete[] fKeyFrames;
  fKeyFrames = nullptr;
}

void cInterpolatedHermiteSpline::SetKeyFrameCount(int pKeyFrameCount) {
  if (pKeyFrameCount < 0)
    TM_THROW(cArgumentException, "Argument pKeyFrameCount must be greater than or equal to zero.");
  // Frame f begins at entry f * fCount: with 3 points and 2 frames there are 6 entries and frame 1
  // starts at 3. The new block is filled before the old one is freed. A count of zero leaves a
  // null pointer.
  const size_t total = static_cast<size_t>(pKeyFrameCount) * static_cast<size_t>(fCount);
  sControlPoint* frames = total > 0 ? new sControlPoint[total] : nullptr;
  for (int f = 0; f < pKeyFrameCount; ++f)
    std::memcpy(frames + static_cast<size_t>(f) * fCount, fControlPoints, sizeof(sControlPoint) * fCount);
  delete[] fKeyFrames;
  fKeyFrames = frames;
  fKeyFrameCount = pKeyFrameCount;
}

void cInterpolatedHermiteSpline::UpdatePointArray() {
  cHermiteSpline::UpdatePointArray();
  // A different point count changes the layout, so the frames are replaced by copies of the
  // current points and recorded ones are lost. The first update after construction does this too,
  // as fLaidOutCount starts at -1.
  if (fCount != fLaidOutCount) {
    SetKeyFrameCount(fKeyFrameCount);
    fLaidOutCount = fCount;
  }
}

void cInterpolatedHermiteSpline::SetKeyFrames(eSplineInterpolationMode pMode, int pControlPointCount,
                                              int pKeyFrameCount, const sControlPoint* pCPs) {
  if (pControlPointCount < 2)
    TM_THROW(cArgumentException, "Argument pControlPointCount must be greater than or equal to two.");
  if (pKeyFrameCount < 1)
    TM_THROW(cArgumentException, "Argument pKeyFrameCount must be greater than or equal to one.");
  if (pCPs == nullptr) TM_THROW(cArgumentNullException, "Argument pCPs cannot be null.");
  // The order matters: this call sets fCount and its update brings fLaidOutCount into line,
  // SetKeyFrameCount then sizes the block, and the last copy replaces its contents. pCPs must not
  // be this curve's own frame block, which is freed before that copy.
  SetControlPoints(pMode, pControlPointCount, pCPs);
  SetKeyFrameCount(pKeyFrameCount);
  std::memcpy(fKeyFrames, pCPs,
              sizeof(sControlPoint) * static_cast<size_t>(pKeyFrameCount) * static_cast<size_t>(fCount));
}

void cInterpolatedHermiteSpline::SetKeyFrames(eSplineInterpolationMode pMode, int pControlPointCount,
                                              int pKeyFrameCount, const float* pCPs) {
  if (pControlPointCount < 2)
    TM_THROW(cArgumentException, "Argument pControlPointCount must be greater or equal than two.");
  if (pKeyFrameCount < 1)
    TM_THROW(cArgumentException, "Argument pKeyFrameCount must be greater or equal than one.");
  if (pCPs == nullptr) TM_THROW(cArgumentNullException, "Argument pCPs cannot be null.");
  const size_t total = static_cast<size_t>(pControlPointCount) * static_cast<size_t>(pKeyFrameCount);
  sControlPoint* points = new sControlPoint[total];
  for (size_t i = 0; i < total; ++i) {
    const float* v = pCPs + 6 * i;
    points[i].fPoint = cVector2(v[0], v[1]);
    // The input gives the previous tangent before the next one, the reverse of the order in
    // sControlPoint.
    points[i].fPreviousTangent = cVector2(v[2], v[3]);
    points[i].fNextTangent = cVector2(v[4], v[5]);
    // Numbers restart in each frame: with 3 points, entry 4 is point 1 of frame 1.
    points[i].fIndex = static_cast<int>(i % static_cast<size_t>(pControlPointCount));
  }
  try {
    SetKeyFrames(pMode, pControlPointCount, pKeyFrameCount, points);
  } catch (...) {
    delete[] points;
    throw;
  }
  delete[] points;
}

void cInterpolatedHermiteSpline::CheckKeyFrame(int pKeyFrame) const {
  // A frame outside the array would be read or written past its end.
  if (pKeyFrame < 0)
    TM_THROW(cArgumentException, "Argument pKeyFrame must be greater than or equal to zero.");
  if (pKeyFrame >= fKeyFrameCount) TM_THROW(cArgumentException, "Argument pKeyFrame must be less than fKeyFrameCount.");
}

// Stores the current points with whatever tangents the mode has given them; SetKeyFrame goes the
// other way.
void cInterpolatedHermiteSpline::RecordKeyFrame(int pKeyFrame) {
  CheckKeyFrame(pKeyFrame);
  std::memcpy(fKeyFrames + static_cast<size_t>(pKeyFrame) * fCount, fControlPoints, sizeof(sControlPoint) * fCount);
}

void cInterpolatedHermiteSpline::SetKeyFrame(int pKeyFrame) {
  CheckKeyFrame(pKeyFrame);
  // The update below may sort or change the current points, but the stored frame keeps its values
  // as long as the layout is current.
  std::memcpy(fControlPoints, fKeyFrames + static_cast<size_t>(pKeyFrame) * fCount, sizeof(sControlPoint) * fCount);
  UpdatePointArray();
}

void cInterpolatedHermiteSpline::InterpolateControlPoints(float pT) {
  const int k = fKeyFrameCount;
  // One frame or none leaves nothing to blend, and the current points stay as they are.
  if (k < 2) return;
  // A position that is not a number would pick a frame outside the array.
  if (pT != pT) TM_THROW(cArgumentException, "Argument pT must be a number.");
  int first;
  float w;
  // Handled apart because at 1 the formula below would give first = k - 1, with no frame after it
  // to blend with.
  if (pT >= 1.0f) {
    first = k - 2;
    w = 1.0f;
  } else if (pT < 0.0f) {
    first = 0;
    w = 0.0f;
  } else {
    // With 3 frames and pT = 0.75, s is 1.5, so frames 1 and 2 are blended half and half.
    const float s = pT * static_cast<float>(k - 1);
    first = static_cast<int>(s);
    // Just below 1 the product can round up to k - 1. Stepping back one frame then makes w = 1,
    // which is the last frame itself.
    if (first > k - 2) first = k - 2;
    w = s - static_cast<float>(first);
  }
  const sControlPoint* fa = fKeyFrames + static_cast<size_t>(first) * fCount;
  const sControlPoint* fb = fa + fCount;
  const float u = 1.0f - w;
  // Points are paired by index, so the frames should list corresponding points in the same order.
  for (int i = 0; i < fCount; ++i) {
    sControlPoint& c = fControlPoints[i];
    c.fPoint = Lerp(fa[i].fPoint, fb[i].fPoint, u, w);
    c.fNextTangent = Lerp(fa[i].fNextTangent, fb[i].fNextTangent, u, w);
    c.fPreviousTangent = Lerp(fa[i].fPreviousTangent, fb[i].fPreviousTangent, u, w);
  }
  // Sorts the blended points again. In Smooth, Linear and FlatTangents modes it also replaces the
  // blended tangents, which therefore count in Custom mode and for unlisted mode values.
  UpdatePointArray();
}

}  // namespace TmEngine
