#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace palvenor::db {

class Db;

namespace schema {

// Work that the upgrade delegates to the access objects (recomputing the stored search texts).
// Either may be left empty: the step is then skipped. trigramProbe replaces the check of the
// linked SQLite at opening (tests); empty: trigramTokenizerWorks.
struct UpgradeHooks {
    std::function<void(Db&)> refreshProductSearch{};
    std::function<void(Db&)> refreshServiceSearch{};
    std::function<bool(Db&)> trigramProbe{};
};

struct IndexDef {
    QString name;
    QString table;
    QString columns;  // the column list as SQL, e.g. "\"device_id\", \"opened_at\" DESC"
    QString where;    // partial-index condition, or empty
    QString createSql() const;  // CREATE INDEX IF NOT EXISTS ...
};

// Every index of the schema, in creation order (a new file gets all of them).
const std::vector<IndexDef>& allIndexes();

// A trigram full-text index over a table's folded search text: an FTS5 table that reads its
// text from the table itself (external content, by rowid), kept in step by three triggers.
// It is an auxiliary structure, not one of the tables of allTables(); the word searches use it
// to find candidate rows, then test them with the exact LIKE conditions.
struct SearchIndexDef {
    QString name;    // the FTS5 table, e.g. "products_fts"
    QString table;   // the content table
    QString column;  // the indexed column
    QStringList createSql() const;  // the table and its triggers, IF NOT EXISTS each
};
const std::vector<SearchIndexDef>& allSearchIndexes();

// Whether the connection's SQLite has FTS5 with a working trigram tokenizer (tried on a table of
// the connection's temporary schema; the file is not touched).
bool trigramTokenizerWorks(Db& db);

// Whether the named search index is complete in the file (its table and its three triggers).
bool searchIndexReady(Db& db, const QString& name);

// Drops the triggers of every search index (kept when the linked SQLite cannot write the index).
void dropSearchTriggers(Db& db);

// Refuses (UnusableSchemaError, logged under "db") a file holding a trigger, a view or a virtual
// table that is not one of ours exactly as we write it. Reads only.
void refuseForeignCode(Db& db);

// Creates the indexes that files already at the current version may lack (CREATE INDEX IF NOT
// EXISTS each).
void ensureLateIndexes(Db& db);

// Creates the missing search indexes and fills each new one from its table ('rebuild'), inside
// one transaction (joins the surrounding one). Returns how many were created.
int ensureSearchIndexes(Db& db);

// Brings the open file to `target`: creation for user version 0, the upgrade steps for an older
// version, nothing for an equal one. Creation and upgrade each run in one transaction that also
// writes the new user version, so a failure leaves the file as it was. A newer version is refused
// with SchemaTooNewError, a negative one and a file with code objects not ours with
// UnusableSchemaError; the file is then left untouched. The search indexes are made only when the
// linked SQLite can run them (trigramIndexesEnabled() tells the searches).
void migrate(Db& db, int target, const UpgradeHooks& hooks = {});

// The pieces, exposed for tests.
void createSchema(Db& db, bool searchIndexes = true);
void upgradeSchema(Db& db, int from, int to, const UpgradeHooks& hooks, bool searchIndexes = true);
void seedParameters(Db& db);
void seedPaymentKinds(Db& db);
void seedCities(Db& db);

}  // namespace schema
}  // namespace palvenor::db
