// The five settings panels built from their real layouts on a private X server: the layouts'
// widgets, fresh records against the method defaults, records through the widgets and back,
// value labels in any locale, commits on mouse release only, the Dozevev Urudiruz lighting
// control, and layouts that lack a widget.
#include "panelprobe.h"

#include <gtest/gtest.h>
#include <gtkmm/box.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/grid.h>
#include <gtkmm/notebook.h>
#include <gtkmm/togglebutton.h>
#include <gtkmm/window.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <limits>
#include <locale>
#include <memory>
#include <sstream>
#include <stdlib.h>
#include <unistd.h>

#include "VanteloControls/dozevevurudiruzsettings.h"
#include "VanteloControls/exposurefusionsettings.h"
#include "VanteloControls/reviruzavivusettings.h"
#include "VanteloControls/vavovavevavidavodsettings.h"
#include "VanteloControls/veduveduvivodusettings.h"
#include "VanteloMisc/ResourceUtils.h"

using namespace VanteloControls;
using VanteloImaging::Preset;
using panelprobe::ClickAt;
using vantelo_test::gui::Settle;
using vantelo_test::gui::WaitDrawn;
using vantelo_test::gui::WaitFor;

namespace {

// A slider cell of a panel's record with the range of its slider.
struct Cell {
  int index;
  double min, max;
};

struct PanelKind {
  const char *layout;
  int method;
  std::function<ProcessingSettingsControl *(Gtk::Box &)> load;
  std::vector<Cell> cells;  // cells stored as the slider shows them
};

template <class T> std::function<ProcessingSettingsControl *(Gtk::Box &)> Loader(const char *id) {
  return [id](Gtk::Box &box) -> ProcessingSettingsControl * { return LoadSettingsPanel<T>(id, box); };
}

const std::vector<PanelKind> &Kinds() {
  static const std::vector<PanelKind> kinds = {
      {"dozevev-urudiruz-settings", 1, Loader<DozevevUrudiruzSettings>("dozevev-urudiruz-settings"),
       {{0, -10, 10}, {1, 0, 100}, {2, -10, 10}, {3, 0, 10}, {4, 0, 10}, {6, -10, 10},
        {7, 0, 30}, {8, -10, 10}, {9, 0, 100}, {10, 0, 100}, {11, 0, 100}, {12, -10, 10},
        {13, -10, 10}, {14, -10, 10}, {17, -10, 10}}},
      {"vedu-veduvivodu-settings", 2, Loader<VeduVeduvivoduSettings>("vedu-veduvivodu-settings"),
       {{0, -10, 10}, {1, -10, 10}, {2, -10, 10}, {3, 0, 10}, {4, 0, 10}, {12, -10, 10},
        {13, -10, 10}}},
      {"vavovave-vavidavod-settings", 3,
       Loader<VavovaveVavidavodSettings>("vavovave-vavidavod-settings"),
       {{0, 0, 100}, {1, -10, 10}, {2, 0, 100}, {3, 0, 10}, {4, 0, 10}, {8, -10, 10},
        {9, -10, 10}, {12, -10, 10}, {13, -10, 10}}},
      {"revi-ruzavivu-settings", 4, Loader<ReviRuzavivuSettings>("revi-ruzavivu-settings"),
       {{0, 0, 100}, {1, -10, 10}, {2, 0, 100}, {5, -10, 10}, {8, -10, 10}, {12, -10, 10},
        {13, -10, 10}}},
      {"exposure-fusion-settings", 10, Loader<ExposureFusionSettings>("exposure-fusion-settings"),
       {{0, -10, 10}, {1, -10, 10}, {2, 0, 10}, {3, -10, 10}, {4, 0, 10}, {5, 0, 10},
        {6, -10, 10}, {8, 0, 10}, {12, -10, 10}}},
  };
  return kinds;
}

// A panel in a window of its own (shown only when a test needs the pointer on it).
struct Hosted {
  Gtk::Window window;
  Gtk::Box box;
  ProcessingSettingsControl *panel = nullptr;
  int emitted = 0;
  XmpSettings last;

