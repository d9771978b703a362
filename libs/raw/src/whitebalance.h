// White-balance multipliers for a colour temperature, from a camera's XYZ-to-camera matrix.
#pragma once

namespace vlraw {

// Chromaticity (x, y) of the light at kelvin: the Planckian locus below 4000 K, the CIE
// daylight locus from 4000 K on (the presets photographers pick are daylight-like). kelvin is
// clamped to [2000, 25000].
void KelvinToXy(double kelvin, double *x, double *y);

// Multipliers that turn that light grey for a camera whose matrix maps XYZ to its colors
// channels (3 or 4 rows of cam_xyz), scaled so that the first green channel is 1; mul[3]
// repeats green for three-colour cameras. False when the matrix is missing or gives a
// non-positive channel response.
bool KelvinMultipliers(const float camXyz[4][3], int colors, double kelvin, float mul[4]);

}  // namespace vlraw
