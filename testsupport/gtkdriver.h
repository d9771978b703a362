// In-process driver for tests of real windows on an X server (see scripts/with-xvfb): the
// toolkit is started once for the test program, the main loop is pumped by hand, modal dialogs
// are answered from a timeout, and windows are read back as pixels or kept as screenshots.
#pragma once

#include <gdkmm/pixbuf.h>
#include <gtkmm/application.h>
#include <gtkmm/dialog.h>
#include <gtkmm/menuitem.h>
#include <gtkmm/widget.h>
#include <gtkmm/window.h>

#include "testwait.h"

#include <functional>
#include <string>
#include <vector>

namespace vantelo_test {
namespace gui {

// The application object of the test program (non-unique, registered, toolkit started).
Glib::RefPtr<Gtk::Application> App();

// Runs pending main-loop events; with ms > 0, keeps doing so for that long. A pause of fixed
// length proves nothing on a busy machine: where a test needs something to have happened, it
// waits for that with WaitFor.
void Pump(int ms = 0);
// Pumps until pred() holds; fails (returns false) only after the tests' one long limit
// (vantelo_test::WaitLimit(), testwait.h). Returns pred()'s last value.
bool WaitFor(const std::function<bool()> &pred);
// Pumps until pred() holds or ms pass. Only for a try that is repeated when it finds nothing
// (a false answer must lead to another try, never to a failure).
bool WaitBriefly(const std::function<bool()> &pred, int ms);

// Pumps until the widget (mapped, with an area) has been drawn after this call: every layout
// and paint asked for before it (a window just shown, a new photo, a changed value, a page
// switched) has then reached the screen. False when it never was within the long limit.
bool WaitDrawn(Gtk::Widget &widget);
// Presents the window and waits until it is mapped and drawn at its own size.
bool ShowAndWaitDrawn(Gtk::Window &window);

// The visible top-level windows (dialogs included), as the toolkit lists them.
std::vector<Gtk::Window *> VisibleToplevels();
// The first visible Gtk::Dialog among the top-levels, or null.
Gtk::Dialog *VisibleDialog();

// Answers the next dialog that shows up (typically one that a handler runs with run()):
// polls every 20 ms, calls inspect(dialog) if given, then dialog.response(response).
// Returns a connection that cancels the answer if the dialog never came.
sigc::connection AnswerNextDialog(int response,
                                  std::function<void(Gtk::Dialog &)> inspect = {});

// The folder where screenshots of a test run are kept (VANTELO_TEST_ARTIFACTS, created on
// demand; a private temporary folder when unset).
std::string ArtifactsDir();
// Saves what the X server shows of the window as <ArtifactsDir>/<name>.png (ImageMagick's
// import, run from an argument vector). Returns the file name, or "" on failure.
std::string Screenshot(Gtk::Window &window, const std::string &name);
// Saves the whole screen as <ArtifactsDir>/<name>.png (windows as they lie over each other).
std::string ScreenshotScreen(const std::string &name);
// The widget's pixels on the screen once what was asked of it before is drawn; null when it
// is not mapped.
Glib::RefPtr<Gdk::Pixbuf> Grab(Gtk::Widget &widget);

// The X window id of a realized window, for xdotool and import.
unsigned long XWindowId(Gtk::Window &window);
// Waits until the program that owns the top-level X window has handled every event the X server
// sent it before this call (a click, keys, its own window mapped): it answers the window
// manager's ping from its event queue, in order, once the events before it are dispatched.
// False when no answer came within the long limit (the program hangs, or the window went).
bool CaughtUp(unsigned long window);
// Runs a program from an argument vector (no shell) with the test's DISPLAY; returns its exit
// status, or -1 when it could not run. Its standard output (text: it ends at a zero byte)
// lands in *out when given.
int RunTool(const std::vector<std::string> &argv, std::string *out = nullptr);
// Waits until the X server has handled every request and fake input sent so far, and handles
// the events they caused (a round trip: no settling time).
void Settle();
// Clicks the centre of a widget through the X server (xdotool), as a user's pointer would:
// waits (long limit) for the widget to be mapped and drawn, clicks, and handles the events the
// click caused (a handler that runs a dialog keeps this call until that dialog ends). A click on
// an insensitive widget does nothing, as for the user. False when the widget never showed or
// xdotool failed.
bool ClickWidget(Gtk::Widget &widget, int button = 1);
// Chooses a menu item with the pointer: clicks the items of the menu bar and submenus that
// lead to it, then the item itself. Returns true when the item was activated; an insensitive
// item is not, and its menus are closed with Escape as a user would.
bool ClickMenuItem(Gtk::MenuItem &item);
// Presses a key (xdotool's key names, e.g. "Escape", "Return", "alt+f") on the focused window.
bool PressKey(const std::string &key);
// What the window manager's close button does, delivered at once: a delete event to the window.
void CloseAsWindowManager(Gtk::Window &window);
// Presses the first button at (x0, y0) of a widget once it is drawn, moves to (x1, y1) in four
// steps and releases there, through the X server; then handles the events the drag caused.
// False when the widget never showed or xdotool failed.
bool DragWidget(Gtk::Widget &widget, int x0, int y0, int x1, int y1);

}  // namespace gui
}  // namespace vantelo_test
