// What the program leaves behind when runs overlap, are killed, or meet a full disk: every file
// appears under its final name only when whole, a run reads back only what it wrote, scratch
// files go with the run, and a run that runs out of room says so.
#include "testwait.h"
#include "outputfile.h"
#include "scratch.h"
#include "setrun_util.h"
#include "testjpeg.h"
#include "vantelo-core.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>

using clitest::ReadWhole;
using clitest::RunCli;
using clitest::ScratchFolder;

namespace {

// Starts the program in the background (no shell, no change of folder), its output discarded;
// extraEnv adds "NAME=value" entries to the environment.
pid_t Spawn(const std::vector<std::string> &args, const std::vector<std::string> &extraEnv = {}) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char *> argv{const_cast<char *>(VANTELO_CLI_PROGRAM)};
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> envText(extraEnv);
  for (char **e = environ; *e; ++e) envText.push_back(*e);
  std::vector<char *> env;
  for (std::string &e : envText) env.push_back(const_cast<char *>(e.c_str()));
  env.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, VANTELO_CLI_PROGRAM, &fa, nullptr, argv.data(), env.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

std::vector<std::string> AllEntries(const std::string &dir) {
  std::vector<std::string> names;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    closedir(d);
  }
  return names;
}

bool IsOurTemporary(const std::string &name) {
  return name.rfind(".vlcli-", 0) == 0 || name.rfind("..vlcli-", 0) == 0;
}

// The run's private scratch folders of process pid in /tmp.
int PrivateFoldersOf(pid_t pid) {
  int n = 0;
  const std::string prefix = "vantelo-cli-" + std::to_string(pid) + "-";
  for (const std::string &e : AllEntries("/tmp")) n += e.rfind(prefix, 0) == 0;
  return n;
}

// A bracketed set e1.jpg .. e3.jpg of the given size in folder; extra options of convert
// (before the name) make a different picture of the same size.
void MakeSet(const std::string &folder, const std::string &size, const std::vector<std::string> &extra = {}) {
  for (int i = 1; i <= 3; ++i) {
    std::vector<std::string> args{
        vantelo_test::DataPath(std::string(settest::kScene) + std::to_string(i) + ".jpg"), "-resize", size};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(folder + "/e" + std::to_string(i) + ".jpg");
    clitest::RunIn(folder, "/usr/bin/convert", args);
  }
}

std::vector<std::string> SetFiles(const std::string &folder) {
  return {folder + "/e1.jpg", folder + "/e2.jpg", folder + "/e3.jpg"};
}

std::vector<unsigned char> Pixels(const std::string &jpeg) {
  int w = 0, h = 0;
  std::vector<unsigned char> rgb;
  if (!vantelo_test::DecodeJpegRgb(jpeg, &w, &h, &rgb)) rgb.clear();
  return rgb;
}

std::string Keyword(const std::string &folder, const std::string &file) {
  return clitest::RunIn(folder, "/usr/bin/exiftool", {"-s3", "-Keywords", file}).out;
}

class Robust : public testing::Test {
 protected:
  void SetUp() override { VANTELO_REQUIRE_DATA(std::string(settest::kScene) + "1.jpg"); }
  ScratchFolder dir;
};

}  // namespace

