/*
 * vantelo-raw: identifying and converting camera RAW files (over LibRaw).
 *
 * Flat C interface. The caller owns every buffer.
 *
 * A conversion gives 3 samples per pixel of 16 bits (8 on request), gamma-encoded with a pure
 * 2.2 power (a 16-bit sample v stands for the linear value (v / 65535)^2.2), without
 * automatic brightening, so that the photos of a bracketed set keep their exposure ratios.
 * The image is not turned: imageInfos[18] tells the caller which turn the camera asks for.
 *
 * imageInfos: 72 ints. get_raw_info clears all of them, then fills
 *   [0] width, [1] height of the converted image (exactly what raw_convert produces),
 *   [2] 3 samples per pixel, [3] 16 bits per sample,
 *   [4] [5] a working size with 8 x [4] x [5] >= 6 x [0] x [1]: some callers reserve
 *       8 x [4] x [5] - 6 x [0] x [1] extra bytes for the converter, which needs none, so
 *       the reserve is never negative (a RAW file has no meaningful print resolution),
 *   [6] 0 (no embedded profile), [7] exposure time x 100000, [8] f-number x 100000,
 *   [9] ISO, [10] 45 when the file's name ends in .tif/.tiff (a TIFF to be handled as RAW),
 *   else 0, [11] focal length x 100000, [12] 35 mm equivalent focal length,
 *   [13] focal-plane X resolution x 100000, [14] its unit (2 inch, 3 cm, 4 mm ...),
 *   [16] [17] offset and length of the embedded JPEG preview (0 when none),
 *   [18] the turn the camera asks for: 0 none, 3 180 degrees, 5 270 degrees (90 counter-
 *        clockwise), 6 90 degrees clockwise,
 *   [35]..[50] camera model text (64 bytes), [51]..[55] date and time "YYYY:MM:DD HH:MM:SS"
 *   (20 bytes), [56]..[71] lens text (64 bytes), each a C string ending inside its cells.
 *   Values that do not fit an int are clamped.
 *
 * Results: >= 0 success as documented per function; negative codes below.
 */
#ifndef VANTELO_RAW_H
#define VANTELO_RAW_H

#if defined(VANTELO_BUILDING_LIBRARY)
#define VLRAW_API __attribute__((visibility("default")))
#else
#define VLRAW_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

enum vlraw_result {
  VLRAW_ERR_OPEN = -1,       /* the file cannot be opened or read */
  VLRAW_ERR_ARG = -2,        /* bad argument: null pointer, no size in imageInfos */
  VLRAW_ERR_DATA = -3,       /* truncated or corrupt image data */
  VLRAW_ERR_MEMORY = -4,     /* out of memory */
  VLRAW_ERR_SIZE = -5,       /* absurd dimensions, or larger than imageInfos allows */
  VLRAW_ERR_REFUSED = -1300  /* not a RAW file LibRaw can convert (unsupported camera, monochrome
                                sensor, not raw data) */
};

/* conversionType values of raw_convert's record. */
enum vlraw_conversion {
  VLRAW_PACKED_RGB = 11,   /* packed rows, red first */
  VLRAW_PACKED_BGR = 22    /* packed rows, blue first (display order) */
};

/* White balance values of raw_convert's record; any positive value is a colour temperature in
 * kelvin (from 2000 to 25000). */
enum vlraw_white_balance {
  VLRAW_WB_AS_SHOT = 0,    /* the camera's multipliers (daylight when the file has none) */
  VLRAW_WB_AUTO = -1,      /* grey-world average of the image */
  VLRAW_WB_CUSTOM = -2     /* no multipliers travel with the record: as shot */
};

/* Identifies the RAW file at path and fills imageInfos (see above). rgbwCoord (12 floats,
 * may be null) is cleared: RAW files carry no primaries of their own.
 * Result: 16 (bits per sample of a conversion), VLRAW_ERR_REFUSED for a file LibRaw cannot
 * convert, or another negative code; on failure the record stays cleared. */
VLRAW_API int get_raw_info(const char *path, float *rgbwCoord, int *imageInfos);

/* Converts the RAW file at path into dest as packed rows of width x 3 samples.
 * threads: accepted for callers' symmetry; LibRaw schedules its own work.
 * convParam: 4 ints {conversionType (vlraw_conversion), colour space (0 sRGB, 1 Adobe RGB,
 *   2 ProPhoto RGB; other values sRGB), white balance (vlraw_white_balance or kelvin),
 *   highlight mode (0; ignored)}.
 * imageInfos: on entry [0] and [1] bound the image dest can hold (as get_raw_info reported
 *   them) and [3] asks for 8 or 16 bits (anything else: 16); on success [0] and [1] hold the
 *   converted size (never larger), [2] 3, [3] the bits written, and [19] the colour scaling
 *   in thousandths (1000: no scaling was applied).
 * reserved0, reserved1, reserved2: callers pass 0, 0, 1; not used.
 * Result: the number of rows written, or a negative code (nothing is written past the size
 * on entry). */
VLRAW_API int raw_convert(int threads, const char *path, const int *convParam, int *imageInfos,
                          int reserved0, int reserved1, int reserved2, unsigned char *dest);

#ifdef __cplusplus
}
#endif

#endif /* VANTELO_RAW_H */
