/*
 * Shows a cash shift and records its movements: text helpers for amounts and open times, the shift
 * header, the expected and counted cash, the difference banner, the movement list, the movement
 * dialog and the status chip. Header and breakdown are built once from the values they are given.
 * The list and the chip listen to providers and rebuild their contents on a change, while the
 * dialog sends its movement through CashSessionActions and closes when that call succeeds. Amounts
 * are in cents; pesos typed in the dialog are multiplied by 100 first.
 */
#include "core/widgets/shared/window_resize_watch.h"
#include "features/cash/presentation/widgets/cash_views.h"

#include "core/async/signal_wait.h"
#include "core/async/tasks.h"
#include "core/router/app_router.h"
#include "core/theme/material_icons.h"
#include "core/utils/price_formatter.h"
#include "core/utils/search_text.h"
#include "core/widgets/shared/section_label.h"
#include "core/widgets/shared/status_dot_button.h"
#include "core/widgets/shared/status_dot_pill.h"
#include "core/widgets/shared/widget_theme.h"
#include "features/cash/domain/cash_clock.h"
#include "features/cash/domain/cash_exceptions.h"
#include "features/cash/presentation/providers/cash_providers.h"
#include "features/cash/presentation/providers/cash_session_actions.h"
#include "features/cash/presentation/widgets/cash_amount_input.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QEvent>
#include <QPushButton>
#include <QVBoxLayout>

namespace palvenor {

namespace {

// U+2212, the typographic minus, which is a different character from the ASCII hyphen; text
// compared with these amounts must use it too.
const QString kCashMinus = QString(QChar(0x2212));

QLabel* cashViewsIcon(const QString& name, const QColor& color, int px) {
    auto* icon = new QLabel;
    setMaterialIcon(icon, name, color, px);
    icon->setFixedSize(px, px);
    return icon;
}

QFrame* cashViewsDivider() {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setProperty("pvRole", QStringLiteral("divider"));
    return line;
}

QString cashViewsColorCss(const QColor& c) { return QStringLiteral("color: %1;").arg(cssColor(c)); }

}  // namespace

// Takes the sign off before formatting and puts its own in front, so formatCLP gets no negative
// number here. -150000 becomes the minus and formatCLP(150000), 150000 becomes a plus and the same
// text, and 0 has no sign.
QString cashSignedAmount(qint64 cents) {
    if (cents == 0) return formatCLP(0);
    return (cents < 0 ? kCashMinus : QStringLiteral("+")) + formatCLP(cents < 0 ? -cents : cents);
}

// Counts full minutes; a clock that reads earlier than openedAt gives "0 min". 125 minutes become
// "2 h 5 min", and from 24 hours on only full days remain, so 1500 minutes (25 h) become "1 d".
QString cashTimeOpenLong(const QDateTime& openedAt, const QDateTime& now) {
    const qint64 minutes = qMax<qint64>(0, openedAt.secsTo(now) / 60);
    const qint64 hours = minutes / 60;
    if (hours >= 24) return QStringLiteral("%1 d").arg(hours / 24);
    if (hours < 1) return QStringLiteral("%1 min").arg(minutes);
    return QStringLiteral("%1 h %2 min").arg(hours).arg(minutes % 60);
}

// Same steps as cashTimeOpenLong but without the minutes once an hour is full: 125 minutes become
// "2 h". The status chip uses this form.
QString cashTimeOpenShort(const QDateTime& openedAt, const QDateTime& now) {
    const qint64 minutes = qMax<qint64>(0, openedAt.secsTo(now) / 60);
    const qint64 hours = minutes / 60;
    if (hours >= 24) return QStringLiteral("%1 d").arg(hours / 24);
    if (hours < 1) return QStringLiteral("%1 min").arg(minutes);
    return QStringLiteral("%1 h").arg(hours);
}

QString cashHeaderDateTime(const QDateTime& at) { return at.toString(QStringLiteral("dd/MM/yyyy HH:mm")); }

QString cashPrintOutcomeMessage(PrintOutcome outcome) {
    switch (outcome) {
        case PrintOutcome::noPrinter:
            return QStringLiteral("No se imprimió: el terminal no tiene impresora configurada.");
        case PrintOutcome::failed:
            return printFailedMessage();
        // An outcome other than the two above reads as sent to the printer, so a new PrintOutcome
        // value would get this text unless it has its own case.
        default:
            return QStringLiteral("Arqueo enviado a la impresora.");
    }
}

// ---- header -------------------------------------------------------------------------------

CashSessionHeader::CashSessionHeader(const QString& storeName, const QString& terminalName, const QString& cashierName,
                                     const QDateTime& at, const QString& label, const QString& trailing,
                                     QWidget* parent)
    : QFrame(parent) {
    setProperty("pvRole", QStringLiteral("card"));
    setAttribute(Qt::WA_StyledBackground);
    const AppTheme& theme = widgetTheme(this);
    auto dash = [](const QString& s) { return s.trimmed().isEmpty() ? QStringLiteral("—") : s; };
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 14, 16, 14);
    column->setSpacing(4);
    auto* first = new QHBoxLayout;
    first->addWidget(cashViewsIcon(QStringLiteral("point_of_sale"), theme.scheme.primary, 20));
    auto* place = new QLabel(dash(storeName) + QStringLiteral(" · ") + dash(terminalName));
    place->setFont(AppTextStyles::productName().font());
    // The Ignored policy keeps a long store or terminal name from widening the card; the label
    // takes the space left over, with a minimum of 40 pixels.
    place->setMinimumWidth(40);
    place->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    first->addWidget(place, 1);
    m_labels << place;
    if (!trailing.isEmpty()) {
        auto* tail = new QLabel(trailing);
        tail->setProperty("pvRole", QStringLiteral("muted"));
        tail->setFont(AppTextStyles::productSub().tabular().font());
        first->addWidget(tail);
        m_labels << tail;
    }
    column->addLayout(first);
    auto* cashier = new QLabel(QStringLiteral("Cajero: ") + dash(cashierName));
    auto* when = new QLabel(label + QStringLiteral(": ") + cashHeaderDateTime(at));
    for (QLabel* l : {cashier, when}) {
        l->setProperty("pvRole", QStringLiteral("muted"));
        column->addWidget(l);
        m_labels << l;
    }
}