// Published files never replace one another unless asked to, and a replacing publication
// replaces a planted link, never writing through it.
TEST_F(Robust, StagedFilesTakeTheFirstFreeNameOrReplaceWhenAsked) {
  const std::string base = dir / "res";
  clitest::WriteFile(dir / "res.jpg", "old");
  clitest::WriteFile(dir / "victim", "victim");
  struct Case {
    bool overwrite;
    const char *expectedName;
  };
  for (const Case &c : {Case{false, "res_1.jpg"}, Case{false, "res_2.jpg"}, Case{true, "res.jpg"}}) {
    StagedFile f;
    ASSERT_EQ(f.Create(base, ".jpg"), 0);
    EXPECT_TRUE(IsOurTemporary(f.Path().substr(f.Path().rfind('/') + 1))) << f.Path();
    clitest::WriteFile(f.Path(), c.expectedName);
    std::string final;
    ASSERT_EQ(f.Publish(c.overwrite, &final), 0);
    EXPECT_EQ(final, dir / c.expectedName);
    EXPECT_EQ(ReadWhole(final), c.expectedName);
  }
  // A link planted under the name is replaced, its target left alone.
  unlink((dir / "res.jpg").c_str());
  ASSERT_EQ(symlink((dir / "victim").c_str(), (dir / "res.jpg").c_str()), 0);
  StagedFile f;
  ASSERT_EQ(f.Create(base, ".jpg"), 0);
  clitest::WriteFile(f.Path(), "new");
  std::string final;
  ASSERT_EQ(f.Publish(true, &final), 0);
  EXPECT_EQ(ReadWhole(dir / "victim"), "victim");
  EXPECT_EQ(ReadWhole(dir / "res.jpg"), "new");
  // An abandoned file leaves nothing; nothing of ours is left after all this.
  {
    StagedFile g;
    ASSERT_EQ(g.Create(base, ".jpg"), 0);
  }
  for (const std::string &e : AllEntries(dir.path())) EXPECT_FALSE(IsOurTemporary(e)) << e;
}

// A read descriptor keeps this run's picture whatever happens to the name afterwards.
TEST_F(Robust, ReadDescriptorKeepsTheFileThisRunWrote) {
  StagedFile f;
  ASSERT_EQ(f.Create(dir / "m", ".hdr"), 0);
  clitest::WriteFile(f.Path(), "mine");
  const int fd = f.ReadDescriptor();
  ASSERT_GE(fd, 0);
  std::string final;
  ASSERT_EQ(f.Publish(true, &final), 0);
  clitest::WriteFile(dir / "other", "theirs");
  ASSERT_EQ(rename((dir / "other").c_str(), final.c_str()), 0);
  EXPECT_EQ(ReadWhole("/proc/self/fd/" + std::to_string(fd)), "mine");
}

// Stale temporary files and private scratch folders of a process that is gone are removed;
// those of a live process and other files stay.
TEST_F(Robust, StaleFilesOfGoneProcessesAreRemovedOthersStay) {
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  waitpid(gone, nullptr, 0);
  const std::string g = std::to_string(gone), me = std::to_string(getpid());
  const std::vector<std::string> stale{".vlcli-" + g + "-abcdefgh.hdr", "..vlcli-" + g + "-abcdefgh.jpg.12345678.part",
                                       ".vlcli-" + g + "-abcdefgh.jpg_exiftool_tmp"};
  const std::vector<std::string> kept{".vlcli-" + me + "-abcdefgh.hdr", ".vlcli-x-abc.hdr", "vlcli-" + g + "-a.jpg",
                                      "out.hdr"};
  for (const std::string &n : stale) clitest::WriteFile(dir / n, "x");
  for (const std::string &n : kept) clitest::WriteFile(dir / n, "x");
  EXPECT_EQ(RemoveStaleOutputs(dir.path()), int(stale.size()));
  std::vector<std::string> left = AllEntries(dir.path());
  std::sort(left.begin(), left.end());
  std::vector<std::string> expected = kept;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);

  const std::string base = dir / "tmp";
  mkdir(base.c_str(), 0700);
  const std::string deadFolder = base + "/vantelo-cli-" + g + "-Ab12Cd";
  mkdir(deadFolder.c_str(), 0700);
  clitest::WriteFile(deadFolder + "/temp0123", "x");
  ASSERT_EQ(symlink("/proc/self/fd/3", (deadFolder + "/merged.hdr").c_str()), 0);
  const std::string mine = RunScratchFolder(base);
  ASSERT_FALSE(mine.empty());
  EXPECT_EQ(RemoveStaleScratchFolders(base), 1);
  EXPECT_EQ(AllEntries(base), std::vector<std::string>{mine.substr(mine.rfind('/') + 1)});
}

