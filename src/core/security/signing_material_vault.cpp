/*
 * Turns certificate material into a text that opens only with this terminal's key and the same
 * organisation id, and back again. Sealing and opening both get the key through one cached load,
 * which the first caller starts and later callers wait for or reuse. A failed load is dropped so
 * that the next call tries again. Sealing then builds JSON, encrypts it and encodes it; opening
 * undoes those steps in reverse and reports most failures as SigningMaterialUnavailable with a
 * reason for the user.
 */
#include "core/security/signing_material_vault.h"

#include "core/async/signal_wait.h"
#include "core/security/aes_gcm.h"
#include "core/security/device_key_store.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>

namespace palvenor {

namespace {

const QString kNoStore = QStringLiteral("este equipo no tiene almacén seguro para el certificado");
const QString kLostKey = QStringLiteral("este equipo perdió la clave del certificado");
const QString kUnknownFormat = QStringLiteral("formato de material desconocido");
const QString kWrongKey = QStringLiteral("el certificado guardado no descifra con la clave de este equipo");
const QString kDamaged = QStringLiteral("el certificado guardado está dañado");

// Rethrowing recovers the concrete type. DeviceKeyStoreException derives from std::exception, so
// it must be caught first or its own message would be lost to the generic text.
QString describe(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const DeviceKeyStoreException& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QStringLiteral("almacén seguro: ") + QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("almacén seguro: error desconocido");
    }
}

// A JSON string literal as a compact serialiser writes it (UTF-8, control characters escaped).
void appendJsonString(QByteArray& out, const QString& text) {
    QString escaped;
    escaped.reserve(text.size() + 2);
    escaped += QLatin1Char('"');
    for (const QChar ch : text) {
        const char16_t u = ch.unicode();
        switch (u) {
        case u'"': escaped += QLatin1String("\\\""); break;
        case u'\\': escaped += QLatin1String("\\\\"); break;
        case u'\b': escaped += QLatin1String("\\b"); break;
        case u'\f': escaped += QLatin1String("\\f"); break;
        case u'\n': escaped += QLatin1String("\\n"); break;
        case u'\r': escaped += QLatin1String("\\r"); break;
        case u'\t': escaped += QLatin1String("\\t"); break;
        default:
            if (u < 0x20) {
                escaped += QStringLiteral("\\u%1").arg(int(u), 4, 16, QLatin1Char('0'));
            } else {
                escaped += ch;  // surrogate pairs stay together, so the UTF-8 below is whole
            }
        }
    }
    escaped += QLatin1Char('"');
    out += escaped.toUtf8();
}

// Loads (and, with create, makes) the device key into the shared load.
QCoro::Task<void> loadKey(std::shared_ptr<DeviceKeyStore> store, std::shared_ptr<detail::PendingKeyLoad> load,
                          bool create) {
    // Nobody awaits this coroutine, so an exception leaving it would be lost. Every outcome is
    // stored in the load instead, and callers rethrow it from there.
    try {
        if (!store) throw SigningMaterialUnavailable(kNoStore);
        std::optional<QByteArray> key;
        try {
            key = co_await store->read();
        } catch (...) {
            throw SigningMaterialUnavailable(describe(std::current_exception()));
        }
        // A stored key of another length, say 31 bytes, counts as no key: it is replaced when
        // create is set and reported as lost otherwise.
        if (key && key->size() == aesgcm::kKeyBytes) {
            load->key = *key;
        } else {
            if (!create) throw SigningMaterialUnavailable(kLostKey);
            QByteArray fresh = aesgcm::randomBytes(aesgcm::kKeyBytes);
            try {
                // The new key is stored before it is published to callers. Otherwise material
                // could be sealed under a key that is gone after a restart.
                co_await store->write(fresh);
            } catch (...) {
                aesgcm::wipe(fresh);
                throw SigningMaterialUnavailable(describe(std::current_exception()));
            }
            load->key = fresh;
        }
    } catch (...) {
        load->error = std::current_exception();
    }
    // The flag goes up after key or error is set and before the signal, so woken waiters and late
    // arrivals both find a finished load.
    load->done = true;
    Q_EMIT load->finished();
}

}  // namespace

QDebug operator<<(QDebug debug, const SigningMaterial&) {
    QDebugStateSaver saver(debug);
    debug.nospace() << "SigningMaterial(<redacted>)";
    return debug;
}

SigningMaterialUnavailable::SigningMaterialUnavailable(const QString& reason)
    : std::runtime_error((QStringLiteral("SigningMaterialUnavailable: ") + reason).toStdString()), m_reason(reason) {}

SigningMaterialVault::SigningMaterialVault(std::shared_ptr<DeviceKeyStore> keyStore) : m_keyStore(std::move(keyStore)) {}

SigningMaterialVault::~SigningMaterialVault() {
    // The cached key lives as long as the vault, so its bytes are cleared here.
    if (m_load) aesgcm::wipe(m_load->key);
}

// Built by hand to fix the field order, since QJsonObject sorts its keys and would put "password"
// first. A password of a"b comes out as "a\"b".
QByteArray SigningMaterialVault::plaintextFor(const SigningMaterial& material) {
    QByteArray out = "{\"pfx_b64\":";
    appendJsonString(out, material.pfxB64);
    out += ",\"password\":";
    appendJsonString(out, material.password);
    out += '}';
    return out;
}

