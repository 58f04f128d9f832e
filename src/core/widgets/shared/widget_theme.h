#pragma once

#include "core/theme/app_theme.h"

#include <QColor>
#include <QPalette>
#include <QRectF>
#include <QString>

class QPainter;
class QWidget;

namespace palvenor {

// The theme a widget is drawn in: the dark one when the widget's window colour is dark
// (the applied theme sets it), the light one otherwise.
bool isDarkPalette(const QPalette& palette);
const AppTheme& widgetTheme(const QWidget* widget);

// The icon font knows the plain ligatures only: "search_outlined" and
// "arrow_forward_ios_rounded" draw as "search" and "arrow_forward_ios".
QString iconLigature(const QString& name);

// Draws the named icon centred in the rectangle at px logical pixels (nothing without the
// icon font).
void paintMaterialIcon(QPainter& painter, const QRectF& rect, const QString& name, const QColor& color, int px);

}  // namespace palvenor
