/*
 * Builds the controls of the checkout: document selector, payment kind chips, the dialog for other
 * kinds, quick cash amounts, the change box and the tiles of committed payments, after the plain
 * rules they rely on. The controls report clicks by signal and do not apply the choice themselves;
 * what they show changes when their setters are called. Colors are set in the restyle methods,
 * which run again when a palette change announces a new theme. Chips that get replaced are hidden
 * and deleted later, since their own click may have led to the change.
 */
#include "features/pos/presentation/checkout/checkout_controls.h"

#include "core/theme/material_icons.h"
#include "core/theme/status_colors.h"
#include "core/utils/price_formatter.h"
#include "core/widgets/shared/bottom_sheet.h"
#include "core/widgets/shared/confirm_dialog.h"
#include "core/widgets/shared/popup_placement.h"
#include "core/widgets/shared/widget_theme.h"
#include "features/pos/presentation/pos_shortcuts.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

namespace palvenor {

namespace {

// Kept in ascending order, which quickCashBills preserves for the chips.
const qint64 kQuickCashBillPesos[] = {1000, 2000, 5000, 10000, 20000};

// The fixed size holds the place until restyle draws the glyph, and mouse events pass through so a
// press on the icon reaches the control around it.
QLabel* checkoutControlsIcon(QWidget* parent, int px) {
    auto* icon = new QLabel(parent);
    icon->setFixedSize(px, px);
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    return icon;
}

// A new theme reaches a widget as a palette change. Style sheets set below are compared first:
// setting one raises its own change events.
bool checkoutControlsRestyleEvent(const QEvent* event) { return event->type() == QEvent::PaletteChange; }

void checkoutControlsSheet(QWidget* widget, const QString& css) {
    // Without the comparison, restyle could set a sheet, receive the resulting palette change and
    // run again without end; on the second pass the text is equal and it stops.
    if (widget->styleSheet() != css) widget->setStyleSheet(css);
}

// Lays its items out left to right and wraps onto new lines when the width runs out.
class CheckoutWrapLayout : public QLayout {
public:
    explicit CheckoutWrapLayout(QWidget* parent, int spacing) : QLayout(parent), m_gap(spacing) {
        setContentsMargins(0, 0, 0, 0);
    }
    // A QLayout subclass has to delete the items it still holds. The widgets behind them belong to
    // their parent and are not deleted here.
    ~CheckoutWrapLayout() override {
        while (QLayoutItem* item = takeAt(0)) delete item;
    }
    void addItem(QLayoutItem* item) override { m_items.append(item); }
    int count() const override { return static_cast<int>(m_items.size()); }
    // value() gives null past the end, which is how Qt's loops over a layout know they are done.
    QLayoutItem* itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem* takeAt(int index) override {
        return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
    }
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    // Runs the same pass as setGeometry without moving anything, so the height asked for and the
    // height used agree.
    int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
    void setGeometry(const QRect& rect) override {
        QLayout::setGeometry(rect);
        arrange(rect, true);
    }
    // The hint is the largest single item, so the row may shrink until each line holds one chip;
    // the real height comes from heightForWidth.
    QSize sizeHint() const override { return minimumSize(); }
    QSize minimumSize() const override {
        QSize size;
        for (QLayoutItem* item : m_items) size = size.expandedTo(item->minimumSize());
        return size;
    }

private:
    int arrange(const QRect& rect, bool place) const {
        int x = rect.x();
        int y = rect.y();
        int lineHeight = 0;
        for (QLayoutItem* item : m_items) {
            const QSize hint = item->sizeHint();
            // QRect::right() is x + width - 1, hence the + 1. In a width of 200 with a gap of 8,
            // chips 80 wide go to 0 and 88; the third would end at 176 + 80 = 256 and wraps. An
            // item wider than the whole line stays put when it is first on it, so no empty line is
            // left above it.
            if (x > rect.x() && x + hint.width() > rect.right() + 1) {
                x = rect.x();
                y += lineHeight + m_gap;
                lineHeight = 0;
            }
            if (place) item->setGeometry(QRect(QPoint(x, y), hint));
            x += hint.width() + m_gap;
            lineHeight = qMax(lineHeight, hint.height());
        }
        // Measures to the bottom of the last line without a trailing gap; with no items the result
        // is 0.
        return y + lineHeight - rect.y();
    }

