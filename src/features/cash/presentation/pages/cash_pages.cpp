/*
 * Builds the cash drawer's open, close and history pages on one shared scrolling frame and
 * registers a route for each. The pages read their state from the container and redraw on the
 * providers' changed signals, while opening, closing, registering movements and printing run as
 * detached coroutines. Those coroutines hold the page through a QPointer and test it again after a
 * co_await before touching it, because the page may be gone by then. The close page moves one way,
 * from counting to result: it looks up the open sale, asks for confirmation, closes the shift,
 * shows the outcome and starts the print.
 */
#include "features/cash/presentation/pages/cash_pages.h"

#include "core/async/signal_wait.h"
#include "core/async/tasks.h"
#include "core/router/app_router.h"
#include "core/theme/material_icons.h"
#include "core/utils/price_formatter.h"
#include "core/widgets/shared/section_label.h"
#include "core/widgets/shared/widget_theme.h"
#include "database/app_database.h"
#include "database/daos/local_sales_dao.h"
#include "database/database_provider.h"
#include "features/auth/domain/session_notifier.h"
#include "features/auth/presentation/auth_form_widgets.h"
#include "features/cash/domain/cash_clock.h"
#include "features/cash/domain/cash_exceptions.h"
#include "features/cash/presentation/providers/cash_providers.h"
#include "features/cash/presentation/providers/cash_session_actions.h"
#include "features/cash/presentation/widgets/cash_amount_input.h"
#include "features/cash/presentation/widgets/cash_views.h"
#include "features/device/domain/device_info_provider.h"
#include "hardware/printer/services/document_print_services.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace palvenor {

namespace {

// A CashSessionException brings its own message as a QString; other exceptions fall back to
// what(), read as UTF-8. The callers put a Spanish prefix in front and show the result in the
// snack bar.
QString cashPagesErrorText(const std::exception& e) {
    if (const auto* cash = dynamic_cast<const CashSessionException*>(&e)) return cash->message();
    return QString::fromUtf8(e.what());
}

QLabel* cashPagesText(const QString& text, const QString& role = QString()) {
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    if (!role.isEmpty()) label->setProperty("pvRole", role);
    return label;
}

// Blank counts as empty, so a name of spaces also gives the dash. Text that passes the test is
// returned as it came, untrimmed.
QString cashPagesOrDash(const QString& s) { return s.trimmed().isEmpty() ? QStringLiteral("—") : s; }

// Labels of a widget tree in order, for checks of what a view shows.
QStringList cashPagesLabels(const QWidget* root) {
    QStringList out;
    if (!root) return out;
    for (const QLabel* l : root->findChildren<QLabel*>()) {
        // isHidden looks at the label's own flag, not at whether it is on screen, so the labels of
        // a page that has not been shown yet are still listed.
        if (!l->text().isEmpty() && !l->isHidden()) out << l->text();
    }
    return out;
}

// A column centred in `holder` at most `maxWidth` wide, within the margins.
QVBoxLayout* cashPagesCentredColumn(QWidget* holder, int maxWidth, const QMargins& margins) {
    auto* centre = new QHBoxLayout(holder);
    centre->setContentsMargins(margins);
    auto* inner = new QWidget;
    inner->setMaximumWidth(maxWidth);
    auto* column = new QVBoxLayout(inner);
    column->setContentsMargins(0, 0, 0, 0);
    centre->addStretch();
    // The factor of 100 lets the column take the width before the spacers do; past maxWidth the
    // surplus is split between them, which centres it. For example, a holder 1000 wide with side
    // margins of 16 leaves 968: at a maxWidth of 560 the column gets 560 and about 204 stays free
    // on each side.
    centre->addWidget(inner, 100);
    centre->addStretch();
    return column;
}

}  // namespace

// ---- frame ---------------------------------------------------------------------------------

CashPageFrame::CashPageFrame(Container& container, const QString& title, int maxWidth, QWidget* parent)
    : QWidget(parent), m_container(container), m_maxWidth(maxWidth) {
    // A QWidget subclass does not paint a style sheet background on its own; this attribute makes
    // it do so. The app bar below needs it for the same reason.
    setAttribute(Qt::WA_StyledBackground);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* bar = new QWidget;
    bar->setProperty("pvRole", QStringLiteral("appBar"));
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setFixedHeight(56);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(8, 0, 16, 0);
    m_back = new QToolButton;
    m_back->setIcon(materialIcon(QStringLiteral("arrow_back"), widgetTheme(this).scheme.onSurface, 22));
    m_back->setAutoRaise(true);
    m_back->setToolTip(QStringLiteral("Volver"));
    connect(m_back, &QToolButton::clicked, this, &CashPageFrame::closePage);
    barRow->addWidget(m_back);
    m_title = new QLabel(title);
    m_title->setProperty("pvRole", QStringLiteral("pageTitle"));
    barRow->addWidget(m_title, 1);
    column->addWidget(bar);

    auto* scroll = new QScrollArea;
    // Makes the holder follow the viewport's width. Otherwise it would keep its own size, and
    // neither the centring nor the word wrap would adapt to the window.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* holder = new QWidget;
    m_body = cashPagesCentredColumn(holder, m_maxWidth, QMargins(16, 16, 16, 24));
    scroll->setWidget(holder);
    column->addWidget(scroll, 1);

    // The footer sits below the scroll area, not inside it, so it stays in view while the body
    // scrolls. It uses the same maximum width and side margins as the body to line up with it, and
    // stays hidden until setFooter gets a widget.
    m_footerBar = new QWidget;
    auto* footerColumn = new QVBoxLayout(m_footerBar);
    footerColumn->setContentsMargins(0, 0, 0, 0);
    footerColumn->setSpacing(0);
    auto* footerLine = new QFrame;
    footerLine->setFrameShape(QFrame::HLine);
    footerLine->setProperty("pvRole", QStringLiteral("divider"));
    footerLine->setFixedHeight(1);
    footerColumn->addWidget(footerLine);
    auto* footerHolder = new QWidget;
    m_footerSlot = cashPagesCentredColumn(footerHolder, m_maxWidth, QMargins(16, 12, 16, 12));
    footerColumn->addWidget(footerHolder);
    m_footerBar->hide();
    column->addWidget(m_footerBar);
    m_snack = new SnackBar(this);
}

