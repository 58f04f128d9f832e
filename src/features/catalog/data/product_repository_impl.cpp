/*
 * Serves products from the local database and sends changes to the server. Searches and lookups
 * read local rows; only getProduct turns to the server, for an id that has no row here. Creating,
 * updating and deleting go to the server first and touch the database after it has agreed, and a
 * failed local copy is logged instead of failing the call. Rows become entities in entitiesFrom,
 * which needs the brand names and pack components collected beforehand, by searchPage or by
 * toEntities. The container entries at the end supply the repository, the use cases and the
 * loaders for pages and pickers.
 */
#include "features/catalog/data/product_repository_impl.h"

#include "core/async/lifetime.h"
#include "core/async/signal_wait.h"
#include "core/async/tasks.h"
#include "core/diagnostics/app_logger.h"
#include "database/daos/brands_dao.h"
#include "database/database_provider.h"
#include "features/auth/domain/session_notifier.h"
#include "features/catalog/data/product_grpc_datasource.h"
#include "features/catalog/domain/product_exceptions.h"
#include "core/async/future_take.h"
#include "core/async/worker_pool.h"

#include <QFuture>
#include <QHash>
#include <QtConcurrent/QtConcurrentRun>
#include <QSet>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <limits>

namespace palvenor {

// Maps one row without any database access. Pack components are not filled in here; entitiesFrom
// adds them afterwards.
ProductEntity ProductRepositoryImpl::fromRow(const Product& row, const QHash<QString, QString>& brandNames) {
    ProductEntity p;
    p.id = row.id;
    p.orgId = row.orgId;
    p.sku = row.sku;
    p.name = row.name;
    p.barcode = row.barcode;
    p.brandId = row.brandId;
    if (row.brandId) {
        // A brand id without a known name keeps brandId and leaves brand unset, so the product is
        // still usable and the link is not lost.
        if (const auto it = brandNames.constFind(*row.brandId); it != brandNames.constEnd()) p.brand = *it;
    }
    p.unitPriceCents = row.unitPriceCents;
    p.netPriceCents = row.netPriceCents;
    p.costCents = row.costCents;
    p.taxRatePct = row.taxRatePct;
    p.isTaxExempt = row.isTaxExempt;
    p.isPack = row.isPack;
    p.saleType = row.saleType;
    p.priceUnit = row.priceUnit;
    p.stockUnit = row.stockUnit;
    p.saleUnit = row.saleUnit;
    p.scalePlu = row.scalePlu;
    p.isPinned = row.isPinned;
    p.minSaleQty = row.minSaleQty;
    p.categoryId = row.categoryId;
    // The category is put together from the columns stored in the product row itself, so no
    // category table has to be read.
    p.category = embeddedCategory(row.categoryId, row.categoryName, row.categorySlug, row.categoryPath);
    p.imagePath = row.imagePath;
    p.active = row.active;
    // An invalid time becomes an absent one, so a set updatedAt coming from a row is a valid time.
    if (row.updatedAt.isValid()) p.updatedAt = row.updatedAt;
    return p;
}

// The reverse of fromRow, with two things left out: the brand name, which is looked up by brandId
// when reading, and the pack components, which storeLocally writes separately. createdAt is a
// parameter because the entity has no such field.
ProductsCompanion ProductRepositoryImpl::toCompanion(const ProductEntity& p, const QDateTime& createdAt) {
    ProductsCompanion c;
    c.id = p.id;
    c.orgId = p.orgId;
    c.sku = p.sku;
    c.name = p.name;
    c.barcode = p.barcode;
    c.brandId = p.brandId;
    c.unitPriceCents = p.unitPriceCents;
    c.netPriceCents = p.netPriceCents;
    c.costCents = p.costCents;
    c.taxRatePct = p.taxRatePct;
    c.isTaxExempt = p.isTaxExempt;
    c.isPack = p.isPack;
    c.saleType = p.saleType;
    c.priceUnit = p.priceUnit;
    c.stockUnit = p.stockUnit;
    c.saleUnit = p.saleUnit;
    c.scalePlu = p.scalePlu;
    c.isPinned = p.isPinned;
    c.minSaleQty = p.minSaleQty;
    c.categoryId = p.categoryId;
    c.categoryName = p.category ? std::optional<QString>(p.category->name) : std::nullopt;
    c.categoryPath = p.category ? std::optional<QString>(p.category->path) : std::nullopt;
    c.categorySlug = p.category ? std::optional<QString>(p.category->slug) : std::nullopt;
    c.imagePath = p.imagePath;
    c.active = p.active;
    c.createdAt = createdAt;
    c.updatedAt = p.updatedAt.value_or(QDateTime::currentDateTime());
    return c;  // the search columns are the access object's
}

// Collects the ids first so that the whole list costs at most two further queries: 40 products of
// 3 brands need one name lookup with 3 ids. Either query is skipped when there is nothing to ask
// for.
QCoro::Task<QList<ProductEntity>> ProductRepositoryImpl::toEntities(QList<Product> rows) {
    QSet<QString> brandIds;
    QStringList packIds;
    for (const Product& r : rows) {
        if (r.brandId) brandIds.insert(*r.brandId);
        if (r.isPack) packIds.append(r.id);
    }
    QHash<QString, QString> names;
    if (!brandIds.isEmpty()) {
        auto call = m_db.dao<BrandsDao>().namesByIds(brandIds);
        names = co_await call;
    }
    QList<ProductPackItem> items;
    if (!packIds.isEmpty()) {
        auto call = m_db.dao<ProductsDao>().packItemsForAll(packIds);
        items = co_await call;
    }
    co_return entitiesFrom(rows, names, items);
}

// Works on its arguments alone, which is what lets listProducts run it on a worker thread. It
// returns one entity per row in the order of the rows, and one() relies on that count.
QList<ProductEntity> ProductRepositoryImpl::entitiesFrom(const QList<Product>& rows,
                                                         const QHash<QString, QString>& brandNames,
                                                         const QList<ProductPackItem>& packItems) {
    QHash<QString, QList<PackComponentEntity>> components;
    // Groups the flat list by pack: items (A, x), (A, y) and (B, x) become A with x and y, and B
    // with x. A pack without items later gets an empty list from value().
    for (const ProductPackItem& i : packItems) components[i.packProductId].append({i.componentProductId, i.quantity});
    QList<ProductEntity> out;
    out.reserve(rows.size());
    for (const Product& r : rows) {
        ProductEntity p = fromRow(r, brandNames);
        if (p.isPack) p.packItems = components.value(p.id);
        out.append(std::move(p));
    }
    return out;
}

QCoro::Task<std::optional<ProductEntity>> ProductRepositoryImpl::one(std::optional<Product> row) {
    if (!row) co_return std::nullopt;
    auto task = toEntities(QList<Product>{*row});
    QList<ProductEntity> list = co_await task;
    // first() needs a list that is not empty; the single row passed in gives exactly one entity.
    co_return std::optional<ProductEntity>(list.first());
}

// A page size above 0 gives one page; 0 or less gives every match and ignores the page number.
QCoro::Task<ProductPage> ProductRepositoryImpl::listProducts(QString orgId, int page, int pageSize, QString search) {
    ProductsDao& dao = m_db.dao<ProductsDao>();
    ProductPage result;
    if (pageSize > 0) {
        // Pages count from 1, and lower numbers are read as page 1: page 3 with size 50 skips 100
        // rows, page 0 skips none. The factors are widened first so that a large product does not
        // overflow an int.
        const qint64 offset = qint64(pageSize) * qint64(std::max(page, 1) - 1);
        // Rows, brand names and pack components in one read of the committed state.
        auto pageCall = dao.searchPage(orgId, search, pageSize, offset);
        const ProductSearchPage found = co_await pageCall;
        auto countCall = dao.searchCount(orgId, search);
        const qint64 count = co_await countCall;
        result.products = entitiesFrom(found.rows, found.brandNames, found.packItems);
        result.pageSize = pageSize;
        // The total covers all matches and not just this page. It is capped at the largest int,
        // since a plain cast of a bigger count would not keep its value.
        result.total = int(std::min<qint64>(count, std::numeric_limits<int>::max()));
        co_return result;
    }
    // Every match (a picker's whole list): rows, brand names and pack components in one read of the
    // committed state, mapped on a worker; a whole shop's rows are let go there too.
    auto pageCall = dao.searchPage(orgId, search, 0, 0);
    ProductSearchPage found = co_await pageCall;
    // The lambda is mutable so that it can move the captured rows into its own local, which is
    // destroyed when the body ends on the worker. It does not capture this, so the mapping does
    // not depend on the repository staying alive.
    QFuture<QList<ProductEntity>> mapping = runOnWorker([found = std::move(found)]() mutable {
        ProductSearchPage page = std::move(found);
        return entitiesFrom(page.rows, page.brandNames, page.packItems);
    });
    auto mapped = takeWhenDone(std::move(mapping));
    result.products = co_await mapped;
    result.total = int(result.products.size());
    // Keeps the reported size between 1 and 9999: no match gives 1, 120 matches give 120, and
    // 12000 give 9999 while products and total still hold all 12000.
    result.pageSize = std::clamp(result.total, 1, 9999);
    co_return result;
}

QCoro::Task<QList<ProductEntity>> ProductRepositoryImpl::listProductsPage(QString orgId, int page, int pageSize,
                                                                          QString search) {
    // Unlike in listProducts, a size of 0 does not mean every match here: it is raised to 1, so
    // the result is a single row at most.
    const qint64 size = std::max(pageSize, 1);
    const qint64 offset = size * qint64(std::max(page, 1) - 1);
    auto read = m_db.dao<ProductsDao>().searchPage(orgId, search, size, offset);
    const ProductSearchPage found = co_await read;
    co_return entitiesFrom(found.rows, found.brandNames, found.packItems);
}

// Uses the same count query and the same cap as the total in listProducts, so pages fetched with
// listProductsPage can be set against this number.
QCoro::Task<int> ProductRepositoryImpl::countProducts(QString orgId, QString search) {
    auto call = m_db.dao<ProductsDao>().searchCount(orgId, search);
    const qint64 count = co_await call;
    co_return int(std::min<qint64>(count, std::numeric_limits<int>::max()));
}

// The result follows the rows the access object returns. Nothing here restores the order of ids or
// reports an id that has no row, so callers should match by id and not by position.
QCoro::Task<QList<ProductEntity>> ProductRepositoryImpl::productsByIds(QStringList ids) {
    auto find = m_db.dao<ProductsDao>().findByIds(ids);
    QList<Product> rows = co_await find;
    auto task = toEntities(std::move(rows));
    co_return co_await task;
}

// A local row wins without asking the server. A product fetched from the server is returned but
// not stored, and an exception from the datasource reaches the caller; productById counts on that
// to recognise a missing product.
QCoro::Task<ProductEntity> ProductRepositoryImpl::getProduct(QString id) {
    auto find = m_db.dao<ProductsDao>().findById(id);
    std::optional<Product> row = co_await find;
    if (row) {
        auto task = one(std::move(row));
        std::optional<ProductEntity> local = co_await task;
        co_return ProductEntity(*local);
    }
    auto remote = m_datasource->getProduct(id);
    co_return co_await remote;
}

QCoro::Task<void> ProductRepositoryImpl::storeLocally(QList<ProductEntity> products) {
    if (products.isEmpty()) co_return;
    ProductsDao& dao = m_db.dao<ProductsDao>();
    // created_at is the first time this terminal stored the product: keep it on updates.
    QStringList ids;
    for (const ProductEntity& p : products) ids.append(p.id);
    auto known = dao.findByIds(ids);
    // The old rows must be read before the upsert, which overwrites the pack flag that is needed
    // further down.
    const QList<Product> existing = co_await known;
    QHash<QString, QDateTime> createdAt;
    QSet<QString> wasPack;
    for (const Product& r : existing) {
        createdAt.insert(r.id, r.createdAt);
        if (r.isPack) wasPack.insert(r.id);
    }
    QList<ProductsCompanion> rows;
    rows.reserve(products.size());
    for (const ProductEntity& p : products) {
        // A stored creation time comes first, then the product's own update time, then now. The
        // next line also replaces an invalid stored time with now, so a valid time is always
        // written.
        const QDateTime created = createdAt.value(p.id, p.updatedAt.value_or(QDateTime::currentDateTime()));
        rows.append(toCompanion(p, created.isValid() ? created : QDateTime::currentDateTime()));
    }
    auto upsert = dao.upsertAll(std::move(rows));
    co_await upsert;
    for (const ProductEntity& p : products) {
        // A product that is not a pack and was none has no rows to replace.
        if (!p.isPack && !wasPack.contains(p.id)) continue;
        QList<ProductPackItemsCompanion> items;
        // A product that has stopped being a pack gets here through wasPack and passes an empty
        // list, so that its former components do not stay behind.
        if (p.isPack) {
            for (const PackComponentEntity& c : p.packItems) {
                items.append({.packProductId = p.id, .componentProductId = c.productId, .quantity = c.quantity});
            }
        }
        auto replace = dao.replacePackItems(p.id, std::move(items));
        co_await replace;
    }
}

QCoro::Task<void> ProductRepositoryImpl::writeThrough(ProductEntity product) {
    // The server holds the change already: a local failure must not turn it into an error the
    // user would retry (and so duplicate). The next products pull writes the row again.
    try {
        // Goes through storeLocally even for a single product, so the creation time and the pack
        // components follow the same rules as in a bulk store.
        auto store = storeLocally(QList<ProductEntity>{product});
        co_await store;
    } catch (...) {
        // Has to stay ahead of the logging: an exception it rethrows leaves this method, while one
        // it lets pass is logged and dropped. Nothing in this handler may use co_await, which C++
        // forbids inside a catch block.
        rethrowIfOwnerGone();
        AppLogger::error(QStringLiteral("db"),
                         QStringLiteral("producto %1 guardado en el servidor, copia local fallida: %2")
                             .arg(product.id, describeException(std::current_exception())));
    }
}

// If the server refuses, the exception leaves at the first co_await and the database is not
// touched. Otherwise the caller gets the server's version of the product, even when the local copy
// failed.
QCoro::Task<ProductEntity> ProductRepositoryImpl::createProduct(ProductFields fields) {
    auto call = m_datasource->createProduct(std::move(fields));
    ProductEntity saved = co_await call;
    auto write = writeThrough(saved);
    co_await write;
    co_return saved;
}

QCoro::Task<ProductEntity> ProductRepositoryImpl::updateProduct(QString id, bool active, ProductFields fields) {
    // Both arguments can be moved away because the steps after this use only the server's reply,
    // which carries its own id.
    auto call = m_datasource->updateProduct(std::move(id), active, std::move(fields));
    ProductEntity saved = co_await call;
    auto write = writeThrough(saved);
    co_await write;
    co_return saved;
}

QCoro::Task<void> ProductRepositoryImpl::deleteProduct(QString id) {
    // Here id is passed on without a move, since the local delete and the log line still need it.
    // The row goes only after the server call has succeeded, so a refused delete leaves the
    // product in place.
    auto call = m_datasource->deleteProduct(id);
    co_await call;
    try {
        auto remove = m_db.dao<ProductsDao>().deleteById(id);
        co_await remove;
    } catch (...) {
        rethrowIfOwnerGone();
        AppLogger::error(QStringLiteral("db"), QStringLiteral("producto %1 borrado en el servidor, copia local fallida: %2")
                                                   .arg(id, describeException(std::current_exception())));
    }
}

QCoro::Task<std::optional<ProductEntity>> ProductRepositoryImpl::findByBarcode(QString orgId, QString barcode) {
    auto find = m_db.dao<ProductsDao>().findByBarcodeInOrg(orgId, barcode);
    std::optional<Product> row = co_await find;
    // one() turns a missing row into an empty result, so an unknown barcode is not an error. The
    // SKU and scale PLU lookups work the same way.
    auto task = one(std::move(row));
    co_return co_await task;
}

QCoro::Task<std::optional<ProductEntity>> ProductRepositoryImpl::findBySku(QString orgId, QString sku) {
    auto find = m_db.dao<ProductsDao>().findBySkuInOrg(orgId, sku);
    std::optional<Product> row = co_await find;
    auto task = one(std::move(row));
    co_return co_await task;
}

// A barcode match takes precedence: if 123 is the barcode of one product and the SKU of another,
// the first is returned and the SKU is not looked up.
QCoro::Task<std::optional<ProductEntity>> ProductRepositoryImpl::findByCode(QString orgId, QString code) {
    auto byBarcode = findByBarcode(orgId, code);
    std::optional<ProductEntity> found = co_await byBarcode;
    if (found) co_return found;
    auto bySku = findBySku(orgId, code);
    co_return co_await bySku;
}

QCoro::Task<std::optional<ProductEntity>> ProductRepositoryImpl::findByScalePlu(QString orgId, QString plu) {
    auto find = m_db.dao<ProductsDao>().findByScalePluInOrg(orgId, plu);
    std::optional<Product> row = co_await find;
    auto task = one(std::move(row));
    co_return co_await task;
}

QCoro::Task<QList<ProductEntity>> ProductRepositoryImpl::pinnedProducts(QString orgId) {
    auto rows = m_db.dao<ProductsDao>().pinnedByOrg(orgId);
    QList<Product> found = co_await rows;
    auto task = toEntities(std::move(found));
    co_return co_await task;
}

QCoro::Task<QList<RootCategory>> ProductRepositoryImpl::rootCategories(QString orgId) {
    // Not a coroutine: it hands on the access object's task as it is, because the rows need no
    // mapping to entities.
    return m_db.dao<ProductsDao>().rootCategories(std::move(orgId));
}

QCoro::Task<QList<ProductEntity>> ProductRepositoryImpl::productsInRootCategory(QString orgId, QString root) {
    auto rows = m_db.dao<ProductsDao>().byRootCategory(orgId, root);
    QList<Product> found = co_await rows;
    auto task = toEntities(std::move(found));
    co_return co_await task;
}

// ---- container entries -------------------------------------------------------------------------

Provider<ProductRepository> productRepositoryProvider("productRepositoryProvider", [](Container& c) {
    return std::make_shared<ProductRepositoryImpl>(c.readShared(productGrpcDatasourceProvider),
                                                   c.read(appDatabaseProvider));
});
// The four use cases obtain the repository through productRepositoryProvider, so replacing that
// entry changes what all of them work on.
Provider<ListProducts> listProductsProvider("listProductsProvider", [](Container& c) {
    return std::make_shared<ListProducts>(c.readShared(productRepositoryProvider));
});
Provider<CreateProduct> createProductUseCaseProvider("createProductUseCaseProvider", [](Container& c) {
    return std::make_shared<CreateProduct>(c.readShared(productRepositoryProvider));
});
Provider<UpdateProduct> updateProductUseCaseProvider("updateProductUseCaseProvider", [](Container& c) {
    return std::make_shared<UpdateProduct>(c.readShared(productRepositoryProvider));
});
Provider<DeleteProduct> deleteProductUseCaseProvider("deleteProductUseCaseProvider", [](Container& c) {
    return std::make_shared<DeleteProduct>(c.readShared(productRepositoryProvider));
});

namespace {

QCoro::Task<std::optional<ProductEntity>> productById(Container* container, QString id) {
    // The state is tested again after each signal, because a change need not mean that loading has
    // ended. Without the wait, a page opened during start-up would find no session and report the
    // product as missing.
    SessionNotifier& sessions = container->read(sessionProvider);
    while (sessions.state().isLoading()) co_await awaitSignal(&sessions, &StateHolderBase::changed);
    const AuthSessionPtr session = sessions.session();
    // Without a session or an organisation the answer is empty, and neither the database nor the
    // server is asked.
    if (!session || session->orgId().isEmpty()) co_return std::nullopt;
    // The shared pointer lives in the coroutine frame, so the repository stays alive while
    // getProduct is pending.
    auto repository = container->readShared(productRepositoryProvider);
    try {
        auto call = repository->getProduct(id);
        co_return std::optional<ProductEntity>(co_await call);
    } catch (const ProductNotFoundException&) {
        // Only a missing product becomes an empty value. Other failures pass through, so whoever
        // loads the value can tell an error from a product that does not exist.
        co_return std::nullopt;
    }
}

QCoro::Task<QList<ProductEntity>> productsForPicker(Container* container, QString orgId, QString search) {
    auto list = container->readShared(listProductsProvider);
    // Page size 0 is the value for which the repository's listProducts returns every match; the
    // page number 1 has no effect then.
    auto call = (*list)(orgId, search, 1, 0);
    const ProductPage page = co_await call;
    // Copying the list is cheap, as QList shares its data until one of the copies is changed.
    co_return QList<ProductEntity>(page.products);
}

}  // namespace

ProviderFamily<LoadedValue<std::optional<ProductEntity>>, QString> productByIdProvider(
    "productByIdProvider", [](Container& c, const QString& id) {
        Container* container = &c;
        // The loader keeps its own copy of id, because the reference handed to this factory may be
        // gone by the time the loader runs.
        return std::make_shared<LoadedValue<std::optional<ProductEntity>>>(
            [container, id] { return productById(container, id); });
    });

// The key is the organisation id followed by the search text, in the order productsForPicker takes
// them. Both are plain strings, so swapping them would compile and search for the wrong thing.
ProviderFamily<LoadedValue<QList<ProductEntity>>, std::pair<QString, QString>> productsForPickerProvider(
    "productsForPickerProvider", [](Container& c, const std::pair<QString, QString>& key) {
        Container* container = &c;
        return std::make_shared<LoadedValue<QList<ProductEntity>>>(
            [container, key] { return productsForPicker(container, key.first, key.second); });
    });

}  // namespace palvenor
