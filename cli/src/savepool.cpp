/*
 * Runs saves on worker threads while their messages and file names keep the order of the calls.
 * Each threaded save gets a slot in a queue, which collects its messages, and a ticket, which
 * fixes its turn to publish. A worker marks its slot done, and finished slots are then printed
 * from the front of the queue only. Say sends a line to the current save's slot, to the queue or
 * straight to the stream. Where both locks are needed, gActiveLock is taken before lock_.
 */
#include "savepool.h"

#include "processingmethod.h"

#include <omp.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <new>
#include <system_error>

namespace {

// The messages of the save running on this thread, when it runs on a thread of its own.
thread_local std::vector<std::pair<FILE *, std::string>> *tSaveText = nullptr;
// The saver of the run, while one lives.
std::mutex gActiveLock;
ResultSaver *gActive = nullptr;

void WriteOut(FILE *stream, const std::string &text) {
  if (stream == stderr) std::fflush(stdout);  // as the lines came before it
  std::fputs(text.c_str(), stream);
  std::fflush(stream);
}

// The bytes finishAndSaveResultImage reads of the image it is given.
size_t ImageBytes(const SaveRequest &q) {
  // With is16to8 set, the source samples are counted as 16 bits whatever cell 3 says. Cells 4000,
  // 3000 and 3 then give 4000 * 3000 * 3 * 2 = 72,000,000 bytes. A negative cell counts as 0.
  const int bps = q.is16to8 ? 16 : q.inSaveInfos[3];
  return size_t(std::max(q.inSaveInfos[0], 0)) * size_t(std::max(q.inSaveInfos[1], 0)) *
         size_t(std::max(q.inSaveInfos[2], 0)) * size_t(std::max(bps, 0) / 8);
}

bool BlendsWithSources(const SaveRequest &q) {
  return q.srcImgs && q.numSrcImgs >= 1 && q.tmParam && q.tmParam[51] > 0.0f;
}

}  // namespace

void Say(FILE *stream, const char *format, ...) {
  char small[512];
  va_list args;
  va_start(args, format);
  va_list again;
  // The first vsnprintf uses up args, so a second pass needs its own copy.
  va_copy(again, args);
  const int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  std::string text;
  // n excludes the terminator: 511 characters still fit in small, 512 take the second pass. A
  // negative n leaves text empty.
  if (n >= 0 && size_t(n) < sizeof small) {
    text.assign(small, size_t(n));
  } else if (n >= 0) {
    text.resize(size_t(n) + 1);
    std::vsnprintf(&text[0], text.size(), format, again);
    text.resize(size_t(n));
  }
  va_end(again);
  // No lock is needed: the slot's text belongs to this thread until RunJob sets done under lock_.
  if (tSaveText) {
    tSaveText->emplace_back(stream, std::move(text));
    return;
  }
  // Held across Queue, so the destructor cannot clear gActive and let the saver go in between.
  std::lock_guard<std::mutex> hold(gActiveLock);
  if (gActive) gActive->Queue(stream, std::move(text));
  else WriteOut(stream, text);
}

ResultSaver::ResultSaver(int jobs) : jobs_(std::max(1, std::min(jobs, 32))) {
  std::lock_guard<std::mutex> hold(gActiveLock);
  gActive = this;
}

ResultSaver::~ResultSaver() {
  // Comes before gActive is cleared, so lines said by other threads meanwhile still queue behind
  // the remaining saves.
  Finish();
  std::lock_guard<std::mutex> hold(gActiveLock);
  if (gActive == this) gActive = nullptr;
}

// Called with gActiveLock held (from Say).
void ResultSaver::Queue(FILE *stream, std::string text) {
  std::lock_guard<std::mutex> hold(lock_);
  // An empty queue means that no earlier message is waiting. Otherwise the line becomes a slot
  // that is already done and waits its turn behind the saves.
  if (queue_.empty()) {
    WriteOut(stream, text);
    return;
  }
  auto slot = std::make_shared<Slot>();
  slot->text.emplace_back(stream, std::move(text));
  slot->done = true;
  queue_.push_back(std::move(slot));
}

// The caller holds gActiveLock and lock_. Printing stops at the first unfinished slot: with save A
// running, a line B and a finished save C behind it, nothing comes out until A is done, then all
// three do. The after function runs under both locks, so it must return its text and not call Say
// or this saver.
void ResultSaver::FlushLocked() {
  while (!queue_.empty() && queue_.front()->done) {
    Slot &s = *queue_.front();
    for (const auto &t : s.text) WriteOut(t.first, t.second);
    if (s.after) {
      const std::string more = s.after(s.result);
      if (!more.empty()) WriteOut(stdout, more);
    }
    queue_.pop_front();
  }
}