  explicit Hosted(const PanelKind &kind) {
    window.add(box);
    box.show();
    panel = kind.load(box);
    panel->signal_settings_changed.connect([this](XmpSettings *s) {
      ++emitted;
      last = *s;
    });
  }
  void Show() {
    window.present();
    WaitFor([&] { return panel->get_mapped() && panel->get_allocated_width() > 1; });
    WaitDrawn(*panel);
  }
  template <class T> T *Get(const std::string &id) {
    T *w = panelprobe::Find<T>(*panel, id);
    EXPECT_TRUE(w) << id;
    return w;
  }
};

const PanelKind &Kind(int method) {
  for (const PanelKind &k : Kinds())
    if (k.method == method)
      return k;
  throw std::logic_error("no panel");
}

// Revi Ruzavivu's white and black point as the panel stores them.
float ReviPoint(double slider) { return 10.0f * powf(static_cast<float>(slider / 10.0), 3.0639226f); }

bool Owned(const PanelKind &kind, int cell) {
  for (const Cell &c : kind.cells)
    if (c.index == cell)
      return true;
  if (kind.method == 1)
    return cell == 5 || cell == 15 || cell == 16;
  if (kind.method == 4)
    return cell == 3 || cell == 4;
  return false;
}

// ---------------------------------------------------------------------------------------------

// The toolkit type under gtkmm's own subtypes ("gtkmm__GtkScale").
std::string KindName(GType type) {
  while (g_str_has_prefix(g_type_name(type), "gtkmm__"))
    type = g_type_parent(type);
  return g_type_name(type);
}

struct Expected {
  const char *id;
  const char *kind;  // exact toolkit type; "*" any widget
};

void ExpectLayout(const std::string &layout, const std::vector<Expected> &ids) {
  SCOPED_TRACE(layout);
  auto builder = Gtk::Builder::create_from_file(VanteloUtils::GetGladeResourcePath(layout));
  for (const Expected &e : ids) {
    GObject *o = gtk_builder_get_object(builder->gobj(), e.id);
    ASSERT_TRUE(o) << e.id;
    if (std::string(e.kind) == "*")
      EXPECT_TRUE(GTK_IS_WIDGET(o)) << e.id;
    else
      EXPECT_EQ(KindName(G_OBJECT_TYPE(o)), e.kind) << e.id;
  }
  if (layout == "dozevev-urudiruz-settings") {
    auto *slider = GTK_WIDGET(gtk_builder_get_object(builder->gobj(), "sldLightingAdjustments"));
    auto *sliderBox = GTK_WIDGET(gtk_builder_get_object(builder->gobj(), "lighting-slider-box"));
    auto *buttonBox = GTK_WIDGET(gtk_builder_get_object(builder->gobj(), "lighting-buttons-box"));
    EXPECT_TRUE(gtk_widget_is_ancestor(slider, sliderBox));
    for (const char *b : {"btnNaturalPlus", "btnNatural", "btnMedium", "btnSurreal", "btnSurrealPlus"})
      EXPECT_TRUE(gtk_widget_is_ancestor(GTK_WIDGET(gtk_builder_get_object(builder->gobj(), b)), buttonBox)) << b;
    // The constructor leaves the boxes to the layout, so the layout must agree with its boxes.
    const bool byButtons = gtk_toggle_button_get_active(
        GTK_TOGGLE_BUTTON(gtk_builder_get_object(builder->gobj(), "chkLightingEffectsMode")));
    EXPECT_EQ(byButtons, gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(
                             gtk_builder_get_object(builder->gobj(), "chkLightingEffects"))));
    EXPECT_EQ(gtk_widget_get_visible(buttonBox), byButtons);
    EXPECT_EQ(gtk_widget_get_visible(sliderBox), !byButtons);
  }
  DestroyLayoutToplevels(builder);
}

