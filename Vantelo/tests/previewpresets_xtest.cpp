// The tone-mapping preview's presets and results on a private X server: the preset combo-box
// and Open, Save Preset… into the custom presets, sticky settings, closing mid-render, Process
// against a direct run, and a merged bracketed set through Exposure Fusion.
#include "apptest.h"
#include "previewtest.h"

// The preset combo-box: an entry applies its preset (the panel follows), a method's defaults by
// "-" and its code, Open applies a settings file; a file of a method without fusion sources is
// not applied.
TEST(PreviewController, PresetComboBoxEntriesAndOpen) {
  VANTELO_REQUIRE_DATA(kVenice);
  VanteloMisc::AppProperties::SetBuiltInPresetsSelected(true);
  auto c = std::make_unique<PreviewController>(Load(SmallHdr()), nullptr);
  PreviewWindow &w = *c->GetPreviewWindow();
  ASSERT_TRUE(Idle(*c));
  const auto &presets = c->GetPresetsWindow()->GetPresets(true);
  ASSERT_GT(presets.size(), 6u);
  // The sixth entry is the first built-in preset file.
  const VanteloImaging::Preset &file = presets[5];
  ASSERT_FALSE(file.GetPath().empty());
  w.SetPresetIndex(2 + 5, false);
  ASSERT_TRUE(Idle(*c));
  EXPECT_EQ(c->GetCurrentMethod(), file.GetMethod());
  EXPECT_EQ(std::memcmp(c->GetCurrentSettings(), file.GetSettings()->parameters, sizeof(float) * 60), 0);
  EXPECT_EQ(c->GetShownSettings().method, file.GetMethod());
  EXPECT_EQ(w.GetShownMethod(), file.GetMethod());
  // A method's defaults by name.
  w.signal_preset_changed.emit(7, "-2");
  ASSERT_TRUE(Idle(*c));
  float defaults[60];
  VanteloImaging::Preset::GetMethodDefault(2, 0, defaults);
  EXPECT_EQ(c->GetCurrentMethod(), 2);
  EXPECT_EQ(std::memcmp(c->GetCurrentSettings(), defaults, sizeof defaults), 0);
  // Open: a fusion file is refused without fusion sources, a Revi Ruzavivu file applied.
  for (int method : {10, 4}) {
    const std::string path = Environment::scratch + "/open-" + std::to_string(method) + ".xmp";
    float params[60];
    VanteloImaging::Preset::GetMethodDefault(method, 0, params);
    params[1] += 1;
    ASSERT_GE(write_xmp(path.c_str(), method, params), 0);
    AnswerNextDialog(Gtk::RESPONSE_OK, [&](Gtk::Dialog &d) {
      auto *f = dynamic_cast<Gtk::FileChooserDialog *>(&d);
      ASSERT_TRUE(f);
      EXPECT_EQ(d.get_title(), "Open");
      f->select_filename(path);
      WaitFor([&] { return f->get_filename() == path; });
      if (auto *b = dynamic_cast<Gtk::Button *>(d.get_widget_for_response(Gtk::RESPONSE_OK)))
        ClickWidget(*b);
    });
    w.signal_preset_changed.emit(1, "Open Preset…");
    ASSERT_TRUE(Idle(*c));
    EXPECT_EQ(w.GetPresetIndex(), -1);
    EXPECT_EQ(c->GetCurrentMethod(), method == 10 ? 2 : 4);
    if (method == 4) {
      EXPECT_NEAR(c->GetCurrentSettings()[1], params[1], 1e-3);
      EXPECT_EQ(w.GetShownMethod(), 4);
    }
  }
}

