// vantelo: the GUI program. Finds its data beside its own file, loads the texts, checks the
// settings schema and the display, starts the toolkit, opens the settings store, shows the main
// window and runs the main loop until the empty main window is closed.
#include "processphotocontroller.h"

#include "VanteloMisc/ResourceUtils.h"
#include "VanteloMisc/appproperties.h"
#include "VanteloMisc/localtext.h"

#include <giomm/init.h>
#include <giomm/settingsschemasource.h>
#include <gtk/gtk.h>
#include <gtkmm/application.h>

#include <sys/stat.h>

#include <clocale>
#include <cstdio>
#include <string>

namespace {

// Exit statuses of a start that cannot go on; each comes with one line on standard error.
constexpr int ExitNoDataFolder = 2;
constexpr int ExitNoSchema = 3;
constexpr int ExitNoDisplay = 4;
constexpr int ExitNoWindow = 5;

bool IsFolder(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool HasSchema(const std::string &schemaDir) {
  try {
    auto source = Gio::SettingsSchemaSource::create(schemaDir, true);
    return source && source->lookup(VanteloMisc::AppProperties::SchemaId, false);
  } catch (const Glib::Error &) {
    return false;
  }
}

}  // namespace

int main(int argc, char *argv[]) {
  std::setlocale(LC_ALL, "POSIX");

  const std::string data = VanteloUtils::GetDataPath();
  if (data.empty() || !IsFolder(data)) {
    std::fprintf(stderr, "vantelo: data folder not found: %s\n", data.c_str());
    return ExitNoDataFolder;
  }
  Gio::init();
  const std::string schemaDir = VanteloUtils::GetSchemaPath();
  if (!HasSchema(schemaDir)) {
    std::fprintf(stderr, "vantelo: settings schema %s not found in %s\n",
                 VanteloMisc::AppProperties::SchemaId, schemaDir.c_str());
    return ExitNoSchema;
  }

  VanteloMisc::LocalText::LoadResourceFile(data + "DynamicText.resx");

  // The toolkit's own locale set-up runs here: from now on the process is in the user's locale.
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "vantelo: cannot open a display (is DISPLAY set?)\n");
    return ExitNoDisplay;
  }
  auto app = Gtk::Application::create(argc, argv, "apps.vantelo", Gio::APPLICATION_NON_UNIQUE);

  if (!VanteloMisc::AppProperties::Init(schemaDir)) {
    std::fprintf(stderr, "vantelo: settings schema %s cannot be opened\n",
                 VanteloMisc::AppProperties::SchemaId);
    return ExitNoSchema;
  }

  Vantelo::ProcessPhotoController controller;
  try {
    controller.ShowImageWindow();
  } catch (const Glib::Error &e) {
    std::fprintf(stderr, "vantelo: the main window cannot be built: %s\n", e.what().c_str());
    return ExitNoWindow;
  } catch (const std::exception &e) {
    std::fprintf(stderr, "vantelo: the main window cannot be built: %s\n", e.what());
    return ExitNoWindow;
  }
  // Windows are hidden, never destroyed, while the program runs; the loop ends only when the
  // empty main window is closed, which asks the application to quit.
  app->hold();
  // The program takes no arguments of its own: the application sees only its name, so a file
  // named on the command line is not an error.
  app->run(1, argv);
  return 0;
}
