// Real drops through the X server: a drag-source program offers files, xdotool drags them onto
// an image window of this process. One photo opens; a text file does nothing; two photos ask
// whether to merge, and "open" gives two windows in drop order; "bypass-dragged-files-dialog"
// skips the question; names with a blank, a newline or a leading dash arrive whole; the source
// is never asked to delete what it dropped.
#include "Vantelo/draggedfilesdialog.h"
#include "Vantelo/load_bracketed_dialog.h"

#include <gtkmm/radiobutton.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "apptest.h"
#include "childprocess.h"
#include "testdata.h"

using namespace apptest;
using Vantelo::DisplayableImageForm;

namespace {

std::string Flowers(int n) {
  return vantelo_test::DataPath("brackets/merianos/Flowers/Flowers" + std::to_string(n) + ".jpg");
}

class Drop : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    InitSettings();
    SetReadOnlyBoolean("bypass-dragged-files-dialog", false);
    SetReadOnlyBoolean("bypass-all-dialogs-before-tm", false);
    scratch = vantelo_test::ScratchDir();
    controller = new Vantelo::ProcessPhotoController;
    controller->ShowImageWindow();
    main = controller->GetImageWindow();
    ASSERT_TRUE(WaitFor([] { return main->get_mapped(); }));
  }
  void SetUp() override { requested.clear(); }

  // Records every file request of every image window, in the order they are made (windows
  // opened by earlier drops lie over the main window: a drop may land on any of them).
  static void WatchWindows() {
    for (Gtk::Window *t : Gtk::Window::list_toplevels())
      if (auto *w = dynamic_cast<DisplayableImageForm *>(t))
        if (watched.insert(w).second) {
          w->signal_file_open_requested.connect([](std::string path) { requested.push_back(path); });
          w->signal_drag_data_received().connect(
              [](const Glib::RefPtr<Gdk::DragContext> &, int, int, const Gtk::SelectionData &,
                 guint, guint) { ++drops; });
        }
  }

  // Drags files from a new drag source onto the centre of target and lets the drop finish.
  // Returns what the source printed.
  static std::string DragOnto(Gtk::Window &target, const std::vector<std::string> &files) {
    std::vector<std::string> argv{VANTELO_DRAGSOURCE};
    argv.insert(argv.end(), files.begin(), files.end());
    WatchWindows();
    Child source(argv, scratch + "/source.out", scratch + "/source.err");
    EXPECT_TRUE(WaitFor([&] { return source.Output().find("ready") != std::string::npos; }))
        << source.Errors();
    int ox = 0, oy = 0;
    target.get_window()->get_origin(ox, oy);
    const int tx = ox + target.get_allocated_width() / 2, ty = oy + target.get_allocated_height() / 2;
    auto xdo = [](std::vector<std::string> args) {
      args.insert(args.begin(), "xdotool");
      EXPECT_EQ(RunTool(args), 0);
      Settle();
    };
    // The window under the pointer (the target, or one an earlier drop opened over it) answers
    // each position of a drag; the drop waits for that answer, or the source would drop with
    // what it knew of the windows before.
    int overTarget = 0;
    std::vector<sigc::connection> motions;
    for (Gtk::Window *w : Gtk::Window::list_toplevels())
      motions.push_back(w->signal_drag_motion().connect(
          [&](const Glib::RefPtr<Gdk::DragContext> &, int, int, guint) {
            ++overTarget;
            return false;
          },
          false));
    // A press that comes before the source is ready starts no drag: then the drag is tried
    // again.
    for (int attempt = 0; attempt < 3; ++attempt) {
      xdo({"mousemove", "50", "50"});
      xdo({"mousemove", "60", "60"});
      xdo({"mousedown", "1"});
      // Past the drag threshold in small steps, then over the target.
      for (int step = 1; step <= 4; ++step)
        xdo({"mousemove", std::to_string(60 + 5 * step), std::to_string(60 + 5 * step)});
      const bool begun =
          WaitBriefly([&] { return source.Output().find("begin") != std::string::npos; }, 3000);
      overTarget = 0;
      for (int step = 1; step <= 6; ++step)
        xdo({"mousemove", std::to_string(80 + (tx - 80) * step / 6),
             std::to_string(80 + (ty - 80) * step / 6)});
      if (begun) {
        EXPECT_TRUE(WaitFor([&] { return overTarget > 0; })) << "the drag never came over the target";
        Settle();  // the answer is at the server before the release
      }
      xdo({"mouseup", "1"});
      if (begun)
        break;
    }
    WaitFor([&] { return source.Output().find("end") != std::string::npos; });
    for (sigc::connection &c : motions)
      c.disconnect();
    // What the drop asked of this program was queued before it told the source it was done.
    Pump();
    return source.Output();
  }
  static DisplayableImageForm *Shown(const std::string &title) {
    for (auto *w : ShownImageWindows())
      if (w->get_title() == title)
        return w;
    return nullptr;
  }
  static std::string scratch;
  static Vantelo::ProcessPhotoController *controller;
  static DisplayableImageForm *main;
  static std::vector<std::string> requested;
  static std::set<DisplayableImageForm *> watched;
  static int drops;  // drops that reached an image window
};
std::string Drop::scratch;
Vantelo::ProcessPhotoController *Drop::controller = nullptr;
DisplayableImageForm *Drop::main = nullptr;
std::vector<std::string> Drop::requested;
std::set<DisplayableImageForm *> Drop::watched;
int Drop::drops = 0;

}  // namespace

