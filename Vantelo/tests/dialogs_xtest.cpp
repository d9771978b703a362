// The program's small dialogs built from their installed layouts on a real X server: the RAW
// conversion options and what they remember, the dropped-files question, About, the Open
// chooser's filters and start folder, and the progress dialog fed by a worker thread.
#include "Vantelo/aboutform.h"
#include "Vantelo/draggedfilesdialog.h"
#include "Vantelo/openimageform.h"
#include "Vantelo/progressform.h"
#include "Vantelo/singlerawconversiondialog.h"

#include "VanteloMisc/GladeUtils.h"
#include "VanteloMisc/appproperties.h"
#include "VanteloMisc/workerthread.h"

#include <glibmm/main.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <thread>

#include "apptest.h"
#include "gtkdriver.h"
#include "testdata.h"

using namespace vantelo_test::gui;
using VanteloMisc::AppProperties;

namespace {

// The suite shares one application and one settings store, so a value stored by one test is still
// there for the next. Tests therefore store the settings they depend on before they build a
// dialog.
class Dialogs : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    App();
    // The directory macro and "schemas" are joined without a separator, so the macro has to end in
    // a slash to name an entry inside that directory.
    ASSERT_TRUE(AppProperties::Init(std::string(VANTELO_BUILD_DATA_DIR) + "schemas"));
  }
};

// The lookup hands back a raw pointer through its reference argument, and the unique_ptr takes
// over deleting the dialog. If the pointer stays null the result is empty, which is what the
// callers' ASSERT_TRUE(d) catches.
template <class T> std::unique_ptr<T> Build(const char *id) {
  T *dialog = nullptr;
  VanteloUtils::get_widget_derived(id, dialog);
  return std::unique_ptr<T>(dialog);
}

// A missing widget is reported with its id but still returned as null, because a function with a
// return value cannot use ASSERT. Callers that go on to dereference several widgets assert on them
// first.
template <class W> W *Child(Gtk::Widget &top, const char *id) {
  W *w = apptest::Find<W>(top, id);
  EXPECT_TRUE(w) << id;
  return w;
}

// Sends the widget a focus-out event directly, so the result does not depend on which window the X
// server has focused. The widget must be realized, since the event needs its GdkWindow. The
// handlers have run by the time this returns, so callers can check at once without pumping the
// loop.
void LoseFocus(Gtk::Widget &w) {
  GdkEvent *e = gdk_event_new(GDK_FOCUS_CHANGE);
  // gdk_event_free drops a reference on the event's window. Without the extra one taken here, the
  // widget's own reference would be lost.
  e->focus_change.window = static_cast<GdkWindow *>(g_object_ref(w.get_window()->gobj()));
  e->focus_change.send_event = TRUE;
  e->focus_change.in = FALSE;
  gtk_widget_send_focus_change(w.gobj(), e);
  gdk_event_free(e);
}

// Must run before the dialog is built, because the dialog takes its first state from these stored
// values. wb and space are row numbers of the two combo boxes, not temperatures or profile names.
void StoreRawDefaults(bool noise, int strength, int wb, int space) {
  AppProperties::SetSingleRawNoiseReductionEnabled(noise);
  AppProperties::SetSingleRawNoiseReductionStrength(strength);
  AppProperties::SetSingleRawWhiteBalance(wb);
  AppProperties::SetSingleRawColorProfile(space);
}

}  // namespace

