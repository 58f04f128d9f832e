#pragma once

#include <QColor>

namespace palvenor {

struct AppTheme;

// Text and fill of disabled controls (translucent on-surface): the text keeps 3:1 over every
// surface of the theme and over the fill.
QColor disabledText(const AppTheme& theme);
QColor disabledFill(const AppTheme& theme);

}  // namespace palvenor
