// Internal to vantelo-core: the control points of the contrast curve, visible to the tests.
#pragma once

// x[0..4], y[0..4] of the curve for params (highlights, lights, shadows, darks), after each
// value is held to 0..1.
void contrast_points(const float *params, float *x, float *y);
