// The results of a run are finished, encoded and written several at once, while the run goes
// on with the next method. What a photographer sees stays as it would be one after another:
// every message (the run's own and the saves') comes out in the order of the calls, and the
// results take their free names in that order.
#pragma once
#include "finish.h"
#include "pixelbuffer.h"

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// printf onto stream (stdout or stderr): into the messages of the save that is running on this
// thread, else behind the messages of the saves still running, else at once (stdout flushed).
void Say(FILE *stream, const char *format, ...) __attribute__((format(printf, 2, 3)));

class ResultSaver {
 public:
  // Up to jobs saves at once besides the run (1 or less: every save runs when asked, on the
  // caller's thread). While it lives, Say queues behind its saves.
  explicit ResultSaver(int jobs);
  ~ResultSaver();
  ResultSaver(const ResultSaver &) = delete;
  ResultSaver &operator=(const ResultSaver &) = delete;

  // Finishes and saves image as finishAndSaveResultImage does; the image is copied when the save
  // runs on a thread of its own, so the caller may reuse its buffer at once. after(result), run
  // in order once the save's messages are out, gives text printed behind them. A request that
  // blends with the run's sources waits for the other saves and runs at once: the run may change
  // the sources afterwards.
  void Save(const SaveRequest &q, const unsigned char *image, std::function<std::string(int)> after = {});
  // Waits for every save and prints what is left.
  void Finish();
  // Whether every save wrote its file.
  bool AllWritten();
  // Whether a save on a thread of its own ran out of memory (one on the caller's thread throws).
  bool OutOfMemory();

 private:
  struct Slot {
    std::vector<std::pair<FILE *, std::string>> text;
    bool done = false;
    int result = 0;
    std::function<std::string(int)> after;
  };
  void Queue(FILE *stream, std::string text);
  void FlushLocked();
  void RunJob(std::shared_ptr<Slot> slot, SaveRequest q, PixelBuffer image, uint64_t ticket);
  friend void Say(FILE *, const char *, ...);

  int jobs_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<std::shared_ptr<Slot>> queue_;
  std::vector<std::thread> threads_;
  int running_ = 0;
  uint64_t tickets_ = 0, published_ = 0;  // saves take their names in ticket order
  bool allWritten_ = true, outOfMemory_ = false;
};
