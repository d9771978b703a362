// Internal to vantelo-core: what the exposure-fusion units share (not exported).
#pragma once

#include <atomic>

namespace vl_internal {

// Interval of the local realistic fusion: 40 at load; a realistic fusion stores 85 before its
// local pass reads it. Two fusions may run at once (a preview and its preset thumbnails), so it
// is stored and read atomically.
extern std::atomic<int> InterpolationInterval;

// RGB in 0..1 to hue, saturation, lightness in 0..1. For a lightness of 0.5 or more the saturation
// is (max - min) / (denominatorBase - (max + min)), computed in double.
void RgbToHsl(const float *rgb, float *hsl, double denominatorBase);

}  // namespace vl_internal
