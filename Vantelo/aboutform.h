// The About box; everything it shows is in its layout file.
#pragma once
#include <gtkmm/builder.h>
#include <gtkmm/dialog.h>

namespace Vantelo {

class AboutForm : public Gtk::Dialog {
public:
  AboutForm(BaseObjectType *cobject, const Glib::RefPtr<Gtk::Builder> &)
      : Gtk::Dialog(cobject) {}
  ~AboutForm() override {}
};

}  // namespace Vantelo
