/*
 * Stores brands with a folded copy of their name and looks them up by it. upsertAll passes each
 * companion through withSearchName, which derives search_name with foldSearch; existsActiveByName
 * folds its input the same way, so both sides of the SQL comparison have the same form. The static
 * methods take the worker's Db directly, and the coroutine namesByIds wraps its static twin in a
 * read block.
 */
#include "database/daos/brands_dao.h"

#include "database/daos/dao_tasks.h"
#include "core/utils/search_text.h"
#include "database/like_search.h"

namespace palvenor {

using namespace db;

namespace {
// Ids bound per statement; well under SQLite's limit on bound parameters.
constexpr qsizetype kIdsPerQuery = 500;
}  // namespace

QHash<QString, QString> BrandsDao::namesByIds(Db& db, const QSet<QString>& ids) {
    QHash<QString, QString> out;
    if (ids.isEmpty()) return out;
    const QStringList all(ids.begin(), ids.end());
    // Steps through the ids 500 at a time: 1,200 ids give chunks of 500, 500 and 200, since mid()
    // stops at the end of the list. The ids come from a set, so none is asked for twice.
    for (qsizetype i = 0; i < all.size(); i += kIdsPerQuery) {
        const Cond ofChunk = in("id", all.mid(i, kIdsPerQuery));
        const QString sql = QString::fromUtf8("SELECT \"id\", \"name\" FROM \"brands\" WHERE ") + ofChunk.sql;
        for (const auto& r : db.query(sql, ofChunk.args)) {
            out.insert(r.text(u"id"), r.text(u"name"));
        }
    }
    return out;
}

QHash<QString, QString> BrandsDao::allNames(Db& db) {
    QHash<QString, QString> out;
    for (const auto& r : db.query(QString::fromUtf8("SELECT \"id\", \"name\" FROM \"brands\""))) {
        out.insert(r.text(u"id"), r.text(u"name"));
    }
    return out;
}

QCoro::Task<QHash<QString, QString>> BrandsDao::namesByIds(QSet<QString> ids) {
    if (ids.isEmpty()) return dao_tasks::ready(QHash<QString, QString>{});
    return m_db.read([ids](Db& db) { return namesByIds(db, ids); });
}

BrandsCompanion BrandsDao::withSearchName(const BrandsCompanion& row) {
    if (!row.name.hasValue()) {
        // An absent name goes into the first list of the error, a name that is present without a
        // value into the second.
        throw InvalidDataError(brandsTable().name(), row.name.present() ? QStringList{} : QStringList{"name"},
                               row.name.present() ? QStringList{"name"} : QStringList{});
    }
    BrandsCompanion copy = row;
    copy.searchName = foldSearch(row.name.value());
    return copy;
}

QCoro::Task<void> BrandsDao::upsertAll(QList<BrandsCompanion> rows) {
    if (rows.isEmpty()) return dao_tasks::done();
    return m_db.run([rows](Db& db) {
        QList<BrandsCompanion> prepared;
        prepared.reserve(rows.size());
        // Every name is checked before the batch starts, so a bad row writes nothing.
        for (const auto& r : rows) prepared.append(withSearchName(r));
        db.upsertAll(brandsTable(), prepared);
    });
}

QCoro::Task<QList<Brand>> BrandsDao::search(QString orgId, QString query) {
    std::vector<Cond> where{eq("org_id", orgId), eq("active", true)};
    for (auto& c : db::containsEveryWord("search_name", searchWords(query))) {
        where.push_back(std::move(c));
    }
    return m_db.committed().select(brandsTable(), Query{.where = std::move(where), .orderBy = {asc("search_name")}});
}

QCoro::Task<bool> BrandsDao::existsActiveByName(QString orgId, QString name) {
    // Trimming comes first, so a name of spaces alone folds to nothing and gives false without a
    // query.
    const QString folded = foldSearch(name.trimmed());
    if (folded.isEmpty()) return dao_tasks::ready(false);
    return m_db.read([orgId, folded](Db& db) {
        return !db.query(QString::fromUtf8("SELECT 1 FROM \"brands\" WHERE \"org_id\" = ? AND \"active\" = 1 "
                                        "AND \"search_name\" = ? LIMIT 1"),
                         {orgId, folded})
                    .isEmpty();
    });
}

QCoro::Task<qint64> BrandsDao::countByOrg(QString orgId) {
    return m_db.read([orgId](Db& db) {
        const auto rows = db.query(QString::fromUtf8("SELECT COUNT(\"id\") AS n FROM \"brands\" WHERE \"org_id\" = ?"), {orgId});
        return rows.isEmpty() || rows.front().isNull(u"n") ? qint64(0) : rows.front().integer(u"n");
    });
}

}  // namespace palvenor
