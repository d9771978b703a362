/* An outside C program built against the installed vantelo-core header and library only: it
 * calls the frame, Radiance, random-number and colour functions as a client would. Exit status
 * 0 when every check holds. */
#define _POSIX_C_SOURCE 200809L
#include <vantelo/vantelo-core.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int failures = 0;
#define CHECK(cond)                                                        \
  do {                                                                     \
    if (!(cond)) {                                                         \
      fprintf(stderr, "outside_core.c:%d: %s\n", __LINE__, #cond);         \
      ++failures;                                                          \
    }                                                                      \
  } while (0)

typedef struct {
  int32_t index, ownThread, start, end;
  int *marks;
} Slice;

static void *mark(void *p) {
  const Slice *s = (const Slice *)p;
  for (int i = s->start; i < s->end; ++i) s->marks[i] += 1;
  return NULL;
}

static void go_on(float fraction, int *cancel) {
  (void)fraction;
  (void)cancel;
}

int main(void) {
  char dir[] = "/tmp/vantelo-outside-XXXXXX";
  if (!mkdtemp(dir)) return 2;
  char path[256];

  /* Frame. */
  CHECK(progress(NULL, 0.5f) == 1);
  CHECK(progress(go_on, 0.5f) == 1);
  int marks[100] = {0};
  Slice tmpl = {0, 0, 0, 0, marks};
  DivideWork(0, 100, 4, mark, &tmpl, sizeof tmpl);
  for (int i = 0; i < 100; ++i) CHECK(marks[i] == 1);
  CHECK(lim8(300) == 255 && lim16(-1) == 0 && lim8f(254.9f) == 254 && lim8int(-4) == 0);
  CHECK(plafond(2, 3) == 2 && coupeh(10, 12.5f) == 10 && clipvar(50, 1.0) == 500);
  const unsigned char be[4] = {0, 0, 1, 2};
  CHECK(sget4(be) == 258);
  CHECK(vl_makefolder(dir, "sub") == 0);
  snprintf(path, sizeof path, "%s/sub", dir);
  CHECK(vl_checkfolder(path) == 0);
  snprintf(path, sizeof path, "%s/sub/block", dir);
  const char block[] = "scratch block";
  CHECK(save_buffer(path, block, sizeof block) == (int64_t)sizeof block);
  char back[sizeof block];
  size_t got = 0;
  CHECK(load_buffer(path, back, sizeof back, &got) == 1 && got == sizeof block && !memcmp(back, block, got));
  CHECK(vl_deletef(path) == 0);

  /* Radiance: write with metadata, read the header and the pixels back. */
  enum { W = 16, H = 3 };
  unsigned char img[W * H * 4], read[W * H * 4];
  for (int i = 0; i < W * H * 4; ++i) img[i] = (unsigned char)(i % 4 == 3 ? 130 : i * 7);
  int exif[60] = {0};
  exif[0] = 1;
  exif[1] = 2;
  exif[5] = 200;
  strcpy((char *)(exif + 23), "Outside camera");
  snprintf(path, sizeof path, "%s/sub/x.hdr", dir);
  CHECK(vl_io_rgbe_write(path, W, H, exif, NULL, "sRGB", img) == H);
  int infos[72] = {0};
  float primaries[8];
  CHECK(rgbe_dim(path, primaries, infos) > 0 && infos[0] == W && infos[1] == H);
  int exif2[60] = {0};
  CHECK(extract_rgbe_exif(path, exif2) > 0);
  CHECK(exif2[0] == 100 && exif2[1] == 200 && exif2[5] == 200 && exif2[7] == 0);
  CHECK(strcmp((const char *)(exif2 + 23), "Outside camera") == 0);
  CHECK(vl_io_read_rgbe(W, H, path, read) == H && memcmp(read, img, sizeof img) == 0);
  int dims[2] = {W, H};
  CHECK(decomp2(path, dims, read) == H);
  CHECK(vl_write_strip_rgbe(path, 0, 2, W, H, NULL, img) == 2);
  CHECK(vl_write_strip_rgbe(path, 1, 2, W, H, NULL, img + 2 * W * 4) == 1);
  memset(read, 0, sizeof read);
  CHECK(vl_io_read_rgbe(W, H, path, read) == H && memcmp(read, img, sizeof img) == 0);
  unsigned char preview[4 * 4 * 1];
  CHECK(vl_io_read_preview_rgbe(W, H, 4, 1, path, preview) == H + 1);
  CHECK(rgbe_end_of_header("\n", 1) == 1);
  vl_deletef(path);
  snprintf(path, sizeof path, "%s/sub", dir);
  rmdir(path);
  rmdir(dir);

  float lut[256];
  CHECK(exp_lut(lut, -8) == 256 && lut[136] == 1.0f);
  CHECK(exp_lut_old(lut) == 256 && lut[137] == 2.0f);

  /* Random numbers and colour. */
  mt_rand_data rng;
  CHECK(sizeof rng == 4 + 624 * 4);
  mt_init(&rng);
  CHECK(mt_random(&rng) == (397u ^ 0x9908B0DFu));
  CHECK(mt_random(&rng) == 399u);
  float xyz[3] = {0, 0, 0};
  kelvin2XYZ(6500, xyz);
  CHECK(fabsf(xyz[0] - 0.95017f) < 1e-3f && xyz[1] == 1.0f);
  const float rgb[3] = {0.0f, 0.0f, 1.0f};
  float hsl[3], rgb2[3];
  CHECK(rgb2hsl_norm(rgb, hsl) == 1 && fabsf(hsl[0] - 2.0f / 3) < 1e-6f);
  rgb2hsl(255, (const float[3]){255, 0, 255}, hsl);
  hsl2rgb(255, hsl, rgb2);
  CHECK(fabsf(rgb2[0] - 255) < 1e-2f && fabsf(rgb2[1]) < 1e-2f && fabsf(rgb2[2] - 255) < 1e-2f);
  CHECK(hue2rgb(0.0f, 1.0f, 0.4f) == 1.0f);

  /* Masks, measures, panoramic remapping and statistics. */
  unsigned char ma[2] = {0x01, 0x10}, mb[2] = {0x80, 0x00};
  CHECK(mergeBlocksWithOr(2, mb, ma) == 2 && ma[0] == 0x81);
  CHECK(memBlocksEqual(ma, ma, 2) == 0 && memBlocksEqual(ma, mb, 2) == 1);
  {
    static unsigned char grey3[6 * 3 * 6];
    uint64_t well[1];
    memset(grey3, 128, sizeof grey3);
    CHECK(getWellExposedCount(18, 6, 1, 2560, 62720, well, 1.5f, 0, 4, 2, grey3) == 1 && well[0] == 6);
    CHECK(getWellExposedCount(18, 6, 1, 2560, 62720, well, 0, 0, 7, 2, grey3) == -1);
    unsigned char block[2 * 2 * 3];
    CHECK(cropAndMoveImage(grey3, block, 2, 2, 6, 0, 0, 0, 8, 8, 3, 3) == 0 && block[11] == 128);
    static unsigned char flat[41 * 41], smooth[41 * 41], gmask[(41 * 41 + 7) / 8];
    memset(flat, 90, sizeof flat);
    CHECK(smooth_image(41, 41, 1, 41, flat, smooth) == 41 && smooth[41 * 20 + 20] == 90);
    CHECK(smooth_image(40, 41, 1, 40, flat, smooth) == -5);
    CHECK(thresholded_gradient_mask(5, 41, 41, flat, gmask) == 41 && gmask[0] == 255);
  }
  {
    static unsigned char probe[8 * 8 * 3], pano[16 * 8 * 3];
    static unsigned char probeHdr[8 * 8 * 4], panoHdr[16 * 8 * 4];
    memset(probe, 77, sizeof probe);
    CHECK(remap_ldr(1, 8, 8, 8, 24, 48, 3, probe, pano) == 8 && pano[100] >= 76 && pano[100] <= 77);
    for (int y = 0; y < 8; ++y) {
      memset(probeHdr + 32 * y, 128, 24);
      memset(probeHdr + 32 * y + 24, 129, 8);
    }
    CHECK(remap_hdr(0, 8, 8, probeHdr, panoHdr) == 8 && panoHdr[0] == 128 && panoHdr[16 * 3] == 129);
    float lo, hi, mean, range[2];
    CHECK(hdrMinMaxNew(8, 8, probeHdr, &lo, &hi, &mean) == 8 && hi == 256.0f && mean == 256.0f);
    static int h32[65536];
    range[0] = 1.0f;
    range[1] = 256.0f;
    CHECK(getHisto32(8, 8, probeHdr, range, h32) == 8 && h32[65534] + h32[65535] == 64);
    float info[10] = {0.3f, 100.0f};
    CHECK(hist32info(range, 32, h32, info) == 64 && info[8] == 64.0f);
    float t[256];
    exp_lut(t, -8);
    unsigned char loupe[4 * 4 * 3], rep[8 * 8 * 3];
    CHECK(hdr_display(8, 8, 32, 4, 4, 4, 4, t, probeHdr, loupe) == 3 && t[1] > 0.0f);
    CHECK(rgbe_rep(8, 8, 24, probeHdr, rep, 128.0f) == 8 && rep[0] == 255);
    int hc[3][256], hl[256], h16[512];
    memset(hc, 0, sizeof hc);
    memset(hl, 0, sizeof hl);
    memset(h16, 0, sizeof h16);
    histcolors(8, 8, 24, 3, 8, probe, hc[0], hc[1], hc[2]);
    CHECK(hc[0][77] == 64);
    CHECK(histlum(8, 8, 24, 3, 8, probe, hl) == 8 && hl[77] == 64);
    const uint16_t white16[3] = {65535, 65535, 65535};
    float mm[2];
    CHECK(hist16(1, 1, 3, 3, white16, mm, h16) == 1 && h16[511] == 1 && mm[1] == 65535.0f);
    int over[1];
    CHECK(test_overexposureLevel(1, 8, 8, 3, 8, probe, over) == 1 && over[0] == 0);
  }

  if (failures) fprintf(stderr, "outside_core.c: %d check(s) failed\n", failures);
  return failures ? 1 : 0;
}
