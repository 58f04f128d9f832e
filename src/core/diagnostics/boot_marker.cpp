#include "core/diagnostics/boot_marker.h"

#include "core/diagnostics/app_logger.h"
#include "core/services/app_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <optional>

namespace palvenor {

namespace {

const QString kTag = QStringLiteral("boot");

struct MarkerState {
    QString file;     // empty until begin() found the folder
    bool done = false;
    bool hookRun = false;
    std::optional<QByteArray> found;  // what a hook run found on disk (none: no file)
    QString previous;                 // what begin() found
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

namespace {

// The marker file, with the folder made; empty when it cannot be had (logged).
QString openMarkerFolder() {
    const QString dir = AppPaths::supportDir();
    if (!AppPaths::ensure(dir) || !QFileInfo(dir).isDir()) {
        AppLogger::error(kTag, QStringLiteral("no se pudo crear la carpeta ") + QDir::toNativeSeparators(dir));
        return {};
    }
    return dir + QStringLiteral("/boot.marker");
}

// The marker's bytes; none when there is no file; throws nothing (an unreadable one is logged).
std::optional<QByteArray> readMarker(const QString& file, bool* readable) {
    *readable = true;
    if (!QFileInfo::exists(file)) return std::nullopt;
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) {
        AppLogger::error(kTag, QStringLiteral("no se pudo leer ") + QDir::toNativeSeparators(file) + QStringLiteral(": ") +
                                   in.errorString());
        *readable = false;
        return std::nullopt;
    }
    return in.readAll();
}

}  // namespace

void BootMarker::begin() {
    const QString file = openMarkerFolder();
    if (file.isEmpty()) return;
    state().file = file;
    bool readable = true;
    const std::optional<QByteArray> previous = readMarker(file, &readable);
    if (!readable) return;
    if (previous) {
        state().previous = QString::fromUtf8(*previous).trimmed();
        reportPrevious(state().previous);
    }
    phase(QStringLiteral("start"));
}

QString BootMarker::previousStart() {
    return state().previous;
}

void BootMarker::beginHookRun() {
    const QString file = openMarkerFolder();
    if (file.isEmpty()) return;
    bool readable = true;
    std::optional<QByteArray> previous = readMarker(file, &readable);
    // A marker we could not read is left alone: only its phases are logged.
    if (!readable) return;
    state().file = file;
    state().hookRun = true;
    state().found = std::move(previous);
    phase(QStringLiteral("start"));
}

void BootMarker::endHookRun() {
    MarkerState& s = state();
    if (!s.hookRun) return;
    s.hookRun = false;
    s.done = true;
    if (s.file.isEmpty()) return;
    if (!s.found) {
        QFile::remove(s.file);
        return;
    }
    QSaveFile out(s.file);
    if (!out.open(QIODevice::WriteOnly) || out.write(*s.found) != s.found->size() || !out.commit()) {
        AppLogger::error(kTag, QStringLiteral("no se pudo dejar la marca de arranque como estaba: ") +
                                   QDir::toNativeSeparators(s.file));
    }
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
