// The image window on an X server (run by bench/imagewindow.sh under scripts/with-xvfb): for
// each photo, the empty window built from its layout and mapped, then Open to the end of the
// first paint of the fitted photo, then single repaints of the whole drawing area.
//   bench_imagewindow PHOTO...
#include "Vantelo/displayableimageform.h"
#include "VanteloImaging/photoimage.h"
#include "VanteloMisc/GladeUtils.h"
#include "VanteloMisc/ResourceUtils.h"
#include "VanteloMisc/appproperties.h"

#include <gdk/gdk.h>
#include <glibmm/main.h>
#include <gtk/gtk.h>
#include <gtkmm/application.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "benchgui.h"

namespace {

void Pump() {
  auto ctx = Glib::MainContext::get_default();
  while (ctx->pending())
    ctx->iteration(false);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PHOTO...\n", argv[0]);
    return 2;
  }
  auto app = bench::StartGui();
  if (!app)
    return 2;
  for (int i = 1; i < argc; ++i) {
    const std::string path = argv[i];
    std::printf("-- %s\n", path.c_str());
    Vantelo::DisplayableImageForm::OpenedImagesCount = 0;

    auto t0 = bench::Clock::now();
    Vantelo::DisplayableImageForm *raw = nullptr;
    VanteloUtils::get_widget_derived("displayable-image-dialog", raw);
    std::unique_ptr<Vantelo::DisplayableImageForm> window(raw);
    window->present();
    if (!bench::Until([&] { return window->get_mapped(); }, 20.0))
      return 1;
    Pump();
    gdk_display_sync(gdk_display_get_default());
    std::printf("ours %-44s %7.3f s\n", "empty window built and mapped", bench::Since(t0));

    // Open to the end of the first paint of the photo.
    t0 = bench::Clock::now();
    if (!window->OpenImage(path))
      return 1;
    const double opened = bench::Since(t0);
    auto *area = window->GetImageControl()->GetDrawingArea();
    int paints = 0;
    // Counted as the paint starts; the loop iteration that ran it returns when it is done.
    area->signal_draw().connect([&](const Cairo::RefPtr<Cairo::Context> &) { ++paints; return false; },
                                false);
    if (!bench::Until([&] { return paints > 0; }, 20.0))
      return 1;
    gdk_display_sync(gdk_display_get_default());
    const double first = bench::Since(t0);
    std::printf("ours %-44s %7.3f s\n", "  of which OpenImage (load, pixbuf, layout)", opened);
    std::printf("ours %-44s %7.3f s (%dx%d at zoom %.4f, drawing area %dx%d)\n",
                "Open to end of first paint", first, window->GetPhoto()->GetWidth(),
                window->GetPhoto()->GetHeight(), window->GetZoomFactor(),
                area->get_allocated_width(), area->get_allocated_height());

    // Repaints of the whole drawing area at the same zoom.
    std::vector<double> repaints;
    for (int r = 0; r < 15; ++r) {
      const int before = paints;
      t0 = bench::Clock::now();
      area->queue_draw();
      if (!bench::Until([&] { return paints > before; }, 20.0))
        return 1;
      gdk_display_sync(gdk_display_get_default());
      repaints.push_back(bench::Since(t0));
    }
    std::sort(repaints.begin(), repaints.end());
    std::printf("ours %-44s %7.4f s (best of %zu, median %.4f s)\n", "one repaint", repaints.front(),
                repaints.size(), repaints[repaints.size() / 2]);
    std::printf("ours %-44s %7ld MB\n", "peak memory so far", bench::PeakMb());
    window->hide();
    Pump();

    // For comparison, the photo model alone reading the same file for display.
    t0 = bench::Clock::now();
    { VanteloImaging::PhotoImage alone(path, true); }
    std::printf("ours %-44s %7.3f s\n", "photo model alone: read for display", bench::Since(t0));
  }
  return 0;
}
