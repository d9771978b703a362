/* An outside C program built against the installed headers and libraries only: it corrects a
 * small picture whose red channel is shifted against green, and calls each matching step as a
 * client would. Exit status 0 when every check holds. */
#include <vantelo/vantelo-core.h>
#include <vantelo/vantelo-defringe.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int failures = 0;
/* Counts a failed condition and carries on, so one run reports every check that fails; the
   do/while wrapper lets the macro stand as a single statement. */
#define CHECK(cond)                                                        \
  do {                                                                     \
    if (!(cond)) {                                                         \
      fprintf(stderr, "outside_defringe.c:%d: %s\n", __LINE__, #cond);     \
      ++failures;                                                          \
    }                                                                      \
  } while (0)

/* The matching tests split a plane into cells of (size - 1) / 4, here 16 x 12 pixels. */
enum { W = 65, H = 49, N = W * H };

static float ref[N], fit[N], temp[N], out[N];
static float values[VL_CA_MASK_CAPACITY];
static int16_t maskX[VL_CA_MASK_CAPACITY], maskY[VL_CA_MASK_CAPACITY];
static uint8_t maskX0[VL_CA_MASK_CAPACITY], maskY0[VL_CA_MASK_CAPACITY];

int main(void) {
  static unsigned char photo[N * 3];
  /* N floats give 4N bytes, enough for the 3N bytes of the corrected picture. */
  static float outputPlane[N]; /* the output doubles as a float scratch plane: float-aligned */
  unsigned char *corrected = (unsigned char *)outputPlane;
  float points[LenOptimElastic], zero[LenOptimElastic], grid[21][21][2], imp[2], res[2];
  float stats[4] = {0, 0, 0, 1}, lpf[2 * (W + H)];
  uint32_t hist[VL_CA_HIST_BINS];
  int i, x, y, count = -1, same = 1;

  /* Blocks of 8 pixels, red one pixel to the right of green and blue. */
  for (y = 0; y < H; ++y)
    for (x = 0; x < W; ++x) {
      /* For x = 0, -1 / 8 truncates to 0, so column 0 stays in the first block; red then changes
         at x = 9 where green changes at x = 8. */
      photo[(y * W + x) * 3 + 0] = (unsigned char)((((x - 1) / 8 + y / 8) % 2) ? 220 : 60);
      photo[(y * W + x) * 3 + 1] = (unsigned char)(((x / 8 + y / 8) % 2) ? 200 : 50);
      photo[(y * W + x) * 3 + 2] = (unsigned char)(((x / 8 + y / 8) % 2) ? 180 : 40);
    }
  CHECK(ca_correct(W, H, 3 * W, 8, NULL, photo, 0, corrected) == 1);
  /* Green is the reference channel, so its bytes must come through unchanged. */
  for (i = 0; i < N; ++i) same = same && corrected[i * 3 + 1] == photo[i * 3 + 1];
  CHECK(same);
  CHECK(ca_correct(16, H, 3 * 16, 8, NULL, photo, 0, corrected) == VL_ERR_SMALL);
  CHECK(ca_correct(W, H, 3 * W, 8, NULL, photo, 1, corrected) == VL_ERR_ARG);

  CHECK(load_channel(1, W, H, 3 * W, 8, 0, 1, photo, stats, ref) == H);
  CHECK(load_channel(0, W, H, 3 * W, 8, 0, 1, photo, stats, fit) == H);
  save_channel(1, W, H, 3 * W, 8, 0, ref, corrected);
  CHECK(corrected[1] == photo[1]);

  /* Fills the mask arrays from green as reference and red as the plane to fit; mask points are
     distinct pixels, hence at most N. */
  CHECK(ch_match(0, W, H, 8, stats, ref, fit, temp, NULL, values, maskX, maskY, maskX0, maskY0, imp, &count,
                 points) == 1);
  CHECK(count > 0 && count <= N);

  CHECK(FilterImage(ref, out, NULL, W, H, 3) == VL_ERR_FORMAT);
  CHECK(FilterImage(ref, out, NULL, W, H, 4) == 1);
  for (i = 0; i < N; ++i) temp[i] = 1.0f;
  WindowImage(temp, W, H, 2);
  /* With a border of 2 the weights per axis are 0, 0.5, 1, so pixel (1, 1) gets 0.5 x 0.5 = 0.25. */
  CHECK(temp[0] == 0.0f && temp[W + 1] == 0.25f && temp[2 * W + 2] == 1.0f);
  AbsGradient(ref, out, W, H);
  CHECK(out[0] == 0.0f);

  InitHist(hist);
  UpdateHist(0.0f, hist);
  CHECK(hist[0] == 1);
  /* The lone sample sits in bin 0, so 10 is not exceeded and the search ends at bin 1: a positive
     threshold with nothing counted. */
  CHECK(ThrFromHist(hist, 10, &count) > 0.0f && count == 0);
  CHECK(constructMask(W, H, ref, NULL, values, maskX0, maskY0, maskX, maskY) > 0);

  memset(zero, 0, sizeof zero);
  /* Zero mask points must overwrite the record ch_match left in points with zeros. */
  CHECK(optimElastic(W, H, points, fit, values, maskX0, maskY0, maskX, maskY, 0) == 1 && points[0] == 0.0f);
  /* res holds two scores and zero one record, so 40 candidates must be refused before either is
     touched. */
  CHECK(BicubDiffer(res, fit, values, zero, W, H, maskX0, maskY0, maskX, maskY, 1, 40) == VL_ERR_ARG);
  CHECK(BicubDiffer(res, fit, values, zero, W, H, maskX0, maskY0, maskX, maskY, 1, 1) == 1);

  PadDeltas(zero, grid, 5, 5);
  CHECK(grid[7][7][1] == 0.0f);
  CHECK(BicubMatcher(fit, out, zero, W, H) == 1 && memcmp(out, fit, sizeof out) == 0);
  for (i = 0; i < 2 * (W + H); ++i) lpf[i] = 0.0f;
  /* Clears the copy BicubMatcher left, which would otherwise let the next comparison pass without
     any write. */
  memset(out, 0, sizeof out);
  BicubMatchInner(lpf, fit, out, grid, W, H);
  CHECK(memcmp(out, fit, sizeof out) == 0);
  CHECK(hermite4(0.0f, 1.0f, 2.0f, 3.0f, 4.0f) == 2.0f);
  /* Starts at (1, 1) because the bicubic neighbourhood reaches one row and column back. */
  CHECK(pixelBicubInterp(&fit[W + 1], 0.0f, 0.0f, W) == fit[W + 1]);

  if (failures) fprintf(stderr, "%d check(s) failed\n", failures);
  return failures ? 1 : 0;
}