TEST_F(Dialogs, RawWhiteBalanceRowsGiveTheirTemperatures) {
  StoreRawDefaults(false, 100, 0, 0);
  auto d = Build<Vantelo::SingleRawConversionDialog>("single-raw-conversion-dialog");
  ASSERT_TRUE(d);
  auto *wb = Child<Gtk::ComboBox>(*d, "cbxWhiteBalance");
  auto *entry = Child<Gtk::Entry>(*d, "txtCustomTemperature");
  ASSERT_TRUE(wb && entry);
  EXPECT_FALSE(d->get_resizable());

  // Rows 0 and 1 give the markers 0 and -1 instead of a temperature. Row 7 is the one row where
  // the user may type.
  const struct {
    int row;
    int temperature;
    bool editable;
  } rows[] = {{0, 0, false},    {1, -1, false},   {2, 5500, false}, {3, 6500, false},
              {4, 7500, false}, {5, 2850, false}, {6, 3800, false}, {7, 5500, true}};
  // The rows are walked in order on one dialog, so each starts from what the previous one left.
  // Row 7 comes after row 6, so its 5500 cannot be a leftover of the 3800 shown before.
  for (const auto &r : rows) {
    wb->set_active(r.row);
    EXPECT_EQ(d->GetColorTemperature(), r.temperature) << "row " << r.row;
    EXPECT_EQ(entry->get_editable(), r.editable) << "row " << r.row;
    EXPECT_EQ(entry->get_sensitive(), r.editable) << "row " << r.row;
  }
  // From Daylight to As Shot: the greyed entry keeps the last temperature.
  wb->set_active(2);
  wb->set_active(0);
  EXPECT_EQ(entry->get_text(), "5500");
  EXPECT_FALSE(entry->get_sensitive());
}

// The accepted range is 2000 to 50000, and it is applied when the entry loses focus, not while the
// user types.
TEST_F(Dialogs, RawCustomTemperatureIsClampedWhenTheEntryLosesFocus) {
  StoreRawDefaults(false, 100, 7, 0);
  auto d = Build<Vantelo::SingleRawConversionDialog>("single-raw-conversion-dialog");
  auto *entry = Child<Gtk::Entry>(*d, "txtCustomTemperature");
  ASSERT_TRUE(entry);
  // The entry has to be realized before LoseFocus can use its window, so the dialog is shown and
  // drawn first.
  d->show_all();
  WaitDrawn(*d);
  EXPECT_EQ(entry->get_text(), "5500");  // a stored Custom row shows 5500 again
  Screenshot(*d, "raw-conversion");

  // 70000 comes down to 50000 and 1000 goes up to 2000. "abc" reads as 0 and so also ends at 2000.
  // Both ends of the range stay as typed, as does 12345 inside it.
  const struct {
    const char *typed;
    const char *shown;
  } cases[] = {{"70000", "50000"}, {"1000", "2000"}, {"abc", "2000"}, {"2000", "2000"},
               {"50000", "50000"}, {"12345", "12345"}};
  for (const auto &c : cases) {
    entry->set_text(c.typed);
    // atoi gives 0 for "abc", so this also expects the dialog to read text that is no number as 0
    // until the clamp replaces it.
    EXPECT_EQ(d->GetColorTemperature(), std::atoi(c.typed)) << "unclamped while focused";
    LoseFocus(*entry);
    EXPECT_EQ(entry->get_text(), c.shown) << c.typed;
    EXPECT_EQ(d->GetColorTemperature(), std::atoi(c.shown)) << c.typed;
  }
  d->hide();
}

