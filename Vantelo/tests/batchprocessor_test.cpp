// The batch processor on a real main loop (no display needed) with a stand-in for the
// command-line program that records how it was started and plays a scripted output.
#include "fake_cli_record.h"
#include "Vantelo/batchprocessor.h"
#include "VanteloMisc/localtext.h"
#include "testdata.h"
#include "testwait.h"
#include "vantelo-meta.h"

#include <glibmm/fileutils.h>
#include <glibmm/spawn.h>
#include <sys/wait.h>

#include <glibmm/init.h>
#include <glibmm/main.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

using namespace Vantelo;

namespace {

using fake_cli::Record;

// A bin folder holding the stand-in as "vantelo-cli" with its script, a record folder and a
// destination folder.
struct FakeInstall {
  std::string root, bin, rec, dest, program;
  explicit FakeInstall(const std::string &conf) {
    char t[] = "/tmp/vl-batchproc-XXXXXX";
    root = mkdtemp(t);
    bin = root + "/bin";
    rec = root + "/rec";
    dest = root + "/Results01";
    mkdir(bin.c_str(), 0755);
    mkdir(rec.c_str(), 0755);
    mkdir(dest.c_str(), 0700);
    program = bin + "/vantelo-cli";
    fake_cli::Install(bin, rec, conf);
    chmod(program.c_str(), 0755);
  }
  ~FakeInstall() { std::system(("rm -rf '" + root + "'").c_str()); }
  Record Read(int set) const { return fake_cli::Read(rec, set); }
};

// What the processor told its window.
struct Window {
  std::string log;
  std::vector<double> progress;
  BatchProcessor::Sink Sink() {
    return {[this](const std::string &t) { log += t; },
            [this](double f) { progress.push_back(f); }};
  }
};

// Runs the default main loop until done(); false only after the tests' long limit.
bool RunUntil(const std::function<bool()> &done) {
  auto context = Glib::MainContext::get_default();
  return vantelo_test::PollUntil([&] {
    while (context->iteration(false))
      if (done())
        return true;
    return done();
  });
}

// True when the default main loop has nothing ready to run: a watch left on a closed pipe would
// be ready at every turn, so a loop that spins never gets here.
bool LoopQuiet() {
  auto context = Glib::MainContext::get_default();
  return RunUntil([&] { return !context->pending(); });
}

bool Alive(pid_t pid) { return pid > 0 && kill(pid, 0) == 0; }

class Processor : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    Glib::init();
    char path[] = "/tmp/vl-texts-XXXXXX";
    int fd = mkstemp(path);
    const std::string resx = "<root>"
                             "<data name=\"MSG_BATCH_ALIGN\"><value>Aligning {0} from {1}</value></data>"
                             "<data name=\"MSG_BATCH_HDRI\"><value>HDR of {0} from {1}</value></data>"
                             "</root>";
    EXPECT_EQ(write(fd, resx.data(), resx.size()), static_cast<ssize_t>(resx.size()));
    close(fd);
    VanteloMisc::LocalText::Clear();
    VanteloMisc::LocalText::LoadResourceFile(path);
    unlink(path);
  }
};

}  // namespace

