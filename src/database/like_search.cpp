#include "database/like_search.h"

#include <atomic>

namespace palvenor::db {

namespace {
constexpr QChar kEscape = u'\\';
// One linked SQLite per process, so one answer for every file.
std::atomic<bool> g_trigramIndexes{true};
}  // namespace

bool trigramIndexesEnabled() {
    return g_trigramIndexes.load(std::memory_order_relaxed);
}

void setTrigramIndexesEnabled(bool enabled) {
    g_trigramIndexes.store(enabled, std::memory_order_relaxed);
}

QString escapeLike(const QString& text) {
    QString out;
    out.reserve(text.size() + 2);
    for (QChar c : text) {
        if (c == u'%' || c == u'_' || c == kEscape) out.append(kEscape);
        out.append(c);
    }
    return out;
}

QString containsPattern(const QString& text) {
    return u'%' + escapeLike(text) + u'%';
}

Cond likeEscaped(const QString& col, const QString& pattern) {
    return rawCond(quoteIdentifier(col) + QStringLiteral(" LIKE ? ESCAPE '\\'"), {pattern});
}

std::vector<Cond> containsEveryWord(const QString& col, const QStringList& words) {
    std::vector<Cond> out;
    out.reserve(words.size());
    for (const auto& w : words) out.push_back(likeEscaped(col, containsPattern(w)));
    return out;
}

QString trigramQuery(const QStringList& words) {
    QStringList tokens;
    for (const auto& w : words) {
        const QList<uint> chars = w.toUcs4();
        if (chars.size() < 3) continue;
        // Trigrams side by side, and the last one: every character of the word is covered, and
        // the index reads a third of the lists (the LIKE test of each candidate row does the rest).
        std::vector<qsizetype> starts;
        for (qsizetype i = 0; i + 3 <= chars.size(); i += 3) starts.push_back(i);
        if (starts.back() != chars.size() - 3) starts.push_back(chars.size() - 3);
        for (const qsizetype i : starts) {
            QString quoted = QString::fromUcs4(reinterpret_cast<const char32_t*>(chars.constData() + i), 3);
            quoted.replace(u'"', QStringLiteral("\"\""));
            quoted = u'"' + quoted + u'"';
            if (!tokens.contains(quoted)) tokens.append(quoted);
        }
    }
    return tokens.join(QStringLiteral(" AND "));
}

std::optional<Cond> trigramCandidates(const QString& ftsTable, const QStringList& words) {
    if (!trigramIndexesEnabled()) return std::nullopt;
    const QString match = trigramQuery(words);
    if (match.isEmpty()) return std::nullopt;
    const QString fts = quoteIdentifier(ftsTable);
    return rawCond(QStringLiteral("rowid IN (SELECT rowid FROM %1 WHERE %1 MATCH ?)").arg(fts), {match});
}

}  // namespace palvenor::db
