// The commitment screens along a person's path, by keyboard and mouse, against a loopback commitment
// server and a fixed clock: the calendar in both layouts, month moves with a late answer, day taps,
// entry taps; the form's validation, notice and verbs; the state holders' failures. Writes the review
// screenshots.

#include "../device_test_fixture.h"

#include "commitment.pb.h"
#include "core/router/app_router.h"
#include "core/widgets/app_shell/app_shell.h"
#include "core/widgets/window_title_bar.h"
#include "core/widgets/date_picker_dialog.h"
#include "core/widgets/clp_price_field.h"
#include "core/widgets/shared/confirm_dialog.h"
#include "core/widgets/shared/picker_field_box.h"
#include "core/widgets/shared/snack_bar.h"
#include "features/commitments/data/commitment_grpc_datasource.h"
#include "features/commitments/presentation/calendar_month_view.h"
#include "features/commitments/presentation/commitment_form.h"
#include "features/commitments/presentation/commitment_providers.h"
#include "features/commitments/presentation/commitment_widgets.h"
#include "features/commitments/presentation/commitments_calendar_page.h"
#include "support/view_test_kit.h"

#include <QCalendarWidget>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include <mutex>

namespace commitment_pages_test {

using namespace palvenor;
using palvenor::test::Reply;
using palvenor::test::ReceivedCall;
using palvenor::test::waitUntil;
using palvenor::test::run;

const std::string kList = "/commitment.CommitmentService/ListCommitments";
const std::string kCalendar = "/commitment.CommitmentService/ListCalendarEntries";
const std::string kCreate = "/commitment.CommitmentService/CreateCommitment";
const std::string kUpdate = "/commitment.CommitmentService/UpdateCommitment";
const std::string kDelete = "/commitment.CommitmentService/DeleteCommitment";
const std::string kResolve = "/commitment.CommitmentService/ResolveOccurrence";

// Wednesday 18 March 2026, 10:00.
const QDate kPagesToday(2026, 3, 18);

// The overdue flag is given by the caller and not worked out from the date, as the server sends
// it; the date is written as ISO text, the wire form the data source reads.
void pagesEntry(commitment::ListCalendarEntriesResponse& r, const char* kind, QDate date, const char* title,
                qint64 cents, const char* status, bool overdue, const char* source, const char* subtitle = "") {
    auto* e = r.add_entries();
    e->set_kind(kind);
    e->set_date(date.toString(Qt::ISODate).toStdString());
    e->set_title(title);
    e->set_subtitle(subtitle);
    e->set_amountcents(cents);
    e->set_status(status);
    e->set_overdue(overdue);
    e->set_sourceid(source);
}

// March 2026: today has three entries of the three kinds; an overdue one on the 10th; a done one.
commitment::ListCalendarEntriesResponse pagesMarch() {
    // The first row falls in February but shows in March's grid, which starts on 23 February. The
    // row of the 10th is the one flagged overdue, so the heading reads "1 VENCIDO EN MARZO". The
    // certificate's expiry has an empty source id, and a tap on it must open nothing.
    commitment::ListCalendarEntriesResponse r;
    pagesEntry(r, "commitment", QDate(2026, 2, 25), "Sueldos febrero", 240000000, "done", false, "c-sal");
    pagesEntry(r, "commitment", QDate(2026, 3, 5), "Arriendo del local", 85000000, "done", false, "c-rent", "Arriendo");
    pagesEntry(r, "commitment", QDate(2026, 3, 10), "Cotizaciones", 48000000, "pending", true, "c-cot", "Remuneraciones");
    pagesEntry(r, "commitment", kPagesToday, "Luz", 0, "pending", false, "c-luz", "Servicios básicos");
    pagesEntry(r, "invoice_due", kPagesToday, "Distribuidora Sur", 15000000, "pending", false, "po-1", "Factura F-123");
    pagesEntry(r, "cert_expiry", kPagesToday, "Vence el certificado digital", 0, "pending", false, "");
    pagesEntry(r, "commitment", QDate(2026, 3, 28), "Cuota crédito", 31000000, "pending", false, "c-cred", "Créditos");
    return r;
}

// With doneOn, the commitment gets one occurrence dated on its due date and resolved at 11:00 on
// doneOn. The two dates are kept apart: for one due on the 5th and paid on the 4th, the form's
// line must name the 4th.
commitment::CommitmentItem pagesCommitment(const char* id, const char* title, qint64 cents, QDate due,
                                           std::optional<QDate> doneOn = std::nullopt) {
    commitment::CommitmentItem c;
    c.set_id(id);
    c.set_title(title);
    c.set_amountcents(cents);
    c.set_duedate(due.toString(Qt::ISODate).toStdString());
    c.set_category("Servicios básicos");
    c.set_notifydaysbefore(-1);
    if (doneOn) {
        auto* o = c.add_occurrences();
        o->set_occurrencedate(due.toString(Qt::ISODate).toStdString());
        o->set_status("done");
        o->set_resolvedat(QDateTime(*doneOn, QTime(11, 0)).toString(Qt::ISODate).toStdString());
    }
    return c;
}

// A data source that fails in a way that is not a gRPC error.
class BrokenCommitmentDatasource : public CommitmentGrpcDatasource {
public:
    using CommitmentGrpcDatasource::CommitmentGrpcDatasource;
    QCoro::Task<QList<CalendarEntryEntity>> listCalendarEntries(QDate, QDate) override {
        throw std::runtime_error("decoder fault");
        // This line isn't reached, but co_return is what makes the function a coroutine. The
        // exception is then stored in the task and rethrown where it is awaited; without this line
        // the throw would leave the function call itself.
        co_return {};
    }
};

// The constructor sets the clock, signs in and scripts the server before a page exists, so a page
// opened by a test finds its answers ready. A test that needs another answer scripts the method
// again. page points into the frame that openCalendar returns and is valid as long as the test
// holds that frame.
class CommitmentPagesTest : public ::testing::Test {
protected:
    CommitmentPagesTest() {
        // The clock stands at 10:00 on kPagesToday, so "HOY", the number of days overdue and the
        // default due date are the same on each run.
        fx.c.overrideWithValue(commitmentsClockProvider, std::make_shared<CommitmentsClock>(CommitmentsClock{
                                                             [] { return QDateTime(kPagesToday, QTime(10, 0)); }}));
        fx.signIn(QStringLiteral("org-1"));
        // The answer depends on the requested window. 23 February is the first Monday of March's
        // grid; other windows get an empty list, so moving to another month shows a month without
        // entries.
        fx.server.on(kCalendar, [](const ReceivedCall& call) {
            const auto req = call.as<commitment::ListCalendarEntriesRequest>();
            if (req.from() == "2026-02-23") return Reply::message(pagesMarch());
            return Reply::message(commitment::ListCalendarEntriesResponse());
        });
        // The ids match the source ids of two March entries. This is the list in which a tapped
        // entry's commitment is looked up, so an entry whose id isn't here opens no form.
        commitment::ListCommitmentsResponse list;
        *list.add_commitments() = pagesCommitment("c-luz", "Luz", 0, kPagesToday);
        *list.add_commitments() = pagesCommitment("c-rent", "Arriendo del local", 85000000, QDate(2026, 3, 5), QDate(2026, 3, 4));
        fx.server.on(kList, Reply::message(list));
        fx.server.on(kCreate, Reply::message(commitment::CommitmentResponse()));
        fx.server.on(kUpdate, Reply::message(commitment::CommitmentResponse()));
        fx.server.on(kResolve, Reply::message(commitment::ResolveOccurrenceResponse()));
        applyTheme(*qApp, AppTheme::light());
    }
    ~CommitmentPagesTest() override {
        // A fatal assertion leaves a test early with its dialog still open. Closing it here keeps
        // findVisible in the next test from picking up a stale one.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (qobject_cast<QDialog*>(w)) w->close();
        }
        QCoreApplication::processEvents();
    }

