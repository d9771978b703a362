#include "settingsfile.h"

#include <clocale>
#include <string>

#ifdef VLCLI_HAVE_READ_XMP
#include "vantelo-meta.h"
#endif

int ReadSettingsFile(const char *path, int settingsType, float *params) {
  if (!path || !params) return -1;
  const char *current = std::setlocale(LC_NUMERIC, nullptr);
  const std::string saved = current ? current : "C";
  std::setlocale(LC_NUMERIC, "POSIX");
#ifdef VLCLI_HAVE_READ_XMP
  const int r = read_xmp(path, settingsType, params);
#else
  // Built without the metadata library's settings reader: no settings file can be read.
  const int r = -1;
#endif
  std::setlocale(LC_NUMERIC, saved.c_str());
  return r;
}
