// The payables section by mouse and keyboard against a loopback server (commitment and purchase
// services) and a fixed clock: the total header, the filters with overlapping answers, the filter kept
// between visits, the mark-paid sheet both ways and its failures. Writes the review screenshots.

#include "../device_test_fixture.h"

#include "commitment.pb.h"
#include "core/widgets/date_picker_dialog.h"
#include "core/widgets/shared/picker_field_box.h"
#include "core/widgets/shared/snack_bar.h"
#include "features/commitments/presentation/commitment_providers.h"
#include "features/commitments/presentation/commitment_widgets.h"
#include "features/commitments/presentation/payables_page.h"
#include "purchase.pb.h"
#include "support/view_test_kit.h"

#include <QCalendarWidget>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

namespace commitment_payables_test {

using namespace palvenor;
using palvenor::test::Reply;
using palvenor::test::ReceivedCall;
using palvenor::test::waitUntil;
using palvenor::test::run;

// Both paths are keys on the loopback server: a reply is registered under one, and calls are
// counted and read back under the same string, so they must equal the method path the client
// calls.
const std::string kPayables = "/commitment.CommitmentService/ListPayables";
const std::string kMarkPaid = "/purchase.PurchaseService/MarkInvoicePaid";
// The day all relative texts are counted from. An invoice due on 9 April reads "En 7 días", one
// due on 30 March reads "Venció hace 3 días", and the limits of the date picker follow from it
// too. Moving it means moving the dates in payablesFor and the expected texts with it.
const QDate kPayToday(2026, 4, 2);

// Appends one invoice to the response. Both dates are written only when given, so std::nullopt
// leaves the field unset, which is how the "Sin plazo" card comes about. The overdue flag is not
// worked out from the due date: the caller has to keep the two consistent.
void payablesAdd(commitment::ListPayablesResponse& r, const char* id, const char* ref, qint64 cents,
                 std::optional<QDate> due, std::optional<QDate> paid = std::nullopt, bool overdue = false) {
    auto* p = r.add_payables();
    p->set_purchaseid(id);
    p->set_purchasenumber(QStringLiteral("OC-%1").arg(QString::fromLatin1(id)).toStdString());
    p->set_suppliername("Distribuidora Sur");
    p->set_reference(ref);
    p->set_amountcents(cents);
    if (due) p->set_duedate(due->toString(Qt::ISODate).toStdString());
    if (paid) p->set_paidat(paid->toString(Qt::ISODate).toStdString());
    p->set_overdue(overdue);
}

// Plays the server's filter. A status other than "pending" or "paid" gets an empty list with zero
// totals, and the "Todas" step relies on that to reach the empty view. The totals are written by
// hand and must match the rows: 100000 + 0 + 50000 = 150000 cents.
commitment::ListPayablesResponse payablesFor(const std::string& status) {
    commitment::ListPayablesResponse r;
    if (status == "pending") {
        payablesAdd(r, "1", "F-123", 100000, QDate(2026, 4, 9));
        // No reference, no amount and no due date: this one row drives three fallbacks on its
        // card, the order number "OC-2" in place of the invoice, "Sin monto" and "Sin plazo".
        payablesAdd(r, "2", "", 0, std::nullopt);
        payablesAdd(r, "3", "F-9", 50000, QDate(2026, 3, 30), std::nullopt, true);
        r.set_total(3);
        r.set_totalcents(150000);
    } else if (status == "paid") {
        payablesAdd(r, "4", "F-77", 70000, QDate(2026, 3, 20), QDate(2026, 3, 2));
        r.set_total(1);
        r.set_totalcents(70000);
    }
    return r;
}

class CommitmentPayablesTest : public ::testing::Test {
protected:
    CommitmentPayablesTest() {
        // Replaced before a test opens the page, so that texts counted in days do not depend on
        // the day the suite runs.
        fx.c.overrideWithValue(commitmentsClockProvider, std::make_shared<CommitmentsClock>(CommitmentsClock{
                                                             [] { return QDateTime(kPayToday, QTime(9, 0)); }}));
        fx.signIn(QStringLiteral("org-1"));
        // Answers by the status found in the request instead of with a fixed list, so a page that
        // sent the wrong filter would show the wrong invoices and fail.
        fx.server.on(kPayables, [](const ReceivedCall& call) {
            return Reply::message(payablesFor(call.as<commitment::ListPayablesRequest>().status()));
        });
        // The purchase service answers with the order, as a real one does.
        purchase::PurchaseResponse marked;
        marked.mutable_purchase()->mutable_summary()->set_id("1");
        marked.mutable_purchase()->mutable_summary()->set_orderedat("2026-03-01T12:00:00.000Z");
        fx.server.on(kMarkPaid, Reply::message(marked));
        applyTheme(*qApp, AppTheme::light());
    }
    // Sheets and pickers are dialogs with windows of their own, and a test that stops at a failed
    // ASSERT leaves them open, where findVisible in a later test could pick them up. The events
    // are processed here because fx still exists while this body runs.
    ~CommitmentPayablesTest() override {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (qobject_cast<QDialog*>(w)) w->close();
        }
        QCoreApplication::processEvents();
    }

