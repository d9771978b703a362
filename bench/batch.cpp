// The batch window's processor against the command-line program run by hand: four bracketed
// sets of three 24-megapixel JPEGs, Dozevev Urudiruz and Natural fusion, as many threads as
// cores. Each round runs the processor (the window's road: settings files, results folder, the
// child's output read from the main loop, one set after the other) and then the same four
// argument vectors directly, one after the other, each waited for; three rounds. The results of
// the last round stay in OUT/gui and OUT/direct for the pixel comparison of the wrapper.
//   bench_batch CLI SOURCES OUT   (SOURCES: 12 JPEGs, three per set in name order)
#include "Vantelo/batchprocessor.h"
#include "benchutil.h"
#include "vantelo-meta.h"

#include <dirent.h>
#include <fcntl.h>
#include <glibmm/init.h>
#include <glibmm/main.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace Vantelo;

namespace {

std::vector<std::string> Jpegs(const std::string &folder) {
  std::vector<std::string> files;
  if (DIR *d = opendir(folder.c_str())) {
    while (dirent *e = readdir(d)) {
      const std::string n = e->d_name;
      if (n.size() > 4 && n.compare(n.size() - 4, 4, ".jpg") == 0)
        files.push_back(folder + "/" + n);
    }
    closedir(d);
  }
  std::sort(files.begin(), files.end());
  return files;
}

// CPU seconds of this process (who = RUSAGE_SELF) or of its waited-for children.
double CpuSeconds(int who) {
  rusage ru{};
  getrusage(who, &ru);
  return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

bool Remove(const std::string &path) {
  return std::system(("rm -rf '" + path + "'").c_str()) == 0;
}

// The same environment the processor gives its child.
std::vector<std::string> ChildEnvironment() {
  std::vector<std::string> env;
  if (const char *ld = std::getenv("LD_LIBRARY_PATH"))
    env.push_back(std::string("LD_LIBRARY_PATH=") + ld);
  return env;
}

// Runs argv in folder with its output discarded; true when it ended with status 0.
bool RunDirect(std::vector<std::string> argv, const std::string &folder) {
  std::vector<char *> a;
  for (std::string &s : argv)
    a.push_back(&s[0]);
  a.push_back(nullptr);
  std::vector<std::string> env = ChildEnvironment();
  std::vector<char *> e;
  for (std::string &s : env)
    e.push_back(&s[0]);
  e.push_back(nullptr);
  // The child works in the results folder, as under the processor.
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(folder.c_str()) != 0)
      _exit(126);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    execve(a[0], a.data(), e.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: bench_batch CLI SOURCES OUT\n");
    return 2;
  }
  Glib::init();
  const std::string cli = argv[1], out = argv[3];
  const std::vector<std::string> files = Jpegs(argv[2]);
  const int setSize = 3, sets = static_cast<int>(files.size()) / setSize;
  if (sets < 1) {
    std::fprintf(stderr, "no sets of three JPEGs in %s\n", argv[2]);
    return 1;
  }
  const int cores = std::min(32, std::max(1, static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN))));
  std::printf("%d sets of %d, Dozevev Urudiruz + Natural, -mp %d\n", sets, setSize, cores);
  auto context = Glib::MainContext::get_default();
  double bestGui = 1e30, bestDirect = 1e30;
  bool ok = true;
  for (int round = 1; round <= 3 && ok; ++round) {
    Remove(out + "/Results01");
    Remove(out + "/gui");
    Remove(out + "/direct");
    // The window's Run: its settings files and results folder, then the processor.
    const double self0 = CpuSeconds(RUSAGE_SELF), kids0 = CpuSeconds(RUSAGE_CHILDREN);
    const auto t0 = bench::Clock::now();
    BatchSettingsFolder settings;
    float params[60];
    BatchRunOptions o;
    o.program = cli;
    if (!settings.Create())
      return 1;
    def_param(1, params);
    o.settingsFiles.push_back(settings.WriteSettings("m1.xmp", 1, params));
    def_param(10, params);
    o.settingsFiles.push_back(settings.WriteSettings("m10.xmp", 10, params));
    o.jpegQuality = 90;
    o.processors = cores;
    int err = 0;
    const std::string dest = CreateResultsFolder(out, "Results", &err);
    o.outputPath = dest + "/";
    BatchCommand cmd = BuildBatchCommand(o);
    std::vector<double> setEnds;
    bool done = false;
    BatchProcessor::Sink sink;
    sink.log = [&](const std::string &text) {
      if (text.find("---------\n") != std::string::npos)
        setEnds.push_back(bench::Since(t0));
      if (text.find("failed") != std::string::npos || text.find("could not") != std::string::npos)
        std::printf("  %s", text.c_str());
    };
    auto p = BatchProcessor::Create(sets, setSize, cmd.argv, files, cmd.steps, dest, sink);
    p->sig_done.connect([&] { done = true; });
    // How long the loop can go without turning while the children work: the longest gap
    // between two ticks of a 10 ms timer (a read that waited on the child would show here).
    double longestGap = 0;
    auto lastTick = bench::Clock::now();
    sigc::connection tick = Glib::signal_timeout().connect(
        [&] {
          longestGap = std::max(longestGap, 1000.0 * bench::Since(lastTick));
          lastTick = bench::Clock::now();
          return true;
        },
        10);
    p->Start();
    while (!done)
      context->iteration(true);
    tick.disconnect();
    const double gui = bench::Since(t0);
    const double guiSelf = CpuSeconds(RUSAGE_SELF) - self0, guiKids = CpuSeconds(RUSAGE_CHILDREN) - kids0;
    ok = p->AllSetsSucceeded();
    p.reset();
    if (rename(dest.c_str(), (out + "/gui").c_str()) != 0)
      return 1;

    // The same argument vectors, by hand, into a results folder of the same name.
    mkdir(dest.c_str(), 0700);
    std::vector<double> directSets;
    const double kids1 = CpuSeconds(RUSAGE_CHILDREN);
    const auto t1 = bench::Clock::now();
    for (int s = 0; s < sets && ok; ++s) {
      std::vector<std::string> setFiles(files.begin() + setSize * s, files.begin() + setSize * (s + 1));
      const auto ts = bench::Clock::now();
      ok = RunDirect(SetArguments(cmd.argv, s + 1, setFiles), dest);
      directSets.push_back(bench::Since(ts));
    }
    const double direct = bench::Since(t1);
    const double directKids = CpuSeconds(RUSAGE_CHILDREN) - kids1;
    if (rename(dest.c_str(), (out + "/direct").c_str()) != 0)
      return 1;
    std::printf("round %d: processor (Run to closing line) %.2f s, direct %.2f s, overhead %.3f s "
                "a set (%.2f%%)\n",
                round, gui, direct, (gui - direct) / sets, 100.0 * (gui - direct) / direct);
    // Wall times swing with the machine's load; the processor's own CPU does not.
    std::printf("  CPU: processor itself %.3f s (%.4f s a set), its children %.1f s; direct children "
                "%.1f s\n",
                guiSelf, guiSelf / sets, guiKids, directKids);
    std::printf("  main loop: longest gap between 10 ms ticks %.1f ms\n", longestGap);
    std::printf("  processor set ends:");
    for (double t : setEnds)
      std::printf(" %.2f", t);
    std::printf("\n  direct sets:");
    for (double t : directSets)
      std::printf(" %.2f", t);
    std::printf("\n");
    bestGui = std::min(bestGui, gui);
    bestDirect = std::min(bestDirect, direct);
  }
  if (!ok) {
    std::printf("a set failed\n");
    return 1;
  }
  std::printf("best of 3: processor %.2f s, direct %.2f s, overhead %.3f s a set (%.2f%%), peak %ld MB "
              "(this process)\n",
              bestGui, bestDirect, (bestGui - bestDirect) / sets,
              100.0 * (bestGui - bestDirect) / bestDirect, bench::PeakMb());
  return 0;
}
