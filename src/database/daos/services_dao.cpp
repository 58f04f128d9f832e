/*
 * Finds an organisation's services by words and keeps the folded columns that the search relies
 * on. Upserts pass through withSearch, which derives search_name and search_text; wordSearch later
 * matches the words of a query against them. refreshSearchColumns rebuilds the same columns for
 * stored rows with the same helpers, so both routes must stay in step.
 */
#include "database/daos/services_dao.h"

#include "database/daos/dao_tasks.h"

#include "core/utils/search_text.h"
#include "database/like_search.h"

namespace palvenor {

using namespace db;

namespace {

// Joins the per-word conditions into one. The db:: qualifier picks the shared helper over this
// function of the same name.
Cond containsEveryWord(const QString& col, const QStringList& words) {
    return allOf(db::containsEveryWord(col, words));
}

// A service's search text: its name and, when not empty, its category path, folded.
QString serviceSearchText(const std::optional<QString>& categoryPath, const QString& name) {
    return productSearchText(categoryPath.value_or(QString()), name);
}

// Filters on search_text but ranks on search_name. For the words "pelo corte", a service "Corte de
// pelo" ranks 0, while "Corte" in category "Pelo" matches through its path and ranks 1.
Query wordSearch(const QString& orgId, const QStringList& words) {
    const Cond inName = containsEveryWord("search_name", words);
    Query q{.where = {eq("org_id", orgId), eq("active", true), containsEveryWord("search_text", words)},
            .orderBy = {rawOrder("CASE WHEN " + inName.sql + " THEN 0 ELSE 1 END", inName.args), asc("name")}};
    // The trigram lookup only adds a condition to narrow the rows; when it yields none, the
    // conditions above decide alone.
    if (auto candidates = db::trigramCandidates("services_fts", words)) q.where.push_back(std::move(*candidates));
    return q;
}

// A task that is already complete (no statement is issued).

Query byIds(const QStringList& ids) { return {.where = {in("id", ids)}}; }

Query activeOfOrg(const QString& orgId) {
    return {.where = {eq("org_id", orgId), eq("active", true)}, .orderBy = {asc("name")}};
}

}  // namespace

QCoro::Task<QList<Service>> ServicesDao::search(QString orgId, QString query) {
    const QStringList words = searchWords(query);
    if (words.isEmpty()) return listByOrg(orgId);
    return m_db.committed().select(servicesTable(), wordSearch(orgId, words));
}

QCoro::Task<QList<Service>> ServicesDao::listByOrg(QString orgId) {
    return m_db.select(servicesTable(), activeOfOrg(orgId));
}

QCoro::Task<std::optional<Service>> ServicesDao::findById(QString id) {
    return m_db.selectOptional(servicesTable(), {.where = {eq("id", id)}});
}

QCoro::Task<QList<Service>> ServicesDao::findByIds(QStringList ids) {
    if (ids.isEmpty()) return dao_tasks::ready(QList<Service>{});
    return m_db.select(servicesTable(), byIds(ids));
}

QCoro::Task<void> ServicesDao::deleteById(QString id) {
    return m_db.run([id](Db& db) { db.remove(servicesTable(), {eq("id", id)}); });
}

QCoro::Task<void> ServicesDao::upsertAll(QList<ServicesCompanion> rows) {
    if (rows.isEmpty()) return dao_tasks::done();
    QList<ServicesCompanion> filled;
    filled.reserve(rows.size());
    // Any search text the caller put in the companion is overwritten here.
    for (const auto& r : rows) filled.append(withSearch(r));
    return m_db.upsertAll(servicesTable(), std::move(filled));
}

QCoro::Task<qint64> ServicesDao::countByOrg(QString orgId) {
    return m_db.count(servicesTable(), {eq("org_id", orgId)});
}

QCoro::Task<void> ServicesDao::refreshSearchColumns() {
    return m_db.transaction([](Db& db) { refreshSearchColumns(db); });
}

void ServicesDao::refreshSearchColumns(Db& db) {
    db.transaction([](Db& d) {
        // No filter: rows of every organisation are covered, inactive ones too.
        for (const Service& s : d.select(servicesTable())) {
            // Only the two search columns are set on this companion, and the update is keyed by
            // the row's id.
            ServicesCompanion c;
            c.searchName = foldSearch(s.name);
            c.searchText = serviceSearchText(s.categoryPath, s.name);
            d.update(servicesTable(), c, {eq("id", s.id)});
        }
    });
}

// Pass rows with their name and category path filled in, because an absent one counts as empty
// text when the columns are computed.
ServicesCompanion ServicesDao::withSearch(const ServicesCompanion& row) {
    ServicesCompanion out = row;
    const QString name = row.name.hasValue() ? row.name.value() : QString();
    out.searchName = foldSearch(name);
    out.searchText = serviceSearchText(row.categoryPath.optional(), name);
    return out;
}

}  // namespace palvenor
