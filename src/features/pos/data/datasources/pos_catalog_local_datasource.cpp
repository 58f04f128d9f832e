#include "features/pos/data/datasources/pos_catalog_local_datasource.h"

#include "core/async/drop_on_worker.h"
#include "core/utils/search_text.h"
#include "core/async/future_take.h"
#include "core/async/worker_pool.h"
#include "database/daos/local_sales_dao.h"
#include "database/daos/products_dao.h"
#include "database/daos/services_dao.h"
#include "database/database_provider.h"
#include "features/auth/domain/session_notifier.h"
#include "features/catalog/data/product_repository_impl.h"
#include "features/pos/data/services/pos_price_list_resolver.h"
#include "features/services/data/service_repository_impl.h"
#include "features/sync/sync_contract.h"

#include <QDebug>
#include <QFuture>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

namespace palvenor {

QString posSessionOrgId(Container& container) {
    const AuthSessionPtr session = container.read(sessionProvider).session();
    return session ? session->orgId() : QString();
}

ProductEntity PosCatalogLocalDatasource::toEntity(const Product& row) {
    // The catalogue's mapping, without what the till never shows (brand name, net price, cost).
    ProductEntity p = ProductRepositoryImpl::fromRow(row, {});
    p.netPriceCents = 0;
    p.costCents = 0;
    return p;
}

QString PosCatalogLocalDatasource::orgId() const {
    return posSessionOrgId(m_container);
}

namespace {

// The worker steps look at the search's hold every so many rows: a search given up for the next
// key stops there instead of finishing work nobody will see, which competes with the next one.
constexpr qsizetype kRowsBetweenChecks = 2048;

bool posCatalogGivenUp(const std::optional<ReadCancel>& cancel, qsizetype i) {
    return cancel && i % kRowsBetweenChecks == 0 && cancel->cancelled();
}

QStringList posCatalogIdsOf(const QList<Product>& rows, const std::optional<ReadCancel>& cancel) {
    QStringList ids;
    ids.reserve(rows.size());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (posCatalogGivenUp(cancel, i)) return {};
        ids.append(rows.at(i).id);
    }
    ids.removeDuplicates();
    return ids;
}

QList<ProductEntity> posCatalogEntities(QList<Product> rows, const QHash<QString, ListPrice>& prices,
                                        const std::optional<ReadCancel>& cancel) {
    const QList<Product> repriced = PosPriceListResolver::repriceProducts(std::move(rows), prices);
    QList<ProductEntity> out;
    out.reserve(repriced.size());
    for (qsizetype i = 0; i < repriced.size(); ++i) {
        if (posCatalogGivenUp(cancel, i)) return {};
        out.append(PosCatalogLocalDatasource::toEntity(repriced.at(i)));
    }
    return out;
}

}  // namespace

QCoro::Task<QList<ProductEntity>> PosCatalogLocalDatasource::priced(QList<Product> rows) {
    // The work on the workers ends with the container too: the rest of the read touches it.
    const LifeToken alive = m_container.lifeToken();
    PosPriceListResolver& resolver = m_container.read(posPriceListResolverProvider);
    // The caller's hold on its reads, kept for the steps after each suspension.
    const std::optional<ReadCancel> cancel = ReadCancel::held();
    if (rows.size() <= kMappedOnUiThread) {
        auto task = [&] {
            ReadCancelScope scope(cancel);
            return resolver.products(std::move(rows));
        }();
        const QList<Product> repriced = co_await task;
        if (cancel) cancel->check();
        QList<ProductEntity> out;
        out.reserve(repriced.size());
        for (const Product& row : repriced) out.append(toEntity(row));
        co_return out;
    }
    // A few letters in a large shop match most of it: collecting the ids, pricing and mapping
    // tens of thousands of rows would hold the UI thread for whole frames, so it happens on a
    // worker, and the rows are let go there too. A search given up stops between the steps.
    QFuture<QStringList> collecting = runOnWorker([rows, cancel] { return posCatalogIdsOf(rows, cancel); });
    auto collected = takeWhenDone(std::move(collecting), Owners{alive});
    QStringList ids = co_await collected;
    if (cancel && cancel->cancelled()) {
        dropOnWorker(std::move(rows));
        cancel->check();
    }
    auto pricesTask = [&] {
        ReadCancelScope scope(cancel);
        return resolver.prices(QStringLiteral("product"), std::move(ids));
    }();
    QHash<QString, ListPrice> prices;
    try {
        prices = co_await pricesTask;
    } catch (const db::ReadCancelledError&) {
        dropOnWorker(std::move(rows));
        throw;
    }
    if (cancel && cancel->cancelled()) {
        dropOnWorker(std::move(rows));
        dropOnWorker(std::move(prices));
        cancel->check();
    }
    QFuture<QList<ProductEntity>> mapping =
        runOnWorker([rows = std::move(rows), prices = std::move(prices), cancel]() mutable {
            return posCatalogEntities(std::move(rows), prices, cancel);
        });
    auto mapped = takeWhenDone(std::move(mapping), Owners{alive});
    QList<ProductEntity> out = co_await mapped;
    if (cancel && cancel->cancelled()) {
        dropOnWorker(std::move(out));
        cancel->check();
    }
    co_return out;
}

