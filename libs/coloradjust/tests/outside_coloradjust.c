/* An outside C program built against the installed headers and libraries only: per-colour tables,
 * the colour finish and the blend with a source, as a client would call them. Exit status 0 when
 * every check holds. */
#include <vantelo/vantelo-coloradjust.h>

#include <stdio.h>
#include <stdlib.h>

static int failures = 0;
#define CHECK(cond)                                                        \
  do {                                                                     \
    if (!(cond)) {                                                         \
      fprintf(stderr, "outside_coloradjust.c:%d: %s\n", __LINE__, #cond);  \
      ++failures;                                                          \
    }                                                                      \
  } while (0)

int main(void) {
  static float lut[3 * 4096], curve[4096];
  float params[60] = {0}, rgb[3] = {1.0f, 0.5f, 0.0f}, hsv[3];
  unsigned char img[6] = {200, 40, 40, 90, 90, 90};
  unsigned char src[6] = {0, 0, 0, 255, 255, 255};
  dim_param_struct dim = {0};

  CHECK(rgb2hsv_norm(rgb, hsv) == 1);
  CHECK(hsv[0] > 0.08f && hsv[0] < 0.09f);
  CHECK(has_color_param(4, params) == 0);
  params[21] = -100.0f; /* reds to grey */
  CHECK(has_color_param(4, params) == 2);
  CHECK(getColorAdjustmentLUTs(4, params, 4096, 8, NULL, NULL, NULL, lut, curve) == 0);

  dim.wImage = 2;
  dim.hImage = 1;
  dim.spp = 3;
  dim.bpsIn = dim.bpsOut = 8;
  dim.rowIn = dim.rowOut = 6;
  CHECK(vl_adjust_colors(2, dim, 0, 4, params, NULL, img) == 1);
  CHECK(abs(img[0] - img[1]) <= 1 && abs(img[1] - img[2]) <= 1); /* the red is grey now */
  CHECK(img[3] == 90 && img[5] == 90);                           /* the grey is untouched */

  params[51] = 100.0f;
  CHECK(vl_blend(1, 1, params, NULL, NULL, src, dim, img) == 1);
  CHECK(img[0] == 0 && img[5] == 255);

  if (failures) fprintf(stderr, "%d check(s) failed\n", failures);
  return failures ? 1 : 0;
}
