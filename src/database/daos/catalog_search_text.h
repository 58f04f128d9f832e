#pragma once

// Text helpers of the catalogue access objects: the folded search columns and the word
// patterns of the searches.
//
// foldSearch, searchWords and productSearchText follow the shared helpers of core/utils
// (search_text) exactly; this private copy keeps the database layer building until those land
// on this branch, and is meant to be replaced by them.

#include "database/query.h"

#include <QString>
#include <QStringList>

namespace palvenor::catalog_text {

// Lower-cases the text and folds the 25 accented letters of the search columns
// (á à â ä ã å -> a, é è ê ë -> e, í ì î ï -> i, ó ò ô ö õ -> o, ú ù û ü -> u, ñ -> n, ç -> c).
// Every other character, blanks and punctuation included, is kept; nothing is trimmed.
QString foldSearch(const QString& text);

// foldSearch of the text split on runs of whitespace, empty parts dropped.
QStringList searchWords(const QString& text);

struct ProductSearchExtras {
    QString brand;
    QString sku;
    QString barcode;
};

// Name, brand, sku, barcode and category path, empty ones dropped, joined by one blank, folded.
QString productSearchText(const QString& categoryPath, const QString& name, const ProductSearchExtras& extras = {});

// "%word%" with the LIKE wildcards and the escape character of the word escaped, so a word
// only ever matches its own characters.
QString containsPattern(const QString& word);

// col LIKE ? ESCAPE '\' with the pattern bound (col is a column name of the code).
db::Cond likeEscaped(const QString& col, const QString& pattern);

// One likeEscaped(col, containsPattern(word)) per word, in word order.
std::vector<db::Cond> containsEveryWord(const QString& col, const QStringList& words);

}  // namespace palvenor::catalog_text
