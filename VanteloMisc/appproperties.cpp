#include "appproperties.h"

#include "ResourceUtils.h"

#include <gio/gio.h>
#include <giomm/init.h>
#include <giomm/settingsschemasource.h>
#include <glibmm/miscutils.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace VanteloMisc {

Glib::RefPtr<Gio::Settings> AppProperties::settings;

bool AppProperties::Init() { return Init(VanteloUtils::GetSchemaPath()); }

bool AppProperties::Init(const std::string &schemaDir) {
  Gio::init();
  settings.reset();
  Glib::RefPtr<Gio::SettingsSchemaSource> source;
  try {
    source = Gio::SettingsSchemaSource::create(schemaDir, true,
                                               Gio::SettingsSchemaSource::get_default());
  } catch (const Glib::Error &) {
    return false;  // no readable gschemas.compiled in that folder
  }
  if (!source)
    return false;
  Glib::RefPtr<Gio::SettingsSchema> schema = source->lookup(SchemaId, false);
  if (!schema)
    return false;
  // giomm offers no constructor from a schema object; the C call takes it and the default
  // back end, and the wrapper takes over the reference.
  GSettings *raw = g_settings_new_full(schema->gobj(), nullptr, nullptr);
  if (!raw)
    return false;
  settings = Glib::wrap(raw);
  return true;
}

const std::vector<AppProperties::KeyInfo> &AppProperties::Keys() {
  static const std::vector<KeyInfo> keys = [] {
    std::vector<KeyInfo> k;
    auto code = [](const char *g) -> const char * {
      std::string s(g);
      return s == "boolean" ? "b" : s == "int" ? "i" : s == "double" ? "d" : "s";
    };
#define VANTELO_KEY_W(T, G, N, K) k.push_back({K, code(#G), true});
#define VANTELO_KEY_R(T, G, N, K) k.push_back({K, code(#G), false});
    VANTELO_WRITTEN_SETTINGS(VANTELO_KEY_W)
    VANTELO_READ_SETTINGS(VANTELO_KEY_R)
#undef VANTELO_KEY_W
#undef VANTELO_KEY_R
    k.push_back({"number-of-processors", "i", false});
    return k;
  }();
  return keys;
}

int AppProperties::GetNumberOfProcessors() {
  // The imaging layer asks for it on every load; without an open store it uses every core.
  int n = settings ? settings->get_int("number-of-processors") : 0;
  if (n <= 0)
    n = static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(n, 1, 32);
}

std::string AppProperties::GetUserPath() {
  // The toolkit's home folder follows HOME (the password database only when HOME is unset),
  // so a user or a test with another HOME never writes into the real one.
  return GetUserPathIn(Glib::get_home_dir());
}

std::string AppProperties::GetUserPathIn(const std::string &home) {
  std::string path = home + "/.vantelo/";
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    mkdir(path.c_str(), 0775);
  return path;
}

}  // namespace VanteloMisc
