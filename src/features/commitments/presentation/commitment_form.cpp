/*
 * Builds the form for creating or editing one commitment, and the dialog that shows it. The page
 * keeps the input in its widgets, apart from the due date, and hands it to a form notifier that
 * talks to the server. The page redraws its buttons at every change of the notifier, but takes a
 * success or failure as its own only after it has started an action itself. Success leaves as
 * done(true), which closes the dialog; failure shows in the snack bar and leaves the input in
 * place. openCommitmentForm waits for the dialog to close and returns whether something changed.
 */
#include "features/commitments/presentation/commitment_form.h"

#include "core/async/tasks.h"
#include "core/theme/material_icons.h"
#include "core/utils/date_labels.h"
#include "core/widgets/clp_price_field.h"
#include "core/widgets/date_picker_dialog.h"
#include "core/widgets/shared/bottom_sheet.h"
#include "core/widgets/shared/busy_spinner.h"
#include "core/widgets/shared/form_rows.h"
#include "core/widgets/shared/picker_field_box.h"
#include "core/widgets/shared/snack_bar.h"
#include "core/widgets/shared/widget_theme.h"
#include "features/commitments/domain/commitment_texts.h"
#include "features/commitments/presentation/commitment_providers.h"
#include "features/commitments/presentation/commitment_widgets.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace palvenor {

namespace {

// The day's local midnight, because longDateLabel is given a date and time here.
QDateTime formDay(const QDate& d) {
    return QDateTime(d, QTime(0, 0));
}

}  // namespace

