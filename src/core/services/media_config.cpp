/*
 * Builds the media server settings from the environment and the per-user INI file, and decides
 * whether the development CA applies to them. load() resolves each setting on its own, asking the
 * environment first. trustsCaFile() rests on the host test at the end, so a CA file configured
 * beside a remote base address has no effect.
 */
#include "core/services/media_config.h"

#include "core/diagnostics/app_logger.h"

#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>
#include <QUrl>

#include <sys/stat.h>

namespace palvenor {

Provider<MediaConfig> mediaConfigProvider("mediaConfigProvider",
                                          [](Container&) { return std::make_shared<MediaConfig>(MediaConfig::load()); });

MediaConfig MediaConfig::load() {
    return load(QProcessEnvironment::systemEnvironment(),
                QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                    QStringLiteral("/Palvenor/server.ini"));
}

MediaConfig MediaConfig::load(const QProcessEnvironment& env, const QString& iniPath) {
    // The file also holds the API key; one others may read is not used (the server settings
    // refuse it too and say how to fix it).
    bool fileUsable = true;
    struct stat st {};
    if (::stat(QFile::encodeName(iniPath).constData(), &st) == 0 && (st.st_mode & (S_IRGRP | S_IROTH)) != 0) {
        fileUsable = false;
    }
    QSettings file(iniPath, QSettings::IniFormat);
    file.beginGroup(QStringLiteral("server"));
    auto pick = [&](const char* envName, const char* key) {
        const QString fromEnv = env.value(QString::fromLatin1(envName)).trimmed();
        // With a refused file the environment's value stands even when it is empty, so the setting
        // stays unset or at its default.
        if (!fromEnv.isEmpty() || !fileUsable) return fromEnv;
        return file.value(QString::fromLatin1(key)).toString().trimmed();
    };
    MediaConfig config;
    config.baseUrl = pick("PALVENOR_MEDIA_BASE_URL", "media_base_url");
    while (config.baseUrl.endsWith(QLatin1Char('/'))) config.baseUrl.chop(1);
    config.caFile = pick("PALVENOR_API_CA_FILE", "ca_file");
    bool ok = false;
    const int seconds = pick("PALVENOR_MEDIA_UPLOAD_TIMEOUT_S", "media_upload_timeout_s").toInt(&ok);
    // "abc", "0" and "-5" all leave the 60 second default; "90" becomes 90000 ms.
    if (ok && seconds > 0) config.uploadTimeout = std::chrono::seconds(seconds);
    return config;
}

bool MediaConfig::trustsCaFile() const {
    return !caFile.isEmpty() && isLoopbackHostName(QUrl(baseUrl).host());
}

bool isLoopbackHostName(const QString& host) {
    QString bare = host.trimmed().toLower();
    if (bare.startsWith(QLatin1Char('['))) {
        const auto close = bare.indexOf(QLatin1Char(']'));
        if (close < 0) return false;
        // For "[::1]" the closing bracket is at index 4, so mid(1, 3) gives "::1".
        bare = bare.mid(1, close - 1);
    }
    if (bare == QLatin1String("localhost") || bare == QLatin1String("::1")) return true;
    const QStringList parts = bare.split(QLatin1Char('.'));
    if (parts.size() != 4 || parts.first() != QLatin1String("127")) return false;
    for (const QString& part : parts) {
        bool ok = false;
        const int value = part.toInt(&ok);
        // An empty part, as in "127..0.1", already fails toInt, so front() is not reached on empty
        // text. The digit test turns away "+1", which toInt accepts.
        if (!ok || value < 0 || value > 255 || part.size() > 3 || !part.front().isDigit()) return false;
    }
    return true;
}

}  // namespace palvenor
