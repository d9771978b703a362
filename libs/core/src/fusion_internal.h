// Internal to vantelo-core: what the exposure-fusion units share (not exported).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

namespace vl_internal {

// Interval of the local realistic fusion: 40 at load; a realistic fusion stores 85 before its
// local pass reads it. Two fusions may run at once (a preview and its preset thumbnails), so it
// is stored and read atomically.
extern std::atomic<int> InterpolationInterval;

// RGB in 0..1 to hue, saturation, lightness in 0..1. For a lightness of 0.5 or more the saturation
// is (max - min) / (denominatorBase - (max + min)), computed in double.
void RgbToHsl(const float *rgb, float *hsl, double denominatorBase);

// Runs band(y0, y1) over the rows [0, rows): serially, or cut into bands on threads.
using RowRunner = std::function<void(int rows, const std::function<void(int, int)> &band)>;
void SerialRowRunner(int rows, const std::function<void(int, int)> &band);
// Bands on up to nbProc (1..32) joinable threads; levels of few rows stay on the calling thread.
RowRunner ThreadRowRunner(int nbProc);

// The collapse of fusion3 with its row bands run by `rows`.
int CollapseToOutput(const float *params, int nLevels, int w, int h, int spp, int bpsOut, int rowOut, int isBGR,
                     int is360, uint16_t *resultPyramid, unsigned char *output, const RowRunner &rows);

}  // namespace vl_internal