    QList<QLayoutItem*> m_items;
    int m_gap;
};

}  // namespace

// ---- pure rules ------------------------------------------------------------------

CheckoutDocOption CheckoutDocOption::of(SaleDocType docType, FacturaTipo tipo) {
    // The tipo is dropped for both boletas, so two boleta options made with different tipos hold
    // the same values and nextDocOption can find the current one in the list.
    return {docType, docType == SaleDocType::factura ? std::optional<FacturaTipo>(tipo) : std::nullopt};
}

QString CheckoutDocOption::label() const {
    return tipoFactura ? facturaTipoLabel(*tipoFactura) : saleDocTypeLabel(docType);
}

QString CheckoutDocOption::icon() const {
    // An empty optional is never equal to a value, so the boletas fall through to the icon of
    // their document type.
    if (tipoFactura == FacturaTipo::exenta) return QStringLiteral("article");
    return saleDocTypeIcon(docType);
}

// The order here is both the order of the selector's menu and the order in which nextDocOption
// steps.
const QList<CheckoutDocOption>& checkoutDocOptions() {
    static const QList<CheckoutDocOption> options{
        CheckoutDocOption::of(SaleDocType::boletaAfecta, FacturaTipo::afecta),
        CheckoutDocOption::of(SaleDocType::boletaManual, FacturaTipo::afecta),
        CheckoutDocOption::of(SaleDocType::factura, FacturaTipo::afecta),
        CheckoutDocOption::of(SaleDocType::factura, FacturaTipo::exenta),
    };
    return options;
}

CheckoutDocOption nextDocOption(const CheckoutDocOption& current) {
    const QList<CheckoutDocOption>& options = checkoutDocOptions();
    const int at = static_cast<int>(options.indexOf(current));
    // The step wraps: from index 3 of the 4 options, (3 + 1) % 4 leads back to 0. An option not in
    // the list restarts at the first.
    return at < 0 ? options.first() : options.at((at + 1) % options.size());
}

// A width of 300 already gives two columns and 299 gives one; the result is never 0, which
// CheckoutKindGrid uses to mean not laid out yet.
int checkoutKindGridColumns(int width) { return width >= 300 ? 2 : 1; }

// Collects the kinds that have no key of their own, in the order given, for the dialog that
// askOtherKind opens.
QList<PaymentKindEntity> otherKindCandidates(const QList<PaymentKindEntity>& kinds) {
    const std::optional<PaymentKindEntity> cash = exactCashKind(kinds);
    QList<PaymentKindEntity> out;
    for (const PaymentKindEntity& kind : kinds) {
        // The exact cash kind is left out by code, because the key lookup below is asked with
        // false and so treats every kind as not being exact cash.
        if (cash && kind.code == cash->code) continue;
        if (paymentKeyLabel(kind.code, false)) continue;
        out.append(kind);
    }
    return out;
}

qint64 exactCashPesos(qint64 remainingCents) {
    if (remainingCents <= 0) return 0;
    // Rounds up so that the cash covers the debt: 100050 cents become 1001 pesos. Testing the
    // remainder avoids adding to the amount first, which could overflow near the top of the range.
    return remainingCents / 100 + (remainingCents % 100 != 0 ? 1 : 0);
}

QList<qint64> quickCashBills(qint64 remainingCents) {
    const qint64 exact = exactCashPesos(remainingCents);
    QList<qint64> out;
    for (qint64 bill : kQuickCashBillPesos) {
        // Offers the bills that cover the debt alone: for 7500 pesos, 10000 and 20000. Above 20000
        // the list is empty, and with nothing due all of them are offered.
        if (bill >= exact) out.append(bill);
    }
    return out;
}

QString committedPaymentDetail(const CommittedPayment& line) {
    // A reference takes precedence over change, so a line that has both shows the reference only.
    // An empty result makes CommittedPaymentTile hide its detail label.
    if (line.reference && !line.reference->isEmpty()) return QStringLiteral("Ref. ") + *line.reference;
    if (line.changeCents >= 1) return QStringLiteral("Vuelto ") + formatCLP(line.changeCents);
    return {};
}

// ---- document selector -------------------------------------------------------------

CheckoutDocSelector::CheckoutDocSelector(QWidget* parent) : QFrame(parent) {
    // The style rule in restyle selects by this name. A rule for plain QFrame would also draw the
    // border around the labels inside, as QLabel is a QFrame.
    setObjectName(QStringLiteral("checkoutDocSelector"));
    // A click on the selector leaves the keyboard focus where it was.
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(12, 6, 10, 6);
    outer->setSpacing(0);
    m_caption = new QLabel(QStringLiteral("Documento"), this);
    m_caption->setProperty("pvRole", QStringLiteral("muted"));
    m_caption->setFont(appFont(11, 500));
    outer->addWidget(m_caption);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    m_icon = checkoutControlsIcon(this, 20);
    m_text = new QLabel(this);
    m_text->setFont(appFont(15, 500));
    m_keyCap = new PosKeyCap(QStringLiteral("F8"), widgetTheme(nullptr).scheme.onSurfaceVariant, this);
    m_expand = checkoutControlsIcon(this, 20);
    row->addWidget(m_icon);
    row->addWidget(m_text, 1);
    row->addWidget(m_keyCap);
    row->addWidget(m_expand);
    outer->addLayout(row);

    m_menu = new QMenu(this);
    for (const CheckoutDocOption& option : checkoutDocOptions()) {
        QAction* action = m_menu->addAction(option.label());
        // Picking an entry only emits; the text and icon stay on the old document until setCurrent
        // is called. The option is captured by value.
        connect(action, &QAction::triggered, this, [this, option] { Q_EMIT picked(option); });
    }
    setCurrent(m_current);
    restyle();
}

// Emits nothing, so it can be called in answer to picked without starting a loop.
void CheckoutDocSelector::setCurrent(const CheckoutDocOption& option) {
    m_current = option;
    m_text->setText(option.label());
    restyle();
}

QString CheckoutDocSelector::currentText() const { return m_text->text(); }

void CheckoutDocSelector::openMenu() {
    // Qt withholds mouse presses from a disabled widget, but openMenu can also be called directly,
    // so the state is checked here too.
    if (!isEnabled()) return;
    m_menu->setMinimumWidth(width());
    popupMenuInsideWindow(m_menu, this);
}

void CheckoutDocSelector::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        openMenu();
        event->accept();
        return;
    }
    QFrame::mousePressEvent(event);
}