void ResultSaver::RunJob(std::shared_ptr<Slot> slot, SaveRequest q, PixelBuffer image, uint64_t ticket) {
  // The run's thread count reaches the library steps that take none of their own.
  omp_set_num_threads(std::max(1, std::min(q.nbProc, 32)));
  tSaveText = &slot->text;
  bool turnTaken = false;
  auto takeTurn = [&]() {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [&]() { return published_ == ticket; });
    turnTaken = true;
  };
  q.beforePublish = takeTurn;
  int res;
  bool noMemory = false;
  try {
    res = finishAndSaveResultImage(q, image.data());
  } catch (const std::bad_alloc &) {
    res = -4;  // the run ends with it, as when the save ran on the run's thread
    noMemory = true;
  }
  // Cleared before the flush and before returning, since RunJob may run on the caller's thread,
  // whose later messages belong in the queue.
  tSaveText = nullptr;
  PixelBuffer().swap(image);  // the copy goes with its save
  // A save that ended without calling beforePublish still waits for its turn. If ticket 2 failed
  // early and raised published_ from 0 to 1, ticket 1 would publish before ticket 0.
  if (!turnTaken) takeTurn();
  std::lock_guard<std::mutex> active(gActiveLock);  // always before lock_
  std::lock_guard<std::mutex> hold(lock_);
  ++published_;
  slot->result = res;
  slot->done = true;
  if (res <= 0) allWritten_ = false;
  if (noMemory) outOfMemory_ = true;
  --running_;
  FlushLocked();
  // Workers waiting for their ticket and a Save waiting for a free place share this condition, so
  // all are woken.
  changed_.notify_all();
}

void ResultSaver::Save(const SaveRequest &q, const unsigned char *image, std::function<std::string(int)> after) {
  const bool atOnce = jobs_ <= 1 || BlendsWithSources(q);
  if (atOnce) {
    // Earlier saves must be finished and printed first, because this one writes its messages and
    // takes its name without a ticket.
    Finish();
    const int res = finishAndSaveResultImage(q, const_cast<unsigned char *>(image));
    if (res <= 0) {
      std::lock_guard<std::mutex> hold(lock_);
      allWritten_ = false;
    }
    if (after) {
      const std::string more = after(res);
      if (!more.empty()) Say(stdout, "%s", more.c_str());
    }
    return;
  }
  auto slot = std::make_shared<Slot>();
  slot->after = std::move(after);
  PixelBuffer copy;
  uint64_t ticket;
  {
    std::unique_lock<std::mutex> hold(lock_);
    // Also bounds the memory in use, as the image is copied only after a place is free: with 3
    // jobs, a fourth Save waits here.
    changed_.wait(hold, [&]() { return running_ < jobs_; });
    ticket = tickets_++;
    ++running_;
  }
  // The request's borrowed cells may change while the save runs: it keeps its own copies.
  struct Owned {
    int infos[16];
    int exif[60], gps[24];
    std::vector<unsigned char> iptc;
    std::vector<float> params;
  };
  auto owned = std::make_shared<Owned>();
  std::memcpy(owned->infos, q.inSaveInfos, sizeof owned->infos);
  SaveRequest mine = q;
  mine.inSaveInfos = owned->infos;
  if (q.savedExif) {
    // The copies have fixed sizes, so a non-null savedExif must hold 60 ints and gpsBuf 24;
    // inSaveInfos must hold 16 and is not optional.
    std::memcpy(owned->exif, q.savedExif, sizeof owned->exif);
    mine.savedExif = owned->exif;
  }
  if (q.gpsBuf) {
    std::memcpy(owned->gps, q.gpsBuf, sizeof owned->gps);
    mine.gpsBuf = owned->gps;
  }
  if (q.iptcBuf && q.iptcLen > 0) {
    owned->iptc.assign(q.iptcBuf, q.iptcBuf + q.iptcLen);
    mine.iptcBuf = owned->iptc.data();
  }
  if (q.tmParam) {
    owned->params.assign(q.tmParam, q.tmParam + kMethodParamCount);
    mine.tmParam = owned->params.data();
  }
  mine.srcImgs = nullptr;  // not blended (above)
  mine.numSrcImgs = 0;
  try {
    SizeForOverwrite(copy, ImageBytes(q));
    std::memcpy(copy.data(), image, copy.size());
    std::lock_guard<std::mutex> active(gActiveLock);
    std::lock_guard<std::mutex> hold(lock_);
    // Queued before the thread starts, so lines the run says next fall in behind this save.
    queue_.push_back(slot);
  } catch (...) {
    std::lock_guard<std::mutex> hold(lock_);
    // Gives back the place and the ticket. A ticket that is never published would leave the later
    // ones waiting forever.
    --running_;
    --tickets_;  // only this thread hands tickets out: none later was given
    throw;
  }
  // Held by shared pointer so that the pixels are still here for the fallback below when no thread
  // can be started.
  auto img = std::make_shared<PixelBuffer>(std::move(copy));
  try {
    // owned is captured only to keep alive the cells that mine points into.
    threads_.emplace_back([this, slot, mine, owned, ticket, img]() { RunJob(slot, mine, std::move(*img), ticket); });
  } catch (const std::system_error &) {
    RunJob(slot, mine, std::move(*img), ticket);  // no thread: the save runs here
  }
}

void ResultSaver::Finish() {
  // Joined without a lock, since each worker takes both locks to end. threads_ itself has no lock,
  // so Save and Finish belong on one thread.
  for (std::thread &t : threads_) t.join();
  threads_.clear();
  std::lock_guard<std::mutex> active(gActiveLock);
  std::lock_guard<std::mutex> hold(lock_);
  FlushLocked();
}

bool ResultSaver::AllWritten() {
  std::lock_guard<std::mutex> hold(lock_);
  return allWritten_;
}

bool ResultSaver::OutOfMemory() {
  std::lock_guard<std::mutex> hold(lock_);
  return outOfMemory_;
}
