#include "features/sync/catalogue_syncables.h"

#include "database/app_database.h"
#include "database/database_provider.h"
#include "database/daos/brands_dao.h"
#include "database/daos/customers_dao.h"
#include "database/daos/products_dao.h"
#include "database/daos/services_dao.h"
#include "features/brands/data/brand_grpc_datasource.h"
#include "features/brands/data/brand_repository_impl.h"
#include "features/catalog/data/product_grpc_datasource.h"
#include "features/catalog/data/product_repository_impl.h"
#include "features/catalog/data/product_wire.h"
#include "features/catalog/domain/product_exceptions.h"
#include "core/grpc/api_key_interceptor.h"
#include "core/grpc/clients/product_client.h"
#include "core/grpc/grpc_error.h"
#include "core/grpc/grpc_providers.h"

#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>
#include "features/catalog/domain/catalog_errors.h"
#include "features/customers/data/customer_grpc_datasource.h"
#include "features/services/data/service_grpc_datasource.h"
#include "features/services/data/service_repository_impl.h"

namespace palvenor {

std::optional<QDateTime> resumePoint(const QList<std::optional<QDateTime>>& times) {
    std::optional<QDateTime> top;
    for (const auto& t : times) {
        if (t && t->isValid() && (!top || *t > *top)) top = t;
    }
    std::optional<QDateTime> below;
    for (const auto& t : times) {
        if (t && t->isValid() && *t < *top && (!below || *t > *below)) below = t;
    }
    return below;
}

namespace {

QDateTime stamp(const std::optional<QDateTime>& t) {
    return t && t->isValid() ? *t : QDateTime::currentDateTime();
}

const QString kSwitched = QStringLiteral("Sincronización interrumpida: cambió la organización.");

// One entity's pieces for the common incremental pull.
template <class Item>
struct PullParts {
    QString entity;
    QString watermarkPrefix;
    QString fallbackError;
    std::function<QCoro::Task<qint64>(Container&, QString)> countByOrg;
    std::function<QCoro::Task<SyncBatch<Item>>(Container&, QString)> fetch;
    std::function<QCoro::Task<void>(Container&, QString, QList<Item>)> store;
    std::function<std::optional<QDateTime>(const Item&)> updatedAt;
};

// Asks from the watermark; while the server says it holds more than it sent, asks again from the
// newest time that cannot leave unread items behind. The watermark never passes what was stored.
template <class Item>
QCoro::Task<SyncOutcome> commonPull(Container* c, PullParts<Item> parts, QString orgId) {
    const WatermarkStore watermarks(parts.watermarkPrefix);
    const AliveToken alive = aliveToken(*c);
    std::optional<QString> watermark = watermarks.read(*c, orgId);
    auto counting = parts.countByOrg(*c, orgId);
    const qint64 stored = co_await counting;
    ensureAlive(alive);
    if (stored == 0) {
        // Nothing of this organisation here (a wipe, a first sign-in): ask for everything.
        if (c->read(activeOrgProvider)() != orgId) co_return SyncOutcome{0, kSwitched};
        watermarks.write(*c, orgId, QString());
        watermark.reset();
    }
    int received = 0;
    try {
        QString from = watermark.value_or(QString());
        // A bound on rounds keeps a server that never shrinks its answer from looping us forever.
        for (int round = 0; round < 1000; ++round) {
            auto fetching = parts.fetch(*c, from);
            SyncBatch<Item> batch = co_await fetching;
            ensureAlive(alive);
            if (batch.items.isEmpty()) break;
            received += int(batch.items.size());
            QList<std::optional<QDateTime>> times;
            times.reserve(batch.items.size());
            for (const Item& item : batch.items) times.append(parts.updatedAt(item));
            const bool more = batch.total && *batch.total > batch.items.size();
            ensureActiveOrg(*c, orgId);
            auto storing = parts.store(*c, orgId, std::move(batch.items));
            co_await storing;
            ensureAlive(alive);
            ensureActiveOrg(*c, orgId);
            std::optional<QDateTime> next;
            if (more) {
                next = resumePoint(times);
            } else {
                for (const auto& t : times) {
                    if (t && t->isValid() && (!next || *t > *next)) next = t;
                }
            }
            if (next) {
                from = watermarkText(*next);
                watermarks.write(*c, orgId, from);
            }
            // Done, or a partial answer all at one time: asking again would return the same items.
            if (!more || !next) break;
        }
    } catch (const ContainerGone&) {
        throw;
    } catch (const CatalogFeatureException& e) {
        co_return SyncOutcome{0, e.message()};
    } catch (const OrgSwitchedError&) {
        co_return SyncOutcome{0, kSwitched};
    } catch (...) {
        co_return SyncOutcome{0, parts.fallbackError};
    }
    co_return SyncOutcome{received, std::nullopt};
}

template <class Item>
class CommonSyncable : public Syncable {
public:
    CommonSyncable(Container& c, PullParts<Item> parts) : m_c(&c), m_parts(std::move(parts)) {}
    QString entity() const override { return m_parts.entity; }
    QCoro::Task<SyncOutcome> pull(QString orgId) override { return commonPull<Item>(m_c, m_parts, orgId); }

private:
    Container* m_c;
    PullParts<Item> m_parts;
};

// ---- brands -----------------------------------------------------------------------------------

QCoro::Task<qint64> countBrands(Container& c, QString orgId) {
    return c.read(appDatabaseProvider).dao<BrandsDao>().countByOrg(std::move(orgId));
}
QCoro::Task<SyncBatch<BrandEntity>> fetchBrands(Container& c, QString from) {
    auto call = c.read(brandGrpcDatasourceProvider).getBrandsSync(from);
    QList<BrandEntity> items = co_await call;
    co_return SyncBatch<BrandEntity>{std::move(items), std::nullopt};
}
QCoro::Task<void> storeBrands(Container& c, QString, QList<BrandEntity> items) {
    QList<BrandsCompanion> rows;
    rows.reserve(items.size());
    for (const BrandEntity& b : items) rows.append(BrandRepositoryImpl::toCompanion(b));
    return c.read(appDatabaseProvider).dao<BrandsDao>().upsertAll(std::move(rows));
}

// ---- products ---------------------------------------------------------------------------------

QCoro::Task<qint64> countProducts(Container& c, QString orgId) {
    return c.read(appDatabaseProvider).dao<ProductsDao>().countByOrg(std::move(orgId));
}
// The products pull's call, with the reply left encoded: a large catalogue is decoded and
// converted on a worker thread, not the UI's.
class RawProductSyncClient : public api::ProductServiceClient {
public:
    using api::ProductServiceClient::ProductServiceClient;
    QCoro::Task<QByteArray> getProductsSyncBytes(const ::product::GetProductsSyncRequest& request) {
        return unaryBytes("/product.ProductService/GetProductsSync", encode(request), {});
    }
};

QCoro::Task<SyncBatch<ProductEntity>> fetchProducts(Container& c, QString from) {
    ::product::GetProductsSyncRequest request;
    request.set_lastupdatedat(from.toStdString());
    RawProductSyncClient client(c.read(api::grpcChannelProvider), api::ApiKeyInterceptor::create(c));
    auto bytes = std::make_shared<QByteArray>();
    try {
        auto call = client.getProductsSyncBytes(request);
        *bytes = co_await call;
    } catch (const api::GrpcError& e) {
        throwProductError(e);
    }
    auto reply = std::make_shared<::product::ListProductsResponse>();
    QFuture<bool> decoding = QtConcurrent::run(
        [bytes, reply] { return reply->ParseFromArray(bytes->constData(), int(bytes->size())); });
    if (!co_await decoding) throwProductError(api::GrpcError(15, QStringLiteral("respuesta ilegible")));
    QFuture<QList<ProductEntity>> converting = QtConcurrent::run([reply] {
        QList<ProductEntity> out;
        out.reserve(reply->products_size());
        for (const auto& item : reply->products()) out.append(productFromWire(item));
        return out;
    });
    QList<ProductEntity> items = co_await converting;
    const int total = reply->has_total() ? reply->total() : -1;
    // Freeing a large message takes long enough to be felt: the worker does it.
    QFuture<void> releasing = QtConcurrent::run([held = std::move(reply), raw = std::move(bytes)]() mutable {
        held.reset();
        raw.reset();
    });
    co_await releasing;
    co_return SyncBatch<ProductEntity>{std::move(items), total >= 0 ? std::optional<int>(total) : std::nullopt};
}

QCoro::Task<void> storeProducts(Container& c, QString, QList<ProductEntity> items) {
    ProductsDao& dao = c.read(appDatabaseProvider).dao<ProductsDao>();
    const AliveToken alive = aliveToken(c);
    auto products = std::make_shared<QList<ProductEntity>>(std::move(items));
    // A product that arrives as no pack loses the components it had as one; only those that have
    // component rows need a write.
    QStringList notPacks;
    for (const ProductEntity& p : *products) {
        if (!p.isPack) notPacks.append(p.id);
    }
    auto components = dao.packItemsForAll(notPacks);
    QSet<QString> formerPacks;
    for (const ProductPackItem& row : co_await components) formerPacks.insert(row.packProductId);
    ensureAlive(alive);
    // Both stamps are the server's update time, so a pulled row says when the server changed it.
    QFuture<QList<ProductsCompanion>> building = QtConcurrent::run([products] {
        QList<ProductsCompanion> rows;
        rows.reserve(products->size());
        for (const ProductEntity& p : *products) rows.append(ProductRepositoryImpl::toCompanion(p, stamp(p.updatedAt)));
        return rows;
    });
    QList<ProductsCompanion> rows = co_await building;
    ensureAlive(alive);
    auto upsert = dao.upsertAll(std::move(rows));
    co_await upsert;
    for (const ProductEntity& p : *products) {
        ensureAlive(alive);
        if (!p.isPack && !formerPacks.contains(p.id)) continue;
        QList<ProductPackItemsCompanion> packRows;
        if (p.isPack) {
            for (const PackComponentEntity& x : p.packItems) {
                packRows.append({.packProductId = p.id, .componentProductId = x.productId, .quantity = x.quantity});
            }
        }
        auto replace = dao.replacePackItems(p.id, std::move(packRows));
        co_await replace;
    }
    QFuture<void> releasing = QtConcurrent::run([held = std::move(products)]() mutable { held.reset(); });
    co_await releasing;
}

// ---- services ---------------------------------------------------------------------------------

QCoro::Task<qint64> countServices(Container& c, QString orgId) {
    return c.read(appDatabaseProvider).dao<ServicesDao>().countByOrg(std::move(orgId));
}
QCoro::Task<SyncBatch<ServiceEntity>> fetchServices(Container& c, QString from) {
    auto call = c.read(serviceGrpcDatasourceProvider).listServicesSync(from);
    ServicePage page = co_await call;
    co_return SyncBatch<ServiceEntity>{std::move(page.services), page.total};
}
QCoro::Task<void> storeServices(Container& c, QString, QList<ServiceEntity> items) {
    QList<ServicesCompanion> rows;
    rows.reserve(items.size());
    for (const ServiceEntity& s : items) rows.append(ServiceRepositoryImpl::toCompanion(s, stamp(s.updatedAt)));
    return c.read(appDatabaseProvider).dao<ServicesDao>().upsertAll(std::move(rows));
}

// ---- customers --------------------------------------------------------------------------------

QCoro::Task<qint64> countCustomers(Container& c, QString orgId) {
    return c.read(appDatabaseProvider).dao<CustomersDao>().countByOrg(std::move(orgId));
}
QCoro::Task<SyncBatch<CustomerEntity>> fetchCustomers(Container& c, QString from) {
    auto call = c.read(customerGrpcDatasourceProvider).getCustomersSync(from);
    QList<CustomerEntity> items = co_await call;
    co_return SyncBatch<CustomerEntity>{std::move(items), std::nullopt};
}
CustomersCompanion customerRow(const CustomerEntity& x) {
    CustomersCompanion r;
    r.id = x.id;
    r.orgId = x.orgId;
    r.clientType = x.clientType;
    r.rut = x.rut;
    r.name = x.name;
    r.giro = x.giro;
    r.phone = x.phone;
    r.email = x.email;
    r.note = x.note;
    r.cityCode = x.cityCode;
    r.commune = x.commune;
    r.streetAddress = x.streetAddress;
    r.reference = x.reference;
    r.facebook = x.facebook;
    r.twitter = x.twitter;
    r.active = x.active;
    r.tags = x.tags.join(QLatin1Char(','));
    r.updatedAt = stamp(x.updatedAt);
    return r;
}
QCoro::Task<void> storeCustomers(Container& c, QString, QList<CustomerEntity> items) {
    QList<CustomersCompanion> rows;
    rows.reserve(items.size());
    for (const CustomerEntity& x : items) rows.append(customerRow(x));
    return c.read(appDatabaseProvider).dao<CustomersDao>().upsertAll(std::move(rows));
}

}  // namespace

SyncablePtr makeBrandsSyncable(Container& c) {
    return std::make_shared<CommonSyncable<BrandEntity>>(
        c, PullParts<BrandEntity>{QStringLiteral("brands"), QStringLiteral("brands_last_update_at_"),
                                  QStringLiteral("Error inesperado al sincronizar las marcas."), countBrands,
                                  fetchBrands, storeBrands, [](const BrandEntity& b) { return b.updatedAt; }});
}

SyncablePtr makeProductsSyncable(Container& c) {
    return std::make_shared<CommonSyncable<ProductEntity>>(
        c, PullParts<ProductEntity>{QStringLiteral("products"), QStringLiteral("products_last_update_at_"),
                                    QStringLiteral("Error inesperado al sincronizar el catálogo."), countProducts,
                                    fetchProducts, storeProducts,
                                    [](const ProductEntity& p) { return p.updatedAt; }});
}

SyncablePtr makeServicesSyncable(Container& c) {
    return std::make_shared<CommonSyncable<ServiceEntity>>(
        c, PullParts<ServiceEntity>{QStringLiteral("services"), QStringLiteral("services_last_update_at_"),
                                    QStringLiteral("Error inesperado al sincronizar el catálogo de servicios."),
                                    countServices, fetchServices, storeServices,
                                    [](const ServiceEntity& s) { return s.updatedAt; }});
}

SyncablePtr makeCustomersSyncable(Container& c) {
    return std::make_shared<CommonSyncable<CustomerEntity>>(
        c, PullParts<CustomerEntity>{QStringLiteral("customers"), QStringLiteral("customers_last_update_at_"),
                                     QStringLiteral("Error inesperado al sincronizar los clientes."),
                                     countCustomers, fetchCustomers, storeCustomers,
                                     [](const CustomerEntity& x) { return x.updatedAt; }});
}

}  // namespace palvenor
