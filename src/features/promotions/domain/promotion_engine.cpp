#include "features/promotions/domain/promotion_engine.h"

#include <QHash>

#include <algorithm>
#include <limits>
#include <vector>

namespace palvenor::pricing {

namespace {

qint64 roomOf(const PromoLine& line) {
    const qint64 room = line.grossCents - line.manualDiscountCents;
    return room >= 1 ? room : 0;
}

double unitsOf(const PromoLine& line) {
    return line.weightQty ? *line.weightQty : static_cast<double>(line.quantity);
}

// The cart's lines by the ids targets name, built once per evaluation: a target then costs a few
// hash look-ups of its ids instead of a walk of every line through its id list (a category target
// carries the ids of a whole subtree).
struct LineIndex {
    QHash<QString, std::vector<int>> products;  // item id of product lines
    QHash<QString, std::vector<int>> services;  // item id of service lines
    QHash<QString, std::vector<int>> categories;
    int lineCount = 0;

    explicit LineIndex(const QList<PromoLine>& lines) : lineCount(static_cast<int>(lines.size())) {
        for (int i = 0; i < lineCount; ++i) {
            const PromoLine& l = lines[i];
            (l.isService ? services : products)[l.itemId].push_back(i);
            if (l.categoryId) categories[*l.categoryId].push_back(i);
        }
    }

    // Calls f with every line the target matches (a line may come more than once).
    template <class F>
    void forEachMatch(const PromotionTarget& target, F&& f) const {
        const QHash<QString, std::vector<int>>* byId = nullptr;
        switch (target.matchType) {
        case PromotionMatchType::all:
            for (int i = 0; i < lineCount; ++i) f(i);
            return;
        case PromotionMatchType::category:
            byId = &categories;
            break;
        case PromotionMatchType::product:
            byId = &products;
            break;
        case PromotionMatchType::service:
            byId = &services;
            break;
        }
        if (!byId || byId->isEmpty()) return;
        for (const QString& id : target.matchIds) {
            const auto it = byId->constFind(id);
            if (it == byId->constEnd()) continue;
            for (int i : *it) f(i);
        }
    }
};

struct Group {
    int groupNo = 0;
    std::vector<int> lines;  // cart order
    int required = 1;        // whole units one bundle needs
};

using Entries = std::vector<std::pair<int, PromoLineDiscount>>;

// Marks reused across the promotions of one evaluation: a line is marked when its entry equals the
// current stamp, so nothing is cleared between groups.
struct ScopeMarks {
    std::vector<unsigned> excluded;
    std::vector<unsigned> grouped;
    unsigned stamp = 0;

