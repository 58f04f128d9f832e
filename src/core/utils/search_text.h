#pragma once

#include <QString>
#include <QStringList>

namespace palvenor {

// Lower-cased text with the accented Latin letters of the search columns folded
// (á -> a, ñ -> n, ç -> c ...). Everything else, blanks included, is kept as it is.
QString foldSearch(const QString& text);

// The folded words of a query, split on runs of whitespace, empty parts dropped.
QStringList searchWords(const QString& text);

// The folded search text of a catalogue item: name, brand, sku, barcode and category
// path, empty ones dropped, joined by one blank. A service passes only path and name.
QString productSearchText(const QString& categoryPath, const QString& name, const QString& brand = {},
                          const QString& sku = {}, const QString& barcode = {});

}  // namespace palvenor
