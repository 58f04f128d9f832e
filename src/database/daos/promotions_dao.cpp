/*
 * Stores promotions with their rules and targets, and separately the promotions applied to sales
 * with their lines, then reads both back. Where a method has two overloads, the one taking a Db
 * does the work and the task-returning one opens a transaction on m_db and calls it. Replacing
 * means deleting the old rows and inserting the given ones, with no merging. Child rows come back
 * by rowid, so a reader sees them in the order of the list that was inserted.
 */
#include "database/daos/promotions_dao.h"

#include "database/daos/dao_tasks.h"

#include <QHash>

namespace palvenor {

using namespace db;

namespace {
// Insertion order of the child tables (the order of the lists that wrote them).
Order storedOrder() { return rawOrder(QStringLiteral("\"rowid\" ASC")); }

// A task that is already complete (no statement is issued).

Query linesOf(const QStringList& salePromotionIds) {
    // Rows come by rowid across all the ids together, so they are neither grouped by promotion nor
    // in the order of the id list.
    return {.where = {in("sale_promotion_id", salePromotionIds)}, .orderBy = {storedOrder()}};
}
}  // namespace

// Runs three selects in one block and joins them in memory by promotion id.
QCoro::Task<QList<PromotionRow>> PromotionsDao::activeFor(QString orgId, QString today) {
    return m_db.read([orgId, today](Db& db) {
        // Both validity bounds are inclusive: a promotion whose valid_to equals today is still
        // returned, and so is one whose valid_from equals today.
        const QList<Promotion> promos = db.select(
            promotionsTable(),
            {.where = {eq("org_id", orgId), eq("active", true), anyOf({eq("valid_from", QString()), le("valid_from", today)}),
                       anyOf({eq("valid_to", QString()), ge("valid_to", today)})},
             .orderBy = {desc("priority"), asc("created_at")}});
        QList<PromotionRow> out;
        // Without promotions there are no ids to look children up by, so both child selects are
        // skipped.
        if (promos.isEmpty()) return out;

        QStringList ids;
        for (const auto& p : promos) ids.append(p.id);
        QHash<QString, QList<PromotionRule>> rules;
        // One select covers the rules of all the promotions. Appending in rowid order keeps each
        // promotion's own order even when rows interleave: r1 of A, r2 of B, r3 of A become A: r1,
        // r3 and B: r2.
        for (auto& r : db.select(promotionRulesTable(), {.where = {in("promotion_id", ids)}, .orderBy = {storedOrder()}})) {
            rules[r.promotionId].append(std::move(r));
        }
        QHash<QString, QList<PromotionTarget>> targets;
        for (auto& t :
             db.select(promotionTargetsTable(), {.where = {in("promotion_id", ids)}, .orderBy = {storedOrder()}})) {
            targets[t.promotionId].append(std::move(t));
        }
        out.reserve(promos.size());
        // Walking promos rather than the hashes keeps the priority order, which a QHash would
        // lose. value() gives an empty list for an id without rows.
        for (const auto& p : promos) out.append(PromotionRow{p, rules.value(p.id), targets.value(p.id)});
        return out;
    });
}

QCoro::Task<void> PromotionsDao::upsertAll(QList<PromotionsCompanion> rows) {
    if (rows.isEmpty()) return dao_tasks::done();
    return m_db.upsertAll(promotionsTable(), std::move(rows));
}

// The rows must already carry promotionId, as they are inserted as given. Empty lists are valid
// and leave the promotion without rules or targets, since the deletes run regardless.
void PromotionsDao::replaceChildren(Db& db, const QString& promotionId, const QList<PromotionRulesCompanion>& rules,
                                    const QList<PromotionTargetsCompanion>& targets) {
    db.transaction([&](Db& d) {
        // The deletes must precede the inserts; the other way round they would remove the new rows
        // as well.
        d.remove(promotionRulesTable(), {eq("promotion_id", promotionId)});
        d.remove(promotionTargetsTable(), {eq("promotion_id", promotionId)});
        d.insertAll(promotionRulesTable(), rules);
        d.insertAll(promotionTargetsTable(), targets);
    });
}

QCoro::Task<void> PromotionsDao::replaceChildren(QString promotionId, QList<PromotionRulesCompanion> rules,
                                                 QList<PromotionTargetsCompanion> targets) {
    // This function is not a coroutine, so its parameters end when it returns the task. The block
    // therefore holds copies instead of references.
    return m_db.transaction([promotionId, rules, targets](Db& db) { PromotionsDao::replaceChildren(db, promotionId, rules, targets); });
}

QCoro::Task<void> PromotionsDao::upsertWithChildren(PromotionsCompanion promotion, QList<PromotionRulesCompanion> rules,
                                                    QList<PromotionTargetsCompanion> targets) {
    return m_db.transaction([promotion, rules, targets](Db& db) {
        db.upsert(promotionsTable(), promotion);
        // The children hang on the id the row was stored under.
        const QString id = promotion.id.hasValue() ? promotion.id.value() : QString();
        PromotionsDao::replaceChildren(db, id, rules, targets);
    });
}

QCoro::Task<qint64> PromotionsDao::countByOrg(QString orgId) {
    return m_db.count(promotionsTable(), {eq("org_id", orgId)});
}

QCoro::Task<void> PromotionsDao::savePromotionsForSale(QList<LocalSalePromotionsCompanion> promotions,
                                                       QList<LocalSalePromotionItemsCompanion> items) {
    // Items passed along with an empty promotion list are not stored either.
    if (promotions.isEmpty()) return dao_tasks::done();
    return m_db.transaction([promotions, items](Db& db) {
        db.insertAll(localSalePromotionsTable(), promotions);
        db.insertAll(localSalePromotionItemsTable(), items);
    });
}

void PromotionsDao::clearForSale(Db& db, const QString& saleId) {
    db.transaction([&](Db& d) {
        // The lines are found through the ids of their applied promotions, so these must be
        // collected before the parent rows are deleted.
        QStringList ids;
        for (const auto& p : d.select(localSalePromotionsTable(), {.where = {eq("sale_id", saleId)}})) ids.append(p.id);
        // Leaves only the block: a sale without applied promotions needs no deletes.
        if (ids.isEmpty()) return;
        d.remove(localSalePromotionItemsTable(), {in("sale_promotion_id", ids)});
        d.remove(localSalePromotionsTable(), {eq("sale_id", saleId)});
    });
}

QCoro::Task<void> PromotionsDao::clearForSale(QString saleId) {
    return m_db.transaction([saleId](Db& db) { PromotionsDao::clearForSale(db, saleId); });
}

// The ownership check runs over the whole list before the transaction opens, so one bad row stops
// the replace with the sale's old rows still in place.
void PromotionsDao::replaceForSale(Db& db, const QString& saleId, const QList<LocalSalePromotionsCompanion>& promotions,
                                   const QList<LocalSalePromotionItemsCompanion>& items) {
    // Rows of another sale would outlive the next replace of theirs: refused before anything runs.
    for (const auto& p : promotions) {
        // A row with no sale id set is refused too. For saleId S1, rows of S1 and S2 throw at the
        // second one.
        if (!p.saleId.hasValue() || p.saleId.value() != saleId) {
            throw std::invalid_argument("sale promotion row of another sale");
        }
    }
    db.transaction([&](Db& d) {
        // Clearing inside this transaction ties the removal to the inserts below.
        PromotionsDao::clearForSale(d, saleId);
        // Returning after the clear is what makes an empty list mean "none"; the items are then
        // ignored.
        if (promotions.isEmpty()) return;
        d.insertAll(localSalePromotionsTable(), promotions);
        d.insertAll(localSalePromotionItemsTable(), items);
    });
}

QCoro::Task<void> PromotionsDao::replaceForSale(QString saleId, QList<LocalSalePromotionsCompanion> promotions,
                                                QList<LocalSalePromotionItemsCompanion> items) {
    return m_db.transaction([saleId, promotions, items](Db& db) {
        PromotionsDao::replaceForSale(db, saleId, promotions, items);
    });
}

QCoro::Task<QList<LocalSalePromotion>> PromotionsDao::forSale(QString saleId) {
    // The rowid order settles ties between promotions with the same applied_at.
    return m_db.select(localSalePromotionsTable(),
                       {.where = {eq("sale_id", saleId)}, .orderBy = {asc("applied_at"), storedOrder()}});
}

QCoro::Task<QList<LocalSalePromotionItem>> PromotionsDao::linesFor(QStringList salePromotionIds) {
    if (salePromotionIds.isEmpty()) return dao_tasks::ready(QList<LocalSalePromotionItem>{});
    return m_db.select(localSalePromotionItemsTable(), linesOf(salePromotionIds));
}

}  // namespace palvenor
