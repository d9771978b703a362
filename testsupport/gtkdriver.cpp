#include "gtkdriver.h"

#include <glibmm/main.h>
#include <glibmm/spawn.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/menu.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <thread>

// Last: Xlib defines macros (None, Bool, Status) that clash with C++ names in the headers above.
#include <gdk/gdkx.h>
#include <X11/Xlib.h>

namespace vantelo_test {
namespace gui {

namespace {

Glib::RefPtr<Gtk::Application> &AppSlot() {
  static Glib::RefPtr<Gtk::Application> app;
  return app;
}

// Starts the toolkit before the first test and keeps it for the life of the program: GTK
// cannot be started twice in one process.
class ToolkitEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr))
      FAIL() << "no X display: run this test through scripts/with-xvfb";
    auto app = Gtk::Application::create("apps.vantelo.tests", Gio::APPLICATION_NON_UNIQUE);
    app->register_application();
    AppSlot() = app;
  }
  void TearDown() override {
    Pump();
    AppSlot().reset();
  }
};

const auto *registered = ::testing::AddGlobalTestEnvironment(new ToolkitEnvironment);

}  // namespace

Glib::RefPtr<Gtk::Application> App() { return AppSlot(); }

namespace {

// Runs what is pending after a round trip to the X server: everything the server did for this
// program's requests and for other clients' input (xdotool ends only after the server has its
// events) has then reached the queue, however slowly the machine runs.
void SyncAndDrain(const Glib::RefPtr<Glib::MainContext> &ctx) {
  if (GdkDisplay *display = gdk_display_get_default())
    gdk_display_sync(display);
  while (ctx->pending())
    ctx->iteration(false);
}

}  // namespace

void Pump(int ms) {
  auto ctx = Glib::MainContext::get_default();
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  SyncAndDrain(ctx);
  while (std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    while (ctx->pending())
      ctx->iteration(false);
  }
  if (ms > 0)
    SyncAndDrain(ctx);
}

