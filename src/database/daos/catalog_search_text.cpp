/*
 * Puts catalogue text and typed queries into one folded form and builds SQL conditions from the
 * query's words. productSearchText and searchWords both go through foldSearch, so the two sides
 * agree on case and accents. containsEveryWord gives one condition per word, its pattern built by
 * containsPattern and bound by likeEscaped.
 */
#include "database/daos/catalog_search_text.h"

namespace palvenor::catalog_text {

namespace {

char16_t foldChar(char16_t c) {
    switch (c) {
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

constexpr QChar kEscape = u'\\';

}  // namespace

QString foldSearch(const QString& text) {
    QString out = text.toLower();
    // Every folded letter is one BMP code unit and none is a surrogate half, so walking
    // code units keeps surrogate pairs whole.
    char16_t* data = reinterpret_cast<char16_t*>(out.data());
    for (qsizetype i = 0, n = out.size(); i < n; ++i) {
        // à (0xE0) to ü (0xFC) spans every letter foldChar maps, so ASCII text skips the switch; a
        // new letter outside that range needs the bounds widened too.
        if (data[i] >= 0xE0 && data[i] <= 0xFC) data[i] = foldChar(data[i]);
    }
    return out;
}

QStringList searchWords(const QString& text) {
    const QString folded = foldSearch(text);
    QStringList words;
    qsizetype start = -1;
    // The loop runs one step past the end so that a word touching the end is closed too. "Té
    // verde" gives (0, 2) and (4, 5) as start and length; the second blank finds start at -1 and
    // adds nothing.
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

QString productSearchText(const QString& categoryPath, const QString& name, const ProductSearchExtras& extras) {
    QString joined;
    joined.reserve(name.size() + extras.brand.size() + extras.sku.size() + extras.barcode.size() +
                   categoryPath.size() + 4);
    for (const QString* part : {&name, &extras.brand, &extras.sku, &extras.barcode, &categoryPath}) {
        if (part->isEmpty()) continue;
        if (!joined.isEmpty()) joined.append(u' ');
        joined.append(*part);
    }
    return foldSearch(joined);
}

QString containsPattern(const QString& word) {
    QString p;
    p.reserve(word.size() + 4);
    p.append(u'%');
    for (QChar c : word) {
        // The word 50%_a becomes %50\%\_a%, where only the outer signs are wildcards. kEscape must
        // stay the character named in likeEscaped's ESCAPE clause.
        if (c == u'%' || c == u'_' || c == kEscape) p.append(kEscape);
        p.append(c);
    }
    p.append(u'%');
    return p;
}

db::Cond likeEscaped(const QString& col, const QString& pattern) {
    return db::rawCond(db::quoteIdentifier(col) + QStringLiteral(" LIKE ? ESCAPE '\\'"), {pattern});
}

std::vector<db::Cond> containsEveryWord(const QString& col, const QStringList& words) {
    std::vector<db::Cond> out;
    out.reserve(words.size());
    for (const auto& w : words) out.push_back(likeEscaped(col, containsPattern(w)));
    return out;
}

}  // namespace palvenor::catalog_text
