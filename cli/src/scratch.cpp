#include "scratch.h"

#include "clisettings.h"
#include "outputfile.h"
#include "windowsemulation.h"

#include <atomic>
#include <cerrno>
#include <dirent.h>
#include <mutex>
#include <sys/stat.h>
#include <utility>
#include <vector>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr int kSlots = 64;
constexpr size_t kPathRoom = 4097;

// Fixed storage, so that the signal handler needs no allocation: a slot is in use while its
// flag is 1, and the flag is set only after the path is complete.
char gPaths[kSlots][kPathRoom];
std::atomic<int> gUsed[kSlots];
// 1 when slot i guards a result: the writers put its bytes in a temporary file beside it
// ("." name "." 8 characters ".part", renamed over it once whole), which goes with it.
std::atomic<int> gResult[kSlots];

const int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

// The run's private scratch folders (one per base folder), removed with their contents.
constexpr int kFolderSlots = 4;
char gFolders[kFolderSlots][kPathRoom];
std::atomic<int> gFolderUsed[kFolderSlots];

// Calls visit(fd, name, context) for every entry of the open folder fd but "." and "..".
// Only system calls and a fixed buffer, so that it may run in a signal handler (which is why the
// visitor is a plain function and not a closure).
void ForEachEntry(int fd, void (*visit)(int fd, const char *name, void *context), void *context) {
  static char entries[8192];
  for (;;) {
    const long n = syscall(SYS_getdents64, fd, entries, sizeof entries);
    if (n <= 0) break;
    for (long at = 0; at < n;) {
      // struct linux_dirent64: inode (8), offset (8), record length (2), type (1), name.
      unsigned short reclen;
      std::memcpy(&reclen, entries + at + 16, sizeof reclen);
      const char *e = entries + at + 19;
      if (!(e[0] == '.' && (e[1] == '\0' || (e[1] == '.' && e[2] == '\0')))) visit(fd, e, context);
      if (reclen == 0) break;
      at += reclen;
    }
  }
}

// Removes a folder and the files in it (one level: the program makes no sub-folders there).
// Signal-safe, as ForEachEntry.
void RemoveFolder(const char *path) {
  const int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    ForEachEntry(fd, [](int dir, const char *name, void *) { unlinkat(dir, name, 0); }, nullptr);
    close(fd);
  }
  rmdir(path);
}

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

// Removes the writers' temporary files of the result path: ".<name>.XXXXXXXX.part" in its folder.
// Only system calls and fixed buffers, so that it may run in a signal handler.
void RemovePartials(const char *path) {
  static char dir[kPathRoom];
  const char *slash = std::strrchr(path, '/');
  const char *name = slash ? slash + 1 : path;
  const size_t dirLen = slash ? size_t(slash - path) + 1 : 0;
  const size_t nameLen = std::strlen(name);
  if (nameLen == 0) return;
  if (dirLen == 0) {
    dir[0] = '.';
    dir[1] = '\0';
  } else {
    std::memcpy(dir, path, dirLen);
    dir[dirLen] = '\0';
  }
  const int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  struct Wanted {
    const char *name;
    size_t nameLen;
  } wanted{name, nameLen};
  ForEachEntry(fd, [](int folder, const char *e, void *context) {
    const Wanted &r = *static_cast<const Wanted *>(context);
    const size_t len = std::strlen(e);
    if (len == r.nameLen + 15 && e[0] == '.' && std::memcmp(e + 1, r.name, r.nameLen) == 0 &&
        e[1 + r.nameLen] == '.' && std::memcmp(e + len - 5, ".part", 5) == 0)
      unlinkat(folder, e, 0);
  }, &wanted);
  close(fd);
}

// Results are saved on several threads at once: one of them at a time takes or frees a slot.
std::mutex gSlotLock;

bool AddSlot(const char *path, bool result) {
  const size_t n = std::strlen(path);
  if (n >= kPathRoom) return false;
  SignalBlock block;
  std::lock_guard<std::mutex> hold(gSlotLock);
  for (int i = 0; i < kSlots; ++i) {
    if (gUsed[i].load() == 0) {
      std::memcpy(gPaths[i], path, n + 1);
      gResult[i].store(result ? 1 : 0);
      gUsed[i].store(1);
      return true;
    }
  }
  return false;
}

void OnSignal(int sig) {
  ScratchFiles::RemoveAll();
  signal(sig, SIG_DFL);
  raise(sig);
}

void AtExit() { ScratchFiles::RemoveAll(); }

}  // namespace

