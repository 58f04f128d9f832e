#pragma once

// The stock screens along a manager's path: the development server in-process (its seed catalogue
// and stock), the catalogue pulled into a temporary database, the demo admin signed in and the
// terminal registered in the shop that has three locations.

#include "../catalogui/catalog_ui_fixture.h"

#include "features/device/domain/device_info_provider.h"
#include "features/stock/domain/stock_repository.h"
#include "features/stock/presentation/stock_page.h"

namespace palvenor::test {

class StockUiFixture : public CatalogUiFixture {
protected:
    static inline const QString kShopWithLocations = QStringLiteral("0f9ee7de-8df8-4ba8-90f1-47414ca21aea");
    static inline const QString kShopWithout = QStringLiteral("eafc5a04-066f-487f-8c6d-422aa6cdc727");

    StockUiFixture() {
        c.overrideWithValue(stockDebounceProvider, std::make_shared<StockDebounceTimes>(StockDebounceTimes{30, 30}));
    }

    void registerIn(const QString& storeId, const QString& storeName) {
        DeviceInfoEntity record;
        record.id = QStringLiteral("dev-1");
        record.storeId = storeId;
        record.storeName = storeName;
        record.name = QStringLiteral("Caja 1");
        record.certFingerprint = QStringLiteral("fp");
        record.createdAt = QStringLiteral("2026-01-01T00:00:00Z");
        run(c.read(deviceInfoProvider).save(record));
    }

    void readyInShop() {
        signInAndPull();
        registerIn(kShopWithLocations, QStringLiteral("Los Aromos Providencia"));
    }

    StockRepository& repo() { return c.read(stockRepositoryProvider); }

    // The id of a seed product by its SKU.
    QString productIdBySku(const QString& sku) {
        const auto page = run(repo().listStock(kShopWithLocations, sku, QString()));
        for (const auto& item : page.items) {
            if (item.productSku == sku) return item.productId;
        }
        return {};
    }
};

// Waits until the predicate holds (5 s at most) and reports whether it did.
inline bool stockEventually(const std::function<bool()>& predicate, int ms = 8000) {
    return waitUntil(predicate, ms);
}

}  // namespace palvenor::test
