/*
 * Draws the money side of a sale: the total plate, the cart footer that leads to the charge, and
 * the sheet with the change once the sale is recorded. The plate combines two sources, a copy of
 * the cart handed in through setCart and the payments read from the shared checkout state, and
 * rewrites its labels when either changes. The footer passes its cart on to a compact plate and
 * swaps its charge button for the open-shift prompt while charging is blocked. Colours are written
 * into style sheets and pixmaps, so these widgets apply them again on a palette change. The sheet
 * works from a finished SubmitResult and changes nothing in the sale.
 */
#include "features/pos/presentation/checkout/checkout_totals.h"

#include "core/providers/container.h"
#include "core/router/app_router.h"
#include "core/theme/material_icons.h"
#include "core/theme/status_colors.h"
#include "core/utils/price_formatter.h"
#include "core/widgets/shared/bottom_sheet.h"
#include "core/widgets/shared/widget_theme.h"
#include "features/cash/presentation/providers/cash_providers.h"
#include "features/pos/presentation/pos_shortcuts.h"
#include "features/pos/presentation/providers/checkout_notifier.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace palvenor {

namespace {

// Shared by the full plate's line and breakdownText, so both forms separate their parts alike.
const QString kTotalsMiddleDot = QStringLiteral(" \u00B7 ");

// The parent owns the label, so callers keep plain pointers and never delete them.
QLabel* checkoutTotalsLabel(QWidget* parent, qreal px, int weight) {
    auto* label = new QLabel(parent);
    label->setFont(appFont(px, weight));
    return label;
}

// The fixed square holds the icon's place in the row before a pixmap is set, so the text beside it
// does not shift.
QLabel* checkoutTotalsIcon(QWidget* parent, int px) {
    auto* icon = new QLabel(parent);
    icon->setFixedSize(px, px);
    return icon;
}

// The transparent background lets the surface under the label show through.
QString checkoutTotalsColorCss(const QColor& color) {
    return QStringLiteral("color: %1; background: transparent;").arg(cssColor(color));
}

// Setting a style sheet raises change events of its own: only a different one is set.
void checkoutTotalsSheet(QWidget* widget, const QString& css) {
    if (widget->styleSheet() != css) widget->setStyleSheet(css);
}

// The secondary text colour at 60% opacity, used to fade the figures of an empty cart.
QColor checkoutTotalsMuted(const AppTheme& theme) {
    QColor c = theme.scheme.onSurfaceVariant;
    c.setAlphaF(0.6f);
    return c;
}

}  // namespace

// Adds both discounts of each line as they stand, without multiplying by quantity: a line with
// 50000 manual and 20000 promo adds 70000 cents. An empty cart gives 0, which hides the discount
// row.
qint64 cartDiscountCents(const PosState& cart) {
    qint64 sum = 0;
    for (const CartItemEntity& item : cart.items) sum += item.manualDiscountCents + item.promoDiscountCents;
    return sum;
}

// Net and IVA are always present, even at zero; the exempt part goes in front only from one cent
// up. CheckoutTotalPlate::showsExempt recognises the exempt part by its leading "Exento ", so that
// word and its place must change in both.
QString checkoutTaxBreakdownText(const SaleTaxBreakdown& b) {
    const QString netIva = QStringLiteral("Neto ") + formatCLP(b.netoCents) + kTotalsMiddleDot + QStringLiteral("IVA ") +
                           formatCLP(b.ivaCents);
    if (b.exentoCents < 1) return netIva;
    return QStringLiteral("Exento ") + formatCLP(b.exentoCents) + kTotalsMiddleDot + netIva;
}

// ---- fitting label -----------------------------------------------------------------

