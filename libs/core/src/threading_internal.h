// Internal to vantelo-core: running row bands of a kernel on threads of their own.
#pragma once
#include <cstddef>

// Runs body on each of `count` records (record i at records + i * recordSize): one record on the
// calling thread, several each on its own joinable thread. When a thread cannot be started, the
// threads already running are joined (so that nothing writes into the caller's buffers after the
// return) and -2 is returned; the bands not started did not run. Returns 0 otherwise;
// -1 (nothing run) for more than 32 records.
int vl_run_bands(int count, void *(*body)(void *), void *records, size_t recordSize);
