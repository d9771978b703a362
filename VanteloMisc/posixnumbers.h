// Settings files must be read and written with C-locale numbers while the program runs in the
// user's locale. setlocale() changes the whole process under running workers, so this switches
// only the calling thread (uselocale) for the duration of one call.
#pragma once
#include <locale.h>

#include <utility>

namespace VanteloUtils {

class ScopedPosixNumbers {
public:
  ScopedPosixNumbers();
  ~ScopedPosixNumbers();
  ScopedPosixNumbers(const ScopedPosixNumbers &) = delete;
  ScopedPosixNumbers &operator=(const ScopedPosixNumbers &) = delete;

private:
  locale_t previous;
};

// Runs call() with the calling thread in the "POSIX" locale and returns its result (e.g.
// WithPosixNumbers([&] { return read_xmp(path, method, params); })).
template <class F> auto WithPosixNumbers(F &&call) -> decltype(call()) {
  ScopedPosixNumbers scope;
  return std::forward<F>(call)();
}

}  // namespace VanteloUtils