CheckoutFitLabel::CheckoutFitLabel(qreal maxPixelSize, int weight, QWidget* parent)
    : QLabel(parent), m_maxPx(maxPixelSize), m_weight(weight) {
    // Starts at the largest size and takes the width the row has to spare; fit() then shrinks the
    // font to what it was given.
    setFont(appFont(maxPixelSize, weight));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

// A new sheet raises StyleChange, which brings changeEvent back to fit(); an unchanged colour
// stops in the helper and costs nothing.
void CheckoutFitLabel::setColor(const QColor& color) { checkoutTotalsSheet(this, checkoutTotalsColorCss(color)); }

// A plain label would ask for the width of its whole text and the layout could not squeeze it, so
// fit() would have nothing to do. The width of 40 allows that, while the height comes from the
// largest font, so shrinking the text does not lower the row's minimum height.
QSize CheckoutFitLabel::minimumSizeHint() const {
    const QFontMetrics metrics(appFont(m_maxPx, m_weight));
    return {40, metrics.height()};
}

// The base class goes first; the size is then chosen for the new width.
void CheckoutFitLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    fit();
}

// Reacts to StyleChange but not to FontChange, because fit() sets the font itself.
void CheckoutFitLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::StyleChange) fit();
}

// Tries sizes from the maximum down, one pixel at a time, until the text fits. With a maximum of
// 44 and a width of 200 it looks for the first size whose text takes 198 pixels or less. It stops
// at 12, so a text too long even then keeps 12 and may be cut. The flag turns away calls that
// setFont causes while a fit is running.
void CheckoutFitLabel::fit() {
    if (m_fitting) return;
    m_fitting = true;
    qreal px = m_maxPx;
    // Two pixels are held back so the last digit does not touch the edge.
    const int room = width() - 2;
    while (px > 12 && QFontMetrics(appFont(px, m_weight)).horizontalAdvance(text()) > room) px -= 1;
    // Font pixel sizes are whole numbers, hence the rounding; setting the font only when it
    // differs spares a needless layout pass.
    if (font().pixelSize() != qRound(px)) setFont(appFont(px, m_weight));
    m_fitting = false;
}

// ---- total plate -------------------------------------------------------------------

CheckoutTotalPlate::CheckoutTotalPlate(Container& container, bool compact, QWidget* parent)
    : QWidget(parent), m_checkout(container.readShared(checkoutProvider)), m_compact(compact) {
    // Builds one of two forms. The compact one has the exempt and IVA rows, the full one a single
    // breakdown line, and the fields of the form not built must stay null, since breakdownText and
    // showsExempt tell the forms apart by them.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(compact ? 2 : 4);

    // A widget rather than a bare layout, so the icon, caption and amount are shown or hidden with
    // one call.
    m_discountRow = new QWidget(this);
    auto* discount = new QHBoxLayout(m_discountRow);
    discount->setContentsMargins(0, 0, 0, 0);
    discount->setSpacing(6);
    m_discountIcon = checkoutTotalsIcon(m_discountRow, 18);
    m_discountCaption = checkoutTotalsLabel(m_discountRow, 14, compact ? 600 : 500);
    m_discountCaption->setText(QStringLiteral("Descuentos"));
    m_discountAmount = checkoutTotalsLabel(m_discountRow, 14, compact ? 700 : 600);
    discount->addWidget(m_discountIcon);
    discount->addWidget(m_discountCaption);
    discount->addStretch(1);
    discount->addWidget(m_discountAmount);
    column->addWidget(m_discountRow);

    if (compact) {
        m_exemptRow = new QWidget(this);
        auto* exempt = new QHBoxLayout(m_exemptRow);
        exempt->setContentsMargins(0, 0, 0, 0);
        auto* exemptCaption = checkoutTotalsLabel(m_exemptRow, 13, 400);
        exemptCaption->setText(QStringLiteral("Exento"));
        exemptCaption->setProperty("pvRole", QStringLiteral("muted"));
        m_exemptAmount = checkoutTotalsLabel(m_exemptRow, 13, 500);
        exempt->addWidget(exemptCaption);
        exempt->addStretch(1);
        exempt->addWidget(m_exemptAmount);
        column->addWidget(m_exemptRow);

        auto* iva = new QHBoxLayout;
        m_ivaCaption = checkoutTotalsLabel(this, 13, 400);
        m_ivaCaption->setText(QStringLiteral("Incluye IVA"));
        m_ivaAmount = checkoutTotalsLabel(this, 13, 500);
        iva->addWidget(m_ivaCaption);
        iva->addStretch(1);
        iva->addWidget(m_ivaAmount);
        column->addLayout(iva);
    }

    auto* total = new QHBoxLayout;
    total->setSpacing(12);
    m_totalCaption = checkoutTotalsLabel(this, compact ? 16 : 18, 600);
    m_totalCaption->setText(QStringLiteral("Total"));
    m_total = new CheckoutFitLabel(compact ? 30 : 44, 800, this);
    m_total->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_total->setObjectName(QStringLiteral("checkoutTotal"));
    total->addWidget(m_totalCaption, 0, Qt::AlignVCenter);
    total->addWidget(m_total, 1);
    column->addLayout(total);

    if (!compact) {
        m_breakdown = checkoutTotalsLabel(this, 12, 400);
        m_breakdown->setAlignment(Qt::AlignRight);
        column->addWidget(m_breakdown);
    }

    // Also a widget of its own, because it appears only when payments have been taken and do not
    // match the total.
    m_remainingRow = new QWidget(this);
    auto* remaining = new QHBoxLayout(m_remainingRow);
    remaining->setContentsMargins(0, compact ? 0 : 4, 0, 0);
    m_remainingCaption = checkoutTotalsLabel(m_remainingRow, compact ? 14 : 16, 600);
    m_remainingCaption->setText(QStringLiteral("Restante"));
    m_remaining = checkoutTotalsLabel(m_remainingRow, compact ? 18 : 26, 700);
    m_remaining->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    remaining->addWidget(m_remainingCaption);
    remaining->addStretch(1);
    remaining->addWidget(m_remaining);
    column->addWidget(m_remainingRow);

    // Payments arrive by themselves through this signal; the cart does not and has to be given
    // with setCart. The refresh after it fills the labels before any cart has come.
    connect(m_checkout.get(), &StateHolderBase::changed, this, &CheckoutTotalPlate::refresh);
    refresh();
}

