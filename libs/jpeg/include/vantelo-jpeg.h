/*
 * vantelo-jpeg: reading and writing JPEG files (over libjpeg-turbo).
 *
 * Flat C interface. The caller owns every buffer. Images are delivered as 8-bit samples,
 * 3 per pixel for colour files and 1 for greyscale files; CMYK/YCCK and 12-bit files are
 * refused.
 *
 * imageInfos: 72 ints. infojpg clears all of them, then fills
 *   [0] width, [1] height, [2] samples per pixel (1 or 3), [3] bits per sample (8),
 *   [4] [5] horizontal and vertical resolution in dpi (0 when the file states none),
 *   [6] length of the embedded ICC profile (0 when none), [18] 0 (no turn is asked).
 *
 * The decoders are not told the size of their destination. They decode a file only when
 * infojpg has described that same path in this process and the file still has the size,
 * sample count and profile length infojpg reported; a file that changed in between, or one
 * never described, is refused with VLJPEG_ERR_CHANGED and nothing is written.
 *
 * Results: >= 0 success as documented per function; negative codes below.
 */
#ifndef VANTELO_JPEG_H
#define VANTELO_JPEG_H

#if defined(VANTELO_BUILDING_LIBRARY)
#define VLJPEG_API __attribute__((visibility("default")))
#else
#define VLJPEG_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

enum vljpeg_result {
  VLJPEG_ERR_OPEN = -1,        /* the file cannot be opened or read */
  VLJPEG_ERR_FORMAT = -2,      /* not a JPEG file, or its header is damaged */
  VLJPEG_ERR_UNSUPPORTED = -3, /* CMYK/YCCK, 12-bit or another colour layout */
  VLJPEG_ERR_MEMORY = -4,      /* out of memory */
  VLJPEG_ERR_SIZE = -5,        /* absurd dimensions (the image would exceed 2^31 - 1 bytes) */
  VLJPEG_ERR_DATA = -6,        /* truncated or corrupt image data */
  VLJPEG_ERR_ARG = -7,         /* bad argument: null pointer, row stride too small, wrong size */
  VLJPEG_ERR_CHANGED = -8,     /* not described by infojpg, or changed since */
  VLJPEG_ERR_WRITE = -9        /* the file could not be written completely */
};

/* Reads the header of the JPEG file at path into imageInfos (see above).
 * Result: bits per sample (8), or a negative code; on failure the record stays cleared. */
VLJPEG_API int infojpg(const char *path, int *imageInfos);

/* Copies the embedded ICC profile (gathered from all its APP2 chunks) into profile, which
 * must hold the length infojpg reported in imageInfos[6].
 * Result: the profile's length, 0 when the file has none, or a negative code. */
VLJPEG_API int jpg_profile(const char *path, unsigned char *profile);

/* Decodes the whole image into dest: packed rows of width x samples, red first.
 * Result: the number of rows written (the height), or a negative code. */
VLJPEG_API int VLreadjpgflat(const char *path, unsigned char *dest);

/* Decodes the whole image into dest at rowStride samples per row (at least width x samples),
 * colour samples blue first (display order).
 * Result: the number of rows written (the height), or a negative code. */
VLJPEG_API int VLreadjpg4dib(const char *path, int rowStride, unsigned char *dest);

/* Decodes a JPEG held in memory (an embedded thumbnail).
 * mode 1: reads the header only; sets *width, *height, *extra (the file's colour components)
 *         and *rowStride (3 x width rounded up to a multiple of 4); dest is not used.
 * mode 2: decodes into dest as 3 samples of 8 bits, blue first, at *rowStride bytes per row;
 *         *width and *height must be the size mode 1 reported.
 * Result: > 0 on success (mode 1: 1; mode 2: the number of rows written), else a negative
 * code. */
VLJPEG_API int vlread_jpg_thumbnail(const unsigned char *jpeg, int length, int mode, int *width,
                                    int *height, int *extra, int *rowStride, unsigned char *dest);

/* Writes an image as a baseline JPEG file at path with the given quality (clamped to 1..100),
 * embedding the ICC profile (when it describes RGB for colour, GRAY for grey output), the EXIF
 * block of exifBuf and gpsBuf (the records of vantelo-meta.h; null counts as cleared), the IPTC
 * block (iptcLen bytes, in a Photoshop segment when it fits in one) and the settings packet of
 * method tmMethod with its 60 parameters tmParam (none for tmMethod 0; the lens text of exifBuf
 * is added).
 * dimInfos (the writers' image description): [0] width, [1] height, [2] samples per pixel 1..4
 * (1 and 2 give a grey file, 3 and 4 a colour file; an alpha sample is dropped), [3] bits per
 * sample 8 or 16, [4] resolution in dpi, [6] profile length, [7] 1 when the image holds 16-bit
 * samples to be written as 8-bit ([3] is then 8), [10] orientation code. 16-bit samples are
 * written as their high byte. rowStride: samples from one row to the next (bytes for 8-bit
 * images), colour samples red first.
 * The file appears under path only once complete; an existing file is replaced, and left as it
 * was on failure. Result: the number of rows written (the height), or a negative code. */
VLJPEG_API int VLwritejpg(const char *path, int quality, const int *dimInfos, int rowStride,
                          const unsigned char *profile, const int *exifBuf, const int *gpsBuf,
                          int iptcLen, const unsigned char *iptcBuf, int tmMethod,
                          const float *tmParam, const unsigned char *image);

#ifdef __cplusplus
}
#endif

#endif /* VANTELO_JPEG_H */