// Lays out the rows once; later only texts, icons, visibility and enabled states change.
// renderSaving and renderNoticeLabels touch widgets without checking that they exist, so both
// calls must stay after the rows they use.
CommitmentFormPage::CommitmentFormPage(Container& container, std::optional<CommitmentEntity> commitment, QWidget* parent)
    : QWidget(parent),
      m_container(container),
      m_notifier(container.read(commitmentFormProvider)),
      m_orgDays(container.read(orgNotifyDaysProvider)),
      m_commitment(std::move(commitment)) {
    setObjectName(QStringLiteral("commitmentFormPage"));
    const QDate today = container.read(commitmentsClockProvider).today();
    m_dueDate = m_commitment ? m_commitment->dueDate.date() : today;

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* host = new QWidget;
    auto* rows = new QVBoxLayout(host);
    rows->setContentsMargins(20, 12, 20, 20);
    rows->setSpacing(6);
    scroll->setWidget(host);
    outer->addWidget(scroll);

    // Editing: the state first, so "Marcar como pagado" is at hand as the form opens, whatever the
    // window's height (at the bottom it sat below the fold of a 768-pixel window).
    if (m_commitment) {
        // The due date may have no occurrence; that counts as not done, and the button then offers
        // to mark it.
        const auto occurrence = m_commitment->occurrenceOn(m_commitment->dueDate.date());
        const bool isDone = occurrence && occurrence->isDone();
        const QString verb = commitmentResolveVerb(m_commitment->amountCents);
        m_stateButton = new QPushButton(isDone ? QStringLiteral("Marcar como pendiente") : QStringLiteral("Marcar como ") + verb,
                                        host);
        m_stateButton->setObjectName(QStringLiteral("commitmentState"));
        m_stateButton->setProperty("variant", isDone ? QStringLiteral("outlined") : QStringLiteral("tonal"));
        m_stateButton->setMinimumHeight(44);
        setCommitmentButtonIcon(m_stateButton, isDone ? QStringLiteral("undo") : QStringLiteral("check"));
        rows->addWidget(m_stateButton);
        const QString id = m_commitment->id;
        const QDate due = m_commitment->dueDate.date();
        // The id, day and state are copied as they were when the form opened. A success ends in
        // done(true), so the button is not meant to be used again with the old state.
        connect(m_stateButton, &QPushButton::clicked, this, [this, id, due, isDone] {
            // Set before the task starts, because the notifier can already signal changes while
            // the call runs; onNotifier would ignore an outcome that came at once.
            m_ownsSave = true;
            startDetached(m_notifier.resolve(id, due, isDone ? QStringLiteral("pending") : QStringLiteral("done")));
        });
        if (isDone) {
            const QDateTime when = occurrence->resolvedAt.value_or(m_commitment->dueDate);
            m_doneLine = new QLabel(QStringLiteral("Marcado como %1 el %2.").arg(verb, longDateLabel(when)), host);
            m_doneLine->setObjectName(QStringLiteral("commitmentDoneLine"));
            m_doneLine->setAlignment(Qt::AlignCenter);
            m_doneLine->setProperty("pvRole", QStringLiteral("muted"));
            rows->addWidget(m_doneLine);
        }
        rows->addSpacing(10);
    }

    // 1. title
    rows->addWidget(formFieldLabel(QStringLiteral("Compromiso *"), host));
    m_title = new QLineEdit(host);
    m_title->setObjectName(QStringLiteral("commitmentTitle"));
    m_title->setPlaceholderText(QStringLiteral("Ej: Arriendo del local"));
    m_title->setAccessibleName(QStringLiteral("Compromiso"));
    if (m_commitment) m_title->setText(m_commitment->title);
    rows->addWidget(m_title);
    m_titleError = formErrorLine(host);
    rows->addWidget(m_titleError);
    connect(m_title, &QLineEdit::textEdited, this, [this] { showFieldError(m_titleError, m_title, QString()); });
    connect(m_title, &QLineEdit::returnPressed, this, &CommitmentFormPage::submit);

    // 2. due date
    m_date = new PickerFieldBox(QStringLiteral("Fecha *"), QStringLiteral("event"), QString(), host);
    m_date->setObjectName(QStringLiteral("commitmentDate"));
    m_date->setClearable(false);
    m_date->setText(longDateLabel(formDay(m_dueDate)));
    rows->addWidget(m_date);
    connect(m_date, &PickerFieldBox::openRequested, this,
            [this] { startDetached(pickDueDate(QPointer<CommitmentFormPage>(this))); });
    rows->addSpacing(6);

    // 3. amount
    ClpPriceFieldOptions amountOptions;
    amountOptions.label = QStringLiteral("Monto (opcional)");
    m_amount = new ClpPriceField(amountOptions, host);
    m_amount->setObjectName(QStringLiteral("commitmentAmount"));
    // Amounts are kept in cents but typed in whole pesos: 1500000 cents give 15000 here, and
    // submit multiplies by 100 again. An amount of 0 leaves the field empty.
    if (m_commitment && m_commitment->amountCents >= 1) m_amount->setText(ClpPriceField::display(m_commitment->amountCents / 100));
    rows->addWidget(m_amount);
    rows->addWidget(formNote(QStringLiteral("Si no lo sabes, déjalo vacío. No se suma al total mientras tanto."), host));
    rows->addSpacing(6);

    // 4. category
    rows->addWidget(formFieldLabel(QStringLiteral("Categoría (opcional)"), host));
    m_category = new QComboBox(host);
    m_category->setObjectName(QStringLiteral("commitmentCategory"));
    // "Sin categoría" is an entry of its own, so a chosen category can be taken back.
    m_category->addItem(QStringLiteral("Sin categoría"), QString());
    // Text and data are the same name. submit reads the data, so the first entry sends an empty
    // string and not its label.
    for (const QString& name : commitmentCategories()) m_category->addItem(name, name);
    const QString category = m_commitment ? m_commitment->category : QString();
    // findData gives -1 for a name not in the list, and setCurrentIndex(-1) leaves nothing
    // selected. The check below relies on that.
    m_category->setCurrentIndex(category.isEmpty() ? 0 : m_category->findData(category));
    if (!category.isEmpty() && m_category->currentIndex() < 0) {
        // A category the server knows and this list does not stays as it is.
        m_category->addItem(category, category);
        m_category->setCurrentIndex(m_category->count() - 1);
    }
    rows->addWidget(m_category);
    rows->addSpacing(6);

    // 5. notice
    rows->addWidget(formFieldLabel(QStringLiteral("Avisarme"), host));
    m_notice = new QComboBox(host);
    m_notice->setObjectName(QStringLiteral("commitmentNotice"));
    int noticeIndex = 0;
    const auto options = noticeOptions();
    for (int i = 0; i < options.size(); ++i) {
        // An option without days carries an invalid QVariant, which submit turns back into
        // nullopt. A 0 is a valid value and would be sent as zero days.
        m_notice->addItem(options[i].label, options[i].days ? QVariant(*options[i].days) : QVariant());
        if (m_commitment && m_commitment->notifyDaysBefore == options[i].days) noticeIndex = i;
    }
    // A stored number of days that matched no option leaves the index at 0. With 45 stored and no
    // such option, an entry "45 días antes" is added and selected, so saving does not change the
    // notice unasked.
    if (m_commitment && m_commitment->notifyDaysBefore && noticeIndex == 0) {
        m_notice->addItem(QStringLiteral("%1 días antes").arg(*m_commitment->notifyDaysBefore),
                          *m_commitment->notifyDaysBefore);
        noticeIndex = m_notice->count() - 1;
    }
    m_notice->setCurrentIndex(noticeIndex);
    renderNoticeLabels();
    // The organisation's default may arrive from the database after the form is open, so the label
    // is drawn again then.
    connect(&m_orgDays, &StateHolderBase::changed, this, &CommitmentFormPage::renderNoticeLabels);
    rows->addWidget(m_notice);
    rows->addSpacing(6);

    // 6. notes
    rows->addWidget(formFieldLabel(QStringLiteral("Notas (opcional)"), host));
    m_notes = new QPlainTextEdit(host);
    m_notes->setObjectName(QStringLiteral("commitmentNotes"));
    m_notes->setTabChangesFocus(true);
    m_notes->setFixedHeight(QFontMetrics(m_notes->font()).lineSpacing() * 3 + 20);
    if (m_commitment) m_notes->setPlainText(m_commitment->notes);
    rows->addWidget(m_notes);
    rows->addSpacing(12);

    // 7. save
    m_save = new QPushButton(QStringLiteral("Guardar"), host);
    m_save->setObjectName(QStringLiteral("commitmentSave"));
    m_save->setMinimumHeight(44);
    // The layout sits inside the button itself; the stretch keeps the spinner at its left edge.
    auto* saveRow = new QHBoxLayout(m_save);
    saveRow->setContentsMargins(14, 0, 0, 0);
    m_saveSpinner = new BusySpinner(16, 2, m_save);
    m_saveSpinner->hide();
    saveRow->addWidget(m_saveSpinner);
    saveRow->addStretch(1);
    rows->addWidget(m_save);
    connect(m_save, &QPushButton::clicked, this, &CommitmentFormPage::submit);

    // 8. editing only: delete (the state button and its line stand at the top)
    if (m_commitment) {
        m_delete = new QPushButton(QStringLiteral("Eliminar"), host);
        m_delete->setObjectName(QStringLiteral("commitmentDelete"));
        m_delete->setProperty("variant", QStringLiteral("text"));
        m_delete->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(widgetTheme(this).scheme.error)));
        setCommitmentButtonIcon(m_delete, QStringLiteral("delete_outline"));
        rows->addWidget(m_delete);
        connect(m_delete, &QPushButton::clicked, this,
                [this] { startDetached(confirmDelete(QPointer<CommitmentFormPage>(this))); });
    }
    rows->addStretch(1);

    m_snack = new SnackBar(this);
    connect(&m_notifier, &StateHolderBase::changed, this, &CommitmentFormPage::onNotifier);
    // The notifier comes from the container and may already be saving when the form opens, so the
    // buttons take its state now instead of at the next change.
    renderSaving();
    // Focus is set once control is back in the event loop, not while the form is still being
    // built. The pointer check covers a form closed before that.
    if (!m_commitment) QTimer::singleShot(0, m_title, [t = QPointer<QLineEdit>(m_title)] {
        if (t) t->setFocus();
    });
}

