/*
 * Builds the addresses of the release index, proves its signature, reads its assets, and holds the
 * rules for comparing versions and accepting file names. verifyFeedBytes goes from the signature
 * document to the pinned key table and then to the Ed25519 check over the raw feed bytes; it
 * parses those bytes as JSON only once the check has passed. parseFeedAssets reads the same shape
 * without a proof, and both end in feedAssetsOf, so they accept and reject the same members. No
 * state is kept between calls, and failures leave as exceptions of two types, one for proofs and
 * one for malformed values.
 */
#include "features/updates/domain/release_feed.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <openssl/evp.h>

#include <algorithm>
#include <memory>

namespace palvenor::updates {

namespace {

// Lets callers give the base with or without its last "/": "host/u" and "host/u/" both become
// "host/u/".
QString feedBase(const QString& baseUrl) {
    return baseUrl.endsWith(QLatin1Char('/')) ? baseUrl : baseUrl + QLatin1Char('/');
}

// A member that is absent or null reads as empty; any other kind than text is malformed.
QString feedTextMember(const QJsonObject& o, const QString& key) {
    const QJsonValue v = o.value(key);
    if (v.isUndefined() || v.isNull()) return {};
    if (!v.isString()) throw FeedFormatError(QStringLiteral("el miembro \"") + key + QStringLiteral("\" no es texto"));
    return v.toString();
}

// A feed without "Assets" gives an empty list, not an error, so fullFor then finds nothing. One
// malformed element throws and discards the entire list.
QList<FeedAsset> feedAssetsOf(const QJsonObject& root) {
    const QJsonValue list = root.value(QStringLiteral("Assets"));
    QList<FeedAsset> assets;
    if (list.isUndefined() || list.isNull()) return assets;
    if (!list.isArray()) throw FeedFormatError(QStringLiteral("\"Assets\" no es una lista"));
    for (const QJsonValue& item : list.toArray()) {
        if (!item.isObject()) throw FeedFormatError(QStringLiteral("un elemento de \"Assets\" no es un objeto"));
        const QJsonObject o = item.toObject();
        feedTextMember(o, QStringLiteral("PackageId"));  // checked, not kept
        // An element that lacks some of these members is still kept, with empty strings in their
        // place, so a reader of the list cannot count on a field being filled.
        assets.append(FeedAsset{feedTextMember(o, QStringLiteral("Version")), feedTextMember(o, QStringLiteral("Type")),
                                feedTextMember(o, QStringLiteral("FileName")),
                                feedTextMember(o, QStringLiteral("SHA256"))});
    }
    return assets;
}

// Decodes the whole text or throws; `what` only names the value in the message. Without the abort
// option Qt skips characters outside the alphabet, and a damaged text would decode to other bytes.
QByteArray strictBase64(const QString& text, const char* what) {
    auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // A NUL in the text is refused by its own test, whatever the decoder makes of it.
    if (!decoded || text.contains(QChar(0x00)))
        throw FeedFormatError(QStringLiteral("Base64 inválido en ") + QString::fromLatin1(what));
    return *decoded;
}

}  // namespace

// Versions are matched as text here: "1.2" does not find an asset of "1.2.0", although
// compareVersions calls the two equal.
std::optional<FeedAsset> VerifiedFeed::fullFor(const QString& version) const {
    for (const FeedAsset& a : assets) {
        if (a.version == version && a.type.toLower() == QLatin1String("full")) return a;
    }
    return std::nullopt;
}

// The base class is initialised before m_message, so what() gets its prefixed copy before the
// message is moved away. message() stays without the prefix.
FeedTrustException::FeedTrustException(QString message)
    : std::runtime_error((QStringLiteral("FeedTrustException: ") + message).toStdString()), m_message(std::move(message)) {}

QString FeedTrustException::text() const {
    return QStringLiteral("FeedTrustException: ") + m_message;
}

QString feedUrl(const QString& baseUrl, const QString& channel) {
    return feedBase(baseUrl) + QStringLiteral("releases.") + channel + QStringLiteral(".json");
}

// Built on feedUrl so that the signature sits beside its feed: channel "linux" gives
// "releases.linux.json" and "releases.linux.json.sig".
QString feedSignatureUrl(const QString& baseUrl, const QString& channel) {
    return feedUrl(baseUrl, channel) + QStringLiteral(".sig");
}

bool ed25519Verify(const QByteArray& publicKey, const QByteArray& message, const QByteArray& signature) {
    // The calls below pass the lengths 32 and 64 as constants, so shorter arrays must be turned
    // away before OpenSSL reads from them.
    if (publicKey.size() != 32 || signature.size() != 64) return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(publicKey.data()),
                                    32),
        &EVP_PKEY_free);
    if (!key) return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // Ed25519 does its own hashing, so the digest argument stays null, and OpenSSL offers it only
    // through the one-shot EVP_DigestVerify.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
    // The result is 1 for a match and 0 or negative otherwise; comparing with 1 keeps an error
    // code from counting as true.
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), 64,
                            reinterpret_cast<const unsigned char*>(message.data()),
                            static_cast<size_t>(message.size())) == 1;
}

