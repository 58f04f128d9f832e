/*
 * Holds the unsaved state of a price list being edited as a value, and does the arithmetic for its
 * prices. A draft keeps the last saved header and entries beside the current header, the edited
 * prices and the removals; what has changed is worked out by comparing the two sides. Methods that
 * change something return a modified copy and leave the original alone, so the caller must keep
 * the result. Saved prices are in cents, edits in whole pesos.
 */
#include "features/price_lists/domain/price_list_entity.h"

#include <cmath>

namespace palvenor::pricing {

namespace {
// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3. The value must fit in qint64, as the
// cast is undefined otherwise.
qint64 roundAway(double v) { return static_cast<qint64>(std::round(v)); }
}  // namespace

PriceListDraft PriceListDraft::fromEntity(const PriceListEntity& entity) {
    PriceListDraft d;
    d.m_id = entity.id;
    d.m_name = entity.name;
    d.m_savedName = entity.name;
    d.m_includeTax = entity.includeTax;
    d.m_savedIncludeTax = entity.includeTax;
    d.m_storeIds = QSet<QString>(entity.storeIds.begin(), entity.storeIds.end());
    d.m_savedStoreIds = d.m_storeIds;
    for (const auto& e : entity.entries) {
        // m_savedIndex maps a reference to its position in m_saved. A repeated reference
        // overwrites the earlier entry in place, so the last price wins and the positions stay
        // valid.
        const auto it = d.m_savedIndex.constFind(e.ref);
        if (it != d.m_savedIndex.constEnd()) {
            d.m_saved[*it] = e;
        } else {
            d.m_savedIndex.insert(e.ref, static_cast<int>(d.m_saved.size()));
            d.m_saved.append(e);
        }
    }
    return d;
}

QList<PriceListEntryEntity> PriceListDraft::saved() const { return m_saved; }

// Takes the id and the saved header from the created list but leaves the current name, stores,
// edits and removals alone. Price edits therefore still count as changes, and so does a name
// changed meanwhile.
PriceListDraft PriceListDraft::withCreated(const PriceListEntity& created) const {
    PriceListDraft d = *this;
    d.m_id = created.id;
    d.m_savedName = created.name;
    d.m_savedIncludeTax = created.includeTax;
    d.m_savedStoreIds = QSet<QString>(created.storeIds.begin(), created.storeIds.end());
    return d;
}

PriceListDraft PriceListDraft::withName(QString name) const {
    PriceListDraft d = *this;
    d.m_name = std::move(name);
    return d;
}

PriceListDraft PriceListDraft::withStoreIds(QSet<QString> storeIds) const {
    PriceListDraft d = *this;
    d.m_storeIds = std::move(storeIds);
    return d;
}

// The pointer leads into m_edits and is good only until that list changes.
const qint64* PriceListDraft::editOf(const PriceItemRef& ref) const {
    for (const auto& [r, pesos] : m_edits) {
        if (r == ref) return &pesos;
    }
    return nullptr;
}

// A price outside 1 to kMaxListPesos leaves the draft as it was. A valid one replaces an earlier
// edit and also cancels a pending removal of the item.
PriceListDraft PriceListDraft::setPrice(const PriceItemRef& ref, qint64 pesos) const {
    if (pesos < 1 || pesos > kMaxListPesos) return *this;
    PriceListDraft d = *this;
    bool found = false;
    for (auto& [r, p] : d.m_edits) {
        if (r == ref) {
            p = pesos;
            found = true;
            break;
        }
    }
    if (!found) d.m_edits.append({ref, pesos});
    d.m_removes.removeAll(ref);
    return d;
}

PriceListDraft PriceListDraft::setPrices(const QList<std::pair<PriceItemRef, qint64>>& prices) const {
    PriceListDraft d = *this;
    for (const auto& [ref, pesos] : prices) d = d.setPrice(ref, pesos);
    return d;
}

PriceListDraft PriceListDraft::remove(const QList<PriceItemRef>& refs) const {
    PriceListDraft d = *this;
    for (const PriceItemRef& ref : refs) {
        // The edit is dropped in any case, but a removal is noted only for a saved item; one added
        // in this draft just disappears.
        d.m_edits.removeIf([&](const auto& e) { return e.first == ref; });
        if (d.isSaved(ref) && !d.m_removes.contains(ref)) d.m_removes.append(ref);
    }
    return d;
}

// Edits are bare pesos with no mark of gross or net, so switching the flag while some exist would
// change what they mean.
PriceListDraft PriceListDraft::withIncludeTax(bool includeTax) const {
    if (!canToggleIncludeTax()) return *this;
    PriceListDraft d = *this;
    d.m_includeTax = includeTax;
    return d;
}

std::optional<qint64> PriceListDraft::savedPesos(const PriceItemRef& ref) const {
    const auto it = m_savedIndex.constFind(ref);
    if (it == m_savedIndex.constEnd()) return std::nullopt;
    const auto& e = m_saved[*it];
    // Integer division drops the cents: 599050 gives 5990.
    return (m_includeTax ? e.unitPriceCents : e.netPriceCents) / 100;
}

std::optional<qint64> PriceListDraft::currentPesos(const PriceItemRef& ref) const {
    // Checked first because a removed item stays in m_saved and would otherwise still show its
    // saved price.
    if (m_removes.contains(ref)) return std::nullopt;
    if (const qint64* e = editOf(ref)) return *e;
    return savedPesos(ref);
}

QList<std::pair<PriceItemRef, qint64>> PriceListDraft::changedPrices() const {
    QList<std::pair<PriceItemRef, qint64>> out;
    for (const auto& [ref, pesos] : m_edits) {
        // Typing the saved price again is no change. An item without a saved price compares as
        // different, so new items are included.
        if (savedPesos(ref) != pesos) out.append({ref, pesos});
    }
    return out;
}

QList<PriceItemRef> PriceListDraft::effectiveRemoves() const {
    QList<PriceItemRef> out;
    for (const auto& ref : m_removes) {
        if (isSaved(ref)) out.append(ref);
    }
    return out;
}

bool PriceListDraft::itemsChanged() const { return !changedPrices().isEmpty() || !effectiveRemoves().isEmpty(); }

bool PriceListDraft::headerChanged() const {
    if (!m_id) return true;
    return m_name.trimmed() != m_savedName || m_includeTax != m_savedIncludeTax || m_storeIds != m_savedStoreIds;
}

bool PriceListDraft::isDirty() const {
    if (itemsChanged()) return true;
    // headerChanged is true for any list without an id, so a new draft is judged by its content
    // instead: a name or a store makes it dirty, switching the tax flag alone does not.
    if (m_id) return headerChanged();
    return !m_name.trimmed().isEmpty() || !m_storeIds.isEmpty();
}

QList<PriceItemRef> PriceListDraft::ownRefs() const {
    QList<PriceItemRef> out;
    for (const auto& e : m_saved) {
        if (!m_removes.contains(e.ref)) out.append(e.ref);
    }
    for (const auto& [ref, pesos] : m_edits) {
        if (!isSaved(ref)) out.append(ref);
    }
    return out;
}

qint64 roundPrice(qint64 pesos, PriceRounding rounding) {
    qint64 out = pesos;
    switch (rounding) {
    case PriceRounding::none:
        break;
    case PriceRounding::tens:
        out = roundAway(static_cast<double>(pesos) / 10.0) * 10;
        break;
    case PriceRounding::hundreds:
        out = roundAway(static_cast<double>(pesos) / 100.0) * 100;
        break;
    case PriceRounding::ninety:
        // 1249 gives 1190 and 1250 gives 1290. An amount under 50 gives -10, which the floor below
        // lifts to 1.
        out = roundAway(static_cast<double>(pesos) / 100.0) * 100 - 10;
        break;
    }
    return out < 1 ? 1 : out;
}

std::optional<qint64> tryAdjustPrice(qint64 basePesos, PriceRounding rounding, double percentage) {
    double raw = static_cast<double>(basePesos) * (percentage / 100.0 + 1.0);
    // NaN fails both comparisons below and would reach the cast.
    if (std::isnan(raw)) return std::nullopt;
    // Beyond the limit even before rounding (checked in doubles: the cast would be undefined).
    if (raw > static_cast<double>(kMaxListPesos)) return std::nullopt;
    if (raw < 0) raw = 0;  // a cut of 100 % or more: roundPrice floors it at 1
    // 990 raised by 10 % is 1089, which PriceRounding::ninety turns into 1090.
    const qint64 out = roundPrice(roundAway(raw), rounding);
    // Rounding can lift a price that was still within the limit above it.
    if (out > kMaxListPesos) return std::nullopt;
    return out;
}

qint64 adjustPrice(qint64 basePesos, PriceRounding rounding, double percentage) {
    // The limit stands in for a refused result; use tryAdjustPrice where the two must be told
    // apart.
    return tryAdjustPrice(basePesos, rounding, percentage).value_or(kMaxListPesos);
}

QString formatDiffPct(std::optional<double> pct) {
    if (!pct) return {};
    const double v = *pct;
    const double m = std::fabs(v);
    if (m < 0.05) return QStringLiteral("=");
    const QString sign = v > 0 ? QStringLiteral("+") : QString(QChar(0x2212));
    QString number;
    const double whole = std::round(m);
    // 12.6 shows as +13%, 4.97 as +5% and 3.27 as +3,3%.
    if (m >= 10 || std::fabs(m - whole) < 0.05) {
        number = QString::number(static_cast<qint64>(whole));
    } else {
        number = QString::number(std::floor(m * 10.0 + 0.5) / 10.0, 'f', 1).replace(QLatin1Char('.'), QLatin1Char(','));
    }
    return sign + number + QLatin1Char('%');
}

// A gross price above 0 is returned untouched; otherwise it is derived from the net price and
// rounded to whole pesos. Net 99950 at 19 % is 1189.405 pesos, so 118900 cents. With neither price
// above 0 there is no result, and a negative rate counts as 0.
std::optional<qint64> grossListPriceCents(qint64 unitPriceCents, qint64 netPriceCents, double taxRatePct) {
    if (unitPriceCents > 0) return unitPriceCents;
    if (netPriceCents <= 0) return std::nullopt;
    const double rate = taxRatePct > 0 ? taxRatePct : 0.0;
    return roundAway(static_cast<double>(netPriceCents) * (1.0 + rate / 100.0) / 100.0) * 100;
}

}  // namespace palvenor::pricing
