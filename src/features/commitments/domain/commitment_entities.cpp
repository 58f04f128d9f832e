/*
 * Finds a commitment's recorded occurrence by calendar day, returning a copy of the first in list
 * order.
 */
#include "features/commitments/domain/commitment_entities.h"

namespace palvenor {

std::optional<OccurrenceEntity> CommitmentEntity::occurrenceOn(const QDate& day) const {
    for (const auto& o : occurrences) {
        if (o.occurrenceDate.date() == day) return o;
    }
    return std::nullopt;
}

}  // namespace palvenor
