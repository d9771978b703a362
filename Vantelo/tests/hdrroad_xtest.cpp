// The HDR road as a user walks it, in the program's own windows and controllers on a private X
// server, on a bracketed set rendered from a real panorama (601 x 400: 601 x 3 is not a multiple
// of 4) carrying a GPS position and an ICC profile:
//   1. Load Bracketed from the empty main window, Add the three JPEGs through the Open chooser,
//      OK, align by features with perspective, ghosts 50, noise "All" 100, OK: the progress
//      dialog, titled with the output name, moves and echoes its records on standard output; the
//      merged photo is handed to the window and tone mapping is asked for.
//   2. Stop while the set is being aligned: the dialog closes after that step, nothing is handed
//      on, no window is made or counted; closing the empty main window then ends the program.
// A screenshot of each step goes to the test's artifacts folder.
#include <glibmm/main.h>
#include <gtest/gtest.h>
#include <gtkmm/button.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/combobox.h>
#include <gtkmm/filechooserdialog.h>
#include <gtkmm/label.h>
#include <gtkmm/radiobutton.h>
#include <gtkmm/scale.h>
#include <gtkmm/treeview.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fcntl.h>

#include "Vantelo/hdrcontroller.h"
#include "Vantelo/load_bracketed_dialog.h"
#include "Vantelo/preprocessingoptionsform.h"
#include "Vantelo/progressform.h"
#include "VanteloImaging/photoimage.h"
#include "VanteloImaging/photoprocessor.h"
#include "VanteloMisc/localtext.h"
#include "apptest.h"
#include "testdata.h"

#include "VanteloControls/tests/viewfixtures.h"
#include "showhook.h"

using namespace apptest;
using Vantelo::DisplayableImageForm;
using Vantelo::HdrController;

namespace {

// Runs f from the main loop once the current handler has returned: a click whose handler runs a
// nested loop must not come from inside the polling timer, which a nested loop never re-enters.
void Later(std::function<void()> f) { Glib::signal_idle().connect_once(std::move(f)); }

view_test::Scratch &Files() {
  static view_test::Scratch scratch;
  return scratch;
}

const std::vector<std::string> &Set() {
  static std::vector<std::string> files;
  if (files.empty()) {
    const std::string dir = Files().Path("set");
    const std::string src = vantelo_test::DataPath("hdr/polyhaven/venice_sunset_1k.hdr");
    EXPECT_EQ(RunTool({vantelo_test::DataPath("../tools/make-bench-set"), src, dir, "601x400"}), 0);
    files = {dir + "/exp01_ev-2.jpg", dir + "/exp02_ev+0.jpg", dir + "/exp03_ev+2.jpg"};
    const std::string icc = vantelo_test::DataPath("metadata/exiftool/XMP.jpg");
    for (const std::string &f : files)
      EXPECT_EQ(RunTool({"exiftool", "-q", "-overwrite_original", "-GPSLatitude=45.4371",
                         "-GPSLatitudeRef=N", "-GPSLongitude=12.3326", "-GPSLongitudeRef=E",
                         "-TagsFromFile", icc, "-ICC_Profile", f}),
                0);
  }
  return files;
}

// Standard output of the program while a step runs, kept in a file.
class CaptureStdout {
public:
  CaptureStdout() : path(Files().Path("stdout.txt")) {
    std::fflush(stdout);
    saved = dup(1);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    close(fd);
  }
  std::string Stop() {
    if (saved >= 0) {
      std::fflush(stdout);
      dup2(saved, 1);
      close(saved);
      saved = -1;
    }
    return view_test::ReadFile(path);
  }
  ~CaptureStdout() { Stop(); }

private:
  std::string path;
  int saved = -1;
};

// Forwards every record to the progress dialog's notifier, and holds the worker at the first
// alignment record until the run has been stopped: Stop is then pressed during the alignment.
class HoldAtAlignment : public VanteloImaging::ProgressNotifier {
public:
  HoldAtAlignment(std::shared_ptr<VanteloImaging::ProgressNotifier> next,
                  VanteloImaging::HdrGenerator *generator)
      : next(std::move(next)), generator(generator) {}
  void SetProgress(const VanteloImaging::ProgressInfo &info) override {
    next->SetProgress(info);
    if (info.message.find("Align") != std::string::npos && !aligning.exchange(true))
      for (int i = 0; i < 10000 && !generator->Cancelled(); ++i)
        g_usleep(1000);
  }
  std::shared_ptr<VanteloImaging::ProgressNotifier> next;
  VanteloImaging::HdrGenerator *generator;  // not owned: it reports from its own run
  std::atomic<bool> aligning{false};
};

// The windows and dialogs of one merge, driven from a timer as a user would.
struct MergeDriver {
  enum Stage { List, Chooser, Options, Progress, Done } stage = List;
  bool stopAtAlignment = false;
  size_t added = 0;
  std::string progressTitle;
  std::shared_ptr<HoldAtAlignment> hold;
  sigc::connection timer;

