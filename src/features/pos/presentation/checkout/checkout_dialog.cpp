/*
 * Runs the payment step of a sale, either as a panel embedded in a page or as a form inside its
 * own modal window. The choices and the committed payment lines live in the shared cart and
 * checkout holders; their change signals lead to refresh(), which works out the whole view again
 * from that state. primaryAction() turns the selected kind, or exact cash when none is selected,
 * into a payment line, and closeIfCovered() then checks the document and the change, freezes the
 * cart in a snapshot and awaits the charge. While the snapshot is held the dialog counts as busy
 * and refuses new selections. Limits of the document are found by quick rules at once and by an
 * asynchronous read afterwards, and a limit that is found stops the payment.
 */
#include "features/pos/presentation/checkout/checkout_dialog.h"

#include "core/async/tasks.h"
#include "core/diagnostics/app_logger.h"
#include "core/providers/container.h"
#include "core/theme/material_icons.h"
#include "core/theme/status_colors.h"
#include "core/utils/price_formatter.h"
#include "core/widgets/clp_price_field.h"
#include "core/widgets/shared/bottom_sheet.h"
#include "core/widgets/shared/busy_spinner.h"
#include "core/widgets/shared/fitted_scroll_area.h"
#include "core/widgets/shared/confirm_dialog.h"
#include "core/widgets/shared/widget_theme.h"
#include "database/database_errors.h"
#include "features/auth/domain/session_notifier.h"
#include "features/cash/presentation/providers/cash_providers.h"
#include "features/customers/presentation/customer_sale_field.h"
#include "features/payments/domain/payment_kinds_sync.h"
#include "features/pos/presentation/checkout/checkout_totals.h"
#include "features/pos/presentation/pos_shortcuts.h"
#include "features/pos/presentation/providers/pos_notifier.h"

#include <QApplication>
#include <QDebug>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace palvenor {

namespace {

const QString kCheckoutTotalChanged = QStringLiteral("El total cambió: revisa el medio de pago.");
const QString kCheckoutNoCash = QStringLiteral("No hay un medio de pago en efectivo configurado.");
const QString kCheckoutChargeFailed = QStringLiteral("Error al registrar la venta.");
// The busy text is appended directly, so the part before it has no full stop, unlike
// kCheckoutChargeFailed.
const QString kCheckoutChargeBusy = QStringLiteral("Error al registrar la venta") + QLatin1String(kPosDatabaseBusy);
const QString kCheckoutEllipsis = QString(QChar(0x2026));

QFrame* checkoutDialogDivider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setProperty("pvRole", QStringLiteral("divider"));
    line->setFixedHeight(1);
    return line;
}

}  // namespace

// Change counts only for a kind that gives it, and only from 100 cents (one whole peso) up. With
// 1,500,000 cents entered against 1,234,550 remaining, the excess of 265,450 is returned; an
// excess of 50 cents, or an amount that falls short, gives 0.
qint64 checkoutPendingChange(const std::optional<PaymentKindEntity>& kind, qint64 enteredCents, qint64 remainingCents) {
    if (!kind || !kind->requiresChange) return 0;
    const qint64 excess = enteredCents - remainingCents;
    return excess >= 100 ? excess : 0;
}

QString checkoutPrimaryLabel(const CheckoutPrimaryState& s) {
    // Tested before busy because isBusy() is also true while folios are being obtained; in the
    // other order this text would never show.
    if (s.obtainingFolios) return QStringLiteral("Obteniendo folios") + kCheckoutEllipsis;
    if (s.busy) return QStringLiteral("Procesando") + kCheckoutEllipsis;
    // The field holds whole pesos while the remaining may carry odd cents, so up to 99 cents short
    // still counts as covering. With 100,050 cents remaining, 1,000 pesos give 100,000, which is
    // not under 99,951, and the button says Cobrar; 999 pesos give 99,900 and it offers to add the
    // line and go on.
    if (!s.complete && s.kindSelected && s.fieldPesos > 0 && s.fieldPesos * 100 < s.remainingCents - 99) {
        return QStringLiteral("Agregar y continuar");
    }
    // With part of the total paid, Cobrar takes what remains: the button says that amount.
    const bool partPaid = !s.complete && s.remainingCents > 0 && s.remainingCents < s.totalCents;
    return QStringLiteral("Cobrar ") + formatCLP(partPaid ? s.remainingCents : s.totalCents);
}

// What the text says is what primaryAction() does when no kind is selected. remainingCents is not
// read while nothing is applied, so the constructor can pass zeros.
QString checkoutNoKindHint(qint64 appliedCents, qint64 remainingCents) {
    if (appliedCents <= 0) return QStringLiteral("Sin elegir medio, Cobrar recibe el total en efectivo exacto");
    return QStringLiteral("Sin elegir medio, Cobrar recibe el restante (") + formatCLP(remainingCents) +
           QStringLiteral(") en efectivo exacto");
}

// ---- construction --------------------------------------------------------------------

