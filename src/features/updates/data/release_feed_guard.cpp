/*
 * Reads the release feed and its signature over HTTP and hands both to verifyFeedBytes, so callers
 * see feed contents only after that check. Once a package has been downloaded, a second step finds
 * it by name in the packages folder, hashes it on a worker thread and compares the digest with the
 * one in the feed asset. The asset passed to that step should therefore come from the verified
 * feed. Failures travel as exceptions: FeedTrustException for a bad HTTP status, a missing package
 * or a digest mismatch, FetchError for a file that cannot be read.
 */
#include "features/updates/data/release_feed_guard.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

namespace palvenor::updates {

ReleaseFeedGuard::ReleaseFeedGuard(PinnedKeys keys, QString baseUrl, QString channel, QString packagesDir,
                                   FetchLimits limits)
    : m_keys(std::move(keys)),
      m_baseUrl(std::move(baseUrl)),
      m_channel(std::move(channel)),
      m_packagesDir(std::move(packagesDir)),
      m_limits(limits) {}

QCoro::Task<QByteArray> ReleaseFeedGuard::get(QString url) const {
    try {
        auto fetch = fetchBytes(url, m_limits);
        QByteArray body = co_await fetch;
        co_return body;
    } catch (const HttpStatusError& e) {
        // Only a bad HTTP status is turned into a trust failure here; other exceptions from the
        // fetch reach the caller unchanged.
        throw FeedTrustException(e.url() + QStringLiteral(" respondio ") + QString::number(e.status()));
    }
}

QCoro::Task<VerifiedFeed> ReleaseFeedGuard::fetchAndVerify() const {
    // Checked before any request, so a build without keys fails without touching the network.
    if (m_keys.empty()) verifyFeedBytes({}, {}, {}, m_keys);  // throws the "no key" failure
    const QString feedAddress = feedUrl(m_baseUrl, m_channel);
    const QString signatureAddress = feedSignatureUrl(m_baseUrl, m_channel);
    auto feedFetch = get(feedAddress);
    const QByteArray feed = co_await feedFetch;
    auto signatureFetch = get(signatureAddress);
    const QByteArray signature = co_await signatureFetch;
    co_return verifyFeedBytes(feed, signature, signatureAddress, m_keys);
}

std::optional<QString> ReleaseFeedGuard::locatePackage(const QString& fileName) const {
    // An empty folder must stop here: the join below would otherwise give "/name", a path at the
    // filesystem root.
    if (!isPlainFileName(fileName) || m_packagesDir.isEmpty()) return std::nullopt;
    const QString path = m_packagesDir + QLatin1Char('/') + fileName;
    const QFileInfo info(path);
    // isFile() follows links, so a link to a regular file would pass it; isSymLink() is what turns
    // such a link away.
    if (info.exists() && info.isFile() && !info.isSymLink()) return path;
    return std::nullopt;
}

QString ReleaseFeedGuard::sha256OfFileNow(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FetchError(QStringLiteral("no se pudo leer ") + path + QStringLiteral(": ") + file.errorString());
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // The buffer can start uninitialized because only the n bytes just read are hashed. A
    // 150000-byte file goes through as 65536, 65536 and 18928 bytes, then a read of 0 ends the
    // loop, so memory use does not grow with the package.
    QByteArray chunk(1 << 16, Qt::Uninitialized);
    for (;;) {
        const qint64 n = file.read(chunk.data(), chunk.size());
        if (n < 0) throw FetchError(QStringLiteral("no se pudo leer ") + path + QStringLiteral(": ") + file.errorString());
        if (n == 0) break;
        hash.addData(QByteArrayView(chunk.constData(), n));
    }
    return QString::fromLatin1(hash.result().toHex());
}

QCoro::Task<QString> ReleaseFeedGuard::sha256OfFile(QString path) {
    // A worker thread's exception would arrive wrapped; carry its text back instead.
    QFuture<std::pair<QString, QString>> hashing = QtConcurrent::run([path]() -> std::pair<QString, QString> {
        try {
            return {sha256OfFileNow(path), QString()};
        } catch (const std::exception& e) {
            return {QString(), QString::fromStdString(e.what())};
        }
    });
    const std::pair<QString, QString> outcome = co_await hashing;
    // The second string carries the error text and is empty on success, so it has to be tested
    // before the digest is used.
    if (!outcome.second.isEmpty()) throw FetchError(outcome.second);
    QString digest = outcome.first;
    co_return digest;
}

QCoro::Task<QString> ReleaseFeedGuard::verifyDownloadedPackage(FeedAsset asset) const {
    const std::optional<QString> path = locatePackage(asset.fileName);
    if (!path) {
        throw FeedTrustException(QStringLiteral("no se encontro ") + asset.fileName +
                                 QStringLiteral(" en la carpeta packages; sin poder hashearlo no se aplica nada"));
    }
    auto hashing = sha256OfFile(*path);
    const QString digest = co_await hashing;
    // Our digest is lower-case hexadecimal, but the feed may write its own in capitals; folding
    // both keeps "AB12" and "ab12" equal.
    if (digest.toLower() != asset.sha256.toLower()) {
        // Not the signed package: never kept for a later try.
        QFile::remove(*path);
        throw FeedTrustException(QStringLiteral("el paquete en disco NO es el que se firmo.\n  esperado: ") +
                                 asset.sha256 + QStringLiteral("\n  en disco: ") + digest +
                                 QStringLiteral("\n  archivo : ") + *path);
    }
    QString verified = *path;
    co_return verified;
}

}  // namespace palvenor::updates
