// A program run beside a window test: started from an argument vector (no shell), its standard
// output and error kept in files, waited for with a timeout, killed if still running at the end.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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

  // The exit status, or -1 when the program still runs after timeoutMs (or died of a signal).
  // Once the program has ended, every call gives the same answer.
  int Wait(int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    do {
      if (exited)
        return result;
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        exited = true;
        result = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return result;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < end);
    return -1;
  }
  std::string Output() const { return Read(outFile); }
  std::string Errors() const { return Read(errFile); }

private:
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