    // The calendar page in its frame at a width, loaded.
    std::unique_ptr<QWidget> openCalendar(int width, int height = 900) {
        auto frame = std::unique_ptr<QWidget>(CommitmentsCalendarPage::inScaffold(fx.c));
        frame->resize(width, height);
        frame->show();
        page = frame->findChild<CommitmentsCalendarPage*>();
        // EXPECT and not ASSERT, because ASSERT returns without a value and doesn't compile in a
        // function that returns one.
        EXPECT_TRUE(waitUntil([&] { return std::holds_alternative<CalendarLoaded>(fx.c.read(calendarProvider).state()); }));
        QCoreApplication::processEvents();
        return frame;
    }

    CalendarMonthView* view() { return page->monthView(); }

    void clickAt(QWidget* w, QPoint p) {
        // The events go straight to the widget, so a cell or card can be hit even if it's scrolled
        // out of sight. The release names the left button as the one that changed but reports no
        // button held down, as Qt does for a real click.
        QMouseEvent press(QEvent::MouseButtonPress, p, w->mapToGlobal(p), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(w, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, p, w->mapToGlobal(p), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(w, &release);
        QCoreApplication::processEvents();
    }

    QList<CommitmentCard*> dayCards() {
        QList<CommitmentCard*> out;
        for (auto* c : view()->dayList()->findChildren<CommitmentCard*>()) {
            // isVisibleTo asks whether the card was hidden within the day list, not whether it's
            // on screen, so cards scrolled out of sight count and hidden ones don't.
            if (c->isVisibleTo(view()->dayList())) out << c;
        }
        return out;
    }

    QLabel* shownLabel(const QString& name) {
        // Several labels may share an object name, so hidden ones are skipped; nullptr means that
        // none is shown.
        for (auto* l : view()->dayList()->findChildren<QLabel*>(name)) {
            if (l->isVisibleTo(view()->dayList())) return l;
        }
        return nullptr;
    }

    CommitmentCard* cardTitled(const QString& title) {
        for (auto* c : dayCards()) {
            // The comparison uses the card's content and not its label, whose text ends in an
            // ellipsis when the title doesn't fit.
            if (c->content().title == title) return c;
        }
        return nullptr;
    }

    palvenor::test::DeviceFixture fx;
    CommitmentsCalendarPage* page = nullptr;
};

// One window is resized through the limit: 900 is the last stacked width and 901 the first with
// two columns. The cards must survive the change, hence the count of three on both sides.
TEST_F(CommitmentPagesTest, LayoutStacksUpTo900AndSitsSideBySideAbove) {
    auto frame = openCalendar(900);
    EXPECT_FALSE(view()->isSideBySide());
    EXPECT_EQ(view()->summary()->text(), QStringLiteral("1 VENCIDO EN MARZO"));
    EXPECT_EQ(view()->monthTitle()->text(), QStringLiteral("marzo 2026"));
    EXPECT_FALSE(view()->todayButton()->isVisible());
    EXPECT_EQ(view()->dayHeader()->text(), QStringLiteral("HOY  ·  3"));
    EXPECT_EQ(dayCards().size(), 3);
    // The stacked column is 720 wide, centred in the scroll.
    QWidget* column = view()->stackedColumn();
    ASSERT_TRUE(column);
    EXPECT_EQ(column->width(), 720);
    QWidget* viewport = view()->mainScroll()->viewport();
    const int left = column->mapTo(viewport, QPoint(0, 0)).x();
    // A leftover odd pixel can't be split, so the left and right margins may differ by one.
    EXPECT_LE(std::abs(left - (viewport->width() - left - column->width())), 1);
    palvenor::test::saveThemedScreenshots(frame.get(), QStringLiteral("commitments_calendar_stacked"));

    frame->resize(901, 900);
    QCoreApplication::processEvents();
    EXPECT_TRUE(view()->isSideBySide());
    EXPECT_DOUBLE_EQ(view()->layoutSpec().outerMargin, 16);
    EXPECT_EQ(dayCards().size(), 3);

    frame->resize(1400, 900);
    QCoreApplication::processEvents();
    EXPECT_TRUE(view()->isSideBySide());
    // At 1400 the content is capped at 1200, so (1400 - 1200) / 2 = 100 is left on each side. The
    // other margin is measured below from the right edge of the day column.
    EXPECT_EQ(view()->mainScroll()->mapTo(view(), QPoint(0, 0)).x(), 100);
    QWidget* dayColumn = view()->findChild<QWidget*>(QStringLiteral("dayColumn"));
    ASSERT_TRUE(dayColumn);
    EXPECT_EQ(dayColumn->width(), 400);
    EXPECT_EQ(view()->width() - (dayColumn->mapTo(view(), QPoint(0, 0)).x() + dayColumn->width()), 100);
    palvenor::test::saveThemedScreenshots(frame.get(), QStringLiteral("commitments_calendar_side"));
}

TEST_F(CommitmentPagesTest, DayTapsSelectAndScrollThePinnedHeaderUp) {
    // A short, narrow window: stacked and too low for the month and the day's list together, so
    // the tap has something to scroll.
    auto frame = openCalendar(420, 300);
    MonthGrid* grid = view()->grid();
    // Leading days carry their dots; an overdue day leads with a red dot.
    EXPECT_EQ(grid->dotsOf(QDate(2026, 2, 25)).statuses, QList<EntryStatus>{EntryStatus::resolved});
    EXPECT_EQ(grid->dotsOf(QDate(2026, 3, 10)).statuses, QList<EntryStatus>{EntryStatus::overdue});
    EXPECT_EQ(grid->dotsOf(kPagesToday).statuses.size(), 3);

    clickAt(grid, grid->cellCentre(QDate(2026, 3, 10)));
    EXPECT_EQ(page->shownSelectedDay(), QDate(2026, 3, 10));
    EXPECT_EQ(view()->dayHeader()->text(), QStringLiteral("10 DE MARZO  ·  1"));
    ASSERT_NE(cardTitled(QStringLiteral("Cotizaciones")), nullptr);
    EXPECT_EQ(cardTitled(QStringLiteral("Cotizaciones"))->content().pillLabel, QStringLiteral("Venció hace 8 días"));

    // Today's three entries: the tap scrolls the month away and the day's header stays pinned on top.
    QScrollBar* bar = view()->mainScroll()->verticalScrollBar();
    // The earlier tap may have moved the view; going back to the top makes the scroll below the
    // work of this tap.
    bar->setValue(0);
    clickAt(grid, grid->cellCentre(kPagesToday));
    EXPECT_EQ(dayCards().size(), 3);
    ASSERT_TRUE(waitUntil([&] { return view()->pinnedHeader()->isVisible(); }, 3000));
    // The month is out of view when the scroll has passed its full height; the pinned header must
    // then sit exactly at the viewport's top edge, both measured in the view's coordinates.
    EXPECT_GE(bar->value(), view()->monthColumn()->height());
    EXPECT_EQ(view()->pinnedHeader()->text(), QStringLiteral("HOY  ·  3"));
    EXPECT_EQ(view()->pinnedHeader()->mapTo(view(), QPoint(0, 0)).y(),
              view()->mainScroll()->viewport()->mapTo(view(), QPoint(0, 0)).y());
    palvenor::test::saveThemedScreenshots(frame.get(), QStringLiteral("commitments_calendar_pinned"));

    // The keyboard moves the selection a week at a time; a day without entries says so.
    bar->setValue(0);
    grid->setFocus();
    // One row down in the grid is seven days: the 18th becomes the 25th, which has no entry.
    palvenor::test::sendKey(grid, Qt::Key_Down);
    QCoreApplication::processEvents();
    EXPECT_EQ(page->shownSelectedDay(), QDate(2026, 3, 25));
    EXPECT_EQ(view()->dayHeader()->text(), QStringLiteral("25 DE MARZO"));
    auto* empty = shownLabel(QStringLiteral("emptyText"));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->text(), QStringLiteral("Nada agendado el 25 de marzo."));
}

TEST_F(CommitmentPagesTest, NextMonthTwiceQuicklyEndsTwoAheadAndDropsTheLateAnswer) {
    auto frame = openCalendar(1280);
    // April's grid starts on Monday 30 March and May's on Monday 27 April, so the windows tell the
    // requests apart. April is held back 600 ms, so May, asked for second, is answered first.
    fx.server.on(kCalendar, [](const ReceivedCall& call) {
        const auto req = call.as<commitment::ListCalendarEntriesRequest>();
        commitment::ListCalendarEntriesResponse r;
        if (req.from() == "2026-03-30") {  // April: slow, and with an entry that must never show
            pagesEntry(r, "commitment", QDate(2026, 4, 8), "Abril tardío", 0, "pending", false, "c-x");
            return Reply::message(r).after(std::chrono::milliseconds(600));
        }
        if (req.from() == "2026-02-23") return Reply::message(pagesMarch());
        if (req.from() == "2026-04-27") pagesEntry(r, "commitment", QDate(2026, 5, 4), "Patente", 12000000, "pending", false, "c-p");
        return Reply::message(r);
    });
    view()->nextButton()->click();
    // Checked without waiting: the click itself must put the calendar in its loading state, before
    // the server has answered.
    EXPECT_TRUE(view()->progress()->isVisible());
    EXPECT_EQ(view()->summary()->text(), QString());  // nothing while another month loads
    view()->nextButton()->click();
    auto& calendar = fx.c.read(calendarProvider);
    ASSERT_TRUE(waitUntil([&] {
        // CalendarLoaded alone isn't enough: the state can keep that type while a month loads,
        // with the loading flag set.
        const auto* loaded = std::get_if<CalendarLoaded>(&calendar.state());
        return loaded && !loaded->loading;
    }));
    EXPECT_EQ(calendar.month(), QDate(2026, 5, 1));
    EXPECT_EQ(view()->summary()->text(), QStringLiteral("1 COMPROMISO EN MAYO"));
    EXPECT_EQ(page->shownSelectedDay(), QDate(2026, 5, 1));  // not the current month: its first
    EXPECT_TRUE(view()->todayButton()->isVisible());
    // The April answer arrives after May's and is dropped.
    ASSERT_TRUE(waitUntil([&] { return fx.server.callCount(kCalendar) >= 3; }));
    // The condition is false on purpose: the wait runs its full 900 ms, longer than April's 600,
    // so the late answer has arrived before the state is checked. Its result is ignored.
    waitUntil([] { return false; }, 900);
    const auto* loaded = std::get_if<CalendarLoaded>(&calendar.state());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->month, QDate(2026, 5, 1));
    EXPECT_EQ(loaded->entries.size(), 1);
    EXPECT_EQ(view()->monthTitle()->text(), QStringLiteral("mayo 2026"));

