// The presets strip on a real X server: the built-in column fills one by one in list order and a
// click announces its preset; the custom column's notice; Save Preset during a custom run (the
// old run's late notifications neither pack stale thumbnails nor end the new run early); a
// stopped run resumed after the final render; closing while thumbnails render.
#include "Vantelo/presetswindow.h"
#include "Vantelo/presetthumbnail.h"
#include "VanteloControls/displayableimagecontrol.h"
#include "VanteloMisc/appproperties.h"
#include "vantelo-meta.h"

#include <gtkmm/window.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <thread>

#include "gtkdriver.h"
#include "testdata.h"
#include "threadgate.h"

using namespace vantelo_test::gui;
using namespace Vantelo;
using VanteloImaging::PhotoImage;
using VanteloImaging::Preset;

namespace {

const std::string kVenice = "hdr/polyhaven/venice_sunset_1k.hdr";
const std::string kData = VANTELO_BUILD_DATA_DIR;

class SettingsEnvironment : public ::testing::Environment {
public:
  void SetUp() override { ASSERT_TRUE(VanteloMisc::AppProperties::Init(kData + "schemas")); }
};
const auto *settingsEnvironment = ::testing::AddGlobalTestEnvironment(new SettingsEnvironment);

std::shared_ptr<PhotoImage> Source() {
  static std::shared_ptr<PhotoImage> source;
  if (!source)
    source = MakePresetThumbnailSource(PhotoImage(vantelo_test::DataPath(kVenice), true));
  return source;
}

class PresetsStrip : public ::testing::Test {
protected:
  void SetUp() override {
    if (!vantelo_test::HaveData(kVenice))
      GTEST_SKIP() << "test data missing: " << kVenice;
    user = vantelo_test::ScratchDir() + "/";
    mkdir((user + "custom_presets").c_str(), 0775);
  }
  void TearDown() override {
    window.reset();
    strip.reset();
    Pump();
    RunTool({"rm", "-rf", user});
  }
  // A strip in a window of its own, showing the built-in or the custom column first.
  void Make(bool builtInFirst) {
    VanteloMisc::AppProperties::SetBuiltInPresetsSelected(builtInFirst);
    strip = std::make_unique<PresetsWindow>();
    strip->SetPresetFolders(kData, user);
    strip->GetGenerator().SetRenderHook([this](const Preset &) { gate.Pass(); });
    strip->signal_thumbnails_rendering_changed.connect([this](bool done) { signals.push_back(done); });
    window = std::make_unique<Gtk::Window>();
    window->set_default_size(170, 700);
    window->add(*strip);
    window->show_all();
    WaitDrawn(*window);
  }
  void Init() { strip->InitPresetsThumbnails(Source(), {}, nullptr, nullptr); }
  bool Done() const { return !signals.empty() && signals.back() && !strip->IsRendering(); }
  std::vector<std::string> Shown(bool builtIn) {
    std::vector<std::string> names;
    for (PresetThumbnail *t : strip->GetThumbnails(builtIn))
      names.push_back(t->GetPreset().GetDisplayName());
    return names;
  }
  static std::vector<std::string> Names(const std::vector<Preset> &list) {
    std::vector<std::string> names;
    for (const Preset &p : list)
      names.push_back(p.GetDisplayName());
    return names;
  }
  void SaveCustom(const std::string &name, int method) {
    float params[60];
    Preset::GetMethodDefault(method, 0, params);
    ASSERT_EQ(write_xmp((user + "custom_presets/" + name).c_str(), method, params), 1) << name;
  }
  // Waits, without running the main loop, until the rendering thread has ended its run.
  void WaitThreadDone() {
    ASSERT_TRUE(vantelo_test::PollUntil([&] { return strip->GetGenerator().HasStopped(); }));
  }

  std::string user;
  gate_test::Gate gate;  // holds the rendering thread before the next preset once armed
  std::vector<bool> signals;
  std::unique_ptr<PresetsWindow> strip;
  std::unique_ptr<Gtk::Window> window;
};

}  // namespace

