#pragma once

// How many products hold each piece of one or two characters in their search name and in their
// search text. A word that short has no trigrams, so without this a search for it has to test every
// row before it knows that none holds it; with it, a count of zero answers at once.
//
// Pieces are what LIKE compares: characters as SQLite counts them in the stored UTF-8 (a lead byte
// and its continuation bytes), ASCII letters lowered (LIKE folds only those). Pieces holding a
// space are left out: a search word never has one. Counts are of rows, whatever their organisation
// or activity, so zero proves that no row of any organisation holds the piece.
//
// Triggers keep the counts for every write; a large batch that turns the triggers off keeps them
// itself with SearchPieceCounts, which must cut pieces exactly as the triggers do.

#include "database/query.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace palvenor::db {

class Db;

namespace search_pieces {

// The table, its triggers (as created; IF NOT EXISTS) and their names.
extern const char* const kTable;
QStringList createSql();
QStringList triggerNames();

// Whether the table and all its triggers are in the file.
bool complete(Db& db);
// Makes the table and its triggers when any is missing, counting every product's pieces anew.
// Returns whether it made them.
bool ensure(Db& db);
// Counts every product's pieces anew (after a write with the triggers off that did not keep them).
void recount(Db& db);

// The distinct pieces of a text (UTF-8 as stored) as keys (a piece's bytes packed into a number;
// no piece has a NUL), sorted, each once.
void pieceKeys(const QByteArray& utf8, std::vector<quint64>& keys);
QByteArray pieceOfKey(quint64 key);

// Words short enough to have no trigrams: one or two characters.
bool isShort(const QString& word);

// What the counts say of a search's short words: whether each is in some row's search text, and
// whether each is in some row's search name.
struct Held {
    bool inText = true;
    bool inName = true;
};
// The statement that reads it: one row with "in_text" and "in_name" (1 or 0) for the short words
// among `words`. None when no word is short.
std::optional<SqlTerm> heldQuery(const QStringList& words);
Held held(Db& db, const SqlTerm& query);

}  // namespace search_pieces

// Changes to the counts gathered over a batch and written at its end in one statement per piece.
class SearchPieceCounts {
public:
    // A row's search name and search text enter (+1) or leave (-1) the table.
    void add(const QByteArray& name, const QByteArray& text, int sign);
    // Adds the changes gathered elsewhere (another part of the same batch).
    void merge(const SearchPieceCounts& other);
    void write(Db& db);

private:
    std::unordered_map<quint64, std::pair<qint64, qint64>> m_changes;  // piece key -> (in_name, in_text)
    std::vector<quint64> m_keys;
};

}  // namespace palvenor::db
