#pragma once

class QApplication;

namespace palvenor {

// Drop-downs and number or date fields take the mouse wheel only while they have the focus: a
// wheel turned over one that the pointer merely passes while scrolling a form scrolls the form,
// instead of changing the value under it. Installed once on the application (applyTheme does).
void installFocusedWheelOnly(QApplication& app);

}  // namespace palvenor
