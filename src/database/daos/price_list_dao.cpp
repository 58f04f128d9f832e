#include "database/daos/price_list_dao.h"

#include "database/daos/dao_tasks.h"

namespace palvenor {

using namespace db;

namespace {
// Ids bound per statement; well under SQLite's limit on bound parameters.
constexpr qsizetype kIdsPerQuery = 500;
// Up to this many ids (a scan, a cart, a search's hits) the prices are read at once on the caller's
// thread: one statement of them takes well under a millisecond, less than a hop to the worker and back.
constexpr qsizetype kIdsReadAtOnce = kIdsPerQuery;
}  // namespace

QCoro::Task<QHash<QString, ListPrice>> PriceListDao::activePrices(QString orgId, QString kind, QSet<QString> itemIds) {
    return activePrices(std::move(orgId), std::move(kind), QStringList(itemIds.begin(), itemIds.end()));
}

QCoro::Task<QHash<QString, ListPrice>> PriceListDao::activePrices(QString orgId, QString kind, QStringList itemIds) {
    if (itemIds.isEmpty()) return dao_tasks::ready(QHash<QString, ListPrice>{});
    // The till prices every scan through here: the committed state, so a pull's long write never
    // holds a sale up. A scan's or a search's ids are read at once; a whole shop's are hashed, and let
    // go, on the worker: on the caller's thread that takes frames.
    const bool few = itemIds.size() <= kIdsReadAtOnce;
    auto read = [orgId, kind, itemIds = std::move(itemIds)](Db& db) mutable {
        itemIds.removeDuplicates();
        QHash<QString, ListPrice> out;
        out.reserve(itemIds.size());
        for (qsizetype i = 0; i < itemIds.size(); i += kIdsPerQuery) {
            // Only the three columns a price needs: a whole row is four texts and a date-time more
            // per id, which cost a priced search more than the read itself.
            const Query q{.where = {eq("org_id", orgId), eq("kind", kind), eq("active", true),
                                    in("item_id", itemIds.mid(i, kIdsPerQuery))}};
            QList<SqlValue> args;
            const QString sql =
                QString::fromUtf8("SELECT \"item_id\", \"net_price_cents\", \"unit_price_cents\" FROM \"price_list_items\"") +
                q.clauses(args, false);
            for (const SqlRow& r : db.query(sql, args)) {
                out.insert(fromSql<QString>(r.at(0)), {fromSql<qint64>(r.at(1)), fromSql<qint64>(r.at(2))});
            }
        }
        itemIds = {};
        return out;
    };
    if (few) return m_db.committed().lookup(std::move(read));
    return m_db.committed().read(std::move(read));
}

QCoro::Task<std::optional<QString>> PriceListDao::currentListId(QString orgId) {
    return m_db.read([orgId](Db& db) -> std::optional<QString> {
        const auto rows = db.query(
            QString::fromUtf8("SELECT \"price_list_id\" FROM \"price_list_items\" WHERE \"org_id\" = ? LIMIT 1"), {orgId});
        if (rows.isEmpty()) return std::nullopt;
        return rows.front().text(u"price_list_id");
    });
}

QCoro::Task<void> PriceListDao::clear(QString orgId) {
    return m_db.run([orgId](Db& db) { db.remove(priceListItemsTable(), {eq("org_id", orgId)}); });
}

QCoro::Task<void> PriceListDao::upsertAll(QList<PriceListItemsCompanion> rows) {
    if (rows.isEmpty()) return dao_tasks::done();
    return m_db.upsertAll(priceListItemsTable(), std::move(rows));
}

QCoro::Task<void> PriceListDao::replaceAll(QString orgId, QList<PriceListItemsCompanion> rows) {
    return m_db.transaction([orgId, rows](Db& db) {
        db.remove(priceListItemsTable(), {eq("org_id", orgId)});
        db.upsertAll(priceListItemsTable(), rows);
    });
}

}  // namespace palvenor
