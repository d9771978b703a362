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
#include "VanteloMisc/appproperties.h"
#include "benchutil.h"
#include "vantelo-core.h"

using namespace VanteloImaging;
using bench::Clock;
using bench::Since;

namespace {

std::string DataFolder() {
  char exe[4096] = {};
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0)
    return "";
  return (std::filesystem::path(exe).parent_path().parent_path() / "share/vantelo").string() + "/";
}

// The largest preview size: 800 x 600 fitted, then up to four steps of 1.2 while it fits the photo.
void LevelZero(int W, int H, int &w, int &h) {
  PhotoImage::GetProportionalSize(800, 600, W, H, w, h);
  if (w > W || h > H) {
    w = W;
    h = H;
  }
  w = (w + 3) / 4 * 4;
  for (int i = 0; i < 4; ++i) {
    int nw = int(float(w) * 1.2f), nh = int(float(h) * 1.2f);
    nw = (nw + 3) / 4 * 4;
    if (nw > W || nh > H)
      break;
    w = nw;
    h = nh;
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE.hdr [REPEATS]\n", argv[0]);
    return 2;
  }
  const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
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
  int w0 = 0, h0 = 0;
  LevelZero(int(full.GetWidth()), int(full.GetHeight()), w0, h0);
  PhotoImage level0(full);
  auto buf = std::make_shared<std::vector<uint8_t>>(size_t(w0) * h0 * 4, 0);
  t0 = Clock::now();
  vl_downsample(int(full.GetWidth()), int(full.GetHeight()), int(full.GetWidth()) * 4, w0, h0, w0 * 4, 4, 32,
                full.GetImageBuffer()->data(), buf->data());
  level0.SetImageBuffer(buf);
  level0.SetSize(unsigned(w0), unsigned(h0));
  const auto source = Vantelo::MakePresetThumbnailSource(level0);
  const double reduce = Since(t0);
  if (!source)
    return 1;
  const std::string user = std::filesystem::temp_directory_path().string() + "/";
  const auto list = BuildPresetsList(true, data, user, false);
  std::printf("%s: %u x %u (read %.2f s); level 0 %d x %d, thumbnail source %u x %u (%.3f s)\n", argv[1],
              full.GetWidth(), full.GetHeight(), load, w0, h0, source->GetWidth(), source->GetHeight(), reduce);

  double best = 1e30;
  Vantelo::PresetThumbnailsTiming timing;
  for (int r = 0; r < repeats; ++r) {
    timing = Vantelo::TimePresetThumbnails(list, source);
    best = std::min(best, timing.seconds);
  }
  std::printf("strip fill: %u presets, %u thumbnails, %u failures: %.3f s best of %d (%.1f ms each)\n",
              timing.presets, timing.thumbnails, timing.failures, best, repeats, 1000.0 * best / timing.thumbnails);
  std::map<int, std::pair<int, double>> perMethod;
  for (const Preset &p : list) {
    const auto one = Vantelo::TimePresetThumbnails({p}, source);
    perMethod[p.GetMethod()].first++;
    perMethod[p.GetMethod()].second += one.seconds;
  }
  for (const auto &m : perMethod)
    std::printf("  method %2d: %2d presets, %.1f ms each\n", m.first, m.second.first,
                1000.0 * m.second.second / m.second.first);
  std::printf("peak memory %ld MB\n", bench::PeakMb());
  return 0;
}
