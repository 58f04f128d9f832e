#pragma once

#include "core/providers/container.h"

#include <QString>

#include <qcoro/qcorotask.h>

namespace palvenor {

// The one road of every entity pull ("sii_cert" after a registration, "price_lists" after a
// shop switch, ...). A pull reports its own failures in its outcome, so callers never see them.
// The sync engine puts its implementation in place through the program's wiring; until then
// the default only says in the log what it was asked for.
class SyncRunner {
public:
    virtual ~SyncRunner() = default;
    virtual QCoro::Task<void> pullEntity(QString entity, QString orgId) = 0;
};

extern Provider<SyncRunner> syncRunnerProvider;

}  // namespace palvenor