QCoro::Task<std::optional<ProductEntity>> PosCatalogLocalDatasource::pricedOne(std::optional<Product> row) {
    if (!row || !row->active) co_return std::nullopt;
    auto task = priced(QList<Product>{*row});
    const QList<ProductEntity> list = co_await task;
    co_return std::optional<ProductEntity>(list.first());
}

QCoro::Task<std::optional<ProductEntity>> PosCatalogLocalDatasource::findPriced(ProductsDao::Code code, QString text) {
    AppDatabase& db = m_container.read(appDatabaseProvider);
    try {
        // The row joined to its list price in one statement, read at once on this thread (a scan
        // pays one read, not two and a hop).
        auto read = db.committed().lookup(
            [org = orgId(), code, text](Db& d) -> std::optional<ProductEntity> {
                std::optional<ProductWithListPrice> found = ProductsDao::findWithListPriceInOrg(d, code, org, text);
                if (!found) return std::nullopt;
                PosPriceListResolver::repriceProduct(found->row, found->listPrice);
                return toEntity(found->row);
            },
            true);
        std::optional<ProductEntity> found = co_await read;
        co_return found;
    } catch (const db::ReadCancelledError&) {
        throw;
    } catch (const db::DatabaseError& e) {
        // The price is never what keeps a product from being found: read it apart below, where a
        // failed price lookup leaves the stored price.
        qInfo().noquote() << "[POS] búsqueda de código con precio de lista falló, se lee aparte:" << e.what();
    }
    ProductsDao& dao = db.dao<ProductsDao>();
    auto find = code == ProductsDao::Code::Barcode ? dao.findByBarcodeInOrg(orgId(), text)
                : code == ProductsDao::Code::Sku   ? dao.findBySkuInOrg(orgId(), text)
                                                   : dao.findByScalePluInOrg(orgId(), text);
    auto row = co_await find;
    auto task = pricedOne(std::move(row));
    auto found = co_await task;
    co_return found;
}

QCoro::Task<std::optional<ProductEntity>> PosCatalogLocalDatasource::findByBarcode(QString code) {
    return findPriced(ProductsDao::Code::Barcode, std::move(code));
}

QCoro::Task<std::optional<ProductEntity>> PosCatalogLocalDatasource::findBySku(QString code) {
    return findPriced(ProductsDao::Code::Sku, std::move(code));
}

QCoro::Task<std::optional<ProductEntity>> PosCatalogLocalDatasource::findByScalePlu(QString plu) {
    return findPriced(ProductsDao::Code::ScalePlu, std::move(plu));
}

QCoro::Task<QList<ProductEntity>> PosCatalogLocalDatasource::search(QString query) {
    const std::optional<ReadCancel> cancel = ReadCancel::held();
    AppDatabase& db = m_container.read(appDatabaseProvider);
    try {
        // The rows joined to their list prices in one statement, made into the till's products on
        // the read worker as they are read: the UI thread only takes the finished list, and a
        // search given up stops reading and mapping there.
        auto read = db.committed().read([org = orgId(), words = searchWords(query), cancel](Db& d) {
            qsizetype rows = 0;
            return ProductsDao::searchWithListPrices<ProductEntity>(d, org, words, [&](ProductWithListPrice&& r) {
                if (posCatalogGivenUp(cancel, ++rows)) cancel->check();
                PosPriceListResolver::repriceProduct(r.row, r.listPrice);
                return toEntity(r.row);
            });
        });
        QList<ProductEntity> found = co_await read;
        co_return found;
    } catch (const db::ReadCancelledError&) {
        throw;
    } catch (const db::DatabaseError& e) {
        // The prices are never what keeps a product from being found: read them apart below, where a
        // failed price lookup leaves the stored prices.
        qInfo().noquote() << "[POS] búsqueda con precios de lista falló, se leen aparte:" << e.what();
    }
    auto find = db.dao<ProductsDao>().search(orgId(), query);
    QList<Product> rows = co_await find;
    auto task = [&] {
        ReadCancelScope scope(cancel);
        return priced(std::move(rows));
    }();
    auto out = co_await task;
    co_return out;
}

