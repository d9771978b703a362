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

static void stop(float fraction, int *cancel) {
  (void)fraction;
  *cancel = 1;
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

  /* Finishing touch, contrast curve and RAW adjustments; the pointers pin their types. */
  {
    int (*pin_get_hsl)(int, int, int, int, int, int, int, const void *, unsigned char *) = get_hsl;
    int (*pin_post_adj)(int, int, int, int, int, int, int, const unsigned short *, const float *,
                        const float *, unsigned char *, void *) = post_adj;
    int (*pin_contrast)(const float *, int *) = get_contrast_lut;
    void (*pin_spline)(const float *, const float *, float *, int) = monotone_cubic_spline;
    float (*pin_interp)(const float *, const float *, const float *, int, float) = cubic_interpolate;
    float (*pin_lerp)(float, float, float) = lerp;
    int (*pin_raw)(float, float, int, int, int, int, int, unsigned char *) = enhanceRawConvertedImage;
    void (*pin_lab)(int, const float *, const float *, const int *, float *) = rgb2Lab;
    void (*pin_rgb)(int, const float *, float *, int, const int *, int *) = Lab2rgb;
    void (*pin_expo)(int, int, int, int, int, int, double, int, long, long, int, int, const float *,
                     const void *, void *) = adjustImageExposure_tile;
    int (*pin_levels)(float, float, float, float, float, int, int, int, int, int, int, int, int, int,
                      int, const void *, void *) = adjustImageLevels;
    int (*pin_fake)(int, int, int, int, int, int, int, int, const void *, void *, ProgressCallback) =
        createFakeExposures;

    enum { FW = 8, FH = 6, FN = FW * FH * 3 };
    static int curve[65536];
    static unsigned short table[65536];
    unsigned char pic[FN], orig[FN], hslBuf[FN], fakes[4 * FN];
    float sat[360] = {0}, sharp[3] = {1.5f, 1.0f, 2.0f}, lab[3], back[3];
    const float zero[4] = {0, 0, 0, 0}, grey[3] = {0.5f, 0.5f, 0.5f};
    for (int i = 0; i < FN; ++i) pic[i] = orig[i] = (unsigned char)(i / 3 % FW < FW / 2 ? 40 : 160);

    CHECK(pin_contrast(zero, curve) == 0 && curve[1000] == 999 && curve[65535] == 65534);
    for (int i = 0; i < 65536; ++i) table[i] = (unsigned short)i;
    CHECK(pin_get_hsl(2, FW, FH, 3, 1, FW * 3, 8, pic, hslBuf) == FH);
    CHECK(hslBuf[1] == 0 && hslBuf[2] >= 39 && hslBuf[2] <= 40); /* grey */
    CHECK(pin_post_adj(3, FW, FH, 3, 1, FW * 3, 8, table, sat, sharp, hslBuf, pic) == FH);
    CHECK(memcmp(pic, orig, FN) != 0); /* the step was sharpened */
    CHECK(pin_post_adj(1, FW, FH, 3, 1, FW * 3, 12, table, sat, sharp, NULL, pic) == 0);

    const float xs[3] = {0, 1, 2}, ys[3] = {0, 1, 2};
    float ms[3];
    pin_spline(xs, ys, ms, 3);
    CHECK(fabsf(ms[1] - 1.0f) < 1e-6f && fabsf(pin_interp(xs, ys, ms, 3, 1.5f) - 1.5f) < 1e-6f);
    CHECK(pin_lerp(1.0f, 3.0f, 0.5f) == 2.0f);

    memcpy(pic, orig, FN);
    CHECK(pin_raw(2.0f, 2.0f, 1, FW, FH, FW * 3, 8, pic) == 65536 && pic[0] > orig[0]);
    CHECK(pin_raw(1.0f, 2.0f, 1, FW, FH, FW * 3, 12, pic) == -2);
    pin_lab(1, grey, NULL, NULL, lab);
    pin_rgb(1, lab, back, 0, NULL, NULL);
    CHECK(fabsf(back[1] - 0.5f) < 1e-3f);
    const float gamma[256] = {0};
    unsigned char one[3] = {9, 9, 9};
    pin_expo(0, 0, 1, 1, 8, 8, 1.0, 3, 3, 3, 0, 0, gamma, orig, one);
    CHECK(one[0] == 0 && one[1] == 0);
    CHECK(pin_levels(1, 0, 100, 1, 100, 2, FW, FH, 3, 0, 0, FW * 3, FW * 3, 8, 8, orig, pic) == FH);
    CHECK(memcmp(pic, orig, FN) == 0);
    CHECK(pin_levels(1, 0, 100, 1, 100, 2, FW, FH, 3, 0, 0, FW * 3, FW * 3, 8, 16, orig, pic) == -5);
    CHECK(pin_fake(2, FW, FH, 3, 1, FW * 3, 8, 8, orig, fakes, go_on) == FW * 3);
    CHECK(pin_fake(2, FW, FH, 4, 1, FW * 3, 8, 8, orig, fakes, go_on) == -1);
  }

  /* Exposure fusion: weight maps of two flat photos, the blend of one photo and the collapse. */
  {
    enum { FW = 8, FH = 8, PIX = 8 * 8 + 4 * 4 + 2 * 2 };
    unsigned char photos[2 * FW * FH * 3], out8[FW * FH * 3];
    unsigned short maps[2 * FW * FH], image[PIX * 3], result[PIX * 3], weights[PIX];
    float fp[60] = {0}, tables[2 * 256], contrast[65536], factors[2] = {0, 0};
    int dark[2], bright[2], sat[2], key[2], order[2], darkest = -1, i;
    for (i = 0; i < FW * FH * 3; ++i) photos[i] = 128, photos[FW * FH * 3 + i] = 240;
    CHECK(stats_order_photos(2, FW, FH, 3, 8, photos, dark, bright, sat, key, order) == 2);
    CHECK(key[0] == 128 * 256 && order[0] == 1 && order[1] == 0 && bright[1] == 100);
    CHECK(fusion1(4, fp, 2, FW, FH, 3, 8, 16, 0, 0, NULL, NULL, photos, NULL, NULL, &darkest,
                  (unsigned char *)maps) == FH);
    CHECK(darkest == 0 && maps[0] > 50000 && maps[0] + maps[FW * FH] >= 65535);
    for (i = 0; i < 256; ++i) tables[i] = tables[256 + i] = 0.5f;
    for (i = 0; i < 65536; ++i) contrast[i] = 1.0f;
    CHECK(adj1b_orig(2, FW, 2, 3, FH, 3, 8, 16, tables, contrast, factors, 0, NULL, NULL, photos + 3 * FW * 3, NULL,
                     NULL, (unsigned char *)(maps + 3 * FW)) == 2);
    CHECK(maps[3 * FW] == 32768 && maps[FW * FH + 4 * FW] == 32768);

    for (i = 0; i < PIX * 3; ++i) image[i] = 12800, result[i] = i < (FW * FH + 16) * 3 ? 32767 : 0;
    for (i = 0; i < PIX; ++i) weights[i] = 65535;
    CHECK(fusion22(2, FW, FH, 3, 8, 16, 16, 0, weights, NULL, NULL, image, result) == 12);
    CHECK(fusion22et23(8, 8, 4, 4, 3, 32, 16, 0, 0, NULL, NULL, 0, 0, 192, weights, image, result) == -16);
    CHECK(fusion3(fp, 2, FW, FH, 3, 8, 16, 3 * FW, 0, 0, result, out8) == FW * FH * 3);
    CHECK(out8[3 * (3 * FW + 3)] == 99 || out8[3 * (3 * FW + 3)] == 100); /* 12800 >> 7 */
    fp[8] = 10;
    CHECK(fusion31et32(fp, 2, 2, 1, 1, 3, 16, 0, (FW * FH + 16) * 3, PIX * 3 - 3, result) == 2);
    CHECK(fp[8] == 10.0f);
    CHECK(fusion33(fp, 2, 2, 3, 8, 16, 6, 1, result, out8) == 2);
    {
      const float rgb[3] = {0.2f, 0.4f, 0.6f};
      float hsl[3], back[3];
      CHECK(frgb2hsl(rgb, hsl) == 1 && fhsl2rgb(hsl, back) == 1 && fabsf(back[0] - 0.2f) < 1e-4f);
      CHECK(fhue2rgb(0.0f, 1.0f, 0.4f) == 1.0f);
    }
  }

  /* Bilateral filter and realistic fusion: pinned signatures, a flat image through two levels,
   * the 3 x 3 mean, and a fused pair that comes back whole and can be stopped. */
  {
    enum { BW = 24, BH = 16, BN = 24 * 16 * 3 };
    int (*pin_bilateral)(int, int, float, float, float, float, int, int, int, int, int, const void *, int, int,
                         const void *, const unsigned char *, const int *, const int *, void **, void **, void *) =
        bilateralFilter;
    int (*pin_smooth_color)(int, int, int, int, int, int, const void *, void *) = smooth_image_color;
    int (*pin_smooth)(const void *, int, int, int, int, void *) = smoothImage3x3;
    int (*pin_save)(const char *, int, int, int, int, const void *) = saveTestImage;
    int (*pin_dbg_save)(const char *, int, int, int, int, const void *) = dbgSaveTestImage;
    int (*pin_init)(float *) = init_realistic_param;
    int (*pin_fusion2)(optim_param_struct, const float *, int, int, int, int, int, int, int, int, int, int, int,
                       const unsigned char *, const unsigned char *, const unsigned char *, void *,
                       ProgressCallback) = vl_fusion2;
    int (*pin_combi)(optim_param_struct, float *, int, int, int, int, int, int, int, int, const unsigned char *,
                     const unsigned char *, void *, ProgressCallback) = vl_combi_realistic;
    int (*pin_loupe)(optim_param_struct, float *, int, int, int, int, int, int, int, int, int, int,
                     const unsigned char *, const unsigned char *, void *, ProgressCallback) = vl_combi_realistic_loupe;
    static unsigned char flat[BN], l1[BN], l2[BN], d1[BN], last[BN], pair[2 * BN], out[BN], kept[BN];
    void *tower[2] = {l1, l2}, *diff[2] = {d1, NULL};
    float rp[9];
    optim_param_struct op;
    char jpg[64];
    int i, lowered = 1;
    memset(&op, 0, sizeof op);
    op.nbProc = 3;
    memset(flat, 100, sizeof flat);
    CHECK(pin_bilateral(2, 2, 7.0f, 5.0f, 0.2f, 0.2f, 0, BW, BH, 3, 8, flat, 0, 0, NULL, NULL, NULL, NULL, diff, tower,
                        last) == 3);
    for (i = 0; i < BN; ++i) lowered &= (l1[i] == 99 || l1[i] == 100) && l2[i] >= 98 && d1[i] >= 128 && last[i] == l2[i];
    CHECK(lowered);
    CHECK(pin_bilateral(2, 0, 7.0f, 5.0f, 0.2f, 0.2f, 0, BW, BH, 3, 8, flat, 0, 0, NULL, NULL, NULL, NULL, NULL, NULL,
                        last) == 1 && memcmp(last, flat, BN) == 0);
    CHECK(pin_bilateral(2, 1, 7.0f, 5.0f, 0.2f, 0.2f, 0, BW, BH, 3, 32, flat, 0, 0, NULL, NULL, NULL, NULL, NULL, tower,
                        NULL) == -1);
    CHECK(pin_smooth_color(2, BW, BH, BW * 3, 3, 8, flat, out) == 0 && out[BN / 2] >= 99);
    CHECK(pin_smooth(flat, BW, BH, 3, 8, out) == BH && memcmp(out, flat, BN) == 0);
    snprintf(jpg, sizeof jpg, "%s", "/tmp/vantelo-outside-jpg-XXXXXX");
    CHECK(mkdtemp(jpg) != NULL);
    strcat(jpg, "/inspect.jpg");
    CHECK(pin_save(jpg, BW, BH, 3, 8, flat) > 0 && access(jpg, F_OK) == 0);
    remove(jpg);
    CHECK(pin_dbg_save(jpg, BW, BH, 3, 8, flat) == 0 && access(jpg, F_OK) != 0);
    *strrchr(jpg, '/') = 0;
    rmdir(jpg);

    CHECK(pin_init(rp) == 0 && rp[0] == 15.0f && rp[8] == 10.0f);
    for (i = 0; i < BN; ++i) pair[i] = (unsigned char)(60 + i % 90), pair[BN + i] = (unsigned char)(i % 90);
    rp[7] = 0;
    rp[1] = 0;
    CHECK(pin_fusion2(op, rp, 1, BW, BH, BW, BH, BW * 3, 0, 3, 8, 8, 8, NULL, pair, NULL, out, go_on) == 2);
    rp[7] = 1;
    CHECK(pin_fusion2(op, rp, 3, BW, BH, BW, BH, BW * 3, 0, 3, 8, 8, 8, pair, pair, NULL, out, NULL) == -1001);
    rp[7] = 0;
    CHECK(pin_combi(op, rp, BW, BH, BW * 3, 0, 3, 8, 8, 8, pair, pair + BN, kept, NULL) == 4 && rp[7] == 1.0f);
    memset(out, 7, BN);
    CHECK(pin_loupe(op, rp, BW, BH, 2000, 1500, BW * 3, 0, 3, 8, 8, 8, pair, pair + BN, out, stop) == -1);
    CHECK(out[0] == 7 && out[BN - 1] == 7);
  }

  if (failures) fprintf(stderr, "outside_core.c: %d check(s) failed\n", failures);
  return failures ? 1 : 0;
}
