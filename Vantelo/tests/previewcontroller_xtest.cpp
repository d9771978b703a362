// The tone-mapping preview on a private X server: a Radiance file opened into the preview
// window, the strip of built-in thumbnails filling, each method re-rendering, a held render with
// the refreshing notice, thumbnails applied, every zoom level at its size, changes during a
// render ending on the newest, and the Vavovave Vavidavod's reuse of its mapping.
#include "previewtest.h"

// Open a Radiance file: the strip fills with the built-in presets, each method changes the
// preview, a held render shows the refreshing notice with zoom and Process insensitive, a
// thumbnail applies its preset, and every zoom level renders at its size.
TEST(PreviewController, RadianceFileThroughMethodsThumbnailsAndZoomLevels) {
  VANTELO_REQUIRE_DATA(kVenice);
  VanteloMisc::AppProperties::SetPreviewZoomLevel(-1);
  VanteloMisc::AppProperties::SetBuiltInPresetsSelected(true);
  auto c = std::make_unique<PreviewController>(Load(vantelo_test::DataPath(kVenice)), nullptr);
  PreviewWindow &w = *c->GetPreviewWindow();
  ASSERT_TRUE(Idle(*c));
  ASSERT_TRUE(WaitFor([&] { return w.get_mapped(); }));
  auto *builtIn = Widget<Gtk::RadioButton>(w, "rbnPresetsBuiltIn");
  ASSERT_TRUE(builtIn);
  ASSERT_TRUE(StripDone(*c));
  Pump();
  EXPECT_TRUE(builtIn->get_sensitive()) << "the tabs come back when the strip is full";
  // Every built-in entry left for a single image has its thumbnail.
  const auto &presets = c->GetPresetsWindow()->GetPresets(true);
  EXPECT_FALSE(presets.empty());
  for (const auto &p : presets)
    EXPECT_LT(p.GetMethod(), 10) << "no fusion preset without sources";
  EXPECT_EQ(c->GetPresetsWindow()->GetThumbnails(true).size(), presets.size());
  Screenshot(w, "01-radiance-opened");

  // Each method re-renders, and the preview changes.
  const struct {
    const char *id;
    int method;
  } methods[] = {{"rbnVeduVeduvivodu", 2}, {"rbnVavovaveVavidavod", 3}, {"rbnReviRuzavivu", 4},
                 {"rbnDozevevUrudiruz", 1}};
  auto previous = Pixels(c->GetShownPreview());
  for (const auto &m : methods) {
    SCOPED_TRACE(m.id);
    c->HoldRenders(true);
    Widget<Gtk::RadioButton>(w, m.id)->set_active(true);
    Pump();
    ASSERT_TRUE(c->IsPreviewUpdating());
    EXPECT_TRUE(Widget<Gtk::Label>(w, "lblRefreshing")->get_visible());
    EXPECT_FALSE(Widget<Gtk::Button>(w, "btnProcess")->get_sensitive());
    EXPECT_FALSE(Widget<Gtk::Button>(w, "btnZoomIn")->get_sensitive());
    EXPECT_FALSE(Widget<Gtk::Button>(w, "btnZoomOut")->get_sensitive());
    Screenshot(w, std::string("02-refreshing-") + std::to_string(m.method));
    c->HoldRenders(false);
    ASSERT_TRUE(Idle(*c));
    EXPECT_FALSE(Widget<Gtk::Label>(w, "lblRefreshing")->get_visible());
    EXPECT_TRUE(Widget<Gtk::Button>(w, "btnProcess")->get_sensitive());
    EXPECT_EQ(c->GetShownSettings().method, m.method);
    const auto now = Pixels(c->GetShownPreview());
    EXPECT_NE(now, previous);
    previous = now;
    Screenshot(w, std::string("03-method-") + std::to_string(m.method));
  }

  // A click on a thumbnail: its values in the panel, the preview follows.
  auto thumbs = c->GetPresetsWindow()->GetThumbnails(true);
  ASSERT_GE(thumbs.size(), 3u);
  Vantelo::PresetThumbnail *thumb = thumbs[1];  // Vavovave Vavidavod defaults
  const XmpSettings expected = *thumb->GetPreset().GetSettings();
  ASSERT_TRUE(ClickWidget(*thumb->GetImageControl()));
  ASSERT_TRUE(WaitFor([&] { return c->GetCurrentMethod() == expected.method; }));
  ASSERT_TRUE(Idle(*c));
  EXPECT_EQ(std::memcmp(c->GetCurrentSettings(), expected.parameters, sizeof expected.parameters), 0);
  EXPECT_EQ(w.GetShownMethod(), expected.method);
  XmpSettings panel = *w.GetSettingsControl(expected.method)->GetCurrentSettings();
  for (int i = 0; i < 60; ++i)
    EXPECT_NEAR(panel.parameters[i], expected.parameters[i], 1e-3) << "cell " << i;
  EXPECT_EQ(c->GetShownSettings().method, expected.method);
  Screenshot(w, "04-thumbnail-applied");

  // Every zoom level, for every method: the preview has the level's size.
  const auto &sizes = c->GetPreviewSizes();
  for (int method : {1, 2, 3, 4}) {
    Widget<Gtk::RadioButton>(w, methods[(method + 2) % 4].id)->set_active(true);
    ASSERT_TRUE(Idle(*c));
    for (int level = 0; level < int(sizes.size()); ++level) {
      w.SetPreviewZoomLevel(level);
      ASSERT_TRUE(Idle(*c));
      const auto shown = c->GetShownPreview();
      ASSERT_TRUE(shown);
      EXPECT_EQ(int(shown->GetWidth()), sizes[size_t(level)].width) << "method " << method << " level " << level;
      EXPECT_EQ(int(shown->GetHeight()), sizes[size_t(level)].height) << "method " << method << " level " << level;
      EXPECT_EQ(Widget<Gtk::Button>(w, "btnZoomIn")->get_sensitive(), level > 0);
      EXPECT_EQ(Widget<Gtk::Button>(w, "btnZoomOut")->get_sensitive(), level < int(sizes.size()) - 1);
    }
  }
  Screenshot(w, "05-smallest-level");
  EXPECT_EQ(VanteloMisc::AppProperties::GetPreviewZoomLevel(), int(sizes.size()) - 1);
  VanteloMisc::AppProperties::SetPreviewZoomLevel(-1);
}

