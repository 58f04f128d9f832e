// The figures the price list screens show and the rules behind them: a row's derived prices and
// commit rule, the save confirmation's facts, the bulk adjustment's value and range, and the
// lines of the lists page and the item prices tab.

#include "features/price_lists/data/price_list_grpc_datasource.h"
#include "features/price_lists/presentation/item_prices_tab.h"
#include "features/price_lists/presentation/price_list_dialogs.h"
#include "features/price_lists/presentation/price_list_rows.h"
#include "features/price_lists/presentation/price_lists_page.h"

#include <gtest/gtest.h>

#include <limits>

namespace price_list_figures_test {
using namespace palvenor;
using pricing::PriceItemRef;
using pricing::PriceListDraft;
using pricing::PriceListEntity;
using pricing::PriceRounding;

// The difference texts use the Unicode minus U+2212, and they are compared as whole strings, so an
// ASCII hyphen in an expected value would fail.
const QString kMinus = QString(QChar(0x2212));

// Takes whole pesos and stores cents, so figuresRow(1000, 500) holds 100000 and 50000. The cases
// below use 0 for an item with no general price or no cost.
PriceRowItem figuresRow(qint64 generalPesos, qint64 costPesos, double rate = 19.0, QString suffix = {}) {
    PriceRowItem r;
    r.ref = {"p1", false};
    r.name = "Leche";
    r.priceCents = generalPesos * 100;
    r.costCents = costPesos * 100;
    r.taxRatePct = rate;
    r.unitSuffix = suffix;
    return r;
}

// Each case gives derivePrice a row, the typed pesos and the list's tax mode. The typed figure is
// the gross price when includeTax is true and the net price when it is false; `other` is then the
// opposite one.
TEST(PriceRowFigures, DerivedFromATypedPrice) {
    struct Case {
        const char* what;
        PriceRowItem row;
        qint64 typed;
        bool includeTax;
        PriceDerived want;
    };
    // At 19 %, a typed gross of 1190 gives a net of 1190 / 1.19 = 1000 and a margin of 100 - 500 /
    // 1190 * 100, about 57.98, shown as 58,0%. In the net list, 1000 typed becomes 1190 charged,
    // and that 1190 is what is set against the general 1000 to give +19%. A price equal to its
    // cost already counts as below cost, although its margin is 0 and not negative.
    const QList<Case> cases = {
        {"with tax: the net part", figuresRow(1000, 500), 1190, true,
         {"$1.000", "+19%", 1190.0 / 1190.0 * 100 - 500.0 / 1190.0 * 100, false, "Margen 58,0%"}},
        {"net list: charged gross, difference on the gross", figuresRow(1000, 0), 1000, false,
         {"$1.190", "+19%", std::nullopt, false, "Sin costo, sin margen"}},
        {"no general price: no difference", figuresRow(0, 0), 500, true, {"$420", "", std::nullopt, false, "Sin costo, sin margen"}},
        {"cost under one peso: no margin", PriceRowItem{{"p1", false}, "x", "", 100000, 99, 19.0, ""}, 1000, true,
         {"$840", "=", std::nullopt, false, "Sin costo, sin margen"}},
        {"gross equal to cost: below cost", figuresRow(1000, 900), 900, true,
         {"$756", kMinus + "10%", 0.0, true, "Bajo el costo"}},
        {"under cost", figuresRow(1000, 1200), 1000, true, {"$840", "=", 1000.0 / 1000.0 * 100 - 120.0, true, "Bajo el costo"}},
        {"exempt item: rate 0", figuresRow(1000, 0, 0.0), 950, true, {"$950", kMinus + "5%", std::nullopt, false, "Sin costo, sin margen"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const PriceDerived got = derivePrice(k.row, k.typed, k.includeTax);
        EXPECT_EQ(got.other, k.want.other);
        EXPECT_EQ(got.diff, k.want.diff);
        EXPECT_EQ(got.belowCost, k.want.belowCost);
        EXPECT_EQ(got.marginText, k.want.marginText);
        // This has to be an ASSERT: when only one side has a margin, going on would dereference an
        // empty optional in the comparison below.
        ASSERT_EQ(got.margin.has_value(), k.want.margin.has_value());
        if (got.margin) {
            // The margin is a double worked out by division, so it is compared within a tolerance;
            // marginText above pins the rounding to one decimal.
            EXPECT_NEAR(*got.margin, *k.want.margin, 1e-9);
        }
    }
}

// rowCommitPrice returns the pesos to store, or nullopt when leaving the field must change
// nothing. Nullopt therefore covers an unchanged price as well as an empty, zero or too large one,
// and the caller can't tell these apart from the result.
TEST(PriceRowFigures, CommitRule) {
    struct Case {
        const char* what;
        QString text;
        std::optional<qint64> current;
        std::optional<qint64> want;
    };
    // The limit is set by the price in cents, a hundred times the pesos, so adding 1 to the peso
    // limit still fits a qint64 and the sum itself does not overflow.
    const QString tooMany = QString::number(pricing::kMaxListPesos + 1);
    const QList<Case> cases = {
        {"a new price", "1.990", std::nullopt, 1990},
        {"a changed price", "2.000", 1990, 2000},
        {"the same price changes nothing", "1.990", 1990, std::nullopt},
        {"an emptied field never removes", "", 1990, std::nullopt},
        {"zero is no price", "0", std::nullopt, std::nullopt},
        {"the largest price whose cents fit", QString::number(pricing::kMaxListPesos), std::nullopt, pricing::kMaxListPesos},
        {"beyond 64-bit cents is refused", tooMany, 1990, std::nullopt},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(rowCommitPrice(k.text, k.current), k.want);
    }
}

// The general price includes tax, so a list typed with tax takes it as it is, while a net list
// needs 1190 / 1.19 = 1000. At rate 0 both modes give the same figure.
TEST(PriceRowFigures, GeneralPriceInTheListsTerms) {
    EXPECT_EQ(generalPesosInListTerms(figuresRow(1190, 0), true), 1190);
    EXPECT_EQ(generalPesosInListTerms(figuresRow(1190, 0), false), 1000);
    EXPECT_EQ(generalPesosInListTerms(figuresRow(1190, 0, 0.0), false), 1190);
}

TEST(PriceListAmounts, NeverWrap) {
    using pricing::kMaxListPesos;
    // The percentage has no upper bound: a result beyond 64-bit cents is refused, never clamped.
    EXPECT_EQ(pricing::tryAdjustPrice(1000, PriceRounding::none, 1e18), std::nullopt);
    // Even a 0 % adjustment can fail, because the limit is checked against the rounded result and
    // not only against the price that went in.
    EXPECT_EQ(pricing::tryAdjustPrice(kMaxListPesos, PriceRounding::hundreds, 0), std::nullopt);  // rounds up past it
    // 10^15 lies below 2^53, so a double holds it exactly; with no percentage and no rounding the
    // price must come back to the peso.
    EXPECT_EQ(pricing::tryAdjustPrice(1'000'000'000'000'000, PriceRounding::none, 0), 1'000'000'000'000'000);
    // The floor is 1 and not 0, since the commit rule above treats zero as no price.
    EXPECT_EQ(pricing::tryAdjustPrice(1990, PriceRounding::tens, -1e300), 1);  // a cut beyond 100 %: the floor
    // Infinity must be caught before the result is turned into an integer, because converting a
    // double that is out of range is undefined behaviour in C++.
    EXPECT_EQ(pricing::tryAdjustPrice(1990, PriceRounding::tens, std::numeric_limits<double>::infinity()), std::nullopt);
    // A draft never holds a price whose cents would not fit.
    const PriceListDraft d = PriceListDraft().setPrice({"p1", false}, kMaxListPesos + 1);
    // setPrice reports no error for a price that is too large: the draft it returns simply has no
    // edit for that item.
    EXPECT_TRUE(d.edits().isEmpty());
}

// withCreated takes over the id and header of the created list as the saved state but keeps the
// price edits, so those can still be saved under the new id.
TEST(PriceListDraftCreated, KeepsPendingWorkUnderTheNewId) {
    PriceListDraft d = PriceListDraft().withName(" Mayorista ").withStoreIds({"s1"}).setPrice({"p1", false}, 990);
    PriceListEntity created;
    created.id = "pl-9";
    created.name = "Mayorista";
    created.includeTax = true;
    created.storeIds = {"s1"};
    d = d.withCreated(created);
    EXPECT_EQ(d.id(), QString("pl-9"));
    // The draft was named with spaces around "Mayorista" and the created list has none; that
    // difference must not count as a header change.
    EXPECT_FALSE(d.headerChanged());  // saving again does not update the header
    ASSERT_EQ(d.changedPrices().size(), 1);
    // With the header settled, the pending price alone keeps the draft dirty. If it were lost
    // here, the price would never be offered for saving.
    EXPECT_TRUE(d.isDirty());
}

// An empty listId means that the shop uses no list and charges the general price.
StoreEntity figuresShop(QString id, QString name, QString listId = {}) {
    StoreEntity s;
    s.id = std::move(id);
    s.name = std::move(name);
    s.priceListId = std::move(listId);
    return s;
}

TEST(SavePriceListConfirmation, FactsOfDraftsAndShops) {
    // The three shops cover the states that matter: s1 uses a loaded list, s2 uses one that is not
    // loaded, and s3 uses none, so taking s3 yields no take-over line.
    const QList<StoreEntity> shops = {figuresShop("s1", "Providencia", "pl-1"), figuresShop("s2", "Ñuñoa", "pl-2"),
                                      figuresShop("s3", "Maipú")};
    PriceListEntity general;
    general.id = "pl-1";
    general.name = "Lista general";
    PriceListEntity nunoa;
    nunoa.id = "pl-2";
    nunoa.name = "Lista Ñuñoa";
    nunoa.includeTax = false;
    // "gone" matches no shop, so its name falls back to "Sucursal" among the list's shops and to
    // "Una sucursal" among the dropped ones.
    nunoa.storeIds = {"s2", "gone"};
    // Each entry holds the gross and then the net cents: 119000 is 100000 plus 19 %. As the list
    // is net, typing 1000 pesos for p1 matches the saved 100000, and the last case counts no
    // change.
    nunoa.entries = {{{"p1", false}, 119000, 100000}, {{"p2", false}, 238000, 200000}};
    const QList<PriceListEntity> lists = {general};  // "Lista Ñuñoa" is not among the loaded lists

    struct Case {
        const char* what;
        PriceListDraft draft;
        SavePriceListFacts want;
    };
    // In the removal case the shops go from s2 and "gone" to s1 alone. That gives one take-over,
    // two dropped shops and one removed price, while the new tax mode adds nothing to the changed
    // prices.
    const QList<Case> cases = {
        {"a new list taking a shop from another list",
         PriceListDraft().withName("  Aeropuerto ").withStoreIds({"s1", "s3"}).setPrice({"p1", false}, 990).setPrice({"p2", false}, 500),
         {2, 0, {"Providencia", "Maipú"}, {"Providencia deja de usar \"Lista general\""}, {}, false, "Aeropuerto"}},
        {"a new list without shops", PriceListDraft().withName("Vacía"), {0, 0, {}, {}, {}, false, "Vacía"}},
        {"renamed only: its own shops are no take-over",
         PriceListDraft::fromEntity(nunoa).withName("Ñuñoa centro"),
         {0, 0, {"Ñuñoa", "Sucursal"}, {}, {}, false, "Ñuñoa centro"}},
        {"a removal, a dropped shop, an unknown list taken over and the tax mode",
         PriceListDraft::fromEntity(nunoa).remove({{"p2", false}}).withStoreIds({"s1"}).withIncludeTax(true),
         {0, 1, {"Providencia"}, {"Providencia deja de usar \"Lista general\""}, {"Ñuñoa", "Una sucursal"}, true,
          "Lista Ñuñoa"}},
        {"a price set back to the saved one is no change",
         PriceListDraft::fromEntity(nunoa).setPrice({"p1", false}, 1000), {0, 0, {"Ñuñoa", "Sucursal"}, {}, {}, false, "Lista Ñuñoa"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const SavePriceListFacts got = savePriceListFacts(k.draft, shops, lists);
        EXPECT_EQ(got.changed, k.want.changed);
        EXPECT_EQ(got.removed, k.want.removed);
        EXPECT_EQ(got.shopNames, k.want.shopNames);
        EXPECT_EQ(got.takeOvers, k.want.takeOvers);
        EXPECT_EQ(got.droppedShops, k.want.droppedShops);
        EXPECT_EQ(got.taxModeChanged, k.want.taxModeChanged);
        EXPECT_EQ(got.name, k.want.name);
    }
    // A shop whose list the loaded lists lack is taken from "otra lista".
    const auto other = savePriceListFacts(PriceListDraft().withName("X").withStoreIds({"s2"}), shops, lists);
    EXPECT_EQ(other.takeOvers, QStringList{"Ñuñoa deja de usar \"otra lista\""});
}

TEST(SavePriceListConfirmation, Lines) {
    // The facts are filled by position: changed, removed, shops, take-overs, dropped shops, tax
    // mode, name. Swapping two neighbouring fields of the same type would still compile and mix up
    // the lines.
    SavePriceListFacts many{3, 2, {"Providencia", "Maipú"}, {"Maipú deja de usar \"Lista general\""}, {"Ñuñoa"}, true, "X"};
    QStringList texts;
    QList<bool> warnings;
    for (const PriceFactLine& l : savePriceListFactLines(many)) {
        texts << l.text;
        warnings << l.warning;
    }
    // The order of the lines is part of the expectation: prices first, then shops, then the tax
    // mode, and the tills' line last.
    EXPECT_EQ(texts, (QStringList{"Cambian 3 precios", "2 productos vuelven al precio general",
                                  "Se aplica en Providencia, Maipú", "Maipú deja de usar \"Lista general\"",
                                  "Ñuñoa vuelve al precio general",
                                  "Cambia cómo se teclean los precios; los guardados no cambian",
                                  "Las cajas de esas sucursales cobran el precio nuevo al sincronizar"}));
    // Only the lines about a shop changing its price source, by take-over or by being dropped, are
    // warnings here.
    EXPECT_EQ(warnings, (QList<bool>{false, false, false, true, true, false, false}));

    SavePriceListFacts one{1, 1, {}, {}, {}, false, "X"};
    const auto lines = savePriceListFactLines(one);
    // The size is asserted first because the checks below index into the list.
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[0].text, "Cambia 1 precio");
    EXPECT_EQ(lines[1].text, "1 producto vuelve al precio general");
    EXPECT_EQ(lines[2], (PriceFactLine{"warning", "No se aplica en ninguna sucursal todavía", true}));
    // Only a rename of a list whose shops already use it: the shops and the closing line.
    EXPECT_EQ(savePriceListFactLines({0, 0, {"Ñuñoa"}, {}, {}, false, "Y"}).size(), 2);
}

TEST(BulkAdjustment, ValueAndNote) {
    struct Case {
        QString text;
        bool lower;
        std::optional<double> want;
    };
    // A dot is accepted only as a thousands mark, so "1.000" is a thousand while "10.5" is refused
    // and not read as 105. The `lower` flag supplies the sign, and zero gives no value because it
    // would adjust nothing.
    for (const Case& k : QList<Case>{{"10,5", false, 10.5},
                                     {"10.5", false, std::nullopt},  // the comma is the decimal mark
                                     {"1.000", false, 1000},
                                     {"10", true, -10},
                                     {"0", false, std::nullopt},
                                     {"", false, std::nullopt},
                                     {"1,2,3", false, std::nullopt},
                                     {".", false, std::nullopt}}) {
        SCOPED_TRACE(k.text.toStdString());
        EXPECT_EQ(bulkAdjustValue(k.text, k.lower), k.want);
    }
    // 1990 less 10 % is 1791, which rounds to 1790 in tens. Below, 1990 plus 5 % is 2089.5, which
    // becomes 2090 when prices end in 90.
    EXPECT_EQ(bulkAdjustNote(-10, PriceRounding::tens, true), "Ejemplo: $1.990 → $1.790");
    EXPECT_EQ(bulkAdjustNote(std::nullopt, PriceRounding::tens, true), "");
    EXPECT_EQ(bulkAdjustNote(5, PriceRounding::ninety, false),
              "Ejemplo: $1.990 → $2.090\nLa lista es en neto: se redondea el neto, no el precio con IVA.");
}

TEST(PriceListsPageLines, GeneralCardAndListCards) {
    // These shops carry no list id of their own, so the general card's line can only come from the
    // store ids held by the lists.
    const QList<StoreEntity> shops = {figuresShop("s1", "Providencia"), figuresShop("s2", "Ñuñoa"), figuresShop("s3", "Maipú")};
    // Only the shops, count and tax mode vary. The entries stay empty, so the count line has to
    // read entryCount.
    auto listWith = [](QStringList stores, int count = 0, bool includeTax = true) {
        PriceListEntity l;
        l.id = "pl";
        l.name = "L";
        l.storeIds = std::move(stores);
        l.entryCount = count;
        l.includeTax = includeTax;
        return l;
    };
    struct Case {
        const char* what;
        QList<StoreEntity> shops;
        QList<PriceListEntity> lists;
        QString want;
    };
    // Shops are counted across all lists together: s1 and s2 in one and s3 in another leave none
    // on the general price. With no shops at all the line still says "Todas las sucursales", even
    // though a list names s1.
    for (const Case& k : QList<Case>{
             {"no shops", {}, {listWith({"s1"})}, "Todas las sucursales"},
             {"no lists", shops, {}, "Todas las sucursales"},
             {"unknown ids do not count", shops, {listWith({"gone"})}, "Todas las sucursales"},
             {"some shops", shops, {listWith({"s2"})}, "Providencia, Maipú"},
             {"every shop in a list", shops, {listWith({"s1", "s2"}), listWith({"s3"})}, "Ninguna sucursal: todas usan una lista"},
         }) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(generalPriceShopsLine(k.shops, k.lists), k.want);
    }
    EXPECT_EQ(priceListCountLine(listWith({}, 0)), "0 precios propios");
    EXPECT_EQ(priceListCountLine(listWith({}, 1)), "1 precio propio");
    EXPECT_EQ(priceListCountLine(listWith({}, 12, false)), "12 precios propios · en neto");
    // A list card shows an unknown id as "Sucursal eliminada", unlike the plain "Sucursal" used by
    // the save confirmation and the item's tab.
    EXPECT_EQ(priceListShopsLine(listWith({"s3", "gone"}), shops), "Maipú, Sucursal eliminada");
    EXPECT_EQ(priceListShopsLine(listWith({}), shops), "");
}

TEST(ItemPricesLines, ShopsThatChargeEachPrice) {
    // Here each shop's own list id matters: it separates Maipú, which has no list, from Ñuñoa,
    // whose list may lack a price for the item.
    const QList<StoreEntity> shops = {figuresShop("s1", "Providencia", "pl-1"), figuresShop("s2", "Ñuñoa", "pl-2"),
                                      figuresShop("s3", "Maipú")};
    const ItemListPriceEntity inFirst{"pl-1", "Lista general", {"s1"}, 99000};
    const ItemListPriceEntity inSecond{"pl-2", "Lista Ñuñoa", {"s2", "gone"}, 95000};
    // Shops without a list first, then shops whose list does not price the item.
    EXPECT_EQ(itemGeneralShopsLine(shops, {inFirst}), "Maipú, Ñuñoa");
    // mid(0, 2) leaves Maipú out, and both remaining shops have a list that prices the item, so
    // nobody charges the general price.
    EXPECT_EQ(itemGeneralShopsLine(shops.mid(0, 2), {inFirst, inSecond}),
              "Ninguna sucursal lo cobra: todas tienen precio propio");
    EXPECT_EQ(itemListShopsLine(inSecond, shops), "Ñuñoa, Sucursal");
    EXPECT_EQ(itemListShopsLine({"pl-3", "Vacía", {}, 1000}, shops), "Sin sucursales: no se aplica");
}

}  // namespace price_list_figures_test