namespace ScratchFiles {

bool Add(const char *path) { return AddSlot(path, false); }

bool AddResult(const char *path) { return AddSlot(path, true); }

void Forget(const char *path) {
  SignalBlock block;
  std::lock_guard<std::mutex> hold(gSlotLock);
  for (int i = 0; i < kSlots; ++i)
    if (gUsed[i].load() == 1 && std::strcmp(gPaths[i], path) == 0) gUsed[i].store(0);
}

void RemoveAll() {
  for (int i = 0; i < kSlots; ++i) {
    if (gUsed[i].load() == 1) {
      unlink(gPaths[i]);
      if (gResult[i].load() == 1) RemovePartials(gPaths[i]);
      gUsed[i].store(0);
    }
  }
  for (int i = 0; i < kFolderSlots; ++i) {
    if (gFolderUsed[i].load() == 1) {
      RemoveFolder(gFolders[i]);
      gFolderUsed[i].store(0);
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
  signal(SIGXFSZ, SIG_IGN);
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
  if (ScratchFiles::AddResult(path.c_str())) path_ = path;
}

void PendingResult::Done() {
  if (path_.empty()) return;
  ScratchFiles::Forget(path_.c_str());
  path_.clear();
}

namespace {

std::string TempBase(const std::string &base) {
  if (!base.empty()) return base;
  char t[4083];
  if (GetTempPath(int(sizeof t), t) <= 0) return std::string();
  return t;
}

const char kRunFolderPrefix[] = "vantelo-cli-";

}  // namespace

std::string RunScratchFolder(const std::string &base) {
  static std::mutex lock;
  static std::vector<std::pair<std::string, std::string>> made;  // base, folder
  std::lock_guard<std::mutex> hold(lock);
  const std::string folder = TempBase(base);
  if (folder.empty()) return std::string();
  for (const auto &m : made)
    if (m.first == folder) return m.second;
  std::string name = folder + (folder.back() == '/' ? "" : "/") + kRunFolderPrefix +
                     std::to_string(long(getpid())) + "-XXXXXX";
  if (name.size() >= kPathRoom) return std::string();
  std::vector<char> buf(name.begin(), name.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) return std::string();
  name = buf.data();
  SignalBlock block;
  for (int i = 0; i < kFolderSlots; ++i) {
    if (gFolderUsed[i].load() == 0) {
      std::memcpy(gFolders[i], name.c_str(), name.size() + 1);
      gFolderUsed[i].store(1);
      made.emplace_back(folder, name);
      return name;
    }
  }
  rmdir(name.c_str());
  return std::string();
}

int RemoveStaleScratchFolders(const std::string &base) {
  const std::string folder = TempBase(base);
  DIR *d = folder.empty() ? nullptr : opendir(folder.c_str());
  if (!d) return 0;
  int removed = 0;
  const size_t n = sizeof kRunFolderPrefix - 1;
  while (dirent *e = readdir(d)) {
    if (std::strncmp(e->d_name, kRunFolderPrefix, n) != 0) continue;
    char *end = nullptr;
    errno = 0;
    const long pid = std::strtol(e->d_name + n, &end, 10);
    if (end == e->d_name + n || *end != '-' || errno != 0 || !ProcessGone(pid)) continue;
    const std::string path = folder + "/" + e->d_name;
    struct stat st;
    // Only a folder of our own user: another user's is not ours to judge.
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) continue;
    RemoveFolder(path.c_str());
    ++removed;
  }
  closedir(d);
  return removed;
}

bool ScratchFile::Create(const std::string &folder, const std::string &prefix) {
  Close();
  const std::string dir = TempBase(folder);
  if (dir.empty()) return false;
  int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    // A file system without unnamed files: a named one, removed at once.
    std::string t = dir + "/" + prefix + "XXXXXX";
    std::vector<char> buf(t.begin(), t.end());
    buf.push_back('\0');
    fd = mkostemp(buf.data(), O_CLOEXEC);
    if (fd >= 0) unlink(buf.data());
  }
  if (fd >= 0) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (access(self.c_str(), R_OK | W_OK) == 0) {
      fd_ = fd;
      name_ = self;
      return true;
    }
    close(fd);
  }
  // No way to open a descriptor by path: a named file in the private folder.
  const std::string privateFolder = RunScratchFolder(folder);
  if (privateFolder.empty() || !GetTempFileName(privateFolder, prefix, 0, &name_)) {
    name_.clear();
    return false;
  }
  named_ = true;
  return true;
}

void ScratchFile::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (named_) {
    unlink(name_.c_str());
    ScratchFiles::Forget(name_.c_str());
  }
  named_ = false;
  name_.clear();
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

size_t fusionMemoryLimit(size_t freeKb) {
  // The tests force a limit here to take the out-of-core road with small sets.
  if (const char *forced = std::getenv("VANTELO_CLI_TEST_MEMORY_LIMIT")) {
    char *end = nullptr;
    const unsigned long long v = std::strtoull(forced, &end, 10);
    if (end != forced && *end == '\0') return size_t(v);
  }
  const size_t floor = 734003200;  // 700 MiB
  if (freeKb == size_t(-1)) return floor;
  const double l = 0.9 * double(freeKb) * 1024.0;
  if (!(l > double(floor))) return floor;
  return l >= 1.8e19 ? size_t(-1) : size_t(l);
}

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
