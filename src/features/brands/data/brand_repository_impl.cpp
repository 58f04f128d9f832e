/*
 * Joins the brand service and the local brands table behind BrandRepository. Searches and name
 * checks read the local table alone; creation goes to the server first and then copies the saved
 * brand into the table. fromRow() and toCompanion() translate between rows and entities, and the
 * providers at the end wire the repository into the use cases.
 */
#include "features/brands/data/brand_repository_impl.h"

#include "core/async/lifetime.h"
#include "core/async/tasks.h"
#include "core/diagnostics/app_logger.h"
#include "database/daos/brands_dao.h"
#include "database/database_provider.h"
#include "features/brands/data/brand_grpc_datasource.h"

namespace palvenor {

BrandEntity BrandRepositoryImpl::fromRow(const Brand& row) {
    BrandEntity b;
    b.id = row.id;
    b.orgId = row.orgId;
    b.name = row.name;
    b.imagePath = row.imagePath;
    b.active = row.active;
    // An invalid time in the row becomes an absent one, so callers need to test just the optional.
    if (row.updatedAt.isValid()) b.updatedAt = row.updatedAt;
    return b;
}

BrandsCompanion BrandRepositoryImpl::toCompanion(const BrandEntity& brand) {
    BrandsCompanion c;
    c.id = brand.id;
    c.orgId = brand.orgId;
    c.name = brand.name;
    c.imagePath = brand.imagePath;
    c.active = brand.active;
    // A brand without a server time is stored with the current time, while the entity handed back
    // to the caller still has none.
    c.updatedAt = brand.updatedAt.value_or(QDateTime::currentDateTime());
    return c;
}

QCoro::Task<QList<BrandEntity>> BrandRepositoryImpl::search(QString orgId, QString query) {
    auto call = m_db.dao<BrandsDao>().search(orgId, query);
    const QList<Brand> rows = co_await call;
    QList<BrandEntity> out;
    out.reserve(rows.size());
    for (const Brand& r : rows) out.append(fromRow(r));
    co_return out;
}

QCoro::Task<bool> BrandRepositoryImpl::existsByName(QString orgId, QString name) {
    // Hands on the access object's task directly, without a coroutine of its own.
    return m_db.dao<BrandsDao>().existsActiveByName(std::move(orgId), std::move(name));
}

QCoro::Task<BrandEntity> BrandRepositoryImpl::createBrand(std::optional<QString> imagePath, QString name) {
    auto call = m_datasource->createBrand(std::move(imagePath), std::move(name));
    // A server failure leaves the method here, before the local write.
    BrandEntity saved = co_await call;
    // Created on the server: a failing local copy is logged and repaired by the next brands pull,
    // so the user is not led to create the same brand twice.
    try {
        auto write = m_db.dao<BrandsDao>().upsertAll({toCompanion(saved)});
        co_await write;
    } catch (...) {
        // Runs before the logging: if it rethrows, the exception ends createBrand() instead of
        // being logged as a failed copy.
        rethrowIfOwnerGone();
        // Both values go into a single arg() call, so a percent sign with a digit inside the id is
        // not taken for a placeholder.
        AppLogger::error(QStringLiteral("db"), QStringLiteral("marca %1 creada en el servidor, copia local fallida: %2")
                                                   .arg(saved.id, describeException(std::current_exception())));
    }
    co_return saved;
}

Provider<BrandRepository> brandRepositoryProvider("brandRepositoryProvider", [](Container& c) {
    return std::make_shared<BrandRepositoryImpl>(c.readShared(brandGrpcDatasourceProvider), c.read(appDatabaseProvider));
});
Provider<SearchBrands> searchBrandsUseCaseProvider("searchBrandsUseCaseProvider", [](Container& c) {
    return std::make_shared<SearchBrands>(c.readShared(brandRepositoryProvider));
});
Provider<CreateBrand> createBrandUseCaseProvider("createBrandUseCaseProvider", [](Container& c) {
    return std::make_shared<CreateBrand>(c.readShared(brandRepositoryProvider));
});
// BrandExists is a plain function type, so the lambda holds the shared repository and keeps it
// alive as long as the function exists.
Provider<BrandExists> brandExistsUseCaseProvider("brandExistsUseCaseProvider", [](Container& c) {
    std::shared_ptr<BrandRepository> repository = c.readShared(brandRepositoryProvider);
    return std::make_shared<BrandExists>([repository](QString orgId, QString name) {
        return repository->existsByName(std::move(orgId), std::move(name));
    });
});

}  // namespace palvenor
