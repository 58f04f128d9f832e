/*
 * Lists supplier invoices by payment state and lets the user mark one as paid or pending in a
 * bottom sheet. The page looks up the organisation id once it is first shown, loads through
 * PayablesNotifier and redraws from that notifier's state on each change. Tapping a card opens the
 * sheet, which saves through a separate CommitmentFormNotifier; if the sheet reports a change, the
 * page refreshes its list. The coroutines hold their widget in a QPointer and check it after a
 * wait before touching it again, because the widget may be gone by then.
 */
#include "features/commitments/presentation/payables_page.h"

#include "core/async/tasks.h"
#include "core/router/app_router.h"
#include "core/utils/date_labels.h"
#include "core/utils/price_formatter.h"
#include "core/widgets/date_picker_dialog.h"
#include "core/widgets/shared/busy_spinner.h"
#include "core/widgets/shared/desktop_constrained.h"
#include "core/widgets/shared/filter_chip_bar.h"
#include "core/widgets/shared/picker_field_box.h"
#include "core/widgets/shared/refresh_area.h"
#include "core/widgets/shared/snack_bar.h"
#include "core/widgets/shared/widget_theme.h"
#include "features/commitments/domain/commitment_texts.h"
#include "features/commitments/presentation/commitment_widgets.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace palvenor {

// --- mark-paid sheet ---

