// Vavovave Vavidavod entry: acquisition of ln L, the Gaussian pyramid, the sampled pyramids on
// threads, the level loop, the collapse, the output scaling and the colour rendering, with the
// sizing of the scratch a caller may lend.
#include "vavovave.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

#include <sys/mman.h>

namespace {

// Bytes of the output area: the picture's rows, or the float copy of ln L kept at its start.
uint64_t OutputAreaBytes(const dim_param_struct &d) {
  const uint64_t w = static_cast<uint64_t>(d.wImage), h = static_cast<uint64_t>(d.hImage);
  const uint64_t lnBytes = 4 * w * h;
  const uint64_t bytes = d.bpsOut == 16 ? 2 : 1;
  uint64_t row = static_cast<uint64_t>(d.spp > 0 ? d.spp : 0) * w;
  if (d.rowOut > 0 && static_cast<uint64_t>(d.rowOut) > row) row = static_cast<uint64_t>(d.rowOut);
  const uint64_t picture = row * h * bytes;
  return picture > lnBytes ? picture : lnBytes;
}

// The region lent behind the output area starts on a 16-byte boundary so that its float pieces
// are aligned whatever the picture's byte count.
constexpr uint64_t kRegionAlign = 16;

// Zeroed scratch of one run. Large pieces are fresh anonymous mappings advised for huge pages:
// a 24-megapixel run touches over a gigabyte of new memory from several threads at once, and
// taking it in 4 KiB pages costs hundreds of thousands of page faults that the threads queue on.
class Scratch {
 public:
  Scratch() = default;
  Scratch(const Scratch &) = delete;
  Scratch &operator=(const Scratch &) = delete;
  ~Scratch() { Free(); }

  // elements * elemSize zeroed bytes; nullptr (and nothing held) when they cannot be had.
  void *Alloc(uint64_t elements, size_t elemSize) {
    Free();
    if (elements == 0 || elements > (std::numeric_limits<size_t>::max() - kHuge) / elemSize) return nullptr;
    const size_t bytes = static_cast<size_t>(elements) * elemSize;
    if (bytes < kMapped) {
      ptr_ = std::calloc(bytes, 1);
      return ptr_;
    }
    const size_t len = bytes + kHuge;  // room to start on a huge-page boundary
    void *m = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return nullptr;
    const uintptr_t start = (reinterpret_cast<uintptr_t>(m) + kHuge - 1) & ~static_cast<uintptr_t>(kHuge - 1);
    map_ = m;
    mapLen_ = len;
    ptr_ = reinterpret_cast<void *>(start);
    madvise(ptr_, bytes, MADV_HUGEPAGE);  // advice only: without it the pages are ordinary ones
    return ptr_;
  }
  void Free() {
    if (map_)
      munmap(map_, mapLen_);
    else
      std::free(ptr_);
    map_ = ptr_ = nullptr;
    mapLen_ = 0;
  }
  template <class T>
  T *As() const {
    return static_cast<T *>(ptr_);
  }

 private:
  static constexpr size_t kMapped = size_t{4} << 20;
  static constexpr size_t kHuge = size_t{2} << 20;
  void *map_ = nullptr;
  void *ptr_ = nullptr;
  size_t mapLen_ = 0;
};

}  // namespace

extern "C" VL_EXPORT int mem4vavovave_vavidavod(int nbProc, dim_param_struct dimParam, size_t *lenMemToPreallocate) {
  (void)nbProc;
  if (!lenMemToPreallocate) return -1;
  *lenMemToPreallocate = 0;
  if (dimParam.wImage <= 0 || dimParam.hImage <= 0) return -1;
  const uint64_t lenImage = static_cast<uint64_t>(dimParam.wImage) * static_cast<uint64_t>(dimParam.hImage);
  const uint64_t lenPyram = vv_pyram_len(dimParam.wImage, dimParam.hImage);
  if (lenPyram == 0) return -1;
  // The level image and two pyramids, plus the slack that aligning the region's start may take.
  *lenMemToPreallocate = static_cast<size_t>((lenImage + 2 * lenPyram) * 4 + kRegionAlign);
  return 1;
}