    // "Ir al mes actual" comes back to March with today selected; "Mes anterior" from January wraps.
    view()->todayButton()->click();
    ASSERT_TRUE(waitUntil([&] { return view()->summary()->text() == QStringLiteral("1 VENCIDO EN MARZO"); }));
    EXPECT_EQ(page->shownSelectedDay(), kPagesToday);
    EXPECT_EQ(fx.server.lastCall(kCalendar).as<commitment::ListCalendarEntriesRequest>().to(), "2026-04-05");
    // A day inside the month is enough to show it. From January one step back must reach December
    // of the year before.
    run(calendar.showMonth(QStringLiteral("org-1"), QDate(2026, 1, 20)));
    view()->previousButton()->click();
    ASSERT_TRUE(waitUntil([&] { return view()->summary()->text() == QStringLiteral("NADA AGENDADO EN DICIEMBRE 2025"); }));
    EXPECT_EQ(view()->monthTitle()->text(), QStringLiteral("diciembre 2025"));
    // The month's body is laid out after its heading: wait for it, as the eye would.
    QLabel* empty = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (empty = shownLabel(QStringLiteral("emptyText"))) != nullptr; }));
    // An empty month has its own text; an empty day in a month with entries names the day instead.
    EXPECT_EQ(empty->text(), QStringLiteral("Nada agendado en este mes."));
}

