/*
 * Shows the commitments calendar as a stack of a loading view, the month view and an error view,
 * chosen by the notifier's state. The first time the page is shown it reads the organisation id
 * and then loads; each state change comes back through render. The page keeps only the day the
 * user picked, and the shown month lives in the notifier. Opening or creating a commitment runs as
 * a detached coroutine that refreshes the calendar if the form reports a change. These coroutines
 * hold the page through a QPointer and test it after a wait before using it again.
 */
#include "features/commitments/presentation/commitments_calendar_page.h"

#include "core/async/tasks.h"
#include "core/router/app_router.h"
#include "core/widgets/shared/busy_spinner.h"
#include "core/widgets/shared/list_primary_action.h"
#include "core/widgets/shared/snack_bar.h"
#include "features/commitments/data/commitment_grpc_datasource.h"
#include "features/commitments/domain/calendar_math.h"
#include "features/commitments/domain/commitment_exceptions.h"
#include "features/commitments/presentation/calendar_month_view.h"
#include "features/commitments/presentation/commitment_form.h"
#include "features/commitments/presentation/commitment_widgets.h"

#include <QPushButton>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace palvenor {

CommitmentsCalendarPage::CommitmentsCalendarPage(Container& container, QWidget* parent)
    : QWidget(parent), m_container(container), m_notifier(container.read(calendarProvider)) {
    setObjectName(QStringLiteral("commitmentsCalendarPage"));
    m_stack = new QStackedLayout(this);
    m_loadingView = new QWidget(this);
    auto* lv = new QVBoxLayout(m_loadingView);
    lv->addStretch(1);
    lv->addWidget(new BusySpinner(32, 3, m_loadingView), 0, Qt::AlignCenter);
    lv->addStretch(1);
    m_stack->addWidget(m_loadingView);
    QPointer<CommitmentsCalendarPage> self(this);
    m_monthView = new CalendarMonthView(
        [self]() -> QCoro::Task<void> {
            // The month view needs a task to await even when the page is gone, so it gets one that
            // is already finished. The inner lambda captures nothing, so its coroutine does not
            // depend on the lambda object, which is destroyed at the end of this statement.
            if (!self) return []() -> QCoro::Task<void> { co_return; }();
            return self->m_notifier.refresh(self->m_orgId);
        },
        this);
    m_stack->addWidget(m_monthView);
    connect(m_monthView, &CalendarMonthView::daySelected, this, [this](const QDate& day) {
        m_selected = day;
        render();
    });
    connect(m_monthView, &CalendarMonthView::monthChanged, this, [this](const QDate& month) {
        // Cleared before the month is requested, so that a render of the new month falls back to
        // its default day and not to a day picked in the previous one.
        m_selected.reset();
        startDetached(m_notifier.showMonth(m_orgId, month));
    });
    connect(m_monthView, &CalendarMonthView::entryOpened, this, &CommitmentsCalendarPage::openEntry);
    connect(&m_notifier, &StateHolderBase::changed, this, &CommitmentsCalendarPage::render);
    m_snack = new SnackBar(this);
    // The notifier comes from the container and may already hold a state. Its changed signal
    // reports only later changes, so the present state is drawn here.
    render();
}

// The page is made first because the scaffold takes it as its body. The action holds it through a
// QPointer, since the buttons that carry the action can be pressed independently of the page's
// lifetime.
QWidget* CommitmentsCalendarPage::inScaffold(Container& container) {
    auto* page = new CommitmentsCalendarPage(container);
    QPointer<CommitmentsCalendarPage> p(page);
    ListPrimaryAction action{QStringLiteral("Nuevo compromiso"), [p] {
                                 if (p) p->openNewCommitment();
                             },
                             QStringLiteral("add")};
    const QList<QWidget*> actions = action.appBarActions(page);
    auto* scaffold = new CommitmentsModuleScaffold(container.read(routerProvider), CommitmentsTab::calendario, page, actions);
    // The action may give no floating button, hence the test before naming it.
    if (QPushButton* fab = action.fab(scaffold)) fab->setObjectName(QStringLiteral("newCommitmentFab"));
    for (QWidget* w : actions) {
        if (auto* b = qobject_cast<QPushButton*>(w)) b->setObjectName(QStringLiteral("newCommitmentButton"));
    }
    return scaffold;
}

QDate CommitmentsCalendarPage::today() const {
    return m_container.read(commitmentsClockProvider).today();
}

// The user's pick wins. Without one, the day is derived from the notifier's month and today on
// every call, so it follows both until a day is picked.
QDate CommitmentsCalendarPage::shownSelectedDay() const {
    return m_selected.value_or(selectedDayForMonth(m_notifier.month(), today()));
}

void CommitmentsCalendarPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A page gets a show event each time it becomes visible again; the flag keeps the first load
    // from being repeated.
    if (m_started) return;
    m_started = true;
    // After the first frame, as a page that loads on arrival.
    QTimer::singleShot(0, this, [self = QPointer<CommitmentsCalendarPage>(this)] {
        if (self) startDetached(start(self));
    });
}

