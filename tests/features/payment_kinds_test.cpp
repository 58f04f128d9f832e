// Payment kinds: the server calls and their texts, the pull into the local table, the list
// checkout reads, the settings page's state and the icons.

#include "settings_test_fixture.h"

#include "database/daos/payment_kinds_dao.h"
#include "features/payments/data/payment_kind_grpc_datasource.h"
#include "features/payments/domain/payment_kind_exceptions.h"
#include "features/payments/domain/payment_kinds_sync.h"
#include "features/payments/presentation/org_payment_kinds_notifier.h"
#include "paymentkind.pb.h"

#include <gtest/gtest.h>

using namespace palvenor;
using namespace palvenor::test;

namespace payment_kinds_test {

// Method paths under which the server finds its replies and counts calls. kList serves both the
// sync and the settings page; the request's onlyenabled flag tells them apart.
const std::string kList = "/paymentkind.PaymentKindService/ListPaymentKinds";
const std::string kOrgList = "/paymentkind.PaymentKindService/ListOrgPaymentKinds";
const std::string kUpdate = "/paymentkind.PaymentKindService/UpdateOrgPaymentKinds";

::paymentkind::PaymentKindItem item(const char* code, const char* label, const char* description = "",
                                    bool reference = false, bool change = false, bool partial = true,
                                    bool cash = false) {
    ::paymentkind::PaymentKindItem k;
    // With the defaults a kind allows partial payment and has no other flag set, so a test spells
    // out just the flags it looks at.
    k.set_code(code);
    k.set_label(label);
    k.set_description(description);
    k.set_requiresreference(reference);
    k.set_requireschange(change);
    k.set_allowspartial(partial);
    k.set_iscashequivalent(cash);
    return k;
}

::paymentkind::ListPaymentKindsResponse kinds(std::initializer_list<::paymentkind::PaymentKindItem> items) {
    ::paymentkind::ListPaymentKindsResponse r;
    for (const auto& k : items) *r.add_paymentkinds() = k;
    return r;
}

::paymentkind::ListOrgPaymentKindsResponse orgCodes(std::initializer_list<const char*> codes) {
    ::paymentkind::ListOrgPaymentKindsResponse r;
    // Codes go in as given, repeats included; the settings test uses that to send cash twice.
    for (const char* c : codes) r.add_codes(c);
    return r;
}

// Keeps the list's order, so comparing the result checks the sorting as well as the content.
QStringList codesOf(const QList<PaymentKindEntity>& list) {
    QStringList out;
    for (const auto& k : list) out << k.code;
    return out;
}

template <class F>
QString failureOf(F&& call) {
    // Joins the exception's type and message in one string, so a table case can check both. Any
    // other exception escapes and fails the test, and a call that does not throw gives a text no
    // case expects.
    try {
        call();
    } catch (const PaymentKindUnavailableException& e) {
        return "unavailable:" + e.message();
    } catch (const UnknownPaymentKindException& e) {
        return "unknown:" + e.message();
    }
    return QStringLiteral("<no failure>");
}

class PaymentKindsTest : public ::testing::Test {
protected:
    // Reads the stored rows directly, past the notifier. Tests index into the result, so they
    // depend on the order getAll gives.
    QList<PaymentKind> rows() { return run(fx.db().dao<PaymentKindsDao>().getAll()); }