    // Shows the page inside its scaffold and returns once the provider holds a loaded list. The
    // caller owns the frame, and page points into it. The server must therefore answer with
    // success: while it fails, the wait for PayablesLoaded runs out and the test is marked as
    // failed.
    std::unique_ptr<QWidget> openPayables(int width = 1100) {
        auto frame = std::unique_ptr<QWidget>(CommitmentsPayablesPage::inScaffold(fx.c));
        frame->resize(width, 760);
        frame->show();
        page = frame->findChild<CommitmentsPayablesPage*>();
        EXPECT_TRUE(waitUntil([&] { return std::holds_alternative<PayablesLoaded>(fx.c.read(payablesProvider).state()); }));
        QCoreApplication::processEvents();
        return frame;
    }

    // Finds a filter by its visible text. Callers use the result without a null check, so the
    // label must match the page's text exactly.
    QPushButton* chip(const QString& label) {
        for (auto* c : page->filterChips()) {
            if (c->text() == label) return c;
        }
        return nullptr;
    }

    // Reads the provider's state, not the cards. The list is empty while loading, after an error
    // and for an empty answer alike, so waiting for a non-empty result also means waiting for a
    // finished load.
    QStringList shownIds() {
        QStringList out;
        const auto* loaded = std::get_if<PayablesLoaded>(&fx.c.read(payablesProvider).state());
        if (loaded) {
            for (const auto& p : loaded->payables) out << p.purchaseId;
        }
        return out;
    }

    palvenor::test::DeviceFixture fx;
    // Borrowed from the current frame. After frame.reset() it must be set again, as openPayables
    // does, before it is used.
    CommitmentsPayablesPage* page = nullptr;
};

TEST_F(CommitmentPayablesTest, HeaderCardsAndPills) {
    auto frame = openPayables();
    EXPECT_EQ(fx.server.lastCall(kPayables).as<commitment::ListPayablesRequest>().status(), "pending");
    EXPECT_TRUE(chip(QStringLiteral("Pendientes"))->isChecked());
    // Amounts travel in cents and are shown in whole pesos with a dot for thousands: 150000 cents
    // become "$1.500".
    EXPECT_EQ(page->totalAmount()->text(), QStringLiteral("$1.500"));
    EXPECT_EQ(page->totalSubtitle()->text(), QStringLiteral("3 facturas · pendientes · 1 sin monto"));
    ASSERT_EQ(page->cards().size(), 3);
    const auto& first = page->cards()[0]->content();
    EXPECT_EQ(first.subtitle, QStringLiteral("Factura F-123 · vence 9 abr"));
    EXPECT_EQ(first.pillLabel, QStringLiteral("En 7 días"));
    EXPECT_EQ(first.status, EntryStatus::dueSoon);
    EXPECT_EQ(first.amount, QStringLiteral("$1.000"));
    const auto& second = page->cards()[1]->content();
    EXPECT_EQ(second.subtitle, QStringLiteral("OC-2"));
    EXPECT_EQ(second.pillLabel, QStringLiteral("Sin plazo"));
    EXPECT_EQ(second.amountNote, QStringLiteral("Sin monto"));
    // From 30 March to 2 April is three days.
    EXPECT_EQ(page->cards()[2]->content().pillLabel, QStringLiteral("Venció hace 3 días"));
    palvenor::test::saveThemedScreenshots(frame.get(), QStringLiteral("commitments_payables"));
}

