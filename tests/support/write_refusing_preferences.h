#pragma once

#include "core/services/preferences.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <functional>
#include <memory>

namespace palvenor::test {

// The path of a new preference file, below `folder`, that reads normally but refuses every write.
// `fill` stores the keys the file starts with. The file's name is the longest a folder entry
// may have, so the lock file that every settings write takes first ("<name>.lock") cannot be
// created: the write fails at once, for root too (file modes would not stop root).
inline QString writeRefusingPreferencesFile(const QString& folder,
                                            const std::function<void(std::shared_ptr<Preferences>)>& fill = {}) {
    // A folder of its own per file: the settings layer caches a file's contents by its path.
    static int made = 0;
    const QString own = QDir(folder).filePath(QStringLiteral("refusing-%1").arg(++made));
    if (!QDir().mkpath(own)) return {};
    const QString staging = QDir(own).filePath(QStringLiteral("staging.ini"));
    {
        QFile blank(staging);
        if (!blank.open(QIODevice::WriteOnly)) return {};
    }
    if (fill) fill(std::make_shared<Preferences>(staging));
    const QString path = QDir(own).filePath(QString(251, QLatin1Char('p')) + QStringLiteral(".ini"));
    if (!QFile::rename(staging, path)) return {};
    return path;
}

}  // namespace palvenor::test
