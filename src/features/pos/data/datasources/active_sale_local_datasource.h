#pragma once

#include "core/providers/container.h"
#include "database/daos/local_sales_dao.h"
#include "database/daos/manual_invoices_dao.h"
#include "database/tables/local_sale_items_table.h"
#include "database/tables/local_sale_promotion_items_table.h"
#include "database/tables/local_sale_promotions_table.h"
#include "database/tables/local_sales_table.h"
#include "features/payments/domain/entities/payment_entity.h"
#include "features/pos/domain/cart_entities.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>
#include <utility>

namespace palvenor {

class AppDatabase;

// The open sale read back from the local tables: its id and its lines with their row ids.
struct RestoredSale {
    QString saleId;
    QList<CartItemEntity> items;
    QStringList itemRowIds;
};

// One change of the open cart, written in one transaction: the sale when it is new, the lines
// removed, the lines written, the totals of the resulting lines and the promotions applied to them.
struct CartWrite {
    QString saleId;
    // Set when the sale row does not exist yet: it is created with the change.
    struct NewSale {
        QString deviceId;
        std::optional<QString> shiftId;
        QString storeId;
    };
    std::optional<NewSale> newSale;
    QStringList deletedRowIds;
    QList<std::pair<QString, CartItemEntity>> writtenLines;  // row id, line
    QList<CartItemEntity> items;                             // every line after the change
    QStringList itemRowIds;                                  // parallel to items
    double taxRatePct = 19.0;
    pricing::PromotionOutcome promotions;
    // False when the stored promotion rows already say exactly this (same promotions, shares and
    // lines): they are left as they are.
    bool promotionsChanged = true;
    // Set by the charge: the sale is completed with the change, in the same transaction, so a
    // completed sale always has its shift, customer, document type, totals, payments and the
    // pending row of its tax document (a boleta's, or the factura given here): a process that
    // dies after the commit leaves the document to the outbox instead of losing it.
    struct Completion {
        std::optional<QString> shiftId;
        std::optional<QString> customerId;
        SaleDocType docType = SaleDocType::boletaAfecta;
        // None keeps the stored payments. Either way the sale is completed only when its payments
        // add up to its total exactly (SalePaymentsMismatchError otherwise, and nothing is stored).
        QList<PaymentEntity> payments;
        std::optional<ManualInvoicesDao::Document> factura;
    };
    std::optional<Completion> completion;
};

// The sale was no longer open when the charge tried to complete it (completed or voided meanwhile).
class SaleNotOpenError : public std::runtime_error {
public:
    explicit SaleNotOpenError(const QString& saleId)
        : std::runtime_error(("la venta " + saleId + " ya no está abierta").toStdString()) {}
};

// The payments given to complete a sale do not add up to its total as written with them: the
// sale is not completed.
class SalePaymentsMismatchError : public std::runtime_error {
public:
    SalePaymentsMismatchError(const QString& saleId, qint64 paidCents, qint64 totalCents)
        : std::runtime_error(QStringLiteral("los pagos de la venta %1 suman %2 y su total es %3")
                                 .arg(saleId)
                                 .arg(paidCents)
                                 .arg(totalCents)
                                 .toStdString()) {}
};

// The sale created together with its first line.
struct CreatedSale {
    QString saleId;
    QString itemRowId;
};

// The only writer of the open sale's rows while selling: the sale, its lines, its totals and,
// at the charge, its shift, customer, document type and payments. Keeps no state; every id it
// makes is a new v4 UUID. Fails only with the database's own errors.
class ActiveSaleLocalDatasource {
public:
    explicit ActiveSaleLocalDatasource(Container& container) : m_container(container) {}
    virtual ~ActiveSaleLocalDatasource() = default;

    // A new "active" sale of the terminal with zero totals; its id.
    QCoro::Task<QString> createSale(QString deviceId, std::optional<QString> shiftId, QString storeId);
    // A new sale and its first line in one transaction: both rows or neither.
    QCoro::Task<CreatedSale> createSaleWithItem(QString deviceId, std::optional<QString> shiftId, QString storeId,
                                                CartItemEntity item);
    // The whole change or nothing of it.
    QCoro::Task<void> writeCart(CartWrite change);
    // Writes every column of the line (a new row without existingItemId); its row id.
    QCoro::Task<QString> upsertItem(CartItemEntity item, QString saleId,
                                    std::optional<QString> existingItemId = std::nullopt);
    // Stores the five totals of the lines at the rate.
    QCoro::Task<void> updateTotals(QString saleId, QList<CartItemEntity> items, double taxRatePct);
    // Replaces the sale's payments in one transaction.
    QCoro::Task<void> savePayments(QString saleId, QList<PaymentEntity> payments);
    QCoro::Task<void> setDocType(QString saleId, SaleDocType type);
    QCoro::Task<void> completeSale(QString saleId);
    QCoro::Task<void> voidSale(QString saleId);
    QCoro::Task<void> deleteItem(QString itemRowId);
    QCoro::Task<void> attachToCustomer(QString saleId, std::optional<QString> customerId);
    QCoro::Task<void> attachToCashSession(QString saleId, std::optional<QString> shiftId);
    // The newest open sale of the terminal, its lines as the cart holds them; none without one.
    QCoro::Task<std::optional<RestoredSale>> loadActiveSale(QString deviceId);

    // The row values of a line (every column), at the given write time.
    static LocalSaleItemsCompanion itemRow(const CartItemEntity& item, const QString& rowId, const QString& saleId,
                                           const QDateTime& writtenAt);
    // The stored rows of the applied promotions; a line share whose index has no row id is left out.
    static std::pair<QList<LocalSalePromotionsCompanion>, QList<LocalSalePromotionItemsCompanion>> promotionRows(
        const QString& saleId, const pricing::PromotionOutcome& outcome, const QStringList& itemRowIds,
        const QDateTime& appliedAt);
    // A new v4 UUID text.
    static QString newRowId();
    // The discount stored with the totals: each line's discounts, never more than its gross amount.
    static qint64 totalDiscountCents(const QList<CartItemEntity>& items);
    // The totals stored with the sale for these lines.
    static LocalSaleTotals cartTotals(const QList<CartItemEntity>& items, double taxRatePct);

private:
    AppDatabase& db();
    static LocalSalesCompanion newSaleRow(const QString& id, const QString& deviceId,
                                          const std::optional<QString>& shiftId, const QString& storeId);

    Container& m_container;
};

extern Provider<ActiveSaleLocalDatasource> activeSaleLocalDatasourceProvider;

}  // namespace palvenor