QCoro::Task<QByteArray> SigningMaterialVault::resolveKey(bool create) {
    // This local reference keeps the load alive across the wait, even if another caller resets
    // m_load meanwhile.
    std::shared_ptr<detail::PendingKeyLoad> load = m_load;
    if (!load) {
        // Whatever flag the cached load was started with, later callers share it.
        load = std::make_shared<detail::PendingKeyLoad>();
        // Cached before the load starts, so a caller arriving during the read joins it instead of
        // starting a second one, which could create a second key.
        m_load = load;
        // The task starts at once and may be finished on return. Its result is not awaited; the
        // coroutine holds its own references to store and load.
        loadKey(m_keyStore, load, create);
    }
    // The signal fires once, so waiting on a finished load would never end.
    if (!load->done) {
        // The vault may go with its container while the key is read.
        auto loaded = awaitSignal(load.get(), &detail::PendingKeyLoad::finished, Owners{m_life.token()});
        co_await loaded;
    }
    if (load->error) {
        // Several waiters may get the same failure. The first one resets the cache and a new load
        // may already be there when the next wakes, hence the comparison before resetting.
        if (m_load == load) m_load.reset();
        std::rethrow_exception(load->error);
    }
    // A copy: QCoro moves from a non-const lvalue given to co_return, which would empty the cache.
    co_return QByteArray(load->key);
}

QCoro::Task<QString> SigningMaterialVault::seal(QString orgId, SigningMaterial material) {
    const QByteArray key = co_await resolveKey(true);
    QByteArray plaintext = plaintextFor(material);
    // GCM must not see the same nonce twice under one key, so each call draws a new one. Sealing
    // the same material twice therefore gives different texts.
    const QByteArray nonce = aesgcm::randomBytes(aesgcm::kNonceBytes);
    const QByteArray sealed = aesgcm::encrypt(key, nonce, plaintext, orgId.toUtf8());
    aesgcm::wipe(plaintext);
    // With 50 bytes of JSON, 12 + 50 + 16 = 78 bytes are encoded as 104 characters, and the prefix
    // makes it 107.
    co_return QLatin1String(kPrefix) + QString::fromLatin1((nonce + sealed).toBase64());
}

QCoro::Task<SigningMaterial> SigningMaterialVault::open(QString orgId, QString sealed) {
    // Checked before the key is resolved, so an unknown format fails without touching the key
    // store.
    if (!sealed.startsWith(QLatin1String(kPrefix))) throw SigningMaterialUnavailable(kUnknownFormat);
    // No key is created here: a new one could not open what an earlier one sealed.
    const QByteArray key = co_await resolveKey(false);

    // The 3 is the length of kPrefix and must change with it. Fewer than 12 + 16 = 28 decoded
    // bytes cannot hold nonce and tag.
    const auto decoded = QByteArray::fromBase64Encoding(sealed.mid(3).toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    // Non-Latin-1 characters become '?' above, which the strict decoder rejects.
    if (!decoded || decoded.decoded.size() < aesgcm::kNonceBytes + aesgcm::kTagBytes) {
        throw SigningMaterialUnavailable(kDamaged);
    }
    const QByteArray nonce = decoded.decoded.left(aesgcm::kNonceBytes);
    const QByteArray rest = decoded.decoded.mid(aesgcm::kNonceBytes);
    std::optional<QByteArray> plaintext = aesgcm::decrypt(key, nonce, rest, orgId.toUtf8());
    // A failed tag does not tell its cause: altered bytes or another organisation id end in this
    // same reason.
    if (!plaintext) throw SigningMaterialUnavailable(kWrongKey);

    // Invalid UTF-8 would otherwise turn silently into replacement characters and yield altered
    // material.
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8.decode(*plaintext);
    if (utf8.hasError()) {
        aesgcm::wipe(*plaintext);
        throw SigningMaterialUnavailable(kDamaged);
    }
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &parseError);
    // The parser worked from text, so the decrypted bytes can go before the checks below get a
    // chance to throw.
    aesgcm::wipe(*plaintext);
    if (parseError.error != QJsonParseError::NoError) throw SigningMaterialUnavailable(kDamaged);
    // object() gives an empty object when the document holds something else, so the lookups below
    // are harmless in that case.
    const QJsonObject object = doc.object();
    if (!doc.isObject() || !object.value(QStringLiteral("pfx_b64")).isString() ||
        !object.value(QStringLiteral("password")).isString()) {
        // Opened under the right key yet not the expected shape: a fault of the sealing side.
        throw std::runtime_error("sealed signing material holds an unexpected JSON value");
    }
    co_return SigningMaterial{object.value(QStringLiteral("pfx_b64")).toString(),
                              object.value(QStringLiteral("password")).toString()};
}

QCoro::Task<bool> SigningMaterialVault::canOpen(QString orgId, QString sealed) {
    try {
        // This is a full decryption whose result is dropped, so it costs as much as open and may
        // start the key load.
        co_await open(std::move(orgId), std::move(sealed));
        co_return true;
    } catch (const SigningMaterialUnavailable&) {
        co_return false;
    }
}

// A null key store is accepted: the vault is still built, and loadKey reports kNoStore once a key
// is needed.
Provider<SigningMaterialVault> signingMaterialVaultProvider("signingMaterialVaultProvider", [](Container& c) {
    return std::make_shared<SigningMaterialVault>(c.readShared(deviceKeyStoreProvider));
});

}  // namespace palvenor
