// Hermite curves and key-framed curves: tables, point editing, key frames and failures.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "TmEngine.h"
#include "balance_test_support.h"

namespace {

using namespace TmEngine;

// One step of the 65536-entry tables, where index i stands for x = i / 65535. Several tolerances
// below are counted in these steps.
const float kStep = 1.0f / 65535.0f;

// Both tangents are assigned outright, so the point does not rely on what sControlPoint sets on
// construction.
sControlPoint Point(float x, float y, int index = 0) {
  sControlPoint p;
  p.fPoint = cVector2(x, y);
  p.fNextTangent = cVector2();
  p.fPreviousTangent = cVector2();
  p.fIndex = index;
  return p;
}

TEST(HermiteSpline, DefaultCurveIsTheIdentityInEveryTable) {
  cHermiteSpline curve;
  const float* f = curve.GetLUT16f();
  const unsigned short* i16 = curve.GetLUT16i();
  const float* f8 = curve.GetLUT8f();
  const unsigned char* i8 = curve.GetLUT8i();
  for (int i = 0; i < 65536; ++i) {
    ASSERT_NEAR(f[i], i / 65535.0, kStep) << i;
    ASSERT_EQ(i16[i], i) << i;
  }
  EXPECT_EQ(f[65536], f[65535]);
  for (int k = 0; k < 256; ++k) {
    // Level k of 255 equals k * 257 of 65535, so every 8-bit level falls exactly on a 16-bit index
    // and one fine step is tolerance enough.
    EXPECT_NEAR(f8[k], k / 255.0, kStep) << k;
    EXPECT_EQ(i8[k], k) << k;
  }
  // 0.5 * 65535 is 32767.5, which is cut to 32767. The comparison is exact because the result is
  // the table entry itself, not a blend with its neighbour.
  EXPECT_EQ(curve.Function(0.5f), f[32767]);
}

TEST(HermiteSpline, PointsAreSortedAndSeparated) {
  cHermiteSpline curve(0.8f, 0.2f, 0.1f, 0.9f, 0.5f, 0.5f);
  ASSERT_EQ(curve.GetPointCount(), 3);
  EXPECT_FLOAT_EQ(curve.GetPointAt(0).x, 0.1f);
  EXPECT_FLOAT_EQ(curve.GetPointAt(1).x, 0.5f);
  EXPECT_FLOAT_EQ(curve.GetPointAt(2).x, 0.8f);
  // The point given first (index 0) now sits last.
  EXPECT_EQ(curve.GetIndexAfterSort(0), 2);

  // Two points at x = 0.3 would leave a segment of zero width, so the later one is pushed right by
  // 1e-6. Floats near 0.3 are about 3e-8 apart, so the shift survives rounding.
  cHermiteSpline same(0.3f, 0.1f, 0.3f, 0.7f);
  EXPECT_EQ(same.GetPointAt(1).x, same.GetPointAt(0).x + 1e-6f);

  // Moving a point past its neighbour returns its new place.
  cHermiteSpline three(0.0f, 0.0f, 0.5f, 0.5f, 1.0f, 1.0f);
  // Point 0 jumps from x = 0 over the one at 0.5, giving the order 0.5, 0.7, 1.0. A caller that
  // goes on editing the same point must use the returned index, since 0 now names another point.
  EXPECT_EQ(three.MovePoint(0, 0.7f, 0.2f), 1);
  EXPECT_FLOAT_EQ(three.GetPointAt(1).x, 0.7f);
  EXPECT_FLOAT_EQ(three.GetPointAt(0).x, 0.5f);
}

TEST(HermiteSpline, EndPointsExtendToTheEndsOfTheTable) {
  cHermiteSpline curve(0.25f, 0.4f, 0.75f, 0.9f);
  // The points sit at table positions 16383.75 and 49151.25, so the loop at the end, which
  // compares entries 16384 to 49151, stays strictly between them.
  const float* f = curve.GetLUT16f();
  for (float x : {0.0f, 0.1f, 0.25f}) EXPECT_FLOAT_EQ(curve.Function(x), 0.4f) << x;
  for (float x : {0.75f, 0.9f, 1.0f}) EXPECT_FLOAT_EQ(curve.Function(x), 0.9f) << x;
  EXPECT_FLOAT_EQ(f[65536], 0.9f);
  // Between them the curve rises monotonically.
  for (int i = 16384; i < 49151; ++i) ASSERT_LE(f[i], f[i + 1]) << i;
}

TEST(HermiteSpline, TablesClampValuesButPointsKeepThem) {
  cHermiteSpline curve(0.0f, -0.5f, 1.0f, 1.5f);
  EXPECT_FLOAT_EQ(curve.GetPointAt(0).y, -0.5f);
  EXPECT_FLOAT_EQ(curve.GetPointAt(1).y, 1.5f);
  const float* f = curve.GetLUT16f();
  for (int i = 0; i <= 65536; ++i) {
    ASSERT_GE(f[i], 0.0f);
    ASSERT_LE(f[i], 1.0f);
  }
  EXPECT_EQ(f[0], 0.0f);
  EXPECT_EQ(f[65535], 1.0f);
  // The chord from -0.5 to 1.5 has slope 2, so an index cut down by half a step moves the value by
  // a whole step; hence the tolerance of two steps.
  EXPECT_NEAR(curve.Function(0.5f), 0.5f, 2 * kStep);
}

TEST(HermiteSpline, ModesShapeTheSegments) {
  // Mode 3 through (0, 0.5) and (1, 0.5): the neutral hue curve.
  cHermiteSpline flat;
  flat.SetInterpolationMode(eSplineInterpolationMode_FlatTangents);
  flat.MovePoint(0, 0.0f, 0.5f);
  flat.MovePoint(1, 1.0f, 0.5f);
  EXPECT_FLOAT_EQ(flat.GetNextTangentAt(0).x, 0.2f);
  const float* f = flat.GetLUT16f();
  for (int i = 0; i <= 65536; ++i) ASSERT_EQ(f[i], 0.5f) << i;

  // Mode 2 draws straight lines: a triangle peaks exactly at its middle point.
  cHermiteSpline tri(0.0f, 0.0f, 0.5f, 1.0f, 1.0f, 0.0f);
  tri.SetInterpolationMode(eSplineInterpolationMode_Linear);
  // The sides have slope 2. x = 0.25 reads entry 16383, worth 2 * 16383 / 65535, which is 1.5
  // steps below 0.5 and so within the two allowed.
  EXPECT_NEAR(tri.Function(0.25f), 0.5f, 2 * kStep);
  EXPECT_NEAR(tri.Function(0.75f), 0.5f, 2 * kStep);
  // Mode 0 through the same points is a smooth bump: above the lines between the points.
  cHermiteSpline bump(0.0f, 0.0f, 0.5f, 1.0f, 1.0f, 0.0f);
  EXPECT_GT(bump.Function(0.25f), 0.55f);

  // Mode 1 keeps the caller's tangents; other modes ignore a tangent setter.
  cHermiteSpline custom;
  custom.SetInterpolationMode(eSplineInterpolationMode_Custom);
  custom.SetNextTangentAt(0, 0.0f, 3.0f);
  EXPECT_FLOAT_EQ(custom.GetNextTangentAt(0).y, 3.0f);
  EXPECT_TRUE(custom.CanEditTangents());
  cHermiteSpline smooth;
  // The setter is ignored without an exception, so the tangent keeps the value the smooth mode
  // gave it.
  smooth.SetNextTangentAt(0, 0.0f, 3.0f);
  EXPECT_FLOAT_EQ(smooth.GetNextTangentAt(0).y, 1.0f);
  EXPECT_FALSE(smooth.CanShowTangents());
}

TEST(HermiteSpline, AddingAPointInMode1KeepsTheShape) {
  cHermiteSpline curve;
  curve.SetInterpolationMode(eSplineInterpolationMode_Custom);
  // Unequal tangents bend the curve. On a straight line, a split that lost the tangents might go
  // unnoticed.
  curve.SetNextTangentAt(0, 0.3f, 1.2f);
  curve.SetPreviousTangentAt(1, 1.5f, 0.4f);
  // The entries are copied because the pointer from GetLUT16f leads to the curve's own table,
  // whose contents change once a point is added.
  const std::vector<float> before(curve.GetLUT16f(), curve.GetLUT16f() + 65536);

  const int at = curve.AddPoint(0.4f, 0.0f);  // the requested y is not used
  EXPECT_EQ(at, 1);
  ASSERT_EQ(curve.GetPointCount(), 3);
  // The split lands near x = 0.4 rather than exactly on it, so x is read back and the old table is
  // sampled at that same place.
  const cVector2 p = curve.GetPointAt(1);
  EXPECT_NEAR(p.x, 0.4f, 0.01f);
  EXPECT_NEAR(p.y, before[static_cast<int>(p.x * 65535)], 1e-3f);  // on the old curve
  const float* after = curve.GetLUT16f();
  float worst = 0.0f;
  for (int i = 0; i < 65536; ++i) worst = std::max(worst, std::fabs(after[i] - before[i]));
  EXPECT_LT(worst, 2e-3f);  // only the sampling differs

  // Outside the range the requested point is added with flat tangents.
  cHermiteSpline outside(0.2f, 0.2f, 0.8f, 0.8f);
  outside.SetInterpolationMode(eSplineInterpolationMode_Custom);
  // 0.9 lies to the right of the last point at 0.8, so there is no segment to split. Here the
  // requested y is used, unlike an insertion inside the range.
  EXPECT_EQ(outside.AddPoint(0.9f, 0.3f), 2);
  EXPECT_FLOAT_EQ(outside.GetPointAt(2).y, 0.3f);
  EXPECT_FLOAT_EQ(outside.GetNextTangentAt(2).x, 0.25f);
  EXPECT_FLOAT_EQ(outside.GetPreviousTangentAt(2).y, 0.0f);
}

TEST(HermiteSpline, RemovingPoints) {
  cHermiteSpline two;
  EXPECT_TM_THROW(two.RemovePointAt(0), cInvalidOperationException,
                  "Cannot remove control point. The curve must have at least two control points.");
  cHermiteSpline three(0.0f, 0.0f, 0.5f, 0.9f, 1.0f, 1.0f);
  three.RemovePointAt(1);
  ASSERT_EQ(three.GetPointCount(), 2);
  EXPECT_FLOAT_EQ(three.GetPointAt(0).x, 0.0f);
  EXPECT_FLOAT_EQ(three.GetPointAt(1).x, 1.0f);
  cHermiteSpline first(0.0f, 0.0f, 0.5f, 0.9f, 1.0f, 1.0f);
  first.RemovePointAt(0);  // the last point moves into its place, then the list is re-sorted
  // Without the second sort the order would be 1.0, 0.5, because the vacated place 0 takes the
  // last point.
  EXPECT_FLOAT_EQ(first.GetPointAt(0).x, 0.5f);
  EXPECT_FLOAT_EQ(first.GetPointAt(1).x, 1.0f);
}

TEST(HermiteSpline, CopiesCompareEqualAndTrackChanges) {
  cHermiteSpline a(0.0f, 0.1f, 0.4f, 0.7f, 1.0f, 0.9f);
  cHermiteSpline b(a);
  EXPECT_TRUE(a == b);
  EXPECT_EQ(b.GetLUT16f()[1234], a.GetLUT16f()[1234]);
  b.MovePoint(1, 0.4f, 0.6f);
  EXPECT_TRUE(a != b);
  b.SetInterpolationMode(eSplineInterpolationMode_Linear);
  b.MovePoint(1, 0.4f, 0.7f);
  EXPECT_TRUE(a != b);  // the mode differs
  EXPECT_TM_THROW(a.Clone(), cInvalidOperationException, "Method 'cHermiteSpline::Clone()' is not implemented.");
  // Tables follow every change.
  const float v = a.Function(0.4f);
  a.MovePoint(1, 0.4f, 0.2f);
  EXPECT_LT(a.Function(0.4f), v);
  // Function reads the low 16 bits of the index: x = 1 + 1/65535 wraps to entry 0.
  EXPECT_EQ(a.Function(65536.0f / 65535.0f), a.GetLUT16f()[0]);
}

TEST(HermiteSpline, FailuresNameTheirArgument) {
  cHermiteSpline c;
  cInterpolatedHermiteSpline k;
  sControlPoint pts[2] = {Point(0, 0), Point(1, 1)};
  const float six[12] = {0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  EXPECT_TM_THROW(c.SetControlPoints(eSplineInterpolationMode_Smooth, 1, pts), cArgumentException,
                  "Argument pControlPointCount must be greater or equal than two.");
  EXPECT_TM_THROW(c.SetControlPoints(eSplineInterpolationMode_Smooth, 2, nullptr), cArgumentNullException,
                  "Argument pCPs cannot be null.");
  EXPECT_TM_THROW(k.SetKeyFrames(eSplineInterpolationMode_Smooth, 1, 0, pts), cArgumentException,
                  "Argument pControlPointCount must be greater than or equal to two.");
  EXPECT_TM_THROW(k.SetKeyFrames(eSplineInterpolationMode_Smooth, 2, 0, pts), cArgumentException,
                  "Argument pKeyFrameCount must be greater than or equal to one.");
  // The cast picks the overload: a bare nullptr would fit the sControlPoint and the float version
  // equally well and would not compile.
  EXPECT_TM_THROW(k.SetKeyFrames(eSplineInterpolationMode_Smooth, 2, 1, static_cast<const sControlPoint*>(nullptr)),
                  cArgumentNullException, "Argument pCPs cannot be null.");
  // The float overload words its messages differently ("greater or equal than"), so the text also
  // tells which overload refused the call.
  EXPECT_TM_THROW(k.SetKeyFrames(eSplineInterpolationMode_Smooth, 1, 1, six), cArgumentException,
                  "Argument pControlPointCount must be greater or equal than two.");
  EXPECT_TM_THROW(k.SetKeyFrames(eSplineInterpolationMode_Smooth, 2, 0, six), cArgumentException,
                  "Argument pKeyFrameCount must be greater or equal than one.");
  EXPECT_TM_THROW(k.SetKeyFrames(eSplineInterpolationMode_Smooth, 2, 1, static_cast<const float*>(nullptr)),
                  cArgumentNullException, "Argument pCPs cannot be null.");
  EXPECT_TM_THROW(c.GetPointAt(-1), cArgumentException, "Argument pIndex must be greater than or equal to zero.");
  EXPECT_TM_THROW(c.GetNextTangentAt(2), cArgumentException, "Argument pIndex must be less than fCount.");
  EXPECT_TM_THROW(c.SetPreviousTangentAt(5, 0.f, 0.f), cArgumentException, "Argument pIndex must be less than fCount.");
  EXPECT_TM_THROW(c.MovePoint(-3, 0.f, 0.f), cArgumentException,
                  "Argument pIndex must be greater than or equal to zero.");
  // The index is checked before the minimum of two points; otherwise this curve would report that
  // it cannot lose a point.
  EXPECT_TM_THROW(c.RemovePointAt(2), cArgumentException, "Argument pIndex must be less than fCount.");
  // A failed setter leaves the curve as it was.
  EXPECT_EQ(c.GetPointCount(), 2);
  EXPECT_EQ(c.Function(0.25f), cHermiteSpline().Function(0.25f));
}

// The contrast curve's five key frames (x, y, previous tangent, next tangent per point).
const float kFrames[60] = {0, 0, 1, 1, 0.308f, 1.09f,  1, 1, 1.752f, 2.714f, 1, 1,
                           0, 0, 1, 1, 0.449f, 0.769f, 1, 1, 2.173f, 2.634f, 1, 1,
                           0, 0, 1, 1, 0,      0,      1, 1, 0,      0,      1, 1,
                           0, 0, 1, 1, 0.5f,   0,      1, 1, 1.25f,  0,      1, 1,
                           0, 0, 1, 1, 1,      0,      1, 1, 2.22f,  0,      1, 1};

TEST(InterpolatedHermiteSpline, KeyFramesBlendByPosition) {
  cContrastCurve curve;
  // Each point takes six floats, so frame f starts at element 12 * f, and five frames of two
  // points use up the 60 values.
  curve.SetKeyFrames(eSplineInterpolationMode_Custom, 2, 5, kFrames);
  ASSERT_EQ(curve.GetKeyFrameCount(), 5);
  // Frames are stored as passed: previous tangent second, next tangent third in each six.
  EXPECT_FLOAT_EQ(curve.GetKeyFrames()[2].fNextTangent.x, 0.449f);
  EXPECT_FLOAT_EQ(curve.GetKeyFrames()[3].fPreviousTangent.y, 2.634f);

  // Position t is clamped to 0..1 and scaled by the number of intervals between frames, here 4:
  // 0.5 gives frame 2, 0.75 gives frame 3, and 3.0 stops at frame 4.
  struct Case {
    float t;
    int frame;
  } cases[] = {{0.5f, 2}, {1.0f, 4}, {3.0f, 4}, {-1.0f, 0}, {0.0f, 0}, {0.75f, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    curve.InterpolateControlPoints(c.t);
    for (int i = 0; i < 2; ++i) {
      const sControlPoint& want = curve.GetKeyFrames()[2 * c.frame + i];
      EXPECT_EQ(curve.GetPointAt(i), want.fPoint);
      EXPECT_EQ(curve.GetNextTangentAt(i), want.fNextTangent);
      EXPECT_EQ(curve.GetPreviousTangentAt(i), want.fPreviousTangent);
    }
  }
  // Between frames 3 and 4: the tangents are blended.
  curve.InterpolateControlPoints(0.875f);
  // 0.875 * 4 = 3.5 is halfway, so the x parts 0.5 and 1 blend to 0.75.
  EXPECT_FLOAT_EQ(curve.GetNextTangentAt(0).x, 0.75f);
  EXPECT_FLOAT_EQ(curve.GetPreviousTangentAt(1).x, 0.5f * 1.25f + 0.5f * 2.22f);
  // Frame 2 is the straight line; frame 4 an S-curve, flat at both ends.
  curve.InterpolateControlPoints(0.5f);
  // With zero tangents x and y take the same value at each parameter of the segment, so the curve
  // is y = x.
  EXPECT_NEAR(curve.Function(0.25f), 0.25f, 0.01f);
  curve.InterpolateControlPoints(1.0f);
  EXPECT_LT(curve.Function(0.05f), 0.02f);
  EXPECT_GT(curve.Function(0.95f), 0.99f);
}

TEST(InterpolatedHermiteSpline, ChangingThePointCountResetsEveryFrame) {
  cContrastCurve curve;
  curve.SetKeyFrames(eSplineInterpolationMode_Custom, 2, 5, kFrames);
  curve.InterpolateControlPoints(0.6f);
  // The frames were stored with two points each and cannot describe three, so they are overwritten
  // with the current control points. What was loaded from kFrames is lost; only the number of
  // frames stays.
  curve.AddPoint(0.5f, 0.5f);
  ASSERT_EQ(curve.GetPointCount(), 3);
  ASSERT_EQ(curve.GetKeyFrameCount(), 5);
  for (int f = 0; f < 5; ++f)
    for (int i = 0; i < 3; ++i) EXPECT_EQ(curve.GetKeyFrames()[3 * f + i], curve.GetControlPoints()[i]);
  const float recorded = curve.GetPointAt(1).y;
  curve.RecordKeyFrame(1);
  // The move changes the working points but not frame 1, so SetKeyFrame can bring the recorded
  // height back.
  curve.MovePoint(1, 0.5f, 0.8f);
  EXPECT_EQ(curve.GetKeyFrameCount(), 5);  // same count: the frames stay
  curve.SetKeyFrame(1);
  EXPECT_FLOAT_EQ(curve.GetPointAt(1).y, recorded);
  EXPECT_FLOAT_EQ(curve.GetKeyFrames()[4].fPoint.y, recorded);
}

TEST(InterpolatedHermiteSpline, FramesOutsideTheArrayAreRefused) {
  cInterpolatedHermiteSpline curve;  // two frames
  EXPECT_TM_THROW(curve.SetKeyFrame(2), cArgumentException, "Argument pKeyFrame must be less than fKeyFrameCount.");
  EXPECT_TM_THROW(curve.RecordKeyFrame(-1), cArgumentException,
                  "Argument pKeyFrame must be greater than or equal to zero.");
  // A NaN fails every ordered comparison, so clamping cannot be relied on to bring it into range
  // as it does 3.0 or -1.0. It is refused instead.
  EXPECT_TM_THROW(curve.InterpolateControlPoints(std::nanf("")), cArgumentException, "Argument pT must be a number.");
  curve.InterpolateControlPoints(0.5f);
  EXPECT_EQ(curve.GetPointAt(1), cVector2(1.0f, 1.0f));
}

TEST(HermiteSpline, CurveBeyondTheUnitSquareLeavesNoStaleEntry) {
  // The last point lies past x = 1, so no segment or tail reaches the last entry.
  cHermiteSpline curve(0.0f, 0.2f, 2.0f, 0.9f);
  const float* f = curve.GetLUT16f();
  for (int i = 0; i <= 65536; ++i) {
    // A NaN fails both comparisons, so this also catches an entry that is not a number.
    ASSERT_TRUE(f[i] >= 0.0f && f[i] <= 1.0f) << i;
  }
  cHermiteSpline again(0.0f, 0.2f, 2.0f, 0.9f);
  // A second curve built from the same points must agree; an entry left unwritten could hold
  // something different in each object.
  EXPECT_EQ(again.GetLUT16f()[65535], f[65535]);
}

}  // namespace
