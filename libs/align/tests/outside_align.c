/* An outside C program built against the installed headers and libraries only: it aligns a
 * small shifted pair by whole pixels, solves and inverts a transform, detects and matches keys
 * of a pattern and its shifted copy, estimates transforms from pairs, warps, and aligns the pair
 * by keypoints, as a client would. Exit status 0 when every check holds. */
#include <vantelo/vantelo-align.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int failures = 0;

static int IntOrder(const void *a, const void *b) { return compareIntRev(a, b); }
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

  /* Estimation from pairs that a known move explains (a grid of points moved by (6, -4)). */
  {
    int xr[64], yr[64], xc[64], yc[64], i, retry = -1, dummy[4] = {3, 1, 2, 0};
    float diff[64], aff[6], per[8], rec[3 * 8];
    FindTransformData td[2];
    for (i = 0; i < 64; ++i) {
      xr[i] = 20 + (i % 8) * 50 + (i * 7) % 11;
      yr[i] = 15 + (i / 8) * 40 + (i * 5) % 13;
      xc[i] = xr[i] + 6;
      yc[i] = yr[i] - 4;
      diff[i] = (float)((i * 37) % 64);
    }
    srand(0);
    CHECK(find_at7(460, 360, 64, xr, yr, xc, yc, diff, aff) > 0);
    CHECK(fabsf(aff[2] - 6) < 0.6f && fabsf(aff[5] + 4) < 0.6f && fabsf(aff[0] - 1) < 0.01f);
    CHECK(find_at9(460, 360, 64, xr, yr, xc, yc, diff, per, 2, NULL, 1, 2, 100, 0, NULL, &retry) >= 0);
    CHECK(fabsf(per[2] - 6) < 0.6f && fabsf(per[5] + 4) < 0.6f && retry == 0);
    CHECK(find_at9(460, 360, 0, xr, yr, xc, yc, diff, per, 2, NULL, 1, 2, 100, 0, NULL, &retry) == -1.0f);
    memset(td, 0, sizeof td);
    CHECK(mostSuitableTransform(2, td, 1, 64, xr, yr, xc, yc) == -1);
    qsort(dummy, 4, sizeof(int), IntOrder);
    CHECK(dummy[0] == 3 && dummy[3] == 0);
    {
      AllPoints pts = {xr, yr, xc, yc, NULL, 460, 360, 2.5f, 0};
      double shift[8] = {1, 0, 6, 0, 1, -4, 0, 0}, f[4];
      int x0, y0, x1, y1, rang3[3] = {0, 1, 2};
      ResizeData rd;
      double full[4] = {0, 0, 460, 360}, f13[13];
      ErrorRec ea = {0, 1.0f}, eb = {1, 2.0f};
      evaluate_transform(shift, 4, &pts, f, NULL);
      CHECK(fabs(f[0]) < 1e-12 && fabs(f[3]) < 1e-12);
      getCurPointsBoundingRect(pts, 64, &x0, &y0, &x1, &y1);
      CHECK(x0 == 26 && y0 == 11 && x1 > x0 && y1 > y0);
      CHECK(compareErrorRec(&ea, &eb) == 1);
      for (i = 0; i < 24; ++i) rec[i] = (i % 8 == 0 || i % 8 == 4) ? 1.0f : 0.0f;
      rd.iMax = 460;
      rd.jMax = 360;
      rd.kMax = 3;
      rd.trans = rec;
      rd.rang = rang3;
      evaluate_resize(full, 13, &rd, f13, NULL);
      for (i = 0; i < 13; ++i) CHECK(f13[i] == 0);
    }
  }

  /* A warp through the identity copies all but the last column and row, which become white. */
  {
    static unsigned char out[W * H * 3];
    const float id[6] = {1, 0, 0, 0, 1, 0};
    const int rang1[1] = {0};
    CHECK(align_with_transf(3, W, H, W * 3, W, 0, H, 3, 8, 0, 0, 0, rang1, id, 0, 0, set, out) == H);
    CHECK(memcmp(out, set, (W - 1) * 3) == 0 && out[(W - 1) * 3] == 255);
    CHECK(out[((H - 1) * W + 5) * 3 + 1] == 255);
  }

  /* The pattern and its copy moved by (7, 4), aligned by keypoints: the crop loses about the
   * move, and refusals change nothing. */
  {
    static unsigned char pair[2 * 320 * 240 * 3];
    int d[2] = {0, 0}, res;
    for (k = 0; k < 2; ++k)
      for (y = 0; y < 240; ++y)
        for (x = 0; x < 320; ++x)
          for (c = 0; c < 3; ++c) {
            unsigned char v = Pattern(x + (k ? 0 : 7), y + (k ? 0 : 4));
            pair[((k * 240 + y) * 320 + x) * 3 + c] = (unsigned char)(k ? v * 4 / 5 : v);
          }
    res = rt_align(2, 20, 20, 0, 2, 320, 240, 3, 8, d, pair, NULL);
    CHECK(res >= 9 && res <= 13);
    CHECK(d[0] >= 311 && d[0] <= 314 && d[1] >= 234 && d[1] <= 237);
    d[0] = 5;
    CHECK(rt_align(2, 20, 20, 0, 0, 320, 240, 3, 8, d, pair, NULL) == -1 && d[0] == 5);
  }

  if (failures) fprintf(stderr, "%d check(s) failed\n", failures);
  return failures ? 1 : 0;
}
