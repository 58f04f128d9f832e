#pragma once

#include "core/providers/container.h"

#include <QProcessEnvironment>
#include <QString>

#include <chrono>
#include <stdexcept>

namespace palvenor::api {

// A configuration the program refuses to use; the message says why and how to fix it.
class AppConfigError : public std::runtime_error {
public:
    explicit AppConfigError(const QString& message) : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString& message() const { return m_message; }

private:
    QString m_message;
};

// Where the server is and how the program identifies itself to it. Read once at start:
// the environment (PALVENOR_API_HOST, PALVENOR_SYNC_HOST, PALVENOR_API_KEY, and for development
// PALVENOR_API_PORT, PALVENOR_API_CA_FILE, PALVENOR_API_TIMEOUT_S) wins over the per-user file
// "<config>/Palvenor/server.ini" (group [server]: core_host, sync_host, api_key, port, ca_file,
// call_timeout_s). Nothing here is built in; the API key is a secret and is never logged, and a
// server.ini that other users may read is refused (AppConfigError) rather than used.
struct AppConfig {
    static constexpr int kDefaultPort = 443;
    static constexpr std::chrono::milliseconds kDefaultCallTimeout{60000};

    QString coreHost;   // used unchanged
    QString syncHost;   // the raw setting; see syncHostNormalized()
    QString apiKey;
    int port = kDefaultPort;
    // PEM file of the roots to trust instead of the system's: a development server's own CA. It is
    // honoured only for a loopback host (see trustsCaFileFor), so a stray setting can never make
    // the program trust a private CA for the real server.
    QString caFile;
    // Deadline of a unary call whose options give none, so a hung call never blocks its caller.
    std::chrono::milliseconds callTimeout = kDefaultCallTimeout;

    // The program's configuration: the process environment over the per-user file. Throws
    // AppConfigError when the file exists and group or others may read it (it holds the API key).
    static AppConfig load();
    static AppConfig load(const QProcessEnvironment& env, const QString& iniPath);
    static QString defaultFilePath();

    // The bare host name of a host setting: blanks trimmed, any scheme ("...://") and path
    // ("/...") dropped, and a trailing ":<integer>" port removed unless the colon comes first.
    // A bracketed address ("[::1]:50051") is returned as it stands. "" for an empty setting.
    static QString normalizeHost(const QString& setting);
    QString syncHostNormalized() const { return normalizeHost(syncHost); }

    // "localhost", 127.0.0.0/8 or ::1 (bracketed or not): a server on this machine.
    static bool isLoopbackHost(const QString& host);
    // True when caFile is set and may be used for a channel to this host.
    bool trustsCaFileFor(const QString& host) const { return !caFile.isEmpty() && isLoopbackHost(host); }
};

extern Provider<AppConfig> appConfigProvider;

}  // namespace palvenor::api
