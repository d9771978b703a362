#include "testdata.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace vantelo_test {

namespace {

// The scratch folders this process made, removed when it exits normally. A forked child that
// exits runs the same destructors: only the process that made them removes them.
class ScratchRegistry {
public:
  void Add(const std::string &dir) {
    std::lock_guard<std::mutex> lock(m);
    dirs.push_back(dir);
  }
  ~ScratchRegistry() {
    if (getpid() != owner)
      return;
    namespace fs = std::filesystem;
    for (const std::string &dir : dirs) {
      std::error_code ec;
      // Tests leave read-only folders behind; their entries can go only once they are writable.
      for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
           it.increment(ec))
        if (it->is_directory(ec) && !it->is_symlink(ec))
          chmod(it->path().c_str(), 0700);
      fs::remove_all(dir, ec);
    }
  }

private:
  std::mutex m;
  std::vector<std::string> dirs;
  const pid_t owner = getpid();
};

ScratchRegistry &Registry() {
  static ScratchRegistry registry;
  return registry;
}

}  // namespace

std::string DataPath(const std::string &relative) {
  const char *env = std::getenv("VANTELO_TEST_DATA");
  std::string base = (env && *env) ? env : VANTELO_TEST_DATA;
  return base + "/" + relative;
}

bool HaveData(const std::string &relative) {
  return access(DataPath(relative).c_str(), R_OK) == 0;
}

std::string ScratchDir() {
  char tmpl[] = "/tmp/vantelo-test-XXXXXX";
  const char *dir = mkdtemp(tmpl);
  if (!dir) {
    // Never a shared folder: callers remove what they are given.
    ADD_FAILURE() << "no scratch folder could be made under /tmp";
    return "/nonexistent/vantelo-test-scratch";
  }
  Registry().Add(dir);
  return dir;
}

}  // namespace vantelo_test