TEST(PanelLayouts, EveryIdExistsWithItsKind) {
  auto rows = [](std::vector<std::pair<std::string, std::string>> sliderLabel) {
    static std::vector<std::unique_ptr<std::string>> keep;
    std::vector<Expected> out{{"contents", "GtkBox"}};
    for (auto &p : sliderLabel) {
      keep.push_back(std::make_unique<std::string>("sld" + p.first));
      out.push_back({keep.back()->c_str(), "GtkScale"});
      keep.push_back(std::make_unique<std::string>(p.second.empty() ? "lbl" + p.first : p.second));
      out.push_back({keep.back()->c_str(), "GtkLabel"});
    }
    return out;
  };
  auto du = rows({{"Strength", ""}, {"Saturation", ""}, {"Luminosity", ""}, {"DetailContrast", ""},
                  {"LightingAdjustments", ""}, {"SmoothHighlights", ""}, {"Gamma", ""},
                  {"Temperature", ""}, {"MicroSmoothing", ""}, {"SaturationHighlights", ""},
                  {"SaturationShadows", ""}, {"ShadowsSmoothness", ""}, {"ShadowsClipping", ""},
                  {"WhitePoint", ""}, {"BlackPoint", ""}});
  for (const char *b : {"btnNaturalPlus", "btnNatural", "btnMedium", "btnSurreal", "btnSurrealPlus"})
    du.push_back({b, "GtkToggleButton"});
  du.insert(du.end(), {{"chkLightingEffectsMode", "GtkCheckButton"},
                       {"chkLightingEffects", "GtkCheckButton"},
                       {"lighting-buttons-box", "GtkGrid"},
                       {"lighting-slider-box", "GtkBox"},
                       {"chk360image", "GtkCheckButton"},
                       {"tabs", "*"}});
  ExpectLayout("dozevev-urudiruz-settings", du);
  ExpectLayout("vedu-veduvivodu-settings",
               rows({{"Brightness", "lblBrightnessVal"}, {"TonalRangeCompression", ""},
                     {"ContrastAdaptation", ""}, {"WhitePoint", ""}, {"BlackPoint", ""},
                     {"Temperature", ""}, {"Saturation", ""}}));
  ExpectLayout("vavovave-vavidavod-settings",
               rows({{"Strength", ""}, {"ToneCompression", ""}, {"LightingEffect", ""},
                     {"WhiteClip", ""}, {"BlackClip", ""}, {"Midtone", ""},
                     {"ColorSaturation", ""}, {"ColorTemperature", ""}, {"Luminance", ""}}));
  ExpectLayout("revi-ruzavivu-settings",
               rows({{"Strength", ""}, {"Lighting", ""}, {"BrightnessBoost", ""},
                     {"Microcontrast", ""}, {"WhitePoint", ""}, {"BlackPoint", ""},
                     {"Temperature", ""}, {"Saturation", ""}, {"Brightness", ""}}));
  ExpectLayout("exposure-fusion-settings",
               rows({{"Strength", ""}, {"BlendingPoint", ""}, {"Shadows", ""},
                     {"LocalContrast", ""}, {"ColorSaturation", ""}, {"WhiteClip", ""},
                     {"BlackClip", ""}, {"Midtone", ""}, {"Temperature", ""}}));
  ExpectLayout("batch-settings-window", {{"batch-settings-window", "GtkWindow"},
                                         {"box-settings", "GtkBox"},
                                         {"btnOk", "GtkButton"}});
}

// ---------------------------------------------------------------------------------------------

TEST(Panels, FreshRecordIsTheMethodDefault) {
  // The values the panels fix themselves, whatever the layout says.
  const std::vector<std::tuple<int, int, float>> fixed = {
      {1, 1, 70}, {1, 2, 0}, {1, 3, 0.25f}, {1, 7, 2}, {1, 8, 0},
      {3, 0, 50}, {3, 2, 20}, {3, 3, 4},    {3, 4, 3},
      {4, 0, 50}, {4, 3, 0.6035908f}, {4, 17, 0}, {4, 18, 0},
      {10, 8, 2}};
  for (const PanelKind &kind : Kinds()) {
    SCOPED_TRACE(kind.layout);
    Hosted h(kind);
    const XmpSettings got = h.panel->GetSettings();
    EXPECT_EQ(got.method, kind.method);
    float expected[60];
    Preset::GetMethodDefault(kind.method, 0, expected);
    for (int i = 0; i < 60; ++i) {
      EXPECT_EQ(got.parameters[i], expected[i]) << "cell " << i;
      if (!Owned(kind, i)) {
        EXPECT_EQ(got.parameters[i], 0.0f) << "cell " << i;
      }
    }
    for (auto &[method, cell, value] : fixed) {
      if (method == kind.method) {
        EXPECT_FLOAT_EQ(got.parameters[cell], value) << "cell " << cell;
      }
    }
    EXPECT_EQ(h.emitted, 0);
    // The panel's record is all zero until the first commit or request, then the same address.
    XmpSettings *a = h.panel->GetCurrentSettings();
    EXPECT_EQ(a->method, kind.method);
    EXPECT_EQ(h.panel->GetCurrentSettings(), a);
    EXPECT_EQ(h.emitted, 0);
  }
}

