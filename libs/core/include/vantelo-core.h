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

/* deghost21a and deghost21 under the names the exposure fusion knows them by: the same
 * functions (same addresses), not copies. */
VL_EXPORT int fusion21a(int wFine, int hFine, int wCoarse, int hCoarse, int spp0,
                        int bitDepthFusion, int is360, int initFine, int initCoarse,
                        const float *expLUT, unsigned char *pyram);
VL_EXPORT int fusion21(int rangMax, int iMax, int jMax, int bitDepthPoids, int is360,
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
/* Unless noted, pixel routines return the number of rows processed (the height), 0 for a
 * height of 0 or less, and never check buffer sizes: the caller guarantees that every row it
 * names lies inside its buffer. "Handled samples" of a pixel are 0, (spp - 1) / 2 and spp - 1
 * (every sample for 1..3 samples per pixel); samples outside them are not written. */

/* 16-bit to 8-bit: each output byte is the high byte of its 16-bit sample (no rounding). The
 * 16-bit sources are 16-bit samples in host byte order, passed as 16-bit or byte buffers. */
VL_EXPORT int from16to8(int width, int height, int spp, int rowBytes, void *buffer); /* in place */
VL_EXPORT int from16to8copy(int width, int height, int unused, int rowBytes, const void *src,
                            unsigned char *dst);
/* Image into slot `slot` of a packed 8-bit bracketed-set buffer; source stride in samples. */
VL_EXPORT int load16to8(int slot, int width, int height, int srcStride, int spp, const void *src,
                        unsigned char *set);
VL_EXPORT int generateOriginalFrom16Bit(int width, int height, int srcStride, int dstStrideBytes,
                                        int spp, const void *src, unsigned char *dst);

/* Row copies. copyImageRows: strides in bytes. copyAndConvertImageRows: strides in samples;
 * swap 0 copies min(srcStride, dstStride) samples per row and returns 0; swap != 0 needs 3
 * samples of 8 or 16 bits (else -1, nothing written) and exchanges samples 0 and 2. */
VL_EXPORT int copyImageRows(int height, int bytesPerRow, int srcStrideBytes, int dstStrideBytes,
                            const void *src, void *dst);
VL_EXPORT int copyAndConvertImageRows(int width, int height, int srcStride, int dstStride, int spp,
                                      int bps, int swap, const void *src, void *dst);
/* Image into slot `slot` of a packed bracketed-set buffer of the same depth. */
VL_EXPORT int loadrows(int slot, int width, int height, int srcStride, int spp, int bps,
                       const void *src, void *set);
/* Packed rows of rowLength samples spread to rows of `stride` samples, padding zeroed; src may
 * be dst. Returns 0 (nothing touched) when rowLength equals stride. */
VL_EXPORT int fillRowStride(int unused1, int height, int unused2, int bps, int rowLength,
                            int stride, const void *src, void *dst);
/* Exchanges samples 0 and 2 of every pixel (spp >= 3, 8 or 16 bits; else 0, nothing changed).
 * Rows start every max(stride, width * spp) samples. */
VL_EXPORT int bgr2rgb(int width, int height, int stride, int spp, int bps, void *buffer);

/* Row-planar RGBE to 8-bit display bytes (blue, green, red): 256 * (mantissa * scale *
 * lut[e])^exponent, limited to 0..255; exponent byte 0 gives black. */
VL_EXPORT int applyGammaToHDR(int width, int height, const float *lut, int padBytes,
                              const unsigned char *rgbe, unsigned char *out);
VL_EXPORT int getTonemappedRep(int width, int height, const float *lut, const unsigned char *rgbe,
                               unsigned char *out, float scale);
VL_EXPORT int generateOriginalFromHDR(int width, int height, int dstStrideBytes, int unused,
                                      const float *lut, const unsigned char *rgbe, float exponent,
                                      float unused2, float scale, unsigned char *out);

/* Decodes pixel `col` of a row-planar RGBE row into rgb[3] (mantissa * lut[e]; black for e 0);
 * returns the exponent byte. */
VL_EXPORT int rgbe2float(const unsigned char *row, const float *lut, uint64_t offGreen,
                         uint64_t offBlue, uint64_t offExp, uint64_t col, float *rgb);

/* Bilinear resize (no half-pixel offset; last column and row repeat their neighbours). Depth
 * codes: 8, 16 (16-bit, or 8-bit output when the destination's first byte is 168 on entry),
 * 32 (row-planar RGBE), 323 (interleaved float to RGBE), 3232 (float). Strides in samples of
 * each side; RGBE rows are 4 * width bytes. Returns dstHeight - 1; 0 unsupported depth code;
 * -1 a size below 1; -4 out of memory. */
VL_EXPORT int vl_downsample(int srcWidth, int srcHeight, int srcStride, int dstWidth,
                            int dstHeight, int dstStride, int spp, int depth, const void *src,
                            void *dst);
/* Nearest-sample resize. depth 8 (8 to 8), 16 (16 to 8-bit high bytes), 1 (bit masks; bits
 * only set). Strides in samples, raised to width * spp. Returns dstHeight; -1 another depth. */
VL_EXPORT int downsample_decimate(int srcWidth, int srcHeight, int dstWidth, int dstHeight,
                                  int srcSpp, int dstSpp, int depth, int unused, int srcStride,
                                  int dstStride, const void *src, void *dst);
/* Scaled nearest sample to 8-bit rows (dstStrideBytes apart; padding untouched); depth 8 or 16. */
VL_EXPORT void zoom2(int unused, int srcHeight, int srcStride, int dstWidth, int dstHeight,
                     int dstStrideBytes, float scale, int spp, int depth, const void *src,
                     unsigned char *dst);
/* As zoom2; with depth 8 and matrix[0] > 0 every blue-green-red pixel passes through the
 * row-major RGB matrix. Returns dstHeight (0 for another depth). */
VL_EXPORT int zoom_cm(int unused, int srcHeight, int srcStride, int dstWidth, int dstHeight,
                      int dstStrideBytes, float scale, int spp, int depth, const float *matrix,
                      const void *src, unsigned char *dst);
/* 8-bit nearest-sample resize of samples 0, 1, 2 (0 only for one sample); strides in bytes. */
VL_EXPORT int retaille(int srcWidth, int srcHeight, int srcStrideBytes, int dstWidth,
                       int dstHeight, int dstStrideBytes, int spp, const unsigned char *src,
                       unsigned char *dst);
/* Every 2^k-th pixel when the destination is the source halved (rounding up) k times. depth 1,
 * 8, 16 (8-bit high bytes when to8 != 0) or 32 (RGBE). Packed destination rows. Returns the
 * rows written; -1 a size below 5; -5 not a halving; 0 another depth. */
VL_EXPORT int extract_basepreview(int depth, int srcWidth, int srcHeight, int spp, int srcStride,
                                  int dstWidth, int dstHeight, int to8, const void *src,
                                  void *unused, void *dst);

/* Pyramids: levels back to back in one buffer, level k + 1 of ceil(w/2) x ceil(h/2) pixels.
 * pyram_len2 = trunc(1.5 * width * height + 0.5) elements per sample; it is less than a full
 * pyramid down to 1 x 1 for small or thin images (5 x 5 needs 39, gets 38): a builder must
 * size its buffer by the exact sum of its levels, or stop at the levels that fit. */
VL_EXPORT uint64_t pyram_len2(int width, int height);
/* Reduce (3x3 binomial, edge replication) from sample offset srcOff to dstOff of one buffer;
 * spp 1..3; returns the destination rows before an odd source's last row (at least 1). */
VL_EXPORT int vl_short_downsample(int srcWidth, int srcHeight, int dstWidth, int dstHeight,
                                  int spp, int border, size_t srcOff, size_t dstOff,
                                  int16_t *buffer);
VL_EXPORT int vl_uchar_downsample(int srcWidth, int srcHeight, int dstWidth, int dstHeight,
                                  int spp, int border, size_t srcOff, size_t dstOff,
                                  unsigned char *buffer);
/* Expand the small level into the big one (upsample) or subtract it in place (diff, wrapping).
 * spp 1 or 3, else -1 and nothing touched; returns bigHeight (0 when it is 0). */
VL_EXPORT int vl_short_diff(int bigWidth, int bigHeight, int smallWidth, int smallHeight, int spp,
                            int border, const int16_t *small, int16_t *big);
VL_EXPORT int vl_short_upsample(int bigWidth, int bigHeight, int smallWidth, int smallHeight,
                                int spp, int border, const int16_t *small, int16_t *big);
VL_EXPORT int vl_uchar_diff(int bigWidth, int bigHeight, int smallWidth, int smallHeight, int spp,
                            int border, const unsigned char *small, unsigned char *big);
VL_EXPORT int vl_uchar_upsample(int bigWidth, int bigHeight, int smallWidth, int smallHeight,
                                int spp, int border, const unsigned char *small,
                                unsigned char *big);
/* Separable Gaussian blur of one 8-bit plane (exp(-2 t^2), t = (i - r) / r), renormalised at the
 * borders; a radius below 1 copies the plane. Returns height; -4 no memory; -2 bps not 8. */
VL_EXPORT int vl_downtower(int radius, int width, int height, int step, int bps, int unused,
                           const unsigned char *src, unsigned char *dst);

/* Quarter turns (90 clockwise; 270 or -90 counter-clockwise) into a different buffer.
 * vl_rotate: packed rows, depth 8, 16 or 32 (row-planar RGBE); returns width; -1 another angle
 * or depth (nothing written). rot_ldr: strides in samples, copies samples 0, 1, 2 (0 alone for
 * one sample); 0 another depth. rot_hdr: row-planar RGBE. Both -1 for another angle. */
VL_EXPORT int vl_rotate(int angle, int width, int height, int spp, int depth, const void *src,
                        void *dst);
VL_EXPORT int rot_ldr(int angle, int depth, int width, int height, int srcStride, int spp,
                      int dstStride, const void *src, void *dst);
VL_EXPORT int rot_hdr(int angle, int width, int height, const unsigned char *src,
                      unsigned char *dst);
/* Crops: a negative left or top counts as 0; strides in samples; returns cropHeight. */
VL_EXPORT int crop_ldr(int depth, int srcStride, int cropWidth, int cropHeight, int dstStride,
                       int spp, int left, int top, const void *src, void *dst);
VL_EXPORT int crop_hdr(int srcWidth, int cropWidth, int cropHeight, int left, int top,
                       const unsigned char *src, unsigned char *dst);
/* Crop of one image (depth 1, 8, 16, 32; packed destination; returns cropHeight) or of every
 * image of a bracketed set (nImages >= 2; packed 8-bit crops back to back; returns top +
 * cropHeight). -1 a size below 5; -2 the rectangle is not inside the source. */
VL_EXPORT int extract_crop(int nImages, int srcWidth, int srcHeight, int spp, int srcStride,
                           int depth, int cropWidth, int cropHeight, int left, int top,
                           const void *src, void *dst);
/* @@END buffers */

/* @@SECTION files (PSD, float TIFF, BMP) */
/* PSD and large documents (PSB, version 2), RGB, 8/16/32 bits. getPsdInfo: imageInfos [0]
 * width, [1] height, [2] depth in bits, [3] channels, [4]/[5] resolution, [6] ICC profile
 * length, [7] offset of the layer section (also the result), [8] offset of the EXIF data, [10]
 * = 64 for a large document (a version-1 file leaves [10] as it was). -1 cannot open, -2 not a
 * PSD or a malformed or truncated one (including one too short for the pixels it declares), -3
 * fewer than 3 channels or not RGB. */
VL_EXPORT int getPsdInfo(const char *path, int *imageInfos);
/* Copies the ICC profile (imageInfos[6] bytes) into buffer; returns its size, 0 when there is
 * none; the codes of getPsdInfo. */
VL_EXPORT int psd_profile(const char *path, unsigned char *buffer);
/* Pixels: 8/16-bit as interleaved RGB (order > 0) or BGR (order <= 0) rows of rowLength
 * samples; 32-bit as row-planar RGBE. imageInfos[10] = 64 reads the lengths of a large
 * document (8-byte layer section length, 4-byte row counts). Returns height; -1 unsupported depth, cannot open, seek or
 * read; -2 compressed 32-bit data or a malformed file; -3 run-length data unreadable; -4 no
 * memory. */
VL_EXPORT int load_psd(int order, const char *path, const int *imageInfos, int rowLength,
                       void *out);
VL_EXPORT float morder2float(const unsigned char *p); /* big-endian IEEE single */
/* Next 4 bytes of f as a float; byteOrder 0x4949 ("II") little-endian, else big-endian. */
VL_EXPORT float readfloat(int byteOrder, FILE *f);
/* Float TIFF (little-endian) directory into imageInfos (zeroed by the caller; first value
 * wins): [0] width, [1] height, [2] bits, [3] samples, [4] dpi, [5] strip offset, [6] ICC
 * length, [7] rows per strip, [8] strip bytes, [9] planar, [10] orientation, [11] compression,
 * [12] sample format. Returns 2; -1 cannot open; -2 not "II"/"MM"; -3 not 42 little-endian. */
VL_EXPORT int getTiffInfo(const char *path, int *imageInfos);
/* Pixels of a one-strip uncompressed 32-bit float TIFF into row-planar RGBE, with luminance
 * minimum, maximum and mean (x 256). Returns 1; -1 cannot open; -2 a layout it cannot read or
 * truncated data; -3 width or height not positive. */
VL_EXPORT int fp2rgbe(const char *path, const int *imageInfos, float *minOut, float *maxOut,
                      float *meanOut, unsigned char *rgbe);
/* Row-planar RGBE to a 32-bit float RGB TIFF (normalise != 0: luminance range mapped to 0..1).
 * Returns height; -2 cannot create or write (no file is left); -3 a size the format cannot hold. */
VL_EXPORT int fp_save(const char *path, int width, int height, int normalise,
                      const unsigned char *rgbe);
/* BMP size: returns 8 with [0] width, [1] height, [2] samples (3 or 1); -1 cannot open or read;
 * -2 not "BM"; -3 a bit count other than 24 or 8. */
VL_EXPORT int vlbmp_dim(const char *path, int *imageInfos);
VL_EXPORT int extract_profile(const char *name, unsigned char *buffer); /* always -2 */
/* @@END files */

/* @@SECTION fusion (exposure-fusion weight maps, Laplacian-pyramid blend and collapse) */
/* Photos: nPhotos interleaved w x h images of spp samples (8 or 16 bits) back to back, no row
 * padding; red, green and blue are samples 0, (spp - 1) / 2 and spp - 1. Weight maps: nPhotos
 * planes of w x h values of bitDepthPoids bits (8 or 16: integers; 32: floats 0..1). Ghost mask:
 * bit planes of w x h bits, bit b in byte b >> 3 under 128 >> (b & 7); indexFixedExpo[r] >= 0
 * names the photo that plane r forces (forcing is on only when entry 0 is >= 0 and a mask is
 * given). */

/* Per photo: percent of pixels of luminance below 16 and of 233 or more, pixels whose three
 * colour samples exceed 250 (8-bit) or 64000 (16-bit), brightness code (as mediane_images) and
 * the photo indices from the brightest to the darkest (ties: lower index first). Returns nPhotos;
 * -1 bad argument; -4 out of memory. */
VL_EXPORT int stats_order_photos(int nPhotos, int w, int h, int spp, int bps, const unsigned char *photos,
                                 int *darkShare, int *brightShare, int *saturated, int *brightnessKey,
                                 int *order);

/* Weight maps of the band of `rows` rows starting at image row firstRow of an image hFull rows
 * high: photos and weights point at the band's first row (planes stay w x hFull apart; mask bits
 * are counted from the top-left of the whole image). wellExposedTables: nPhotos tables of 256
 * (8-bit) or 65536 (16-bit) floats back to back; contrastTable: 65536 floats; photoFactors: one a
 * photo, 0 for none. With readFromDisk and a source file, each row of every photo is read into
 * rowBuffer (nPhotos rows of w x spp samples) instead of from photos. Returns rows; -1 bad
 * argument; -3 failed seek or short read; -4 out of memory. */
VL_EXPORT int adj1b_orig(int nPhotos, int w, int rows, int firstRow, int hFull, int spp, int bps,
                         int bitDepthPoids, const float *wellExposedTables, const float *contrastTable,
                         const float *photoFactors, int readFromDisk, FILE *source, void *rowBuffer,
                         const unsigned char *photos, const int *indexFixedExpo, const char *ghostMask,
                         unsigned char *weights);

/* Weight maps of all photos from params[0] (strength), [1] (blending point), [2] (shadows), on
 * nbProc row bands (clamped to 1..32; one band when the photos are read from the source file).
 * darkestIndex receives the darkest photo. Returns h when every band succeeded; -1 bad argument;
 * -2 unsupported depth; -3 read failure; -4 out of memory. */
VL_EXPORT int fusion1(int nbProc, const float *params, int nPhotos, int w, int h, int spp, int bpsIn,
                      int bitDepthPoids, int outputIsFloat, int readFromDisk, FILE *source, void *rowBuffer,
                      const unsigned char *photos, const int *indexFixedExpo, const char *ghostMask,
                      int *darkestIndex, unsigned char *weights);

/* Pyramids: level 0 is w x h, level n + 1 is ceil(w_n / 2) x ceil(h_n / 2), levels back to back,
 * spp samples a pixel (weight pyramids: 1). The 16-bit domain holds image values 0..32767; the
 * result pyramid's Laplacian levels 0..nLevels-1 start at 32767, its residual level at 0. */

/* Adds one level of one photo to the result: result += (fine - expansion of the coarse level)
 * x weight / 2^bitDepthPoids, clamped to 0..65535. Offsets in samples (image and result) and in
 * values (weights). With readRows the weights of each row are read from weightFile into
 * rowBuffer. Returns hFine; -1 bad argument; -3 failed seek or short read; -16 bitDepthFusion
 * other than 16. */
VL_EXPORT int fusion22et23(int wFine, int hFine, int wCoarse, int hCoarse, int spp, int bitDepthFusion,
                           int bitDepthPoids, int is360, int readRows, FILE *weightFile, void *rowBuffer,
                           int weightOffset, int fineOffset, int coarseOffset, const void *weightPyramid,
                           const uint16_t *imagePyramid, uint16_t *resultPyramid);

/* Blends one photo (level 0 of imagePyramid; its Gaussian levels are built here) into the result
 * pyramid with its weight pyramid, in memory or (weightPyramid null) read from weightFile.
 * Returns the residual samples blended; -1 no weights or bad sizes; -3 read failure; -16 from
 * the level step. */
VL_EXPORT int fusion22(int nLevels, int w, int h, int spp, int bpsOut, int bitDepthFusion, int bitDepthPoids,
                       int is360, const void *weightPyramid, FILE *weightFile, void *rowBuffer,
                       uint16_t *imagePyramid, void *resultPyramid);

/* One collapse level in place, with the detail boost k = params[8] x 0.2. Returns hFine; -1 bad
 * argument; -4 out of memory; -16 bitDepthFusion other than 16. */
VL_EXPORT int fusion31et32(const float *params, int wFine, int hFine, int wCoarse, int hCoarse, int spp,
                           int bitDepthFusion, int is360, int fineOffset, int coarseOffset,
                           uint16_t *resultPyramid);

/* Level 0 to 8- or 16-bit output with the colour step of params[3] (saturation), [4] and [5]
 * (white and black clip in percent, taken within 0..10), [6] (midtone). Rows rowOut samples
 * apart; isBGR puts red last. Returns h; 0 for another output depth (nothing written); -4 out of
 * memory. */
VL_EXPORT int fusion33(const float *params, int w, int h, int spp, int bpsOut, int bitDepthFusion, int rowOut,
                       int isBGR, const void *resultPyramid, unsigned char *output);

/* Collapses the result pyramid (per-level local-contrast gain from params[8], which is not
 * changed) and writes the output through fusion33. Returns w x h x spp; 0 when nLevels < 1
 * (nothing written); the first failure of a level step (-16 for a depth other than 16) or of the
 * output; -2 for an output depth other than 8 or 16. */
VL_EXPORT int fusion3(const float *params, int nLevels, int w, int h, int spp, int bpsOut, int bitDepthFusion,
                      int rowOut, int isBGR, int is360, uint16_t *resultPyramid, unsigned char *output);

/* Float HSL of the colour step, all values 0..1. */
VL_EXPORT int frgb2hsl(const float *rgb, float *hsl);
VL_EXPORT float fhue2rgb(float m1, float m2, float h);
VL_EXPORT int fhsl2rgb(const float *hsl, float *rgb);
/* ---- Fusion entry, local realistic pass, classic blends, tiled smoothing ---- */

/* Element count of one whole fusion pyramid of a w x h plane: the sum of its levels 0..n, n =
 * floor(log2(min(w, h))) - 1 (w x h when n <= 0). resImage of vl_fusion5 takes 2 x spp x
 * pyram_len(w, h) bytes (the output and, in realistic mode, the local pass's two 8-bit image
 * pyramids fit there). 0 for a size below 1. */
VL_EXPORT uint64_t pyram_len(int w, int h);

/* Scratch bytes vl_fusion5 can take from lenWork: mode 1 the pyramid fusion, mode 2 also the
 * local pass. Returns 1; -1 another mode or a null lenWork (nothing stored). */
VL_EXPORT int mem4fusion(int mode, int nPhotos, dim_param_struct dimParam, int bitDepthPoids, int bitDepthFusion,
                         size_t *lenWork);

/* Fuses nPhotos photos of imagesBuffer (8 or 16 bits, w x h x spp samples each, no padding; used
 * as scratch) into resImage (bpsOut 8 or 16, rows rowOut samples apart, isBGR puts red last).
 * params: 60 floats, [0] strength, [1] blending point, [2] shadows, [3] saturation, [4]/[5] white
 * and black clip, [6] midtone, [8] local contrast, [9] exactly 1: realistic mode (a local pass
 * over the fused image and a brightened copy of the darkest photo; needs spp 1 or 3 and room for
 * two 8-bit images in imagesBuffer; on success leaves [0] = 0, [2] = 0, [10] = 5.625, [18] = 1,
 * and nothing of params changes on failure). bitDepthFusion 16; bitDepthPoids 8, 16 or 32.
 * readFromDisk with sourceFile, tempFile1 and tempFile2 keeps photos, weight maps and weight
 * pyramids in those files (created, closed, not removed) when the set has at least three photos
 * or 16-bit samples. imagesBackup (2 x w x h x spp bytes or NULL) gets the start of imagesBuffer
 * back after a realistic pass. lenWork: bytes of resImage usable behind its first 2 x spp x
 * pyram_len2(w, h) bytes (0: scratch is allocated). nbProc is taken within 1..32. Returns w x h x
 * spp (0 when the shorter side is below 4: nothing written) or the local pass's result; -1 bad
 * argument; -2 a depth other than those (32-bit photos included) or a short temporary-file write;
 * -3 a temporary-file read failure; -4 out of memory; -5 no level for the local pass. */
VL_EXPORT int vl_fusion5(optim_param_struct optimParam, ProgressCallback callback, float *params,
                         unsigned char *localAdjustmentMap, int nPhotos, dim_param_struct dimParam, int bitDepthPoids,
                         int bitDepthFusion, int is360, float evSpacing, float *exposureTimes,
                         unsigned char *imagesBackup, unsigned char *imagesBuffer, int *indexFixedExpo, char *ghostMask,
                         size_t lenWork, unsigned char *resImage);
VL_EXPORT int vl_fusion(optim_param_struct optimParam, ProgressCallback callback, float *params,
                        unsigned char *localAdjustmentMap, int nPhotos, dim_param_struct dimParam, int bitDepthPoids,
                        int bitDepthFusion, int is360, float evSpacing, float *exposureTimes, unsigned char *imagesBuffer,
                        int *indexFixedExpo, char *ghostMask, size_t lenWork, unsigned char *resImage);

/* Local pass. images: two 8-bit images of w x h x spp (spp 1 or 3) back to back (image 0 the fused
 * image, image 1 the brightened darkest photo; both changed). Pyramids of this pass take
 * pyram_len(w, h) pixels each: two 15-bit weight pyramids, two 8-bit image pyramids (built in
 * `out`, which must hold 2 x spp x pyram_len(w, h) bytes and the output), sampled pyramids of
 * spp x pyram_len(w, h) signed 16-bit values. params [1] adjustment, [10] >= 0 sampling on, [14]
 * dynamic range, [16] exactly 1: weights from the ghost mask, [17] table set, [18] image driving
 * the interpolation. pyramidBuffer (spp x pyram_len2(w, h) zeroed 16-bit values) or NULL. Returns
 * h; -1 bad argument; -4 out of memory; -5 shorter side below 4; the failure of a weight or level
 * stage. */
VL_EXPORT int vl_fusion_local(int nImages, ProgressCallback callback, float *params, unsigned char *images,
                              int *indexFixedExpo, char *ghostMask, dim_param_struct dimParam,
                              optim_param_struct optimParam, unsigned short *pyramidBuffer, size_t lenWork, char *work,
                              unsigned char *out);

/* Four sampled luminances (InterpolationInterval apart) and, per sampled luminance, the mean
 * weights of both images among the pixels near it (-1: invalid) and the value offset of its pyramid
 * in the sampled pyramids. Returns the number of valid sampled levels. */
VL_EXPORT int fusion_stats(int nLevels, int w, int h, int spp, unsigned char *scratch,
                           const unsigned short *weightPyramids, const unsigned char *imagePyramids, int firstLevel,
                           int sampledIntensity[4], short levelWeight1[4][2], short levelWeight0[4][2],
                           long long sampledOffset[4][2]);
/* Laplacian pyramid of both images blended with the mean weights where image 1 is close to
 * `intensity`, with their own weights elsewhere. Returns nLevels (0: nothing built). */
VL_EXPORT int fusion_precalculate(int nLevels, float *params, const unsigned short *weightPyramids,
                                  const unsigned char *images, int intensity, int meanWeight1, dim_param_struct dimParam,
                                  int meanWeight0, short *out);
typedef struct fusion_precalculate_data {
  dim_param_struct dimParam;
  int nLevels;
  float *params;
  int unusedSlots;
  const unsigned short *weightPyramids;
  const unsigned char *images;
  int intensity, meanWeight1, meanWeight0;
  short *out;
  int result;
} fusion_precalculate_data;
VL_EXPORT void fusion_precalculate_threaded(fusion_precalculate_data *data);

/* Every value of one result level: the interpolation, by the pixel's luminance in levelScratch
 * (image params[18]), of the two sampled pyramids around it. levelOffset in values. Row bands on
 * nbProc threads (1..32) when each has at least 100 rows. Returns hL. */
VL_EXPORT int fusion_process_sampled_level(int wL, int hL, int level, float *params, long long levelOffset,
                                           const unsigned char *levelScratch, dim_param_struct dimParam,
                                           optim_param_struct optimParam, const int *sampledIntensity,
                                           const long long *sampledOffset, const short *sampledPyramids, short *out);
VL_EXPORT int fusion_process_sampled_level_orig(int wL, int hL, int rowStart, int rowEnd, int level, float *params,
                                                dim_param_struct dimParam, long long levelOffset,
                                                const unsigned char *levelScratch, const int *sampledIntensity,
                                                const long long *sampledOffset, const short *sampledPyramids,
                                                short *out);
typedef struct fusion_process_sampled_data {
  dim_param_struct dimParam;
  int wL, hL, level;
  float *params;
  long long levelOffset;
  const unsigned char *levelScratch;
  const int *sampledIntensity;
  const long long *sampledOffset;
  const short *sampledPyramids;
  short *out;
  int bandIndex, bandCount, result;
} fusion_process_sampled_data;
VL_EXPORT void fusion_process_sampled_threaded(fusion_process_sampled_data *data);

/* Refines one result level in place (levelOffset in pixels): interpolated inside the sampled
 * range, else the exact local coefficient from a full-resolution window (allocated only when a
 * pixel needs it). Returns hL; -1 bad argument; -4 out of memory. */
VL_EXPORT int fusion_process_level(int nImages, int wL, int hL, int level, int residualFlag, float *params,
                                   dim_param_struct dimParam, long long levelOffset,
                                   const unsigned short *weightPyramids, const unsigned char *images,
                                   const unsigned char *levelScratch, int firstSampledLevel,
                                   const int *sampledIntensity, const long long *sampledOffset,
                                   const short *sampledPyramids, short *out);

/* Classic blends. Photos 8 or 16 bits (16-bit photos into 8-bit output are read by their high
 * bytes), output 8 or 16 bits, rows rowOut / rowStride samples apart; first, middle and last
 * samples are red, green and blue, written with red last when isBGR is set. Return h; -1 bad
 * argument; -2 an output depth other than 8 or 16; -4 out of memory. moyenne returns 0 for
 * photos of another depth. */
VL_EXPORT int moyenne(int nbProc, float *params, unsigned char *localAdjustmentMap, int nPhotos, const void *images,
                      void *out, dim_param_struct dimParam);
/* mask: 2 x w x h bytes of scratch, or NULL to use the start of images (which then changes). */
VL_EXPORT int hsauto(int nPhotos, int w, int h, int rowStride, int isBGR, int bpsIn, int bpsOut, int spp,
                     unsigned char *mask, void *images, void *out);
VL_EXPORT int vl_combi_2images(int nPhotos, int image1, int image2, int w, int h, int rowStride, int isBGR, int bpsIn,
                               int bpsOut, int spp, const void *images, void *out);
/* params [0] strength, [1] saturation, [2] smoothing radius; or the failure of vl_smoothing. */
VL_EXPORT int vl_combi_intensive(int nbProc, float *params, unsigned char *localAdjustmentMap, int nPhotos,
                                 int reserved, const void *images, dim_param_struct dimParam, void *out);
VL_EXPORT int rgb_to_hsl(const float *rgb, float *hsl);
VL_EXPORT float hue_to_rgb(float p, float q, float t);
VL_EXPORT int hsl_to_rgb(const float *hsl, float *rgb);

/* Edge-preserving smoothing of an 8-bit plane: each pixel the mean of its (2 radius + 1)^2
 * window (clipped to the plane) weighted by rangeWeights[|value - centre|] (rangeMax + 1
 * entries), in row bands on nbProc (1..32) threads; the same bytes for every count. src may be
 * dst. Returns the row count of the last tile of the plane's tile layout; -1 bad argument; -4 out
 * of memory. */
VL_EXPORT int vl_smoothing(int nbProc, int radius, int rangeMax, int w, int h, const float *rangeWeights,
                           const unsigned char *src, unsigned char *dst);
/* tileRect: x start, x end, y start, y end (tile coordinates) written; tileInfo: full width and
 * height, tile origin, destination of the written rectangle. A tile the size of the image works
 * on src and dst directly. */
VL_EXPORT int vl_smooth_tile(int radius, int rangeMax, const int *tileRect, const int *tileInfo, int tileW, int tileH,
                             const float *rangeWeights, const unsigned char *src, unsigned char *dst,
                             unsigned char *tileIn, unsigned char *tileOut);
typedef struct smooth_tile_data {
  int radius, rangeMax;
  const int *tileRect;
  const int *tileInfo;
  int tileW, tileH;
  const float *rangeWeights;
  const unsigned char *src;
  unsigned char *dst;
  unsigned char *tileIn;
  unsigned char *tileOut;
  int slot, slotCount;
  int result;
} smooth_tile_data;
VL_EXPORT void vl_smooth_tile_threaded(smooth_tile_data *data);
VL_EXPORT void get_tile_coordinates(int w, int h, int unitX, int unitY, int numX, int numY, int overlap, int tx, int ty,
                                    int *x0, int *y0, int *x1, int *y1);
/* @@END fusion */

/* @@SECTION adjust (finishing-touch and RAW adjustments: HSL, sharpening, contrast curve, levels,
 * exposure, pseudo-exposures) */

/* Finishing touch of an interleaved 8- or 16-bit image (rowStride in samples; red at spp - 1
 * when isBGR, else 0; blue opposite; green at (spp - 1) / 2). nbProc is limited to 1..32 row
 * bands, each on its own thread, all joined before the return.
 * get_hsl: hslMap receives hue, saturation, lightness bytes (value x 255, truncated) of every
 * pixel, width x 3 bytes per row, no gap. Returns height; 0 for a depth other than 8 or 16
 * (nothing written); -1 a bad argument; -2 a thread could not be started. */
VL_EXPORT int get_hsl(int nbProc, int width, int height, int spp, int isBGR, int rowStride, int bps,
                      const void *image, unsigned char *hslMap);
/* In place: saturation x (1 + saturationLUT[hue degree]) where that entry is not 0; unsharp mask
 * of lightness when sharpenParams[0] (amount) > 0 (radius sharpenParams[1] in 0..500, a
 * lightness that differs from its blur by more than (int)sharpenParams[2] becomes blur +
 * amount x difference); a changed pixel is rebuilt from its H, S, L bytes; every written sample
 * passes through contrastLUT (65536 entries; 8-bit samples v take the high byte of entry
 * 256 v). hslMap from get_hsl, or NULL to have it computed first. Returns height; 0 for a depth
 * other than 8 or 16 (nothing changed); -1 a bad argument; -2 a thread could not be started;
 * -4 out of memory. */
VL_EXPORT int post_adj(int nbProc, int width, int height, int spp, int isBGR, int rowStride, int bps,
                       const unsigned short *contrastLUT, const float *saturationLUT,
                       const float *sharpenParams, unsigned char *hslMap, void *image);

/* Contrast curve: params [0] highlights, [1] lights, [2] shadows, [3] darks, each held to 0..1
 * (values below 0.0001 count as 0); lut receives 65536 output values 0..65535 of a monotone
 * cubic spline through five control points (all zero: the identity line, entry i = i or
 * i - 1). Returns 0; -1 when a pointer is NULL. */
VL_EXPORT int get_contrast_lut(const float *params, int *lut);
/* Tangents m[0..n-1] of the monotone (Fritsch-Carlson) cubic through n >= 2 points of
 * increasing x (an interval whose x does not increase gets zero tangents). */
VL_EXPORT void monotone_cubic_spline(const float *x, const float *y, float *m, int n);
/* The spline at X (the first interval serves X below x[0]; an empty interval gives its y). */
VL_EXPORT float cubic_interpolate(const float *x, const float *y, const float *m, int n, float X);
VL_EXPORT float lerp(float a, float b, float t); /* (b - a) t + a */

/* RAW tone curve, in place, 3 samples per pixel of 8 or 16 bits (rowStride in samples). The
 * linear data (gamma 2.2) times rawColorScaling (>= 0) becomes display-referred. extraValue
 * and nbProc are accepted and not used. Returns 65536; -1 a bad argument; -2 another depth. */
VL_EXPORT int enhanceRawConvertedImage(float rawColorScaling, float extraValue, int nbProc, int width,
                                       int height, int rowStride, int bps, unsigned char *image);
/* Adobe RGB (1998) linear to CIE L*a*b* (D65) and back. rgb2Lab reads rgb (isFloat) or
 * table[samples[0..2]]; Lab2rgb writes rgb (isFloat) or out[k] = table[clamp((int)(c x maxIndex
 * + 0.5), 0, maxIndex)]. */
VL_EXPORT void rgb2Lab(int isFloat, const float *rgb, const float *table, const int *samples, float *lab);
VL_EXPORT void Lab2rgb(int isFloat, const float *lab, float *rgb, int maxIndex, const int *table, int *out);
/* Rows firstRow..endRow - 1 of 3-sample images: CIE lightness x factor (at most 100), excess
 * above the output maximum passed on to the other channels. table: 2^bpsIn input values;
 * strides in samples; slice is not read. Depths 8 or 16 (nothing done otherwise). */
VL_EXPORT void adjustImageExposure_tile(int slice, int firstRow, int endRow, int width, int bpsIn, int bpsOut,
                                        double factor, int spp, long rowStrideIn, long rowStrideOut,
                                        int isBGRIn, int isBGROut, const float *table, const void *in,
                                        void *out);
/* Levels of a 3-sample image (in may be out): input gamma, black and white points in percent of
 * the range, output gamma and saturation in percent. Depth pairs (8, 8), (16, 8), (16, 16).
 * Returns height; -1 a bad argument; -4 out of memory; -5 another depth pair. */
VL_EXPORT int adjustImageLevels(float gammaIn, float blackPercent, float whitePercent, float gammaOut,
                                float saturationPercent, int nbProc, int width, int height, int spp,
                                int isBGRIn, int isBGROut, int rowStrideIn, int rowStrideOut, int bpsIn,
                                int bpsOut, const void *in, void *out);
/* Four pseudo-exposures of one 3-sample image into out (back to back, width x height x 3
 * samples of bpsOut each, red-green-blue order), reporting progress 1/7 .. 7/7. Returns
 * rowStrideIn; -1 a bad argument or cancelled (slots already written stay); -4 out of memory
 * (the slots before stay written); -5 another depth pair. */
VL_EXPORT int createFakeExposures(int nbProc, int width, int height, int spp, int isBGR, int rowStrideIn,
                                  int bpsIn, int bpsOut, const void *in, void *out,
                                  ProgressCallback callback);
/* @@END adjust */

/* @@SECTION measures (masks and well-exposure counts, panoramic remapping, HDR statistics and
 * histograms) */
/* One-bit masks hold pixel n (row by row) at bit 0x80 >> (n % 8) of byte n / 8. */
/* destination[i] |= source[i] for length bytes. Returns length, 0 when length <= 0. */
VL_EXPORT int mergeBlocksWithOr(int length, const unsigned char *source, unsigned char *destination);
/* 0 when the blocks hold the same length bytes, 1 when they differ. */
VL_EXPORT int memBlocksEqual(const void *first, const void *second, size_t length);
/* count 8-bit RGB images back to back (height rows of rowStride bytes each): counts[i] = pixels
 * of columns trunc(x0) .. trunc(x1) - 1, rows trunc(y0) .. trunc(y1) - 1 of image i whose
 * 54 R + 183 G + 19 B lies strictly between lowLevel and highLevel. Returns count (0 when
 * count <= 0); -1 when the rectangle does not lie inside the image (rowStride / 3 pixels wide)
 * or a buffer is missing, with counts untouched. */
VL_EXPORT int getWellExposedCount(int rowStride, int height, int count, int lowLevel, int highLevel,
                                  uint64_t *counts, float x0, float y0, float x1, float y1,
                                  const unsigned char *images);
/* Copies a width x height block: 8/16-bit interleaved (samples 0, p, 2p with p = 1 when
 * sppOut > 1, else 0) from sample sourceStart, rows sourceRowPixels * sppIn samples apart, into
 * block destinationIndex of a series of packed blocks (16 -> 8 bits keeps the high bytes when
 * bpsOut is 8); or row-planar RGBE (bpsIn 32) from byte destinationIndex * sourceRowPixels *
 * factor into a packed RGBE block. Returns 0; -1 for negative offsets, rows narrower than the
 * block, or 2 output samples a pixel. */
VL_EXPORT int cropAndMoveImage(const unsigned char *source, unsigned char *destination, int width,
                               int height, int sourceRowPixels, int factor, int sourceStart,
                               int destinationIndex, int bpsIn, int bpsOut, int sppIn, int sppOut);
/* Grey (0.2 s0 + 0.65 s[(spp-1)/2] + 0.15 s[spp-1]) of an 8-bit image smoothed over a 41 x 41
 * window by the values within -30..+29 of the centre's: width * height bytes into out. Returns
 * height; -5 when width or height is 40 or less; -4 out of memory. */
VL_EXPORT int smooth_image(int width, int height, int spp, int rowStride, const unsigned char *image,
                           unsigned char *out);
/* ORs into the mask the pixels whose gradient to the left and the three upper neighbours
 * exceeds 4 * threshold, plus a frame along the border. Returns height (0 when height <= 0). */
VL_EXPORT int thresholded_gradient_mask(int threshold, int width, int height, const unsigned char *grey,
                                        unsigned char *mask);

/* Light probe (a reflective sphere filling a width x height frame) to a latitude-longitude
 * panorama of 2 * width x height. interpolation: 0 nearest, 1 bilinear, 2 Spline16; any other
 * code writes nothing. remap_ldr: 8/16-bit interleaved (strides in samples, spp >= 3; samples
 * 0..2 are written). Both return height (0 when height <= 0; remap_ldr 0 for another depth);
 * -1 for a source under 4 x 4 pixels, strides too short or a missing buffer; remap_hdr -4 out
 * of memory. */
VL_EXPORT int remap_ldr(int interpolation, int depth, int width, int height, int srcStride,
                        int dstStride, int spp, const void *src, void *dst);
VL_EXPORT int remap_hdr(int interpolation, int width, int height, const unsigned char *src,
                        unsigned char *dst);

/* RGBE luminance below: ((54 R + 183 G + 19 B) >> 8) * 2^(E - 128), pixels with E = 0 skipped. */
/* Minimum (above 1e-7) and maximum over pixels with 51 <= E <= 199, mean over all. Returns
 * height; height <= 0 gives 1e11, 0, 0 and 0; -4 out of memory. */
VL_EXPORT int hdrMinMaxNew(int width, int height, const unsigned char *rgbe, float *minimum,
                           float *maximum, float *mean);
/* Adds each pixel to bin trunc((ln L - ln range[0]) * 65535 / (ln range[1] - ln range[0])),
 * kept in 0..65535. Returns height; -1 when the logarithms are not finite and increasing. */
VL_EXPORT int getHisto32(int width, int height, const unsigned char *rgbe, const float *range,
                         int *histogram);
/* Reads a 65536-bin histogram over range (mode 32: logarithmic as from getHisto32, 16: linear).
 * info[0], info[1] in: low and high percentiles (0.3 and 100 when not in (0, 100.1)); out: values
 * at quarters of the range [0..3], mean [4], median [5], percentiles [6], [7], largest bin [8],
 * range in stops [9]. Returns the total count. */
VL_EXPORT int hist32info(const float *range, int mode, const int *histogram, float *info);
/* Auto-exposed 8-bit B, G, R rendering of a windowWidth x windowHeight window around the centre
 * (moved inside the image); table: 256 exponent factors, whose first four entries receive the
 * luminance and R, G, B (x 255) of the window's centre pixel. Returns the first row of the
 * metering area; -1 for a depth other than 32 or a window larger than the image. */
VL_EXPORT int hdr_display(int width, int height, int depth, int centreX, int centreY, int windowWidth,
                          int windowHeight, float *table, const unsigned char *rgbe, unsigned char *out);
/* Linear 8-bit B, G, R rendering, scale 128 / key (1 when key <= 0). Returns height; -1 for a
 * stride under 3 * width; -4 out of memory. */
VL_EXPORT int rgbe_rep(int width, int height, int outStride, const unsigned char *rgbe,
                       unsigned char *out, float key);
/* Interleaved 8/16-bit images (stride in samples, spp 1 or >= 3, sample 0 blue, 2 red; 16-bit
 * counted by high bytes). The histograms are added to; the caller clears them. */
VL_EXPORT void histcolors(int width, int height, int stride, int spp, int depth, const void *image,
                          int *histRed, int *histGreen, int *histBlue);
/* (54 red + 183 green + 19 blue) >> 8 into 256 bins. Returns height; 0 for another depth; -1 for
 * another layout. */
VL_EXPORT int histlum(int width, int height, int stride, int spp, int depth, const void *image,
                      int *histogram);
/* 16-bit: s = 19 s0 + 183 s1 + 54 s2 into bin s >> 15 of 512; minmax receives the smallest and
 * largest s >> 8 (65535 and 0 for no pixel). Returns height; -1 for another layout. */
VL_EXPORT int hist16(int width, int height, int stride, int spp, const uint16_t *image, float *minmax,
                     int *histogram);
/* The same as overexposureLevel. */
VL_EXPORT int test_overexposureLevel(int count, int width, int height, int spp, int depth,
                                     const unsigned char *data, int *counts);
/* @@END measures */

/* @@SECTION bilateral (multi-level bilateral filter, bordered images, realistic exposure fusion) */
/* Multi-level cross bilateral filter of an interleaved, tightly packed image of spp samples of
 * 8 or 16 bits. Level l (1..numLevels) filters the output of level l - 1 with a sparse kernel
 * whose spacing grows as kernelSizeMult^(l - 0.2) and whose weights are Gaussian in space
 * (sigmaSpatial) and in brightness difference (sigmaRange, a fraction of full scale); each level
 * ends with a 3 x 3 box mean and goes to outImageTower[l - 1] (numLevels buffers of the input's
 * size). outDiffTower (optional, entries may be null): entry l - 1 receives input - output + 128
 * (32768 for 16 bits), clamped. brightImage (optional, one byte a pixel, from level 2 on): 0 keeps
 * the pixel, 1..9 the coarse kernel, above 200 the fine one, in between fine on a diagonal
 * pattern. gaussOnly: plain normalised Gaussian, no range term and no map. Accuracy tables
 * (numLevels ints, null for 6 coarse and 13 fine): grid points per half-axis. kernelSize and the
 * guide image (cross*) are accepted and not used. outImage (optional) receives the last level.
 * nbProc is held to 1..32; spp 1..64. Kernels lie within the smaller image side (at most 2999)
 * and are jittered with rand(). Returns numLevels + 1; -1 a bad argument; -4 out of memory. */
VL_EXPORT int bilateralFilter(int nbProc, int numLevels, float kernelSize, float kernelSizeMult,
                              float sigmaSpatial, float sigmaRange, int gaussOnly, int iMax, int jMax,
                              int spp, int bps, const void *inImage, int crossSpp, int crossBps,
                              const void *crossFilter, const unsigned char *brightImage,
                              const int *accuracyFactorsIn, const int *highAccuracyFactorsIn,
                              void **outDiffTower, void **outImageTower, void *outImage);
/* One light bilateral level (spatial sigma 0.8, range sigma 0.1) of a tightly packed image into
 * outMask (rowStride is not used). Returns 0; -1 a bad argument; -4 out of memory. */
VL_EXPORT int smooth_image_color(int nbProc, int wImage, int hImage, int rowStride, int spp, int bps,
                                 const void *inImage, void *outMask);
/* 3 x 3 box mean (integer) of a tightly packed 8- or 16-bit image into outImage; the first and
 * last rows and the first and last pixel of each row are copied. Returns jMax; -1 a bad
 * argument; -2 another depth. */
VL_EXPORT int smoothImage3x3(const void *inImage, int iMax, int jMax, int spp, int bps, void *outImage);
/* Writes a 1- or 3-sample 8/16-bit image as a JPEG file (quality 97) for inspection; the
 * writer's result, -1 a bad argument, -4 out of memory. dbgSaveTestImage does nothing. */
VL_EXPORT int saveTestImage(const char *name, int iMax, int jMax, int sppImg, int bpsImg, const void *img);
VL_EXPORT int dbgSaveTestImage(const char *name, int iMax, int jMax, int sppImg, int bpsImg, const void *img);

/* Realistic fusion parameters (9 floats): [0] strength 15, [1] sharpness 2, [2] saturation 0,
 * [3] start radius 3, [4] spatial radius base 5, [5] spatial sigma 0.2, [6] range sigma 0.2,
 * [7] preserve highlights 1, [8] preserve influence 10 (0..10). Writes the defaults; returns 0. */
VL_EXPORT int init_realistic_param(float *realisticParam);
/* Realistic fusion of kMax 3-sample 8-bit images of iMax x jMax (back to back in imagesBuffer;
 * with [7] set: exactly two, fusedResult and the dark exposure at imagesBuffer) into resImage
 * (rows of rowOut samples, bpsOut 8 or 16, reversed samples with rgb2bgr). origImgSizeX/Y: the
 * full photo's size, which scales the radii. Only optimParam.nbProc (clamped to 1..32) is read;
 * hdrImage is not used. Reseeds rand() with 0. Returns 2 * kMax; -1001 [7] set and kMax not 2;
 * -1 a bad argument or cancelled by the callback (resImage then untouched); -4 out of memory. */
VL_EXPORT int vl_fusion2(optim_param_struct optimParam, const float *fusion2Param, int kMax, int iMax,
                         int jMax, int origImgSizeX, int origImgSizeY, int rowOut, int rgb2bgr, int spp,
                         int bpsIn, int bpsOut, int bitDepthPoids, const unsigned char *fusedResult,
                         const unsigned char *imagesBuffer, const unsigned char *hdrImage,
                         void *resImage, ProgressCallback callback);
/* Highlight-preserving form: sets realisticParam[7] to 1 and fuses fusedResult with darkImage
 * (the loupe form scales the radii to the whole photo). The results of vl_fusion2. */
VL_EXPORT int vl_combi_realistic(optim_param_struct optimParam, float *realisticParam, int iMax,
                                 int jMax, int rowOut, int rgb2bgr, int spp, int bpsIn, int bpsOut,
                                 int bitDepthPoids, const unsigned char *fusedResult,
                                 const unsigned char *darkImage, void *resImage,
                                 ProgressCallback callback);
VL_EXPORT int vl_combi_realistic_loupe(optim_param_struct optimParam, float *realisticParam, int iMax,
                                       int jMax, int origImgSizeX, int origImgSizeY, int rowOut,
                                       int rgb2bgr, int spp, int bpsIn, int bpsOut, int bitDepthPoids,
                                       const unsigned char *fusedResult, const unsigned char *darkImage,
                                       void *resImage, ProgressCallback callback);
/* @@END bilateral */

#ifdef __cplusplus
}
#endif

#endif /* VANTELO_CORE_H */
