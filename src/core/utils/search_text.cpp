#include "core/utils/search_text.h"

namespace palvenor {

namespace {

// The folding table: exactly these 25 lower-case letters.
inline char16_t foldChar(char16_t c) {
    switch (c) {
    case u'á': case u'à': case u'â': case u'ä': case u'ã': case u'å':
        return u'a';
    case u'é': case u'è': case u'ê': case u'ë':
        return u'e';
    case u'í': case u'ì': case u'î': case u'ï':
        return u'i';
    case u'ó': case u'ò': case u'ô': case u'ö': case u'õ':
        return u'o';
    case u'ú': case u'ù': case u'û': case u'ü':
        return u'u';
    case u'ñ':
        return u'n';
    case u'ç':
        return u'c';
    default:
        return c;
    }
}

}  // namespace

QString foldSearch(const QString& text) {
    QString out = text.toLower();
    // Every table entry is a single BMP code unit and no surrogate half is one of them,
    // so walking code units leaves surrogate pairs intact.
    char16_t* data = reinterpret_cast<char16_t*>(out.data());
    const qsizetype n = out.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = data[i];
        if (c < 0xE0 || c > 0xFC) continue;  // fast path: outside the table's range
        data[i] = foldChar(c);
    }
    return out;
}

QStringList searchWords(const QString& text) {
    const QString folded = foldSearch(text);
    QStringList words;
    qsizetype start = -1;
    for (qsizetype i = 0; i <= folded.size(); ++i) {
        const bool space = i == folded.size() || folded.at(i).isSpace();
        if (space) {
            if (start >= 0) words.append(folded.mid(start, i - start));
            start = -1;
        } else if (start < 0) {
            start = i;
        }
    }
    return words;
}

QString productSearchText(const QString& categoryPath, const QString& name, const QString& brand,
                          const QString& sku, const QString& barcode) {
    QString joined;
    joined.reserve(name.size() + brand.size() + sku.size() + barcode.size() +
                   categoryPath.size() + 4);
    for (const QString* part : {&name, &brand, &sku, &barcode, &categoryPath}) {
        if (part->isEmpty()) continue;
        if (!joined.isEmpty()) joined.append(QLatin1Char(' '));
        joined.append(*part);
    }
    return foldSearch(joined);
}

}  // namespace palvenor
