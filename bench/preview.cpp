// The tone-mapping preview on an X server (run by bench/preview.sh under scripts/with-xvfb): a
// Radiance file opened into the preview window, the time to its first preview and to the full
// strip of built-in thumbnails, then the re-render latency of each method after a committed
// change at the base size and at the largest size (the Vavovave Vavidavod for a change of its
// mapping, cell 0, and of a later stage, cell 5), and the peak memory.
//   bench_preview FILE.hdr
#include "Vantelo/presetswindow.h"
#include "Vantelo/previewcontroller.h"
#include "Vantelo/previewwindow.h"
#include "VanteloImaging/photoimage.h"
#include "VanteloImaging/preset.h"
#include "VanteloMisc/ResourceUtils.h"
#include "VanteloMisc/appproperties.h"

#include <glibmm/main.h>
#include <gtk/gtk.h>
#include <gtkmm/application.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <memory>
#include <vector>

#include "benchgui.h"

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE.hdr\n", argv[0]);
    return 2;
  }
  auto app = bench::StartGui();
  if (!app)
    return 2;
  char folder[] = "/tmp/vantelo-bench-preview.XXXXXX";
  if (!mkdtemp(folder))
    return 2;
  Vantelo::PreviewController::SetUserFolder(std::string(folder) + "/");
  VanteloMisc::AppProperties::SetPreviewZoomLevel(-1);
  VanteloMisc::AppProperties::SetBuiltInPresetsSelected(true);

  auto t0 = bench::Clock::now();
  auto photo = std::make_shared<VanteloImaging::PhotoImage>(argv[1], true);
  const double load = bench::Since(t0);
  std::printf("photo %u x %u, loaded in %.3f s\n", photo->GetWidth(), photo->GetHeight(), load);

  t0 = bench::Clock::now();
  auto c = std::make_unique<Vantelo::PreviewController>(photo, nullptr);
  const double built = bench::Since(t0);
  if (!bench::Until([&] { return !c->IsPreviewUpdating(); }))
    return 1;
  const double first = bench::Since(t0);
  if (!bench::Until([&] { return !c->GetPresetsWindow()->IsRendering(); }))
    return 1;
  const double strip = bench::Since(t0);
  std::printf("ours  window built (level 0, thumbnail inputs)   %7.3f s\n", built);
  std::printf("ours  first preview (after opening)              %7.3f s\n", first);
  std::printf("ours  strip of %2zu thumbnails full               %7.3f s\n",
              c->GetPresetsWindow()->GetThumbnails(true).size(), strip);

  Vantelo::PreviewWindow &w = *c->GetPreviewWindow();
  const auto sizes = c->GetPreviewSizes();
  const int base = c->GetCurrentZoomLevel();
  auto commit = [&](VanteloImaging::XmpSettings &s) {
    const auto a = bench::Clock::now();
    const int before = c->GetPreviewRenderCount();
    w.signal_settings_changed.emit(&s);
    bench::Until([&] { return c->GetPreviewRenderCount() > before && !c->IsPreviewUpdating(); });
    return bench::Since(a);
  };
  for (int level : {base, 0}) {
    w.SetPreviewZoomLevel(level);
    bench::Until([&] { return !c->IsPreviewUpdating(); });
    const auto size = sizes[size_t(level)];
    for (int method : {1, 2, 3, 4}) {
      VanteloImaging::XmpSettings s;
      s.method = method;
      VanteloImaging::Preset::GetMethodDefault(method, 0, s.parameters);
      commit(s);  // the method's first render
      for (int cell : method == 3 ? std::vector<int>{0, 5} : std::vector<int>{0}) {
        double best = 1e9;
        for (int i = 0; i < 3; ++i) {
          s.parameters[cell] += 1.0f;
          best = std::min(best, commit(s));
        }
        std::printf("ours  re-render %4d x %-4d method %d, cell %d change  %7.3f s (best of 3)\n", size.width,
                    size.height, method, cell, best);
      }
    }
  }
  std::printf("ours  peak memory                                %7ld MB\n", bench::PeakMb());
  c.reset();
  // What the preview may have left in its scratch user folder.
  unlink((std::string(folder) + "/sticky_settings.xmp").c_str());
  rmdir((std::string(folder) + "/custom_presets").c_str());
  rmdir(folder);
  return 0;
}
