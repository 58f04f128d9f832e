/*
 * Carries a sale from the request to charge through the checkout, the guards, the recording and
 * what the cashier sees afterwards. A request runs openCheckoutFlow(), which hands the entry to
 * the embedded checkout or opens the modal one with submitSale() as its charge action; a modal
 * checkout that comes back with a sale goes on to afterSale(). The flows are static coroutines on
 * a guarded pointer, because the page can be left or destroyed during a wait, so after a wait they
 * test self and usually shown() before touching the page. Flags for an open modal, a pending tax
 * id question, a running charge and a page being left keep overlapping flows apart, and they have
 * to be cleared on failure too. The idle signal tells that a flow has ended and handed the page
 * back.
 */
#include "features/pos/presentation/pages/pos_page_charging.h"

#include "core/async/signal_wait.h"
#include "core/async/tasks.h"
#include "core/diagnostics/app_logger.h"
#include "core/router/app_router.h"
#include "core/theme/feedback_colors.h"
#include "core/theme/material_icons.h"
#include "core/utils/price_formatter.h"
#include "core/widgets/shared/bottom_sheet.h"
#include "core/widgets/shared/snack_bar.h"
#include "core/widgets/shared/widget_theme.h"
#include "database/app_database.h"
#include "database/daos/sii_emisor_config_dao.h"
#include "database/database_provider.h"
#include "features/auth/domain/session_notifier.h"
#include "features/cash/presentation/providers/cash_providers.h"
#include "features/cash/presentation/providers/cash_session_actions.h"
#include "features/cash/presentation/widgets/cash_views.h"
#include "features/device/domain/device_info_provider.h"
#include "features/pos/presentation/checkout/checkout_dialog.h"
#include "features/pos/presentation/checkout/checkout_totals.h"
#include "features/pos/presentation/pages/pos_page.h"
#include "features/pos/presentation/providers/pos_catalog_providers.h"
#include "features/pos/presentation/providers/pos_notifier.h"
#include "features/pos/presentation/widgets/pos_app_bar.h"
#include "features/pos/presentation/widgets/pos_input_bar.h"
#include "features/sii/data/services/folio_orchestrator.h"
#include "features/sii/presentation/document_flows.h"
#include "hardware/printer/printer_exception.h"
#include "hardware/printer/services/sale_print_services.h"
#include "hardware/printer/ticket_preview_panel.h"

#include <QApplication>
#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace palvenor {

namespace {

// Stands in when a refused sale brings no error text of its own, or when the cart counts a failed
// edit but cannot say which.
const QString kPosChargeFailed = QStringLiteral("Error al registrar la venta.");
const QString kPosNoPrinterNote = QStringLiteral("No se imprimió: el terminal no tiene impresora configurada.");

const QString kPosDocumentPending = QStringLiteral("El documento tributario quedó pendiente de emisión.");
const QString kPosPeripherals = QStringLiteral("/settings/peripherals");

// Milliseconds. The longer time also serves warnings shown without a new sale, such as payments
// dropped when the checkout is closed.
constexpr int kPosCleanSaleMs = 4000;
constexpr int kPosWarningSaleMs = 6000;

// A question with a title, a text and two buttons; true when the second was pressed.
QCoro::Task<bool> posChargingAsk(QWidget* parent, QString objectName, QString title, QString text, QString no,
                                 QString yes) {
    // The parent owns the dialog and may be destroyed while this waits, hence the guarded pointer:
    // a dialog that is gone by then counts as a no, and so does closing it without pressing the
    // second button.
    QPointer<ConfirmDialog> dialog = new ConfirmDialog(parent, title, text, yes);
    dialog->setObjectName(objectName);
    dialog->cancelButton()->setText(no);
    QPointer<QDialog> shown(dialog.data());
    auto showing = showUntilClosed(shown);
    co_await showing;
    const bool confirmed = dialog && dialog->result() == QDialog::Accepted;
    if (dialog) dialog->deleteLater();
    co_return confirmed;
}

}  // namespace

// ---- feedback -------------------------------------------------------------------------------

