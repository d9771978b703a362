// Internals shared by the units of the tone-mapping library (not exported).
#ifndef VANTELO_TONEMAP_TMFRAME_H
#define VANTELO_TONEMAP_TMFRAME_H

#include "vantelo-tonemap.h"

#include <stddef.h>

// ---- Statistics ------------------------------------------------------------------------------

// A fraction near perc whose percentile bin lies between 25 % and 90 % of the histogram,
// reached by at most 40 steps of x0.99 or x1.01. The step budget belongs to each call.
float adjust_percentile(float perc, size_t imageSize, int histoLen, int *histo);

// Steps taken by this thread's last adjust_percentile call; informative only, never needs
// clearing.
extern thread_local int GlobalCntAdjust;

// The progress contract of vantelo-core's progress(): 1 to go on, 0 when the callee asked to stop.
int progressS(ProgressCallback cb, float amount);

#endif  // VANTELO_TONEMAP_TMFRAME_H