QStringList CashSessionHeader::texts() const {
    QStringList out;
    for (QLabel* l : m_labels) out << l->text();
    return out;
}

// ---- arqueo detail -------------------------------------------------------------------------

CashArqueoDetail::CashArqueoDetail(const CashArqueo& arqueo, std::optional<qint64> countedCents, QWidget* parent)
    : QWidget(parent) {
    // Rows go in reading order: what makes up the expected cash, then the expected cash itself,
    // then the count and its difference if a count was given.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    addRow(column, QStringLiteral("Fondo inicial"), formatCLP(arqueo.openingCashCents), false);
    addRow(column, QStringLiteral("Ventas en efectivo"), formatCLP(arqueo.cashSalesCents), false);
    // Movement rows appear only for amounts above 0. cashOutCents holds a positive figure, so it
    // is negated to be shown as money leaving.
    if (arqueo.cashInCents > 0) addRow(column, QStringLiteral("Ingresos de efectivo"), formatCLP(arqueo.cashInCents), false);
    if (arqueo.cashOutCents > 0)
        addRow(column, QStringLiteral("Retiros y gastos"), cashSignedAmount(-arqueo.cashOutCents), false);
    column->addWidget(cashViewsDivider());
    const qint64 expected = arqueo.expectedCashCents();
    addRow(column, QStringLiteral("Efectivo esperado"), formatCLP(expected), true);
    // Tests whether a count was given, not its size: a drawer counted at 0 still gets both rows.
    // With 5000000 expected and 4950000 counted the difference is -50000, a shortage; a surplus
    // shows a plus.
    if (countedCents) {
        addRow(column, QStringLiteral("Efectivo contado"), formatCLP(*countedCents), true);
        column->addWidget(cashViewsDivider());
        addRow(column, QStringLiteral("Diferencia"), cashSignedAmount(*countedCents - expected), true);
    }
    if (!arqueo.methods.isEmpty()) {
        column->addSpacing(8);
        column->addWidget(new SectionLabel(QStringLiteral("Cobrado por medio de pago")));
        for (const CashMethodLine& line : arqueo.methods) {
            // A cash kind named for what it is needs no "(efectivo)" after its name.
            const bool sayCash = line.isCash && foldSearch(line.label.trimmed()) != QLatin1String("efectivo");
            addRow(column, sayCash ? line.label + QStringLiteral(" (efectivo)") : line.label,
                   formatCLP(line.amountCents), false, !line.isCash);
        }
        auto* summary = new QLabel(QStringLiteral("%1 ventas · %2 en total")
                                       .arg(arqueo.saleCount)
                                       .arg(formatCLP(arqueo.salesTotalCents)));
        summary->setProperty("pvRole", QStringLiteral("muted"));
        summary->setFont(AppTextStyles::productSub().font());
        column->addWidget(summary);
        m_rows << summary->text();
    }
}