TEST(Panels, RecordsThroughTheWidgetsAndBack) {
  for (const PanelKind &kind : Kinds()) {
    SCOPED_TRACE(kind.layout);
    Hosted h(kind);
    // In range and off every slider's digits: the same float comes back (no rounding).
    XmpSettings in;
    for (int i = 0; i < 60; ++i)
      in.parameters[i] = 1.0f;  // cells the panel does not own must be ignored
    in.method = 99;              // not read
    for (const Cell &c : kind.cells)
      in.parameters[c.index] = static_cast<float>(c.min + (c.max - c.min) * 0.3 + 0.01234);
    if (kind.method == 1)
      in.parameters[5] = 1, in.parameters[15] = 1, in.parameters[16] = 1;
    if (kind.method == 4)
      in.parameters[3] = 0.25f, in.parameters[4] = 1.2345f, in.parameters[17] = 5,
      in.parameters[18] = 7;
    h.panel->SetSettings(&in);
    XmpSettings out = h.panel->GetSettings();
    EXPECT_EQ(out.method, kind.method);
    for (int i = 0; i < 60; ++i) {
      if (kind.method == 4 && (i == 3 || i == 4)) {
        EXPECT_NEAR(out.parameters[i], in.parameters[i], 4e-6) << "cell " << i;
      } else if (Owned(kind, i)) {
        EXPECT_EQ(out.parameters[i], in.parameters[i]) << "cell " << i;
      } else {
        EXPECT_EQ(out.parameters[i], 0.0f) << "cell " << i;
      }
    }

    // Outside the range: the nearest end.
    for (double beyond : {1000.0, -1000.0}) {
      XmpSettings far = in;
      for (const Cell &c : kind.cells)
        far.parameters[c.index] = static_cast<float>(beyond);
      if (kind.method == 4)
        far.parameters[3] = far.parameters[4] = static_cast<float>(beyond);
      h.panel->SetSettings(&far);
      out = h.panel->GetSettings();
      for (const Cell &c : kind.cells)
        EXPECT_EQ(out.parameters[c.index], static_cast<float>(beyond > 0 ? c.max : c.min))
            << "cell " << c.index << " at " << beyond;
      if (kind.method == 4) {
        // Beyond 10 the slider stops at 10; a negative point has no root and shows as 0.
        EXPECT_EQ(out.parameters[3], beyond > 0 ? 10.0f : 0.0f);
        EXPECT_EQ(out.parameters[4], beyond > 0 ? 10.0f : 0.0f);
      }
    }
    // Set from code, only the 360-degree box announces its change (as a click would).
    EXPECT_EQ(h.emitted, kind.method == 1 ? 1 : 0);
  }
}

TEST(Panels, ReviRuzavivuPointsFollowTheirCurve) {
  Hosted h(Kind(4));
  auto *white = h.Get<Gtk::Scale>("sldWhitePoint");
  auto *black = h.Get<Gtk::Scale>("sldBlackPoint");
  auto *whiteLabel = h.Get<Gtk::Label>("lblWhitePoint");
  ASSERT_TRUE(white && black && whiteLabel);

  const std::vector<std::pair<double, float>> curve = {{3, 0.25f}, {4, 0.6035908f}, {0, 0}, {10, 10}};
  for (auto [slider, point] : curve) {
    white->set_value(slider);
    black->set_value(slider);
    const XmpSettings s = h.panel->GetSettings();
    EXPECT_NEAR(s.parameters[3], point, 1e-6) << slider;
    EXPECT_NEAR(s.parameters[4], point, 1e-6) << slider;
    EXPECT_EQ(s.parameters[3], ReviPoint(slider));
  }
  EXPECT_EQ(h.panel->GetSettings().parameters[3], 10.0f);  // the ends map to themselves exactly
  white->set_value(0);
  EXPECT_EQ(h.panel->GetSettings().parameters[3], 0.0f);

  XmpSettings in = h.panel->GetSettings();
  in.parameters[3] = 0.25f;
  in.parameters[4] = 0.60359085f;
  in.parameters[17] = 5;
  h.panel->SetSettings(&in);
  EXPECT_NEAR(white->get_value(), 3.0, 1e-5);
  EXPECT_NEAR(black->get_value(), 4.0, 1e-5);
  EXPECT_EQ(whiteLabel->get_text(), "3.0");  // the slider's own value, not 0.25
  EXPECT_EQ(h.panel->GetSettings().parameters[17], 0.0f);

  // No real root: a negative or NaN point shows as 0, not at the slider's upper end.
  for (float bad : {-0.5f, -10.0f, std::numeric_limits<float>::quiet_NaN()}) {
    white->set_value(7);
    in.parameters[3] = bad;
    h.panel->SetSettings(&in);
    EXPECT_EQ(white->get_value(), 0.0) << bad;
    EXPECT_EQ(whiteLabel->get_text(), "0.0");
  }
}