void posShowFeedback(SnackBar* bar, const QString& message, PosFeedbackTone tone, int durationMs,
                     const QString& actionLabel, std::function<void()> action) {
    // An empty label selects the plain message and leaves the action unused, so callers without a
    // button can pass neither.
    if (actionLabel.isEmpty()) {
        bar->showMessage(message, tone == PosFeedbackTone::error, durationMs);
    } else {
        bar->showMessageWithAction(message, actionLabel, std::move(action), durationMs);
    }
    // Set before the early return below, so the tone can be read from the bar for neutral and
    // error messages as well.
    bar->setProperty("posFeedbackTone", int(tone));
    if (tone != PosFeedbackTone::success && tone != PosFeedbackTone::warning) return;
    // The bar styles itself for neutral and error; the sale's colours go over that.
    const QColor fill = tone == PosFeedbackTone::success ? FeedbackColors::success() : FeedbackColors::warning();
    // Three arg() calls fill four places: QString::arg replaces each occurrence of its
    // placeholder, and %3 colours both the label and the action button.
    bar->setStyleSheet(QStringLiteral("QWidget#snackBar { background: %1; border-radius: %2px; } QLabel { color: %3; }"
                                      " QPushButton#snackBarAction { color: %3; background: transparent; border: none;"
                                      " font-weight: 700; padding: 4px 8px; text-decoration: underline; }")
                           .arg(cssColor(fill))
                           .arg(widgetTheme(bar->parentWidget()).snackBar.radius)
                           .arg(cssColor(FeedbackColors::onBar())));
}

// ---- texts ------------------------------------------------------------------------------------

QString posFolioErrorTitle(bool offline) {
    return offline ? QStringLiteral("Sin conexión para obtener folios") : QStringLiteral("Sin folios disponibles");
}

// Builds up to three paragraphs: the reason, then the error that came with it if it is not empty,
// then what charging anyway leads to. The last one is present in both the offline and the online
// case, since the dialog offers that button in both.
QString posFolioErrorText(const QString& documentName, const std::optional<QString>& error, bool offline) {
    QString text = offline ? QStringLiteral("El terminal no pudo comunicarse con el servidor para obtener un folio de ") +
                                 documentName + QStringLiteral(".")
                           : QStringLiteral("No se pudo obtener un folio para ") + documentName + QStringLiteral(".");
    if (error && !error->isEmpty()) text += QStringLiteral("\n\n") + *error;
    text += QStringLiteral(
        "\n\nSi cobras igual, la venta se registra pero el documento tributario queda pendiente de emisión.");
    return text;
}

// Whatever is not a factura is named as a boleta afecta. The folio dialog that shows this name
// comes up only after the checkout gave a document code.
QString posFolioDocumentName(const CheckoutState& checkout) {
    if (checkout.docType == SaleDocType::factura) return facturaTipoLabel(checkout.tipoFactura);
    return QStringLiteral("boleta afecta");
}

// The print notes exclude each other, but the document note adds to either. With no printer and an
// expected document not issued, the text is "Venta registrada.", then the no-printer note, then
// the pending note, parted by single spaces.
QString posSaleOutcomeWarning(const SubmitResult& result) {
    QStringList notes;
    if (result.printOutcome == PrintOutcome::noPrinter) notes << kPosNoPrinterNote;
    if (result.printOutcome == PrintOutcome::failed) notes << printFailedMessage(result.printFailure.value_or(QString()));
    if (result.dteExpected && !result.dteIssued) notes << kPosDocumentPending;
    return QStringLiteral("Venta registrada. ") + notes.join(QLatin1Char(' '));
}

// ---- folio dialog -----------------------------------------------------------------------------

PosFolioErrorDialog::PosFolioErrorDialog(QWidget* parent, const QString& documentName,
                                         const std::optional<QString>& error, bool offline)
    : CappedDialog(parent, 460), m_iconName(offline ? QStringLiteral("wifi_off") : QStringLiteral("confirmation_number")) {
    setObjectName(QStringLiteral("posFolioErrorDialog"));
    const AppTheme& theme = widgetTheme(parent);
    auto* icon = new QLabel(panel());
    icon->setObjectName(QStringLiteral("posFolioErrorIcon"));
    icon->setFixedSize(36, 36);
    setMaterialIcon(icon, m_iconName, theme.scheme.error, 36);
    content()->addWidget(icon, 0, Qt::AlignLeft);
    m_title = new QLabel(posFolioErrorTitle(offline), panel());
    m_title->setProperty("pvRole", QStringLiteral("pageTitle"));
    m_title->setWordWrap(true);
    content()->addWidget(m_title);
    m_message = new QLabel(posFolioErrorText(documentName, error, offline), panel());
    m_message->setWordWrap(true);
    m_message->setProperty("pvRole", QStringLiteral("muted"));
    content()->addWidget(m_message);

    auto* row = new QHBoxLayout;
    row->addStretch(1);
    m_cancel = new QPushButton(QStringLiteral("Cancelar"), panel());
    m_cancel->setProperty("variant", QStringLiteral("text"));
    m_chargeAnyway = new QPushButton(QStringLiteral("Cobrar igual"), panel());
    m_chargeAnyway->setProperty("variant", QStringLiteral("outlined"));
    m_retry = new QPushButton(QStringLiteral("Reintentar"), panel());
    for (QPushButton* b : {m_cancel, m_chargeAnyway, m_retry}) {
        // Push buttons in a QDialog are auto-default, so the one holding the focus would take
        // Enter. With that off, Enter stays with the single default button set below.
        b->setAutoDefault(false);
        row->addWidget(b);
    }
    // Enter retries: the safe choice, it records nothing.
    m_retry->setDefault(true);
    content()->addSpacing(8);
    content()->addLayout(row);
    // All three buttons accept the dialog, so its result code does not tell them apart; the choice
    // is read from the stored action, which must be set before accept() ends the wait.
    auto choose = [this](FolioErrorAction action) {
        m_action = action;
        accept();
    };
    connect(m_cancel, &QPushButton::clicked, this, [choose] { choose(FolioErrorAction::cancel); });
    connect(m_chargeAnyway, &QPushButton::clicked, this, [choose] { choose(FolioErrorAction::chargeAnyway); });
    connect(m_retry, &QPushButton::clicked, this, [choose] { choose(FolioErrorAction::retry); });
    m_retry->setFocus();
}

