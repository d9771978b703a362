/* An outside C program built against the installed headers and libraries only: it reads each
 * Radiance panorama of the shared test data, renders it with cpp_tm_balancer at 16 and 8 bits
 * with the panel's default settings, and checks that the picture uses the tonal range and that
 * grey stays grey; then the request types and result codes on a small image. Exit status 0 when
 * every check holds. The data folder is VANTELO_TEST_DATA, or ../shared/data beside the source
 * tree; without it the panoramas are skipped (a failure under CI=true). */
#include <vantelo/vantelo-balance.h>
#include <vantelo/vantelo-core.h>

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int failures = 0;
#define CHECK(cond)                                                      \
  do {                                                                   \
    if (!(cond)) {                                                       \
      fprintf(stderr, "outside_balance.c:%d: %s\n", __LINE__, #cond);    \
      ++failures;                                                        \
    }                                                                    \
  } while (0)

static void defaults(float *p) {
  memset(p, 0, 60 * sizeof *p);
  p[0] = 50.0f;       /* strength */
  p[3] = 0.6035908f;  /* white point slider 4 */
}

static dim_param_struct dims(int w, int h, int bpsIn, int bpsOut) {
  dim_param_struct d;
  memset(&d, 0, sizeof d);
  d.wImage = w;
  d.hImage = h;
  d.spp = 3;
  d.bpsIn = bpsIn;
  d.bpsOut = bpsOut;
  d.rowIn = d.rowOut = 3 * w;
  return d;
}

static optim_param_struct optim(int threads, int methodType) {
  optim_param_struct o;
  memset(&o, 0, sizeof o);
  o.nbProc = threads;
  o.methodType = methodType;
  return o;
}

static int sample(const unsigned char *out, int bytes, size_t i) {
  unsigned short s;
  if (bytes == 1) return out[i] << 8;
  memcpy(&s, out + 2 * i, 2);
  return s;
}

/* Renders one panorama at the given depth and checks the picture. */
static void render_panorama(const char *path, int bpsOut) {
  float primaries[8], p[60];
  int infos[72] = {0};
  int w, h, x, y, lo, hi, filled, i, greys = 0, greyBad = 0;
  size_t n, k;
  unsigned char *rgbe, *out;
  long hist[256] = {0};
  double acc;
  const int bytes = bpsOut / 8;

  if (rgbe_dim(path, primaries, infos) < 0) {
    fprintf(stderr, "cannot read %s\n", path);
    ++failures;
    return;
  }
  w = infos[0];
  h = infos[1];
  n = (size_t)w * h;
  rgbe = malloc(4 * n);
  out = malloc(3 * n * bytes);
  CHECK(rgbe && out);
  if (!rgbe || !out) return;
  CHECK(vl_io_read_rgbe(w, h, path, rgbe) == h);
  /* Every 89th pixel of every 5th row becomes grey: its green mantissa in all channels. */
  for (y = 0; y < h; y += 5)
    for (x = y % 89; x < w; x += 89) {
      unsigned char *row = rgbe + 4 * (size_t)y * w;
      row[x] = row[2 * w + x] = row[w + x];
    }
  defaults(p);
  CHECK(cpp_tm_balancer(0, p, rgbe, out, dims(w, h, 32, bpsOut), optim(4, 0)) == 1);
  CHECK(p[18] > p[17]);

  for (k = 0; k < n; ++k) {
    double l = 0.2126 * sample(out, bytes, 3 * k) + 0.7152 * sample(out, bytes, 3 * k + 1) +
               0.0722 * sample(out, bytes, 3 * k + 2);
    int b = (int)(l / 256.0);
    ++hist[b > 255 ? 255 : b];
  }
  for (lo = 0, acc = 0; acc + hist[lo] < 0.001 * n; ++lo) acc += hist[lo];
  for (hi = 255, acc = 0; acc + hist[hi] < 0.001 * n; --hi) acc += hist[hi];
  for (filled = 0, i = 0; i < 256; ++i) filled += hist[i] > 0;
  printf("%s, %d bits: luminance 0.1%%..99.9%% at %d..%d of 255, %d levels, points %g..%g\n", path, bpsOut, lo, hi,
         filled, p[17], p[18]);
  CHECK(lo < 25);                  /* not crushed or lifted */
  CHECK(hi > 230);                 /* reaches white */
  CHECK(hist[0] < 0.01 * n);       /* few pixels black */
  CHECK(hist[255] < 0.01 * n);     /* few pixels white */
  CHECK(filled > 240);             /* the histogram spans the range */

  for (y = 0; y < h; y += 5)
    for (x = y % 89; x < w; x += 89) {
      size_t g = (size_t)y * w + x;
      int r = sample(out, bytes, 3 * g), gr = sample(out, bytes, 3 * g + 1), b = sample(out, bytes, 3 * g + 2);
      int tol = bytes == 1 ? 256 : 16;
      ++greys;
      if (abs(r - gr) > tol || abs(b - gr) > tol) ++greyBad;
    }
  CHECK(greys > 100);
  CHECK(greyBad == 0);
  free(rgbe);
  free(out);
}

static void request_types(void) {
  enum { W = 40, H = 24 };
  unsigned char rgbe[4 * W * H], out[3 * W * H], keep[3 * W * H];
  unsigned char rgb[3 * W * H], bgr[3 * W * H], o1[6 * W * H], o2[6 * W * H];
  float p[60];
  int x, y, c, ok = 1;
  dim_param_struct d;

  for (y = 0; y < H; ++y)
    for (x = 0; x < W; ++x) {
      rgbe[4 * W * y + x] = (unsigned char)(128 + 3 * x);
      rgbe[4 * W * y + W + x] = (unsigned char)(128 + 2 * y);
      rgbe[4 * W * y + 2 * W + x] = 160;
      rgbe[4 * W * y + 3 * W + x] = (unsigned char)(120 + x / 4);
      for (c = 0; c < 3; ++c) rgb[3 * (W * y + x) + c] = bgr[3 * (W * y + x) + 2 - c] = (unsigned char)(x * 6 + c * y);
    }
  memset(out, 0x77, sizeof out);
  memcpy(keep, out, sizeof out);
  defaults(p);
  CHECK(cpp_tm_balancer(0, p, rgbe, out, dims(W, H, 32, 8), optim(2, 9)) == 1);
  CHECK(memcmp(out, keep, sizeof out) == 0); /* statistics only */
  CHECK(p[18] > p[17] && p[17] > 0.0f);
  p[17] = 0.5f;
  CHECK(cpp_tm_balancer(0, p, rgbe, out, dims(W, H, 12, 8), optim(2, 0)) == -2);
  CHECK(p[17] == 0.5f && memcmp(out, keep, sizeof out) == 0);

  /* The same picture in RGB and in BGR order: outputs differ only by the swap. */
  defaults(p);
  CHECK(cpp_tm_balancer(1, p, rgb, o1, dims(W, H, 8, 16), optim(3, 0)) == 1);
  d = dims(W, H, 8, 16);
  d.isBGR = 1;
  defaults(p);
  CHECK(cpp_tm_balancer(1, p, bgr, o2, d, optim(3, 0)) == 1);
  for (x = 0; x < W * H; ++x)
    if (memcmp(o1 + 6 * x, o2 + 6 * x + 4, 2) || memcmp(o1 + 6 * x + 2, o2 + 6 * x + 2, 2) ||
        memcmp(o1 + 6 * x + 4, o2 + 6 * x, 2))
      ok = 0;
  CHECK(ok);
}

int main(void) {
  char dir[4096];
  const char *env = getenv("VANTELO_TEST_DATA");
  const char *ci = getenv("CI");
  DIR *d;
  struct dirent *e;
  int seen = 0;

  if (env && *env) {
    snprintf(dir, sizeof dir, "%s/hdr/polyhaven", env);
  } else {
    /* This file lies in <tree>/libs/balance/tests/; the data beside the tree. */
    const char *self = __FILE__;
    const char *cut = strstr(self, "/libs/balance/tests/");
    int len = cut ? (int)(cut - self) : 0;
    snprintf(dir, sizeof dir, "%.*s/../shared/data/hdr/polyhaven", len, self);
  }
  d = opendir(dir);
  if (d) {
    while ((e = readdir(d)) != NULL) {
      size_t len = strlen(e->d_name);
      char path[8192];
      if (len < 5 || strcmp(e->d_name + len - 4, ".hdr") != 0) continue;
      snprintf(path, sizeof path, "%s/%s", dir, e->d_name);
      render_panorama(path, 16);
      render_panorama(path, 8);
      ++seen;
    }
    closedir(d);
  }
  if (!seen) {
    fprintf(stderr, "no Radiance panoramas in %s\n", dir);
    if (ci && strcmp(ci, "true") == 0) ++failures;
  }
  request_types();
  if (failures) fprintf(stderr, "%d check(s) failed\n", failures);
  return failures ? 1 : 0;
}
