#pragma once

#include "core/providers/container.h"
#include "core/providers/state_holder.h"
#include "features/payments/domain/payment_kind_entity.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <variant>

namespace palvenor {

class PaymentKindGrpcDatasource;
class PaymentKindsSyncService;

struct OrgPaymentKindsLoading {};
struct OrgPaymentKindsFailure {
    QString message;
};
struct OrgPaymentKindsLoaded {
    QList<PaymentKindEntity> kinds;  // the server's whole catalogue, in its order
    QStringList selectedCodes;       // a set kept in insertion order: the kinds the organisation accepts
    bool isSaving = false;
    std::optional<QString> saveError;
    bool saved = false;
};
using OrgPaymentKindsState = std::variant<OrgPaymentKindsLoading, OrgPaymentKindsFailure, OrgPaymentKindsLoaded>;

// The payment-kinds settings page: the catalogue with the organisation's ticks, toggled locally
// and saved as a whole.
class OrgPaymentKindsNotifier : public StateHolder<OrgPaymentKindsState> {
public:
    OrgPaymentKindsNotifier(std::shared_ptr<PaymentKindGrpcDatasource> remote,
                            std::shared_ptr<PaymentKindsSyncService> sync, QObject* parent = nullptr);

    // The catalogue and the organisation's codes together.
    QCoro::Task<void> load();
    // Ticks or unticks a code (a newly ticked one goes last); never calls the server.
    void toggle(const QString& code);
    // Sends the ticked codes, then brings the terminal's own table in step; true when the server
    // accepted. The selection shown stays the one sent.
    QCoro::Task<bool> save();

private:
    std::shared_ptr<PaymentKindGrpcDatasource> m_remote;
    std::shared_ptr<PaymentKindsSyncService> m_sync;
};

// Dropped when no page holds it, so each opening of the page starts from loading.
extern ProviderFamily<OrgPaymentKindsNotifier, int> orgPaymentKindsNotifierProvider;
std::shared_ptr<OrgPaymentKindsNotifier> readOrgPaymentKindsNotifier(Container& container);

}  // namespace palvenor
