/*
 * Answers from the opened descriptor, which is closed on both outcomes; an empty path or failed
 * open gives false.
 */
#include "inputcheck.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool IsReadableRegularFile(const std::string &path) {
  if (path.empty()) return false;
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  close(fd);
  return regular;
}