TEST_F(CommitmentPagesTest, EntryTapsByKind) {
    // The router starts at /commitments with a signed-in session and a registered device, so the
    // location checked further down shows a real move.
    fx.c.read(routerProvider).setInputs({RouterSession::signedIn(QStringLiteral("t")), DeviceRecordStatus::Registered, false});
    fx.c.read(routerProvider).go(QStringLiteral("/commitments"));
    auto frame = openCalendar(1280);

    // A certificate's expiry opens nothing.
    CommitmentCard* cert = cardTitled(QStringLiteral("Vence el certificado digital"));
    ASSERT_TRUE(cert);
    clickAt(cert, cert->rect().center());
    QCoreApplication::processEvents();
    EXPECT_TRUE(page->snackBar()->message().isEmpty());

    // An invoice points to the payables, and "Ir" goes there.
    CommitmentCard* invoice = cardTitled(QStringLiteral("Distribuidora Sur"));
    ASSERT_TRUE(invoice);
    // 15000000 cents are 150000 pesos. An amount of 0, as for "Luz" below, shows as no text and
    // not as $0.
    EXPECT_EQ(invoice->content().amount, QStringLiteral("$150.000"));
    // The card is opened from the keyboard here, so it must react to Return and not just to the
    // mouse.
    palvenor::test::sendKey(invoice, Qt::Key_Return);
    EXPECT_EQ(page->snackBar()->message(), QStringLiteral("Las facturas se gestionan en Por pagar."));
    ASSERT_TRUE(page->snackBar()->actionButton());
    EXPECT_EQ(page->snackBar()->actionButton()->text(), QStringLiteral("Ir"));
    page->snackBar()->actionButton()->click();
    EXPECT_EQ(fx.c.read(routerProvider).currentLocation(), QStringLiteral("/commitments/payables"));

    // A commitment opens its form once found; unknown ones and lookups that fail open nothing.
    CommitmentCard* luz = cardTitled(QStringLiteral("Luz"));
    ASSERT_TRUE(luz);
    EXPECT_TRUE(luz->content().amount.isEmpty());
    Q_EMIT luz->tapped();
    // QPointer becomes null when the dialog is deleted, so the wait after the close button can
    // look at it whether it was hidden or destroyed.
    QPointer<CommitmentFormDialog> dialog = palvenor::test::findVisible<CommitmentFormDialog>();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->titleLabel()->text(), QStringLiteral("Editar compromiso"));
    EXPECT_EQ(dialog->form()->titleField()->text(), QStringLiteral("Luz"));
    dialog->closeButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !dialog || !dialog->isVisible(); }));

    fx.server.on(kList, Reply::status(14));
    const int lists = fx.server.callCount(kList);
    Q_EMIT cardTitled(QStringLiteral("Luz"))->tapped();
    // First the failing lookup must have been sent, then 200 ms are given for a form to appear.
    // Without the first wait the check could pass before the lookup had begun.
    ASSERT_TRUE(waitUntil([&] { return fx.server.callCount(kList) > lists; }));
    waitUntil([] { return false; }, 200);
    for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_FALSE(qobject_cast<CommitmentFormDialog*>(w) && w->isVisible());
}

TEST_F(CommitmentPagesTest, FailuresEndInTheErrorView) {
    fx.server.on(kCalendar, Reply::status(14));
    auto& calendar = fx.c.read(calendarProvider);
    // The page is built directly because openCalendar waits for a loaded calendar, and here the
    // first load fails.
    CommitmentsCalendarPage offlinePage(fx.c);
    offlinePage.resize(800, 600);
    offlinePage.show();
    ASSERT_TRUE(waitUntil([&] { return offlinePage.errorView() && offlinePage.errorView()->isVisible(); }));
    EXPECT_TRUE(offlinePage.errorView()->isOffline());
    EXPECT_EQ(offlinePage.errorView()->message(), QStringLiteral("Sin conexión: los compromisos se consultan en el servidor."));
    EXPECT_TRUE(offlinePage.findChild<QLabel*>(QStringLiteral("offlineHint")));
    palvenor::test::saveThemedScreenshots(&offlinePage, QStringLiteral("commitments_calendar_offline"));

    // "Reintentar" loads again.
    fx.server.on(kCalendar, Reply::message(pagesMarch()));
    offlinePage.errorView()->retryButton()->click();
    ASSERT_TRUE(waitUntil([&] { return std::holds_alternative<CalendarLoaded>(calendar.state()); }));
    EXPECT_TRUE(offlinePage.monthView()->isVisible());

    // A refused call keeps the plain presentation; no organisation says so.
    fx.server.on(kCalendar, Reply::status(7, "Sin permiso para ver compromisos."));
    // The calendar was loaded, so this failure must replace the loaded state. The server's text is
    // shown as it came, and code 7, permission denied, isn't taken for being offline.
    run(calendar.refresh(QStringLiteral("org-1")));
    EXPECT_EQ(std::get<CalendarError>(calendar.state()).message, QStringLiteral("Sin permiso para ver compromisos."));
    EXPECT_FALSE(std::get<CalendarError>(calendar.state()).offline);
    // An empty organisation id gives a message of the app's own, and the page on screen follows
    // the state at once: no wait stands between the two checks.
    run(calendar.load(QString()));
    EXPECT_EQ(std::get<CalendarError>(calendar.state()).message, QStringLiteral("Sin organización activa."));
    EXPECT_EQ(offlinePage.errorView()->message(), QStringLiteral("Sin organización activa."));
}

