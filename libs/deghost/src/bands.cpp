// Row bands of the deghosting's in-memory stages on joinable threads of one call.
#include <pthread.h>

#include "deghost_internal.h"

namespace deghost_internal {

namespace {
constexpr int kMaxBands = 32;  // the callers' thread counts are held to 32

struct Band {
  const std::function<void(int, int)> *body;
  int begin, end;
};

void *BandBody(void *arg) {
  const Band *b = static_cast<const Band *>(arg);
  (*b->body)(b->begin, b->end);
  return nullptr;
}
}  // namespace

int BandCount(int nbProc, int total, double itemSize) {
  int n = nbProc < 1 ? 1 : nbProc > kMaxBands ? kMaxBands : nbProc;
  const double byWork = static_cast<double>(total) * itemSize / kMinBandSamples;
  if (byWork < n) n = static_cast<int>(byWork);
  if (n > total) n = total;
  return n < 1 ? 1 : n;
}

void ForBands(int nbProc, int total, double itemSize, const std::function<void(int begin, int end)> &body) {
  if (total <= 0) return;
  const int n = BandCount(nbProc, total, itemSize);
  if (n == 1) {
    body(0, total);
    return;
  }
  Band bands[kMaxBands];
  pthread_t threads[kMaxBands];
  bool started[kMaxBands] = {};
  for (int i = 0; i < n; ++i)
    bands[i] = Band{&body, static_cast<int>(static_cast<long long>(total) * i / n),
                    static_cast<int>(static_cast<long long>(total) * (i + 1) / n)};
  // Band 0 runs here; a band whose thread cannot start runs here too, after it.
  for (int i = 1; i < n; ++i) started[i] = pthread_create(&threads[i], nullptr, BandBody, &bands[i]) == 0;
  BandBody(&bands[0]);
  for (int i = 1; i < n; ++i)
    if (!started[i]) BandBody(&bands[i]);
  for (int i = 1; i < n; ++i)
    if (started[i]) pthread_join(threads[i], nullptr);
}

}  // namespace deghost_internal
