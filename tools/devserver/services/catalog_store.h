#pragma once

#include "brand.pb.h"
#include "category.pb.h"
#include "city.pb.h"
#include "customer.pb.h"
#include "product.pb.h"
#include "servicecatalog.pb.h"

#include <QString>

#include <cstdint>
#include <mutex>
#include <vector>

namespace palvenor::devserver {

// The demo organisation's catalogue and customers, in wire form, kept in memory: read from
// "seed_catalog.json" next to the main seed and changed by the calls (a restart goes back to it).
// Deleted products, services and customers stay with active = false so the pulls see them go.
struct CatalogStore {
    // Reads the catalogue seed for the organisation; throws std::runtime_error on a bad file.
    static CatalogStore fromSeedFile(const QString& path, const QString& orgId);

    std::mutex mutex;
    QString orgId;
    std::vector<category::CategoryItem> categories;
    std::vector<brand::BrandItem> brands;
    std::vector<product::ProductItem> products;
    std::vector<servicecatalog::ServiceItem> services;
    std::vector<customer::CustomerItem> customers;
    std::vector<city::CityItem> cities;

    category::CategoryItem* findCategory(const std::string& id);
    brand::BrandItem* findBrand(const std::string& id);
    product::ProductItem* findProduct(const std::string& id);
    servicecatalog::ServiceItem* findService(const std::string& id);
    customer::CustomerItem* findCustomer(const std::string& id);

    CatalogStore() = default;
    CatalogStore(CatalogStore&& other) noexcept;
};

// The catalogue seed next to the main seed file.
QString defaultCatalogSeedFile();

// A large catalogue for benchmarks and sync tests: `count` products of the organisation, the same
// for the same seed, spread over the given categories and brands (which may be empty), with
// unique SKUs ("GEN-0000001") and valid, unique EAN-13 barcodes; one product in 25 is sold by
// weight (a scale PLU and no barcode) and one in 500 is a pack of the three products before it
// (the 251st of every 500).
// Every product's update time is `updatedAt`.
std::vector<product::ProductItem> generateProducts(int count, const std::string& orgId, std::uint32_t seed,
                                                   const std::vector<category::CategoryItem>& categories = {},
                                                   const std::vector<brand::BrandItem>& brands = {},
                                                   const std::string& updatedAt = "2026-01-05T12:00:00.000Z");

// The check digit of a 12-digit EAN-13 body.
char ean13CheckDigit(const std::string& body12);

}  // namespace palvenor::devserver
