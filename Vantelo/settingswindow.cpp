/*
 * Defines the defaulted virtual destructor, as the class owns nothing.
 */
#include "settingswindow.h"

namespace Vantelo {

SettingsWindow::~SettingsWindow() = default;

}  // namespace Vantelo