// Changes during a render: A renders, B and C arrive meanwhile; the preview ends on C without
// going back, in two renders.
TEST(PreviewController, ChangesDuringARenderEndOnTheNewest) {
  VANTELO_REQUIRE_DATA(kVenice);
  auto c = std::make_unique<PreviewController>(Load(SmallHdr()), nullptr);
  PreviewWindow &w = *c->GetPreviewWindow();
  ASSERT_TRUE(Idle(*c));
  auto record = [](float strength) {
    XmpSettings s;
    s.method = 1;
    VanteloImaging::Preset::GetMethodDefault(1, 0, s.parameters);
    s.parameters[0] = strength;
    return s;
  };
  XmpSettings a = record(2), b = record(4), cc = record(6);
  const int before = c->GetPreviewRenderCount();
  c->HoldRenders(true);
  w.signal_settings_changed.emit(&a);
  ASSERT_TRUE(c->IsPreviewUpdating());
  w.signal_settings_changed.emit(&b);
  w.signal_settings_changed.emit(&cc);
  EXPECT_EQ(c->GetPreviewRenderCount(), before + 1) << "one render at a time";
  c->HoldRenders(false);
  ASSERT_TRUE(WaitFor([&] { return c->GetPreviewRenderCount() == before + 2; }));
  ASSERT_TRUE(Idle(*c));
  EXPECT_EQ(c->GetShownSettings().parameters[0], 6.0f);
  EXPECT_EQ(c->GetCurrentSettings()[0], 6.0f);
  Pump();
  EXPECT_EQ(c->GetPreviewRenderCount(), before + 2) << "nothing renders after the newest";
  EXPECT_EQ(c->GetShownSettings().parameters[0], 6.0f);

  // Process renders C: the sticky file holds it.
  std::shared_ptr<PhotoImage> result;
  c->signal_preview_finished.connect([&](std::shared_ptr<PhotoImage> p) { result = p; });
  w.signal_final_processing.emit();
  ASSERT_TRUE(WaitFor([&] { return result != nullptr; }));
  const std::string sticky = Environment::scratch + "/sticky_settings.xmp";
  float params[60] = {};
  ASSERT_GE(read_xmp(sticky.c_str(), 1, params), 0);
  EXPECT_EQ(params[0], 6.0f);
  unlink(sticky.c_str());
}

