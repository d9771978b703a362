// Internals of the front of the balance engine shared with its tests.
#ifndef VANTELO_TONEMAP_REVI_H
#define VANTELO_TONEMAP_REVI_H

#include "tmframe.h"

// The engine entry the front calls (cpp_tm_balancer), replaceable by the tests.
using TmBalancerEngine = int (*)(int colorSpace, float *tmParam, unsigned char *inImage, unsigned char *outImage,
                                 dim_param_struct dimParam, optim_param_struct optimParam);
extern TmBalancerEngine tm_balancer_engine;

// Size of the copy the tonal floor and ceiling are measured on: 1024 pixels on the major side.
void revi_reduced_size(int w, int h, int *wr, int *hr);

#endif  // VANTELO_TONEMAP_REVI_H
