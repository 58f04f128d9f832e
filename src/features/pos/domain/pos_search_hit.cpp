/*
 * Ranks products and services together for the till's search. mergeSearchHits folds each name
 * once, keeps it beside its match flag for sorting, then moves the hits out in order; a hit that
 * misses a word goes to the back and is not dropped.
 */
#include "features/pos/domain/pos_search_hit.h"

#include "core/utils/search_text.h"

#include <algorithm>

namespace palvenor {

QString PosSearchHit::id() const {
    // std::get throws on the wrong alternative, so the kind is tested first.
    return isProduct() ? std::get<ProductEntity>(m_item).id : std::get<ServiceEntity>(m_item).id;
}

QString PosSearchHit::name() const {
    return isProduct() ? std::get<ProductEntity>(m_item).name : std::get<ServiceEntity>(m_item).name;
}

QList<PosSearchHit> mergeSearchHits(const QList<ProductEntity>& products, const QString& query,
                                    const QList<ServiceEntity>& services) {
    const QStringList words = searchWords(query);
    struct Keyed {
        bool matches;
        QString folded;
        PosSearchHit hit;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(static_cast<size_t>(products.size() + services.size()));
    auto add = [&words, &keyed](PosSearchHit hit) {
        QString folded = foldSearch(hit.name());
        // Words may appear in any order and inside longer words; with no words all_of is true.
        const bool matches =
            std::all_of(words.cbegin(), words.cend(), [&folded](const QString& w) { return folded.contains(w); });
        keyed.push_back(Keyed{matches, std::move(folded), std::move(hit)});
    };
    for (const ProductEntity& p : products) add(PosSearchHit::ofProduct(p));
    for (const ServiceEntity& s : services) add(PosSearchHit::ofService(s));
    // Stable, so equal names keep products before services and their given order.
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        // Matching hits come first; the folded name decides only within a group.
        if (a.matches != b.matches) return a.matches;
        return a.folded < b.folded;
    });
    QList<PosSearchHit> hits;
    hits.reserve(static_cast<qsizetype>(keyed.size()));
    for (Keyed& k : keyed) hits.append(std::move(k.hit));
    return hits;
}

}  // namespace palvenor
