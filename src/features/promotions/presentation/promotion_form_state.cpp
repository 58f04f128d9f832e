/*
 * Converts a stored promotion into the texts and switches of the form and back, and holds the
 * form's checks. fromItem fills the state, the page changes it, and build() writes an entity from
 * it; rules the form has no control for are carried through unchanged. build() does not refuse
 * anything, so the error functions have to be consulted before its result is saved. Category names
 * come from the list passed in, where null means not loaded yet, while product and service names
 * come from itemNames.
 */
#include "features/promotions/presentation/promotion_form_state.h"

#include "core/utils/weigh_units.h"
#include "core/widgets/clp_price_field.h"
#include "features/promotions/domain/promotion_summary.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace palvenor {


namespace {

// Blank text, letters and numbers too large for an int all give 0, which payError then refuses as
// not greater than 0.
int promotionFormInt(const QString& text) {
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    return ok ? v : 0;
}

// A typed percentage (readTypedQty: "12,5" is twelve and a half); anything that does not read is 0.
double promotionFormReal(const QString& text) {
    const TypedQty typed = readTypedQty(text);
    return typed.ok() ? milliToDouble(typed.milli) : 0.0;
}

// The form works in whole pesos: 199000 cents show as 1990, and the integer division drops any
// remainder. build() multiplies by 100 to go back.
QString promotionFormPesos(qint64 cents) { return ClpPriceField::display(cents / 100); }

// Gives null both for a list that has not loaded and for an id that is not in it; entryLabel looks
// at the list itself to tell these apart. The result points into the list and is good only while
// the list stays unchanged.
const CategoryEntity* promotionFormCategory(const QList<CategoryEntity>* categories, const QString& id) {
    if (!categories) return nullptr;
    for (const CategoryEntity& c : *categories) {
        if (c.id == id) return &c;
    }
    return nullptr;
}

// Rule kinds that no control edits. They are held in keptRules so that saving an edited promotion
// does not lose them.
bool promotionFormKeepsRule(pricing::PromotionRuleType type) {
    return type == pricing::PromotionRuleType::minQuantity || type == pricing::PromotionRuleType::customer ||
           type == pricing::PromotionRuleType::store;
}

}  // namespace

// Needs exactly an hour and a minute, with or without leading zeros: "9:05" reads as 09:05, while
// "24:00" and "09:05:00" give nothing.
std::optional<QTime> parsePromotionClock(const QString& text) {
    const QStringList parts = text.split(QLatin1Char(':'));
    if (parts.size() != 2) return std::nullopt;
    bool okH = false;
    bool okM = false;
    const int h = parts[0].trimmed().toInt(&okH);
    const int m = parts[1].trimmed().toInt(&okM);
    if (!okH || !okM || h < 0 || h > 23 || m < 0 || m > 59) return std::nullopt;
    return QTime(h, m);
}

// Pads both parts to two digits, so 9:05 is written "09:05" and parsePromotionClock reads it back
// to the same time.
QString formatPromotionClock(const QTime& time) {
    return QStringLiteral("%1:%2").arg(time.hour(), 2, 10, QLatin1Char('0')).arg(time.minute(), 2, 10, QLatin1Char('0'));
}

