// Writing a file so that its final name only ever names a complete file: the bytes go to a
// fresh temporary file in the same folder (so that the rename stays on one file system), and
// the temporary file replaces the target by rename() once everything was written and closed.
// A writer that fails, throws or is abandoned removes its temporary file; an existing file of
// the target name is then left as it was. Header-only: every writing library uses it.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>

namespace vantelo_common {

class ReplacingFile {
 public:
  ReplacingFile() = default;
  ~ReplacingFile() { Abandon(); }
  ReplacingFile(const ReplacingFile &) = delete;
  ReplacingFile &operator=(const ReplacingFile &) = delete;

  // Creates the temporary file beside target. False when the folder is not writable (or the
  // target names no file); errno tells why.
  bool Open(const std::string &target) {
    Abandon();
    if (target.empty() || target.back() == '/') {
      errno = EISDIR;
      return false;
    }
    const size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    // The name is made here rather than by mkstemp so that the file gets the mode an ordinary
    // new file gets (0666 less the umask) instead of 0600; O_EXCL keeps it our own file.
    for (int attempt = 0; attempt < 64; ++attempt) {
      std::string name = dir + "." + base + "." + Suffix(attempt) + ".part";
      const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd < 0) {
        if (errno == EEXIST) continue;
        return false;
      }
      file_ = ::fdopen(fd, "wb");
      if (!file_) {
        const int saved = errno;
        ::close(fd);
        ::unlink(name.c_str());
        errno = saved;
        return false;
      }
      temp_ = name;
      target_ = target;
      return true;
    }
    errno = EEXIST;
    return false;
  }

  // The stream of the temporary file, for writers that take a FILE*.
  std::FILE *Stream() const { return file_; }

  bool Write(const void *data, size_t n) {
    return file_ && (n == 0 || std::fwrite(data, 1, n, file_) == n);
  }

  // Closes the temporary file and puts it in place of the target; false (and the temporary
  // file removed) when any write, the close or the rename failed.
  bool Commit() {
    if (!file_) return false;
    const bool flushed = std::fflush(file_) == 0 && !std::ferror(file_);
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!flushed || !closed || std::rename(temp_.c_str(), target_.c_str()) != 0) {
      ::unlink(temp_.c_str());
      temp_.clear();
      return false;
    }
    temp_.clear();
    return true;
  }

  // Removes the temporary file; the target is not touched.
  void Abandon() {
    if (file_) {
      std::fclose(file_);
      file_ = nullptr;
    }
    if (!temp_.empty()) {
      ::unlink(temp_.c_str());
      temp_.clear();
    }
  }

 private:
  static std::string Suffix(int attempt) {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    uint64_t x = static_cast<uint64_t>(ts.tv_nsec) ^ (static_cast<uint64_t>(ts.tv_sec) << 20) ^
                 (static_cast<uint64_t>(::getpid()) << 40) ^ static_cast<uint64_t>(attempt) * 0x9e3779b97f4a7c15ULL ^
                 reinterpret_cast<uintptr_t>(&ts);
    static const char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string s;
    for (int k = 0; k < 8; ++k) {
      s += digits[x % 36];
      x /= 36;
    }
    return s;
  }

  std::FILE *file_ = nullptr;
  std::string temp_;
  std::string target_;
};

}  // namespace vantelo_common
