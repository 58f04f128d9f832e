#pragma once

// Word searches over the folded search columns with LIKE. The user's text is matched literally:
// the LIKE wildcards and the escape character are escaped and the pattern is always bound.

#include "database/query.h"

#include <QString>
#include <QStringList>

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

}  // namespace palvenor::db