TEST_F(CommitmentPayablesTest, TheFilterChosenLastWinsAndStaysBetweenVisits) {
    auto frame = openPayables();
    // "Pagadas" answers late; "Pendientes" chosen after it answers first: paid invoices never show
    // under "Pendientes".
    fx.server.on(kPayables, [](const ReceivedCall& call) {
        const std::string status = call.as<commitment::ListPayablesRequest>().status();
        Reply reply = Reply::message(payablesFor(status));
        // Holding back just the paid answer makes the two replies cross: asked in the order paid,
        // pending, they arrive in the order pending, paid.
        return status == "paid" ? reply.after(std::chrono::milliseconds(500)) : reply;
    });
    chip(QStringLiteral("Pagadas"))->click();
    chip(QStringLiteral("Pendientes"))->click();
    // One call from opening the page and one per click. Without this wait, the ids of the first
    // load could satisfy the next condition before the clicks had any effect.
    ASSERT_TRUE(waitUntil([&] { return fx.server.callCount(kPayables) >= 3; }));
    ASSERT_TRUE(waitUntil([&] { return !shownIds().isEmpty(); }));
    // The condition is never true, so this is a pause of 800 ms with its result ignored. It has to
    // outlast the 500 ms delay above, or the late answer would not have arrived when the ids are
    // checked.
    waitUntil([] { return false; }, 800);
    EXPECT_EQ(shownIds(), (QStringList{"1", "2", "3"}));
    EXPECT_TRUE(chip(QStringLiteral("Pendientes"))->isChecked());

    // This filter's status is neither of the two payablesFor knows, so the answer is a success
    // with no rows, which leads to the empty view and not to an error.
    chip(QStringLiteral("Todas"))->click();
    ASSERT_TRUE(waitUntil([&] { return page->emptyView() && page->emptyView()->isVisible(); }));
    const auto texts = page->emptyView()->findChildren<QLabel*>();
    QStringList shown;
    for (auto* l : texts) shown << l->text();
    EXPECT_TRUE(shown.contains(QStringLiteral("Aún no se registran facturas de proveedor.")));
    EXPECT_TRUE(shown.contains(QStringLiteral("Se crean al recibir una orden de compra con fecha de pago.")));

    chip(QStringLiteral("Pagadas"))->click();
    ASSERT_TRUE(waitUntil([&] { return shownIds() == QStringList{"4"}; }));
    EXPECT_EQ(page->totalSubtitle()->text(), QStringLiteral("1 factura · pagadas"));
    EXPECT_EQ(page->cards()[0]->content().pillLabel, QStringLiteral("Pagada 2 mar"));
    EXPECT_EQ(page->cards()[0]->content().status, EntryStatus::resolved);
    // Ends the visit by destroying the page while the container in fx lives on. The filter can
    // only survive if it is kept outside the widgets.
    frame.reset();

    // The next visit asks for the paid invoices again.
    auto again = openPayables();
    EXPECT_EQ(fx.server.lastCall(kPayables).as<commitment::ListPayablesRequest>().status(), "paid");
    EXPECT_TRUE(chip(QStringLiteral("Pagadas"))->isChecked());
}