TEST_F(Processor, RunsEverySetReadsEveryLineAndStartsTheChildClean) {
  FakeInstall fake("mode=stream\n");
  std::vector<std::string> files = {"/src/{0}.jpg", "/src/b.jpg", "/src/c d.jpg",
                                    "/src/-x 1.jpg", "/src/$(id).jpg", "/src/f\xe9.jpg",
                                    "/src/left over.jpg"};
  std::vector<std::string> command = {fake.program, "-z", "-3", "-d", fake.dest + "/"};
  Window w;
  bool done = false;
  auto p = BatchProcessor::Create(2, 3, command, files, 3, fake.dest, w.Sink());
  p->sig_done.connect([&] { done = true; });
  // A GUI opened without close-on-exec must not leak into the child.
  int leaky = open("/dev/null", O_RDONLY);
  p->Start();
  ASSERT_TRUE(RunUntil([&] { return done; }));
  close(leaky);
  EXPECT_TRUE(LoopQuiet()) << "a source stays ready after the run";

  const std::string setLog =
      "Aligning 3 from {first}\n"
      "HDR of 3 from {first}\n"
      "Processing with Dozevev Urudiruz ...\n"
      "Bad file name \xc3\xa9t\xc3\xa9.jpg\n"
      "Processing with Fusion/Natural ...\n"
      "Last words\n"
      "---------\n";
  auto expectLog = [&](const std::string &first1, const std::string &first2) {
    std::string a = setLog, b = setLog;
    a.replace(a.find("{first}"), 7, first1);
    a.replace(a.find("{first}"), 7, first1);
    b.replace(b.find("{first}"), 7, first2);
    b.replace(b.find("{first}"), 7, first2);
    return a + b;
  };
  EXPECT_EQ(w.log, expectLog("{0}.jpg", "-x 1.jpg"));

  // Three steps counted per set at most (of six lines shown), rising, full at the end.
  ASSERT_FALSE(w.progress.empty());
  EXPECT_EQ(w.progress.front(), 0.0);
  EXPECT_EQ(w.progress.back(), 1.0);
  for (size_t i = 1; i < w.progress.size(); ++i)
    EXPECT_GE(w.progress[i], w.progress[i - 1]);
  std::vector<double> expected = {0.0, 1.0 / 6, 2.0 / 6, 3.0 / 6, 3.0 / 6, 4.0 / 6, 5.0 / 6, 1.0, 1.0};
  EXPECT_EQ(w.progress, expected);

  for (int set = 1; set <= 2; ++set) {
    Record r = fake.Read(set);
    ASSERT_TRUE(r.present) << set;
    std::vector<std::string> args = command;
    args.push_back("-q");
    args.push_back(std::to_string(set));
    args.insert(args.end(), files.begin() + 3 * (set - 1), files.begin() + 3 * set);
    EXPECT_EQ(r.args, args);
    const char *ld = std::getenv("LD_LIBRARY_PATH");
    if (ld) {
      EXPECT_EQ(r.env, std::vector<std::string>{std::string("LD_LIBRARY_PATH=") + ld});
    } else {
      EXPECT_TRUE(r.env.empty());
    }
    EXPECT_EQ(r.cwd, fake.dest);
    EXPECT_EQ(r.fds, (std::vector<int>{0, 1, 2}));
  }
  EXPECT_FALSE(fake.Read(3).present);  // the seventh file is left over
  EXPECT_TRUE(p->AllSetsSucceeded());
  EXPECT_EQ(p->SetsDone(), 2);
  p.reset();
  EXPECT_EQ(BatchProcessor::LiveCount(), 0);
}

// The child's output is never read with a call that waits: the stand-in writes part of a line
// and then stops until the test lets it go on. A read that waited for the rest of the line would
// hold the main loop from then on; instead the loop must go on running its other sources (an
// idle callback, counted) while the line stays incomplete. Only after that is the child let go.
// Should the loop be held after all, a watchdog lets the child go after the tests' long limit,
// so that the test ends and says so instead of hanging.
TEST_F(Processor, NoReadWaitsForTheRestOfALine) {
  FakeInstall fake("mode=stream\nhold=1\n");
  const std::string release = fake.rec + "/release1", partial = fake.rec + "/partial1";
  ASSERT_EQ(mkfifo(release.c_str(), 0600), 0);
  Window w;
  bool done = false;
  auto p = BatchProcessor::Create(1, 1, {fake.program}, {"/s/a.jpg"}, 2, fake.dest, w.Sink());
  p->sig_done.connect([&] { done = true; });
  int idles = 0;
  sigc::connection idle = Glib::signal_idle().connect([&] {
    ++idles;
    return true;
  });

  std::mutex m;
  std::condition_variable cv;
  bool letGo = false, byWatchdog = false;
  auto letChildGo = [&] {
    // Opening the FIFO waits for the child's end of it; the child opens it right after it
    // made the partial mark.
    int fd = open(release.c_str(), O_WRONLY);
    if (fd >= 0) {
      EXPECT_EQ(write(fd, "g", 1), 1);
      close(fd);
    }
  };
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(m);
    if (!cv.wait_for(lock, vantelo_test::WaitLimit(), [&] { return letGo; })) {
      byWatchdog = true;
      lock.unlock();
      letChildGo();
    }
  });

  p->Start();
  ASSERT_TRUE(RunUntil([&] { return access(partial.c_str(), F_OK) == 0; }));
  // "1201 " is in the pipe now; the watch, of higher priority than idle callbacks, is ready
  // before any of the counted turns.
  const int before = idles;
  const bool turned = RunUntil([&] { return idles >= before + 200; });
  const std::string logWhileHeld = w.log;
  {
    std::lock_guard<std::mutex> lock(m);
    letGo = true;
  }
  cv.notify_all();
  watchdog.join();
  if (!byWatchdog)
    letChildGo();
  EXPECT_TRUE(turned);
  EXPECT_FALSE(byWatchdog) << "the main loop was held while the child's line was incomplete";
  EXPECT_NE(logWhileHeld.find("HDR of 1 from a.jpg\n"), std::string::npos) << logWhileHeld;
  EXPECT_EQ(logWhileHeld.find("Processing with"), std::string::npos) << "a line shown before its end";

  ASSERT_TRUE(RunUntil([&] { return done; }));
  idle.disconnect();
  // The three pieces make one line, read as the child wrote it.
  EXPECT_NE(w.log.find("HDR of 1 from a.jpg\nProcessing with Dozevev Urudiruz ...\n"), std::string::npos)
      << w.log;
  EXPECT_TRUE(p->AllSetsSucceeded());
  EXPECT_TRUE(LoopQuiet()) << "a source stays ready after the run";
}