TEST_F(CommitmentPagesTest, AFailureThatIsNotAServerErrorEndsInTheErrorView) {
    // The override is in place before calendarProvider is read here, so that the calendar works
    // with the failing source. The exception's own text, "decoder fault", must not reach the
    // person: the state carries the general message.
    fx.c.overrideWith(commitmentGrpcDatasourceProvider,
                      [](Container& c) { return std::make_shared<BrokenCommitmentDatasource>(c); });
    auto& calendar = fx.c.read(calendarProvider);
    run(calendar.load(QStringLiteral("org-1")));
    const auto* error = std::get_if<CalendarError>(&calendar.state());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message, QStringLiteral("Error inesperado. Intenta de nuevo."));
    EXPECT_FALSE(error->offline);
}

TEST_F(CommitmentPagesTest, NewCommitmentFormValidatesAndSends) {
    auto frame = openCalendar(1280);
    page->openNewCommitment();
    QPointer<CommitmentFormDialog> dialog = palvenor::test::findVisible<CommitmentFormDialog>();
    ASSERT_TRUE(dialog);
    CommitmentFormPage* form = dialog->form();
    EXPECT_EQ(dialog->titleLabel()->text(), QStringLiteral("Nuevo compromiso"));
    EXPECT_EQ(dialog->closeButton()->toolTip(), QStringLiteral("Cerrar"));
    EXPECT_EQ(form->dateField()->text(), QStringLiteral("18 de marzo de 2026"));
    EXPECT_FALSE(form->dateField()->isClearShown()) << "the due date is required: nothing to clear";
    // A commitment that doesn't exist yet can't be marked or deleted, so the buttons aren't made
    // at all; code using these accessors must allow for nullptr.
    EXPECT_EQ(form->stateButton(), nullptr);
    EXPECT_EQ(form->deleteButton(), nullptr);
    // A fresh parameters row: the organisation's 3 days.
    ASSERT_TRUE(waitUntil([&] { return form->noticeBox()->itemText(0) == QStringLiteral("Lo habitual del negocio (3 días antes)"); }));
    EXPECT_EQ(form->noticeBox()->count(), 5);

    form->saveButton()->click();
    EXPECT_EQ(form->titleError()->text(), QStringLiteral("Requerido"));
    EXPECT_TRUE(form->titleError()->isVisible());
    // Spaces alone count as an empty title: the second save must send nothing either.
    palvenor::test::typeInto(form->titleField(), QStringLiteral("   "));
    form->saveButton()->click();
    EXPECT_EQ(fx.server.callCount(kCreate), 0);

    form->titleField()->clear();
    // The trailing space must be gone from the request, and 1500 pesos must leave as 1500 * 100 =
    // 150000 cents although the field shows them as 1.500.
    palvenor::test::typeInto(form->titleField(), QStringLiteral("Gas licuado "));
    palvenor::test::typeInto(form->amountField()->lineEdit(), QStringLiteral("1500"));
    EXPECT_EQ(form->amountField()->text(), QStringLiteral("1.500"));
    form->categoryBox()->setCurrentIndex(form->categoryBox()->findText(QStringLiteral("Servicios básicos")));
    // The date through the shared picker: its limits and title.
    Q_EMIT form->dateField()->openRequested();
    auto* picker = palvenor::test::findVisible<DatePickerDialog>();
    ASSERT_TRUE(picker);
    // The picker spans a year back and five years ahead, 5 * 365 = 1825 days, counted from the
    // fixed today.
    EXPECT_EQ(picker->calendar()->minimumDate(), kPagesToday.addDays(-365));
    EXPECT_EQ(picker->calendar()->maximumDate(), kPagesToday.addDays(1825));
    EXPECT_TRUE(picker->findChild<QLabel*>() != nullptr);
    picker->chooseDay(QDate(2026, 4, 2));
    picker->confirmButton()->click();
    ASSERT_TRUE(waitUntil([&] { return form->dueDate() == QDate(2026, 4, 2); }));
    palvenor::test::saveThemedScreenshots(dialog, QStringLiteral("commitments_form_new"));

    // Taken before saving, so a higher count later means the calendar was asked again.
    const int refreshes = fx.server.callCount(kCalendar);
    palvenor::test::pressEnter(form->titleField());
    ASSERT_TRUE(waitUntil([&] { return fx.server.callCount(kCreate) == 1; }));
    const auto sent = fx.server.lastCall(kCreate).as<commitment::CreateCommitmentRequest>();
    EXPECT_EQ(sent.title(), "Gas licuado");
    EXPECT_EQ(sent.amountcents(), 150000);
    EXPECT_EQ(sent.category(), "Servicios básicos");
    EXPECT_EQ(sent.duedate(), "2026-04-02");
    EXPECT_EQ(sent.notifydaysbefore(), -1);
    // The dialog closes with a change, and the calendar reloads.
    ASSERT_TRUE(waitUntil([&] { return fx.server.callCount(kCalendar) > refreshes; }));
    // The form's state is shared through the container, so it must be back to idle, or the next
    // form would start from this one's result.
    EXPECT_TRUE(std::holds_alternative<CommitmentFormIdle>(fx.c.read(commitmentFormProvider).state()));
}