VerifiedFeed verifyFeedBytes(const QByteArray& feed, const QByteArray& signature, const QString& signatureUrl,
                             const PinnedKeys& keys) {
    // With an empty table no signature could be proven, so the call fails before it reads any
    // input.
    if (keys.empty()) {
        throw FeedTrustException(QStringLiteral(
            "no hay ninguna clave pinneada en este build, asi que no hay nada con que verificar el feed. "
            "Correr el generador de claves del feed."));
    }
    QJsonParseError parseError{};
    const QJsonDocument sigDoc = QJsonDocument::fromJson(signature, &parseError);
    if (parseError.error != QJsonParseError::NoError || !sigDoc.isObject()) {
        const QString why = parseError.error != QJsonParseError::NoError ? parseError.errorString()
                                                                         : QStringLiteral("la raíz no es un objeto");
        throw FeedTrustException(QStringLiteral("la firma no es un JSON legible (") + signatureUrl +
                                 QStringLiteral("): ") + why);
    }
    const QJsonObject sig = sigDoc.object();
    const QJsonValue keyIdValue = sig.value(QStringLiteral("keyId"));
    const QJsonValue signatureValue = sig.value(QStringLiteral("signature"));
    // An absent or null member counts as a failed proof, while a member of the wrong kind is a
    // format error just below. StartupUpdateCheck::run words the two differently.
    if (keyIdValue.isUndefined() || keyIdValue.isNull() || signatureValue.isUndefined() || signatureValue.isNull()) {
        throw FeedTrustException(QStringLiteral("la firma no trae keyId o signature: ") + QString::fromUtf8(signature));
    }
    if (!keyIdValue.isString() || !signatureValue.isString())
        throw FeedFormatError(QStringLiteral("keyId o signature no es texto"));
    const QString keyId = keyIdValue.toString();

    // The loop does not stop at the match, because `ids` collects the whole table for the error
    // text. With a repeated id the first entry is used.
    const PinnedKey* pinned = nullptr;
    QStringList ids;
    for (const PinnedKey& k : keys) {
        ids.append(k.id);
        if (!pinned && k.id == keyId) pinned = &k;
    }
    if (!pinned) {
        throw FeedTrustException(QStringLiteral("el feed viene firmado con la clave \"") + keyId +
                                 QStringLiteral("\", que no esta pinneada en esta version. Pinneadas: ") +
                                 ids.join(QStringLiteral(", ")));
    }
    // The signature document only picks a key by its id; the key bytes themselves come from the
    // pinned table.
    const QByteArray rawSignature = strictBase64(signatureValue.toString(), "signature");
    const QByteArray rawKey = strictBase64(pinned->publicKeyBase64, "la clave pinneada");
    // The check runs on the bytes as received and has to stay above the parsing of the feed. JSON
    // written out again may differ in spacing or member order and would no longer match the
    // signature.
    if (!ed25519Verify(rawKey, feed, rawSignature)) {
        throw FeedTrustException(QStringLiteral("la firma NO valida contra la clave \"") + keyId +
                                 QStringLiteral("\". El feed fue alterado, o se publico sin volver a firmarlo."));
    }

    // A feed can be correctly signed and still be unreadable. That throws FeedTrustException here,
    // whereas parseFeedAssets throws FeedFormatError for the same bytes.
    const QJsonDocument feedDoc = QJsonDocument::fromJson(feed, &parseError);
    if (parseError.error != QJsonParseError::NoError || !feedDoc.isObject()) {
        const QString why = parseError.error != QJsonParseError::NoError ? parseError.errorString()
                                                                         : QStringLiteral("la raíz no es un objeto");
        throw FeedTrustException(QStringLiteral("el feed firmado no es un JSON legible: ") + why);
    }
    return VerifiedFeed{keyId, feedAssetsOf(feedDoc.object())};
}

QList<FeedAsset> parseFeedAssets(const QByteArray& feed) {
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(feed, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject())
        throw FeedFormatError(QStringLiteral("el índice del canal no es un JSON legible"));
    return feedAssetsOf(doc.object());
}

// The first pair of parts that differs decides. "1.10.0" against "1.9.3" gives 1, because 10 > 9
// in the second part; "1.2" against "1.2.0" gives 0, because the missing part is read as "0".
int compareVersions(const QString& a, const QString& b) {
    const QStringList pa = a.split(QLatin1Char('.'));
    const QStringList pb = b.split(QLatin1Char('.'));
    for (qsizetype i = 0; i < std::max(pa.size(), pb.size()); ++i) {
        const QString x = i < pa.size() ? pa[i] : QStringLiteral("0");
        const QString y = i < pb.size() ? pb[i] : QStringLiteral("0");
        bool okX = false;
        bool okY = false;
        const qulonglong nx = x.toULongLong(&okX);
        const qulonglong ny = y.toULongLong(&okY);
        // Both parts must parse as unsigned 64-bit numbers, otherwise the pair is compared as
        // text: in "1.2.a" against "1.2.10", "a" sorts after "10" and the result is 1. Empty parts
        // and numbers too large for 64 bits also take the text path.
        if (okX && okY) {
            if (nx != ny) return nx < ny ? -1 : 1;
        } else if (const int c = x.compare(y); c != 0) {
            return c < 0 ? -1 : 1;
        }
    }
    return 0;
}

bool isPlainFileName(const QString& name) {
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return false;
    // A name with a leading "-" could be read as an option when it is handed to a command.
    if (name.startsWith(QLatin1Char('-'))) return false;
    for (const QChar c : name) {
        // Both separators are refused on every platform, and so are all characters below 0x20,
        // line breaks and tabs included. Spaces and accented letters pass.
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20) return false;
    }
    return true;
}

}  // namespace palvenor::updates