PromotionFormState PromotionFormState::fromItem(const pricing::PromotionSyncItem& item) {
    PromotionFormState s;
    const pricing::PromotionEntity& p = item.promotion;
    s.isNew = false;
    s.readOnly = item.readOnly;
    s.id = p.id;
    s.name = p.name;
    s.description = p.description;
    s.rewardType = p.reward.type;
    s.fixedScope = p.reward.per;
    s.exclusive = p.exclusive;
    s.priority = p.priority;
    s.active = item.active;
    s.pctText = pricing::trimNumber(p.reward.pct);  // as it is typed: "12,5"
    s.amountText = promotionFormPesos(p.reward.amountCents);
    s.comboText = promotionFormPesos(p.reward.bundlePriceCents);
    // A count of 0 is not written into the field, which keeps the text a fresh state starts with.
    if (p.reward.buy > 0) s.buyText = QString::number(p.reward.buy);
    if (p.reward.pay > 0) s.payText = QString::number(p.reward.pay);
    // No field shows the discount cap, so it is set aside here for build() to put back.
    s.keptMaxDiscountCents = p.reward.maxDiscountCents;

    for (const pricing::PromotionRule& rule : p.rules) {
        switch (rule.ruleType) {
        case pricing::PromotionRuleType::dayOfWeek:
            // Several day rules flow into one set; build() writes them back as a single rule.
            for (int d : rule.days) s.days.insert(d);
            break;
        case pricing::PromotionRuleType::timeRange:
            s.timeRangeOn = true;
            // An end that does not parse keeps the state's initial time, while the range itself
            // still counts as on.
            if (const auto t = parsePromotionClock(rule.timeFrom)) s.from = *t;
            if (const auto t = parsePromotionClock(rule.timeTo)) s.to = *t;
            break;
        case pricing::PromotionRuleType::minSubtotal:
            s.minPurchaseOn = true;
            s.minPurchaseText = promotionFormPesos(rule.minSubtotalCents);
            break;
        case pricing::PromotionRuleType::customerTag:
            s.segmentsOn = true;
            s.segmentsText = rule.tags.join(QStringLiteral(", "));
            break;
        default:
            if (promotionFormKeepsRule(rule.ruleType)) s.keptRules << rule;
            break;
        }
    }

    // An ordered map, so the groups come out by rising group number whatever order the targets
    // arrive in. Stored numbers 0, 2 and 5 become positions 0, 1 and 2, and build() numbers them
    // by position.
    std::map<int, PromotionScopeGroup> groups;
    for (const pricing::PromotionTarget& t : p.targets) {
        if (t.mode == pricing::PromotionTargetMode::exclude) {
            s.exclusions << PromotionScopeEntry{t.matchType, t.targetId};
            continue;
        }
        if (t.matchType == pricing::PromotionMatchType::all) {
            s.wholePurchase = true;
            continue;
        }
        s.wholePurchase = false;
        PromotionScopeGroup& g = groups[t.groupNo];
        // The quantity is stored on every target of a group but belongs to the group as a whole;
        // build() copies it to each of them again.
        g.quantity = t.minQty;
        g.entries << PromotionScopeEntry{t.matchType, t.targetId};
    }
    s.groups.clear();
    for (auto& [no, g] : groups) s.groups << std::move(g);
    // The editor gets at least one group, even for a whole purchase, so there is one to fill when
    // that is switched off.
    if (s.groups.isEmpty()) s.groups << PromotionScopeGroup{};
    // Only ids are known at this point. Until the names arrive, products and services read
    // "Cargando…" and not as missing.
    s.itemNamesLoaded = false;
    return s;
}

// Rules come out in a fixed order: days, time range, minimum purchase, customer tags, then the
// kept ones. A condition whose switch is off leaves no rule, though its text stays in the state.
// The active and read-only flags are not part of the entity.
pricing::PromotionEntity PromotionFormState::build() const {
    pricing::PromotionEntity p;
    p.id = isNew ? QString() : id;
    p.name = name.trimmed();
    p.description = description.trimmed();

    if (!days.isEmpty()) {
        pricing::PromotionRule r;
        r.ruleType = pricing::PromotionRuleType::dayOfWeek;
        r.days = QList<int>(days.cbegin(), days.cend());
        // A QSet has no fixed order; sorting makes the same days always give the same rule.
        std::sort(r.days.begin(), r.days.end());
        p.rules << r;
    }
    if (timeRangeOn) {
        pricing::PromotionRule r;
        r.ruleType = pricing::PromotionRuleType::timeRange;
        r.timeFrom = formatPromotionClock(from);
        r.timeTo = formatPromotionClock(to);
        p.rules << r;
    }
    if (minPurchaseOn) {
        pricing::PromotionRule r;
        r.ruleType = pricing::PromotionRuleType::minSubtotal;
        r.minSubtotalCents = 100 * ClpPriceField::rawValue(minPurchaseText);
        p.rules << r;
    }
    if (segmentsOn && !segmentsText.trimmed().isEmpty()) {
        pricing::PromotionRule r;
        r.ruleType = pricing::PromotionRuleType::customerTag;
        // Tags are trimmed and put in lower case, and empty pieces are skipped: "VIP, ,Frecuente"
        // gives "vip" and "frecuente". Text made only of commas yields no tags, and so no rule,
        // which matters because the switch alone would otherwise add an empty one.
        for (const QString& piece : segmentsText.split(QLatin1Char(','))) {
            const QString tag = piece.trimmed().toLower();
            if (!tag.isEmpty()) r.tags << tag;
        }
        if (!r.tags.isEmpty()) p.rules << r;
    }
    p.rules << keptRules;

    // Groups chosen earlier are left out while the whole purchase is on, but they stay in the
    // state and return when it is switched off.
    if (wholePurchase) {
        pricing::PromotionTarget t;
        t.matchType = pricing::PromotionMatchType::all;
        p.targets << t;
    } else {
        // A group without entries writes no target yet still takes up its number: with groups 0
        // and 2 filled and 1 empty, the targets carry 0 and 2.
        for (int i = 0; i < groups.size(); ++i) {
            for (const PromotionScopeEntry& e : groups[i].entries) {
                pricing::PromotionTarget t;
                t.matchType = e.matchType;
                t.targetId = e.id;
                t.matchIds = {e.id};
                t.groupNo = i;
                t.minQty = groups[i].quantity;
                p.targets << t;
            }
        }
    }
    // Exclusions apply with either kind of scope. They belong to no group, so group number and
    // quantity keep their defaults.
    for (const PromotionScopeEntry& e : exclusions) {
        pricing::PromotionTarget t;
        t.mode = pricing::PromotionTargetMode::exclude;
        t.matchType = e.matchType;
        t.targetId = e.id;
        t.matchIds = {e.id};
        p.targets << t;
    }

    p.reward.type = rewardType;
    // The figures of every reward type are written, not just those of the chosen one; reward.type
    // says which of them count.
    p.reward.pct = promotionFormReal(pctText);
    p.reward.maxDiscountCents = keptMaxDiscountCents;
    p.reward.amountCents = 100 * ClpPriceField::rawValue(amountText);
    p.reward.per = fixedScope;
    p.reward.buy = promotionFormInt(buyText);
    p.reward.pay = promotionFormInt(payText);
    p.reward.bundlePriceCents = 100 * ClpPriceField::rawValue(comboText);
    p.priority = priority;
    p.exclusive = exclusive;
    return p;
}