// A JPEG with a pure red square previews red; Save Preset… writes the current settings into the
// custom presets, which the custom tab then shows.
TEST(PreviewController, RedJpegAndSavePreset) {
  const std::string jpeg = Environment::scratch + "/red.jpg";
  ASSERT_EQ(RunTool({"convert", "-size", "96x64", "xc:rgb(128,128,128)", "-type", "TrueColor", "-fill", "#ff0000", "-draw",
                     "rectangle 24,16 71,47", "-type", "TrueColor", "-quality", "100", jpeg}),
            0);
  auto c = std::make_unique<PreviewController>(Load(jpeg), nullptr);
  PreviewWindow &w = *c->GetPreviewWindow();
  ASSERT_TRUE(Idle(*c));
  auto shown = c->GetShownPreview();
  ASSERT_TRUE(shown);
  const auto &px = *shown->GetImageBuffer();
  const size_t centre = size_t(shown->GetHeight() / 2) * shown->GetRowStride() + 3 * (shown->GetWidth() / 2);
  EXPECT_GT(int(px[centre]), int(px[centre + 2]) + 100) << "red first, blue low";
  EXPECT_GT(int(px[centre]), int(px[centre + 1]) + 100);
  ASSERT_TRUE(StripDone(*c));
  Screenshot(w, "06-red-jpeg");

  std::string folderSeen;
  AnswerNextDialog(Gtk::RESPONSE_OK, [&](Gtk::Dialog &d) {
    auto *f = dynamic_cast<Gtk::FileChooserDialog *>(&d);
    ASSERT_TRUE(f);
    EXPECT_EQ(d.get_title(), "Save");
    WaitFor([&] { return !f->get_current_folder().empty(); });
    folderSeen = f->get_current_folder();
    // The chooser accepts Save as the user does, through its button.
    if (auto *b = dynamic_cast<Gtk::Button *>(d.get_widget_for_response(Gtk::RESPONSE_OK)))
      ClickWidget(*b);
  });
  w.signal_preset_changed.emit(0, "Save Preset…");
  const std::string file = Environment::scratch + "/custom_presets/preset.xmp";
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(folderSeen + "/", Environment::scratch + "/custom_presets/");
  float params[60] = {};
  EXPECT_EQ(read_xmp(file.c_str(), -1, nullptr), c->GetCurrentMethod());
  ASSERT_GE(read_xmp(file.c_str(), c->GetCurrentMethod(), params), 0);
  for (int i = 0; i < 60; ++i)
    EXPECT_NEAR(params[i], c->GetCurrentSettings()[i], 1e-3) << "cell " << i;
  EXPECT_EQ(w.GetPresetIndex(), -1);
  Widget<Gtk::RadioButton>(w, "rbnPresetsCustom")->set_active(true);
  ASSERT_TRUE(StripDone(*c));
  Pump();
  ASSERT_EQ(c->GetPresetsWindow()->GetThumbnails(false).size(), 1u);
  EXPECT_EQ(c->GetPresetsWindow()->GetThumbnails(false)[0]->GetPreset().GetDisplayName(), "preset");
  Screenshot(w, "07-custom-preset");
  Widget<Gtk::RadioButton>(w, "rbnPresetsBuiltIn")->set_active(true);
  ASSERT_TRUE(StripDone(*c));
}

// Sticky settings: method 3 opens on its panel; 4, 11 and -1 (no file) on the defaults.
TEST(PreviewController, StickySettings) {
  VANTELO_REQUIRE_DATA(kVenice);
  const std::string sticky = Environment::scratch + "/sticky_settings.xmp";
  auto photo = Load(SmallHdr());
  float defaults[60];
  VanteloImaging::Preset::GetMethodDefault(1, 0, defaults);
  for (int method : {3, 4, 11, -1}) {
    SCOPED_TRACE(method);
    unlink(sticky.c_str());
    float params[60];
    VanteloImaging::Preset::GetMethodDefault(method == 11 ? 10 : method, 0, params);
    params[0] += 1;
    if (method != -1)
      ASSERT_GE(write_xmp(sticky.c_str(), method, params), 0);
    PreviewController c(photo, nullptr);
    ASSERT_TRUE(Idle(c));
    if (method == 3) {
      EXPECT_EQ(c.GetCurrentMethod(), 3);
      EXPECT_EQ(c.GetPreviewWindow()->GetShownMethod(), 3);
      EXPECT_NEAR(c.GetCurrentSettings()[0], params[0], 1e-3);
    } else {
      EXPECT_EQ(c.GetCurrentMethod(), 1);
      EXPECT_EQ(c.GetPreviewWindow()->GetShownMethod(), 1);
      EXPECT_EQ(std::memcmp(c.GetCurrentSettings(), defaults, sizeof defaults), 0);
    }
  }
  unlink(sticky.c_str());
}

// Closing the window during a render and during the thumbnail rendering: the controller goes
// without a crash or a hang.
TEST(PreviewController, ClosingDuringRenders) {
  VANTELO_REQUIRE_DATA(kVenice);
  for (bool duringStrip : {true, false}) {
    auto c = std::make_unique<PreviewController>(Load(SmallHdr()), nullptr);
    bool closed = false;
    c->signal_preview_closed.connect([&] { closed = true; });
    if (!duringStrip) {
      ASSERT_TRUE(StripDone(*c));
      Widget<Gtk::RadioButton>(*c->GetPreviewWindow(), "rbnVavovaveVavidavod")->set_active(true);
      ASSERT_TRUE(c->IsPreviewUpdating());
    }
    ASSERT_TRUE(WaitFor([&] { return c->GetPreviewWindow()->get_mapped(); }));
    CloseAsWindowManager(*c->GetPreviewWindow());
    EXPECT_TRUE(closed);
    EXPECT_FALSE(c->GetPreviewWindow()->get_visible());
    c.reset();
    Pump();
  }
}

