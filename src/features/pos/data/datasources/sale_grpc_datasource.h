#pragma once

#include "core/providers/container.h"
#include "features/pos/domain/sale_exceptions.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>

namespace palvenor {

// One line of a sale as the sale service takes it.
struct SaleUploadItem {
    QString productId;  // "" on a service line
    QString serviceId;  // "" on a product line
    qint64 quantity = 0;
    qint64 unitPriceCents = 0;
    qint64 manualDiscountCents = 0;
    QString manualDiscountReason;
    qint64 promoDiscountCents = 0;
    double weightQty = 0;
    QString weightUnit;  // "" without a measured quantity
};

struct SaleUploadPayment {
    QString method;
    qint64 amountCents = 0;
    QString reference;
};

// One applied promotion; itemIndex is the position of the line among the upload's items.
struct AppliedSalePromotionLine {
    int itemIndex = 0;
    qint64 discountCents = 0;
    double freeQty = 0;
};
struct AppliedSalePromotion {
    QString promotionId;
    QString name;
    QString rewardType;
    qint64 discountCents = 0;
    QList<AppliedSalePromotionLine> lines;
};

// A completed sale as it is uploaded.
struct SaleUpload {
    QString localId;
    QString deviceId;
    qint64 totalCents = 0;
    qint64 taxCents = 0;
    qint64 discountCents = 0;
    qint64 totalNetCents = 0;
    qint64 totalExemptCents = 0;
    QDateTime soldAt;
    QString shiftLocalId;  // "" when none
    QString customerId;    // "" when none
    QList<SaleUploadItem> items;
    QList<SaleUploadPayment> payments;
    QList<AppliedSalePromotion> promotions;
};

// A time as the sale service takes it: UTC, ISO-8601 with milliseconds and "Z".
QString saleWireTime(const QDateTime& time);

// "/sale.SaleService/CreateSale" on the core channel, a client built per call (call interceptor
// over the stored session) with a deadline, so a stuck server never holds the upload for ever.
// Failures of the call become the SaleException family; others pass unchanged.
class SaleGrpcDatasource {
public:
    static constexpr std::chrono::milliseconds kCallTimeout{20'000};

    explicit SaleGrpcDatasource(Container& container, std::chrono::milliseconds timeout = kCallTimeout)
        : m_container(container), m_timeout(timeout) {}
    virtual ~SaleGrpcDatasource() = default;

    // The server's id of the sale.
    virtual QCoro::Task<QString> createSale(SaleUpload sale);

private:
    Container& m_container;
    std::chrono::milliseconds m_timeout;
};

extern Provider<SaleGrpcDatasource> saleGrpcDatasourceProvider;

}  // namespace palvenor
