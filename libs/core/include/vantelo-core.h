/*
 * vantelo-core: core imaging library of Vantelo.
 *
 * Flat C interface: sizes, strides, sample counts and bit depths are separate ints, results
 * are int codes, nothing is thrown, and the caller owns every buffer it passes.
 *
 * Result codes: >= 0 success (often a count, 1, or a row count); -1 cannot open, bad argument
 * or cancelled; -2 bad format, unsupported depth, write failure or thread start failure;
 * -3 bad dimensions or magic, temporary-file read failure; -4 out of memory; -5 image too small
 * or unsupported depth pair.
 */
#ifndef VANTELO_CORE_H
#define VANTELO_CORE_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#if defined(VANTELO_BUILDING_LIBRARY)
#define VL_EXPORT __attribute__((visibility("default")))
#else
#define VL_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Shared types ------------------------------------------------------------------------ */

enum vl_result {
  VL_OK = 0,
  VL_ERR_ARG = -1,      /* cannot open, bad argument or cancelled */
  VL_ERR_FORMAT = -2,   /* bad format, unsupported depth, write or thread failure */
  VL_ERR_DIM = -3,      /* bad dimensions or magic, temporary-file read failure */
  VL_ERR_MEMORY = -4,   /* out of memory */
  VL_ERR_SMALL = -5     /* image too small or unsupported depth pair */
};

/* Progress of a long operation, 0..1; the callee sets *cancel non-zero to ask for a stop. */
typedef void (*ProgressCallback)(float fraction, int *cancel);

/* Geometry and depth of an image handed to a library (passed by value). Strides in samples. */
typedef struct dim_param_struct {
  int32_t wImage;
  int32_t hImage;
  int32_t spp;
  int32_t bpsIn;
  int32_t bpsOut;
  int32_t rowIn;
  int32_t rowOut;
  int32_t isBGR;
  int32_t colorPlanes;
  int32_t pluginPS;
} dim_param_struct;

/* Threading and out-of-core options (passed by value); the paths belong to the caller. */
typedef struct optim_param_struct {
  int32_t nbProc;
  int32_t readFromDisk;
  int32_t methodType;
  char *sourceFile;
  char *tempFile0;
  char *tempFile1;
  char *tempFile2;
  char *tempFile3;
  char *tempFile4;
  char *tempFile5;
} optim_param_struct;

/* ---- Library frame: progress, work division and utilities -------------------------------- */

/* 1 when there is no callback or the callee did not ask to stop, 0 when it did. */
VL_EXPORT int progress(ProgressCallback cb, float amount);

/* Cuts [start, end) into nThreads consecutive slices and runs fn once per slice on a copy of
 * templateRecord whose first four ints are (slice index, on-own-thread flag, slice start, slice
 * end); each slice on its own joinable thread, joined before return. nThreads <= 0 counts as 1
 * and more than 32 as 32. */
VL_EXPORT void DivideWork(int start, int end, int nThreads, void *(*fn)(void *),
                          void *templateRecord, size_t recordSize);

/* @@SECTION frame (utilities, byte order, buffers, files) */
/* Numeric helpers (pure). */
VL_EXPORT int plafond(int a, int b);                 /* the smaller of a and b */
VL_EXPORT int coupeh(int limit, float x);            /* trunc(x) when x < limit, else limit */
VL_EXPORT int lim8(int v);                           /* clamped to 0..255 */
VL_EXPORT int lim16(int64_t v);                      /* clamped to 0..65535 */
VL_EXPORT unsigned char lim8f(float v);              /* 0 for <= 0 or NaN, 255 for >= 255, else trunc */
VL_EXPORT unsigned char lim8int(int v);              /* clamped to 0..255 */
/* (v * 0.01)^power * 1000, truncated, plus 1 when the part cut off exceeds 0.5. */
VL_EXPORT int clipvar(int v, double power);
VL_EXPORT int fclipvar(float v, double power);
/* Corrects a pixel-count target until the bin where the running count of the channel's
 * 256-bin histogram first exceeds it lies in 15..235; gives up after a bounded number of
 * corrections and then returns the target unchanged. */
VL_EXPORT int verifPercentile(const int *histograms, int channel, int target);

/* Big-endian readers; no end-of-file test (the caller checks the stream). */
VL_EXPORT int fget4m(FILE *f);
VL_EXPORT int64_t fget8m(FILE *f);
VL_EXPORT int sget4(const unsigned char *p);

