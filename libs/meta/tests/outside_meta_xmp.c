/* An outside C program built against the installed headers and libraries only: it stores the
 * settings of a method as a settings file and as a packet inside a file, and reads them back,
 * as a client would. Exit status 0 when every check holds. */
#define _POSIX_C_SOURCE 200809L /* mkdtemp */
#include <vantelo/vantelo-core.h>
#include <vantelo/vantelo-meta.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int failures = 0;
#define CHECK(cond)                                                        \
  do {                                                                     \
    if (!(cond)) {                                                         \
      fprintf(stderr, "outside_meta_xmp.c:%d: %s\n", __LINE__, #cond);     \
      ++failures;                                                          \
    }                                                                      \
  } while (0)

int main(void) {
  char folder[] = "/tmp/outside_meta_xmp.XXXXXX";
  char path[128], image[128];
  float params[60], back[60];
  unsigned char packet[8192], again[8192];
  char lens[64];
  int i, n, len, found[60];
  FILE *f;

  CHECK(mkdtemp(folder) != NULL);
  snprintf(path, sizeof path, "%s/settings.xmp", folder);
  snprintf(image, sizeof image, "%s/image.bin", folder);

  /* Defaults of the Revi Ruzavivu, a few settings changed, through a settings file. */
  CHECK(def_param(4, params) == 0);
  CHECK(params[0] == 50.0f);
  params[1] = -2.5f;
  params[13] = 3.0f;
  params[51] = 40.0f;
  CHECK(write_xmp(path, 4, params) == 1);
  CHECK(write_xmp(path, 16, params) == -2);
  for (i = 0; i < 60; ++i) back[i] = -1.0f;
  CHECK(read_xmp(path, -1, back) == 4);
  CHECK(read_xmp(path, 4, back) > 0);
  for (i = 0; i < 60; ++i) CHECK(back[i] == params[i]);
  CHECK(read_xmp(path, 3, back) == -5);

  /* A packet with a lens text, measured first, then written; read with one NUL added. */
  n = embed_xmp(0, 4, params, 1, "Zoom 24-70 <pro>", NULL);
  CHECK(n > 128 && n < (int)sizeof packet);
  CHECK(embed_xmp(1, 4, params, 1, "Zoom 24-70 <pro>", packet) == n);
  CHECK(memchr(packet, 0, (size_t)n) == NULL);
  packet[n] = 0;
  CHECK(get_settings_from_xmp(-1, n + 1, packet, NULL, NULL) == 4);
  CHECK(get_settings_from_xmp(-1, n, packet, NULL, NULL) == -3);
  memset(lens, 0, sizeof lens);
  CHECK(get_settings_from_xmp(100, n + 1, packet, lens, NULL) > 0);
  CHECK(strcmp(lens, "Zoom 24-70 <pro>") == 0);
  CHECK(vlsettings_occurences_in_xmp(n + 1, packet) == 1);
  CHECK(embed_xmp(0, 0, NULL, 0, NULL, NULL) == 128);

  /* A second description inserted into the packet. */
  len = insert_xmp(0, 14, params, 0, 0, NULL);
  CHECK(len > 0);
  memcpy(again, packet, (size_t)n);
  CHECK(insert_xmp(2, 14, params, n, len, again) == len);
  again[n + len] = 0;
  CHECK(vlsettings_occurences_in_xmp(n + len + 1, again) == 2);
  CHECK(get_settings_from_xmp(-1, n + len + 1, again, NULL, NULL) == 14);

  /* The packet inside a file, found by offset and length. */
  f = fopen(image, "wb");
  CHECK(f != NULL);
  if (f) {
    fputs("leading bytes of an image file", f);
    fwrite(packet, 1, (size_t)n, f);
    fputs("trailing bytes", f);
    fclose(f);
  }
  memset(again, 0, sizeof again);
  CHECK(extract_xmp(image, n, 30, again) == 4);
  CHECK(extract_xmp(image, 0, 30, again) == 0);
  CHECK(extract_xmp(image, n, 1000000, again) == 0);

  /* One key by hand. */
  memset(found, 0, sizeof found);
  for (i = 0; i < 60; ++i) back[i] = 0.0f;
  searchForTag(13, "vltm:Saturation", 0, packet, 1, n + 1, found, back);
  CHECK(found[13] == 1 && back[13] == 3.0f);

  unlink(path);
  unlink(image);
  rmdir(folder);
  if (failures) fprintf(stderr, "%d check(s) failed\n", failures);
  return failures ? 1 : 0;
}
