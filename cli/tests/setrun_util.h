// Helpers of the tests that run the program on small bracketed sets made from real photographs.
#pragma once
#include "cli_test_util.h"
#include "finish.h"
#include "vantelo-meta.h"
#include "vantelo-tiff.h"
#include "vantelo-tonemap.h"

#include <dirent.h>

#include <algorithm>
#include <cmath>
#include <set>

namespace settest {

using clitest::RunCli;
using clitest::RunIn;
using clitest::ScratchFolder;

// Common start of the three photographs' paths; the number and ".jpg" are added where it is used.
inline const char *const kScene = "brackets/merianos/Flowers/Flowers";

// Names starting with a dot are left out, which also drops "." and "..". The folder must exist. A
// set compares directly with an expected list, whatever the reading order.
inline std::set<std::string> Entries(const std::string &dir) {
  std::set<std::string> names;
  DIR *d = opendir(dir.c_str());
  while (dirent *e = readdir(d))
    if (e->d_name[0] != '.') names.insert(e->d_name);
  closedir(d);
  return names;
}

// Only standard output is returned, so a tool that fails shows up as unexpected text in the
// caller's comparison.
inline std::string Tool(const std::string &dir, const std::string &program, const std::vector<std::string> &args) {
  return RunIn(dir, program, args).out;
}

class SetRun : public testing::Test {
 protected:
  void SetUp() override { VANTELO_REQUIRE_DATA(std::string(kScene) + "1.jpg"); }

  // Three small exposures e1.ext, e2.ext, e3.ext; extra options of convert go before the name.
  std::vector<std::string> MakeSet(const std::string &ext, const std::vector<std::string> &extra = {}) {
    std::vector<std::string> names;
    for (int i = 1; i <= 3; ++i) {
      const std::string name = "e" + std::to_string(i) + "." + ext;
      // Without "!" the resize keeps the proportions, so 120 x 80 is a bounding box. The extra
      // options follow it and act on the small image.
      std::vector<std::string> args{vantelo_test::DataPath(std::string(kScene) + std::to_string(i) + ".jpg"),
                                    "-resize", "120x80"};
      args.insert(args.end(), extra.begin(), extra.end());
      args.push_back(name);
      RunIn(dir.path(), "/usr/bin/convert", args);
      names.push_back(name);
    }
    return names;
  }

  std::string Identify(const std::string &file, const std::string &format) {
    return Tool(dir.path(), "/usr/bin/identify", {"-format", format, file});
  }

  // GoogleTest builds a new fixture for each test, so no test sees another's files.
  ScratchFolder dir;
};

}  // namespace settest
