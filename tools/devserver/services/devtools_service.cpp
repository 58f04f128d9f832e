// "devtools.DevToolsService": the developer-tools password, checked against the seed's hash
// ("devToolsPasswordHash"). The password is never printed.

#include "password_hash.h"
#include "services/services.h"

#include "devtools.pb.h"

namespace palvenor::devserver {

namespace {

class DevToolsService : public Service {
public:
    DevToolsService(ServiceHost& host, MethodRouter& router) : m_host(host) {
        router.bind("/devtools.DevToolsService/VerifyDevToolsPassword", this, &DevToolsService::verify);
    }

    devtools::VerifyDevToolsPasswordResponse verify(const CallContext&,
                                                    const devtools::VerifyDevToolsPasswordRequest& request) {
        // The hash is copied out under the lock, which is released before the password is checked,
        // so other calls needing the state don't wait for the hashing.
        QString stored;
        {
            std::lock_guard lock(m_host.state.mutex);
            stored = m_host.state.seed.value(QLatin1String("devToolsPasswordHash")).toString();
        }
        devtools::VerifyDevToolsPasswordResponse reply;
        // With no hash in the seed every password is refused, and the empty value never reaches
        // verifyPassword. A wrong password is a normal reply with valid set to false, not a call
        // error.
        reply.set_valid(!stored.isEmpty() && verifyPassword(QString::fromStdString(request.password()), stored));
        return reply;
    }

private:
    ServiceHost& m_host;
};

}  // namespace

std::unique_ptr<Service> makeDevToolsService(ServiceHost& host, MethodRouter& router) {
    return std::make_unique<DevToolsService>(host, router);
}

}  // namespace palvenor::devserver
