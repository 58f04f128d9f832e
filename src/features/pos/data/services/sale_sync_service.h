#pragma once

#include "core/providers/container.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

namespace palvenor {

struct LocalPayment;
struct LocalSalePromotion;
struct LocalSalePromotionItem;
struct LocalSaleWithItems;
struct SaleUpload;

// A sale the server refused for a reason other than reachability, as diagnostics show it.
struct SaleUploadRefusal {
    QString saleId;
    int status = 0;
    QString message;
    int attempts = 0;
    QDateTime nextAttempt;  // UTC

    bool operator==(const SaleUploadRefusal&) const = default;
};

// Walks the sales outbox (completed sales not yet synced), oldest first, and sends each sale with
// its lines, payments and applied promotions in one call. The local id is the idempotency key: a
// sale the server already has (6) counts as synced. A sale the server refuses for another reason
// is marked failed and waits before its next try (1 minute, doubling up to 1 hour, in memory), so
// one bad sale never costs every run a call; an unreachable server ends the run.
class SaleSyncService {
public:
    using Clock = std::function<QDateTime()>;
    explicit SaleSyncService(Container& container, Clock clock = [] { return QDateTime::currentDateTimeUtc(); })
        : m_container(container), m_clock(std::move(clock)) {}
    virtual ~SaleSyncService() = default;

    // True when the run went through the whole outbox, false when the server was unreachable.
    virtual QCoro::Task<bool> syncPending();

    // Sales refused by the server and still waiting, in the order they were refused.
    QList<SaleUploadRefusal> refusedSales() const;

    // The upload of a stored sale (lines in stored order; promotions pointing at a line that no
    // longer exists are left out).
    static SaleUpload uploadOf(const LocalSaleWithItems& sale, const QList<LocalPayment>& payments,
                               const QList<LocalSalePromotion>& promotions,
                               const QList<LocalSalePromotionItem>& promotionLines);

private:
    Container& m_container;
    Clock m_clock;
    QHash<QString, SaleUploadRefusal> m_refused;
    QStringList m_refusedOrder;
};

extern Provider<SaleSyncService> saleSyncServiceProvider;

}  // namespace palvenor