// Entry 0 stands for the organisation's default, and its text follows the current value. Its data
// is left alone, so neither the selection nor what gets saved changes.
void CommitmentFormPage::renderNoticeLabels() {
    m_notice->setItemText(0, orgDefaultNoticeLabel(m_orgDays.value()));
}

// Follows the notifier's saving flag, whoever started the save. The state and delete buttons are
// null for a new commitment.
void CommitmentFormPage::renderSaving() {
    const bool saving = m_notifier.isSaving();
    m_save->setEnabled(!saving);
    m_save->setText(saving ? QStringLiteral("Guardando…") : QStringLiteral("Guardar"));
    m_saveSpinner->setVisible(saving);
    if (saving) m_save->setIcon(QIcon());
    else setCommitmentButtonIcon(m_save, QStringLiteral("save"));
    if (m_stateButton) m_stateButton->setEnabled(!saving);
    if (m_delete) m_delete->setEnabled(!saving);
}

// Saving and idle states only redraw the buttons. An outcome is taken once: the flag is cleared
// first, because reset changes the state again and can bring control back here before it returns.
void CommitmentFormPage::onNotifier() {
    renderSaving();
    if (!m_ownsSave) return;
    const CommitmentFormState& state = m_notifier.state();
    if (std::holds_alternative<CommitmentFormSuccess>(state)) {
        m_ownsSave = false;
        m_notifier.reset();
        Q_EMIT done(true);
    } else if (const auto* failure = std::get_if<CommitmentFormFailure>(&state)) {
        m_ownsSave = false;
        // Copied before reset, which replaces the state that failure points into.
        const QString message = failure->message;
        m_notifier.reset();
        m_snack->showError(message);
    }
}