TEST_F(Dialogs, RawOkStoresTheFourChoicesAndCancelNone) {
  StoreRawDefaults(false, 100, 0, 0);
  {
    auto d = Build<Vantelo::SingleRawConversionDialog>("single-raw-conversion-dialog");
    auto *chk = Child<Gtk::CheckButton>(*d, "chkReduceNoise");
    auto *sld = Child<Gtk::Scale>(*d, "sldReduceNoiseStrength");
    auto *label3 = Child<Gtk::Label>(*d, "label3");
    ASSERT_TRUE(chk && sld && label3);
    // The strength and its caption follow the check box, from the layout's first state on.
    EXPECT_FALSE(sld->get_sensitive());
    EXPECT_FALSE(label3->get_sensitive());
    chk->set_active(true);
    EXPECT_TRUE(sld->get_sensitive());
    EXPECT_TRUE(label3->get_sensitive());
    // The slider runs from 50 to 150: 10 is raised to 50 and 400 lowered to 150.
    sld->set_value(10);
    EXPECT_EQ(d->GetNoiseReductionStrength(), 50);
    sld->set_value(400);
    EXPECT_EQ(d->GetNoiseReductionStrength(), 150);
    // The fraction is dropped, not rounded: 80.7 reads as 80, where rounding would give 81. The
    // same 80 is expected in the store further down.
    sld->set_value(80.7);
    EXPECT_EQ(d->GetNoiseReductionStrength(), 80);
    Child<Gtk::ComboBox>(*d, "cbxWhiteBalance")->set_active(3);
    Child<Gtk::ComboBox>(*d, "cbxColorSpace")->set_active(2);

    // The answer has to be arranged before run(), which blocks in its own main loop until the
    // dialog is answered. The callback then works on the dialog from inside that loop.
    AnswerNextDialog(Vantelo::SingleRawConversionDialog::OkResponse, [](Gtk::Dialog &shown) {
      ClickWidget(*Child<Gtk::Button>(shown, "btnOk"));
    });
    EXPECT_EQ(d->run(), Vantelo::SingleRawConversionDialog::OkResponse);
    EXPECT_FALSE(d->get_visible());  // OK hides the dialog
    EXPECT_EQ(d->GetColorTemperature(), 6500);
    EXPECT_EQ(d->GetColorSpace(), 2u);
  }
  // Read after the block has destroyed the dialog, so these values can come only from the store.
  EXPECT_TRUE(AppProperties::GetSingleRawNoiseReductionEnabled());
  EXPECT_EQ(AppProperties::GetSingleRawNoiseReductionStrength(), 80);
  EXPECT_EQ(AppProperties::GetSingleRawWhiteBalance(), 3);
  EXPECT_EQ(AppProperties::GetSingleRawColorProfile(), 2);

  {
    // The next dialog shows what was stored; Cancel (negative) changes nothing.
    auto d = Build<Vantelo::SingleRawConversionDialog>("single-raw-conversion-dialog");
    EXPECT_TRUE(d->GetReduceNoise());
    EXPECT_EQ(d->GetNoiseReductionStrength(), 80);
    EXPECT_EQ(d->GetColorTemperature(), 6500);
    EXPECT_EQ(d->GetColorSpace(), 2u);
    EXPECT_TRUE(Child<Gtk::Scale>(*d, "sldReduceNoiseStrength")->get_sensitive());
    // Both controls are moved away from their stored values first. Otherwise the checks after the
    // block would pass even if Cancel had saved them.
    Child<Gtk::CheckButton>(*d, "chkReduceNoise")->set_active(false);
    Child<Gtk::ComboBox>(*d, "cbxWhiteBalance")->set_active(1);
    AnswerNextDialog(Gtk::RESPONSE_CANCEL, [](Gtk::Dialog &shown) {
      ClickWidget(*Child<Gtk::Button>(shown, "btnCancel"));
    });
    EXPECT_LT(d->run(), 0);
  }
  EXPECT_TRUE(AppProperties::GetSingleRawNoiseReductionEnabled());
  EXPECT_EQ(AppProperties::GetSingleRawWhiteBalance(), 3);
}

TEST_F(Dialogs, RawStoredRowsOutOfRangeReadAsTheFirstRow) {
  // The white balance list has eight rows, 0 to 7, so 8 is the first value past its end. The same
  // bad number goes into both settings, and each must fall back to row 0 by itself.
  for (int bad : {8, 12, -3}) {
    StoreRawDefaults(false, 100, bad, bad);
    auto d = Build<Vantelo::SingleRawConversionDialog>("single-raw-conversion-dialog");
    EXPECT_EQ(d->GetColorTemperature(), 0) << bad;
    EXPECT_EQ(d->GetColorSpace(), 0u) << bad;
  }
  // The second argument is the number of rows, not the last index: of 8 rows, 7 is still valid and
  // 8 turns into 0.
  EXPECT_EQ(Vantelo::SingleRawConversionDialog::ValidRow(7, 8), 7);
  EXPECT_EQ(Vantelo::SingleRawConversionDialog::ValidRow(8, 8), 0);
}

