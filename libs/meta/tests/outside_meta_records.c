/* An outside C program built against the installed headers and libraries only: it flattens a
 * photo's metadata record, builds its EXIF block, tags an IPTC block, names ICC profiles,
 * measures an RGBE image, writes a TIFF file with all of it, finds and replaces its profile, and
 * writes the same image as a JPEG file, as a client would. Every exported function of the
 * records, IPTC and TIFF parts is taken with its exact type. Exit status 0 when every check
 * holds. */
#define _DEFAULT_SOURCE
#include <vantelo/vantelo-jpeg.h>
#include <vantelo/vantelo-meta.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#pragma GCC diagnostic error "-Wincompatible-pointer-types"

static int (*const pin_metadataBufFromExifInfo)(const ExifInfo2 *, int *, int *) = metadataBufFromExifInfo;
static int (*const pin_get_exif_count)(const int *, int *, int *, const int *, int *, int *, int *, int *, int *,
                                       int *, int *, char *) = get_exif_count;
static int (*const pin_write_exif_buf)(int, int, int, int, int, int, int, int, int, const int *, const int *,
                                       const char *, unsigned char *) = write_exif_buf;
static int (*const pin_read_iptc)(const char *, int, int, unsigned char *) = read_iptc;
static int (*const pin_add_iptc_keyword)(int, const unsigned char *, int, const unsigned char *,
                                         unsigned char *) = add_iptc_keyword;
static int (*const pin_get_profile_name)(int, const unsigned char *, char *) = get_profile_name;
static int (*const pin_hdrMinMax)(int, int, const unsigned char *, float *) = hdrMinMax;
static int (*const pin_buf2tif)(const unsigned char *, const int *, int, const unsigned char *, const int *,
                                const int *, int, const unsigned char *, int, const float *, int,
                                const unsigned char *, const char *) = buf2tif;
static int (*const pin_get_tif_tag)(FILE *, int, int *, int *) = get_tif_tag;
static int (*const pin_update_tif_profile)(int, const unsigned char *, const char *) = update_tif_profile;