QString CashPageFrame::title() const { return m_title->text(); }

// The icon is drawn in a colour taken from the theme when it is made, so a palette or style change
// has to make it again.
void CashPageFrame::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        m_back->setIcon(materialIcon(QStringLiteral("arrow_back"), widgetTheme(this).scheme.onSurface, 22));
    }
}
void CashPageFrame::setTitle(const QString& title) { m_title->setText(title); }
void CashPageFrame::setBackShown(bool shown) { m_back->setVisible(shown); }

// Takes over the new widget through the layout. The old one goes by deleteLater, so code still
// running in one of its slots does not lose its object midway.
void CashPageFrame::setContent(QWidget* content) {
    if (m_content) m_content->deleteLater();
    m_content = content;
    m_body->addWidget(content);
    // A footer belongs to the content it was set with, so changing the content drops it. A page
    // that wants one must call setFooter after setContent, as buildCounting does.
    setFooter(nullptr);
}

// The old footer is hidden before its deferred deletion, so it does not show beside the new one
// until the event loop gets to it. Null removes the footer and hides the whole bar, divider
// included.
void CashPageFrame::setFooter(QWidget* footer) {
    if (m_footer) {
        m_footer->hide();
        m_footer->deleteLater();
    }
    m_footer = footer;
    if (footer) m_footerSlot->addWidget(footer);
    m_footerBar->setVisible(footer != nullptr);
}

void CashPageFrame::showMessage(const QString& text, bool error) {
    m_lastMessage = text;
    m_snack->showMessage(text, error);
}

// For messages that must outlast the page: the page's own snack bar is its child and would go with
// it when the page is popped. The message is therefore hung on the top-level window, unless the
// page is itself that window.
void CashPageFrame::showWindowMessage(const QString& text) {
    m_lastMessage = text;
    QWidget* host = window();
    if (host == this) {
        m_snack->showMessage(text, false);
        return;
    }
    auto* snack = new SnackBar(host);
    snack->showMessage(text, false);
    // Each call makes its own snack bar on the window, so it has to be removed again. The snack
    // bar is also the timer's context: if the window is destroyed within the 4.5 seconds, the call
    // is dropped.
    QTimer::singleShot(4500, snack, &QObject::deleteLater);
}

// The signal goes out before the pop, and the container is read after it, so a slot on
// closeRequested must not delete the page directly. With nothing to pop, the signal is all that
// happens.
void CashPageFrame::closePage() {
    Q_EMIT closeRequested();
    AppRouter& router = m_container.read(routerProvider);
    if (router.canPop()) router.pop();
}

// ---- open page -----------------------------------------------------------------------------

CashOpenPage::CashOpenPage(Container& container, QWidget* parent)
    : CashPageFrame(container, QStringLiteral("Abrir caja"), 560, parent) {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    // The header has a slot of its own so that rebuild can replace it while the amount and note
    // fields, and what was typed in them, stay.
    m_headerSlot = new QWidget;
    new QVBoxLayout(m_headerSlot);
    m_headerSlot->layout()->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_headerSlot);
    column->addSpacing(8);
    column->addWidget(new SectionLabel(QStringLiteral("Fondo inicial")));
    column->addWidget(cashPagesText(QStringLiteral("El efectivo con que parte el cajón. Si arranca vacío, déjalo en 0."),
                                    QStringLiteral("muted")));
    // refreshButton touches m_confirm and m_noDeviceNote, which are created further down, so this
    // callback may run only once the constructor has got past them.
    m_amount = new CashAmountInput(QStringLiteral("Fondo inicial"), [this](qint64 cents) {
        m_openingCents = cents;
        refreshButton();
    });
    column->addWidget(m_amount);
    column->addWidget(cashPagesText(QStringLiteral("Nota de apertura (opcional)"), QStringLiteral("muted")));
    m_note = new QLineEdit;
    m_note->setAccessibleName(QStringLiteral("Nota de apertura (opcional)"));
    column->addWidget(m_note);
    m_confirm = new QPushButton;
    m_confirm->setMinimumHeight(48);
    m_confirm->setIcon(materialIcon(QStringLiteral("lock_open"), widgetTheme(this).scheme.onPrimary, 18));
    connect(m_confirm, &QPushButton::clicked, this, [this] { startDetached(confirm(QPointer<CashOpenPage>(this))); });
    column->addWidget(m_confirm);
    m_noDeviceNote = cashPagesText(
        QStringLiteral("Este terminal no tiene dispositivo registrado, así que no se sabe a qué tienda pertenece la caja."),
        QStringLiteral("error"));
    column->addWidget(m_noDeviceNote);
    column->addStretch(1);
    setContent(content);
    // Device and session can change while the page is open. Both feed the header, and the device
    // also decides whether opening is allowed, so each change goes through rebuild, which ends in
    // refreshButton.
    connect(&container.read(deviceInfoProvider), &StateHolderBase::changed, this, &CashOpenPage::rebuild);
    connect(&container.read(sessionProvider), &StateHolderBase::changed, this, &CashOpenPage::rebuild);
    rebuild();
}

