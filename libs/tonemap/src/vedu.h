// Internals of the Vedu Veduvivodu shared with its tests.
#ifndef VANTELO_TONEMAP_VEDU_H
#define VANTELO_TONEMAP_VEDU_H

#include "tmframe.h"

// Brightness setting to the exposure factor of the adaptation.
float vedu_brightness_factor(float b);

// Output range of one block: the curve at the image's extreme luminances, narrowed by the white
// and black points.
struct VeduRange {
  float expfactor;
  float minOut;
  double span;  // maxOut - minOut; 1 / span is the output scaling
};

// Constants of one call, from block 0 and the statistics.
struct VeduCurve {
  float ldrMax;
  float exponent;
  float f1, f2;  // adaptation: f2 * own luminance + f1 * key
  float lumAv;
  float hdrScaling;
  float xmax, xmin;
  float white, black;

  VeduRange RangeFor(float brightness) const;
};

VeduCurve vedu_curve(const float *tmParam, const float *lumParam, int bpsOut);

#endif  // VANTELO_TONEMAP_VEDU_H
