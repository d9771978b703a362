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
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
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

// Bytes of the tool's output kept; the rest is read and dropped.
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
      char tmpl[] = "/tmp/vantelo-meta-XXXXXX";
      if (!mkdtemp(tmpl)) return "";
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

ToolRun RunTool(const std::vector<std::string> &args, int timeoutMs) {
  ToolRun run;
  if (args.empty() || args[0].empty()) return run;
  std::vector<char *> argv;
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);

  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return run;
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
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  const bool onPath = args[0].find('/') == std::string::npos;
  const int rc = onPath ? posix_spawnp(&pid, argv[0], &fa, &attr, argv.data(), environ)
                        : posix_spawn(&pid, argv[0], &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    return run;
  }
  run.started = true;

  const int64_t deadline = NowMs() + (timeoutMs > 0 ? timeoutMs : 0);
  // Read the output until the tool closes it or the time is up.
  char buf[4096];
  for (;;) {
    const int64_t left = deadline - NowMs();
    if (left <= 0) break;
    pollfd p{out[0], POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left > 1000 ? 1000 : left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (run.output.size() < kMaxOutput) run.output.append(buf, static_cast<size_t>(n));
  }
  close(out[0]);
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
  a.push_back(to);
  return a;
}

int FilesUpdated(const std::string &output) {
  const size_t at = output.find(" image files updated");
  if (at == std::string::npos) return 0;
  size_t b = at;
  while (b > 0 && std::isdigit(static_cast<unsigned char>(output[b - 1]))) --b;
  return b < at ? std::atoi(output.c_str() + b) : 0;
}

int CopyMetadata(const char *fromFilename, const char *toFilename, const char *exivPath,
                 const char *thumbFileName, const char *softwareTag, int embedThumb, int timeoutMs) {
  if (!fromFilename || !toFilename || !exivPath || !*exivPath || !*toFilename) return kCopyBadArgs;
  if (embedThumb && !thumbFileName) return kCopyBadArgs;
  // exiftool only warns about a source it cannot read and still reports success.
  const int fd = open(fromFilename, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return kCopyBadArgs;
  close(fd);
  LinkFolder links;
  const std::string from = links.Plain(fromFilename, "source");
  const std::string thumb = embedThumb ? links.Plain(thumbFileName, "thumbnail") : std::string();
  if (from.empty() || (embedThumb && thumb.empty())) return kCopyBadArgs;
  const ToolRun run = RunTool(CopyArguments(exivPath, from, toFilename, thumb, softwareTag ? softwareTag : "",
                                            embedThumb != 0),
                              timeoutMs);
  if (!run.started) return kCopyNotStarted;
  if (run.timedOut) return kCopyTimedOut;
  if (run.status != 0) return run.status > 0 ? -run.status : run.status;
  return FilesUpdated(run.output) >= 1 ? 0 : kCopyNotUpdated;
}

}  // namespace vlmeta

extern "C" VL_EXPORT int wrapMetadata(const char *fromFilename, const char *toFilename, const char *exivPath,
                                      const char *thumbFileName, const char *tmpFileNameIn,
                                      const char *softwareTag, int embedThumb) {
  (void)tmpFileNameIn;
  return vlmeta::CopyMetadata(fromFilename, toFilename, exivPath, thumbFileName, softwareTag, embedThumb,
                              vlmeta::kToolTimeoutMs);
}
