/*
 * Fixture photos are made by running outside command-line tools into a scratch folder, and
 * processing steps are then run on a main loop or a second thread. BracketSet is the way in: on
 * first use of a variant and width it calls MakeVariant, which renders from the scene or edits a
 * copy of the Exif set, obtained through BracketSet again. A tool that fails raises an exception
 * through Require, so a set is recorded as made only once it is complete. The run helpers turn
 * completion, failure and cancellation into a RunResult, and the pixel helpers at the end decode
 * values for comparison.
 */
#include "stepharness.h"

#include "VanteloMisc/appproperties.h"
#include "VanteloMisc/localtext.h"

#include "testdata.h"

#include <glibmm/init.h>
#include <glibmm/main.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "testwait.h"
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>

namespace fs = std::filesystem;

namespace stepharness {

namespace {

const char *const SceneFile = "hdr/polyhaven/venice_sunset_1k.hdr";
std::string BenchToolPath() {
  // An empty variable counts as unset, so the tool beside the test data is used.
  const char *env = std::getenv("VANTELO_MAKE_BENCH_SET");
  // The shared tools lie beside the shared data.
  return env && *env ? env : vantelo_test::DataPath("../tools/make-bench-set");
}

// Runs a program with its argument vector (no shell); stdout to outFile when given, else
// discarded. True on exit status 0.
bool RunTool(const std::vector<std::string> &argv, const std::string &outFile = "") {
  // The pointers refer to the strings in argv, which must stay alive and unchanged until the child
  // has called execvp.
  std::vector<char *> args;
  for (const auto &a : argv)
    args.push_back(const_cast<char *>(a.c_str()));
  // execvp finds the end of the arguments by this null pointer.
  args.push_back(nullptr);
  // The child must not write out what the parent has buffered.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0)
    return false;
  // The child leaves through _exit in every failure path, so the exit handlers inherited from the
  // test program do not run a second time. Both codes are nonzero, which the parent reports as
  // false.
  if (pid == 0) {
    const char *out = outFile.empty() ? "/dev/null" : outFile.c_str();
    if (!freopen(out, "w", stdout) || !freopen("/dev/null", "w", stderr))
      _exit(126);
    // Returns only on failure. A name without a slash, such as convert, is searched for in PATH.
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  // A signal may interrupt the wait; giving up then would leave the child unreaped and its output
  // perhaps half written.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR)
      return false;
  }
  // A tool killed by a signal has no exit status and counts as failed.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void Require(bool ok, const std::string &what) {
  if (!ok)
    throw std::runtime_error("fixture: " + what);
}

std::string Size(int width) { return std::to_string(width) + "x" + std::to_string(FixtureHeight(width)); }

// The scene cropped to the set's size as Radiance file, optionally edited per shot.
std::string ShotSource(int width, const std::string &name, const std::vector<std::string> &edit) {
  const std::string out = ScratchFolder() + "/" + name + ".hdr";
  // The caret makes the resized image cover the whole box; -extent then cuts the overhang evenly
  // around the centre, so the size is exact and the proportions are kept.
  std::vector<std::string> argv = {"convert", vantelo_test::DataPath(SceneFile), "-resize",
                                   Size(width) + "^", "-gravity", "center", "-extent", Size(width)};
  // Edits follow the crop, so their coordinates are pixels of the finished fixture.
  argv.insert(argv.end(), edit.begin(), edit.end());
  argv.push_back(out);
  Require(RunTool(argv), "convert " + out);
  return out;
}

// make-bench-set of source at the set's size for the given steps, files moved to
// folder/expNN.{jpg,tif} starting at number first.
void Render(const std::string &source, int width, const std::vector<int> &evs,
            const std::string &folder, int first) {
  // The number in the name keeps renders of different shots into one folder apart. Lying inside
  // the folder, the files can be renamed instead of copied.
  const std::string tmp = folder + "/.render" + std::to_string(first);
  std::vector<std::string> argv = {BenchToolPath(), source, tmp, Size(width)};
  for (int ev : evs)
    argv.push_back(std::to_string(ev));
  Require(RunTool(argv), "make-bench-set " + source);
  for (size_t i = 0; i < evs.size(); ++i) {
    char from[64], to[32];
    // The tool numbers its output from 1 on each run, while the target number continues from
    // first. Rendering only +2 EV with first = 3 turns exp01_ev+2.jpg into exp03.jpg.
    std::snprintf(from, sizeof from, "exp%02d_ev%+d", int(i + 1), evs[i]);
    std::snprintf(to, sizeof to, "exp%02d", int(first + i));
    for (const char *ext : {".jpg", ".tif"})
      fs::rename(tmp + "/" + from + ext, folder + "/" + to + ext);
  }
  fs::remove_all(tmp);
}

// Shots count from 0 but file names from 1: shot 0 at 8 bits is exp01.jpg. Any depth other than 8
// selects the TIFF.
std::string FileOf(const std::string &folder, int shot, int bits) {
  char name[32];
  std::snprintf(name, sizeof name, "exp%02d.%s", shot + 1, bits == 8 ? "jpg" : "tif");
  return folder + "/" + name;
}

const char *VariantName(Variant v) {
  switch (v) {
  case Variant::Exif: return "exif";
  case Variant::NoExif: return "noexif";
  case Variant::FirstNoExposure: return "firstnoexposure";
  case Variant::Grey: return "grey";
  case Variant::MovedSquare: return "square";
  case Variant::Shifted: return "shifted";
  }
  return "unknown";
}

// Makes the folder of one variant at one width (both depths).
void MakeVariant(const std::string &folder, int width, Variant v) {
  fs::create_directories(folder);
  const auto &evs = SetEvs();
  const int shots = static_cast<int>(evs.size());
  switch (v) {
  case Variant::Exif:
    Render(vantelo_test::DataPath(SceneFile), width, evs, folder, 1);
    return;
  case Variant::MovedSquare:
  case Variant::Shifted:
    // The picture differs from shot to shot, so each one gets its own source file and a render
    // with a single exposure step.
    for (int i = 0; i < shots; ++i) {
      std::vector<std::string> edit;
      if (v == Variant::MovedSquare) {
        const Square s = SquareOf(i);
        char grey[64], rect[64];
        std::snprintf(grey, sizeof grey, "gray(%g%%)", SquareLinear * 100);
        // Both corners belong to the rectangle, hence the - 1: x = 40 with side 36 covers columns
        // 40 to 75.
        std::snprintf(rect, sizeof rect, "rectangle %d,%d %d,%d", s.x, s.y, s.x + s.side - 1, s.y + s.side - 1);
        // The scene is linear: draw the value as it stands, without a colour-space change.
        edit = {"-set", "colorspace", "sRGB", "-fill", grey, "-draw", rect, "-set", "colorspace", "RGB"};
      } else if (i > 0) {
        char roll[32];
        // The signs are part of the offset syntax; the third shot gets +12+8. Pixels pushed out at
        // one edge come back in at the opposite one.
        std::snprintf(roll, sizeof roll, "%+d%+d", ShiftX * i, ShiftY * i);
        edit = {"-roll", roll};
      }
      const std::string src = ShotSource(width, fs::path(folder).filename().string() + "_shot" + std::to_string(i), edit);
      Render(src, width, {evs[size_t(i)]}, folder, i + 1);
      fs::remove(src);
    }
    return;
  default: break;
  }
  // Variants derived from the Exif files; each tool runs once over the files it edits.
  const std::string exif = BracketSet(8, width, Variant::Exif).front();
  // Both depths share one folder, so the path of the 8-bit file also locates the TIFFs.
  const std::string from = fs::path(exif).parent_path().string();
  std::vector<std::string> edited;
  for (int i = 0; i < shots; ++i) {
    for (int bits : {8, 16}) {
      const std::string src = FileOf(from, i, bits), dst = FileOf(folder, i, bits);
      if (v == Variant::Grey) {
        Require(RunTool({"convert", src, "-colorspace", "Gray", dst}), "grey " + dst);
      } else {
        fs::copy_file(src, dst, fs::copy_options::overwrite_existing);
      }
      // Only listed files are handed to exiftool. For FirstNoExposure that is the first shot in
      // both depths; the other copies keep their tags.
      if (v != Variant::FirstNoExposure || i == 0)
        edited.push_back(dst);
    }
  }
  // Without -overwrite_original a backup would stay beside each edited file. In the grey case
  // %f.%e stands for the name and extension of the file being edited, so one run pairs every copy
  // with its own original.
  std::vector<std::string> argv = {"exiftool", "-q", "-q", "-overwrite_original"};
  if (v == Variant::NoExif)
    argv.push_back("-all=");
  else if (v == Variant::FirstNoExposure)
    argv.insert(argv.end(), {"-ExposureTime=", "-FNumber=", "-ISO="});
  else  // grey copies take the exposure tags of their colour originals
    argv.insert(argv.end(), {"-tagsFromFile", from + "/%f.%e", "-ExposureTime", "-FNumber", "-ISO", "-Make", "-Model"});
  argv.insert(argv.end(), edited.begin(), edited.end());
  Require(RunTool(argv), "exiftool on " + folder);
}

std::mutex fixtureLock;

class HarnessEnvironment : public ::testing::Environment {
public:
  void SetUp() override { InitEnvironment(); }
  void TearDown() override {
    std::lock_guard<std::mutex> g(fixtureLock);
    // The guard keeps the recursive delete away from an unset path and from the shared temporary
    // folder itself. The error code overload keeps a failed removal from throwing.
    if (!scratch().empty() && scratch() != "/tmp") {
      std::error_code ec;
      fs::remove_all(scratch(), ec);
    }
  }
  // A function-local static exists from its first use, whatever the order of static
  // initialisation. ScratchFolder fills it through this reference and TearDown reads it.
  static std::string &scratch() {
    static std::string dir;
    return dir;
  }
};

// Registration happens during static initialisation, before the tests start; the test framework
// takes ownership of the object.
[[maybe_unused]] ::testing::Environment *const harnessEnvironment =
    ::testing::AddGlobalTestEnvironment(new HarnessEnvironment);

}  // namespace

void InitEnvironment() {
  static std::once_flag once;
  std::call_once(once, [] {
    Glib::init();
    // The names below are appended without a separator, so the directory has to end in a slash.
    const std::string data = VANTELO_BUILD_DATA_DIR;
    if (!VanteloMisc::AppProperties::IsOpen())
      VanteloMisc::AppProperties::Init(data + "schemas");
    VanteloMisc::LocalText::LoadResourceFile(data + "DynamicText.resx");
  });
}

// The shot must be 0 to 2. The squares overlap in neither columns nor rows, and the last ends at
// column 271 and row 185, inside both fixture sizes.
Square SquareOf(int shot) {
  static const Square squares[] = {{40, 30, 36}, {140, 90, 36}, {236, 150, 36}};
  return squares[shot];
}

const std::vector<int> &SetEvs() {
  static const std::vector<int> evs = {-2, 0, 2};
  return evs;
}

// The product comes before the integer division, which rounds down: 320 gives 640 / 3 = 213.
int FixtureHeight(int width) { return width == 317 ? 211 : width * 2 / 3; }

const std::string &ScratchFolder() {
  std::string &dir = HarnessEnvironment::scratch();
  if (dir.empty())
    dir = vantelo_test::ScratchDir();
  return dir;
}

std::vector<std::string> BracketSet(int bits, int width, Variant v) {
  static std::map<std::string, bool> made;
  // The mutex is recursive because MakeVariant calls back into this function on the same thread
  // for the Exif set. It stays held while the tools run, so a second thread waits for finished
  // files.
  std::lock_guard<std::recursive_mutex> g([]() -> std::recursive_mutex & {
    static std::recursive_mutex m;
    return m;
  }());
  const std::string folder = ScratchFolder() + "/" + VariantName(v) + std::to_string(width);
  // The key leaves out the bit depth because one call makes both. If MakeVariant throws, the entry
  // stays false and the next request tries again.
  if (!made[folder]) {
    MakeVariant(folder, width, v);
    made[folder] = true;
  }
  std::vector<std::string> files;
  for (int i = 0; i < static_cast<int>(SetEvs().size()); ++i)
    files.push_back(FileOf(folder, i, bits));
  return files;
}

const std::vector<float> &ReferenceScene(int width) {
  static std::map<int, std::vector<float>> scenes;
  static std::mutex m;
  std::lock_guard<std::mutex> g(m);
  // Map elements keep their address when others are added and none is erased here, so the returned
  // reference stays valid after the lock is released.
  auto &scene = scenes[width];
  if (scene.empty()) {
    const std::string raw = ScratchFolder() + "/scene" + std::to_string(width) + ".raw";
    // Labelled sRGB so that the raw writer keeps the linear values as they are.
    Require(RunTool({"convert", vantelo_test::DataPath(SceneFile), "-resize", Size(width) + "^",
                     "-gravity", "center", "-extent", Size(width), "-set", "colorspace", "sRGB",
                     "-depth", "32", "-define", "quantum:format=floating-point", "rgb:" + raw}),
            "reference scene");
    std::ifstream in(raw, std::ios::binary);
    // Three floats per pixel: 320 x 213 gives 204480 floats, or 817920 bytes.
    scene.resize(size_t(width) * FixtureHeight(width) * 3);
    in.read(reinterpret_cast<char *>(scene.data()), std::streamsize(scene.size() * sizeof(float)));
    // A file that is absent or too short leaves the stream in a failed state.
    Require(static_cast<bool>(in), "reading the reference scene");
  }
  return scene;
}

std::vector<std::string> SeaRockSet() {
  std::vector<std::string> files;
  for (int i = 1; i <= 3; ++i) {
    const std::string rel = "brackets/merianos/SeaRock/SeaRock" + std::to_string(i) + ".jpg";
    // One absent photo empties the whole list, so callers never get a partial set.
    if (!vantelo_test::HaveData(rel))
      return {};
    files.push_back(vantelo_test::DataPath(rel));
  }
  return files;
}

// ---------------------------------------------------------------------------------------------

void RecordingNotifier::SetProgress(const VanteloImaging::ProgressInfo &info) {
  {
    // The lock ends before onRecord runs, so the callback may call Records() or Clear() without
    // deadlocking on this non-recursive mutex.
    std::lock_guard<std::mutex> g(lock);
    records.push_back(info);
  }
  if (onRecord)
    onRecord(info);
}

std::vector<VanteloImaging::ProgressInfo> RecordingNotifier::Records() const {
  std::lock_guard<std::mutex> g(lock);
  return records;
}

std::vector<std::string> RecordingNotifier::Messages() const {
  std::vector<std::string> out;
  // Empty messages are skipped and do not break a repetition: A, empty, A, B, A becomes A, B, A.
  for (const auto &r : Records())
    if (!r.message.empty() && (out.empty() || out.back() != r.message))
      out.push_back(r.message);
  return out;
}

void RecordingNotifier::Clear() {
  std::lock_guard<std::mutex> g(lock);
  records.clear();
}

::testing::AssertionResult FractionsInRange(const std::vector<VanteloImaging::ProgressInfo> &r) {
  for (size_t i = 0; i < r.size(); ++i) {
    if (r[i].progress < 0 || r[i].total < 0 || r[i].Fraction() > 1.0)
      return ::testing::AssertionFailure() << "record " << i << " '" << r[i].message << "' "
                                           << r[i].progress << "/" << r[i].total;
  }
  return ::testing::AssertionSuccess();
}

RunResult RunOnLoop(VanteloMisc::WorkerThread &step, const std::function<void()> &whileRunning) {
  InitEnvironment();
  RunResult result;
  auto loop = Glib::MainLoop::create();
  const auto begin = std::chrono::steady_clock::now();
  // Connected before Start() so that even a very short run cannot finish unheard.
  sigc::connection done = step.sig_done.connect([&] {
    result.delivered = true;
    result.failed = step.Failed();
    result.message = step.GetFailureMessage();
    result.cancelled = step.Cancelled();
    loop->quit();
  });
  // Ends the loop if the step never reports; delivered then keeps its initial false. Returning
  // false makes the timer fire once only.
  sigc::connection timeout = Glib::signal_timeout().connect(
      [&] {
        loop->quit();
        return false;
      },
      static_cast<unsigned>(vantelo_test::WaitLimitMs()));
  step.Start();
  if (whileRunning)
    whileRunning();
  loop->run();
  // Both handlers refer to local variables of this function, so they must be gone before it
  // returns, above all after a timeout, when the step may still be running.
  timeout.disconnect();
  done.disconnect();
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  return result;
}

RunResult RunOnThread(const std::function<void()> &body, const std::function<bool()> &cancelled) {
  InitEnvironment();
  RunResult result;
  const auto begin = std::chrono::steady_clock::now();
  // An exception leaving a thread function would end the whole test program, so everything is
  // caught inside the thread.
  std::thread t([&] {
    try {
      body();
    } catch (const std::exception &e) {
      result.failed = true;
      result.message = e.what();
    } catch (...) {
      result.failed = true;
      result.message = "unknown failure";
    }
    result.delivered = true;
  });
  // The join also makes the thread's writes to result visible here, so no lock is needed. The
  // cancelled state is read only afterwards, when it is final.
  t.join();
  if (cancelled)
    result.cancelled = cancelled();
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  return result;
}

double RgbeSample(const std::vector<uint8_t> &rgbe, int width, int x, int y, int c) {
  const size_t row = size_t(y) * 4 * size_t(width);
  // Each row holds width bytes of red, then green, blue and exponents, so the exponent lies three
  // widths into the row.
  const int e = rgbe[row + 3 * size_t(width) + size_t(x)];
  // An exponent byte of zero marks black, whatever the mantissas hold.
  if (e == 0)
    return 0.0;
  // The 136 is the exponent bias of 128 plus 8 for the mantissa's 256 steps: mantissa 128 with
  // exponent 129 gives 128 / 2^7 = 1.0.
  return std::ldexp(double(rgbe[row + size_t(c) * width + size_t(x)]), e - 136);
}

// The weights add up to 256, so a grey pixel keeps its value as luminance.
double RgbeLuminance(const std::vector<uint8_t> &rgbe, int width, int x, int y) {
  return (54 * RgbeSample(rgbe, width, x, y, 0) + 183 * RgbeSample(rgbe, width, x, y, 1) +
          19 * RgbeSample(rgbe, width, x, y, 2)) / 256.0;
}

double SceneLuminance(const std::vector<float> &scene, int width, int x, int y) {
  // Here the samples are interleaved, unlike the planar RGBE rows; the weights match RgbeLuminance
  // so that both results can be compared directly.
  const float *p = scene.data() + (size_t(y) * width + size_t(x)) * 3;
  return (54 * double(p[0]) + 183 * double(p[1]) + 19 * double(p[2])) / 256.0;
}

// Small values take the straight segment, the rest the power curve, and the two meet at about
// 0.04. The fixture square's 0.2 encodes to about 0.485.
double SrgbEncode(double v) { return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055; }

}  // namespace stepharness
