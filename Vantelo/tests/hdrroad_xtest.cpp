// The HDR road as a user walks it, in the program's own windows and controllers on a private X
// server, on a bracketed set rendered from a real panorama (601 x 400: 601 x 3 is not a multiple
// of 4) carrying a GPS position and an ICC profile:
//   1. Load Bracketed from the empty main window, Add the three JPEGs through the Open chooser,
//      OK, align by features with perspective, ghosts 50, noise "All" 100, OK: the progress
//      dialog, titled with the output name, moves and echoes its records on standard output; the
//      merged photo is handed to the window and tone mapping is asked for.
//   3. In the preview that opens, Process with the finishing touch: contrast row 4, Amount
//      dragged, a crop dragged on the image window and applied, Done; the Save dialog proposes the
//      output name with "_tonemapped.jpg".
//   4. The result as JPEG, TIFF 16-bit and TIFF 8-bit: the crop's size and depth, the sources'
//      camera tags (the middle exposure's time), GPS position and ICC profile, and the settings
//      packet equal to the last used settings file.
//   5. Cancel in the Save dialog brings the preview back, with or without the finishing touch;
//      the question before replacing result.jpg; a folder that cannot be written into.
//   6. The 8-bit TIFF of the cropped result (301 x 3 samples a row, padded in memory) holds the
//      high bytes of the 16-bit one, last row included, and so do the whole result's TIFFs and
//      the finishing touch's working copy.
//   2. Stop while the set is being aligned: the dialog closes after that step, nothing is handed
//      on, no window is made or counted; closing the empty main window then ends the program.
// A screenshot of each step goes to the test's artifacts folder.
#include <glibmm/fileutils.h>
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
#include <sys/stat.h>

#include "Vantelo/finishingtouch.h"
#include "Vantelo/finishingtouchcontroller.h"
#include "Vantelo/hdrcontroller.h"
#include "Vantelo/load_bracketed_dialog.h"
#include "Vantelo/preprocessingoptionsform.h"
#include "Vantelo/previewcontroller.h"
#include "Vantelo/previewwindow.h"
#include "Vantelo/progressform.h"
#include "Vantelo/savestep.h"
#include "VanteloImaging/photoimage.h"
#include "VanteloImaging/photoprocessor.h"
#include "VanteloMisc/localtext.h"
#include "apptest.h"
#include "testdata.h"