MarkPaidSheet::MarkPaidSheet(QWidget* parent, Container& container, PayableEntity payable)
    : BottomSheet(parent),
      m_container(container),
      m_notifier(container.read(commitmentFormProvider)),
      m_payable(std::move(payable)),
      m_date(container.read(commitmentsClockProvider).today()) {
    setObjectName(QStringLiteral("markPaidSheet"));
    setPanelHeightFraction(0);  // as tall as its content
    auto* column = new QVBoxLayout;
    column->setContentsMargins(20, 8, 20, 20);
    column->setSpacing(8);
    body()->addLayout(column);

    auto* supplier = new QLabel(m_payable.supplierName, this);
    supplier->setObjectName(QStringLiteral("sheetSupplier"));
    supplier->setStyleSheet(AppTextStyles::productName().withSize(17).css());
    column->addWidget(supplier);
    // An invoice with reference "123" reads "Factura 123"; without a reference the purchase number
    // stands alone, with no prefix.
    auto* ref = new QLabel(m_payable.reference.isEmpty() ? m_payable.purchaseNumber
                                                         : QStringLiteral("Factura ") + m_payable.reference,
                           this);
    ref->setObjectName(QStringLiteral("sheetReference"));
    ref->setProperty("pvRole", QStringLiteral("muted"));
    column->addWidget(ref);
    // A zero amount gets no label at all, so the sheet never shows a total of nothing.
    if (m_payable.amountCents > 0) {
        auto* amount = new QLabel(formatCLP(m_payable.amountCents), this);
        amount->setObjectName(QStringLiteral("sheetAmount"));
        amount->setStyleSheet(AppTextStyles::totalDisplay().css());
        column->addWidget(amount);
    }
    column->addSpacing(8);
    // The payment date decides which half of the sheet is built, once, in the constructor. The
    // widgets of the other half stay null, which is why renderSaving() tests them before use.
    if (!m_payable.paidAt) {
        m_dateField = new PickerFieldBox(QStringLiteral("Fecha de pago"), QStringLiteral("event_available"), QString(), this);
        m_dateField->setObjectName(QStringLiteral("paidDateField"));
        // m_date is a plain QDate that is sent with the save, so the field must not offer a state
        // without a day.
        m_dateField->setClearable(false);
        // The label helper takes a date with a time, so the day is passed as its midnight.
        m_dateField->setText(longDayLabel(QDateTime(m_date, QTime(0, 0))));
        column->addWidget(m_dateField);
        connect(m_dateField, &PickerFieldBox::openRequested, this,
                [this] { startDetached(pickPaidDate(QPointer<MarkPaidSheet>(this))); });
        m_markPaid = new QPushButton(QStringLiteral("Marcar como pagada"), this);
        m_markPaid->setObjectName(QStringLiteral("markPaidButton"));
        m_markPaid->setMinimumHeight(44);
        // A layout set on the button itself places the spinner inside it, at the left edge, with
        // the stretch filling the rest.
        auto* row = new QHBoxLayout(m_markPaid);
        row->setContentsMargins(14, 0, 0, 0);
        m_spinner = new BusySpinner(16, 2, m_markPaid);
        m_spinner->hide();
        row->addWidget(m_spinner);
        row->addStretch(1);
        column->addWidget(m_markPaid);
        connect(m_markPaid, &QPushButton::clicked, this, [this] {
            if (m_notifier.isSaving()) return;
            // Set before the save starts: a QCoro task runs at once up to its first suspension, so
            // the notifier can signal a change before this handler returns, and onNotifier() would
            // ignore it without the flag.
            m_ownsSave = true;
            startDetached(m_notifier.markInvoicePaid(m_date, m_payable.purchaseId));
        });
    } else {
        m_paidLine = new QLabel(QStringLiteral("Marcada como pagada el %1.").arg(longDayLabel(*m_payable.paidAt)), this);
        m_paidLine->setObjectName(QStringLiteral("sheetPaidLine"));
        m_paidLine->setWordWrap(true);
        column->addWidget(m_paidLine);
        m_markPending = new QPushButton(QStringLiteral("Marcar como pendiente"), this);
        m_markPending->setObjectName(QStringLiteral("markPendingButton"));
        m_markPending->setProperty("variant", QStringLiteral("outlined"));
        m_markPending->setMinimumHeight(44);
        setCommitmentButtonIcon(m_markPending, QStringLiteral("undo"));
        column->addWidget(m_markPending);
        connect(m_markPending, &QPushButton::clicked, this, [this] {
            if (m_notifier.isSaving()) return;
            m_ownsSave = true;
            // The same call as for paying, but with no date: the empty optional is what turns the
            // invoice back to pending.
            startDetached(m_notifier.markInvoicePaid(std::nullopt, m_payable.purchaseId));
        });
    }
    m_cancel = new QPushButton(QStringLiteral("Cancelar"), this);
    m_cancel->setObjectName(QStringLiteral("sheetCancel"));
    m_cancel->setProperty("variant", QStringLiteral("text"));
    column->addWidget(m_cancel);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);

    m_snack = new SnackBar(panel());
    connect(&m_notifier, &StateHolderBase::changed, this, &MarkPaidSheet::onNotifier);
    // Needed even before any click, because the notifier comes from the container and may already
    // be saving when the sheet opens.
    renderSaving();
}

// Brings the controls in line with the notifier's saving flag. It runs at construction and on each
// notifier change, so it has to work for both halves of the sheet and give the same result when
// repeated.
void MarkPaidSheet::renderSaving() {
    const bool saving = m_notifier.isSaving();
    if (m_dateField) m_dateField->setEnabled(!saving);
    if (m_markPaid) {
        m_markPaid->setEnabled(!saving);
        m_markPaid->setText(saving ? QStringLiteral("Guardando…") : QStringLiteral("Marcar como pagada"));
        m_spinner->setVisible(saving);
        // The icon makes way for the spinner at the same edge and returns when saving ends,
        // whether it succeeded or not.
        if (saving) m_markPaid->setIcon(QIcon());
        else setCommitmentButtonIcon(m_markPaid, QStringLiteral("check"));
    }
    if (m_markPending) m_markPending->setEnabled(!saving);
    m_cancel->setEnabled(!saving);
}

