/*
 * Prints a session for debugging without its token.
 */
#include "features/auth/domain/auth_session.h"

#include <QDebug>

namespace palvenor {

QDebug operator<<(QDebug debug, const AuthSession& session) {
    // nospace() alters the stream's settings; the saver restores them on return.
    QDebugStateSaver saver(debug);
    debug.nospace() << "AuthSession(org=" << session.orgId() << ", user=" << session.userId()
                    << ", role=" << session.userRole() << ", token=<redacted>)";
    return debug;
}

}  // namespace palvenor