// The page must be alive at the call, as it is used before the first wait. The id is stored before
// loading because later refreshes, month changes and retries all read m_orgId.
QCoro::Task<void> CommitmentsCalendarPage::start(QPointer<CommitmentsCalendarPage> page) {
    auto task = commitmentsOrgId(page->m_container);
    const QString orgId = co_await std::move(task);
    // The page can be destroyed while the id is being read, so the pointer is tested again before
    // use.
    if (!page) co_return;
    page->m_orgId = orgId;
    auto load = page->m_notifier.load(orgId);
    co_await std::move(load);
}

// Safe to call repeatedly: it draws whatever state the notifier holds now, whether it was called
// by a state change, a picked day or the constructor.
void CommitmentsCalendarPage::render() {
    const CalendarState& state = m_notifier.state();
    if (std::holds_alternative<CalendarLoading>(state)) {
        m_stack->setCurrentWidget(m_loadingView);
        return;
    }
    if (const auto* error = std::get_if<CalendarError>(&state)) {
        // Each error gets a new view, as message and icon are fixed when the view is built. The
        // old one leaves the stack at once but is deleted later, from the event loop, because a
        // state change may arrive while its retry button is still handling the click.
        if (m_errorView) {
            m_stack->removeWidget(m_errorView);
            m_errorView->deleteLater();
        }
        QPointer<CommitmentsCalendarPage> self(this);
        m_errorView = new CommitmentErrorView(error->message, error->offline, [self] {
            if (self) startDetached(self->m_notifier.load(self->m_orgId));
        }, this);
        m_stack->addWidget(m_errorView);
        m_stack->setCurrentWidget(m_errorView);
        return;
    }
    // Only CalendarLoaded is left at this point. It also covers the fetching of another month,
    // with loading set and no entries, so the month view stays up and the full loading view is not
    // shown.
    const auto& loaded = std::get<CalendarLoaded>(state);
    m_monthView->setData(loaded, shownSelectedDay(), today());
    m_stack->setCurrentWidget(m_monthView);
}

void CommitmentsCalendarPage::openNewCommitment() {
    startDetached(runNew(QPointer<CommitmentsCalendarPage>(this)));
}

QCoro::Task<void> CommitmentsCalendarPage::runNew(QPointer<CommitmentsCalendarPage> page) {
    auto task = openCommitmentForm(page.data(), page->m_container, std::nullopt);
    const bool changed = co_await std::move(task);
    // A form closed without a change costs no refresh, and a page destroyed while the form was
    // open is not touched.
    if (!page || !changed) co_return;
    auto refresh = page->m_notifier.refresh(page->m_orgId);
    co_await std::move(refresh);
}

void CommitmentsCalendarPage::openEntry(const CalendarEntryEntity& entry) {
    switch (entry.kind) {
    case CalendarEntryKind::commitment:
        startDetached(runOpenCommitment(QPointer<CommitmentsCalendarPage>(this), entry.sourceId));
        return;
    case CalendarEntryKind::invoiceDue: {
        // The snack bar action captures the container and not the page, so the container has to
        // live as long as the action can be pressed.
        Container* c = &m_container;
        m_snack->showMessageWithAction(QStringLiteral("Las facturas se gestionan en Por pagar."), QStringLiteral("Ir"),
                                       [c] { c->read(routerProvider).go(QStringLiteral("/commitments/payables")); });
        return;
    }
    // Certificate entries have nothing to open from here, so tapping one has no effect.
    case CalendarEntryKind::certExpiry: return;
    }
}

// The calendar entry carries only the commitment's id, while the form needs the whole entity, so
// the list is fetched and searched for it. The id is taken by value because the entry it came from
// may be gone once the coroutine has been suspended.
QCoro::Task<void> CommitmentsCalendarPage::runOpenCommitment(QPointer<CommitmentsCalendarPage> page,
                                                             QString commitmentId) {
    if (page->m_orgId.isEmpty()) co_return;
    std::optional<CommitmentEntity> found;
    try {
        auto ds = page->m_container.readShared(commitmentGrpcDatasourceProvider);
        auto task = ds->listCommitments();
        const CommitmentPage list = co_await std::move(task);
        for (const auto& c : list.commitments) {
            if (c.id == commitmentId) {
                found = c;
                break;
            }
        }
    } catch (const CommitmentException&) {
        co_return;  // offline or refused: the tap does nothing
    }
    // Also ends here when no commitment in the answer has that id, for example one deleted since
    // the calendar was loaded.
    if (!page || !found) co_return;
    auto open = openCommitmentForm(page.data(), page->m_container, found);
    const bool changed = co_await std::move(open);
    if (!page || !changed) co_return;
    auto refresh = page->m_notifier.refresh(page->m_orgId);
    co_await std::move(refresh);
}

}  // namespace palvenor
