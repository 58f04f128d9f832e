#include "features/auth/data/session_local_datasource.h"

#include "core/diagnostics/app_logger.h"
#include "core/security/device_key_store.h"
#include "core/services/preferences.h"
#include "platform/data_protection.h"

#include <QStringDecoder>

namespace palvenor {

namespace {

const QString kOrgId = QStringLiteral("session_org_id");
const QString kToken = QStringLiteral("session_token");
const QString kUserId = QStringLiteral("session_user_id");
const QString kUserName = QStringLiteral("session_user_name");
const QString kUserEmail = QStringLiteral("session_user_email");
const QString kUserRole = QStringLiteral("session_user_role");
const QString kStoreIds = QStringLiteral("session_store_ids");
const QString kModules = QStringLiteral("session_modules");
const QString kLegacyOrgKey = QStringLiteral("session_org_key");

constexpr qsizetype kMaxTokenLength = 4096;

// The wrapped form is Base64 of a blob starting "PV" and a version byte. A value whose first three
// bytes keep at least two of them is taken for that form, and so is a whole Base64 text as long as
// the smallest blob that keeps one of them: a blob with damaged header bytes is still recognised
// (and fails to open) instead of passing for a clear token.
bool carriesWrapHeader(const QString& stored) {
    const auto head = QByteArray::fromBase64Encoding(stored.left(4).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!head || head.decoded.size() < DataProtection::kHeaderBytes) return false;
    const QByteArray& b = head.decoded;
    const int same = int(b.at(0) == DataProtection::kMagic0) + int(b.at(1) == DataProtection::kMagic1) +
                     int(b.at(2) == DataProtection::kVersion);
    if (same >= 2) return true;
    if (same == 0) return false;
    const auto whole = QByteArray::fromBase64Encoding(stored.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    return whole && whole.decoded.size() >= DataProtection::kMinBlobBytes;
}

}  // namespace

SessionLocalDatasource::SessionLocalDatasource(std::shared_ptr<Preferences> preferences,
                                               std::shared_ptr<DpapiDeviceKeyStore> keyStore)
    : m_preferences(std::move(preferences)), m_keyStore(std::move(keyStore)) {}

QCoro::Task<AuthSessionPtr> SessionLocalDatasource::load() {
    Preferences& prefs = *m_preferences;
    const std::optional<QString> orgId = prefs.getString(kOrgId);
    if (prefs.contains(kLegacyOrgKey)) prefs.remove(kLegacyOrgKey);
    const std::optional<QString> stored = prefs.getString(kToken);
    const std::optional<QString> userId = prefs.getString(kUserId);
    if (!orgId || !userId || !stored || stored->isEmpty()) co_return AuthSessionPtr();

    QString token;
    if (carriesWrapHeader(*stored)) {
        // Wrapped by this program: it opens with this user's key or it is no session at all. It is
        // never taken for a clear token, so a ciphertext is never sent as one. Base64 is read
        // leniently: a cut or altered text simply fails to open.
        try {
            bool underOtherKey = false;
            const QByteArray plain = m_keyStore->unprotectData(QByteArray::fromBase64(stored->toLatin1()), &underOtherKey);
            QStringDecoder utf8(QStringDecoder::Utf8);
            token = utf8.decode(plain);
            if (utf8.hasError() || !isUsableSessionToken(token)) {
                AppLogger::warn(QStringLiteral("session"), QStringLiteral("la sesión guardada no tiene un token válido"));
                co_return AuthSessionPtr();
            }
            if (underOtherKey) {
                // Opened with the other key store's key: store it under the current one, in the
                // same step (nothing yields before this write).
                try {
                    prefs.setString(kToken, QString::fromLatin1(m_keyStore->protectData(plain).toBase64()));
                } catch (const std::exception&) {
                    // Still opens as it is; the next load tries again.
                }
            }
        } catch (const DeviceKeyStoreException& e) {
            AppLogger::warn(QStringLiteral("session"),
                            QStringLiteral("la sesión guardada no se pudo abrir: ") + e.message());
            co_return AuthSessionPtr();
        }
    } else if (isUsableSessionToken(*stored)) {
        // Kept in clear by an earlier release: keep the user signed in and wrap it now. Nothing
        // yields between the read above and this write, so a concurrent clear is not undone.
        token = *stored;
        try {
            prefs.setString(kToken, QString::fromLatin1(m_keyStore->protectData(token.toUtf8()).toBase64()));
        } catch (const std::exception&) {
            // Stays as it was; the next load tries again.
        }
    }
    if (token.isEmpty()) co_return AuthSessionPtr();

    co_return std::make_shared<const AuthSession>(
        *orgId, token, *userId, prefs.getString(kUserName).value_or(QString()),
        prefs.getString(kUserEmail).value_or(QString()), prefs.getString(kUserRole).value_or(QString()),
        prefs.getStringList(kStoreIds).value_or(QStringList()), prefs.getStringList(kModules).value_or(QStringList()));
}

QCoro::Task<void> SessionLocalDatasource::save(AuthSessionPtr session) {
    Preferences& prefs = *m_preferences;
    const QString wrapped = QString::fromLatin1(m_keyStore->protectData(session->sessionToken().toUtf8()).toBase64());
    prefs.setString(kOrgId, session->orgId());
    prefs.setString(kToken, wrapped);
    prefs.setString(kUserId, session->userId());
    prefs.setString(kUserName, session->userName());
    prefs.setString(kUserEmail, session->userEmail());
    prefs.setString(kUserRole, session->userRole());
    prefs.setStringList(kStoreIds, session->storeIds());
    prefs.setStringList(kModules, session->modules());
    co_return;
}

QCoro::Task<void> SessionLocalDatasource::clear() {
    Preferences& prefs = *m_preferences;
    for (const QString& key : {kOrgId, kToken, kLegacyOrgKey, kUserId, kUserName, kUserEmail, kUserRole, kStoreIds,
                               kModules}) {
        prefs.remove(key);
    }
    co_return;
}

bool isUsableSessionToken(const QString& token) {
    if (token.isEmpty() || token.size() > kMaxTokenLength) return false;
    for (const QChar c : token) {
        if (c.unicode() < 0x21 || c.unicode() > 0x7e) return false;
    }
    return true;
}

Provider<SessionLocalDatasource> sessionLocalDatasourceProvider("sessionLocalDatasourceProvider", [](Container& c) {
    return std::make_shared<SessionLocalDatasource>(
        c.readShared(preferencesProvider), std::make_shared<DpapiDeviceKeyStore>(c.readShared(dataProtectionProvider)));
});

}  // namespace palvenor
