#pragma once

#include "core/providers/container.h"
#include "features/payments/domain/payment_kind_entity.h"

#include <QList>
#include <QStringList>

#include <qcoro/qcorotask.h>

namespace palvenor {

// "/paymentkind.PaymentKindService/*" on the core channel, a client per call with the call
// interceptor over the stored session. gRPC failures become the PaymentKindException family.
class PaymentKindGrpcDatasource {
public:
    explicit PaymentKindGrpcDatasource(Container& container) : m_container(container) {}
    virtual ~PaymentKindGrpcDatasource() = default;

    // The whole catalogue, or only the kinds the organisation enabled; in the server's order.
    virtual QCoro::Task<QList<PaymentKindEntity>> listPaymentKinds(bool onlyEnabled = false);
    // The codes the organisation accepts.
    virtual QCoro::Task<QStringList> listOrgPaymentKinds();
    // Replaces the organisation's accepted codes. An answer whose success flag is present and
    // false is a failure.
    virtual QCoro::Task<void> updateOrgPaymentKinds(QStringList codes);

private:
    Container& m_container;
};

extern Provider<PaymentKindGrpcDatasource> paymentKindGrpcDatasourceProvider;

}  // namespace palvenor
