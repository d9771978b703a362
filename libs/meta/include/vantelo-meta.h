/*
 * vantelo-meta: processing-settings XMP files and packets, flattened metadata records and EXIF
 * blocks, IPTC records, ICC profile names and the HDR range, and the complete TIFF writer.
 *
 * Flat C interface: sizes are separate ints, results are int codes (see vantelo-core.h), nothing
 * is thrown, and the caller owns every buffer it passes.
 */
#ifndef VANTELO_META_H
#define VANTELO_META_H

#include <time.h>

#include "vantelo-core.h"

#ifdef __cplusplus
extern "C" {
#endif

/* @@SECTION xmp (settings XMP format, writer, reader and method defaults) */
/*
 * Settings XMP: the processing settings of one method (a method code and the 60-float parameter
 * array) as an XMP packet of the "vltm" schema, written as plain ASCII with numbers always in
 * C-locale notation, whatever the process locale. Method codes: 1 to 4 tone mapping, 10 to 15
 * fusion. Packets handed to the readers end with one extra NUL byte (a packet of n bytes is passed
 * as n + 1 bytes, the last one 0).
 */

/* Builds a settings packet into xmpData, or only measures it. embedType 0 measures (xmpData may be
 * null); 1 writes with namespace number 1; 2..99 writes with that number (larger numbers are
 * written as 99, so a measured length always suffices). curMethod above 200 leaves out the
 * xmpmeta/RDF wrapper and stands for method curMethod - 200. lensInfoLen > 0 adds the lens text
 * lens_info (XML-escaped, at most 63 characters as written). No NUL is appended. Returns the
 * packet length in bytes (the same when measuring and when writing), -1 for a null xmpData when
 * writing. */
VL_EXPORT int embed_xmp(int embedType, int curMethod, const float *valParam, int lensInfoLen,
                        const char *lens_info, unsigned char *xmpData);

/* Writes a standalone settings file for method settingsType (1..15). The file appears under its
 * name only once complete (written to a temporary name in the same folder, then renamed).
 * Returns 1; -2 method out of range (no file made); -1 the file cannot be created; -3 write
 * failed (no file left under the name); -4 out of memory. */
VL_EXPORT int write_xmp(const char *filename, int settingsType, const float *valParam);

/* Inserts a settings description (no wrapper, no lens) right behind the RDF opening tag of the
 * packet of existingXmpLen bytes in inOutXmpData, which must hold existingXmpLen + insertedLen
 * bytes; insertedLen must be the length measured with embedType 0. embedType 0 only measures.
 * Returns the inserted length; below -2 when the packet has no xmpmeta element followed by an
 * RDF element; -1 fewer than 3 bytes behind the insertion point or bad arguments; -2 insertedLen
 * is not the description's length; -4 out of memory; 0 or less from the writing step (method code
 * 0 or less). The packet is unchanged on every failure. */
VL_EXPORT int insert_xmp(int embedType, int curMethod, const float *valParam, int existingXmpLen,
                         int insertedLen, unsigned char *inOutXmpData);

/* Number of settings namespace declarations in the packet; -3 when byte lenXmp - 1 is not NUL. */
VL_EXPORT int vlsettings_occurences_in_xmp(int lenXmp, const unsigned char *xmpData);

/* Reads a settings packet of lenXmp bytes (last byte NUL, else -3).
 *  settingsType -1 identifies: the method code named, 0 without settings namespace or with an
 *    unknown method name, -5 without version and method keys. valParam may be null.
 *  settingsType 100 copies the aux:Lens text (XML entities undone, at most 63 characters and a
 *    NUL) into lens_info (64 bytes) and returns the position where the scan ended.
 *  any other settingsType reads: when the packet names that method, valParam gets the method's
 *    defaults (def_param), then every value found, each finite value clamped to the setting's
 *    range (values that are not finite numbers keep the default); returns the offset of the
 *    method key (>= 0). 0 without settings namespace and -5 for another method, valParam
 *    untouched; -1 for a null valParam. */
VL_EXPORT int get_settings_from_xmp(int settingsType, int lenXmp, const unsigned char *xmpData,
                                    char *lens_info, float *valParam);

/* Reads one key (strInputTag, e.g. "vltm:Strength") from the window of lenMax bytes at xmpData
 * into valParam[iParam] unless foundParam[iParam] is set. tagType 0 number, 1 flag ("Yes" gives
 * 1), 20 list of eight numbers into [iParam]..[iParam + 7] (iParam 21..49). lenAfterTag 1 element
 * form, 2 attribute form. A met key sets foundParam[iParam] even when its value does not read;
 * values that are not finite do not read. Returns the position where the scan stopped. */
VL_EXPORT int searchForTag(int iParam, const char *strInputTag, int tagType,
                           const unsigned char *xmpData, int lenAfterTag, int lenMax,
                           int *foundParam, float *valParam);

/* Reads a settings file whole and passes it to get_settings_from_xmp. Besides that function's
 * results: -1 cannot open, seek or tell, or larger than a settings file can be (1 MiB); -2 short
 * read; -4 out of memory. */
VL_EXPORT int read_xmp(const char *filename, int settingsType, float *valParam);

/* Reads the xmpLen bytes at byte xmpOffset of the image file nomfic into xmpBuf (xmpLen + 1
 * bytes; the last is set to 0) and identifies them. Returns the method code (or 0, -3, -5 as the
 * identify mode); -1 the file cannot be opened, is empty, or reads short, or a null argument;
 * 0 when xmpLen <= 0, xmpOffset < 0, or the packet does not lie inside the file. */
VL_EXPORT int extract_xmp(const char *nomfic, int xmpLen, int xmpOffset, unsigned char *xmpBuf);

/* Fills the 60 defaults of a method under every settings packet that is read. Returns 0 (-1 for a
 * null array). */
VL_EXPORT int def_param(int tmMethod, float *tmParam);
/* @@END xmp */

/* @@SECTION records (flattened metadata records and the EXIF block writer) */

/* One photo's camera metadata as the metadata reader finds it. Texts are zero-terminated. */
typedef struct ExifInfo2 {
  int32_t camera;      /* camera code: 0 none, 2 set by the camera description parser */
  float exposure;      /* exposure time in seconds, 0 when absent */
  float aperture;      /* f-number, 0 when absent */
  int32_t iso;         /* ISO speed, 0 when absent */
  int32_t curve;       /* unused, cleared */
  float focalLength;   /* millimetres */
  int32_t focal35;     /* focal length in 35 mm film */
  float fpxRes;        /* focal-plane X resolution */
  int32_t fpUnit;      /* focal-plane resolution unit (TIFF code) */
  char model[65];      /* camera model */
  char date_time[21];  /* capture date and time, "YYYY:MM:DD hh:mm:ss" */
  int32_t thumb_width; /* Photoshop thumbnail resource: width, height, bytes per row */
  int32_t thumb_height;
  int32_t thumb_row;
  int32_t thumb_datalen; /* thumbnail data length and file position */
  int32_t thumb_offset;
  int32_t orientation; /* TIFF orientation code 1..8, 0 when absent */
  int32_t iptc_len;    /* IPTC block length and file position */
  int32_t iptc_offset;
  char lat_ref;            /* 'N' or 'S' */
  int32_t lat_val[6];      /* degrees, minutes, seconds: numerator, denominator each */
  char long_ref;           /* 'E' or 'W' */
  int32_t long_val[6];
  char alt_ref;            /* 0 above, 1 below sea level */
  int32_t alt_val[2];      /* metres: numerator, denominator */
  int32_t gps_timestamp[6];/* hours, minutes, seconds: numerator, denominator each */
  char gps_datestamp[11];  /* "YYYY:MM:DD" */
  int32_t embeddedXmp_len; /* embedded settings packet: length as recorded, file position */
  int32_t embeddedXmp_offset;
  char lens[256];          /* lens name, at most 63 characters */
} ExifInfo2;

/* exifBuf (60 ints) and gpsBuf (24 ints): the flattened records every reader fills and every
 * writer reads. exifBuf: [0]/[1] exposure time, [2]/[3] f-number, [4] exposure value in
 * thousandths, [5] ISO, [6] camera code, [7] colour space of a Radiance header (-1 none, 0 sRGB,
 * 1 Adobe RGB, 2 ProPhoto), [10]/[11] focal length, [12] 35 mm focal length, [13]/[14]
 * focal-plane X resolution, [15] its unit, [16]/[17] thumbnail position and length, [18]/[19]
 * IPTC position and length, [20] orientation, [21]/[22] settings packet position and length,
 * [23..38] model text (64 bytes), [39..43] date text (20 bytes), [44..59] lens text (64 bytes).
 * A rational is a numerator and a denominator cell; in exifBuf it is present when both are
 * above 0. gpsBuf: [0..5] latitude, [6..11] longitude (degrees, minutes, seconds), [12]/[13]
 * altitude, [14..19] time stamp (hours, minutes, seconds), [20] bytes latitude reference,
 * longitude reference, altitude reference; [21..23] date text (11 bytes). A GPS rational is
 * present when its denominator is above 0, so that hour 0, altitude 0 and positions under one
 * degree are kept. */

/* Flattens exifInfo into the two records (cells it has no value for keep their content).
 * Float values become rationals: v >= 1 gives v*100/100, 0 < v < 1 gives 100/(100/v), each
 * truncated and clamped to the int range. Returns exifBuf[0]. */
VL_EXPORT int metadataBufFromExifInfo(const ExifInfo2 *exifInfo, int *exifBuf, int *gpsBuf);

/* Measures the EXIF block of the two records: the number of Exif and GPS sub-directory entries
 * and their data lengths, the lengths (with the terminating zero) of the model, the make
 * recognised from the model (written into pMakeInfo, 64 bytes, cleared first), the date, the
 * GPS date (11 or 0) and the lens text. Returns exifCount + gpsCount; -1 for a null pointer. */
VL_EXPORT int get_exif_count(const int *exifBuf, int *pExifCount, int *pExifDataLen,
                             const int *gpsBuf, int *pGpsCount, int *pGpsDataLen, int *pModelLen,
                             int *pMakeLen, int *pDatetimeLen, int *pGpsDateLen,
                             int *pLensInfoLen, char *pMakeInfo);

/* Writes the EXIF block (a little-endian TIFF structure: IFD0 with make, model, orientation
 * and the Exif and GPS sub-directories) into exif_data_ptr, which must hold
 * 8 + 12*N0 + 6 + makeLen + modelLen + (exif part) + (gps part) bytes, N0 the number of IFD0
 * entries. The counts and lengths are those get_exif_count gave for the same records.
 * orientationVal outside 1..8 is written as 1. Returns the block's length; -1 with nothing
 * written when there is nothing but the orientation to write, for a null pointer, or when the
 * counts do not match the records. */
VL_EXPORT int write_exif_buf(int exifCount, int exifDataLen, int gpsCount, int gpsDataLen,
                             int modelLen, int makeLen, int datetimeLen, int gpsDatestampLen,
                             int orientationVal, const int *exifBuf, const int *gpsBuf,
                             const char *pMakeInfo, unsigned char *exif_data_ptr);

/* @@END records */

/* @@SECTION iptc (IPTC records, ICC profile names and the HDR range) */

/* Copies iptcLen bytes at iptcOffset of the file nomfic into iptcBuf. Returns iptcLen; 0 when
 * the block does not lie inside the file (nothing read); -1 when the file cannot be opened or
 * is empty, a read is short, or an argument is bad; -2 when the first byte is not 0x1C. */
VL_EXPORT int read_iptc(const char *nomfic, int iptcLen, int iptcOffset, unsigned char *iptcBuf);

/* Writes iptcBufIn with one keyword dataset (record 2, dataset 25) inserted behind the last
 * keyword (else behind the last record-2 dataset, else behind the first dataset) into
 * iptcBufOut, which must hold lenIn + 5 + lenKeyword bytes (7 more when lenIn is 0: the output
 * then starts with a record-version dataset). Returns the insertion position (>= 5), or -1 with
 * nothing written for a malformed input block or a keyword of more than 65535 bytes. */
VL_EXPORT int add_iptc_keyword(int lenIn, const unsigned char *iptcBufIn, int lenKeyword,
                               const unsigned char *strKeyword, unsigned char *iptcBufOut);

/* Names the colour space of an ICC profile from its version-2 description into profileName32
 * (32 bytes, cleared first). Returns 4 "sRGB", 9 "Adobe RGB", 12 "ProPhoto RGB", 32 for another
 * description (its text, at most 32 bytes, copied), -1 without a version-2 description. */
VL_EXPORT int get_profile_name(int profileLen, const unsigned char *profileBuf,
                               char *profileName32);

/* Smallest non-zero, largest and mean luminance of a row-planar RGBE image of iMax x jMax
 * pixels into pixDim[0..2] (99999997952, 0, 0 when every exponent is 0). Returns jMax; -1 for
 * a null pointer. */
VL_EXPORT int hdrMinMax(int iMax, int jMax, const unsigned char *rgbe, float *pixDim);

/* @@END iptc */

/* @@SECTION tiff (complete TIFF writer) */

/* Writes an interleaved image as an uncompressed one-strip little-endian TIFF file with the
 * resolution, orientation, make and model, ICC profile, settings packet, IPTC block and Exif
 * and GPS sub-directories. dimInfos: [0] width, [1] height, [2] samples per pixel 1..4 (an
 * alpha sample is not written), [3] bits 8, 16, 32 (float) or 3216 (half floats written as a
 * 16-bit float file), [4] dpi, [6] profile length, [7] 1 when 16-bit input is written as 8-bit
 * ([3] is then 8), [10] orientation. bpr: input row pitch in bytes (in 16-bit samples in the
 * 16-to-8 mode). tmMethod/tmParam: the settings to embed (0 for none); xmp_len/xmp_buf: a packet
 * the caller already has (0/NULL for none). The file appears under nomfic only when complete
 * (an existing file is replaced). Returns > 0 on success; -1 cannot create the file or bad
 * arguments, -2 -3 -12 write failures, -4 out of memory. */
VL_EXPORT int buf2tif(const unsigned char *inBuf, const int *dimInfos, int bpr,
                      const unsigned char *profileBuf, const int *exifBuf, const int *gpsBuf,
                      int iptc_len, const unsigned char *iptc_buf, int tmMethod,
                      const float *tmParam, int xmp_len, const unsigned char *xmp_buf,
                      const char *nomfic);

/* From a little-endian TIFF stream positioned at its start: the file position of the first
 * entry with requestedTag, its count in *tagLen and value in *tagVal. -1 not found, -2 not a
 * little-endian TIFF or an empty directory, -3 seek or read failure. */
VL_EXPORT int get_tif_tag(FILE *ifp, int requestedTag, int *tagLen, int *tagVal);

/* Replaces the ICC profile of a little-endian TIFF file by appending newProfileBuf and pointing
 * its profile entry there. Returns newLenProfile; 0 when the file has no profile entry; -1
 * cannot open or bad arguments; -2 read, seek or write failure. The file is replaced only
 * when the new one is complete. */
VL_EXPORT int update_tif_profile(int newLenProfile, const unsigned char *newProfileBuf,
                                 const char *inputFile);

/* @@END tiff */

/* @@SECTION reader (metadata reader and copy through the external tool) */
/*
 * The metadata reader: the camera metadata of one JPEG, TIFF or PSD file (imageType 1 JPEG,
 * 2 PSD, any other value TIFF) into an ExifInfo2 record, and from there into the flattened
 * records. Only the first APP1 segment of a JPEG file is tried. Locations (IPTC block, settings
 * packet, thumbnail) are file positions and are recorded only when they lie inside the file;
 * the XMP length is cut where the file ends. Positions inside a TIFF structure count from its
 * header, which lies at startTiffHeader in the file. order: 0x4949 little-endian, 0x4D4D
 * big-endian.
 */

/* Reads the file into a local record and flattens it into exifBuf (60 ints) and gpsBuf (24
 * ints) with metadataBufFromExifInfo, whose result it returns (exifBuf[0]); the arrays are
 * written even when the file cannot be read (from the cleared record). Callers clear both
 * arrays first. -1 for a null array. */
VL_EXPORT int get_exif_data(const char *nomfic, int imageType, int *exifBuf, int *gpsBuf);

/* Clears exifInfo and fills it from the file. Returns 1; -1 cannot open, not a JPEG, too many
 * padding bytes or a segment length below 2, PSD unreadable or without Exif resource; -2 no APP1
 * before the image data, first APP1 not Exif, not a PSD, bad TIFF byte order; -3 PSD not RGB or
 * with fewer than 3 channels, TIFF magic not 42; -10 a JPEG segment not starting with 0xFF
 * while looking for the Photoshop segment. What was read before a failure stays. */
VL_EXPORT int getExifData(const char *nomfic, int imageType, ExifInfo2 *exifInfo);

/* Sets every field to zero. */
VL_EXPORT void init_exifInfo(ExifInfo2 *exifInfo);

/* The Exif (GPS) sub-directory at the stream's current position. breed is not used. Returns 1
 * (-1 for a null pointer). */
VL_EXPORT int parse_exif_data(FILE *ifp, int breed, unsigned short order, int startTiffHeader,
                              ExifInfo2 *exifInfo);
VL_EXPORT int parse_gps_data(FILE *ifp, int breed, unsigned short order, int startTiffHeader,
                             ExifInfo2 *exifInfo);

/* Scans breed bytes of Photoshop image resources at the current position (never beyond the end
 * of the file) for the IPTC record and the thumbnail resource. Returns 1, the thumbnail's data
 * length when one was met, -4 out of memory, -1 for a null pointer. */
VL_EXPORT int parse_photoshop_data(FILE *ifp, int breed, ExifInfo2 *exifInfo);

/* Parses a camera description text of breed bytes at the current position (comma-and-space
 * separated fields: an exposure in field 8, channel values R, G, B in fields 9 to 11) into the
 * exposure, ISO and camera code. Returns the last number parsed (0 when none); -1 when the text
 * cannot be read, -4 out of memory. */
VL_EXPORT int parse_image_description(FILE *ifp, int breed, ExifInfo2 *exifInfo);

/* The next 2 or 4 bytes as a number, in the given order (fgetm2/fgetm4: big-endian). The end of
 * the file is not detected. */
VL_EXPORT unsigned short fgetmi2(FILE *f, unsigned short order);
VL_EXPORT int fgetmi4(FILE *f, unsigned short order);
VL_EXPORT unsigned short fgetm2(FILE *f);
VL_EXPORT int fgetm4(FILE *f);

/* Seconds from the local time "YYYY:MM:DD hh:mm:ss" of date_time to time_ref, into
 * *timeInSeconds. Returns 1; -1 when the text does not hold six numbers or they are no time. */
VL_EXPORT int time_from_datetime(const char *date_time, time_t time_ref, float *timeInSeconds);

/* Copies the camera metadata of fromFilename into toFilename (changed in place) with the
 * metadata tool exiftool at exivPath (a path, or a name looked up on PATH): every EXIF tag but
 * the resolution, the EXIF image size and the orientation, every GPS tag, and the Software tag
 * set to softwareTag. With embedThumb not 0 the image file thumbFileName becomes the EXIF
 * thumbnail. tmpFileNameIn is not used. The tool runs without a shell; its standard output is
 * captured, never printed; names are passed so that the tool never takes them as options or
 * patterns. Returns 0 when the tool ended well and updated the file; minus the wait status of a
 * tool that failed (an exit status n gives -256 n); -1000 a null or empty name or an unreadable
 * source; -1001 the tool cannot be started; -1002 the tool did not end within two minutes and
 * was killed; -1003 the tool reported no file updated. */
VL_EXPORT int wrapMetadata(const char *fromFilename, const char *toFilename, const char *exivPath,
                           const char *thumbFileName, const char *tmpFileNameIn,
                           const char *softwareTag, int embedThumb);

/* @@END reader */

#ifdef __cplusplus
}
#endif

#endif /* VANTELO_META_H */
