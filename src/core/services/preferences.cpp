#include "core/services/preferences.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QVariant>

namespace palvenor {

namespace {
// Values carry their kind in the INI file so a text "12" is never read as a number.
const QString kStringPrefix = QStringLiteral("s:");
}  // namespace

Preferences::Preferences()
    : m_settings(std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                             QStringLiteral("Palvenor"), QStringLiteral("palvenor"))),
      m_path(m_settings->fileName()) {}

Preferences::Preferences(const QString& filePath)
    : m_settings(std::make_unique<QSettings>(filePath, QSettings::IniFormat)), m_path(filePath) {}

void Preferences::write(const QString& key, const std::optional<QString>& raw) {
    // A QSettings object keeps the first error it met for the rest of its life, so each write
    // gets a fresh one: its status speaks of this write alone. It shares the file's cache with
    // the reader, so a stored value is seen at once.
    QSettings writer(m_path, QSettings::IniFormat);
    const QVariant before = writer.value(key);
    // What the file already holds is not written again: each start stores several unchanged
    // values (the terminal record's copy among them), and every write replaces the whole file.
    if (raw && before.typeId() == QMetaType::QString && before.toString() == *raw) return;
    if (raw) {
        writer.setValue(key, *raw);
    } else {
        writer.remove(key);
    }
    writer.sync();
    const QSettings::Status status = writer.status();
    if (status == QSettings::NoError) return;
    // An unsynced change stays in that shared cache, where every reader would take it for a
    // stored value: put the old one back before reporting.
    if (before.isValid()) {
        writer.setValue(key, before);
    } else {
        writer.remove(key);
    }
    throw PreferencesWriteError(QStringLiteral("preferencias: no se pudo escribir \"%1\" en %2 (%3)")
                                    .arg(key, m_path,
                                         status == QSettings::FormatError ? QStringLiteral("formato")
                                                                          : QStringLiteral("acceso")));
}

std::optional<QString> Preferences::getString(const QString& key) const {
    const QVariant v = m_settings->value(key);
    if (!v.isValid()) return std::nullopt;
    const QString s = v.toString();
    if (!s.startsWith(kStringPrefix)) return std::nullopt;
    return s.mid(kStringPrefix.size());
}

void Preferences::setString(const QString& key, const QString& value) {
    write(key, kStringPrefix + value);
}

std::optional<QStringList> Preferences::getStringList(const QString& key) const {
    const QString s = m_settings->value(key).toString();
    if (!s.startsWith(QLatin1String("l:"))) return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(s.mid(2).toUtf8());
    if (!doc.isArray()) return std::nullopt;
    QStringList out;
    for (const QJsonValue& v : doc.array()) out << v.toString();
    return out;
}

void Preferences::setStringList(const QString& key, const QStringList& value) {
    // Stored as one JSON text: QSettings would read a one-element list back as a plain text.
    const QByteArray json = QJsonDocument(QJsonArray::fromStringList(value)).toJson(QJsonDocument::Compact);
    write(key, QStringLiteral("l:") + QString::fromUtf8(json));
}

std::optional<qint64> Preferences::getInt(const QString& key) const {
    const QVariant v = m_settings->value(key);
    if (!v.isValid()) return std::nullopt;
    const QString s = v.toString();
    if (!s.startsWith(QLatin1String("i:"))) return std::nullopt;
    bool ok = false;
    const qint64 n = s.mid(2).toLongLong(&ok);
    if (!ok) return std::nullopt;
    return n;
}

void Preferences::setInt(const QString& key, qint64 value) {
    write(key, QStringLiteral("i:") + QString::number(value));
}

bool Preferences::contains(const QString& key) const {
    return m_settings->contains(key);
}

void Preferences::remove(const QString& key) {
    if (!m_settings->contains(key)) return;
    write(key, std::nullopt);
}

QStringList Preferences::keys() const {
    return m_settings->allKeys();
}

QString Preferences::filePath() const {
    return m_path;
}

Provider<Preferences> preferencesProvider("preferencesProvider", [](Container&) {
    return std::make_shared<Preferences>();
});

}  // namespace palvenor
