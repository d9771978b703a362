// Copying a source photo's camera metadata into a result image through exiftool.
//
// The tool runs as a child process from an argument vector, never through a shell, with its
// standard input on /dev/null and its standard output captured (its "1 image files updated"
// must not reach our standard output, where the command-line program's driven-mode protocol
// lives). The wait is bounded: a tool that hangs is killed with its process group. Names are
// never taken as options or patterns: the result's name stands behind "--", and a source (or
// thumbnail) name that exiftool would read as a pattern ("%d", "%f", "%e" ... or "@") or as an
// option is handed over through a link with a plain name in a private temporary folder.
#include "metadata_copy.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <string>
#include <vector>

#include "vantelo-meta.h"

extern char **environ;

namespace vlmeta {
namespace {

int64_t NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void SleepMs(int ms) {
  timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// Bytes of the tool's output kept (its end); the rest is read and dropped.
constexpr size_t kMaxOutput = 1 << 16;

// The extension of path (with its point) when it is a short plain word, else "": exiftool may
// go by the extension to tell a file's type.
std::string PlainExtension(const std::string &path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  const std::string ext = path.substr(dot);
  if (ext.size() < 2 || ext.size() > 9) return "";
  for (size_t k = 1; k < ext.size(); ++k)
    if (!std::isalnum(static_cast<unsigned char>(ext[k]))) return "";
  return ext;
}

// A private folder holding links with plain names; removed with its links.
class LinkFolder {
 public:
  ~LinkFolder() {
    for (const std::string &l : links_) unlink(l.c_str());
    if (!dir_.empty()) rmdir(dir_.c_str());
  }
  // The name to pass for path: path itself when exiftool takes it literally, else a link to it.
  // Empty when the link cannot be made.
  std::string Plain(const std::string &path, const char *stem) {
    if (!NeedsLink(path)) return path;
    if (dir_.empty()) {
      // The user's temporary folder when set ($TMPDIR, absolute), else /tmp.
      const char *tmp = std::getenv("TMPDIR");
      std::string tmpl = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/vantelo-meta-XXXXXX";
      if (!mkdtemp(&tmpl[0])) return "";
      dir_ = tmpl;
    }
    std::string target = path;
    if (target[0] != '/') {
      char cwd[4096];
      if (!getcwd(cwd, sizeof cwd)) return "";
      target = std::string(cwd) + "/" + target;
    }
    const std::string link = dir_ + "/" + stem + PlainExtension(path);
    if (symlink(target.c_str(), link.c_str()) != 0) return "";
    links_.push_back(link);
    return link;
  }

 private:
  std::string dir_;
  std::vector<std::string> links_;
};

}  // namespace

bool NeedsLink(const std::string &name) {
  return name.empty() || name.find('%') != std::string::npos || name == "@" || name[0] == '-';
}

ToolRun RunTool(const std::vector<std::string> &args, int timeoutMs, const std::string &outputFile) {
  ToolRun run;
  if (args.empty() || args[0].empty()) return run;
  std::vector<char *> argv;
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);

