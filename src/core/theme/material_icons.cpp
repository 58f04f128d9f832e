/*
 * Draws icons as text: the icon's name is the string drawn, and the icon font turns it into a
 * glyph. Icons and labels both get their pictures from materialIconPixmap. Those made before the
 * font is loaded stay blank until made again.
 */
#include "core/theme/material_icons.h"

#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>

#include <atomic>

namespace palvenor {

bool materialIconsAvailable() {
    // Asked at every icon drawn: the list of families is made only until it holds the icon font
    // (fonts are only ever added).
    static std::atomic<bool> available = false;
    // Relaxed order is enough: the flag guards no other data, and a stale false only repeats the
    // lookup.
    if (available.load(std::memory_order_relaxed)) return true;
    const bool now = QFontDatabase::families().contains(QString::fromLatin1(kMaterialIconsFamily));
    if (now) available.store(true, std::memory_order_relaxed);
    return now;
}

bool loadMaterialIconsFont(const QString& path) {
    if (materialIconsAvailable()) return true;
    if (!QFile::exists(path)) return false;
    const int id = QFontDatabase::addApplicationFont(path);
    if (id < 0) return false;
    // A file can load yet hold another family.
    return materialIconsAvailable();
}

QFont materialIconFont(int px) {
    QFont f(QString::fromLatin1(kMaterialIconsFamily));
    f.setPixelSize(std::max(1, px));
    f.setStyleStrategy(QFont::NoFontMerging);  // never draw the name in a fallback font
    return f;
}

QPixmap materialIconPixmap(const QString& name, const QColor& color, int px, qreal devicePixelRatio) {
    // Physical pixels: px 24 at ratio 1.5 gives 36. At least 1, since a painter cannot open an
    // empty pixmap.
    const int side = std::max(1, qRound(px * devicePixelRatio));
    QPixmap pm(side, side);
    pm.setDevicePixelRatio(devicePixelRatio);
    pm.fill(Qt::transparent);
    if (!materialIconsAvailable()) return pm;
    QPainter painter(&pm);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(color);
    painter.setFont(materialIconFont(px));
    // The pixmap's ratio scales the painter, so this rectangle is in logical pixels.
    painter.drawText(QRectF(0, 0, px, px), Qt::AlignCenter, name);
    return pm;
}

QIcon materialIcon(const QString& name, const QColor& color, int px) {
    QIcon icon;
    icon.addPixmap(materialIconPixmap(name, color, px, 1.0));
    icon.addPixmap(materialIconPixmap(name, color, px, 2.0));
    return icon;
}

void setMaterialIcon(QLabel* label, const QString& name, const QColor& color, int px) {
    if (!label) return;
    // The picture fits the label's present ratio only; after a change of ratio, call again.
    const qreal dpr = label->devicePixelRatioF();
    label->setPixmap(materialIconPixmap(name, color, px, dpr));
    label->setFixedSize(px, px);
}

}  // namespace palvenor
