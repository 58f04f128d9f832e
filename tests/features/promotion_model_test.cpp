// The promotion model's texts and the comma-separated list columns.

#include "features/promotions/domain/promotion_entity.h"

#include <gtest/gtest.h>

using namespace palvenor::pricing;

// The readers compare the stored text exactly, with no folding of case. An unknown rule, reward or
// match type gives no value, which leaves the decision to the caller.
TEST(PromotionModel, TextsReadExactly) {
    EXPECT_EQ(promotionRuleTypeFrom("day_of_week"), PromotionRuleType::dayOfWeek);
    EXPECT_EQ(promotionRuleTypeFrom("store"), PromotionRuleType::store);
    EXPECT_EQ(promotionRuleTypeFrom(""), std::nullopt);
    EXPECT_EQ(promotionRuleTypeFrom("Day_of_week"), std::nullopt);
    EXPECT_EQ(promotionRewardTypeFrom("bundle_price"), PromotionRewardType::bundlePrice);
    EXPECT_EQ(promotionRewardTypeFrom("Percentage"), std::nullopt);
    EXPECT_EQ(promotionMatchTypeFrom("service"), PromotionMatchType::service);
    EXPECT_EQ(promotionMatchTypeFrom("sku"), std::nullopt);

    EXPECT_EQ(promotionTargetModeFrom("exclude"), PromotionTargetMode::exclude);
    // The target mode has no "unknown" answer: a text other than the exact "exclude" reads as
    // include, so a misspelt exclusion would add lines instead of removing them.
    EXPECT_EQ(promotionTargetModeFrom("EXCLUDE"), PromotionTargetMode::include);
    EXPECT_EQ(promotionTargetModeFrom(""), PromotionTargetMode::include);

    // An empty scope is a valid one and means the whole sale, while a wrong text gives no value.
    EXPECT_EQ(fixedAmountScopeFrom(""), FixedAmountScope::sale);
    EXPECT_EQ(toText(*fixedAmountScopeFrom("")), "sale");
    EXPECT_EQ(fixedAmountScopeFrom("unit"), FixedAmountScope::unit);
    EXPECT_EQ(fixedAmountScopeFrom("per_unit"), std::nullopt);

    // Every value reads back from its own text.
    for (auto v : {PromotionRewardType::percentage, PromotionRewardType::fixedAmount, PromotionRewardType::freeItems,
                   PromotionRewardType::bundlePrice}) {
        EXPECT_EQ(promotionRewardTypeFrom(toText(v)), v);
    }
    for (auto v : {PromotionRuleType::dayOfWeek, PromotionRuleType::timeRange, PromotionRuleType::minSubtotal,
                   PromotionRuleType::minQuantity, PromotionRuleType::customerTag, PromotionRuleType::customer,
                   PromotionRuleType::store}) {
        EXPECT_EQ(promotionRuleTypeFrom(toText(v)), v);
    }
    EXPECT_EQ(toText(PromotionRewardType::fixedAmount), "fixed_amount");
    EXPECT_EQ(toText(PromotionRuleType::customerTag), "customer_tag");
    EXPECT_EQ(toText(PromotionMatchType::category), "category");
}

// Both directions trim the entries and drop the empty ones, so a list may come back from its
// column shorter or cleaner than it went in.
TEST(PromotionModel, CsvColumns) {
    EXPECT_EQ(splitCsv(""), QStringList());
    EXPECT_EQ(splitCsv(",,"), QStringList());
    EXPECT_EQ(splitCsv(" a, ,b "), (QStringList{"a", "b"}));
    EXPECT_EQ(joinCsv({" a ", "", "b"}), "a,b");
    EXPECT_EQ(joinCsv({}), "");
    EXPECT_EQ(splitCsv(joinCsv({"x", " y"})), (QStringList{"x", "y"}));
}

TEST(PromotionModel, ServerTimes) {
    EXPECT_EQ(parseServerTime(""), std::nullopt);
    EXPECT_EQ(parseServerTime("ayer"), std::nullopt);
    ASSERT_TRUE(parseServerTime("2026-03-01T12:00:00Z").has_value());
    // The fraction of a second must survive the parse.
    EXPECT_EQ(parseServerTime("2026-03-01T12:00:00.250Z")->time().msec(), 250);
}
