// Helpers of the preview's window tests: settings and texts over the build's data, a scratch
// per-user folder for the preview, widgets of the preview window by layout id, waits for the
// preview and the strip, and the photos the tests open.
#pragma once
#include "gtkdriver.h"
#include "testdata.h"

#include "Vantelo/presetswindow.h"
#include "Vantelo/presetthumbnail.h"
#include "VanteloControls/displayableimagecontrol.h"
#include "Vantelo/previewcontroller.h"
#include "Vantelo/previewwindow.h"
#include "VanteloImaging/preset.h"
#include "VanteloImaging/tonemapper.h"
#include "VanteloImaging/exposurefusionprocessor.h"
#include "VanteloImaging/hdrgenerator.h"
#include "VanteloMisc/appproperties.h"
#include "VanteloMisc/localtext.h"

#include "vantelo-meta.h"

#include <gtest/gtest.h>
#include <gtkmm/button.h>
#include <gtkmm/filechooserdialog.h>
#include <gtkmm/label.h>
#include <gtkmm/messagedialog.h>
#include <gtkmm/radiobutton.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <sys/stat.h>

using namespace vantelo_test::gui;
using Vantelo::PreviewController;
using Vantelo::PreviewWindow;
using VanteloImaging::PhotoImage;
using VanteloImaging::XmpSettings;

namespace {

const char *kVenice = "hdr/polyhaven/venice_sunset_1k.hdr";

class Environment : public ::testing::Environment {
public:
  void SetUp() override {
    App();
    ASSERT_TRUE(VanteloMisc::AppProperties::Init(std::string(VANTELO_BUILD_DATA_DIR) + "schemas"));
    VanteloMisc::LocalText::LoadResourceFile(std::string(VANTELO_BUILD_DATA_DIR) + "DynamicText.resx");
    scratch = vantelo_test::ScratchDir();
    PreviewController::SetUserFolder(scratch + "/");
  }
  void TearDown() override { RunTool({"rm", "-rf", scratch}); }
  static std::string scratch;
};
std::string Environment::scratch;
const auto *const environment = ::testing::AddGlobalTestEnvironment(new Environment);

template <class T> T *Widget(PreviewWindow &w, const char *id) {
  // The window's own builder is private: walk the widget tree by name.
  std::function<Gtk::Widget *(Gtk::Widget &)> find = [&](Gtk::Widget &root) -> Gtk::Widget * {
    if (gtk_buildable_get_name(GTK_BUILDABLE(root.gobj())) &&
        std::string(gtk_buildable_get_name(GTK_BUILDABLE(root.gobj()))) == id)
      return &root;
    if (auto *c = dynamic_cast<Gtk::Container *>(&root))
      for (Gtk::Widget *child : c->get_children())
        if (Gtk::Widget *f = find(*child))
          return f;
    return nullptr;
  };
  return dynamic_cast<T *>(find(w));
}

bool Idle(PreviewController &c) {
  return WaitFor([&] { return !c.IsPreviewUpdating(); });
}

bool StripDone(PreviewController &c) {
  return WaitFor([&] { return !c.GetPresetsWindow()->IsRendering(); });
}

std::shared_ptr<PhotoImage> Load(const std::string &file) {
  auto p = std::make_shared<PhotoImage>(file, true);
  EXPECT_TRUE(p->HasBuffer()) << file;
  return p;
}

std::vector<uint8_t> Pixels(const std::shared_ptr<PhotoImage> &p) {
  return p ? *p->GetImageBuffer() : std::vector<uint8_t>();
}

// The shared Radiance panorama reduced to 384 x 192 by ImageMagick, once per program: the tests
// that need no large preview run on it.
std::string SmallHdr() {
  static std::string file;
  if (file.empty()) {
    const std::string path = Environment::scratch + "/small.hdr";
    if (RunTool({"convert", vantelo_test::DataPath(kVenice), "-resize", "384x192!", path}) == 0)
      file = path;
  }
  return file;
}

}  // namespace