void CheckoutDocSelector::changeEvent(QEvent* event) {
    QFrame::changeEvent(event);
    // The enabled state matters here because restyle dims the text and icons of a disabled
    // selector.
    if (checkoutControlsRestyleEvent(event) || event->type() == QEvent::EnabledChange) restyle();
}

void CheckoutDocSelector::restyle() {
    const AppTheme& theme = widgetTheme(nullptr);
    QColor fg = theme.scheme.onSurface;
    if (!isEnabled()) fg.setAlphaF(0.45f);
    setMaterialIcon(m_icon, iconLigature(m_current.icon()), isEnabled() ? theme.scheme.primary : fg, 20);
    setMaterialIcon(m_expand, QStringLiteral("expand_more"), fg, 20);
    m_keyCap->setColor(theme.scheme.onSurfaceVariant);
    checkoutControlsSheet(m_text, QStringLiteral("color: %1;").arg(cssColor(fg)));
    checkoutControlsSheet(this, QStringLiteral("QFrame#checkoutDocSelector { border: 1px solid %1; border-radius: %2px; background: %3; }")
                      .arg(cssColor(theme.input.border))
                      .arg(theme.input.radius)
                      .arg(cssColor(theme.input.fill)));
}

// ---- kind chips and grid -----------------------------------------------------------

