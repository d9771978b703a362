/*
 * Four stubs that ignore their arguments and return kNotAvailable. No buffer is read or written,
 * so a caller has to test the result before using the output image.
 */
#include "seams.h"


int FuseAverage(int, float *, int, unsigned char *, unsigned char *, dim_param_struct) { return kNotAvailable; }

int FuseAuto(int, int, int, int, int, int, int, int, unsigned char *, unsigned char *) { return kNotAvailable; }

int FuseIntensive(int, float *, int, unsigned char *, dim_param_struct, unsigned char *) { return kNotAvailable; }

int FuseNatural(float *, int, optim_param_struct, dim_param_struct, int, unsigned char *, unsigned char *, int *,
                unsigned char *, unsigned char *) {
  return kNotAvailable;
}