// A scratch file has no name in its folder, yet the libraries open it by the name they are given.
TEST_F(Robust, ScratchFilesHaveNoNameInTheirFolder) {
  ScratchFile f;
  ASSERT_TRUE(f.Create(dir.path(), "tm10"));
  EXPECT_TRUE(AllEntries(dir.path()).empty());
  {
    FILE *w = std::fopen(f.Name().c_str(), "wb+");
    ASSERT_NE(w, nullptr);
    std::fputs("scratch", w);
    std::fclose(w);
  }
  EXPECT_EQ(ReadWhole(f.Name()), "scratch");
  f.Close();
  EXPECT_TRUE(AllEntries(dir.path()).empty());
}

TEST(FusionMemory, LimitIsNineTenthsOfFreeMemoryAndNeverBelow700MiB) {
  unsetenv("VANTELO_CLI_TEST_MEMORY_LIMIT");
  struct Case {
    size_t freeKb, limit;
  };
  for (const Case &c : {Case{size_t(-1), 734003200}, Case{0, 734003200}, Case{700000, 734003200},
                        Case{1000000, 921600000}, Case{16000000, 14745600000ULL}})
    EXPECT_EQ(fusionMemoryLimit(c.freeKb), c.limit) << c.freeKb;
  setenv("VANTELO_CLI_TEST_MEMORY_LIMIT", "1", 1);
  EXPECT_EQ(fusionMemoryLimit(16000000), 1u);
  unsetenv("VANTELO_CLI_TEST_MEMORY_LIMIT");
}

// Eight runs at once into one folder, from two sets of the same names, all naming the same HDR
// file and reading it back: each result is its own set's picture. The keyword tells which run
// wrote a result.
TEST_F(Robust, ConcurrentRunsIntoOneFolderNeverSwapPictures) {
  const std::string a = dir / "a", b = dir / "b", out = dir / "out", refA = dir / "refA", refB = dir / "refB";
  for (const std::string &f : {a, b, out, refA, refB}) mkdir(f.c_str(), 0700);
  MakeSet(a, "120x80");
  MakeSet(b, "120x80", {"-flop", "-negate"});
  auto args = [](const std::string &set, const std::string &dest, const std::string &keyword) {
    std::vector<std::string> v{"-3", "-t1", "-md", "-k", keyword, "-d", dest + "/", "-o", "out"};
    for (const std::string &f : SetFiles(set)) v.push_back(f);
    return v;
  };
  std::map<std::string, std::vector<unsigned char>> expected;
  for (const auto &[set, ref, key] : {std::tuple{a, refA, "setA"}, std::tuple{b, refB, "setB"}}) {
    const clitest::Run r = RunCli(dir.path(), args(set, ref, key));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    expected[key] = Pixels(ref + "/out.jpg");
    ASSERT_FALSE(expected[key].empty());
  }
  ASSERT_NE(expected["setA"], expected["setB"]);
  for (int batch = 0; batch < 2; ++batch) {
    std::vector<pid_t> pids;
    for (int k = 0; k < 8; ++k) {
      const bool isA = k % 2 == 0;
      pids.push_back(Spawn(args(isA ? a : b, out, (isA ? "setA" : "setB") + std::to_string(k))));
      ASSERT_GT(pids.back(), 0);
    }
    for (pid_t p : pids) {
      int st = 0;
      waitpid(p, &st, 0);
      EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    }
    std::set<std::string> keywords;
    int results = 0;
    for (const std::string &e : AllEntries(out)) {
      EXPECT_FALSE(IsOurTemporary(e)) << e;
      if (e.size() < 4 || e.substr(e.size() - 4) != ".jpg") continue;
      ++results;
      const std::string key = Keyword(out, e);
      keywords.insert(key);
      ASSERT_GE(key.size(), 4u) << e;
      EXPECT_EQ(Pixels(out + "/" + e), expected[key.substr(0, 4)]) << e << " of run " << key;
    }
    EXPECT_EQ(results, 8);
    EXPECT_EQ(keywords.size(), 8u);
    // The HDR file is whole: one of the two sets' merged images.
    std::vector<unsigned char> hdr(120 * 80 * 4), ra(hdr.size()), rb(hdr.size());
    ASSERT_GT(vl_io_read_rgbe(120, 80, (out + "/out.hdr").c_str(), hdr.data()), 0);
    ASSERT_GT(vl_io_read_rgbe(120, 80, (refA + "/out.hdr").c_str(), ra.data()), 0);
    ASSERT_GT(vl_io_read_rgbe(120, 80, (refB + "/out.hdr").c_str(), rb.data()), 0);
    EXPECT_TRUE(hdr == ra || hdr == rb);
    for (const std::string &e : AllEntries(out)) unlink((out + "/" + e).c_str());
  }
}

