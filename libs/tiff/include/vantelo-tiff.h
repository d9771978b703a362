/*
 * vantelo-tiff: reading 8- and 16-bit TIFF images (over libtiff).
 *
 * Flat C interface. The caller owns every buffer. Readable: unsigned 8- or 16-bit samples,
 * greyscale (min-is-black or min-is-white), RGB, 8-bit palette (delivered as 8-bit RGB) and
 * JPEG-compressed YCbCr; chunky or planar; strips or tiles; any compression libtiff decodes.
 * Extra samples (alpha) are dropped: an image is delivered with 3 samples per pixel (colour)
 * or 1 (grey). Refused: CMYK and other colour spaces, floating-point and other depths.
 * Samples are delivered in the stored row order (the orientation tag is reported, not
 * applied); 16-bit samples in the machine's byte order.
 *
 * page: the image (directory) of the file to read, 0 for the first.
 *
 * imageInfos: 72 ints. infotif clears all of them, then fills
 *   [0] width, [1] height, [2] samples per pixel delivered (1 or 3), [3] bits per sample
 *   delivered (8 or 16), [4] [5] horizontal and vertical resolution in dpi (0 when none),
 *   [6] length of the embedded ICC profile (0 when none), [7] the compression code
 *   (1 none, 5 LZW, 7 JPEG, 8 and 32946 Deflate, 32773 PackBits ...), [10] the orientation
 *   (1 to 8, 1 when absent), [18] 0 (no turn is asked).
 *
 * The decoders check the width, height, samples and bits they are given against the file and
 * refuse a mismatch with VLTIFF_ERR_CHANGED before writing anything. tif_profile, which is
 * not told its buffer's size, copies a profile only when infotif described that same path and
 * page in this process with the same profile length.
 *
 * Results: >= 0 success as documented per function; negative codes below.
 */
#ifndef VANTELO_TIFF_H
#define VANTELO_TIFF_H

#if defined(VANTELO_BUILDING_LIBRARY)
#define VLTIFF_API __attribute__((visibility("default")))
#else
#define VLTIFF_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

enum vltiff_result {
  VLTIFF_ERR_OPEN = -1,        /* the file cannot be opened, or the page does not exist */
  VLTIFF_ERR_FORMAT = -2,      /* not a TIFF file, or a damaged directory */
  VLTIFF_ERR_UNSUPPORTED = -3, /* colour space, depth, sample format or compression */
  VLTIFF_ERR_MEMORY = -4,      /* out of memory */
  VLTIFF_ERR_SIZE = -5,        /* absurd dimensions (the image would exceed 2^31 - 1 bytes) */
  VLTIFF_ERR_DATA = -6,        /* truncated or corrupt image data */
  VLTIFF_ERR_ARG = -7,         /* bad argument: null pointer, row range outside the image */
  VLTIFF_ERR_CHANGED = -8      /* the file does not match the size and format given */
};

/* Reads the header of page of the TIFF file at path into imageInfos (see above).
 * Result: bits per sample delivered (8 or 16), or a negative code; on failure the record
 * stays cleared. */
VLTIFF_API int infotif(const char *path, int page, int *imageInfos);

/* Copies the embedded ICC profile into profile, which must hold the length infotif reported
 * in imageInfos[6]. Result: the profile's length, 0 when there is none, or a negative code. */
VLTIFF_API int tif_profile(const char *path, int page, unsigned char *profile);

/* Decodes the whole image into dest: packed rows of width x samples, red first.
 * Result: the number of rows written (the height), or a negative code. */
VLTIFF_API int VLreadtifflat(const char *path, int page, int width, int height,
                             int samplesPerPixel, int bitsPerSample, unsigned char *dest);

/* Decodes the whole image into dest at rowStride samples per row (at least width x samples),
 * colour samples blue first (display order).
 * Result: the number of rows written (the height), or a negative code. */
VLTIFF_API int VLreadtif4dib(const char *path, int page, int width, int height, int rowStride,
                             int samplesPerPixel, int bitsPerSample, unsigned char *dest);

/* Decodes stripeHeight rows from row stripeIndex x rowsPerStripe on into dest, packed, red
 * first. Only the strips or tiles that hold those rows are read, so a band of a large
 * uncompressed file costs the band's size. width must be the image's.
 * Result: the number of rows written, or a negative code. */
VLTIFF_API int vl_read_strip_tif(const char *path, int page, int stripeIndex, int rowsPerStripe,
                                 int width, int stripeHeight, int samplesPerPixel,
                                 int bitsPerSample, unsigned char *dest);

#ifdef __cplusplus
}
#endif

#endif /* VANTELO_TIFF_H */
