#pragma once

#include "core/providers/container.h"
#include "features/price_lists/domain/price_list_entity.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>
#include <utility>

namespace pricelist {
class PriceListItem;
class PriceListEntry;
}  // namespace pricelist

namespace palvenor {

// One entry of the terminal's list as the price list pull receives it.
struct PriceListEntryDto {
    QString productId;  // "" for a service entry
    QString serviceId;  // "" for a product entry
    qint64 unitPriceCents = 0;
    qint64 netPriceCents = 0;
    bool active = false;
    std::optional<QDateTime> updatedAt;

    QString itemId() const { return serviceId.isEmpty() ? productId : serviceId; }
    bool operator==(const PriceListEntryDto&) const = default;
};

struct PriceListSyncResult {
    QString priceListId;
    QList<PriceListEntryDto> entries;
};

// The price of one item in one list.
struct ItemListPriceEntity {
    QString priceListId;
    QString priceListName;
    QStringList storeIds;
    qint64 unitPriceCents = 0;

    bool operator==(const ItemListPriceEntity&) const = default;
};

// "/pricelist.PriceListService/*" on the core channel, a client per call with the call interceptor
// over the stored session, no deadline. gRPC failures become PriceListException kinds.
class PriceListGrpcDatasource {
public:
    explicit PriceListGrpcDatasource(Container& container) : m_container(container) {}
    virtual ~PriceListGrpcDatasource() = default;

    virtual QCoro::Task<pricing::PriceListEntity> getPriceList(QString id);
    virtual QCoro::Task<QList<pricing::PriceListEntity>> listPriceLists();
    virtual QCoro::Task<pricing::PriceListEntity> createPriceList(QString name, bool includeTax, QStringList storeIds);
    virtual QCoro::Task<pricing::PriceListEntity> updatePriceList(QString id, QString name, bool includeTax,
                                                                  QStringList storeIds);
    virtual QCoro::Task<void> deletePriceList(QString id);
    // Upserts are reference -> price in cents: the gross price for a list with tax, else the net price.
    virtual QCoro::Task<pricing::PriceListEntity> setItems(QString priceListId, bool includeTax,
                                                           QList<pricing::PriceItemRef> removes,
                                                           QList<std::pair<pricing::PriceItemRef, qint64>> upserts);
    virtual QCoro::Task<QList<ItemListPriceEntity>> listItemPrices(pricing::PriceItemRef ref);
    virtual QCoro::Task<PriceListSyncResult> getPriceListSync(QString deviceId, QString lastUpdatedAt);

    static pricing::PriceListEntity priceListFromProto(const ::pricelist::PriceListItem& item);
    static PriceListEntryDto entryFromProto(const ::pricelist::PriceListEntry& entry);

private:
    Container& m_container;
};

extern Provider<PriceListGrpcDatasource> priceListGrpcDatasourceProvider;

}  // namespace palvenor