extern "C" VL_EXPORT int co_acquistion(dim_param_struct dimParam, float *expLUT, unsigned char *inImage,
                                       float *inPyram) {
  const int w = dimParam.wImage, h = dimParam.hImage;
  if (!inImage || !inPyram || w <= 0 || h <= 0) return -1;
  const int bps = dimParam.bpsIn;
  if (bps == 32) {
    if (!expLUT) return -1;
    for (int j = 0; j < h; ++j) {
      const unsigned char *row = inImage + 4 * static_cast<size_t>(w) * j;
      float *out = inPyram + static_cast<size_t>(w) * j;
      for (int i = 0; i < w; ++i) {
        const int e = row[3 * w + i];
        if (e == 0) continue;  // exponent 0 is black
        const float l = 0.2126f * row[i] + 0.7152f * row[w + i] + 0.0722f * row[2 * w + i];
        const float v = expLUT[e] * l;
        if (v > 0.0f) out[i] = static_cast<float>(std::log(static_cast<double>(v)));
      }
    }
    return h;
  }
  if (bps != 8 && bps != 16) return 0;
  const int spp = dimParam.spp;
  if (spp < 1 || static_cast<int64_t>(dimParam.rowIn) < static_cast<int64_t>(w) * spp) return -1;
  const int maxIn = bps == 8 ? 255 : 65535;
  float *curve = static_cast<float *>(std::malloc((static_cast<size_t>(maxIn) + 1) * sizeof(float)));
  if (!curve) return -4;
  curve[0] = 0.0f;
  for (int v = 1; v <= maxIn; ++v) curve[v] = static_cast<float>(std::pow(static_cast<double>(v) / maxIn, 2.2) * maxIn);
  const int rpos = dimParam.isBGR ? spp - 1 : 0;
  const int gpos = (spp - 1) / 2;
  const int bpos = dimParam.isBGR ? 0 : spp - 1;
  for (int j = 0; j < h; ++j) {
    float *out = inPyram + static_cast<size_t>(w) * j;
    if (bps == 8) {
      const unsigned char *row = inImage + static_cast<size_t>(dimParam.rowIn) * j;
      for (int i = 0; i < w; ++i) {
        const unsigned char *px = row + static_cast<size_t>(i) * spp;
        const float l = 0.2126f * curve[px[rpos]] + 0.7152f * curve[px[gpos]] + 0.0722f * curve[px[bpos]];
        if (l > 0.0f) out[i] = static_cast<float>(std::log(static_cast<double>(l)));
      }
    } else {
      const uint16_t *row = reinterpret_cast<const uint16_t *>(inImage) + static_cast<size_t>(dimParam.rowIn) * j;
      for (int i = 0; i < w; ++i) {
        const uint16_t *px = row + static_cast<size_t>(i) * spp;
        const float l = 0.2126f * curve[px[rpos]] + 0.7152f * curve[px[gpos]] + 0.0722f * curve[px[bpos]];
        if (l > 0.0f) out[i] = static_cast<float>(std::log(static_cast<double>(l)));
      }
    }
  }
  std::free(curve);
  return h;
}

namespace {

// Everything one full run allocates, released on every way out. Pieces lent by the caller (the
// region behind the output, tmWork) are only pointed to.
struct RunBuffers {
  float *localLapl = nullptr;
  float *inPyram = nullptr;
  float *subPyram = nullptr;
  int16_t *sampled = nullptr;
  float *threadWork = nullptr;  // threadPyramids scratch pyramids of the further threads
  int threadPyramids = 0;
  float *extra = nullptr;  // scratch of further level workers, extraLen floats
  uint64_t extraLen = 0;
  Scratch ownLocal, ownPyram, ownSub, ownSampled, ownThreadWork, ownExtra;

