/*
 * Builds the address of a cropped picture from a base address, a path and a size.
 */
#include "features/catalog/domain/media_paths.h"

#include <QStringList>
#include <QUrl>

namespace palvenor {

QString mediaImageUrl(const QString& baseUrl, const QString& path, int width, int height) {
    QStringList segments;
    for (const QString& s : path.split(QLatin1Char('/'))) {
        // Dropped, not resolved: "/a//../b.png" becomes "a/b.png".
        if (s.isEmpty() || s == QLatin1String(".") || s == QLatin1String("..")) continue;
        segments.append(QString::fromLatin1(QUrl::toPercentEncoding(s)));
    }
    QString base = baseUrl;
    while (base.endsWith(QLatin1Char('/'))) base.chop(1);
    // The numbers are filled into the query alone, so a "%20" in the path is never taken for a
    // placeholder.
    return base + QStringLiteral("/image/") + segments.join(QLatin1Char('/')) +
           QStringLiteral("?width=%1&height=%2&mode=crop").arg(width).arg(height);
}

}  // namespace palvenor