void MarkPaidSheet::onNotifier() {
    renderSaving();
    // Changes caused by a save started elsewhere still update the buttons above, but their outcome
    // is left for whoever started them. Without this check the sheet would close on a success that
    // is not its own.
    if (!m_ownsSave) return;
    const CommitmentFormState& state = m_notifier.state();
    if (std::holds_alternative<CommitmentFormSuccess>(state)) {
        // Cleared before reset(): if the reset signals another change, the nested call stops at
        // the ownership check instead of handling the same result twice.
        m_ownsSave = false;
        m_changed = true;
        m_notifier.reset();
        accept();
    } else if (const auto* failure = std::get_if<CommitmentFormFailure>(&state)) {
        m_ownsSave = false;
        // Copied first because `failure` points into the notifier's state, which reset() may
        // replace, leaving the pointer invalid.
        const QString message = failure->message;
        m_notifier.reset();
        m_snack->showError(message);
    }
}

QCoro::Task<void> MarkPaidSheet::pickPaidDate(QPointer<MarkPaidSheet> sheet) {
    // The date was already handed to the running save, so changing it now would show a day other
    // than the one being stored.
    if (sheet->m_notifier.isSaving()) co_return;
    const QDate today = sheet->m_container.read(commitmentsClockProvider).today();
    DatePickOptions options;
    options.initial = sheet->m_date;
    // The range is counted from the clock's today, not from the chosen day: 730 days back to 30
    // days ahead. Reopening the picker after choosing an old date therefore does not shift the
    // limits.
    options.first = today.addDays(-730);
    options.last = today.addDays(30);
    options.title = QStringLiteral("¿Cuándo se pagó?");
    options.confirmLabel = QStringLiteral("Listo");
    options.cancelLabel = QStringLiteral("Cancelar");
    auto task = pickDate(sheet, options);
    const std::optional<QDate> picked = co_await std::move(task);
    // Two separate cases end here: the sheet was destroyed while the picker was open, or no day
    // was picked. In the second, m_date and its label keep their former value.
    if (!sheet || !picked) co_return;
    sheet->m_date = *picked;
    // The field needs no null check, since this coroutine is started only from that field's own
    // signal.
    sheet->m_dateField->setText(longDayLabel(QDateTime(*picked, QTime(0, 0))));
}

// Creates the sheet, waits for it to close and passes on its changed flag. The container reference
// must stay valid for as long as the sheet is open.
QCoro::Task<bool> openMarkPaidSheet(QWidget* parent, Container& container, PayableEntity payable) {
    QPointer<MarkPaidSheet> sheet = new MarkPaidSheet(parent, container, std::move(payable));
    auto shown = showUntilClosed(QPointer<QDialog>(sheet.data()));
    co_await std::move(shown);
    // The parent may take the sheet down with it while it is open; that counts as no change.
    if (!sheet) co_return false;
    const bool changed = sheet->changed();
    // Closing does not dispose of the sheet here, so this does, after the flag has been read.
    // Deferred deletion lets handlers of the dialog that are still on the call stack finish first.
    sheet->deleteLater();
    co_return changed;
}

// --- page ---