CheckoutKindChip::CheckoutKindChip(const PaymentKindEntity& kind, std::optional<QString> keyLabel, QWidget* parent)
    : QFrame(parent), m_kind(kind), m_keyLabel(std::move(keyLabel)) {
    setObjectName(QStringLiteral("checkoutKindChip"));
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(56);
    // The full label is kept for assistive tools, since the visible text may be cut short.
    setAccessibleName(kind.label);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, 10, 0);
    row->setSpacing(10);
    m_icon = checkoutControlsIcon(this, 22);
    m_label = new QLabel(this);
    // Ignored width stops a long label from widening the chip; restyle cuts the text to whatever
    // width the row leaves.
    m_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_label->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(m_icon);
    row->addWidget(m_label, 1);
    if (m_keyLabel) {
        m_keyCap = new PosKeyCap(*m_keyLabel, widgetTheme(nullptr).scheme.onSurfaceVariant, this);
        row->addWidget(m_keyCap);
    }
    restyle();
}

void CheckoutKindChip::setSelected(bool selected) {
    if (m_selected == selected) return;
    m_selected = selected;
    restyle();
}

// Changes the look and the cursor only. The chip stays enabled for Qt and goes on emitting tapped,
// and CheckoutKindGrid discards the tap.
void CheckoutKindChip::setDisabledLook(bool disabled) {
    if (m_disabled == disabled) return;
    m_disabled = disabled;
    setCursor(disabled ? Qt::ArrowCursor : Qt::PointingHandCursor);
    restyle();
}

void CheckoutKindChip::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        Q_EMIT tapped();
        event->accept();
        return;
    }
    QFrame::mousePressEvent(event);
}

void CheckoutKindChip::changeEvent(QEvent* event) {
    QFrame::changeEvent(event);
    if (checkoutControlsRestyleEvent(event)) restyle();
}

void CheckoutKindChip::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    // The room for the label follows the chip's width, so the text has to be cut anew from the
    // full label.
    restyle();
}

void CheckoutKindChip::restyle() {
    const AppTheme& theme = widgetTheme(nullptr);
    const ColorScheme& s = theme.scheme;
    QColor fg = m_selected ? s.onPrimaryContainer : s.onSurface;
    QColor border = m_selected ? s.primary : s.outlineVariant;
    QColor fill = m_selected ? s.primaryContainer : s.surface;
    if (m_disabled) {
        fg.setAlphaF(0.4f);
        border.setAlphaF(0.4f);
        fill.setAlphaF(0.5f);
    }
    checkoutControlsSheet(this, QStringLiteral("QFrame#checkoutKindChip { border: %1px solid %2; border-radius: 10px; background: %3; }")
                      .arg(m_selected ? 2 : 1)
                      .arg(cssColor(border), cssColor(fill)));
    setMaterialIcon(m_icon, iconLigature(paymentKindIcon(m_kind).name), m_selected ? s.primary : fg, 22);
    // Set before the text is measured below: the selected chip uses weight 600, which is usually
    // wider than 400 and may need an earlier cut.
    m_label->setFont(appFont(14, m_selected ? 600 : 400));
    checkoutControlsSheet(m_label, QStringLiteral("color: %1; background: transparent;").arg(cssColor(fg)));
    const int room = qMax(0, m_label->width());
    // Starts from m_kind.label and not from the text on show, so a chip that grows wider gets its
    // full label back. With no width yet the label is left whole.
    m_label->setText(room > 0 ? m_label->fontMetrics().elidedText(m_kind.label, Qt::ElideRight, room) : m_kind.label);
    if (m_keyCap) m_keyCap->setColor(m_disabled ? fg : s.onSurfaceVariant);
}

CheckoutKindGrid::CheckoutKindGrid(QWidget* parent) : QWidget(parent) {
    m_grid = new QGridLayout(this);
    m_grid->setContentsMargins(0, 0, 0, 0);
    m_grid->setSpacing(8);
}