void CashOpenPage::rebuild() {
    const std::optional<DeviceInfoEntity> device = m_container.read(deviceInfoProvider).device();
    const AuthSessionPtr session = m_container.read(sessionProvider).session();
    QLayout* slot = m_headerSlot->layout();
    // takeAt hands the item to the caller, and deleting the item does not delete its widget. Both
    // have to go, or the old header would stay as a child of the slot under the new one.
    while (QLayoutItem* item = slot->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    slot->addWidget(new CashSessionHeader(device ? device->storeName : QString(), device ? device->name : QString(),
                                          session ? session->userName() : QString(),
                                          m_container.read(cashClockProvider)(), QStringLiteral("Apertura")));
    refreshButton();
}

// The one place that derives the button and the device note from m_busy, the amount and the
// device; call it after changing any of them. The amount does not restrict the button: with a
// device and an amount of 0 it is enabled, since a drawer may start empty.
void CashOpenPage::refreshButton() {
    const bool hasDevice = m_container.read(deviceInfoProvider).device().has_value();
    m_confirm->setText(m_busy ? QStringLiteral("Abriendo…") : QStringLiteral("Abrir caja con ") + formatCLP(m_openingCents));
    m_confirm->setEnabled(!m_busy && hasDevice);
    m_noDeviceNote->setVisible(!hasDevice);
}

// Opens the shift with the typed amount and note. m_busy is set before the first suspension, so a
// second click returns at the top. A failure clears it and leaves the typed values for another
// try; on success it stays set, which keeps the button disabled while the page goes away.
QCoro::Task<void> CashOpenPage::confirm(QPointer<CashOpenPage> self) {
    if (!self || self->m_busy) co_return;
    self->m_busy = true;
    self->refreshButton();
    // Copied because the amount field is not disabled during the wait: the final message has to
    // name the sum that was sent, not one typed since.
    const qint64 cents = self->m_openingCents;
    CashSessionActions& actions = self->m_container.read(cashSessionActionsProvider);
    try {
        QCoro::Task<CashSessionEntity> task = actions.open(self->m_note->text(), cents);
        co_await std::move(task);
    } catch (const std::exception& e) {
        if (!self) co_return;
        self->m_busy = false;
        self->refreshButton();
        self->showMessage(QStringLiteral("No se pudo abrir la caja: ") + cashPagesErrorText(e), true);
        co_return;
    }
    if (!self) co_return;
    // Shown on the window because closePage, right after, takes this page off the router.
    self->showWindowMessage(QStringLiteral("Caja abierta con ") + formatCLP(cents));
    self->closePage();
}

// ---- close confirmation --------------------------------------------------------------------

CashCloseConfirmDialog::CashCloseConfirmDialog(qint64 countedCents, int openSaleItems, QWidget* parent)
    : CappedDialog(parent, 480) {
    setObjectName(QStringLiteral("cashCloseConfirm"));
    setWindowTitle(QStringLiteral("¿Cerrar la caja?"));
    // The program's own modal: a framed panel over the dimmed window, like every other question.
    QVBoxLayout* column = content();
    column->setSpacing(8);
    auto* title = new QLabel(QStringLiteral("¿Cerrar la caja?"));
    title->setFont(AppTextStyles::headerTitle().font());
    column->addWidget(title);
    // m_texts collects each line as it is added to the dialog, so texts() gives what is shown
    // without searching the widgets. A line added to the layout has to be added here too.
    m_texts << title->text();
    const QStringList lines = {
        QStringLiteral("Vas a declarar ") + formatCLP(countedCents) + QStringLiteral(" contados en el cajón."),
        QStringLiteral("• El arqueo queda registrado y no se puede editar."),
        QStringLiteral("• Las ventas siguientes van a una caja nueva."),
        QStringLiteral("• Se imprime el comprobante si hay impresora."),
    };
    for (const QString& line : lines) {
        column->addWidget(cashPagesText(line));
        m_texts << line;
    }
    // With no items m_warning stays empty, and so does warningText(). The second argument is the
    // plural ending: 1 gives "1 ítem sin cobrar", 3 gives "3 ítems sin cobrar".
    if (openSaleItems > 0) {
        m_warning = QStringLiteral("Hay una venta en curso con %1 ítem%2 sin cobrar. Su efectivo no entra en este arqueo: "
                                   "va a la caja que esté abierta cuando la cobres.")
                        .arg(openSaleItems)
                        .arg(openSaleItems == 1 ? QString() : QStringLiteral("s"));
        column->addWidget(cashPagesText(m_warning, QStringLiteral("error")));
        m_texts << m_warning;
    }
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    m_back = new QPushButton(QStringLiteral("Volver a contar"));
    m_back->setProperty("variant", QStringLiteral("text"));
    m_confirm = new QPushButton(QStringLiteral("Cerrar caja"));
    m_confirm->setDefault(true);
    // reject and accept both end in QDialog::finished with the matching code, which is the signal
    // runClose waits on for its answer.
    connect(m_back, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_confirm, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(m_back);
    buttons->addWidget(m_confirm);
    column->addSpacing(8);
    column->addLayout(buttons);
}

QString CashCloseConfirmDialog::warningText() const { return m_warning; }
QStringList CashCloseConfirmDialog::texts() const { return m_texts; }

// ---- close page ----------------------------------------------------------------------------

CashClosePage::CashClosePage(Container& container, QWidget* parent)
    : CashPageFrame(container, QStringLiteral("Cerrar caja"), 560, parent) {
    // The three sources have different reach. A shift change may replace the whole page, and a
    // parameter change redraws just the arqueo block, so the amount typed so far is kept.
    connect(&container.read(currentCashSessionProvider), &StateHolderBase::changed, this, &CashClosePage::onShiftChanged);
    connect(&container.read(cashParametersProvider), &StateHolderBase::changed, this, &CashClosePage::refreshArqueo);
    connect(&container.read(deviceInfoProvider), &StateHolderBase::changed, this, [this] {
        // The header shows the device's names, but a device change alters neither the key nor the
        // shift id that onShiftChanged compares. Clearing the stored key forces the rebuild, which
        // also starts the count again from 0.
        m_shownState.clear();
        onShiftChanged();
    });
    onShiftChanged();
}

CashClosePage::~CashClosePage() = default;

// Walks the direct children so that dialogs can be left out as whole trees: the close confirmation
// is a child of the page, and its labels would otherwise be listed as the page's own.
QStringList CashClosePage::shownTexts() const {
    QStringList out;
    for (QWidget* w : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (qobject_cast<QDialog*>(w)) continue;
        out << cashPagesLabels(w);
    }
    return out;
}

// Reduces the provider's state to a key (loading, error, none, refused or shift) plus the shift
// id, and rebuilds when either differs from what is shown. For example, a changed signal for the
// same open shift gives the same "shift" key and id and returns early, while a refusal turns the
// key into "refused" and rebuilds the page with the notice.
void CashClosePage::onShiftChanged() {
    // A running close or the result owns the page; the shift closing under it changes nothing shown.
    if (m_phase != Phase::counting || m_busy) return;
    const auto& state = m_container.read(currentCashSessionProvider).state();
    QString key;
    std::optional<QString> shiftId;
    if (state.isLoading()) {
        key = QStringLiteral("loading");
    } else if (state.hasError()) {
        key = QStringLiteral("error");
    } else if (!state.value()) {
        key = QStringLiteral("none");
    } else {
        // A refusal that arrives while the page is shown says so at once.
        key = state.value()->openingRefused ? QStringLiteral("refused") : QStringLiteral("shift");
        shiftId = state.value()->id;
    }
    // Rebuilding would lose what was counted; only a change of what is shown rebuilds.
    if (key == m_shownState && shiftId == m_shownShift && !m_shownState.isEmpty()) return;
    m_shownState = key;
    m_shownShift = shiftId;
    // These widgets go with the content about to be replaced, so the pointers are cleared first. A
    // null m_arqueoSlot also makes refreshArqueo return early until buildCounting has made a new
    // slot. The count restarts at 0 because the amount input is made anew.
    m_amount = nullptr;
    m_note = nullptr;
    m_closeButton = nullptr;
    m_movementButton = nullptr;
    m_arqueoSlot = nullptr;
    m_countedCents = 0;
    if (key == QStringLiteral("loading")) {
        auto* waiting = cashPagesText(QStringLiteral("Cargando…"), QStringLiteral("muted"));
        waiting->setAlignment(Qt::AlignCenter);
        setContent(waiting);
    } else if (key == QStringLiteral("error")) {
        auto* error = cashPagesText(state.errorMessage());
        error->setAlignment(Qt::AlignCenter);
        setContent(error);
    } else if (key == QStringLiteral("none")) {
        buildMessage(QStringLiteral("lock"), QStringLiteral("No hay una caja abierta en este terminal"),
                     QStringLiteral("No hay nada que cerrar. La caja se abre desde el punto de venta."));
    } else {
        buildCounting(*state.value());
    }
}

void CashClosePage::buildMessage(const QString& icon, const QString& title, const QString& text) {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 48, 0, 0);
    column->setSpacing(8);
    auto* iconLabel = new QLabel;
    setMaterialIcon(iconLabel, icon, widgetTheme(this).scheme.onSurfaceVariant, 48);
    column->addWidget(iconLabel, 0, Qt::AlignHCenter);
    auto* titleLabel = cashPagesText(title);
    titleLabel->setFont(AppTextStyles::headerTitle().font());
    titleLabel->setAlignment(Qt::AlignCenter);
    column->addWidget(titleLabel);
    auto* textLabel = cashPagesText(text, QStringLiteral("muted"));
    textLabel->setAlignment(Qt::AlignCenter);
    column->addWidget(textLabel);
    column->addStretch();
    setContent(box);
}

// Expects m_shownShift to hold this shift's id already, as onShiftChanged sets it before calling:
// reloadArqueo, at the end, takes the id from there and not from the argument.
void CashClosePage::buildCounting(const CashSessionEntity& shift) {
    setTitle(QStringLiteral("Cerrar caja"));
    setBackShown(true);
    const std::optional<DeviceInfoEntity> device = m_container.read(deviceInfoProvider).device();
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(new CashSessionHeader(device ? device->storeName : QString(), device ? device->name : QString(),
                                            shift.cashierName, shift.openedAt,
                                            shift.openingRefused ? QStringLiteral("Apertura rechazada") : QStringLiteral("Abierta"),
                                            cashTimeOpenLong(shift.openedAt, m_container.read(cashClockProvider)())));
    if (shift.openingRefused) {
        auto* refused = cashPagesText(cashOpeningRefusedText(*shift.openingRefused) +
                                          QStringLiteral(". Para el servidor esta caja no está abierta: su apertura, "
                                                         "movimientos y cierre quedan sin enviar. Avisa a soporte."),
                                      QStringLiteral("error"));
        refused->setObjectName(QStringLiteral("cashOpeningRefused"));
        column->addWidget(refused);
    }
    // The figures get a slot of their own so that refreshArqueo can redraw them on each movement
    // or parameter change without touching the amount and note fields below.
    m_arqueoSlot = new QWidget;
    new QVBoxLayout(m_arqueoSlot);
    m_arqueoSlot->layout()->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_arqueoSlot);
    column->addWidget(new CashMovementsList(m_container, shift.id));
    m_movementButton = new QPushButton(QStringLiteral("Registrar retiro o ingreso"));
    m_movementButton->setProperty("variant", QStringLiteral("text"));
    m_movementButton->setIcon(materialIcon(QStringLiteral("add"), widgetTheme(this).scheme.primary, 18));
    connect(m_movementButton, &QPushButton::clicked, this,
            [this] { startDetached(addMovement(QPointer<CashClosePage>(this))); });
    column->addWidget(m_movementButton, 0, Qt::AlignLeft);
    column->addSpacing(8);
    column->addWidget(new SectionLabel(QStringLiteral("Efectivo contado")));
    column->addWidget(cashPagesText(QStringLiteral("Cuenta lo que hay físicamente en el cajón, incluido el fondo inicial."),
                                    QStringLiteral("muted")));
    // The callback just stores the amount, and runClose reads it when the button is clicked. Until
    // the callback reports a value the count is 0, which can be declared like any other sum.
    m_amount = new CashAmountInput(QStringLiteral("Efectivo contado"), [this](qint64 cents) { m_countedCents = cents; });
    column->addWidget(m_amount);
    column->addWidget(cashPagesText(QStringLiteral("Nota de cierre (opcional)"), QStringLiteral("muted")));
    m_note = new QLineEdit;
    m_note->setAccessibleName(QStringLiteral("Nota de cierre (opcional)"));
    column->addWidget(m_note);
    m_closeButton = new QPushButton(QStringLiteral("Cerrar caja"));
    m_closeButton->setMinimumHeight(48);
    m_closeButton->setIcon(materialIcon(QStringLiteral("lock"), widgetTheme(this).scheme.onPrimary, 18));
    connect(m_closeButton, &QPushButton::clicked, this, [this] { startDetached(runClose(QPointer<CashClosePage>(this))); });
    column->addStretch(1);
    setContent(content);
    // Under the scrolling count: a 768-pixel window cut it at the bottom.
    setFooter(m_closeButton);

    m_movements = m_container.read(cashMovementsProvider, shift.id);
    // A change in the shift's movements alters the cash expected, so it has to fetch a new arqueo
    // and not merely redraw the one held. The direct call below does the first load, which the
    // signal does not cover.
    connect(m_movements.get(), &StateHolderBase::changed, this, &CashClosePage::reloadArqueo);
    reloadArqueo();
}

