// The program as installed: it finds its data folder and settings schema beside itself, under
// any prefix, and says in one line what is missing, with its own exit status.
#include "VanteloMisc/localtext.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <map>
#include <sstream>

#include "imageio_test_util.h"
#include "testdata.h"

using namespace imageio_test;

namespace {

struct Outcome {
  bool signalled = false;
  int status = -1;
  std::string output;  // standard output and error
};

Outcome RunProgram(const std::string &command) {
  Outcome o;
  FILE *p = popen((command + " 2>&1").c_str(), "r");
  if (!p)
    return o;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0)
    o.output.append(buf, n);
  int rc = pclose(p);
  o.signalled = WIFSIGNALED(rc) || (WIFEXITED(rc) && WEXITSTATUS(rc) >= 128);
  o.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return o;
}

// The toolkit keeps caches for the life of the process; in a sanitizer build those would be
// reported as leaks of the program, which only starts and ends here.
const std::string Quiet = "ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" ";
const std::string NoDisplay = Quiet + "env -u DISPLAY -u WAYLAND_DISPLAY ";

class Installed : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    prefix = vantelo_test::ScratchDir() + "/prefix";
    ASSERT_TRUE(Shell("cmake --install " + Quote(VANTELO_BUILD_TREE) + " --prefix " + Quote(prefix)));
  }
  static std::string prefix;
};
std::string Installed::prefix;

}  // namespace

TEST_F(Installed, SchemaHasTheKeysWithTheirTypes) {
  const std::string dir = Quote(prefix + "/share/vantelo/schemas");
  auto list = Capture("gsettings --schemadir " + dir + " list-keys apps.vantelo");
  std::istringstream keys(std::string(list.begin(), list.end()));
  std::map<std::string, int> types;
  std::string key;
  int count = 0;
  while (keys >> key) {
    ++count;
    auto range = Capture("gsettings --schemadir " + dir + " range apps.vantelo " + key);
    std::string r(range.begin(), range.end());
    ++types[r.substr(0, r.find('\n'))];
  }
  EXPECT_EQ(count, 52);
  EXPECT_EQ(types["type b"], 27);
  EXPECT_EQ(types["type i"], 20);
  EXPECT_EQ(types["type d"], 1);
  EXPECT_EQ(types["type s"], 4);
}

TEST_F(Installed, TextsAreInstalled) {
  VanteloMisc::LocalText::LoadResourceFile(prefix + "/share/vantelo/DynamicText.resx");
#define VANTELO_CHECK_TEXT(N, K) EXPECT_FALSE(VanteloMisc::LocalText::GetText##N().empty()) << K;
  VANTELO_TEXT_KEYS(VANTELO_CHECK_TEXT)
#undef VANTELO_CHECK_TEXT
}

// Starting on a display and ending through the menu are checked by gui_program_xtest.
TEST_F(Installed, ExplainsWhatIsMissing) {
  const std::string program = prefix + "/bin/vantelo";
  // No display: from the prefix, through a link elsewhere, and from the build tree.
  const std::string links = vantelo_test::ScratchDir();
  ASSERT_TRUE(Shell("ln -s " + Quote(program) + " " + Quote(links + "/vantelo")));
  for (const std::string &p : {program, links + "/vantelo", std::string(VANTELO_PROGRAM)}) {
    Outcome o = RunProgram(NoDisplay + Quote(p));
    EXPECT_FALSE(o.signalled) << p;
    EXPECT_EQ(o.status, 4) << p << ": " << o.output;
    EXPECT_NE(o.output.find("cannot open a display"), std::string::npos) << o.output;
    EXPECT_EQ(std::count(o.output.begin(), o.output.end(), '\n'), 1) << o.output;
  }

  // No compiled schema: checked before the display.
  const std::string compiled = prefix + "/share/vantelo/schemas/gschemas.compiled";
  ASSERT_TRUE(Shell("mv " + Quote(compiled) + " " + Quote(compiled + ".away")));
  Outcome noSchema = RunProgram(NoDisplay + Quote(program));
  ASSERT_TRUE(Shell("mv " + Quote(compiled + ".away") + " " + Quote(compiled)));
  EXPECT_FALSE(noSchema.signalled);
  EXPECT_EQ(noSchema.status, 3) << noSchema.output;
  EXPECT_NE(noSchema.output.find("settings schema apps.vantelo not found"), std::string::npos)
      << noSchema.output;

  // No data folder.
  const std::string data = prefix + "/share/vantelo";
  ASSERT_TRUE(Shell("mv " + Quote(data) + " " + Quote(data + ".away")));
  Outcome noData = RunProgram(NoDisplay + Quote(program));
  ASSERT_TRUE(Shell("mv " + Quote(data + ".away") + " " + Quote(data)));
  EXPECT_FALSE(noData.signalled);
  EXPECT_EQ(noData.status, 2) << noData.output;
  EXPECT_NE(noData.output.find("data folder not found"), std::string::npos) << noData.output;
}
