// Runs the command-line program once per bracketed set, one set after the other, from the main
// loop: the child's output is read through a watch on its pipe and the child through a child
// watch, so no thread ever waits for it and the window stays responsive.
#pragma once
#include "batchrun.h"

#include <glibmm/main.h>
#include <sigc++/signal.h>

#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace Vantelo {

class BatchProcessor : public std::enable_shared_from_this<BatchProcessor> {
public:
  // What the processor tells its window. Both run on the main loop.
  struct Sink {
    std::function<void(const std::string &)> log;  // append valid UTF-8 text to the log
    std::function<void(double)> progress;          // fraction of the run done, 0..1
  };

  // setsNum runs of the child with setSize files each, taken from files in order; command is the
  // argument vector common to all sets; steps the log lines one set counts; workingFolder the
  // child's current folder (the destination).
  static std::shared_ptr<BatchProcessor> Create(int setsNum, int setSize,
                                                std::vector<std::string> command,
                                                std::vector<std::string> files, int steps,
                                                std::string workingFolder, Sink sink);
  ~BatchProcessor();

  BatchProcessor(const BatchProcessor &) = delete;
  BatchProcessor &operator=(const BatchProcessor &) = delete;

  // Starts the first set. Once only.
  void Start();
  // Ends the run: no further set; the running child gets SIGTERM and, if it is still there
  // after StopGrace, SIGKILL. The run's end (sig_done) comes once the child has been reaped.
  void Stop();
  // Keeps resource (the run's temporary settings files) until the run has ended.
  void Attach(std::shared_ptr<void> resource) { attached.push_back(std::move(resource)); }
  // Forgets the window: no more log lines or progress reach it. The processor keeps itself
  // alive until its child has been reaped, so a window may drop it right after Stop().
  void Detach();

  bool Running() const { return running; }
  bool Cancelled() const { return stopRequested; }
  // False when a set failed to start or ended with a non-zero status or a signal.
  bool AllSetsSucceeded() const { return allOk; }
  int SetsDone() const { return setsDone; }
  pid_t ChildPid() const { return child; }

  // Emitted on the main loop (from an idle callback) when the run has ended; the processor may
  // be released by its handlers.
  sigc::signal<void()> sig_done;

  // Live processors (running or waiting for a stopped child).
  static int LiveCount();
  // Stops every live processor and runs the default main context until their children have
  // been reaped: called when the program ends, so that no child outlives it.
  static void StopAllAndWait();

  static constexpr unsigned StopGraceMs = 3000;

private:
  static void EndChildrenAtExit();

public:

private:
  BatchProcessor() = default;
  void StartSet();
  bool OnOutput(Glib::IOCondition condition);
  void OnChildExit(GPid pid, int status);
  void DrainLines();
  void EndOfStream();
  void MaybeFinishSet();
  void FinishRun();
  void Log(const std::string &text);
  void Progress(double fraction);

  int totalNumberOfSets = 0;
  int bracketSize = 0;
  std::vector<std::string> command;
  std::vector<std::string> fileNames;
  std::string workingFolder;
  std::vector<std::string> environment;
  Sink sink;

  int steps = 0;
  int doneSteps = 0;
  int totalSteps = 0;
  int setSteps = 0;  // lines counted for the current set
  int setIndex = 0;
  int setsDone = 0;
  std::string firstFile;  // display name of the current set's first file

  pid_t child = 0;
  int outFd = -1;
  bool streamOpen = false;
  bool childRunning = false;
  int childStatus = 0;
  LineAssembler assembler;
  sigc::connection ioWatch, childWatch, killTimer;

  bool started = false;
  bool running = false;
  bool stopRequested = false;
  bool allOk = true;
  std::vector<std::shared_ptr<void>> attached;
  std::shared_ptr<BatchProcessor> self;  // held while a child or the done emission is pending
};

}  // namespace Vantelo