// ---------------------------------------------------------------------------------------------

// Every value label shows its slider in fixed notation with the slider's digits.
void ExpectLabels(Hosted &h, const PanelKind &kind) {
  int checked = 0;
  std::function<void(GtkWidget *)> walk = [&](GtkWidget *w) {
    if (GTK_IS_SCALE(w)) {
      const std::string id = gtk_buildable_get_name(GTK_BUILDABLE(w));
      std::string labelId = "lbl" + id.substr(3);
      if (kind.method == 2 && id == "sldBrightness")
        labelId = "lblBrightnessVal";
      auto *label = h.Get<Gtk::Label>(labelId);
      auto *slider = Glib::wrap(GTK_SCALE(w));
      ASSERT_TRUE(label);
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.*f", slider->get_digits(), slider->get_value());
      std::string want = buf;
      for (char &c : want)
        if (c == ',')
          c = '.';
      EXPECT_EQ(label->get_text(), want) << id;
      // The scale draws no value of its own and rounds what the user leaves to its digits, so
      // a drag cannot store more than the label shows.
      EXPECT_FALSE(slider->get_draw_value()) << id;
      EXPECT_EQ(slider->get_round_digits(), slider->get_digits()) << id;
      ++checked;
    }
    if (GTK_IS_CONTAINER(w))
      gtk_container_forall(GTK_CONTAINER(w), [](GtkWidget *c, gpointer f) {
        (*static_cast<std::function<void(GtkWidget *)> *>(f))(c);
      }, &walk);
  };
  walk(GTK_WIDGET(h.panel->gobj()));
  EXPECT_EQ(checked, static_cast<int>(kind.cells.size()) + (kind.method == 4 ? 2 : 0));
}

TEST(Panels, LabelsShowFixedNotationInAnyLocale) {
  EXPECT_EQ(FormatSliderValue(70, 0), "70");
  EXPECT_EQ(FormatSliderValue(0.25, 3), "0.250");
  EXPECT_EQ(FormatSliderValue(-1.5, 1), "-1.5");
  EXPECT_EQ(FormatSliderValue(-0.0, 1), "0.0");

  for (const char *locale : {"C", "de_DE.UTF-8"}) {
    SCOPED_TRACE(locale);
    // As after the toolkit's start in a German session: C and C++ number formats with commas.
    const std::string oldC = setlocale(LC_ALL, nullptr);
    ASSERT_TRUE(setlocale(LC_ALL, locale)) << "locale not installed (scripts/install-deps)";
    std::locale oldCpp = std::locale::global(std::locale(locale));
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.3f", 0.25);
    if (std::string(locale) != "C") {
      EXPECT_STREQ(probe, "0,250");  // the locale is really in effect
    }

    for (const PanelKind &kind : Kinds()) {
      Hosted h(kind);
      ExpectLabels(h, kind);
      XmpSettings in;
      for (const Cell &c : kind.cells)
        in.parameters[c.index] = static_cast<float>(c.min + (c.max - c.min) * 0.61);
      h.panel->SetSettings(&in);
      ExpectLabels(h, kind);
    }
    Hosted du(Kind(1));
    EXPECT_EQ(du.Get<Gtk::Label>("lblStrength")->get_text(), "70");
    EXPECT_EQ(du.Get<Gtk::Label>("lblWhitePoint")->get_text(), "0.250");
    du.Get<Gtk::Scale>("sldGamma")->set_value(-1.5);
    EXPECT_EQ(du.Get<Gtk::Label>("lblGamma")->get_text(), "-1.5");

    std::locale::global(oldCpp);
    setlocale(LC_ALL, oldC.c_str());
  }
}

// ---------------------------------------------------------------------------------------------

