#include "platform/installation_seat.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace palvenor {

namespace {

QString machineId() {
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        QFile file(QString::fromLatin1(path));
        if (file.open(QIODevice::ReadOnly)) {
            const QString id = QString::fromLatin1(file.readAll()).trimmed();
            if (!id.isEmpty()) return id;
        }
    }
    return QString();
}

}  // namespace

QString installationSeat(const QString& databasePath) {
    const QString canonical = QFileInfo(databasePath).canonicalFilePath();
    if (canonical.isEmpty()) return QString();
    struct stat st {};
    if (::stat(QFile::encodeName(canonical).constData(), &st) != 0) return QString();
    // Not the device number: it may change from one boot to the next for the same disk.
    return QStringLiteral("%1|%2|%3").arg(machineId(), canonical).arg(qulonglong(st.st_ino));
}

}  // namespace palvenor