TEST_F(CommitmentPayablesTest, MarkPaidOnAChosenDayAndBackToPending) {
    auto frame = openPayables();
    // A baseline taken after the first load; the reload after marking is recognised by the count
    // rising above it.
    const int loads = fx.server.callCount(kPayables);
    // Opens the sheet from the keyboard. The paid invoice further down is opened through the
    // card's signal instead.
    palvenor::test::sendKey(page->cards()[0], Qt::Key_Return);
    // A QPointer turns null if the sheet is deleted on closing, so the later waits can accept
    // either a deleted or a hidden sheet.
    QPointer<MarkPaidSheet> sheet = palvenor::test::findVisible<MarkPaidSheet>();
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(sheet->dateField());
    EXPECT_EQ(sheet->dateField()->text(), QStringLiteral("2 de abril"));
    EXPECT_FALSE(sheet->dateField()->isClearShown());
    // The buttons and fields of the other state are not created at all: a pending invoice has no
    // undo button, and a paid one has no date field.
    EXPECT_EQ(sheet->markPendingButton(), nullptr);
    palvenor::test::saveThemedScreenshots(sheet.data(), QStringLiteral("commitments_mark_paid_sheet"));

    Q_EMIT sheet->dateField()->openRequested();
    auto* picker = palvenor::test::findVisible<DatePickerDialog>();
    ASSERT_TRUE(picker);
    // Counted from the fixed day, the range runs from 2 April 2024 (730 days back) to 2 May 2026
    // (30 days ahead).
    EXPECT_EQ(picker->calendar()->minimumDate(), kPayToday.addDays(-730));
    EXPECT_EQ(picker->calendar()->maximumDate(), kPayToday.addDays(30));
    EXPECT_EQ(picker->selectedDay(), kPayToday);
    QStringList labels;
    for (auto* l : picker->findChildren<QLabel*>()) labels << l->text();
    EXPECT_TRUE(labels.contains(QStringLiteral("¿Cuándo se pagó?")));
    EXPECT_EQ(picker->confirmButton()->text(), QStringLiteral("Listo"));
    // A day inside the range that differs from the default, so the request checked below proves
    // that the choice was sent and not today's date.
    picker->chooseDay(QDate(2026, 3, 31));
    picker->confirmButton()->click();
    ASSERT_TRUE(waitUntil([&] { return sheet->chosenDate() == QDate(2026, 3, 31); }));
    EXPECT_EQ(sheet->dateField()->text(), QStringLiteral("31 de marzo"));

    sheet->markPaidButton()->click();
    ASSERT_TRUE(waitUntil([&] { return fx.server.callCount(kMarkPaid) == 1; }));
    const auto sent = fx.server.lastCall(kMarkPaid).as<purchase::MarkInvoicePaidRequest>();
    EXPECT_EQ(sent.id(), "1");
    EXPECT_EQ(sent.paidat(), "2026-03-31");
    // The amount is sent as a present field holding 0, although the invoice is for 100000 cents:
    // the request does not repeat the amount on the card.
    EXPECT_TRUE(sent.has_invoiceamountcents());
    EXPECT_EQ(sent.invoiceamountcents(), 0);
    ASSERT_TRUE(waitUntil([&] { return !sheet || !sheet->isVisible(); }));
    ASSERT_TRUE(waitUntil([&] { return fx.server.callCount(kPayables) > loads; }));  // the list reloads

    // A paid invoice: the day it was paid and "Marcar como pendiente", which sends no date.
    chip(QStringLiteral("Pagadas"))->click();
    ASSERT_TRUE(waitUntil([&] { return shownIds() == QStringList{"4"}; }));
    Q_EMIT page->cards()[0]->tapped();
    QPointer<MarkPaidSheet> paid = palvenor::test::findVisible<MarkPaidSheet>();
    ASSERT_TRUE(paid);
    ASSERT_TRUE(paid->paidLine());
    EXPECT_EQ(paid->paidLine()->text(), QStringLiteral("Marcada como pagada el 2 de marzo."));
    EXPECT_EQ(paid->dateField(), nullptr);
    paid->markPendingButton()->click();
    ASSERT_TRUE(waitUntil([&] { return fx.server.callCount(kMarkPaid) == 2; }));
    const auto undo = fx.server.lastCall(kMarkPaid).as<purchase::MarkInvoicePaidRequest>();
    EXPECT_EQ(undo.id(), "4");
    // Presence matters as much as the value. Going back to pending sends an empty date explicitly,
    // which the message can tell apart from a date that was left out.
    EXPECT_TRUE(undo.has_paidat());
    EXPECT_EQ(undo.paidat(), "");
    ASSERT_TRUE(waitUntil([&] { return !paid || !paid->isVisible(); }));
}

