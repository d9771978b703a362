#include "scratch.h"

#include "clisettings.h"
#include "windowsemulation.h"

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <string>
#include <unistd.h>

namespace {

constexpr int kSlots = 64;
constexpr size_t kPathRoom = 4097;

// Fixed storage, so that the signal handler needs no allocation: a slot is in use while its
// flag is 1, and the flag is set only after the path is complete.
char gPaths[kSlots][kPathRoom];
std::atomic<int> gUsed[kSlots];

const int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

class SignalBlock {
 public:
  SignalBlock() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kSignals) sigaddset(&set, s);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~SignalBlock() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

 private:
  sigset_t old_;
};

void OnSignal(int sig) {
  ScratchFiles::RemoveAll();
  signal(sig, SIG_DFL);
  raise(sig);
}

void AtExit() { ScratchFiles::RemoveAll(); }

}  // namespace

namespace ScratchFiles {

bool Add(const char *path) {
  const size_t n = std::strlen(path);
  if (n >= kPathRoom) return false;
  SignalBlock block;
  for (int i = 0; i < kSlots; ++i) {
    if (gUsed[i].load() == 0) {
      std::memcpy(gPaths[i], path, n + 1);
      gUsed[i].store(1);
      return true;
    }
  }
  return false;
}

void Forget(const char *path) {
  SignalBlock block;
  for (int i = 0; i < kSlots; ++i)
    if (gUsed[i].load() == 1 && std::strcmp(gPaths[i], path) == 0) gUsed[i].store(0);
}

void RemoveAll() {
  for (int i = 0; i < kSlots; ++i) {
    if (gUsed[i].load() == 1) {
      unlink(gPaths[i]);
      gUsed[i].store(0);
    }
  }
}

int Count() {
  int n = 0;
  for (int i = 0; i < kSlots; ++i) n += gUsed[i].load();
  return n;
}

void InstallCleanup() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  std::atexit(AtExit);
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  for (int s : kSignals) sigaddset(&sa.sa_mask, s);
  for (int s : kSignals) {
    struct sigaction old;
    // A signal the caller chose to ignore (nohup) stays ignored.
    if (sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(s, &sa, nullptr);
  }
}

}  // namespace ScratchFiles

void PendingResult::Set(const std::string &path) {
  Done();
  if (ScratchFiles::Add(path.c_str())) path_ = path;
}

void PendingResult::Done() {
  if (path_.empty()) return;
  ScratchFiles::Forget(path_.c_str());
  path_.clear();
}

size_t getFreeMemoryFrom(const char *meminfoPath) {
  FILE *f = std::fopen(meminfoPath, "r");
  if (!f) return size_t(-1);
  static const char *const keys[] = {"MemFree:", "Buffers:", "Cached:"};
  bool found[3] = {false, false, false};
  size_t sum = 0;
  char line[256];
  while (std::fgets(line, sizeof line, f)) {
    for (int k = 0; k < 3; ++k) {
      const size_t n = std::strlen(keys[k]);
      size_t v;
      if (std::strncmp(line, keys[k], n) == 0 && std::sscanf(line + n, "%zu", &v) == 1) {
        sum += v;
        found[k] = true;
      }
    }
  }
  std::fclose(f);
  return (found[0] && found[1] && found[2]) ? sum : size_t(-1);
}

size_t getFreeMemory() { return getFreeMemoryFrom("/proc/meminfo"); }

int getTempPathsArray(const char *scratchDir, int fileCount, const char *racine, char *pathsArray,
                      char **pathList) {
  std::string folder;
  if (scratchDir && *scratchDir) {
    folder = scratchDir;
  } else {
    char tmp[4082];
    if (GetTempPath(int(sizeof tmp), tmp) <= 0) return -1;
    folder = tmp;
  }
  int total = 0;
  for (int i = 0; i < fileCount; ++i) {
    std::string name;
    if (!GetTempFileName(folder, std::string(racine ? racine : "") + std::to_string(i), 0, &name)) {
      removeTempPaths(i, pathsArray);
      return -2;
    }
    char *dest = pathsArray + total;
    std::memcpy(dest, name.c_str(), name.size() + 1);
    if (pathList) pathList[i] = dest;
    total += int(name.size()) + 1;
  }
  return total;
}

int removeTempPaths(int fileCount, const char *pathsArray) {
  int result = 0;
  const char *p = pathsArray;
  for (int i = 0; i < fileCount; ++i) {
    const size_t n = strnlen(p, kPathRoom - 1);
    const std::string name(p, n);
    if (debug) std::printf("tempPath: %d  %s\n", i, name.c_str());
    result = std::remove(name.c_str());
    ScratchFiles::Forget(name.c_str());
    if (debug) std::printf("  result of remove is: %d\n", result);
    p += n + 1;
  }
  return result;
}

void progressMade(float f, int *) {
  if (!(f > 0.0f)) f = 0.0f;
  if (f > 1.0f) f = 1.0f;
  if (isCL) std::printf("\b\b\b\b%3d%%", int(std::floor(100.0f * f)));
  std::fflush(stdout);
}