QString PosFolioErrorDialog::titleText() const { return m_title->text(); }
QString PosFolioErrorDialog::messageText() const { return m_message->text(); }

// ---- charging ---------------------------------------------------------------------------------

PosPageCharging::PosPageCharging(Container& container, PosPage* page)
    : QObject(page),
      m_container(container),
      m_page(page),
      m_cart(page->cart()),
      m_checkout(container.readShared(checkoutProvider)),
      m_lastTotal(m_cart->state().totalCents()) {
    // The last total was seeded from the cart as it stood at construction, so lines already in a
    // cart kept from an earlier visit do not count as a change.
    connect(m_cart.get(), &StateHolderBase::changed, this, &PosPageCharging::onCartChanged);
}

PosPageCharging::~PosPageCharging() {
    // Its page is going: a modal checkout it opened must not stay over the next page. Hidden and
    // deleted later, not closed: closing would resume the charge inside this destructor.
    m_leaving = true;
    if (!m_checkoutOpen) return;
    if (QWidget* window = m_page->window()) {
        // The modal is looked for among the direct children of the window and not under the page,
        // so it would not go away just because the page does.
        for (CheckoutDialogWindow* modal : window->findChildren<CheckoutDialogWindow*>(Qt::FindDirectChildrenOnly)) {
            modal->hide();
            modal->deleteLater();
        }
    }
}

// Complements the test of self after a wait: self says the object still lives, this says it may
// still put something on screen. It turns false as soon as the page is marked as being left, even
// while the page is still visible.
bool PosPageCharging::shown() const { return !m_leaving && m_page->isVisible(); }

// Asked twice per request, before the tax id question and again after it. The pending question
// itself is not part of this answer; openCheckout() tests that flag separately.
bool PosPageCharging::canCharge() const {
    const PosState& state = m_cart->state();
    return !state.isEmpty() && !state.isSubmitting && !m_checkoutOpen;
}

void PosPageCharging::showError(const QString& text) {
    posShowFeedback(m_page->snackBar(), text, PosFeedbackTone::error, SnackBar::kShowMs);
}

void PosPageCharging::closeModalCheckout() {
    QWidget* window = m_page->window();
    if (!window) return;
    // Ending the dialog lets the openCheckoutFlow() that waits for it go on, unlike the
    // destructor, which only hides and deletes. Callers must have marked the page as being left
    // first, or that flow would take this for the cashier closing the checkout and cancel the
    // payments.
    for (CheckoutDialogWindow* modal : window->findChildren<CheckoutDialogWindow*>(Qt::FindDirectChildrenOnly)) {
        // Past its own refusal while a charge runs: the charge learns the page is leaving.
        if (modal->isVisible()) modal->done(QDialog::Rejected);
    }
}

void PosPageCharging::onCartChanged() {
    const qint64 total = m_cart->state().totalCents();
    // Only a different total matters here; a change of the cart that leaves the sum as it was
    // neither reaches the checkout nor moves the focus.
    if (total == m_lastTotal) return;
    m_lastTotal = total;
    // Recording a sale empties the cart: that is no change under the payments.
    if (m_charging) return;
    // The checkout is told of the new total before the test for an open modal or a hidden page, so
    // its payments are weighed against the cart even when no warning can be shown here.
    const bool exceeds = m_checkout->onCartChanged(total);
    if (m_checkoutOpen || !shown()) return;
    if (exceeds) {
        posShowFeedback(m_page->snackBar(),
                        QStringLiteral("El total bajó a ") + formatCLP(total) + QStringLiteral(": los pagos tomados lo superan en ") +
                            formatCLP(m_checkout->state().excessCents(total)) +
                            QStringLiteral(". Se mantienen hasta que los quites."),
                        PosFeedbackTone::warning, kPosWarningSaleMs);
    }
    // An edit in the cart leaves the focus where the edit was made; bringing it back lets the next
    // typed or scanned code land in the input.
    m_page->inputBar()->field()->setFocus();
}

