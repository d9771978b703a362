// Nothing may be thrown across the flat C interface: an entry runs its body through
// NoThrow, which turns a failed allocation of scratch containers into the out-of-memory code
// and anything else into the generic failure code.
#pragma once

#include <new>

template <typename Body>
int NoThrow(Body body) {
  try {
    return body();
  } catch (const std::bad_alloc &) {
    return -4;
  } catch (...) {
    return -1;
  }
}