// Keeps a copy, so a later change in the caller's cart shows only after another call.
void CheckoutTotalPlate::setCart(const PosState& cart) {
    m_cart = cart;
    refresh();
}

// The colours sit in style sheets and a pixmap, which do not follow the palette by themselves.
void CheckoutTotalPlate::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) refresh();
}

// Recomputes every text, colour and row visibility from the cart copy and the checkout state. It
// keeps no partial results, so it may be called at any time and in any order with setCart.
void CheckoutTotalPlate::refresh() {
    // The application's palette, never the window's: children may hear of a theme change before
    // their window has taken it, and would keep the old colours.
    const AppTheme& theme = widgetTheme(nullptr);
    const bool muted = m_cart.isEmpty();
    const QColor positive = StatusColors::dot(StatusDotTone::ok, theme.isDark);
    const QColor warning = StatusColors::dot(StatusDotTone::warning, theme.isDark);
    const QColor text = muted ? checkoutTotalsMuted(theme) : theme.scheme.onSurface;
    const QColor secondary = muted ? checkoutTotalsMuted(theme) : theme.scheme.onSurfaceVariant;

    const qint64 discounts = cartDiscountCents(m_cart);
    const qint64 total = m_cart.totalCents();
    const qint64 applied = m_checkout->state().appliedCents();
    // Signed on purpose. With a total of 1000000 cents and 600000 applied, 400000 remain; if a
    // line is then removed and the total falls to 500000, the result is -100000.
    const qint64 remaining = total - applied;
    const SaleTaxBreakdown breakdown = m_cart.shownTaxBreakdown();

    m_discountRow->setVisible(discounts > 0);
    // Only the compact form fades the discount with an empty cart; the full form keeps the
    // positive tone.
    const QColor discountColor = m_compact && muted ? checkoutTotalsMuted(theme) : positive;
    // The icon is a pixmap, so it is drawn again only for a new colour or when the screen's pixel
    // ratio differs from the one it was drawn for.
    if (discountColor != m_discountIconColor || m_discountIcon->devicePixelRatioF() != m_discountIconRatio) {
        m_discountIconColor = discountColor;
        m_discountIconRatio = m_discountIcon->devicePixelRatioF();
        setMaterialIcon(m_discountIcon, QStringLiteral("local_offer"), discountColor, 18);
    }
    checkoutTotalsSheet(m_discountCaption, checkoutTotalsColorCss(discountColor));
    checkoutTotalsSheet(m_discountAmount, checkoutTotalsColorCss(discountColor));
    m_discountAmount->setText(QStringLiteral("-") + formatCLP(discounts));

    // The form decides which labels exist, so each branch touches only its own; crossing them
    // would use a null pointer.
    if (m_compact) {
        m_exemptRow->setVisible(breakdown.exentoCents > 0);
        m_exemptAmount->setText(formatCLP(breakdown.exentoCents));
        checkoutTotalsSheet(m_exemptAmount, checkoutTotalsColorCss(secondary));
        checkoutTotalsSheet(m_ivaCaption, checkoutTotalsColorCss(secondary));
        checkoutTotalsSheet(m_ivaAmount, checkoutTotalsColorCss(secondary));
        m_ivaAmount->setText(formatCLP(breakdown.ivaCents));
    } else {
        m_breakdown->setText(checkoutTaxBreakdownText(breakdown));
        checkoutTotalsSheet(m_breakdown, checkoutTotalsColorCss(secondary));
    }
    checkoutTotalsSheet(m_totalCaption, checkoutTotalsColorCss(text));
    m_total->setColor(text);
    m_total->setText(formatCLP(total));
    // Caption and amount are separate labels; this gives a screen reader both in one phrase.
    m_total->setAccessibleName(QStringLiteral("Total ") + formatCLP(total));

    // A total that fell under the payments taken: what they pay beyond it goes back to the customer.
    m_remainingRow->setVisible(!m_checkout->state().committed.isEmpty() && remaining != 0);
    // The caption carries the sign, so the amount is shown without it: -100000 reads "A devolver"
    // with 100000 cents, and 400000 reads "Restante".
    m_remainingCaption->setText(remaining < 0 ? QStringLiteral("A devolver") : QStringLiteral("Restante"));
    checkoutTotalsSheet(m_remainingCaption, checkoutTotalsColorCss(warning));
    checkoutTotalsSheet(m_remaining, checkoutTotalsColorCss(warning));
    m_remaining->setText(formatCLP(remaining < 0 ? -remaining : remaining));
}