    // GoogleTest builds a new fixture object for each test, so replies, call counts and rows do
    // not carry over.
    SettingsFixture fx;
};

TEST_F(PaymentKindsTest, EveryCallMapsFailuresToThePaymentKindTexts) {
    struct Case {
        int code;
        std::string text;
        QString want;
    };
    // 14 gives the unavailable type and drops the server's text even when there is one. The rest
    // give the unknown type with the server's text, or with the number if the text is empty. 4 has
    // no timeout wording here, unlike in the password reset calls.
    const QList<Case> cases = {
        {14, "", "unavailable:No se pudo conectar con el servidor."},
        {14, "caído", "unavailable:No se pudo conectar con el servidor."},
        {4, "", "unknown:Error desconocido (4)"},
        {6, "ya existe", "unknown:ya existe"},
        {5, "", "unknown:Error desconocido (5)"},
        {3, "código inválido", "unknown:código inválido"},
    };
    PaymentKindGrpcDatasource& remote = fx.c.read(paymentKindGrpcDatasourceProvider);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.code);
        // The three methods get the same failure and have to map it alike.
        for (const auto& path : {kList, kOrgList, kUpdate}) fx.server.on(path, Reply::status(k.code, k.text));
        EXPECT_EQ(failureOf([&] { run(remote.listPaymentKinds()); }), k.want);
        EXPECT_EQ(failureOf([&] { run(remote.listOrgPaymentKinds()); }), k.want);
        EXPECT_EQ(failureOf([&] { run(remote.updateOrgPaymentKinds({"cash"})); }), k.want);
    }
    // "Not saved" is a failure, not a save.
    ::paymentkind::UpdateOrgPaymentKindsResponse refused;
    // The call itself ends well here, so the datasource must look at the flag to know that nothing
    // was stored.
    refused.set_success(false);
    fx.server.on(kUpdate, Reply::message(refused));
    EXPECT_EQ(failureOf([&] { run(remote.updateOrgPaymentKinds({"cash"})); }),
              "unknown:El servidor no completó la operación.");
}

TEST_F(PaymentKindsTest, SyncReplacesTheTableWithTheEnabledKinds) {
    PaymentKindsNotifier& list = fx.c.read(paymentKindsProvider);
    // The first load is awaited before the observer below is connected, which keeps the built-in
    // kinds out of seen.
    const QStringList seeded = codesOf(run(list.loaded()));
    EXPECT_FALSE(seeded.isEmpty());  // the database's built-in kinds

    std::vector<QStringList> seen;
    QObject::connect(&list, &StateHolderBase::changed, [&] { seen.push_back(codesOf(list.kinds())); });
    fx.server.on(kList, Reply::message(kinds({item("voucher", "vale", ""),
                                              item("cash", "Efectivo", "Billetes", false, true, true, true),
                                              item("card_debit", "Débito", "", true, false, true, false)})));
    run(fx.c.read(paymentKindsSyncServiceProvider).sync());
    EXPECT_TRUE(fx.server.lastCall(kList).as<::paymentkind::ListPaymentKindsRequest>().onlyenabled());

    // By label in byte order: upper case before lower case, accented letters last.
    EXPECT_TRUE(waitUntil([&] { return !seen.empty(); }));
    // The labels are Débito, Efectivo and vale: D sorts before E, and both before the lower-case
    // v. The server sent them the other way round, so this order is not the reply's.
    EXPECT_EQ(seen.back(), (QStringList{"card_debit", "cash", "voucher"}));
    const QList<PaymentKind> stored = rows();
    // Just the three kinds of the reply are left. Index 0 is card_debit, 1 is cash and 2 is
    // voucher, as in the list above.
    ASSERT_EQ(stored.size(), 3);
    EXPECT_EQ(stored[0].description, std::nullopt);  // "" is stored as NULL
    EXPECT_EQ(stored[1].description, std::optional<QString>("Billetes"));
    EXPECT_TRUE(stored[1].requiresChange);
    EXPECT_TRUE(stored[1].isCashEquivalent);
    EXPECT_TRUE(stored[0].requiresReference);
    const auto cash = list.kinds()[1];
    EXPECT_EQ(cash.label, "Efectivo");
    EXPECT_EQ(list.kinds()[0].description, "");  // and read back as ""
}

