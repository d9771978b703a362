/* An outside C program built against the installed headers and libraries only: it converts a
 * small photograph to RGBE, measures it and renders it with the Vedu Veduvivodu, as a client
 * would. Exit status 0 when every check holds. */
#include <vantelo/vantelo-core.h>
#include <vantelo/vantelo-tonemap.h>

#include <stdio.h>
#include <stdlib.h>

static int failures = 0;
#define CHECK(cond)                                                        \
  do {                                                                     \
    if (!(cond)) {                                                         \
      fprintf(stderr, "outside_tonemap.c:%d: %s\n", __LINE__, #cond);      \
      ++failures;                                                          \
    }                                                                      \
  } while (0)

int main(void) {
  enum { W = 24, H = 16 };
  unsigned char photo[W * H * 3];
  unsigned char rgbe[4 * W * H];
  unsigned char out[W * H * 3];
  float curve[256], lut[256], lum[11] = {0}, params[60];
  dim_param_struct dim;
  optim_param_struct opt;
  int i, j, c, greyOk = 1;

  for (j = 0; j < H; ++j)
    for (i = 0; i < W; ++i)
      for (c = 0; c < 3; ++c) photo[(j * W + i) * 3 + c] = (unsigned char)(i * 10 + (j % 4) * (c == 0 ? 5 : 0));

  CHECK(camcurve(0, 256, curve) == 256);
  CHECK(convert_to_rgbe(8, W, H, 3, 3 * W, 0, curve, photo, rgbe) == H);
  CHECK(exp_lut(lut, -8) == 256);
  CHECK(logMinMaxMoy(W, H, lut, rgbe, lum) == H);
  CHECK(lum[0] < lum[1]);

  CHECK(tmparam_default(2, 0, params) == 0);
  init_dim_param(&dim);
  init_optim_param(&opt);
  dim.wImage = W;
  dim.hImage = H;
  dim.bpsIn = 32;
  dim.rowIn = dim.rowOut = 3 * W;
  opt.nbProc = 3;
  CHECK(tm_simple(dim, params, NULL, lum, lut, opt, rgbe, out) == H);
  /* Rows 0, 4, 8, 12 of the photograph are grey: so are they after rendering. */
  for (i = 0; i < W; ++i)
    if (out[i * 3] != out[i * 3 + 1] || out[i * 3 + 1] != out[i * 3 + 2]) greyOk = 0;
  CHECK(greyOk);
  CHECK(out[3 * (W - 1) + 1] > out[3 * 1 + 1]); /* brighter to the right */

  lum[0] = lum[1];
  CHECK(tm_simple(dim, params, NULL, lum, lut, opt, rgbe, out) == -5);

  if (failures) fprintf(stderr, "%d check(s) failed\n", failures);
  return failures ? 1 : 0;
}