namespace {

bool PumpUntil(const std::function<bool()> &pred, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  auto ctx = Glib::MainContext::get_default();
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= end)
      return pred();
    if (!ctx->iteration(false))
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace

bool WaitFor(const std::function<bool()> &pred) { return PumpUntil(pred, WaitLimit()); }

bool WaitBriefly(const std::function<bool()> &pred, int ms) {
  return PumpUntil(pred, std::chrono::milliseconds(ms));
}

bool WaitDrawn(Gtk::Widget &widget) {
  if (!WaitFor([&] { return widget.get_mapped() && widget.get_allocated_width() > 0 &&
                            widget.get_allocated_height() > 0; }))
    return false;
  // A draw that comes after the request proves the frame that carried it went through: the
  // toolkit lays out before it paints, so earlier size and content changes are in it.
  bool drawn = false;
  sigc::connection seen = widget.signal_draw().connect(
      [&](const Cairo::RefPtr<Cairo::Context> &) {
        drawn = true;
        return false;
      },
      false);
  widget.queue_draw();
  const bool ok = WaitFor([&] { return drawn; });
  seen.disconnect();
  Settle();
  return ok;
}

bool ShowAndWaitDrawn(Gtk::Window &window) {
  window.present();
  return WaitDrawn(window);
}

std::vector<Gtk::Window *> VisibleToplevels() {
  std::vector<Gtk::Window *> out;
  for (Gtk::Window *w : Gtk::Window::list_toplevels())
    if (w && w->get_visible())
      out.push_back(w);
  return out;
}

Gtk::Dialog *VisibleDialog() {
  for (Gtk::Window *w : VisibleToplevels())
    if (auto *d = dynamic_cast<Gtk::Dialog *>(w))
      return d;
  return nullptr;
}

sigc::connection AnswerNextDialog(int response, std::function<void(Gtk::Dialog &)> inspect) {
  return Glib::signal_timeout().connect(
      [response, inspect]() {
        Gtk::Dialog *d = VisibleDialog();
        if (!d)
          return true;  // not yet: poll again
        if (inspect)
          inspect(*d);
        d->response(response);
        return false;
      },
      20);
}

std::string ArtifactsDir() {
  static std::string dir;
  if (!dir.empty())
    return dir;
  const char *env = std::getenv("VANTELO_TEST_ARTIFACTS");
  if (env && *env) {
    dir = env;
    g_mkdir_with_parents(dir.c_str(), 0755);
  } else {
    std::string tmpl = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                       "/vantelo-shots.XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    dir = mkdtemp(buf.data()) ? buf.data() : "/tmp";
  }
  return dir;
}

unsigned long XWindowId(Gtk::Window &window) {
  auto gdk = window.get_window();
  if (!gdk)
    return 0;
  return GDK_WINDOW_XID(gdk->gobj());
}

namespace {

bool xFailed = false;
int NoteXError(Display *, XErrorEvent *) {
  xFailed = true;
  return 0;
}

}  // namespace

bool CaughtUp(unsigned long window) {
  // A connection of its own: the answer is sent to the root window, where this connection
  // alone listens, and nothing of the toolkit's own queue is touched.
  Display *display = XOpenDisplay(nullptr);
  if (!display)
    return false;
  const Window root = DefaultRootWindow(display);
  XSelectInput(display, root, SubstructureNotifyMask);
  const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
  const Atom ping = XInternAtom(display, "_NET_WM_PING", False);
  // The answer carries the question back whole: a number of this call tells it from others.
  static long asked = 0;
  const long token = ++asked;
  XEvent question{};
  question.xclient.type = ClientMessage;
  question.xclient.window = window;
  question.xclient.message_type = protocols;
  question.xclient.format = 32;
  question.xclient.data.l[0] = static_cast<long>(ping);
  question.xclient.data.l[1] = token;
  question.xclient.data.l[2] = static_cast<long>(window);
  // A window that went is an error of this connection, not an end of the test program; the
  // toolkit's handler is back before its loop runs again.
  xFailed = false;
  XErrorHandler toolkits = XSetErrorHandler(NoteXError);
  XSendEvent(display, window, False, NoEventMask, &question);
  XSync(display, False);
  XSetErrorHandler(toolkits);
  if (xFailed) {
    XCloseDisplay(display);
    return false;
  }
  bool answered = false;
  PollUntil([&] {
    while (!answered && XPending(display)) {
      XEvent e;
      XNextEvent(display, &e);
      answered = e.type == ClientMessage && e.xclient.message_type == protocols &&
                 e.xclient.data.l[0] == static_cast<long>(ping) && e.xclient.data.l[1] == token &&
                 e.xclient.data.l[2] == static_cast<long>(window);
    }
    return answered;
  });
  XCloseDisplay(display);
  return answered;
}

int RunTool(const std::vector<std::string> &argv, std::string *out) {
  try {
    std::string sout, serr;
    int status = 0;
    Glib::spawn_sync("", argv, Glib::SPAWN_SEARCH_PATH, Glib::SlotSpawnChildSetup(),
                     &sout, &serr, &status);
    if (out)
      *out = sout;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  } catch (const Glib::Error &) {
    return -1;
  }
}

std::string Screenshot(Gtk::Window &window, const std::string &name) {
  // What the window shows once what was asked of it before is drawn.
  if (window.get_mapped())
    WaitDrawn(window);
  const unsigned long id = XWindowId(window);
  if (!id)
    return "";
  const std::string file = ArtifactsDir() + "/" + name + ".png";
  if (RunTool({"import", "-window", std::to_string(id), file}) != 0)
    return "";
  return file;
}

std::string ScreenshotScreen(const std::string &name) {
  Settle();
  const std::string file = ArtifactsDir() + "/" + name + ".png";
  if (RunTool({"import", "-window", "root", file}) != 0)
    return "";
  return file;
}

Glib::RefPtr<Gdk::Pixbuf> Grab(Gtk::Widget &widget) {
  auto gdk = widget.get_window();
  if (!gdk || !widget.get_mapped() || !WaitDrawn(widget))
    return {};
  const auto a = widget.get_allocation();
  int x = 0, y = 0;
  if (!widget.get_has_window()) {
    x = a.get_x();
    y = a.get_y();
  }
  return Gdk::Pixbuf::create(gdk, x, y, a.get_width(), a.get_height());
}

namespace {

// Root-window coordinates of a point given in the widget's own allocation.
bool RootPoint(Gtk::Widget &widget, int x, int y, int &rx, int &ry) {
  auto gdk = widget.get_window();
  if (!gdk)
    return false;
  int ox = 0, oy = 0;
  gdk->get_origin(ox, oy);
  if (!widget.get_has_window()) {
    ox += widget.get_allocation().get_x();
    oy += widget.get_allocation().get_y();
  }
  rx = ox + x;
  ry = oy + y;
  return true;
}

}  // namespace


void Settle() {
  gdk_display_sync(gdk_display_get_default());
  Pump();
}

bool ClickWidget(Gtk::Widget &widget, int button) {
  // Drawn: the X server has the window on the screen, where the user's pointer finds it.
  if (!WaitDrawn(widget))
    return false;
  // The user brings the window to the front before clicking into it.
  if (Gtk::Widget *top = widget.get_toplevel())
    if (auto gdk = top->get_window())
      gdk->raise();
  const auto a = widget.get_allocation();
  int x = 0, y = 0;
  if (!RootPoint(widget, a.get_width() / 2, a.get_height() / 2, x, y))
    return false;
  // No --sync: it waits for the pointer to move, which never happens when it is already there.
  // The server handles the move before the click, both coming on one connection; xdotool's
  // connection is closed (and so handled) when it exits, and the round trip that follows
  // brings every event the click caused.
  const bool ok = RunTool({"xdotool", "mousemove", std::to_string(x), std::to_string(y),
                           "click", std::to_string(button)}) == 0;
  Settle();
  return ok;
}

bool PressKey(const std::string &key) {
  const bool ok = RunTool({"xdotool", "key", key}) == 0;
  Settle();
  return ok;
}

bool ClickMenuItem(Gtk::MenuItem &item) {
  // The items that open the way, outermost first: each menu's attach widget is the item (of
  // the menu bar or of an outer menu) that shows it.
  std::vector<Gtk::MenuItem *> path;
  for (Gtk::Widget *w = item.get_parent(); w;) {
    auto *menu = dynamic_cast<Gtk::Menu *>(w);
    if (!menu)
      break;
    auto *opener = dynamic_cast<Gtk::MenuItem *>(menu->get_attach_widget());
    if (!opener)
      break;
    path.insert(path.begin(), opener);
    w = opener->get_parent();
  }
  for (Gtk::MenuItem *opener : path) {
    if (!ClickWidget(*opener))
      return false;
    Gtk::Menu *sub = opener->get_submenu();
    if (!sub || !WaitFor([&] { return sub->get_mapped(); }))
      return false;
  }
  bool activated = false;
  sigc::connection seen = item.signal_activate().connect([&] { activated = true; }, false);
  const bool clicked = ClickWidget(item);
  seen.disconnect();
  if (!activated && !path.empty() && path.front()->get_submenu() &&
      path.front()->get_submenu()->get_mapped()) {
    PressKey("Escape");
    for (size_t i = 1; i < path.size(); ++i)
      PressKey("Escape");
  }
  return clicked && activated;
}

void CloseAsWindowManager(Gtk::Window &window) {
  if (!window.get_window())
    return;
  GdkEvent *event = gdk_event_new(GDK_DELETE);
  event->any.window = GDK_WINDOW(g_object_ref(window.get_window()->gobj()));
  gtk_main_do_event(event);
  gdk_event_free(event);
}

bool DragWidget(Gtk::Widget &widget, int x0, int y0, int x1, int y1) {
  if (!WaitDrawn(widget))
    return false;
  int ax, ay, bx, by;
  if (!RootPoint(widget, x0, y0, ax, ay) || !RootPoint(widget, x1, y1, bx, by))
    return false;
  std::vector<std::string> argv = {"xdotool", "mousemove", std::to_string(ax), std::to_string(ay), "mousedown", "1"};
  for (int s = 1; s <= 4; ++s)
    argv.insert(argv.end(), {"mousemove", std::to_string(ax + (bx - ax) * s / 4),
                             std::to_string(ay + (by - ay) * s / 4), "sleep", "0.03"});
  argv.insert(argv.end(), {"mouseup", "1"});
  const bool ok = RunTool(argv) == 0;
  Settle();
  return ok;
}

}  // namespace gui
}  // namespace vantelo_test