TEST(Panels, OnlyAMouseReleaseCommits) {
  Hosted h(Kind(1));
  h.Show();
  auto *strength = h.Get<Gtk::Scale>("sldStrength");
  auto *saturation = h.Get<Gtk::Scale>("sldSaturation");
  auto *strengthLabel = h.Get<Gtk::Label>("lblStrength");
  auto *saturationLabel = h.Get<Gtk::Label>("lblSaturation");
  ASSERT_TRUE(strength && saturation && strengthLabel && saturationLabel);

  // A click commits once, changed or not; a second click where the first left the slider too.
  ASSERT_TRUE(ClickAt(*strength, 0.3));
  EXPECT_TRUE(WaitFor([&] { return h.emitted == 1; }));
  EXPECT_EQ(h.last.parameters[1], static_cast<float>(strength->get_value()));
  ASSERT_TRUE(ClickAt(*strength, 0.3));
  EXPECT_TRUE(WaitFor([&] { return h.emitted == 2; }));
  Settle();
  EXPECT_EQ(h.emitted, 2);

  // A drag commits once, at its release, with a value on the slider's digits (0 here), so
  // label, record and settings file agree.
  const double before = strength->get_value();
  ASSERT_TRUE(panelprobe::Drag(*strength, 0.2, 0.77));
  EXPECT_TRUE(WaitFor([&] { return h.emitted == 3; }));
  Settle();
  EXPECT_EQ(h.emitted, 3);
  const double dragged = strength->get_value();
  EXPECT_NE(dragged, before);
  EXPECT_EQ(dragged, std::round(dragged));
  EXPECT_EQ(h.last.parameters[1], static_cast<float>(dragged));
  EXPECT_EQ(strengthLabel->get_text(), FormatSliderValue(dragged, 0));

  // The same on a slider whose digits come from the layout (one decimal).
  auto *luminosity = h.Get<Gtk::Scale>("sldLuminosity");
  ASSERT_TRUE(luminosity);
  ASSERT_TRUE(panelprobe::Drag(*luminosity, 0.5, 0.83));
  EXPECT_TRUE(WaitFor([&] { return h.emitted == 4; }));
  const double lum = luminosity->get_value();
  EXPECT_NE(lum, 0.0);
  EXPECT_EQ(lum * 10, std::round(lum * 10));
  EXPECT_EQ(h.last.parameters[0], static_cast<float>(lum));
  EXPECT_EQ(h.Get<Gtk::Label>("lblLuminosity")->get_text(), FormatSliderValue(lum, 1));

  // Keyboard and wheel change the value and its label but announce nothing ...
  const double sat0 = saturation->get_value();
  ASSERT_TRUE(panelprobe::PressKey(*saturation, "Right"));
  EXPECT_TRUE(WaitFor([&] { return saturation->get_value() != sat0; }));
  const double sat1 = saturation->get_value();
  EXPECT_EQ(saturationLabel->get_text(), FormatSliderValue(sat1, 1));
  ASSERT_TRUE(panelprobe::Wheel(*saturation));
  EXPECT_TRUE(WaitFor([&] { return saturation->get_value() != sat1; }));
  const double sat2 = saturation->get_value();
  EXPECT_EQ(saturationLabel->get_text(), FormatSliderValue(sat2, 1));
  Settle();
  EXPECT_EQ(h.emitted, 4);
  EXPECT_EQ(h.last.parameters[2], static_cast<float>(sat0));

  // ... until the next release, over any slider, commits the whole panel.
  ASSERT_TRUE(ClickAt(*strength));
  EXPECT_TRUE(WaitFor([&] { return h.emitted == 5; }));
  EXPECT_EQ(h.last.parameters[2], static_cast<float>(sat2));
}

// ---------------------------------------------------------------------------------------------

struct Dozevev : Hosted {
  Gtk::Notebook *tabs;
  Gtk::CheckButton *mode, *effects, *pano;
  Gtk::Widget *buttonBox, *sliderBox;
  std::vector<Gtk::ToggleButton *> buttons;
  Dozevev() : Hosted(Kind(1)) {
    tabs = Get<Gtk::Notebook>("tabs");
    mode = Get<Gtk::CheckButton>("chkLightingEffectsMode");
    effects = Get<Gtk::CheckButton>("chkLightingEffects");
    pano = Get<Gtk::CheckButton>("chk360image");
    buttonBox = Get<Gtk::Grid>("lighting-buttons-box");
    sliderBox = Get<Gtk::Box>("lighting-slider-box");
    for (const char *b : {"btnNaturalPlus", "btnNatural", "btnMedium", "btnSurreal", "btnSurrealPlus"})
      buttons.push_back(Get<Gtk::ToggleButton>(b));
  }
  int Active() const {
    int which = -1, count = 0;
    for (size_t i = 0; i < buttons.size(); ++i)
      if (buttons[i]->get_active())
        which = static_cast<int>(i), ++count;
    return count > 1 ? -2 : which;
  }
  void ExpectMode(bool byButtons) {
    EXPECT_EQ(mode->get_active(), byButtons);
    EXPECT_EQ(effects->get_active(), byButtons);
    EXPECT_EQ(buttonBox->get_visible(), byButtons);
    EXPECT_EQ(sliderBox->get_visible(), !byButtons);
    EXPECT_EQ(h_current()[16], byButtons ? 0.0f : 1.0f);
  }
  const float *h_current() { return panel->GetCurrentSettings()->parameters; }
};

