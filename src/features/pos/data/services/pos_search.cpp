/*
 * Answers a till search from the local catalogue and turns to the server only when both local
 * halves come back empty. Products and services are read by separate tasks, started together,
 * awaited in turn and merged into one ordered list, on a worker when there are many. The local
 * halves turn ordinary failures into empty lists and leave the cause in a string their caller
 * passes, while a cancelled read goes straight through. The server path has the same two halves,
 * repriced from the shop's list before merging.
 */
#include "features/pos/data/services/pos_search.h"

#include "core/async/drop_on_worker.h"
#include "core/async/future_take.h"
#include "core/async/worker_pool.h"
#include "core/providers/container.h"
#include "database/app_database.h"
#include "features/catalog/data/product_grpc_datasource.h"
#include "features/pos/data/datasources/pos_catalog_local_datasource.h"
#include "features/pos/data/services/pos_price_list_resolver.h"
#include "features/services/data/service_grpc_datasource.h"

#include <QDebug>
#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <exception>
#include <stdexcept>

namespace palvenor {

namespace {

// One request with this size is made per search; no further page is fetched.
constexpr int kPosSearchRemotePage = 80;
// Counts products and services together: 500 are still merged on the calling thread, 501 go to a
// worker.
constexpr int kPosSearchMergedOnUiThread = 500;

// limit 0: every match. A failure counts as no products; its cause goes to *failure.
QCoro::Task<QList<ProductEntity>> posSearchLocalProducts(Container* c, QString query, int limit, QString* failure) {
    try {
        PosCatalogLocalDatasource& local = c->read(posCatalogLocalDatasourceProvider);
        auto task = limit > 0 ? local.searchFirst(query, limit) : local.search(query);
        co_return co_await task;
    } catch (const db::ReadCancelledError&) {
        // Handled ahead of the general case so that a cancelled read ends the search instead of
        // being logged and counted as an empty half.
        throw;
    } catch (const std::exception& e) {
        qInfo().noquote() << "[POS] búsqueda local de productos falló:" << e.what();
        *failure = QString::fromUtf8(e.what());
    }
    co_return QList<ProductEntity>{};
}

// Takes no limit, since posSearchFirst needs every matching service before it can cut the merged
// order. Both halves may be given the same failure string, so when both fail only the cause
// written last remains.
QCoro::Task<QList<ServiceEntity>> posSearchLocalServices(Container* c, QString query, QString* failure) {
    try {
        auto task = c->read(posServicesLocalDatasourceProvider).search(query);
        co_return co_await task;
    } catch (const db::ReadCancelledError&) {
        throw;
    } catch (const std::exception& e) {
        qInfo().noquote() << "[POS] búsqueda local de servicios falló:" << e.what();
        *failure = QString::fromUtf8(e.what());
    }
    co_return QList<ServiceEntity>{};
}

// Nothing found while the local catalogue could not be read: that is no answer, not "no hits".
QList<PosSearchHit> posSearchUnlessFailed(QList<PosSearchHit> hits, const QString& localFailure) {
    // Any hit outweighs the failure: with the products unreadable but three hits from the server,
    // those three are returned; with none, the stored cause is thrown.
    if (hits.isEmpty() && !localFailure.isEmpty()) {
        throw std::runtime_error("no se pudo leer el catálogo local: " + localFailure.toStdString());
    }
    return hits;
}

// A failure here is only logged. It is not passed on as the local cause is, so the caller can't
// tell it from a server with no matches.
QCoro::Task<QList<ProductEntity>> posSearchRemoteProducts(Container* c, QString query) {
    try {
        auto page = c->read(productGrpcDatasourceProvider).listProducts(kPosSearchRemotePage, query);
        QList<ProductEntity> products = (co_await page).products;
        QStringList ids;
        for (const ProductEntity& p : products) ids.append(p.id);
        // With no products the id list is empty, and prices then returns an empty map without a
        // lookup.
        auto pricing = c->read(posPriceListResolverProvider).prices(QStringLiteral("product"), ids);
        const auto prices = co_await pricing;
        co_return PosPriceListResolver::reprice(std::move(products), prices,
                                                [](const ProductEntity& p) { return p.taxRatePct; });
    } catch (const std::exception& e) {
        qInfo().noquote() << "[POS] búsqueda de productos en el servidor falló:" << e.what();
    }
    co_return QList<ProductEntity>{};
}

QCoro::Task<QList<ServiceEntity>> posSearchRemoteServices(Container* c, QString query) {
    try {
        auto page = c->read(serviceGrpcDatasourceProvider).listServices(query);
        QList<ServiceEntity> services = (co_await page).services;
        QStringList ids;
        for (const ServiceEntity& s : services) ids.append(s.id);
        auto pricing = c->read(posPriceListResolverProvider).prices(QStringLiteral("service"), ids);
        const auto prices = co_await pricing;
        co_return PosPriceListResolver::reprice(std::move(services), prices,
                                                [](const ServiceEntity& s) { return s.taxRatePct; });
    } catch (const std::exception& e) {
        qInfo().noquote() << "[POS] búsqueda de servicios en el servidor falló:" << e.what();
    }
    co_return QList<ServiceEntity>{};
}

// Empty tasks for a kind that isn't searched. They give both branches of the callers' conditionals
// the same type and let both halves be awaited without a special case.
QCoro::Task<QList<ProductEntity>> posSearchNoProducts() { co_return QList<ProductEntity>{}; }
QCoro::Task<QList<ServiceEntity>> posSearchNoServices() { co_return QList<ServiceEntity>{}; }

}  // namespace

QCoro::Task<QList<PosSearchHit>> posSearchFirst(Container* container, PosSearchKey key, int limit, QString* failureOut) {
    // Written as "not the other kind", so a value that is neither of the two single-kind ones
    // turns both halves on.
    const bool products = key.sells != OrgSells::services;
    const bool services = key.sells != OrgSells::products;
    // A local failure here leaves the first screenful empty; the whole search then tells.
    QString failure;
    // Products need a shop as well as an organisation that sells them; services are searched
    // without a shop.
    auto localProducts = products && !key.storeId.isEmpty()
                             ? posSearchLocalProducts(container, key.search, limit, &failure)
                             : posSearchNoProducts();
    auto localServices = services ? posSearchLocalServices(container, key.search, &failure) : posSearchNoServices();
    const QList<ProductEntity> foundProducts = co_await localProducts;
    const QList<ServiceEntity> foundServices = co_await localServices;
    // The merged order's first `limit` hits are among these products and the services.
    if (failureOut) *failureOut = failure;
    QList<PosSearchHit> hits = mergeSearchHits(foundProducts, key.search, foundServices);
    // Up to `limit` products plus every matching service can be here: with a limit of 20, 20
    // products and 5 services make 25 hits, and the last 5 go.
    if (hits.size() > limit) hits.erase(hits.begin() + limit, hits.end());
    co_return hits;
}

// The key is held by value, but the container only by pointer and read again after the local
// awaits, so it must outlive the task.
QCoro::Task<QList<PosSearchHit>> posSearch(Container* container, PosSearchKey key) {
    const bool products = key.sells != OrgSells::services;
    const bool services = key.sells != OrgSells::products;
    // Taken before the first co_await and copied into the worker's lambda, so each check below
    // looks at the same cancel. Without one the checks are skipped.
    const std::optional<ReadCancel> cancel = ReadCancel::held();
    // Both halves start before either is awaited.
    QString localFailure;
    auto localProducts = products && !key.storeId.isEmpty()
                             ? posSearchLocalProducts(container, key.search, 0, &localFailure)
                             : posSearchNoProducts();
    auto localServices = services ? posSearchLocalServices(container, key.search, &localFailure) : posSearchNoServices();
    QList<ProductEntity> foundProducts = co_await localProducts;
    QList<ServiceEntity> foundServices = co_await localServices;
    // check() has to end the search here. The lists have just been moved away, so going on would
    // look like "nothing found" and ask the server.
    if (cancel && cancel->cancelled()) {
        dropOnWorker(std::move(foundProducts));
        dropOnWorker(std::move(foundServices));
        cancel->check();
    }
    if (foundProducts.size() + foundServices.size() > kPosSearchMergedOnUiThread) {
        // Folding and sorting tens of thousands of names takes whole frames: a worker does it.
        QFuture<QList<PosSearchHit>> merging = runOnWorker(
            [products = std::move(foundProducts), services = std::move(foundServices), query = key.search, cancel] {
                // Spares the worker a merge nobody waits for. This empty list isn't an answer: the
                // test after the await catches the cancel.
                if (cancel && cancel->cancelled()) return QList<PosSearchHit>{};
                return mergeSearchHits(products, query, services);
            });
        auto merged = takeWhenDone(std::move(merging));
        QList<PosSearchHit> hits = co_await merged;
        if (cancel && cancel->cancelled()) {
            dropOnWorker(std::move(hits));
            cancel->check();
        }
        co_return hits;
    }
    // One local hit of either kind is enough to keep the server out of it, and a failure of the
    // other half is then not reported.
    if (!foundProducts.isEmpty() || !foundServices.isEmpty()) {
        co_return mergeSearchHits(foundProducts, key.search, foundServices);
    }
    auto remote = posSearchRemote(container, key);
    // The local cause matters only now, when the server has had its chance to find something.
    co_return posSearchUnlessFailed(co_await remote, localFailure);
}

// Without an organisation no request is made. For posSearch that still counts as nothing found, so
// an earlier local failure is thrown. Both requests start before either is awaited.
QCoro::Task<QList<PosSearchHit>> posSearchRemote(Container* container, PosSearchKey key) {
    if (key.orgId.isEmpty()) co_return QList<PosSearchHit>{};
    const bool products = key.sells != OrgSells::services;
    const bool services = key.sells != OrgSells::products;
    auto remoteProducts = products ? posSearchRemoteProducts(container, key.search) : posSearchNoProducts();
    auto remoteServices = services ? posSearchRemoteServices(container, key.search) : posSearchNoServices();
    const QList<ProductEntity> serverProducts = co_await remoteProducts;
    const QList<ServiceEntity> serverServices = co_await remoteServices;
    co_return mergeSearchHits(serverProducts, key.search, serverServices);
}

}  // namespace palvenor