TEST_F(Processor, EnvironmentIsOnlyTheLibraryPath) {
  FakeInstall fake("mode=quick\n");
  const char *old = std::getenv("LD_LIBRARY_PATH");
  std::string saved = old ? old : "";
  for (bool set : {true, false}) {
    if (set)
      setenv("LD_LIBRARY_PATH", "/opt/lib", 1);
    else
      unsetenv("LD_LIBRARY_PATH");
    setenv("VL_SECRET", "x", 1);
    Window w;
    bool done = false;
    auto p = BatchProcessor::Create(1, 1, {fake.program}, {"/a.jpg"}, 2, fake.dest, w.Sink());
    p->sig_done.connect([&] { done = true; });
    p->Start();
    ASSERT_TRUE(RunUntil([&] { return done; }));
    Record r = fake.Read(1);
    EXPECT_EQ(r.env, set ? std::vector<std::string>{"LD_LIBRARY_PATH=/opt/lib"}
                         : std::vector<std::string>{});
    EXPECT_EQ(w.log, "HDR of 1 from a.jpg\nProcessing with Dozevev Urudiruz ...\n---------\n");
  }
  unsetenv("VL_SECRET");
  if (old)
    setenv("LD_LIBRARY_PATH", saved.c_str(), 1);
  else
    unsetenv("LD_LIBRARY_PATH");
}

TEST_F(Processor, FailedSetsAreLoggedAndTheRunGoesOn) {
  FakeInstall fake("mode=quick\nexit=156\n");
  Window w;
  bool done = false;
  auto p = BatchProcessor::Create(2, 1, {fake.program}, {"/s/a.jpg", "/s/b.jpg"}, 2, fake.dest,
                                  w.Sink());
  p->sig_done.connect([&] { done = true; });
  p->Start();
  ASSERT_TRUE(RunUntil([&] { return done; }));
  EXPECT_NE(w.log.find("Set 1 (a.jpg) failed with exit status 156\n---------\n"), std::string::npos);
  EXPECT_NE(w.log.find("Set 2 (b.jpg) failed with exit status 156\n---------\n"), std::string::npos);
  EXPECT_FALSE(p->AllSetsSucceeded());
  EXPECT_EQ(p->SetsDone(), 2);
}

TEST_F(Processor, AProgramThatCannotStartEndsTheRun) {
  FakeInstall fake("mode=quick\n");
  Window w;
  bool done = false;
  auto p = BatchProcessor::Create(3, 1, {fake.bin + "/missing-cli"}, {"/a", "/b", "/c"}, 2,
                                  fake.dest, w.Sink());
  p->sig_done.connect([&] { done = true; });
  p->Start();
  ASSERT_TRUE(RunUntil([&] { return done; }));
  EXPECT_EQ(w.log.rfind("Set 1 (a) could not be started: ", 0), 0u) << w.log;
  EXPECT_EQ(w.log.find("Set 2"), std::string::npos);
  EXPECT_FALSE(p->AllSetsSucceeded());
  EXPECT_EQ(BatchProcessor::LiveCount(), 0);  // ended: nothing left to wait for

  // A working folder that went away: the same.
  done = false;
  Window w2;
  auto q = BatchProcessor::Create(1, 1, {fake.program}, {"/a"}, 2, fake.root + "/gone", w2.Sink());
  q->sig_done.connect([&] { done = true; });
  q->Start();
  ASSERT_TRUE(RunUntil([&] { return done; }));
  EXPECT_NE(w2.log.find("could not be started"), std::string::npos);
}