  void ReleaseLevelWork() {
    ownSub.Free();
    subPyram = nullptr;
    ownSampled.Free();
    sampled = nullptr;
    ownThreadWork.Free();
    threadWork = nullptr;
    threadPyramids = 0;
    ownExtra.Free();
    extra = nullptr;
    extraLen = 0;
  }
};

// The levels of the sampled pyramids as jobs shared by the precalculation workers.
struct LevelJobs {
  int w, h, rangMax, cnt, jobs, nbDown;
  const float *tmParam, *sampled, *origImage;
  int16_t *pyramids[kVvMaxSampled];
  std::atomic<int> next{0}, done{0};
};

struct LevelJobWorker {
  LevelJobs *jobs;
  float *scratch;
  void (*afterJob)(void *) = nullptr;  // this thread's progress report
  void *afterArg = nullptr;

  static void *Body(void *p) {
    LevelJobWorker *wk = static_cast<LevelJobWorker *>(p);
    LevelJobs &js = *wk->jobs;
    for (int j = js.next.fetch_add(1); j < js.jobs; j = js.next.fetch_add(1)) {
      const int k = j % js.cnt, l = j / js.cnt;  // the levels of all pyramids in turn
      vv_precalculate_level(js.w, js.h, js.rangMax, js.tmParam, js.nbDown, wk->scratch, js.origImage, js.sampled[k],
                            js.pyramids[k], l);
      js.done.fetch_add(1);
      if (wk->afterJob) wk->afterJob(wk->afterArg);
    }
    return nullptr;
  }
};

// The sampled pyramids with a lighting effect: every level of every pyramid has its own remapping
// of the whole image, so the levels are independent jobs, taken in turn by T workers (this thread
// and T - 1 more), each with its own scratch pyramid. Unlike one thread per pyramid in batches,
// no worker waits while the samples are not a multiple of the threads. The processors beyond T
// serve the workers' reductions. Only this thread reports progress.
void PrecalculateLevels(int w, int h, int rangMax, const float *tmParam, int nThreads, int T, int cntSampled,
                        const float *sampled, RunBuffers &buf, int16_t *const *pyramids, const float *origImage,
                        ProgressCallback callback, float *prog, float precalShare, uint64_t lenPyram) {
  LevelJobs js;
  js.w = w;
  js.h = h;
  js.rangMax = rangMax;
  js.cnt = cntSampled;
  js.jobs = cntSampled * (rangMax - 1);  // levels 0..rangMax-2 of each
  js.nbDown = nThreads / T > 1 ? nThreads / T : 1;
  js.tmParam = tmParam;
  js.sampled = sampled;
  js.origImage = origImage;
  for (int k = 0; k < cntSampled; ++k) js.pyramids[k] = pyramids[k];
  LevelJobWorker workers[kTmMaxThreads];
  pthread_t handles[kTmMaxThreads];
  int started = 0;
  for (int t = 1; t < T; ++t) {
    workers[t].jobs = &js;
    workers[t].scratch = buf.threadWork + static_cast<uint64_t>(t - 1) * lenPyram;
    if (tm_thread_start(&handles[t], nullptr, LevelJobWorker::Body, &workers[t]) != 0) break;
    ++started;
  }
  struct Report {
    ProgressCallback callback;
    LevelJobs *js;
    float base, share, last;
    static void After(void *p) {
      Report *r = static_cast<Report *>(p);
      const float f = r->base + r->share * static_cast<float>(r->js->done.load()) / static_cast<float>(r->js->jobs);
      if (f > r->last) {
        r->last = f;
        progress(r->callback, f);
      }
    }
  } rep{callback, &js, *prog, precalShare, *prog};
  workers[0].jobs = &js;
  workers[0].scratch = buf.subPyram;
  workers[0].afterJob = Report::After;
  workers[0].afterArg = &rep;
  LevelJobWorker::Body(&workers[0]);
  for (int t = 1; t <= started; ++t) pthread_join(handles[t], nullptr);
  *prog = rep.base + precalShare;
  if (*prog > rep.last) progress(callback, *prog);
}

// Precalculation of the sampled pyramids: one thread per sample in batches of nThreads; the
// threads of a batch share the batch's idle processors for their reductions, so that no more
// than nThreads work at once. A sample whose thread cannot start is computed on this thread.
void Precalculate(int w, int h, int rangMax, float *tmParam, int nThreads, int cntSampled, const float *sampled,
                  uint64_t lenPyram, RunBuffers &buf, float *origImage, ProgressCallback callback, float *prog,
                  float precalShare) {
  auto pyramidOf = [&](int k) { return reinterpret_cast<short *>(buf.sampled + static_cast<uint64_t>(k) * lenPyram); };
  int T = nThreads < cntSampled ? nThreads : cntSampled;
  if (T > 1) {
    buf.threadWork =
        static_cast<float *>(buf.ownThreadWork.Alloc(static_cast<uint64_t>(T - 1) * lenPyram, sizeof(float)));
    if (!buf.threadWork)
      T = 1;  // no room for the threads' scratch: all samples on this thread
    else
      buf.threadPyramids = T - 1;
  }
  if (T <= 1) {
    for (int k = 0; k < cntSampled; ++k) {
      co_precalculate(w, h, rangMax, tmParam, nThreads, reinterpret_cast<char *>(buf.subPyram), origImage, sampled[k],
                      pyramidOf(k));
      *prog += precalShare / cntSampled;
      progress(callback, *prog);
    }
    return;
  }
  if (tmParam[2] != 0.0f && rangMax >= 2) {
    int16_t *pyramids[kVvMaxSampled];
    for (int k = 0; k < cntSampled && k < kVvMaxSampled; ++k) pyramids[k] = reinterpret_cast<int16_t *>(pyramidOf(k));
    PrecalculateLevels(w, h, rangMax, tmParam, nThreads, T, cntSampled, sampled, buf, pyramids, origImage, callback,
                       prog, precalShare, lenPyram);
    return;
  }
  const int batches = (cntSampled + nThreads - 1) / nThreads;
  int next = 0;
  for (int batch = 0; batch < batches && next < cntSampled; ++batch) {
    int tb = cntSampled - next;
    if (tb > nThreads) tb = nThreads;
    const int idle = nThreads - tb;
    co_precalculate_data recs[kTmMaxThreads];
    pthread_t handles[kTmMaxThreads];
    int started = 0;
    for (int t = 0; t < tb; ++t) {
      co_precalculate_data &r = recs[t];
      r.wOrigImage = w;
      r.hOrigImage = h;
      r.levelMax = rangMax;
      r.tmParam = tmParam;
      r.nb_proc_down = 1 + idle / tb + (t < idle % tb ? 1 : 0);
      r.subPyramWork =
          reinterpret_cast<char *>(t == 0 ? buf.subPyram : buf.threadWork + static_cast<uint64_t>(t - 1) * lenPyram);
      r.origImage = origImage;
      r.sampledG0 = sampled[next + t];
      r.sampledLaplPyram = pyramidOf(next + t);
      r.idxProc = t;
      r.nbProc = tb;
      r.retour = 0;
    }
    for (int t = 0; t < tb; ++t) {
      if (tm_thread_start(&handles[t], nullptr, co_precalculate_threaded, &recs[t]) != 0) break;
      ++started;
    }
    for (int t = 0; t < started; ++t) pthread_join(handles[t], nullptr);
    // Samples whose thread did not start: here, with the scratch of thread 0 (now free).
    for (int t = started; t < tb; ++t)
      co_precalculate(w, h, rangMax, tmParam, nThreads, reinterpret_cast<char *>(buf.subPyram), origImage,
                      sampled[next + t], pyramidOf(next + t));
    next += tb;
    *prog += precalShare / batches;
    progress(callback, *prog);
  }
}

// Laplacian level k of the pyramid pyr (fine minus the expanded coarser level) into out, in bands
// of rows; returns the greater of maxAbs and the largest absolute coefficient (the order in which
// the bands' maxima are taken does not change the maximum).
float LaplacianLevel(const VvLevels &lv, int k, int is360, const float *pyr, float *out, int nThreads, float maxAbs) {
  const int wF = lv.w[k], hF = lv.h[k];
  std::mutex lock;
  InRowBands(hF, nThreads, [&](int row0, int rows) {
    vv_diff_rows(wF, hF, lv.w[k + 1], lv.h[k + 1], 32, is360, 1.0f, pyr + lv.off[k + 1], pyr + lv.off[k], out, row0,
                 row0 + rows);
    float m = -std::numeric_limits<float>::infinity();
    const float *d = out + static_cast<size_t>(wF) * row0;
    const size_t n = static_cast<size_t>(wF) * rows;
    for (size_t p = 0; p < n; ++p) {
      const float a = std::fabs(d[p]);
      if (a > m) m = a;
    }
    std::lock_guard<std::mutex> hold(lock);
    if (m > maxAbs) maxAbs = m;
  });
  return maxAbs;
}

// One level of the level stage shared by several workers, row by row.
struct LevelJob {
  int w, h, wCur, hCur, level;
  const float *tmParam;
  int cntSampled;
  const float *sampled;
  const size_t *posit;
  const short *pyramids;
  const float *origImage;
  size_t initFine;
  const float *gauss;
  float *lapl;
  const VvRangeGrid *grid;
  int nbDown;
  int piecesPerRow = 1;          // pieces a row is cut into for the workers
  std::atomic<int> nextRow{0};  // next piece to take
};

struct LevelWorker {
  LevelJob *job;
  float *scratch;
};

void *LevelWorkerBody(void *arg) {
  LevelWorker *wk = static_cast<LevelWorker *>(arg);
  LevelJob &jb = *wk->job;
  const int items = jb.hCur * jb.piecesPerRow;
  for (int k = jb.nextRow.fetch_add(1); k < items; k = jb.nextRow.fetch_add(1)) {
    const int j = k / jb.piecesPerRow, piece = k % jb.piecesPerRow;
    const int i0 = static_cast<int>(static_cast<int64_t>(jb.wCur) * piece / jb.piecesPerRow);
    const int i1 = static_cast<int>(static_cast<int64_t>(jb.wCur) * (piece + 1) / jb.piecesPerRow);
    vv_process_rows(jb.w, jb.h, jb.wCur, jb.hCur, jb.level, jb.tmParam, jb.cntSampled, jb.sampled, jb.posit,
                    jb.pyramids, jb.nbDown, wk->scratch, jb.origImage, jb.initFine, jb.gauss, jb.lapl, j, j + 1, jb.grid,
                    i0, i1);
  }
  return nullptr;
}

// The level stage of one level. Every coefficient depends only on the shared inputs, so the rows
// may be shared among workers, each with a scratch of its own, and the level comes out the same
// whatever their number. The scratch pyramids of the precalculation serve the first workers;
// further ones get smaller scratch while the level's footprints are small (at most one more
// pyramid in all). This thread is worker 0; rows a worker could not take are done here.
void ProcessLevel(LevelJob &job, RunBuffers &buf, uint64_t lenPyram, int nThreads) {
  // The direct coefficients cluster where the local mean leaves the sampled range (a bright
  // sky, deep shadows), so a coarse level's few rows hold very unequal work: with fewer than
  // sixteen rows per worker the rows are cut into pieces of at least eight pixels.
  if (job.hCur < 16 * nThreads) {
    int pieces = (16 * nThreads + job.hCur - 1) / job.hCur;
    if (pieces > job.wCur / 8) pieces = job.wCur / 8;
    job.piecesPerRow = pieces > 1 ? pieces : 1;
  }
  const int64_t items = static_cast<int64_t>(job.hCur) * job.piecesPerRow;
  int workers = nThreads < items ? nThreads : static_cast<int>(items);
  if (workers <= 1) {
    job.nbDown = nThreads;
    vv_process_rows(job.w, job.h, job.wCur, job.hCur, job.level, job.tmParam, job.cntSampled, job.sampled, job.posit,
                    job.pyramids, job.nbDown, buf.subPyram, job.origImage, job.initFine, job.gauss, job.lapl, 0,
                    job.hCur, job.grid);
    return;
  }
  const int big = 1 + buf.threadPyramids;
  uint64_t need = 0;
  if (workers > big) {
    // One further pyramid at most, taken once for the whole level loop.
    if (!buf.extra) {
      buf.extraLen = lenPyram;
      buf.extra = static_cast<float *>(buf.ownExtra.Alloc(lenPyram, sizeof(float)));
    }
    need = vv_window_scratch(job.w, job.h, job.level);
    uint64_t fit = (need && buf.extra) ? buf.extraLen / need : 0;
    if (fit > static_cast<uint64_t>(workers - big)) fit = static_cast<uint64_t>(workers - big);
    workers = big + static_cast<int>(fit);
  }
  job.nbDown = nThreads / workers > 1 ? nThreads / workers : 1;
  LevelWorker recs[kTmMaxThreads];
  pthread_t handles[kTmMaxThreads];
  int started = 0;
  for (int t = 1; t < workers; ++t) {
    recs[t].job = &job;
    recs[t].scratch = t < big ? buf.threadWork + static_cast<uint64_t>(t - 1) * lenPyram
                              : buf.extra + static_cast<uint64_t>(t - big) * need;
    if (tm_thread_start(&handles[t], nullptr, LevelWorkerBody, &recs[t]) != 0) break;
    ++started;
  }
  recs[0].job = &job;
  recs[0].scratch = buf.subPyram;
  LevelWorkerBody(&recs[0]);
  for (int t = 1; t <= started; ++t) pthread_join(handles[t], nullptr);
}

}  // namespace

