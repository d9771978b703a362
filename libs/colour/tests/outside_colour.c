/* An outside C program built against the installed headers and libraries only: it draws display
 * bitmaps of a small RGBE image and of 8-bit images, 1:1 and scaled, as an image view would.
 * Exit status 0 when every check holds. */
#include <vantelo/vantelo-colour.h>

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

static int failures = 0;
#define CHECK(cond)                                                        \
  do {                                                                     \
    if (!(cond)) {                                                         \
      fprintf(stderr, "outside_colour.c:%d: %s\n", __LINE__, #cond);       \
      ++failures;                                                          \
    }                                                                      \
  } while (0)

enum { W = 6, H = 4, STRIDE = 20 }; /* bitmap rows: 3 * 6 rounded up to 4 bytes */

static unsigned char table[65536];
static float lut[256];

int main(void) {
  unsigned char rgbe[4 * W * H];
  unsigned char rgb[3 * W * H], rgba[4 * W * H];
  unsigned char bm[H * STRIDE], other[H * STRIDE], big[2 * H * 2 * STRIDE];
  int a, b, x, y, k, same = 1;
  uint32_t packed;

  for (a = 0; a < 256; ++a)
    for (b = 0; b < 256; ++b) table[a * 256 + b] = (unsigned char)((a * b) >> 8);
  for (a = 0; a < 256; ++a) lut[a] = ldexpf(1.0f, a - 128);

  /* Grey RGBE pixels of value 256 (mantissa 128, exponent 129); the last column is black. */
  for (y = 0; y < H; ++y)
    for (x = 0; x < W; ++x)
      for (k = 0; k < 4; ++k) rgbe[4 * W * y + k * W + x] = (unsigned char)(x == W - 1 ? 0 : (k == 3 ? 129 : 128));

  /* The GUI's call: whole image at scale 1, exposure equal to the pixels' value. */
  CHECK(copyScaledBitmapFromBufferOptimized(W, H, W, H, STRIDE, 0, 1.0f, 256.0f, 3, 32, 0, 0, 0, 0,
                                            bm, rgbe, table, lut, NULL, 0, "") == 1);
  CHECK(bm[0] == 128 && bm[1] == 128 && bm[2] == 128);
  CHECK(bm[3 * (W - 1)] == 0); /* exponent 0: black, not background */
  packed = (uint32_t)getHdrPixels(0, W, 2 * W, 3 * W, 256.0f, rgbe, lut);
  CHECK(packed == (128u << 24 | 128u << 16 | 128u << 8));
  CHECK(copyBitmapPartsHdr(W, H, W, H, 0, 0, 256.0f, STRIDE, 0, other, rgbe, lut) == 1);
  CHECK(memcmp(bm, other, sizeof bm) == 0);

  /* Scaled twice: the view is 12 x 8, every drawn pixel of the grey part stays close to 128. */
  CHECK(copyScaledBitmapFromBufferHdr(2 * W, 2 * H, W, H, 2 * STRIDE, 0, 2.0f, 256.0f, 0, 0, big,
                                      rgbe, table, lut) == 1);
  CHECK(big[0] >= 125 && big[0] <= 128);

  /* 8-bit RGB and the same with alpha show the same bitmap, 1:1 and scaled. */
  for (y = 0; y < H; ++y)
    for (x = 0; x < W; ++x)
      for (k = 0; k < 4; ++k) {
        const unsigned char v = (unsigned char)(x * 40 + y * 9 + k * 60);
        if (k < 3) rgb[3 * (W * y + x) + k] = v;
        rgba[4 * (W * y + x) + k] = v;
      }
  CHECK(copyBitmapParts(W, H, W, H, 0, 0, STRIDE, 3 * W, 3, 8, bm, rgb) == 1);
  CHECK(copyBitmapParts8Bits(W, H, W, H, 0, 0, STRIDE, 4 * W, 4, other, rgba) == 1);
  for (y = 0; y < H; ++y)
    if (memcmp(bm + y * STRIDE, other + y * STRIDE, 3 * W) != 0) same = 0;
  CHECK(same);
  CHECK(bm[STRIDE + 3] == rgb[3 * (W + 1)]);
  CHECK(copyScaledBitmapFromBuffer(W, H, W, H, STRIDE, 3 * W, 0.5f, 3, 8, 0, 0, bm, rgb, table) == 1);
  CHECK(copyScaledBitmapFromBuffer8bits(W, H, W, H, STRIDE, 4 * W, 0.5f, 4, 0, 0, other, rgba, table) == 1);
  CHECK(memcmp(bm, other, 3 * W / 2) == 0);
  CHECK(copyScaledBitmapFromBufferTest2(W, H, W, H, STRIDE, 3 * W, 0.5f, 0, 0, other, rgb, table) == 1);
  CHECK(memcmp(bm, other, 3 * W / 2) == 0);
  CHECK(copyScaledBitmapFromBufferUnOptimized(W, H, W, H, STRIDE, 3 * W, 0.5f, 0, 0, other, rgb) == 1);
  CHECK(copyScaledBitmapFromBufferTest(W, H, W, H, STRIDE, 3 * W, 0.5f, 0, 0, other, rgb) == 1);
  CHECK(copyScaledBitmapFromBufferSlightlyOptimized(W, H, W, H, STRIDE, 3 * W, 0.5f, 0, 0, other, rgb) == 1);
  CHECK(other[3 * (W - 1)] == 196); /* past the 3 columns drawn: the cleared background */

  /* 16-bit: only the high byte shows. */
  {
    unsigned char s16[2 * 3 * W * H];
    for (a = 0; a < 3 * W * H; ++a) {
      s16[2 * a] = 0x77;
      s16[2 * a + 1] = rgb[a];
    }
    CHECK(copyBitmapParts16Bits(W, H, W, H, 0, 0, STRIDE, 3 * W, 3, other, s16) == 1);
    CHECK(other[STRIDE + 3] == rgb[3 * (W + 1)]);
    CHECK(copyScaledBitmapFromBuffer16bits(W, H, W, H, STRIDE, 3 * W, 0.5f, 3, 0, 0, other, s16, table) == 1);
  }

  /* Bottom-up: the first row of the result is the image's last. */
  CHECK(createDibDrawableBitmap(W, H, 3 * W, STRIDE, 3, 8, 0.0f, table, NULL, NULL, 0, NULL, rgb, bm) == H / 2);
  CHECK(memcmp(bm, rgb + 3 * W * (H - 1), 3 * W) == 0);

  /* No conversion asked for, and one that cannot be made. */
  CHECK(copyBitmapPartsColorManaged(W, H, W, H, 0, 0, STRIDE, 3 * W, 3, 8, bm, rgb, NULL, 0, NULL) == 1);
  CHECK(copyScaledBitmapFromBufferColorManaged(W, H, W, H, STRIDE, 3 * W, 0.5f, 3, 8, 0, 0, bm, rgb,
                                               table, NULL, 0, NULL) == 1);
  CHECK(transformThruColorProfile(W, H, 3, STRIDE, bm, bm, rgb, 64, "/nonexistent/display.icc") == -2);

  /* Arguments no routine can serve. */
  CHECK(copyBitmapParts(W, H, W, H, -1, 0, STRIDE, 3 * W, 3, 8, bm, rgb) == -1);
  CHECK(copyBitmapParts(W, H, W, H, 0, 0, 3 * W - 1, 3 * W, 3, 8, bm, rgb) == -3);
  CHECK(copyScaledBitmapFromBuffer(W, H, W, H, STRIDE, 3 * W, 0.0f, 3, 8, 0, 0, bm, rgb, table) == -1);

  clearBitmap(H, STRIDE, bm);
  CHECK(bm[H * STRIDE - 1] == 196);
  printfj("outside_colour: %d", failures);

  if (failures) fprintf(stderr, "%d check(s) failed\n", failures);
  return failures ? 1 : 0;
}
