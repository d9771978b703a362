// Internal to vantelo-core: running row bands of a kernel on threads of their own.
#pragma once
#include <cstddef>

// Runs body on each of `count` records (record i at records + i * recordSize): one record on the
// calling thread, several each on its own joinable thread. When a thread cannot be started, the
// threads already running are joined (so that nothing writes into the caller's buffers after the
// return) and -2 is returned; the bands not started did not run. Returns 0 otherwise;
// -1 (nothing run) for more than 32 records.
int vl_run_bands(int count, void *(*body)(void *), void *records, size_t recordSize);

#include <functional>

namespace vl_internal {

// The thread count of the library's own steps that take none from their caller (the merge, the
// Radiance encoder, the ghost mask): the calling thread's OpenMP thread count
// (omp_set_num_threads; unset, the machine's processors), held to 1..32.
int ThreadCount();

// n held to 1..32.
int ClampThreads(int nbProc);

// Cuts [0, total) into at most nThreads bands of consecutive indices (band b starts at
// total * b / bands) and runs body(band, begin, end) for each: band 0 on the calling thread, the
// others each on a joinable thread of its own, all finished before the return. A band whose
// thread cannot be started runs on the calling thread. Returns the number of bands (0 when total
// is 0 or less).
int ForBands(int nThreads, int total, const std::function<void(int band, int begin, int end)> &body);

// The band count ForBands uses for nThreads and total.
int BandCount(int nThreads, int total);

// Makes items 0 .. count - 1 on up to nThreads threads of their own while the calling thread
// takes them in order: produce(item, slot) fills buffer `slot` (0 .. slots - 1), consume(item,
// slot) is called for each item in turn once it is made, and its slot is free again when consume
// returns. At most `slots` items are made ahead of the one taken. consume returning false stops
// the run: no later item is taken, and the threads end after the item in hand; so does an
// exception from consume, which is thrown again once the threads ended. produce must not throw.
// When no thread can be started, the calling thread makes each item just before taking it.
// Returns false when consume stopped the run.
bool InOrder(int nThreads, int count, int slots, const std::function<void(int item, int slot)> &produce,
             const std::function<bool(int item, int slot)> &consume);

}  // namespace vl_internal
