/*
 * Tells dark from light by a widget's palette and draws icons as ligatures of the icon font.
 */
#include "core/widgets/shared/widget_theme.h"

#include "core/theme/material_icons.h"

#include <QPainter>
#include <QWidget>

namespace palvenor {

bool isDarkPalette(const QPalette& palette) {
    // Lightness runs from 0 to 255: a window colour of 127 is dark, one of 128 light.
    return palette.color(QPalette::Window).lightness() < 128;
}

const AppTheme& widgetTheme(const QWidget* widget) {
    // Built on first use and kept until the program ends, so the returned reference stays valid; a
    // null widget is judged by the default palette.
    static const AppTheme light = AppTheme::light();
    static const AppTheme dark = AppTheme::dark();
    const QPalette palette = widget ? widget->palette() : QPalette();
    return isDarkPalette(palette) ? dark : light;
}

QString iconLigature(const QString& name) {
    for (const char* suffix : {"_outlined", "_rounded", "_sharp"}) {
        const QString s = QString::fromLatin1(suffix);
        if (name.endsWith(s)) return name.left(name.size() - s.size());
    }
    return name;
}

void paintMaterialIcon(QPainter& painter, const QRectF& rect, const QString& name, const QColor& color, int px) {
    if (!materialIconsAvailable() || name.isEmpty()) return;
    painter.save();
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(color);
    painter.setFont(materialIconFont(px));
    painter.drawText(rect, Qt::AlignCenter, iconLigature(name));
    painter.restore();
}

}  // namespace palvenor