namespace {

// The photo that signal_preview_finished carries after Process.
std::shared_ptr<PhotoImage> Process(PreviewController &c) {
  std::shared_ptr<PhotoImage> result;
  sigc::connection connection = c.signal_preview_finished.connect([&](std::shared_ptr<PhotoImage> p) { result = p; });
  c.GetPreviewWindow()->signal_final_processing.emit();
  EXPECT_TRUE(c.IsFinalProcessing());
  EXPECT_FALSE(c.GetPreviewWindow()->get_visible()) << "hidden during the final render";
  WaitFor([&] { return result != nullptr; });
  connection.disconnect();
  return result;
}

}  // namespace

// Process: the full-size 16-bit photo of a direct tone-mapper run with the same settings, in
// red-green-blue order (a red square stays red), and the sticky settings written.
TEST(PreviewController, ProcessGivesTheFullSizeRenderOfADirectRun) {
  VANTELO_REQUIRE_DATA(kVenice);
  const std::string jpeg = Environment::scratch + "/red-final.jpg";
  ASSERT_EQ(RunTool({"convert", "-size", "96x64", "xc:rgb(128,128,128)", "-type", "TrueColor", "-fill",
                     "#ff0000", "-draw", "rectangle 24,16 71,47", "-type", "TrueColor", "-quality", "100", jpeg}),
            0);
  for (const std::string &file : {vantelo_test::DataPath(kVenice), jpeg}) {
    SCOPED_TRACE(file);
    auto photo = Load(file);
    PreviewController c(photo, nullptr);
    ASSERT_TRUE(Idle(c));
    const auto result = Process(c);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->GetWidth(), photo->GetWidth());
    EXPECT_EQ(result->GetHeight(), photo->GetHeight());
    EXPECT_EQ(result->GetBitsPerSample(), 16u);
    EXPECT_EQ(result->GetSamplesPerPixel(), 3u);

    VanteloImaging::ToneMapper direct;
    direct.SetToneMappingMethod(VanteloImaging::TM_DOZEVEV_URUDIRUZ);
    direct.SetProcessingSettings(c.GetCurrentSettings());
    direct.SetInputPhotos({photo});
    direct.SetLoadImages(false);
    direct.SetBitsPerSampleOut(16);
    direct.StartSync();
    auto expected = direct.GetOutputPhoto();
    ASSERT_TRUE(expected);
    const size_t bytes = size_t(result->GetRowStride()) * result->GetHeight() * 2;
    if (photo->GetImageFormat() == VanteloImaging::Jpeg) {
      // The JPEG arrives blue first; the result is red first.
      auto *e = reinterpret_cast<uint16_t *>(expected->GetImageBuffer()->data());
      for (size_t i = 0; i + 2 < bytes / 2; i += 3)
        std::swap(e[i], e[i + 2]);
      const auto *r = reinterpret_cast<const uint16_t *>(result->GetImageBuffer()->data());
      const size_t centre = size_t(32) * result->GetRowStride() + 3 * 48;
      EXPECT_GT(int(r[centre]), int(r[centre + 2]) + 20000) << "red first";
    }
    ASSERT_GE(result->GetImageBuffer()->size(), bytes);
    EXPECT_EQ(std::memcmp(result->GetImageBuffer()->data(), expected->GetImageBuffer()->data(), bytes), 0);
    float params[60];
    const std::string sticky = Environment::scratch + "/sticky_settings.xmp";
    EXPECT_EQ(read_xmp(sticky.c_str(), -1, nullptr), 1);
    ASSERT_GE(read_xmp(sticky.c_str(), 1, params), 0);
    EXPECT_NEAR(params[0], c.GetCurrentSettings()[0], 1e-3);
    unlink(sticky.c_str());
  }
}

