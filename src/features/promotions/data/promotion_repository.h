#pragma once

#include "core/providers/container.h"
#include "database/daos/promotions_dao.h"
#include "features/promotions/domain/promotion_entity.h"

#include <QDateTime>
#include <QHash>
#include <QList>

#include <qcoro/qcorotask.h>

#include <optional>

namespace palvenor {

// The promotions the till may apply, rebuilt from the pulled local tables.
class PromotionRepository {
public:
    explicit PromotionRepository(Container& container) : m_container(container) {}
    virtual ~PromotionRepository() = default;

    // Active promotions of the organisation valid on the local day of `at`, priority highest
    // first, then oldest first. A promotion holding a text this program does not know is left
    // out whole, so the till applies only promotions it reads completely.
    virtual QCoro::Task<QList<pricing::PromotionEntity>> activeFor(QString orgId, QDateTime at);
    // Id -> name of the product and service targets (the editor's chips); ids not found are missing.
    virtual QCoro::Task<QHash<QString, QString>> itemNames(QList<pricing::PromotionTarget> targets);

    // The strict reader of one stored promotion; none when any text is unknown.
    static std::optional<pricing::PromotionEntity> toEntity(const PromotionRow& row);

private:
    Container& m_container;
};

extern Provider<PromotionRepository> promotionRepositoryProvider;

}  // namespace palvenor
