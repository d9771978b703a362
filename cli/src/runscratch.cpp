/*
 * Keeps the path of the run's scratch folder in one shared string, where empty means that there is
 * no folder, makes the folder on request and deletes it at the end.
 */
#include "runscratch.h"

#include "windowsemulation.h"

#include <dirent.h>
#include <cstdlib>
#include <unistd.h>

namespace {
std::string folder;
}

const std::string &RunScratchFolder() {
  if (!folder.empty()) return folder;
  char base[4096];
  if (GetTempPath(int(sizeof base), base) <= 0) return folder;
  std::string tmpl = base;
  if (!tmpl.empty() && tmpl.back() != '/') tmpl += '/';
  tmpl += "vantelo-run-XXXXXX";
  // mkdtemp replaces the six X in place, so tmpl is the real path only on success; after a failure
  // folder stays empty and the next call tries again.
  if (mkdtemp(&tmpl[0])) folder = tmpl;
  return folder;
}

void RemoveRunScratchFolder() {
  if (folder.empty()) return;
  if (DIR *d = opendir(folder.c_str())) {
    while (dirent *e = readdir(d)) {
      const std::string n = e->d_name;
      // rmdir removes only an empty folder, so the files go first.
      if (n != "." && n != "..") unlink((folder + "/" + n).c_str());
    }
    closedir(d);
  }
  rmdir(folder.c_str());
  folder.clear();
}