// A run killed (SIGKILL, as the out-of-memory killer does) at several moments leaves no partial
// file under a final name and no scratch file that the next run in that folder does not remove.
TEST_F(Robust, KilledRunsLeaveOnlyWholeFilesAndTheNextRunCleansUp) {
  const std::string set = dir / "set", ref = dir / "ref", out = dir / "out";
  for (const std::string &f : {set, ref, out}) mkdir(f.c_str(), 0700);
  MakeSet(set, "480x320");
  auto args = [&](const std::string &dest, const std::vector<std::string> &extra) {
    std::vector<std::string> v{"-3", "-t1", "-md", "-a1s", "-d", dest + "/", "-o", "out"};
    v.insert(v.end(), extra.begin(), extra.end());
    for (const std::string &f : SetFiles(set)) v.push_back(f);
    return v;
  };
  {
    const clitest::Run r = RunCli(dir.path(), args(ref, {}));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }
  const std::string refHdr = ReadWhole(ref + "/out.hdr");
  const std::vector<unsigned char> refJpg = Pixels(ref + "/out.jpg");
  ASSERT_FALSE(refHdr.empty());
  auto has = [&](const std::function<bool(const std::string &)> &pred) {
    for (const std::string &e : AllEntries(out))
      if (pred(e)) return true;
    return false;
  };
  auto ends = [](const std::string &e, const char *suffix) {
    const size_t n = std::strlen(suffix);
    return e.size() >= n && e.compare(e.size() - n, n, suffix) == 0;
  };
  struct Moment {
    const char *what;
    std::function<bool()> reached;
    std::vector<std::string> extra;
  };
  const std::vector<Moment> moments = {
      {"at once", [] { return true; }, {}},
      {"writing an aligned source",
       [&] { return has([&](const std::string &e) { return IsOurTemporary(e) && ends(e, ".jpg"); }); },
       {}},
      {"writing the HDR file",
       [&] { return has([&](const std::string &e) { return IsOurTemporary(e) && ends(e, ".hdr"); }); },
       {}},
      {"tone mapping from the HDR file", [&] { return has([](const std::string &e) { return e == "out.hdr"; }); }, {}},
      {"tone mapping, HDR removed", [&] { return has([](const std::string &e) { return e == "e3Aligned.jpg"; }); },
       {"-h", "remove"}},
      {"writing the result",
       [&] {
         return has([](const std::string &e) { return e == "out.hdr"; }) &&
                has([&](const std::string &e) { return IsOurTemporary(e) && ends(e, ".jpg"); });
       },
       {}},
  };
  for (const Moment &m : moments) {
    SCOPED_TRACE(m.what);
    for (const std::string &e : AllEntries(out)) unlink((out + "/" + e).c_str());
    const pid_t pid = Spawn(args(out, m.extra));
    ASSERT_GT(pid, 0);
    const auto deadline = std::chrono::steady_clock::now() + vantelo_test::WaitLimit();
    int st = 0;
    bool exited = false;
    while (!m.reached() && std::chrono::steady_clock::now() < deadline) {
      if (waitpid(pid, &st, WNOHANG) == pid) {
        exited = true;
        break;
      }
      const timespec poll{0, 200000};
      nanosleep(&poll, nullptr);
    }
    if (!exited) {
      kill(pid, SIGKILL);
      waitpid(pid, &st, 0);
    }
    // Whatever stands under a final name is whole.
    for (const std::string &e : AllEntries(out)) {
      if (IsOurTemporary(e)) continue;
      if (e == "out.hdr") EXPECT_EQ(ReadWhole(out + "/" + e), refHdr);
      else if (e == "out.jpg") EXPECT_EQ(Pixels(out + "/" + e), refJpg);
      else if (ends(e, "Aligned.jpg")) EXPECT_EQ(Pixels(out + "/" + e), Pixels(ref + "/" + e)) << e;
      else ADD_FAILURE() << "unexpected " << e;
    }
    if (!m.extra.empty()) EXPECT_FALSE(has([](const std::string &e) { return e == "out.hdr"; }));
    // The next run in the folder removes what the killed one left.
    const clitest::Run next = RunCli(dir.path(), args(out, {"-o", "next"}));
    EXPECT_EQ(next.status, 0) << next.out << next.err;
    EXPECT_FALSE(has(IsOurTemporary));
    EXPECT_EQ(PrivateFoldersOf(pid), 0);
  }
}

