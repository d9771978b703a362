// How the program meets the batch that drives it: option values are taken before anything is
// read as an option or a file, and a program ended by a signal leaves neither scratch files nor
// a result that was being written.
#include "cli_test_util.h"
#include "scratch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

using clitest::ParseCaptured;

namespace {

struct Ending {
  int status = 0;     // as waitpid gives it
  bool left = false;  // the result file is still there
};

// In a child process: a result file guarded while it is written, then the given end.
Ending EndWhileWriting(const std::string &folder, bool finished, const std::function<void()> &end) {
  const std::string path = folder + "/result.jpg";
  unlink(path.c_str());
  const pid_t pid = fork();
  if (pid == 0) {
    ScratchFiles::InstallCleanup();
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) _exit(9);
    PendingResult pending(path);
    if (write(fd, "half", 4) != 4) _exit(9);
    close(fd);
    if (finished) pending.Done();
    end();
    _exit(0);
  }
  Ending e;
  waitpid(pid, &e.status, 0);
  e.left = access(path.c_str(), F_OK) == 0;
  return e;
}

}  // namespace

TEST(Interrupt, AResultBeingWrittenGoesWithTheProgram) {
  clitest::ScratchFolder dir;
  struct Case {
    const char *what;
    std::function<void()> end;
    int signal;  // 0: ends by exit()
  };
  const std::vector<Case> cases = {
      {"SIGTERM", [] { raise(SIGTERM); }, SIGTERM},
      {"SIGINT", [] { raise(SIGINT); }, SIGINT},
      {"SIGHUP", [] { raise(SIGHUP); }, SIGHUP},
      {"SIGPIPE: the reader of the output went away",
       [] {
         int p[2];
         if (pipe(p) != 0) _exit(9);
         close(p[0]);
         if (write(p[1], "1201 0\n", 7) < 0) _exit(8);  // not reached: SIGPIPE ends it
       },
       SIGPIPE},
      {"exit()", [] { std::exit(3); }, 0},
  };
  for (const Case &c : cases) {
    Ending e = EndWhileWriting(dir.path(), false, c.end);
    EXPECT_FALSE(e.left) << c.what;
    if (c.signal) {
      ASSERT_TRUE(WIFSIGNALED(e.status)) << c.what;  // not a clean end
      EXPECT_EQ(WTERMSIG(e.status), c.signal) << c.what;
    } else {
      ASSERT_TRUE(WIFEXITED(e.status)) << c.what;
      EXPECT_NE(WEXITSTATUS(e.status), 0) << c.what;
    }
    // A whole result stays whatever ends the program afterwards.
    Ending kept = EndWhileWriting(dir.path(), true, c.end);
    EXPECT_TRUE(kept.left) << c.what;
  }
}

TEST(Interrupt, OptionValuesAreTakenFirst) {
  // Values that look like options stay values; the files start after the last value, so a file
  // named like an option is safe once it is given as an absolute path.
  CommandLineSettings s;
  const clitest::Parsed p =
      ParseCaptured({"-z", "-d", "-3/", "-q", "-2", "-3", "/in/-x.jpg", "/in/-q 1.jpg"}, &s);
  ASSERT_EQ(p.result, kParseProceed) << p.err;
  EXPECT_EQ(s.destPath, "-3/");
  EXPECT_EQ(s.nSeq, -2);
  EXPECT_EQ(s.inFiles, (std::vector<std::string>{"/in/-x.jpg", "/in/-q 1.jpg"}));
}