// Adds one line to the layout and records it in m_rows as "label=amount", so m_rows follows the
// shown rows in order. The bold flag changes both sides; tabular digits keep the amounts aligned
// under each other.
void CashArqueoDetail::addRow(QVBoxLayout* column, const QString& label, const QString& amount, bool bold, bool muted) {
    auto* row = new QHBoxLayout;
    auto* left = new QLabel(label);
    auto* right = new QLabel(amount);
    right->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QFont font = AppTextStyles::price().tabular().font();
    font.setWeight(bold ? QFont::Bold : QFont::Normal);
    right->setFont(font);
    if (bold) left->setFont(appFont(14, 700));
    if (muted) {
        left->setProperty("pvRole", QStringLiteral("muted"));
        right->setProperty("pvRole", QStringLiteral("muted"));
    }
    row->addWidget(left, 1);
    row->addWidget(right);
    column->addLayout(row);
    m_rows << label + QLatin1Char('=') + amount;
}

// ---- difference banner ---------------------------------------------------------------------

CashDifferenceBanner::CashDifferenceBanner(qint64 differenceCents, QWidget* parent)
    : QWidget(parent), m_difference(differenceCents) {
    // The style sheet in restyle selects this object name, so the two must match. A QWidget
    // subclass paints a style sheet background only with WA_StyledBackground set.
    setObjectName(QStringLiteral("cashDifferenceBanner"));
    setAttribute(Qt::WA_StyledBackground);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 16, 20, 16);
    auto* row = new QHBoxLayout;
    m_icon = new QLabel;
    m_icon->setFixedSize(24, 24);
    row->addWidget(m_icon);
    m_label = new QLabel(differenceCents == 0 ? QStringLiteral("La caja cuadra")
                                              : (differenceCents > 0 ? QStringLiteral("Sobrante") : QStringLiteral("Faltante")));
    m_label->setFont(appFont(16, 700));
    row->addWidget(m_label, 1);
    column->addLayout(row);
    // A drawer that balances gets no amount label, and amount() then returns an empty string.
    // Otherwise the amount is shown without a sign, as the words Sobrante and Faltante give the
    // direction.
    if (differenceCents != 0) {
        m_amount = new QLabel(formatCLP(differenceCents < 0 ? -differenceCents : differenceCents));
        m_amount->setFont(AppTextStyles::totalDisplay().tabular().font());
        column->addWidget(m_amount);
    }
    restyle();
}

void CashDifferenceBanner::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Setting a style sheet can itself cause palette events. Restyling only when dark or light has
    // really turned ends that chain, and it relies on restyle storing m_dark before it sets the
    // sheet.
    if (event->type() == QEvent::PaletteChange && isDarkPalette(palette()) != m_dark) restyle();
}