void CheckoutKindGrid::setKinds(const QList<PaymentKindEntity>& kinds, const QString& exactCashCode) {
    // Compares position by position, so the same kinds in another order count as a change.
    auto sameCodes = [](const QList<PaymentKindEntity>& a, const QList<PaymentKindEntity>& b) {
        if (a.size() != b.size()) return false;
        for (int i = 0; i < a.size(); ++i) {
            if (a[i].code != b[i].code || a[i].label != b[i].label) return false;
        }
        return true;
    };
    // Unchanged input keeps the existing chips. The exact cash code is compared as well because it
    // decides the key label a chip is built with, and the last test makes sure chips exist when
    // there are kinds.
    if (sameCodes(kinds, m_kinds) && exactCashCode == m_exactCode && !m_chips.isEmpty() == !kinds.isEmpty()) return;
    m_kinds = kinds;
    m_exactCode = exactCashCode;
    // Later, not now: a tap on one of them may be what changed the kinds.
    for (CheckoutKindChip* chip : std::as_const(m_chips)) {
        chip->hide();
        chip->deleteLater();
    }
    m_chips.clear();
    for (const PaymentKindEntity& kind : kinds) {
        auto* chip = new CheckoutKindChip(kind, paymentKeyLabel(kind.code, kind.code == exactCashCode), this);
        connect(chip, &CheckoutKindChip::tapped, this, [this, chip] {
            // This is where a disabled grid stops taps. Otherwise a tap on the selected chip asks
            // to clear the choice and a tap on another asks for that kind; the marks move only
            // when setSelected is called.
            if (m_disabled) return;
            if (chip->isSelected()) {
                Q_EMIT clearRequested();
            } else {
                Q_EMIT selectRequested(chip->kind());
            }
        });
        // The selected code outlives the chips, so after a rebuild the chip of the same kind comes
        // up marked again.
        chip->setSelected(m_selectedCode == kind.code);
        chip->setDisabledLook(m_disabled);
        m_chips.append(chip);
    }
    // Forces relayout to act: the grid may still hold as many old chips as there are new ones, and
    // then column and count checks alone would see no difference.
    m_columns = 0;
    relayout();
}

void CheckoutKindGrid::setSelected(const std::optional<PaymentKindEntity>& kind) {
    m_selectedCode = kind ? std::optional<QString>(kind->code) : std::nullopt;
    // Matches by code, so a kind whose other data changed still finds its chip; without a kind
    // every chip is unmarked.
    for (CheckoutKindChip* chip : m_chips) chip->setSelected(m_selectedCode == chip->kind().code);
}

// Hides QWidget::setDisabled, which is not virtual: a call through a QWidget pointer would reach
// Qt's version and leave m_disabled as it was.
void CheckoutKindGrid::setDisabled(bool disabled) {
    m_disabled = disabled;
    for (CheckoutKindChip* chip : m_chips) chip->setDisabledLook(disabled);
}

void CheckoutKindGrid::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

void CheckoutKindGrid::relayout() {
    const int columns = checkoutKindGridColumns(width());
    // Resizes come often and rarely change the column count, so the grid is rebuilt only when the
    // columns or the number of chips differ.
    if (columns == m_columns && m_grid->count() == m_chips.size()) return;
    m_columns = columns;
    while (m_grid->count() > 0) delete m_grid->takeAt(0);
    // The loop above deleted layout items, not chips, so the chips can be placed again. With two
    // columns the chip at index 3 goes to row 3 / 2 = 1, column 3 % 2 = 1.
    for (int i = 0; i < m_chips.size(); ++i) m_grid->addWidget(m_chips[i], i / columns, i % columns);
    // QGridLayout remembers stretch for columns that hold nothing, so going from two columns to
    // one must reset the second or it would keep half the width.
    for (int c = 0; c < 2; ++c) m_grid->setColumnStretch(c, c < columns ? 1 : 0);
}

// ---- other kinds -------------------------------------------------------------------

