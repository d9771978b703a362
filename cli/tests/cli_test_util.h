// Helpers of the command-line program's tests: running the program itself, and reading a
// command line into settings the way main does.
#pragma once
#include "clisettings.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testdata.h"

extern char **environ;

namespace clitest {

inline std::string ReadWhole(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

struct Run {
  int status = -1;  // exit status, or -1 when the program did not exit normally
  std::string out, err;
};

// Runs a program with an argument vector (no shell) in folder cwd; standard output and error
// are collected through files in that folder.
inline Run RunIn(const std::string &cwd, const std::string &program, const std::vector<std::string> &args) {
  Run r;
  const std::string outPath = cwd + "/.stdout", errPath = cwd + "/.stderr";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char *> argv;
  argv.push_back(const_cast<char *>(program.c_str()));
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  // The child starts in cwd: change there around the spawn (tests run one at a time).
  char old[4096];
  if (!getcwd(old, sizeof old)) old[0] = '\0';
  if (chdir(cwd.c_str()) != 0) return r;
  pid_t pid;
  const int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), environ);
  if (old[0] && chdir(old) != 0) return r;
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return r;
  int st = 0;
  waitpid(pid, &st, 0);
  if (WIFEXITED(st)) r.status = WEXITSTATUS(st);
  r.out = ReadWhole(outPath);
  r.err = ReadWhole(errPath);
  unlink(outPath.c_str());
  unlink(errPath.c_str());
  return r;
}

inline Run RunCli(const std::string &cwd, const std::vector<std::string> &args) {
  return RunIn(cwd, VANTELO_CLI_PROGRAM, args);
}

// ParseCommandLine on "vantelo-cli" followed by args.
inline int Parse(const std::vector<std::string> &args, CommandLineSettings *s) {
  std::vector<const char *> argv{"vantelo-cli"};
  for (const std::string &a : args) argv.push_back(a.c_str());
  return ParseCommandLine(int(argv.size()), argv.data(), s);
}

// Parse with the standard streams captured.
struct Parsed {
  int result = 0;
  std::string out, err;
};
inline Parsed ParseCaptured(const std::vector<std::string> &args, CommandLineSettings *s) {
  Parsed p;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  p.result = Parse(args, s);
  fflush(stdout);
  p.out = testing::internal::GetCapturedStdout();
  p.err = testing::internal::GetCapturedStderr();
  return p;
}

// A file with the given contents.
inline void WriteFile(const std::string &path, const std::string &text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
}

// A fresh private folder, removed with its contents when the object goes.
class ScratchFolder {
 public:
  ScratchFolder() : path_(vantelo_test::ScratchDir()) {}
  ~ScratchFolder() {
    const std::string cmd = path_;
    RemoveTree(cmd);
  }
  const std::string &path() const { return path_; }
  std::string operator/(const std::string &name) const { return path_ + "/" + name; }

 private:
  static void RemoveTree(const std::string &dir);
  std::string path_;
};

}  // namespace clitest

#include <dirent.h>
inline void clitest::ScratchFolder::RemoveTree(const std::string &dir) {
  DIR *d = opendir(dir.c_str());
  if (d) {
    while (dirent *e = readdir(d)) {
      const std::string n = e->d_name;
      if (n == "." || n == "..") continue;
      const std::string p = dir + "/" + n;
      struct stat st;
      if (lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) RemoveTree(p);
      else unlink(p.c_str());
    }
    closedir(d);
  }
  rmdir(dir.c_str());
}
