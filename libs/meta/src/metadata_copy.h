// The metadata copy's parts, visible to its tests: running a program with a bounded wait and its
// output captured, the argument vector given to exiftool, and the copy with a chosen time limit.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace vlmeta {

// How long wrapMetadata lets exiftool run before it is killed.
constexpr int kToolTimeoutMs = 120000;

// Results of the copy besides 0 (done) and minus the wait status of a tool that failed.
constexpr int kCopyBadArgs = -1000;     // a null or empty name, an unreadable source, no link
constexpr int kCopyNotStarted = -1001;  // the tool cannot be started
constexpr int kCopyTimedOut = -1002;    // the tool did not end in time and was killed
constexpr int kCopyNotUpdated = -1003;  // the tool ended well but reported no file updated

struct ToolRun {
  bool started = false;
  bool timedOut = false;
  int status = -1;     // wait status
  std::string output;  // the end of its standard output (at least its last 64 KiB)
};

// Runs args[0] (looked up on PATH when it holds no slash) with args, no shell, standard input
// from /dev/null, standard output captured (or written to outputFile when one is named); kills
// it with its process group after timeoutMs.
ToolRun RunTool(const std::vector<std::string> &args, int timeoutMs, const std::string &outputFile);

// True when exiftool would not take name literally as the source of -tagsFromFile.
bool NeedsLink(const std::string &name);

std::vector<std::string> CopyArguments(const std::string &exivPath, const std::string &from,
                                       const std::string &to, const std::string &thumb,
                                       const std::string &softwareTag, bool embedThumb);

// One exiftool process ("-stay_open True -@ -") serving copy after copy: each command is written
// to its standard input as an argument file, and its end is read from its standard output
// ("{readyN}", behind "-echo3" of the command's exit status). It is started by a thread of the
// session that lives as long as it, and the system kills it when that thread ends: when the
// session closes or this process goes, however it goes (exiftool itself never notices that its
// input has closed). It is started without copying this process (no fork): a fork of a large
// program that goes on working would make the program copy every page it writes afterwards.
// Commands that an argument file cannot carry word for word are run in a process of their own,
// as is every command after the process failed.
class ToolSession {
 public:
  struct Keeper;
  ToolSession();
  ~ToolSession();
  ToolSession(const ToolSession &) = delete;
  ToolSession &operator=(const ToolSession &) = delete;

  // Runs args (args[0]: the tool) with the time limit of RunTool and the same result: the wait
  // status the command would have ended with alone, its output, a timeout (the process is then
  // killed; the next command starts another).
  ToolRun Run(const std::vector<std::string> &args, int timeoutMs);
  // Ends the process (asked to end, killed when it does not in a short time).
  void Close();
  // True when args can be written as argument-file lines that exiftool reads back unchanged.
  static bool Carries(const std::vector<std::string> &args);

 private:
  bool Start(const std::string &tool);
  void Kill();
  std::string tool_;
  int pid_ = -1;  // exiftool, in a process group of its own
  int in_ = -1, out_ = -1;
  unsigned serial_ = 0;
  std::unique_ptr<Keeper> keeper_;  // the thread that started exiftool, until it is gone
};

// The arguments of the copy for a session: as CopyArguments, without "--" (in an argument file
// it would make the end of the command a file name); a result named with a leading "-" goes as
// "./" and the name.
std::vector<std::string> SessionCopyArguments(const std::string &exivPath, const std::string &from,
                                              const std::string &to, const std::string &thumb,
                                              const std::string &softwareTag, bool embedThumb);

// CopyMetadata through a session.
int CopyMetadataInSession(ToolSession &session, const char *fromFilename, const char *toFilename,
                          const char *exivPath, const char *thumbFileName, const char *softwareTag, int embedThumb,
                          int timeoutMs);

// The number in exiftool's "N image files updated", 0 when absent.
int FilesUpdated(const std::string &output);

int CopyMetadata(const char *fromFilename, const char *toFilename, const char *exivPath,
                 const char *thumbFileName, const char *softwareTag, int embedThumb, int timeoutMs);

// The unit's two copies with the tool's default time limit: the one wrapMetadata runs, and the
// older one through the exiv2 command-line tool, which nothing in the system calls (a query of
// the source's tags into tmpFileNameIn, the tags worth keeping as "set" commands in
// tmpFileNameOut, a modify run on the result, then a thumbnail run when embedThumb is not 0).
// Both return 0, minus the wait status of a failed run, or one of the codes above.
int exiv2WrapperCopyMetadata(const char *fromFilename, const char *toFilename, const char *exivPath,
                             const char *thumbFileName, const char *tmpFileNameIn, const char *softwareTag,
                             int embedThumb);
int old_exiv2WrapperCopyMetadata(const char *fromFilename, const char *toFilename, const char *exivPath,
                                 const char *tmpFileNameOut, const char *tmpFileNameIn, const char *softwareTag,
                                 int embedThumb);
int OldExiv2CopyMetadata(const char *fromFilename, const char *toFilename, const char *exivPath,
                         const char *tmpFileNameOut, const char *tmpFileNameIn, const char *softwareTag,
                         int embedThumb, int timeoutMs);

// The "set" command file of the exiv2 tool's tag listing (one "key type value" per line).
std::string Exiv2Commands(const std::string &listing, const char *softwareTag);

// True when stag is one of the first sizeOfArray names.
bool shouldCopyTag(const char *stag, const char *const *tagsToCopy, int sizeOfArray);

}  // namespace vlmeta