TEST_F(PresetsStrip, BuiltInColumnFillsInListOrderAndAClickAnnouncesItsPreset) {
  Make(true);
  EXPECT_TRUE(strip->IsShowingBuiltIn());
  Init();
  EXPECT_EQ(signals, std::vector<bool>{false});
  const std::vector<std::string> expected =
      Names(VanteloImaging::BuildPresetsList(true, kData, user, false));
  // A single image: no fusion presets ("Natural" among them) in the list.
  EXPECT_EQ(std::count(expected.begin(), expected.end(), "Natural"), 0);
  ASSERT_GT(expected.size(), 20u);
  ASSERT_TRUE(WaitFor([&] { return Done(); }));
  EXPECT_EQ(signals, (std::vector<bool>{false, true}));
  EXPECT_EQ(Shown(true), expected);
  EXPECT_TRUE(Shown(false).empty()) << "the custom column renders only when first shown";
  Screenshot(*window, "1-built-in-column");

  // 512 x 256 source: shown 120 x 60, the widget 120 x 80.
  PresetThumbnail *second = strip->GetThumbnails(true).at(1);
  int w = 0, h = 0;
  second->get_size_request(w, h);
  EXPECT_EQ(w, 120);
  EXPECT_EQ(h, 80);
  second->GetImageControl()->get_size_request(w, h);
  EXPECT_EQ(w, 120);
  EXPECT_EQ(h, 60);

  std::string clicked;
  float firstParam = -1;
  strip->signal_settings_changed.connect([&](Preset *p) {
    clicked = p->GetDisplayName();
    firstParam = p->GetSettings()->parameters[0];
  });
  ASSERT_TRUE(ClickWidget(*second->GetImageControl()));
  ASSERT_TRUE(WaitFor([&] { return !clicked.empty(); }));
  EXPECT_EQ(clicked, expected[1]);
  EXPECT_EQ(firstParam, second->GetPreset().GetSettings()->parameters[0]);

  // Showing the custom column (empty folder) renders it now: the notice, false then true.
  signals.clear();
  strip->ShowPresets(false);
  EXPECT_EQ(signals, (std::vector<bool>{false, true}));
  ASSERT_EQ(strip->GetBox(false).get_children().size(), 1u);
  EXPECT_EQ(strip->GetBox(false).get_children()[0], &strip->GetNoCustomPresetsLabel());
  WaitDrawn(*window);
  EXPECT_TRUE(strip->GetNoCustomPresetsLabel().get_mapped());
  Screenshot(*window, "2-no-custom-presets");
  // Back and forth: the columns stay as they are, nothing renders again.
  strip->ShowPresets(true);
  strip->ShowPresets(false);
  strip->ShowPresets(true);
  EXPECT_EQ(signals, (std::vector<bool>{false, true}));
  EXPECT_EQ(Shown(true), expected);
}

// Save Preset while the custom column renders: the first run has ended and queued its
// thumbnails and its end, but the main loop has not seen them yet when the new run starts.
TEST_F(PresetsStrip, SavePresetDuringACustomRunRendersTheNewListOnce) {
  SaveCustom("b.xmp", 1);
  SaveCustom("A.xmp", 3);
  SaveCustom("a2.xmp", 2);
  Make(false);
  Init();
  WaitThreadDone();
  ASSERT_FALSE(HasFatalFailure());

  SaveCustom("c.xmp", 4);
  strip->RefreshCustomPresets();
  gate.Arm();  // the new run waits before its first preset
  strip->ShowPresets(false);
  gate.WaitReached();
  // The old run's three thumbnails and its end arrive now: dropped, and the new run goes on.
  Pump();
  EXPECT_TRUE(Shown(false).empty());
  EXPECT_EQ(signals, (std::vector<bool>{false, false}));
  EXPECT_TRUE(strip->IsRendering());
  gate.Open();
  ASSERT_TRUE(WaitFor([&] { return Done(); }));
  EXPECT_EQ(Shown(false), (std::vector<std::string>{"A", "a2", "b", "c"}));
  EXPECT_EQ(signals, (std::vector<bool>{false, false, true}));
  Screenshot(*window, "custom-column-after-save");
}