void CashClosePage::reloadArqueo() {
    if (!m_shownShift) return;
    // The count is computed once per entry: drop ours so a movement just registered is counted.
    if (m_arqueo) disconnect(m_arqueo.get(), nullptr, this, nullptr);
    // Has to come before the read: while this handle is held, the read could give back the entry
    // already computed, without the new movement.
    m_arqueo.reset();
    m_arqueo = m_container.read(cashArqueoProvider, *m_shownShift);
    connect(m_arqueo.get(), &StateHolderBase::changed, this, &CashClosePage::refreshArqueo);
    refreshArqueo();
}

// Reached from a parameter change, from the arqueo entry's own signal and from reloadArqueo. The
// first can fire while the page shows a message and has no slot, hence the early return.
void CashClosePage::refreshArqueo() {
    if (!m_arqueoSlot || !m_arqueo) return;
    QLayout* slot = m_arqueoSlot->layout();
    while (QLayoutItem* item = slot->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // While the entry is loading or has failed, a default CashArqueo is drawn. The entry's changed
    // signal calls this method again once the figures arrive.
    const CashArqueo arqueo = m_arqueo->state().hasValue() ? m_arqueo->state().value() : CashArqueo{};
    // In a blind count this block gives just the number of sales and says when the expected cash
    // will appear. buildResult shows the full detail whatever this setting is, since the count is
    // declared by then.
    if (m_container.read(cashParametersProvider).current().blindCashCount) {
        auto* note = new QWidget;
        auto* row = new QHBoxLayout(note);
        row->setContentsMargins(0, 0, 0, 0);
        auto* eye = new QLabel;
        setMaterialIcon(eye, QStringLiteral("visibility_off"), widgetTheme(this).scheme.onSurfaceVariant, 18);
        row->addWidget(eye, 0, Qt::AlignTop);
        row->addWidget(cashPagesText(QStringLiteral("%1 ventas en esta caja. El efectivo esperado se muestra después de "
                                                    "confirmar el conteo.")
                                         .arg(arqueo.saleCount),
                                     QStringLiteral("muted")),
                       1);
        slot->addWidget(note);
    } else {
        slot->addWidget(new SectionLabel(QStringLiteral("Movimiento de la caja")));
        slot->addWidget(new CashArqueoDetail(arqueo));
    }
}

QCoro::Task<void> CashClosePage::addMovement(QPointer<CashClosePage> self) {
    if (!self || !self->m_shownShift) co_return;
    // The returned bool is not needed: a registered movement reaches the page through the
    // movements entry's changed signal, which calls reloadArqueo.
    QCoro::Task<bool> task = showCashMovementSheet(self->m_container, self, *self->m_shownShift);
    co_await std::move(task);
}

// Runs the close from click to printed slip. Up to the confirmation nothing is changed, so backing
// out leaves the page and its count as they were. After it, m_busy shields the page from shift
// changes until the result takes over or the failure is reported.
QCoro::Task<void> CashClosePage::runClose(QPointer<CashClosePage> self) {
    if (!self || self->m_busy || !self->m_shownShift) co_return;
    // Shift id and amount are copied before the first suspension, so the confirmation, the close
    // and the print all speak of the same shift and sum whatever happens to the page's fields in
    // between.
    const QString shiftId = *self->m_shownShift;
    const qint64 counted = self->m_countedCents;
    const std::optional<CashSessionEntity> shift = self->m_container.read(currentCashSessionProvider).current();
    const QString deviceId = shift ? shift->deviceId : QString();
    int items = 0;
    try {
        QCoro::Task<std::optional<LocalSaleWithItems>> read =
            self->m_container.read(appDatabaseProvider).dao<LocalSalesDao>().findActiveSale(deviceId);
        const std::optional<LocalSaleWithItems> active = co_await std::move(read);
        // Counts the entries of the sale and reads no quantities from them; no active sale gives
        // 0, which leaves the warning out of the dialog.
        items = active ? int(active->items.size()) : 0;
    } catch (const std::exception&) {
        // Without the open sale the warning is left out; the close itself does not depend on it.
        items = 0;
    }
    if (!self) co_return;
    // The page is the dialog's parent, so destroying the page destroys the dialog too. That is why
    // it is held by a QPointer and tested again after the wait. open() returns at once, with no
    // nested event loop, and the answer comes through the signal.
    QPointer<CashCloseConfirmDialog> dialog = new CashCloseConfirmDialog(counted, items, self);
    dialog->open();
    // Not WA_DeleteOnClose: its deletion would be posted before the queued resumption.
    const std::optional<int> answer = co_await awaitSignal(dialog.data(), &QDialog::finished);
    if (dialog) dialog->deleteLater();
    // A missing answer counts as a rejection, so the shift is closed only on an explicit accept.
    // The dialog is disposed of before this test, so that it also goes when the answer is no.
    if (answer.value_or(QDialog::Rejected) != QDialog::Accepted || !self) co_return;

    // Must be set before the close starts. The close can make the shift provider report that no
    // shift is open, and without m_busy onShiftChanged would swap in the "nothing to close"
    // message and clear the m_closeButton pointer used below.
    self->m_busy = true;
    self->m_closeButton->setEnabled(false);
    self->m_closeButton->setText(QStringLiteral("Cerrando…"));
    CashSessionActions& actions = self->m_container.read(cashSessionActionsProvider);
    try {
        QCoro::Task<CashCloseResult> task = actions.close(counted, self->m_note->text(), shiftId);
        CashCloseResult result = co_await std::move(task);
        if (!self) co_return;
        self->m_busy = false;
        self->m_result = std::move(result);
    } catch (const std::exception& e) {
        if (!self) co_return;
        self->m_busy = false;
        // The button and fields are still the same ones, since m_busy kept onShiftChanged from
        // rebuilding during the wait. The count and note are kept for another try.
        self->m_closeButton->setEnabled(true);
        self->m_closeButton->setText(QStringLiteral("Cerrar caja"));
        self->showMessage(QStringLiteral("No se pudo cerrar la caja: ") + cashPagesErrorText(e), true);
        co_return;
    }
    // There is no suspension between clearing m_busy and this line, so no shift change can get in
    // while neither guard holds. From here on the phase alone keeps onShiftChanged out.
    // buildResult reads m_result, which is why it was stored first.
    self->m_phase = Phase::result;
    self->buildResult();
    // Started after the result is on screen and not awaited, so a print that fails or takes long
    // neither holds up nor undoes the close. Its outcome is not used here; the print button on the
    // result reports its own.
    startDetached(self->m_container.read(cashArqueoPrintServiceProvider).printForSession(shiftId));
}

// Needs m_result to be set. The back button is hidden, which leaves "Listo" as the page's own way
// out.
void CashClosePage::buildResult() {
    setTitle(QStringLiteral("Arqueo"));
    setBackShown(false);
    m_amount = nullptr;
    m_note = nullptr;
    m_closeButton = nullptr;
    m_movementButton = nullptr;
    // The arqueo entry and the parameters can still signal after this; with the slot null,
    // refreshArqueo returns and does not draw into a widget that is being deleted.
    m_arqueoSlot = nullptr;
    const CashCloseResult& r = *m_result;
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    column->addWidget(new CashDifferenceBanner(r.session.differenceCents.value_or(0)));
    column->addWidget(new CashArqueoDetail(r.arqueo, r.session.countedCashCents));
    // The list is left out when no cash was put in or taken out. For example, 0 in and 5000 out
    // shows it, 0 and 0 does not.
    if (r.arqueo.cashInCents > 0 || r.arqueo.cashOutCents > 0) column->addWidget(new CashMovementsList(m_container, r.session.id));
    const AuthSessionPtr session = m_container.read(sessionProvider).session();
    // The name comes from the closed session; if that is missing or blank, from the signed-in
    // user; if that is blank too, a dash is shown.
    QString closedBy = r.session.closedByCashierName.value_or(QString());
    if (closedBy.trimmed().isEmpty() && session) closedBy = session->userName();
    auto* by = cashPagesText(QStringLiteral("Cerrada por ") + cashPagesOrDash(closedBy), QStringLiteral("muted"));
    by->setFont(AppTextStyles::productSub().font());
    column->addWidget(by);
    m_printButton = new QPushButton(QStringLiteral("Imprimir arqueo"));
    m_printButton->setProperty("variant", QStringLiteral("outlined"));
    m_printButton->setIcon(materialIcon(QStringLiteral("print"), widgetTheme(this).scheme.primary, 18));
    connect(m_printButton, &QPushButton::clicked, this, [this] { startDetached(reprint(QPointer<CashClosePage>(this))); });
    m_doneButton = new QPushButton(QStringLiteral("Listo"));
    connect(m_doneButton, &QPushButton::clicked, this, &CashClosePage::closePage);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_printButton, 1);
    buttons->addWidget(m_doneButton, 1);
    column->addLayout(buttons);
    column->addStretch(1);
    // Also drops the footer, and with it the close button of the counting phase.
    setContent(content);
}

