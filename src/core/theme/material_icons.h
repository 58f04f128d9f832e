#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

class QLabel;

namespace palvenor {

// The icon font's family; icon names are its ligature names ("home", "point_of_sale").
inline const char* const kMaterialIconsFamily = "Material Icons";
// Where Debian's fonts-material-design-icons-iconfont installs the font.
inline const char* const kMaterialIconsFontPath =
    "/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf";

// Registers the icon font with the application (once; later calls only report). True when
// the family is available afterwards, whether from the file or already installed.
bool loadMaterialIconsFont(const QString& path = QString::fromLatin1(kMaterialIconsFontPath));
bool materialIconsAvailable();

// The icon font at a pixel size.
QFont materialIconFont(int px);

// The named icon drawn in a colour on a transparent square of px logical pixels. Without
// the icon font the pixmap stays transparent rather than showing the name as text.
QPixmap materialIconPixmap(const QString& name, const QColor& color, int px, qreal devicePixelRatio = 1.0);
QIcon materialIcon(const QString& name, const QColor& color, int px);

// Shows the named icon in a label.
void setMaterialIcon(QLabel* label, const QString& name, const QColor& color, int px);

}  // namespace palvenor
