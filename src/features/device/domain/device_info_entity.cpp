/*
 * Converts the device record to and from the JSON kept as its backup, makes altered copies of it
 * and names the operating system. Writing appends the fields by hand in a fixed order; reading is
 * stricter for the fields that identify the terminal than for those with a usable default. What
 * toJson() writes, fromJson() must accept, so a change of key belongs in both.
 */
#include "features/device/domain/device_info_entity.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>

namespace palvenor {

namespace {

// For the text a"b the array is ["a\"b"], and without its first and last character "a\"b" remains,
// quotes included.
void appendJsonString(QByteArray& out, const QString& text) {
    // A one-element array gives the JSON escaping of the text; its brackets are dropped.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    out += array.mid(1, array.size() - 2);
}

void appendField(QByteArray& out, const char* key, const QString& value) {
    // A size of 1 means only the opening brace is there, so the first field gets no comma. The key
    // is written unescaped and must therefore need no escaping.
    if (out.size() > 1) out += ',';
    out += '"';
    out += key;
    out += "\":";
    appendJsonString(out, value);
}

// An absent key gives an undefined value, which is no string and so throws. An empty string is
// accepted.
QString requiredString(const QJsonObject& o, const char* key) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isString()) throw DeviceInfoJsonError(std::string("device_info_backup: bad or missing ") + key);
    return v.toString();
}

std::optional<QString> optionalString(const QJsonObject& o, const char* key) {
    const QJsonValue v = o.value(QLatin1String(key));
    // Absent and null both mean no value, but a value of another type, such as a number, still
    // throws.
    if (v.isUndefined() || v.isNull()) return std::nullopt;
    if (!v.isString()) throw DeviceInfoJsonError(std::string("device_info_backup: bad ") + key);
    return v.toString();
}

}  // namespace

// An argument without a value keeps the field, while an empty string replaces it with empty text.
DeviceInfoEntity DeviceInfoEntity::copyWith(std::optional<QString> newStoreId, std::optional<QString> newStoreName,
                                            std::optional<QString> newStoreAddress,
                                            std::optional<QString> newEnvironment) const {
    DeviceInfoEntity copy = *this;
    if (newStoreId) copy.storeId = *newStoreId;
    if (newStoreName) copy.storeName = *newStoreName;
    if (newStoreAddress) copy.storeAddress = *newStoreAddress;
    if (newEnvironment) copy.environment = *newEnvironment;
    return copy;
}

QByteArray DeviceInfoEntity::toJson() const {
    QByteArray out = "{";
    appendField(out, "id", id);
    appendField(out, "store_id", storeId);
    appendField(out, "store_name", storeName);
    appendField(out, "store_address", storeAddress);
    appendField(out, "name", name);
    appendField(out, "cert_fingerprint", certFingerprint);
    // The comma is written by hand because this value is a bare boolean that appendField would
    // quote. It relies on a field standing before it.
    out += active ? ",\"active\":true" : ",\"active\":false";
    appendField(out, "created_at", createdAt);
    // Without a last-seen time the key is left out, which fromJson() reads back as no value.
    if (lastSeenAt) appendField(out, "last_seen_at", *lastSeenAt);
    appendField(out, "os", os);
    appendField(out, "environment", environment);
    out += '}';
    return out;
}

DeviceInfoEntity DeviceInfoEntity::fromJson(const QByteArray& json) {
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
        throw DeviceInfoJsonError("device_info_backup: not a JSON object");
    }
    const QJsonObject o = doc.object();
    DeviceInfoEntity e;
    e.id = requiredString(o, "id");
    e.storeId = requiredString(o, "store_id");
    e.storeName = optionalString(o, "store_name").value_or(QString());
    e.storeAddress = optionalString(o, "store_address").value_or(QString());
    e.name = requiredString(o, "name");
    e.certFingerprint = requiredString(o, "cert_fingerprint");
    const QJsonValue active = o.value(QLatin1String("active"));
    // A record that does not mention "active" counts as active. Anything but a boolean, such as 1
    // or "true", is refused rather than converted.
    if (active.isUndefined() || active.isNull()) {
        e.active = true;
    } else if (active.isBool()) {
        e.active = active.toBool();
    } else {
        throw DeviceInfoJsonError("device_info_backup: bad active");
    }
    e.createdAt = requiredString(o, "created_at");
    e.lastSeenAt = optionalString(o, "last_seen_at");
    e.os = optionalString(o, "os").value_or(QString());
    e.environment = optionalString(o, "environment").value_or(QStringLiteral("production"));
    return e;
}

// The branch is chosen when compiling; only systems outside the three named ones ask Qt for the
// kernel type at run time.
QString currentOsName() {
#if defined(Q_OS_WIN)
    return QStringLiteral("windows");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("macos");
#elif defined(Q_OS_LINUX)
    return QStringLiteral("linux");
#else
    return QSysInfo::kernelType().toLower();
#endif
}

}  // namespace palvenor
