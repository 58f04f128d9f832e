#pragma once

#include <QString>
#include <QStringList>

#include <memory>

class QDebug;

namespace palvenor {

// The signed-in session. Immutable, and without an equality of its own: two sessions are the same
// only when they are the same object, so it travels as AuthSessionPtr.
class AuthSession {
public:
    AuthSession(QString orgId, QString sessionToken, QString userId, QString userName, QString userEmail,
                QString userRole, QStringList storeIds, QStringList modules)
        : m_orgId(std::move(orgId)),
          m_sessionToken(std::move(sessionToken)),
          m_userId(std::move(userId)),
          m_userName(std::move(userName)),
          m_userEmail(std::move(userEmail)),
          m_userRole(std::move(userRole)),
          m_storeIds(std::move(storeIds)),
          m_modules(std::move(modules)) {}

    const QString& orgId() const { return m_orgId; }
    // Sent as "x-session-token"; never logged.
    const QString& sessionToken() const { return m_sessionToken; }
    const QString& userId() const { return m_userId; }
    const QString& userName() const { return m_userName; }
    const QString& userEmail() const { return m_userEmail; }
    const QString& userRole() const { return m_userRole; }
    // Empty: every shop of the organisation.
    const QStringList& storeIds() const { return m_storeIds; }
    // Empty: unrestricted.
    const QStringList& modules() const { return m_modules; }

private:
    const QString m_orgId;
    const QString m_sessionToken;
    const QString m_userId;
    const QString m_userName;
    const QString m_userEmail;
    const QString m_userRole;
    const QStringList m_storeIds;
    const QStringList m_modules;
};

// Null means no session.
using AuthSessionPtr = std::shared_ptr<const AuthSession>;

// Debug output leaves the token out.
QDebug operator<<(QDebug debug, const AuthSession& session);

}  // namespace palvenor
