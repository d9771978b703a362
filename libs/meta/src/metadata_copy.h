// The metadata copy's parts, visible to its tests: running a program with a bounded wait and its
// output captured, the argument vector given to exiftool, and the copy with a chosen time limit.
#pragma once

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
  std::string output;  // its standard output (the first 64 KiB)
};

// Runs args[0] (looked up on PATH when it holds no slash) with args, no shell, standard input
// from /dev/null, standard output captured; kills it with its process group after timeoutMs.
ToolRun RunTool(const std::vector<std::string> &args, int timeoutMs);

// True when exiftool would not take name literally as the source of -tagsFromFile.
bool NeedsLink(const std::string &name);

std::vector<std::string> CopyArguments(const std::string &exivPath, const std::string &from,
                                       const std::string &to, const std::string &thumb,
                                       const std::string &softwareTag, bool embedThumb);

// The number in exiftool's "N image files updated", 0 when absent.
int FilesUpdated(const std::string &output);

int CopyMetadata(const char *fromFilename, const char *toFilename, const char *exivPath,
                 const char *thumbFileName, const char *softwareTag, int embedThumb, int timeoutMs);

}  // namespace vlmeta
