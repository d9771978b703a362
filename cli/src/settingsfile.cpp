/*
 * Reads a settings file with the numeric locale switched for the call and put back afterwards.
 */
#include "settingsfile.h"

#include <clocale>
#include <string>

#include "vantelo-meta.h"

int ReadSettingsFile(const char *path, int settingsType, float *params) {
  if (!path || !params) return -1;
  const char *current = std::setlocale(LC_NUMERIC, nullptr);
  // Copied, because the next setlocale call may overwrite the string returned here.
  const std::string saved = current ? current : "C";
  std::setlocale(LC_NUMERIC, "POSIX");
  const int r = read_xmp(path, settingsType, params);
  std::setlocale(LC_NUMERIC, saved.c_str());
  return r;
}
