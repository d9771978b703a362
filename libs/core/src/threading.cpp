// Progress gate and work divider shared by every imaging library.
#include <omp.h>
#include "vantelo-core.h"
#include "frame_diag.h"
#include "threading_internal.h"

#include <omp.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cstdint>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <vector>

// Reports progress and spreads work over POSIX threads, with at most 32 workers per call.
// DivideWork copies a template record per slice, vl_run_bands takes records the caller has
// prepared, ForBands splits a range for a callable, and InOrder makes items in parallel but hands
// them over in sequence. Their threads start through StartJoinable and are joined before the call
// returns, so records and callables need to live only that long. When a thread fails to start,
// vl_run_bands reports it, while the others get the work done without it.
extern "C" VL_EXPORT int progress(ProgressCallback cb, float amount) {
  if (!cb) return 1;
  // Starts at 0 so that a callback which leaves it alone means carry on.
  int cancel = 0;
  cb(amount, &cancel);
  return cancel == 0 ? 1 : 0;
}

namespace {
// Thread start is a seam for the tests: they replace it to simulate a thread that cannot start.
int (*g_thread_start)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *) = pthread_create;
}  // namespace

// Starts fn(arg) on a joinable thread of its own; 0 when it started.
static int StartJoinable(pthread_t *thread, void *(*fn)(void *), void *arg) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_JOINABLE);
  const int rc = g_thread_start(thread, &attr, fn, arg);
  pthread_attr_destroy(&attr);
  return rc;
}

// Test hook (not exported): lets a test make every thread start fail or succeed.
void vl_set_thread_starter(int (*starter)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *)) {
  // The pointer is plain and unlocked, so change it only while no other thread may be starting
  // workers.
  g_thread_start = starter ? starter : pthread_create;
}

extern "C" VL_EXPORT void DivideWork(int start, int end, int nThreads, void *(*fn)(void *),
                                     void *templateRecord, size_t recordSize) {
  // A non-positive count would divide by zero; more than 32 threads only costs memory.
  if (nThreads < 1) nThreads = 1;
  if (nThreads > 32) nThreads = 32;
  // The record must begin with four int32 fields, which are filled in below: slice index,
  // own-thread flag, first item and end item.
  if (recordSize < 4 * sizeof(int32_t) || !fn) return;
  const int total = end - start;

  // The division rounds down and the last slice takes the rest: 0 to 10 on 4 threads gives 0-2,
  // 2-4, 4-6 and 6-10. With fewer items than threads there is one slice per item. An empty range
  // gives no slices on several threads, but with one thread fn still runs once on it.
  int nSlices = 1;
  int sliceLen = total;
  if (nThreads != 1) {
    sliceLen = total / nThreads;
    if (sliceLen == 0) {
      sliceLen = 1;
      nSlices = total;
    } else {
      nSlices = nThreads;
    }
  }
  vl_diag(stderr, "START=%d END=%d perThread=%d\n", start, end, sliceLen);
  if (nSlices <= 0) return;

  unsigned char *records = static_cast<unsigned char *>(std::malloc(static_cast<size_t>(nSlices) * recordSize));
  if (!records) {
    // No room for the copies: run the whole range on the caller's record, on this thread.
    int32_t *f = static_cast<int32_t *>(templateRecord);
    f[0] = 0;
    f[1] = 0;
    f[2] = start;
    f[3] = end;
    fn(templateRecord);
    return;
  }
  for (int i = 0; i < nSlices; ++i) {
    unsigned char *rec = records + static_cast<size_t>(i) * recordSize;
    // A bytewise copy: pointers in the template are shared by all slices, and what fn writes into
    // its own record is lost when the copies are freed.
    std::memcpy(rec, templateRecord, recordSize);
    int32_t f[4];
    std::memcpy(f, rec, sizeof f);
    f[0] = i;
    f[1] = 0;
    f[2] = start + i * sliceLen;
    f[3] = (i == nSlices - 1) ? end : start + (i + 1) * sliceLen;
    std::memcpy(rec, f, sizeof f);
    vl_diag(stderr, "----> %d: %d - %d\n", i, f[2], f[3]);
  }

  if (nThreads == 1) {
    fn(records);
  } else {
    std::vector<pthread_t> threads(nSlices);
    std::vector<char> started(nSlices, 0);
    for (int i = 0; i < nSlices; ++i) {
      unsigned char *rec = records + static_cast<size_t>(i) * recordSize;
      int32_t one = 1;
      // The flag must be set before the start, as the new thread may read it at once. If the start
      // fails it goes back to 0 and the slice runs here, before the next one is started.
      std::memcpy(rec + sizeof(int32_t), &one, sizeof one);
      if (StartJoinable(&threads[i], fn, rec) == 0) {
        started[i] = 1;
      } else {
        int32_t zero = 0;
        std::memcpy(rec + sizeof(int32_t), &zero, sizeof zero);
        fn(rec);
      }
    }
    // The threads work on their records, so the buffer can be freed only after the last join.
    for (int i = 0; i < nSlices; ++i)
      if (started[i]) pthread_join(threads[i], nullptr);
  }
  std::free(records);
}

int vl_run_bands(int count, void *(*body)(void *), void *records, size_t recordSize) {
  unsigned char *base = static_cast<unsigned char *>(records);
  if (count <= 1) {
    if (count == 1) body(base);
    return 0;
  }
  // Callers limit their bands to 32, the size of their record tables.
  if (count > 32) return -1;
  pthread_t threads[32];
  int started = 0;
  int result = 0;
  for (; started < count; ++started) {
    if (StartJoinable(&threads[started], body, base + static_cast<size_t>(started) * recordSize) != 0) {
      // Bands from the failed one onward are not run. Those already started are still joined, and
      // the caller has to deal with the rest on seeing -2.
      result = -2;
      break;
    }
  }
  for (int i = 0; i < started; ++i) pthread_join(threads[i], nullptr);
  return result;
}

