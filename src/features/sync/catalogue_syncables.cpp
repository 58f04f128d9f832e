#include "features/sync/catalogue_syncables.h"

#include "core/async/future_take.h"
#include "core/async/worker_pool.h"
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
#include "platform/heap_release.h"

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>
#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <limits>
#include <mutex>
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

// What one request brought and stored.
struct PullRound {
    int received = 0;
    bool more = false;  // the server holds more than it sent
    std::optional<QDateTime> newest;
    // The largest update time below the newest: where a partial answer resumes without skipping
    // items that share the newest time.
    std::optional<QDateTime> belowNewest;
};

// One request from the watermark and the write of what it brought. Checks the organisation right
// before it writes; commonPull checks it again after.
using PullRoundFn = std::function<QCoro::Task<PullRound>(Container&, QString orgId, QString from)>;

// One entity's pieces for the common incremental pull.
struct PullParts {
    QString entity;
    QString watermarkPrefix;
    QString fallbackError;
    std::function<QCoro::Task<qint64>(Container&, QString)> countByOrg;
    PullRoundFn round;
};

template <class Item>
QCoro::Task<PullRound> listRoundRun(Container* c, std::function<QCoro::Task<SyncBatch<Item>>(Container&, QString)> fetch,
                                    std::function<QCoro::Task<void>(Container&, QString, QList<Item>)> store,
                                    std::function<std::optional<QDateTime>(const Item&)> updatedAt, QString orgId,
                                    QString from) {
    const LifeToken alive = c->lifeToken();
    auto fetching = fetch(*c, from);
    SyncBatch<Item> batch = co_await fetching;
    alive.ensureAlive();
    PullRound round;
    if (batch.items.isEmpty()) co_return round;
    round.received = int(batch.items.size());
    round.more = batch.total && *batch.total > batch.items.size();
    QList<std::optional<QDateTime>> times;
    times.reserve(batch.items.size());
    for (const Item& item : batch.items) {
        const std::optional<QDateTime> t = updatedAt(item);
        times.append(t);
        if (t && t->isValid() && (!round.newest || *t > *round.newest)) round.newest = t;
    }
    round.belowNewest = resumePoint(times);
    ensureActiveOrg(*c, orgId);
    auto storing = store(*c, orgId, std::move(batch.items));
    co_await storing;
    alive.ensureAlive();
    co_return round;
}

// The round of an entity whose answer is small enough to be handled here: fetch, then store.
template <class Item>
PullRoundFn listRound(std::function<QCoro::Task<SyncBatch<Item>>(Container&, QString)> fetch,
                      std::function<QCoro::Task<void>(Container&, QString, QList<Item>)> store,
                      std::function<std::optional<QDateTime>(const Item&)> updatedAt) {
    return [fetch, store, updatedAt](Container& c, QString orgId, QString from) -> QCoro::Task<PullRound> {
        return listRoundRun<Item>(&c, fetch, store, updatedAt, std::move(orgId), std::move(from));
    };
}

