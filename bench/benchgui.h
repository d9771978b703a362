// What the benchmarks of the program's windows share: the toolkit, the application and the
// settings set up as the program does, and running the main loop until something has happened.
#pragma once

#include "VanteloMisc/ResourceUtils.h"
#include "VanteloMisc/appproperties.h"

#include <glibmm/main.h>
#include <gtk/gtk.h>
#include <gtkmm/application.h>

#include <cstdio>

#include "benchutil.h"

namespace bench {

// The toolkit on the display, an application and the settings from the installed schema; null
// after saying what is missing.
inline Glib::RefPtr<Gtk::Application> StartGui() {
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "no display\n");
    return {};
  }
  auto app = Gtk::Application::create("apps.vantelo.bench", Gio::APPLICATION_NON_UNIQUE);
  if (!VanteloMisc::AppProperties::Init()) {
    std::fprintf(stderr, "no settings schema in %s\n", VanteloUtils::GetSchemaPath().c_str());
    return {};
  }
  return app;
}

// Runs the loop until done() holds; false when limit seconds pass first.
template <class F> bool Until(F done, double limit = 120.0) {
  const auto t0 = Clock::now();
  auto ctx = Glib::MainContext::get_default();
  while (!done()) {
    if (Since(t0) > limit)
      return false;
    ctx->iteration(false);
  }
  return true;
}

}  // namespace bench
