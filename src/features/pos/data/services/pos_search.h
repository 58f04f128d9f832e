#pragma once

#include "features/pos/domain/pos_search_hit.h"
#include "features/settings/domain/org_entities.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

namespace palvenor {

class Container;

// What one search of the till's search dialog depends on.
struct PosSearchKey {
    QString orgId;    // the session's organisation; empty without one
    QString search;   // the trimmed query
    OrgSells sells = OrgSells::products;
    QString storeId;  // the terminal's shop; empty without one

    bool operator==(const PosSearchKey&) const = default;
};

// The hits for one key: the local catalogue first (products only with a shop, each kind only when
// the organisation sells it); the server only when both local lists are empty and somebody is
// signed in. Each half that fails counts as empty; remote items get the shop's price list. When
// nothing is found and a local half failed, the search fails with that cause: "no hits" would
// not be true.
// The reads take the ReadCancel in force when it is called; a cancelled search fails with
// db::ReadCancelledError and never asks the server.
QCoro::Task<QList<PosSearchHit>> posSearch(Container* container, PosSearchKey key);

// The first `limit` hits of posSearch for the key, from the local catalogue only, in the same
// order: what a first screenful shows while the rest is read. Empty when nothing local matches;
// a local half that cannot be read counts as empty, its cause in *failure when one is given.
QCoro::Task<QList<PosSearchHit>> posSearchFirst(Container* container, PosSearchKey key, int limit,
                                                QString* failure = nullptr);

// What posSearch asks the server once nothing local matched: the server's products (when the
// organisation sells them) and services (likewise) for the key, with the shop's list prices;
// empty when nobody is signed in. A half that fails counts as empty.
QCoro::Task<QList<PosSearchHit>> posSearchRemote(Container* container, PosSearchKey key);

}  // namespace palvenor
