/*
 * Keeps unfinished output away from final names. StagedFile::Create makes a hidden temporary file
 * beside the target and records it with the scratch files; the writer fills it through its path,
 * and then Publish renames it or Abandon deletes it. RemoveStaleOutputs later clears what killed
 * runs left behind, recognising the files by the pattern and process id that Create puts in their
 * names.
 */
#include "outputfile.h"

#include "savepool.h"
#include "scratch.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Create writes this pattern and RemoveStaleOutputs searches for it, so the two must keep the same
// name layout.
constexpr char kPattern[] = "vlcli-";

bool NameFits(const std::string &path) {
  if (path.size() >= PATH_MAX) return false;
  const size_t slash = path.rfind('/');
  const size_t leaf = slash == std::string::npos ? path.size() : path.size() - slash - 1;
  return leaf <= NAME_MAX;
}

std::string FolderOf(const std::string &path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string RandomText() {
  static const char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device rd;
  std::string t;
  for (int k = 0; k < 8; ++k) t += digits[rd() % 36];
  return t;
}

// Moves from to to without ever replacing a file of that name: 0, or errno.
int RenameNoReplace(const std::string &from, const std::string &to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // These errors can mean that the flag or the call is not supported; others, such as EEXIST, go
  // back to the caller.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
  // A file system without the flag: a second link is made exclusively, then the first goes.
  if (link(from.c_str(), to.c_str()) != 0) return errno;
  unlink(from.c_str());
  return 0;
}

// The error is passed in because some refusals, such as a temporary file that could not be
// recorded, have no errno of their own.
int Refuse(int code, const std::string &path, int err) {
  if (code == -2) Say(stderr, "Output file name too long: %s\n", path.c_str());
  else Say(stderr, "Could not create %s: %s\n", path.c_str(), std::strerror(err));
  return code;
}

}  // namespace

StagedFile::~StagedFile() {
  Abandon();
  CloseDescriptor();
}

int StagedFile::Create(const std::string &base, const char *ext) {
  Abandon();
  CloseDescriptor();
  base_ = base;
  ext_ = ext;
  const std::string final = base + ext;
  if (!NameFits(final)) return Refuse(-2, final, ENAMETOOLONG);
  // The temporary file shares the target's folder because a rename cannot cross file systems.
  const std::string folder = FolderOf(base);
  for (int attempt = 0; attempt < 64; ++attempt) {
    const std::string name =
        folder + "." + kPattern + std::to_string(long(getpid())) + "-" + RandomText() + ext;
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      // Only a clash of random names is worth another try.
      if (errno == EEXIST) continue;
      return Refuse(errno == ENAMETOOLONG ? -2 : -1, final, errno);
    }
    close(fd);
    // An unrecorded file would outlive a run ended by a signal, so it is given up at once.
    if (!ScratchFiles::AddResult(name.c_str())) {
      unlink(name.c_str());
      return Refuse(-1, final, ENOMEM);
    }
    temp_ = name;
    return 0;
  }
  return Refuse(-1, final, EEXIST);
}

int StagedFile::ReadDescriptor() {
  // Opened once and then reused. The first call must come before Publish or Abandon, which clear
  // temp_; an open descriptor survives both.
  if (readFd_ < 0 && !temp_.empty()) readFd_ = open(temp_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  return readFd_;
}

void StagedFile::CloseDescriptor() {
  if (readFd_ >= 0) close(readFd_);
  readFd_ = -1;
}

int StagedFile::Publish(bool overwrite, std::string *finalPath) {
  if (temp_.empty()) return -1;
  const int res = PublishFile(temp_, base_, ext_.c_str(), overwrite, finalPath);
  // After a success the temporary name is already gone. The record is dropped last, so an
  // interruption before that still finds the file listed.
  if (res != 0) unlink(temp_.c_str());
  ScratchFiles::Forget(temp_.c_str());
  temp_.clear();
  return res;
}

void StagedFile::Abandon() {
  if (temp_.empty()) return;
  unlink(temp_.c_str());
  ScratchFiles::Forget(temp_.c_str());
  temp_.clear();
}

int PublishFile(const std::string &tempPath, const std::string &base, const char *ext, bool overwrite,
                std::string *finalPath) {
  std::string path = base + ext;
  if (!NameFits(path)) return Refuse(-2, path, ENAMETOOLONG);
  if (overwrite) {
    // Replacing is one rename: a link planted under the name is replaced, never written through.
    struct stat st;
    // rename would silently replace a FIFO or a device, so anything but a regular file or a link
    // is refused first.
    if (lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
      return Refuse(-1, path, EEXIST);
    if (rename(tempPath.c_str(), path.c_str()) != 0) return Refuse(-1, path, errno);
    *finalPath = path;
    return 0;
  }
  // The plain name is tried first, then the numbers: with a.hdr and a_1.hdr taken, the file
  // becomes a_2.hdr.
  for (long k = 1;; ++k) {
    const int err = RenameNoReplace(tempPath, path);
    if (err == 0) break;
    if (err != EEXIST) return Refuse(err == ENAMETOOLONG ? -2 : -1, path, err);
    if (k == INT_MAX) return Refuse(-1, path, EEXIST);
    path = base + "_" + std::to_string(k) + ext;
    if (!NameFits(path)) return Refuse(-2, path, ENAMETOOLONG);
  }
  *finalPath = path;
  return 0;
}

bool ProcessGone(long pid) {
  // kill gives zero and negative ids a meaning of their own (process groups), and a larger value
  // would not survive the cast to pid_t.
  if (pid <= 0 || pid > long(INT_MAX)) return false;
  if (pid == long(getpid())) return false;
  // Signal 0 only tests for the process. A failure with EPERM means it exists under another user,
  // so only ESRCH counts as gone.
  return kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

int RemoveStaleOutputs(const std::string &folder) {
  const std::string dirPath = folder.empty() ? "." : folder;
  DIR *d = opendir(dirPath.c_str());
  if (!d) return 0;
  int removed = 0;
  while (dirent *e = readdir(d)) {
    // ".vlcli-<pid>-..." and a writer's partial file of it, "..vlcli-<pid>-....part".
    const char *n = e->d_name;
    const char *p = n;
    while (*p == '.' && p - n < 2) ++p;
    if (p == n || std::strncmp(p, kPattern, sizeof kPattern - 1) != 0) continue;
    p += sizeof kPattern - 1;
    char *end = nullptr;
    // strtol sets errno on overflow but does not clear it on success.
    errno = 0;
    const long pid = std::strtol(p, &end, 10);
    // In .vlcli-4711-ab12cd34.hdr the number read is 4711 and end stops at the dash; a name
    // without that shape is left alone.
    if (end == p || *end != '-' || errno != 0 || !ProcessGone(pid)) continue;
    const std::string victim = (folder.empty() ? std::string() : folder + (folder.back() == '/' ? "" : "/")) + n;
    struct stat st;
    // lstat does not follow links, so a link of this pattern stays.
    if (lstat(victim.c_str(), &st) == 0 && S_ISREG(st.st_mode) && unlink(victim.c_str()) == 0) ++removed;
  }
  closedir(d);
  return removed;
}

bool ReportNoRoom(const std::string &path, int err) {
  // False prints nothing, which leaves the caller to give its own message.
  if (err != EFBIG && err != ENOSPC && err != EDQUOT) return false;
  Say(stderr, "Could not write %s: %s\n", path.c_str(), std::strerror(err));
  return true;
}
