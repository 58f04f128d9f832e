#pragma once

#include "core/providers/container.h"

#include <QProcessEnvironment>
#include <QString>

#include <chrono>

namespace palvenor {

// Where the media storage service is, beside the server settings: the environment
// (PALVENOR_MEDIA_BASE_URL, PALVENOR_MEDIA_UPLOAD_TIMEOUT_S, and for development
// PALVENOR_API_CA_FILE) over the per-user "<config>/Palvenor/server.ini" (group [server]:
// media_base_url, media_upload_timeout_s, ca_file). Nothing is built in: without a base address
// uploads fail and pictures show their fallback.
struct MediaConfig {
    static constexpr std::chrono::seconds kDefaultUploadTimeout{60};

    QString baseUrl;  // "https://host[:port]", no trailing "/"
    // The development CA (PEM), honoured only when the base address's host is this machine.
    QString caFile;
    // An upload that has not finished by then fails, so no form stays busy for ever.
    std::chrono::milliseconds uploadTimeout = kDefaultUploadTimeout;

    static MediaConfig load();
    static MediaConfig load(const QProcessEnvironment& env, const QString& iniPath);

    // The CA file applies to this configuration's host.
    bool trustsCaFile() const;
};

// "localhost", 127.0.0.0/8 or ::1 (bracketed or not): a host on this machine.
bool isLoopbackHostName(const QString& host);

extern Provider<MediaConfig> mediaConfigProvider;

}  // namespace palvenor