// Prints again from the stored result, so it works although the shift is no longer the current
// one. Only the failed outcome is styled as an error; the others appear as plain messages.
QCoro::Task<void> CashClosePage::reprint(QPointer<CashClosePage> self) {
    if (!self || !self->m_result) co_return;
    QCoro::Task<PrintOutcome> task =
        self->m_container.read(cashArqueoPrintServiceProvider).printForSession(self->m_result->session.id);
    const PrintOutcome outcome = co_await std::move(task);
    if (!self) co_return;
    self->showMessage(cashPrintOutcomeMessage(outcome), outcome == PrintOutcome::failed);
}

// ---- history page --------------------------------------------------------------------------

QString cashHistoryPeriod(const CashSessionEntity& shift) {
    // The day is written for the opening only. A shift opened on 3 May at 08:05 and closed at
    // 17:40 reads "03/05 08:05 → 17:40"; without a closing time the text ends after the arrow.
    return shift.openedAt.toString(QStringLiteral("dd/MM HH:mm")) + QStringLiteral(" → ") +
           (shift.closedAt ? shift.closedAt->toString(QStringLiteral("HH:mm")) : QString());
}

// The sign is added here, so formatCLP gets a positive amount for a shortage too: a difference of
// -1500 becomes the minus sign U+2212 followed by formatCLP(1500). A shift without a count leaves
// the switch and gets the last text.
QString cashHistoryBadge(const CashSessionEntity& shift) {
    const qint64 diff = shift.differenceCents.value_or(0);
    switch (shift.difference()) {
        case CashDifference::cuadrada:
            return QStringLiteral("Cuadra");
        case CashDifference::sobrante:
            return QStringLiteral("+") + formatCLP(diff);
        case CashDifference::faltante:
            return QString(QChar(0x2212)) + formatCLP(-diff);
        case CashDifference::sinConteo:
            break;
    }
    return QStringLiteral("Sin conteo");
}