void PosPageCharging::openCheckout(CheckoutEntry entry) {
    // A second request while the first still checks the RUT would open a second checkout.
    if (!canCharge() || m_askingTaxId) return;
    startDetached(openCheckoutFlow(QPointer<PosPageCharging>(this), std::move(entry)));
}

// Works in stages: the tax id question, then either the embedded checkout, which takes the entry
// and ends this flow, or the modal one, whose result decides between cancelling the payments and
// afterSale(). The conditions are tested again at the start and after the question, as they may
// have changed since the request.
QCoro::Task<void> PosPageCharging::openCheckoutFlow(QPointer<PosPageCharging> self, CheckoutEntry entry) {
    if (!self || !self->canCharge()) co_return;
    self->m_askingTaxId = true;
    bool mayCharge = false;
    try {
        auto taxId = ensureOrgTaxId(self);
        mayCharge = co_await taxId;
    } catch (...) {
        // Left set, this flag would make openCheckout() refuse each later request for as long as
        // the page lives.
        if (self) self->m_askingTaxId = false;
        throw;
    }
    if (!self) co_return;
    self->m_askingTaxId = false;
    if (!self->shown()) co_return;
    // Also reached when the cashier went to the settings and has come back, since that answer is a
    // no as well; the input is made ready and the charge has to be asked for again.
    if (!mayCharge) {
        self->m_page->resetInput();
        Q_EMIT self->idle();
        co_return;
    }
    // The open flag stays false on this path. It stands for a modal over the page, while the
    // embedded checkout is part of the page, and setting it would make canCharge() refuse.
    if (CheckoutDialog* embedded = self->m_page->embeddedCheckout()) {
        auto applying = embedded->applyEntry(entry);
        co_await applying;
        if (self) Q_EMIT self->idle();
        co_return;
    }
    // The tax-id question may have taken time: the cart or another checkout may have moved on.
    if (!self->canCharge() || !self->m_page->dialogs().openCheckout) co_return;
    self->m_checkoutOpen = true;
    std::optional<SubmitResult> result;
    try {
        // The charge action captures the guarded pointer, so a charge asked for after the page has
        // gone gets an empty attempt from submitSale() and does not reach a destroyed object.
        auto opening = self->m_page->dialogs().openCheckout(
            self->m_page, entry, [self] { return PosPageCharging::submitSale(self); });
        result = co_await opening;
    } catch (...) {
        if (self) self->m_checkoutOpen = false;
        throw;
    }
    if (!self) co_return;
    self->m_checkoutOpen = false;
    if (!self->shown()) co_return;
    if (!result) {
        // The notice is worked out from the committed payments, so it has to be taken before
        // cancelPayments() acts on them.
        const std::optional<QString> reversal = checkoutReversalNotice(self->m_checkout->state().committed);
        self->m_checkout->cancelPayments();
        if (reversal) {
            AppLogger::warn(QStringLiteral("pos"), QStringLiteral("pagos quitados al cerrar el cobro: ") + *reversal);
            posShowFeedback(self->m_page->snackBar(), *reversal, PosFeedbackTone::warning, kPosWarningSaleMs);
        }
        self->m_page->resetInput();
        Q_EMIT self->idle();
        co_return;
    }
    auto after = afterSale(self, *result);
    co_await after;
}