QString CheckoutTotalPlate::totalText() const { return m_total->text(); }
// The full form returns its line as shown. The compact form has no such line and puts one together
// from its rows, leaving out the exempt part while that row is hidden.
QString CheckoutTotalPlate::breakdownText() const {
    if (m_breakdown) return m_breakdown->text();
    QString out;
    if (m_exemptRow->isVisibleTo(this)) out += QStringLiteral("Exento ") + m_exemptAmount->text() + kTotalsMiddleDot;
    return out + QStringLiteral("Incluye IVA ") + m_ivaAmount->text();
}
// isVisibleTo answers whether the row would show along with the plate, so the result is right even
// before the window is on screen; isVisible would be false until then.
bool CheckoutTotalPlate::showsDiscounts() const { return m_discountRow->isVisibleTo(this); }
QString CheckoutTotalPlate::discountsText() const { return m_discountAmount->text(); }
bool CheckoutTotalPlate::showsRemaining() const { return m_remainingRow->isVisibleTo(this); }
QString CheckoutTotalPlate::remainingText() const { return m_remaining->text(); }
QString CheckoutTotalPlate::remainingCaption() const { return m_remainingCaption->text(); }
bool CheckoutTotalPlate::showsExempt() const {
    // The compact form asks its row; the full form has none, so the start of the text that
    // checkoutTaxBreakdownText wrote decides.
    return m_exemptRow ? m_exemptRow->isVisibleTo(this) : m_breakdown->text().startsWith(QStringLiteral("Exento "));
}