#include "VanteloControls/tests/viewfixtures.h"
#include "roadfixtures.h"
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
      vantelo_test::PollUntil([&] { return generator->Cancelled(); });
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
        if (!WaitFor([&] { return c->get_filename() == f; }))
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
          Screenshot(*d, "1-load-bracketed");
          stage = Options;
          Later([b = Find<Gtk::Button>(*d, "ok-button")] { ClickWidget(*b); });
        } else if (listed == added) {
          stage = Chooser;
          Later([b = Find<Gtk::Button>(*d, "add-button")] { ClickWidget(*b); });  // runs the chooser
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
        Screenshot(*o, stopAtAlignment ? "2-merge-options" : "1-merge-options");
        stage = Progress;
        Later([b = Find<Gtk::Button>(*o, "btnOK")] { ClickWidget(*b); });
      }
      break;
    case Progress:
      if (auto *p = Shown<Vantelo::ProgressForm>()) {
        progressTitle = p->get_title();
        Screenshot(*p, stopAtAlignment ? "2-progress" : "1-progress");
        if (stopAtAlignment) {
          if (!hold || !hold->aligning)
            break;
          Screenshot(*p, "2-progress-aligning");
          ClickWidget(*Find<Gtk::Button>(*p, "btnStop"));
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

// Steps 3 to 6, from the preview that the merge opened, back to the empty main window.
void FinishThroughThePreview(Vantelo::ProcessPhotoController &controller, DisplayableImageForm &main) {
  using road_test::Tool;
  const std::string out = Files().Path("results");
  ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
  auto preview = controller.GetPreviewController();
  ASSERT_TRUE(preview) << "the merged photo goes to the preview";
  const auto merged = main.GetPhoto();
  Vantelo::PreviewWindow &pw = *preview->GetPreviewWindow();
  ASSERT_TRUE(WaitFor([&] { return pw.get_mapped() && !preview->IsPreviewUpdating(); }));
  Screenshot(pw, "3-preview");
  auto process = [&] { ClickWidget(*Find<Gtk::Button>(pw, "btnProcess")); };
  // The finishing touch opens beside the image window (no window manager places them here).
  auto finishing = [&]() -> Vantelo::FinishingTouch * {
    Vantelo::FinishingTouchController *ft = nullptr;
    if (!WaitFor([&] {
          ft = controller.GetFinishingTouchController();
          return ft && ft->GetFinishingTouchWindow()->get_mapped() && main.get_mapped();
        }))
      return nullptr;
    ft->GetFinishingTouchWindow()->move(1400, 40);
    main.move(20, 40);
    Settle();
    return ft->GetFinishingTouchWindow();
  };
  SetReadOnlyBoolean("append-suffix", true);
  SetReadOnlyBoolean("automatic-suffix", true);

  // Without the finishing touch, Cancel: the preview is back, the image window stays hidden.
  SetReadOnlyBoolean("show-finishing-touch", false);
  std::string proposed;
  road_test::AnswerNext<Vantelo::SaveImageForm>(Gtk::RESPONSE_CANCEL, [&](Vantelo::SaveImageForm &d) {
    proposed = d.get_current_name();
    Screenshot(d, "5-save-dialog-to-cancel");
  });
  process();
  ASSERT_TRUE(WaitFor([&] { return !proposed.empty() && pw.get_mapped(); }));
  EXPECT_EQ(proposed, "exp01_ev-2_tonemapped.jpg");
  EXPECT_FALSE(main.get_visible());
  const auto whole = controller.GetFinalPhoto();
  ASSERT_TRUE(whole);
  ASSERT_EQ(whole->GetBitsPerSample(), 16u);
  // The alignment trims the merge to 600 x 399; the crop below gives the padded rows.
  const size_t row = size_t(whole->GetWidth()) * 3;
  Screenshot(pw, "5-preview-after-cancel");

  // With it: the working copy is the result's high bytes; Done, Cancel: the preview is back and
  // the image window holds the merged photo again.
  SetReadOnlyBoolean("show-finishing-touch", true);
  process();
  Vantelo::FinishingTouch *tool = finishing();
  ASSERT_TRUE(tool);
  ASSERT_NE(controller.GetFinalPhoto(), whole) << "a new result";
  const auto copy = main.GetPhoto();
  ASSERT_EQ(copy->GetBitsPerSample(), 8u) << "the working copy is shown";
  const auto m = road_test::CompareHighBytes(road_test::PhotoSamples(*copy),
                                             road_test::PhotoSamples(*controller.GetFinalPhoto()), row);
  EXPECT_EQ(m.all, 0u);
  EXPECT_EQ(m.lastRow, 0u);
  Screenshot(main, "6-working-copy");
  proposed.clear();
  road_test::AnswerNext<Vantelo::SaveImageForm>(Gtk::RESPONSE_CANCEL,
                                                [&](Vantelo::SaveImageForm &d) { proposed = d.get_current_name(); });
  ASSERT_TRUE(ClickWidget(*tool->btnDone));
  ASSERT_TRUE(WaitFor([&] { return !proposed.empty() && pw.get_mapped(); }));
  EXPECT_FALSE(main.get_visible());
  EXPECT_FALSE(tool->get_visible());
  EXPECT_EQ(main.GetPhoto(), merged);

  // Step 3: the finishing touch used.
  process();
  tool = finishing();
  ASSERT_TRUE(tool);
  Vantelo::FinishingTouchController *ft = controller.GetFinishingTouchController();
  Screenshot(main, "3-working-copy");
  const Gdk::Rectangle crop = road_test::UseFinishingTouch(*tool, *ft, main, "3");
  ASSERT_FALSE(crop.has_zero_area());

  // Step 4: Done, and the JPEG under the proposed name.
  std::shared_ptr<VanteloImaging::PhotoImage> finished;
  ft->signal_finishingtouch_finished.connect([&](std::shared_ptr<VanteloImaging::PhotoImage> p) { finished = p; });
  proposed.clear();
  road_test::AcceptProposedName(out, &proposed, "4-save-dialog");
  ASSERT_TRUE(ClickWidget(*tool->btnDone));
  ASSERT_TRUE(WaitFor([&] { return bool(finished); }));
  EXPECT_EQ(proposed, "exp01_ev-2_tonemapped.jpg");
  const std::string jpeg = out + "/exp01_ev-2_tonemapped.jpg";
  ASSERT_TRUE(Glib::file_test(jpeg, Glib::FILE_TEST_EXISTS));
  EXPECT_TRUE(WaitFor([&] { return !controller.GetPreviewController(); })) << "the preview is released";
  EXPECT_EQ(DisplayableImageForm::OpenedImagesCount, 0) << "the empty main window again";
  EXPECT_FALSE(main.GetPhoto());
  EXPECT_TRUE(main.get_visible());
  EXPECT_EQ(VanteloMisc::AppProperties::GetLastSaveDirectory(), out);
  EXPECT_EQ(VanteloMisc::AppProperties::GetSaveDialogFilter(), 0);
  const Vantelo::SaveSource source = controller.GetSaveSource();
  ASSERT_TRUE(source.generator);

  // The same result as TIFF 16-bit and 8-bit, through the same save step.
  Vantelo::SaveImageForm dialog;
  road_test::ChooseAndAnswer(out, "merged16", 1, Gtk::RESPONSE_ACCEPT);
  ASSERT_TRUE(Vantelo::SaveWithDialog(dialog, nullptr, finished, source));
  road_test::ChooseAndAnswer(out, "merged8", 2, Gtk::RESPONSE_ACCEPT);
  ASSERT_TRUE(Vantelo::SaveWithDialog(dialog, nullptr, finished, source));
  EXPECT_EQ(VanteloMisc::AppProperties::GetSaveDialogFilter(), 2);
  const std::string size = std::to_string(crop.get_width()) + " " + std::to_string(crop.get_height());
  EXPECT_EQ(Tool({"identify", "-format", "%w %h %z", jpeg}), size + " 8");
  EXPECT_EQ(Tool({"identify", "-format", "%w %h %z", out + "/merged16.tif"}), size + " 16");
  EXPECT_EQ(Tool({"identify", "-format", "%w %h %z", out + "/merged8.tif"}), size + " 8");
  // The settings packet is the one the last final render left as the last used settings.
  const std::string sticky = Vantelo::PreviewController::GetUserFolder() + "sticky_settings.xmp";
  const std::string settings = Tool({"exiftool", "-s", "-XMP-vltm:all", sticky});
  EXPECT_NE(settings.find("Method"), std::string::npos) << settings;
  for (const std::string &f : {jpeg, out + "/merged16.tif", out + "/merged8.tif"}) {
    SCOPED_TRACE(f);
    // The camera record keeps the model but names no make: the metadata writer recognises the
    // make only from models it knows.
    EXPECT_EQ(Tool({"exiftool", "-s3", "-Make", "-Model", "-FNumber", "-ISO", "-ExposureTime", f}),
              "Synthetic\n8.0\n100\n1/60");
    EXPECT_EQ(Tool({"exiftool", "-s3", "-c", "%.4f", "-GPSLatitude", "-GPSLongitude", f}), "45.4371 N\n12.3326 E");
    EXPECT_EQ(Tool({"exiftool", "-s3", "-ICC_Profile:ProfileDescription", f}),
              Tool({"exiftool", "-s3", "-ICC_Profile:ProfileDescription", Set()[0]}));
    EXPECT_EQ(Tool({"exiftool", "-s", "-XMP-vltm:all", f}), settings);
  }
  const auto crop8 = road_test::TiffSamples(out + "/merged8.tif"), crop16 = road_test::TiffSamples(out + "/merged16.tif");
  EXPECT_EQ(crop8.size(), size_t(crop.get_width()) * crop.get_height() * 3);
  const auto c = road_test::CompareHighBytes(crop8, crop16, size_t(crop.get_width()) * 3);
  EXPECT_EQ(c.all, 0u);
  EXPECT_EQ(c.lastRow, 0u);

  // Step 5: "result" with JPEG beside result.jpg asks first, and No writes nothing.
  std::ofstream(out + "/result.jpg") << "keep me";
  std::string question;
  road_test::ChooseAndAnswer(out, "result", 0, Gtk::RESPONSE_ACCEPT, [&] {
    road_test::AnswerNext<Gtk::MessageDialog>(Gtk::RESPONSE_NO, [&](Gtk::MessageDialog &q) {
      question = q.property_text().get_value();
      Screenshot(q, "5-replace-question");
      road_test::AnswerNext<Vantelo::SaveImageForm>(Gtk::RESPONSE_CANCEL);
    });
  });
  EXPECT_FALSE(Vantelo::SaveWithDialog(dialog, nullptr, finished, source));
  EXPECT_NE(question.find("result.jpg"), std::string::npos) << question;
  EXPECT_EQ(road_test::ReadFile(out + "/result.jpg"), "keep me");

  // A folder that cannot be written into: the error names the file, nothing is written, and
  // the result is then saved elsewhere at the depth chosen.
  std::string blocked = "/proc";  // root writes into read-only folders, but not into /proc
  if (geteuid() != 0) {
    blocked = Files().Path("readonly");
    ASSERT_EQ(mkdir(blocked.c_str(), 0555), 0);
  }
  std::string error;
  road_test::ChooseAndAnswer(blocked, "blocked", 1, Gtk::RESPONSE_ACCEPT, [&] {
    road_test::AnswerNext<Gtk::MessageDialog>(Gtk::RESPONSE_OK, [&](Gtk::MessageDialog &e) {
      error = e.property_secondary_text().get_value();
      Screenshot(e, "5-write-failed");
      road_test::ChooseAndAnswer(out, "elsewhere", 1, Gtk::RESPONSE_ACCEPT);
    });
  });
  std::string saved;
  EXPECT_TRUE(Vantelo::SaveWithDialog(dialog, nullptr, finished, source, &saved));
  EXPECT_NE(error.find("blocked.tif"), std::string::npos) << error;
  EXPECT_FALSE(Glib::file_test(blocked + "/blocked.tif", Glib::FILE_TEST_EXISTS));
  EXPECT_EQ(saved, out + "/elsewhere.tif");
  EXPECT_EQ(road_test::TiffBits(saved), 16);

  // Step 6 also for the whole result of the first Process, as TIFF 16 and TIFF 8.
  road_test::ChooseAndAnswer(out, "whole16", 1, Gtk::RESPONSE_ACCEPT);
  ASSERT_TRUE(Vantelo::SaveWithDialog(dialog, nullptr, whole, source));
  road_test::ChooseAndAnswer(out, "whole8", 2, Gtk::RESPONSE_ACCEPT);
  ASSERT_TRUE(Vantelo::SaveWithDialog(dialog, nullptr, whole, source));
  const auto s8 = road_test::TiffSamples(out + "/whole8.tif"), s16 = road_test::TiffSamples(out + "/whole16.tif");
  EXPECT_EQ(s8.size(), row * whole->GetHeight());
  const auto w = road_test::CompareHighBytes(s8, s16, row);
  EXPECT_EQ(w.all, 0u);
  EXPECT_EQ(w.lastRow, 0u);
  EXPECT_EQ(whole->GetBitsPerSample(), 16u) << "the result keeps its depth";
}

class HdrRoad : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    InitSettings();
    VanteloMisc::LocalText::LoadResourceFile(std::string(VANTELO_BUILD_DATA_DIR) + "DynamicText.resx");
    Set();
    // The last used settings go to a folder of the test's own.
    const std::string user = Files().Path("user");
    ASSERT_EQ(mkdir(user.c_str(), 0700), 0);
    Vantelo::PreviewController::SetUserFolder(user + "/");
    VanteloMisc::AppProperties::SetLastSaveDirectory("");
    VanteloMisc::AppProperties::SetSaveDialogFilter(0);
  }
  // A progress notifier whose last user was a worker is freed from the main loop.
  static void TearDownTestSuite() { Pump(); }
};

// Both steps start from the program's first window and controller, as main makes them, with the
// window empty.
TEST_F(HdrRoad, MergeToneMapFinishAndSaveThenStopDuringAlignmentThenQuit) {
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
    ASSERT_TRUE(WaitFor([&] { return !main->GetRunningMerge(); }));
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
  }
  FinishThroughThePreview(controller, *main);
  if (HasFatalFailure())
    return;
  ASSERT_TRUE(WaitFor([&] { return main->get_mapped(); }));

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
    ASSERT_TRUE(WaitFor([&] { return !main->GetRunningMerge(); }));
    Pump();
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