// Runs the guards in order, waits for the cart's pending edits, then records the sale. The attempt
// has three forms: a result means the sale is recorded, a text means a refusal the checkout should
// show, and an empty one means the charge stopped with nothing to add, because the cashier
// declined in a dialog or the page is gone.
QCoro::Task<ChargeAttempt> PosPageCharging::submitSale(QPointer<PosPageCharging> self) {
    if (!self) co_return ChargeAttempt{};
    // The payments were taken against the cart on screen: an edit still being written when the
    // cashier charged may fail and be taken back, and then they pay a cart that is not stored.
    const quint64 failedBefore = self->m_cart->failedEdits();
    Container* container = &self->m_container;
    const auto device = container->read(deviceInfoProvider).device();
    const QString deviceId = device ? device->id : QString();
    if (deviceId.isEmpty()) co_return ChargeAttempt{std::nullopt, QStringLiteral("Dispositivo no registrado.")};

    // Checked here as well as when the checkout is opened, so the charge does not depend on how
    // long ago, or whether, that flow asked.
    auto taxId = ensureOrgTaxId(self);
    const bool taxIdOk = co_await taxId;
    if (!taxIdOk || !self || !self->shown()) co_return ChargeAttempt{};
    auto shift = ensureOpenCashSession(self, deviceId);
    const bool shiftOk = co_await shift;
    if (!shiftOk || !self || !self->shown()) co_return ChargeAttempt{};
    {
        // The document is read as the signer will read it before any folio is leased or claimed.
        const CheckoutState& checkout = self->m_checkout->state();
        // The reference to the checkout's state serves only to build the arguments of this call.
        // Later steps read the state again, as it may change during the waits.
        auto checking = self->m_cart->documentProblem(checkout.customerForSale(), checkout.docType, checkout.tipoFactura);
        const std::optional<QString> problem = co_await checking;
        if (!self || !self->shown()) co_return ChargeAttempt{};
        if (problem) co_return ChargeAttempt{std::nullopt, *problem};
    }
    // A checkout without a document code needs no folio and goes straight on. Folios come after
    // the other guards, so a missing shift or a document problem stops the charge before one is
    // asked for.
    if (const std::optional<int> code = self->m_checkout->state().dteCode()) {
        auto folios = ensureFolios(self, *code);
        const bool foliosOk = co_await folios;
        if (!foliosOk || !self || !self->shown()) co_return ChargeAttempt{};
    }

    // This shared copy keeps the cart alive through the waits below even if the page and this
    // object are destroyed meanwhile.
    std::shared_ptr<PosNotifier> cart = self->m_cart;
    auto settling = cart->settled();
    co_await settling;
    if (!self || !self->shown()) co_return ChargeAttempt{};
    // Compares counts, so that earlier failures do not block the charge: with 2 failures before
    // and 2 now it goes on, with 3 now an edit was lost since the cashier charged and nothing is
    // recorded.
    if (cart->failedEdits() != failedBefore) {
        const auto& failed = cart->lastFailedEdit();
        co_return ChargeAttempt{std::nullopt, failed ? posCartEditFailureText(failed->edit, failed->error)
                                                     : kPosChargeFailed};
    }

    // Read after the guards and the cart's writes: the checkout refuses changes while the charge
    // runs, and the payments must pay the cart as written.
    const CheckoutState checkout = self->m_checkout->state();
    // Tests the payments against the total the cart has now, not the one on screen when the charge
    // began. A mismatch ends here, before anything is submitted.
    if (!checkout.isComplete(cart->state().totalCents())) {
        co_return ChargeAttempt{std::nullopt, QStringLiteral("El total cambió: revisa el medio de pago.")};
    }
    // Until this is cleared, onCartChanged() only notes new totals and does not pass them to the
    // checkout.
    self->m_charging = true;
    SubmitResult result;
    try {
        auto submitting =
            cart->submit(checkout.customerForSale(), checkout.docType, checkout.payments(), checkout.tipoFactura);
        result = co_await submitting;
    } catch (...) {
        // Without this, one failed charge would leave the checkout cut off from later changes of
        // the total.
        if (self) self->m_charging = false;
        throw;
    }
    // Only the bookkeeping depends on self. The sale may have been recorded although the page has
    // gone, so the outcome is returned in either case.
    if (self) {
        self->m_charging = false;
        // The cart emptied while charging (or took the prices the charge found); the next change
        // compares with that.
        self->m_lastTotal = cart->state().totalCents();
    }
    // A refused charge keeps every payment taken (a card already charged stays charged): the
    // checkout shows what the new total leaves to pay, or hands back, with those lines.
    if (result.ok) co_return ChargeAttempt{result, std::nullopt};
    co_return ChargeAttempt{std::nullopt, result.error.value_or(kPosChargeFailed)};
}

// True means the charge may go on. Once the question has been asked the answer is false, even
// after a visit to the settings, so a charge is not resumed on its own when the cashier returns.
QCoro::Task<bool> PosPageCharging::ensureOrgTaxId(QPointer<PosPageCharging> self) {
    if (!self) co_return false;
    Container* container = &self->m_container;
    const auto session = container->read(sessionProvider).session();
    const QString orgId = session ? session->orgId() : QString();
    // Without a session or an organisation there is no configuration to look up, and the charge is
    // not held back.
    if (orgId.isEmpty()) co_return true;
    auto asking = container->read(appDatabaseProvider).dao<SiiEmisorConfigDao>().lacksTaxId(orgId);
    const bool lacks = co_await asking;
    // This answer comes before self is tested again, so a true result does not promise that the
    // page still exists; both callers test it themselves.
    if (!lacks) co_return true;
    if (!self || !self->shown()) co_return false;
    auto question = posChargingAsk(
        self->m_page, QStringLiteral("posTaxIdDialog"), QStringLiteral("Falta el RUT de tu negocio"),
        QStringLiteral("Antes de vender necesitas ingresar el RUT de la empresa en Configuración → Compañía."),
        QStringLiteral("Ahora no"), QStringLiteral("Ir a Compañía"));
    const bool go = co_await question;
    if (go && self && self->shown()) {
        auto opening = navigateOver(self, QStringLiteral("/settings"));
        co_await opening;
    }
    co_return false;
}