// A combo price is charged for a set of parts, so it cannot go with the whole purchase and needs a
// second group: one existing group becomes two, and a quantity of 0 becomes 1. Going back to
// another type leaves the groups as they are.
void PromotionFormState::chooseRewardType(pricing::PromotionRewardType type) {
    rewardType = type;
    if (type != pricing::PromotionRewardType::bundlePrice) return;
    wholePurchase = false;
    if (groups.size() < 2) groups << PromotionScopeGroup{1, {}};
    for (PromotionScopeGroup& g : groups) {
        if (!(g.quantity > 0)) g.quantity = 1;
    }
}

// Takes in the groups and the exclusions alike, also while the whole purchase is on and the groups
// are not in use.
QSet<QString> PromotionFormState::chosenIds() const {
    QSet<QString> ids;
    for (const PromotionScopeGroup& g : groups) {
        for (const PromotionScopeEntry& e : g.entries) ids.insert(e.id);
    }
    for (const PromotionScopeEntry& e : exclusions) ids.insert(e.id);
    return ids;
}

QString PromotionFormState::nameError(const QString& name) {
    return name.trimmed().isEmpty() ? QStringLiteral("El nombre es obligatorio") : QString();
}

// A number typed with a decimal point or too many decimals gets its own explanation. Otherwise the
// value must be above 0 and at most 100: "12,5" and "100" pass, while "0", "101" and blank text
// are refused.
QString PromotionFormState::pctError(const QString& pct) {
    const TypedQty typed = readTypedQty(pct);
    if (typed.status == TypedQty::Status::decimalPoint || typed.status == TypedQty::Status::tooManyDecimals) {
        return typedQtyProblem(typed);
    }
    return typed.ok() && typed.milli > 0 && typed.milli <= 100 * kMilliPerUnit ? QString() : QStringLiteral("Entre 0 y 100");
}

// A blank field is no problem here, so the preview does not complain before anything is typed,
// although pctError refuses it. Typing "150" gives "150% no es válido: entre 0 y 100"; text
// without a readable number gets the general wording.
QString PromotionFormState::pctPreviewProblem() const {
    if (rewardType != pricing::PromotionRewardType::percentage || pctText.trimmed().isEmpty()) return {};
    QString problem = pctError(pctText);
    if (problem.isEmpty()) return {};
    // The message now follows a colon, so its first letter goes to lower case. It cannot be empty
    // here, having been checked above.
    problem[0] = problem[0].toLower();
    const TypedQty typed = readTypedQty(pctText);
    if (typed.ok()) return pricing::trimNumber(milliToDouble(typed.milli)) + QStringLiteral("% no es válido: ") + problem;
    return QStringLiteral("Porcentaje no válido: ") + problem;
}

// Checks "take 3, pay 2": both counts must be at least 1 and the paid one smaller. 3 and 2 pass, 2
// and 2 are refused, and text that does not read counts as 0.
QString PromotionFormState::payError(const QString& buy, const QString& pay) {
    const int b = promotionFormInt(buy);
    const int p = promotionFormInt(pay);
    if (b < 1 || p < 1) return QStringLiteral("Mayor que 0");
    if (p >= b) return QStringLiteral("Debe ser menor que \"lleva\"");
    return {};
}

// Looks at the times only while the range is on, so times left behind by a switched-off range
// cannot block the form.
QString PromotionFormState::timeRangeError() const {
    if (timeRangeOn && from > to) return QStringLiteral("La hora de inicio debe ser anterior a la de término");
    return {};
}

