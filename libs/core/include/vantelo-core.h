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