TEST_F(Dialogs, DroppedFilesDialogAnswersByItsChoiceWhateverEndsIt) {
  // Four passes pair each choice with each way of ending the dialog, so the choice is shown not to
  // depend on the response.
  for (bool merge : {true, false})
    for (int response : {Gtk::RESPONSE_OK, Gtk::RESPONSE_DELETE_EVENT}) {
      auto d = Build<Vantelo::DraggedFilesDialog>("dragged-files-dialog");
      ASSERT_TRUE(d);
      EXPECT_EQ(d->get_title(), "");
      EXPECT_FALSE(d->get_resizable());
      EXPECT_TRUE(d->GetMergeToHdr());  // merging is offered first
      Child<Gtk::RadioButton>(*d, merge ? "rbnMerge" : "rbnOpen")->set_active(true);
      int seen = 0;
      // For the delete response the callback does nothing, and the answer comes from
      // AnswerNextDialog alone. For OK the real button is clicked, which tests the response set on
      // it.
      AnswerNextDialog(response, [&](Gtk::Dialog &shown) {
        if (response == Gtk::RESPONSE_OK) {
          ClickWidget(*Child<Gtk::Button>(shown, "btnOk"));  // the button carries its own answer
        }
      });
      seen = d->run();
      // run() returns without hiding the dialog, so the caller does it. The choice is read after
      // that, as the program can do too.
      d->hide();
      EXPECT_EQ(seen, response);
      EXPECT_EQ(d->GetMergeToHdr(), merge);
    }
}

TEST_F(Dialogs, AboutRunsAndHides) {
  auto d = Build<Vantelo::AboutForm>("about-dialog");
  ASSERT_TRUE(d);
  bool shown = false;
  // Visibility is recorded inside the callback because the dialog is on screen only while run() is
  // active. The flag also proves that the callback was reached.
  AnswerNextDialog(Gtk::RESPONSE_CLOSE, [&](Gtk::Dialog &about) {
    shown = about.get_visible();
    Screenshot(about, "about");
    ClickWidget(*Child<Gtk::Button>(about, "btnClose"));
  });
  EXPECT_EQ(d->run(), Gtk::RESPONSE_CLOSE);
  d->hide();
  EXPECT_TRUE(shown);
  EXPECT_FALSE(d->get_visible());
}

// Which of the chooser's filters let a file name through, as the toolkit itself decides.
std::set<std::string> PassingFilters(Vantelo::OpenImageForm &form, const std::string &name) {
  // Collects filter names in a set, so the expected lists need not follow the order of the
  // chooser's rows.
  std::set<std::string> out;
  const std::string path = "/photos/" + name;
  GtkFileFilterInfo info{};
  // GTK looks only at the fields announced here. The struct keeps bare pointers, so path and name
  // must stay alive until the loop below is done.
  info.contains = static_cast<GtkFileFilterFlags>(GTK_FILE_FILTER_FILENAME | GTK_FILE_FILTER_DISPLAY_NAME);
  info.filename = path.c_str();
  info.display_name = name.c_str();
  for (const auto &f : form.list_filters())
    if (gtk_file_filter_filter(const_cast<GtkFileFilter *>(f->gobj()), &info))
      out.insert(f->get_name());
  return out;
}

