// The presets strip's fill time: a Radiance photo is reduced to its level-0 preview and then to
// the thumbnail source, and every built-in preset left for a single image is rendered as the
// strip's thread renders them (without widgets), best of a few runs; per method as well.
// Usage: bench_presetstrip FILE.hdr [REPEATS]
#include <giomm/init.h>
#include <glibmm/init.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "Vantelo/presetswindow.h"
#include "Vantelo/previewimages.h"
#include "VanteloMisc/appproperties.h"
#include "benchutil.h"
#include "vantelo-core.h"

using namespace VanteloImaging;
using bench::Clock;
using bench::Since;

namespace {

// Finds the data folder from the running executable, not the working directory: two levels up,
// then share/vantelo, so /opt/v/bin/bench gives /opt/v/share/vantelo/. The trailing slash matters
// because main appends "schemas" directly. Returns an empty string if the link cannot be read.
std::string DataFolder() {
  char exe[4096] = {};
  // readlink adds no terminator; the zeroed buffer and the byte held back keep exe a valid C
  // string.
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0)
    return "";
  return (std::filesystem::path(exe).parent_path().parent_path() / "share/vantelo").string() + "/";
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE.hdr [REPEATS]\n", argv[0]);
    return 2;
  }
  const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  // Must precede the first use of settings: the memory backend keeps them in this process, away
  // from the user's stored ones.
  setenv("GSETTINGS_BACKEND", "memory", 1);
  Glib::init();
  Gio::init();
  const std::string data = DataFolder();
  if (!VanteloMisc::AppProperties::Init(data + "schemas")) {
    std::fprintf(stderr, "no settings schema under %s\n", data.c_str());
    return 1;
  }
  auto t0 = Clock::now();
  PhotoImage full(argv[1], true);
  if (!full.GetImageBuffer() || full.GetWidth() == 0) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  const double load = Since(t0);
  int zoomIn = 0, zoomOut = 0;
  const Vantelo::Size largest = Vantelo::PreviewSizes(int(full.GetWidth()), int(full.GetHeight()), zoomIn, zoomOut)[0];
  const int w0 = largest.width, h0 = largest.height;
  // The clock restarts so that both reductions are timed together, without the file read.
  t0 = Clock::now();
  const auto level0 = Vantelo::ReducePhoto(full, largest, true);
  const auto source = Vantelo::MakePresetThumbnailSource(*level0);
  const double reduce = Since(t0);
  if (!source)
    return 1;
  const std::string user = std::filesystem::temp_directory_path().string() + "/";
  const auto list = BuildPresetsList(true, data, user, false);
  std::printf("%s: %u x %u (read %.2f s); level 0 %d x %d, thumbnail source %u x %u (%.3f s)\n", argv[1],
              full.GetWidth(), full.GetHeight(), load, w0, h0, source->GetWidth(), source->GetHeight(), reduce);

  double best = 1e30;
  Vantelo::PresetThumbnailsTiming timing;
  // best keeps the fastest run, while timing ends up holding the last one, so the counts printed
  // below come from the last run.
  for (int r = 0; r < repeats; ++r) {
    timing = Vantelo::TimePresetThumbnails(list, source);
    best = std::min(best, timing.seconds);
  }
  std::printf("strip fill: %u presets, %u thumbnails, %u failures: %.3f s best of %d (%.1f ms each)\n",
              timing.presets, timing.thumbnails, timing.failures, best, repeats, 1000.0 * best / timing.thumbnails);
  // Keyed by method number: the count of presets and their summed seconds. New entries start at
  // zero and the map prints in ascending order.
  std::map<int, std::pair<int, double>> perMethod;
  for (const Preset &p : list) {
    // Each preset is rendered once as a list of its own, so these figures are single runs, not a
    // best of several, and need not add up to the strip time.
    const auto one = Vantelo::TimePresetThumbnails({p}, source);
    perMethod[p.GetMethod()].first++;
    perMethod[p.GetMethod()].second += one.seconds;
  }
  // Mean per preset: 3 presets taking 0.06 s in total print as 20.0 ms each.
  for (const auto &m : perMethod)
    std::printf("  method %2d: %2d presets, %.1f ms each\n", m.first, m.second.first,
                1000.0 * m.second.second / m.second.first);
  std::printf("peak memory %ld MB\n", bench::PeakMb());
  return 0;
}