CheckoutDialog::CheckoutDialog(Container& container, std::shared_ptr<PosNotifier> cart, CheckoutDialogOptions options,
                               QWidget* parent)
    : QWidget(parent),
      m_container(container),
      m_cart(std::move(cart)),
      m_checkout(container.readShared(checkoutProvider)),
      m_kinds(container.readShared(paymentKindsProvider)),
      m_blocks(container.readShared(cashBlocksChargeProvider)),
      m_options(std::move(options)) {
    // The parameters cart and options were moved into their members above, so the body must read
    // m_cart and m_options.
    setObjectName(m_options.embedded ? QStringLiteral("checkoutPanel") : QStringLiteral("checkoutDialog"));
    const bool modal = !m_options.embedded;
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // Header.
    auto* header = new QHBoxLayout;
    header->setContentsMargins(20, 14, 12, 10);
    m_title = new QLabel(modal ? QStringLiteral("Confirmar venta") : QStringLiteral("Cobro"), this);
    m_title->setFont(appFont(modal ? 20 : 18, modal ? 600 : 700));
    m_headerButton = new QPushButton(modal ? QStringLiteral("Cancelar (Esc)") : QStringLiteral("Cambiar medio (Esc)"), this);
    m_headerButton->setProperty("variant", QStringLiteral("text"));
    // A push button inside a QDialog is auto-default unless told otherwise, which makes it a
    // candidate for Enter. NoFocus on the next line leaves the keyboard in the field being filled
    // when the button is clicked.
    m_headerButton->setAutoDefault(false);
    m_headerButton->setFocusPolicy(Qt::NoFocus);
    // In the panel the button undoes the payment on the spot, and release() makes its own busy
    // test. The modal form only signals, since the window around it decides about closing.
    connect(m_headerButton, &QPushButton::clicked, this, [this] {
        if (m_options.embedded) {
            release();
        } else if (!isBusy()) {
            Q_EMIT cancelRequested();
        }
    });
    header->addWidget(m_title, 1);
    header->addWidget(m_headerButton);
    outer->addLayout(header);
    outer->addWidget(checkoutDialogDivider(this));

    // Middle.
    // The middle of the modal form is only as tall as its content (the dialog takes the height it
    // needs); the window caps it and then it scrolls.
    m_scroll = modal ? new FittedScrollArea(this) : new QScrollArea(this);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* middleContent = new QWidget;
    middleContent->setObjectName(QStringLiteral("checkoutMiddle"));
    auto* middle = new QVBoxLayout(middleContent);
    middle->setContentsMargins(20, 14, 20, 14);
    middle->setSpacing(12);

    // Bottom.
    auto* bottomBox = new QWidget(this);
    auto* bottom = new QVBoxLayout(bottomBox);
    bottom->setContentsMargins(20, 12, 20, 16);
    bottom->setSpacing(10);

    m_plate = new CheckoutTotalPlate(container, false, this);
    m_docSelector = new CheckoutDocSelector(this);
    connect(m_docSelector, &CheckoutDocSelector::picked, this, &CheckoutDialog::pickDoc);
    m_limitLabel = new QLabel(this);
    m_limitLabel->setObjectName(QStringLiteral("checkoutDocumentLimit"));
    m_limitLabel->setProperty("pvRole", QStringLiteral("error"));
    m_limitLabel->setWordWrap(true);
    m_limitLabel->setFont(appFont(13, 500));
    m_limitLabel->hide();

    const auto session = container.read(sessionProvider).session();
    const QString orgId = session ? session->orgId() : QString();
    // These two remember what the customer field was last given. refresh() compares against them
    // and calls the field's setters only when something differs.
    m_fieldCustomer = m_checkout->state().customer;
    m_fieldRequired = m_checkout->state().docType == SaleDocType::factura;
    m_customerField = new CustomerSaleField(container, orgId, m_fieldCustomer, m_fieldRequired,
                                            QStringLiteral("Selecciona un cliente para emitir la factura"), this);
    connect(m_customerField, &CustomerSaleField::changed, this, &CheckoutDialog::onCustomerChosen);

    // The buyer's activity a factura carries: the customer's, editable for this document only.
    m_giroBox = new QWidget(this);
    auto* giroLayout = new QVBoxLayout(m_giroBox);
    giroLayout->setContentsMargins(0, 0, 0, 0);
    giroLayout->setSpacing(4);
    auto* giroLabel = new QLabel(QStringLiteral("Giro *"), m_giroBox);
    giroLabel->setProperty("pvRole", QStringLiteral("muted"));
    giroLabel->setFont(appFont(12, 500));
    m_giro = new QLineEdit(m_giroBox);
    m_giro->setObjectName(QStringLiteral("checkoutFacturaGiro"));
    m_giro->setAccessibleName(QStringLiteral("Giro"));
    m_giro->setToolTip(QStringLiteral("Giro del cliente para esta factura"));
    m_giroError = new QLabel(kCheckoutNeedsGiro, m_giroBox);
    m_giroError->setProperty("pvRole", QStringLiteral("error"));
    m_giroError->setFont(appFont(12));
    giroLayout->addWidget(giroLabel);
    giroLayout->addWidget(m_giro);
    giroLayout->addWidget(m_giroError);
    // textEdited fires for the user's typing only. The setText() in refresh() therefore does not
    // write the giro back into the checkout.
    connect(m_giro, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (isLocked()) return;
        m_checkout->setFacturaGiro(text);
    });

    m_tilesBox = new QWidget(this);
    m_tilesLayout = new QVBoxLayout(m_tilesBox);
    m_tilesLayout->setContentsMargins(0, 0, 0, 0);
    m_tilesLayout->setSpacing(6);

    m_paymentCaption = new QLabel(this);
    m_paymentCaption->setProperty("pvRole", QStringLiteral("sectionLabel"));
    m_kindsProgress = new QProgressBar(this);
    // An empty range turns QProgressBar into a moving indicator with no percentage.
    m_kindsProgress->setRange(0, 0);
    m_kindsProgress->setTextVisible(false);
    m_kindsProgress->setFixedHeight(3);
    m_kindsError = new QLabel(QStringLiteral("No se pudieron cargar los medios de pago."), this);
    m_kindsError->setProperty("pvRole", QStringLiteral("error"));
    m_kindGrid = new CheckoutKindGrid(this);
    connect(m_kindGrid, &CheckoutKindGrid::selectRequested, this, [this](const PaymentKindEntity& kind) {
        if (isLocked() || entryBlocked()) return;
        selectKindInView(kind);
    });
    connect(m_kindGrid, &CheckoutKindGrid::clearRequested, this, [this] {
        if (isLocked()) return;
        clearKindInView();
    });

    ClpPriceFieldOptions amountOptions;
    amountOptions.label = QStringLiteral("Efectivo recibido");
    amountOptions.dense = true;
    amountOptions.maxDigits = 7;
    // The checkout moves the focus itself, after the view has settled.
    amountOptions.autofocus = false;
    m_amount = new ClpPriceField(amountOptions, this);
    m_amount->setObjectName(QStringLiteral("checkoutAmount"));
    // textChanged also fires for setText(), so each amount written by code refreshes the view too.
    // The handler touches widgets created further down: nothing may change this text before the
    // constructor has built them.
    connect(m_amount->lineEdit(), &QLineEdit::textChanged, this, [this] {
        refresh();
        // The change appears under the field as the cashier types: keep it in sight.
        if (m_changeBox->isVisibleTo(this) && m_scroll->widget()->isAncestorOf(m_changeBox)) {
            // Put off to the next turn of the event loop, because a box that has just become
            // visible has no final position until the layout has run.
            QTimer::singleShot(0, this, [this] { m_scroll->ensureWidgetVisible(m_changeBox, 20, 20); });
        }
    });
    connect(m_amount, &ClpPriceField::submitted, this, [this] { startDetached(primaryAction()); });

    m_coverRest = new QPushButton(this);
    m_coverRest->setProperty("variant", QStringLiteral("text"));
    m_coverRest->setAutoDefault(false);
    m_coverRest->setFocusPolicy(Qt::NoFocus);
    // Leaves partial mode and writes the whole remaining into the field: 1,234,500 cents become
    // 12,345. For a kind without change the field is hidden again, yet its value is still what
    // primaryAction() commits.
    connect(m_coverRest, &QPushButton::clicked, this, [this] {
        setPartialMode(false);
        m_amount->setText(ClpPriceField::display(remainingCents() / 100));
        focusLater(m_primary);
    });

    m_appliedRow = new CheckoutAppliedRow(this);
    connect(m_appliedRow, &CheckoutAppliedRow::partialRequested, this, [this] {
        if (isLocked()) return;
        // Partial mode comes first because it makes the amount field visible, and focusLater()
        // skips a target that is not. The proposed amount is emptied so that the cashier types the
        // part to pay.
        setPartialMode(true);
        m_amount->setText(QString());
        focusLater(m_amount->lineEdit());
    });

    m_referenceBox = new QWidget(this);
    auto* referenceLayout = new QVBoxLayout(m_referenceBox);
    referenceLayout->setContentsMargins(0, 0, 0, 0);
    referenceLayout->setSpacing(4);
    auto* referenceLabel = new QLabel(QStringLiteral("Referencia"), m_referenceBox);
    referenceLabel->setProperty("pvRole", QStringLiteral("muted"));
    referenceLabel->setFont(appFont(12, 500));
    m_reference = new QLineEdit(m_referenceBox);
    m_reference->setObjectName(QStringLiteral("checkoutReference"));
    m_reference->setAccessibleName(QStringLiteral("Referencia"));
    m_reference->setStyleSheet(QStringLiteral("QLineEdit { padding: 10px 8px; }"));
    connect(m_reference, &QLineEdit::returnPressed, this, [this] { startDetached(primaryAction()); });
    referenceLayout->addWidget(referenceLabel);
    referenceLayout->addWidget(m_reference);

    m_hint = new QLabel(checkoutNoKindHint(0, 0), this);
    m_hint->setProperty("pvRole", QStringLiteral("muted"));
    m_hint->setFont(appFont(12));
    m_hint->setWordWrap(true);

    m_denominations = new CheckoutDenominations(this);
    connect(m_denominations, &CheckoutDenominations::picked, this, [this](qint64 pesos) {
        if (isLocked()) return;
        m_amount->setText(ClpPriceField::display(pesos));
        // The click handed the focus to the first ancestor that takes it (the scrolling form): the
        // keyboard goes back to the amount, so Enter charges and digits go on into it.
        m_amount->lineEdit()->setFocus(Qt::OtherFocusReason);
        m_amount->lineEdit()->deselect();
    });

    m_changeBox = new CheckoutChangeBox(this);

    m_excessLabel = new QLabel(this);
    m_excessLabel->setObjectName(QStringLiteral("checkoutExcess"));
    m_excessLabel->setProperty("pvRole", QStringLiteral("error"));
    m_excessLabel->setWordWrap(true);
    m_excessLabel->setFont(appFont(13, 500));
    m_excessLabel->hide();

    m_errorLabel = new QLabel(this);
    m_errorLabel->setProperty("pvRole", QStringLiteral("error"));
    m_errorLabel->setObjectName(QStringLiteral("checkoutError"));
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setFont(appFont(13, 500));

    m_primary = new QPushButton(this);
    m_primary->setObjectName(QStringLiteral("checkoutPrimary"));
    m_primary->setMinimumHeight(60);
    m_primary->setAutoDefault(false);
    m_primary->setFocusPolicy(Qt::StrongFocus);
    m_primary->setFont(appFont(17, 700));
    // A layout inside the button holds the spinner at its left edge. refresh() removes the
    // button's icon while the spinner shows.
    auto* primaryRow = new QHBoxLayout(m_primary);
    primaryRow->setContentsMargins(18, 0, 18, 0);
    m_primarySpinner = new BusySpinner(18, 2, m_primary);
    primaryRow->addWidget(m_primarySpinner);
    primaryRow->addStretch(1);
    connect(m_primary, &QPushButton::clicked, this, [this] { startDetached(primaryAction()); });

    // Middle, in its order.
    if (modal) {
        middle->addWidget(m_plate);
        middle->addWidget(checkoutDialogDivider(middleContent));
    }
    middle->addWidget(m_docSelector);
    middle->addWidget(m_limitLabel);
    middle->addWidget(m_customerField);
    middle->addWidget(m_giroBox);
    middle->addWidget(checkoutDialogDivider(middleContent));
    if (modal) middle->addWidget(m_tilesBox);
    middle->addWidget(m_paymentCaption);
    middle->addWidget(m_kindsProgress);
    middle->addWidget(m_kindsError);
    middle->addWidget(m_kindGrid);
    middle->addWidget(m_amount);
    middle->addWidget(m_coverRest, 0, Qt::AlignLeft);
    if (modal) middle->addWidget(m_appliedRow);
    middle->addWidget(m_referenceBox);
    if (modal) middle->addWidget(m_hint);
    middle->addWidget(m_denominations);
    if (modal) middle->addWidget(m_changeBox);
    middle->addStretch(1);
    m_scroll->setWidget(middleContent);
    // eventFilter() watches the size of both the content and its visible part, to bring the field
    // being filled back into sight when either changes.
    middleContent->installEventFilter(this);
    m_scroll->viewport()->installEventFilter(this);
    outer->addWidget(m_scroll, modal ? 0 : 1);
    outer->addWidget(checkoutDialogDivider(this));

    // The panel keeps the paid lines, the total, the hint, the applied row and the change out of
    // the scrolling part. The modal form has already placed these same widgets in the middle, so
    // each one needs a place in exactly one of the two branches.
    if (!modal) {
        bottom->addWidget(m_tilesBox);
        bottom->addWidget(m_plate);
        bottom->addWidget(m_hint);
        bottom->addWidget(m_appliedRow);
        bottom->addWidget(m_changeBox);
    }
    bottom->addWidget(m_excessLabel);
    bottom->addWidget(m_errorLabel);
    bottom->addWidget(m_primary);
    if (!modal) {
        // Only the panel has this prompt. refresh() tests the pointer before it swaps the prompt
        // with the primary button.
        m_openShift = new OpenShiftToCharge(container, bottomBox);
        bottom->addWidget(m_openShift);
    }
    outer->addWidget(bottomBox);

    // Connected after all widgets exist, since these handlers end in refresh(), which touches
    // nearly all of them.
    connect(m_cart.get(), &StateHolderBase::changed, this, &CheckoutDialog::onCartChanged);
    connect(m_checkout.get(), &StateHolderBase::changed, this, &CheckoutDialog::onCheckoutChanged);
    connect(m_kinds.get(), &StateHolderBase::changed, this, &CheckoutDialog::refresh);
    connect(m_blocks.get(), &StateHolderBase::changed, this, &CheckoutDialog::refresh);
    restyle();
    checkLimits();
    // checkLimits() refreshes only when the limit changes, so the first filling of the view needs
    // its own call.
    refresh();
}