// ---- shift prompt and cart footer ----------------------------------------------------

OpenShiftToCharge::OpenShiftToCharge(Container& container, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    m_note = new QLabel(QStringLiteral("La organización exige caja abierta para cobrar"), this);
    m_note->setAlignment(Qt::AlignCenter);
    m_note->setWordWrap(true);
    m_note->setFont(appFont(13, 500));
    m_open = new QPushButton(QStringLiteral("Abrir caja para cobrar"), this);
    m_open->setObjectName(QStringLiteral("openShiftToCharge"));
    m_open->setMinimumHeight(60);
    // Inside a dialog a button is auto-default unless told otherwise, and Enter could press it.
    m_open->setAutoDefault(false);
    // The click handler keeps this plain pointer, so the container must outlive the widget. The
    // router is read at each click, not once here.
    Container* c = &container;
    connect(m_open, &QPushButton::clicked, this, [c] { c->read(routerProvider).push(QStringLiteral("/cash/open")); });
    column->addWidget(m_note);
    column->addWidget(m_open);
    restyle();
}

void OpenShiftToCharge::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) restyle();
}

// Run by the constructor and after each palette change, since the note's sheet and the icon hold
// fixed colours.
void OpenShiftToCharge::restyle() {
    const AppTheme& theme = widgetTheme(nullptr);
    checkoutTotalsSheet(m_note, checkoutTotalsColorCss(StatusColors::dot(StatusDotTone::warning, theme.isDark)));
    m_open->setIcon(materialIcon(QStringLiteral("lock"), theme.scheme.onPrimary, 20));
}

// Puts the charge button and the shift prompt in the same column; refresh() shows exactly one of
// them. Either callback may be empty, and its button then does nothing.
CheckoutSummary::CheckoutSummary(Container& container, std::function<void()> onCharge, std::function<void()> onHelp,
                                 QWidget* parent)
    : QWidget(parent),
      m_blocks(container.readShared(cashBlocksChargeProvider)),
      m_onCharge(std::move(onCharge)),
      m_onHelp(std::move(onHelp)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    m_plate = new CheckoutTotalPlate(container, true, this);
    column->addWidget(m_plate);

    m_charge = new QPushButton(QStringLiteral("Cobrar"), this);
    m_charge->setObjectName(QStringLiteral("checkoutSummaryCharge"));
    m_charge->setMinimumHeight(60);
    m_charge->setAutoDefault(false);
    m_charge->setFont(appFont(17, 700));
    // A layout inside the button places the key cap at its right end, while the button draws
    // "Cobrar" itself.
    auto* chargeRow = new QHBoxLayout(m_charge);
    chargeRow->setContentsMargins(16, 0, 16, 0);
    m_enterCap = new PosKeyCap(QStringLiteral("Enter"), widgetTheme(nullptr).scheme.onPrimary, m_charge);
    chargeRow->addStretch(1);
    chargeRow->addWidget(m_enterCap);
    connect(m_charge, &QPushButton::clicked, this, [this] {
        if (m_onCharge) m_onCharge();
    });
    column->addWidget(m_charge);

    m_openShift = new OpenShiftToCharge(container, this);
    column->addWidget(m_openShift);

    m_help = new QPushButton(this);
    m_help->setProperty("variant", QStringLiteral("text"));
    m_help->setAutoDefault(false);
    // Asking for help must not take the keyboard focus from the field in use.
    m_help->setFocusPolicy(Qt::NoFocus);
    m_help->setAccessibleName(QStringLiteral("Ayuda"));
    auto* helpRow = new QHBoxLayout(m_help);
    helpRow->setContentsMargins(8, 0, 8, 0);
    helpRow->setSpacing(6);
    m_helpCap = new PosKeyCap(QStringLiteral("F1"), widgetTheme(nullptr).scheme.onSurfaceVariant, m_help);
    auto* helpText = new QLabel(QStringLiteral("Ayuda"), m_help);
    helpText->setProperty("pvRole", QStringLiteral("muted"));
    helpText->setFont(appFont(12));
    // Lets mouse events pass to the button beneath, so the word is part of the clickable area.
    helpText->setAttribute(Qt::WA_TransparentForMouseEvents);
    helpRow->addWidget(m_helpCap);
    helpRow->addWidget(helpText);
    // The button has no text of its own: its layout sets its minimum, again whenever a theme or
    // font change resizes the label, so "Ayuda" is never cut.
    helpRow->setSizeConstraint(QLayout::SetMinimumSize);
    connect(m_help, &QPushButton::clicked, this, [this] {
        if (m_onHelp) m_onHelp();
    });
    column->addWidget(m_help, 0, Qt::AlignHCenter);

    // Opening or closing the shift can change whether charging is blocked while the cart stays the
    // same, so this has its own signal.
    connect(m_blocks.get(), &StateHolderBase::changed, this, &CheckoutSummary::refresh);
    refresh();
}