// The final render stops the strip: the column is rendered again afterwards and the rendering
// signal ends true, whether the run was cut short or had just finished.
TEST_F(PresetsStrip, AStoppedRunIsRenderedAgainWhenResumed) {
  Make(true);
  gate.Arm();
  Init();
  gate.WaitReached();
  strip->GetGenerator().Stop();
  gate.Open();
  strip->StopThumbnailsRendering();
  EXPECT_FALSE(strip->IsRendering());
  WaitThreadDone();
  Pump();
  EXPECT_EQ(signals, std::vector<bool>{false}) << "a stopped run owes its closing signal";
  EXPECT_TRUE(Shown(true).empty());
  strip->ResumeThumbnailsRendering();
  ASSERT_TRUE(WaitFor([&] { return Done(); }));
  EXPECT_EQ(Shown(true), Names(strip->GetPresets(true)));
  EXPECT_EQ(signals, (std::vector<bool>{false, false, true}));

  // A stop that comes after the last preset: nothing to render again, the signal is given.
  signals.clear();
  strip->SetPresetFolders(kData, user);
  SaveCustom("only.xmp", 2);
  strip->ShowPresets(false);
  WaitThreadDone();
  strip->StopThumbnailsRendering();
  EXPECT_EQ(signals, std::vector<bool>{false});
  strip->ResumeThumbnailsRendering();
  EXPECT_EQ(signals, (std::vector<bool>{false, true}));
  Pump();
  EXPECT_EQ(Shown(false), std::vector<std::string>{"only"});
  // Nothing owed any more: a second resume does nothing.
  strip->ResumeThumbnailsRendering();
  EXPECT_EQ(signals, (std::vector<bool>{false, true}));

  // Cut short again, and the folder emptied meanwhile: the resumed column shows the notice and
  // the one closing signal it owes, no more.
  signals.clear();
  strip->RefreshCustomPresets();
  gate.Arm();
  strip->ShowPresets(false);
  gate.WaitReached();
  strip->GetGenerator().Stop();
  gate.Open();
  strip->StopThumbnailsRendering();
  ASSERT_EQ(std::remove((user + "custom_presets/only.xmp").c_str()), 0);
  strip->ResumeThumbnailsRendering();
  strip->ResumeThumbnailsRendering();
  WaitFor([&] { return Done(); });
  WaitThreadDone();
  Pump();
  EXPECT_EQ(signals, (std::vector<bool>{false, false, true}));
  EXPECT_TRUE(Shown(false).empty());
  EXPECT_EQ(strip->GetBox(false).get_children().size(), 1u);
}

// Closing the preview while thumbnails render: the strip stops and joins its thread; the
// notifications still on their way find nothing to reach.
TEST_F(PresetsStrip, ClosingWhileThumbnailsRender) {
  enum When { AtOnce, AfterTheFirstThumbnail, AfterTheThreadEndedUnseen };
  for (When when : {AtOnce, AfterTheFirstThumbnail, AfterTheThreadEndedUnseen}) {
    SCOPED_TRACE(when);
    Make(true);
    Init();
    if (when == AfterTheFirstThumbnail) {
      ASSERT_TRUE(WaitFor([&] { return !Shown(true).empty(); }));
      Screenshot(*window, "closing-mid-run");
    }
    if (when == AfterTheThreadEndedUnseen)
      WaitThreadDone();  // its thumbnails and its end wait in the queue
    window.reset();
    strip.reset();
    Pump();
  }
  signals.clear();
}

// A 416 x 311 thumbnail is shown at 120 x 89 (zoom 120/416), the widget 120 x 109; the name
// below, ellipsized in the middle.
TEST(PresetThumbnailWidget, ScalesItsImageToTheStripWidth) {
  auto photo = std::make_shared<PhotoImage>(416, 311, 3, 8, VanteloImaging::Jpeg);
  photo->SetImageBuffer(std::make_shared<std::vector<uint8_t>>(size_t(photo->GetRowStride()) * 311, 128));
  Gtk::Window window;
  auto *thumb = Gtk::manage(new PresetThumbnail());
  window.add(*thumb);
  thumb->SetThumbnailImage(photo);
  thumb->SetSettings(Preset("A rather long preset name for a narrow strip", "", true, 2, kData));
  window.show_all();
  WaitDrawn(window);
  int w = 0, h = 0;
  thumb->get_size_request(w, h);
  EXPECT_EQ(w, 120);
  EXPECT_EQ(h, 109);
  thumb->GetImageControl()->get_size_request(w, h);
  EXPECT_EQ(w, 120);
  EXPECT_EQ(h, 89);
  EXPECT_FLOAT_EQ(thumb->GetImageControl()->GetDrawingArea()->GetScale(), 120.0f / 416.0f);
  EXPECT_EQ(thumb->GetNameLabel()->get_text(), "A rather long preset name for a narrow strip");
  EXPECT_EQ(thumb->GetNameLabel()->get_ellipsize(), Pango::ELLIPSIZE_MIDDLE);
  EXPECT_EQ(thumb->GetPreset().GetMethod(), 2);
  Screenshot(window, "thumbnail-widget");
}

// Switching columns before the thumbnail inputs have come renders nothing and loses nothing:
// each column is rendered once there is an image to render.
TEST_F(PresetsStrip, ColumnsShownBeforeTheInputsAreRenderedLater) {
  Make(false);
  strip->ShowPresets(true);
  strip->ShowPresets(false);
  EXPECT_TRUE(signals.empty());
  Init();  // renders the custom column shown: empty folder, the notice
  EXPECT_EQ(signals, (std::vector<bool>{false, true}));
  strip->ShowPresets(true);  // the built-in column, flagged since the start
  EXPECT_EQ(signals, (std::vector<bool>{false, true, false}));
  EXPECT_TRUE(strip->IsRendering());
  ASSERT_TRUE(WaitFor([&] { return !Shown(true).empty(); }));
}
