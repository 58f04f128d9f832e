#include "database/daos/services_dao.h"

namespace palvenor {

using namespace db;

namespace {

// Accent folding of the search columns: lower-case first, then the 25 accented letters.
QChar foldedLetter(QChar c) {
    switch (c.unicode()) {
    case u'á': case u'à': case u'â': case u'ä': case u'ã': case u'å': return u'a';
    case u'é': case u'è': case u'ê': case u'ë': return u'e';
    case u'í': case u'ì': case u'î': case u'ï': return u'i';
    case u'ó': case u'ò': case u'ô': case u'ö': case u'õ': return u'o';
    case u'ú': case u'ù': case u'û': case u'ü': return u'u';
    case u'ñ': return u'n';
    case u'ç': return u'c';
    default: return c;
    }
}

// Every entry of the table is a single UTF-16 unit, so halves of a surrogate pair pass unchanged.
QString foldSearch(const QString& text) {
    QString out = text.toLower();
    for (QChar& c : out) c = foldedLetter(c);
    return out;
}

QStringList searchWords(const QString& text) {
    QStringList words;
    QString current;
    for (QChar c : foldSearch(text)) {
        if (c.isSpace()) {
            if (!current.isEmpty()) words.append(std::exchange(current, QString()));
        } else {
            current.append(c);
        }
    }
    if (!current.isEmpty()) words.append(current);
    return words;
}

// A service's search text: its name and, when not empty, its category path, folded.
QString serviceSearchText(const std::optional<QString>& categoryPath, const QString& name) {
    QStringList parts;
    if (!name.isEmpty()) parts.append(name);
    if (categoryPath && !categoryPath->isEmpty()) parts.append(*categoryPath);
    return foldSearch(parts.join(u' '));
}

// The user's words are matched literally: LIKE wildcards and the escape character are escaped.
QString escapeLike(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        if (c == u'\\' || c == u'%' || c == u'_') out.append(u'\\');
        out.append(c);
    }
    return out;
}

Cond containsWord(const QString& col, const QString& word) {
    return rawCond(quoteIdentifier(col) + QStringLiteral(" LIKE ? ESCAPE '\\'"), {u'%' + escapeLike(word) + u'%'});
}

Cond containsEveryWord(const QString& col, const QStringList& words) {
    std::vector<Cond> conds;
    for (const auto& w : words) conds.push_back(containsWord(col, w));
    return allOf(conds);
}

Query wordSearch(const QString& orgId, const QStringList& words) {
    const Cond inName = containsEveryWord("search_name", words);
    return {.where = {eq("org_id", orgId), eq("active", true), containsEveryWord("search_text", words)},
            .orderBy = {rawOrder("CASE WHEN " + inName.sql + " THEN 0 ELSE 1 END", inName.args), asc("name")}};
}

// A task that is already complete (no statement is issued).
QCoro::Task<void> done() { co_return; }
template <class T>
QCoro::Task<T> ready(T value) {
    co_return value;
}

Query byIds(const QStringList& ids) { return {.where = {in("id", ids)}}; }

Query activeOfOrg(const QString& orgId) {
    return {.where = {eq("org_id", orgId), eq("active", true)}, .orderBy = {asc("name")}};
}

}  // namespace

QCoro::Task<QList<Service>> ServicesDao::search(QString orgId, QString query) {
    const QStringList words = searchWords(query);
    if (words.isEmpty()) return listByOrg(orgId);
    return m_db.select(servicesTable(), wordSearch(orgId, words));
}

QCoro::Task<QList<Service>> ServicesDao::listByOrg(QString orgId) {
    return m_db.select(servicesTable(), activeOfOrg(orgId));
}

QCoro::Task<std::optional<Service>> ServicesDao::findById(QString id) {
    return m_db.selectOptional(servicesTable(), {.where = {eq("id", id)}});
}

QCoro::Task<QList<Service>> ServicesDao::findByIds(QStringList ids) {
    if (ids.isEmpty()) return ready(QList<Service>{});
    return m_db.select(servicesTable(), byIds(ids));
}

QCoro::Task<void> ServicesDao::deleteById(QString id) {
    return m_db.run([id](Db& db) { db.remove(servicesTable(), {eq("id", id)}); });
}

QCoro::Task<void> ServicesDao::upsertAll(QList<ServicesCompanion> rows) {
    if (rows.isEmpty()) return done();
    QList<ServicesCompanion> filled;
    filled.reserve(rows.size());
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
        for (const Service& s : d.select(servicesTable())) {
            ServicesCompanion c;
            c.searchName = foldSearch(s.name);
            c.searchText = serviceSearchText(s.categoryPath, s.name);
            d.update(servicesTable(), c, {eq("id", s.id)});
        }
    });
}

ServicesCompanion ServicesDao::withSearch(const ServicesCompanion& row) {
    ServicesCompanion out = row;
    const QString name = row.name.hasValue() ? row.name.value() : QString();
    out.searchName = foldSearch(name);
    out.searchText = serviceSearchText(row.categoryPath.optional(), name);
    return out;
}

}  // namespace palvenor