CheckoutDialog::~CheckoutDialog() = default;

// ---- derived values --------------------------------------------------------------------

const PosState& CheckoutDialog::shownCart() const { return m_snapshot ? *m_snapshot : m_cart->state(); }

// Busy has three sources: a charge started here, a cart that is being submitted, and folios being
// obtained. The wait for the high change question is not one of them; primaryAction() tests
// m_closing for that.
bool CheckoutDialog::isBusy() const {
    return m_snapshot.has_value() || m_cart->state().isSubmitting || m_checkout->state().obtainingFolios;
}

// An empty cart locks the panel only. The modal form is not locked by it.
bool CheckoutDialog::isEmptyEmbedded() const { return m_options.embedded && m_cart->state().isEmpty(); }

// Selections are refused during a charge too: the page reads the document and the payments
// after its guards, so a change made while it waits would be charged without its checks.
bool CheckoutDialog::isLocked() const { return isBusy() || isEmptyEmbedded(); }

// Goes through shownCart(), so during a charge the total stays that of the snapshot even if the
// live cart is emptied meanwhile.
qint64 CheckoutDialog::totalCents() const { return shownCart().totalCents(); }
// Can be negative: when products leave the cart after a payment was committed, the total may fall
// under what the lines pay.
qint64 CheckoutDialog::remainingCents() const { return totalCents() - m_checkout->state().appliedCents(); }
// The field holds whole pesos and the sums are in cents: 12,345 in the field is 1,234,500 here.
qint64 CheckoutDialog::enteredCents() const { return m_amount->rawValue() * 100; }

qint64 CheckoutDialog::pendingChangeCents() const {
    return checkoutPendingChange(m_checkout->state().selectedKind, enteredCents(), remainingCents());
}

QList<PaymentKindEntity> CheckoutDialog::loadedKinds() const { return m_kinds->kinds(); }

bool CheckoutDialog::isEditing() const {
    return m_amount->lineEdit()->hasFocus() || m_reference->hasFocus() || m_customerField->isEditing() ||
           m_giro->hasFocus();
}

// ---- public operations -----------------------------------------------------------------

QCoro::Task<void> CheckoutDialog::applyEntry(CheckoutEntry entry) {
    // The dialog may be destroyed while the kinds load. The guard is tested after the wait, before
    // any member is touched, and the local copy of m_kinds keeps that holder alive until then.
    QPointer<CheckoutDialog> self(this);
    auto kinds = m_kinds;
    try {
        auto loading = kinds->loaded();
        co_await loading;
    } catch (...) {
        // A failed read counts as no kinds: every selection below then says so.
    }
    if (!self) co_return;
    // The first field of the entry that is set wins, in this order. With none set the focus goes
    // to the primary button, where Enter charges exact cash.
    if (entry.cash) {
        selectCash();
    } else if (entry.kindCode) {
        selectByCode(*entry.kindCode, entry.keyLabel);
    } else if (entry.otherKinds) {
        co_await openOtherKinds();
    } else if (entry.customer) {
        openCustomer();
    } else {
        focusLater(m_primary);
    }
}

