// Internal to vantelo-core: the one place through which the library's fixed diagnostic lines
// are printed, so that their texts stay exactly as callers and logs expect them.
#pragma once
#include <cstdio>

// Prints one formatted diagnostic line to the given stream (stderr or stdout) and flushes it.
void vl_diag(std::FILE *stream, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