class OtherKindsDialog : public CappedDialog {
public:
    OtherKindsDialog(QWidget* parent, const QList<PaymentKindEntity>& candidates) : CappedDialog(parent, 420) {
        const AppTheme& theme = widgetTheme(parent);
        auto* title = new QLabel(QStringLiteral("Otros medios de pago"), panel());
        title->setFont(appFont(18, 600));
        content()->addWidget(title);
        content()->addSpacing(8);
        // Each entry is chosen with one digit key, 1 to 9, so no more than nine are listed.
        const int shown = static_cast<int>(qMin<qsizetype>(candidates.size(), 9));
        for (int i = 0; i < shown; ++i) {
            const PaymentKindEntity kind = candidates.at(i);
            auto* entry = new QPushButton(panel());
            entry->setProperty("variant", QStringLiteral("text"));
            // Inside a QDialog a push button is auto-default unless told otherwise, and would
            // become the button that Enter presses.
            entry->setAutoDefault(false);
            entry->setObjectName(QStringLiteral("otherKind%1").arg(i + 1));
            entry->setAccessibleName(kind.label);
            entry->setMinimumHeight(44);
            auto* row = new QHBoxLayout(entry);
            row->setContentsMargins(12, 0, 12, 0);
            row->setSpacing(12);
            auto* icon = checkoutControlsIcon(entry, 22);
            setMaterialIcon(icon, iconLigature(paymentKindIcon(kind).name), theme.scheme.primary, 22);
            auto* label = new QLabel(kind.label, entry);
            label->setAttribute(Qt::WA_TransparentForMouseEvents);
            row->addWidget(icon);
            row->addWidget(label, 1);
            row->addWidget(new PosKeyCap(QString::number(i + 1), theme.scheme.onSurfaceVariant, entry));
            connect(entry, &QPushButton::clicked, this, [this, kind] { choose(kind); });
            content()->addWidget(entry);
            m_entries.append({entry, kind});
        }
        content()->addSpacing(8);
        auto* cancel = new QPushButton(QStringLiteral("Cancelar (Esc)"), panel());
        cancel->setProperty("variant", QStringLiteral("text"));
        cancel->setAutoDefault(false);
        connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
        auto* buttons = new QHBoxLayout;
        buttons->addStretch(1);
        buttons->addWidget(cancel);
        content()->addLayout(buttons);
        if (!m_entries.isEmpty()) m_entries.first().first->setFocus();
    }

    std::optional<PaymentKindEntity> chosen() const { return m_chosen; }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        // The digit keys have consecutive codes, so the difference is the digit itself. A digit
        // with no entry, such as 7 in a list of 3, is swallowed; other keys, Esc among them, go on
        // to the base dialog.
        const int digit = event->key() - Qt::Key_0;
        if (digit >= 1 && digit <= 9) {
            if (digit <= m_entries.size()) choose(m_entries.at(digit - 1).second);
            event->accept();
            return;
        }
        CappedDialog::keyPressEvent(event);
    }
    void showEvent(QShowEvent* event) override {
        CappedDialog::showEvent(event);
        if (!m_entries.isEmpty()) m_entries.first().first->setFocus();
    }

private:
    void choose(const PaymentKindEntity& kind) {
        // Stored before accept(), which closes the dialog and lets askOtherKind go on to read it.
        m_chosen = kind;
        accept();
    }

    QList<std::pair<QPushButton*, PaymentKindEntity>> m_entries;
    std::optional<PaymentKindEntity> m_chosen;
};

// The candidates are taken by value because the coroutine may still be suspended after the
// caller's own list is gone.
QCoro::Task<std::optional<PaymentKindEntity>> askOtherKind(QWidget* parent, QList<PaymentKindEntity> candidates) {
    // A QPointer, as the parent may be destroyed while the dialog is open and take it along; the
    // pointer is then null and the answer is none.
    QPointer<QDialog> dialog = new OtherKindsDialog(parent, candidates);
    dialog->setObjectName(QStringLiteral("otherKindsDialog"));
    auto showing = showUntilClosed(dialog);
    co_await showing;
    std::optional<PaymentKindEntity> chosen;
    if (dialog) {
        // A cancelled dialog gives none as well. The cast holds because the object was created as
        // an OtherKindsDialog above.
        if (dialog->result() == QDialog::Accepted) chosen = static_cast<OtherKindsDialog*>(dialog.data())->chosen();
        dialog->deleteLater();
    }
    co_return chosen;
}

// ---- applied row, denominations, change box, committed lines ------------------------

CheckoutAppliedRow::CheckoutAppliedRow(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 4, 0, 4);
    row->setSpacing(8);
    m_icon = checkoutControlsIcon(this, 20);
    m_text = new QLabel(this);
    m_text->setTextFormat(Qt::RichText);
    m_text->setFont(appFont(14));
    m_partial = new QPushButton(QStringLiteral("Monto parcial"), this);
    m_partial->setProperty("variant", QStringLiteral("text"));
    m_partial->setAutoDefault(false);
    m_partial->setFocusPolicy(Qt::NoFocus);
    connect(m_partial, &QPushButton::clicked, this, &CheckoutAppliedRow::partialRequested);
    row->addWidget(m_icon);
    row->addWidget(m_text, 1);
    row->addWidget(m_partial);
    restyle();
}

