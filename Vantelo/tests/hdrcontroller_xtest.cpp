// The HDR controller on a real X server with its real dialogs and a small bracketed set rendered
// from a real panorama: the list filled from a drop (unknown types skipped), the options turned
// into generator settings, the merge handed to a window chosen only then (hidden, holding the
// controller, asked for tone mapping), Stop, a failed merge (no window, the reason said), and a
// controller released mid-merge.
#include "Vantelo/hdrcontroller.h"

#include <glibmm/main.h>
#include <gtest/gtest.h>
#include <gtkmm/button.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/combobox.h>
#include <gtkmm/messagedialog.h>
#include <gtkmm/radiobutton.h>
#include <gtkmm/scale.h>

#include <atomic>
#include <functional>
#include <memory>

#include "Vantelo/displayableimageform.h"
#include "Vantelo/load_bracketed_dialog.h"
#include "Vantelo/preprocessingoptionsform.h"
#include "Vantelo/progressform.h"
#include "VanteloImaging/photoimage.h"
#include "VanteloMisc/GladeUtils.h"
#include "VanteloMisc/appproperties.h"
#include "VanteloMisc/localtext.h"

#include "VanteloControls/tests/panelprobe.h"
#include "VanteloControls/tests/viewfixtures.h"
#include "showhook.h"

using namespace vantelo_test::gui;
using Vantelo::DisplayableImageForm;
using Vantelo::HdrController;
using Vantelo::PreprocessingOptionsForm;
using VanteloMisc::AppProperties;

namespace {

// Runs f from the main loop once the current handler has returned: a click whose handler runs a
// nested loop must not come from inside the polling timer, which a nested loop never re-enters.
void Later(std::function<void()> f) { Glib::signal_idle().connect_once(std::move(f)); }

class Environment : public ::testing::Environment {
public:
  void SetUp() override {
    ASSERT_TRUE(AppProperties::Init(std::string(VANTELO_BUILD_DATA_DIR) + "schemas"));
    VanteloMisc::LocalText::LoadResourceFile(std::string(VANTELO_BUILD_DATA_DIR) + "DynamicText.resx");
  }
  // A progress notifier whose last user was a worker is freed from the main loop.
  void TearDown() override { Pump(); }
};
const auto *environment = ::testing::AddGlobalTestEnvironment(new Environment);

view_test::Scratch &Files() {
  static view_test::Scratch scratch;
  return scratch;
}

// Three exposures, 241 x 160 (241 x 3 is not a multiple of 4), made once per program.
const std::vector<std::string> &Set() {
  static std::vector<std::string> files;
  if (files.empty()) {
    const std::string dir = Files().Path("set");
    const std::string src = vantelo_test::DataPath("hdr/polyhaven/venice_sunset_1k.hdr");
    EXPECT_EQ(RunTool({vantelo_test::DataPath("../tools/make-bench-set"), src, dir, "241x160"}), 0);
    files = {dir + "/exp01_ev-2.jpg", dir + "/exp02_ev+0.jpg", dir + "/exp03_ev+2.jpg"};
  }
  return files;
}

template <class T> T &Get(Gtk::Widget &root, const char *id) { return *panelprobe::Find<T>(root, id); }

// Drives the dialogs of one merge from a timer: OK in the list (once), then configure() and OK
// in the options; onProgress() runs inside the controller's show() of its progress dialog.
struct Driver {
  Driver(std::shared_ptr<HdrController> c, std::function<void(PreprocessingOptionsForm &)> configure,
         std::function<void(Vantelo::ProgressForm &)> onProgress)
      : controller(c), configure(std::move(configure)), onProgress(std::move(onProgress)),
        progressShown([this](Vantelo::ProgressForm &p) {
          progressSeen = true;
          progressTitle = p.get_title();
          if (this->onProgress)
            this->onProgress(p);
        }) {}
  std::weak_ptr<HdrController> controller;  // the driver must not keep it alive
  std::function<void(PreprocessingOptionsForm &)> configure;
  std::function<void(Vantelo::ProgressForm &)> onProgress;
  showhook::OnShow<Vantelo::ProgressForm> progressShown;
  bool listOk = false, optionsOk = false, progressSeen = false;
  std::string progressTitle;
  sigc::connection timer;