// "Categoría" and the notice of a new commitment as a person uses them: the wheel over one while
// typing the title leaves it; a click in its list or the wheel once tabbed into it changes it.
TEST_F(CommitmentPagesTest, TheFormsDropDownsChangeOnlyByWhatThePersonChose) {
    auto frame = openCalendar(1280, 600);
    page->openNewCommitment();
    QPointer<CommitmentFormDialog> dialog = palvenor::test::findVisible<CommitmentFormDialog>();
    ASSERT_TRUE(dialog);
    CommitmentFormPage* form = dialog->form();
    ASSERT_TRUE(waitUntil([&] { return form->noticeBox()->count() == 5; }));
    // Focus is on the title first, because the check is about a wheel turned over a drop-down that
    // doesn't have it, and the wheel must not take it away.
    form->titleField()->setFocus();
    palvenor::test::wheelOverUnfocusedDropDown(form->categoryBox());
    EXPECT_TRUE(form->titleField()->hasFocus());
    palvenor::test::useEveryDropDown(form);
}

TEST_F(CommitmentPagesTest, ClosingWithoutSavingDoesNotReload) {
    auto frame = openCalendar(1280);
    page->openNewCommitment();
    QPointer<CommitmentFormDialog> dialog = palvenor::test::findVisible<CommitmentFormDialog>();
    ASSERT_TRUE(dialog);
    const int calls = fx.server.callCount(kCalendar);
    dialog->closeButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !dialog || !dialog->isVisible(); }));
    // Nothing can be waited for when no call is expected, so a fixed 150 ms gives an unwanted
    // reload the time to reach the server.
    waitUntil([] { return false; }, 150);
    EXPECT_EQ(fx.server.callCount(kCalendar), calls);
}

TEST_F(CommitmentPagesTest, EditFormVerbsStateAndFailures) {
    struct Case {
        commitment::CommitmentItem item;
        QString state;
        QString doneLine;
    };
    const Case cases[] = {
        {pagesCommitment("c-a", "Luz", 0, kPagesToday), QStringLiteral("Marcar como hecho"), {}},
        {pagesCommitment("c-b", "Agua", 250000, kPagesToday), QStringLiteral("Marcar como pagado"), {}},
        {pagesCommitment("c-c", "Arriendo", 85000000, QDate(2026, 3, 5), QDate(2026, 3, 4)),
         QStringLiteral("Marcar como pendiente"), QStringLiteral("Marcado como pagado el 4 de marzo de 2026.")},
    };
    commitment::ListCommitmentsResponse list;
    for (const auto& c : cases) *list.add_commitments() = c.item;
    fx.server.on(kList, Reply::message(list));
    // The entities come through the data source, so the forms get them as decoded from the wire.
    // This page is the list answer and hides the fixture's member of the same name. Its rows keep
    // the order of cases, which lets the loop use one index for both.
    const CommitmentPage page = run(fx.c.read(commitmentGrpcDatasourceProvider).listCommitments());
    for (int i = 0; i < 3; ++i) {
        CommitmentFormPage form(fx.c, page.commitments[i]);
        ASSERT_TRUE(form.stateButton());
        EXPECT_EQ(form.stateButton()->text(), cases[i].state);
        EXPECT_EQ(form.doneLine() ? form.doneLine()->text() : QString(), cases[i].doneLine);
    }

    // An amount of 99 cents opens empty and, saved unchanged, stores 0.
    CommitmentEntity odd = page.commitments[0];
    // 99 cents is less than one peso and the field holds whole pesos: 99 / 100 = 0, shown as
    // empty, and an empty field is saved as 0.
    odd.amountCents = 99;
    CommitmentFormPage oddForm(fx.c, odd);
    EXPECT_EQ(oddForm.amountField()->text(), QString());
    oddForm.submit();
    ASSERT_TRUE(waitUntil([&] { return fx.server.callCount(kUpdate) == 1; }));
    EXPECT_EQ(fx.server.lastCall(kUpdate).as<commitment::UpdateCommitmentRequest>().amountcents(), 0);
    EXPECT_EQ(fx.server.lastCall(kUpdate).as<commitment::UpdateCommitmentRequest>().id(), "c-a");
    // The forms share one state, and a press during a save is ignored, so the next form must wait
    // for idle.
    ASSERT_TRUE(waitUntil([&] { return std::holds_alternative<CommitmentFormIdle>(fx.c.read(commitmentFormProvider).state()); }));

    // Marking sends the occurrence on the due date; the done one is reopened.
    CommitmentFormPage done(fx.c, page.commitments[2]);
    done.stateButton()->click();
    ASSERT_TRUE(waitUntil([&] { return fx.server.callCount(kResolve) == 1; }));
    const auto resolve = fx.server.lastCall(kResolve).as<commitment::ResolveOccurrenceRequest>();
    // The button of a commitment already paid sends "pending". The date is the due date, the 5th,
    // not the 4th on which it was marked.
    EXPECT_EQ(resolve.status(), "pending");
    EXPECT_EQ(resolve.occurrencedate(), "2026-03-05");
    // The shared form state is busy until the answer lands; a save clicked before then is ignored.
    ASSERT_TRUE(waitUntil([&] { return !std::holds_alternative<CommitmentFormSaving>(fx.c.read(commitmentFormProvider).state()); }));

    // A failed save keeps every typed value and says why in the snack bar.
    CommitmentsCalendarPage host(fx.c);
    host.resize(700, 800);
    host.show();
    fx.server.on(kUpdate, Reply::status(14));
    // The host is the parent, but the dialog is deleted by hand at the end of the test, while the
    // host still lives; Qt then takes it off the host's children, so it isn't deleted twice.
    auto* dialog = new CommitmentFormDialog(&host, fx.c, page.commitments[1]);
    dialog->show();
    CommitmentFormPage* form = dialog->form();
    form->titleField()->setText(QStringLiteral("Agua potable"));
    form->noticeBox()->setCurrentIndex(1);  // "El mismo día"
    form->saveButton()->click();
    ASSERT_TRUE(waitUntil([&] { return form->snackBar()->isVisible(); }));
    EXPECT_EQ(form->snackBar()->message(), QStringLiteral("Sin conexión: los compromisos se consultan en el servidor."));
    EXPECT_TRUE(form->snackBar()->isError());
    // Index 1 travels as 0, the same day, which must stay apart from the -1 sent for the first
    // choice.
    EXPECT_EQ(fx.server.lastCall(kUpdate).as<commitment::UpdateCommitmentRequest>().notifydaysbefore(), 0);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(form->titleField()->text(), QStringLiteral("Agua potable"));
    EXPECT_TRUE(form->saveButton()->isEnabled());
    palvenor::test::saveThemedScreenshots(dialog, QStringLiteral("commitments_form_edit"));

    // Deleting asks first; cancelling sends nothing; a delete the server refuses is a failure.
    commitment::DeleteCommitmentResponse refused;
    refused.set_ok(false);
    fx.server.on(kDelete, Reply::message(refused));
    form->deleteButton()->click();
    auto* ask = palvenor::test::findVisible<ConfirmDialog>();
    ASSERT_TRUE(ask);
    // The question names the stored title. "Agua potable" was typed but its save failed, so the
    // commitment is still "Agua".
    EXPECT_EQ(ask->messageText(), QStringLiteral("«Agua» dejará de aparecer en el calendario."));
    ask->cancelButton()->click();
    waitUntil([] { return false; }, 100);
    EXPECT_EQ(fx.server.callCount(kDelete), 0);
    EXPECT_TRUE(dialog->isVisible());
    form->deleteButton()->click();
    ask = palvenor::test::findVisible<ConfirmDialog>();
    ASSERT_TRUE(ask);
    ask->confirmButton()->click();
    ASSERT_TRUE(waitUntil([&] {
        // The message is part of the condition because the snack bar was last given the text about
        // the connection; waiting for the call alone could read that older text.
        return fx.server.callCount(kDelete) == 1 && form->snackBar()->message() == QStringLiteral("Error inesperado. Intenta de nuevo.");
    }));
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(dialog->changed());
    dialog->close();
    delete dialog;
}