void CheckoutDialog::selectCash() {
    if (isLocked() || entryBlocked()) return;
    const std::optional<PaymentKindEntity> cash = exactCashKind(loadedKinds());
    // This only selects the cash kind and leaves the amount to the cashier. Committing exact cash
    // without a selection is the work of primaryAction().
    if (!cash) {
        setError(kCheckoutNoCash);
        return;
    }
    selectKindInView(*cash);
}

// The code is looked up among the loaded kinds, so a kind that is missing there is refused with a
// message. The message names the key when one is given: with keyLabel "F3" it reads "El medio de
// pago de F3 no está habilitado."
void CheckoutDialog::selectByCode(const QString& code, const std::optional<QString>& keyLabel) {
    if (isLocked() || entryBlocked()) return;
    for (const PaymentKindEntity& kind : loadedKinds()) {
        if (kind.code == code) {
            selectKindInView(kind);
            return;
        }
    }
    setError(keyLabel ? QStringLiteral("El medio de pago de ") + *keyLabel + QStringLiteral(" no está habilitado.")
                      : QStringLiteral("Ese medio de pago no está habilitado."));
}

QCoro::Task<void> CheckoutDialog::openOtherKinds() {
    if (isLocked() || entryBlocked()) co_return;
    const QList<PaymentKindEntity> candidates = otherKindCandidates(loadedKinds());
    if (candidates.isEmpty()) {
        setError(QStringLiteral("No hay otros medios de pago habilitados."));
        co_return;
    }
    QPointer<CheckoutDialog> self(this);
    auto asking = askOtherKind(this, candidates);
    const std::optional<PaymentKindEntity> chosen = co_await asking;
    // The guards are tested again because the cart, the limit or the charge state may have changed
    // while the question was open, and the dialog itself may be gone.
    if (!self || !chosen || self->isLocked() || self->entryBlocked()) co_return;
    self->selectKindInView(*chosen);
}

void CheckoutDialog::openCustomer() {
    // With a customer already chosen this does nothing; the choice is not replaced from here.
    if (isLocked() || m_checkout->state().customer) return;
    m_scroll->ensureWidgetVisible(m_customerField);
    m_customerField->openAndFocus();
}

void CheckoutDialog::cycleDoc() {
    if (isLocked()) return;
    const CheckoutState& st = m_checkout->state();
    CheckoutDocOption next = nextDocOption(CheckoutDocOption::of(st.docType, st.tipoFactura));
    // The factura exenta is offered only for a cart of exempt products.
    if (next.tipoFactura == FacturaTipo::exenta && !cartAllExempt(m_cart->state().items)) next = nextDocOption(next);
    pickDoc(next);
}

void CheckoutDialog::release() {
    if (isBusy()) return;
    // Built from the committed lines, so it has to be read before cancelPayments() takes them
    // away.
    const std::optional<QString> reversal = checkoutReversalNotice(m_checkout->state().committed);
    m_checkout->cancelPayments();
    clearFields();
    m_partialMode = false;
    // Assigned after the calls above, whose change signals can come back into this dialog. Without
    // a notice it is empty and clears an older error.
    m_error = reversal;
    if (reversal) AppLogger::warn(QStringLiteral("pos"), QStringLiteral("pagos quitados del cobro: ") + *reversal);
    refresh();
    // Called last, when the fields, the error and the view have settled.
    if (m_options.onCancel) m_options.onCancel();
}

// One press commits at most one line; closeIfCovered() then decides whether the sale is paid. With
// a total of 1,000,000 cents and 4,000 pesos entered, an accepted line pays 400,000, the fields
// are emptied and the remaining 600,000 is asked for.
QCoro::Task<void> CheckoutDialog::primaryAction() {
    // The disabled button is not enough as a guard: Enter in the amount or the reference comes
    // here directly. m_closing stops a second press while the high change question is open.
    if (m_snapshot || m_closing || isBusy() || isEmptyEmbedded() || m_limit) co_return;
    const qint64 total = m_cart->state().totalCents();
    // Lines that pay more than the total are closed as they are (or refused) below.
    if (m_checkout->state().appliedCents() < total) {
        // Empty means that the line was accepted; otherwise it holds the text to show.
        std::optional<QString> refused;
        if (!m_checkout->state().selectedKind) {
            refused = m_checkout->commitExactCash(loadedKinds(), total);
        } else {
            refused = m_checkout->addLineWithReference(enteredCents(), m_reference->text(), total);
            if (!refused) {
                // Cleared only after the line was accepted, so a refused amount or reference stays
                // in place to be corrected.
                clearFields();
                m_partialMode = false;
            }
        }
        if (refused) {
            setError(refused);
            co_return;
        }
    }
    setError(std::nullopt);
    co_await closeIfCovered();
}

// All refusals come before the snapshot is taken, so each of them leaves the committed lines as
// they are and the form open for changes. Only after the snapshot does the charge run.
QCoro::Task<void> CheckoutDialog::closeIfCovered() {
    const qint64 total = m_cart->state().totalCents();
    // st is read only up to the first wait. After it the code asks the holders again, because the
    // cart and the payments may have changed while the question was open.
    const CheckoutState& st = m_checkout->state();
    const qint64 excess = st.excessCents(total);
    // Lines that pay more than the total do not stop here: a cart that shrank after the payment
    // can still be closed, unless excessProblem() objects.
    if (!st.isComplete(total) && excess <= 0) {
        refresh();
        focusLater(m_primary);
        co_return;
    }
    if (const std::optional<QString> problem = st.excessProblem(total)) {
        setError(problem);
        co_return;
    }
    if (const std::optional<QString> problem = st.facturaProblem()) {
        setError(problem);
        if (*problem == kCheckoutNeedsGiro) focusLater(m_giro);
        co_return;
    }
    // Nothing is charged for a document the signer would refuse, and no folio is taken for it.
    if (const std::optional<QString> problem = saleDocumentProblem(
            m_cart->state().items, st.docType, st.tipoFactura == FacturaTipo::exenta)) {
        setError(problem);
        co_return;
    }
    QPointer<CheckoutDialog> self(this);
    // Set before the first wait, so a further primaryAction() returns at once. Each way out below,
    // while the dialog still exists, must reset it, or the button would do nothing from then on.
    m_closing = true;
    // What the lines pay beyond a total that fell under them goes back as change of a cash line.
    qint64 change = excess;
    // Example: a cash line applied 1,000,000 cents and gave 200,000 of change, then the total fell
    // to 900,000. The excess of 100,000 and the change of the line make 300,000 to hand back, and
    // this sum is held against the high change threshold.
    for (const CommittedPayment& line : st.committed) change += line.changeCents;
    if (change >= kCheckoutHighChangeCents) {
        auto asking = confirmHighChange(total, change);
        const bool confirmed = co_await asking;
        if (!self) co_return;
        if (!confirmed) {
            m_closing = false;
            focusLater(m_primary);
            co_return;
        }
    }
    if (!m_options.onCharge) {
        m_closing = false;
        co_return;
    }
    // Uses the total of this moment, not the one read before the question. It runs before the
    // charge so that the payment lines already match the total when the charge operation starts.
    if (const std::optional<QString> refused = m_checkout->settleExcess(m_cart->state().totalCents())) {
        m_closing = false;
        setError(refused);
        co_return;
    }
    // From here until the reset, isBusy() is true and shownCart() returns this copy. If the charge
    // empties the live cart, the view keeps showing the sale and onCartChanged() does not take the
    // new total for an edit.
    m_snapshot = m_cart->state();
    m_error.reset();
    refresh();

    // A local copy, because a coroutine made from a lambda reads its captures out of the callable.
    // m_options goes away with the dialog, which may be destroyed while the charge is still
    // running.
    CheckoutChargeOperation charge = m_options.onCharge;
    ChargeAttempt attempt;
    bool failed = false;
    bool busy = false;
    try {
        auto charging = charge();
        attempt = co_await charging;
    } catch (...) {
        // The page lets a database failure through; the checkout must not stay stuck on it.
        failed = true;
        // The two flags carry the outcome out of the handler, so a thrown failure and an attempt
        // without a result share the same way back below. A busy database gets a text of its own.
        busy = db::isBusyError(std::current_exception());
        qWarning().noquote() << QStringLiteral("[POS] el cobro falló: ") + describeException(std::current_exception());
    }
    if (!self) co_return;
    m_closing = false;
    if (failed || !attempt.result) {
        // Dropping the snapshot unlocks the form. The committed lines are left alone here, so if
        // they still cover the total, the next press adds no line and goes straight to closing.
        m_snapshot.reset();
        m_error = failed ? std::optional<QString>(busy ? kCheckoutChargeBusy : kCheckoutChargeFailed) : attempt.error;
        refresh();
        focusLater(m_primary);
        co_return;
    }
    // The modal form keeps its snapshot and so stays busy until it is gone. The window closes
    // through accept(), which the busy test in its reject() does not touch.
    if (!m_options.embedded) {
        Q_EMIT completed(*attempt.result);
        co_return;
    }
    // Awaited while the snapshot is still held: the panel goes on showing the sold cart, locked,
    // until this work is done. Only then are the fields emptied and the live cart shown again.
    if (m_options.onCompleted) {
        CheckoutCompletedOperation done = m_options.onCompleted;
        auto after = done(*attempt.result);
        co_await after;
        if (!self) co_return;
    }
    clearFields();
    m_partialMode = false;
    m_snapshot.reset();
    m_error.reset();
    refresh();
}