// Follows the pattern of the tax id guard: opening the shift from the question still answers
// false, and the cashier charges again afterwards. The shift is looked up by device, so the caller
// must pass a device id that is not empty.
QCoro::Task<bool> PosPageCharging::ensureOpenCashSession(QPointer<PosPageCharging> self, QString deviceId) {
    if (!self) co_return false;
    Container* container = &self->m_container;
    // While the parameters are loading their defaults apply: no shift required.
    if (!container->read(cashParametersProvider).current().requireOpenShift) co_return true;
    auto current = container->read(cashSessionActionsProvider).currentSessionId(deviceId);
    const std::optional<QString> shiftId = co_await current;
    if (shiftId) co_return true;
    if (!self || !self->shown()) co_return false;
    auto question = posChargingAsk(self->m_page, QStringLiteral("posShiftClosedDialog"),
                                   QStringLiteral("La caja está cerrada"),
                                   QStringLiteral("Esta organización exige abrir la caja antes de cobrar, para que el "
                                                  "cierre pueda cuadrar contra el efectivo del cajón."),
                                   QStringLiteral("Cancelar"), QStringLiteral("Abrir caja"));
    const bool open = co_await question;
    if (open && self && self->shown()) {
        auto opening = navigateOver(self, QStringLiteral("/cash/open"));
        co_await opening;
    }
    co_return false;
}

QCoro::Task<bool> PosPageCharging::ensureFolios(QPointer<PosPageCharging> self, int dteCode) {
    if (!self) co_return false;
    Container* container = &self->m_container;
    // Held as a shared copy so that the flag below can be cleared even when the page was destroyed
    // during the lease.
    std::shared_ptr<CheckoutNotifier> checkout = self->m_checkout;
    // Each retry asks for the lease again and, if it fails, shows a new dialog with the newest
    // error. There is no limit on the rounds; the loop ends with a folio, another choice, a page
    // that is gone or an exception.
    while (true) {
        checkout->setObtainingFolios(true);
        FolioLeaseOutcome outcome;
        try {
            auto leasing = container->read(folioOrchestratorProvider).ensureFoliosFor(dteCode);
            outcome = co_await leasing;
        } catch (...) {
            // The flag lives with the checkout beyond this page: never leave it set.
            checkout->setObtainingFolios(false);
            throw;
        }
        checkout->setObtainingFolios(false);
        if (!self || !self->shown()) co_return false;
        if (outcome.ok) co_return true;
        auto asking = showFolioErrorDialog(self, outcome.error, outcome.offline);
        const std::optional<FolioErrorAction> action = co_await asking;
        if (!self || !self->shown()) co_return false;
        if (action == FolioErrorAction::retry) continue;
        // An empty action, from a dialog destroyed before it could be read, equals neither choice
        // and so counts as cancel.
        co_return action == FolioErrorAction::chargeAnyway;
    }
}

QCoro::Task<std::optional<FolioErrorAction>> PosPageCharging::showFolioErrorDialog(QPointer<PosPageCharging> self,
                                                                                   std::optional<QString> error,
                                                                                   bool offline) {
    if (!self) co_return std::nullopt;
    QPointer<PosFolioErrorDialog> dialog = new PosFolioErrorDialog(
        self->m_page, posFolioDocumentName(self->m_checkout->state()), error, offline);
    QPointer<QDialog> shown(dialog.data());
    auto showing = showUntilClosed(shown);
    co_await showing;
    std::optional<FolioErrorAction> action;
    if (dialog) {
        // The choice has to be copied out before the dialog is released.
        action = dialog->action();
        dialog->deleteLater();
    }
    co_return action;
}

