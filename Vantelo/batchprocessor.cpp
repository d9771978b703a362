#include "batchprocessor.h"

#include <glib.h>
#include <glibmm/convert.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>

namespace Vantelo {

namespace {

// Every processor from Create() until its run has ended and been announced.
std::set<BatchProcessor *> &Live() {
  static std::set<BatchProcessor *> live;
  return live;
}

std::string BaseName(const std::string &path) {
  std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// The last resort when the program ends without StopAllAndWait: no child outlives the GUI.
void BatchProcessor::EndChildrenAtExit() {
  std::vector<pid_t> children;
  for (BatchProcessor *p : Live())
    if (p->childRunning && p->child > 0)
      children.push_back(p->child);
  for (pid_t c : children)
    kill(c, SIGTERM);
  for (unsigned waited = 0; !children.empty() && waited < StopGraceMs; waited += 20) {
    children.erase(std::remove_if(children.begin(), children.end(),
                                  [](pid_t c) {
                                    int status;
                                    return waitpid(c, &status, WNOHANG) != 0;
                                  }),
                   children.end());
    if (!children.empty())
      usleep(20000);
  }
  for (pid_t c : children) {
    int status;
    kill(c, SIGKILL);
    waitpid(c, &status, 0);
  }
}

std::shared_ptr<BatchProcessor> BatchProcessor::Create(int setsNum, int setSize,
                                                       std::vector<std::string> command,
                                                       std::vector<std::string> files, int steps,
                                                       std::string workingFolder, Sink sink) {
  // The list first: it must outlive the exit handler, which runs before it is destroyed.
  Live();
  static const bool atExit = std::atexit(&BatchProcessor::EndChildrenAtExit) == 0;
  (void)atExit;
  std::shared_ptr<BatchProcessor> p(new BatchProcessor());
  p->totalNumberOfSets = std::max(0, setsNum);
  p->bracketSize = std::max(0, setSize);
  p->command = std::move(command);
  p->fileNames = std::move(files);
  p->steps = std::max(0, steps);
  p->totalSteps = p->totalNumberOfSets * p->steps;
  p->workingFolder = std::move(workingFolder);
  p->sink = std::move(sink);
  // The child sees nothing of the GUI's environment but where its libraries are.
  if (const char *ld = std::getenv("LD_LIBRARY_PATH"))
    p->environment.push_back(std::string("LD_LIBRARY_PATH=") + ld);
  Live().insert(p.get());
  return p;
}

BatchProcessor::~BatchProcessor() {
  ioWatch.disconnect();
  childWatch.disconnect();
  killTimer.disconnect();
  if (outFd >= 0)
    close(outFd);
  // Only reached with a child still there when the main loop is gone (self keeps a processor
  // alive otherwise): end it here rather than leave it behind.
  if (childRunning && child > 0) {
    kill(child, SIGTERM);
    int status;
    for (unsigned waited = 0; waited < StopGraceMs; waited += 20) {
      if (waitpid(child, &status, WNOHANG) != 0)
        goto reaped;
      usleep(20000);
    }
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  reaped:
    g_spawn_close_pid(child);
  }
  Live().erase(this);
}

void BatchProcessor::Start() {
  if (started)
    return;
  started = true;
  running = true;
  self = shared_from_this();
  Progress(0.0);
  setIndex = 0;
  StartSet();
}

void BatchProcessor::StartSet() {
  if (stopRequested || setIndex >= totalNumberOfSets) {
    FinishRun();
    return;
  }
  std::size_t from = static_cast<std::size_t>(bracketSize) * setIndex;
  std::size_t to = std::min(fileNames.size(), from + bracketSize);
  std::vector<std::string> setFiles(fileNames.begin() + std::min(from, fileNames.size()),
                                    fileNames.begin() + to);
  const int setNumber = setIndex + 1;
  firstFile = setFiles.empty() ? "" : Glib::filename_display_name(BaseName(setFiles.front()));
  setSteps = 0;

  std::vector<std::string> args = SetArguments(command, setNumber, setFiles);
  std::vector<char *> argv;
  for (std::string &a : args)
    argv.push_back(&a[0]);
  argv.push_back(nullptr);
  std::vector<char *> envp;
  for (std::string &e : environment)
    envp.push_back(&e[0]);
  envp.push_back(nullptr);

  // Descriptors above 2 are closed in the child; the program is run by its path, never through
  // a shell or the search path; standard input and error are the GUI's.
  GError *error = nullptr;
  GPid pid = 0;
  int out = -1;
  gboolean ok = g_spawn_async_with_pipes(
      workingFolder.empty() ? nullptr : workingFolder.c_str(), argv.data(), envp.data(),
      static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_CHILD_INHERITS_STDIN |
                               G_SPAWN_CLOEXEC_PIPES),
      nullptr, nullptr, &pid, nullptr, &out, nullptr, &error);
  if (!ok) {
    std::string why = error ? error->message : "unknown error";
    if (error)
      g_error_free(error);
    allOk = false;
    Log("Set " + std::to_string(setNumber) + " (" + firstFile + ") could not be started: " +
        LogText(why) + "\n---------\n");
    // Every set would fail the same way: the run ends here.
    FinishRun();
    return;
  }
  child = pid;
  childRunning = true;
  outFd = out;
  streamOpen = true;
  fcntl(outFd, F_SETFL, fcntl(outFd, F_GETFL) | O_NONBLOCK);
  ioWatch = Glib::signal_io().connect(sigc::mem_fun(*this, &BatchProcessor::OnOutput), outFd,
                                      Glib::IO_IN | Glib::IO_HUP | Glib::IO_ERR);
  childWatch = Glib::signal_child_watch().connect(
      sigc::mem_fun(*this, &BatchProcessor::OnChildExit), pid);
}

bool BatchProcessor::OnOutput(Glib::IOCondition) {
  ReadState state = ReadAvailable(outFd, assembler);
  if (state == ReadState::More) {
    DrainLines();
    return true;
  }
  // End of the stream (or a broken pipe): the last unterminated line still counts.
  assembler.Finish();
  DrainLines();
  EndOfStream();
  return false;
}

void BatchProcessor::DrainLines() {
  std::string line;
  while (assembler.Next(line)) {
    std::string message = BatchLineMessage(line, bracketSize, firstFile);
    if (message.empty())
      continue;
    Log(message);
    if (setSteps < steps) {
      ++setSteps;
      ++doneSteps;
      Progress(totalSteps > 0 ? static_cast<double>(doneSteps) / totalSteps : 1.0);
    }
  }
}

void BatchProcessor::EndOfStream() {
  streamOpen = false;
  if (outFd >= 0) {
    close(outFd);
    outFd = -1;
  }
  MaybeFinishSet();
}

void BatchProcessor::OnChildExit(GPid pid, int status) {
  g_spawn_close_pid(pid);
  childRunning = false;
  childStatus = status;
  killTimer.disconnect();
  // The child is gone; whatever it wrote is in the pipe now. If something it started keeps the
  // pipe open, the stream still ends when that goes.
  MaybeFinishSet();
}

void BatchProcessor::MaybeFinishSet() {
  if (streamOpen || childRunning)
    return;
  ioWatch.disconnect();
  childWatch.disconnect();
  killTimer.disconnect();
  const int setNumber = setIndex + 1;
  std::string end = SetEndMessage(setNumber, firstFile, childStatus);
  if (!end.empty())
    allOk = false;
  Log(end + "---------\n");
  child = 0;
  ++setsDone;
  ++setIndex;
  doneSteps = setsDone * steps;
  Progress(totalSteps > 0 ? std::min(1.0, static_cast<double>(doneSteps) / totalSteps) : 1.0);
  StartSet();
}

void BatchProcessor::Stop() {
  if (stopRequested)
    return;
  stopRequested = true;
  if (!childRunning || child <= 0)
    return;
  kill(child, SIGTERM);
  std::weak_ptr<BatchProcessor> weak = self;
  killTimer = Glib::signal_timeout().connect(
      [weak]() {
        if (auto p = weak.lock())
          if (p->childRunning && p->child > 0)
            kill(p->child, SIGKILL);
        return false;
      },
      StopGraceMs);
}

void BatchProcessor::Detach() {
  sink = Sink();
}

void BatchProcessor::FinishRun() {
  running = false;
  attached.clear();
  // Announced from an idle callback: the handlers may release this processor.
  std::shared_ptr<BatchProcessor> keep = std::move(self);
  if (!keep)
    return;
  Glib::signal_idle().connect_once([keep]() {
    Live().erase(keep.get());
    keep->sig_done.emit();
  });
}

void BatchProcessor::Log(const std::string &text) {
  if (sink.log && !text.empty())
    sink.log(text);
}

void BatchProcessor::Progress(double fraction) {
  if (sink.progress)
    sink.progress(std::min(1.0, std::max(0.0, fraction)));
}

int BatchProcessor::LiveCount() {
  return static_cast<int>(Live().size());
}

void BatchProcessor::StopAllAndWait() {
  std::vector<BatchProcessor *> all(Live().begin(), Live().end());
  for (BatchProcessor *p : all)
    p->Stop();
  auto context = Glib::MainContext::get_default();
  // Only processors with a run going on come back through the main loop.
  auto pending = [] {
    for (BatchProcessor *p : Live())
      if (p->running || p->childRunning)
        return true;
    return false;
  };
  while (pending())
    context->iteration(true);
  // Let the idle announcements run.
  while (context->iteration(false)) {
  }
}

}  // namespace Vantelo