QCoro::Task<bool> CheckoutDialog::confirmHighChange(qint64 totalCents, qint64 changeCents) {
    QPointer<ConfirmDialog> dialog =
        new ConfirmDialog(this, QStringLiteral("Vuelto inusualmente alto"),
                          QStringLiteral("La venta es de ") + formatCLP(totalCents) +
                              QStringLiteral(" y el vuelto quedaría en ") + formatCLP(changeCents) +
                              QStringLiteral(".\n\nRevisa el monto recibido antes de cerrar."),
                          QStringLiteral("Es correcto"));
    dialog->setObjectName(QStringLiteral("highChangeDialog"));
    dialog->cancelButton()->setText(QStringLiteral("Corregir"));
    // Without auto-default, a button that merely receives the focus does not become the one Enter
    // presses.
    dialog->cancelButton()->setAutoDefault(false);
    dialog->confirmButton()->setAutoDefault(false);
    auto* warning = new QLabel(dialog->panel());
    warning->setObjectName(QStringLiteral("highChangeIcon"));
    warning->setFixedSize(32, 32);
    setMaterialIcon(warning, QStringLiteral("warning"), StatusColors::dot(StatusDotTone::warning, widgetTheme(nullptr).isDark), 32);
    dialog->content()->insertWidget(0, warning, 0, Qt::AlignLeft);
    QPointer<QDialog> shown(dialog.data());
    auto showing = showUntilClosed(shown);
    co_await showing;
    // Only an explicit acceptance counts as yes. A dialog that was rejected, or destroyed while
    // open, gives false, and the charge does not go on.
    const bool yes = dialog && dialog->result() == QDialog::Accepted;
    if (dialog) dialog->deleteLater();
    co_return yes;
}

// ---- selection and fields ---------------------------------------------------------------

void CheckoutDialog::selectKindInView(const PaymentKindEntity& kind) {
    // The state changes first, because the remaining amount and the refresh below are read from
    // it.
    m_checkout->selectKind(kind);
    m_reference->clear();
    m_partialMode = false;
    // Odd cents are dropped (1,234,550 cents propose 12,345 pesos) and a negative remaining
    // proposes 0. This is done for kinds without change too: their field stays hidden, but
    // primaryAction() commits the amount it holds.
    m_amount->setText(ClpPriceField::display(qMax<qint64>(0, remainingCents()) / 100));
    // A typed amount replaces the proposed one, so the field's text is selected.
    m_amount->lineEdit()->selectAll();
    m_error.reset();
    refresh();
    // A kind that gives change goes to the amount even if it also asks for a reference, since the
    // amount has to be typed or confirmed first.
    if (kind.requiresChange) {
        focusLater(m_amount->lineEdit(), true);
    } else if (kind.requiresReference) {
        focusLater(m_reference);
    } else {
        focusLater(m_primary);
    }
}

void CheckoutDialog::clearKindInView() {
    m_checkout->clearKind();
    clearFields();
    m_partialMode = false;
    m_error.reset();
    refresh();
    // With no kind selected the primary button takes exact cash, so the focus goes there.
    focusLater(m_primary);
}

void CheckoutDialog::pickDoc(const CheckoutDocOption& option) {
    if (isLocked()) return;
    if (option.tipoFactura == FacturaTipo::exenta && !cartAllExempt(m_cart->state().items)) {
        setError(kFacturaExentaOnlyExempt);
        return;
    }
    // The refusal of the factura exenta no longer holds once another document is chosen (the
    // same one as before too: then the state does not change).
    if (m_error == kFacturaExentaOnlyExempt) m_error.reset();
    // Either setter may notify onCheckoutChanged(), which checks the limits. With the kind set
    // first, no factura is checked with the kind of an earlier choice. A boleta option carries no
    // kind and leaves the stored one as it is.
    if (option.tipoFactura) m_checkout->setTipoFactura(*option.tipoFactura);
    m_checkout->setDocType(option.docType);
    refresh();
}

void CheckoutDialog::setPartialMode(bool on) {
    m_partialMode = on;
    refresh();
}

// Leaves the selected kind and m_partialMode alone; callers reset those themselves. Emptying an
// amount that had text already runs refresh() through textChanged, so callers refresh again once
// the rest of their state is set.
void CheckoutDialog::clearFields() {
    m_amount->setText(QString());
    m_reference->clear();
}

void CheckoutDialog::setError(std::optional<QString> error) {
    m_error = std::move(error);
    refresh();
}

// The focus moves on the next turn of the event loop, when widgets that refresh() has just shown
// are in place. A target that is gone or hidden by then is skipped, such as the primary button
// while the open shift prompt stands in its place.
void CheckoutDialog::focusLater(QWidget* target, bool selectAll) {
    QPointer<QWidget> guarded(target);
    QTimer::singleShot(0, this, [this, guarded, selectAll] {
        if (!guarded || !guarded->isVisible()) return;
        if (m_scroll->widget()->isAncestorOf(guarded)) {
            // The whole field, its label too; and again each time the form or its visible part
            // changes size while what the selection showed (a paid tile, the field) is laid out:
            // measured only before that, the field landed below the fold.
            QWidget* field = guarded;
            if (guarded == m_reference) field = m_referenceBox;
            if (guarded == m_amount->lineEdit()) field = m_amount;
            // For one second eventFilter() scrolls back to this field at each change of size.
            m_reveal = field;
            revealField(field);
            QTimer::singleShot(1000, this, [this, field] {
                // The comparison protects a newer target. If field A is revealed at 0 ms and field
                // B at 600 ms, A's timer at 1,000 ms finds B and leaves it for B's own timer at
                // 1,600 ms.
                if (m_reveal == field) m_reveal = nullptr;
            });
        }
        guarded->setFocus(Qt::OtherFocusReason);
        if (selectAll) {
            if (auto* edit = qobject_cast<QLineEdit*>(guarded.data())) edit->selectAll();
        }
    });
}

