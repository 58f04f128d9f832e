// Promotions from the local tables (the strict reader) and from the server (the lenient one).

#include "settings_test_fixture.h"

#include "database/daos/products_dao.h"
#include "database/daos/promotions_dao.h"
#include "database/daos/services_dao.h"
#include "features/auth/data/stored_session_token_store.h"
#include "features/promotions/data/promotion_grpc_datasource.h"
#include "features/promotions/data/promotion_repository.h"
#include "features/promotions/domain/promotion_exceptions.h"
#include "promotion.pb.h"

#include <gtest/gtest.h>

namespace pr = palvenor::pricing;

namespace promotion_data_test {
using namespace palvenor;
using namespace palvenor::test;

// Full gRPC method paths in the /package.Service/Method form. The tests use them as keys on the
// fake server, first to script a reply with on() and later to read the recorded request with
// lastCall() or calls(), so each must match the path the client really calls.
const std::string kList = "/promotion.PromotionService/ListPromotions";
const std::string kSync = "/promotion.PromotionService/GetPromotionsSync";
const std::string kCreate = "/promotion.PromotionService/CreatePromotion";
const std::string kUpdate = "/promotion.PromotionService/UpdatePromotion";
const QString kOrg = "org-1";

// The defaults give a row the strict reader accepts, so a test can spoil one field at a time
// through rewardType or per. The created time fills both timestamps, and the ordering test spaces
// rows by it.
PromotionsCompanion promoRow(const QString& id, qint64 priority, const QDateTime& created,
                             const QString& rewardType = "percentage", const QString& per = "sale") {
    return PromotionsCompanion{.id = id,
                               .orgId = kOrg,
                               .name = "Promo " + id,
                               .rewardType = rewardType,
                               .rewardPct = 10.0,
                               .rewardPer = per,
                               .priority = priority,
                               .exclusive = false,
                               .validFrom = QString(),
                               .validTo = QString(),
                               .active = true,
                               .createdAt = created,
                               .updatedAt = created};
}

// The id is built from the promotion and the rule type, for example "old:day_of_week", so two
// rules of the same type on one promotion would share an id. Days and tags are passed as
// comma-separated text, just as the reader has to parse them.
PromotionRulesCompanion ruleRow(const QString& promoId, const QString& type, const QString& days = {},
                                const QString& tags = {}) {
    return PromotionRulesCompanion{.id = promoId + ":" + type,
                                   .promotionId = promoId,
                                   .ruleType = type,
                                   .days = days,
                                   .timeFrom = QString(),
                                   .timeTo = QString(),
                                   .minSubtotalCents = 0,
                                   .minQuantity = 0.0,
                                   .tags = tags,
                                   .ids = QString()};
}

// The caller's n keeps ids distinct within one promotion ("old:1", "old:2"), so it must not repeat
// there. Leaving targetId out stores a null, which the local reader test expects back as an empty
// string.
PromotionTargetsCompanion targetRow(const QString& promoId, int n, const QString& match, const QString& mode,
                                    const QString& matchIds, std::optional<QString> targetId = std::nullopt) {
    PromotionTargetsCompanion t{.id = promoId + ":" + QString::number(n),
                                .promotionId = promoId,
                                .groupNo = 1,
                                .mode = mode,
                                .matchType = match,
                                .minQty = 0.0,
                                .matchIds = matchIds};
    // Both branches assign the field, so a missing id is written as an explicit null instead of
    // leaving the field untouched.
    if (targetId) t.targetId = *targetId;
    else t.targetId = std::nullopt;
    return t;
}

::promotion::PromotionItem wireItem(const std::string& id) {
    ::promotion::PromotionItem item;
    // Every text in this message is one the server reader knows, so it reads back as editable.
    // Tests needing an odd promotion start from it and change or add a single piece, which ties
    // the outcome to that piece.
    item.set_id(id);
    item.set_orgid("org-1");
    item.set_name("Lácteos 10%");
    item.set_description("");
    auto* r = item.mutable_reward();
    r->set_type("percentage");
    r->set_pct(10);
    r->set_maxdiscountcents(500000);
    r->set_per("");
    item.set_priority(5);
    item.set_exclusive(true);
    item.set_validfrom("2026-01-01");
    item.set_validto("2026-12-31");
    item.set_active(true);
    auto* rule = item.add_rules();
    rule->set_ruletype("day_of_week");
    rule->add_days(1);
    rule->add_days(5);
    auto* t = item.add_targets();
    t->set_groupno(1);
    t->set_mode("include");
    t->set_matchtype("category");
    t->set_targetid("cat-lac");
    // Two match ids, the category itself and a second one, so a reader that kept only targetId or
    // only the first entry would be noticed.
    t->add_matchids("cat-lac");
    t->add_matchids("cat-lac-yog");
    item.set_updatedat("2026-03-01T10:00:00Z");
    return item;
}

// Folds the exception type and its message into one string such as "timeout:...", so a single
// comparison checks both. Handlers are tried from top to bottom, so a handler for a common base
// type would have to go after these. An exception of any other type passes through to the test.
template <class F>
QString failureOf(F&& call) {
    try {
        call();
    } catch (const PromotionUnavailableException& e) {
        return "unavailable:" + e.message();
    } catch (const PromotionTimeoutException& e) {
        return "timeout:" + e.message();
    } catch (const PromotionInvalidException& e) {
        return "invalid:" + e.message();
    } catch (const UnknownPromotionException& e) {
        return "unknown:" + e.message();
    }
    // Reached only when the call returned normally. The text begins with none of the prefixes
    // above, so an expected failure that never happens shows up as a mismatch.
    return QStringLiteral("<no failure>");
}

class PromotionDataTest : public ::testing::Test {
protected:
    // The fixture member is fully built before this body runs. No test here sets a token, so the
    // "tok-1" header expected by the server reader test comes from the fixture's signed-in state.
    PromotionDataTest() {
        useStoredSessionToken(fx.c);
        fx.signIn(kOrg);
    }
    PromotionsDao& dao() { return fx.db().dao<PromotionsDao>(); }
    // Reads through the repository and not the DAO, so the strict parsing is included. The ids
    // keep the order they were returned in, which lets one list comparison check both filtering
    // and sorting.
    QStringList activeIds() {
        QStringList ids;
        for (const auto& p : run(fx.c.read(promotionRepositoryProvider).activeFor(kOrg, QDateTime::currentDateTime()))) {
            ids.append(p.id);
        }
        return ids;
    }
    SettingsFixture fx;
};


TEST_F(PromotionDataTest, LocalReaderDropsWhatItCannotReadAndKeepsTheOrder) {
    const QDateTime t0 = QDateTime::currentDateTime().addDays(-3);
    // The untidy list " 1, x ,3 " must come out as {1, 3}: spaces are trimmed and the entry that
    // is no number is dropped without losing the rule. "p1, p2" is likewise trimmed around the
    // comma.
    run(dao().upsertWithChildren(promoRow("old", 5, t0), {ruleRow("old", "day_of_week", " 1, x ,3 ")},
                                 {targetRow("old", 1, "product", "include", "p1, p2"),
                                  targetRow("old", 2, "category", "EXCLUDE", "c1")}));
    // Same priority as "old" but 60 seconds later, so only something other than priority can
    // decide between the two. The empty mode is accepted as well.
    run(dao().upsertWithChildren(promoRow("new", 5, t0.addSecs(60)), {}, {targetRow("new", 1, "all", "", "")}));
    run(dao().upsertWithChildren(promoRow("top", 9, t0.addSecs(120), "fixed_amount", ""), {}, {}));
    // Each of these four rows carries one unknown text: a reward type, a reward scope, a rule type
    // or a match type. One such text drops the whole promotion, even when it sits in a child row.
    // Their priority of 7 would place them between "top" (9) and "old" (5) if they were let
    // through.
    run(dao().upsertWithChildren(promoRow("badReward", 7, t0, "two_for_one"), {}, {}));
    run(dao().upsertWithChildren(promoRow("badPer", 7, t0, "fixed_amount", "per_kilo"), {}, {}));
    run(dao().upsertWithChildren(promoRow("badRule", 7, t0), {ruleRow("badRule", "weather")}, {}));
    run(dao().upsertWithChildren(promoRow("badTarget", 7, t0), {}, {targetRow("badTarget", 1, "brand", "", "b")}));

    // Higher priority comes first, so 9 precedes the two rows at 5, and within that tie the
    // earlier row leads. Sorting the tie by id would have put "new" before "old".
    EXPECT_EQ(activeIds(), (QStringList{"top", "old", "new"}));
    const auto list = run(fx.c.read(promotionRepositoryProvider).activeFor(kOrg, QDateTime::currentDateTime()));
    const pr::PromotionEntity& top = list[0];
    EXPECT_EQ(top.reward.type, pr::PromotionRewardType::fixedAmount);
    EXPECT_EQ(top.reward.per, pr::FixedAmountScope::sale);  // "" reads as sale
    const pr::PromotionEntity& old = list[1];
    ASSERT_EQ(old.rules.size(), 1);
    EXPECT_EQ(old.rules[0].days, (QList<int>{1, 3}));
    ASSERT_EQ(old.targets.size(), 2);
    EXPECT_EQ(old.targets[0].matchIds, (QStringList{"p1", "p2"}));
    EXPECT_EQ(old.targets[0].targetId, "");  // absent
    EXPECT_EQ(old.targets[1].mode, pr::PromotionTargetMode::include);  // only "exclude" excludes
}

TEST_F(PromotionDataTest, ItemNamesLooksUpProductsAndServicesOnly) {
    run(fx.db().dao<ProductsDao>().upsertAll(
        {ProductsCompanion{.id = QString("p1"),
                           .orgId = kOrg,
                           .sku = QString("A-1"),
                           .name = QString("Leche"),
                           .unitPriceCents = qint64(119000),
                           .createdAt = QDateTime::currentDateTime(),
                           .updatedAt = QDateTime::currentDateTime()}}));
    run(fx.db().dao<ServicesDao>().upsertAll({ServicesCompanion{.id = QString("s1"),
                                                                .orgId = kOrg,
                                                                .name = QString("Instalación"),
                                                                .unitPriceCents = qint64(2000000),
                                                                .createdAt = QDateTime::currentDateTime(),
                                                                .updatedAt = QDateTime::currentDateTime()}}));
    // Sets only the match type and the id; the remaining fields keep their defaults.
    auto target = [](pr::PromotionMatchType type, const QString& id) {
        pr::PromotionTarget t;
        t.matchType = type;
        t.targetId = id;
        return t;
    };
    PromotionRepository& repo = fx.c.read(promotionRepositoryProvider);
    // Four targets give two names. "gone" has no product row, and the category target is not
    // looked up, although its id equals that of a stored product.
    const auto names = run(repo.itemNames({target(pr::PromotionMatchType::product, "p1"),
                                           target(pr::PromotionMatchType::product, "gone"),
                                           target(pr::PromotionMatchType::service, "s1"),
                                           target(pr::PromotionMatchType::category, "p1")}));
    // The size check shows that an id with no row is left out of the map, not mapped to an empty
    // name.
    EXPECT_EQ(names.size(), 2);
    EXPECT_EQ(names.value("p1"), "Leche");
    EXPECT_EQ(names.value("s1"), "Instalación");
    // With no product or service among the targets the result is an empty map, not a failure.
    EXPECT_TRUE(run(repo.itemNames({target(pr::PromotionMatchType::all, ""),
                                    target(pr::PromotionMatchType::category, "c1")}))
                    .isEmpty());
}

TEST_F(PromotionDataTest, ServerReaderIsLenientAndMarksWhatItCouldNotRead) {
    ::promotion::ListPromotionsResponse reply;
    *reply.add_promotions() = wireItem("ok");
    // Keeps the readable day_of_week rule from the base message and adds an unknown one beside it,
    // so the test can tell dropping one rule from dropping them all.
    auto odd = wireItem("odd");
    odd.mutable_reward()->set_type("two_for_one");
    odd.add_rules()->set_ruletype("weather");
    *reply.add_promotions() = odd;
    // Larger than the two promotions in the reply on purpose: the total must be taken from this
    // field and not counted from the list.
    reply.set_total(7);
    fx.server.on(kList, Reply::message(reply));

    PromotionGrpcDatasource& remote = fx.c.read(promotionGrpcDatasourceProvider);
    // The caller gives only the active filter and the search text, so the page 1 and page size 50
    // checked below are filled in by the datasource.
    const PromotionListResult result = run(remote.listPromotions(true, "lác"));
    const auto request = fx.server.lastCall(kList).as<::promotion::ListPromotionsRequest>();
    EXPECT_EQ(request.search(), "lác");
    EXPECT_EQ(request.page(), 1);
    EXPECT_EQ(request.pagesize(), 50);
    EXPECT_TRUE(request.onlyactive());
    EXPECT_EQ(fx.server.lastCall(kList).header("x-session-token"), std::optional<std::string>("tok-1"));

    EXPECT_EQ(result.total, 7);
    // An assertion that stops the test, because the lines below index into the list.
    ASSERT_EQ(result.promotions.size(), 2);
    const pr::PromotionSyncItem& ok = result.promotions[0];
    EXPECT_FALSE(ok.readOnly);
    EXPECT_EQ(ok.orgId, "org-1");
    EXPECT_EQ(ok.validFrom, "2026-01-01");
    EXPECT_TRUE(ok.active);
    EXPECT_TRUE(ok.updatedAt.has_value());
    EXPECT_TRUE(ok.promotion.exclusive);
    EXPECT_EQ(ok.promotion.reward.maxDiscountCents, 500000);
    EXPECT_EQ(ok.promotion.rules[0].days, (QList<int>{1, 5}));
    EXPECT_EQ(ok.promotion.targets[0].matchIds, (QStringList{"cat-lac", "cat-lac-yog"}));

    const pr::PromotionSyncItem& read = result.promotions[1];
    // Where the local reader would drop this promotion, the server reader keeps it and flags it,
    // and that flag is what later blocks an update.
    EXPECT_TRUE(read.readOnly);
    // An unknown reward type falls back to percentage with 0, although the message says 10, so the
    // number is not carried over to a type it was not meant for.
    EXPECT_EQ(read.promotion.reward.type, pr::PromotionRewardType::percentage);
    EXPECT_EQ(read.promotion.reward.pct, 0.0);
    EXPECT_EQ(read.promotion.rules.size(), 1);  // the unknown rule left out, the rest kept

    // An empty timestamp reads as no value instead of failing the item.
    auto noTime = wireItem("t");
    noTime.set_updatedat("");
    EXPECT_EQ(PromotionGrpcDatasource::promotionItemToSyncItem(noTime).updatedAt, std::nullopt);
}

TEST_F(PromotionDataTest, WritesSendTheModelAndKeepTheLoadedValidity) {
    ::promotion::PromotionResponse answer;
    *answer.mutable_promotion() = wireItem("p-9");
    // Both writes are answered with the same item. The new entity is given no id, so the "p-9"
    // returned by the create call can only come from the reply.
    fx.server.on(kCreate, Reply::message(answer));
    fx.server.on(kUpdate, Reply::message(answer));
    PromotionGrpcDatasource& remote = fx.c.read(promotionGrpcDatasourceProvider);

    pr::PromotionEntity e;
    e.name = "3x2 bebidas";
    e.reward.type = pr::PromotionRewardType::freeItems;
    e.reward.buy = 3;
    e.reward.pay = 2;
    pr::PromotionRule r;
    r.ruleType = pr::PromotionRuleType::customerTag;
    r.tags = {"vip"};
    e.rules = {r};
    pr::PromotionTarget t;
    t.matchType = pr::PromotionMatchType::product;
    t.targetId = "p1";
    // Filled in so that the zero match ids checked on the request show they were left out, not
    // that there were none to send.
    t.matchIds = {"p1"};
    t.mode = pr::PromotionTargetMode::exclude;
    e.targets = {t};
    EXPECT_EQ(run(remote.createPromotion(e)).promotion.id, "p-9");
    const auto create = fx.server.lastCall(kCreate).as<::promotion::CreatePromotionRequest>();
    EXPECT_EQ(create.reward().type(), "free_items");
    EXPECT_EQ(create.reward().per(), "sale");
    EXPECT_EQ(create.reward().buy(), 3);
    // The presence check tells an empty validity that was sent from a field that was omitted; the
    // value alone reads as "" in both cases.
    EXPECT_TRUE(create.has_validfrom());
    EXPECT_EQ(create.validfrom(), "");
    EXPECT_EQ(create.rules(0).ruletype(), "customer_tag");
    EXPECT_EQ(create.targets(0).mode(), "exclude");
    EXPECT_EQ(create.targets(0).matchids_size(), 0);  // the server computes match ids

    const pr::PromotionSyncItem loaded = PromotionGrpcDatasource::promotionItemToSyncItem(wireItem("p-9"));
    pr::PromotionEntity edited = loaded.promotion;
    edited.name = "Lácteos 15%";
    // The update takes the loaded item next to the edited entity, and the validity dates in the
    // request must equal the loaded ones. The last argument is the new active state, false here
    // while the loaded item was active.
    run(remote.updatePromotion(loaded, edited, false));
    const auto update = fx.server.lastCall(kUpdate).as<::promotion::UpdatePromotionRequest>();
    EXPECT_EQ(update.id(), "p-9");
    EXPECT_EQ(update.name(), "Lácteos 15%");
    EXPECT_EQ(update.validfrom(), "2026-01-01");
    EXPECT_EQ(update.validto(), "2026-12-31");
    // Presence matters here, since an unset field would also read as false and the deactivation
    // could not be told from no change.
    EXPECT_TRUE(update.has_active());
    EXPECT_FALSE(update.active());
    EXPECT_EQ(update.reward().maxdiscountcents(), 500000);

    // A promotion read with unknown texts is never written back.
    auto odd = wireItem("odd");
    odd.add_targets()->set_matchtype("brand");
    const auto readOnly = PromotionGrpcDatasource::promotionItemToSyncItem(odd);
    // Already counts the successful update above, so the check compares with this number and not
    // with zero. An unchanged count shows the refusal happens before any request is sent.
    const auto before = fx.server.calls(kUpdate).size();
    EXPECT_TRUE(failureOf([&] { run(remote.updatePromotion(readOnly, readOnly.promotion, true)); }).startsWith("invalid:"));
    EXPECT_EQ(fx.server.calls(kUpdate).size(), before);
}

TEST_F(PromotionDataTest, FailuresMapToThePromotionTexts) {
    struct Case {
        int code;
        std::string text;
        QString want;
    };
    // The codes are standard gRPC status numbers. For 14 the server's "x" is replaced by a fixed
    // text, while for 3 and 7 a server text is passed on. Code 3 without a text falls back to a
    // fixed message, and so does 5, which like 7 counts as unknown.
    const QList<Case> cases = {
        {14, "x", "unavailable:No se pudo conectar con el servidor."},
        {4, "", "timeout:La solicitud tardó demasiado. Intenta de nuevo."},
        {3, "", "invalid:Promoción inválida."},
        {3, "Nombre requerido", "invalid:Nombre requerido"},
        {5, "", "unknown:Error desconocido."},
        {7, "sin permiso", "unknown:sin permiso"},
    };
    PromotionGrpcDatasource& remote = fx.c.read(promotionGrpcDatasourceProvider);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.code);
        // All three paths are scripted again for each row, so the listing, sync and create calls
        // must map the same status to the same result.
        for (const auto& path : {kList, kSync, kCreate}) fx.server.on(path, Reply::status(k.code, k.text));
        EXPECT_EQ(failureOf([&] { run(remote.listPromotions(false, "")); }), k.want);
        EXPECT_EQ(failureOf([&] { run(remote.getPromotionsSync("")); }), k.want);
        // A default entity is enough, because the expected failure is the server's; a check that
        // rejected it before sending would break the rows that expect another kind of failure.
        EXPECT_EQ(failureOf([&] { run(remote.createPromotion({})); }), k.want);
    }
}

}  // namespace promotion_data_test
