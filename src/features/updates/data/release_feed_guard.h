#pragma once

#include "features/updates/data/feed_http.h"
#include "features/updates/domain/release_feed.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace palvenor::updates {

// Fetches the release feed with its detached signature, proves it with a pinned key and only
// then hands out its assets; after a download, proves the package on disk is the one signed.
class ReleaseFeedGuard {
public:
    ReleaseFeedGuard(PinnedKeys keys, QString baseUrl, QString channel, QString packagesDir,
                     FetchLimits limits = FetchLimits{});

    QCoro::Task<VerifiedFeed> fetchAndVerify() const;

    // Returns the path of the proven package, the one file the caller may apply.
    QCoro::Task<QString> verifyDownloadedPackage(FeedAsset asset) const;

    // The package of that name in the package folder; none for a name that is not a plain base name.
    std::optional<QString> locatePackage(const QString& fileName) const;

    // Streamed SHA-256 as lower-case hexadecimal; runs off the UI thread.
    static QCoro::Task<QString> sha256OfFile(QString path);
    // The same, on the calling thread.
    static QString sha256OfFileNow(const QString& path);

    const PinnedKeys& keys() const { return m_keys; }
    const QString& baseUrl() const { return m_baseUrl; }

private:
    QCoro::Task<QByteArray> get(QString url) const;

    PinnedKeys m_keys;
    QString m_baseUrl;
    QString m_channel;
    QString m_packagesDir;
    FetchLimits m_limits;
};

}  // namespace palvenor::updates