void CheckoutAppliedRow::setData(qint64 amountCents, bool partialOffered) {
    // The label is rich text for the bold amount, so the amount is escaped before it goes in.
    m_text->setText(QStringLiteral("Se aplicará <b>%1</b>").arg(formatCLP(amountCents).toHtmlEscaped()));
    m_partial->setVisible(partialOffered);
}

QString CheckoutAppliedRow::text() const {
    QString plain = m_text->text();
    // Takes out the bold tags that setData writes, leaving the sentence as it reads on screen.
    plain.remove(QStringLiteral("<b>")).remove(QStringLiteral("</b>"));
    return plain;
}

void CheckoutAppliedRow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (checkoutControlsRestyleEvent(event)) restyle();
}

void CheckoutAppliedRow::restyle() {
    setMaterialIcon(m_icon, QStringLiteral("check_circle"), StatusColors::dot(StatusDotTone::ok, widgetTheme(nullptr).isDark), 20);
}

// Given this widget as parent, the layout installs itself and is owned by it; setData reaches it
// through layout().
CheckoutDenominations::CheckoutDenominations(QWidget* parent) : QWidget(parent) { new CheckoutWrapLayout(this, 8); }

void CheckoutDenominations::setData(qint64 remainingCents, qint64 fieldPesos) {
    const qint64 exact = exactCashPesos(remainingCents);
    // Chips are rebuilt only when the amount due changes. A change of the typed amount alone just
    // moves the marks at the end.
    if (remainingCents != m_remainingCents) {
        m_remainingCents = remainingCents;
        // Later, not now: the chip being clicked may be what changed the amount.
        for (QPushButton* chip : std::as_const(m_chips)) {
            // Taken out of the layout at once, since a hidden chip waiting for deletion would
            // still add its gap to the line.
            layout()->removeWidget(chip);
            chip->hide();
            chip->deleteLater();
        }
        m_chips.clear();
        auto add = [this](const QString& label, qint64 pesos) {
            auto* chip = new QPushButton(label, this);
            chip->setProperty("variant", QStringLiteral("chip"));
            // The value rides on the chip so the marking loop below can compare it with the field
            // without reading the label.
            chip->setProperty("pesos", pesos);
            chip->setCheckable(true);
            chip->setAutoDefault(false);
            chip->setFocusPolicy(Qt::NoFocus);
            connect(chip, &QPushButton::clicked, this, [this, chip, pesos] {
                chip->setChecked(!chip->isChecked());  // the field decides what is marked
                Q_EMIT picked(pesos);
            });
            layout()->addWidget(chip);
            m_chips.append(chip);
        };
        add(QStringLiteral("Exacto"), exact);
        for (qint64 bill : quickCashBills(remainingCents)) add(formatCLPFromPesos(bill), bill);
    }
    // Marks by value, so more than one chip can be on: with 5000 pesos due and 5000 in the field,
    // both Exacto and the 5000 bill are marked.
    for (QPushButton* chip : m_chips) chip->setChecked(chip->property("pesos").toLongLong() == fieldPesos);
    // A different set of chips may wrap onto more or fewer lines, so the parent layout must ask
    // for the height again.
    updateGeometry();
}

CheckoutChangeBox::CheckoutChangeBox(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("checkoutChangeBox"));
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(16, 10, 16, 10);
    box->setSpacing(2);
    m_caption = new QLabel(QStringLiteral("VUELTO"), this);
    m_caption->setFont(appFont(12, 600));
    m_amount = new QLabel(this);
    m_amount->setFont(appFont(30, 700));
    box->addWidget(m_caption);
    box->addWidget(m_amount);
    restyle();
}

void CheckoutChangeBox::setChange(qint64 cents) { m_amount->setText(formatCLP(cents)); }
QString CheckoutChangeBox::amountText() const { return m_amount->text(); }