  // The output goes to a pipe we read, or straight into the file named.
  int out[2] = {-1, -1};
  if (outputFile.empty()) {
    if (pipe2(out, O_CLOEXEC) != 0) return run;
  } else {
    out[1] = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out[1] < 0) return run;
  }
  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  // Its own process group, so that a timeout ends the tool with any children it started.
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  // Signals the caller ignores (SIGPIPE, say) are the tool's to handle as usual.
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const bool onPath = args[0].find('/') == std::string::npos;
  const int rc = onPath ? posix_spawnp(&pid, argv[0], &fa, &attr, argv.data(), environ)
                        : posix_spawn(&pid, argv[0], &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  close(out[1]);
  if (rc != 0) {
    if (out[0] >= 0) close(out[0]);
    return run;
  }
  run.started = true;

  const int64_t deadline = NowMs() + (timeoutMs > 0 ? timeoutMs : 0);
  // Read the output until the tool closes it or the time is up.
  char buf[4096];
  while (out[0] >= 0) {
    const int64_t left = deadline - NowMs();
    if (left <= 0) break;
    pollfd p{out[0], POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left > 1000 ? 1000 : left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // The count of updated files comes last: keep the end of a long output.
    run.output.append(buf, static_cast<size_t>(n));
    if (run.output.size() > 2 * kMaxOutput) run.output.erase(0, run.output.size() - kMaxOutput);
  }
  if (out[0] >= 0) close(out[0]);
  // Wait for it to end, as long as time is left.
  int status = 0;
  for (;;) {
    const pid_t got = waitpid(pid, &status, WNOHANG);
    if (got == pid) {
      run.status = status;
      return run;
    }
    if (got < 0 && errno != EINTR) return run;
    if (NowMs() >= deadline) break;
    SleepMs(5);
  }
  run.timedOut = true;
  kill(-pid, SIGKILL);
  kill(pid, SIGKILL);
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.status = status;
  return run;
}

std::vector<std::string> CopyArguments(const std::string &exivPath, const std::string &from,
                                       const std::string &to, const std::string &thumb,
                                       const std::string &softwareTag, bool embedThumb) {
  std::vector<std::string> a = {exivPath,
                                "-overwrite_original",
                                "-tagsfromfile",
                                from,
                                "-exif:all",
                                "--exif:XResolution",
                                "--exif:YResolution",
                                "--exif:ExifImageWidth",
                                "--exif:ExifImageHeight",
                                "--exif:orientation",
                                "-GPS:all",
                                "-Software=" + softwareTag};
  if (embedThumb) a.push_back("-ThumbnailImage<=" + thumb);
  a.push_back("--");
  a.push_back(to == "-" ? "./-" : to);  // a lone "-" would stand for the standard input
  return a;
}

int FilesUpdated(const std::string &output) {
  const size_t at = output.find(" image files updated");
  if (at == std::string::npos) return 0;
  size_t b = at;
  while (b > 0 && std::isdigit(static_cast<unsigned char>(output[b - 1]))) --b;
  return b < at ? std::atoi(output.c_str() + b) : 0;
}

namespace {

// The copy's checks, links and result, around a way of running the tool.
template <typename Runner>
int Copy(const char *fromFilename, const char *toFilename, const char *exivPath, const char *thumbFileName,
         const char *softwareTag, int embedThumb, Runner run) {
  if (!fromFilename || !toFilename || !exivPath || !*exivPath || !*toFilename) return kCopyBadArgs;
  if (embedThumb && !thumbFileName) return kCopyBadArgs;
  // exiftool only warns about a source it cannot read and still reports success. Opened
  // without blocking: a FIFO must not hold the copy.
  const int fd = open(fromFilename, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return kCopyBadArgs;
  struct stat st;
  const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  close(fd);
  if (!regular) return kCopyBadArgs;
  LinkFolder links;
  const std::string from = links.Plain(fromFilename, "source");
  const std::string thumb = embedThumb ? links.Plain(thumbFileName, "thumbnail") : std::string();
  if (from.empty() || (embedThumb && thumb.empty())) return kCopyBadArgs;
  const ToolRun done = run(from, thumb);
  if (!done.started) return kCopyNotStarted;
  if (done.timedOut) return kCopyTimedOut;
  if (done.status != 0) return done.status > 0 ? -done.status : done.status;
  return FilesUpdated(done.output) >= 1 ? 0 : kCopyNotUpdated;
}

}  // namespace

int CopyMetadata(const char *fromFilename, const char *toFilename, const char *exivPath,
                 const char *thumbFileName, const char *softwareTag, int embedThumb, int timeoutMs) {
  return Copy(fromFilename, toFilename, exivPath, thumbFileName, softwareTag, embedThumb,
              [&](const std::string &from, const std::string &thumb) {
                return RunTool(CopyArguments(exivPath, from, toFilename, thumb, softwareTag ? softwareTag : "",
                                             embedThumb != 0),
                               timeoutMs, "");
              });
}

std::vector<std::string> SessionCopyArguments(const std::string &exivPath, const std::string &from,
                                              const std::string &to, const std::string &thumb,
                                              const std::string &softwareTag, bool embedThumb) {
  std::vector<std::string> a = CopyArguments(exivPath, from, to, thumb, softwareTag, embedThumb);
  a.erase(a.end() - 2);  // "--"
  if (!to.empty() && to[0] == '-' && to != "-") a.back() = "./" + to;
  return a;
}

int CopyMetadataInSession(ToolSession &session, const char *fromFilename, const char *toFilename,
                          const char *exivPath, const char *thumbFileName, const char *softwareTag, int embedThumb,
                          int timeoutMs) {
  return Copy(fromFilename, toFilename, exivPath, thumbFileName, softwareTag, embedThumb,
              [&](const std::string &from, const std::string &thumb) {
                const std::string tag = softwareTag ? softwareTag : "";
                const std::vector<std::string> args =
                    SessionCopyArguments(exivPath, from, toFilename, thumb, tag, embedThumb != 0);
                if (ToolSession::Carries(args)) return session.Run(args, timeoutMs);
                return RunTool(CopyArguments(exivPath, from, toFilename, thumb, tag, embedThumb != 0), timeoutMs, "");
              });
}

// ---- The session ---------------------------------------------------------------------------

namespace {

// path itself when it names a file (it holds a slash), else the first executable of that name
// on PATH; "" when there is none. Looked up before the fork: the child may not allocate.
std::string ProgramPath(const std::string &name) {
  if (name.find('/') != std::string::npos) {
    struct stat st;
    return stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(name.c_str(), X_OK) == 0 ? name : "";
  }
  const char *path = std::getenv("PATH");
  std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t at = 0;
  while (at <= dirs.size()) {
    size_t end = dirs.find(':', at);
    if (end == std::string::npos) end = dirs.size();
    const std::string dir = end > at ? dirs.substr(at, end - at) : ".";
    const std::string candidate = dir + "/" + name;
    struct stat st;
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
      return candidate;
    at = end + 1;
  }
  return "";
}

// Writes all of text to a non-blocking pipe by the deadline; a closed reader is a failure, not a
// SIGPIPE for this process.
bool WriteAll(int fd, const std::string &text, int64_t deadline) {
  sigset_t pipeSet, old;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
  size_t done = 0;
  bool ok = true, gotPipe = false;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      const int64_t left = deadline - NowMs();
      pollfd p{fd, POLLOUT, 0};
      if (left > 0 && poll(&p, 1, static_cast<int>(left > 1000 ? 1000 : left)) >= 0) continue;
      if (left > 0 && errno == EINTR) continue;
    }
    gotPipe = n < 0 && errno == EPIPE;
    ok = false;
    break;
  }
  if (gotPipe) {
    // Take the SIGPIPE that was raised for this thread before its mask is put back.
    const timespec zero{0, 0};
    while (sigtimedwait(&pipeSet, nullptr, &zero) == SIGPIPE) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return ok;
}

// How an argument-file line ends the command's output: "{status N}" then "{readyN}".
bool ParseEnd(const std::string &output, unsigned serial, int *exitCode, std::string *body) {
  const std::string ready = "{ready" + std::to_string(serial) + "}\n";
  if (output.size() < ready.size() || output.compare(output.size() - ready.size(), ready.size(), ready) != 0)
    return false;
  std::string rest = output.substr(0, output.size() - ready.size());
  const size_t lineStart = rest.rfind('\n', rest.size() >= 2 ? rest.size() - 2 : 0);
  const size_t from = rest.size() >= 2 && lineStart != std::string::npos ? lineStart + 1 : 0;
  const std::string last = rest.substr(from);
  if (last.compare(0, 8, "{status ") != 0) return false;
  *exitCode = std::atoi(last.c_str() + 8);
  *body = rest.substr(0, from);
  return true;
}

}  // namespace

bool ToolSession::Carries(const std::vector<std::string> &args) {
  for (size_t k = 1; k < args.size(); ++k) {
    const std::string &a = args[k];
    // An argument file drops blank lines, comments, leading white space and line ends, and
    // takes a lone "-execute"-like word or "-stay_open" as a command of its own.
    if (a.empty() || a[0] == '#' || std::isspace(static_cast<unsigned char>(a[0]))) return false;
    if (a.find_first_of("\r\n") != std::string::npos) return false;
    // It also tidies the white space around the "=" of an assignment.
    if (a[0] == '-' && (a.find(" =") != std::string::npos || a.find("= ") != std::string::npos ||
                        a.find("\t") != std::string::npos))
      return false;
    std::string lower = a;
    for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.compare(0, 8, "-execute") == 0 || lower == "-stay_open" || lower == "-@" || lower == "-common_args")
      return false;
  }
  return !args.empty() && !args[0].empty();
}

namespace {

// What the child needs between its start and exiftool: it runs in our address space while the
// thread that started it waits, so it makes system calls only.
struct ToolChildArgs {
  const char *const *argv;
  int in, out, maxFd;
  pid_t parent;
};

// Not instrumented by the sanitizers: their run time is this process's, which the child shares.
__attribute__((no_sanitize("address", "undefined"))) int ToolChild(void *p) {
  const ToolChildArgs &a = *static_cast<const ToolChildArgs *>(p);
  // Its own process group, so that a timeout ends the tool with any children it started.
  setpgid(0, 0);
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);
  // Killed when the thread that started it ends; that thread may already have gone with its
  // process, whose child it then no longer is.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != a.parent) _exit(127);
  if (dup2(a.in, 0) < 0 || dup2(a.out, 1) < 0) _exit(127);
  // Nothing of ours stays open in the tool for the life of the session.
  for (int fd = 3; fd < a.maxFd; ++fd) close(fd);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execve(a.argv[0], const_cast<char *const *>(a.argv), environ);
  _exit(127);
}

}  // namespace

