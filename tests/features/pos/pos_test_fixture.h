/*
 * Gives the till's tests a signed-in container with scripted promotions, builders for catalogue
 * data and readers for the sale tables. A test can store product rows through the DAO, drive the
 * till through the container, then read back sales, lines and applied promotions from the same
 * database. The helpers that touch the database pass their task to run() and hand back its result,
 * so a test reads as plain sequential code. The entity builders only fill objects in memory.
 */
#pragma once

#include "../settings_test_fixture.h"
#include "database/daos/local_sales_dao.h"
#include "database/daos/price_list_dao.h"
#include "database/daos/products_dao.h"
#include "database/daos/promotions_dao.h"
#include "database/daos/services_dao.h"
#include "features/pos/presentation/providers/pos_notifier.h"
#include "pos_scripted_promotions.h"

#include <QDateTime>

#include <stdexcept>

namespace palvenor::test {

// The settings fixture with an organisation signed in, the cart's promotions scripted, and
// helpers that write catalogue rows and read the sale rows back from the real file.
class PosFixture : public SettingsFixture {
public:
    static constexpr const char* kPosOrg = "org-1";
    static constexpr const char* kPosDevice = "dev-1";
    static constexpr const char* kPosStore = "store-1";

    // The override is installed before signIn, so anything the sign-in causes to be built finds
    // the scripted repository. The promotions member is already constructed when this body runs.
    PosFixture() {
        c.overrideWithValue(promotionRepositoryProvider, std::static_pointer_cast<PromotionRepository>(promotions));
        signIn(QString::fromLatin1(kPosOrg));
    }

    // One clock reading serves both stamps, so createdAt equals updatedAt. The price is in cents:
    // 199000 is 1,990 pesos.
    static ProductsCompanion posProductRow(const QString& id, qint64 priceCents, const QString& org = kPosOrg) {
        const QDateTime now = QDateTime::currentDateTime();
        return ProductsCompanion{.id = id,
                                 .orgId = org,
                                 .sku = "SKU-" + id,
                                 .name = "Producto " + id,
                                 .unitPriceCents = priceCents,
                                 .taxRatePct = 19.0,
                                 .active = true,
                                 .createdAt = now,
                                 .updatedAt = now};
    }
    void writeProducts(QList<ProductsCompanion> rows) { run(db().dao<ProductsDao>().upsertAll(std::move(rows))); }

    // For the same id and price, the id, SKU, name, price and tax rate equal those of
    // posProductRow under the default organisation, so a stored row and a cart product can stand
    // for the same item.
    static ProductEntity posProduct(const QString& id, qint64 priceCents) {
        ProductEntity p;
        p.id = id;
        p.orgId = kPosOrg;
        p.sku = "SKU-" + id;
        p.name = "Producto " + id;
        p.unitPriceCents = priceCents;
        p.taxRatePct = 19.0;
        return p;
    }
    static ProductEntity posWeighedProduct(const QString& id, qint64 priceCents) {
        ProductEntity p = posProduct(id, priceCents);
        p.saleType = "weight";
        p.priceUnit = "kg";
        p.stockUnit = "g";
        p.saleUnit = "g";
        return p;
    }
    static ServiceEntity posService(const QString& id, qint64 priceCents, bool hourly = false) {
        ServiceEntity s;
        s.id = id;
        s.orgId = kPosOrg;
        s.name = "Servicio " + id;
        s.unitPriceCents = priceCents;
        s.taxRatePct = 19.0;
        s.pricingMode = hourly ? "hourly" : "fixed";
        return s;
    }

    // A write to the promotion tables, as a pull makes, once its change has reached the UI thread.
    void touchPromotionTables() {
        // Declared before guard on purpose: locals are destroyed in reverse order, so the
        // connection ends with guard while the flag the lambda writes to still exists.
        bool seen = false;
        QObject guard;
        QObject::connect(&db(), &AppDatabase::tablesChanged, &guard,
                         [&seen](const QSet<QString>& tables) { seen = seen || tables.contains("promotions"); });
        // WHERE 0 matches no row, so the data stays as it is; the table name in the last argument
        // is what the listeners get to see.
        run(db().execute("UPDATE promotions SET name = name WHERE 0", {}, {"promotions"}));
        waitUntil([&seen] { return seen; });
    }

    QList<LocalSale> saleRows() { return run(db().select(localSalesTable(), {})); }
    QList<LocalSale> activeSaleRows() {
        return run(db().select(localSalesTable(), {.where = {db::eq("status", LocalSalesDao::kActive)}}));
    }
    QList<LocalSaleItem> lineRows(const QString& saleId) { return run(db().dao<LocalSalesDao>().getItemsForSale(saleId)); }
    QList<LocalSaleItem> allLineRows() { return run(db().select(localSaleItemsTable(), {})); }
    // The sale must exist, because the result of getById is dereferenced directly.
    LocalSale saleRow(const QString& saleId) { return *run(db().dao<LocalSalesDao>().getById(saleId)); }
    QList<LocalSalePromotion> promotionRows(const QString& saleId) {
        return run(db().dao<PromotionsDao>().forSale(saleId));
    }
    // Takes two steps because the lines are looked up by the ids of the promotion rows, not by the
    // sale's id.
    QList<LocalSalePromotionItem> promotionLineRows(const QString& saleId) {
        QStringList ids;
        for (const auto& p : promotionRows(saleId)) ids.append(p.id);
        return run(db().dao<PromotionsDao>().linesFor(ids));
    }

    // Kept under its concrete type so that tests can script it, while the container sees the same
    // object as a PromotionRepository.
    std::shared_ptr<PosScriptedPromotions> promotions = std::make_shared<PosScriptedPromotions>(c);
};


}  // namespace palvenor::test