// On a 1366x768 window (the page as the module's side menu and the title bar leave it), as a manager
// works the calendar with the pointer: a commitment paid on its day says "Pagado" on its card, which
// stands whole and clear of the window's right edge; the form of one still to pay opens with "Marcar
// como pagado" in sight at its top; and its category goes back to "Sin categoría".
TEST_F(CommitmentPagesTest, APaidCommitmentSaysSoAndItsFormOpensWithItsStateAtHand) {
    // Scripts the list again: the fixture's list has no c-cot, and the click on "Cotizaciones"
    // below would find no commitment to open.
    commitment::ListCommitmentsResponse list;
    *list.add_commitments() = pagesCommitment("c-cot", "Cotizaciones", 48000000, QDate(2026, 3, 10));
    *list.add_commitments() = pagesCommitment("c-rent", "Arriendo del local", 85000000, QDate(2026, 3, 5), QDate(2026, 3, 4));
    fx.server.on(kList, Reply::message(list));
    auto frame = openCalendar(1366 - AppShell::kMenuWidth, 768 - WindowTitleBar::kHeight);
    QApplication::setActiveWindow(frame.get());
    MonthGrid* grid = view()->grid();

    palvenor::test::clickInWindow(grid, grid->cellCentre(QDate(2026, 3, 5)));
    ASSERT_TRUE(waitUntil([&] { return cardTitled(QStringLiteral("Arriendo del local")) != nullptr; }));
    CommitmentCard* paid = cardTitled(QStringLiteral("Arriendo del local"));
    EXPECT_EQ(paid->content().pillLabel, QStringLiteral("Pagado"));
    EXPECT_TRUE(waitUntil([&] { return palvenor::test::shownWhole(paid); })) << "the card is cut";
    // The right edge is measured in the frame's coordinates, so the offsets of the widgets between
    // card and frame are included.
    const int cardRight = paid->mapTo(frame.get(), QPoint(paid->width(), 0)).x();
    EXPECT_GE(frame->width() - cardRight, 16) << "the card runs into the window's right edge";
    palvenor::test::saveThemedScreenshots(frame.get(), QStringLiteral("commitments_calendar_paid_1366"));

    palvenor::test::clickInWindow(grid, grid->cellCentre(QDate(2026, 3, 10)));
    ASSERT_TRUE(waitUntil([&] { return cardTitled(QStringLiteral("Cotizaciones")) != nullptr; }));
    CommitmentCard* due = cardTitled(QStringLiteral("Cotizaciones"));
    EXPECT_TRUE(palvenor::test::shownWhole(due)) << "the card is cut";
    palvenor::test::windowClick(due);
    QPointer<CommitmentFormDialog> dialog = palvenor::test::findVisible<CommitmentFormDialog>();
    ASSERT_TRUE(dialog);
    QApplication::setActiveWindow(dialog);
    CommitmentFormPage* form = dialog->form();
    ASSERT_TRUE(form->stateButton());
    EXPECT_EQ(form->stateButton()->text(), QStringLiteral("Marcar como pagado"));
    ASSERT_TRUE(waitUntil([&] { return palvenor::test::shownWhole(form->stateButton()); }))
        << "not in sight as the form opens";
    palvenor::test::saveThemedScreenshots(dialog, QStringLiteral("commitments_form_state_on_top"));

    // The category chosen before can be taken back.
    EXPECT_EQ(form->categoryBox()->currentText(), QStringLiteral("Servicios básicos"));
    palvenor::test::chooseByClick(form->categoryBox(), 0);
    ASSERT_TRUE(waitUntil([&] { return form->categoryBox()->currentText() == QStringLiteral("Sin categoría"); }));
    // The calendar keeps showing its entries while it loads again: the new answer is the one that
    // changes its state, and the cards are made again from it.
    int answers = 0;
    // Connected before the save, so the reload's answer can't be missed. The lambda holds a
    // reference to a local variable and the calendar outlives the test body, so it has to be
    // disconnected before the body ends.
    const QMetaObject::Connection answered =
        QObject::connect(&fx.c.read(calendarProvider), &StateHolderBase::changed, [&answers] { ++answers; });
    palvenor::test::windowClick(form->saveButton());
    ASSERT_TRUE(waitUntil([&] { return fx.server.callCount(kUpdate) == 1; }));
    // "Sin categoría" is a label of the drop-down; what travels is an empty string.
    EXPECT_EQ(fx.server.lastCall(kUpdate).as<commitment::UpdateCommitmentRequest>().category(), "");
    ASSERT_TRUE(waitUntil([&] { return !dialog || !dialog->isVisible(); }));

    // Marked paid from the top of the form, once the calendar has loaded again after the save.
    QApplication::setActiveWindow(frame.get());
    ASSERT_TRUE(waitUntil([&] {
        // The card is looked up in each round and again before the click: cards are rebuilt when
        // the new answer comes, and a pointer kept from before could point to a deleted one.
        CommitmentCard* card = cardTitled(QStringLiteral("Cotizaciones"));
        return answers > 0 && std::holds_alternative<CalendarLoaded>(fx.c.read(calendarProvider).state()) && card &&
               palvenor::test::shownWhole(card);
    }));
    QObject::disconnect(answered);
    palvenor::test::windowClick(cardTitled(QStringLiteral("Cotizaciones")));
    dialog = palvenor::test::findVisible<CommitmentFormDialog>();
    ASSERT_TRUE(dialog);
    QApplication::setActiveWindow(dialog);
    ASSERT_TRUE(waitUntil([&] { return palvenor::test::shownWhole(dialog->form()->stateButton()); }));
    palvenor::test::windowClick(dialog->form()->stateButton());
    ASSERT_TRUE(waitUntil([&] { return fx.server.callCount(kResolve) == 1; }));
    EXPECT_EQ(fx.server.lastCall(kResolve).as<commitment::ResolveOccurrenceRequest>().status(), "done");
}