TEST_F(PaymentKindsTest, SyncKeepsTheTableOnEmptyOrFailedAnswers) {
    fx.server.on(kList, Reply::message(kinds({item("cash", "Efectivo"), item("wallet", "Billetera")})));
    run(fx.c.read(paymentKindsSyncServiceProvider).sync());
    ASSERT_EQ(rows().size(), 2);

    // A successful answer without kinds is not taken as "delete everything": both rows stay.
    fx.server.on(kList, Reply::message(::paymentkind::ListPaymentKindsResponse()));
    run(fx.c.read(paymentKindsSyncServiceProvider).sync());
    EXPECT_EQ(rows().size(), 2);

    // The repeated code makes the replacement fail. sync catches that, logs it and does not throw.
    fx.server.on(kList, Reply::message(kinds({item("check", "Cheque"), item("check", "Cheque")})));
    EXPECT_NO_THROW(run(fx.c.read(paymentKindsSyncServiceProvider).sync()));
    EXPECT_EQ(rows().size(), 2);

    fx.server.on(kList, Reply::status(14));
    EXPECT_NO_THROW(run(fx.c.read(paymentKindsSyncServiceProvider).sync()));
    EXPECT_EQ(rows().size(), 2);
    const QString log = fx.log();
    // The two entries are the repeated code and status 14; the empty answer is not logged as a
    // failure.
    EXPECT_EQ(log.count(QStringLiteral("INFO [print] PaymentKindsSync: falló, se mantiene el cache local: ")), 2)
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("PaymentKindsSync: falló, se mantiene el cache local: No se pudo conectar con el servidor.")))
        << log.toStdString();
}

TEST_F(PaymentKindsTest, SettingsPageLoadsTogglesAndSaves) {
    // Answers by the flag, since the page asks for all kinds and the pull after a save only for
    // the enabled ones. check is in the full list alone, which tells the two answers apart further
    // down.
    fx.server.on(kList, [](const ReceivedCall& call) {
        const bool enabled = call.as<::paymentkind::ListPaymentKindsRequest>().onlyenabled();
        return Reply::message(enabled ? kinds({item("cash", "Efectivo"), item("transfer", "Transferencia")})
                                      : kinds({item("cash", "Efectivo"), item("check", "Cheque"),
                                               item("transfer", "Transferencia")}));
    });
    fx.server.on(kOrgList, Reply::message(orgCodes({"cash", "transfer", "cash"})));
    auto notifier = readOrgPaymentKindsNotifier(fx.c);
    EXPECT_TRUE(std::holds_alternative<OrgPaymentKindsLoading>(notifier->state()));
    notifier->toggle("cash");  // nothing to toggle yet
    EXPECT_TRUE(std::holds_alternative<OrgPaymentKindsLoading>(notifier->state()));
    // Nothing has been loaded, so there is no selection to send and save answers false.
    EXPECT_FALSE(run(notifier->save()));

    run(notifier->load());
    // Reads the state anew on each call. std::get throws unless the state is Loaded, so each use
    // checks that too.
    auto loaded = [&] { return std::get<OrgPaymentKindsLoaded>(notifier->state()); };
    EXPECT_EQ(codesOf(loaded().kinds), (QStringList{"cash", "check", "transfer"}));
    // The server sent cash twice; it is kept once, in its first place.
    EXPECT_EQ(loaded().selectedCodes, (QStringList{"cash", "transfer"}));
    EXPECT_FALSE(fx.server.lastCall(kList).as<::paymentkind::ListPaymentKindsRequest>().onlyenabled());

    // Toggling removes a selected code and appends one that is not: cash, transfer becomes
    // transfer, then transfer, check, then transfer, check, cash. The selection is in the order of
    // ticking, not of the list.
    notifier->toggle("cash");
    notifier->toggle("check");
    notifier->toggle("cash");
    EXPECT_EQ(loaded().selectedCodes, (QStringList{"transfer", "check", "cash"}));

    // Refused, then accepted: the error goes, the selection stays the one sent.
    ::paymentkind::UpdateOrgPaymentKindsResponse refused;
    refused.set_success(false);
    fx.server.on(kUpdate, Reply::message(refused));
    EXPECT_FALSE(run(notifier->save()));
    EXPECT_EQ(loaded().saveError, std::optional<QString>("El servidor no completó la operación."));
    EXPECT_EQ(loaded().selectedCodes, (QStringList{"transfer", "check", "cash"}));
    EXPECT_EQ(fx.server.callCount(kList), 1);  // no pull after a refusal

    // A response whose success was never set counts as accepted; only an explicit false is a
    // refusal.
    fx.server.on(kUpdate, Reply::message(::paymentkind::UpdateOrgPaymentKindsResponse()));
    EXPECT_TRUE(run(notifier->save()));
    EXPECT_EQ(loaded().saveError, std::nullopt);
    EXPECT_TRUE(loaded().saved);
    EXPECT_FALSE(loaded().isSaving);
    const auto sent = fx.server.lastCall(kUpdate).as<::paymentkind::UpdateOrgPaymentKindsRequest>();
    EXPECT_EQ(QStringList({QString::fromStdString(sent.codes(0)), QString::fromStdString(sent.codes(1)),
                           QString::fromStdString(sent.codes(2))}),
              (QStringList{"transfer", "check", "cash"}));
    // The terminal's own table followed at once.
    QStringList local;
    // save ends after its pull, so the rows can be read without waiting. check was sent but is not
    // in the pulled list, so the table follows the server's answer and not the selection.
    for (const auto& r : rows()) local << r.code;
    EXPECT_EQ(local, (QStringList{"cash", "transfer"}));

    // Nothing ticked: an empty list goes out, and the empty pull keeps the table.
    notifier->toggle("transfer");
    // With transfer already off, this and the next toggle empty the selection.
    notifier->toggle("check");
    notifier->toggle("cash");
    fx.server.on(kList, Reply::message(::paymentkind::ListPaymentKindsResponse()));
    EXPECT_TRUE(run(notifier->save()));
    EXPECT_EQ(fx.server.lastCall(kUpdate).as<::paymentkind::UpdateOrgPaymentKindsRequest>().codes_size(), 0);
    EXPECT_EQ(rows().size(), 2);
}

