// Scratch files (private, unpredictable, removed on every way out), free memory, the alignment
// progress line and the system stand-ins.
#include "cli_test_util.h"
#include "scratch.h"
#include "windowsemulation.h"

#include <cmath>
#include <csignal>
#include <cstring>
#include <dlfcn.h>

using clitest::ScratchFolder;

namespace {

// Checks the helpers that create, list and remove temporary files, along with the free-memory
// reader, the progress output and the substitutes for Windows calls. Most tests call a helper
// directly and compare its return value, its buffers and the state on disk. Removal at process end
// is tested in a forked child, which sends its file names back through a pipe so the parent can
// look for them afterwards. The tests share process-wide state, such as the scratch registry, the
// isCL flag and the current folder, so they put back or empty what they change.
TEST(FreeMemory, SumOfThreeKeys) {
  ScratchFolder dir;
  const std::string full = dir / "full", partial = dir / "partial";
  clitest::WriteFile(full, "MemTotal: 8000000 kB\nMemFree:  1000000 kB\nMemAvailable: 5 kB\nBuffers:   20000 kB\n"
                           "Cached:   300000 kB\nSwapCached: 7 kB\n");
  clitest::WriteFile(partial, "MemFree: 1000000 kB\nCached: 300000 kB\n");
  // 1000000 + 20000 + 300000 = 1320000, in the kB of the input. SwapCached must not be taken for
  // Cached, and MemAvailable does not count.
  EXPECT_EQ(getFreeMemoryFrom(full.c_str()), size_t(1320000));
  // Buffers is absent here, and one missing key makes the whole result -1 rather than a partial
  // sum.
  EXPECT_EQ(getFreeMemoryFrom(partial.c_str()), size_t(-1));
  EXPECT_EQ(getFreeMemoryFrom((dir / "missing").c_str()), size_t(-1));
  const size_t real = getFreeMemory();
  EXPECT_NE(real, size_t(-1));
  EXPECT_GT(real, size_t(0));
}

TEST(ScratchFiles, PrivateUnpredictableAndListed) {
  ScratchFolder dir;
  std::vector<char> paths(3 * 4097);
  char *list[3] = {};
  const int total = getTempPathsArray(dir.path().c_str(), 3, "temp", paths.data(), list);
  ASSERT_GT(total, 0);
  size_t sum = 0;
  for (int i = 0; i < 3; ++i) {
    const std::string name = list[i];
    sum += name.size();
    const std::string prefix = dir / ("temp" + std::to_string(i));
    ASSERT_EQ(name.compare(0, prefix.size(), prefix), 0) << name;
    const std::string number = name.substr(prefix.size());
    EXPECT_FALSE(number.empty());
    EXPECT_EQ(number.find_first_not_of("0123456789"), std::string::npos) << name;
    struct stat st;
    // lstat does not follow links, so a symbolic link planted under the name would fail the
    // regular-file check.
    ASSERT_EQ(lstat(name.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    EXPECT_EQ(st.st_size, 0);
  }
  // The total covers the characters of the three names plus one terminator for each.
  EXPECT_EQ(total, int(sum + 3));
  // Names are packed end to end, not in fixed 4097-byte slots: the second starts right after the
  // first one's terminator.
  EXPECT_EQ(list[1], paths.data() + std::strlen(list[0]) + 1);
  // Not the time in seconds: two names made in the same second differ beyond their prefix.
  EXPECT_NE(std::string(list[0]).substr(dir.path().size() + 6), std::string(list[1]).substr(dir.path().size() + 6));
  EXPECT_EQ(ScratchFiles::Count(), 3);
  EXPECT_EQ(removeTempPaths(3, paths.data()), 0);
  for (char *p : list) EXPECT_EQ(access(p, F_OK), -1);
  EXPECT_EQ(ScratchFiles::Count(), 0);
}

TEST(ScratchFiles, StandardFolderAndFailures) {
  std::vector<char> paths(4097);
  char *list[1];
  ASSERT_GT(getTempPathsArray(nullptr, 1, "ad10", paths.data(), list), 0);
  // Nine characters cover "/tmp/ad10" and leave out the unpredictable tail. A null folder selects
  // /tmp.
  EXPECT_EQ(std::strncmp(list[0], "/tmp/ad10", 9), 0);
  EXPECT_EQ(removeTempPaths(1, paths.data()), 0);

  EXPECT_EQ(getTempPathsArray("/nonexistent-folder", 2, "temp", paths.data(), nullptr), -2);
  ScratchFolder dir;
  // The folder alone is longer than the 4097-byte buffer, so it has to be refused before anything
  // is copied there.
  EXPECT_EQ(getTempPathsArray(std::string(5000, 'd').c_str(), 1, "temp", paths.data(), nullptr), -2);
  EXPECT_EQ(ScratchFiles::Count(), 0);

  char tmp[8];
  // The size includes the terminator: 3 bytes hold "/t", and the result counts the 2 characters
  // stored.
  EXPECT_EQ(GetTempPath(3, tmp), 2);
  EXPECT_STREQ(tmp, "/t");
  std::string name;
  EXPECT_EQ(GetTempFileName("/tmp", "cl1", 42, &name), 1);
  EXPECT_EQ(name, "/tmp/cl142");
  EXPECT_EQ(access(name.c_str(), F_OK), -1);  // a given number creates nothing
  EXPECT_EQ(GetTempFileName(std::string(4095, 'x'), "cl1", 0, &name), 0);
}

// The files made in a child process, and what is left of them once the child ended in the given
// way.
std::vector<std::string> LeftAfter(const std::string &folder, void (*ending)()) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    // Installed in the child only, so the test process keeps its own signal handling.
    ScratchFiles::InstallCleanup();
    std::vector<char> paths(2 * 4097);
    const int total = getTempPathsArray(folder.c_str(), 2, "tm1", paths.data(), nullptr);
    if (total > 0 && write(fds[1], paths.data(), size_t(total)) != total) _exit(9);
    close(fds[1]);
    ending();
    _exit(0);
  }
  // The parent must drop its own write end, or read would never report end of file and the loop
  // below would hang.
  close(fds[1]);
  std::string names;
  char buf[512];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) names.append(buf, size_t(n));
  close(fds[0]);
  int status;
  // End of file only shows that the child closed the pipe, which happens before its ending runs.
  // Waiting here ensures the cleanup is over before the files are looked up.
  waitpid(pid, &status, 0);
  std::vector<std::string> made, left;
  // Splits at the terminators: "a\0b\0" gives starts 0 and 2, then stops at 4. Every name must be
  // terminated, as a failed find plus one wraps to 0.
  for (size_t at = 0; at < names.size(); at = names.find('\0', at) + 1) made.push_back(names.c_str() + at);
  EXPECT_EQ(made.size(), 2u);
  for (const std::string &m : made)
    if (access(m.c_str(), F_OK) == 0) left.push_back(m);
  return left;
}

