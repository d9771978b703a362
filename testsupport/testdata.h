// Access to the shared folder of real photographs and HDR images that the tests read.
#pragma once
#include <string>
#include <gtest/gtest.h>

namespace vantelo_test {

// Absolute path of a file under the shared data folder ("hdr/polyhaven/x.hdr").
std::string DataPath(const std::string &relative);

// True when the file exists. When it does not, the calling test is skipped with a message,
// except under CI=true, where a missing data file is a failure.
bool HaveData(const std::string &relative);

// A fresh private scratch folder for one test. The caller may remove it; what is left goes when
// the process exits normally.
std::string ScratchDir();

}  // namespace vantelo_test

// Use at the top of a test: returns from the test (skipping or failing) when the file is absent.
#define VANTELO_REQUIRE_DATA(rel)                                                        \
  do {                                                                                   \
    if (!::vantelo_test::HaveData(rel)) {                                                \
      if (::getenv("CI") && std::string(::getenv("CI")) == "true")                       \
        FAIL() << "test data missing under CI: " << ::vantelo_test::DataPath(rel);       \
      GTEST_SKIP() << "test data not found: " << ::vantelo_test::DataPath(rel)           \
                   << " (set VANTELO_TEST_DATA)";                                        \
    }                                                                                    \
  } while (0)
