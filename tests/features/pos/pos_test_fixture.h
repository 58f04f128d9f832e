#pragma once

#include "../settings_test_fixture.h"
#include "database/daos/local_sales_dao.h"
#include "database/daos/price_list_dao.h"
#include "database/daos/products_dao.h"
#include "database/daos/promotions_dao.h"
#include "database/daos/services_dao.h"
#include "features/pos/presentation/providers/pos_notifier.h"
#include "features/promotions/data/promotion_repository.h"

#include <QDateTime>

#include <stdexcept>

namespace palvenor::test {

// Promotions handed to the cart as given (or a failing read), instead of the pulled tables.
class PosScriptedPromotions : public PromotionRepository {
public:
    using PromotionRepository::PromotionRepository;
    QCoro::Task<QList<pricing::PromotionEntity>> activeFor(QString, QDateTime) override {
        ++reads;
        if (fail) throw std::runtime_error("tabla de promociones ilegible");
        co_return QList<pricing::PromotionEntity>(promotions);  // a copy: co_return would move the member
    }
    QList<pricing::PromotionEntity> promotions;
    bool fail = false;
    int reads = 0;
};

// The settings fixture with an organisation signed in, the cart's promotions scripted, and
// helpers that write catalogue rows and read the sale rows back from the real file.
class PosFixture : public SettingsFixture {
public:
    static constexpr const char* kPosOrg = "org-1";
    static constexpr const char* kPosDevice = "dev-1";
    static constexpr const char* kPosStore = "store-1";

    PosFixture() {
        c.overrideWithValue(promotionRepositoryProvider, std::static_pointer_cast<PromotionRepository>(promotions));
        signIn(QString::fromLatin1(kPosOrg));
    }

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
        bool seen = false;
        QObject guard;
        QObject::connect(&db(), &AppDatabase::tablesChanged, &guard,
                         [&seen](const QSet<QString>& tables) { seen = seen || tables.contains("promotions"); });
        run(db().execute("UPDATE promotions SET name = name WHERE 0", {}, {"promotions"}));
        waitUntil([&seen] { return seen; });
    }

    QList<LocalSale> saleRows() { return run(db().select(localSalesTable(), {})); }
    QList<LocalSale> activeSaleRows() {
        return run(db().select(localSalesTable(), {.where = {db::eq("status", LocalSalesDao::kActive)}}));
    }
    QList<LocalSaleItem> lineRows(const QString& saleId) { return run(db().dao<LocalSalesDao>().getItemsForSale(saleId)); }
    QList<LocalSaleItem> allLineRows() { return run(db().select(localSaleItemsTable(), {})); }
    LocalSale saleRow(const QString& saleId) { return *run(db().dao<LocalSalesDao>().getById(saleId)); }
    QList<LocalSalePromotion> promotionRows(const QString& saleId) {
        return run(db().dao<PromotionsDao>().forSale(saleId));
    }
    QList<LocalSalePromotionItem> promotionLineRows(const QString& saleId) {
        QStringList ids;
        for (const auto& p : promotionRows(saleId)) ids.append(p.id);
        return run(db().dao<PromotionsDao>().linesFor(ids));
    }

    std::shared_ptr<PosScriptedPromotions> promotions = std::make_shared<PosScriptedPromotions>(c);
};

// A percentage off every line, optionally only for customers holding a tag.
inline pricing::PromotionEntity posPercentOff(const QString& id, double pct, const QString& customerTag = {}) {
    pricing::PromotionEntity p;
    p.id = id;
    p.name = "Promo " + id;
    p.reward.type = pricing::PromotionRewardType::percentage;
    p.reward.pct = pct;
    pricing::PromotionTarget all;
    all.matchType = pricing::PromotionMatchType::all;
    all.groupNo = 1;
    p.targets = {all};
    if (!customerTag.isEmpty()) {
        pricing::PromotionRule rule;
        rule.ruleType = pricing::PromotionRuleType::customerTag;
        rule.tags = {customerTag};
        p.rules = {rule};
    }
    return p;
}

}  // namespace palvenor::test
