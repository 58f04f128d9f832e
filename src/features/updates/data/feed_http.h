#pragma once

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <stdexcept>

namespace palvenor::updates {

// Bounds of one request of the update path, so a slow or hostile server never keeps the till
// shut: no byte for `inactivity` ends it, so do `overall` and a body above `maxBytes`.
struct FetchLimits {
    qint64 maxBytes = 1024 * 1024;
    std::chrono::milliseconds inactivity{15000};
    std::chrono::milliseconds overall{120000};
};

// The server answered with a status other than 200.
class HttpStatusError : public std::runtime_error {
public:
    HttpStatusError(QString url, int status);
    const QString& url() const { return m_url; }
    int status() const { return m_status; }

private:
    QString m_url;
    int m_status;
};

// A network failure, a time-out, a body over its cap, an address that is not https (plain
// http is taken on this machine's loopback only) or a redirect that leaves that rule.
class FetchError : public std::runtime_error {
public:
    explicit FetchError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// One GET; the whole body.
QCoro::Task<QByteArray> fetchBytes(QString url, FetchLimits limits);

// One GET streamed into `path` (created or truncated), flushed and fsynced before it returns.
// `percent` hears whole percentages as they change when the size is known.
QCoro::Task<void> fetchToFile(QString url, QString path, FetchLimits limits, std::function<void(int)> percent);

// https, or http to a host on this machine.
bool isAllowedUpdateUrl(const QString& url);

// Why a redirect from `from` to `to` is not followed, or empty when it may be: the target must
// pass the same rule as the first address, and https never falls back to plain http.
QString updateRedirectRefusal(const QString& from, const QString& to);

}  // namespace palvenor::updates