void CashDifferenceBanner::restyle() {
    m_dark = isDarkPalette(palette());
    const AppTheme& theme = widgetTheme(this);
    QColor bg = theme.scheme.primaryContainer;
    QColor fg = theme.scheme.onPrimaryContainer;
    QString icon = QStringLiteral("check_circle");
    if (m_difference > 0) {
        bg = theme.scheme.tertiaryContainer;
        fg = theme.scheme.onTertiaryContainer;
        icon = QStringLiteral("trending_up");
    } else if (m_difference < 0) {
        bg = theme.scheme.errorContainer;
        fg = theme.scheme.onErrorContainer;
        icon = QStringLiteral("trending_down");
    }
    setMaterialIcon(m_icon, icon, fg, 24);
    setStyleSheet(QStringLiteral("QWidget#cashDifferenceBanner { background: %1; border-radius: 12px; } QLabel { %2 }")
                      .arg(cssColor(bg), cashViewsColorCss(fg)));
}

QString CashDifferenceBanner::label() const { return m_label->text(); }
QLineEdit* CashMovementDialog::amountField() const { return m_amount->lineEdit(); }

QString CashDifferenceBanner::amount() const { return m_amount ? m_amount->text() : QString(); }

// ---- movements list ------------------------------------------------------------------------

CashMovementsList::CashMovementsList(Container& container, const QString& shiftId, QWidget* parent)
    : QWidget(parent), m_movements(container.read(cashMovementsProvider, shiftId)) {
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(6);
    connect(m_movements.get(), &StateHolderBase::changed, this, &CashMovementsList::rebuild);
    rebuild();
}

CashMovementsList::~CashMovementsList() = default;

void CashMovementsList::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Icons and amounts carry the colours of the theme they were built with, so a turn between
    // dark and light needs new rows.
    if (event->type() == QEvent::PaletteChange && isDarkPalette(palette()) != m_dark) rebuild();
}