TEST_F(Processor, StopEndsAHangingChildAndStartsNoFurtherSet) {
  for (bool ignoreTerm : {false, true}) {
    FakeInstall fake(std::string("mode=quick\nhang_set=2\n") + (ignoreTerm ? "ignore_term=1\n" : ""));
    Window w;
    bool done = false;
    auto p = BatchProcessor::Create(3, 1, {fake.program}, {"/a", "/b", "/c"}, 2, fake.dest,
                                    w.Sink());
    p->sig_done.connect([&] { done = true; });
    p->Start();
    ASSERT_TRUE(RunUntil([&] { return fake.Read(2).present && p->ChildPid() > 0 &&
                                      w.log.find("HDR of 1 from b") != std::string::npos; }));
    pid_t child = p->ChildPid();
    ASSERT_TRUE(Alive(child));
    p->Stop();
    ASSERT_TRUE(RunUntil([&] { return done; }));
    if (ignoreTerm) {
      // Asked first: the child noted SIGTERM and lived on; only then was it killed.
      EXPECT_EQ(access((fake.rec + "/term2").c_str(), F_OK), 0) << "no SIGTERM came first";
      EXPECT_NE(w.log.find("Set 2 (b) ended by signal 9"), std::string::npos) << w.log;
    } else {
      EXPECT_NE(w.log.find("Set 2 (b) ended by signal 15"), std::string::npos) << w.log;
    }
    EXPECT_FALSE(Alive(child));  // reaped, not a zombie
    EXPECT_FALSE(fake.Read(3).present);
    EXPECT_TRUE(p->Cancelled());
  }
}

TEST_F(Processor, ADroppedProcessorStillEndsAndReapsItsChild) {
  FakeInstall fake("mode=quick\nhang_set=1\n");
  Window w;
  auto p = BatchProcessor::Create(2, 1, {fake.program}, {"/a", "/b"}, 2, fake.dest, w.Sink());
  p->Start();
  ASSERT_TRUE(RunUntil([&] { return fake.Read(1).present && p->ChildPid() > 0; }));
  pid_t child = p->ChildPid();
  p->Detach();
  p->Stop();
  p.reset();  // the window goes at once; the processor waits for the child by itself
  EXPECT_EQ(BatchProcessor::LiveCount(), 1);
  std::string logBefore = w.log;
  ASSERT_TRUE(RunUntil([] { return BatchProcessor::LiveCount() == 0; }));
  EXPECT_FALSE(Alive(child));
  EXPECT_FALSE(fake.Read(2).present);
  EXPECT_EQ(w.log, logBefore);  // nothing reached the window after Detach
}

TEST_F(Processor, StopAllAndWaitLeavesNoChild) {
  FakeInstall fake("mode=quick\nhang_set=1\n");
  Window w;
  auto p = BatchProcessor::Create(1, 1, {fake.program}, {"/a"}, 2, fake.dest, w.Sink());
  p->Start();
  ASSERT_TRUE(RunUntil([&] { return fake.Read(1).present && p->ChildPid() > 0; }));
  pid_t child = p->ChildPid();
  BatchProcessor::StopAllAndWait();
  EXPECT_FALSE(Alive(child));
  EXPECT_FALSE(p->Running());
}

