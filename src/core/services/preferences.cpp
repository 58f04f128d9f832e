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
                                             QStringLiteral("Palvenor"), QStringLiteral("palvenor"))) {}

Preferences::Preferences(const QString& filePath)
    : m_settings(std::make_unique<QSettings>(filePath, QSettings::IniFormat)) {}

std::optional<QString> Preferences::getString(const QString& key) const {
    const QVariant v = m_settings->value(key);
    if (!v.isValid()) return std::nullopt;
    const QString s = v.toString();
    if (!s.startsWith(kStringPrefix)) return std::nullopt;
    return s.mid(kStringPrefix.size());
}

void Preferences::setString(const QString& key, const QString& value) {
    m_settings->setValue(key, kStringPrefix + value);
    m_settings->sync();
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
    m_settings->setValue(key, QStringLiteral("l:") + QString::fromUtf8(json));
    m_settings->sync();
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
    m_settings->setValue(key, QStringLiteral("i:") + QString::number(value));
    m_settings->sync();
}

bool Preferences::contains(const QString& key) const {
    return m_settings->contains(key);
}

void Preferences::remove(const QString& key) {
    m_settings->remove(key);
    m_settings->sync();
}

QStringList Preferences::keys() const {
    return m_settings->allKeys();
}

QString Preferences::filePath() const {
    return m_settings->fileName();
}

Provider<Preferences> preferencesProvider("preferencesProvider", [](Container&) {
    return std::make_shared<Preferences>();
});

}  // namespace palvenor