void CommitmentFormPage::submit() {
    // Enter in the title field also leads here, and a disabled save button does not stop it, so a
    // second save is refused at this point.
    if (m_notifier.isSaving()) return;
    if (m_title->text().trimmed().isEmpty()) {
        showFieldError(m_titleError, m_title, QStringLiteral("Requerido"));
        m_title->setFocus();
        return;
    }
    showFieldError(m_titleError, m_title, QString());
    const QVariant notice = m_notice->currentData();
    const std::optional<int> notify = notice.isValid() ? std::optional<int>(notice.toInt()) : std::nullopt;
    const std::optional<QString> id = m_commitment ? std::optional<QString>(m_commitment->id) : std::nullopt;
    m_ownsSave = true;
    // Category, notes and title are all strings, so the compiler would not notice a swap. The
    // amount goes from whole pesos to cents, 15000 becoming 1500000.
    startDetached(m_notifier.save(m_amount->rawValue() * 100, m_category->currentData().toString(),
                                  m_dueDate, id, m_notes->toPlainText().trimmed(), notify, m_title->text().trimmed()));
}

// Static and given a QPointer, because the page can be destroyed while the picker is open; the
// code after the wait must check it before touching a member. The part before the wait runs at
// once, while the page that asked still exists.
QCoro::Task<void> CommitmentFormPage::pickDueDate(QPointer<CommitmentFormPage> page) {
    if (page->m_notifier.isSaving()) co_return;
    const QDate today = page->m_container.read(commitmentsClockProvider).today();
    DatePickOptions options;
    options.initial = page->m_dueDate;
    // The range runs from 365 days back to 1825 days ahead, five times 365, counted from the
    // clock's today and not from the commitment's own date.
    options.first = today.addDays(-365);
    options.last = today.addDays(1825);
    options.title = QStringLiteral("Fecha del compromiso");
    options.confirmLabel = QStringLiteral("Listo");
    options.cancelLabel = QStringLiteral("Cancelar");
    auto task = pickDate(page, options);
    const std::optional<QDate> picked = co_await std::move(task);
    if (!page || !picked) co_return;
    page->m_dueDate = *picked;
    page->m_date->setText(longDateLabel(formDay(*picked)));
}

