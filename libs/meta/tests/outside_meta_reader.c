/* An outside C program built against the installed headers and libraries only: it writes a
 * photo with its metadata (JPEG writer), reads the metadata back with the reader, and copies it
 * into a TIFF result through exiftool when exiftool is installed, as a client would. Every
 * exported function of the reader and the copy is taken with its exact type. Exit status 0 when
 * every check holds. */
#define _DEFAULT_SOURCE
#include <vantelo/vantelo-jpeg.h>
#include <vantelo/vantelo-meta.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#pragma GCC diagnostic error "-Wincompatible-pointer-types"

static int (*const pin_get_exif_data)(const char *, int, int *, int *) = get_exif_data;
static int (*const pin_getExifData)(const char *, int, ExifInfo2 *) = getExifData;
static void (*const pin_init_exifInfo)(ExifInfo2 *) = init_exifInfo;
static int (*const pin_parse_exif_data)(FILE *, int, unsigned short, int, ExifInfo2 *) = parse_exif_data;
static int (*const pin_parse_gps_data)(FILE *, int, unsigned short, int, ExifInfo2 *) = parse_gps_data;
static int (*const pin_parse_photoshop_data)(FILE *, int, ExifInfo2 *) = parse_photoshop_data;
static int (*const pin_parse_image_description)(FILE *, int, ExifInfo2 *) = parse_image_description;
static unsigned short (*const pin_fgetmi2)(FILE *, unsigned short) = fgetmi2;
static int (*const pin_fgetmi4)(FILE *, unsigned short) = fgetmi4;
static unsigned short (*const pin_fgetm2)(FILE *) = fgetm2;
static int (*const pin_fgetm4)(FILE *) = fgetm4;
static int (*const pin_time_from_datetime)(const char *, time_t, float *) = time_from_datetime;
static int (*const pin_wrapMetadata)(const char *, const char *, const char *, const char *, const char *,
                                     const char *, int) = wrapMetadata;

static int failures = 0;
#define CHECK(cond)                                                          \
  do {                                                                       \
    if (!(cond)) {                                                           \
      fprintf(stderr, "outside_meta_reader.c:%d: %s\n", __LINE__, #cond);    \
      ++failures;                                                            \
    }                                                                        \
  } while (0)

int main(void) {
  ExifInfo2 info, back;
  int exifBuf[60] = {0}, gpsBuf[24] = {0}, readBuf[60] = {0}, readGps[24] = {0};
  int dims[72] = {0};
  unsigned char pixels[8 * 6 * 3], iptc[15], block[15];
  float params[60], seconds = 0;
  char dir[] = "/tmp/vantelo-outside-XXXXXX", jpg[96], tif[96], text[96];
  FILE *f;
  int i;

  /* A photo's record: model, 1/125 s, f/8, ISO 400, 50 mm, a date and a position. */
  pin_init_exifInfo(&info);
  strcpy(info.model, "NIKON D70");
  strcpy(info.date_time, "2024:06:01 12:34:56");
  info.exposure = 0.008f;
  info.aperture = 8.0f;
  info.iso = 400;
  info.focalLength = 50.0f;
  info.lat_ref = 'N';
  info.lat_val[0] = 47, info.lat_val[1] = 1, info.lat_val[3] = 1, info.lat_val[5] = 1;
  metadataBufFromExifInfo(&info, exifBuf, gpsBuf);
  CHECK(add_iptc_keyword(0, NULL, 3, (const unsigned char *)"abc", iptc) == 7);
  def_param(1, params);

  if (!mkdtemp(dir)) {
    fprintf(stderr, "no scratch folder\n");
    return 1;
  }
  snprintf(jpg, sizeof jpg, "%s/-photo %%d.jpg", dir);
  snprintf(tif, sizeof tif, "%s/result.tif", dir);
  for (i = 0; i < (int)sizeof pixels; ++i) pixels[i] = (unsigned char)(i * 5);
  dims[0] = 8, dims[1] = 6, dims[2] = 3, dims[3] = 8, dims[4] = 300, dims[10] = 1;
  CHECK(VLwritejpg(jpg, 90, dims, 24, NULL, exifBuf, gpsBuf, 15, iptc, 1, params, pixels) == 6);

  /* The reader finds what the writer stored. */
  CHECK(pin_getExifData(jpg, 1, &back) == 1);
  CHECK(strcmp(back.model, "NIKON D70") == 0 && strcmp(back.date_time, "2024:06:01 12:34:56") == 0);
  CHECK(back.iso == 400 && back.aperture == 8.0f && back.focalLength == 50.0f && back.lat_ref == 'N');
  CHECK(back.exposure > 0.00799f && back.exposure < 0.00801f);
  CHECK(back.iptc_len == 15 && read_iptc(jpg, back.iptc_len, back.iptc_offset, block) == 15 &&
        memcmp(block, iptc, 15) == 0);
  CHECK(pin_get_exif_data(jpg, 1, readBuf, readGps) == readBuf[0] && readBuf[5] == 400 && readGps[0] == 47);
  CHECK(pin_get_exif_data(dir, 1, readBuf, readGps) == readBuf[0]); /* not a file: the cleared record */

  /* The helpers on a little file. */
  snprintf(text, sizeof text, "%s/n.bin", dir);
  f = fopen(text, "w+b");
  CHECK(f != NULL);
  if (f) {
    fwrite("\x12\x34\x56\x78", 1, 4, f);
    rewind(f);
    CHECK(pin_fgetmi2(f, 0x4949) == 0x3412 && pin_fgetm2(f) == 0x5678);
    rewind(f);
    CHECK(pin_fgetmi4(f, 0x4D4D) == 0x12345678);
    rewind(f);
    CHECK(pin_fgetm4(f) == 0x12345678);
    rewind(f);
    pin_init_exifInfo(&back);
    CHECK(pin_parse_photoshop_data(f, 4, &back) == 1 && back.iptc_len == 0);
    rewind(f);
    CHECK(pin_parse_exif_data(f, 0, 0x4949, 0, &back) == 1 && pin_parse_gps_data(f, 0, 0x4949, 0, &back) == 1);
    rewind(f);
    CHECK(pin_parse_image_description(f, 4, &back) == 0);
    CHECK(pin_parse_image_description(f, 4, &back) == -1); /* nothing left to read */
    fclose(f);
  }
  CHECK(pin_time_from_datetime("2024:06:01 12:34:56", time(NULL), &seconds) == 1 && seconds > 0);

  /* The metadata copy into a TIFF result, when the tool is there; a missing tool fails. */
  CHECK(buf2tif(pixels, dims, 24, NULL, NULL, NULL, 0, NULL, 0, NULL, 0, NULL, tif) > 0);
  CHECK(pin_wrapMetadata(jpg, tif, "/nonexistent/exiftool", "", "", "x", 0) < 0);
  if (access("/usr/bin/exiftool", X_OK) == 0) {
    CHECK(pin_wrapMetadata(jpg, tif, "/usr/bin/exiftool", "", "", "Outside (64-bit)", 0) == 0);
    CHECK(pin_getExifData(tif, 0, &back) == 1);
    CHECK(strcmp(back.model, "NIKON D70") == 0 && back.iso == 400 && back.lat_ref == 'N');
  }

  remove(text);
  remove(jpg);
  remove(tif);
  rmdir(dir);
  if (failures) fprintf(stderr, "%d check(s) failed\n", failures);
  return failures ? 1 : 0;
}