TEST_F(Dialogs, OpenChooserFiltersIgnoreCase) {
  AppProperties::SetLastOpenDirectory("");
  Vantelo::OpenImageForm form;
  const auto filters = form.list_filters();
  // Fifteen file types plus the "All Images" row in front of them.
  ASSERT_EQ(filters.size(), 16u);
  EXPECT_EQ(filters[0]->get_name(), "All Images");
  ASSERT_TRUE(form.get_filter());
  EXPECT_EQ(form.get_filter()->get_name(), "All Images");
  EXPECT_EQ(form.get_title(), "Open");
  // Small letters turn into a bracket pair that matches either case, while the star, the dot and
  // digits pass through unchanged.
  EXPECT_EQ(Vantelo::OpenImageForm::FoldCase("*.jpg"), "*.[Jj][Pp][Gg]");
  EXPECT_EQ(Vantelo::OpenImageForm::FoldCase("*.3fr"), "*.3[Ff][Rr]");
  EXPECT_EQ(Vantelo::OpenImageForm::FoldCase("*.x3f"), "*.[Xx]3[Ff]");
  // The capital comes back unfolded, so a pattern has to be written in small letters to match both
  // cases.
  EXPECT_EQ(Vantelo::OpenImageForm::FoldCase("*.X"), "*.X");
  // "All Images" holds every pattern of the fifteen type rows.
  size_t patterns = 0;
  // The sum takes in row 0 itself. If the type rows hold n patterns together and row 0 repeats
  // them, the total is 2n, twice the size of row 0.
  for (const auto &f : Vantelo::OpenImageForm::Filters())
    patterns += f.patterns.size();
  EXPECT_EQ(Vantelo::OpenImageForm::Filters()[0].patterns.size() * 2, patterns);

  using S = std::set<std::string>;
  // Names in mixed case must pass the general row and exactly one type row. The last four must
  // pass none; "photo.jpg.txt" shows that a pattern has to match at the end of the name.
  const struct {
    const char *name;
    S passes;
  } cases[] = {
      {"IMG_0001.JPG", {"All Images", "JPEG"}},
      {"img_0002.Jpeg", {"All Images", "JPEG"}},
      {"x.jPe", {"All Images", "JPEG"}},
      {"photo.CR2", {"All Images", "Canon RAWs <CRW, CR2>"}},
      {"scene.hdr", {"All Images", "Radiance RGBE <HDR>"}},
      {"SCAN.TiF", {"All Images", "TIFF"}},
      {"a.3FR", {"All Images", "Hasselblad RAWs <FFF, 3FR>"}},
      {"b.X3f", {"All Images", "Sigma RAWs <X3F>"}},
      {"c.Rw2", {"All Images", "Panasonic RAWs <RAW, RW2, RWL>"}},
      {"d.dng", {"All Images", "Digital Negative <DNG>"}},
      {"scene.exr", {}},
      {"layers.psd", {}},
      {"notes.txt", {}},
      {"photo.jpg.txt", {}},
  };
  for (const auto &c : cases)
    EXPECT_EQ(PassingFilters(form, c.name), c.passes) << c.name;
}

TEST_F(Dialogs, OpenChooserStartsInTheLastFolderAndAnswers) {
  const std::string folder = vantelo_test::ScratchDir();
  const std::string photo = folder + "/chosen.jpg";
  {
    // The stream is a temporary, so the file is closed and on disk when the statement ends. The
    // chooser needs only an existing name, not a real image.
    std::ofstream(photo) << "not read";
  }
  // Stored before the forms are built, since each new form takes its start folder from this
  // setting.
  AppProperties::SetLastOpenDirectory(folder);
  for (int response : {Gtk::RESPONSE_CANCEL, Gtk::RESPONSE_OK}) {
    Vantelo::OpenImageForm form;
    std::string startFolder;
    AnswerNextDialog(response, [&](Gtk::Dialog &shown) {
      auto &chooser = dynamic_cast<Gtk::FileChooser &>(shown);
      WaitFor([&] { return !chooser.get_current_folder().empty(); });
      // Noted before set_filename, which would itself move the chooser to the photo's folder and
      // hide a wrong start.
      startFolder = chooser.get_current_folder();
      // The chooser accepts Open only with a file chosen.
      if (response == Gtk::RESPONSE_OK) {
        // The chooser loads folders and selects files from the main loop, so the selection has to
        // be waited for before Open is clicked.
        chooser.set_filename(photo);
        WaitFor([&] { return chooser.get_filename() == photo; });
      }
      if (auto *b = dynamic_cast<Gtk::Button *>(shown.get_widget_for_response(response)))
        ClickWidget(*b);
    });
    EXPECT_EQ(form.run(), response);
    form.hide();
    EXPECT_EQ(startFolder, folder);
    if (response == Gtk::RESPONSE_OK) {
      EXPECT_EQ(form.get_filename(), photo);
    }
  }
  // A remembered folder that is gone leaves the chooser where it would start by itself.
  AppProperties::SetLastOpenDirectory(folder + "/gone");
  {
    Vantelo::OpenImageForm form;
    std::string startFolder;
    AnswerNextDialog(Gtk::RESPONSE_CANCEL, [&](Gtk::Dialog &shown) {
      auto &chooser = dynamic_cast<Gtk::FileChooser &>(shown);
      WaitFor([&] { return !chooser.get_current_folder().empty(); });
      startFolder = chooser.get_current_folder();
    });
    EXPECT_EQ(form.run(), Gtk::RESPONSE_CANCEL);
    EXPECT_NE(startFolder, folder + "/gone");
  }
  // The store outlives this test, so the folder is cleared for those that follow.
  AppProperties::SetLastOpenDirectory("");
}