    explicit ScopeMarks(int lineCount) : excluded(lineCount, 0), grouped(lineCount, 0) {}
};

// The include groups in ascending number. None: the promotion has no include target. An empty
// vector: some group matched no line.
std::optional<std::vector<Group>> resolveScope(const PromotionEntity& promo, const LineIndex& index,
                                               ScopeMarks& marks) {
    if (promo.targets.isEmpty()) return std::nullopt;
    std::vector<std::pair<int, std::vector<const PromotionTarget*>>> includes;
    const unsigned promoStamp = ++marks.stamp;
    for (const PromotionTarget& t : promo.targets) {
        if (t.mode == PromotionTargetMode::exclude) {
            index.forEachMatch(t, [&](int i) { marks.excluded[i] = promoStamp; });
            continue;
        }
        auto it = std::find_if(includes.begin(), includes.end(), [&](const auto& g) { return g.first == t.groupNo; });
        if (it == includes.end()) {
            includes.push_back({t.groupNo, {}});
            it = includes.end() - 1;
        }
        it->second.push_back(&t);
    }
    if (includes.empty()) return std::nullopt;
    std::stable_sort(includes.begin(), includes.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    std::vector<Group> groups;
    groups.reserve(includes.size());
    for (const auto& [groupNo, targets] : includes) {
        Group g;
        g.groupNo = groupNo;
        const unsigned groupStamp = ++marks.stamp;
        for (const PromotionTarget* t : targets) {
            index.forEachMatch(*t, [&](int i) {
                if (marks.excluded[i] == promoStamp || marks.grouped[i] == groupStamp) return;
                marks.grouped[i] = groupStamp;
                g.lines.push_back(i);
            });
        }
        if (g.lines.empty()) return std::vector<Group>{};
        std::sort(g.lines.begin(), g.lines.end());
        double largest = 0.0;
        for (const PromotionTarget* t : targets) largest = std::max(largest, t->minQty);
        g.required = largest > 0 ? static_cast<int>(std::ceil(largest)) : 1;
        groups.push_back(std::move(g));
    }
    return groups;
}

QString normalisedTag(const QString& tag) { return tag.trimmed().toLower(); }

QStringList normalisedTags(const QStringList& tags) {
    QStringList out;
    out.reserve(tags.size());
    for (const QString& t : tags) out.append(normalisedTag(t));
    return out;
}

// `customerTags` are the context's tags already normalised (once per evaluation).
bool ruleHolds(const PromotionRule& rule, const PromoContext& context, const QStringList& customerTags,
               const QList<PromoLine>& lines,
               const std::vector<int>& distinctLines, qint64 subtotal) {
    switch (rule.ruleType) {
    case PromotionRuleType::dayOfWeek:
        return rule.days.contains(context.now.date().dayOfWeek());
    case PromotionRuleType::timeRange: {
        const auto from = parseClock(rule.timeFrom);
        const auto to = parseClock(rule.timeTo);
        if (!from || !to) return false;
        const QTime t = context.now.time();
        const int m = t.hour() * 60 + t.minute();
        return *from <= m && m <= *to;
    }
    case PromotionRuleType::minSubtotal:
        return subtotal >= rule.minSubtotalCents;
    case PromotionRuleType::minQuantity: {
        // Each line counts once, even when it sits in two groups.
        double units = 0.0;
        for (int i : distinctLines) units += unitsOf(lines[i]);
        return units >= rule.minQuantity;
    }
    case PromotionRuleType::customerTag:
        // Tags are typed by people on both sides: "VIP" and "vip " are the same tag.
        for (const QString& tag : rule.tags) {
            if (customerTags.contains(normalisedTag(tag))) return true;
        }
        return false;
    case PromotionRuleType::customer:
        return context.customerId && rule.ids.contains(*context.customerId);
    case PromotionRuleType::store:
        return context.storeId && rule.ids.contains(*context.storeId);
    }
    return false;
}

Entries fromShares(const QList<std::pair<int, qint64>>& shares) {
    Entries out;
    out.reserve(shares.size());
    for (const auto& [index, cents] : shares) out.push_back({index, PromoLineDiscount{cents, 0.0}});
    return out;
}

Entries percentage(const PromotionReward& reward, const QList<PromoLine>& lines, const std::vector<int>& distinct) {
    if (!(reward.pct > 0)) return {};
    QList<std::pair<int, qint64>> raws;
    qint64 sum = 0;
    for (int i : distinct) {
        const double base = static_cast<double>(roomOf(lines[i]));
        const qint64 raw = roundHalfAway(base * reward.pct / 100.0 / 100.0) * 100;
        if (raw > 0) {
            raws.append({i, raw});
            sum += raw;
        }
    }
    if (reward.maxDiscountCents > 0 && reward.maxDiscountCents < sum) {
        return fromShares(prorate(reward.maxDiscountCents, raws));
    }
    return fromShares(raws);
}

Entries fixedAmount(const PromotionReward& reward, const QList<PromoLine>& lines, const std::vector<int>& distinct) {
    if (reward.amountCents < 1 || distinct.empty()) return {};
    QList<std::pair<int, qint64>> amounts;
    switch (reward.per) {
    case FixedAmountScope::sale: {
        QList<std::pair<int, qint64>> weights;
        for (int i : distinct) weights.append({i, roomOf(lines[i])});
        return fromShares(prorate(reward.amountCents, weights));
    }
    case FixedAmountScope::line:
        for (int i : distinct) amounts.append({i, reward.amountCents});
        break;
    case FixedAmountScope::unit:
        for (int i : distinct) {
            const qint64 units = lines[i].weightQty ? 1 : lines[i].quantity;
            amounts.append({i, reward.amountCents * units});
        }
        break;
    }
    Entries out;
    for (const auto& [i, cents] : amounts) {
        if (cents > 0) out.push_back({i, PromoLineDiscount{cents, 0.0}});
    }
    return out;
}

// Lines of the group cheapest first; equal prices keep cart order. Weighed lines make no units.
std::vector<int> unitLinesByPrice(const QList<PromoLine>& lines, const std::vector<int>& group) {
    std::vector<int> out;
    for (int i : group) {
        if (!lines[i].weightQty && lines[i].quantity > 0) out.push_back(i);
    }
    std::stable_sort(out.begin(), out.end(),
                     [&](int a, int b) { return lines[a].unitPriceCents < lines[b].unitPriceCents; });
    return out;
}

Entries freeItems(const PromotionReward& reward, const QList<PromoLine>& lines, const std::vector<int>& group) {
    if (!(reward.buy > 0 && reward.pay > 0 && reward.pay < reward.buy)) return {};
    const std::vector<int> ordered = unitLinesByPrice(lines, group);
    qint64 units = 0;
    for (int i : ordered) units += lines[i].quantity;
    if (units < reward.buy) return {};
    qint64 free = (units / reward.buy) * (reward.buy - reward.pay);
    std::vector<qint64> freeOf(lines.size(), 0);
    for (int i : ordered) {
        if (free <= 0) break;
        const qint64 take = std::min<qint64>(free, lines[i].quantity);
        freeOf[i] = take;
        free -= take;
    }
    Entries out;
    for (int i : group) {
        if (freeOf[i] > 0) {
            out.push_back({i, PromoLineDiscount{freeOf[i] * lines[i].unitPriceCents, static_cast<double>(freeOf[i])}});
        }
    }
    return out;
}

// Units given to the groups of a bundle, `capacity[g]` slots per group: lines are offered cheapest
// first (equal prices in cart order) and each takes as many slots as can be made free for it by moving
// units already placed to another group they also fit. Sets of units that fit the slots form a
// matroid, so this greedy fill places the most units and, among fills of that size, the cheapest,
// whatever the groups' numbers.
struct BundleFill {
    qint64 placed = 0;
    std::vector<qint64> taken;  // per line index
};

BundleFill fillBundleSlots(const QList<PromoLine>& lines, const std::vector<int>& byPrice,
                           const std::vector<std::vector<char>>& inGroup, const std::vector<qint64>& capacity) {
    const size_t groups = capacity.size();
    BundleFill fill;
    fill.taken.assign(lines.size(), 0);
    std::vector<qint64> load(groups, 0);
    // flow[g][i]: units of line i placed in group g.
    std::vector<std::vector<qint64>> flow(groups, std::vector<qint64>(lines.size(), 0));
    std::vector<int> viaLine(groups);
    std::vector<int> fromGroup(groups);
    for (int x : byPrice) {
        qint64 offered = lines[x].quantity;
        while (offered > 0) {
            // Breadth-first over groups: x enters a group directly, or a group makes room by moving
            // one of its lines' units into another group of that line.
            std::fill(viaLine.begin(), viaLine.end(), -1);
            std::fill(fromGroup.begin(), fromGroup.end(), -1);
            std::vector<int> queue;
            for (size_t g = 0; g < groups; ++g) {
                if (inGroup[g][x]) {
                    viaLine[g] = x;
                    queue.push_back(static_cast<int>(g));
                }
            }
            int open = -1;
            for (size_t head = 0; head < queue.size() && open < 0; ++head) {
                const int g = queue[head];
                if (load[g] < capacity[g]) {
                    open = g;
                    break;
                }
                for (int y : byPrice) {
                    if (flow[g][y] <= 0) continue;
                    for (size_t h = 0; h < groups; ++h) {
                        if (viaLine[h] >= 0 || !inGroup[h][y]) continue;
                        viaLine[h] = y;
                        fromGroup[h] = g;
                        queue.push_back(static_cast<int>(h));
                    }
                }
            }
            if (open < 0) break;
            qint64 amount = std::min(offered, capacity[open] - load[open]);
            for (int g = open; fromGroup[g] >= 0; g = fromGroup[g]) {
                amount = std::min(amount, flow[fromGroup[g]][viaLine[g]]);
            }
            load[open] += amount;
            for (int g = open; g >= 0; g = fromGroup[g]) {
                flow[g][viaLine[g]] += amount;
                if (fromGroup[g] >= 0) flow[fromGroup[g]][viaLine[g]] -= amount;
            }
            offered -= amount;
            fill.taken[x] += amount;
            fill.placed += amount;
        }
    }
    return fill;
}

Entries bundlePrice(const PromotionReward& reward, const QList<PromoLine>& lines, const std::vector<Group>& groups) {
    if (reward.bundlePriceCents <= 0 || groups.empty()) return {};
    qint64 perBundle = 0;
    for (const Group& g : groups) {
        if (g.required < 1) return {};
        perBundle += g.required;
    }
    // Units of each group; a line sitting in two groups still gives each of its units to one slot.
    std::vector<std::vector<char>> inGroup(groups.size(), std::vector<char>(lines.size(), 0));
    std::vector<char> inAny(lines.size(), 0);
    qint64 bundlesAtMost = std::numeric_limits<qint64>::max();
    for (size_t g = 0; g < groups.size(); ++g) {
        qint64 units = 0;
        for (int i : groups[g].lines) {
            if (lines[i].weightQty || lines[i].quantity <= 0) continue;
            inGroup[g][i] = 1;
            inAny[i] = 1;
            units += lines[i].quantity;
        }
        bundlesAtMost = std::min(bundlesAtMost, units / groups[g].required);
    }
    if (bundlesAtMost < 1) return {};
    std::vector<int> byPrice;
    for (int i = 0; i < lines.size(); ++i) {
        if (inAny[i]) byPrice.push_back(i);
    }
    std::stable_sort(byPrice.begin(), byPrice.end(),
                     [&](int a, int b) { return lines[a].unitPriceCents < lines[b].unitPriceCents; });

    const auto fillFor = [&](qint64 bundles) {
        std::vector<qint64> capacity;
        for (const Group& g : groups) capacity.push_back(bundles * g.required);
        return fillBundleSlots(lines, byPrice, inGroup, capacity);
    };
    // The most bundles whose slots can all be filled: a fill for b bundles exists for every b below.
    // Groups that share no line (the usual case) fill their upper bound at once.
    qint64 bundles = 0;
    BundleFill best = fillFor(bundlesAtMost);
    qint64 low = 1;
    qint64 high = bundlesAtMost;
    if (best.placed == bundlesAtMost * perBundle) {
        bundles = bundlesAtMost;
        low = high + 1;
    }
    while (low <= high) {
        const qint64 mid = low + (high - low) / 2;
        BundleFill fill = fillFor(mid);
        if (fill.placed == mid * perBundle) {
            bundles = mid;
            best = std::move(fill);
            low = mid + 1;
        } else {
            high = mid - 1;
        }
    }
    if (bundles < 1) return {};
    qint64 regular = 0;
    QList<std::pair<int, qint64>> weights;
    for (int i = 0; i < lines.size(); ++i) {
        if (best.taken[i] <= 0) continue;
        const qint64 w = best.taken[i] * lines[i].unitPriceCents;
        regular += w;
        weights.append({i, w});
    }
    const qint64 discount = regular - reward.bundlePriceCents * bundles;
    if (discount <= 0) return {};
    return fromShares(prorate(discount, weights));
}

}  // namespace

qint64 PromotionOutcome::discountOf(int lineIndex) const {
    for (const auto& [i, cents] : lineDiscounts) {
        if (i == lineIndex) return cents;
    }
    return 0;
}

std::optional<int> parseClock(const QString& text) {
    const QStringList parts = text.split(QLatin1Char(':'));
    if (parts.size() != 2) return std::nullopt;
    int values[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
        const QString& p = parts[k];
        if (p.isEmpty() || p.size() > 4) return std::nullopt;
        for (QChar c : p) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
        }
        values[k] = p.toInt();
    }
    if (values[0] > 23 || values[1] > 59) return std::nullopt;
    return values[0] * 60 + values[1];
}

QList<std::pair<int, qint64>> prorate(qint64 amount, const QList<std::pair<int, qint64>>& weightedKeys) {
    if (weightedKeys.isEmpty() || amount < 1) return {};
    qint64 total = 0;
    for (const auto& [k, w] : weightedKeys) total += w;
    if (total <= 0) return {};
    const int n = static_cast<int>(weightedKeys.size());
    std::vector<qint64> shares(n, 0);
    qint64 sum = 0;
    for (int i = 0; i < n; ++i) {
        const double part = static_cast<double>(amount * weightedKeys[i].second) / static_cast<double>(total) / 100.0;
        shares[i] = roundHalfAway(part) * 100;
        sum += shares[i];
    }
    qint64 diff = amount - sum;
    if (diff != 0) {
        // Keys by weight, largest first, the first of equal weights first.
        std::vector<int> order(n);
        for (int i = 0; i < n; ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(),
                         [&](int a, int b) { return weightedKeys[a].second > weightedKeys[b].second; });
        shares[order[0]] += diff;
        // Rounded-up shares can overshoot by more than the largest share: take the rest from the next keys.
        qint64 owed = shares[order[0]] < 0 ? -shares[order[0]] : 0;
        if (owed > 0) shares[order[0]] = 0;
        for (int k = 1; k < n && owed > 0; ++k) {
            const qint64 give = std::min(owed, std::max<qint64>(shares[order[k]], 0));
            shares[order[k]] -= give;
            owed -= give;
        }
    }
    QList<std::pair<int, qint64>> out;
    for (int i = 0; i < n; ++i) {
        if (shares[i] > 0) out.append({weightedKeys[i].first, shares[i]});
    }
    return out;
}

PromotionOutcome applyPromotions(const PromoContext& context, const QList<PromoLine>& lines,
                                 const QList<PromotionEntity>& promotions) {
    PromotionOutcome outcome;
    if (lines.isEmpty() || promotions.isEmpty()) return outcome;

    qint64 subtotal = 0;
    for (const PromoLine& l : lines) subtotal += roomOf(l);
    std::vector<qint64> totals(lines.size(), 0);
    std::vector<char> locked(lines.size(), 0);
    const LineIndex index(lines);
    ScopeMarks marks(static_cast<int>(lines.size()));
    const QStringList customerTags = normalisedTags(context.customerTags);

    for (const PromotionEntity& promo : promotions) {
        auto scope = resolveScope(promo, index, marks);
        if (!scope || scope->empty()) continue;
        bool emptied = false;
        for (Group& g : *scope) {
            std::erase_if(g.lines, [&](int i) { return locked[i] != 0; });
            if (g.lines.empty()) emptied = true;
        }
        if (emptied) continue;

        // Every line once, at its first appearance, groups in ascending number.
        std::vector<int> distinct;
        std::vector<char> seen(lines.size(), 0);
        for (const Group& g : *scope) {
            for (int i : g.lines) {
                if (!seen[i]) {
                    seen[i] = 1;
                    distinct.push_back(i);
                }
            }
        }
        bool holds = true;
        for (const PromotionRule& rule : promo.rules) {
            if (!ruleHolds(rule, context, customerTags, lines, distinct, subtotal)) {
                holds = false;
                break;
            }
        }
        if (!holds) continue;

        Entries raw;
        switch (promo.reward.type) {
        case PromotionRewardType::percentage:
            raw = percentage(promo.reward, lines, distinct);
            break;
        case PromotionRewardType::fixedAmount:
            raw = fixedAmount(promo.reward, lines, distinct);
            break;
        case PromotionRewardType::freeItems:
            raw = freeItems(promo.reward, lines, scope->front().lines);
            break;
        case PromotionRewardType::bundlePrice:
            raw = bundlePrice(promo.reward, lines, *scope);
            break;
        }
        if (raw.empty()) continue;

        AppliedPromotion applied;
        qint64 sum = 0;
        for (const auto& [i, d] : raw) {
            const qint64 roomLeft = roomOf(lines[i]) - totals[i];
            if (roomLeft < 1) continue;
            const qint64 amount = std::min(d.discountCents, roomLeft);
            if (amount < 1) continue;
            applied.lines.append({i, PromoLineDiscount{amount, d.freeQty}});
            sum += amount;
            // Later entries of the same line see what this one took.
            totals[i] += amount;
        }
        if (sum < 1) continue;
        if (promo.exclusive) {
            for (const auto& [i, d] : applied.lines) locked[i] = 1;
        }
        applied.promotionId = promo.id;
        applied.name = promo.name;
        applied.rewardType = promo.reward.type;
        applied.discountCents = sum;
        outcome.applied.append(std::move(applied));
    }
    for (int i = 0; i < lines.size(); ++i) {
        if (totals[i] > 0) outcome.lineDiscounts.append({i, totals[i]});
    }
    return outcome;
}

}  // namespace palvenor::pricing
