/*
 * Builds the server settings from the environment and a per-user ini file. load first checks the
 * file's permissions, then picks the text values, and replaces the numeric defaults only with
 * numbers that pass their range check. The provider wraps load so that a refusal is logged before
 * it reaches the reader, while normalizeHost works on its argument alone.
 */
#include "core/grpc/app_config.h"

#include "core/diagnostics/app_logger.h"
#include "core/services/media_config.h"

#include <QFile>
#include <QSettings>
#include <QStandardPaths>

#include <cerrno>
#include <sys/stat.h>

namespace palvenor::api {

Provider<AppConfig> appConfigProvider("appConfigProvider", [](Container&) {
    try {
        return std::make_shared<AppConfig>(AppConfig::load());
    } catch (const AppConfigError& e) {
        AppLogger::error(QStringLiteral("config"), e.message());
        throw;
    }
});

namespace {

// The file holds the API key: only its owner may read it.
void refuseIfOthersMayRead(const QString& iniPath) {
    struct stat st {};
    if (::stat(QFile::encodeName(iniPath).constData(), &st) != 0) return;  // no file: nothing to read
    // 0640 & 0044 leaves 0040, so a group-readable file is refused; 0600 leaves 0 and passes.
    if ((st.st_mode & (S_IRGRP | S_IROTH)) == 0) return;
    throw AppConfigError(QStringLiteral("%1 guarda la clave de la API y otros usuarios pueden leerlo (permisos %2); "
                                        "no se usa. Corrígelo con: chmod 600 %1")
                             .arg(iniPath, QString::number(st.st_mode & 0777, 8).rightJustified(4, QLatin1Char('0'))));
}

}  // namespace

QString AppConfig::defaultFilePath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Palvenor/server.ini");
}

AppConfig AppConfig::load() {
    return load(QProcessEnvironment::systemEnvironment(), defaultFilePath());
}

AppConfig AppConfig::load(const QProcessEnvironment& env, const QString& iniPath) {
    // Runs before QSettings opens the file, and applies even when the environment supplies all the
    // values.
    refuseIfOthersMayRead(iniPath);
    QSettings file(iniPath, QSettings::IniFormat);
    file.beginGroup(QStringLiteral("server"));
    auto pick = [&](const char* envName, const char* key) {
        const QString fromEnv = env.value(QString::fromLatin1(envName)).trimmed();
        // A variable that is set but blank counts as unset and falls through to the file.
        if (!fromEnv.isEmpty()) return fromEnv;
        return file.value(QString::fromLatin1(key)).toString().trimmed();
    };

    AppConfig config;
    config.coreHost = pick("PALVENOR_API_HOST", "core_host");
    config.syncHost = pick("PALVENOR_SYNC_HOST", "sync_host");
    config.apiKey = pick("PALVENOR_API_KEY", "api_key");
    config.caFile = pick("PALVENOR_API_CA_FILE", "ca_file");
    bool ok = false;
    const int port = pick("PALVENOR_API_PORT", "port").toInt(&ok);
    // The source is already chosen here, so a bad number does not fall back to the other one:
    // PALVENOR_API_PORT=70000 over port=8443 in the file gives kDefaultPort, 443.
    if (ok && port > 0 && port < 65536) config.port = port;
    const int seconds = pick("PALVENOR_API_TIMEOUT_S", "call_timeout_s").toInt(&ok);
    if (ok && seconds > 0) config.callTimeout = std::chrono::seconds(seconds);
    return config;
}

bool AppConfig::isLoopbackHost(const QString& host) {
    return isLoopbackHostName(host);
}

QString AppConfig::normalizeHost(const QString& setting) {
    QString text = setting.trimmed();
    if (text.isEmpty()) return {};
    if (const auto scheme = text.indexOf(QStringLiteral("://")); scheme >= 0) {
        text = text.mid(scheme + 3);
    }
    if (const auto slash = text.indexOf(QLatin1Char('/')); slash >= 0) {
        text = text.left(slash);
    }
    if (text.startsWith(QLatin1Char('['))) return text;
    const auto colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon > 0) {
        bool isInteger = false;
        text.mid(colon + 1).toLongLong(&isInteger);
        if (isInteger) return text.left(colon);
    }
    return text;
}

}  // namespace palvenor::api
