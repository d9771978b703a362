// The batch settings window on a private X server: one per method, built from its layout with
// the method's panel; OK and a close hide it and keep the user's values; no layout window stays
// behind; screenshots of every method (the Dozevev Urudiruz in both lighting modes).
#include "VanteloControls/tests/panelprobe.h"

#include <gtest/gtest.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/grid.h>

#include <memory>

#include "Vantelo/batchsettingswindow.h"
#include "VanteloMisc/GladeUtils.h"

using Vantelo::BatchSettingsWindow;
using vantelo_test::gui::Pump;
using vantelo_test::gui::Screenshot;
using vantelo_test::gui::WaitDrawn;
using vantelo_test::gui::WaitFor;

namespace {

struct WindowDeleter {
  void operator()(BatchSettingsWindow *w) const { delete w; }
};
using WindowPtr = std::unique_ptr<BatchSettingsWindow, WindowDeleter>;

WindowPtr Build(int method) {
  BatchSettingsWindow *w = nullptr;
  VanteloUtils::get_widget_derived("batch-settings-window", w);
  EXPECT_TRUE(w);
  if (w)
    w->InitForm(method);
  return WindowPtr(w);
}

void Present(Gtk::Window &w) {
  w.present();
  WaitFor([&] { return w.get_mapped() && w.get_allocated_width() > 1; });
  WaitDrawn(w);
}

struct Method {
  int code;
  const char *title;
  const char *shot;
};
const Method kMethods[] = {
    {1, "Settings - Dozevev Urudiruz", "batch-settings-dozevev-urudiruz-slider-mode"},
    {2, "Settings - Vedu Veduvivodu", "batch-settings-vedu-veduvivodu"},
    {3, "Settings - Vavovave Vavidavod", "batch-settings-vavovave-vavidavod"},
    {4, "Settings - Revi Ruzavivu", "batch-settings-revi-ruzavivu"},
    {10, "Settings - Exposure Fusion", "batch-settings-exposure-fusion"},
};

TEST(BatchSettingsWindow, OnePanelPerMethodAndNoStrayWindows) {
  const int before = panelprobe::ToplevelCount();
  {
    std::vector<WindowPtr> windows;
    for (const Method &m : kMethods) {
      windows.push_back(Build(m.code));
      BatchSettingsWindow &w = *windows.back();
      EXPECT_EQ(w.get_title(), m.title);
      EXPECT_FALSE(w.get_visible());  // created hidden
      EXPECT_FALSE(w.get_resizable());
      VanteloImaging::XmpSettings *s = w.GetCurrentSettings();
      ASSERT_TRUE(s) << m.title;
      EXPECT_EQ(s->method, m.code);
      // The panel comes first in the box, ahead of what the layout put there.
      auto *box = panelprobe::Find<Gtk::Box>(w, "box-settings");
      ASSERT_TRUE(box);
      auto children = box->get_children();
      ASSERT_EQ(children.size(), 2u);
      EXPECT_TRUE(dynamic_cast<VanteloControls::ProcessingSettingsControl *>(children[0]));
    }
    // Five windows and nothing else: each panel's own layout window went with its builder.
    EXPECT_EQ(panelprobe::ToplevelCount(), before + 5);

    for (const Method &m : kMethods) {
      BatchSettingsWindow &w = *windows[&m - kMethods];
      Present(w);
      EXPECT_FALSE(Screenshot(w, m.shot).empty());
      if (m.code == 1) {
        // The lighting control as the layout leaves it (slider), then by levels.
        auto *sliderBox = panelprobe::Find<Gtk::Box>(w, "lighting-slider-box");
        auto *buttonBox = panelprobe::Find<Gtk::Grid>(w, "lighting-buttons-box");
        ASSERT_TRUE(sliderBox && buttonBox);
        EXPECT_TRUE(sliderBox->get_mapped());
        EXPECT_FALSE(buttonBox->get_visible());
        auto *mode = panelprobe::Find<Gtk::CheckButton>(w, "chkLightingEffectsMode");
        ASSERT_TRUE(mode);
        ASSERT_TRUE(panelprobe::ClickAt(*mode, 0.1));
        EXPECT_TRUE(WaitFor([&] { return buttonBox->get_mapped(); }));
        EXPECT_FALSE(sliderBox->get_visible());
        EXPECT_FALSE(Screenshot(w, "batch-settings-dozevev-urudiruz-buttons-mode").empty());
        EXPECT_EQ(w.GetCurrentSettings()->parameters[16], 0.0f);
      }
      w.hide();
    }
  }
  Pump();
  EXPECT_EQ(panelprobe::ToplevelCount(), before);

}

TEST(BatchSettingsWindow, OtherMethodsPlaceNothing) {
  for (int method : {5, 0, -1, 11, 12}) {
    WindowPtr w = Build(method);
    EXPECT_EQ(w->get_title(), "Settings - Dozevev Urudiruz");
    EXPECT_EQ(w->GetCurrentSettings(), nullptr);
    EXPECT_EQ(panelprobe::Find<Gtk::Box>(*w, "box-settings")->get_children().size(), 1u);
  }
  // A second InitForm does not stack a second panel.
  WindowPtr w = Build(4);
  w->InitForm(1);
  EXPECT_EQ(w->get_title(), "Settings - Revi Ruzavivu");
  EXPECT_EQ(w->GetCurrentSettings()->method, 4);
  EXPECT_EQ(panelprobe::Find<Gtk::Box>(*w, "box-settings")->get_children().size(), 2u);
}

TEST(BatchSettingsWindow, OkAndCloseHideAndKeepTheValues) {
  WindowPtr w = Build(4);
  VanteloImaging::XmpSettings *first = w->GetCurrentSettings();
  EXPECT_EQ(first->parameters[0], 50.0f);
  Present(*w);

  // A keyboard change commits nothing in the panel but shows in the next request, at the same
  // address.
  auto *strength = panelprobe::Find<Gtk::Scale>(*w, "sldStrength");
  ASSERT_TRUE(strength);
  ASSERT_TRUE(panelprobe::PressKey(*strength, "Right"));
  ASSERT_TRUE(WaitFor([&] { return strength->get_value() != 50.0; }));
  const float moved = static_cast<float>(strength->get_value());
  VanteloImaging::XmpSettings *second = w->GetCurrentSettings();
  EXPECT_EQ(second, first);
  EXPECT_EQ(second->parameters[0], moved);

  // OK hides; presented again, the same values.
  auto *ok = panelprobe::Find<Gtk::Button>(*w, "btnOk");
  ASSERT_TRUE(ok);
  ASSERT_TRUE(panelprobe::ClickAt(*ok));
  EXPECT_TRUE(WaitFor([&] { return !w->get_visible(); }));
  Present(*w);
  EXPECT_EQ(strength->get_value(), moved);

  // Closed as a window manager closes it: hidden, not destroyed; the panel still answers.
  w->close();
  EXPECT_TRUE(WaitFor([&] { return !w->get_visible(); }));
  Pump();
  EXPECT_EQ(w->GetCurrentSettings()->parameters[0], moved);
  EXPECT_EQ(w->GetCurrentSettings()->method, 4);
  Present(*w);
  EXPECT_TRUE(w->get_visible());
  EXPECT_EQ(strength->get_value(), moved);
}

}  // namespace