/* Byte copies between non-overlapping buffers; all return 1. */
VL_EXPORT int kxmemcpyint(void *dst, int dstOffset, const void *src, size_t srcOffset, size_t count);
VL_EXPORT int extractbuf(int index, size_t sliceLength, const void *src, void *dst); /* slice index of src -> dst */
VL_EXPORT int loadbuf(int index, size_t sliceLength, const void *src, void *dst);    /* src -> slice index of dst */

/* Files and folders: 0 success, -1 failure. vl_makefolder creates name inside path (mode 0775)
 * without touching the process's working directory. */
VL_EXPORT int vl_deletef(const char *path);
VL_EXPORT int vl_checkfolder(const char *path);
VL_EXPORT int vl_makefolder(const char *path, const char *name);

/* Scratch-file pair. save_buffer returns the byte count written (64-bit, so that blocks above
 * 2 GiB are not mistaken for failures) or -1; load_buffer returns 1 and stores the count in
 * *countOut only when exactly count bytes were read, else -1. */
VL_EXPORT int64_t save_buffer(const char *path, const void *data, size_t count);
VL_EXPORT int load_buffer(const char *path, void *dst, size_t count, size_t *countOut);
/* @@END frame */

/* @@SECTION radiance (Radiance RGBE reading and writing, exp_lut) */
/* 1 when the header line (length len to examine) is the blank line that ends the header. */
VL_EXPORT int rgbe_end_of_header(const char *line, int len);
/* Header of a Radiance file: imageInfos[0] width, [1] height, [2] file size (saturated at
 * INT_MAX), [6] = 32 when a full PRIMARIES= line is present; primaries[8] out. Returns the
 * number of header lines; -1 cannot open or seek, -2 no resolution line, -3 width or height not
 * positive, or more pixels than the file can hold (so width * height * 4 is safe to allocate). */
VL_EXPORT int rgbe_dim(const char *path, float *primaries, int *imageInfos);
/* Camera keys of the header into exifBuf ([7] = -1 first; texts zero-terminated). Returns the
 * number of header lines, -1 cannot open or no resolution line. */
VL_EXPORT int extract_rgbe_exif(const char *path, int *exifBuf);
/* Pixels into a row-planar RGBE buffer of width * height * 4 bytes. Returns height; -1 cannot
 * open or truncated, -2 a run-length row states another width, -4 out of memory, -200 the file
 * has another size, -201 bad row marker, -202 bad run or literal length. */
VL_EXPORT int vl_io_read_rgbe(int width, int height, const char *path, unsigned char *out);
VL_EXPORT int decomp2(const char *path, int *dims, unsigned char *out); /* dims: width, height */
/* Point-sampled preview of pw * ph pixels; height + 1 when all preview rows were filled, height
 * when the file ran out first; the error codes of vl_io_read_rgbe (silent). */
VL_EXPORT int vl_io_read_preview_rgbe(int width, int height, int pw, int ph, const char *path,
                                      unsigned char *out);
/* lut[i] = 2^(i - 128 + adj), i = 0..255; returns 256. adj -8 decodes mantissa * lut[e]. */
VL_EXPORT int exp_lut(float *lut, int adj);
VL_EXPORT int exp_lut_old(float *lut); /* lut[e] = 2^(e - 136) */
/* Whole image with camera keys from exifBuf; primaries are not written. Returns height; -1 bad
 * argument, cannot create or a write failed, -2 a flat row could not be written, -4 no memory. */
VL_EXPORT int vl_io_rgbe_write(const char *path, int width, int height, const int *exifBuf,
                               const float *primaries, const char *profileName,
                               const unsigned char *image);
/* One strip of rows: strip 0 creates the file with its header, later strips append. Returns the
 * rows written; the codes of vl_io_rgbe_write. */
VL_EXPORT int vl_write_strip_rgbe(const char *path, int stripIndex, int stripRows, int width,
                                  int height, const float *primaries, const unsigned char *rows);
/* @@END radiance */

/* @@SECTION exposure (exposure values, bracket ordering, HDR merge, ghost detection) */