// Needs a commitment, which holds because only the delete button starts this and that button
// exists only when editing. The result of the removal arrives through onNotifier, like that of a
// save.
QCoro::Task<void> CommitmentFormPage::confirmDelete(QPointer<CommitmentFormPage> page) {
    const QString title = page->m_commitment->title;
    auto ask = ConfirmDialog::ask(page, QStringLiteral("Eliminar compromiso"),
                                  QStringLiteral("«%1» dejará de aparecer en el calendario.").arg(title),
                                  QStringLiteral("Eliminar"), true);
    const bool confirmed = co_await std::move(ask);
    if (!page || !confirmed) co_return;
    // Claimed only after a yes, so cancelling does not make the form take an outcome it did not
    // ask for.
    page->m_ownsSave = true;
    auto task = page->m_notifier.remove(page->m_commitment->id);
    co_await std::move(task);
}

// --- dialog ---

CommitmentFormDialog::CommitmentFormDialog(QWidget* parent, Container& container,
                                           std::optional<CommitmentEntity> commitment)
    : CappedDialog(parent, 520) {
    setObjectName(QStringLiteral("commitmentFormDialog"));
    panel()->setMaximumHeight(720);
    auto* bar = new QWidget(this);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(20, 8, 8, 0);
    // The commitment is looked at here, before it is moved into the form below.
    m_titleLabel = new QLabel(commitment ? QStringLiteral("Editar compromiso") : QStringLiteral("Nuevo compromiso"), bar);
    m_titleLabel->setObjectName(QStringLiteral("commitmentFormTitle"));
    m_titleLabel->setStyleSheet(AppTextStyles::headerTitle().css());
    m_close = new QToolButton(bar);
    m_close->setObjectName(QStringLiteral("commitmentFormClose"));
    m_close->setToolTip(QStringLiteral("Cerrar"));
    m_close->setAccessibleName(QStringLiteral("Cerrar"));
    m_close->setAutoRaise(true);
    m_close->setIcon(materialIcon(QStringLiteral("close"), widgetTheme(this).scheme.onSurface, 22));
    barRow->addWidget(m_titleLabel, 1);
    barRow->addWidget(m_close);
    content()->addWidget(bar);
    m_form = new CommitmentFormPage(container, std::move(commitment), this);
    m_form->setMinimumHeight(420);
    content()->addWidget(m_form, 1);
    connect(m_close, &QToolButton::clicked, this, &QDialog::reject);
    // m_changed is set before accept, since closing lets openCommitmentForm go on and read it.
    connect(m_form, &CommitmentFormPage::done, this, [this](bool changed) {
        m_changed = changed;
        if (changed) accept();
        else reject();
    });
}

QCoro::Task<bool> openCommitmentForm(QWidget* parent, Container& container,
                                     std::optional<CommitmentEntity> commitment) {
    // The pointer turns null if the dialog is deleted while it is open, for instance together with
    // its parent; the answer is then false.
    QPointer<CommitmentFormDialog> dialog = new CommitmentFormDialog(parent, container, std::move(commitment));
    auto shown = showUntilClosed(QPointer<QDialog>(dialog.data()));
    co_await std::move(shown);
    if (!dialog) co_return false;
    // The result is read first; then the dialog is released here instead of staying on under its
    // parent.
    const bool changed = dialog->changed();
    dialog->deleteLater();
    co_return changed;
}

}  // namespace palvenor
