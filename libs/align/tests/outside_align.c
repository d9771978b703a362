/* An outside C program built against the installed headers and libraries only: it aligns a
 * small shifted pair by whole pixels, solves and inverts a transform, and detects and matches
 * keys of a pattern and its shifted copy, as a client would. Exit status 0 when every check
 * holds. */
#include <vantelo/vantelo-align.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int failures = 0;
#define CHECK(cond)                                                       \
  do {                                                                    \
    if (!(cond)) {                                                        \
      fprintf(stderr, "outside_align.c:%d: %s\n", __LINE__, #cond);       \
      ++failures;                                                         \
    }                                                                     \
  } while (0)

/* A smooth pattern with structure at every scale. */
static unsigned char Pattern(int x, int y) {
  double v = 128 + 50 * sin(x * 0.11) * cos(y * 0.07) + 40 * sin((x + 2 * y) * 0.031) +
             30 * ((x / 9 + y / 13) % 2);
  return (unsigned char)(v < 0 ? 0 : v > 255 ? 255 : v);
}

enum { W = 160, H = 120, MAXKEY = 400 };

int main(void) {
  static unsigned char set[2 * W * H * 3];
  static unsigned char grey[2][W * H];
  static int kx[2][MAXKEY + 1], ky[2][MAXKEY + 1], ks[2][MAXKEY + 1];
  static float kd[2][(MAXKEY + 1) * 64];
  int mxr[50], myr[50], mxc[50], myc[50];
  float md[50];
  int dimRes[2] = {0, 0};
  int k, x, y, c, n[2], pairs, good = 0;
  float t[8], inv[8];
  const float shift[8] = {1, 0, 4, 0, 1, -2, 0, 0};
  Punt a = {0, 0}, b = {100, 0}, cc = {0, 100}, d = {100, 100};
  Punt a2 = {3, 1}, b2 = {103, 2}, c2 = {2, 101}, d2 = {104, 103};

  /* Exposure 1 shows exposure 0's content moved by (5, 3), and is darker. */
  for (k = 0; k < 2; ++k)
    for (y = 0; y < H; ++y)
      for (x = 0; x < W; ++x)
        for (c = 0; c < 3; ++c) {
          unsigned char v = Pattern(x + (k ? 0 : 5), y + (k ? 0 : 3));
          set[((k * H + y) * W + x) * 3 + c] = (unsigned char)(k ? v * 3 / 5 : v);
        }
  for (k = 0; k < 2; ++k) CHECK(greyscale(W, H, 3, 8, k * W * H * 3, set, grey[k]) == H);
  CHECK(tr_align(0.2f, 2, W, H, 3, 8, dimRes, set, NULL) == 8);
  CHECK(dimRes[0] == W - 5 && dimRes[1] == H - 3);

  CHECK(calc_transform4(a, a2, b, b2, cc, c2, d, d2, t) == 1);
  CHECK(inverse_transform_perspect(shift, inv) == 1);
  CHECK(fabsf(inv[2] + 4) < 1e-3f && fabsf(inv[5] - 2) < 1e-3f);
  CHECK(calc_transform4(a, a2, a, b2, a, c2, d, d2, t) == -1);
  CHECK(fabsf(angleBetweenVectors(0, 0, 5, 0, 0, 5) - 90) < 1e-3f);

  for (k = 0; k < 2; ++k) {
    n[k] = vldetect(1, W, H, MAXKEY, 0, 0, grey[k], NULL, kx[k], ky[k], ks[k], kd[k], NULL);
    CHECK(n[k] > 5);
  }
  pairs = find_paires(50, 10, 10, n[0], kx[0], ky[0], ks[0], kd[0], n[1], kx[1], ky[1], ks[1],
                      kd[1], mxr, myr, mxc, myc, md);
  CHECK(pairs > 3);
  for (k = 0; k < pairs; ++k) good += mxc[k] - mxr[k] == 5 && myc[k] - myr[k] == 3;
  CHECK(good * 10 >= pairs * 8);

  if (failures) fprintf(stderr, "%d check(s) failed\n", failures);
  return failures ? 1 : 0;
}