/* Exposure factor: one positive float per bracket, proportional to the light it received (only
 * ratios matter). Brightness code: one int per bracket on one ascending scale, 0..256 for dark
 * brackets (95th-percentile bin), 1280..64512 for normal ones (median bin x 256) and
 * 65536..65792 for overexposed ones (65536 + 17th-percentile bin). */

/* Exposure factors from metadata records of 7 floats each (time num/den, f-number num/den,
 * EV in thousandths, ISO, camera code); the factors overwrite the first count floats. A record
 * with a time denominator of 0 and a non-zero numerator gets factor 0 (no usable exposure).
 * Returns 1. */
VL_EXPORT int get_ev(int count, float *records);

/* Exposure factors (mode 0) or whole-stop EVs in rank order (other modes; codes then receive the
 * bracket index of each rank) from brightness codes. spacing > 0 imposes that EV step; any other
 * value estimates the steps from the codes (codes <= 0 are rewritten as 1). Returns count, or 0
 * when count < 1. */
VL_EXPORT int guess_ev(int mode, int count, int *codes, float *ev, float spacing);

/* Brightness code of every bracket of a set (count images back to back, rowStride samples per
 * row, 8-bit or native 16-bit samples). Returns half the pixel count of one image. */
VL_EXPORT int mediane_images(int count, int width, int height, int rowStride, int spp, int bps,
                             const unsigned char *data, int *codes);

/* Bracket indices ordered from the smallest value to the largest; ties end in descending index
 * order. Returns count (0 when count <= 0). */
VL_EXPORT int fClassementCroissant(int count, const float *values, int *order);

/* Brightness codes (no overexposed range) and bracket indices from the brightest to the darkest.
 * Returns count, 0 when count <= 0, -4 when codes is null or memory runs out. */
VL_EXPORT int classementImages(int count, int width, int height, int spp, int bps,
                               const unsigned char *data, int *codes, int *order);

/* Per bracket, the number of pixels whose three colour samples all exceed 250 (8-bit) or 64000
 * (16-bit). Returns count (0 when count < 1). */
VL_EXPORT int overexposureLevel(int count, int width, int height, int spp, int bps,
                                const unsigned char *data, int *counts);

/* Clears in setValues the exposure time, f-number and ISO where bracketValues differs (both are
 * exifBuf arrays). Returns 1. */
VL_EXPORT int constant_exif(int *setValues, const int *bracketValues);

/* Alternative exposure-slope table over 65536 entries (entries above 65280 are left alone).
 * Returns 13. */
VL_EXPORT int rempliPenteExposition(float *table);

/* Earlier form of guess_ev kept for compatibility: no rewriting or clamping of the codes, EVs
 * unrounded, trace lines on the standard output. */
VL_EXPORT int new_bad_guess_ev(int mode, int count, int *codes, float *ev, float spacing);

/* Merges count brackets (8 or 16 bits, width x height x spp samples each, back to back) into one
 * row-planar RGBE image of width x height x 4 bytes. curve (2^bps floats) receives the response
 * curve (gamma curve[0] when curveMode is 1, else 2.2). evSpacing > -0.5 with two or more
 * brackets estimates the exposure factors and writes them into ev; otherwise ev is used as given.
 * stats receives the smallest positive, the largest and the mean luminance, each x 256. Unless
 * outlierMode is 2, black and saturated pixels become grey pixels of the minimum and maximum.
 * Returns height; 0 for height 0; -1 for a bad argument (count < 1, a factor that is not a
 * positive finite number, a gamma that is not positive, null buffers); -2 for a depth other than
 * 8 or 16; -4 when memory runs out. */
VL_EXPORT int vl_hdr_merge(ProgressCallback callback, int outlierMode, int count, int width,
                           int height, int spp, float evSpacing, int bps, int curveMode,
                           float *curve, float *ev, const unsigned char *brackets, float *stats,
                           unsigned char *out);

/* Gamma of the first rTRC/gTRC/bTRC curve of an ICC profile. Returns the tag position + 1 when
 * found (gamma 2.2 unless the curve is a single 8.8 gamma); length - 12 (at least 0) with gamma
 * 2.2 when no tag is found; when the profile's size field differs from length, its negation (or
 * itself when <= 0), gamma untouched. */
VL_EXPORT int trc_from_profile(const unsigned char *profile, int length, float *gamma);

/* table[i] = scale * i^(exponent / 1000) for i = 1..255, table[0] = table[1]. Returns 256. */
VL_EXPORT int gen_courbe(int exponent, float *table, float scale);