TEST(DozevevUrudiruz, LightingButtonsAndModes) {
  Dozevev d;
  d.Show();
  EXPECT_EQ(d.Active(), 1);  // the layout's level, "Natural"
  d.ExpectMode(false);
  EXPECT_EQ(d.emitted, 0);

  // The user turns on the buttons: one commit, both check boxes on, the buttons shown.
  ASSERT_TRUE(ClickAt(*d.mode));
  EXPECT_TRUE(WaitFor([&] { return d.emitted == 1; }));
  Settle();
  EXPECT_EQ(d.emitted, 1);
  EXPECT_EQ(d.last.parameters[16], 0.0f);
  d.ExpectMode(true);

  // Another level: only it stays on, one commit with its level.
  ASSERT_TRUE(WaitFor([&] { return d.buttons[3]->get_mapped(); }));
  ASSERT_TRUE(ClickAt(*d.buttons[3]));
  EXPECT_TRUE(WaitFor([&] { return d.emitted == 2; }));
  Settle();
  EXPECT_EQ(d.emitted, 2);
  EXPECT_EQ(d.Active(), 3);
  EXPECT_EQ(d.last.parameters[5], 3.0f);

  // The active level clicked again: none on, no commit; the next record says level 0.
  ASSERT_TRUE(ClickAt(*d.buttons[3], 0.3, 0.4));
  Settle();
  EXPECT_EQ(d.emitted, 2);
  EXPECT_EQ(d.Active(), -1);
  EXPECT_EQ(d.h_current()[5], 0.0f);

  // The mirror box on the other tab: the pair follows and the panel commits once, not twice.
  d.tabs->set_current_page(2);
  ASSERT_TRUE(WaitFor([&] { return d.effects->get_mapped() && d.pano->get_mapped(); }));
  ASSERT_TRUE(ClickAt(*d.effects));
  EXPECT_TRUE(WaitFor([&] { return d.emitted == 3; }));
  Settle();
  EXPECT_EQ(d.emitted, 3);
  d.ExpectMode(false);
  EXPECT_EQ(d.last.parameters[16], 1.0f);

  // The 360-degree box commits once per toggle.
  ASSERT_TRUE(ClickAt(*d.pano));
  EXPECT_TRUE(WaitFor([&] { return d.emitted == 4; }));
  Settle();
  EXPECT_EQ(d.emitted, 4);
  EXPECT_EQ(d.last.parameters[15], 1.0f);
}

TEST(DozevevUrudiruz, SetSettingsCommitsOnlyThroughButtonsAndThe360Box) {
  Dozevev d;
  XmpSettings s = d.panel->GetSettings();  // level 1, slider mode, 360 off

  // A level that is no level changes no button and announces nothing.
  s.parameters[5] = 2.5f;
  d.panel->SetSettings(&s);
  EXPECT_EQ(d.Active(), 1);
  EXPECT_EQ(d.emitted, 0);

  // The mode is set quietly, either way; a NaN is the slider mode.
  s.parameters[5] = 1;
  s.parameters[16] = 0;
  d.panel->SetSettings(&s);
  d.ExpectMode(true);
  s.parameters[16] = 1;
  d.panel->SetSettings(&s);
  d.ExpectMode(false);
  s.parameters[16] = 0;
  d.panel->SetSettings(&s);
  s.parameters[16] = std::numeric_limits<float>::quiet_NaN();
  d.panel->SetSettings(&s);
  d.ExpectMode(false);
  s.parameters[16] = 7;
  d.panel->SetSettings(&s);
  d.ExpectMode(false);
  EXPECT_EQ(d.emitted, 0);

  // A new level commits once, mid-way: the sliders up to [4] are new, the rest still old.
  XmpSettings t = s;
  t.parameters[0] = 3;    // before the level: in the record
  t.parameters[5] = 4;
  t.parameters[6] = 5;    // after the level: not yet
  t.parameters[17] = -2;  // idem
  t.parameters[16] = 0;
  d.panel->SetSettings(&t);
  EXPECT_EQ(d.emitted, 1);
  EXPECT_EQ(d.Active(), 4);
  EXPECT_EQ(d.last.parameters[5], 4.0f);
  EXPECT_EQ(d.last.parameters[0], 3.0f);
  EXPECT_EQ(d.last.parameters[6], 0.0f);
  EXPECT_EQ(d.last.parameters[17], 0.0f);
  EXPECT_EQ(d.last.parameters[16], 1.0f);
  const float *now = d.h_current();  // the complete record on request
  EXPECT_EQ(now[6], 5.0f);
  EXPECT_EQ(now[17], -2.0f);
  EXPECT_EQ(now[16], 0.0f);

  // The 360-degree box from code: one commit per change; a NaN counts as on.
  t.parameters[15] = std::numeric_limits<float>::quiet_NaN();
  d.panel->SetSettings(&t);
  EXPECT_EQ(d.emitted, 2);
  EXPECT_TRUE(d.pano->get_active());
  d.panel->SetSettings(&t);
  EXPECT_EQ(d.emitted, 2);
  t.parameters[15] = 0;
  d.panel->SetSettings(&t);
  EXPECT_EQ(d.emitted, 3);
  EXPECT_FALSE(d.pano->get_active());
}