// A merged bracketed set (colour and grey): Exposure Fusion is offered, previews at the level's
// size equal to a fusion of the level's exposures, and Process fuses the full-size set; a final
// run that fails returns to the preview.
TEST(PreviewController, BracketedSetPreviewsAndProcessesFusion) {
  const int W = 240, H = 160, n = 3;
  for (int spp : {3, 1}) {
    SCOPED_TRACE(spp);
    auto set = std::make_shared<std::vector<uint8_t>>(size_t(W) * H * spp * n);
    for (size_t i = 0; i < set->size(); ++i) {
      const size_t p = i / size_t(spp) % (size_t(W) * H), k = i / (size_t(W) * H * spp);
      (*set)[i] = uint8_t(std::min<size_t>(255, (p % W + p / W) * (k + 1) / 2 + i % size_t(spp) * 10));
    }
    std::vector<std::shared_ptr<PhotoImage>> photos;
    for (int k = 0; k < n; ++k)
      photos.push_back(std::make_shared<PhotoImage>(W, H, spp, 8, VanteloImaging::Jpeg));
    auto g = std::make_shared<VanteloImaging::HdrGenerator>();
    g->SetInputPhotos(photos);
    g->SetLoadImages(false);
    g->SetImagesBuffer(set);
    g->StartSync();
    ASSERT_TRUE(g->GetOutputPhoto());
    auto c = std::make_unique<PreviewController>(g->GetOutputPhoto(), g);
    PreviewWindow &w = *c->GetPreviewWindow();
    ASSERT_TRUE(Idle(*c));
    auto *fusion = Widget<Gtk::RadioButton>(w, "rbnExposureFusion");
    ASSERT_TRUE(fusion->get_sensitive());
    fusion->set_active(true);
    ASSERT_TRUE(WaitFor([&] { return c->GetCurrentMethod() == 10; }));
    ASSERT_TRUE(Idle(*c));
    ASSERT_EQ(c->GetShownSettings().method, 10);
    const auto shown = c->GetShownPreview();
    ASSERT_TRUE(shown);
    const Vantelo::Size level = c->GetPreviewSizes()[size_t(c->GetCurrentZoomLevel())];
    EXPECT_EQ(int(shown->GetWidth()), level.width);
    EXPECT_EQ(int(shown->GetHeight()), level.height);
    Screenshot(w, "08-fusion-spp" + std::to_string(spp));

    // The same fusion of the set reduced straight to the level's size.
    const auto levelZero = c->GetPreviewSizes()[0];
    auto zero = Vantelo::ReduceExposures(*set, n, W, H, spp, 8, levelZero);
    auto reduced = Vantelo::ReduceExposures(*zero, n, levelZero.width, levelZero.height, spp, 8, level);
    std::vector<std::shared_ptr<PhotoImage>> small;
    for (int k = 0; k < n; ++k)
      small.push_back(std::make_shared<PhotoImage>(level.width, level.height, spp, 8, VanteloImaging::Jpeg));
    VanteloImaging::ExposureFusionProcessor f;
    f.SetExposureFusionMethod(VanteloImaging::FusionAdjust);
    f.SetProcessingSettings(c->GetCurrentSettings());
    f.SetInputPhotos(small);
    f.SetIsPreview(true);
    f.SetImagesBuffer(reduced);
    f.SetLoadImages(false);
    f.SetBitsPerSampleOut(8);
    f.StartSync();
    ASSERT_TRUE(f.GetOutputPhoto());
    EXPECT_EQ(*f.GetOutputPhoto()->GetImageBuffer(), *shown->GetImageBuffer());

    const auto result = Process(*c);
    ASSERT_TRUE(result);
    EXPECT_EQ(int(result->GetWidth()), W);
    EXPECT_EQ(int(result->GetHeight()), H);
    EXPECT_EQ(result->GetBitsPerSample(), 16u);
    EXPECT_NE(c->GetShownPreview(), result) << "a final result never reaches the preview";

    // A final run that fails (the set lost its pixels) is no result: its message, then the
    // preview again with the last good output photo still on the processor.
    g->SetImagesBuffer(std::make_shared<std::vector<uint8_t>>(16));
    std::string message;
    // The message, not the progress dialog that shows first.
    apptest::AnswerNext<Gtk::MessageDialog>(Gtk::RESPONSE_OK, [&](Gtk::MessageDialog &m) {
      message = m.property_secondary_text().get_value();
      return true;
    });
    bool finished = false;
    c->signal_preview_finished.connect([&](std::shared_ptr<PhotoImage>) { finished = true; });
    c->GetPreviewWindow()->signal_final_processing.emit();
    ASSERT_TRUE(WaitFor([&] { return !c->IsFinalProcessing() && w.get_visible(); }));
    ASSERT_TRUE(Idle(*c));
    EXPECT_FALSE(finished);
    EXPECT_FALSE(message.empty());
    EXPECT_EQ(c->GetShownSettings().method, 10) << "the preview renders again";
    c.reset();
    Pump();
  }
}
