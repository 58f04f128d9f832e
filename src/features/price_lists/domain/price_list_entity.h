#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <limits>
#include <optional>
#include <utility>

namespace palvenor::pricing {

// The largest price in whole pesos whose cents still fit in 64 bits; larger ones are refused.
inline constexpr qint64 kMaxListPesos = std::numeric_limits<qint64>::max() / 100;

// One priced item in any price list: a product or a service.
struct PriceItemRef {
    QString id;
    bool isService = false;

    bool operator==(const PriceItemRef&) const = default;
    // "s:<id>" for a service, "p:<id>" for a product.
    QString key() const { return (isService ? QStringLiteral("s:") : QStringLiteral("p:")) + id; }
    // Any fixed order, for keyed families.
    friend bool operator<(const PriceItemRef& a, const PriceItemRef& b) { return a.key() < b.key(); }
};

inline size_t qHash(const PriceItemRef& ref, size_t seed = 0) {
    return qHashMulti(seed, ref.id, ref.isService);
}

struct PriceListEntryEntity {
    PriceItemRef ref;
    qint64 unitPriceCents = 0;  // with tax
    qint64 netPriceCents = 0;   // without tax

    bool operator==(const PriceListEntryEntity&) const = default;
};

struct PriceListEntity {
    QString id;
    QString name;
    bool includeTax = true;
    QStringList storeIds;
    int entryCount = 0;
    QList<PriceListEntryEntity> entries;

    bool operator==(const PriceListEntity&) const = default;
};

// A price list being edited, in whole pesos. Immutable: every change gives a new draft.
class PriceListDraft {
public:
    // A new list: no id, no name, no shops, prices with tax.
    PriceListDraft() = default;
    static PriceListDraft fromEntity(const PriceListEntity& entity);

    const std::optional<QString>& id() const { return m_id; }
    const QString& name() const { return m_name; }
    const QSet<QString>& storeIds() const { return m_storeIds; }
    bool includeTax() const { return m_includeTax; }
    const QString& savedName() const { return m_savedName; }
    const QSet<QString>& savedStoreIds() const { return m_savedStoreIds; }
    bool savedIncludeTax() const { return m_savedIncludeTax; }
    // Saved entries in their order.
    QList<PriceListEntryEntity> saved() const;
    const QList<std::pair<PriceItemRef, qint64>>& edits() const { return m_edits; }
    const QList<PriceItemRef>& removes() const { return m_removes; }

    // The header of a list just created on the server (its id and saved name, shops and tax
    // flag); the pending prices and removals stay, so a failed price call can be saved again
    // into the same list.
    PriceListDraft withCreated(const PriceListEntity& created) const;
    PriceListDraft withName(QString name) const;
    PriceListDraft withStoreIds(QSet<QString> storeIds) const;

    // Below 1 peso or above kMaxListPesos: unchanged. Otherwise the edit replaces any earlier one (keeping its place)
    // and the reference is no longer marked for removal.
    PriceListDraft setPrice(const PriceItemRef& ref, qint64 pesos) const;
    PriceListDraft setPrices(const QList<std::pair<PriceItemRef, qint64>>& prices) const;
    // Drops edits; saved references are marked for removal.
    PriceListDraft remove(const QList<PriceItemRef>& refs) const;
    // The tax flag changes only while nothing is edited (the typed prices would change meaning).
    PriceListDraft withIncludeTax(bool includeTax) const;
    bool canToggleIncludeTax() const { return m_edits.isEmpty(); }

    std::optional<qint64> savedPesos(const PriceItemRef& ref) const;
    std::optional<qint64> currentPesos(const PriceItemRef& ref) const;
    QList<std::pair<PriceItemRef, qint64>> changedPrices() const;
    QList<PriceItemRef> effectiveRemoves() const;
    bool itemsChanged() const;
    bool headerChanged() const;
    bool isDirty() const;
    QList<PriceItemRef> ownRefs() const;

private:
    bool isSaved(const PriceItemRef& ref) const { return m_savedIndex.contains(ref); }
    const qint64* editOf(const PriceItemRef& ref) const;

    std::optional<QString> m_id;
    QString m_name;
    QSet<QString> m_storeIds;
    bool m_includeTax = true;
    QList<PriceListEntryEntity> m_saved;
    QHash<PriceItemRef, int> m_savedIndex;
    QList<std::pair<PriceItemRef, qint64>> m_edits;
    QList<PriceItemRef> m_removes;
    QString m_savedName;
    QSet<QString> m_savedStoreIds;
    bool m_savedIncludeTax = true;
};

enum class PriceRounding { none, tens, hundreds, ninety };

// Whole-peso price arithmetic of the editor; halves round away from zero, nothing goes below 1.
qint64 roundPrice(qint64 pesos, PriceRounding rounding);
// Kept within 1 and kMaxListPesos.
qint64 adjustPrice(qint64 basePesos, PriceRounding rounding, double percentage);
// The adjusted price, or none when it would exceed kMaxListPesos (never wrapped or clamped).
std::optional<qint64> tryAdjustPrice(qint64 basePesos, PriceRounding rounding, double percentage);
// "+13%", "−0,5%" (U+2212), "=" below 0.05 in magnitude, "" for none.
QString formatDiffPct(std::optional<double> pct);

// The gross (tax-included) price of a list entry: the unit price when there is one; a net-only
// entry is grossed up with the item's rate, in whole pesos. None when neither price is above 0.
std::optional<qint64> grossListPriceCents(qint64 unitPriceCents, qint64 netPriceCents, double taxRatePct);

}  // namespace palvenor::pricing