  void Start() {
    timer = Glib::signal_timeout().connect(
        [this] {
          auto c = controller.lock();
          if (!c)
            return true;
          auto *list = c->GetLoadBracketedDialog();
          if (!listOk && list && list->get_mapped()) {
            listOk = true;
            Later([b = &Get<Gtk::Button>(*list, "ok-button")] { ClickWidget(*b); });
            return true;
          }
          auto *options = c->GetPreprocessingOptions();
          if (!optionsOk && options && options->get_mapped()) {
            optionsOk = true;
            if (configure)
              configure(*options);
            Later([b = &Get<Gtk::Button>(*options, "btnOK")] { ClickWidget(*b); });
          }
          return true;
        },
        20);
  }
  ~Driver() { timer.disconnect(); }
};

struct Outcome {
  int chosen = 0, toneMapping = 0, generated = 0, ended = 0;
  DisplayableImageForm *window = nullptr;
};

void Observe(HdrController &c, Outcome &o) {
  c.SetTargetChooser([&o]() -> DisplayableImageForm * {
    ++o.chosen;
    if (!o.window) {
      VanteloUtils::get_widget_derived("displayable-image-dialog", o.window);
      o.window->signal_tonemapping_requested.connect([&o] { ++o.toneMapping; });
      o.window->show();
    }
    return o.window;
  });
  c.signal_hdr_generated.connect([&o] { ++o.generated; });
  c.signal_merge_ended.connect([&o] { ++o.ended; });
}

void SetMergeKeys(bool align, bool deghost, bool noise) {
  AppProperties::SetGenerateHdrAlignmentEnabled(align);
  AppProperties::SetGenerateHdrDeghostingEnabled(deghost);
  AppProperties::SetGenerateHdrNoiseReductionEnabled(noise);
}

TEST(HdrController, TitleIsTheOutputNameWithoutItsFolder) {
  EXPECT_EQ(HdrController::TitleOf("/a/b/set_hdr.hdr"), "set_hdr.hdr");
  EXPECT_EQ(HdrController::TitleOf("plain"), "plain");
  EXPECT_EQ(HdrController::TitleOf("/ends/"), "");
}

TEST(HdrController, DroppedFilesOfUnknownTypeAreSkippedSilently) {
  App();
  const std::string text = Files().Path("notes.txt");
  ASSERT_TRUE(view_test::WriteFile(text, "x"));
  auto c = std::make_shared<HdrController>();
  std::vector<std::string> listed;
  int messages = 0;
  auto timer = Glib::signal_timeout().connect(
      [&] {
        for (Gtk::Window *w : VisibleToplevels())
          if (dynamic_cast<Gtk::MessageDialog *>(w))
            ++messages;
        auto *list = c->GetLoadBracketedDialog();
        if (list && list->get_mapped()) {
          listed = list->GetFileNames();
          ClickWidget(Get<Gtk::Button>(*list, "cancel-button"));
        }
        return true;
      },
      20);
  c->Init({Set()[0], text, Set()[2]});
  timer.disconnect();
  EXPECT_EQ(listed, (std::vector<std::string>{Set()[0], Set()[2]}));
  EXPECT_EQ(messages, 0);
  EXPECT_FALSE(c->IsMerging());
  EXPECT_FALSE(c->GetHdrGenerator());  // Cancel: no generator was made
}

TEST(HdrController, OptionsBecomeGeneratorSettings) {
  App();
  struct Case {
    const char *what;
    std::function<void(PreprocessingOptionsForm &)> configure;
    bool align;
    VanteloImaging::EAlignmentType type;
    float maxShift;  // 0: not set
    bool crop;
    bool deghost;
    float strength;
    VanteloImaging::ENoiseReductionType noise;
    unsigned noiseStrength;
  };
  auto options = [](bool align, int radio, bool perspective, bool crop, bool deghost,
                    int ghost, bool noise, int row, int strength) {
    return [=](PreprocessingOptionsForm &o) {
      Get<Gtk::CheckButton>(o, "chkAlign").set_active(align);
      Get<Gtk::RadioButton>(o, radio ? "rbnMatchingFeatures" : "rbnHorizVertShifts").set_active(true);
      Get<Gtk::CheckButton>(o, "chkPerspective").set_active(perspective);
      Get<Gtk::CheckButton>(o, "chkCrop").set_active(crop);
      Get<Gtk::Scale>(o, "sldMaximumShift").set_value(17);
      Get<Gtk::CheckButton>(o, "chkDeghost").set_active(deghost);
      Get<Gtk::Scale>(o, "sldDeghosting").set_value(ghost);
      Get<Gtk::CheckButton>(o, "chkReduceNoise").set_active(noise);
      Get<Gtk::ComboBox>(o, "cbxReduceNoise").set_active(row);
      Get<Gtk::Scale>(o, "sldReduceNoiseStrength").set_value(strength);
    };
  };
  const Case cases[] = {
      {"shifts", options(true, 0, true, true, false, 50, false, 2, 120), true,
       VanteloImaging::AlignmentTranslation, 0.0f, true, false, 0.0f,
       VanteloImaging::NoiseReductionNone, 100},
      {"features, perspective", options(true, 1, true, false, true, 50, true, 2, 100), true,
       VanteloImaging::AlignmentRotationPerspective, 0.17f, false, true, 50.0f,
       VanteloImaging::NoiseReductionAll, 100},
      {"features, no perspective", options(true, 1, false, true, true, 80, true, 0, 130), true,
       VanteloImaging::AlignmentRotation, 0.0f, true, true, 80.0f,
       VanteloImaging::NoiseReductionUnderExposed, 130},
      {"no alignment", options(false, 1, true, true, false, 50, false, 1, 140), false,
       VanteloImaging::AlignmentNone, 0.0f, false, false, 0.0f,
       VanteloImaging::NoiseReductionNone, 100},
  };
  for (const Case &k : cases) {
    auto c = std::make_shared<HdrController>();
    Outcome o;
    Observe(*c, o);
    Driver d{c, k.configure, [&c](Vantelo::ProgressForm &) { c->GetHdrGenerator()->Stop(); }};
    d.Start();
    c->Init(Set());
    ASSERT_TRUE(c->GetHdrGenerator()) << k.what;
    auto g = c->GetHdrGenerator();
    EXPECT_EQ(g->IsAlignmentEnabled(), k.align) << k.what;
    EXPECT_EQ(g->GetAlignmentType(), k.type) << k.what;
    EXPECT_FLOAT_EQ(g->GetMaxShiftPerspective(), k.maxShift) << k.what;
    EXPECT_EQ(g->IsCropImagesEnabled(), k.crop) << k.what;
    EXPECT_EQ(g->IsGhostRemovalEnabled(), k.deghost) << k.what;
    EXPECT_EQ(g->GetGhostRemovalDetectionStrength(), k.strength) << k.what;
    EXPECT_EQ(g->GetNoiseReductionType(), k.noise) << k.what;
    EXPECT_EQ(g->GetNoiseReductionStrength(), k.noiseStrength) << k.what;
    EXPECT_FALSE(g->IsReduceChromaticAberrationEnabled());
    WaitFor([&] { return o.ended > 0; });
    EXPECT_EQ(o.ended, 1) << k.what;
    EXPECT_EQ(o.chosen, 0) << k.what;  // stopped: no window chosen
  }
}

// Holds the worker at its next progress record until the run has been stopped, so that the
// merge is certainly still running when its controller is released.
class HoldUntilStopped : public VanteloImaging::ProgressNotifier {
public:
  // Not owned: it reports from its own run, so it outlives every call.
  explicit HoldUntilStopped(VanteloImaging::HdrGenerator *g) : generator(g) {}
  void SetProgress(const VanteloImaging::ProgressInfo &) override {
    ++held;
    vantelo_test::PollUntil([&] { return generator->Cancelled(); });
  }
  VanteloImaging::HdrGenerator *generator;
  std::atomic<int> held{0};
};

TEST(HdrController, ReleasedMidMergeItStopsAndHandsNothingOn) {
  App();
  SetMergeKeys(true, true, true);
  auto c = std::make_shared<HdrController>();
  Outcome o;
  Observe(*c, o);
  std::shared_ptr<HoldUntilStopped> hold;
  // Inside the controller's show() of its progress dialog, after it set the dialog's notifier
  // and before the worker starts.
  Driver d{c, nullptr, [&](Vantelo::ProgressForm &) {
             hold = std::make_shared<HoldUntilStopped>(c->GetHdrGenerator().get());
             VanteloImaging::PhotoProcessor::SetProgressNotifier(hold);
           }};
  d.Start();
  c->Init(Set());
  ASSERT_TRUE(c->IsMerging());
  ASSERT_TRUE(c->GetProgressForm());
  std::weak_ptr<HdrController> weak = c;
  std::weak_ptr<VanteloImaging::HdrGenerator> generator = c->GetHdrGenerator();
  c.reset();  // as the starting window does when it is closed
  EXPECT_TRUE(weak.expired());
  EXPECT_TRUE(generator.expired());  // stopped and joined
  Pump();
  EXPECT_EQ(o.chosen, 0);
  EXPECT_EQ(o.ended, 0);
  for (Gtk::Window *w : VisibleToplevels())
    EXPECT_FALSE(dynamic_cast<Vantelo::ProgressForm *>(w)) << "a progress dialog stayed";
  VanteloImaging::PhotoProcessor::SetProgressNotifier(nullptr);
}

TEST(HdrController, HandsTheResultOnAndAsksForToneMapping) {
  App();
  SetMergeKeys(true, true, true);
  auto c = std::make_shared<HdrController>();
  Outcome o;
  Observe(*c, o);
  Driver d{c, nullptr, nullptr};
  d.Start();
  // The starter holds the controller until the merge ends, as the image window does.
  std::shared_ptr<HdrController> holder = c;
  c->signal_merge_ended.connect([&holder] { holder.reset(); });
  std::weak_ptr<HdrController> weak = c;
  ASSERT_FALSE(AppProperties::GetConcatenateSourceFilenames());  // the schema's default
  c->Init(Set());
  EXPECT_TRUE(d.progressSeen);
  EXPECT_EQ(d.progressTitle, "exp01_ev-2");  // the output name, without its folder
  c.reset();
  ASSERT_TRUE(WaitFor([&] { return o.ended > 0; }));
  ASSERT_EQ(o.chosen, 1);
  ASSERT_TRUE(o.window);
  EXPECT_FALSE(o.window->get_visible());  // first seen in the preview
  EXPECT_EQ(o.toneMapping, 1);
  EXPECT_EQ(o.generated, 1);
  ASSERT_FALSE(weak.expired());  // kept by the window
  EXPECT_EQ(o.window->GetHdrController(), weak.lock());
  auto photo = o.window->GetPhoto();
  ASSERT_TRUE(photo);
  EXPECT_EQ(photo->GetImageFormat(), VanteloImaging::Hdr);
  EXPECT_EQ(photo->GetBitsPerSample(), 32u);
  EXPECT_EQ(weak.lock()->GetHdrGenerator()->GetOutputPhoto(), photo);
  EXPECT_FALSE(weak.lock()->GetProgressForm());
}

// Photos of different sizes: the check's message comes over the list of photos, centred on
// it (not at a corner of the screen), and the list stays for the user to change.
TEST(HdrController, TheSizeCheckSpeaksOverTheList) {
  App();
  const std::string a = Files().Path("sizes/a.jpg"), b = Files().Path("sizes/b.jpg");
  g_mkdir_with_parents(Files().Path("sizes").c_str(), 0755);
  ASSERT_EQ(RunTool({"convert", "-size", "64x48", "xc:gray40", a}), 0);
  ASSERT_EQ(RunTool({"convert", "-size", "80x60", "xc:gray70", b}), 0);
  auto c = std::make_shared<HdrController>();
  bool okClicked = false, answered = false, cancelled = false, centred = false;
  Gtk::Window *owner = nullptr;
  std::string text;
  auto timer = Glib::signal_timeout().connect(
      [&] {
        auto *list = c->GetLoadBracketedDialog();
        if (!list || !list->get_mapped())
          return true;
        for (Gtk::Window *w : VisibleToplevels())
          if (auto *m = dynamic_cast<Gtk::MessageDialog *>(w)) {
            if (!m->get_mapped())
              return true;
            text = m->property_secondary_text().get_value();
            owner = m->get_transient_for();
            int mx = 0, my = 0, lx = 0, ly = 0;
            m->get_window()->get_root_origin(mx, my);
            list->get_window()->get_root_origin(lx, ly);
            centred = std::abs(mx + m->get_allocated_width() / 2 - lx - list->get_allocated_width() / 2) <= 2 &&
                      std::abs(my + m->get_allocated_height() / 2 - ly - list->get_allocated_height() / 2) <= 2;
            if (!answered) {
              answered = true;
              ScreenshotScreen("size-check-over-the-list");
              Later([m] { ClickWidget(*m->get_widget_for_response(Gtk::RESPONSE_OK)); });
            }
            return true;
          }
        // Clicks from sources of their own: a click that runs a dialog keeps its source busy.
        if (!okClicked) {
          okClicked = true;
          Later([list] { ClickWidget(Get<Gtk::Button>(*list, "ok-button")); });
        } else if (answered && !cancelled) {
          cancelled = true;
          Later([list] { ClickWidget(Get<Gtk::Button>(*list, "cancel-button")); });
        }
        return true;
      },
      20);
  c->Init({a, b});
  timer.disconnect();
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(owner, c->GetLoadBracketedDialog());
  EXPECT_TRUE(centred);
  EXPECT_TRUE(cancelled) << "the list stayed after the message";
  EXPECT_FALSE(c->IsMerging());
}

TEST(HdrController, AFailedMergeSaysWhyAndHandsNothingOn) {
  App();
  SetMergeKeys(false, false, false);
  // The third photo's header is whole but its data is cut: the check passes, the run fails.
  const std::string bytes = view_test::ReadFile(Set()[2]);
  const std::string cut = Files().Path("cut/exp03_ev+2.jpg");
  g_mkdir_with_parents(Files().Path("cut").c_str(), 0755);
  ASSERT_TRUE(view_test::WriteFile(cut, bytes.substr(0, bytes.size() / 3)));
  auto c = std::make_shared<HdrController>();
  Outcome o;
  Observe(*c, o);
  std::vector<std::string> reasons;
  auto answer = Glib::signal_timeout().connect(
      [&] {
        for (Gtk::Window *w : VisibleToplevels())
          if (auto *m = dynamic_cast<Gtk::MessageDialog *>(w)) {
            reasons.push_back(m->property_secondary_text().get_value());
            m->response(Gtk::RESPONSE_OK);
          }
        return true;
      },
      20);
  Driver d{c, nullptr, nullptr};
  d.Start();
  c->Init({Set()[0], Set()[1], cut});
  WaitFor([&] { return o.ended > 0; });
  answer.disconnect();
  EXPECT_EQ(o.ended, 1);
  EXPECT_EQ(o.chosen, 0);
  EXPECT_EQ(o.toneMapping, 0);
  EXPECT_EQ(o.generated, 0);
  ASSERT_EQ(reasons.size(), 1u);
  EXPECT_FALSE(reasons[0].empty());
  EXPECT_FALSE(c->GetProgressForm());
}

}  // namespace
