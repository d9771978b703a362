#include "posixnumbers.h"

namespace VanteloUtils {

namespace {
locale_t PosixLocale() {
  // Made once and kept for the process: uselocale() needs it alive while any thread uses it.
  static locale_t posix = newlocale(LC_ALL_MASK, "POSIX", static_cast<locale_t>(0));
  return posix;
}
}  // namespace

ScopedPosixNumbers::ScopedPosixNumbers()
    : previous(PosixLocale() ? uselocale(PosixLocale()) : static_cast<locale_t>(0)) {}

ScopedPosixNumbers::~ScopedPosixNumbers() {
  if (previous)
    uselocale(previous);
}

}  // namespace VanteloUtils