CommitmentsPayablesPage::CommitmentsPayablesPage(Container& container, QWidget* parent)
    : QWidget(parent), m_container(container), m_notifier(container.read(payablesProvider)) {
    setObjectName(QStringLiteral("commitmentsPayablesPage"));
    auto* inner = new QWidget;
    auto* column = new QVBoxLayout(inner);
    column->setContentsMargins(0, 12, 0, 0);
    column->setSpacing(0);

    QList<QWidget*> chipWidgets;
    auto* group = new QButtonGroup(this);
    group->setExclusive(true);
    // Chips are appended in the order of allPayableFilters(), and render() pairs chip i with
    // filter i. Both places must keep using that same order.
    for (PayableFilter f : allPayableFilters()) {
        auto* chip = new QPushButton(payableFilterLabel(f));
        chip->setObjectName(QStringLiteral("payablesChip"));
        chip->setProperty("variant", QStringLiteral("chip"));
        chip->setCheckable(true);
        chip->setCursor(Qt::PointingHandCursor);
        group->addButton(chip);
        connect(chip, &QPushButton::clicked, this, [this, f] { choose(f); });
        m_chips.append(chip);
        chipWidgets.append(chip);
    }
    column->addWidget(new FilterChipBar(chipWidgets, nullptr, FilterChipBar::defaultPadding(), inner));

    auto* body = new QWidget(inner);
    m_stack = new QStackedLayout(body);
    m_loadingView = new QWidget(body);
    auto* lv = new QVBoxLayout(m_loadingView);
    lv->addStretch(1);
    lv->addWidget(new BusySpinner(32, 3, m_loadingView), 0, Qt::AlignCenter);
    lv->addStretch(1);
    m_stack->addWidget(m_loadingView);

    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("payablesScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* host = new QWidget;
    m_list = new QVBoxLayout(host);
    m_list->setContentsMargins(16, 8, 16, 16);
    m_list->setSpacing(8);
    auto* header = new QWidget(host);
    auto* hc = new QVBoxLayout(header);
    hc->setContentsMargins(4, 4, 4, 8);
    hc->setSpacing(2);
    m_totalAmount = new QLabel(header);
    m_totalAmount->setObjectName(QStringLiteral("payablesTotal"));
    m_totalAmount->setStyleSheet(AppTextStyles::totalDisplay().css());
    m_totalSubtitle = new QLabel(header);
    m_totalSubtitle->setObjectName(QStringLiteral("payablesSubtitle"));
    m_totalSubtitle->setProperty("pvRole", QStringLiteral("muted"));
    hc->addWidget(m_totalAmount);
    hc->addWidget(m_totalSubtitle);
    m_list->addWidget(header);
    // The list layout is header, cards, stretch. The stretch stays last because cards are inserted
    // before it, and it pushes a short list to the top.
    m_list->addStretch(1);
    scroll->setWidget(host);
    QPointer<CommitmentsPayablesPage> self(this);
    m_refresh = new RefreshArea(scroll, [self]() -> QCoro::Task<void> {
        // With the page gone there is nothing to refresh, but the caller still expects a task, so
        // it gets one that is already finished.
        if (!self) return []() -> QCoro::Task<void> { co_return; }();
        return self->m_notifier.refresh(self->m_orgId);
    });
    m_listView = m_refresh;
    m_stack->addWidget(m_listView);
    column->addWidget(body, 1);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new DesktopConstrained(inner, this));
    connect(&m_notifier, &StateHolderBase::changed, this, &CommitmentsPayablesPage::render);
    // Draws whatever state the notifier holds now; waiting for the first change signal would leave
    // the chips and the stack out of step with it.
    render();
}

QWidget* CommitmentsPayablesPage::inScaffold(Container& container) {
    auto* page = new CommitmentsPayablesPage(container);
    return new CommitmentsModuleScaffold(container.read(routerProvider), CommitmentsTab::porPagar, page);
}

void CommitmentsPayablesPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Qt sends a show event each time the page becomes visible again, but loading should start
    // only on the first one.
    if (m_started) return;
    m_started = true;
    // Starting from the event loop lets the show event finish first. With the page as context, the
    // timer does not fire once the page is destroyed.
    QTimer::singleShot(0, this, [self = QPointer<CommitmentsPayablesPage>(this)] {
        if (self) startDetached(start(self));
    });
}

// The organisation id has to be stored before loading, as later refreshes, retries and filter
// changes read it from m_orgId.
QCoro::Task<void> CommitmentsPayablesPage::start(QPointer<CommitmentsPayablesPage> page) {
    auto task = commitmentsOrgId(page->m_container);
    const QString orgId = co_await std::move(task);
    if (!page) co_return;
    page->m_orgId = orgId;
    auto load = page->m_notifier.load(orgId);
    co_await std::move(load);
}

// Leaves the chips alone: the notifier's change signal leads to render(), which checks the right
// one.
void CommitmentsPayablesPage::choose(PayableFilter filter) {
    startDetached(m_notifier.load(m_orgId, filter));
}

