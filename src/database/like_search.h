#pragma once

// Word searches over the folded search columns with LIKE. The user's text is matched literally:
// the LIKE wildcards and the escape character are escaped and the pattern is always bound.

#include "database/query.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace palvenor::db {

// The text with %, _ and the escape character \ escaped for LIKE ... ESCAPE '\'.
QString escapeLike(const QString& text);

// "%text%", escaped: matches the text anywhere, and only its own characters.
QString containsPattern(const QString& text);

// col LIKE ? ESCAPE '\' with the pattern bound (col is a column name of the code).
Cond likeEscaped(const QString& col, const QString& pattern);

// One likeEscaped(col, containsPattern(word)) per word, in word order.
std::vector<Cond> containsEveryWord(const QString& col, const QStringList& words);

// Trigrams (three Unicode characters, as the trigram tokenizer counts them) covering each word of
// 3 characters or more (side by side from its start, and its last three), as an FTS5 query: each
// a quoted token with its quotes doubled, distinct ones joined by AND. Empty when no word is that
// long (shorter ones cannot be looked up by trigrams). The index keeps no positions, so a word
// is looked up as a set of its trigrams.
QString trigramQuery(const QStringList& words);

// Whether the trigram indexes are there to be used: set at each opening of a file from whether the
// linked SQLite has FTS5 with the trigram tokenizer (without it no index is made and the searches
// run on LIKE alone).
bool trigramIndexesEnabled();
void setTrigramIndexesEnabled(bool enabled);

// "rowid IN (the rows of the trigram index ftsTable matching trigramQuery(words))", or none when
// no word is long enough. The hits are a superset of the LIKE matches (trigrams in any order,
// and the index folds case over all of Unicode where LIKE folds only ASCII), so a search keeps
// its LIKE conditions and this only spares it the pass over every row. None when the trigram
// indexes are not in use.
std::optional<Cond> trigramCandidates(const QString& ftsTable, const QStringList& words);

}  // namespace palvenor::db