TEST(DozevevUrudiruz, StyledWithoutOverrides) {
  Dozevev d;
  GdkRGBA *background = nullptr;
  gtk_style_context_get(d.tabs->get_style_context()->gobj(), GTK_STATE_FLAG_NORMAL,
                        "background-color", &background, nullptr);
  ASSERT_TRUE(background);
  EXPECT_EQ(background->alpha, 0.0);
  gdk_rgba_free(background);
  for (Gtk::CheckButton *check : {d.mode, d.effects}) {
    PangoFontDescription *font = nullptr;
    gtk_style_context_get(check->get_child()->get_style_context()->gobj(), GTK_STATE_FLAG_NORMAL,
                          "font", &font, nullptr);
    ASSERT_TRUE(font);
    EXPECT_STREQ(pango_font_description_get_family(font), "Liberation Sans");
    EXPECT_EQ(pango_font_description_get_size(font), 7 * PANGO_SCALE);
    pango_font_description_free(font);
  }
}

// ---------------------------------------------------------------------------------------------

std::string ReadText(const std::string &file) {
  std::ifstream in(file);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void Replace(std::string &text, const std::string &from, const std::string &to) {
  const auto at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
}

TEST(Panels, BrokenLayoutsFailNamingTheWidget) {
  char templ[] = "/tmp/vantelo-panels-XXXXXX";
  ASSERT_TRUE(mkdtemp(templ));
  const std::string dir = templ;
  const std::string real = ReadText(VanteloUtils::GetGladeResourcePath("vedu-veduvivodu-settings"));

  std::string missing = real;
  Replace(missing, "id=\"sldWhitePoint\"", "id=\"sldWhitePointX\"");
  std::string swapped = real;  // the slider's id on its label and the other way round
  Replace(swapped, "id=\"sldWhitePoint\"", "id=\"@@\"");
  Replace(swapped, "id=\"lblWhitePoint\"", "id=\"sldWhitePoint\"");
  Replace(swapped, "id=\"@@\"", "id=\"lblWhitePoint\"");
  std::string contents = real;
  Replace(contents, "id=\"contents\"", "id=\"contentsX\"");

  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"missing", missing, "\"sldWhitePoint\""},
      {"swapped", swapped, "\"sldWhitePoint\" is a GtkLabel"},
      {"contents", contents, "\"contents\""}};
  const int toplevels = panelprobe::ToplevelCount();

  for (auto &[name, text, message] : cases) {
    SCOPED_TRACE(name);
    const std::string file = dir + "/" + name + ".glade";
    std::ofstream(file) << text;
    Gtk::Box box;
    try {
      LoadSettingsPanelFile<VeduVeduvivoduSettings>(file, box);
      ADD_FAILURE() << "no exception";
    } catch (const LayoutException &e) {
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
    }
    EXPECT_TRUE(box.get_children().empty());
    EXPECT_EQ(panelprobe::ToplevelCount(), toplevels) << "the layout's window stayed behind";

    unlink(file.c_str());
  }
  // The real layout loads and leaves no window of its own behind.
  {
    Gtk::Box box;
    const std::string file = dir + "/real.glade";
    std::ofstream(file) << real;
    EXPECT_TRUE(LoadSettingsPanelFile<VeduVeduvivoduSettings>(file, box));
    EXPECT_EQ(box.get_children().size(), 1u);
    EXPECT_EQ(panelprobe::ToplevelCount(), toplevels);
    unlink(file.c_str());
  }
  rmdir(dir.c_str());
}

}  // namespace
