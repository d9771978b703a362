// The whole road of the command-line program on one bracketed set, in this process: reading
// the sources and their metadata, merging, the method, finishing and saving.
//   bench_cli SET_DIR OUT_DIR OPTION...   (the options as given to vantelo-cli)
#include "benchutil.h"
#include "clisettings.h"
#include "pipeline.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

int main(int argc, char **argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: bench_cli SET_DIR OUT_DIR OPTION...\n");
    return 2;
  }
  const std::string setDir = argv[1];
  std::vector<std::string> sources;
  if (DIR *d = opendir(setDir.c_str())) {
    while (dirent *e = readdir(d)) {
      const std::string n = e->d_name;
      if (n.size() > 4 && n.substr(n.size() - 4) == ".jpg") sources.push_back(setDir + "/" + n);
    }
    closedir(d);
  }
  std::sort(sources.begin(), sources.end());
  if (sources.size() < 2 || chdir(argv[2]) != 0) {
    std::fprintf(stderr, "no JPEG set in %s or no folder %s\n", argv[1], argv[2]);
    return 1;
  }
  std::vector<const char *> args{"vantelo-cli", "-z"};
  for (int i = 3; i < argc; ++i) args.push_back(argv[i]);
  for (const std::string &s : sources) args.push_back(s.c_str());
  const auto t0 = bench::Clock::now();
  CommandLineSettings settings;
  int r = ParseCommandLine(int(args.size()), args.data(), &settings);
  if (r == kParseProceed) r = RunSet(&settings);
  std::string options;
  for (int i = 3; i < argc; ++i) options += std::string(i > 3 ? " " : "") + argv[i];
  std::printf("ours (%zu x, %s): %.2f s, %ld MB peak, result %d\n", sources.size(), options.c_str(), bench::Since(t0),
              bench::PeakMb(), r);
  return r == 0 ? 0 : 1;
}
