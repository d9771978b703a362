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

// Polls pred every few milliseconds until it holds or ms pass. Only for a try that is repeated
// when it finds nothing (a false answer leads to another try, never to a failure).
bool Briefly(const std::function<bool()> &pred, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= end)
      return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The X window whose whole name is name, if one is mapped now ("" otherwise).
std::string WindowNow(const std::string &name) {
  std::string out;
  if (RunTool({"xdotool", "search", "--onlyvisible", "--name", "^" + name + "$"}, &out) == 0 &&
      !out.empty())
    return out.substr(0, out.find('\n'));
  return "";
}

// The X window whose whole name is name, once it is mapped ("" after the tests' long limit).
std::string FindWindow(const std::string &name) {
  std::string id;
  vantelo_test::PollUntil([&] { return !(id = WindowNow(name)).empty(); });
  return id;
}

// Waits until the program has handled everything the X server sent it for the window with
// this id (xdotool's decimal form), from the first map to the last key.
bool ProgramCaughtUp(const std::string &window) {
  return !window.empty() && CaughtUp(std::stoul(window));
}

// True while the program shows a popup menu (the toolkit marks its window as one).
bool MenuShown(pid_t pid) {
  std::string ids;
  if (RunTool({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)}, &ids) != 0)
    return false;
  std::istringstream lines(ids);
  std::string id, type;
  while (std::getline(lines, id))
    if (RunTool({"xprop", "-id", id, "_NET_WM_WINDOW_TYPE"}, &type) == 0 &&
        type.find("_NET_WM_WINDOW_TYPE_POPUP_MENU") != std::string::npos)
      return true;
  return false;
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

// Opens the File menu of the window named title with the pointer and picks an item with the
// keyboard: "Down" is its first item (Open), "Up" its last (Close); done() tells that the item
// did its work (waited for up to the long limit). The click goes once the program has handled
// its window's map, and the keys once it has handled the click: a program slowed down (the
// sanitizer, a busy machine, its first start) is waited for. Sending a second click instead
// would close the menu the first one opens, once the program reaches them.
::testing::AssertionResult FileMenu(const Child &program, const std::string &title,
                                    const std::string &key, const std::function<bool()> &done) {
  const std::string window = FindWindow(title);
  if (window.empty())
    return ::testing::AssertionFailure() << "no window named " << title;
  if (!ProgramCaughtUp(window))
    return ::testing::AssertionFailure() << "the program does not answer before the click";
  if (RunTool({"xdotool", "mousemove", "--window", window, "14", "10", "mousemove", "--window",
               window, "20", "12", "click", "1"}) != 0)
    return ::testing::AssertionFailure() << "xdotool could not click";
  if (!ProgramCaughtUp(window))
    return ::testing::AssertionFailure() << "the program does not answer after the click";
  if (!MenuShown(program.Pid())) {
    ScreenshotScreen("file-menu-not-shown");
    return ::testing::AssertionFailure() << "the click on File showed no menu";
  }
  if (RunTool({"xdotool", "key", key, "Return"}) != 0)
    return ::testing::AssertionFailure() << "xdotool could not press " << key;
  if (!vantelo_test::PollUntil(done)) {
    ScreenshotScreen("file-menu-item-did-nothing");
    return ::testing::AssertionFailure() << "the menu item chosen with " << key << " did nothing";
  }
  return ::testing::AssertionSuccess();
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
  EXPECT_TRUE(FileMenu(program, "Vantelo for Linux", "Up", [&] { return (status = program.Poll()) != -1; }));  // Close
  EXPECT_EQ(status, 0) << program.Errors();
}

TEST_F(Program, OpensATypedPathAndClosesBackToTheEmptyWindow) {
  // No filter lists PSD files; a typed name is opened all the same.
  VANTELO_REQUIRE_DATA("psd/pillow/hopper.psd");
  Set("last-open-directory", "'" + vantelo_test::DataPath("psd/pillow") + "'");
  Child program({prefix + "/bin/vantelo"}, scratch + "/typed.out", scratch + "/typed.err");
  const std::string main = FindWindow("Vantelo for Linux");
  ASSERT_FALSE(main.empty()) << program.Errors();

  ASSERT_TRUE(FileMenu(program, "Vantelo for Linux", "Down", [] { return !WindowNow("Open").empty(); }))  // Open
      << program.Errors();
  // Keys are sent once the chooser has handled its own map: they then reach it and not the
  // window that was under the pointer before.
  const std::string chooser = FindWindow("Open");
  ASSERT_TRUE(ProgramCaughtUp(chooser)) << program.Errors();
  // The name goes in through the location entry (Ctrl+L), relative to the folder the chooser opened
  // in. On a loaded machine the chooser has let a Return go unanswered while that folder was
  // still loading: while the chooser stays, the name is typed again and Return pressed again,
  // each time after the program has handled the keys before, until the long limit.
  std::string photo;
  const auto end = std::chrono::steady_clock::now() + vantelo_test::WaitLimit();
  do {
    Xdo({"key", "ctrl+l", "ctrl+a"});
    Xdo({"type", "--delay", "20", "hopper.psd"});
    Xdo({"key", "Return"});
    ProgramCaughtUp(main);
    Briefly([&] { return !(photo = WindowNow("hopper.psd")).empty(); }, 5000);
  } while (photo.empty() && !WindowNow("Open").empty() && std::chrono::steady_clock::now() < end);
  if (photo.empty())
    photo = FindWindow("hopper.psd");
  if (photo.empty())
    ScreenshotScreen("typed-path-not-opened");
  ASSERT_EQ(photo, main) << "the photo opens in the empty main window; the program "
                         << (program.Poll() == -1 ? "still runs" : "has ended") << "\n"
                         << program.Errors();
  RunTool({"import", "-window", photo, ArtifactsDir() + "/typed-psd.png"});

  // Close: back to the empty main window.
  EXPECT_TRUE(FileMenu(program, "hopper.psd", "Up", [&] { return WindowNow("Vantelo for Linux") == main; }));
  EXPECT_EQ(program.Poll(), -1) << "the program must still run";
  int status = -1;
  EXPECT_TRUE(FileMenu(program, "Vantelo for Linux", "Up", [&] { return (status = program.Poll()) != -1; }));
  EXPECT_EQ(status, 0) << program.Errors();
  Set("last-open-directory", "''");
}

TEST_F(Program, AMissingLayoutIsAMessageAndAnExitStatus) {
  const std::string layout = prefix + "/share/vantelo/displayable-image-dialog.glade";
  ASSERT_TRUE(Shell("mv " + Quote(layout) + " " + Quote(layout + ".away")));
  Child program({prefix + "/bin/vantelo"}, scratch + "/nolayout.out", scratch + "/nolayout.err");
  const int status = program.Wait();
  ASSERT_TRUE(Shell("mv " + Quote(layout + ".away") + " " + Quote(layout)));
  EXPECT_EQ(status, 5);
  const std::string errors = program.Errors();
  EXPECT_NE(errors.find("main window cannot be built"), std::string::npos) << errors;
  EXPECT_NE(errors.find("displayable-image-dialog.glade"), std::string::npos) << errors;
}