TEST_F(PaymentKindsTest, AFailedLoadShowsTheMessage) {
    // The kinds themselves load well. The failed call for the organisation's codes is enough to
    // turn the whole state into a failure.
    fx.server.on(kList, Reply::message(kinds({item("cash", "Efectivo")})));
    fx.server.on(kOrgList, Reply::status(14));
    auto notifier = readOrgPaymentKindsNotifier(fx.c);
    run(notifier->load());
    EXPECT_EQ(std::get<OrgPaymentKindsFailure>(notifier->state()).message, "No se pudo conectar con el servidor.");
}

TEST_F(PaymentKindsTest, IconsFollowTheExactCode) {
    struct Case {
        const char* code;
        PaymentKindIcon want;
    };
    // Case counts: Cash gets the fallback, as do crypto and the empty code. Mind the
    // near-identical names: the fallback is payment_outlined, cash has payments_outlined.
    const QList<Case> cases = {
        {"cash", {"payments_outlined", false}},
        {"check", {"receipt_long_outlined", false}},
        {"credit", {"account_balance_wallet_outlined", false}},
        {"card_debit", {"credit_card_outlined", false}},
        {"card_credit", {"credit_card", true}},
        {"transfer", {"swap_horiz_outlined", false}},
        {"voucher", {"confirmation_num_outlined", false}},
        {"wallet", {"wallet_outlined", false}},
        {"Cash", {"payment_outlined", false}},
        {"crypto", {"payment_outlined", false}},
        {"", {"payment_outlined", false}},
    };
    // The label is the same in every case, so only the code can change the icon.
    for (const Case& k : cases) {
        EXPECT_EQ(paymentKindIcon(PaymentKindEntity{k.code, "x"}), k.want) << k.code;
    }
}

}  // namespace