// Completes only when the cashier is back from the pushed route or the page is gone, so a caller
// waiting on it stays suspended for the whole visit.
QCoro::Task<void> PosPageCharging::navigateOver(QPointer<PosPageCharging> self, QString location) {
    if (!self) co_return;
    AppRouter* router = &self->m_container.read(routerProvider);
    // The page gives way to the route: a modal checkout goes with it, and what follows here
    // shows nothing more.
    self->m_leaving = true;
    // Relies on the flag set just before: the flow waiting for the modal then finds shown() false
    // and returns without cancelling payments, so they are still there when the cashier comes
    // back.
    self->closeModalCheckout();
    // Taken before the push, as the mark to return to. From a depth of 1 the push makes 2, and a
    // further page opened from there makes 3; the wait goes on through those changes until the
    // depth is 1 or less.
    const qsizetype depth = router->stackLocations().size();
    router->push(location);
    while (self && router->stackLocations().size() > depth) co_await awaitSignal(router, &AppRouter::locationChanged);
    // From here on shown() depends on visibility alone again. Skipping this would leave the page
    // unable to show messages or charge.
    if (self) self->m_leaving = false;
}

// ---- after a sale -----------------------------------------------------------------------------

QCoro::Task<void> PosPageCharging::afterSale(QPointer<PosPageCharging> self, SubmitResult result) {
    if (!self) co_return;
    Container* container = &self->m_container;
    // The checkout, the quick products and the category are put back before the first wait, so the
    // next sale starts fresh even if the page goes away while the sheet or the preview is open.
    self->m_checkout->reset();
    container->read(posQuickProductsProvider, 0)->reload();
    container->read(posSelectedCategoryProvider, 0)->select(std::nullopt);

    // A ticket that did not reach paper is offered on screen instead, which needs the id of the
    // recorded sale to build it.
    const bool previewNeeded = result.saleId && (result.printOutcome == PrintOutcome::noPrinter ||
                                                 result.printOutcome == PrintOutcome::failed);
    // Change to hand back decides what comes first. Without it the preview or the snack bar is the
    // whole feedback; with it the completed-sale sheet is shown first, and the preview follows
    // when it is needed.
    if (result.changeCents <= 0) {
        if (previewNeeded) {
            auto preview = openTicketPreview(self, *result.saleId, result.printOutcome,
                                             result.dteExpected && !result.dteIssued, QStringLiteral("Venta cobrada"),
                                             result.printFailure.value_or(QString()));
            co_await preview;
        } else {
            self->showSaleOutcome(result);
            self->m_page->resetInput();
        }
        if (self) Q_EMIT self->idle();
        co_return;
    }
    auto sheet = showSaleCompletedSheet(self->m_page, result, !previewNeeded);
    co_await sheet;
    if (!self || !self->shown()) co_return;
    if (previewNeeded) {
        // The sheet has already said that the document is pending.
        auto preview = openTicketPreview(self, *result.saleId, result.printOutcome, false, QStringLiteral("Venta cobrada"),
                                         result.printFailure.value_or(QString()));
        co_await preview;
    } else {
        self->m_page->resetInput();
    }
    if (self) Q_EMIT self->idle();
}

// The text can name both a print problem and a pending document, but the bar has one action, and
// that serves the print problem. A document that is merely pending gets no button.
void PosPageCharging::showSaleOutcome(const SubmitResult& result) {
    SnackBar* snack = m_page->snackBar();
    if (result.isClean()) {
        posShowFeedback(snack, QStringLiteral("Venta registrada correctamente."), PosFeedbackTone::success,
                        kPosCleanSaleMs);
        return;
    }
    const QString text = posSaleOutcomeWarning(result);
    // The bar can outlive this object, so the actions hold a guarded pointer and do nothing once
    // it is gone.
    QPointer<PosPageCharging> self(this);
    if (result.printOutcome == PrintOutcome::failed) {
        posShowFeedback(snack, text, PosFeedbackTone::warning, kPosWarningSaleMs, QStringLiteral("Reimprimir"),
                        [self] { startDetached(reprintLastBoleta(self)); });
    } else if (result.printOutcome == PrintOutcome::noPrinter) {
        posShowFeedback(snack, text, PosFeedbackTone::warning, kPosWarningSaleMs, QStringLiteral("Configurar"), [self] {
            if (self) self->goToPeripherals();
        });
    } else {
        posShowFeedback(snack, text, PosFeedbackTone::warning, kPosWarningSaleMs);
    }
}

void PosPageCharging::goToPeripherals() { m_container.read(routerProvider).go(kPosPeripherals); }

