#pragma once

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace palvenor {

// Order statuses as the server writes them.
namespace purchase_status {
inline const QString kDraft = QStringLiteral("draft");
inline const QString kPending = QStringLiteral("pending");
inline const QString kPartial = QStringLiteral("partial");
inline const QString kReceived = QStringLiteral("received");
inline const QString kCancelled = QStringLiteral("cancelled");
}  // namespace purchase_status

// The Spanish label of a status; an unknown status is shown as it came.
QString statusLabel(const QString& status);
// Stock has already entered for this order ("partial" or "received").
bool purchaseMovedStock(const QString& status);

// One order as a list shows it, and the head of a detail.
struct PurchaseSummaryEntity {
    QString id;
    QString storeId;
    QString storeName;
    QString supplierId;
    QString supplierName;
    QString purchaseNumber;
    QString status;
    qint64 totalCents = 0;
    int itemCount = 0;
    QDateTime orderedAt;
    std::optional<QDateTime> expectedAt;
    std::optional<QString> notes;
    std::optional<QString> reference;  // the supplier's invoice number
    std::optional<QDateTime> invoiceDueDate;
    qint64 invoiceAmountCents = 0;
    // Set by the payables only; every update sends it back as read so an edit never unpays.
    std::optional<QDate> invoicePaidAt;
};

// One order line as read from the server. Quantities are in the product's stock unit.
struct PurchaseItemEntity {
    QString productId;
    QString productName;
    QString productSku;
    double qtyOrdered = 0;
    double qtyReceived = 0;
    std::optional<QString> weightUnit;  // "g" or "ml"; none for unit products
    std::optional<qint64> costCents;
    std::optional<qint64> suggestedPriceCents;
    qint64 listPriceCents = 0;
};

struct PurchaseDetailEntity {
    PurchaseSummaryEntity summary;
    QList<PurchaseItemEntity> items;
};

// One line as the client edits and sends it.
struct PurchaseItemInput {
    QString productId;
    QString productName;
    QString productSku;
    double qtyOrdered = 0;
    std::optional<double> qtyReceived;
    std::optional<QString> weightUnit;
    std::optional<qint64> costCents;
    std::optional<qint64> suggestedPriceCents;
    qint64 listPriceCents = 0;
    std::optional<QString> locationId;  // set by the reception only
};

struct PurchaseListPage {
    QList<PurchaseSummaryEntity> purchases;
    int total = 0;
};

// A quantity as an input field shows it: whole numbers without decimals, otherwise the shortest
// text that reads back as the same number, with the decimal comma.
QString fmtQty(double quantity);

// The first text of a peso price field: the override when it is at least 1 cent, else the
// entity's value; below one peso the empty text, else whole pesos grouped by ".".
QString priceSeed(std::optional<qint64> overrideCents, std::optional<qint64> entityCents);

// A moment as the server reads it: UTC, milliseconds, three more digits only when the extra
// microseconds are not 0, and "Z".
QString purchaseIsoText(const QDateTime& moment, int extraMicroseconds = 0);
// A calendar day by its own fields ("2026-03-05"); the empty text for none.
QString purchaseDayText(const std::optional<QDate>& day);

}  // namespace palvenor