static int failures = 0;
#define CHECK(cond)                                                          \
  do {                                                                       \
    if (!(cond)) {                                                           \
      fprintf(stderr, "outside_meta_records.c:%d: %s\n", __LINE__, #cond);   \
      ++failures;                                                            \
    }                                                                        \
  } while (0)

/* A 200-byte stand-in for an ICC profile: RGB data colour space, a version-2 description. */
static void make_profile(unsigned char *p, const char *description) {
  size_t n = strlen(description) + 1;
  memset(p, 0, 200);
  memcpy(p + 16, "RGB ", 4);
  memcpy(p + 128, "desc", 4);
  p[128 + 11] = (unsigned char)n;
  memcpy(p + 140, description, n);
}

int main(void) {
  ExifInfo2 info;
  int exifBuf[60] = {0}, gpsBuf[24] = {0};
  int exifCount, exifDataLen, gpsCount, gpsDataLen, modelLen, makeLen, dateLen, gpsDateLen, lensLen;
  char make[64], name[33];
  unsigned char block[512], iptc[32], profile[200], adobe[200], pixels[4 * 3 * 3];
  unsigned char rgbe[4] = {255, 0, 0, 129};
  float dims3[3], params[60] = {0};
  int dims[72] = {0};
  char dir[] = "/tmp/vantelo-outside-XXXXXX", tif[64], jpg[64];
  FILE *f;
  int len = 0, val = 0, i;

  /* The record of a photo: a model, an exposure time, a position under one degree at sea level. */
  memset(&info, 0, sizeof info);
  strcpy(info.model, "Canon EOS 5D");
  info.exposure = 2.5f;
  info.lat_ref = 'N';
  info.lat_val[1] = 1, info.lat_val[2] = 30, info.lat_val[3] = 1, info.lat_val[5] = 1;
  info.alt_val[1] = 1;
  CHECK(pin_metadataBufFromExifInfo(&info, exifBuf, gpsBuf) == 250);
  CHECK(exifBuf[1] == 100);
  CHECK(pin_get_exif_count(exifBuf, &exifCount, &exifDataLen, gpsBuf, &gpsCount, &gpsDataLen, &modelLen, &makeLen,
                           &dateLen, &gpsDateLen, &lensLen, make) == 1 + 4);
  CHECK(strcmp(make, "Canon") == 0 && makeLen == 6 && modelLen == 13);
  CHECK(gpsCount == 4 && gpsDataLen == 32); /* version, reference, latitude, altitude */
  i = pin_write_exif_buf(exifCount, exifDataLen, gpsCount, gpsDataLen, modelLen, makeLen, dateLen, gpsDateLen, 6,
                         exifBuf, gpsBuf, make, block);
  CHECK(i == 8 + 12 * 5 + 6 + 6 + 13 + (12 * 1 + 6 + 8) + (12 * 4 + 6 + 32));
  CHECK(memcmp(block, "II*\0\10\0\0\0", 8) == 0);

  /* The model alone gives the 69-byte block. */
  memset(gpsBuf, 0, sizeof gpsBuf);
  exifBuf[0] = exifBuf[1] = 0;
  pin_get_exif_count(exifBuf, &exifCount, &exifDataLen, gpsBuf, &gpsCount, &gpsDataLen, &modelLen, &makeLen,
                     &dateLen, &gpsDateLen, &lensLen, make);
  CHECK(pin_write_exif_buf(exifCount, exifDataLen, gpsCount, gpsDataLen, modelLen, makeLen, dateLen, gpsDateLen, 1,
                           exifBuf, gpsBuf, make, block) == 69);

  CHECK(pin_add_iptc_keyword(0, NULL, 3, (const unsigned char *)"abc", iptc) == 7);
  CHECK(memcmp(iptc, "\x1c\x02\x00\x00\x02\x00\x02\x1c\x02\x19\x00\x03" "abc", 15) == 0);

  make_profile(profile, "sRGB IEC61966-2.1");
  make_profile(adobe, "Adobe RGB (1998)");
  memset(name, 0, sizeof name);
  CHECK(pin_get_profile_name(200, profile, name) == 4 && strcmp(name, "sRGB") == 0);
  CHECK(pin_get_profile_name(200, adobe, name) == 9 && strcmp(name, "Adobe RGB") == 0);
  CHECK(pin_hdrMinMax(1, 1, rgbe, dims3) == 1 && dims3[0] == 106.0f && dims3[2] == 106.0f);

  /* A 4 x 3 TIFF file with the profile, the record and the IPTC block; then its profile replaced. */
  if (!mkdtemp(dir)) {
    fprintf(stderr, "no scratch folder\n");
    return 1;
  }
  snprintf(tif, sizeof tif, "%s/out.tif", dir);
  snprintf(jpg, sizeof jpg, "%s/out.jpg", dir);
  for (i = 0; i < (int)sizeof pixels; ++i) pixels[i] = (unsigned char)(i * 20);
  dims[0] = 4, dims[1] = 3, dims[2] = 3, dims[3] = 8, dims[4] = 300, dims[6] = 200, dims[10] = 1;
  CHECK(pin_buf2tif(pixels, dims, 12, profile, exifBuf, gpsBuf, 15, iptc, 0, params, 0, NULL, tif) == 3);
  f = fopen(tif, "rb");
  CHECK(f != NULL);
  if (f) {
    int at = pin_get_tif_tag(f, 33723, &len, &val);
    fclose(f);
    CHECK(at > 0 && len == 4);
    CHECK(pin_read_iptc(tif, 15, val, block) == 15 && memcmp(block, iptc, 15) == 0);
  }
  CHECK(pin_update_tif_profile(200, adobe, tif) == 200);
  f = fopen(tif, "rb");
  if (f) {
    CHECK(pin_get_tif_tag(f, 34675, &len, &val) > 0 && len == 200);
    CHECK(fseek(f, val, SEEK_SET) == 0 && fread(block, 1, 200, f) == 200 && memcmp(block, adobe, 200) == 0);
    fclose(f);
  }

  /* The JPEG writer embeds the block built by this library. */
  dims[6] = 0;
  CHECK(VLwritejpg(jpg, 90, dims, 12, NULL, exifBuf, gpsBuf, 15, iptc, 0, NULL, pixels) == 3);
  CHECK(infojpg(jpg, dims) == 8 && dims[0] == 4 && dims[1] == 3);

  remove(tif);
  remove(jpg);
  rmdir(dir);
  if (failures) fprintf(stderr, "%d check(s) failed\n", failures);
  return failures ? 1 : 0;
}
