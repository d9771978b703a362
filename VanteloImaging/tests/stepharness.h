// Headless driver for the processing steps: bracketed-set fixtures rendered once per test
// program into a private scratch folder, a recording progress notifier, and runs of a step
// through Start() on a Glib main loop or through StartSync() on a second thread. No display is
// needed: the worker's wake-ups go through the default main context.
#pragma once
#include "VanteloImaging/progressnotifier.h"
#include "VanteloMisc/workerthread.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace stepharness {

// Glib, the settings store (memory back end, the build's schema) and the texts. Called by the
// harness's own environment before any test; safe to call again.
void InitEnvironment();

// ---------------------------------------------------------------------------------------------
// Fixtures. Three exposures at -2, 0 and +2 EV of one real HDR scene, rendered by the shared
// make-bench-set tool: 8-bit JPEG or 16-bit TIFF, 320 x 213 (stride multiple of 4) or 317 x 211
// (odd width, padded display rows). Files are made on first use and removed at exit.

enum class Variant {
  Exif,             // exposure time 1/240, 1/60, 1/15 s, f/8, ISO 100, make "Bench"
  NoExif,           // the same pixels, every removable tag stripped
  FirstNoExposure,  // exposure time, f-number and ISO removed from the first photo only
  Grey,             // one sample per pixel, EXIF as Exif
  MovedSquare,      // a grey square (linear 0.2) at a different place in each shot, EXIF as Exif
  Shifted,          // the second shot moved right/down by ShiftX, ShiftY, the third by twice that
};

constexpr int ShiftX = 6, ShiftY = 4;
// Where the square of MovedSquare lies in shot i (0..2): top-left corner, side length.
struct Square {
  int x, y, side;
};
Square SquareOf(int shot);
// The linear value the square was drawn with (before exposure).
constexpr double SquareLinear = 0.2;
// The exposure steps of every fixture set, in stops, in file order.
const std::vector<int> &SetEvs();

// The three files of a set, darkest first. bits 8: JPEG, 16: TIFF. width 320 or 317.
std::vector<std::string> BracketSet(int bits, int width, Variant v = Variant::Exif);
// Height that goes with a fixture width (213 for 320, 211 for 317).
int FixtureHeight(int width);
// The scene the sets were rendered from, at the set's size, linear RGB floats interleaved
// (clipped at 1 as the renderer saw it; the -2 EV shot is this x 0.25, the +2 EV shot x 4).
const std::vector<float> &ReferenceScene(int width);
// The private scratch folder of this test program (made on first use, removed at exit).
const std::string &ScratchFolder();
// The real bracketed set without EXIF and with moving water (absent data: empty list).
std::vector<std::string> SeaRockSet();

// ---------------------------------------------------------------------------------------------
// Progress.

// Records every progress record it gets, in order, from any thread. onRecord (optional) runs
// on the reporting thread after the record was stored, e.g. to ask a step to stop.
class RecordingNotifier : public VanteloImaging::ProgressNotifier {
public:
  void SetProgress(const VanteloImaging::ProgressInfo &info) override;
  std::vector<VanteloImaging::ProgressInfo> Records() const;
  // The non-empty messages in order, each repetition of the last one left out.
  std::vector<std::string> Messages() const;
  void Clear();
  std::function<void(const VanteloImaging::ProgressInfo &)> onRecord;

private:
  mutable std::mutex lock;
  std::vector<VanteloImaging::ProgressInfo> records;
};

// Every record's fraction lies in 0..1 and its counts are not negative.
::testing::AssertionResult FractionsInRange(const std::vector<VanteloImaging::ProgressInfo> &r);

// ---------------------------------------------------------------------------------------------
// Runs.

struct RunResult {
  bool delivered = false;  // the done notification arrived (Start) / StartSync returned or threw
  bool failed = false;     // a failure left the run
  bool cancelled = false;  // Cancelled() after the run
  std::string message;     // the failure's text
  double seconds = 0;
};

// Start() on the default main context, run by a Glib::MainLoop until sig_done (or the tests' long
// limit of testwait.h,
// when delivered is false). whileRunning, if given, is called on the main loop right after
// Start() returned.
RunResult RunOnLoop(VanteloMisc::WorkerThread &step, const std::function<void()> &whileRunning = {});

// Runs body (the step's StartSync) on a second thread and waits for it; an exception that
// leaves body is caught there and reported as failed with its what().
RunResult RunOnThread(const std::function<void()> &body, const std::function<bool()> &cancelled = {});

template <class Step> RunResult RunSync(Step &step) {
  return RunOnThread([&step] { step.StartSync(); }, [&step] { return step.Cancelled(); });
}

// The two ways a step is driven, for parameterised tests.
enum class Drive { Loop, Thread };
inline const char *DriveName(Drive d) { return d == Drive::Loop ? "Loop" : "Thread"; }
template <class Step> RunResult RunStep(Step &step, Drive d) {
  return d == Drive::Loop ? RunOnLoop(step) : RunSync(step);
}

// ---------------------------------------------------------------------------------------------
// Pixels.

// Value of sample c (0 red, 1 green, 2 blue) of pixel (x, y) of a row-planar RGBE image.
double RgbeSample(const std::vector<uint8_t> &rgbe, int width, int x, int y, int c);
// (54 R + 183 G + 19 B) / 256 of a row-planar RGBE pixel.
double RgbeLuminance(const std::vector<uint8_t> &rgbe, int width, int x, int y);
// The same weighting of the reference scene.
double SceneLuminance(const std::vector<float> &scene, int width, int x, int y);
// The sRGB encoding of a linear value in 0..1 (what the fixture renderer applies).
double SrgbEncode(double linear);

}  // namespace stepharness
