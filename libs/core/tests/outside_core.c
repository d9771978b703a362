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

/* CHECK adds to this count and lets the run go on, so one run reports each condition that fails;
   main turns a nonzero count into exit status 1. */
static int failures = 0;
/* The do/while (0) wrapper makes the macro a single statement, so it can be the whole body of a
   for loop. Unlike assert it stays active under NDEBUG, which matters because the conditions
   contain the very calls that later steps build on. */
#define CHECK(cond)                                                        \
  do {                                                                     \
    if (!(cond)) {                                                         \
      fprintf(stderr, "outside_core.c:%d: %s\n", __LINE__, #cond);         \
      ++failures;                                                          \
    }                                                                      \
  } while (0)

/* Work record for DivideWork, which gets it as a pointer and a size. The four leading int32_t
   carry the slice, so their order and width must stay; marks is the client's own data behind them. */
typedef struct {
  int32_t index, ownThread, start, end;
  int *marks;
} Slice;

/* Worker for one slice, with end excluded. It adds 1 instead of storing 1, so an index handed out
   twice ends at 2 and a skipped one at 0. There is no lock: the slices have to be disjoint. */
static void *mark(void *p) {
  const Slice *s = (const Slice *)p;
  for (int i = s->start; i < s->end; ++i) s->marks[i] += 1;
  return NULL;
}

/* Leaves *cancel as the caller set it, which counts as a wish to continue. */
static void go_on(float fraction, int *cancel) {
  (void)fraction;
  (void)cancel;
}

/* Asks for a stop at its first call, whatever the fraction. */
static void stop(float fraction, int *cancel) {
  (void)fraction;
  *cancel = 1;
}

/* Runs the sections in order and returns 2 if the scratch folder cannot be made, 1 if a check
   failed, 0 otherwise. Later steps use files and buffers left by earlier ones, so the order
   matters. */
int main(void) {
  /* mkdtemp overwrites the X characters in place, so this has to be a writable array and not a
     pointer to a literal. */
  char dir[] = "/tmp/vantelo-outside-XXXXXX";
  if (!mkdtemp(dir)) return 2;
  char path[256];

  /* Frame. */
  CHECK(progress(NULL, 0.5f) == 1);
  CHECK(progress(go_on, 0.5f) == 1);
  int marks[100] = {0};
  Slice tmpl = {0, 0, 0, 0, marks};
  /* start and end go in as 0, so marks can change only if DivideWork fills in the ranges. The loop
     below reads marks at once, so the call must return after all slices are done. */
  DivideWork(0, 100, 4, mark, &tmpl, sizeof tmpl);
  for (int i = 0; i < 100; ++i) CHECK(marks[i] == 1);
  /* Values out of range saturate: 300 becomes 255 and -1 becomes 0. The result 254 for 254.9 shows
     that lim8f drops the fraction instead of rounding. */
  CHECK(lim8(300) == 255 && lim16(-1) == 0 && lim8f(254.9f) == 254 && lim8int(-4) == 0);
  CHECK(plafond(2, 3) == 2 && coupeh(10, 12.5f) == 10 && clipvar(50, 1.0) == 500);
  const unsigned char be[4] = {0, 0, 1, 2};
  /* The most significant byte comes first: 1 * 256 + 2 = 258, on a host of either byte order. */
  CHECK(sget4(be) == 258);
  CHECK(vl_makefolder(dir, "sub") == 0);
  snprintf(path, sizeof path, "%s/sub", dir);
  CHECK(vl_checkfolder(path) == 0);
  snprintf(path, sizeof path, "%s/sub/block", dir);
  const char block[] = "scratch block";
  /* sizeof block is 14: 13 characters and the closing zero, which is saved and compared too. */
  CHECK(save_buffer(path, block, sizeof block) == (int64_t)sizeof block);
  char back[sizeof block];
  size_t got = 0;
  /* The length is tested before memcmp, so the comparison runs only over bytes that were really
     loaded. */
  CHECK(load_buffer(path, back, sizeof back, &got) == 1 && got == sizeof block && !memcmp(back, block, got));
  CHECK(vl_deletef(path) == 0);

  /* Radiance: write with metadata, read the header and the pixels back. */
  enum { W = 16, H = 3 };
  unsigned char img[W * H * 4], read[W * H * 4];
  /* The cast wraps i * 7 modulo 256, for example 37 * 7 = 259 becomes 3, while every fourth byte
     is 130. The changing pattern lets the memcmp calls below notice shifted data. */
  for (int i = 0; i < W * H * 4; ++i) img[i] = (unsigned char)(i % 4 == 3 ? 130 : i * 7);
  int exif[60] = {0};
  exif[0] = 1;
  exif[1] = 2;
  exif[5] = 200;
  /* The text lies inside the int array from index 23 on, which leaves 37 * 4 = 148 bytes for it. */
  strcpy((char *)(exif + 23), "Outside camera");
  snprintf(path, sizeof path, "%s/sub/x.hdr", dir);
  CHECK(vl_io_rgbe_write(path, W, H, exif, NULL, "sRGB", img) == H);
  int infos[72] = {0};
  float primaries[8];
  CHECK(rgbe_dim(path, primaries, infos) > 0 && infos[0] == W && infos[1] == H);
  int exif2[60] = {0};
  CHECK(extract_rgbe_exif(path, exif2) > 0);
  /* The pair 1 and 2 comes back as 100 and 200: the ratio survives the file, the two numbers do
     not. */
  CHECK(exif2[0] == 100 && exif2[1] == 200 && exif2[5] == 200 && exif2[7] == 0);
  CHECK(strcmp((const char *)(exif2 + 23), "Outside camera") == 0);
  CHECK(vl_io_read_rgbe(W, H, path, read) == H && memcmp(read, img, sizeof img) == 0);
  int dims[2] = {W, H};
  CHECK(decomp2(path, dims, read) == H);
  /* Three rows in strips of two: strip 0 holds rows 0 and 1, strip 1 only row 2, hence the results
     2 and 1. The second strip's data starts 2 * 16 * 4 = 128 bytes into img. */
  CHECK(vl_write_strip_rgbe(path, 0, 2, W, H, NULL, img) == 2);
  CHECK(vl_write_strip_rgbe(path, 1, 2, W, H, NULL, img + 2 * W * 4) == 1);
  /* read still holds the right pixels from the earlier calls; without clearing it, the next
     comparison could pass on old data. */
  memset(read, 0, sizeof read);
  CHECK(vl_io_read_rgbe(W, H, path, read) == H && memcmp(read, img, sizeof img) == 0);
  unsigned char preview[4 * 4 * 1];
  CHECK(vl_io_read_preview_rgbe(W, H, 4, 1, path, preview) == H + 1);
  CHECK(rgbe_end_of_header("\n", 1) == 1);
  /* Cleanup goes from the inside out, because rmdir removes only empty folders. */
  vl_deletef(path);
  snprintf(path, sizeof path, "%s/sub", dir);
  rmdir(path);
  rmdir(dir);

  float lut[256];
  /* Entry e is 2^(e - 136): the exponent bias of 128 plus 8 for the 8-bit mantissa. So entry 136
     is 1.0 and, on the same scale in the older table, entry 137 is 2.0. */
  CHECK(exp_lut(lut, -8) == 256 && lut[136] == 1.0f);
  CHECK(exp_lut_old(lut) == 256 && lut[137] == 2.0f);

  /* Random numbers and colour. */
  mt_rand_data rng;
  /* Pins the layout to one 4-byte field and 624 state words without padding, 2500 bytes in all. */
  CHECK(sizeof rng == 4 + 624 * 4);
  mt_init(&rng);
  /* Both values fit a Mersenne Twister state where word i starts as i, with no tempering of the
     output. First: word 1 is odd, so 397 ^ (1 >> 1) ^ 0x9908B0DF. Second: word 2 is even, so 398 ^
     (2 >> 1) = 399. */
  CHECK(mt_random(&rng) == (397u ^ 0x9908B0DFu));
  CHECK(mt_random(&rng) == 399u);
  float xyz[3] = {0, 0, 0};
  kelvin2XYZ(6500, xyz);
  CHECK(fabsf(xyz[0] - 0.95017f) < 1e-3f && xyz[1] == 1.0f);
  const float rgb[3] = {0.0f, 0.0f, 1.0f};
  float hsl[3], rgb2[3];
  /* Hue runs from 0 to 1 for a full turn, so pure blue at 240 degrees is 2/3. */
  CHECK(rgb2hsl_norm(rgb, hsl) == 1 && fabsf(hsl[0] - 2.0f / 3) < 1e-6f);
  rgb2hsl(255, (const float[3]){255, 0, 255}, hsl);
  hsl2rgb(255, hsl, rgb2);
  CHECK(fabsf(rgb2[0] - 255) < 1e-2f && fabsf(rgb2[1]) < 1e-2f && fabsf(rgb2[2] - 255) < 1e-2f);
  /* The hue 0.4 lies between 1/6 and 1/2, where the channel sits at its upper bound, here 1.0. */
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
    /* The two tables are static to keep 384 KiB off the stack. */
    static int curve[65536];
    static unsigned short table[65536];
    unsigned char pic[FN], orig[FN], hslBuf[FN], fakes[4 * FN];
    float sat[360] = {0}, sharp[3] = {1.5f, 1.0f, 2.0f}, lab[3], back[3];
    const float zero[4] = {0, 0, 0, 0}, grey[3] = {0.5f, 0.5f, 0.5f};
    /* i / 3 % FW is the column, so each row steps from 40 to 160 at column 4. Both photos start
       equal, and orig stays as the reference. */
    for (int i = 0; i < FN; ++i) pic[i] = orig[i] = (unsigned char)(i / 3 % FW < FW / 2 ? 40 : 160);

    /* With all parameters at zero the curve is the identity less one: 1000 gives 999. */
    CHECK(pin_contrast(zero, curve) == 0 && curve[1000] == 999 && curve[65535] == 65534);
    for (int i = 0; i < 65536; ++i) table[i] = (unsigned short)i;
    /* hslBuf has to be filled before post_adj, which takes it as input and changes pic in place. */
    CHECK(pin_get_hsl(2, FW, FH, 3, 1, FW * 3, 8, pic, hslBuf) == FH);
    CHECK(hslBuf[1] == 0 && hslBuf[2] >= 39 && hslBuf[2] <= 40); /* grey */
    /* The tone table is the identity and the saturation table all zero, so the change found below
       comes from the sharpening values. */
    CHECK(pin_post_adj(3, FW, FH, 3, 1, FW * 3, 8, table, sat, sharp, hslBuf, pic) == FH);
    CHECK(memcmp(pic, orig, FN) != 0); /* the step was sharpened */
    /* A depth of 12 bits is refused; 0 means failure here, while success returns the number of
       rows. */
    CHECK(pin_post_adj(1, FW, FH, 3, 1, FW * 3, 12, table, sat, sharp, NULL, pic) == 0);

    const float xs[3] = {0, 1, 2}, ys[3] = {0, 1, 2};
    float ms[3];
    pin_spline(xs, ys, ms, 3);
    /* The points lie on y = x, so the tangent is 1 and the value halfway between 1 and 2 is 1.5. */
    CHECK(fabsf(ms[1] - 1.0f) < 1e-6f && fabsf(pin_interp(xs, ys, ms, 3, 1.5f) - 1.5f) < 1e-6f);
    CHECK(pin_lerp(1.0f, 3.0f, 0.5f) == 2.0f);

    /* post_adj sharpened pic in place; it is reset so that the brightening test compares against
       the untouched first pixel. */
    memcpy(pic, orig, FN);
    CHECK(pin_raw(2.0f, 2.0f, 1, FW, FH, FW * 3, 8, pic) == 65536 && pic[0] > orig[0]);
    CHECK(pin_raw(1.0f, 2.0f, 1, FW, FH, FW * 3, 12, pic) == -2);
    pin_lab(1, grey, NULL, NULL, lab);
    pin_rgb(1, lab, back, 0, NULL, NULL);
    CHECK(fabsf(back[1] - 0.5f) < 1e-3f);
    const float gamma[256] = {0};
    unsigned char one[3] = {9, 9, 9};
    /* The gamma table is all zero, so written samples become 0; the starting 9s show that a write
       took place. */
    pin_expo(0, 0, 1, 1, 8, 8, 1.0, 3, 3, 3, 0, 0, gamma, orig, one);
    CHECK(one[0] == 0 && one[1] == 0);
    /* Neutral settings must reproduce the source. pic still holds the brightened picture, so
       equality with orig proves that the output was really written. */
    CHECK(pin_levels(1, 0, 100, 1, 100, 2, FW, FH, 3, 0, 0, FW * 3, FW * 3, 8, 8, orig, pic) == FH);
    CHECK(memcmp(pic, orig, FN) == 0);
    CHECK(pin_levels(1, 0, 100, 1, 100, 2, FW, FH, 3, 0, 0, FW * 3, FW * 3, 8, 16, orig, pic) == -5);
    CHECK(pin_fake(2, FW, FH, 3, 1, FW * 3, 8, 8, orig, fakes, go_on) == FW * 3);
    CHECK(pin_fake(2, FW, FH, 4, 1, FW * 3, 8, 8, orig, fakes, go_on) == -1);
  }

  /* Exposure fusion: weight maps of two flat photos, the blend of one photo and the collapse. */
  {
    /* PIX counts the pixels of three pyramid levels stored one after another: 64 + 16 + 4 = 84. */
    enum { FW = 8, FH = 8, PIX = 8 * 8 + 4 * 4 + 2 * 2 };
    unsigned char photos[2 * FW * FH * 3], out8[FW * FH * 3];
    unsigned short maps[2 * FW * FH], image[PIX * 3], result[PIX * 3], weights[PIX];
    float fp[60] = {0}, tables[2 * 256], contrast[65536], factors[2] = {0, 0};
    int dark[2], bright[2], sat[2], key[2], order[2], darkest = -1, i;
    for (i = 0; i < FW * FH * 3; ++i) photos[i] = 128, photos[FW * FH * 3 + i] = 240;
    CHECK(stats_order_photos(2, FW, FH, 3, 8, photos, dark, bright, sat, key, order) == 2);
    /* The key is on a 16-bit scale, 128 * 256 = 32768, and the order lists the brighter photo,
       number 1, first. */
    CHECK(key[0] == 128 * 256 && order[0] == 1 && order[1] == 0 && bright[1] == 100);
    CHECK(fusion1(4, fp, 2, FW, FH, 3, 8, 16, 0, 0, NULL, NULL, photos, NULL, NULL, &darkest,
                  (unsigned char *)maps) == FH);
    /* maps holds one full map per photo, so maps[0] and maps[64] are the two weights of the same
       pixel; together they must reach full scale. */
    CHECK(darkest == 0 && maps[0] > 50000 && maps[0] + maps[FW * FH] >= 65535);
    for (i = 0; i < 256; ++i) tables[i] = tables[256 + i] = 0.5f;
    for (i = 0; i < 65536; ++i) contrast[i] = 1.0f;
    /* Handles only rows 3 and 4, so the photo and map pointers are moved on to row 3. Equal table
       entries share the weight evenly: half of 65535 is 32767.5, stored as 32768. The second value
       checked is row 4 of photo 1. */
    CHECK(adj1b_orig(2, FW, 2, 3, FH, 3, 8, 16, tables, contrast, factors, 0, NULL, NULL, photos + 3 * FW * 3, NULL,
                     NULL, (unsigned char *)(maps + 3 * FW)) == 2);
    CHECK(maps[3 * FW] == 32768 && maps[FW * FH + 4 * FW] == 32768);

    /* The two finer levels, 80 * 3 = 240 values, start at 32767 and the coarsest at 0. A flat
       photo has no detail, so the collapsed picture gets its brightness from the coarsest level
       alone. */
    for (i = 0; i < PIX * 3; ++i) image[i] = 12800, result[i] = i < (FW * FH + 16) * 3 ? 32767 : 0;
    for (i = 0; i < PIX; ++i) weights[i] = 65535;
    /* 12 is the number of values in the 2 x 2 level with three channels. */
    CHECK(fusion22(2, FW, FH, 3, 8, 16, 16, 0, weights, NULL, NULL, image, result) == 12);
    CHECK(fusion22et23(8, 8, 4, 4, 3, 32, 16, 0, 0, NULL, NULL, 0, 0, 192, weights, image, result) == -16);
    CHECK(fusion3(fp, 2, FW, FH, 3, 8, 16, 3 * FW, 0, 0, result, out8) == FW * FH * 3);
    CHECK(out8[3 * (3 * FW + 3)] == 99 || out8[3 * (3 * FW + 3)] == 100); /* 12800 >> 7 */
    fp[8] = 10;
    /* Offsets count values, not bytes: the 2 x 2 level starts at 80 * 3 = 240, and its last pixel
       at 249 doubles as the 1 x 1 level, so the call stays within the 252 values of result. */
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

  /* Masks, measures, panoramic remapping and statistics. */
  unsigned char ma[2] = {0x01, 0x10}, mb[2] = {0x80, 0x00};
  /* The third argument is the target: 0x01 | 0x80 = 0x81. */
  CHECK(mergeBlocksWithOr(2, mb, ma) == 2 && ma[0] == 0x81);
  /* Despite the name, 0 means equal and 1 different, as with memcmp. */
  CHECK(memBlocksEqual(ma, ma, 2) == 0 && memBlocksEqual(ma, mb, 2) == 1);
  {
    static unsigned char grey3[6 * 3 * 6];
    uint64_t well[1];
    memset(grey3, 128, sizeof grey3);
    /* The bounds are 10 * 256 and 245 * 256, so the 8-bit grey of 128 counts as well exposed only
       once scaled to 32768. */
    CHECK(getWellExposedCount(18, 6, 1, 2560, 62720, well, 1.5f, 0, 4, 2, grey3) == 1 && well[0] == 6);
    CHECK(getWellExposedCount(18, 6, 1, 2560, 62720, well, 0, 0, 7, 2, grey3) == -1);
    unsigned char block[2 * 2 * 3];
    CHECK(cropAndMoveImage(grey3, block, 2, 2, 6, 0, 0, 0, 8, 8, 3, 3) == 0 && block[11] == 128);
    /* gmask holds one bit per pixel, rounded up to whole bytes: 1681 pixels need 211. */
    static unsigned char flat[41 * 41], smooth[41 * 41], gmask[(41 * 41 + 7) / 8];
    memset(flat, 90, sizeof flat);
    CHECK(smooth_image(41, 41, 1, 41, flat, smooth) == 41 && smooth[41 * 20 + 20] == 90);
    CHECK(smooth_image(40, 41, 1, 40, flat, smooth) == -5);
    /* A flat picture sets the mask bits, so a set bit marks a place without a strong gradient. */
    CHECK(thresholded_gradient_mask(5, 41, 41, flat, gmask) == 41 && gmask[0] == 255);
  }
  {
    static unsigned char probe[8 * 8 * 3], pano[16 * 8 * 3];
    static unsigned char probeHdr[8 * 8 * 4], panoHdr[16 * 8 * 4];
    memset(probe, 77, sizeof probe);
    CHECK(remap_ldr(1, 8, 8, 8, 24, 48, 3, probe, pano) == 8 && pano[100] >= 76 && pano[100] <= 77);
    /* Each 32-byte row is planar: 24 bytes of red, green and blue, then 8 exponents. hdrMinMaxNew
       reads such a pixel as 128 * 2^(129 - 128) = 256. */
    for (int y = 0; y < 8; ++y) {
      memset(probeHdr + 32 * y, 128, 24);
      memset(probeHdr + 32 * y + 24, 129, 8);
    }
    /* In a panorama row of 16 pixels the exponents begin at byte 48. */
    CHECK(remap_hdr(0, 8, 8, probeHdr, panoHdr) == 8 && panoHdr[0] == 128 && panoHdr[16 * 3] == 129);
    float lo, hi, mean, range[2];
    CHECK(hdrMinMaxNew(8, 8, probeHdr, &lo, &hi, &mean) == 8 && hi == 256.0f && mean == 256.0f);
    static int h32[65536];
    range[0] = 1.0f;
    range[1] = 256.0f;
    /* The pixels sit exactly on the upper end of the range, so rounding may put them in either of
       the last two bins; only the sum is fixed. */
    CHECK(getHisto32(8, 8, probeHdr, range, h32) == 8 && h32[65534] + h32[65535] == 64);
    float info[10] = {0.3f, 100.0f};
    CHECK(hist32info(range, 32, h32, info) == 64 && info[8] == 64.0f);
    float t[256];
    exp_lut(t, -8);
    unsigned char loupe[4 * 4 * 3], rep[8 * 8 * 3];
    CHECK(hdr_display(8, 8, 32, 4, 4, 4, 4, t, probeHdr, loupe) == 3 && t[1] > 0.0f);
    CHECK(rgbe_rep(8, 8, 24, probeHdr, rep, 128.0f) == 8 && rep[0] == 255);
    int hc[3][256], hl[256], h16[512];
    /* These arrays are on the stack and the checks expect exact counts, so they must start at
       zero. */
    memset(hc, 0, sizeof hc);
    memset(hl, 0, sizeof hl);
    memset(h16, 0, sizeof h16);
    histcolors(8, 8, 24, 3, 8, probe, hc[0], hc[1], hc[2]);
    CHECK(hc[0][77] == 64);
    CHECK(histlum(8, 8, 24, 3, 8, probe, hl) == 8 && hl[77] == 64);
    const uint16_t white16[3] = {65535, 65535, 65535};
    float mm[2];
    /* 512 bins over 16 bits are 128 values wide: 65535 / 128 gives bin 511. */
    CHECK(hist16(1, 1, 3, 3, white16, mm, h16) == 1 && h16[511] == 1 && mm[1] == 65535.0f);
    int over[1];
    CHECK(test_overexposureLevel(1, 8, 8, 3, 8, probe, over) == 1 && over[0] == 0);
  }

  /* Fusion entry, the local pass's parts, the classic blends and the smoothing. */
  {
    enum { EW = 16, EH = 12, EN = EW * EH * 3 };
    static unsigned char set[3 * EN], res[2 * 3 * 400], out[EN * 2], mask[2 * EW * EH];
    static unsigned char plane[EW * EH], smooth[EW * EH];
    float ep[60] = {0}, range[151];
    dim_param_struct ed;
    optim_param_struct eo;
    size_t len = 0;
    int i, fixed[3] = {-1, -1, -1}, tile[4] = {0, EW, 0, EH}, info[6] = {EW, EH, 0, 0, 0, 0};
    int x0, y0, x1, y1;
    memset(&ed, 0, sizeof ed);
    memset(&eo, 0, sizeof eo);
    ed.wImage = EW, ed.hImage = EH, ed.spp = 3, ed.bpsIn = 8, ed.bpsOut = 8, ed.rowOut = EW * 3;
    eo.nbProc = 2;
    /* The first test guards the size of res, which has room for 400 pixels of three 2-byte
       channels. For 4 x 4 the length is 16 + 4 = 20, so the pyramid ends at 2 x 2. */
    CHECK(pyram_len(EW, EH) <= 400 && pyram_len(4, 4) == 20);
    CHECK(mem4fusion(1, 3, ed, 16, 16, &len) == 1 && len > 0 && mem4fusion(0, 3, ed, 16, 16, &len) == -1);
    /* Three exposures around 40, 120 and 200, each with a ripple of 0 to 6. */
    for (i = 0; i < 3 * EN; ++i) set[i] = (unsigned char)(40 + (i / EN) * 80 + i % 7);
    CHECK(vl_fusion5(eo, NULL, ep, NULL, 3, ed, 16, 16, 0, 0.0f, NULL, NULL, set, fixed, NULL, 0, res) == EN);
    ed.bpsIn = 32;
    CHECK(vl_fusion(eo, NULL, ep, NULL, 3, ed, 16, 16, 0, 0.0f, NULL, set, fixed, NULL, 0, res) == -2);
    /* ed is reused by the calls below, so the refused depth of 32 must be taken back. */
    ed.bpsIn = 8;
    ep[9] = 1;
    /* Filled again so that the second run starts from the same pixels even if the first changed
       its input. */
    for (i = 0; i < 3 * EN; ++i) set[i] = (unsigned char)(40 + (i / EN) * 80 + i % 7);
    CHECK(vl_fusion5(eo, NULL, ep, NULL, 3, ed, 16, 16, 0, 0.0f, NULL, NULL, set, fixed, NULL, 0, res) == EH);
    CHECK(ep[10] == 5.625f && ep[18] == 1.0f);
    CHECK(vl_fusion_local(1, NULL, ep, set, NULL, NULL, ed, eo, NULL, 0, NULL, res) == -1);
    {
      int s[4] = {0, 85, 170, 255};
      long long off[4][2] = {{0, 0}, {0, 0}, {0, 0}, {0, 0}};
      static short sampled[EN], lvl[EN];
      CHECK(fusion_process_sampled_level_orig(EW, EH, 0, EH, 0, ep, ed, 0, set, s, &off[0][0], sampled, lvl) == EH);
      CHECK(fusion_process_sampled_level(EW, EH, 0, ep, 0, set, ed, eo, s, &off[0][0], sampled, lvl) == EH);
    }
    CHECK(moyenne(1, ep, NULL, 3, set, out, ed) == EH);
    CHECK(hsauto(3, EW, EH, EW * 3, 0, 8, 8, 3, mask, set, out) == EH);
    CHECK(vl_combi_2images(3, 0, 2, EW, EH, EW * 3, 0, 8, 8, 3, set, out) == EH);
    ep[2] = 3;
    CHECK(vl_combi_intensive(2, ep, NULL, 3, 0, set, ed, out) == EH);
    /* The table is indexed from 0 to 150, hence 151 entries for the 150 passed on. */
    range[0] = 1.0f;
    for (i = 1; i <= 150; ++i) range[i] = 0.5f;
    memset(plane, 9, sizeof plane);
    CHECK(vl_smoothing(4, 2, 150, EW, EH, range, plane, smooth) >= 0 && smooth[5] == 9);
    CHECK(vl_smooth_tile(2, 150, tile, info, EW, EH, range, plane, smooth, plane, smooth) == EH);
    get_tile_coordinates(100, 100, 40, 40, 3, 3, 5, 1, 0, &x0, &y0, &x1, &y1);
    /* Tile column 1, row 0, grown by 5 on each side: x from 40 - 5 to 80 + 5, y from -5, held at
       0, to 40 + 5. */
    CHECK(x0 == 35 && x1 == 85 && y0 == 0 && y1 == 45);
    {
      const float rgb[3] = {0.2f, 0.4f, 0.6f};
      float hsl[3], back[3];
      CHECK(rgb_to_hsl(rgb, hsl) == 1 && hsl_to_rgb(hsl, back) == 1 && fabsf(back[2] - 0.6f) < 1e-4f);
      CHECK(hue_to_rgb(0.0f, 1.0f, 0.4f) == 1.0f);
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
    /* Each level may lose one step to rounding, 100 to 99 to 98. The difference image is centred
       on 128, so a drop of 0 or 1 gives at least 128. Collecting the result in lowered yields one
       message instead of one per byte. */
    for (i = 0; i < BN; ++i) lowered &= (l1[i] == 99 || l1[i] == 100) && l2[i] >= 98 && d1[i] >= 128 && last[i] == l2[i];
    CHECK(lowered);
    /* With no levels asked for, the last image is a plain copy of the input. */
    CHECK(pin_bilateral(2, 0, 7.0f, 5.0f, 0.2f, 0.2f, 0, BW, BH, 3, 8, flat, 0, 0, NULL, NULL, NULL, NULL, NULL, NULL,
                        last) == 1 && memcmp(last, flat, BN) == 0);
    CHECK(pin_bilateral(2, 1, 7.0f, 5.0f, 0.2f, 0.2f, 0, BW, BH, 3, 32, flat, 0, 0, NULL, NULL, NULL, NULL, NULL, tower,
                        NULL) == -1);
    CHECK(pin_smooth_color(2, BW, BH, BW * 3, 3, 8, flat, out) == 0 && out[BN / 2] >= 99);
    CHECK(pin_smooth(flat, BW, BH, 3, 8, out) == BH && memcmp(out, flat, BN) == 0);
    /* The buffer must be writable for mkdtemp and leave room for the file name added next: 31 + 12
       characters and the closing zero fit in 64. */
    snprintf(jpg, sizeof jpg, "%s", "/tmp/vantelo-outside-jpg-XXXXXX");
    CHECK(mkdtemp(jpg) != NULL);
    strcat(jpg, "/inspect.jpg");
    CHECK(pin_save(jpg, BW, BH, 3, 8, flat) > 0 && access(jpg, F_OK) == 0);
    /* Without this removal the next check could not tell that dbgSaveTestImage leaves no file
       behind. */
    remove(jpg);
    CHECK(pin_dbg_save(jpg, BW, BH, 3, 8, flat) == 0 && access(jpg, F_OK) != 0);
    *strrchr(jpg, '/') = 0;
    /* The last slash is now a zero, so jpg names the folder again. */
    rmdir(jpg);

    CHECK(pin_init(rp) == 0 && rp[0] == 15.0f && rp[8] == 10.0f);
    /* The second photo is the first one darkened by 60 throughout. */
    for (i = 0; i < BN; ++i) pair[i] = (unsigned char)(60 + i % 90), pair[BN + i] = (unsigned char)(i % 90);
    rp[7] = 0;
    rp[1] = 0;
    CHECK(pin_fusion2(op, rp, 1, BW, BH, BW, BH, BW * 3, 0, 3, 8, 8, 8, NULL, pair, NULL, out, go_on) == 2);
    rp[7] = 1;
    CHECK(pin_fusion2(op, rp, 3, BW, BH, BW, BH, BW * 3, 0, 3, 8, 8, 8, pair, pair, NULL, out, NULL) == -1001);
    rp[7] = 0;
    /* The call also writes to its parameter array: rp[7] goes in as 0 and comes back as 1. */
    CHECK(pin_combi(op, rp, BW, BH, BW * 3, 0, 3, 8, 8, 8, pair, pair + BN, kept, NULL) == 4 && rp[7] == 1.0f);
    /* The fill value shows whether a stopped call touched the output; both ends must still be 7
       afterwards. */
    memset(out, 7, BN);
    CHECK(pin_loupe(op, rp, BW, BH, 2000, 1500, BW * 3, 0, 3, 8, 8, 8, pair, pair + BN, out, stop) == -1);
    CHECK(out[0] == 7 && out[BN - 1] == 7);
  }

  if (failures) fprintf(stderr, "outside_core.c: %d check(s) failed\n", failures);
  return failures ? 1 : 0;
}