TEST_F(Drop, OnePhotoOpensAndATextFileDoesNothing) {
  VANTELO_REQUIRE_DATA("brackets/merianos/Flowers/Flowers1.jpg");
  const std::string text = scratch + "/notes.txt";
  std::ofstream(text) << "notes\n";
  std::string out = DragOnto(*main, {text});
  EXPECT_EQ(drops, 1);
  EXPECT_TRUE(requested.empty());
  EXPECT_EQ(DisplayableImageForm::OpenedImagesCount, 0);
  EXPECT_EQ(main->get_title(), "Vantelo for Linux");

  out = DragOnto(*main, {Flowers(1)});
  EXPECT_EQ(requested, std::vector<std::string>{Flowers(1)});
  EXPECT_EQ(main->get_title(), "Flowers1.jpg");
  EXPECT_EQ(out.find("delete"), std::string::npos) << out;
  Screenshot(*main, "dropped-one");
}

TEST_F(Drop, TwoPhotosAskAndOpenInDropOrderUnlessTheQuestionIsBypassed) {
  VANTELO_REQUIRE_DATA("brackets/merianos/Flowers/Flowers3.jpg");
  ASSERT_EQ(main->get_title(), "Flowers1.jpg") << "runs after the first drop test";
  const int before = DisplayableImageForm::OpenedImagesCount;

  // Answered "merge": the merge's list opens with the photos in drop order (cancelled here),
  // and nothing opens.
  int asked = 0;
  std::vector<std::string> listed;
  auto cancelMerge = [&] {
    return AnswerNext<Vantelo::LoadBracketedDialog>(Gtk::RESPONSE_CANCEL,
                                                    [&](Vantelo::LoadBracketedDialog &d) {
                                                      listed = d.GetFileNames();
                                                      return true;
                                                    });
  };
  AnswerNext<Vantelo::DraggedFilesDialog>(Gtk::RESPONSE_OK, [&](Vantelo::DraggedFilesDialog &) {
    ++asked;
    cancelMerge();
    return true;
  });
  DragOnto(*main, {Flowers(3), Flowers(2)});
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(listed, (std::vector<std::string>{Flowers(3), Flowers(2)}));
  EXPECT_TRUE(requested.empty());

  // "Open": each in a window of its own, in drop order.
  AnswerNext<Vantelo::DraggedFilesDialog>(Gtk::RESPONSE_OK, [&](Vantelo::DraggedFilesDialog &d) {
    ++asked;
    Find<Gtk::RadioButton>(d, "rbnOpen")->set_active(true);
    return true;
  });
  std::string out = DragOnto(*main, {Flowers(3), Flowers(2)});
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(requested, (std::vector<std::string>{Flowers(3), Flowers(2)}));
  EXPECT_EQ(DisplayableImageForm::OpenedImagesCount, before + 2);
  EXPECT_TRUE(Shown("Flowers3.jpg"));
  EXPECT_TRUE(Shown("Flowers2.jpg"));
  EXPECT_EQ(out.find("delete"), std::string::npos) << out;

  // Bypassed: no question, straight to the merge's list.
  requested.clear();
  listed.clear();
  SetReadOnlyBoolean("bypass-dragged-files-dialog", true);
  sigc::connection watch = AnswerNext<Vantelo::DraggedFilesDialog>(Gtk::RESPONSE_OK, [&](Vantelo::DraggedFilesDialog &) {
    ++asked;
    return true;
  });
  sigc::connection merge = cancelMerge();
  const int dropsBefore = drops;
  DragOnto(*main, {Flowers(3), Flowers(2)});
  watch.disconnect();
  merge.disconnect();
  EXPECT_EQ(listed, (std::vector<std::string>{Flowers(3), Flowers(2)}));
  EXPECT_EQ(drops, dropsBefore + 1);
  SetReadOnlyBoolean("bypass-dragged-files-dialog", false);
  EXPECT_EQ(asked, 2);
  EXPECT_TRUE(requested.empty());
}

TEST_F(Drop, AwkwardNamesArriveWhole) {
  VANTELO_REQUIRE_DATA("brackets/merianos/Flowers/Flowers1.jpg");
  for (const std::string name : {"with blank.jpg", "new\nline.jpg", "-dash.jpg", "cr\r.jpg", "%41.jpg"}) {
    SCOPED_TRACE(name);
    const std::string path = scratch + "/" + name;
    ASSERT_EQ(symlink(Flowers(1).c_str(), path.c_str()), 0);
    requested.clear();
    DragOnto(*ShownImageWindows().front(), {path});
    EXPECT_EQ(requested, std::vector<std::string>{path});
    EXPECT_TRUE(Shown(name));
  }
}