/* Mean sample value on a sparse grid of about 50 x 50 points (high bytes of 16-bit samples). */
VL_EXPORT int moy_image(int width, int height, int rowStride, int spp, int bps,
                        const unsigned char *image);

/* Index of the middle bracket by level (levels strictly between 0 and 255 count). */
VL_EXPORT int mid_im(int count, const int *levels);

/* Estimates the exponent of a power-law response from a bracketed set; fills some of the 256
 * entries of curve. Returns the exponent x 1000, or -1 when too few grid points qualify. */
VL_EXPORT int calc_courbe(int count, int width, int height, int bps, int spp, const float *ev,
                          const unsigned char *brackets, float *curve);

/* ORs a one-bit-per-pixel ghost mask (pixel n at bit 0x80 >> (n % 8) of byte n / 8; the buffer
 * holds ceil(width x height / 8) bytes) into mask. params[0] is the detection level. evSpacing
 * > -0.5 estimates the exposure factors and writes them into ev. orderFlag 0: RGB, else BGR.
 * Returns 8 x ceil(width x height / 8); -1 for a bad argument (a factor that is not a positive
 * finite number, null buffers, a size that does not fit); -2 for a depth other than 8 or 16;
 * -4 when memory runs out. */
VL_EXPORT int vl_ghost_detect(const float *params, int count, int width, int height, int spp,
                              int bps, float evSpacing, int orderFlag, float *ev,
                              const unsigned char *brackets, unsigned char *mask);

/* One reduce step of a Gaussian pyramid held in pyram (8-bit, 16-bit or float elements, spp0
 * interleaved samples per pixel; offsets in elements). is360 wraps rows around. expLUT is not
 * used. Returns max(1, hFine / 2), or 0 for another depth or inconsistent sizes. */
VL_EXPORT int deghost21a(int wFine, int hFine, int wCoarse, int hCoarse, int spp0,
                         int bitDepthFusion, int is360, int initFine, int initCoarse,
                         const float *expLUT, unsigned char *pyram);

/* Builds rangMax reduced levels of the single-channel iMax (width) x jMax (height) plane at the
 * start of pyram, each level directly after the previous one. Returns rangMax (0 when <= 0). */
VL_EXPORT int deghost21(int rangMax, int iMax, int jMax, int bitDepthPoids, int is360,
                        unsigned char *pyram);

/* One expand step of an 8-bit single-channel pyramid: coarse (ceil(wFine/2) x ceil(hFine/2))
 * into fine. Returns hFine. */
VL_EXPORT int deghost22b(int wFine, int hFine, int wCoarse, int hCoarse, int is360,
                         const unsigned char *coarse, unsigned char *fine);

/* @@END exposure */

/* @@SECTION colour (Mersenne twister, kelvin2XYZ, HSL) */
/* Mersenne-twister state, owned by the caller (one per thread). */
typedef uint32_t mt_rand_int_t;
typedef struct mt_rand_data {
  int32_t mt_index;          /* byte offset of the next word; 2496 = used up */
  mt_rand_int_t mt_buffer[624];
} mt_rand_data;
VL_EXPORT void mt_init(mt_rand_data *state);                /* words 0..623 = index, no seed */
VL_EXPORT mt_rand_int_t mt_random(mt_rand_data *state);     /* next untempered state word */

/* XYZ (Y = 1) of the daylight chromaticity of a temperature in kelvin. */
VL_EXPORT void kelvin2XYZ(int kelvin, float *xyz);
/* RGB <-> HSL; hue, saturation, lightness in 0..1; rgb2hsl/hsl2rgb scale RGB by maximum. */
VL_EXPORT int rgb2hsl_norm(const float *rgb, float *hsl);
VL_EXPORT void rgb2hsl(int maximum, const float *rgb, float *hsl);
VL_EXPORT float hue2rgb(float m1, float m2, float h);
VL_EXPORT void hsl2rgb(int maximum, const float *hsl, float *rgb);
/* @@END colour */

/* @@SECTION buffers (conversion, copying, resampling, pyramids, rotation, cropping) */
/* @@END buffers */

/* @@SECTION files (PSD, float TIFF, BMP) */
/* @@END files */

#ifdef __cplusplus
}
#endif

#endif /* VANTELO_CORE_H */