// Rebuilds the visible part of the page from the notifier's state: chips first, as they apply to
// every state, then exactly one view of the stack. The loading and error branches return early.
void CommitmentsPayablesPage::render() {
    const PayablesState& state = m_notifier.state();
    const auto* loaded = std::get_if<PayablesLoaded>(&state);
    // Only the loaded state carries its own filter, so the other states ask the notifier for the
    // current one.
    const PayableFilter current = loaded ? loaded->filter : m_notifier.filter();
    const auto filters = allPayableFilters();
    // setChecked() does not emit clicked(), so syncing the chips here cannot call choose() and
    // start another load.
    for (int i = 0; i < m_chips.size(); ++i) m_chips[i]->setChecked(filters[i] == current);

    if (std::holds_alternative<PayablesLoading>(state)) {
        m_stack->setCurrentWidget(m_loadingView);
        return;
    }
    if (const auto* error = std::get_if<PayablesError>(&state)) {
        // The message and offline flag go in through the constructor, so each error gets a new
        // view. The former one is deleted later, since its own retry callback may be what led to
        // this render.
        if (m_errorView) {
            m_stack->removeWidget(m_errorView);
            m_errorView->deleteLater();
        }
        QPointer<CommitmentsPayablesPage> self(this);
        m_errorView = new CommitmentErrorView(error->message, error->offline, [self] {
            if (self) startDetached(self->m_notifier.load(self->m_orgId));
        });
        m_stack->addWidget(m_errorView);
        m_stack->setCurrentWidget(m_errorView);
        return;
    }
    if (m_emptyView) {
        m_stack->removeWidget(m_emptyView);
        m_emptyView->deleteLater();
        // Cleared so that neither a later render nor emptyView() reaches a widget that is waiting
        // for deletion.
        m_emptyView = nullptr;
    }
    // `loaded` is used unchecked from here on, which relies on loading and error having returned
    // above. A further alternative in PayablesState would need its own branch before this point.
    if (loaded->payables.isEmpty()) {
        m_emptyView = commitmentEmptyView(QStringLiteral("receipt_long"), 64, payableFilterEmptyText(loaded->filter),
                                          payableFilterEmptyHint(loaded->filter));
        m_stack->addWidget(m_emptyView);
        m_stack->setCurrentWidget(m_emptyView);
        return;
    }
    for (CommitmentCard* card : m_cards) {
        m_list->removeWidget(card);
        // Deletion waits for the event loop, and a card taken out of the layout is still a child
        // of the host; unhidden, it would stay painted at its old place until then.
        card->hide();
        card->deleteLater();
    }
    m_cards.clear();
    m_totalAmount->setText(payablesHeaderAmount(loaded->totalCents));
    m_totalSubtitle->setText(payablesHeaderSubtitle(loaded->total, loaded->filter, loaded->payables));
    const QDate today = m_container.read(commitmentsClockProvider).today();
    int at = 1;  // after the header
    for (const auto& payable : loaded->payables) {
        CommitmentCard* card = makePayableCard(payable, today);
        // The payable is captured by value because the list it comes from belongs to the
        // notifier's state and can be replaced while the card is still on screen.
        connect(card, &CommitmentCard::tapped, this, [this, payable] {
            startDetached(openPayable(QPointer<CommitmentsPayablesPage>(this), payable));
        });
        // With three payables the cards land at positions 1, 2 and 3, and the stretch moves from 1
        // to 4.
        m_list->insertWidget(at++, card);
        m_cards.append(card);
    }
    m_stack->setCurrentWidget(m_listView);
}

QCoro::Task<void> CommitmentsPayablesPage::openPayable(QPointer<CommitmentsPayablesPage> page, PayableEntity payable) {
    auto task = openMarkPaidSheet(page.data(), page->m_container, std::move(payable));
    const bool changed = co_await std::move(task);
    // Cancelling the sheet costs no reload; only a stored change makes the list and its total out
    // of date.
    if (!page || !changed) co_return;
    auto refresh = page->m_notifier.refresh(page->m_orgId);
    co_await std::move(refresh);
}

}  // namespace palvenor
