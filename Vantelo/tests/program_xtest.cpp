// The installed program as a user meets it, driven from outside through the X server: it starts
// from its install prefix with the empty main window, opens a photo whose path is typed into the
// Open chooser, closes it back to the empty main window, and ends with status 0 when that window
// is closed; a layout missing from the installation is a message and a non-zero status.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <thread>

#include "childprocess.h"
#include "gtkdriver.h"
#include "imageio_test_util.h"
#include "testdata.h"

using namespace vantelo_test::gui;
using apptest::Child;
using imageio_test::Quote;
using imageio_test::Shell;

namespace {

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The X window whose whole name is name, once it is mapped ("" after the timeout).
std::string FindWindow(const std::string &name, int timeoutMs = 8000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  do {
    std::string out;
    if (RunTool({"xdotool", "search", "--onlyvisible", "--name", "^" + name + "$"}, &out) == 0 &&
        !out.empty())
      return out.substr(0, out.find('\n'));
    if (timeoutMs > 0)
      Sleep(50);
  } while (std::chrono::steady_clock::now() < end);
  return "";
}

void Size(const std::string &id, int &w, int &h) {
  std::string out;
  RunTool({"xdotool", "getwindowgeometry", "--shell", id}, &out);
  w = h = 0;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("WIDTH=", 0) == 0)
      w = std::stoi(line.substr(6));
    if (line.rfind("HEIGHT=", 0) == 0)
      h = std::stoi(line.substr(7));
  }
}

void Xdo(const std::vector<std::string> &args) {
  std::vector<std::string> argv{"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  ASSERT_EQ(RunTool(argv), 0);
}

// Opens the window's File menu with the pointer and picks an item with the keyboard: "Down"
// is its first item (Open), "Up" its last (Close). A slow program may not have its menu up when
// the keys come: until done() holds, the menu is closed and tried again, waiting longer.
bool FileMenu(const std::string &window, const std::string &key, const std::function<bool()> &done) {
  for (int attempt = 1; attempt <= 4; ++attempt) {
    Xdo({"mousemove", "--window", window, "14", "10"});
    Sleep(100);
    Xdo({"mousemove", "--window", window, "20", "12"});
    Sleep(100);
    Xdo({"click", "1"});
    Sleep(400 * attempt);
    Xdo({"key", key});
    Sleep(100 * attempt);
    Xdo({"key", "Return"});
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < end) {
      if (done())
        return true;
      Sleep(50);
    }
    Xdo({"key", "Escape"});
    Sleep(200);
  }
  return false;
}
class Program : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    scratch = vantelo_test::ScratchDir();
    prefix = scratch + "/prefix";
    ASSERT_TRUE(Shell("cmake --install " + Quote(VANTELO_BUILD_TREE) + " --prefix " +
                      Quote(prefix) + " >/dev/null"));
  }
  // Settings the program reads, written where it will find them (the keyfile of this server).
  static void Set(const std::string &key, const std::string &value) {
    ASSERT_TRUE(Shell("gsettings --schemadir " + Quote(prefix + "/share/vantelo/schemas") +
                      " set apps.vantelo " + key + " " + Quote(value)));
  }
  static std::string scratch, prefix;
};
std::string Program::scratch, Program::prefix;

}  // namespace

TEST_F(Program, StartsEmptyAndCloseOnTheEmptyWindowEndsWithStatusZero) {
  // Arguments are not read (a file named there is not opened, nor an error).
  Child program({prefix + "/bin/vantelo", "photo.jpg"}, scratch + "/start.out", scratch + "/start.err");
  const std::string main = FindWindow("Vantelo for Linux");
  ASSERT_FALSE(main.empty()) << program.Errors();
  int w = 0, h = 0;
  Size(main, w, h);
  EXPECT_EQ(w, 400);
  EXPECT_EQ(h, 300);
  RunTool({"import", "-window", main, ArtifactsDir() + "/empty-main-window.png"});

  int status = -1;
  EXPECT_TRUE(FileMenu(main, "Up", [&] { return (status = program.Wait(0)) != -1; }));  // Close
  EXPECT_EQ(status, 0) << program.Errors();
}

TEST_F(Program, OpensATypedPathAndClosesBackToTheEmptyWindow) {
  // No filter lists PSD files; a typed name is opened all the same.
  VANTELO_REQUIRE_DATA("psd/pillow/hopper.psd");
  Set("last-open-directory", "'" + vantelo_test::DataPath("psd/pillow") + "'");
  Child program({prefix + "/bin/vantelo"}, scratch + "/typed.out", scratch + "/typed.err");
  const std::string main = FindWindow("Vantelo for Linux");
  ASSERT_FALSE(main.empty()) << program.Errors();

  ASSERT_TRUE(FileMenu(main, "Down", [] { return !FindWindow("Open", 0).empty(); }))  // Open
      << program.Errors();
  Sleep(800);
  Xdo({"key", "ctrl+l"});
  Xdo({"type", "--delay", "20", "hopper.psd"});
  Sleep(200);
  Xdo({"key", "Return"});
  const std::string photo = FindWindow("hopper.psd", 15000);
  ASSERT_EQ(photo, main) << "the photo opens in the empty main window";
  RunTool({"import", "-window", photo, ArtifactsDir() + "/typed-psd.png"});

  // Close: back to the empty main window.
  EXPECT_TRUE(FileMenu(photo, "Up", [&] { return FindWindow("Vantelo for Linux", 0) == main; }));
  EXPECT_EQ(program.Wait(300), -1) << "the program must still run";
  int status = -1;
  EXPECT_TRUE(FileMenu(main, "Up", [&] { return (status = program.Wait(0)) != -1; }));
  EXPECT_EQ(status, 0) << program.Errors();
  Set("last-open-directory", "''");
}

TEST_F(Program, AMissingLayoutIsAMessageAndAnExitStatus) {
  const std::string layout = prefix + "/share/vantelo/displayable-image-dialog.glade";
  ASSERT_TRUE(Shell("mv " + Quote(layout) + " " + Quote(layout + ".away")));
  Child program({prefix + "/bin/vantelo"}, scratch + "/nolayout.out", scratch + "/nolayout.err");
  const int status = program.Wait(10000);
  ASSERT_TRUE(Shell("mv " + Quote(layout + ".away") + " " + Quote(layout)));
  EXPECT_EQ(status, 5);
  const std::string errors = program.Errors();
  EXPECT_NE(errors.find("main window cannot be built"), std::string::npos) << errors;
  EXPECT_NE(errors.find("displayable-image-dialog.glade"), std::string::npos) << errors;
}
