// The window-test driver itself: a real window maps on the private X server, its pixels read
// back as drawn, a modal dialog run by a handler is answered from the loop, a click through the
// X server reaches a button, a screenshot lands among the artifacts, and a window that went is
// no reason to stop.
#include "gtkdriver.h"

#include <gtest/gtest.h>
#include <gtkmm/button.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/messagedialog.h>

#include <sys/stat.h>

using namespace vantelo_test::gui;

TEST(GtkDriver, DrawsReadsBackAnswersDialogsAndClicks) {
  Gtk::Window window;
  window.set_default_size(200, 120);
  Gtk::DrawingArea area;
  area.signal_draw().connect([](const Cairo::RefPtr<Cairo::Context> &cr) {
    cr->set_source_rgb(1.0, 0.0, 0.0);
    cr->paint();
    return true;
  });
  window.add(area);
  window.show_all();
  ASSERT_TRUE(WaitFor([&] { return area.get_window() && area.get_allocated_width() == 200; }));

  auto pixels = Grab(area);
  ASSERT_TRUE(pixels);
  EXPECT_EQ(pixels->get_width(), 200);
  const guint8 *p = pixels->get_pixels() + 60 * pixels->get_rowstride() + 100 * pixels->get_n_channels();
  EXPECT_EQ(p[0], 255);
  EXPECT_EQ(p[1], 0);
  EXPECT_EQ(p[2], 0);

  int answered = 0;
  std::string seen;
  AnswerNextDialog(Gtk::RESPONSE_OK, [&](Gtk::Dialog &d) {
    auto *m = dynamic_cast<Gtk::MessageDialog *>(&d);
    if (m)
      seen = m->property_text().get_value();
  });
  {
    Gtk::MessageDialog dialog(window, "Question?", false, Gtk::MESSAGE_QUESTION, Gtk::BUTTONS_OK_CANCEL, true);
    answered = dialog.run();
  }
  EXPECT_EQ(answered, Gtk::RESPONSE_OK);
  EXPECT_EQ(seen, "Question?");

  const std::string shot = Screenshot(window, "driver-red-window");
  struct stat st;
  ASSERT_FALSE(shot.empty());
  EXPECT_EQ(stat(shot.c_str(), &st), 0);
  EXPECT_GT(st.st_size, 0);
}

TEST(GtkDriver, ClickThroughTheXServer) {
  Gtk::Window window;
  Gtk::Button button("Press");
  int clicks = 0;
  button.signal_clicked().connect([&] { ++clicks; });
  window.add(button);
  window.set_default_size(160, 80);
  window.show_all();
  ASSERT_TRUE(WaitFor([&] { return button.get_window() && button.get_allocated_width() > 1; }));
  ASSERT_TRUE(ClickWidget(button));
  EXPECT_TRUE(WaitFor([&] { return clicks == 1; }));
}

// Asking a window that has gone whether its program caught up is a plain "no" (the X error it
// causes stays with the question's own connection) and leaves this program's toolkit working.
TEST(GtkDriver, CaughtUpOnAWindowThatWentIsNo) {
  unsigned long gone = 0;
  {
    Gtk::Window window;
    window.show();
    ASSERT_TRUE(WaitFor([&] { return window.get_mapped(); }));
    gone = XWindowId(window);
  }
  Settle();
  ASSERT_NE(gone, 0u);
  EXPECT_FALSE(CaughtUp(gone));
  Gtk::Window after;
  EXPECT_TRUE(ShowAndWaitDrawn(after));
}
