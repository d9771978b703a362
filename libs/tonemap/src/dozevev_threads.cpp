// Joinable worker threads for the row bands and vector chunks of the gradient-domain operator.
#include "dozevev_internal.h"

namespace {
DzThreadStarter g_starter = pthread_create;
}  // namespace

void dz_set_thread_starter(DzThreadStarter starter) { g_starter = starter ? starter : pthread_create; }

int dz_start_thread(pthread_t *handle, void *(*fn)(void *), void *arg) { return g_starter(handle, nullptr, fn, arg); }

int dz_run_bands(int n, void *(*fn)(void *), void *records, size_t recordSize) {
  n = dz_clamp_threads(n);
  unsigned char *base = static_cast<unsigned char *>(records);
  pthread_t handles[kDzMaxThreads];
  int started = 0;
  int i = 0;
  for (; i < n; ++i) {
    if (g_starter(&handles[i], nullptr, fn, base + static_cast<size_t>(i) * recordSize) != 0) break;
    ++started;
  }
  // The bands whose thread could not start run here, once each: the kernels work in place, so
  // running a band twice (or the whole range after some bands ran) would apply it twice.
  for (; i < n; ++i) fn(base + static_cast<size_t>(i) * recordSize);
  for (int k = 0; k < started; ++k) pthread_join(handles[k], nullptr);
  return started;
}