// isVisible() is false for every child while the dialog itself is hidden, so nothing scrolls
// before it is shown.
bool CheckoutDialog::paymentFieldShown() const { return m_amount->isVisible() || m_referenceBox->isVisible(); }

void CheckoutDialog::revealField(QWidget* field) {
    // What the chosen kind asks for is one group: the amount, its quick amounts, the reference and
    // (in the modal form) the change under them. All of it in sight when it fits; the field itself
    // in any case.
    QWidget* content = m_scroll->widget();
    QRect span;
    for (QWidget* w : {static_cast<QWidget*>(m_amount), static_cast<QWidget*>(m_coverRest), m_referenceBox,
                       static_cast<QWidget*>(m_denominations), static_cast<QWidget*>(m_changeBox)}) {
        // Hidden widgets and those outside the scrolling content are left out; in the panel that
        // holds for the change box, which sits in the bottom box. Positions are mapped to the
        // content, the coordinates ensureVisible() works in.
        if (w->isVisible() && content->isAncestorOf(w)) span |= QRect(w->mapTo(content, QPoint(0, 0)), w->size());
    }
    if (!span.isNull() && field && span.contains(field->mapTo(content, QPoint(0, 0)))) {
        // Bottom first, then top: when the group is taller than the visible part, the later call
        // wins and the group is shown from its start.
        m_scroll->ensureVisible(span.center().x(), span.bottom(), 0, 12);
        m_scroll->ensureVisible(span.center().x(), span.top(), 0, 12);
    }
    // Runs last so that the field itself ends up in sight even when the group does not fit. A
    // field outside the group, such as the giro, gets only this step.
    if (field) m_scroll->ensureWidgetVisible(field, 20, 12);
}

void CheckoutDialog::onCartChanged() {
    checkLimits();
    // A new total makes the typed or proposed amount stale, so the fields are emptied, while the
    // selected kind and the committed lines stay. Skipped during a charge, when the cart may
    // change because the sale was recorded.
    if (!m_snapshot && m_cart->previous().totalCents() != m_cart->state().totalCents()) {
        clearFields();
        m_partialMode = false;
        if (!m_options.embedded) m_error = kCheckoutTotalChanged;
    }
    refresh();
}

void CheckoutDialog::onCheckoutChanged() {
    checkLimits();
    // Catches a kind that was dropped from elsewhere, for instance by setLimit(), so that its
    // amount and reference do not carry over to the next kind.
    if (!m_snapshot && m_checkout->previous().selectedKind && !m_checkout->state().selectedKind) {
        clearFields();
        m_partialMode = false;
    }
    // What a factura lacked is no longer said once it is mended (a customer chosen, the giro
    // typed, a boleta picked).
    if (m_error && (*m_error == kCheckoutNeedsCustomer || *m_error == kCheckoutInvalidCustomerRut ||
                    *m_error == kCheckoutNeedsGiro)) {
        // The message also goes when a different factura problem has taken its place;
        // checkLimits() above has then already put that one in the limit label.
        if (m_checkout->state().facturaProblem() != m_error) m_error.reset();
    }
    refresh();
}

void CheckoutDialog::onCustomerChosen(const std::optional<CustomerEntity>& customer) {
    if (isLocked()) {
        // The field has already taken the new choice, so while locked it is set back to the
        // customer it was last given.
        m_customerField->setCustomer(m_fieldCustomer);
        return;
    }
    m_checkout->setCustomer(customer);
    // The cart re-prices itself for the customer's promotions; a failed write says so here.
    startDetached([](QPointer<CheckoutDialog> self, std::shared_ptr<PosNotifier> cart,
                     std::optional<CustomerEntity> chosen) -> QCoro::Task<void> {
        // All that the coroutine needs comes in as parameters, which are kept in its frame. The
        // lambda is a temporary, so captures would be gone after the first suspension.
        try {
            auto setting = cart->setCustomer(std::move(chosen));
            co_await setting;
        } catch (...) {
            if (self) self->setError(posCartEditFailureText(PosCartEdit::customer, std::current_exception()));
        }
    }(QPointer<CheckoutDialog>(this), m_cart, customer));
}

// ---- the document's limits ----------------------------------------------------------------

bool CheckoutDialog::entryBlocked() const {
    // The second reason covers a cart that shrank after paying: with 1,000,000 cents applied and a
    // total of 900,000, the excess of 100,000 bars further kinds until it is resolved.
    return m_limit.has_value() || m_checkout->state().excessCents(m_cart->state().totalCents()) > 0;
}

void CheckoutDialog::checkLimits() {
    const CheckoutState& st = m_checkout->state();
    LimitInputs inputs{m_cart->state().items, st.docType, st.tipoFactura, st.customerForSale()};
    // This runs on every change of the cart or the checkout, but only these inputs decide the
    // result. Without the comparison, selecting a payment kind would start another read of the
    // document.
    if (m_limitInputs == inputs) return;
    // Stored before setLimit(), which may clear the selected kind and so come back here through
    // onCheckoutChanged(). That second pass finds equal inputs and returns.
    m_limitInputs = inputs;
    // Numbers each new set of inputs, so that a read started for an older set can tell that its
    // answer no longer applies.
    const quint64 generation = ++m_limitGeneration;
    // What the cart and the checkout show at once; the whole request, with the issuer's row, after.
    std::optional<QString> found;
    if (!inputs.items.isEmpty()) {
        found = st.facturaProblem();
        if (!found) found = saleDocumentProblem(inputs.items, st.docType, st.tipoFactura == FacturaTipo::exenta);
    }
    setLimit(found);
    if (found || inputs.items.isEmpty() || st.docType == SaleDocType::boletaManual) return;
    // Only one read runs at a time. The running one sees the flag when it finishes and goes round
    // again with the current inputs, so several quick changes cost one further read.
    if (m_limitReading) {
        m_limitStale = true;
        return;
    }
    startDetached(readDocumentLimit(QPointer<CheckoutDialog>(this), generation));
}

// Works through the guarded pointer instead of this, because the dialog can be destroyed during
// any of the waits. The pointer is tested again before each use that follows one.
QCoro::Task<void> CheckoutDialog::readDocumentLimit(QPointer<CheckoutDialog> self, quint64 generation) {
    while (self) {
        self->m_limitReading = true;
        self->m_limitStale = false;
        // The state is copied and the cart shared, so both hold through the wait whatever happens
        // to the dialog.
        const CheckoutState st = self->m_checkout->state();
        std::shared_ptr<PosNotifier> cart = self->m_cart;
        std::optional<QString> problem;
        bool read = true;
        try {
            auto reading = cart->documentProblem(st.customerForSale(), st.docType, st.tipoFactura);
            problem = co_await reading;
        } catch (...) {
            // The charge reads the document again before anything is stored; only the early
            // notice is lost.
            read = false;
            AppLogger::warn(QStringLiteral("pos"), QStringLiteral("no se pudo revisar el documento antes del pago: ") +
                                                      describeException(std::current_exception()));
        }
        if (!self) co_return;
        self->m_limitReading = false;
        if (!self->m_limitStale) {
            // An older generation without the stale flag means that checkLimits() settled the
            // newer inputs without a read, so this answer is dropped. After a failed read the
            // limit stays as the quick rules left it.
            if (read && generation == self->m_limitGeneration) self->setLimit(problem);
            co_return;
        }
        // Something changed while it was read: read what is there now, unless the quick rules
        // already refuse it (or there is nothing to read).
        generation = self->m_limitGeneration;
        const CheckoutState& now = self->m_checkout->state();
        if (self->m_limit || self->m_cart->state().items.isEmpty() || now.docType == SaleDocType::boletaManual) {
            co_return;
        }
    }
}