QCoro::Task<QList<ProductEntity>> PosCatalogLocalDatasource::searchFirst(QString query, int limit) {
    const std::optional<ReadCancel> cancel = ReadCancel::held();
    auto find = m_container.read(appDatabaseProvider).dao<ProductsDao>().searchFirstByFoldedName(orgId(), query, limit);
    QList<Product> rows = co_await find;
    auto task = [&] {
        ReadCancelScope scope(cancel);
        return priced(std::move(rows));
    }();
    auto out = co_await task;
    co_return out;
}

QCoro::Task<QList<ProductEntity>> PosCatalogLocalDatasource::quickProducts(QString storeId) {
    AppDatabase& db = m_container.read(appDatabaseProvider);
    auto pinnedTask = db.dao<ProductsDao>().pinnedByOrg(orgId());
    QList<Product> tiles = co_await pinnedTask;

    if (tiles.size() < kQuickTiles) {
        auto topTask = db.dao<LocalSalesDao>().topSoldProducts(storeId);
        const QList<TopLocalProductRow> top = co_await topTask;
        QSet<QString> pinned;
        for (const Product& p : tiles) pinned.insert(p.id);
        QStringList ids;
        for (const TopLocalProductRow& t : top) {
            if (!pinned.contains(t.productId) && !ids.contains(t.productId)) ids.append(t.productId);
        }
        if (!ids.isEmpty()) {
            auto rowsTask = db.dao<ProductsDao>().findByIds(ids);
            const QList<Product> rows = co_await rowsTask;
            QHash<QString, Product> byId;
            for (const Product& p : rows) byId.insert(p.id, p);
            // Best-seller order; a product gone from the catalogue or made inactive leaves no gap.
            for (const QString& id : ids) {
                if (tiles.size() >= kQuickTiles) break;
                const auto it = byId.constFind(id);
                if (it != byId.constEnd() && it->active) tiles.append(*it);
            }
        }
    }
    auto task = priced(std::move(tiles));
    auto out = co_await task;
    co_return out;
}

QCoro::Task<QList<PosCategorySummary>> PosCatalogLocalDatasource::categories() {
    auto task = m_container.read(appDatabaseProvider).dao<ProductsDao>().rootCategories(orgId());
    const QList<RootCategory> roots = co_await task;
    QList<PosCategorySummary> out;
    out.reserve(roots.size());
    for (const RootCategory& r : roots) out.append({r.count, r.name});
    co_return out;
}

QCoro::Task<QList<ProductEntity>> PosCatalogLocalDatasource::byCategory(QString rootName) {
    auto find = m_container.read(appDatabaseProvider).dao<ProductsDao>().byRootCategory(orgId(), rootName);
    QList<Product> rows = co_await find;
    auto task = priced(std::move(rows));
    auto out = co_await task;
    co_return out;
}

ServiceEntity PosServicesLocalDatasource::toEntity(const Service& row) {
    return ServiceRepositoryImpl::fromRow(row);
}

QCoro::Task<QList<ServiceEntity>> PosServicesLocalDatasource::search(QString query) {
    auto find = m_container.read(appDatabaseProvider).dao<ServicesDao>().search(posSessionOrgId(m_container), query);
    QList<Service> rows = co_await find;
    auto priceTask = m_container.read(posPriceListResolverProvider).services(std::move(rows));
    const QList<Service> repriced = co_await priceTask;
    QList<ServiceEntity> out;
    out.reserve(repriced.size());
    for (const Service& row : repriced) {
        if (row.active) out.append(toEntity(row));
    }
    co_return out;
}

Provider<PosCatalogLocalDatasource> posCatalogLocalDatasourceProvider(
    "posCatalogLocalDatasourceProvider", [](Container& c) { return std::make_shared<PosCatalogLocalDatasource>(c); });
Provider<PosServicesLocalDatasource> posServicesLocalDatasourceProvider(
    "posServicesLocalDatasourceProvider", [](Container& c) { return std::make_shared<PosServicesLocalDatasource>(c); });

}  // namespace palvenor
