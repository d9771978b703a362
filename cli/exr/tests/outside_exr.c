/* An outside C program built against the installed headers and libraries only: it writes a small
 * row-planar RGBE image as OpenEXR, measures the file and reads it back, as a client would.
 * Exit status 0 when every check holds. */
#include <vantelo/vantelo-exr.h>

#include <stdio.h>
#include <string.h>

static int failures = 0;
#define CHECK(cond)                                                    \
  do {                                                                 \
    if (!(cond)) {                                                     \
      fprintf(stderr, "outside_exr.c:%d: %s\n", __LINE__, #cond);      \
      ++failures;                                                      \
    }                                                                  \
  } while (0)

int main(void) {
  enum { W = 3, H = 2 };
  /* Each row: W red mantissas, W green, W blue, W exponents. */
  unsigned char rgbe[4 * W * H] = {
      128, 200, 0,   128, 10, 0,   128, 255, 0,   129, 140, 0,
      255, 130, 64,  0,   130, 64, 0,   130, 200, 120, 135, 128};
  unsigned char back[4 * W * H];
  float pixDim[3] = {0, 0, 0};
  int info[2] = {0, 0};
  const char *path = "outside_exr_test.exr";

  CHECK(vlexr_save(path, W, H, 3, rgbe) == 1);
  CHECK(vlexr_dim(path, info) == 32);
  CHECK(info[0] == W && info[1] == H);
  memset(back, 0, sizeof back);
  CHECK(vlexr_read(path, pixDim, back) == 1);
  CHECK(memcmp(back, rgbe, sizeof back) == 0);
  CHECK(pixDim[0] > 0 && pixDim[0] <= pixDim[2] && pixDim[2] <= pixDim[1]);
  CHECK(vlexr_read_checked(path, W + 1, H, pixDim, back) == -3);
  CHECK(vlexr_save(path, 0, H, 3, rgbe) == -1);
  CHECK(vlexr_dim("no-such-file.exr", info) == 0);
  remove(path);

  if (failures) fprintf(stderr, "%d check(s) failed\n", failures);
  return failures ? 1 : 0;
}