CashHistoryPage::CashHistoryPage(Container& container, QWidget* parent)
    : CashPageFrame(container, QStringLiteral("Cajas de este terminal"), 640, parent),
      m_sessions(readClosedCashSessions(container)) {
    // The signal covers later changes only, so the state the entry already has is drawn by the
    // direct call below.
    connect(m_sessions.get(), &StateHolderBase::changed, this, &CashHistoryPage::rebuild);
    rebuild();
}

CashHistoryPage::~CashHistoryPage() = default;

void CashHistoryPage::changeEvent(QEvent* event) {
    CashPageFrame::changeEvent(event);
    // The cards carry theme colours fixed in their badge style sheets and icons, so a switch
    // between light and dark has to build them again. Other palette changes are skipped by
    // comparing with m_dark, which rebuild records.
    if (event->type() == QEvent::PaletteChange && isDarkPalette(palette()) != m_dark) rebuild();
}

void CashHistoryPage::rebuild() {
    m_dark = isDarkPalette(palette());
    // Both lists describe the cards about to be replaced, and m_reprints holds pointers to their
    // buttons, so they are emptied before anything else. They are filled in step: the same index
    // in both means the same shift. While loading or on error they stay empty.
    m_cards.clear();
    m_reprints.clear();
    const auto& state = m_sessions->state();
    const AppTheme& theme = widgetTheme(this);
    if (state.isLoading() || state.hasError()) {
        auto* text = cashPagesText(state.isLoading() ? QStringLiteral("Cargando…") : state.errorMessage(),
                                   QStringLiteral("muted"));
        text->setAlignment(Qt::AlignCenter);
        setContent(text);
        return;
    }
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    // An empty list shows the placeholder, and the loop below then adds nothing.
    if (state.value().isEmpty()) {
        column->addSpacing(48);
        auto* icon = new QLabel;
        setMaterialIcon(icon, QStringLiteral("history"), theme.scheme.onSurfaceVariant, 48);
        column->addWidget(icon, 0, Qt::AlignHCenter);
        auto* title = cashPagesText(QStringLiteral("Todavía no se ha cerrado ninguna caja"));
        title->setFont(AppTextStyles::headerTitle().font());
        title->setAlignment(Qt::AlignCenter);
        column->addWidget(title);
        auto* text = cashPagesText(QStringLiteral("Al cerrar una, queda acá para poder reimprimir su arqueo."),
                                   QStringLiteral("muted"));
        text->setAlignment(Qt::AlignCenter);
        column->addWidget(text);
    }
    for (const CashSessionEntity& shift : state.value()) {
        auto* card = new QFrame;
        card->setProperty("pvRole", QStringLiteral("card"));
        card->setAttribute(Qt::WA_StyledBackground);
        auto* row = new QHBoxLayout(card);
        row->setContentsMargins(16, 12, 12, 12);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* period = new QLabel(cashHistoryPeriod(shift));
        period->setFont(AppTextStyles::productName().tabular().font());
        texts->addWidget(period);
        // An amount that is missing is written as 0, so this line always has both figures.
        const QString countedLine = QStringLiteral("Contado ") + formatCLP(shift.countedCashCents.value_or(0)) +
                                    QStringLiteral(" · esperado ") + formatCLP(shift.expectedCashCents.value_or(0));
        auto* counted = new QLabel(countedLine);
        counted->setFont(AppTextStyles::productSub().tabular().font());
        texts->addWidget(counted);
        const QString note = shift.closingNotes.value_or(QString());
        if (!note.isEmpty()) {
            auto* noteLabel = new QLabel;
            noteLabel->setProperty("pvRole", QStringLiteral("muted"));
            noteLabel->setFont(AppTextStyles::productSub().font());
            noteLabel->setWordWrap(true);
            // Two lines at most, the rest cut with an ellipsis.
            const QFontMetrics metrics(noteLabel->font());
            // elidedText measures the note as one unbroken line, so two rows of 420 pixels become
            // a single width of 840. The height limit holds the label to two rows when it is
            // narrower than that: a line spacing of 18 gives 2 * 18 + 2 = 38 pixels.
            noteLabel->setText(metrics.elidedText(note, Qt::ElideRight, 2 * 420));
            noteLabel->setMaximumHeight(2 * metrics.lineSpacing() + 2);
            texts->addWidget(noteLabel);
        }
        row->addLayout(texts, 1);
        // These neutral colours are what a shift without a count keeps, since its case below
        // changes nothing.
        QColor bg = theme.scheme.surfaceVariant;
        QColor fg = theme.scheme.onSurfaceVariant;
        switch (shift.difference()) {
            case CashDifference::cuadrada:
                bg = theme.scheme.primaryContainer;
                fg = theme.scheme.onPrimaryContainer;
                break;
            case CashDifference::sobrante:
                bg = theme.scheme.tertiaryContainer;
                fg = theme.scheme.onTertiaryContainer;
                break;
            case CashDifference::faltante:
                bg = theme.scheme.errorContainer;
                fg = theme.scheme.onErrorContainer;
                break;
            case CashDifference::sinConteo:
                break;
        }
        auto* badge = new QLabel(cashHistoryBadge(shift));
        badge->setStyleSheet(QStringLiteral("background: %1; color: %2; border-radius: 10px; padding: 4px 10px;")
                                 .arg(cssColor(bg), cssColor(fg)));
        badge->setFont(appFont(13, 700));
        row->addWidget(badge, 0, Qt::AlignVCenter);
        auto* print = new QToolButton;
        print->setIcon(materialIcon(QStringLiteral("print"), theme.scheme.onSurfaceVariant, 20));
        print->setAutoRaise(true);
        print->setToolTip(QStringLiteral("Reimprimir arqueo"));
        // The click comes long after this loop, when the list that shift refers to may have been
        // replaced, so the lambda keeps its own copy of the id.
        const QString id = shift.id;
        connect(print, &QToolButton::clicked, this, [this, id] { startDetached(reprint(QPointer<CashHistoryPage>(this), id)); });
        row->addWidget(print, 0, Qt::AlignVCenter);
        column->addWidget(card);
        // One line per card, its parts joined by bars. It holds the whole note, not the shortened
        // one on the label; a shift without a note gives two bars in a row.
        m_cards << period->text() + QLatin1Char('|') + countedLine + QLatin1Char('|') + note + QLatin1Char('|') +
                       badge->text();
        m_reprints << print;
    }
    column->addStretch(1);
    setContent(content);
}

