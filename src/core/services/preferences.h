#pragma once

#include "core/providers/container.h"

#include <QSettings>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace palvenor {

// The per-user key-value preference store: texts, text lists and integers.
// Writes reach the file at once (synced), so a crash loses nothing already set.
class Preferences {
public:
    // The program's own store in the per-user configuration folder.
    Preferences();
    // A store in the given INI file (tests, tools).
    explicit Preferences(const QString& filePath);

    std::optional<QString> getString(const QString& key) const;
    void setString(const QString& key, const QString& value);

    std::optional<QStringList> getStringList(const QString& key) const;
    void setStringList(const QString& key, const QStringList& value);

    std::optional<qint64> getInt(const QString& key) const;
    void setInt(const QString& key, qint64 value);

    bool contains(const QString& key) const;
    void remove(const QString& key);
    QStringList keys() const;

    QString filePath() const;

private:
    std::unique_ptr<QSettings> m_settings;
};

extern Provider<Preferences> preferencesProvider;

}  // namespace palvenor