// The plate holds its own copy of the cart and must be told too; refresh() here covers only the
// buttons.
void CheckoutSummary::setCart(const PosState& cart) {
    m_cart = cart;
    m_plate->setCart(cart);
    refresh();
}

// The key caps were given a fixed colour when built and need the new one. The plate and the shift
// prompt handle their own palette change.
void CheckoutSummary::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::PaletteChange) return;
    m_enterCap->setColor(widgetTheme(nullptr).scheme.onPrimary);
    m_helpCap->setColor(widgetTheme(nullptr).scheme.onSurfaceVariant);
}

void CheckoutSummary::refresh() {
    const bool blocked = m_blocks->state();
    m_charge->setVisible(!blocked);
    m_openShift->setVisible(blocked);
    // Worked out even while the button is hidden, so it is already right when the block lifts. An
    // empty cart or one being submitted cannot be charged.
    m_charge->setEnabled(!m_cart.isEmpty() && !m_cart.isSubmitting);
}

// ---- sale-completed sheet ------------------------------------------------------------

QStringList saleCompletedNotes(const SubmitResult& result, bool printNotes) {
    // Printing notes depend on printNotes, the tax document note does not. With printNotes false,
    // no printer, and a document expected but not issued, the list holds just the pending-document
    // note. When nothing needs saying it is empty and the sheet shows no box.
    QStringList notes;
    if (printNotes) {
        if (result.printOutcome == PrintOutcome::noPrinter) {
            notes << QStringLiteral("No se imprimió: el terminal no tiene impresora configurada.");
        } else if (result.printOutcome == PrintOutcome::failed) {
            notes << printFailedMessage(result.printFailure.value_or(QString()));
        }
    }
    if (result.dteExpected && !result.dteIssued) notes << QStringLiteral("El documento tributario quedó pendiente de emisión.");
    return notes;
}