// The id is taken by value so that it lives in the coroutine's own frame: a rebuild during the
// print deletes the button, and the lambda's copy with it. If the page closes meanwhile, only the
// message is dropped.
QCoro::Task<void> CashHistoryPage::reprint(QPointer<CashHistoryPage> self, QString shiftId) {
    if (!self) co_return;
    QCoro::Task<PrintOutcome> task = self->m_container.read(cashArqueoPrintServiceProvider).printForSession(shiftId);
    const PrintOutcome outcome = co_await std::move(task);
    if (!self) co_return;
    self->showMessage(cashPrintOutcomeMessage(outcome), outcome == PrintOutcome::failed);
}

// ---- routes --------------------------------------------------------------------------------

void registerCashPages(Container& container) {
    // The builders below run on later navigations, so they keep this pointer by value, and the
    // container has to outlive the route table's use of them. Each run makes a new page, so an
    // amount typed on an earlier visit does not come back.
    Container* c = &container;
    RouteTable& routes = container.read(routerProvider).routes();
    routes.setPage(QStringLiteral("/cash/open"), [c](const RouteMatch&) -> QWidget* { return new CashOpenPage(*c); });
    routes.setPage(QStringLiteral("/cash/close"), [c](const RouteMatch&) -> QWidget* { return new CashClosePage(*c); });
    routes.setPage(QStringLiteral("/cash/history"), [c](const RouteMatch&) -> QWidget* { return new CashHistoryPage(*c); });
}

}  // namespace palvenor
