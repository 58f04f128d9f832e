#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace palvenor::updates {

// One key the feed publisher signs with: its id and the 32-byte Ed25519 public key in standard
// Base64. The table is fixed at build time and never changes while the program runs.
struct PinnedKey {
    QString id;
    QString publicKeyBase64;
};
using PinnedKeys = std::vector<PinnedKey>;

// One release package named by the signed feed.
struct FeedAsset {
    QString version;
    QString type;
    QString fileName;
    QString sha256;

    bool operator==(const FeedAsset&) const = default;
};

struct VerifiedFeed {
    QString keyId;
    QList<FeedAsset> assets;

    // The first asset of exactly this version whose type is "full" in any letter case.
    std::optional<FeedAsset> fullFor(const QString& version) const;
};

// A proof that failed: the feed, its signature or a package is not what the publisher signed.
class FeedTrustException : public std::runtime_error {
public:
    explicit FeedTrustException(QString message);
    const QString& message() const { return m_message; }
    // "FeedTrustException: " and the message.
    QString text() const;

private:
    QString m_message;
};

// Malformed values that are not a proof failure (a member of the wrong kind, bad Base64).
class FeedFormatError : public std::runtime_error {
public:
    explicit FeedFormatError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// The feed and signature addresses for a base address, with or without its closing "/".
QString feedUrl(const QString& baseUrl, const QString& channel);
QString feedSignatureUrl(const QString& baseUrl, const QString& channel);

// Proves the signature over the feed bytes exactly as served and only then reads the feed.
// Throws FeedTrustException for every proof failure, FeedFormatError for malformed members.
VerifiedFeed verifyFeedBytes(const QByteArray& feed, const QByteArray& signature, const QString& signatureUrl,
                             const PinnedKeys& keys);

// Reads the assets of a feed without proving anything (the channel's own view of the feed).
QList<FeedAsset> parseFeedAssets(const QByteArray& feed);

// Ed25519 over OpenSSL; false for any key or signature of the wrong size.
bool ed25519Verify(const QByteArray& publicKey, const QByteArray& message, const QByteArray& signature);

// Compares dotted version texts number by number ("1.10.0" > "1.9.3"); a missing part counts as 0,
// a part that is not a number compares as text. Negative, zero or positive.
int compareVersions(const QString& a, const QString& b);

// A plain base name: not empty, no "/", "\\", NUL, not "." or "..", no leading "-".
bool isPlainFileName(const QString& name);

}  // namespace palvenor::updates