// The notes are worked out before the body runs, because their presence decides whether the
// warning box is built at all.
SaleCompletedSheet::SaleCompletedSheet(QWidget* parent, const SubmitResult& result, bool printNotes)
    : ScrimDialog(parent, Placement::Bottom, 560, false), m_notes(saleCompletedNotes(result, printNotes)) {
    setObjectName(QStringLiteral("saleCompletedSheet"));
    auto* column = new QVBoxLayout(panel());
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);

    auto* head = new QHBoxLayout;
    head->setSpacing(10);
    m_check = checkoutTotalsIcon(panel(), 28);
    auto* title = checkoutTotalsLabel(panel(), 20, 700);
    title->setText(QStringLiteral("Venta cobrada"));
    head->addStretch(1);
    head->addWidget(m_check);
    head->addWidget(title);
    head->addStretch(1);
    column->addLayout(head);

    auto* caption = checkoutTotalsLabel(panel(), 12, 600);
    caption->setText(QStringLiteral("VUELTO A ENTREGAR"));
    caption->setProperty("pvRole", QStringLiteral("muted"));
    caption->setAlignment(Qt::AlignCenter);
    column->addWidget(caption);
    m_change = checkoutTotalsLabel(panel(), 56, 800);
    // Shown even when it is zero, so the cashier reads that no change is due.
    m_change->setText(formatCLP(result.changeCents));
    m_change->setAlignment(Qt::AlignCenter);
    m_change->setObjectName(QStringLiteral("saleCompletedChange"));
    column->addWidget(m_change);

    // Without notes the box and its icon are not created, and restyle() relies on the box pointer
    // being null then.
    if (!m_notes.isEmpty()) {
        m_notesBox = new QFrame(panel());
        m_notesBox->setObjectName(QStringLiteral("saleCompletedNotes"));
        auto* row = new QHBoxLayout(m_notesBox);
        row->setContentsMargins(12, 10, 12, 10);
        row->setSpacing(10);
        m_notesIcon = checkoutTotalsIcon(m_notesBox, 22);
        auto* text = checkoutTotalsLabel(m_notesBox, 13, 500);
        text->setWordWrap(true);
        text->setText(m_notes.join(QLatin1Char('\n')));
        row->addWidget(m_notesIcon, 0, Qt::AlignTop);
        row->addWidget(text, 1);
        column->addWidget(m_notesBox);
    }

    m_done = new QPushButton(QStringLiteral("Listo (Enter)"), panel());
    m_done->setObjectName(QStringLiteral("saleCompletedDone"));
    m_done->setMinimumHeight(52);
    m_done->setAutoDefault(false);
    connect(m_done, &QPushButton::clicked, this, &QDialog::accept);
    column->addWidget(m_done);
    restyle();
}

void SaleCompletedSheet::changeEvent(QEvent* event) {
    ScrimDialog::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) restyle();
}

void SaleCompletedSheet::restyle() {
    const AppTheme& theme = widgetTheme(nullptr);
    const QColor warning = StatusColors::dot(StatusDotTone::warning, theme.isDark);
    setMaterialIcon(m_check, QStringLiteral("check_circle"), StatusColors::dot(StatusDotTone::ok, theme.isDark), 28);
    // The check mark is needed in every case; the rest belongs to the warning box, which may not
    // exist.
    if (!m_notesBox) return;
    QColor fill = warning;
    fill.setAlphaF(0.12f);
    // The frame rule names its object because QLabel derives from QFrame: a bare QFrame rule would
    // draw the border around the icon and the text as well.
    checkoutTotalsSheet(m_notesBox,
                        QStringLiteral("QFrame#saleCompletedNotes { background: %1; border: 1px solid %2; border-radius: 10px; }"
                                       " QLabel { background: transparent; color: %3; }")
                            .arg(cssColor(fill), cssColor(warning), cssColor(theme.scheme.onSurface)));
    setMaterialIcon(m_notesIcon, QStringLiteral("warning"), warning, 22);
}

QString SaleCompletedSheet::changeText() const { return m_change->text(); }

// Escape accepts just like Enter: the sale is already recorded, so closing the sheet has no cancel
// meaning. Other keys go to the base dialog.
void SaleCompletedSheet::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Escape:
            event->accept();
            accept();
            return;
        default:
            ScrimDialog::keyPressEvent(event);
    }
}

void SaleCompletedSheet::showEvent(QShowEvent* event) {
    ScrimDialog::showEvent(event);
    // The window is activated first, since a focused button receives keys only in the active
    // window.
    activateWindow();
    m_done->setFocus();
}

// The result is taken by value because the coroutine lives on after the caller's own object may be
// gone. The sheet is held in a QPointer since its parent can be destroyed during the wait and take
// the sheet with it; the check then avoids touching a deleted object.
QCoro::Task<void> showSaleCompletedSheet(QWidget* parent, SubmitResult result, bool printNotes) {
    QPointer<QDialog> sheet = new SaleCompletedSheet(parent, result, printNotes);
    co_await showUntilClosed(sheet);
    // Deferred deletion lets events still being handled for the sheet finish first.
    if (sheet) sheet->deleteLater();
}

}  // namespace palvenor
