/*
 * Stores the cart being sold in the local database and rebuilds it after a restart. writeCart
 * applies a whole cart change, up to completing the sale, in one transaction, while the smaller
 * methods hand a single step to a DAO. itemRow turns a cart line into a row and restoredCartLine
 * turns it back, so a field added to one usually needs the other. Cart lines and their row ids
 * travel as parallel lists, and that shared order ties promotion shares to the right rows.
 */
#include "features/pos/data/datasources/active_sale_local_datasource.h"

#include "core/diagnostics/crash_point.h"
#include "core/utils/weigh_units.h"
#include "database/daos/cash_sessions_dao.h"
#include "database/daos/local_payments_dao.h"
#include "database/daos/local_sales_dao.h"
#include "database/daos/products_dao.h"
#include "database/daos/promotions_dao.h"
#include "database/daos/sii_dte_local_dao.h"
#include "database/database_provider.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QUuid>

namespace palvenor {

namespace {

QString newActiveSaleRowId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// What a restored product line takes from the catalogue row, when the product is still there.
struct ActiveSaleCatalogFacts {
    std::optional<QString> categoryId;
    std::optional<QString> imagePath;
    std::optional<double> minSaleQty;
    QString saleUnit;
};

// The row decides what was sold: name, price, quantity and discounts come from it. The catalogue
// adds only the category, image and minimum quantity, and the sale unit when the row has none. A
// product that has left the catalogue therefore still restores.
CartItemEntity restoredCartLine(const LocalSaleItem& row, const QHash<QString, ActiveSaleCatalogFacts>& catalog) {
    CartItemEntity item;
    item.quantity = static_cast<int>(row.quantity);
    // The presence of a weight is what marks a weighed line, here and in itemRow, so a row without
    // one must leave weightMilli alone.
    if (row.weightQty) item.weightMilli = milliFromDouble(*row.weightQty);
    item.manualDiscountCents = row.manualDiscountCents;
    item.manualDiscountReason = row.manualDiscountReason;
    item.promoDiscountCents = row.promoDiscountCents;

    // itemRow writes a service id for service lines and null for products, so a non-empty id tells
    // them apart. The early return keeps service lines clear of the product fields below.
    if (row.serviceId && !row.serviceId->isEmpty()) {
        ServiceEntity s;
        s.id = *row.serviceId;
        s.orgId = QString();
        s.name = row.serviceName.value_or(QString());
        s.unitPriceCents = row.unitPriceCents;
        s.taxRatePct = 19.0;
        s.active = true;
        // The pricing mode is inferred from the weight: a service stored with a quantity of hours
        // comes back as hourly, one without as fixed.
        s.pricingMode = row.weightQty ? QStringLiteral("hourly") : QStringLiteral("fixed");
        s.netPriceCents = 0;
        item.service = std::move(s);
        return item;
    }

    ProductEntity p;
    p.id = row.productId;
    p.orgId = QString();
    p.sku = row.productSku;
    p.name = row.productName;
    p.unitPriceCents = row.unitPriceCents;  // the price the line was sold at, not today's
    p.taxRatePct = 19.0;
    p.active = true;
    p.saleType = row.weightQty ? QStringLiteral("weight") : QStringLiteral("unit");
    p.priceUnit = row.weightUnit.value_or(QStringLiteral("unit"));
    p.stockUnit = QStringLiteral("unit");
    const auto facts = catalog.constFind(row.productId);
    // The unit is looked for in the row, then in the catalogue, then set to "unit". A row without
    // a unit whose product has "kg" in the catalogue gets "kg"; if that product is gone it gets
    // "unit". itemRow stores no unit for unweighed lines, so those take the later branches.
    if (row.saleUnit && !row.saleUnit->isEmpty()) {
        p.saleUnit = *row.saleUnit;
    } else if (facts != catalog.constEnd() && !facts->saleUnit.isEmpty()) {
        p.saleUnit = facts->saleUnit;
    } else {
        p.saleUnit = QStringLiteral("unit");
    }
    p.isPinned = false;
    p.netPriceCents = 0;
    p.costCents = 0;
    p.isTaxExempt = row.isTaxExempt;
    p.isPack = false;
    if (facts != catalog.constEnd()) {
        p.categoryId = facts->categoryId;
        p.imagePath = facts->imagePath;
        p.minSaleQty = facts->minSaleQty;
    }
    item.product = std::move(p);
    return item;
}

}  // namespace

QString ActiveSaleLocalDatasource::newRowId() {
    return newActiveSaleRowId();
}

// Builds one row for each applied promotion and one for each line it discounts, linked by the
// promotion's new row id. The keys of applied.lines are positions in the cart, so itemRowIds must
// be in the same order as the cart the outcome was computed from.
std::pair<QList<LocalSalePromotionsCompanion>, QList<LocalSalePromotionItemsCompanion>>
ActiveSaleLocalDatasource::promotionRows(const QString& saleId, const pricing::PromotionOutcome& outcome,
                                         const QStringList& itemRowIds, const QDateTime& appliedAt) {
    QList<LocalSalePromotionsCompanion> promotions;
    QList<LocalSalePromotionItemsCompanion> lines;
    for (const pricing::AppliedPromotion& applied : outcome.applied) {
        const QString promotionRowId = newActiveSaleRowId();
        promotions.append(LocalSalePromotionsCompanion{.id = promotionRowId,
                                                       .saleId = saleId,
                                                       .promotionId = applied.promotionId,
                                                       .name = applied.name,
                                                       .rewardType = pricing::toText(applied.rewardType),
                                                       .discountCents = applied.discountCents,
                                                       .appliedAt = appliedAt});
        for (const auto& [index, share] : applied.lines) {
            // With the ids a and b, position 1 belongs to row b, while positions -1 and 2 have no
            // row and their share is skipped.
            if (index < 0 || index >= itemRowIds.size()) continue;
            lines.append(LocalSalePromotionItemsCompanion{.id = newActiveSaleRowId(),
                                                          .salePromotionId = promotionRowId,
                                                          .saleItemId = itemRowIds.at(index),
                                                          .discountCents = share.discountCents,
                                                          .freeQty = share.freeQty});
        }
    }
    return {std::move(promotions), std::move(lines)};
}

QCoro::Task<void> ActiveSaleLocalDatasource::writeCart(CartWrite change) {
    // Lines, promotions, payments and the sale's soldAt share this one moment, so the rows of one
    // change carry the same time.
    const QDateTime now = QDateTime::currentDateTime();
    std::optional<LocalSalesCompanion> saleRow;
    if (change.newSale) {
        saleRow = newSaleRow(change.saleId, change.newSale->deviceId, change.newSale->shiftId, change.newSale->storeId);
    }
    // The applied promotions' rows only when they are written again (not for every scan).
    const bool rewritePromotions = change.promotionsChanged || change.newSale.has_value();
    // These stay empty for an ordinary cart edit. Inside the transaction the presence of
    // completedRow also decides whether the completion steps run.
    std::optional<LocalSalesCompanion> completedRow;
    QList<LocalPaymentsCompanion> payments;
    bool boletaPending = false;
    std::optional<ManualInvoicesDao::Document> factura;
    if (change.completion) {
        const CartWrite::Completion& done = *change.completion;
        // The two kinds of document are handled apart: the pending boleta follows from the
        // document type, while a factura is written when the completion carries one.
        boletaPending = done.docType == SaleDocType::boletaAfecta;
        factura = done.factura;
        // Totals are not part of this row. The transaction computes them from the cart and writes
        // them through updateSaleTotals before this row is applied.
        completedRow = LocalSalesCompanion{.shiftLocalId = db::Value<QString>(done.shiftId),
                                           .customerId = db::Value<QString>(done.customerId),
                                           .status = QString(LocalSalesDao::kCompleted),
                                           .docType = saleDocTypeCode(done.docType),
                                           .soldAt = now,
                                           .updatedAt = now};
        for (const PaymentEntity& p : done.payments) {
            payments.append(LocalPaymentsCompanion{.id = newActiveSaleRowId(),
                                                   .saleId = change.saleId,
                                                   .method = p.method,
                                                   .amountCents = p.amountCents,
                                                   .changeCents = p.changeCents,
                                                   .reference = db::Value<QString>(p.reference),
                                                   .createdAt = now});
        }
    }

    // The rows, totals and promotion rows are made on the database's thread, inside the
    // transaction: the page shows the change meanwhile, and a scan's row is not kept waiting.
    auto task = db().transaction([saleId = change.saleId, saleRow = std::move(saleRow),
                                  deleted = change.deletedRowIds, written = std::move(change.writtenLines),
                                  items = std::move(change.items), itemRowIds = std::move(change.itemRowIds),
                                  taxRatePct = change.taxRatePct, outcome = std::move(change.promotions), now,
                                  rewritePromotions, completedRow = std::move(completedRow),
                                  payments = std::move(payments), boletaPending,
                                  factura = std::move(factura)](Db& d) {
        // This body runs on the database's thread with values captured by copy or move, and does
        // not reach back into change. It captures no this either, so the helpers it calls must
        // stay static.
        QList<LocalSaleItemsCompanion> lines;
        lines.reserve(written.size());
        for (const auto& [rowId, item] : written) lines.append(itemRow(item, rowId, saleId, now));
        // The totals come from the complete cart and not from the lines written now. A scan may
        // write one line of ten, yet items must hold all ten or the stored total would be too low.
        const LocalSaleTotals totals = cartTotals(items, taxRatePct);
        QList<LocalSalePromotionsCompanion> promotions;
        QList<LocalSalePromotionItemsCompanion> promotionLines;
        if (rewritePromotions) std::tie(promotions, promotionLines) = promotionRows(saleId, outcome, itemRowIds, now);
        // The sale goes in before its lines and promotions, which refer to it by id.
        if (saleRow) LocalSalesDao::insertSale(d, *saleRow);
        if (completedRow) {
            // Only an open sale is completed: a second charge of the same sale changes nothing.
            const qint64 open = d.update(localSalesTable(), LocalSalesCompanion{.updatedAt = QDateTime::currentDateTime()},
                                         {db::eq("id", saleId), db::eq("status", LocalSalesDao::kActive)});
            // The update above serves as a test: it matches one row while the sale is active and
            // none once it is completed. A sale inserted just before in the same change is active
            // too, so creating and charging it in one go passes. The throw comes before any line
            // or payment is touched.
            if (open != 1) throw SaleNotOpenError(saleId);
        }
        // Promotion shares name lines: they go before any line does.
        if (rewritePromotions) PromotionsDao::clearForSale(d, saleId);
        // Shares were cleared above only when promotions are rewritten. A change that deletes a
        // line named by a stored share therefore has to set promotionsChanged.
        for (const QString& id : deleted) LocalSalesDao::deleteItem(d, id);
        for (const auto& line : lines) LocalSalesDao::upsertSaleItem(d, line);
        LocalSalesDao::updateSaleTotals(d, saleId, totals);
        // The shares refer to line rows, so they are written after the upserts that may have just
        // created those rows.
        if (rewritePromotions) PromotionsDao::replaceForSale(d, saleId, promotions, promotionLines);
        if (completedRow) {
            // New payments replace those stored for the sale. An empty list leaves the stored ones
            // in place, and the check below then counts them.
            if (!payments.isEmpty()) {
                d.remove(localPaymentsTable(), {db::eq("sale_id", saleId)});
                d.insertAll(localPaymentsTable(), payments);
            }
            // The payments stored with the sale pay exactly the total stored with it.
            const qint64 paid = LocalPaymentsDao::paidCents(d, saleId);
            // With a total of 5000 the stored payments must come to 5000; both 4500 and 5500
            // throw. The check reads back from the database, so it also covers payments saved
            // earlier.
            if (paid != totals.totalCents) throw SalePaymentsMismatchError(saleId, paid, totals.totalCents);
            // The status changes only after both checks have passed. Matching by id is enough here
            // because the open check ran earlier in this same transaction.
            d.update(localSalesTable(), *completedRow, {db::eq("id", saleId)});
            // The pending documents are recorded in the transaction that completes the sale, so
            // the sale and the work of issuing its document are stored together.
            if (boletaPending) SiiDteLocalDao::insertPending(d, saleId);
            if (factura) ManualInvoicesDao::insertPending(d, *factura);
            // This point lies after the last completion write and before the transaction ends.
            crashPoint("sale.inside_completion");
        }
    });
    co_await task;
}

AppDatabase& ActiveSaleLocalDatasource::db() {
    return m_container.read(appDatabaseProvider);
}

// A sale starts active, waiting for sync, without a customer and with zero amounts. The real
// totals arrive later through updateSaleTotals, so code that creates a sale with lines has to
// follow up with the totals.
LocalSalesCompanion ActiveSaleLocalDatasource::newSaleRow(const QString& id, const QString& deviceId,
                                                          const std::optional<QString>& shiftId,
                                                          const QString& storeId) {
    const QDateTime now = QDateTime::currentDateTime();
    return LocalSalesCompanion{.id = id,
                               .storeId = storeId,
                               .deviceId = deviceId,
                               .shiftLocalId = db::Value<QString>(shiftId),
                               .customerId = std::nullopt,
                               .status = QString(LocalSalesDao::kActive),
                               .totalCents = qint64(0),
                               .taxCents = qint64(0),
                               .discountCents = qint64(0),
                               .syncStatus = QString(LocalSalesDao::kSyncPending),
                               .createdAt = now,
                               .updatedAt = now};
}

// Writes the line as a snapshot, with the name, price and discounts it has now, so later catalogue
// edits do not alter it. A weighed line must hold a service or a product, because its units are
// read from there; an unweighed line without a product gets empty product fields.
LocalSaleItemsCompanion ActiveSaleLocalDatasource::itemRow(const CartItemEntity& item, const QString& rowId,
                                                           const QString& saleId, const QDateTime& writtenAt) {
    LocalSaleItemsCompanion c;
    c.id = rowId;
    c.saleId = saleId;
    const bool service = item.isService();
    if (service) {
        // Service rows keep the product fields as empty strings and not null. loadActiveSale
        // relies on this when it skips rows with an empty product id.
        c.productId = QString();
        c.productName = QString();
        c.productSku = QString();
        c.serviceId = item.service->id;
        c.serviceName = item.service->name;
    } else {
        c.productId = item.product ? item.product->id : QString();
        c.productName = item.product ? item.product->name : QString();
        c.productSku = item.product ? item.product->sku : QString();
        c.serviceId = std::nullopt;
        c.serviceName = std::nullopt;
    }
    c.unitPriceCents = item.unitPriceCents();
    c.quantity = qint64(item.quantity);
    c.weightQty = db::Value<double>(item.weightQty());
    // Units are stored only beside a weight. A weighed service is counted in "hora" and has no
    // sale unit; a weighed product records its price unit and its sale unit.
    if (item.weightMilli) {
        c.weightUnit = service ? QStringLiteral("hora") : item.product->priceUnit;
        c.saleUnit = service ? db::Value<QString>(std::nullopt) : db::Value<QString>(item.product->saleUnit);
    } else {
        c.weightUnit = std::nullopt;
        c.saleUnit = std::nullopt;
    }
    c.manualDiscountCents = item.manualDiscountCents;
    c.manualDiscountReason = db::Value<QString>(item.manualDiscountReason);
    c.promoDiscountCents = item.promoDiscountCents;
    // The amount is stored beside its inputs, so any change to price, quantity, weight or discount
    // means writing the whole row again.
    c.lineTotalCents = item.subtotalCents();
    c.isTaxExempt = item.isTaxExempt();
    c.createdAt = writtenAt;
    return c;
}

// Total, net, exempt and tax amounts are taken from one breakdown, so they belong to the same
// calculation. Computing one of them elsewhere could leave them a rounding step apart.
LocalSaleTotals ActiveSaleLocalDatasource::cartTotals(const QList<CartItemEntity>& items, double taxRatePct) {
    const SaleTaxBreakdown split = cartTaxBreakdown(items, taxRatePct);
    return {.totalCents = split.totalCents,
            .totalNetCents = split.netoCents,
            .totalExemptCents = split.exentoCents,
            .taxCents = split.ivaCents,
            .discountCents = totalDiscountCents(items)};
}

// Adds up the lines' own discounts: 100, 0 and 50 give 150, and an empty cart gives 0.
qint64 ActiveSaleLocalDatasource::totalDiscountCents(const QList<CartItemEntity>& items) {
    qint64 sum = 0;
    for (const auto& item : items) sum += item.discountCents();
    return sum;
}

QCoro::Task<QString> ActiveSaleLocalDatasource::createSale(QString deviceId, std::optional<QString> shiftId,
                                                           QString storeId) {
    auto task = db().dao<LocalSalesDao>().createSale(newSaleRow(newActiveSaleRowId(), deviceId, shiftId, storeId));
    QString id = co_await task;
    co_return id;
}

// Both ids are made before anything is stored, so the line can name its sale and the two rows can
// go to the DAO in one call. The caller gets both back for later edits.
QCoro::Task<CreatedSale> ActiveSaleLocalDatasource::createSaleWithItem(QString deviceId,
                                                                       std::optional<QString> shiftId,
                                                                       QString storeId, CartItemEntity item) {
    CreatedSale created{newActiveSaleRowId(), newActiveSaleRowId()};
    auto task = db().dao<LocalSalesDao>().createSaleWithItem(
        newSaleRow(created.saleId, deviceId, shiftId, storeId),
        itemRow(item, created.itemRowId, created.saleId, QDateTime::currentDateTime()));
    co_await task;
    co_return created;
}

// With an existing id the same row is written again; without one the line gets a new id. The
// caller must keep the returned id, or the next edit of that line would add a second row.
QCoro::Task<QString> ActiveSaleLocalDatasource::upsertItem(CartItemEntity item, QString saleId,
                                                           std::optional<QString> existingItemId) {
    const QString rowId = existingItemId.value_or(newActiveSaleRowId());
    auto task = db().dao<LocalSalesDao>().upsertSaleItem(itemRow(item, rowId, saleId, QDateTime::currentDateTime()));
    co_await task;
    co_return rowId;
}

// Needs the complete cart after the edit, since the sums are computed afresh and not adjusted by a
// difference.
QCoro::Task<void> ActiveSaleLocalDatasource::updateTotals(QString saleId, QList<CartItemEntity> items,
                                                          double taxRatePct) {
    auto task = db().dao<LocalSalesDao>().updateSaleTotals(saleId, cartTotals(items, taxRatePct));
    co_await task;
}

QCoro::Task<void> ActiveSaleLocalDatasource::savePayments(QString saleId, QList<PaymentEntity> payments) {
    const QDateTime now = QDateTime::currentDateTime();
    QList<LocalPaymentsCompanion> rows;
    rows.reserve(payments.size());
    // Each payment gets a new id on every call, and all share one createdAt, so that time does not
    // tell their order.
    for (const PaymentEntity& p : payments) {
        rows.append(LocalPaymentsCompanion{.id = newActiveSaleRowId(),
                                           .saleId = saleId,
                                           .method = p.method,
                                           .amountCents = p.amountCents,
                                           .changeCents = p.changeCents,
                                           .reference = db::Value<QString>(p.reference),
                                           .createdAt = now});
    }
    auto task = db().dao<LocalPaymentsDao>().insertForSale(saleId, std::move(rows));
    co_await task;
}

QCoro::Task<void> ActiveSaleLocalDatasource::setDocType(QString saleId, SaleDocType type) {
    // The type is stored as its code from saleDocTypeCode, the same conversion writeCart uses on
    // completion.
    auto task = db().dao<LocalSalesDao>().setDocType(saleId, saleDocTypeCode(type));
    co_await task;
}

// Passes on only the sale and the time. In this step-by-step route the payments and document type
// go through savePayments and setDocType, whereas writeCart does it all in one transaction.
QCoro::Task<void> ActiveSaleLocalDatasource::completeSale(QString saleId) {
    auto task = db().dao<LocalSalesDao>().completeSale(saleId, QDateTime::currentDateTime());
    co_await task;
}

QCoro::Task<void> ActiveSaleLocalDatasource::voidSale(QString saleId) {
    auto task = db().dao<LocalSalesDao>().voidSale(saleId);
    co_await task;
}

QCoro::Task<void> ActiveSaleLocalDatasource::deleteItem(QString itemRowId) {
    auto task = db().dao<LocalSalesDao>().deleteItem(itemRowId);
    co_await task;
}

QCoro::Task<void> ActiveSaleLocalDatasource::attachToCustomer(QString saleId, std::optional<QString> customerId) {
    auto task = db().dao<LocalSalesDao>().setCustomer(saleId, customerId);
    co_await task;
}

QCoro::Task<void> ActiveSaleLocalDatasource::attachToCashSession(QString saleId, std::optional<QString> shiftId) {
    auto task = db().dao<CashSessionsDao>().attachSaleToSession(saleId, shiftId);
    co_await task;
}

// Finds the device's open sale and rebuilds its cart in two queries, one for the sale with its
// lines and one for the products they name. Gives nullopt when the device has no open sale.
QCoro::Task<std::optional<RestoredSale>> ActiveSaleLocalDatasource::loadActiveSale(QString deviceId) {
    AppDatabase& database = db();
    auto findTask = database.dao<LocalSalesDao>().findActiveSale(deviceId);
    const std::optional<LocalSaleWithItems> found = co_await findTask;
    if (!found) co_return std::nullopt;

    QStringList productIds;
    QSet<QString> seen;
    for (const LocalSaleItem& row : found->items) {
        const bool service = row.serviceId && !row.serviceId->isEmpty();
        // Gathers each product once and leaves out services: rows for A, a service, A and B ask
        // for A and B. The service test matches the one in restoredCartLine, so both treat a row
        // alike.
        if (service || row.productId.isEmpty() || seen.contains(row.productId)) continue;
        seen.insert(row.productId);
        productIds.append(row.productId);
    }
    QHash<QString, ActiveSaleCatalogFacts> catalog;
    // A cart of services alone needs no product query, and the catalogue map stays empty.
    if (!productIds.isEmpty()) {
        auto productsTask = database.dao<ProductsDao>().findByIds(productIds);
        const QList<Product> products = co_await productsTask;
        for (const Product& p : products) {
            // Products that were not found have no entry here, and restoredCartLine then uses its
            // fallbacks.
            catalog.insert(p.id, ActiveSaleCatalogFacts{p.categoryId, p.imagePath, p.minSaleQty, p.saleUnit});
        }
    }

    RestoredSale restored;
    restored.saleId = found->sale.id;
    for (const LocalSaleItem& row : found->items) {
        // Items and row ids are appended together, so position i in one list belongs to position i
        // in the other. Later writes use that pairing to update the right row and to place
        // promotion shares.
        restored.items.append(restoredCartLine(row, catalog));
        restored.itemRowIds.append(row.id);
    }
    co_return restored;
}

Provider<ActiveSaleLocalDatasource> activeSaleLocalDatasourceProvider(
    "activeSaleLocalDatasourceProvider", [](Container& c) { return std::make_shared<ActiveSaleLocalDatasource>(c); });

}  // namespace palvenor