namespace {
struct BandRecord {
  const std::function<void(int, int, int)> *body;
  int band, begin, end;
};

void *RunBand(void *p) {
  const BandRecord *r = static_cast<const BandRecord *>(p);
  (*r->body)(r->band, r->begin, r->end);
  return nullptr;
}
}  // namespace

namespace vl_internal {

// The upper bound matches the fixed 32-entry arrays in ForBands and InOrder.
int ClampThreads(int nbProc) { return nbProc < 1 ? 1 : nbProc > 32 ? 32 : nbProc; }

int ThreadCount() {
  // The caller's count reaches the steps whose interface takes none through the OpenMP run
  // time's per-thread setting (omp_set_num_threads), which both programs set from their
  // processor count; unset, it is the machine's processors.
  return ClampThreads(omp_get_max_threads());
}

int BandCount(int nThreads, int total) {
  if (total <= 0) return 0;
  const int n = ClampThreads(nThreads);
  // No more bands than items, so no band is empty.
  return n < total ? n : total;
}

int ForBands(int nThreads, int total, const std::function<void(int, int, int)> &body) {
  const int bands = BandCount(nThreads, total);
  if (bands == 0) return 0;
  BandRecord records[32];
  // Each band ends where the next begins, and sizes differ by at most one: 10 items in 4 bands
  // give 0-2, 2-5, 5-7 and 7-10. The product is taken in 64 bits because total * b can exceed an
  // int.
  for (int b = 0; b < bands; ++b)
    records[b] = {&body, b, static_cast<int>(static_cast<int64_t>(total) * b / bands),
                  static_cast<int>(static_cast<int64_t>(total) * (b + 1) / bands)};
  pthread_t threads[32];
  bool started[32] = {};
  // Band 0 is kept for the calling thread. Bands whose thread did not start are run here after it,
  // while the started ones go on in parallel.
  for (int b = 1; b < bands; ++b) started[b] = StartJoinable(&threads[b], RunBand, &records[b]) == 0;
  RunBand(&records[0]);
  for (int b = 1; b < bands; ++b)
    if (!started[b]) RunBand(&records[b]);
  for (int b = 1; b < bands; ++b)
    if (started[b]) pthread_join(threads[b], nullptr);
  return bands;
}

namespace {
// State shared by the consumer and its workers. The mutex guards inSlot, next, taken and stop; the
// other values are set before the first thread starts. next is the next item to claim, taken the
// number of items consumed.
struct InOrderRun {
  const std::function<void(int, int)> *produce;
  int count, slots;
  std::mutex m;
  std::condition_variable made, freed;
  std::vector<int> inSlot;  // the item each slot holds once made, -1 before
  int next = 0, taken = 0;
  bool stop = false;
};

void *MakeItems(void *p) {
  InOrderRun &run = *static_cast<InOrderRun *>(p);
  std::unique_lock<std::mutex> lock(run.m);
  while (!run.stop && run.next < run.count) {
    const int item = run.next++;
    // An item may use its slot only once the item that held it before is consumed. With 3 slots,
    // item 5 goes into slot 2 and waits until taken is 3, that is, until item 2 is done.
    run.freed.wait(lock, [&] { return run.stop || item < run.taken + run.slots; });
    if (run.stop) break;
    // The lock is released while producing, otherwise the workers would run one at a time.
    lock.unlock();
    (*run.produce)(item, item % run.slots);
    lock.lock();
    run.inSlot[static_cast<size_t>(item % run.slots)] = item;
    run.made.notify_all();
  }
  return nullptr;
}
}  // namespace

// consume runs on the calling thread, in item order. The result is true if it accepted every item,
// and false as soon as it returns false, even for the last one.
bool InOrder(int nThreads, int count, int slots, const std::function<void(int, int)> &produce,
             const std::function<bool(int, int)> &consume) {
  if (count <= 0) return true;
  if (slots < 1) slots = 1;
  InOrderRun run;
  run.produce = &produce;
  run.count = count;
  run.slots = slots;
  run.inSlot.assign(static_cast<size_t>(slots), -1);
  const int wanted = ClampThreads(nThreads);
  pthread_t threads[32];
  int started = 0;
  for (int t = 0; t < wanted; ++t)
    if (StartJoinable(&threads[started], MakeItems, &run) == 0) ++started;
  bool whole = true;
  std::exception_ptr failure;
  for (int item = 0; item < count; ++item) {
    const int slot = item % slots;
    // Without a single worker, the caller makes each item itself just before consuming it.
    if (started == 0) {
      produce(item, slot);
    } else {
      std::unique_lock<std::mutex> lock(run.m);
      run.made.wait(lock, [&] { return run.inSlot[static_cast<size_t>(slot)] == item; });
    }
    bool more = false;
    try {
      more = consume(item, slot);
    } catch (...) {
      // The exception is held back because the workers still use run, which lives in this stack
      // frame. more stays false, so the run stops, and the exception is thrown again after the
      // joins.
      failure = std::current_exception();
    }
    std::lock_guard<std::mutex> lock(run.m);
    // Frees the slot for item + slots; the notification below wakes the workers waiting for it.
    run.taken = item + 1;
    if (!more) {
      run.stop = true;
      whole = false;
    }
    run.freed.notify_all();
    if (!more) break;
  }
  {
    std::lock_guard<std::mutex> lock(run.m);
    run.stop = true;
    run.freed.notify_all();
  }
  for (int t = 0; t < started; ++t) pthread_join(threads[t], nullptr);
  if (failure) std::rethrow_exception(failure);
  return whole;
}

}  // namespace vl_internal

