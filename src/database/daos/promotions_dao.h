#pragma once

#include "database/app_database.h"
#include "database/tables/local_sale_promotion_items_table.h"
#include "database/tables/local_sale_promotions_table.h"
#include "database/tables/promotion_rules_table.h"
#include "database/tables/promotion_targets_table.h"
#include "database/tables/promotions_table.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace palvenor {

// A promotion with its rules and targets (empty lists when it has none).
struct PromotionRow {
    Promotion promotion;
    QList<PromotionRule> rules;
    QList<PromotionTarget> targets;

    bool operator==(const PromotionRow&) const = default;
};

// The pulled promotions with their rules and targets, and the promotions applied to charged sales.
class PromotionsDao {
public:
    explicit PromotionsDao(AppDatabase& db) : m_db(db) {}

    // Active promotions of the organisation valid on `today` ("yyyy-MM-dd", compared as text;
    // empty validity texts are open ends), priority descending then oldest first, each with its
    // children in stored order. Read as one block, so a concurrent replace is seen whole or not at all.
    QCoro::Task<QList<PromotionRow>> activeFor(QString orgId, QString today);
    // Insert-or-update of the promotion rows in one transaction.
    QCoro::Task<void> upsertAll(QList<PromotionsCompanion> rows);
    // Replaces every rule and target of the promotion, in one transaction.
    QCoro::Task<void> replaceChildren(QString promotionId, QList<PromotionRulesCompanion> rules,
                                      QList<PromotionTargetsCompanion> targets);
    // The promotion row and its complete set of children in one transaction: all of it is stored or
    // none of it (a failing child leaves the previous row and children as they were).
    QCoro::Task<void> upsertWithChildren(PromotionsCompanion promotion, QList<PromotionRulesCompanion> rules,
                                         QList<PromotionTargetsCompanion> targets);
    // Rows of the organisation, inactive and expired ones included.
    QCoro::Task<qint64> countByOrg(QString orgId);

    // The promotions applied to a sale and their per-line shares, in one transaction. Nothing is
    // written when the promotion list is empty.
    QCoro::Task<void> savePromotionsForSale(QList<LocalSalePromotionsCompanion> promotions,
                                            QList<LocalSalePromotionItemsCompanion> items);
    // Removes the sale's applied promotions and their lines, in one transaction.
    QCoro::Task<void> clearForSale(QString saleId);
    // What a charge writes: the sale's previous promotions and lines are removed and the given ones
    // stored, all in one transaction, so a failure part-way leaves the previous ones in place. Every
    // promotion row must belong to saleId (std::invalid_argument otherwise, before any write); an
    // empty promotion list only clears.
    QCoro::Task<void> replaceForSale(QString saleId, QList<LocalSalePromotionsCompanion> promotions,
                                     QList<LocalSalePromotionItemsCompanion> items);
    // The sale's applied promotions by applied_at, then in the order they were stored.
    QCoro::Task<QList<LocalSalePromotion>> forSale(QString saleId);
    // The lines of the given applied promotions, in stored order.
    QCoro::Task<QList<LocalSalePromotionItem>> linesFor(QStringList salePromotionIds);

    // The steps above on a connection the caller holds, for larger units of work.
    static void replaceChildren(Db& db, const QString& promotionId, const QList<PromotionRulesCompanion>& rules,
                                const QList<PromotionTargetsCompanion>& targets);
    static void clearForSale(Db& db, const QString& saleId);
    static void replaceForSale(Db& db, const QString& saleId, const QList<LocalSalePromotionsCompanion>& promotions,
                               const QList<LocalSalePromotionItemsCompanion>& items);

private:
    AppDatabase& m_db;
};

}  // namespace palvenor
