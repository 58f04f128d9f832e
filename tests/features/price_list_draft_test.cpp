// Price list references, the editable draft and the whole-peso arithmetic of the editor.

#include "features/price_lists/domain/price_list_entity.h"

#include <gtest/gtest.h>


namespace price_list_draft_test {
using namespace palvenor::pricing;
// An id alone does not identify an item; the flag tells a service from a product.
const PriceItemRef kMilk{"milk", false};
const PriceItemRef kBread{"bread", false};
const PriceItemRef kRepair{"repair", true};

// Each entry holds the reference, the gross price and the net price in cents. Milk is 119000 gross
// and 100000 net, that is 1,190 and 1,000 pesos, so the tax flag decides which amount the draft
// shows.
PriceListEntity savedList(bool includeTax = true) {
    PriceListEntity e;
    e.id = "pl-1";
    e.name = "Lista Ñuñoa";
    e.includeTax = includeTax;
    e.storeIds = {"s1", "s2"};
    e.entries = {{kMilk, 119000, 100000}, {kRepair, 2380000, 2000000}};
    return e;
}

TEST(PriceList, References) {
    EXPECT_EQ((PriceItemRef{"abc", true}).key(), "s:abc");
    EXPECT_EQ((PriceItemRef{"abc", false}).key(), "p:abc");
    EXPECT_NE((PriceItemRef{"abc", true}), (PriceItemRef{"abc", false}));
    // The first and third references are equal and collapse into one, while the product with the
    // same id stays separate.
    QSet<PriceItemRef> set{{"abc", true}, {"abc", false}, {"abc", true}};
    EXPECT_EQ(set.size(), 2);
}

TEST(PriceList, RoundingAndAdjustment) {
    struct Case {
        qint64 pesos;
        PriceRounding rounding;
        qint64 want;
    };
    // Halves go up: 1235 becomes 1240 and 1250 becomes 1300. The ninety mode rounds to the hundred
    // and takes off 10, so 1234 goes to 1200 and then 1190. For 40 that would give -10, and the
    // lower limit of 1 peso applies, as it does for 0.
    for (const Case& k : QList<Case>{{1234, PriceRounding::tens, 1230},
                                     {1235, PriceRounding::tens, 1240},
                                     {1234, PriceRounding::hundreds, 1200},
                                     {1250, PriceRounding::hundreds, 1300},
                                     {1234, PriceRounding::ninety, 1190},
                                     {40, PriceRounding::ninety, 1},
                                     {0, PriceRounding::none, 1},
                                     {777, PriceRounding::none, 777}}) {
        SCOPED_TRACE(k.pesos);
        EXPECT_EQ(roundPrice(k.pesos, k.rounding), k.want);
    }
    EXPECT_EQ(adjustPrice(1000, PriceRounding::none, 10), 1100);
    // Taking off 100 % leaves 0, which is raised to 1 peso.
    EXPECT_EQ(adjustPrice(1000, PriceRounding::none, -100), 1);
    EXPECT_EQ(adjustPrice(1990, PriceRounding::none, -10), 1791);  // 1,791 exactly
    EXPECT_EQ(adjustPrice(1005, PriceRounding::none, -50), 503);   // 502.5 rounds away from zero
    EXPECT_EQ(adjustPrice(1990, PriceRounding::ninety, 5), 2090);  // 2,089.5 -> 2,090 -> 2,100 - 10
}

TEST(PriceList, DiffTexts) {
    // Negative texts use the typographic minus sign U+2212, not the hyphen, so a comparison with a
    // plain "-" would fail.
    const QString minus(QChar(0x2212));
    struct Case {
        std::optional<double> pct;
        QString want;
    };
    // The value is rounded to one decimal first: 0.04 becomes 0.0 and prints "=", and 9.96 becomes
    // 10.0 and prints without decimals. From 10 up whole percents are shown, so 12.5 gives 13.
    // Below that a decimal comma is used, and a zero decimal is dropped, as in 3.02.
    for (const Case& k : QList<Case>{{std::nullopt, ""},
                                     {0.04, "="},
                                     {-0.049, "="},
                                     {12.5, "+13%"},
                                     {9.96, "+10%"},
                                     {2.5, "+2,5%"},
                                     {-0.5, minus + "0,5%"},
                                     {3.02, "+3%"},
                                     {1.25, "+1,3%"},
                                     {-25.0, minus + "25%"}}) {
        SCOPED_TRACE(k.want.toStdString());
        EXPECT_EQ(formatDiffPct(k.pct), k.want);
    }
}

// Each change returns a new draft and leaves the old one as it was, so loaded can be the starting
// point again and again.
TEST(PriceList, DraftTracksItsChanges) {
    const PriceListDraft loaded = PriceListDraft::fromEntity(savedList());
    EXPECT_FALSE(loaded.isDirty());
    EXPECT_EQ(loaded.savedPesos(kMilk), 1190);
    EXPECT_EQ(loaded.withIncludeTax(false).savedPesos(kMilk), 1000);  // follows the current flag
    EXPECT_EQ(loaded.savedPesos(kBread), std::nullopt);

    EXPECT_EQ(loaded.setPrice(kMilk, 0).edits().size(), 0);  // 0 pesos: unchanged

    // Back to the saved price: not a change, the draft is clean again.
    PriceListDraft d = loaded.setPrice(kMilk, 1290);
    EXPECT_TRUE(d.isDirty());
    // A pending price locks the tax flag, because the typed amount would otherwise switch between
    // gross and net. Trying to change it returns a draft with the flag as before.
    EXPECT_FALSE(d.canToggleIncludeTax());
    EXPECT_EQ(d.withIncludeTax(false).includeTax(), true);
    d = d.setPrice(kMilk, 1190);
    EXPECT_TRUE(d.changedPrices().isEmpty());
    EXPECT_FALSE(d.isDirty());

    // A new item is always a change; removing it leaves nothing behind and frees the tax flag.
    d = loaded.setPrices({{kBread, 2490}, {kMilk, 1000}});
    EXPECT_EQ(d.changedPrices().size(), 2);
    // Saved items come first in their saved order, then the new ones.
    EXPECT_EQ(d.ownRefs(), (QList<PriceItemRef>{kMilk, kRepair, kBread}));
    d = d.remove({kBread, kMilk});
    EXPECT_TRUE(d.canToggleIncludeTax());
    // Bread was never saved, so there is nothing to remove for it; only milk counts as a removal.
    EXPECT_EQ(d.effectiveRemoves(), (QList<PriceItemRef>{kMilk}));
    EXPECT_EQ(d.currentPesos(kMilk), std::nullopt);
    EXPECT_EQ(d.ownRefs(), (QList<PriceItemRef>{kRepair}));
    EXPECT_TRUE(d.itemsChanged());

    // Setting a price takes an item out of the removals.
    d = d.setPrice(kMilk, 1500);
    EXPECT_TRUE(d.effectiveRemoves().isEmpty());
    EXPECT_EQ(d.currentPesos(kMilk), 1500);
}

TEST(PriceList, DraftHeader) {
    PriceListEntity e = savedList();
    e.name = "Lista Ñuñoa  ";
    EXPECT_TRUE(PriceListDraft::fromEntity(e).headerChanged());  // the trimmed name differs
    const PriceListDraft loaded = PriceListDraft::fromEntity(savedList());
    EXPECT_FALSE(loaded.headerChanged());
    // Shops are compared without regard to their order.
    EXPECT_FALSE(loaded.withStoreIds({"s2", "s1"}).headerChanged());
    EXPECT_TRUE(loaded.withStoreIds({"s1"}).isDirty());
    EXPECT_TRUE(loaded.withIncludeTax(false).isDirty());

    const PriceListDraft fresh;
    // A new draft has a header still to be saved, yet it is not dirty until something real is
    // entered; a name of spaces is not enough.
    EXPECT_TRUE(fresh.headerChanged());
    EXPECT_TRUE(fresh.includeTax());
    EXPECT_FALSE(fresh.withName("   ").isDirty());
    EXPECT_TRUE(fresh.withStoreIds({"s1"}).isDirty());

    // A repeated reference keeps the later entry.
    e = savedList();
    e.entries.append({kMilk, 150000, 126000});
    EXPECT_EQ(PriceListDraft::fromEntity(e).savedPesos(kMilk), 1500);
    EXPECT_EQ(PriceListDraft::fromEntity(e).saved().size(), 2);
}

TEST(PriceList, GrossOfAListEntry) {
    // A positive gross price is used as it stands, whatever the net price says.
    EXPECT_EQ(grossListPriceCents(119000, 100000, 19), 119000);
    // A net-only entry is never charged at $0: grossed up with the item's rate, whole pesos.
    EXPECT_EQ(grossListPriceCents(0, 100000, 19), 119000);
    // 990 pesos times 1.19 is 1178.1, rounded to 1,178 pesos or 117800 cents.
    EXPECT_EQ(grossListPriceCents(0, 99000, 19), 117800);  // 1,178.1 pesos
    EXPECT_EQ(grossListPriceCents(0, 100000, 0), 100000);  // exempt
    EXPECT_EQ(grossListPriceCents(0, 0, 19), std::nullopt);
    // Negative amounts count as no price, like zeros, and give no value instead of a wrong charge.
    EXPECT_EQ(grossListPriceCents(-5, -5, 19), std::nullopt);
}

}  // namespace price_list_draft_test
