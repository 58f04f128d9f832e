#pragma once

#include "features/categories/domain/category_entity.h"
#include "features/promotions/domain/promotion_entity.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QTime>

#include <optional>
#include <utility>

namespace palvenor {

// One chosen category, product or service of the scope.
struct PromotionScopeEntry {
    pricing::PromotionMatchType matchType = pricing::PromotionMatchType::product;
    QString id;

    bool operator==(const PromotionScopeEntry&) const = default;
};

// One part of the scope (a combo has one per part); quantity is the part's minimum units.
struct PromotionScopeGroup {
    double quantity = 0;
    QList<PromotionScopeEntry> entries;

    bool operator==(const PromotionScopeGroup&) const = default;
};

// An included entry and the exclusion that swallows it.
using PromotionAnnulment = std::pair<PromotionScopeEntry, PromotionScopeEntry>;

// Everything the promotion form edits, without widgets: loading an item into it and building the
// promotion back out of it are pure, so they are tested as tables. Text fields are kept as texts,
// read the way the form reads them when the promotion is built.
struct PromotionFormState {
    bool isNew = true;
    // The server sent texts this program cannot read: shown, never saved.
    bool readOnly = false;
    QString id;

    QString name;
    QString description;
    QString pctText;
    QString amountText;  // whole pesos as the price field shows them
    QString comboText;
    QString minPurchaseText;
    QString buyText = QStringLiteral("3");
    QString payText = QStringLiteral("2");
    QString segmentsText;

    pricing::PromotionRewardType rewardType = pricing::PromotionRewardType::percentage;
    pricing::FixedAmountScope fixedScope = pricing::FixedAmountScope::sale;
    bool exclusive = false;
    bool active = true;
    int priority = 0;

    QSet<int> days;  // 1 Monday ... 7 Sunday
    bool timeRangeOn = false;
    QTime from{12, 0};
    QTime to{15, 0};
    bool minPurchaseOn = false;
    bool segmentsOn = false;

    QList<PromotionScopeGroup> groups{PromotionScopeGroup{}};
    bool wholePurchase = true;
    QList<PromotionScopeEntry> exclusions;
    QHash<QString, QString> itemNames;  // product and service id -> name
    bool itemNamesLoaded = true;

    // What the form has no control for, sent back as loaded so an edit never widens or ends a
    // promotion: minimum-quantity, customer and shop rules, and the percentage cap.
    QList<pricing::PromotionRule> keptRules;
    qint64 keptMaxDiscountCents = 0;

    static PromotionFormState fromItem(const pricing::PromotionSyncItem& item);

    // The promotion as the state describes it (preview and save).
    pricing::PromotionEntity build() const;
    // What the preview says in place of a percentage that "Guardar" would refuse, read as it will
    // read it ("1.000% no es válido: entre 0 y 100"); empty when there is nothing typed to refuse.
    QString pctPreviewProblem() const;

    // The reward selector: "Combo" also leaves the whole purchase and makes at least two parts,
    // each of at least one unit.
    void chooseRewardType(pricing::PromotionRewardType type);

    // Ids of every entry of every group and every exclusion.
    QSet<QString> chosenIds() const;

    // Field checks, each empty when fine.
    static QString nameError(const QString& name);
    static QString pctError(const QString& pct);
    static QString payError(const QString& buy, const QString& pay);
    // A window whose start lies after its end never applies.
    QString timeRangeError() const;

    // `categories` is null while the categories are not loaded.
    std::optional<QString> entryName(const PromotionScopeEntry& entry, const QList<CategoryEntity>* categories) const;
    QString entryLabel(const PromotionScopeEntry& entry, const QList<CategoryEntity>* categories) const;
    QHash<QString, QString> resolvedLabels(const QList<CategoryEntity>* categories) const;
    // Every included entry (groups and entries in order) with the first exclusion covering it;
    // empty for the whole purchase.
    QList<PromotionAnnulment> annulledIncludes(const QList<CategoryEntity>* categories) const;
    // The save-blocking message when a group with entries is wholly excluded.
    std::optional<QString> groupAnnulledError(const QList<CategoryEntity>* categories) const;
};

// True when the exclusion takes the included entry away: the same item, or a category that is the
// entry's category or one of its ancestors. The walk up stops at an unknown or already seen
// category, so a cycle in the server's data ends it.
bool promotionScopeCovers(const PromotionScopeEntry& exclusion, const PromotionScopeEntry& include,
                          const QList<CategoryEntity>* categories);

// "HH:mm" texts of the time-range rule: hours 0-23 and minutes 0-59 only, as the till reads them.
std::optional<QTime> parsePromotionClock(const QString& text);
QString formatPromotionClock(const QTime& time);

inline const QString kPromotionAnnulledScopeMessage = QStringLiteral(
    "Todo lo que incluye la promoción está excluido: nunca se aplicaría. Quita la excepción o cambia el alcance.");

}  // namespace palvenor
