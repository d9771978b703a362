// Entries of units that are being built elsewhere (the exposure-fusion entries). Each answers "not available"
// until its unit lands; the pipeline treats that answer as a step that did not run.
#pragma once
#include "vantelo-core.h"

#include <string>

// Answer of an entry whose unit is not part of this build.
constexpr int kNotAvailable = -1000;

// The exposure fusions of the sources (images back to back); results as the fusion entries
// give them, kNotAvailable when the entry is not part of this build.
int FuseAverage(int nbProc, float *params, int count, unsigned char *images, unsigned char *out,
                dim_param_struct dim);
int FuseAuto(int count, int w, int h, int rowOut, int isBGR, int bpsIn, int bpsOut, int spp,
             unsigned char *images, unsigned char *out);
int FuseIntensive(int nbProc, float *params, int count, unsigned char *images, dim_param_struct dim,
                  unsigned char *out);
int FuseNatural(float *params, int count, optim_param_struct optim, dim_param_struct dim, int isPano,
                unsigned char *work, unsigned char *images, int *fixedExpo, unsigned char *ghostMask,
                unsigned char *out);
