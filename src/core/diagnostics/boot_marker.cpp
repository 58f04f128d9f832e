#include "core/diagnostics/boot_marker.h"

#include "core/diagnostics/app_logger.h"
#include "core/services/app_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace palvenor {

namespace {

const QString kTag = QStringLiteral("boot");

struct MarkerState {
    QString file;     // empty until begin() found the folder
    bool done = false;
};

MarkerState& state() {
    static MarkerState s;
    return s;
}

// Replaces the marker's content; a failed write is ignored (the log still has the phase).
void writeMarker(const QString& name) {
    const QString& file = state().file;
    if (file.isEmpty()) return;
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly)) return;
    out.write((name + QLatin1Char('|') + AppLogger::timestamp()).toUtf8());
    out.commit();
}

void reportPrevious(const QString& marker) {
    const QString previous = marker.section(QLatin1Char('|'), 0, 0);
    if (previous.isEmpty() || previous == QLatin1String("ok")) return;
    if (previous == QLatin1String("update_install")) {
        AppLogger::info(kTag, QStringLiteral("primer arranque tras instalar una actualización (") + marker +
                                  QLatin1Char(')'));
    } else {
        AppLogger::warn(kTag, QStringLiteral("el arranque anterior NO terminó. Última fase: ") + marker);
    }
}

}  // namespace

void BootMarker::begin() {
    const QString dir = AppPaths::supportDir();
    if (!AppPaths::ensure(dir) || !QFileInfo(dir).isDir()) {
        AppLogger::error(kTag, QStringLiteral("no se pudo crear la carpeta ") + QDir::toNativeSeparators(dir));
        return;
    }
    const QString file = dir + QStringLiteral("/boot.marker");
    state().file = file;
    if (QFileInfo::exists(file)) {
        QFile in(file);
        if (!in.open(QIODevice::ReadOnly)) {
            AppLogger::error(kTag, QStringLiteral("no se pudo leer ") + QDir::toNativeSeparators(file) +
                                       QStringLiteral(": ") + in.errorString());
            return;
        }
        reportPrevious(QString::fromUtf8(in.readAll()).trimmed());
    }
    phase(QStringLiteral("start"));
}

void BootMarker::phase(const QString& name) {
    if (state().done) return;
    writeMarker(name);
    AppLogger::info(kTag, QStringLiteral("fase: ") + name);
}

void BootMarker::ok() {
    if (state().done) return;
    writeMarker(QStringLiteral("ok"));
    AppLogger::info(kTag, QStringLiteral("arranque completo"));
    state().done = true;
}

QString BootMarker::markerPath() {
    return state().file;
}

void BootMarker::resetForTests() {
    state() = MarkerState{};
}

}  // namespace palvenor