  void Start() {
    timer = Glib::signal_timeout().connect(sigc::mem_fun(*this, &MergeDriver::Tick), 30);
  }
  ~MergeDriver() { timer.disconnect(); }

  template <class T> static T *Shown() {
    for (Gtk::Window *w : VisibleToplevels())
      if (auto *t = dynamic_cast<T *>(w))
        if (t->get_mapped())
          return t;
    return nullptr;
  }

  bool Tick() {
    switch (stage) {
    case List:
    case Chooser:
      // The three photos through the Open chooser, one per Add (as a user picks them one by
      // one; the chooser's own multiple selection cannot be driven reliably from outside).
      if (auto *c = Shown<Gtk::FileChooserDialog>()) {
        if (stage != Chooser)
          break;
        const std::string &f = Set()[added];
        c->set_filename(f);
        if (!WaitFor([&] { return c->get_filename() == f; }, 3000))
          ADD_FAILURE() << "the chooser did not take " << f;
        stage = List;
        ++added;
        c->response(Gtk::RESPONSE_OK);
      } else if (auto *d = Shown<Vantelo::LoadBracketedDialog>()) {
        if (stage == Chooser)
          break;
        // Rows, not GetFileNames(): with one row listed that asks for a second photo.
        const size_t listed = Find<Gtk::TreeView>(*d, "filelist-treeview")->get_model()->children().size();
        if (listed == Set().size()) {
          Pump(100);
          Screenshot(*d, "1-load-bracketed");
          stage = Options;
          Later([b = Find<Gtk::Button>(*d, "ok-button")] { b->clicked(); });
        } else if (listed == added) {
          stage = Chooser;
          Later([b = Find<Gtk::Button>(*d, "add-button")] { b->clicked(); });  // runs the chooser
        }
      }
      break;
    case Options:
      if (auto *o = Shown<Vantelo::PreprocessingOptionsForm>()) {
        Find<Gtk::CheckButton>(*o, "chkAlign")->set_active(true);
        Find<Gtk::RadioButton>(*o, "rbnMatchingFeatures")->set_active(true);
        Find<Gtk::CheckButton>(*o, "chkPerspective")->set_active(true);
        Find<Gtk::CheckButton>(*o, "chkDeghost")->set_active(true);
        Find<Gtk::Scale>(*o, "sldDeghosting")->set_value(50);
        Find<Gtk::CheckButton>(*o, "chkReduceNoise")->set_active(true);
        Find<Gtk::ComboBox>(*o, "cbxReduceNoise")->set_active(2);
        Find<Gtk::Scale>(*o, "sldReduceNoiseStrength")->set_value(100);
        Pump(100);
        Screenshot(*o, stopAtAlignment ? "2-merge-options" : "1-merge-options");
        stage = Progress;
        Later([b = Find<Gtk::Button>(*o, "btnOK")] { b->clicked(); });
      }
      break;
    case Progress:
      if (auto *p = Shown<Vantelo::ProgressForm>()) {
        progressTitle = p->get_title();
        Pump(50);
        Screenshot(*p, stopAtAlignment ? "2-progress" : "1-progress");
        if (stopAtAlignment) {
          if (!hold || !hold->aligning)
            break;
          Pump(50);
          Screenshot(*p, "2-progress-aligning");
          Find<Gtk::Button>(*p, "btnStop")->clicked();
        }
        stage = Done;
      }
      break;
    case Done:
      break;
    }
    return true;
  }
};

class HdrRoad : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    InitSettings();
    VanteloMisc::LocalText::LoadResourceFile(std::string(VANTELO_BUILD_DATA_DIR) + "DynamicText.resx");
    Set();
  }
  // A progress notifier whose last user was a worker is freed from the main loop.
  static void TearDownTestSuite() { Pump(200); }
};

