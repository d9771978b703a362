// Joinable worker threads for the row bands and vector chunks of the gradient-domain operator.
#include "dozevev_internal.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {
DzThreadStarter g_starter = pthread_create;
}  // namespace

void dz_set_thread_starter(DzThreadStarter starter) { g_starter = starter ? starter : pthread_create; }

int dz_start_thread(pthread_t *handle, void *(*fn)(void *), void *arg) { return g_starter(handle, nullptr, fn, arg); }

int dz_run_bands(int n, void *(*fn)(void *), void *records, size_t recordSize, int *startError) {
  n = dz_clamp_threads(n);
  unsigned char *base = static_cast<unsigned char *>(records);
  pthread_t handles[kDzMaxThreads];
  int started = 0;
  int i = 0;
  if (startError) *startError = 0;
  for (; i < n; ++i) {
    const int err = g_starter(&handles[i], nullptr, fn, base + static_cast<size_t>(i) * recordSize);
    if (err != 0) {
      if (startError) *startError = err;
      break;
    }
    ++started;
  }
  // The bands whose thread could not start run here, once each: the kernels work in place, so
  // running a band twice (or the whole range after some bands ran) would apply it twice.
  for (; i < n; ++i) fn(base + static_cast<size_t>(i) * recordSize);
  for (int k = 0; k < started; ++k) pthread_join(handles[k], nullptr);
  return started;
}

namespace {
struct RowBand {
  void (*fn)(int, int, void *);
  void *ctx;
  int y0, y1;
};
void *row_band_entry(void *arg) {
  RowBand *b = static_cast<RowBand *>(arg);
  b->fn(b->y0, b->y1, b->ctx);
  return nullptr;
}
}  // namespace

void dz_run_row_bands(int nbProc, int rows, int minRows, void (*fn)(int y0, int y1, void *ctx), void *ctx) {
  if (rows <= 0) return;
  int n = dz_clamp_threads(nbProc);
  if (minRows < 1) minRows = 1;
  n = std::min(n, std::max(rows / minRows, 1));
  if (n <= 1) {
    fn(0, rows, ctx);
    return;
  }
  RowBand rec[kDzMaxThreads];
  const int per = rows / n;
  for (int i = 0; i < n; ++i) rec[i] = RowBand{fn, ctx, i * per, i == n - 1 ? rows : (i + 1) * per};
  dz_run_bands(n, row_band_entry, rec, sizeof(RowBand));
}

namespace {
constexpr size_t kCopyBlock = size_t(1) << 20;
struct CopyJob {
  unsigned char *dst;
  const unsigned char *src;
  size_t bytes;
};
void copy_blocks(int b0, int b1, void *ctx) {
  const CopyJob &j = *static_cast<const CopyJob *>(ctx);
  const size_t a = static_cast<size_t>(b0) * kCopyBlock;
  const size_t e = std::min(j.bytes, static_cast<size_t>(b1) * kCopyBlock);
  if (e > a) std::memcpy(j.dst + a, j.src + a, e - a);
}
}  // namespace

void dz_copy(int nbProc, void *dst, const void *src, size_t bytes) {
  if (bytes == 0 || dst == src) return;
  const size_t blocks = (bytes + kCopyBlock - 1) / kCopyBlock;
  if (blocks > static_cast<size_t>(INT32_MAX)) {
    std::memcpy(dst, src, bytes);
    return;
  }
  CopyJob job{static_cast<unsigned char *>(dst), static_cast<const unsigned char *>(src), bytes};
  // A few blocks per thread at least: smaller copies are not worth a thread start.
  dz_run_row_bands(nbProc, static_cast<int>(blocks), 4, copy_blocks, &job);
}

DzTeam::DzTeam(int n) : n_(dz_clamp_threads(n)) {
  pthread_mutex_init(&m_, nullptr);
  pthread_cond_init(&c_, nullptr);
}

DzTeam::~DzTeam() {
  pthread_cond_destroy(&c_);
  pthread_mutex_destroy(&m_);
}

void DzTeam::Barrier() {
  if (n_ <= 1) return;
  pthread_mutex_lock(&m_);
  const unsigned gen = gen_;
  if (++count_ == n_) {
    count_ = 0;
    ++gen_;
    pthread_cond_broadcast(&c_);
  } else {
    while (gen == gen_) pthread_cond_wait(&c_, &m_);
  }
  pthread_mutex_unlock(&m_);
}

void *DzTeam::Entry(void *arg) {
  Slot *s = static_cast<Slot *>(arg);
  DzTeam *t = s->team;
  pthread_mutex_lock(&t->m_);
  while (t->gate_ == 0) pthread_cond_wait(&t->c_, &t->m_);
  const int gate = t->gate_;
  pthread_mutex_unlock(&t->m_);
  if (gate == 1) t->body_(s->member, t->ctx_);
  return nullptr;
}

bool DzTeam::Run(void (*body)(int member, void *ctx), void *ctx) {
  body_ = body;
  ctx_ = ctx;
  if (n_ <= 1) {
    body(0, ctx);
    return true;
  }
  // Members wait at a gate until every start has succeeded: a team with a missing member would
  // wait at its barriers for ever.
  gate_ = 0;
  pthread_t handles[kDzMaxThreads];
  int started = 0;
  for (int k = 1; k < n_; ++k) {
    slots_[k] = Slot{this, k};
    if (dz_start_thread(&handles[k], Entry, &slots_[k]) != 0) break;
    ++started;
  }
  const bool all = started == n_ - 1;
  pthread_mutex_lock(&m_);
  gate_ = all ? 1 : 2;
  pthread_cond_broadcast(&c_);
  pthread_mutex_unlock(&m_);
  if (all) body(0, ctx);
  for (int k = 1; k <= started; ++k) pthread_join(handles[k], nullptr);
  return all;
}
