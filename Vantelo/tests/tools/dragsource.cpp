// dragsource FILE...: a small window at the screen's top left corner that offers the files as a
// "text/uri-list" drag, for tests that drop files on the program's windows through the X server
// (driven by xdotool). It prints "ready" once shown, "begin" when a drag starts, "delete" when
// a drop target asks it to delete what was moved, and "end" after each drag; it runs until it
// is killed.
#include <glibmm/convert.h>
#include <gtkmm/application.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

void Say(const char *what) {
  std::printf("%s\n", what);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char *argv[]) {
  std::vector<std::string> files(argv + 1, argv + argc);
  auto app = Gtk::Application::create("apps.vantelo.dragsource", Gio::APPLICATION_NON_UNIQUE);
  Gtk::Window window;
  window.set_title("dragsource");
  window.set_default_size(120, 120);
  window.move(0, 0);
  Gtk::EventBox box;
  Gtk::Label label("drag me");
  box.add(label);
  window.add(box);

  box.drag_source_set({Gtk::TargetEntry("text/uri-list", Gtk::TargetFlags(0), 0)},
                      Gdk::BUTTON1_MASK, Gdk::ACTION_COPY | Gdk::ACTION_MOVE);
  box.signal_drag_data_get().connect(
      [&](const Glib::RefPtr<Gdk::DragContext> &, Gtk::SelectionData &data, guint, guint) {
        std::string list;
        for (const std::string &f : files)
          list += Glib::filename_to_uri(f) + "\r\n";
        data.set(data.get_target(), 8, reinterpret_cast<const guint8 *>(list.data()),
                 static_cast<int>(list.size()));
      });
  box.signal_drag_data_delete().connect([](const Glib::RefPtr<Gdk::DragContext> &) { Say("delete"); });
  box.signal_drag_begin().connect([](const Glib::RefPtr<Gdk::DragContext> &) { Say("begin"); });
  box.signal_drag_end().connect([](const Glib::RefPtr<Gdk::DragContext> &) { Say("end"); });
  window.signal_map_event().connect([](GdkEventAny *) {
    Say("ready");
    return false;
  });
  window.show_all();
  // The command line holds the files, not options for the application.
  char *name = argv[0];
  return app->run(window, 1, &name);
}
