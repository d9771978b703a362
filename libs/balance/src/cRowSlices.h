// Row work spread over the caller's threads through the core library's DivideWork.
//
// The body runs once per slice, each slice on its own joinable thread (or all on the calling
// thread for one thread), and every thread is joined before ForEachSlice returns. The body is
// called as pBody(slice, start, end) with slice in 0 .. 31, so per-slice results can live in
// arrays of kMaxSlices entries and be combined afterwards in slice order. The body must not throw:
// it may run on a thread of its own, where an escaping exception would end the process.
#pragma once

#include <cstdint>

#include "vantelo-core.h"

namespace TmEngine {

const int kMaxSlices = 32;

// A thread count kept within 1 .. 32.
inline int ClampThreads(int pThreads) {
  if (pThreads < 1) return 1;
  return pThreads > kMaxSlices ? kMaxSlices : pThreads;
}

template <typename Body>
void ForEachSlice(int pStart, int pEnd, int pThreads, Body& pBody) {
  struct sRecord {
    int32_t fSlice, fOwnThread, fStart, fEnd;
    Body* fBody;
  };
  sRecord rec = {0, 0, 0, 0, &pBody};
  DivideWork(
      pStart, pEnd, ClampThreads(pThreads),
      [](void* pRecord) -> void* {
        const sRecord* r = static_cast<const sRecord*>(pRecord);
        (*r->fBody)(r->fSlice, r->fStart, r->fEnd);
        return nullptr;
      },
      &rec, sizeof rec);
}

}  // namespace TmEngine
