#pragma once

#include "core/providers/container.h"
#include "features/purchases/domain/purchase_entities.h"

#include <qcoro/qcorotask.h>

namespace palvenor {

// What a new order carries besides its lines; the server gives the number and first status.
struct NewPurchase {
    QString createdBy;
    QString storeId;
    QString supplierId;
    QDateTime orderedAt;
    std::optional<QDateTime> expectedAt;
    std::optional<QString> notes;
    std::optional<QString> reference;
    QList<PurchaseItemInput> items;
};

// An update sends the whole order back, invoice data included: the server stores what it gets.
struct PurchaseUpdate {
    QString id;
    QString storeId;
    QString supplierId;
    QString status;
    QDateTime orderedAt;
    std::optional<QDateTime> expectedAt;
    std::optional<QString> notes;
    std::optional<QString> reference;
    QList<PurchaseItemInput> items;
    std::optional<QDate> invoiceDueDate;
    qint64 invoiceAmountCents = 0;
    std::optional<QDate> invoicePaidAt;
};

class PurchaseRepository {
public:
    virtual ~PurchaseRepository() = default;
    virtual QCoro::Task<PurchaseListPage> listPurchases(QString search, QString status, QString storeId) = 0;
    virtual QCoro::Task<PurchaseDetailEntity> getPurchase(QString id) = 0;
    virtual QCoro::Task<PurchaseDetailEntity> createPurchase(NewPurchase order) = 0;
    virtual QCoro::Task<PurchaseDetailEntity> updatePurchase(PurchaseUpdate order) = 0;
    virtual QCoro::Task<void> deletePurchase(QString id) = 0;
};

extern Provider<PurchaseRepository> purchaseRepositoryProvider;

}  // namespace palvenor
