// The merge of the GUI's HDR road on one bracketed set, as the HDR controller runs it after the
// merge options: the generator loads the photos, denoises all of them (strength 100), aligns
// them by matching features with perspective correction (maximum shift 12 %), detects ghosts at
// strength 50 and merges with ghost removal. One process per run, so the peak memory is the
// merge's own.
//   bench_hdr-road-merge SETDIR   (SETDIR: exp0*.jpg of make-bench-set; all cores, as the CLI)
#include <giomm/init.h>
#include <glibmm/init.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "VanteloImaging/hdrgenerator.h"
#include "VanteloMisc/appproperties.h"
#include "benchutil.h"

using namespace VanteloImaging;

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_hdr-road-merge SETDIR\n");
    return 2;
  }
  setenv("GSETTINGS_BACKEND", "memory", 1);
  Glib::init();
  Gio::init();
  char exe[4096] = {};
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  const std::string schemas =
      (std::filesystem::path(n > 0 ? exe : "").parent_path().parent_path() / "share/vantelo/schemas").string();
  if (!VanteloMisc::AppProperties::Init(schemas)) {
    std::fprintf(stderr, "no settings schema in %s\n", schemas.c_str());
    return 1;
  }

  std::vector<std::string> files;
  for (const auto &e : std::filesystem::directory_iterator(argv[1])) {
    const std::string p = e.path().string();
    if (e.path().extension() == ".jpg" && e.path().filename().string().rfind("exp0", 0) == 0)
      files.push_back(p);
  }
  std::sort(files.begin(), files.end());
  if (files.size() < 2) {
    std::fprintf(stderr, "no JPEG set in %s\n", argv[1]);
    return 1;
  }

  const auto t0 = bench::Clock::now();
  HdrGenerator g;
  g.LoadInputPhotos(files);
  if (!g.CheckPhotosIntegrity())
    return 1;
  g.SetReduceChromaticAberrationsEnabled(false);
  g.SetAlignmentEnabled(true);
  g.SetAlignmentType(AlignmentRotationPerspective);
  g.SetMaxShiftPerspective(12);
  g.SetCropImagesEnabled(true);
  g.SetGhostRemovalEnabled(true);
  g.SetGhostRemovalDetectionStrength(50.0f);
  g.SetNoiseReductionType(NoiseReductionAll);
  g.SetNoiseReductionStrength(100);
  g.SetColorTemperature(0);
  g.SetColorSpace(0);
  try {
    g.StartSync();
  } catch (const std::exception &e) {
    std::fprintf(stderr, "merge failed: %s\n", e.what());
    return 1;
  }
  const auto out = g.GetOutputPhoto();
  if (!out)
    return 1;
  std::printf("ours (HDR generator, %zu x JPEG): %.2f s, %ld MB peak, result %ux%u\n",
              files.size(), bench::Since(t0), bench::PeakMb(),
              out->GetWidth(), out->GetHeight());
  return 0;
}