// The order of the arguments matters: excluding a category covers the categories below it, but
// excluding a subcategory does not cover its parent. A product is covered only by an exclusion of
// that same product, as nothing here knows its category. Without a category list, only identical
// entries match.
bool promotionScopeCovers(const PromotionScopeEntry& exclusion, const PromotionScopeEntry& include,
                          const QList<CategoryEntity>* categories) {
    if (exclusion.matchType == include.matchType && exclusion.id == include.id) return true;
    if (exclusion.matchType != pricing::PromotionMatchType::category || include.matchType != pricing::PromotionMatchType::category) {
        return false;
    }
    QSet<QString> seen;
    QString at = include.id;
    while (const CategoryEntity* c = promotionFormCategory(categories, at)) {
        // Ends the climb if the parents form a loop, which would otherwise never finish.
        if (seen.contains(c->id)) break;
        if (c->id == exclusion.id) return true;
        seen.insert(c->id);
        if (!c->parentId) break;
        at = *c->parentId;
    }
    return false;
}

// No value means the name is not known, whether it is still loading or gone; entryLabel turns that
// into words. A category is named by its full path.
std::optional<QString> PromotionFormState::entryName(const PromotionScopeEntry& entry,
                                                     const QList<CategoryEntity>* categories) const {
    switch (entry.matchType) {
    case pricing::PromotionMatchType::category:
        if (const CategoryEntity* c = promotionFormCategory(categories, entry.id)) return c->path;
        return std::nullopt;
    case pricing::PromotionMatchType::product:
    case pricing::PromotionMatchType::service: {
        const auto it = itemNames.constFind(entry.id);
        if (it != itemNames.cend()) return *it;
        return std::nullopt;
    }
    case pricing::PromotionMatchType::all:
        return QStringLiteral("Toda la compra");
    }
    return std::nullopt;
}

QString PromotionFormState::entryLabel(const PromotionScopeEntry& entry, const QList<CategoryEntity>* categories) const {
    if (const auto n = entryName(entry, categories)) return *n;
    if (entry.matchType == pricing::PromotionMatchType::category) {
        return categories ? QStringLiteral("Categoría eliminada") : QStringLiteral("Cargando…");
    }
    if (!itemNamesLoaded) return QStringLiteral("Cargando…");
    return entry.matchType == pricing::PromotionMatchType::service ? QStringLiteral("Servicio no encontrado")
                                                          : QStringLiteral("Producto no encontrado");
}

// Holds only names that are really known. The placeholders of entryLabel are left out, so they do
// not end up in the summary as if they were names.
QHash<QString, QString> PromotionFormState::resolvedLabels(const QList<CategoryEntity>* categories) const {
    QHash<QString, QString> labels;
    auto add = [&](const PromotionScopeEntry& e) {
        if (const auto n = entryName(e, categories)) labels.insert(e.id, *n);
    };
    for (const PromotionScopeGroup& g : groups) {
        for (const PromotionScopeEntry& e : g.entries) add(e);
    }
    for (const PromotionScopeEntry& e : exclusions) add(e);
    return labels;
}

QList<PromotionAnnulment> PromotionFormState::annulledIncludes(const QList<CategoryEntity>* categories) const {
    QList<PromotionAnnulment> out;
    if (wholePurchase) return out;
    for (const PromotionScopeGroup& g : groups) {
        for (const PromotionScopeEntry& e : g.entries) {
            for (const PromotionScopeEntry& x : exclusions) {
                if (promotionScopeCovers(x, e, categories)) {
                    out << PromotionAnnulment{e, x};
                    // One exclusion is enough to annul an entry, so each entry is listed once,
                    // with the first exclusion that covers it.
                    break;
                }
            }
        }
    }
    return out;
}

// Stricter than annulledIncludes: it fails only when a group has nothing left. With two entries
// and one of them excluded there is a warning but no error; with both excluded, the group can
// never match, and a single such group is enough to refuse.
std::optional<QString> PromotionFormState::groupAnnulledError(const QList<CategoryEntity>* categories) const {
    if (wholePurchase) return std::nullopt;
    for (const PromotionScopeGroup& g : groups) {
        // Skipped because all_of is true for an empty range, which would report a group nobody has
        // filled yet as annulled.
        if (g.entries.isEmpty()) continue;
        const bool swallowed = std::all_of(g.entries.cbegin(), g.entries.cend(), [&](const PromotionScopeEntry& e) {
            return std::any_of(exclusions.cbegin(), exclusions.cend(),
                               [&](const PromotionScopeEntry& x) { return promotionScopeCovers(x, e, categories); });
        });
        if (swallowed) return kPromotionAnnulledScopeMessage;
    }
    return std::nullopt;
}

}  // namespace palvenor