// Asks from the watermark; while the server says it holds more than it sent, asks again from the
// newest time that cannot leave unread items behind. The watermark never passes what was stored.
QCoro::Task<SyncOutcome> commonPull(Container* c, PullParts parts, QString orgId) {
    const WatermarkStore watermarks(parts.watermarkPrefix);
    const LifeToken alive = c->lifeToken();
    std::optional<QString> watermark = watermarks.read(*c, orgId);
    auto counting = parts.countByOrg(*c, orgId);
    const qint64 stored = co_await counting;
    alive.ensureAlive();
    if (stored == 0) {
        // Nothing of this organisation here (a wipe, a first sign-in): ask for everything.
        if (c->read(activeOrgProvider)() != orgId) co_return SyncOutcome{0, kSwitched};
        // A store write reaches the disk before it returns: skipped when nothing would change.
        if (watermark) watermarks.write(*c, orgId, QString());
        watermark.reset();
    }
    int received = 0;
    try {
        QString from = watermark.value_or(QString());
        // A bound on rounds keeps a server that never shrinks its answer from looping us forever.
        for (int round = 0; round < 1000; ++round) {
            auto asking = parts.round(*c, orgId, from);
            const PullRound got = co_await asking;
            alive.ensureAlive();
            if (got.received == 0) break;
            received += got.received;
            ensureActiveOrg(*c, orgId);
            const std::optional<QDateTime> next = got.more ? got.belowNewest : got.newest;
            if (next) {
                from = watermarkText(*next);
                watermarks.write(*c, orgId, from);
            }
            // Done, or a partial answer all at one time: asking again would return the same items.
            if (!got.more || !next) break;
        }
    } catch (const OwnerGoneError&) {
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

class CommonSyncable : public Syncable {
public:
    CommonSyncable(Container& c, PullParts parts) : m_c(&c), m_parts(std::move(parts)) {}
    QString entity() const override { return m_parts.entity; }
    QCoro::Task<SyncOutcome> pull(QString orgId) override { return commonPull(m_c, m_parts, orgId); }

private:
    Container* m_c;
    PullParts m_parts;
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
// converted on worker threads, not the UI's.
class RawProductSyncClient : public api::ProductServiceClient {
public:
    using api::ProductServiceClient::ProductServiceClient;
    QCoro::Task<QByteArray> getProductsSyncBytes(const ::product::GetProductsSyncRequest& request) {
        return unaryBytes("/product.ProductService/GetProductsSync", encode(request), {});
    }
};

// The two largest distinct update times seen so far.
struct ProductPullTimes {
    std::optional<QDateTime> newest;
    std::optional<QDateTime> below;

    void add(const std::optional<QDateTime>& t) {
        if (!t || !t->isValid()) return;
        if (!newest || *t > *newest) {
            if (newest) below = newest;
            newest = t;
        } else if (*t < *newest && (!below || *t > *below)) {
            below = t;
        }
    }
    void add(const ProductPullTimes& other) {
        add(other.newest);
        add(other.below);
    }
};

// One answer of the products pull on its way into the table. The encoded answer is cut into
// pieces of products; worker threads decode and map the pieces in parallel while the database
// worker writes the ones already made, in order, in one transaction. Only the summary comes back
// to the UI thread.
class ProductPullBatch : public ProductBatchSource {
public:
    static constexpr int kPieceSize = 2000;

    explicit ProductPullBatch(QByteArray bytes) : m_bytes(std::move(bytes)) {}

    // Finds each product's bytes and the server's total; false when the answer does not read.
    bool scan() {
        namespace io = google::protobuf::io;
        io::CodedInputStream in(reinterpret_cast<const uint8_t*>(m_bytes.constData()), int(m_bytes.size()));
        in.SetTotalBytesLimit(std::numeric_limits<int>::max());
        using Wire = google::protobuf::internal::WireFormatLite;
        while (const uint32_t tag = in.ReadTag()) {
            const int field = int(Wire::GetTagFieldNumber(tag));
            const auto type = Wire::GetTagWireType(tag);
            if (field == ::product::ListProductsResponse::kProductsFieldNumber && type == Wire::WIRETYPE_LENGTH_DELIMITED) {
                uint32_t length = 0;
                if (!in.ReadVarint32(&length)) return false;
                const int at = in.CurrentPosition();
                if (qint64(at) + length > m_bytes.size() || !in.Skip(int(length))) return false;
                m_ranges.push_back({at, int(length)});
            } else if (field == ::product::ListProductsResponse::kTotalFieldNumber && type == Wire::WIRETYPE_VARINT) {
                uint32_t total = 0;
                if (!in.ReadVarint32(&total)) return false;
                m_total = int(qint32(total));
            } else if (!Wire::SkipField(&in, tag)) {
                return false;
            }
        }
        if (!in.ConsumedEntireMessage() || in.CurrentPosition() != m_bytes.size()) return false;
        m_pieces.resize((m_ranges.size() + kPieceSize - 1) / kPieceSize);
        return true;
    }

    int size() const { return int(m_ranges.size()); }

    // Starts the worker threads that make the pieces. A few are enough to keep ahead of the
    // database writer; more would only take the processor from the UI thread.
    static constexpr int kMakers = 3;
    // Pieces made but not yet taken by the writer, at most (with the ones being made).
    static constexpr size_t kPiecesAhead = 3;
    void startMaking() {
        const int workers =
            std::clamp(std::min(kMakers, workerPool()->maxThreadCount() - 1), 1, int(m_pieces.size()));
        for (int i = 0; i < workers; ++i) {
            workerPool()->start([self = std::static_pointer_cast<ProductPullBatch>(shared())] {
                self->makePieces();
            });
        }
    }
    void setShared(const std::shared_ptr<ProductPullBatch>& self) { m_self = self; }

    // Nothing more will be taken: pieces not started yet are not made.
    void abandon() {
        std::lock_guard lock(m_mutex);
        m_abandoned = true;
        m_ready.notify_all();
    }

    qsizetype expectedRows() const override { return qsizetype(m_ranges.size()); }

    std::optional<ProductBatchPiece> next() override {
        std::unique_lock lock(m_mutex);
        if (m_handed >= m_pieces.size()) return std::nullopt;
        Piece& piece = m_pieces[m_handed];
        m_ready.wait(lock, [&piece] { return piece.done; });
        ++m_handed;
        m_ready.notify_all();  // a maker may start one more piece
        if (piece.error) std::rethrow_exception(piece.error);
        return std::move(piece.made);
    }

    // What the UI thread needs once the batch is stored.
    PullRound summary() const {
        std::lock_guard lock(m_mutex);
        ProductPullTimes all;
        for (const Piece& p : m_pieces) all.add(p.times);
        PullRound round;
        round.received = size();
        round.more = m_total && *m_total > size();
        round.newest = all.newest;
        round.belowNewest = all.below;
        return round;
    }

private:
    struct Piece {
        bool done = false;
        std::optional<ProductBatchPiece> made;
        ProductPullTimes times;
        std::exception_ptr error;
    };

    std::shared_ptr<ProductPullBatch> shared() const { return m_self.lock(); }

    void makePieces() {
        ::product::ProductItem item;  // reused: its buffers serve every product of this worker
        while (true) {
            const size_t index = m_nextToMake.fetch_add(1);
            if (index >= m_pieces.size()) return;
            {
                // Made rows wait for the writer in memory: a catalogue made far ahead of it held
                // every product twice over (the answer and its rows) at the pull's peak.
                std::unique_lock lock(m_mutex);
                m_ready.wait(lock, [&] { return m_abandoned || index < m_handed + kPiecesAhead; });
            }
            ProductBatchPiece made;
            ProductPullTimes times;
            std::exception_ptr error;
            if (m_abandoned) {
                error = std::make_exception_ptr(std::runtime_error("abandoned"));
            } else {
                try {
                    makePiece(index, item, made, times);
                } catch (...) {
                    error = std::current_exception();
                }
            }
            QByteArray answer;  // freed outside the lock
            std::lock_guard lock(m_mutex);
            Piece& piece = m_pieces[index];
            piece.made = std::move(made);
            piece.times = times;
            piece.error = error;
            piece.done = true;
            // Every product read: the answer (tens of MB for a large catalogue) is not needed for
            // the rest of the write, the index rebuild included.
            if (++m_made == m_pieces.size()) answer = std::exchange(m_bytes, QByteArray());
            m_ready.notify_all();
        }
    }

    void makePiece(size_t index, ::product::ProductItem& item, ProductBatchPiece& made, ProductPullTimes& times) {
        const size_t from = index * kPieceSize;
        const size_t to = std::min(m_ranges.size(), from + kPieceSize);
        made.rows.reserve(qsizetype(to - from));
        for (size_t i = from; i < to; ++i) {
            const auto [at, length] = m_ranges[i];
            if (!item.ParseFromArray(m_bytes.constData() + at, length)) {
                throwProductError(api::GrpcError(15, QStringLiteral("respuesta ilegible")));
            }
            const ProductEntity p = productFromWire(item);
            times.add(p.updatedAt);
            // Both stamps are the server's update time, so a pulled row says when the server changed it.
            made.rows.append(ProductRepositoryImpl::toCompanion(p, stamp(p.updatedAt)));
            if (p.isPack) {
                QList<ProductPackItemsCompanion> components;
                components.reserve(p.packItems.size());
                for (const PackComponentEntity& x : p.packItems) {
                    components.append({.packProductId = p.id, .componentProductId = x.productId, .quantity = x.quantity});
                }
                made.packItems.insert(p.id, std::move(components));
            }
        }
    }

    QByteArray m_bytes;  // read by the makers without the lock until the last piece is made
    std::vector<std::pair<int, int>> m_ranges;
    std::optional<int> m_total;
    std::weak_ptr<ProductPullBatch> m_self;
    std::atomic<size_t> m_nextToMake{0};
    std::atomic<bool> m_abandoned{false};
    mutable std::mutex m_mutex;
    std::condition_variable m_ready;
    std::vector<Piece> m_pieces;
    size_t m_handed = 0;
    size_t m_made = 0;
};

constexpr qsizetype kLargePullBatch = 5'000;

// Dropped on a worker: freeing a catalogue's worth of memory takes long enough to be felt. The
// drop may end after the pull that made it, so it gives its memory back on its own: the workers
// that made the rows would otherwise keep tens of MB of their heaps for good.
void releaseProductPullBatch(std::shared_ptr<ProductPullBatch> batch) {
    if (!batch) return;
    workerPool()->start([held = std::move(batch)]() mutable {
        const bool large = held->expectedRows() >= kLargePullBatch;
        held.reset();
        if (large) releaseFreedHeapSoon();
    });
}

QCoro::Task<PullRound> productsRoundRun(Container* c, QString orgId, QString from) {
    const LifeToken alive = c->lifeToken();
    ::product::GetProductsSyncRequest request;
    request.set_lastupdatedat(from.toStdString());
    RawProductSyncClient client(c->read(api::grpcChannelProvider), api::ApiKeyInterceptor::create(*c));
    QByteArray bytes;
    try {
        auto call = client.getProductsSyncBytes(request);
        bytes = co_await call;
    } catch (const api::GrpcError& e) {
        throwProductError(e);
    }
    auto batch = std::make_shared<ProductPullBatch>(std::move(bytes));
    batch->setShared(batch);
    auto scanning = takeWhenDone(runOnWorker([batch] { return batch->scan(); }), Owners{alive});
    const bool readable = co_await scanning;
    if (!readable) {
        releaseProductPullBatch(std::move(batch));
        throwProductError(api::GrpcError(15, QStringLiteral("respuesta ilegible")));
    }
    if (batch->size() == 0) {
        const PullRound nothing = batch->summary();
        releaseProductPullBatch(std::move(batch));
        co_return nothing;
    }
    std::exception_ptr failure;
    try {
        ensureActiveOrg(*c, orgId);
        batch->startMaking();
        auto writing = c->read(appDatabaseProvider).dao<ProductsDao>().upsertBatchWithPacks(batch);
        co_await writing;
    } catch (...) {
        failure = std::current_exception();
    }
    batch->abandon();
    const PullRound round = batch->summary();
    releaseProductPullBatch(std::move(batch));
    if (failure) std::rethrow_exception(failure);
    co_return round;
}

QCoro::Task<PullRound> productsRound(Container& c, QString orgId, QString from) {
    Container* container = &c;
    return productsRoundRun(container, std::move(orgId), std::move(from));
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
    return std::make_shared<CommonSyncable>(
        c, PullParts{QStringLiteral("brands"), QStringLiteral("brands_last_update_at_"),
                     QStringLiteral("Error inesperado al sincronizar las marcas."), countBrands,
                     listRound<BrandEntity>(fetchBrands, storeBrands, [](const BrandEntity& b) { return b.updatedAt; })});
}

SyncablePtr makeProductsSyncable(Container& c) {
    return std::make_shared<CommonSyncable>(
        c, PullParts{QStringLiteral("products"), QStringLiteral("products_last_update_at_"),
                     QStringLiteral("Error inesperado al sincronizar el catálogo."), countProducts, productsRound});
}

SyncablePtr makeServicesSyncable(Container& c) {
    return std::make_shared<CommonSyncable>(
        c, PullParts{QStringLiteral("services"), QStringLiteral("services_last_update_at_"),
                     QStringLiteral("Error inesperado al sincronizar el catálogo de servicios."), countServices,
                     listRound<ServiceEntity>(fetchServices, storeServices,
                                              [](const ServiceEntity& s) { return s.updatedAt; })});
}

SyncablePtr makeCustomersSyncable(Container& c) {
    return std::make_shared<CommonSyncable>(
        c, PullParts{QStringLiteral("customers"), QStringLiteral("customers_last_update_at_"),
                     QStringLiteral("Error inesperado al sincronizar los clientes."), countCustomers,
                     listRound<CustomerEntity>(fetchCustomers, storeCustomers,
                                               [](const CustomerEntity& x) { return x.updatedAt; })});
}

}  // namespace palvenor
