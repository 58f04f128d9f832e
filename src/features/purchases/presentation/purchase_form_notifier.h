#pragma once

#include "core/providers/container.h"
#include "core/providers/state_holder.h"
#include "features/purchases/domain/purchase_repository.h"

#include <qcoro/qcorotask.h>

#include <variant>

namespace palvenor {

struct PurchaseFormIdle {};
struct PurchaseFormLoading {};  // a save or delete is running
struct PurchaseFormSuccess {
    PurchaseDetailEntity saved;
};
struct PurchaseFormDeleted {};
struct PurchaseFormFailure {
    QString message;
};
using PurchaseFormState =
    std::variant<PurchaseFormIdle, PurchaseFormLoading, PurchaseFormSuccess, PurchaseFormDeleted, PurchaseFormFailure>;

// What one save sends. Without an id the order is created (the invoice fields are not sent);
// with one the whole order is updated, invoice data and paid date as given.
struct PurchaseSaveRequest {
    std::optional<QString> id;
    std::optional<QString> status;  // none: "draft"
    QString storeId;
    QString supplierId;
    QDateTime orderedAt;
    std::optional<QDateTime> expectedAt;
    std::optional<QString> notes;
    std::optional<QString> reference;
    QList<PurchaseItemInput> items;
    qint64 invoiceAmountCents = 0;
    std::optional<QDate> invoiceDueDate;
    std::optional<QDate> invoicePaidAt;
};

// Saves and deletes orders for one page. Every page makes its own (the wizard and the reception
// over it each have one), so one page's outcome never reaches the other.
class PurchaseFormNotifier : public StateHolder<PurchaseFormState> {
public:
    PurchaseFormNotifier(Container& container, PurchaseRepository& repository, QObject* parent = nullptr);

    QCoro::Task<void> save(PurchaseSaveRequest request);
    QCoro::Task<void> remove(QString id);
    void reset();
    // The order's detail; the state is not touched.
    QCoro::Task<PurchaseDetailEntity> loadDetail(QString id);

    bool isLoading() const { return std::holds_alternative<PurchaseFormLoading>(state()); }

private:
    Container& m_container;
    PurchaseRepository& m_repository;
};

}  // namespace palvenor
