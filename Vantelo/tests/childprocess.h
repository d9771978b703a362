// A program run beside a window test: started from an argument vector (no shell), its standard
// output and error kept in files, waited for (up to the tests' long limit), killed if still
// running at the end.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testwait.h"

namespace apptest {

class Child {
public:
  Child(const std::vector<std::string> &argv, const std::string &outFile, const std::string &errFile)
      : outFile(outFile), errFile(errFile) {
    std::vector<char *> args;
    for (const std::string &a : argv)
      args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid = fork();
    if (pid == 0) {
      Redirect(outFile, 1);
      Redirect(errFile, 2);
      execv(args[0], args.data());
      _exit(127);
    }
  }
  ~Child() {
    if (pid > 0 && !exited) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  Child(const Child &) = delete;
  Child &operator=(const Child &) = delete;

  // The exit status once the program has ended, -1 when it died of a signal; waits for the end
  // up to the tests' long limit (testwait.h), and gives -1 if it still runs then.
  int Wait() {
    vantelo_test::PollUntil([&] { return Ended(); });
    return Poll();
  }
  // The same without waiting: -1 while the program runs. Once it has ended, every call gives the
  // same answer.
  int Poll() {
    Ended();
    return exited ? result : -1;
  }
  pid_t Pid() const { return pid; }
  std::string Output() const { return Read(outFile); }
  std::string Errors() const { return Read(errFile); }

private:
  bool Ended() {
    int status = 0;
    if (!exited && waitpid(pid, &status, WNOHANG) == pid) {
      exited = true;
      result = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return exited;
  }
  static void Redirect(const std::string &file, int fd) {
    const int f = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (f >= 0) {
      dup2(f, fd);
      close(f);
    }
  }
  static std::string Read(const std::string &file) {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  pid_t pid = -1;
  bool exited = false;
  int result = -1;
  std::string outFile, errFile;
};

}  // namespace apptest
