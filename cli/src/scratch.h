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
// Forgets a path (after the owner removed the file).
void Forget(const char *path);
// Removes every recorded file (async-signal-safe).
void RemoveAll();
// Number of recorded files.
int Count();
// Installs the exit and signal handlers; once per process.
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
