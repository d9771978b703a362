// Build tool: writes the built-in preset files of the table into the folder named on its
// command line. Run by CMake into the build tree's data folder; nothing of it is installed.
#include "VanteloImaging/builtinpresetfiles.h"
#include "vantelo-meta.h"

#include <cstdio>
#include <string>

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const std::string folder = std::string(argv[1]) + "/";
  for (const auto &entry : VanteloImaging::kBuiltInPresetFiles) {
    const VanteloImaging::XmpSettings s = VanteloImaging::BuiltInPresetSettings(entry);
    const std::string path = folder + entry.file;
    const int r = write_xmp(path.c_str(), s.method, s.parameters);
    if (r != 1) {
      std::fprintf(stderr, "%s: cannot write %s (%d)\n", argv[0], path.c_str(), r);
      return 1;
    }
  }
  return 0;
}
