// The batch window as a program of its own, started as the GUI program starts (data beside the
// program's file, texts, settings schema, display): for journeys that drive it from outside
// through the accessibility bus. The program ends when the window has closed and its run, if
// any, has ended.
#include "Vantelo/batchform.h"
#include "VanteloMisc/ResourceUtils.h"
#include "VanteloMisc/appproperties.h"
#include "VanteloMisc/localtext.h"

#include <giomm/init.h>
#include <gtk/gtk.h>
#include <gtkmm/application.h>

#include <clocale>
#include <cstdio>
#include <string>

int main(int argc, char *argv[]) {
  std::setlocale(LC_ALL, "POSIX");
  const std::string data = VanteloUtils::GetDataPath();
  Gio::init();
  VanteloMisc::LocalText::LoadResourceFile(data + "DynamicText.resx");
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "batch-window: cannot open a display\n");
    return 4;
  }
  auto app = Gtk::Application::create("apps.vantelo.batch", Gio::APPLICATION_NON_UNIQUE);
  if (!VanteloMisc::AppProperties::Init(VanteloUtils::GetSchemaPath())) {
    std::fprintf(stderr, "batch-window: settings schema not found under %s\n", data.c_str());
    return 3;
  }
  app->signal_activate().connect([app] { Vantelo::BatchForm::GetInstance()->present(); });
  const int status = app->run(1, argv);
  Vantelo::BatchProcessor::StopAllAndWait();
  return status;
}
