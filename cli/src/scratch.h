// Scratch files of the command-line program, free memory and the alignment progress line.
#pragma once
#include <cstddef>
#include <string>

// Every scratch file the program creates is recorded here and removed on every way out: by
// removeTempPaths, at the end of main, at exit(), and on SIGINT, SIGTERM, SIGHUP, SIGQUIT and
// SIGPIPE (the reader of the driven-mode output went away), after which the signal ends the
// program as it would have.
namespace ScratchFiles {
// Records a path (at most 4096 characters); false when it is too long or the record is full.
bool Add(const char *path);
// Records the path of a result being written: its writer's temporary file beside it (see
// libs/common/replace_file.h) is removed with it.
bool AddResult(const char *path);
// Forgets a path (after the owner removed the file).
void Forget(const char *path);
// Removes every recorded file (async-signal-safe).
void RemoveAll();
// Number of recorded files.
int Count();
// Installs the exit and signal handlers; once per process. SIGXFSZ is ignored, so that a write
// past the file-size limit fails (EFBIG) and is reported like a full disk.
void InstallCleanup();
}  // namespace ScratchFiles

// A result file from the moment its name is reserved until it is complete: a program ended
// meanwhile (by a signal or exit()) removes it with the scratch files, so that only whole
// results are ever left. Done(), or the end of the guard's scope, keeps the file.
class PendingResult {
 public:
  PendingResult() = default;
  explicit PendingResult(const std::string &path) { Set(path); }
  ~PendingResult() { Done(); }
  PendingResult(const PendingResult &) = delete;
  PendingResult &operator=(const PendingResult &) = delete;
  // Guards path (the file that was guarded before is kept).
  void Set(const std::string &path);
  void Done();

 private:
  std::string path_;
};

// Free memory in kilobytes (MemFree + Buffers + Cached of /proc/meminfo); (size_t)-1 when one
// of the three is missing or the file cannot be read.
size_t getFreeMemory();
size_t getFreeMemoryFrom(const char *meminfoPath);

// The memory Natural and Interior fusion may take in memory, in bytes: nine tenths of freeKb
// kilobytes, or 700 MiB when that is less or freeKb is unknown ((size_t)-1). The tests force a
// limit through the environment variable VANTELO_CLI_TEST_MEMORY_LIMIT (bytes).
size_t fusionMemoryLimit(size_t freeKb);

// Makes fileCount scratch files "<racine><i><unpredictable number>" in scratchDir (the standard
// temporary folder when null or empty); their names, each ended by a NUL, go one after the
// other into pathsArray (room for 4097 characters per name), and pathList[i] (when given)
// points at name i. Returns the total length written (names and NULs); -1 when no temporary
// folder can be found, -2 when a name cannot be made (files made so far are removed).
int getTempPathsArray(const char *scratchDir, int fileCount, const char *racine, char *pathsArray,
                      char **pathList);

// Removes the fileCount files of a list made by getTempPathsArray; returns the result of the
// last removal (0 when removed).
int removeTempPaths(int fileCount, const char *pathsArray);

// Progress of the alignment: "\b\b\b\b%3d%%" in human mode, then a flush.
void progressMade(float f, int *cancel);

// The run's private scratch folder "vantelo-cli-<pid>-XXXXXX", made on first use (mode 0700) in
// base (the standard temporary folder when empty), for scratch files another program or a
// library must open by name. It goes with its contents on every way out but SIGKILL; a later
// run removes it once its process is gone (RemoveStaleScratchFolders). Empty when it cannot
// be made.
std::string RunScratchFolder(const std::string &base = std::string());

// Removes, in base (the standard temporary folder when empty), the private scratch folders of
// runs whose process is gone. Returns how many were removed.
int RemoveStaleScratchFolders(const std::string &base = std::string());

// A scratch file without a name in any folder: made unnamed (O_TMPFILE) or removed from its
// folder right after it is made, and used through its descriptor, so that no ending of the
// program leaves it behind. Name() is a path that opens this very file ("/proc/self/fd/<n>")
// for the libraries that take a path; where that cannot be had, the file lives by name in the
// run's private scratch folder.
class ScratchFile {
 public:
  ScratchFile() = default;
  ~ScratchFile() { Close(); }
  ScratchFile(const ScratchFile &) = delete;
  ScratchFile &operator=(const ScratchFile &) = delete;
  // Makes the file in folder (the standard temporary folder when empty); prefix names the
  // fallback file. False when no file can be made.
  bool Create(const std::string &folder, const std::string &prefix);
  const std::string &Name() const { return name_; }
  void Close();

 private:
  int fd_ = -1;
  std::string name_;
  bool named_ = false;
};
