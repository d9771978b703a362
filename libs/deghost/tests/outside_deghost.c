/* An outside C program built against the installed headers and libraries only: it deghosts a
 * small merged image with an empty and with a full ghost mask and calls the weight-map, pixel and
 * pyramid functions as a client would. Exit status 0 when every check holds. */
#include <vantelo/vantelo-core.h>
#include <vantelo/vantelo-deghost.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int failures = 0;
#define CHECK(cond)                                                        \
  do {                                                                     \
    if (!(cond)) {                                                         \
      fprintf(stderr, "outside_deghost.c:%d: %s\n", __LINE__, #cond);      \
      ++failures;                                                          \
    }                                                                      \
  } while (0)

enum { W = 32, H = 24, LEN = 32 * 24 + 16 * 12 + 8 * 6 + 4 * 3 };

static double lum(const unsigned char *img, int x, int y, const float *lut) {
  float c[3];
  pix32to96(img + (size_t)y * 4 * W, lut, W, 2 * W, 3 * W, (size_t)x, c);
  return (0.2 * c[0] + 0.7 * c[1] + 0.1 * c[2]) / 256.0;
}

int main(void) {
  /* One 8-bit reference (a ramp) and the merged image made from it. */
  static unsigned char images[W * H * 3 + W * H * 4];
  static unsigned char out[2 * 3 * LEN];
  unsigned char *merged = images + W * H * 3;
  float lut[256], adjust[20] = {0}, mmm[3], times[1] = {1.0f};
  unsigned char mask[(W * H + 7) / 8];
  optim_param_struct opt;
  int x, y, c, near = 1, far = 0;

  CHECK(exp_lut(lut, 0) == 256);
  for (y = 0; y < H; ++y)
    for (x = 0; x < W; ++x) {
      const int v = 30 + 6 * x + y;
      const float lin = (float)pow(v / 256.0, 2.2) * 256.0f;
      const float f[3] = {lin, lin * 0.8f, lin * 0.6f};
      for (c = 0; c < 3; ++c) images[(y * W + x) * 3 + c] = (unsigned char)v;
      CHECK(pix96to32(f, W, 2 * W, 3 * W, x, merged + (size_t)y * 4 * W) == 1);
    }
  memset(&opt, 0, sizeof opt);

  memset(mask, 0, sizeof mask);
  CHECK(vl_deghost(opt, NULL, adjust, 2, W, H, 0, 0, 3, 32, 32, 16, 32, LEN, 0, 0.0f, times, images, NULL,
                   (char *)mask, mmm, out) == W * H * 3);
  for (y = 2; y < H - 2; ++y)
    for (x = 2; x < W - 2; ++x) {
      const double a = lum(merged, x, y, lut), b = lum(out, x, y, lut);
      if (fabs(a - b) > 0.03 * a) near = 0;
    }
  CHECK(near);
  CHECK(mmm[0] > 0.0f && mmm[0] < mmm[2] && mmm[2] < mmm[1]);

  /* Every pixel marked: the grey reference replaces the coloured merged image. */
  memset(mask, 0xFF, sizeof mask);
  CHECK(vl_deghost(opt, NULL, adjust, 2, W, H, 0, 0, 3, 32, 32, 16, 32, LEN, 0, 0.0f, times, images, NULL,
                   (char *)mask, mmm, out) == W * H * 3);
  {
    float a[3];
    pix32to96(out + 10 * 4 * W, lut, W, 2 * W, 3 * W, 16, a);
    far = fabsf(a[0] - a[2]) < 0.05f * a[0];
  }
  CHECK(far);
  times[0] = 0.0f;
  CHECK(vl_deghost(opt, NULL, adjust, 2, W, H, 0, 0, 3, 32, 32, 16, 32, LEN, 0, 0.0f, times, images, NULL,
                   (char *)mask, mmm, out) == -1);

  /* Weight maps: the first marked plane wins, the last map is the complement, smoothing. */
  {
    unsigned short maps[3 * 16];
    unsigned char bits[6] = {0x80, 0, 0x80, 0x40, 0, 0};
    char scratch[2 * 16];
    memset(maps, 0, sizeof maps); /* bit 0: plane 0, pixel 0; bits 16 and 25: plane 1, pixels 0 and 9 */
    CHECK(adj1_32(4, 4, 16, 2, (const char *)bits, (unsigned char *)maps) == 4);
    CHECK(maps[0] == 65535 && maps[16 + 9] == 65535 && maps[1] == 0 && maps[16] == 0);
    CHECK(final_poids32(4, 4, 16, 3, (unsigned char *)maps) == 16);
    CHECK(maps[32] == 0 && maps[32 + 9] == 0 && maps[34] == 65535);
    CHECK(smooth_nosubsample(1, 4, 4, 16, 0, scratch, (unsigned char *)maps) == 3);
    CHECK(maps[5] == (int)(65535.0f * (1.0f / 3)) / 3 && maps[0] == 65535); /* a corner keeps its value */
  }

  /* Pixels and HSL. */
  {
    const float v[3] = {1.0f, 0.5f, 0.25f};
    unsigned char px[4];
    float back[3], hsl[3];
    CHECK(pix96to32(v, 1, 2, 3, 0, px) == 1 && px[0] == 128 && px[1] == 64 && px[2] == 32 && px[3] == 121);
    CHECK(pix32to96(px, lut, 1, 2, 3, 0, back) == 121 && back[1] == 0.5f);
    CHECK(d_frgb2hsl(v, hsl) == 1 && d_fhsl2rgb(hsl, back) == 1 && fabsf(back[2] - 0.25f) < 1e-5f);
    CHECK(d_fhue2rgb(0.0f, 1.0f, 0.4f) == 1.0f);
  }

  /* Pyramid stages: a pyramid of 4 x 4, 2 x 2, 1 x 1 with one sample a pixel. */
  {
    unsigned short image[21], result[21], weights[21];
    unsigned char out8[16];
    int i;
    for (i = 0; i < 21; ++i) image[i] = 12800, weights[i] = 65535, result[i] = i < 20 ? 32767 : 0;
    CHECK(deghost22(2, 4, 4, 1, 8, 16, 16, 0, weights, NULL, NULL, image, result) == 1);
    CHECK(deghost22et23(4, 4, 2, 2, 1, 32, 16, 0, 0, NULL, NULL, 0, 0, 16, weights, image, result) == -16);
    CHECK(deghost31et32(2, 2, 1, 1, 1, 16, 0, 16, 20, result) == 2);
    CHECK(deghost3(adjust, 2, 4, 4, 1, 8, 32, 4, 0, 0, result, mmm, out8) == -16);
    CHECK(deghost33(adjust, 4, 4, 1, 8, 16, 4, 0, result, mmm, out8) == 4);
  }

  if (failures) fprintf(stderr, "%d check(s) failed\n", failures);
  return failures ? 1 : 0;
}