void CashMovementsList::rebuild() {
    // takeAt hands over the layout item, which must be deleted here. The widget goes by
    // deleteLater, so it lives until control is back in the event loop.
    while (QLayoutItem* item = m_column->takeAt(0)) {
        if (QWidget* w = item->widget()) w->deleteLater();
        delete item;
    }
    m_rows.clear();
    m_dark = isDarkPalette(palette());
    // Null when the state has no value. The whole widget hides then, heading included, as it does
    // for an empty list.
    const QList<CashMovementEntity>* list = m_movements->state().valueOrNull();
    setVisible(list && !list->isEmpty());
    if (!list || list->isEmpty()) return;
    const AppTheme& theme = widgetTheme(this);
    m_column->addWidget(new SectionLabel(QStringLiteral("Movimientos de efectivo")));
    for (const CashMovementEntity& m : *list) {
        // The amount carries no direction: registerMovement accepts only 1 cent or more, so the
        // reason decides sign, colour and arrow.
        const bool in = cashReasonIsIn(m.reason);
        const QColor color = in ? theme.scheme.primary : theme.scheme.error;
        auto* rowWidget = new QWidget;
        auto* row = new QHBoxLayout(rowWidget);
        row->setContentsMargins(0, 2, 0, 2);
        row->addWidget(cashViewsIcon(in ? QStringLiteral("south_west") : QStringLiteral("north_east"), color, 18),
                       0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(0);
        texts->addWidget(new QLabel(cashReasonLabel(m.reason)));
        const QString note = m.notes.value_or(QString()).trimmed();
        if (!note.isEmpty()) {
            auto* noteLabel = new QLabel(note);
            noteLabel->setProperty("pvRole", QStringLiteral("muted"));
            noteLabel->setFont(AppTextStyles::productSub().font());
            noteLabel->setWordWrap(true);
            texts->addWidget(noteLabel);
        }
        row->addLayout(texts, 1);
        const QString amount = (in ? QStringLiteral("+") : kCashMinus) + formatCLP(m.amountCents);
        auto* amountLabel = new QLabel(amount);
        amountLabel->setFont(AppTextStyles::price().tabular().font());
        amountLabel->setStyleSheet(cashViewsColorCss(color));
        row->addWidget(amountLabel, 0, Qt::AlignTop);
        m_column->addWidget(rowWidget);
        // Kept as "reason|note|amount"; without a note the middle part is empty but both bars
        // stay.
        m_rows << cashReasonLabel(m.reason) + QLatin1Char('|') + note + QLatin1Char('|') + amount;
    }
}

// ---- movement dialog -----------------------------------------------------------------------

CashMovementDialog::CashMovementDialog(Container& container, const QString& shiftId, QWidget* parent)
    : ScrimDialog(parent, Placement::Centered, 560, true), m_container(container), m_shiftId(shiftId) {
    setWindowTitle(QStringLiteral("Movimiento de caja"));
    const AppTheme& theme = widgetTheme(this);
    // The program's own modal: a framed panel over the dimmed window. Escape or a click beside it
    // closes it at once while nothing was typed or chosen, and asks first otherwise.
    setAsksBeforeDiscarding(true);
    auto* column = new QVBoxLayout(panel());
    column->setContentsMargins(24, 20, 24, 20);
    column->setSpacing(12);
    auto* title = new QLabel(QStringLiteral("Movimiento de caja"));
    title->setFont(AppTextStyles::headerTitle().font());
    column->addWidget(title);
    auto* intro = new QLabel(
        QStringLiteral("Plata que entra o sale del cajón fuera de una venta. Queda registrada y no se puede editar."));
    intro->setWordWrap(true);
    intro->setProperty("pvRole", QStringLiteral("muted"));
    column->addWidget(intro);

    // Two chips a line: the longer reasons need half the dialog's width.
    auto* chips = new QVBoxLayout;
    chips->setSpacing(8);
    QHBoxLayout* line = nullptr;
    for (size_t i = 0; i < kCashMovementReasons.size(); ++i) {
        // An even index starts a new line, so indexes 0 and 1 share the first line, 2 and 3 the
        // second.
        if (i % 2 == 0) {
            line = new QHBoxLayout;
            line->setSpacing(8);
            chips->addLayout(line);
        }
        const CashMovementReason reason = kCashMovementReasons[i];
        const bool in = cashReasonIsIn(reason);
        auto* chip = new QPushButton(cashReasonLabel(reason));
        chip->setProperty("variant", QStringLiteral("chip"));
        chip->setCheckable(true);
        chip->setIcon(materialIcon(in ? QStringLiteral("south_west") : QStringLiteral("north_east"),
                                   in ? theme.scheme.primary : theme.scheme.error, 16));
        connect(chip, &QPushButton::clicked, this, [this, reason] { chooseReason(reason); });
        line->addWidget(chip);
        // m_chips has the order of kCashMovementReasons; refresh and reasonChip find a chip by
        // that index.
        m_chips << chip;
    }
    column->addLayout(chips);

    m_amount = new ClpPriceField(
        ClpPriceFieldOptions{.label = QStringLiteral("Monto"), .prefixIcon = QStringLiteral("payments")});
    // Tab passes this field by; the user gives it focus with a click.
    m_amount->lineEdit()->setFocusPolicy(Qt::ClickFocus);
    column->addWidget(m_amount);
    connect(m_amount->lineEdit(), &QLineEdit::textChanged, this, &CashMovementDialog::refresh);

    auto* noteCaption = new QLabel(QStringLiteral("Detalle (opcional)"));
    noteCaption->setProperty("pvRole", QStringLiteral("muted"));
    column->addWidget(noteCaption);
    m_note = new QLineEdit;
    m_note->setAccessibleName(QStringLiteral("Detalle (opcional)"));
    m_note->setPlaceholderText(QStringLiteral("A quién, por qué, N° de comprobante…"));
    column->addWidget(m_note);

    m_error = new QLabel;
    m_error->setProperty("pvRole", QStringLiteral("error"));
    m_error->setWordWrap(true);
    m_error->hide();
    column->addWidget(m_error);

    m_save = new QPushButton;
    m_save->setMinimumHeight(48);
    m_save->setIcon(materialIcon(QStringLiteral("check"), theme.scheme.onPrimary, 18));
    // Keeps the dialog from picking save as the button that Enter presses, so Enter in the note
    // field does not record the movement.
    m_save->setAutoDefault(false);
    // The coroutine runs detached and may outlive the dialog, so it gets a QPointer to test
    // instead of relying on this.
    connect(m_save, &QPushButton::clicked, this, [this] { startDetached(save(QPointer<CashMovementDialog>(this))); });
    column->addWidget(m_save);
    refresh();
}

void CashMovementDialog::chooseReason(CashMovementReason reason) {
    // A click on a checkable chip toggles it by itself. refresh then sets the chips from m_reason,
    // so clicking the chosen chip again leaves it chosen, and choosing another one unchecks it.
    m_reason = reason;
    refresh();
}

QPushButton* CashMovementDialog::reasonChip(CashMovementReason reason) const {
    for (size_t i = 0; i < kCashMovementReasons.size(); ++i) {
        if (kCashMovementReasons[i] == reason) return m_chips.value(int(i));
    }
    return nullptr;
}

// A chosen reason counts as work even when nothing was typed; the rest is left to the base class.
bool CashMovementDialog::holdsUnsavedWork() const { return m_reason.has_value() || ScrimDialog::holdsUnsavedWork(); }

// isHidden tells whether the label itself was hidden, so the text is found even while the dialog
// is not on screen.
QString CashMovementDialog::errorText() const { return m_error->isHidden() ? QString() : m_error->text(); }

void CashMovementDialog::refresh() {
    // An empty m_reason equals no entry, so before the first choice the chips are all unchecked.
    // setChecked does not emit clicked, so this does not lead back to chooseReason.
    for (size_t i = 0; i < kCashMovementReasons.size(); ++i) m_chips[int(i)]->setChecked(m_reason == kCashMovementReasons[i]);
    const qint64 cents = m_amount->rawValue() * 100;
    if (m_reason && cents > 0) {
        m_save->setText((cashReasonIsIn(*m_reason) ? QStringLiteral("Registrar ingreso de ")
                                                   : QStringLiteral("Registrar salida de ")) +
                        formatCLP(cents));
    } else {
        m_save->setText(QStringLiteral("Elige la razón y el monto"));
    }
    // m_busy keeps the button disabled while a save is running, so a second click cannot record
    // the movement twice.
    m_save->setEnabled(m_reason && cents > 0 && !m_busy);
}

// Checks the input again, marks the dialog busy, waits for registerMovement and then accepts the
// dialog or shows the error. The dialog can be deleted during the wait, which turns self null, so
// both the error path and the success path test it before they touch the dialog.
QCoro::Task<void> CashMovementDialog::save(QPointer<CashMovementDialog> self) {
    if (!self || !self->m_reason || self->m_amount->rawValue() <= 0) co_return;
    self->m_busy = true;
    self->refresh();
    CashSessionActions& actions = self->m_container.read(cashSessionActionsProvider);
    const qint64 cents = self->m_amount->rawValue() * 100;
    try {
        // Note, reason and shift id are passed by value, so the command does not need the dialog
        // to live on.
        QCoro::Task<void> task = actions.registerMovement(cents, self->m_note->text(), *self->m_reason, self->m_shiftId);
        co_await std::move(task);
    } catch (const std::exception& e) {
        if (!self) co_return;
        const auto* cash = dynamic_cast<const CashSessionException*>(&e);
        // Cleared before refresh, so that the button is enabled again for another try.
        self->m_busy = false;
        self->m_error->setText(QStringLiteral("No se pudo registrar: ") +
                               (cash ? cash->message() : QString::fromUtf8(e.what())));
        self->m_error->show();
        self->refresh();
        co_return;
    }
    // m_busy stays set on success, so the button remains disabled until the dialog is gone.
    if (self) self->accept();
}

// Gives true only if the dialog was accepted, which save does after the movement is recorded; a
// wait that ends without a result counts as rejected. The QPointer is needed because the parent
// may delete the dialog during the wait.
QCoro::Task<bool> showCashMovementSheet(Container& container, QWidget* parent, QString shiftId) {
    QPointer<CashMovementDialog> dialog = new CashMovementDialog(container, shiftId, parent);
    dialog->open();
    // Not WA_DeleteOnClose: its deletion would be posted before the queued resumption.
    const std::optional<int> result = co_await awaitSignal(dialog.data(), &QDialog::finished);
    if (dialog) dialog->deleteLater();
    co_return result.value_or(QDialog::Rejected) == QDialog::Accepted;
}

// ---- status chip ---------------------------------------------------------------------------

CashStatusChip::CashStatusChip(Container& container, QWidget* parent) : QWidget(parent), m_container(container) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    // Both providers feed rebuild: the shift decides text, icon and target, the parameters only
    // the tone of a closed drawer.
    connect(&container.read(currentCashSessionProvider), &StateHolderBase::changed, this, &CashStatusChip::rebuild);
    connect(&container.read(cashParametersProvider), &StateHolderBase::changed, this, &CashStatusChip::rebuild);
    rebuild();
    // The form follows the window's width.
    new WindowResizeWatch(this, [this] { rebuild(); });
}

