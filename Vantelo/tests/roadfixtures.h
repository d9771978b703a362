// What the window tests of the end of the HDR road share: a second handle on the settings store
// (for keys the program only reads), answers to the Save dialog and the message boxes over it,
// reading files and tools' answers back, and the finishing touch used as a user does.
#pragma once
#include "Vantelo/displayableimageform.h"
#include "Vantelo/finishingtouch.h"
#include "Vantelo/finishingtouchcontroller.h"
#include "Vantelo/saveimageform.h"

#include <giomm/settings.h>
#include <giomm/settingsschemasource.h>
#include <glibmm/main.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "gtkdriver.h"
#include "resultsamples.h"

namespace road_test {

inline Glib::RefPtr<Gio::Settings> OutsideSettings() {
  auto source = Gio::SettingsSchemaSource::create(std::string(VANTELO_BUILD_DATA_DIR) + "schemas", true);
  return Glib::wrap(g_settings_new_full(source->lookup("apps.vantelo", false)->gobj(), nullptr, nullptr));
}

inline std::string ReadFile(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// Answers the next visible dialog of type T (the chooser, or a message box over it).
template <class T> void AnswerNext(int response, std::function<void(T &)> inspect = {}) {
  Glib::signal_timeout().connect(
      [response, inspect]() {
        for (Gtk::Window *w : vantelo_test::gui::VisibleToplevels()) {
          auto *d = dynamic_cast<T *>(w);
          if (!d || !d->get_mapped())
            continue;
          if (inspect)
            inspect(*d);
          d->response(response);
          return false;
        }
        return true;
      },
      30);
}

// The chooser pointed at folder/name with a filter, then answered; then() runs before the answer.
inline void ChooseAndAnswer(const std::string &folder, const std::string &name, int filter,
                            int response, std::function<void()> then = {}) {
  AnswerNext<Vantelo::SaveImageForm>(response, [=](Vantelo::SaveImageForm &d) {
    d.SelectFilter(filter);
    d.set_current_folder(folder);
    vantelo_test::gui::Pump(100);
    d.set_current_name(name);
    vantelo_test::gui::Pump(50);
    if (then)
      then();
  });
}

// The next Save dialog accepted with the name it proposes (kept in *proposed) in folder, with a
// screenshot of it.
inline void AcceptProposedName(const std::string &folder, std::string *proposed, const std::string &shot) {
  AnswerNext<Vantelo::SaveImageForm>(Gtk::RESPONSE_ACCEPT, [=](Vantelo::SaveImageForm &d) {
    *proposed = d.get_current_name();
    d.set_current_folder(folder);
    vantelo_test::gui::Pump(100);
    d.set_current_name(*proposed);
    vantelo_test::gui::Pump(50);
    vantelo_test::gui::Screenshot(d, shot);
  });
}

// Bits per sample of a TIFF, 0 when it cannot be read.
inline int TiffBits(const std::string &path) {
  TiffInfo info;
  TiffSamples(path, &info);
  return info.bits;
}

// A tool's standard output without the trailing newlines and spaces.
inline std::string Tool(const std::vector<std::string> &argv) {
  std::string out;
  vantelo_test::gui::RunTool(argv, &out);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
    out.pop_back();
  return out;
}

// The finishing touch used as on the road: contrast row 4, Amount dragged to the top and then
// set to 100, and on the crop page a rectangle from (150, 100) to (451, 321) of the photo dragged
// on the image window (301 wide: 903 samples a row) and applied. Screenshots are named after
// step. Returns the applied rectangle, or an empty one after reporting the failure.
inline Gdk::Rectangle UseFinishingTouch(Vantelo::FinishingTouch &tool, Vantelo::FinishingTouchController &ft,
                                        Vantelo::DisplayableImageForm &window, const std::string &step) {
  using namespace vantelo_test::gui;
  tool.cbxContrastPreset->set_active(4);
  tool.adjustmentTabs->set_current_page(1);
  WaitDrawn(*tool.sldAmount);
  const auto a = tool.sldAmount->get_allocation();
  EXPECT_TRUE(DragWidget(*tool.sldAmount, 4, a.get_height() / 2, a.get_width() + 40, a.get_height() / 2));
  EXPECT_TRUE(WaitFor([&] { return tool.sldAmount->get_value() == 150; }));
  tool.sldAmount->set_value(100);
  Screenshot(tool, step + "-sharpening");
  tool.adjustmentTabs->set_current_page(2);
  WaitDrawn(window);
  const float z = window.GetZoomFactor();
  if (!DragWidget(*window.GetImageControl()->GetDrawingArea(), int(150 * z), int(100 * z), int(451 * z),
                  int(321 * z)) ||
      !WaitFor([&] { return tool.btnApplyCrop->get_sensitive(); })) {
    ADD_FAILURE() << "no crop rectangle was drawn";
    return {};
  }
  const Gdk::Rectangle crop = ft.GetCropRectangle();
  EXPECT_GT(crop.get_width(), 250);
  EXPECT_GT(crop.get_height(), 180);
  EXPECT_NE(crop.get_width() * 3 % 4, 0) << crop.get_width() << ": the cropped rows are padded";
  Screenshot(window, step + "-crop-rectangle");
  if (!ClickWidget(*tool.btnApplyCrop) ||
      !WaitFor([&] { return window.GetPhoto()->GetWidth() == unsigned(crop.get_width()); })) {
    ADD_FAILURE() << "the crop was not applied";
    return {};
  }
  Screenshot(window, step + "-cropped");
  return crop;
}

}  // namespace road_test
