#include "testdata.h"

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace vantelo_test {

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
  return dir ? std::string(dir) : std::string("/tmp");
}

}  // namespace vantelo_test