bool CashStatusChip::showsPill() const { return m_pill; }
// Empty in the button form although m_label is set, because that form shows only an icon and
// offers its text through the tooltip.
QString CashStatusChip::labelText() const { return m_pill ? m_label : QString(); }
QString CashStatusChip::tooltipText() const { return m_tooltip; }

// Works out one of three states, refused, open or closed, and replaces the control by a new one. A
// refused shift is also a shift, so refused is tested first in each choice; otherwise it would
// look like an ordinary open one.
void CashStatusChip::rebuild() {
    const std::optional<CashSessionEntity> shift = m_container.read(currentCashSessionProvider).current();
    const CashParameters params = m_container.read(cashParametersProvider).current();
    const QString since =
        shift ? cashTimeOpenShort(shift->openedAt, m_container.read(cashClockProvider)()) : QString();
    // A shift the server refused to open is open here only: it says so, with the server's reason.
    const bool refused = shift && shift->openingRefused;
    m_label = refused ? QStringLiteral("Caja rechazada")
              : shift ? QStringLiteral("Caja abierta")
                      : QStringLiteral("Caja cerrada");
    m_tooltip = refused ? cashOpeningRefusedText(*shift->openingRefused) + QStringLiteral(" · Ver caja")
                : shift ? QStringLiteral("Caja abierta hace ") + since + QStringLiteral(" · Cerrar caja")
                        : QStringLiteral("Caja cerrada · Abrir caja");
    const QString icon = refused ? QStringLiteral("error_outline")
                         : shift ? QStringLiteral("lock_open")
                                 : QStringLiteral("lock");
    // A closed drawer is a warning only where the parameters require an open shift, and neutral
    // elsewhere.
    const StatusDotTone tone = refused ? StatusDotTone::error
                               : shift ? StatusDotTone::ok
                                       : (params.requireOpenShift ? StatusDotTone::warning : StatusDotTone::neutral);
    // A refused shift also leads to /cash/close, as it is still open on this terminal.
    const QString target = shift ? QStringLiteral("/cash/close") : QStringLiteral("/cash/open");
    // Measured on the window, not on the chip: 901 pixels give the pill, 900 the small button.
    m_pill = window()->width() > 900;
    // Deleted at once, which also takes it out of the layout, so the layout does not hold the old
    // and the new control together.
    delete m_control;
    if (m_pill) {
        StatusDotPillOptions options;
        if (shift) {
            // A refused shift shows no open time. The chevron appears for a refused and an
            // ordinary open shift alike, the action label only for a closed drawer.
            if (!refused) options.detail = since;
            options.chevron = true;
        } else {
            options.actionLabel = QStringLiteral("Abrir caja");
        }
        auto* pill = new StatusDotPill(m_label, m_tooltip, tone, icon, options, this);
        connect(pill, &QAbstractButton::clicked, this, [this, target] { m_container.read(routerProvider).push(target); });
        m_control = pill;
    } else {
        auto* button = new StatusDotButton(icon, m_tooltip, tone, this);
        // target is captured by value, so the control keeps the route of the state it was built
        // for until the next rebuild replaces it.
        connect(button, &QAbstractButton::clicked, this,
                [this, target] { m_container.read(routerProvider).push(target); });
        m_control = button;
    }
    layout()->addWidget(m_control);
}

}  // namespace palvenor
