/*
 * Translates Qt's reachability and transport medium into connection kinds. Both change signals run
 * the same comparison with the last announced list, so a change that leaves the kinds equal stays
 * silent.
 */
#include "platform/connectivity.h"

#include <QNetworkInformation>

namespace palvenor {

bool isOfflineResult(const QStringList& kinds) {
    for (const QString& k : kinds) {
        // One other kind is enough to be online: "none" with "wifi" gives false.
        if (k != QLatin1String("none")) return false;
    }
    return true;
}

namespace {

class SystemConnectivity : public Connectivity {
public:
    SystemConnectivity() {
        if (QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
            m_info = QNetworkInformation::instance();
        }
        // Without a backend nothing is connected to, and current() keeps answering "other".
        if (!m_info) return;
        // The starting value, without which the first signal would be announced even if nothing
        // had changed.
        m_last = current();
        const auto announce = [this] {
            const QStringList now = current();
            if (now == m_last) return;
            m_last = now;
            Q_EMIT changed(now);
        };
        connect(m_info, &QNetworkInformation::reachabilityChanged, this, announce);
        connect(m_info, &QNetworkInformation::transportMediumChanged, this, announce);
    }

    QStringList current() const override {
        if (!m_info) return {QStringLiteral("other")};
        switch (m_info->reachability()) {
        case QNetworkInformation::Reachability::Disconnected:
            return {QStringLiteral("none")};
        case QNetworkInformation::Reachability::Unknown:
            return {QStringLiteral("other")};
        // Any other reachability, even one limited to the local network, counts as connected, and
        // the medium then names the kind.
        default:
            break;
        }
        switch (m_info->transportMedium()) {
        case QNetworkInformation::TransportMedium::WiFi:
            return {QStringLiteral("wifi")};
        case QNetworkInformation::TransportMedium::Ethernet:
            return {QStringLiteral("ethernet")};
        case QNetworkInformation::TransportMedium::Cellular:
            return {QStringLiteral("mobile")};
        default:
            return {QStringLiteral("other")};
        }
    }

private:
    QNetworkInformation* m_info = nullptr;
    QStringList m_last;
};

}  // namespace

std::shared_ptr<Connectivity> makeSystemConnectivity() { return std::make_shared<SystemConnectivity>(); }

}  // namespace palvenor
