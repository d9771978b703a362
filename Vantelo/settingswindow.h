// A placeholder the preview controller keeps beside its preview window; it has no behaviour.
#pragma once

namespace Vantelo {

class SettingsWindow {
public:
  virtual ~SettingsWindow();
};

}  // namespace Vantelo