void CheckoutChangeBox::changeEvent(QEvent* event) {
    QFrame::changeEvent(event);
    if (checkoutControlsRestyleEvent(event)) restyle();
}

void CheckoutChangeBox::restyle() {
    const AppTheme& theme = widgetTheme(nullptr);
    const QColor positive = StatusColors::dot(StatusDotTone::ok, theme.isDark);
    QColor fill = positive;
    // The background is the border's color at 14 percent, so both follow the same status color in
    // light and dark themes.
    fill.setAlphaF(0.14f);
    checkoutControlsSheet(this, QStringLiteral("QFrame#checkoutChangeBox { background: %1; border: 1px solid %2; border-radius: 12px; }"
                                               " QLabel { color: %3; background: transparent; }")
                                    .arg(cssColor(fill), cssColor(positive), cssColor(theme.scheme.onSurface)));
    // The box's sheet colors every label inside it; the caption's own sheet takes precedence over
    // that of its parent and gives it the status color.
    checkoutControlsSheet(m_caption, QStringLiteral("color: %1; background: transparent;").arg(cssColor(positive)));
}

CommittedPaymentTile::CommittedPaymentTile(const CommittedPayment& line, bool removable, QWidget* parent)
    : QFrame(parent) {
    setObjectName(QStringLiteral("committedPaymentTile"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 6, 8);
    row->setSpacing(10);
    m_icon = checkoutControlsIcon(this, 20);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    auto* label = new QLabel(line.kindLabel, this);
    label->setFont(appFont(14, 600));
    m_detail = new QLabel(committedPaymentDetail(line), this);
    m_detail->setProperty("pvRole", QStringLiteral("muted"));
    m_detail->setFont(appFont(12));
    // Hidden when there is neither reference nor change, so the label does not sit above a blank
    // line.
    m_detail->setVisible(!m_detail->text().isEmpty());
    texts->addWidget(label);
    texts->addWidget(m_detail);
    auto* amount = new QLabel(formatCLP(line.amountCents), this);
    amount->setFont(appFont(15, 700));
    m_remove = new QPushButton(this);
    m_remove->setProperty("variant", QStringLiteral("text"));
    m_remove->setAutoDefault(false);
    m_remove->setFocusPolicy(Qt::NoFocus);
    // The button shows only an icon, so the tool tip and the accessible name carry its meaning.
    m_remove->setToolTip(QStringLiteral("Quitar"));
    m_remove->setAccessibleName(QStringLiteral("Quitar"));
    m_remove->setFixedSize(32, 32);
    m_remove->setEnabled(removable);
    // The tile only passes the request on; it neither removes itself nor touches the payment.
    connect(m_remove, &QPushButton::clicked, this, &CommittedPaymentTile::removeRequested);
    row->addWidget(m_icon);
    row->addLayout(texts, 1);
    row->addWidget(amount);
    row->addWidget(m_remove);
    restyle();
}

QString CommittedPaymentTile::detailText() const { return m_detail->text(); }

void CommittedPaymentTile::changeEvent(QEvent* event) {
    QFrame::changeEvent(event);
    // Disabling the tile disables its button too, so the close icon has to be drawn again in its
    // dimmed color.
    if (checkoutControlsRestyleEvent(event) || event->type() == QEvent::EnabledChange) restyle();
}

void CommittedPaymentTile::restyle() {
    const AppTheme& theme = widgetTheme(nullptr);
    checkoutControlsSheet(this, QStringLiteral("QFrame#committedPaymentTile { border: 1px solid %1; border-radius: 10px; }")
                      .arg(cssColor(theme.scheme.outlineVariant)));
    setMaterialIcon(m_icon, QStringLiteral("check_circle"), StatusColors::dot(StatusDotTone::ok, theme.isDark), 20);
    QColor close = theme.scheme.onSurfaceVariant;
    if (!m_remove->isEnabled()) close.setAlphaF(0.35f);
    // The icon is drawn in a given color and does not follow style sheets, so it is made again on
    // each restyle.
    m_remove->setIcon(materialIcon(QStringLiteral("close"), close, 18));
}

}  // namespace palvenor