namespace {

// A worker that reports steps of its run, as the processing steps do. One that is to be stopped
// mid-way waits after its last step until it is (up to the tests' long limit): on a busy machine
// its steps may all be done before the test gets to stop it.
class CountingWorker : public VanteloMisc::WorkerThread {
public:
  CountingWorker(std::shared_ptr<Vantelo::LinuxProgressNotifier> n, int steps, bool untilStopped = false)
      : notifier(std::move(n)), steps(steps), untilStopped(untilStopped) {}
  // The run is ended here and not left to the base class: by the time a base destructor runs, the
  // notifier and the counters that Process() uses are already gone.
  ~CountingWorker() override { EndRun(); }
  void Process() override {
    notifier->SetProgress({"Counting", 0, steps});
    // stop is looked at before each step, so a stopped run ends within about one step. A full run
    // of 200 steps sleeps at least 200 x 300 microseconds, or 60 ms, which leaves the loop time to
    // draw records in between.
    for (int i = 1; i <= steps && !stop; ++i) {
      std::this_thread::sleep_for(std::chrono::microseconds(300));
      // The empty message leaves "Counting" on the label, and the echoed line then starts with the
      // blank, as in " 45/200".
      notifier->SetProgress({"", i, steps});
    }
    const auto end = std::chrono::steady_clock::now() + vantelo_test::WaitLimit();
    while (untilStopped && !stop && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

private:
  // Shared with the dialog, so the worker can still report safely after the done handler has
  // deleted the dialog.
  std::shared_ptr<Vantelo::LinuxProgressNotifier> notifier;
  int steps;
  bool untilStopped;
};

// Returns only pieces closed by a newline; text after the last one is dropped. "a\n\nb" gives "a"
// and an empty line.
std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> out;
  size_t start = 0, end;
  while ((end = text.find('\n', start)) != std::string::npos) {
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace

TEST_F(Dialogs, ProgressDrawsEachRecordAndEchoesIt) {
  auto d = Build<Vantelo::ProgressForm>("progress-dialog");
  ASSERT_TRUE(d);
  int w = 0, h = 0;
  d->get_size_request(w, h);
  EXPECT_EQ(w, 400);
  EXPECT_EQ(h, 100);
  EXPECT_FALSE(d->get_deletable());
  d->show();
  auto *label = Child<Gtk::Label>(*d, "lblMessage");
  auto *bar = Child<Gtk::ProgressBar>(*d, "prgProgress");
  ASSERT_TRUE(label && bar);
  auto notifier = d->GetProgressNotifier();

  // The rows build on each other, because an empty message keeps the label of an earlier row. A
  // total of zero or less gives the fraction 0 instead of a division, and 150 of 100 stops at 1.0.
  // The echoed line shows the numbers as they were sent.
  const struct {
    VanteloImaging::ProgressInfo record;
    const char *label;
    double fraction;
    const char *line;
  } steps[] = {
      {{"Merging", 0, 1}, "Merging", 0.0, "Merging 0/1"},
      {{"Merging", 1, 1}, "Merging", 1.0, "Merging 1/1"},
      {{"", 45, 100}, "Merging", 0.45, " 45/100"},  // no message: the shown one stays
      {{"Aligning", 3, 0}, "Aligning", 0.0, "Aligning 3/0"},
      {{"", 5, -2}, "Aligning", 0.0, " 5/-2"},
      {{"", 150, 100}, "Aligning", 1.0, " 150/100"},
  };
  // Pumped after every record, because a record not yet drawn is replaced by the next one and its
  // line would be missing.
  for (const auto &s : steps) {
    testing::internal::CaptureStdout();
    notifier->SetProgress(s.record);
    Pump();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, std::string(s.line) + "\n");
    EXPECT_EQ(label->get_text(), s.label) << s.line;
    EXPECT_DOUBLE_EQ(bar->get_fraction(), s.fraction) << s.line;
  }
  Screenshot(*d, "progress");
}

TEST_F(Dialogs, ProgressStopAndACloseRequestOnlyAskTheOwner) {
  auto d = Build<Vantelo::ProgressForm>("progress-dialog");
  d->show();
  int stops = 0;
  d->signal_stop_button_clicked.connect([&] { ++stops; });
  auto *stop = Child<Gtk::Button>(*d, "btnStop");
  ClickWidget(*stop);
  ClickWidget(*stop);
  EXPECT_EQ(stops, 2);
  d->close();  // what a window manager's close asks for
  Pump();
  // close() only queues the request, so the count moves from 2 to 3 once the loop has run.
  EXPECT_EQ(stops, 3);
  EXPECT_TRUE(d->get_visible());
}

TEST_F(Dialogs, ProgressDialogDestroyedInsideItsOwnPump) {
  // A raw pointer instead of Build(), because the handler below deletes the dialog itself and a
  // unique_ptr would delete it a second time.
  Vantelo::ProgressForm *d = nullptr;
  VanteloUtils::get_widget_derived("progress-dialog", d);
  ASSERT_TRUE(d);
  d->show();
  WaitDrawn(*d);
  // Fetched while the dialog exists; this copy is what the late record at the end goes through.
  auto notifier = d->GetProgressNotifier();
  int depthAtDestroy = 0;
  // The done handler of a run that ends while the dialog draws: it becomes due once the dialog
  // has set its label, runs inside the dialog's pump of the loop and destroys the dialog there.
  auto *label = Child<Gtk::Label>(*d, "lblMessage");
  // The label changes in the middle of drawing. An idle handler queued at high priority from here
  // is ready when the dialog pumps the loop next, so it runs before the drawing has returned.
  label->property_label().signal_changed().connect([&] {
    Glib::signal_idle().connect_once([&] {
      // The depth counts nested dispatches: 1 is a handler called straight from the outer loop, 2
      // or more one called from inside another handler.
      depthAtDestroy = g_main_depth();
      delete d;
      d = nullptr;
    }, Glib::PRIORITY_HIGH);
  });
  testing::internal::CaptureStdout();
  notifier->SetProgress({"Finishing", 99, 100});
  WaitFor([&] { return d == nullptr; });
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(d, nullptr);
  EXPECT_GE(depthAtDestroy, 2) << "the dialog was not destroyed inside its own pump";
  // The line is printed after the pump, when the dialog is already deleted, so printing it must
  // not touch any of the dialog's members.
  EXPECT_EQ(out, "Finishing 99/100\n");
  // The notifier outlives the dialog; a late record reaches nobody.
  notifier->SetProgress({"late", 1, 1});
  // Gives the loop a turn with the late record pending, so that any use of the deleted dialog
  // would happen inside this test.
  Pump();
}

TEST_F(Dialogs, ProgressDrawnInsideAnotherDrawingDoesNotPumpAgain) {
  auto d = Build<Vantelo::ProgressForm>("progress-dialog");
  d->show();
  WaitDrawn(*d);
  auto notifier = d->GetProgressNotifier();
  auto *label = Child<Gtk::Label>(*d, "lblMessage");
  // Zero means the handler has not run yet, since inside a dispatched handler the depth is at
  // least 1.
  int depthAfterSecond = 0;
  // When the first record is drawn, a second one arrives: the first record's pump draws it
  // (nested). Something that becomes due while the second is drawn must wait for the outer
  // loop: a nested pump would run it one level deeper.
  label->property_label().signal_changed().connect([&] {
    if (label->get_text() == "first")
      notifier->SetProgress({"second", 2, 4});
    else if (label->get_text() == "second")
      Glib::signal_idle().connect_once([&] { depthAfterSecond = g_main_depth(); },
                                       Glib::PRIORITY_HIGH);
  });
  testing::internal::CaptureStdout();
  notifier->SetProgress({"first", 1, 4});
  WaitFor([&] { return depthAfterSecond != 0; });
  const std::string out = testing::internal::GetCapturedStdout();
  // A record's line is printed after its pump. The pump of "first" draws "second" completely, line
  // included, and only then does "first" print its own.
  EXPECT_EQ(out, "second 2/4\nfirst 1/4\n");
  // Depth 1 shows that the handler waited for the outer loop. A pump made while "second" was drawn
  // would have run it at a greater depth.
  EXPECT_EQ(depthAfterSecond, 1);
  EXPECT_EQ(label->get_text(), "second");
}

TEST_F(Dialogs, ProgressWithAWorkerThreadAndADoneHandlerThatDestroysTheDialog) {
  // Runs 0 and 2 count to the end, and run 1 is stopped by a close request. Each pass builds a new
  // dialog and a new worker.
  for (int run = 0; run < 3; ++run) {
    Vantelo::ProgressForm *d = nullptr;
    VanteloUtils::get_widget_derived("progress-dialog", d);
    ASSERT_TRUE(d);
    d->set_title("Counting");
    d->show();
    // Declared after the dialog pointer and living on the stack, the worker outlasts the dialog
    // that the done handler deletes, so the stop handler's reference to it stays valid.
    CountingWorker worker(d->GetProgressNotifier(), 200, run == 1);
    d->signal_stop_button_clicked.connect([&] { worker.Stop(); });
    bool done = false;
    worker.sig_done.connect([&] {
      d->hide();
      delete d;
      d = nullptr;
      done = true;
    });
    testing::internal::CaptureStdout();
    worker.Start();
    if (run == 1) {
      Pump();
      // The pump above may already have run the done handler, which sets d to null.
      if (d)
        d->close();  // a close request stops the run like Stop
    }
    EXPECT_TRUE(WaitFor([&] { return done; }));
    Pump();
    const std::string out = testing::internal::GetCapturedStdout();
    const auto lines = Lines(out);
    // Records are not queued: the loop draws the latest, so lines may be skipped; a record
    // drawn inside another's pump prints before it.
    ASSERT_FALSE(lines.empty());
    // A line is split at its first blank: "Counting 0/200" has the message in front, " 45/200" has
    // nothing there. The scan must convert exactly two numbers; a third conversion would mean
    // extra text after the total.
    for (const auto &l : lines) {
      // This done is the count read from the line and hides the flag of the same name outside the
      // loop.
      int done = -1, all = -1;
      char tail = 0;
      const size_t blank = l.find(' ');
      ASSERT_NE(blank, std::string::npos) << l;
      EXPECT_TRUE(l.substr(0, blank).empty() || l.substr(0, blank) == "Counting") << l;
      ASSERT_EQ(std::sscanf(l.c_str() + blank, " %d/%d%c", &done, &all, &tail), 2) << l;
      EXPECT_EQ(all, 200);
      EXPECT_TRUE(done >= 0 && done <= 200) << l;
    }
    // Only the run that was closed may count as cancelled; the two that finished by themselves
    // must not.
    EXPECT_EQ(worker.Cancelled(), run == 1);
    EXPECT_EQ(d, nullptr);
  }
}