// The session's thread: it starts exiftool and stays until told to end, since the tool is
// killed when it ends.
struct ToolSession::Keeper {
  std::mutex lock;
  std::condition_variable changed;
  bool started = false, end = false;
  pid_t pid = -1;
  std::thread thread;

  void Run(ToolChildArgs args) {
    // The child runs on a stack of its own while this thread waits for its exec; signals stay
    // blocked until it has put our handlers aside.
    const size_t stackSize = 256 * 1024;
    void *stack = mmap(nullptr, stackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    pid_t child = -1;
    if (stack != MAP_FAILED) {
      sigset_t all, old;
      sigfillset(&all);
      pthread_sigmask(SIG_SETMASK, &all, &old);
      child = clone(ToolChild, static_cast<char *>(stack) + stackSize, CLONE_VM | CLONE_VFORK | SIGCHLD, &args);
      pthread_sigmask(SIG_SETMASK, &old, nullptr);
      munmap(stack, stackSize);
    }
    std::unique_lock<std::mutex> hold(lock);
    pid = child;
    started = true;
    changed.notify_all();
    if (child > 0) changed.wait(hold, [&] { return end; });
  }

  // Lets the thread end (and with it the tool, when it still runs) and waits for it.
  void Finish() {
    {
      std::lock_guard<std::mutex> hold(lock);
      end = true;
      changed.notify_all();
    }
    if (thread.joinable()) thread.join();
  }
};

ToolSession::ToolSession() = default;

ToolSession::~ToolSession() { Close(); }

bool ToolSession::Start(const std::string &tool) {
  const std::string program = ProgramPath(tool);
  if (program.empty()) return false;
  const char *argv[] = {program.c_str(), "-stay_open", "True", "-@", "-", nullptr};
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0) return false;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return false;
  }
  // The file descriptors the child closes.
  struct rlimit rl;
  int maxFd = 1024;
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY)
    maxFd = static_cast<int>(rl.rlim_cur < 65536 ? rl.rlim_cur : 65536);
  auto keeper = std::make_unique<Keeper>();
  const ToolChildArgs args{argv, in[0], out[1], maxFd, getpid()};
  try {
    keeper->thread = std::thread([k = keeper.get(), args] { k->Run(args); });
  } catch (const std::system_error &) {
    for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
    return false;
  }
  pid_t pid;
  {
    std::unique_lock<std::mutex> hold(keeper->lock);
    keeper->changed.wait(hold, [&] { return keeper->started; });
    pid = keeper->pid;
  }
  close(in[0]);
  close(out[1]);
  if (pid <= 0) {
    keeper->Finish();
    close(in[1]);
    close(out[0]);
    return false;
  }
  fcntl(in[1], F_SETFL, fcntl(in[1], F_GETFL) | O_NONBLOCK);
  pid_ = pid;
  in_ = in[1];
  out_ = out[0];
  keeper_ = std::move(keeper);
  tool_ = tool;
  return true;
}

