#pragma once

#include "features/sync/sync_contract.h"

namespace palvenor {

// The catalogue and customer pulls: brands, products (with pack components), services, customers.
SyncablePtr makeBrandsSyncable(Container& c);
SyncablePtr makeProductsSyncable(Container& c);
SyncablePtr makeServicesSyncable(Container& c);
SyncablePtr makeCustomersSyncable(Container& c);

// The answer of one incremental request: the items and how many the server holds after the
// watermark (none when the server does not say).
template <class Item>
struct SyncBatch {
    QList<Item> items;
    std::optional<int> total;
};

// The largest update time below the largest one among the items: where a partial answer may
// safely resume without skipping items that share the largest time.
std::optional<QDateTime> resumePoint(const QList<std::optional<QDateTime>>& times);

}  // namespace palvenor