TEST_F(CommitmentPayablesTest, AFailedMarkKeepsTheSheetOpen) {
    auto frame = openPayables();
    // Replaces the success registered in the constructor. Code 5 is gRPC's NOT_FOUND, shown here
    // as a purchase order that was not found.
    fx.server.on(kMarkPaid, Reply::status(5));
    Q_EMIT page->cards()[0]->tapped();
    QPointer<MarkPaidSheet> sheet = palvenor::test::findVisible<MarkPaidSheet>();
    ASSERT_TRUE(sheet);
    sheet->markPaidButton()->click();
    ASSERT_TRUE(waitUntil([&] { return sheet->snackBar()->isVisible(); }));
    EXPECT_EQ(sheet->snackBar()->message(), QStringLiteral("Orden de compra no encontrada."));
    EXPECT_TRUE(sheet->snackBar()->isError());
    EXPECT_TRUE(sheet->isVisible());
    // After a failure the sheet must be ready for another try: button enabled, its normal label
    // back and the chosen day unchanged.
    EXPECT_TRUE(sheet->markPaidButton()->isEnabled());
    EXPECT_EQ(sheet->markPaidButton()->text(), QStringLiteral("Marcar como pagada"));
    EXPECT_EQ(sheet->chosenDate(), kPayToday);
    EXPECT_EQ(fx.server.lastCall(kMarkPaid).as<purchase::MarkInvoicePaidRequest>().paidat(), "2026-04-02");
    sheet->cancelButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !sheet || !sheet->isVisible(); }));
}

TEST_F(CommitmentPayablesTest, LoadFailuresShowTheErrorView) {
    struct Case {
        Reply reply;
        QString message;
        bool offline;
    };
    // Code 14 is UNAVAILABLE and counts as offline; 13 is INTERNAL and falls through to the
    // general text that carries the number.
    const Case cases[] = {
        {Reply::status(14), QStringLiteral("Sin conexión: los compromisos se consultan en el servidor."), true},
        {Reply::status(13), QStringLiteral("Error desconocido (13)"), false},
    };
    auto& notifier = fx.c.read(payablesProvider);
    for (const auto& c : cases) {
        fx.server.on(kPayables, c.reply);
        // Drives the notifier without a page. run returns when the load has finished, so its state
        // can be read on the next line.
        run(notifier.load(QStringLiteral("org-1")));
        const auto* error = std::get_if<PayablesError>(&notifier.state());
        ASSERT_TRUE(error);
        EXPECT_EQ(error->message, c.message);
        EXPECT_EQ(error->offline, c.offline);
    }
    // An empty organisation id ends in an error state with a text of its own, not in an empty
    // list.
    run(notifier.load(QString()));
    EXPECT_EQ(std::get<PayablesError>(notifier.state()).message, QStringLiteral("Sin organización activa."));

    // The page opens offline, and "Reintentar" loads once the server answers.
    fx.server.on(kPayables, Reply::status(14));
    // Built by hand because openPayables waits for a loaded list, which cannot come while the
    // server answers 14.
    auto frame = std::unique_ptr<QWidget>(CommitmentsPayablesPage::inScaffold(fx.c));
    frame->resize(800, 600);
    frame->show();
    page = frame->findChild<CommitmentsPayablesPage*>();
    ASSERT_TRUE(waitUntil([&] { return page->errorView() && page->errorView()->isVisible() && page->errorView()->isOffline(); }));
    // The working reply has to be in place before the click, or the retry would meet the same
    // failure. The three cards that follow are the pending ones, the filter of a first visit.
    fx.server.on(kPayables, [](const ReceivedCall& call) {
        return Reply::message(payablesFor(call.as<commitment::ListPayablesRequest>().status()));
    });
    page->errorView()->retryButton()->click();
    ASSERT_TRUE(waitUntil([&] { return page->cards().size() == 3; }));
}

}  // namespace commitment_payables_test