// Both steps start from the program's first window and controller, as main makes them, with the
// window empty.
TEST_F(HdrRoad, MergeFromTheEmptyMainWindowThenStopDuringAlignmentThenQuit) {
  Vantelo::ProcessPhotoController controller;
  controller.ShowImageWindow();
  DisplayableImageForm *main = controller.GetImageWindow();
  ASSERT_TRUE(main);
  ASSERT_TRUE(WaitFor([&] { return main->get_mapped(); }));
  ASSERT_EQ(DisplayableImageForm::OpenedImagesCount, 0);

  // Step 1: the whole merge.
  {
    MergeDriver driver;
    int toneMapping = 0;
    sigc::connection tm = main->signal_tonemapping_requested.connect([&] { ++toneMapping; });
    CaptureStdout out;
    driver.Start();
    Activate(*main, "mnuLoadBracketed");
    ASSERT_TRUE(WaitFor([&] { return !main->GetRunningMerge(); }, 60000));
    const std::string echoed = out.Stop();
    tm.disconnect();
    EXPECT_EQ(driver.progressTitle, "exp01_ev-2");
    EXPECT_NE(echoed.find("/"), std::string::npos) << echoed;
    EXPECT_NE(echoed.find("Align"), std::string::npos) << echoed;
    // The main window was empty, so it receives the result.
    EXPECT_EQ(DisplayableImageForm::OpenedImagesCount, 1);
    auto photo = main->GetPhoto();
    ASSERT_TRUE(photo);
    EXPECT_EQ(photo->GetImageFormat(), VanteloImaging::Hdr);
    ASSERT_TRUE(main->GetHdrController());
    EXPECT_EQ(main->GetHdrController()->GetHdrGenerator()->GetOutputPhoto(), photo);
    EXPECT_EQ(toneMapping, 1);
    EXPECT_FALSE(main->get_visible());  // the merged photo is first seen in the preview
    // Until the tone-mapping preview takes over, the hand-over ends here: close the photo, and
    // the window is the empty main window again.
    main->Close();
    EXPECT_EQ(DisplayableImageForm::OpenedImagesCount, 0);
    EXPECT_FALSE(main->GetPhoto());
    main->present();
    ASSERT_TRUE(WaitFor([&] { return main->get_mapped(); }));
  }

  // Step 2, from the empty main window again: Stop during the alignment.
  {
    MergeDriver driver;
    driver.stopAtAlignment = true;
    // In front of the dialog's notifier, inside the controller's show() of the progress dialog,
    // before the worker starts.
    showhook::OnShow<Vantelo::ProgressForm> arm([&](Vantelo::ProgressForm &p) {
      driver.hold = std::make_shared<HoldAtAlignment>(p.GetProgressNotifier(),
                                                      main->GetRunningMerge()->GetHdrGenerator().get());
      VanteloImaging::PhotoProcessor::SetProgressNotifier(driver.hold);
    });
    driver.Start();
    Activate(*main, "mnuLoadBracketed");
    ASSERT_TRUE(WaitFor([&] { return !main->GetRunningMerge(); }, 30000));
    Pump(200);
    EXPECT_TRUE(driver.hold && driver.hold->aligning) << "Stop came before the alignment";
    EXPECT_EQ(DisplayableImageForm::OpenedImagesCount, 0);  // no window made or counted
    EXPECT_EQ(ShownImageWindows(), std::vector<DisplayableImageForm *>{main});
    EXPECT_FALSE(main->GetPhoto());
    EXPECT_FALSE(main->GetHdrController());
    EXPECT_FALSE(MergeDriver::Shown<Vantelo::ProgressForm>());
    Screenshot(*main, "2-after-stop");
    VanteloImaging::PhotoProcessor::SetProgressNotifier(nullptr);
    // Closing the empty main window ends the program (the count goes below 0, the loop quits).
    main->Close();
    EXPECT_EQ(DisplayableImageForm::OpenedImagesCount, -1);
    EXPECT_FALSE(main->get_visible());
  }
}

}  // namespace