void ToolSession::Kill() {
  if (pid_ > 0) {
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    int status;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  for (int *fd : {&in_, &out_})
    if (*fd >= 0) {
      close(*fd);
      *fd = -1;
    }
  if (keeper_) {
    keeper_->Finish();
    keeper_.reset();
  }
  pid_ = -1;
  tool_.clear();
}

void ToolSession::Close() {
  if (pid_ <= 0) return;
  // Asked to end, exiftool finishes by itself.
  const int64_t deadline = NowMs() + 5000;
  if (WriteAll(in_, "-stay_open\nFalse\n", deadline)) {
    for (;;) {
      int status;
      const pid_t got = waitpid(pid_, &status, WNOHANG);
      if (got == pid_) {
        pid_ = -1;
        break;
      }
      if ((got < 0 && errno != EINTR) || NowMs() >= deadline) break;
      SleepMs(5);
    }
  }
  Kill();
}

ToolRun ToolSession::Run(const std::vector<std::string> &args, int timeoutMs) {
  ToolRun run;
  if (args.empty() || args[0].empty()) return run;
  if (pid_ > 0 && tool_ != args[0]) Close();
  if (pid_ <= 0 && !Start(args[0])) return run;
  run.started = true;
  const int64_t deadline = NowMs() + (timeoutMs > 0 ? timeoutMs : 0);
  const unsigned serial = ++serial_;
  std::string command;
  for (size_t k = 1; k < args.size(); ++k) command += args[k] + "\n";
  command += "-echo3\n{status ${status}}\n-execute" + std::to_string(serial) + "\n";
  std::string output;
  bool ended = WriteAll(in_, command, deadline);
  while (ended) {
    int exitCode = 0;
    std::string body;
    if (ParseEnd(output, serial, &exitCode, &body)) {
      run.output = body;
      run.status = (exitCode & 0xff) << 8;  // as the wait status of a run of its own
      return run;
    }
    const int64_t left = deadline - NowMs();
    if (left <= 0) break;
    pollfd p{out_, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left > 1000 ? 1000 : left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    char buf[4096];
    const ssize_t n = read(out_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ended = false;  // the tool is gone
      break;
    }
    output.append(buf, static_cast<size_t>(n));
    if (output.size() > 2 * kMaxOutput) output.erase(0, output.size() - kMaxOutput);
  }
  // The tool ended or hung before the command was done: it is not used again.
  if (NowMs() >= deadline) {
    run.timedOut = true;
    Kill();
    run.status = SIGKILL;
    return run;
  }
  int status = 0;
  const pid_t tool = pid_;
  for (;;) {
    const pid_t got = waitpid(tool, &status, WNOHANG);
    if (got == tool) {
      pid_ = -1;
      break;
    }
    if ((got < 0 && errno != EINTR) || NowMs() >= deadline) break;
    SleepMs(5);
  }
  if (pid_ > 0) {
    run.timedOut = true;
    Kill();
    run.status = SIGKILL;
    return run;
  }
  Kill();
  run.output = output;
  // A tool that ended well without answering did not do the command.
  run.status = WIFEXITED(status) && WEXITSTATUS(status) == 0 ? (1 << 8) : status;
  return run;
}

}  // namespace vlmeta

namespace vlmeta {

namespace {

// What the older copy keeps of each group, in their order.
const char *const kImageTags[] = {"Artist", "BitsPerSample", "Compression", "Copyright", "DateTime",
                                  "InterColorProfile", "Make", "Model", "PhotometricInterpretation",
                                  "PlanarConfiguration", "ResolutionUnit", "SamplesPerPixel", "Software",
                                  "XResolution", "YResolution"};
const char *const kGpsTags[] = {"GPSAltitude", "GPSAltitudeRef", "GPSDateStamp", "GPSLatitude", "GPSLatitudeRef",
                                "GPSLongitude", "GPSLongitudeRef", "GPSTimeStamp", "GPSVersionID"};
const char *const kPhotoTags[] = {"Aperture", "ColorSpace", "CustomRendered", "DateTimeDigitized", "DateTimeOriginal",
                                  "DigitalZoomRatio", "ExposureBias", "ExposureMode", "ExposureProgram",
                                  "ExposureTime", "Flash", "FNumber", "FocalLength", "FocalPlaneResolutionUnit",
                                  "FocalPlaneXResolution", "FocalPlaneYResolution", "ISOSpeedRatings", "LensModel",
                                  "LensSpecification", "MaxAperture", "MeteringMode", "SceneCaptureType",
                                  "ShutterSpeed", "SubjectDistanceRange", "SubSecTime", "SubSecTimeDigitized",
                                  "SubSecTimeOriginal", "WhiteBalance", "FocalLengthIn35mmFilm"};

template <size_t N>
bool InList(const std::string &name, const char *const (&list)[N]) {
  return shouldCopyTag(name.c_str(), list, static_cast<int>(N));
}

// The result of one exiv2 run: 0 when it ended with one of the statuses accepted, else the
// failure's code.
int Exiv2Result(const ToolRun &run, bool queryRun) {
  if (!run.started) return kCopyNotStarted;
  if (run.timedOut) return kCopyTimedOut;
  // The query also accepts the tool's "no metadata" status (-3 as an exit code, 253).
  if (run.status == 0 || (queryRun && WIFEXITED(run.status) && WEXITSTATUS(run.status) == 253)) return 0;
  return run.status > 0 ? -run.status : run.status;
}

}  // namespace

bool shouldCopyTag(const char *stag, const char *const *tagsToCopy, int sizeOfArray) {
  if (!stag || !tagsToCopy) return false;
  for (int k = 0; k < sizeOfArray; ++k)
    if (tagsToCopy[k] && std::strcmp(stag, tagsToCopy[k]) == 0) return true;
  return false;
}

std::string Exiv2Commands(const std::string &listing, const char *softwareTag) {
  std::string commands;
  size_t start = 0;
  while (start < listing.size()) {
    size_t end = listing.find('\n', start);
    if (end == std::string::npos) end = listing.size();
    const std::string line = listing.substr(start, end - start);
    start = end + 1;
    // "key type value": words apart by spaces, the value the rest of the line.
    const size_t keyEnd = line.find(' ');
    if (keyEnd == std::string::npos) continue;
    const size_t typeAt = line.find_first_not_of(' ', keyEnd);
    if (typeAt == std::string::npos) continue;
    const size_t typeEnd = line.find(' ', typeAt);
    const std::string key = line.substr(0, keyEnd);
    const std::string type = line.substr(typeAt, typeEnd == std::string::npos ? std::string::npos : typeEnd - typeAt);
    const size_t valueAt = typeEnd == std::string::npos ? std::string::npos : line.find_first_not_of(' ', typeEnd);
    const std::string value = valueAt == std::string::npos ? "" : line.substr(valueAt);
    // The key: family.group.name.
    const size_t dot1 = key.find('.'), dot2 = dot1 == std::string::npos ? dot1 : key.find('.', dot1 + 1);
    if (dot2 == std::string::npos) continue;
    const std::string family = key.substr(0, dot1), group = key.substr(dot1 + 1, dot2 - dot1 - 1),
                      name = key.substr(dot2 + 1);
    if ((family != "Exif" && family != "Iptc") || type == "Undefined" || value.empty()) continue;
    const bool keep = (family == "Iptc" && name != "Keywords") || group == "Iop" ||
                      (group == "Image" && InList(name, kImageTags)) ||
                      (group == "GPSInfo" && InList(name, kGpsTags)) || (group == "Photo" && InList(name, kPhotoTags));
    if (keep) commands += "set " + key + " " + type + " " + value + "\n";
  }
  if (softwareTag && *softwareTag) commands += std::string("set Exif.Image.Software ") + softwareTag + "\n";
  return commands;
}

int OldExiv2CopyMetadata(const char *fromFilename, const char *toFilename, const char *exivPath,
                         const char *tmpFileNameOut, const char *tmpFileNameIn, const char *softwareTag,
                         int embedThumb, int timeoutMs) {
  if (!fromFilename || !toFilename || !exivPath || !*exivPath || !tmpFileNameOut || !tmpFileNameIn ||
      !*tmpFileNameIn || !*tmpFileNameOut)
    return kCopyBadArgs;
  // The tool takes every name behind "--" literally.
  int r = Exiv2Result(RunTool({exivPath, "-Pkyv", "--", fromFilename}, timeoutMs, tmpFileNameIn), true);
  if (r != 0) return r;
  std::string listing;
  if (FILE *in = std::fopen(tmpFileNameIn, "rb")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) listing.append(buf, n);
    std::fclose(in);
  } else {
    return kCopyBadArgs;
  }
  const std::string commands = Exiv2Commands(listing, softwareTag);
  FILE *out = std::fopen(tmpFileNameOut, "wb");
  if (!out) return kCopyBadArgs;
  const bool written = std::fwrite(commands.data(), 1, commands.size(), out) == commands.size();
  if (std::fclose(out) != 0 || !written) return kCopyBadArgs;
  r = Exiv2Result(RunTool({exivPath, "-m", tmpFileNameOut, "--", toFilename}, timeoutMs, ""), false);
  if (r != 0 || !embedThumb) return r;
  return Exiv2Result(RunTool({exivPath, "-i", "t", "--", toFilename}, timeoutMs, ""), false);
}

namespace {

// The process's one session: a program writing several results starts exiftool once. It is
// ended when the process exits normally; otherwise the system ends it with the process.
std::mutex sessionLock;
ToolSession *session = nullptr;

void CloseSession() {
  std::lock_guard<std::mutex> hold(sessionLock);
  if (session) session->Close();
}

}  // namespace

int exiv2WrapperCopyMetadata(const char *fromFilename, const char *toFilename, const char *exivPath,
                             const char *thumbFileName, const char *tmpFileNameIn, const char *softwareTag,
                             int embedThumb) {
  (void)tmpFileNameIn;
  std::lock_guard<std::mutex> hold(sessionLock);
  if (!session) {
    session = new ToolSession;  // kept to the end of the process, past static destructors
    std::atexit(CloseSession);
  }
  return CopyMetadataInSession(*session, fromFilename, toFilename, exivPath, thumbFileName, softwareTag, embedThumb,
                               kToolTimeoutMs);
}

int old_exiv2WrapperCopyMetadata(const char *fromFilename, const char *toFilename, const char *exivPath,
                                 const char *tmpFileNameOut, const char *tmpFileNameIn, const char *softwareTag,
                                 int embedThumb) {
  return OldExiv2CopyMetadata(fromFilename, toFilename, exivPath, tmpFileNameOut, tmpFileNameIn, softwareTag,
                              embedThumb, kToolTimeoutMs);
}

}  // namespace vlmeta

extern "C" VL_EXPORT int wrapMetadata(const char *fromFilename, const char *toFilename, const char *exivPath,
                                      const char *thumbFileName, const char *tmpFileNameIn,
                                      const char *softwareTag, int embedThumb) {
  return vlmeta::exiv2WrapperCopyMetadata(fromFilename, toFilename, exivPath, thumbFileName, tmpFileNameIn,
                                          softwareTag, embedThumb);
}