extern "C" VL_EXPORT int vl_tm_optimizer(dim_param_struct dimParam, optim_param_struct optimParam,
                                         ProgressCallback callback, float *tmParam, unsigned char *localAdjustmentMap,
                                         int isAlreadyMapped, char *tmWork, unsigned char *inImage,
                                         size_t lenPreallocatedMemory, unsigned char *outImage) {
  const int w = dimParam.wImage, h = dimParam.hImage;
  if (!tmParam || !inImage || !outImage || w <= 0 || h <= 0 || dimParam.spp < 1) return -1;
  if (dimParam.bpsIn != 8 && dimParam.bpsIn != 16 && dimParam.bpsIn != 32) return -2;
  if (dimParam.bpsOut != 8 && dimParam.bpsOut != 16) return -2;
  if (static_cast<int64_t>(dimParam.rowOut) < static_cast<int64_t>(w) * dimParam.spp) return -1;
  if (dimParam.bpsIn != 32 && static_cast<int64_t>(dimParam.rowIn) < static_cast<int64_t>(w) * dimParam.spp) return -1;
  if (w < 2 || h < 2) return -5;  // the level weights need at least two levels

  const int nThreads = optimParam.readFromDisk ? 1 : tm_clamp_threads(optimParam.nbProc);
  optim_param_struct stageOptim = optimParam;
  stageOptim.nbProc = nThreads;

  // Reuse of a map kept by an earlier run: colour rendering only.
  if (isAlreadyMapped && tmWork)
    return co_final(dimParam, stageOptim, callback, 0.0f, tmParam, localAdjustmentMap, inImage,
                    reinterpret_cast<float *>(tmWork), outImage);

  const int is360 = vv_trunc_int(tmParam[15]);
  bool enableOptimisation = tmParam[10] >= 0.0f;
  const int rangMax = vv_rang_max(w, h);
  VvLevels lv;
  if (!vv_levels(w, h, rangMax, &lv)) return -1;
  const uint64_t lenImage = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
  const uint64_t lenPyram = lv.total;
  if (lenPyram > std::numeric_limits<size_t>::max() / 16) return -4;

  RunBuffers buf;
  // Scratch lent behind the output area, used only when it holds at least the level image.
  unsigned char *region = nullptr;
  uint64_t regionLen = 0;
  if (lenPreallocatedMemory > 0) {
    const uint64_t outBytes = OutputAreaBytes(dimParam);
    const uint64_t start = (outBytes + kRegionAlign - 1) / kRegionAlign * kRegionAlign;
    const uint64_t lost = start - outBytes;
    if (lenPreallocatedMemory > lost) {
      region = outImage + start;
      regionLen = lenPreallocatedMemory - lost;
      if (regionLen < 4 * lenImage) region = nullptr;
    }
  }
  uint64_t regionUsed = 0;
  auto fromRegion = [&](uint64_t elements) -> float * {
    if (!region || elements > (regionLen - regionUsed) / 4) return nullptr;
    float *p = reinterpret_cast<float *>(region + regionUsed);
    std::memset(p, 0, static_cast<size_t>(elements) * 4);
    regionUsed += elements * 4;
    return p;
  };
  auto take = [&](uint64_t elements, Scratch *own) -> float * {
    float *p = fromRegion(elements);
    if (!p) p = static_cast<float *>(own->Alloc(elements, sizeof(float)));
    return p;
  };

  buf.localLapl = take(lenImage, &buf.ownLocal);
  if (!buf.localLapl) return -4;
  // The caller's tmWork holds 4 * pyram_len2 bytes; an image whose exact pyramid is longer (a
  // few tiny sizes) gets its pyramid elsewhere and finds only the map in tmWork afterwards.
  if (tmWork && lenPyram <= pyram_len2(w, h)) {
    buf.inPyram = reinterpret_cast<float *>(tmWork);
    std::memset(buf.inPyram, 0, static_cast<size_t>(lenPyram) * 4);
  } else {
    buf.inPyram = take(lenPyram, &buf.ownPyram);
    if (!buf.inPyram) return -4;
  }
  buf.subPyram = take(lenPyram, &buf.ownSub);
  if (!buf.subPyram) return -4;

  float expLUT[256];
  exp_lut(expLUT, -8);
  if (enableOptimisation)
    tmParam[10] = tmParam[1] < 0.0f ? 4.0f : (tmParam[1] < 2.0f ? 2.0f : 0.0f);
  else
    tmParam[10] = -1.0f;
  float shareInit, sharePrecal, shareCore;
  if (!enableOptimisation) {
    shareInit = 0.03f;
    sharePrecal = 0.0f;
    shareCore = 0.8f;
  } else if (tmParam[2] > 0.0f) {
    shareInit = 0.05f;
    sharePrecal = 0.5f;
    shareCore = 0.3f;
  } else {
    shareInit = 0.05f;
    sharePrecal = 0.2f;
    shareCore = 0.4f;
  }

  // Acquisition; level 0 also goes to the start of the output buffer for the level stages.
  std::atomic<int> acq{h};
  InRowBands(h, nThreads, [&](int row0, int rows) {
    dim_param_struct band = dimParam;
    band.hImage = rows;
    const size_t inRow =
        dimParam.bpsIn == 32 ? 4 * static_cast<size_t>(w) : static_cast<size_t>(dimParam.rowIn) * (dimParam.bpsIn / 8);
    const int r = co_acquistion(band, expLUT, inImage + inRow * row0, buf.inPyram + static_cast<size_t>(w) * row0);
    if (r < 0) acq = r;  // only -4 can come back here; any band's is the run's
  });
  if (acq.load() < 0) return acq.load();
  float *origImage = reinterpret_cast<float *>(outImage);
  std::memcpy(origImage, buf.inPyram, static_cast<size_t>(lenImage) * 4);
  bool uniformInput = true;
  for (uint64_t p = 1; p < lenImage && uniformInput; ++p) uniformInput = origImage[p] == origImage[0];

  for (int r = 0; r < rangMax; ++r)
    vv_down(lv.w[r], lv.h[r], lv.w[r + 1], lv.h[r + 1], is360, lv.off[r], lv.off[r + 1], nThreads, buf.inPyram);

  float sampledIntensities[kVvMaxSampled] = {};
  size_t positSampledPyrams[kVvMaxSampled] = {};
  int cntSampled = 0;
  if (enableOptimisation) {
    cntSampled = vv_stats(rangMax, w, h, tmParam, buf.inPyram, sampledIntensities, nThreads);
    if (cntSampled > kVvMaxSampled) cntSampled = kVvMaxSampled;
    // Without sampled levels this run computes every coefficient directly; the settings keep
    // their interval control, so the next run tries the sampled pyramids again.
    if (cntSampled <= 0) {
      cntSampled = 0;
      enableOptimisation = false;
    }
  }
  float prog = shareInit;
  progress(callback, prog);

  // Block ranges of the image for the windows of the direct coefficients; without them (no
  // memory) every window is read.
  VvRangeGrid grid;
  bool haveGrid = vv_range_grid_first(origImage, w, h, nThreads, &grid);
  for (int l = 0; l < rangMax; ++l) {
    const int wF = lv.w[l], hF = lv.h[l];
    float *fine = buf.inPyram + lv.off[l];
    float maxAbs = LaplacianLevel(lv, l, is360, buf.inPyram, buf.localLapl, nThreads, -999999.0f);
    const size_t nF = static_cast<size_t>(wF) * static_cast<size_t>(hF);
    float sAdj, bAdj;
    vv_level_weights(l, rangMax, tmParam[2], &sAdj, &bAdj);
    tmParam[5] = sAdj;
    tmParam[7] = bAdj;
    if (l == 0 && enableOptimisation) {
      // The 16-bit scale of the sampled pyramids must hold the coefficients of every level: a
      // smooth image has its largest ones at coarse levels, and those would be clipped by a
      // scale taken from level 0 alone. (The work pyramid is free until the precalculation.)
      for (int k = 1; k < rangMax; ++k) maxAbs = LaplacianLevel(lv, k, is360, buf.inPyram, buf.subPyram, nThreads, maxAbs);
      tmParam[11] = maxAbs;
      buf.sampled =
          static_cast<int16_t *>(buf.ownSampled.Alloc(static_cast<uint64_t>(cntSampled) * lenPyram, sizeof(int16_t)));
      if (!buf.sampled) return -4;
      for (int k = 0; k < cntSampled; ++k) positSampledPyrams[k] = static_cast<size_t>(k * lenPyram);
      Precalculate(w, h, rangMax, tmParam, nThreads, cntSampled, sampledIntensities, lenPyram, buf, origImage, callback,
                   &prog, sharePrecal);
    }
    LevelJob job;
    job.w = w;
    job.h = h;
    job.wCur = wF;
    job.hCur = hF;
    job.level = l;
    job.tmParam = tmParam;
    job.cntSampled = cntSampled;
    job.sampled = sampledIntensities;
    job.posit = positSampledPyrams;
    job.pyramids = reinterpret_cast<const short *>(buf.sampled);
    job.origImage = origImage;
    job.initFine = lv.off[l];
    job.gauss = fine;
    job.lapl = buf.localLapl;
    job.grid = haveGrid ? &grid : nullptr;
    ProcessLevel(job, buf, lenPyram, nThreads);
    if (haveGrid && l + 1 < rangMax) haveGrid = vv_range_grid_next(&grid);
    prog += shareCore / rangMax;
    progress(callback, prog);
    std::memcpy(fine, buf.localLapl, nF * 4);
  }
  buf.ReleaseLevelWork();

  // Collapse, then back to linear luminance.
  for (int l = rangMax - 1; l >= 0; --l) {
    float *fine = buf.inPyram + lv.off[l];
    InRowBands(lv.h[l], nThreads, [&](int row0, int rows) {
      vv_up_rows(lv.w[l], lv.h[l], lv.w[l + 1], lv.h[l + 1], is360, buf.inPyram + lv.off[l + 1], fine, row0,
                 row0 + rows, true);
    });
  }
  // Every remapping of a uniform image is the identity, so the processed image is the input
  // itself; the collapse gives it back only up to rounding, which the scaling would stretch over
  // the whole output range. The flat input is taken as it is.
  if (uniformInput)
    for (uint64_t p = 0; p < lenImage; ++p) buf.inPyram[p] = origImage[0];
  float *mapped = buf.inPyram;
  InRowBands(h, nThreads, [&](int row0, int rows) {
    float *m = mapped + static_cast<size_t>(w) * row0;
    const size_t n = static_cast<size_t>(w) * rows;
    for (size_t p = 0; p < n; ++p) m[p] = static_cast<float>(std::exp(static_cast<double>(m[p])));
  });

  const int sc = vv_map_scaling(dimParam, tmParam, mapped, buf.localLapl, nThreads);
  if (sc < 0) return sc;
  if (tmWork) std::memcpy(tmWork, buf.localLapl, static_cast<size_t>(lenImage) * 4);

  return co_final(dimParam, stageOptim, callback, prog, tmParam, localAdjustmentMap, inImage, buf.localLapl, outImage);
}