TEST(ScratchFiles, RemovedOnEveryWayOut) {
  ScratchFolder dir;
  EXPECT_TRUE(LeftAfter(dir.path(), [] { std::exit(3); }).empty()) << "exit()";
  EXPECT_TRUE(LeftAfter(dir.path(), [] { raise(SIGTERM); }).empty()) << "SIGTERM";
  EXPECT_TRUE(LeftAfter(dir.path(), [] { raise(SIGINT); }).empty()) << "SIGINT";
  EXPECT_TRUE(LeftAfter(dir.path(), [] { raise(SIGHUP); }).empty()) << "SIGHUP";
  EXPECT_TRUE(LeftAfter(dir.path(), [] {
                ScratchFiles::RemoveAll();  // what main does before it returns
                _exit(0);
              }).empty())
      << "return from main";
  // Without the handlers the files would stay: the check above is not vacuous.
  const std::vector<std::string> kept = LeftAfter(dir.path(), [] { _exit(0); });
  EXPECT_EQ(kept.size(), 2u);
  // The child's registry ended with it, so the parent deletes these by hand.
  for (const std::string &k : kept) unlink(k.c_str());
}

TEST(AlignmentProgress, HumanModeOnly) {
  isCL = 1;
  testing::internal::CaptureStdout();
  int cancel = 0;
  progressMade(0.456f, &cancel);
  // The percentage is cut, not rounded: 0.456 gives 45. Four backspaces step over the previous
  // number, padded to three places, and its percent sign.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\b\b\b\b 45%");
  EXPECT_EQ(cancel, 0);
  testing::internal::CaptureStdout();
  progressMade(1.0f, &cancel);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\b\b\b\b100%");
  isCL = 0;
  testing::internal::CaptureStdout();
  progressMade(0.456f, &cancel);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  isCL = 1;
}

TEST(Libraries, NeverLoadedFromTheCurrentFolder) {
  ScratchFolder dir;
  // A real shared object copied into the folder under a made-up name.
  Dl_info info;
  double (*volatile mathFunction)(double) = &::cos;
  ASSERT_NE(dladdr(reinterpret_cast<void *>(mathFunction), &info), 0);
  const std::string copy = dir / "vlprobe.so";
  clitest::WriteFile(copy, clitest::ReadWhole(info.dli_fname));
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  // The slash makes dlopen take the file from the current folder. Its success shows that a null
  // from FindLibrary means the folder was not searched, not that the copy is broken.
  void *direct = dlopen("./vlprobe.so", RTLD_LAZY);
  HINSTANCE found = FindLibrary("vlprobe");
  // The current folder belongs to the whole process, so it is restored before the checks.
  ASSERT_EQ(chdir(old), 0);
  EXPECT_NE(direct, nullptr) << "the copy is a loadable library";
  EXPECT_EQ(found, nullptr);
  if (direct) dlclose(direct);
  FreeLibrary(found);
  EXPECT_EQ(GetProcAddress(nullptr, "x"), nullptr);

  EXPECT_EQ(Is64Bit(), 1);
  EXPECT_STREQ(getApplicationNameWithFullVersion(), "Vantelo Studio 4.2.PreBeta");
  unsigned char px[3] = {1, 2, 3};
  EXPECT_EQ(readSharedMemory("m", 1, 1, 3, 8, px), -1);
  EXPECT_EQ(rebrighten(1, 1, 3, 3, px), 1);
  EXPECT_EQ(px[2], 3);
}

}  // namespace
