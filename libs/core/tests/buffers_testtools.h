// Helpers of the pixel-buffer and file tests: running an outside tool (ImageMagick, libtiff's
// tools) with an argument vector, and reading or writing whole files.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vl_testtools {

// Runs argv[0] (looked up in PATH) with the arguments; stdout and stderr are captured.
// Returns the exit status, or -1 when the program could not be started.
inline int RunTool(const std::vector<std::string> &argv, std::string *out = nullptr, std::string *err = nullptr) {
  char outName[] = "/tmp/vl-tool-out-XXXXXX";
  char errName[] = "/tmp/vl-tool-err-XXXXXX";
  const int outFd = mkstemp(outName);
  const int errFd = mkstemp(errName);
  if (outFd < 0 || errFd < 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(outFd, 1);
    dup2(errFd, 2);
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  if (pid > 0) waitpid(pid, &status, 0);
  close(outFd);
  close(errFd);
  auto slurp = [](const char *name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  if (out) *out = slurp(outName);
  if (err) *err = slurp(errName);
  unlink(outName);
  unlink(errName);
  if (pid < 0 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status) == 127 ? -1 : WEXITSTATUS(status);
}

// True when the tool can be started (its exit status does not matter).
inline bool Have(const std::string &tool, const std::string &probeArg = "-version") {
  return RunTool({tool, probeArg}) >= 0;
}

inline std::vector<unsigned char> ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool WriteFile(const std::string &path, const std::vector<unsigned char> &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

inline bool FileExists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

}  // namespace vl_testtools