// The state holder is driven directly, with no form on screen. run must return normally in each
// case: a failure ends in the state and doesn't leave as an exception.
TEST_F(CommitmentPagesTest, FormNotifierGuardsEveryFailure) {
    auto& form = fx.c.read(commitmentFormProvider);
    struct Case {
        Reply reply;
        QString message;
    };
    // The first status has no text and gets the fixed one, the second keeps the server's, and the
    // third is a body that can't be decoded as the response message.
    const Case cases[] = {
        {Reply::status(5), QStringLiteral("Compromiso no encontrado.")},
        {Reply::status(9, "Ya está resuelto."), QStringLiteral("Ya está resuelto.")},
        {Reply::bytes("\xff\xff"), QStringLiteral("respuesta ilegible")},
    };
    for (const auto& c : cases) {
        fx.server.on(kResolve, c.reply);
        run(form.resolve(QStringLiteral("c-1"), kPagesToday, QStringLiteral("done")));
        const auto* failure = std::get_if<CommitmentFormFailure>(&form.state());
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->message, c.message);
        // Back to idle, so that the failure seen in the next round can't be left over from this
        // one.
        form.reset();
    }
    fx.server.on(kResolve, Reply::message(commitment::ResolveOccurrenceResponse()));
    run(form.resolve(QStringLiteral("c-1"), kPagesToday, QStringLiteral("done")));
    EXPECT_TRUE(std::holds_alternative<CommitmentFormSuccess>(form.state()));
}

TEST(CommitmentSections, TabsAreTheCatalogueSectionsInOrder) {
    // Routes and permission keys are in English and the labels in Spanish, so the one can't be
    // derived from the other and each is spelled out.
    const std::tuple<CommitmentsTab, QString, QString, QString> tabs[] = {
        {CommitmentsTab::calendario, QStringLiteral("Calendario"), QStringLiteral("/commitments"),
         QStringLiteral("commitments.calendar")},
        {CommitmentsTab::porPagar, QStringLiteral("Por pagar"), QStringLiteral("/commitments/payables"),
         QStringLiteral("commitments.payables")},
    };
    for (const auto& [tab, label, route, key] : tabs) {
        const ModuleSection section = commitmentsTabSection(tab);
        EXPECT_EQ(section.label, label);
        EXPECT_EQ(section.route, route);
        EXPECT_EQ(section.permissionKey, key);
    }
}

TEST(CommitmentCardText, ALongTitleEndsInAnEllipsisAndKeepsTheWholeInItsTooltip) {
    const QString longTitle =
        QStringLiteral("Pago de la patente comercial del local de avenida Providencia con su recargo del segundo semestre");
    const QString longSub = QStringLiteral("Distribuidora de abarrotes y bebidas del sur de Chile · factura 123456789");
    const struct {
        QString title;
        QString subtitle;
        bool cut;
    } cases[] = {{longTitle, longSub, true}, {QStringLiteral("Luz"), QStringLiteral("Enel"), false}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.title.toStdString());
        CommitmentCard::Content content;
        content.icon = QStringLiteral("event");
        content.title = k.title;
        content.subtitle = k.subtitle;
        content.pillLabel = QStringLiteral("Vence hoy");
        content.amount = QStringLiteral("$45.990");
        CommitmentCard card(content);
        // 360 px is too narrow for the long title and subtitle and enough for the short ones, so
        // the same width shows both outcomes. The event pass below lets the layout give the labels
        // their final width before they are measured.
        card.resize(360, card.sizeHint().height());
        card.show();
        QCoreApplication::processEvents();
        for (const char* name : {"cardTitle", "cardSubtitle"}) {
            SCOPED_TRACE(name);
            auto* label = card.findChild<QLabel*>(QString::fromLatin1(name));
            ASSERT_NE(label, nullptr);
            const QString whole = QLatin1String(name) == QLatin1String("cardTitle") ? k.title : k.subtitle;
            // 0x2026 is the ellipsis as a single character, so three typed dots would not match.
            EXPECT_EQ(label->text().endsWith(QChar(0x2026)), k.cut) << label->text().toStdString();
            // An ellipsis alone doesn't prove that the text fits: its drawn width must also stay
            // within the label.
            EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->contentsRect().width());
            // The tooltip holds the full text for the short title too, not just for one that was
            // cut.
            EXPECT_EQ(label->toolTip(), whole);
        }
    }
}

}  // namespace commitment_pages_test