void CheckoutDialog::setLimit(std::optional<QString> limit) {
    // An equal limit ends here, without a refresh and without touching the selected kind.
    if (limit == m_limit) return;
    m_limit = std::move(limit);
    // A kind chosen before the limit showed cannot be paid with now; the lines already taken stay.
    if (m_limit && m_checkout->state().selectedKind && !m_snapshot) m_checkout->clearKind();
    refresh();
}

// ---- keys --------------------------------------------------------------------------------

void CheckoutDialog::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        // Enter belongs to the field that has it; on the primary button it presses it.
        event->accept();
        if (QApplication::focusWidget() == m_primary && !event->isAutoRepeat()) startDetached(primaryAction());
        return;
    }
    // In the panel Escape and the function keys are passed on, so that the page holding it can act
    // on them. The bindings below serve the modal form only.
    if (m_options.embedded) {
        QWidget::keyPressEvent(event);
        return;
    }
    switch (key) {
        case Qt::Key_Escape:
            if (!isBusy()) Q_EMIT cancelRequested();
            break;
        case Qt::Key_F2:
            selectCash();
            break;
        case Qt::Key_F3:
        case Qt::Key_F4:
        case Qt::Key_F5:
            // The kind code and the label for the message come from the shared key table. A key
            // without an entry there does nothing.
            for (const PosPaymentKey& binding : posPaymentKeys()) {
                if (binding.key == key) {
                    selectByCode(QString::fromLatin1(binding.kindCode), QString::fromLatin1(binding.label));
                }
            }
            break;
        case Qt::Key_F6:
            startDetached(openOtherKinds());
            break;
        case Qt::Key_F7:
            openCustomer();
            break;
        case Qt::Key_F8:
            cycleDoc();
            break;
        default:
            // Returns before the accept() below, so keys not used here go on to the parent.
            QWidget::keyPressEvent(event);
            return;
    }
    event->accept();
}

bool CheckoutDialog::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize && (watched == m_scroll->widget() || watched == m_scroll->viewport())) {
        // A focus move from the last second takes precedence over the general rule below, which
        // covers the rest of the time a payment field is shown.
        if (m_reveal && m_reveal->isVisible()) {
            QPointer<QWidget> field = m_reveal;
            // After the scroll area has taken the new size.
            QTimer::singleShot(0, this, [this, field] {
                if (field && field == m_reveal && field->isVisible()) revealField(field);
            });
        } else if (paymentFieldShown()) {
            // The change appearing (under the panel, or under the quick amounts of the modal form)
            // moves the fields while the cashier pays, whatever has the keyboard: a quick amount
            // picked with the pointer, or the page's F2, leave it elsewhere. The field being filled
            // stays in sight with its group.
            QTimer::singleShot(0, this, [this] {
                if (!paymentFieldShown()) return;
                // The reference is the field to keep in sight when it has the keyboard or when no
                // amount is shown; otherwise it is the amount.
                revealField(QApplication::focusWidget() == m_reference || !m_amount->isVisible()
                                ? m_referenceBox
                                : static_cast<QWidget*>(m_amount));
            });
        }
    }
    // The filter only observes: the resize event still reaches the widget.
    return QWidget::eventFilter(watched, event);
}

void CheckoutDialog::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        restyle();
        // Has to follow restyle(), which puts the icon on the primary button even during a charge;
        // refresh() takes it off again while busy.
        refresh();
    }
}

void CheckoutDialog::restyle() {
    const AppTheme& theme = widgetTheme(nullptr);
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"
                                           " QWidget#checkoutMiddle { background: transparent; }"));
    m_primary->setIcon(materialIcon(QStringLiteral("point_of_sale"), theme.scheme.onPrimary, 22));
}

// ---- the view from the state ----------------------------------------------------------------

void CheckoutDialog::rebuildTiles() {
    const QList<CommittedPayment>& committed = m_checkout->state().committed;
    const bool locked = isLocked();
    // refresh() runs at every keystroke in the amount, so the tiles are replaced only when the
    // lines or the lock have changed.
    if (committed == m_tilesShown && locked == m_tilesLocked && m_tiles.size() == committed.size()) return;
    m_tilesShown = committed;
    m_tilesLocked = locked;
    for (CommittedPaymentTile* tile : m_tiles) {
        tile->hide();
        // Deletion is put off because this can run inside a tile's own removeRequested signal,
        // where deleting the sender at once would be undefined. Hiding it first takes it off the
        // screen right away.
        tile->deleteLater();
    }
    m_tiles.clear();
    for (int i = 0; i < committed.size(); ++i) {
        auto* tile = new CommittedPaymentTile(committed.at(i), !locked, m_tilesBox);
        // The captured index stays right because any change in the lines replaces all the tiles.
        // The range test covers a click that arrives before that.
        connect(tile, &CommittedPaymentTile::removeRequested, this, [this, i] {
            if (isLocked() || i >= m_checkout->state().committed.size()) return;
            // Copied before the removal, because the notice is built from the line that is taken
            // away.
            const CommittedPayment line = m_checkout->state().committed.at(i);
            m_checkout->removeCommitted(i);
            const std::optional<QString> reversal = checkoutReversalNotice({line});
            if (reversal) AppLogger::warn(QStringLiteral("pos"), QStringLiteral("pago quitado del cobro: ") + *reversal);
            setError(reversal);
        });
        m_tilesLayout->addWidget(tile);
        m_tiles.append(tile);
    }
    m_tilesBox->setVisible(!committed.isEmpty());
}