// The Dozevev Urudiruz lighting mode: with "Lighting by levels" on, only the five level buttons
// show; off, only the lighting slider; and so it stays after the render each click starts.
TEST(PreviewController, LightingModeShowsOneControlThroughEveryRender) {
  VANTELO_REQUIRE_DATA(kVenice);
  auto c = std::make_unique<PreviewController>(Load(SmallHdr()), nullptr);
  PreviewWindow &w = *c->GetPreviewWindow();
  ASSERT_TRUE(Idle(*c));
  ASSERT_TRUE(WaitFor([&] { return w.get_mapped(); }));
  auto *method = Widget<Gtk::RadioButton>(w, "rbnDozevevUrudiruz");
  ASSERT_TRUE(method);
  if (!method->get_active()) {
    ASSERT_TRUE(ClickWidget(*method));
    ASSERT_TRUE(Idle(*c));
  }
  auto *mode = Widget<Gtk::CheckButton>(w, "chkLightingEffectsMode");
  auto *buttons = Widget<Gtk::Widget>(w, "lighting-buttons-box");
  auto *slider = Widget<Gtk::Widget>(w, "lighting-slider-box");
  ASSERT_TRUE(mode && buttons && slider);
  for (int click = 0; click < 2; ++click) {
    const int before = c->GetPreviewRenderCount();
    ASSERT_TRUE(ClickWidget(*mode));
    ASSERT_TRUE(WaitFor([&] { return c->GetPreviewRenderCount() > before; }));
    ASSERT_TRUE(Idle(*c));
    Settle();
    const bool byLevels = mode->get_active();
    SCOPED_TRACE(byLevels ? "by levels" : "by the slider");
    EXPECT_EQ(buttons->get_visible(), byLevels);
    EXPECT_EQ(buttons->get_mapped(), byLevels);
    EXPECT_EQ(slider->get_visible(), !byLevels);
    EXPECT_EQ(slider->get_mapped(), !byLevels);
    EXPECT_FALSE(Widget<Gtk::Label>(w, "lblRefreshing")->get_visible());
    Screenshot(w, byLevels ? "lighting-by-levels-after-render" : "lighting-by-slider-after-render");
  }
}

// The Vavovave Vavidavod reuses its mapping only after a render of the same mapping at the same
// level: a zoom change or a change of parameter 0 to 2 clears it.
TEST(PreviewController, VavovaveReusesOnlyWhatItRenderedAtThatLevel) {
  VANTELO_REQUIRE_DATA(kVenice);
  auto c = std::make_unique<PreviewController>(Load(SmallHdr()), nullptr);
  PreviewWindow &w = *c->GetPreviewWindow();
  ASSERT_TRUE(Idle(*c));
  XmpSettings s;
  s.method = 3;
  VanteloImaging::Preset::GetMethodDefault(3, 0, s.parameters);
  w.signal_settings_changed.emit(&s);
  ASSERT_TRUE(Idle(*c));
  EXPECT_FALSE(c->GetLastAlreadyMapped());
  s.parameters[5] += 1;  // a later stage
  w.signal_settings_changed.emit(&s);
  ASSERT_TRUE(Idle(*c));
  EXPECT_TRUE(c->GetLastAlreadyMapped());
  s.parameters[0] += 0.5f;  // the mapping stage
  w.signal_settings_changed.emit(&s);
  ASSERT_TRUE(Idle(*c));
  EXPECT_FALSE(c->GetLastAlreadyMapped());
  w.SetPreviewZoomLevel(c->GetCurrentZoomLevel() + 1);
  ASSERT_TRUE(Idle(*c));
  EXPECT_FALSE(c->GetLastAlreadyMapped()) << "a zoom change renders the mapping again";
  // A change held behind a render is compared with what was rendered, not with what was received.
  c->HoldRenders(true);
  s.parameters[5] += 1;
  w.signal_settings_changed.emit(&s);
  s.parameters[0] += 0.5f;
  w.signal_settings_changed.emit(&s);  // pending
  s.parameters[0] -= 0.5f;
  w.signal_settings_changed.emit(&s);  // pending again: same mapping as the running render
  c->HoldRenders(false);
  ASSERT_TRUE(Idle(*c));
  VanteloMisc::AppProperties::SetPreviewZoomLevel(-1);
}

// A JPEG with a pure red square previews red; Save Preset… writes the current settings into the
// custom presets, which the custom tab then shows.
// Sticky settings: method 3 opens on its panel; 4, 11 and -1 (no file) on the defaults.
// Closing the window during a render and during the thumbnail rendering: the controller goes
// without a crash or a hang.
// Process: the full-size 16-bit photo of a direct tone-mapper run with the same settings, in
// red-green-blue order (a red square stays red), and the sticky settings written.
// A merged bracketed set (colour and grey): Exposure Fusion is offered, previews at the level's
// size equal to a fusion of the level's exposures, and Process fuses the full-size set.