// "-h remove" never puts the HDR file under a name: an unrelated file of that name stays, and a
// run ended by a signal leaves no HDR file either.
TEST_F(Robust, RemovedHdrFileNeverTakesItsNameWhateverEndsTheRun) {
  const std::string set = dir / "set";
  mkdir(set.c_str(), 0700);
  MakeSet(set, "120x80");
  clitest::WriteFile(dir / "out.hdr", "someone else's file");
  std::vector<std::string> args{"-3", "-t2", "-h", "remove", "-d", dir.path() + "/", "-o", "out"};
  for (const std::string &f : SetFiles(set)) args.push_back(f);
  const clitest::Run r = RunCli(dir.path(), args);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(ReadWhole(dir / "out.hdr"), "someone else's file");
  EXPECT_FALSE(Pixels(dir / "out.jpg").empty());
  for (const std::string &e : AllEntries(dir.path())) EXPECT_FALSE(IsOurTemporary(e)) << e;
}

// Under a file-size limit a write fails with EFBIG instead of killing the run: the run says which
// file, ends with a non-zero status, removes what it was writing, and what it wrote before stays
// whole.
TEST_F(Robust, FileSizeLimitIsAnErrorNamingTheFile) {
  const std::string set = dir / "set", out = dir / "out";
  mkdir(set.c_str(), 0700);
  mkdir(out.c_str(), 0700);
  MakeSet(set, "120x80");
  std::vector<std::string> args{"-a1s", "-3", "-d", out + "/", "-o", "out"};
  for (const std::string &f : SetFiles(set)) args.push_back(f);
  const std::string errPath = dir / "err.txt";
  const pid_t pid = fork();
  if (pid == 0) {
    // Room for an aligned JPEG (a few kilobytes), not for the HDR file (about 40).
    const rlimit lim{20000, 20000};
    setrlimit(RLIMIT_FSIZE, &lim);
    const int fd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    std::vector<char *> argv{const_cast<char *>(VANTELO_CLI_PROGRAM)};
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(VANTELO_CLI_PROGRAM, argv.data());
    _exit(127);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  ASSERT_TRUE(WIFEXITED(st)) << "ended by signal " << (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
  EXPECT_NE(WEXITSTATUS(st), 0);
  EXPECT_NE(ReadWhole(errPath).find("Could not write " + out + "/out.hdr: File too large"), std::string::npos)
      << ReadWhole(errPath);
  std::vector<std::string> left = AllEntries(out);
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"e1Aligned.jpg", "e2Aligned.jpg", "e3Aligned.jpg"}));
  for (const std::string &e : left) EXPECT_EQ(Pixels(out + "/" + e).size(), 120u * 80u * 3u) << e;
}

