#pragma once

#include "core/providers/container.h"
#include "core/providers/state_holder.h"
#include "core/widgets/shared/latest_request.h"
#include "features/promotions/domain/promotion_entity.h"

#include <QList>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>
#include <variant>

namespace palvenor {

struct PromotionListLoading {};
struct PromotionListLoaded {
    QList<pricing::PromotionSyncItem> promotions;  // in the server's order
    bool onlyActive = true;                         // the filter they were loaded with
    QString search;                                 // the search they were loaded with
};
struct PromotionListFailure {
    QString message;
};
using PromotionListState = std::variant<PromotionListLoading, PromotionListLoaded, PromotionListFailure>;

// The promotions list as the server holds it, with its two filters, and the save the form uses
// (so a save and the refresh after it pass through one place). Loads overlap freely (every
// keystroke starts one); only the answer to the latest one is kept.
class PromotionListNotifier : public StateHolder<PromotionListState> {
public:
    static inline const QString kNoSession = QStringLiteral("No hay una sesión activa.");

    // Starts the first load on the next turn of the event loop.
    explicit PromotionListNotifier(Container& container, QObject* parent = nullptr);

    QString search() const { return m_search; }
    bool onlyActive() const { return m_onlyActive; }
    const PromotionListLoaded* loaded() const { return std::get_if<PromotionListLoaded>(&state()); }

    // Never shows the loading state again: a reload keeps the last state until it answers.
    // Failures of the promotion family become the failure state; anything else reaches the caller.
    QCoro::Task<void> load();
    QCoro::Task<void> setSearch(QString text);
    QCoro::Task<void> setOnlyActive(bool onlyActive);
    // Creates (isNew) or updates the promotion, then reloads the list. None on success, else the
    // message to show. `loaded` is the item as the form loaded it (its validity is sent back).
    QCoro::Task<std::optional<QString>> save(pricing::PromotionEntity entity, bool isNew, bool active,
                                             std::optional<pricing::PromotionSyncItem> loaded);

private:
    static QCoro::Task<void> runLoad(QPointer<PromotionListNotifier> self, Container* container,
                                     LatestRequest::Ticket ticket, bool onlyActive, QString search);

    Container& m_container;
    QString m_search;
    bool m_onlyActive = true;
    LatestRequest m_latest;
};

extern Provider<PromotionListNotifier> promotionListProvider;

}  // namespace palvenor
