/*
 * Maps a handful of Windows-style calls onto POSIX: temporary names, dynamic libraries, and fixed
 * answers for the remaining services. GetTempFileName is the part with lasting effects: it creates
 * the file, closes it and enters it in ScratchFiles, so the caller opens it again by name and the
 * exit cleanup removes it. Library handles come from LoadLibrary, directly or through FindLibrary,
 * and go to GetProcAddress and FreeLibrary, which both accept null.
 */
#include "windowsemulation.h"

#include "clisettings.h"
#include "scratch.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

namespace {

constexpr size_t kMaxPath = 4095;

// 64 unpredictable bits; falls back to /dev/urandom when the system call is missing.
unsigned long long RandomNumber() {
  unsigned long long v = 0;
  if (getrandom(&v, sizeof v, 0) == ssize_t(sizeof v)) return v;
  FILE *f = std::fopen("/dev/urandom", "rb");
  if (f) {
    if (std::fread(&v, sizeof v, 1, f) != 1) v = 0;
    std::fclose(f);
  }
  return v;
}

}  // namespace

int GetTempPath(int maxLen, char *str) {
  if (!str || maxLen < 1) return 0;
  const char *tmp = "/tmp";
  size_t n = std::strlen(tmp);
  // One byte is kept for the NUL: with maxLen 3 the result is "/t" and the return value 2.
  if (n > size_t(maxLen - 1)) n = size_t(maxLen - 1);
  std::memcpy(str, tmp, n);
  str[n] = '\0';
  return int(n);
}

int GetTempFileName(const std::string &lpPathName, const std::string &lpPrefixString, unsigned uUnique,
                    std::string *lpTempFileName) {
  if (lpPathName.size() >= kMaxPath) return 0;
  const std::string stem = lpPathName + "/" + lpPrefixString;
  if (stem.size() > kMaxPath) return 0;
  if (uUnique != 0) {
    const std::string name = stem + std::to_string(uUnique);
    if (name.size() > kMaxPath) return 0;
    *lpTempFileName = name;
    return 1;
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    // The remainder keeps the number to at most 13 digits.
    const std::string name = stem + std::to_string(RandomNumber() % 10000000000000ULL);
    if (name.size() > kMaxPath) return 0;
    // O_EXCL makes the test for an existing name and the creation one step, so two running
    // programs cannot both take the same name.
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      close(fd);
      // A file that cannot be recorded would outlive the program, so it is removed and the call
      // fails.
      if (!ScratchFiles::Add(name.c_str())) {
        unlink(name.c_str());
        return 0;
      }
      *lpTempFileName = name;
      return 1;
    }
    // Only a name already in use is worth another number; a missing folder or a full disk would
    // fail the same way 100 times.
    if (errno != EEXIST) return 0;
  }
  return 0;
}

HINSTANCE LoadLibrary(const std::string &libName) {
  if (libName.size() > kMaxPath) return nullptr;
  const std::string file = libName + ".so";
  return dlopen(file.c_str(), RTLD_LAZY);
}

void *GetProcAddress(HINSTANCE lib, const char *func) { return lib && func ? dlsym(lib, func) : nullptr; }

void FreeLibrary(HINSTANCE lib) {
  if (lib) dlclose(lib);
}

// Only the system's search path: a library planted in the folder the program is run from must
// never be loaded.
HINSTANCE FindLibrary(const std::string &libName) {
  HINSTANCE lib = LoadLibrary(libName);
  if (lib && debug) std::printf("Library loaded from %s\n", libName.c_str());
  return lib;
}

int Is64Bit() { return 1; }

const char *getApplicationNameWithFullVersion() { return "Vantelo Studio 4.2.PreBeta"; }

int readSharedMemory(const char *, int, int, int, int, unsigned char *) { return -1; }

int rebrighten(int, int, int, int, unsigned char *) { return 1; }