QCoro::Task<void> PosPageCharging::openTicketPreview(QPointer<PosPageCharging> self, QString saleId,
                                                     PrintOutcome outcome, bool dtePending, QString title,
                                                     QString printFailure) {
    if (!self) co_return;
    SaleTicketService* tickets = &self->m_container.read(saleTicketServiceProvider);
    // Captures the service and its own copy of the id rather than this object, so building the
    // ticket does not depend on the page's state.
    TicketBytesLoader loader = [tickets, saleId] { return tickets->buildForSale(saleId); };
    auto showing = showTicketPreview(self->m_page, title, outcome, dtePending, loader, printFailure);
    const std::optional<TicketPreviewResult> answer = co_await showing;
    if (!self || !self->shown()) co_return;
    // Must come before the answer is handled: the scanned case writes a code into the input, and a
    // reset after that would undo it.
    self->m_page->resetInput();
    if (!answer) co_return;
    if (const auto* scanned = std::get_if<TicketPreviewScanned>(&*answer)) {
        // A code scanned over the preview counts as the first scan after the sale. It is written
        // into the field as well as submitted, because a code that cannot be added is meant to
        // stay there, selected.
        self->m_page->inputBar()->field()->setText(scanned->code);
        self->m_page->submit(scanned->code);
    } else if (std::holds_alternative<TicketPreviewConfigurePrinter>(*answer)) {
        self->goToPeripherals();
    } else if (std::holds_alternative<TicketPreviewReprint>(*answer)) {
        // While there is still no printer, the reprint opens a preview again, so these two methods
        // can call each other for as long as the cashier keeps choosing to reprint.
        auto reprint = reprintLastBoleta(self);
        co_await reprint;
    }
}

QCoro::Task<void> PosPageCharging::reprintLastBoleta(QPointer<PosPageCharging> self) {
    if (!self) co_return;
    BoletaPrintService* printer = &self->m_container.read(boletaPrintServiceProvider);
    PrintOutcome outcome = PrintOutcome::failed;
    // Only a PrinterException becomes a message here; another kind of exception passes on to
    // whoever awaits this coroutine.
    try {
        auto printing = printer->reprintLast();
        outcome = co_await printing;
    } catch (const PrinterException& e) {
        if (self && self->shown()) self->showError(e.message());
        co_return;
    }
    if (!self || !self->shown()) co_return;
    switch (outcome) {
    case PrintOutcome::printed:
        posShowFeedback(self->m_page->snackBar(), QStringLiteral("Reimprimiendo última boleta") + QChar(0x2026),
                        PosFeedbackTone::neutral, kPosCleanSaleMs);
        break;
    // With no printer the last completed sale is shown on screen instead. If there is none, the
    // flow ends without a message.
    case PrintOutcome::noPrinter: {
        auto last = printer->lastCompletedSaleId();
        const std::optional<QString> saleId = co_await last;
        if (!saleId || !self || !self->shown()) co_return;
        auto preview = openTicketPreview(self, *saleId, outcome, false, QStringLiteral("Última venta"));
        co_await preview;
        break;
    }
    case PrintOutcome::nothingToPrint:
        self->showError(QStringLiteral("No hay ninguna boleta reciente para reimprimir."));
        break;
    case PrintOutcome::failed:
        self->showError(printFailedMessage());
        break;
    }
}

// ---- the actions menu -------------------------------------------------------------------------

void PosPageCharging::runAction(PosAction action) {
    startDetached(runActionFlow(QPointer<PosPageCharging>(this), action));
}

// Runs one menu action to its end, then makes the input ready and reports idle. An action that
// fails with a message also ends this way, since it leaves the switch with a break.
QCoro::Task<void> PosPageCharging::runActionFlow(QPointer<PosPageCharging> self, PosAction action) {
    if (!self) co_return;
    Container* container = &self->m_container;
    QPointer<QWidget> page(self->m_page);
    switch (action) {
    case PosAction::reprint: {
        auto reprint = reprintLastBoleta(self);
        co_await reprint;
        break;
    }
    case PosAction::manualInvoice:
    case PosAction::creditNote: {
        auto flow = action == PosAction::creditNote ? openCreditNoteFlow(*container, page)
                                                    : openManualInvoiceFlow(*container, page);
        const std::optional<QString> message = co_await flow;
        // Both document flows hand back a text only when there is something to report, and it is
        // shown as an error; no text means there is nothing to say.
        if (message && self && self->shown()) self->showError(*message);
        break;
    }
    case PosAction::cashMovement: {
        const auto shift = container->read(currentCashSessionProvider).current();
        if (!shift) {
            self->showError(QStringLiteral("No hay una caja abierta donde registrar el movimiento."));
            break;
        }
        auto sheet = showCashMovementSheet(*container, page, shift->id);
        co_await sheet;
        break;
    }
    case PosAction::cashHistory:
        container->read(routerProvider).push(QStringLiteral("/cash/history"));
        // Skips the shared ending because the history has just been pushed over the page. Unlike
        // navigateOver(), this neither marks the page as being left nor waits for the return.
        co_return;
    }
    if (!self || !self->shown()) co_return;
    self->m_page->resetInput();
    Q_EMIT self->idle();
}

}  // namespace palvenor
