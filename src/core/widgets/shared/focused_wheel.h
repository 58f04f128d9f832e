#pragma once

class QApplication;

namespace palvenor {

// Drop-downs, number or date fields and sliders take the mouse wheel only while they have the
// focus, and never take the focus from it: a wheel turned over one that the pointer merely passes
// while scrolling a form scrolls the form, instead of changing the value under it. A click or Tab
// into the control gives it the wheel. Installed once on the application (applyTheme does).
void installFocusedWheelOnly(QApplication& app);

}  // namespace palvenor
