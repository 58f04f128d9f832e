/*
 * Checks that storing the payments of a sale replaces that sale's whole list in one all-or-nothing
 * step. Each test gets its own database file, writes lists through the DAO and reads them back by
 * sale. A second sale with its own payment serves as a control, so a delete or insert that reaches
 * too far is noticed.
 */
#include "database/app_database.h"
#include "database/daos/local_payments_dao.h"
#include "support/run_task.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace palvenor {
namespace {

using namespace palvenor::db;

using test::run;

const QDateTime kPaidAt(QDate(2026, 3, 2), QTime(10, 0), Qt::LocalTime);

LocalPaymentsCompanion payment(const QString& id, const QString& saleId, const QString& method, qint64 amount,
                               qint64 change = 0) {
    return {.id = id,
            .saleId = saleId,
            .method = method,
            .amountCents = amount,
            .changeCents = change,
            .reference = std::nullopt,
            .createdAt = kPaidAt};
}

class LocalPaymentsDaoTest : public ::testing::Test {
protected:
    // Sorts the ids so that the comparisons don't depend on the order in which the DAO returns the
    // rows.
    QStringList paymentIds(const QString& saleId) {
        QStringList out;
        for (const auto& p : run(dao.getBySale(saleId))) out.append(p.id);
        std::sort(out.begin(), out.end());
        return out;
    }

    test::TempRoot root;
    // Declared between root and dao because it needs the path from the one and hands out the
    // reference held by the other.
    AppDatabase db{root.file("payments.sqlite")};
    LocalPaymentsDao& dao = db.dao<LocalPaymentsDao>();
};

TEST_F(LocalPaymentsDaoTest, InsertForSaleReplacesOnlyThatSalesPayments) {
    EXPECT_TRUE(run(dao.getBySale("s1")).isEmpty());
    run(dao.insertForSale("other", {payment("o1", "other", "cash", 500)}));
    run(dao.insertForSale("s1", {payment("p1", "s1", "cash", 1000, 200), payment("p2", "s1", "card_debit", 300)}));
    EXPECT_EQ(paymentIds("s1"), (QStringList{"p1", "p2"}));

    const auto rows = run(dao.getBySale("s1"));
    // Looked up by id, since no row order is assumed for the payments of a sale.
    const auto cash = std::find_if(rows.begin(), rows.end(), [](const LocalPayment& p) { return p.id == "p1"; });
    ASSERT_NE(cash, rows.end());
    EXPECT_EQ(cash->method, "cash");
    EXPECT_EQ(cash->amountCents, 1000);
    EXPECT_EQ(cash->changeCents, 200);
    EXPECT_EQ(cash->reference, std::nullopt);
    EXPECT_EQ(cash->createdAt, kPaidAt);

    // A second call leaves only the second list; an empty list leaves none.
    auto transfer = payment("p3", "s1", "transfer", 1300);
    transfer.reference = QString("TRX-9");
    run(dao.insertForSale("s1", {transfer}));
    EXPECT_EQ(paymentIds("s1"), QStringList{"p3"});
    EXPECT_EQ(run(dao.getBySale("s1")).front().reference, "TRX-9");
    run(dao.insertForSale("s1", {}));
    EXPECT_TRUE(run(dao.getBySale("s1")).isEmpty());

    // Payments of other sales were never touched.
    EXPECT_EQ(paymentIds("other"), QStringList{"o1"});
}

TEST_F(LocalPaymentsDaoTest, AFailureInTheMiddleKeepsTheEarlierPayments) {
    run(dao.insertForSale("s1", {payment("p1", "s1", "cash", 1000)}));
    struct Case {
        const char* name;
        QList<LocalPaymentsCompanion> payments;
    };
    LocalPaymentsCompanion noAmount = payment("n2", "s1", "cash", 0);
    // The helper always fills in an amount, so it is taken out again here. An absent value differs
    // from the 0 passed above, which would be stored.
    noAmount.amountCents = Value<qint64>();
    const Case cases[] = {
        // The delete and the first insert have run when the second insert fails.
        {"duplicate id in the list", {payment("n1", "s1", "cash", 400), payment("n1", "s1", "card_credit", 600)}},
        {"id of another sale's payment", {payment("n1", "s1", "cash", 400), payment("o1", "s1", "cash", 600)}},
        {"missing required column", {payment("n1", "s1", "cash", 400), noAmount}},
        {"payment of another sale", {payment("n1", "s1", "cash", 400), payment("n2", "s2", "cash", 600)}},
    };
    // This row must exist before the loop, because the second case collides with its id o1.
    run(dao.insertForSale("other", {payment("o1", "other", "cash", 500)}));
    for (const auto& c : cases) {
        // EXPECT_THROW also accepts classes derived from DatabaseError, so the four causes need
        // not raise the same type.
        EXPECT_THROW(run(dao.insertForSale("s1", c.payments)), DatabaseError) << c.name;
        // Finding exactly p1 proves two things: the deleted payment is back and the n1 that was
        // inserted before the failure is gone.
        EXPECT_EQ(paymentIds("s1"), QStringList{"p1"}) << c.name;
        EXPECT_EQ(paymentIds("other"), QStringList{"o1"}) << c.name;
        // Matters for the last case, whose second payment names s2 while the call is for s1.
        EXPECT_TRUE(run(dao.getBySale("s2")).isEmpty()) << c.name;
    }
}

}  // namespace
}  // namespace palvenor