// Natural fusion out of core (a memory limit forced low) gives the bytes it gives in memory, and
// its three scratch files and the copy of the sources go with the run.
TEST_F(Robust, NaturalFusionOutOfCoreGivesTheSameResultAndLeavesNoScratch) {
  const std::string set = dir / "set", sd = dir / "sd", mem = dir / "mem", disk = dir / "disk";
  for (const std::string &f : {set, sd, mem, disk}) mkdir(f.c_str(), 0700);
  MakeSet(set, "120x80");
  float params[60];
  def_param(10, params);
  ASSERT_EQ(write_xmp((dir / "natural.xmp").c_str(), 10, params), 1);
  def_param(15, params);
  ASSERT_EQ(write_xmp((dir / "interior.xmp").c_str(), 15, params), 1);
  auto args = [&](const std::string &dest) {
    std::vector<std::string> v{"-dbg", "-x", dir / "natural.xmp", "-x", dir / "interior.xmp", "-sd", sd,
                               "-d", dest + "/", "-o", "out"};
    for (const std::string &f : SetFiles(set)) v.push_back(f);
    return v;
  };
  const clitest::Run inMemory = RunCli(dir.path(), args(mem));
  ASSERT_EQ(inMemory.status, 0) << inMemory.out << inMemory.err;
  EXPECT_NE(inMemory.out.find("Limit: "), std::string::npos);
  setenv("VANTELO_CLI_TEST_MEMORY_LIMIT", "1", 1);
  const clitest::Run outOfCore = RunCli(dir.path(), args(disk));
  unsetenv("VANTELO_CLI_TEST_MEMORY_LIMIT");
  ASSERT_EQ(outOfCore.status, 0) << outOfCore.out << outOfCore.err;
  EXPECT_NE(outOfCore.out.find("Limit: 1\n"), std::string::npos) << outOfCore.out;
  const std::vector<std::string> results = AllEntries(mem);
  EXPECT_EQ(results.size(), 2u);
  for (const std::string &e : results) EXPECT_EQ(ReadWhole(disk + "/" + e), ReadWhole(mem + "/" + e)) << e;
  EXPECT_TRUE(AllEntries(sd).empty());
}

// Strip mode writes the Radiance file whatever format was asked for, and says so.
TEST_F(Robust, StripModeWithOpenExrWritesRadianceAndSaysSo) {
  std::vector<std::string> args{"-mh", "-3", "-h", "exr", "-e", "2", "-o", "out"};
  for (int i = 1; i <= 3; ++i) {
    const std::string name = "e" + std::to_string(i) + ".tif";
    clitest::RunIn(dir.path(), "/usr/bin/convert",
                   {vantelo_test::DataPath(std::string(settest::kScene) + std::to_string(i) + ".jpg"), "-resize",
                    "120x80", "-depth", "16", "-compress", "none", name});
    args.push_back(name);
  }
  const clitest::Run r = RunCli(dir.path(), args);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Radiance format (.hdr), not OpenEXR"), std::string::npos) << r.out;
  EXPECT_EQ(ReadWhole(dir / "out.hdr").rfind("#?RADIANCE", 0), 0u);
  EXPECT_NE(access((dir / "out.exr").c_str(), F_OK), 0);
  std::vector<unsigned char> hdr(120 * 80 * 4);
  EXPECT_GT(vl_io_read_rgbe(120, 80, (dir / "out.hdr").c_str(), hdr.data()), 0);
}