// Run in a program of its own by the test below: starts a run whose child hangs, tells its pid
// on the descriptor named by VL_EXIT_HELPER and ends with exit().
TEST_F(Processor, ExitHelper) {
  const char *fdText = std::getenv("VL_EXIT_HELPER");
  if (!fdText)
    GTEST_SKIP() << "only run by NoChildOutlivesTheProgram";
  const std::string program = std::getenv("VL_EXIT_PROGRAM");
  auto proc = BatchProcessor::Create(1, 1, {program}, {"/a"}, 2, "/", {});
  proc->Start();
  // Until the stand-in runs (it has written its record): a child that has not yet replaced the
  // forked copy of this program is not what the test is about.
  const std::string rec = program.substr(0, program.rfind("/bin/")) + "/rec/set1.txt";
  RunUntil([&] { return proc->ChildPid() > 0 && access(rec.c_str(), F_OK) == 0; });
  pid_t c = proc->ChildPid();
  if (write(std::atoi(fdText), &c, sizeof c) != sizeof c)
    _exit(9);
  std::exit(0);
}

TEST_F(Processor, NoChildOutlivesTheProgram) {
  // A program that ends (exit) with a run going on takes the child with it.
  FakeInstall fake("mode=quick\nhang_set=1\n");
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = 0;
  pid_t gui = fork();
  if (gui == 0) {
    close(p[0]);
    setenv("VL_EXIT_HELPER", std::to_string(p[1]).c_str(), 1);
    setenv("VL_EXIT_PROGRAM", fake.program.c_str(), 1);
    execl(self, self, "--gtest_filter=Processor.ExitHelper", static_cast<char *>(nullptr));
    _exit(127);
  }
  close(p[1]);
  pid_t child = 0;
  ASSERT_EQ(read(p[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
  close(p[0]);
  int status;
  waitpid(gui, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_GT(child, 0);
  // Ended and reaped by the program itself, so not even a zombie is left.
  EXPECT_FALSE(Alive(child));
}

#ifdef REAL_CLI
namespace {

// Runs a program from an argument vector (no shell); its standard output in *out.
int RunTool(const std::vector<std::string> &argv, std::string *out = nullptr) {
  std::string cmdOut;
  int status = -1;
  try {
    Glib::spawn_sync("", argv, Glib::SPAWN_SEARCH_PATH, {}, &cmdOut, nullptr, &status);
  } catch (const Glib::Error &) {
    return -1;
  }
  if (out)
    *out = cmdOut;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Two bracketed sets of three 480x320 JPEGs with EXIF exposure times, rendered once from two of
// the shared HDR images, named IMG_1.jpg .. IMG_6.jpg in folder.
bool MakeSets(const std::string &folder) {
  const std::string tool = vantelo_test::DataPath("../tools/make-bench-set");
  const char *sources[] = {"hdr/polyhaven/st_fagans_interior_1k.hdr", "hdr/polyhaven/venice_sunset_1k.hdr"};
  int n = 1;
  for (const char *src : sources) {
    if (!vantelo_test::HaveData(src) || access(tool.c_str(), X_OK) != 0)
      return false;
    const std::string out = folder + "/render" + std::to_string(n);
    if (RunTool({tool, vantelo_test::DataPath(src), out, "480x320"}) != 0)
      return false;
    for (const char *ev : {"exp01_ev-2", "exp02_ev+0", "exp03_ev+2"})
      if (rename((out + "/" + ev + ".jpg").c_str(), (folder + "/IMG_" + std::to_string(n++) + ".jpg").c_str()) != 0)
        return false;
  }
  return true;
}

std::vector<std::string> Names(const std::string &folder) {
  std::vector<std::string> names;
  Glib::Dir dir(folder);
  for (const std::string &n : dir)
    names.push_back(n);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST_F(Processor, TheRealProgramRunsEachSetIntoTheResultsFolder) {
  FakeInstall scratch("mode=quick\n");  // only for its folders
  const std::string f = scratch.root + "/F";
  mkdir(f.c_str(), 0755);
  if (!MakeSets(f))
    GTEST_SKIP() << "no rendering tool or HDR images";
  std::vector<std::string> files;
  for (int i = 1; i <= 6; ++i)
    files.push_back(f + "/IMG_" + std::to_string(i) + ".jpg");

  // (A second run taking Results02 is the window test's; one real run here.)
  for (int run = 1; run <= 1; ++run) {
    BatchSettingsFolder settings;
    ASSERT_TRUE(settings.Create());
    float params[60];
    BatchRunOptions o;
    o.program = REAL_CLI;
    def_param(1, params);
    o.settingsFiles.push_back(settings.WriteSettings("m1.xmp", 1, params));
    def_param(10, params);
    o.settingsFiles.push_back(settings.WriteSettings("m10.xmp", 10, params));
    o.jpegQuality = 90;
    o.align = true;
    o.processors = 2;
    int err = 0;
    const std::string dest = CreateResultsFolder(f, "Results", &err);
    ASSERT_EQ(dest, f + "/Results0" + std::to_string(run));
    o.outputPath = dest + "/";
    BatchCommand cmd = BuildBatchCommand(o);
    Window w;
    bool done = false;
    auto p = BatchProcessor::Create(2, 3, cmd.argv, files, cmd.steps, dest, w.Sink());
    p->sig_done.connect([&] { done = true; });
    p->Start();
    ASSERT_TRUE(RunUntil([&] { return done; }));
    EXPECT_TRUE(p->AllSetsSucceeded()) << w.log;
    EXPECT_EQ(w.progress.back(), 1.0);
    for (const char *first : {"IMG_1.jpg", "IMG_4.jpg"}) {
      EXPECT_NE(w.log.find(std::string("HDR of 3 from ") + first), std::string::npos) << w.log;
      EXPECT_NE(w.log.find(std::string("Aligning 3 from ") + first), std::string::npos) << w.log;
    }
    EXPECT_NE(w.log.find("Processing with Dozevev Urudiruz ...\n"), std::string::npos);
    EXPECT_NE(w.log.find("Processing with Fusion/Natural ...\n"), std::string::npos);
    std::vector<std::string> jpgs, hdrs;
    for (const std::string &n : Names(dest)) {
      if (n.size() > 4 && n.compare(n.size() - 4, 4, ".jpg") == 0)
        jpgs.push_back(n);
      if (n.size() > 4 && n.compare(n.size() - 4, 4, ".hdr") == 0)
        hdrs.push_back(n);
    }
    ASSERT_EQ(jpgs.size(), 4u) << dest;
    EXPECT_EQ(hdrs.size(), 2u);
    EXPECT_EQ(jpgs[0].rfind("Set01", 0), 0u);
    EXPECT_EQ(jpgs[3].rfind("Set02", 0), 0u);
    if (run == 1) {
      for (const std::string &j : jpgs) {
        std::string id;
        if (RunTool({"identify", "-format", "%w %h %z", dest + "/" + j}, &id) == 0) {
          EXPECT_EQ(id, "480 320 8") << j;
        }
        std::string tags;
        if (RunTool({"exiftool", "-s", "-ExposureTime", "-Software", dest + "/" + j}, &tags) == 0) {
          EXPECT_NE(tags.find("ExposureTime"), std::string::npos) << j;
          EXPECT_NE(tags.find("Software"), std::string::npos) << j;
        }
        std::string xmp;  // the result carries its settings
        if (RunTool({"exiftool", "-b", "-XMP", dest + "/" + j}, &xmp) == 0) {
          EXPECT_NE(xmp.find("vltm"), std::string::npos) << j;
        }
      }
    }
  }

  // Names that a shell or an option scan would misread arrive whole: one set of three.
  const std::vector<std::string> odd = {f + "/-x 1.jpg", f + "/$(id) q\"'.jpg", f + "/{1}\n.jpg"};
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(link(files[i].c_str(), odd[i].c_str()), 0);
  BatchSettingsFolder settings;
  ASSERT_TRUE(settings.Create());
  float params[60];
  def_param(10, params);
  BatchRunOptions o;
  o.program = REAL_CLI;
  o.settingsFiles.push_back(settings.WriteSettings("m10.xmp", 10, params));
  o.removeHdr = true;
  int err = 0;
  const std::string dest = CreateResultsFolder(f, "Results", &err);
  o.outputPath = dest + "/";
  BatchCommand cmd = BuildBatchCommand(o);
  Window w;
  bool done = false;
  auto p = BatchProcessor::Create(1, 3, cmd.argv, odd, cmd.steps, dest, w.Sink());
  p->sig_done.connect([&] { done = true; });
  p->Start();
  ASSERT_TRUE(RunUntil([&] { return done; }));
  EXPECT_TRUE(p->AllSetsSucceeded()) << w.log;
  EXPECT_NE(w.log.find("Processing with Fusion/Natural ...\n"), std::string::npos) << w.log;
  EXPECT_EQ(Names(dest).size(), 1u) << dest;  // the fused result, no HDR file
}
#endif
