// Internal to vantelo-core: the local pass of the realistic fusion as the fusion entry runs it.
#pragma once
#include <cstddef>

#include "vantelo-core.h"

namespace vl_internal {

// The local pass of vl_fusion_local (same arguments, same bytes) that holds one sampled pyramid
// at a time instead of all four, with its row loops on the caller's threads. Settings it does not
// cover (the ghost weights, an interval below 85, no sampling) go to vl_fusion_local.
int RealisticLocalPass(int nImages, ProgressCallback callback, float *params, unsigned char *images,
                       int *indexFixedExpo, char *ghostMask, dim_param_struct dimParam, optim_param_struct optimParam,
                       unsigned short *pyramidBuffer, size_t lenWork, char *work, unsigned char *out);

}  // namespace vl_internal
