/*
 * Declares the repository that serves brands from the local database and creates them through the
 * gRPC data source, together with the providers for it and its use cases. The conversions are
 * static because they need neither the database nor the data source.
 */
#pragma once

#include "core/providers/container.h"
#include "database/tables/brands_table.h"
#include "features/brands/domain/brand_repository.h"

namespace palvenor {

// Forward declarations are enough here, since the class holds just a shared pointer and a
// reference to these types.
class AppDatabase;
class BrandGrpcDatasource;

class BrandRepositoryImpl : public BrandRepository {
public:
    BrandRepositoryImpl(std::shared_ptr<BrandGrpcDatasource> datasource, AppDatabase& db)
        : m_datasource(std::move(datasource)), m_db(db) {}

    QCoro::Task<QList<BrandEntity>> search(QString orgId, QString query) override;
    QCoro::Task<bool> existsByName(QString orgId, QString name) override;
    QCoro::Task<BrandEntity> createBrand(std::optional<QString> imagePath, QString name) override;

    static BrandEntity fromRow(const Brand& row);
    // The local row of a server brand: updated_at its time or now; search_name is the access object's.
    static BrandsCompanion toCompanion(const BrandEntity& brand);

private:
    std::shared_ptr<BrandGrpcDatasource> m_datasource;
    // Not owned: the database must outlive the repository and the tasks it has started.
    AppDatabase& m_db;
};

extern Provider<BrandRepository> brandRepositoryProvider;
extern Provider<SearchBrands> searchBrandsUseCaseProvider;
extern Provider<CreateBrand> createBrandUseCaseProvider;
extern Provider<BrandExists> brandExistsUseCaseProvider;

}  // namespace palvenor
