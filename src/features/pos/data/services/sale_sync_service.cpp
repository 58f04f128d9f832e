/*
 * Uploads the completed sales waiting in the local database and records the outcome of each. For
 * each sale due, syncPending reads its payments and promotions, has uploadOf flatten them into one
 * SaleUpload, and awaits createSale. A normal answer or a conflict marks the sale synced and
 * clears its refusal; an unavailable server marks it failed and ends the run; another error marks
 * it failed and sets a waiting time. m_refused holds the waits and m_refusedOrder their order, so
 * the two must change together; a new service object starts with neither.
 */
#include "features/pos/data/services/sale_sync_service.h"

#include "core/diagnostics/crash_point.h"
#include "database/daos/local_payments_dao.h"
#include "database/daos/local_sales_dao.h"
#include "database/daos/promotions_dao.h"
#include "database/database_provider.h"
#include "features/pos/data/datasources/sale_grpc_datasource.h"

#include <QDebug>

#include <algorithm>

namespace palvenor {

namespace {

void saleSyncPrint(const QString& line) {
    qDebug().noquote() << line;
}

// An empty serviceId counts as none, which makes the line a product line.
bool saleSyncIsServiceLine(const LocalSaleItem& item) {
    return item.serviceId && !item.serviceId->isEmpty();
}

}  // namespace

SaleUpload SaleSyncService::uploadOf(const LocalSaleWithItems& row, const QList<LocalPayment>& payments,
                                     const QList<LocalSalePromotion>& promotions,
                                     const QList<LocalSalePromotionItem>& promotionLines) {
    const LocalSale& s = row.sale;
    SaleUpload up;
    up.localId = s.id;
    up.deviceId = s.deviceId;
    up.totalCents = s.totalCents;
    up.taxCents = s.taxCents;
    up.discountCents = s.discountCents;
    up.totalNetCents = s.totalNetCents;
    up.totalExemptCents = s.totalExemptCents;
    // A sale without a time of sale goes out with its creation time.
    up.soldAt = s.soldAt.value_or(s.createdAt);
    up.shiftLocalId = s.shiftLocalId.value_or(QString());
    up.customerId = s.customerId.value_or(QString());
    QHash<QString, int> positions;
    for (const LocalSaleItem& i : row.items) {
        // Read before the append, so the size is the index this line is about to get: 0 for the
        // first, 1 for the second. The promotion lines below find their item through it.
        positions.insert(i.id, int(up.items.size()));
        SaleUploadItem item;
        const bool service = saleSyncIsServiceLine(i);
        item.productId = service ? QString() : i.productId;
        item.serviceId = service ? *i.serviceId : QString();
        item.quantity = i.quantity;
        item.unitPriceCents = i.unitPriceCents;
        item.manualDiscountCents = i.manualDiscountCents;
        item.manualDiscountReason = i.manualDiscountReason.value_or(QString());
        item.promoDiscountCents = i.promoDiscountCents;
        item.weightQty = i.weightQty.value_or(0.0);
        // The unit goes out only with a measured quantity. A service is then always in "hora",
        // whatever unit is stored; a product without a stored unit gets "unit".
        if (i.weightQty) {
            item.weightUnit = service ? QStringLiteral("hora") : i.weightUnit.value_or(QStringLiteral("unit"));
        }
        up.items.append(item);
    }
    for (const LocalPayment& p : payments) {
        up.payments.append(SaleUploadPayment{p.method, p.amountCents, p.reference.value_or(QString())});
    }
    for (const LocalSalePromotion& p : promotions) {
        AppliedSalePromotion applied{p.promotionId, p.name, p.rewardType, p.discountCents, {}};
        for (const LocalSalePromotionItem& l : promotionLines) {
            // promotionLines holds the lines of all the sale's promotions together, so each
            // promotion picks out its own.
            if (l.salePromotionId != p.id) continue;
            const auto at = positions.constFind(l.saleItemId);
            if (at == positions.constEnd()) continue;  // its line was deleted
            applied.lines.append(AppliedSalePromotionLine{*at, l.discountCents, l.freeQty});
        }
        // Appended even if some or all of its lines were skipped, with its stored discount
        // unchanged.
        up.promotions.append(applied);
    }
    return up;
}

QCoro::Task<bool> SaleSyncService::syncPending() {
    AppDatabase& db = m_container.read(appDatabaseProvider);
    auto pendingTask = db.dao<LocalSalesDao>().findPendingSales();
    const QList<LocalSaleWithItems> pending = co_await pendingTask;
    for (const LocalSaleWithItems& row : pending) {
        const QString saleId = row.sale.id;
        if (row.sale.status != QLatin1String(LocalSalesDao::kCompleted)) continue;
        if (const auto r = m_refused.constFind(saleId); r != m_refused.constEnd() && m_clock() < r->nextAttempt) {
            continue;  // refused earlier; waits its turn
        }
        // The handlers only note what happened, because C++ allows no co_await inside a catch
        // block; the database updates follow after it.
        std::optional<QString> refusal;
        int refusalStatus = 0;
        bool unreachable = false;
        bool conflict = false;
        try {
            auto paymentsTask = db.dao<LocalPaymentsDao>().getBySale(saleId);
            const QList<LocalPayment> payments = co_await paymentsTask;
            auto promotionsTask = db.dao<PromotionsDao>().forSale(saleId);
            const QList<LocalSalePromotion> promotions = co_await promotionsTask;
            QList<LocalSalePromotionItem> lines;
            if (!promotions.isEmpty()) {
                QStringList ids;
                for (const LocalSalePromotion& p : promotions) ids.append(p.id);
                auto linesTask = db.dao<PromotionsDao>().linesFor(ids);
                lines = co_await linesTask;
            }
            auto send = m_container.read(saleGrpcDatasourceProvider).createSale(uploadOf(row, payments, promotions, lines));
            // If the program stops between here and markSynced, the server may have the sale while
            // it is still pending locally. The next run sends it again under the same local id,
            // and the conflict branch settles it.
            crashPoint("upload.in_flight");
            const QString serverId = co_await send;
            crashPoint("upload.answered");
            auto mark = db.dao<LocalSalesDao>().markSynced(saleId, serverId);
            co_await mark;
            m_refused.remove(saleId);
            m_refusedOrder.removeAll(saleId);
            continue;
        } catch (const SaleConflictException&) {
            // The two specific exceptions must stay ahead of SaleException, or its handler would
            // take them as refusals.
            conflict = true;
        } catch (const SaleUnavailableException& e) {
            unreachable = true;
            saleSyncPrint(QStringLiteral("SaleSyncService: servidor no disponible: ") + e.message());
        } catch (const SaleException& e) {
            refusal = e.message();
            refusalStatus = e.status();
        } catch (const std::exception& e) {
            // The try also covers the local reads and markSynced, so an error there waits like a
            // refusal, with status 0.
            refusal = QString::fromUtf8(e.what());
        }
        // A conflict brings no server id, so one is made from the local id: sale "a1" is stored
        // with "conflict-a1".
        if (conflict) {
            // Already there: the local id is the idempotency key.
            auto mark = db.dao<LocalSalesDao>().markSynced(saleId, QStringLiteral("conflict-") + saleId);
            co_await mark;
            m_refused.remove(saleId);
            m_refusedOrder.removeAll(saleId);
            continue;
        }
        auto markFailed = db.dao<LocalSalesDao>().markFailed(saleId);
        co_await markFailed;
        // Leaves before the refusal record is touched, so an outage adds no waiting time and the
        // next run may try this sale at once.
        if (unreachable) co_return false;
        // Creates the record with 0 attempts on the first refusal. The reference holds because
        // nothing is inserted into m_refused, and nothing awaited, while it is in use.
        SaleUploadRefusal& r = m_refused[saleId];
        r.saleId = saleId;
        r.status = refusalStatus;
        r.message = refusal.value_or(QString());
        // Uses the attempts before this one: 0 gives 60 s, 1 gives 120, 5 gives 1920, and 6 gives
        // 3840, cut to 3600. Capping the shift at 6 keeps it from overflowing however often the
        // sale is refused.
        const qint64 wait = std::min<qint64>(qint64(60) << std::min(r.attempts, 6), 3600);
        ++r.attempts;
        r.nextAttempt = m_clock().addSecs(wait);
        // A sale refused again keeps its first place in the order.
        if (!m_refusedOrder.contains(saleId)) m_refusedOrder.append(saleId);
        saleSyncPrint(QStringLiteral("SaleSyncService: venta %1 rechazada (%2): %3; nuevo intento en %4 s")
                          .arg(saleId)
                          .arg(refusalStatus)
                          .arg(r.message)
                          .arg(wait));
    }
    // Also true when sales were refused or skipped for their wait; it doesn't mean that everything
    // was uploaded.
    co_return true;
}

// A sale stays listed after its waiting time has passed and goes only once it is marked synced.
QList<SaleUploadRefusal> SaleSyncService::refusedSales() const {
    QList<SaleUploadRefusal> out;
    for (const QString& id : m_refusedOrder) {
        if (const auto r = m_refused.constFind(id); r != m_refused.constEnd()) out.append(*r);
    }
    return out;
}

Provider<SaleSyncService> saleSyncServiceProvider("saleSyncServiceProvider",
                                                  [](Container& c) { return std::make_shared<SaleSyncService>(c); });

}  // namespace palvenor