void CheckoutDialog::refresh() {
    // A refresh set off by a widget changed below is dropped instead of nesting. Callers must
    // therefore change the state first and call this afterwards, and any early return added here
    // has to reset the flag.
    if (m_refreshing) return;
    m_refreshing = true;
    const CheckoutState& st = m_checkout->state();
    const PosState& cart = shownCart();
    const bool modal = !m_options.embedded;
    const bool busy = isBusy();
    const bool locked = isLocked();
    const qint64 total = cart.totalCents();
    const qint64 remaining = total - st.appliedCents();
    const std::optional<PaymentKindEntity>& kind = st.selectedKind;
    // A kind that gives change always asks for the amount received. Any other kind pays the whole
    // remaining, shown in the applied row, unless partial mode is on.
    const bool amountShown = kind && (kind->requiresChange || m_partialMode);

    // The modal button cancels and needs only that nothing is running. The one of the panel undoes
    // a payment, so there has to be a kind or a line to undo.
    m_headerButton->setEnabled(modal ? !busy : (!busy && (kind || !st.committed.isEmpty())));
    m_plate->setCart(cart);

    m_docSelector->setCurrent(CheckoutDocOption::of(st.docType, st.tipoFactura));
    m_docSelector->setEnabled(!locked);
    m_limitLabel->setVisible(m_limit.has_value());
    m_limitLabel->setText(m_limit.value_or(QString()));
    const bool blocked = entryBlocked();
    const std::optional<QString> excessProblem = st.excessProblem(total);
    const bool required = st.docType == SaleDocType::factura;
    if (required != m_fieldRequired) {
        m_fieldRequired = required;
        m_customerField->setRequired(required);
    }
    if (st.customer != m_fieldCustomer) {
        m_fieldCustomer = st.customer;
        m_customerField->setCustomer(st.customer);
    }
    m_customerField->setEnabled(!locked);
    m_giroBox->setVisible(required && st.customer.has_value());
    // QLineEdit::setText() moves the cursor to the end, so the text is written only when it
    // differs. Otherwise typing in the middle of the giro would throw the cursor about.
    if (m_giro->text() != st.facturaGiro) m_giro->setText(st.facturaGiro);
    m_giro->setReadOnly(locked);
    m_giroError->setVisible(st.facturaGiro.trimmed().isEmpty());

    rebuildTiles();

    m_paymentCaption->setText(st.committed.isEmpty() ? QStringLiteral("MEDIO DE PAGO") : QStringLiteral("RESTO CON"));
    const auto& kindsState = m_kinds->state();
    m_kindsProgress->setVisible(kindsState.isLoading());
    // A failed reload keeps quiet while kinds from an earlier load are still there to choose from.
    m_kindsError->setVisible(kindsState.hasError() && !kindsState.hasValue());
    const QList<PaymentKindEntity> kinds = loadedKinds();
    const std::optional<PaymentKindEntity> cash = exactCashKind(kinds);
    m_kindGrid->setKinds(kindsInKeyOrder(kinds), cash ? cash->code : QString());
    m_kindGrid->setSelected(kind);
    m_kindGrid->setDisabled(locked || blocked);

    m_amount->setVisible(amountShown);
    m_amount->setLabel(kind && kind->requiresChange && !m_partialMode ? QStringLiteral("Efectivo recibido")
                                                                       : QStringLiteral("Monto a aplicar"));
    m_amount->lineEdit()->setReadOnly(busy);
    m_coverRest->setVisible(amountShown && m_partialMode);
    m_coverRest->setText(QStringLiteral("Cubrir el resto (") + formatCLP(remaining) + QStringLiteral(")"));

    m_appliedRow->setVisible(kind && !amountShown);
    m_appliedRow->setData(remaining, kind && kind->allowsPartial && !locked);
    m_referenceBox->setVisible(kind && kind->requiresReference);
    m_reference->setReadOnly(busy);
    m_hint->setVisible(!kind && !blocked);
    m_hint->setText(checkoutNoKindHint(st.appliedCents(), remaining));
    m_denominations->setVisible(kind && kind->requiresChange);
    if (kind && kind->requiresChange) m_denominations->setData(remaining, m_amount->rawValue());
    // Lines over a total that fell under them: a cash line hands the excess back with its change.
    qint64 change = busy ? 0 : pendingChangeCents();
    if (!busy && remaining < 0 && !excessProblem) {
        // The same sum closeIfCovered() tests: 100,000 cents paid over the total and a line with
        // 200,000 of change show 300,000.
        change = -remaining;
        for (const CommittedPayment& line : st.committed) change += line.changeCents;
    }
    m_changeBox->setVisible(change > 0);
    m_changeBox->setChange(change);

    m_excessLabel->setVisible(excessProblem.has_value() && !busy);
    m_excessLabel->setText(excessProblem.value_or(QString()));
    m_errorLabel->setVisible(m_error.has_value() && !m_error->isEmpty());
    m_errorLabel->setText(m_error.value_or(QString()));

    CheckoutPrimaryState primary;
    primary.obtainingFolios = st.obtainingFolios;
    primary.busy = busy;
    primary.complete = st.isComplete(total);
    primary.kindSelected = kind.has_value();
    primary.fieldPesos = m_amount->rawValue();
    primary.remainingCents = remaining;
    primary.totalCents = total;
    m_primary->setText(checkoutPrimaryLabel(primary));
    // A missing kind does not disable the button, because it then takes exact cash. A limit, an
    // excess that cannot be handed back, a running charge or an empty panel does.
    m_primary->setEnabled(!busy && !isEmptyEmbedded() && !m_limit && !excessProblem);
    m_primarySpinner->setVisible(busy);
    if (busy) {
        m_primary->setIcon(QIcon());
    } else {
        m_primary->setIcon(materialIcon(QStringLiteral("point_of_sale"), widgetTheme(nullptr).scheme.onPrimary, 22));
    }
    if (m_openShift) {
        // The prompt takes the place of the primary button while charging is blocked, but not
        // during a charge, so that its progress stays visible.
        const bool prompt = !busy && m_blocks->state();
        m_openShift->setVisible(prompt);
        m_primary->setVisible(!prompt);
    }
    m_refreshing = false;
}

// ---- the modal form ---------------------------------------------------------------------------

namespace {
// Without a parent window there is nothing to measure, and the wide layout is used. The limit
// itself counts as wide.
bool checkoutWindowIsWide(QWidget* parent) {
    QWidget* window = parent ? parent->window() : nullptr;
    return !window || window->width() >= CheckoutDialogWindow::kWideFrom;
}
}  // namespace

// In a wide window the form is centred with a maximum width; in a narrow one it sits at the bottom
// with free width and may take the full height. This is decided once, here, and does not follow a
// later resize.
CheckoutDialogWindow::CheckoutDialogWindow(QWidget* parent, Container& container, std::shared_ptr<PosNotifier> cart,
                                           CheckoutEntry entry, CheckoutChargeOperation onCharge)
    : ScrimDialog(parent, checkoutWindowIsWide(parent) ? Placement::Centered : Placement::Bottom,
                  checkoutWindowIsWide(parent) ? kMaxWidth : QWIDGETSIZE_MAX, false),
      m_entry(std::move(entry)) {
    setObjectName(QStringLiteral("checkoutDialogWindow"));
    if (!checkoutWindowIsWide(parent)) setPanelHeightFraction(1.0);
    auto* layout = new QVBoxLayout(panel());
    layout->setContentsMargins(0, 0, 0, 0);
    CheckoutDialogOptions options;
    options.onCharge = std::move(onCharge);
    options.entry = m_entry;
    m_checkout = new CheckoutDialog(container, std::move(cart), std::move(options), panel());
    layout->addWidget(m_checkout);
    connect(m_checkout, &CheckoutDialog::completed, this, [this](const SubmitResult& result) {
        // Stored before accept(), because closing ends the wait in showCheckoutDialog(), which
        // then reads the result.
        m_result = result;
        accept();
    });
    connect(m_checkout, &CheckoutDialog::cancelRequested, this, &CheckoutDialogWindow::reject);
}

void CheckoutDialogWindow::reject() {
    // While a sale is being recorded nothing closes the dialog: its result must reach the page.
    if (m_checkout->isBusy()) return;
    ScrimDialog::reject();
}

void CheckoutDialogWindow::showEvent(QShowEvent* event) {
    ScrimDialog::showEvent(event);
    activateWindow();
    // A window can receive more than one show event. The entry is applied on the first only, since
    // a second time would select its kind again over what the cashier has entered.
    if (m_entryApplied) return;
    m_entryApplied = true;
    QPointer<CheckoutDialog> checkout(m_checkout);
    const CheckoutEntry entry = m_entry;
    // Waits until the show event has been handled, so that the widgets are visible by the time
    // focusLater() looks at them.
    QTimer::singleShot(0, this, [checkout, entry] {
        if (checkout) startDetached(checkout->applyEntry(entry));
    });
}

// Returns the result of the sale, or nothing when the form was cancelled or its window was
// destroyed while open. container is dereferenced without a test and must not be null.
QCoro::Task<std::optional<SubmitResult>> showCheckoutDialog(QWidget* parent, Container* container,
                                                            std::shared_ptr<PosNotifier> cart, CheckoutEntry entry,
                                                            CheckoutChargeOperation onCharge) {
    QPointer<CheckoutDialogWindow> window =
        new CheckoutDialogWindow(parent, *container, std::move(cart), std::move(entry), std::move(onCharge));
    QPointer<QDialog> shown(window.data());
    auto showing = showUntilClosed(shown);
    co_await showing;
    std::optional<SubmitResult> result;
    if (window) {
        result = window->submitResult();
        window->deleteLater();
    }
    co_return result;
}

}  // namespace palvenor
