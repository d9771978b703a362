// What the window tests of the end of the HDR road share: a second handle on the settings store
// (for keys the program only reads), answers to the Save dialog and the message boxes over it,
// and reading files and TIFF headers back.
#pragma once
#include "Vantelo/saveimageform.h"

#include <giomm/settings.h>
#include <giomm/settingsschemasource.h>
#include <glibmm/main.h>
#include <gtk/gtk.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "gtkdriver.h"

namespace road_test {

inline Glib::RefPtr<Gio::Settings> OutsideSettings() {
  auto source = Gio::SettingsSchemaSource::create(std::string(VANTELO_BUILD_DATA_DIR) + "schemas", true);
  return Glib::wrap(g_settings_new_full(source->lookup("apps.vantelo", false)->gobj(), nullptr, nullptr));
}

inline std::string ReadFile(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// Answers the next visible dialog of type T (the chooser, or a message box over it).
template <class T> void AnswerNext(int response, std::function<void(T &)> inspect = {}) {
  Glib::signal_timeout().connect(
      [response, inspect]() {
        for (Gtk::Window *w : vantelo_test::gui::VisibleToplevels()) {
          auto *d = dynamic_cast<T *>(w);
          if (!d || !d->get_mapped())
            continue;
          if (inspect)
            inspect(*d);
          d->response(response);
          return false;
        }
        return true;
      },
      30);
}

// The chooser pointed at folder/name with a filter, then answered; then() runs before the answer.
inline void ChooseAndAnswer(const std::string &folder, const std::string &name, int filter,
                            int response, std::function<void()> then = {}) {
  AnswerNext<Vantelo::SaveImageForm>(response, [=](Vantelo::SaveImageForm &d) {
    d.SelectFilter(filter);
    d.set_current_folder(folder);
    vantelo_test::gui::Pump(100);
    d.set_current_name(name);
    vantelo_test::gui::Pump(50);
    if (then)
      then();
  });
}

// Bits per sample of a little-endian one-directory TIFF (tag 258), 0 when it has none.
inline int TiffBits(const std::string &path) {
  const std::string f = ReadFile(path);
  if (f.size() < 8 || f.compare(0, 2, "II") != 0)
    return 0;
  auto u16 = [&](size_t o) { return o + 1 < f.size() ? int(uint8_t(f[o])) | int(uint8_t(f[o + 1])) << 8 : 0; };
  auto u32 = [&](size_t o) { return uint32_t(u16(o)) | uint32_t(u16(o + 2)) << 16; };
  const size_t ifd = u32(4);
  const int n = u16(ifd);
  for (int i = 0; i < n; ++i) {
    const size_t e = ifd + 2 + size_t(i) * 12;
    if (u16(e) == 258)
      return u32(e + 4) == 1 ? u16(e + 8) : u16(u32(e + 8));
  }
  return 0;
}

}  // namespace road_test
