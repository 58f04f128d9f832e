#pragma once

#include "core/providers/container.h"

#include <QSettings>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <stdexcept>

namespace palvenor {

// A preference write that did not reach the file. The store is left as it was before the write,
// in memory too, so no reader sees a value that is not stored.
class PreferencesWriteError : public std::runtime_error {
public:
    explicit PreferencesWriteError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromUtf8(what()); }
};

// The per-user key-value preference store: texts, text lists and integers.
// Each write reaches the file before it returns (synced), or throws PreferencesWriteError.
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
    // Removing a key that is not there writes nothing and never fails.
    void remove(const QString& key);
    QStringList keys() const;

    QString filePath() const;

private:
    // Stores the raw value (none removes the key), syncs and checks that the file took it.
    void write(const QString& key, const std::optional<QString>& raw);

    std::unique_ptr<QSettings> m_settings;  // reads
    QString m_path;
};

extern Provider<Preferences> preferencesProvider;

}  // namespace palvenor
