/*
 * Shows one line of the cart as a row, either in table columns or in a compact form, and draws the
 * header that stands over the table. The constructor builds the lasting labels and applyTexts()
 * fills them from m_item. The quantity control and the remove button exist while the row is
 * marked: showControls() makes them and dropControls() takes them away. rebind() gives the row to
 * another line and setLine() refreshes the current one; both call contentsChanged() to void the
 * cached height. Clicks go through runAction() to the stored callbacks, and the flash and cursor
 * flags choose the background that paintEvent() fills.
 */
#include "features/pos/presentation/widgets/cart_item_row.h"

#include "core/theme/material_icons.h"
#include "core/theme/status_colors.h"
#include "core/utils/price_formatter.h"
#include "core/widgets/product_image.h"
#include "core/widgets/shared/elided_label.h"
#include "core/widgets/shared/widget_theme.h"
#include "features/pos/presentation/widgets/weight_input_dialog.h"

#include <QAbstractButton>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>

namespace palvenor {

namespace {

// The product comes before the service, and a line with neither gets an empty name.
QString cartRowItemName(const CartItemEntity& item) {
    if (item.product) return item.product->name;
    return item.service ? item.service->name : QString();
}

// The SKU, or "Servicio" for a service line.
QString cartRowCode(const CartItemEntity& item) {
    if (item.product) return item.product->sku;
    return QStringLiteral("Servicio");
}

QString cartRowUnitPrice(const CartItemEntity& item) {
    return item.isMeasured() ? weighablePriceLabel(item) : formatCLP(item.unitPriceCents());
}

// The table has its own price and quantity columns, so there the subtitle holds the code and at
// most one tag. A promotion hides the manual discount's tag when a line has both. A missing
// promoLabel gives "Promoción", while one that is present but empty gives no tag at all.
QString cartRowSubtitle(const CartItemEntity& item, bool table, const std::optional<QString>& promoLabel) {
    if (table) {
        QString sub = cartRowCode(item);
        QString tag;
        if (item.promoDiscountCents >= 1) {
            tag = promoLabel.value_or(QStringLiteral("Promoción"));
        } else if (item.manualDiscountCents >= 1) {
            tag = QStringLiteral("Desc. manual");
        }
        if (!tag.isEmpty()) sub += QStringLiteral(" · ") + tag;
        return sub;
    }
    // The compact form has no price or quantity column, so both go into this text. A measured line
    // stops here, without its code.
    if (item.isMeasured()) return item.quantityLabel() + QStringLiteral(" · ") + weighablePriceLabel(item);
    QString sub = QStringLiteral("%1 × %2").arg(item.quantity).arg(formatCLP(item.unitPriceCents()));
    const QString code = cartRowCode(item);
    // The separator is added together with the code, so a product without a SKU does not end in a
    // stray dot.
    if (!code.isEmpty()) sub += QStringLiteral(" · ") + code;
    return sub;
}

// The wrapped name: its height for a width is laid out once per text, font and width, not at
// every pass of the row's layouts (a label lays its text out again at each question).
class CartRowNameLabel : public QLabel {
public:
    int heightForWidth(int width) const override {
        // The cache holds a single entry, and m_width starts at -1 so that the first real width is
        // laid out. Two widths asked in turn would replace each other's entry.
        if (width != m_width || text() != m_text || font() != m_font) {
            m_height = QLabel::heightForWidth(width);
            m_width = width;
            m_text = text();
            m_font = font();
        }
        return m_height;
    }

protected:
    void changeEvent(QEvent* event) override {
        QLabel::changeEvent(event);
        // A style or margin change can alter the height while text, font and width stay equal, so
        // the entry is voided by hand.
        if (event->type() == QEvent::StyleChange || event->type() == QEvent::ContentsRectChange) m_width = -1;
    }

private:
    mutable int m_width = -1;
    mutable int m_height = 0;
    mutable QString m_text;
    mutable QFont m_font;
};

// A pressed button counts as hovered, so the colour also turns on a press where no pointer hovers.
bool cartRowHovered(const QAbstractButton* button) { return button->underMouse() || button->isDown(); }

// An icon-font glyph as a 44 × 44 target, drawn in the theme's text colour, or muted turning to
// the error colour while hovered or pressed (the remove buttons).
class CartRowGlyphButton : public QToolButton {
public:
    // px is the size of the drawn icon; the clickable area stays 44 × 44 whatever its value.
    CartRowGlyphButton(const QString& ligature, const QString& tooltip, int px, bool danger)
        : m_ligature(ligature), m_px(px), m_danger(danger) {
        setToolTip(tooltip);
        setAccessibleName(tooltip);
        // Without this a click would take the keyboard focus away from the widget that holds it.
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::PointingHandCursor);
        setAutoRaise(true);
        setFixedSize(44, 44);
    }

protected:
    // The base class is not called, so no button frame or hover panel of the style appears behind
    // the glyph.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const ColorScheme& s = widgetTheme(this).scheme;
        const QColor ink = m_danger ? (cartRowHovered(this) ? s.error : s.onSurfaceVariant) : s.onSurface;
        paintMaterialIcon(p, QRectF(rect()), m_ligature, ink, m_px);
    }
    void enterEvent(QEnterEvent* event) override {
        QToolButton::enterEvent(event);
        // paintEvent() reads the hover state at the moment it draws, so entering and leaving must
        // each ask for a repaint.
        update();
    }
    void leaveEvent(QEvent* event) override {
        QToolButton::leaveEvent(event);
        update();
    }

private:
    QString m_ligature;
    int m_px;
    bool m_danger;
};

// The rounded surface of the quantity stepper; outlined in the table.
class CartRowStepper : public QWidget {
public:
    explicit CartRowStepper(bool outlined) : m_outlined(outlined) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const ColorScheme& s = widgetTheme(this).scheme;
        // The pen is centred on the edge, so half a pixel of inset keeps the whole outline inside
        // the widget. At a height of 44 the box is 43 high and the radius 21.5, which makes the
        // ends half circles.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        const qreal radius = box.height() / 2;
        p.setPen(m_outlined ? QPen(s.outlineVariant, 1) : Qt::NoPen);
        p.setBrush(s.surfaceVariant);
        p.drawRoundedRect(box, radius, radius);
    }

private:
    bool m_outlined;
};

// The quantity badge of a weighed or hourly line: scale or clock, the quantity and, when it can
// be edited, a pencil. An outlined capsule in the table, whose text shrinks to fit; a filled chip
// in the compact form.
class CartRowBadge : public QToolButton {
public:
    static constexpr int kPad = 12;
    static constexpr int kGap = 6;
    static constexpr int kIcon = 18;
    static constexpr int kEditIcon = 16;

    // editable decides whether the pencil is drawn and given room. The badge takes clicks either
    // way, and without an edit callback runAction() does nothing.
    CartRowBadge(bool table, bool service, bool editable)
        : m_table(table), m_service(service), m_editable(editable) {
        const QString label = service ? QStringLiteral("Editar horas") : QStringLiteral("Editar cantidad");
        setObjectName(QStringLiteral("cartRowBadge"));
        setToolTip(label);
        setAccessibleName(label);
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::PointingHandCursor);
        if (m_table) {
            setMinimumSize(124, 46);
            // The upper limit is the width of the quantity cell the badge is put into.
            setMaximumWidth(CartTableColumns::kQuantity);
        } else {
            setMinimumHeight(44);
        }
    }

    // Each new text starts again from the full font size, so a short label after a long one is not
    // left small. In the table the font then loses one pixel at a time until the text fits, and
    // stops at 10 even if it is still too wide. A label of four sizes too many thus goes from 14
    // to 10.
    void setLabel(const QString& text) {
        if (text == m_text) return;
        m_text = text;
        m_font = TextStyle(m_table ? 14 : 13, 600).tabular().font();
        if (m_table) {
            while (m_font.pixelSize() > 10 &&
                   QFontMetrics(m_font).horizontalAdvance(m_text) > CartTableColumns::kQuantity - 64) {
                m_font.setPixelSize(m_font.pixelSize() - 1);
            }
        }
        // sizeHint() depends on the text and its font, so the layout has to ask again.
        updateGeometry();
        update();
    }
    QString label() const { return m_text; }

    QSize sizeHint() const override {
        // The fixed parts add up to 12 + 18 + 6 + 12 = 48, and the pencil with its gap to 22 more.
        // A text 60 wide needs 108 without the pencil, which the table raises to 124, and 130 with
        // it before the table's upper limit applies.
        int w = kPad + kIcon + kGap + QFontMetrics(m_font).horizontalAdvance(m_text) + kPad;
        if (m_editable) w += kGap + kEditIcon;
        if (m_table) return {std::clamp(w, 124, int(CartTableColumns::kQuantity)), 46};
        return {w, 44};
    }
    // The compact chip may be squeezed to any width, while the table's capsule keeps its smallest
    // form.
    QSize minimumSizeHint() const override { return m_table ? QSize(124, 46) : QSize(0, 44); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const ColorScheme& s = widgetTheme(this).scheme;
        QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        if (m_table) {
            p.setPen(QPen(s.outline, 1));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(box, 23, 23);
        } else {
            // A chip inside the 44-high target.
            box = QRectF(0, (height() - 32) / 2.0, width(), 32);
            p.setPen(Qt::NoPen);
            p.setBrush(s.surfaceVariant);
            p.drawRoundedRect(box, 14, 14);
        }
        qreal x = kPad;
        const qreal mid = height() / 2.0;
        paintMaterialIcon(p, QRectF(x, mid - kIcon / 2.0, kIcon, kIcon),
                          m_service ? QStringLiteral("schedule") : QStringLiteral("scale"), s.primary, kIcon);
        x += kIcon + kGap;
        // The text ends before the pencil's gap. In a badge squeezed below its fixed parts this
        // edge falls left of x, which is why the width below is held at 0 or more.
        const qreal textRight = width() - kPad - (m_editable ? kGap + kEditIcon : 0);
        p.setFont(m_font);
        p.setPen(s.onSurface);
        p.drawText(QRectF(x, 0, std::max<qreal>(0, textRight - x), height()), Qt::AlignLeft | Qt::AlignVCenter, m_text);
        if (m_editable) {
            paintMaterialIcon(p, QRectF(width() - kPad - kEditIcon, mid - kEditIcon / 2.0, kEditIcon, kEditIcon),
                              QStringLiteral("edit"), s.primary, kEditIcon);
        }
    }

private:
    bool m_table;
    bool m_service;
    bool m_editable;
    QString m_text;
    // Gives sizeHint() a font to measure with before the first setLabel().
    QFont m_font = TextStyle(13, 600).tabular().font();
};

// "Quitar" with the small key hint "Supr": muted, turning to the error colour while hovered or pressed.
class CartRowRemoveText : public QAbstractButton {
public:
    CartRowRemoveText() {
        setObjectName(QStringLiteral("cartRowRemove"));
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::PointingHandCursor);
        setToolTip(QStringLiteral("Quitar (Supr)"));
        setAccessibleName(QStringLiteral("Quitar (Supr)"));
        setFont(TextStyle(14, 500).font());
        m_capFont = TextStyle(11, 600).font();
    }
    // The 6 is the gap between the word and the key cap, and the 24 leaves 12 on both sides once
    // the content is centred. A word 50 wide with a cap of 35 gives 50 + 6 + 35 + 24 = 115;
    // results under 96 are raised to it.
    QSize sizeHint() const override {
        const QSize cap = capSize();
        const int w = QFontMetrics(font()).horizontalAdvance(label()) + 6 + cap.width() + 24;
        return {std::max(96, w), 40};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const ColorScheme& s = widgetTheme(this).scheme;
        const QFontMetrics fm(font());
        const QSize cap = capSize();
        const int textWidth = fm.horizontalAdvance(label());
        // Word, gap and cap are centred as one block. The gap must be the same 6 that sizeHint()
        // counts, or the block would not fit its hint evenly.
        const qreal left = (width() - (textWidth + 6 + cap.width())) / 2.0;
        p.setFont(font());
        p.setPen(cartRowHovered(this) ? s.error : s.onSurfaceVariant);
        p.drawText(QRectF(left, 0, textWidth, height()), Qt::AlignLeft | Qt::AlignVCenter, label());
        QColor border = s.onSurfaceVariant;
        border.setAlphaF(0.5f);
        QColor capText = s.onSurfaceVariant;
        capText.setAlphaF(0.8f);
        // The box is half a pixel smaller on every side, so the 1 px border stays within the size
        // that capSize() gave.
        const QRectF capBox(left + textWidth + 6 + 0.5, (height() - cap.height()) / 2.0 + 0.5, cap.width() - 1,
                            cap.height() - 1);
        p.setPen(QPen(border, 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(capBox, 4, 4);
        p.setFont(m_capFont);
        p.setPen(capText);
        p.drawText(capBox, Qt::AlignCenter, QStringLiteral("Supr"));
    }
    void enterEvent(QEnterEvent* event) override {
        QAbstractButton::enterEvent(event);
        update();
    }
    void leaveEvent(QEvent* event) override {
        QAbstractButton::leaveEvent(event);
        update();
    }

private:
    static QString label() { return QStringLiteral("Quitar"); }
    // Taken from the font's metrics, so the cap grows with its text: 5 pixels of room left and
    // right, 2 above and below.
    QSize capSize() const {
        const QFontMetrics fm(m_capFont);
        return {fm.horizontalAdvance(QStringLiteral("Supr")) + 10, fm.height() + 4};
    }
    QFont m_capFont;
};

// The thumbnail of a service line: a tile in the primary container colour with a services icon.
class CartRowServiceTile : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const ColorScheme& s = widgetTheme(this).scheme;
        QPainterPath tile;
        tile.addRoundedRect(QRectF(rect()), 8, 8);
        p.fillPath(tile, s.primaryContainer);
        paintMaterialIcon(p, QRectF(rect()), QStringLiteral("design_services"), s.onPrimaryContainer, 22);
    }
};

}  // namespace

// The build step has to come first, because applyTexts() and applyInk() write into the labels it
// makes. m_flags.table picks the form here for the whole life of the row.
CartItemRow::CartItemRow(Container& container, const CartItemEntity& item, CartItemRowActions actions,
                         CartItemRowFlags flags, std::optional<QString> promoLabel, QWidget* parent)
    : QFrame(parent),
      m_container(container),
      m_item(item),
      m_actions(std::move(actions)),
      m_flags(flags),
      m_promoLabel(std::move(promoLabel)) {
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    if (m_flags.table) {
        buildTable();
    } else {
        buildCompact();
    }
    applyTexts();
    applyInk();
    if (m_flags.cursor) showControls();
    // Set directly instead of faded, as a new row has no earlier colour to glide from.
    m_background = targetBackground();
}

CartItemRow::~CartItemRow() = default;

// The margins, spacing and fixed widths are those CartTableHeader uses, so a change must reach
// both through CartTableColumns. The name cell alone stretches. The quantity and remove cells keep
// their width while their controls are absent, so marking a row does not shift its columns.
void CartItemRow::buildTable() {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(CartTableColumns::kLeft, 8, CartTableColumns::kRight, 8);
    row->setSpacing(CartTableColumns::kSpacing);
    m_thumb = buildThumb();
    row->addWidget(m_thumb, 0, Qt::AlignVCenter);
    row->addWidget(buildLabel(), 1);

    m_unitPrice = new QLabel;
    m_unitPrice->setObjectName(QStringLiteral("cartRowPrice"));
    m_unitPrice->setFixedWidth(CartTableColumns::kPrice);
    m_unitPrice->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_unitPrice->setProperty("pvRole", QStringLiteral("muted"));
    m_unitPrice->setFont(AppTextStyles::productSub().tabular().font());
    row->addWidget(m_unitPrice);

    auto* quantityCell = new QWidget;
    quantityCell->setObjectName(QStringLiteral("cartRowQuantity"));
    quantityCell->setFixedWidth(CartTableColumns::kQuantity);
    m_quantityRow = new QHBoxLayout(quantityCell);
    m_quantityRow->setContentsMargins(0, 0, 0, 0);
    // The two stretches centre whatever stands between them. showControls() relies on this order
    // when it inserts the control at index 1, right after the first stretch.
    m_quantityRow->addStretch(1);
    m_quantity = new QLabel;
    m_quantity->setFont(TextStyle(14, 600).tabular().font());
    m_quantityRow->addWidget(m_quantity);
    m_quantityRow->addStretch(1);
    row->addWidget(quantityCell);

    QWidget* amount = buildAmount();
    amount->setFixedWidth(CartTableColumns::kAmount);
    row->addWidget(amount);

    auto* removeCell = new QWidget;
    removeCell->setFixedWidth(CartTableColumns::kRemove);
    // Left empty here; showControls() puts the remove button in when the row is marked.
    m_removeRow = new QHBoxLayout(removeCell);
    m_removeRow->setContentsMargins(0, 0, 0, 0);
    row->addWidget(removeCell);
}

// Reads m_item and returns the widget without storing it, because rebind() needs the old thumbnail
// and the new one side by side while it swaps them.
QWidget* CartItemRow::buildThumb() {
    QWidget* thumb;
    if (m_item.product) {
        ProductImageOptions options;
        options.path = m_item.product->imagePath;
        options.size = CartTableColumns::kThumb;
        options.radius = 8;
        options.name = m_item.product->name;
        thumb = new ProductImage(m_container, options);
    } else {
        thumb = new CartRowServiceTile;
    }
    thumb->setFixedSize(CartTableColumns::kThumb, CartTableColumns::kThumb);
    return thumb;
}

// This form makes no thumbnail, unit price or quantity label, and other methods test those
// pointers before use. The outer layout is vertical so that showControls() can append the control
// line under the texts.
void CartItemRow::buildCompact() {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 10, 16, 10);
    column->setSpacing(6);
    auto* top = new QHBoxLayout;
    top->setSpacing(12);
    top->addWidget(buildLabel(), 1, Qt::AlignTop);
    top->addWidget(buildAmount(), 0, Qt::AlignTop);
    column->addLayout(top);
}

QWidget* CartItemRow::buildLabel() {
    auto* box = new QWidget;
    // A press on the texts passes through this box to the row, where mousePressEvent() runs the
    // tap action.
    box->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    m_name = new CartRowNameLabel;
    m_name->setWordWrap(true);
    m_name->setFont(TextStyle(14, 400).font());
    // Room for two lines of the name: a line spacing of 20 allows 42 pixels. What a longer name
    // needs beyond that is not shown.
    m_name->setMaximumHeight(QFontMetrics(m_name->font()).lineSpacing() * 2 + 2);
    column->addWidget(m_name);
    // One line cut with an ellipsis: a long list of promotions never widens the row past its
    // price, quantity, total and remove cells.
    m_subtitle = new ElidedLabel(QString(), 1);
    m_subtitle->setProperty("pvRole", QStringLiteral("muted"));
    m_subtitle->setFont(TextStyle(12, 400).tabular().font());
    column->addWidget(m_subtitle);
    return box;
}

QWidget* CartItemRow::buildAmount() {
    auto* box = new QWidget;
    // As with the name, a press on the amount has to reach the row itself.
    box->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_amount = new QLabel;
    m_amount->setObjectName(QStringLiteral("cartRowAmount"));
    m_amount->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_amount->setFont(TextStyle(15, 700).tabular().font());
    column->addWidget(m_amount);
    m_discount = new QLabel;
    m_discount->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_discount->setFont(TextStyle(13, 700).tabular().font());
    column->addWidget(m_discount);
    return box;
}

// Notes which kind of control it builds, so that rebind(), setLine() and setActions() can tell
// when a changed item or action calls for another one. Whole units get the stepper, and measured
// lines get the badge that opens the edit action.
QWidget* CartItemRow::buildQuantityControl() {
    m_controlMeasured = m_item.isMeasured();
    m_controlEditable = bool(m_actions.edit);
    if (!m_controlMeasured) {
        auto* stepper = new CartRowStepper(m_flags.table);
        stepper->setObjectName(QStringLiteral("cartRowStepper"));
        auto* row = new QHBoxLayout(stepper);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        m_minus = new CartRowGlyphButton(QStringLiteral("remove"), QStringLiteral("Quitar una unidad"), 18, false);
        m_plus = new CartRowGlyphButton(QStringLiteral("add"), QStringLiteral("Agregar una unidad"), 18, false);
        m_stepperCount = new QLabel;
        m_stepperCount->setFont(TextStyle(15, 700).tabular().font());
        m_stepperCount->setAlignment(Qt::AlignCenter);
        // The plus button stays in place as long as the count is narrower than this.
        m_stepperCount->setMinimumWidth(24);
        row->addWidget(m_minus);
        row->addWidget(m_stepperCount);
        row->addWidget(m_plus);
        // The callback is looked up by its member pointer at the time of the click, so new actions
        // from setActions() or rebind() work without connecting again.
        connect(m_minus, &QToolButton::clicked, this, [this] { runAction(&CartItemRowActions::decrease); });
        connect(m_plus, &QToolButton::clicked, this, [this] { runAction(&CartItemRowActions::increase); });
        return stepper;
    }
    auto* badge = new CartRowBadge(m_flags.table, m_item.isService(), m_controlEditable);
    m_badge = badge;
    connect(m_badge, &QToolButton::clicked, this, [this] { runAction(&CartItemRowActions::edit); });
    return m_badge;
}

// Both forms give the button the same object name; CartRowRemoveText sets it in its own
// constructor.
QAbstractButton* CartItemRow::buildRemoveButton() {
    QAbstractButton* button;
    if (m_flags.table) {
        button = new CartRowGlyphButton(QStringLiteral("close"), QStringLiteral("Quitar (Supr)"), 20, true);
        button->setObjectName(QStringLiteral("cartRowRemove"));
    } else {
        button = new CartRowRemoveText;
    }
    connect(button, &QAbstractButton::clicked, this, [this] { runAction(&CartItemRowActions::remove); });
    return button;
}

// Does nothing when controls exist, so a caller that may have changed their kind must call
// dropControls() first.
void CartItemRow::showControls() {
    if (m_control) return;
    m_control = buildQuantityControl();
    m_remove = buildRemoveButton();
    if (m_flags.table) {
        // The plain count gives its place to the control and comes back in dropControls().
        m_quantity->hide();
        m_quantityRow->insertWidget(1, m_control);
        m_removeRow->addWidget(m_remove);
    } else {
        m_controlLine = new QWidget;
        auto* line = new QHBoxLayout(m_controlLine);
        line->setContentsMargins(0, 0, 0, 0);
        line->addWidget(m_control);
        line->addStretch(1);
        line->addWidget(m_remove);
        // Goes under the name and amount, so a marked compact row is taller than an unmarked one.
        layout()->addWidget(m_controlLine);
    }
    // The stepper's count and the badge's label are still empty after building; this fills them.
    applyTexts();
    // Shown now, not on the layout's queued show: the marked row is drawn whole in its first frame.
    m_control->show();
    m_remove->show();
    if (m_controlLine) m_controlLine->show();
}

void CartItemRow::dropControls() {
    // Later, not now: a click on one of them may be what unmarks the row.
    for (QWidget* w : {m_controlLine, m_control, static_cast<QWidget*>(m_remove)}) {
        if (!w) continue;
        w->hide();
        // The widget is in one of these layouts at most, and removing it from a layout that does
        // not hold it changes nothing. In the compact form the two controls are children of
        // m_controlLine and are deleted along with it.
        if (layout()) layout()->removeWidget(w);
        if (m_quantityRow) m_quantityRow->removeWidget(w);
        if (m_removeRow) m_removeRow->removeWidget(w);
        w->deleteLater();
    }
    // The widgets live on until the event loop deletes them, but the pointers must go now:
    // showControls() may build the next set right after this, and applyTexts() must not write into
    // the old one.
    m_controlLine = nullptr;
    m_control = nullptr;
    m_remove = nullptr;
    m_minus = nullptr;
    m_plus = nullptr;
    m_badge = nullptr;
    m_stepperCount = nullptr;
    if (m_quantity) m_quantity->show();
}

// Writes m_item into whichever labels and controls exist at the moment, so it can run in both
// forms, marked or not. It has to run again after a change of the item, the promotion label or the
// cursor flag.
void CartItemRow::applyTexts() {
    m_name->setText(cartRowItemName(m_item));
    QFont nameFont = m_name->font();
    nameFont.setWeight(QFont::Weight(m_flags.cursor ? 500 : 400));
    // Setting the font triggers a new layout of the name, so it is done just when the weight
    // really changes.
    if (nameFont != m_name->font()) m_name->setFont(nameFont);
    m_subtitle->setFullText(cartRowSubtitle(m_item, m_flags.table, m_promoLabel));
    if (m_unitPrice) m_unitPrice->setText(cartRowUnitPrice(m_item));
    if (m_quantity) {
        m_quantity->setText(m_item.isMeasured() ? m_item.quantityLabel() : QString::number(m_item.quantity));
    }
    // The amount is the one before discounts, and the line under it shows the manual and promotion
    // discounts as one sum: 300 and 200 appear as a single figure for 500 with a minus sign.
    m_amount->setText(formatCLP(m_item.grossCents()));
    const qint64 discount = m_item.manualDiscountCents + m_item.promoDiscountCents;
    m_discount->setText(discount > 0 ? QStringLiteral("-") + formatCLP(discount) : QString());
    // Hidden at zero so that the empty label takes no height in the row.
    m_discount->setVisible(discount > 0);
    if (m_stepperCount) m_stepperCount->setText(QString::number(m_item.quantity));
    // The cast gives null when there is no badge, as with a stepper or an unmarked row, and the
    // step is skipped.
    if (auto* badge = dynamic_cast<CartRowBadge*>(m_badge)) badge->setLabel(m_item.quantityLabel());
}

void CartItemRow::applyInk() {
    // Green discount figures in the theme in force; set on the label's palette, not a style sheet.
    QPalette palette = m_discount->palette();
    palette.setColor(QPalette::WindowText, StatusColors::dot(StatusDotTone::ok, widgetTheme(this).isDark));
    m_discount->setPalette(palette);
}

// Hands an existing row to another line of the cart without building the widget anew. The parts
// that still fit are kept, and the thumbnail and the controls are replaced when the new line needs
// different ones.
void CartItemRow::rebind(const CartItemEntity& item, CartItemRowActions actions, CartItemRowFlags flags,
                         std::optional<QString> promoLabel) {
    // The labels were built for one form and are not rebuilt, so a row cannot move between table
    // and compact.
    Q_ASSERT(flags.table == m_flags.table);
    // Compares the image path and the name, the two product values that buildThumb() uses. Two
    // lines without a product match because both show the service tile, and a product never
    // matches a service.
    const bool samePicture = m_item.product && item.product ? (m_item.product->imagePath == item.product->imagePath &&
                                                                m_item.product->name == item.product->name)
                                                             : (!m_item.product && !item.product);
    // Comes after the comparison, which needs the old item, and before buildThumb(), which reads
    // the new one.
    m_item = item;
    if (m_thumb && !samePicture) {
        QWidget* thumb = buildThumb();
        // replaceWidget() returns the old layout item, which the caller owns and has to delete.
        // The old thumbnail is not deleted by it and is dealt with below.
        delete layout()->replaceWidget(m_thumb, thumb);
        m_thumb->hide();
        m_thumb->deleteLater();
        m_thumb = thumb;
    }
    m_actions = std::move(actions);
    m_promoLabel = std::move(promoLabel);
    m_flags.flash = flags.flash;
    // Controls of the other kind (stepper or badge, the badge's pencil) are made again.
    if (m_control && (m_controlMeasured != m_item.isMeasured() || m_controlEditable != bool(m_actions.edit))) {
        dropControls();
    }
    m_flags.cursor = flags.cursor;
    if (m_flags.cursor) {
        // Controls that survived the check above stay, and applyTexts() gives them the new
        // quantity.
        showControls();
    } else if (m_control) {
        dropControls();
    }
    applyTexts();
    applyInk();  // made ahead, perhaps under the other theme
    contentsChanged();
    // A fade begun for the previous line would keep overwriting the colour, so it ends here and
    // the new line's colour holds at once.
    if (m_fade) m_fade->stop();
    m_background = targetBackground();
    update();
}

// Updates the same line in place: actions, flags and background stay as they are, unlike in
// rebind().
void CartItemRow::setLine(const CartItemEntity& item, std::optional<QString> promoLabel) {
    // A change of the cart touches only the rows of the lines it changed.
    if (item == m_item && promoLabel == m_promoLabel) return;
    m_item = item;
    m_promoLabel = std::move(promoLabel);
    if (m_control && (m_controlMeasured != m_item.isMeasured())) {
        // Dropping comes first, since showControls() returns early while a control exists. The
        // pair is needed when a line turns from whole units to measured, or back.
        dropControls();
        showControls();
    }
    applyTexts();
    contentsChanged();
}

void CartItemRow::contentsChanged() {
    // sizeHint() never caches for a width below 1, so -1 forces it to work the height out again.
    m_hintWidth = -1;
    // The boxes of the texts tell their layouts now, not in a later pass: the list reads this
    // row's new height in the same pass.
    if (m_name) m_name->parentWidget()->updateGeometry();
    if (m_amount) m_amount->parentWidget()->updateGeometry();
    if (m_controlLine) m_controlLine->updateGeometry();
    updateGeometry();
}

// The wrapped name makes a compact row's height depend on its width, so the hint is worked out for
// the parent's width and kept until the width or the contents change. Table rows, and rows with no
// width yet, use the plain frame hint.
QSize CartItemRow::sizeHint() const {
    if (m_flags.table || !layout()) return QFrame::sizeHint();
    // The row spans the list: its height is that of its texts at the list's width.
    const int w = parentWidget() && parentWidget()->width() > 0 ? parentWidget()->width() : width();
    if (w <= 0) return QFrame::sizeHint();
    if (w != m_hintWidth) {
        const int h = layout()->totalHeightForWidth(w);
        // A negative answer means the layout has no height that follows from a width, and the
        // plain hint's height serves instead.
        m_hintHeight = h >= 0 ? h : QFrame::sizeHint().height();
        m_hintWidth = w;
    }
    // The width given is the layout's minimum and not w. minimumSizeHint() returns this value too,
    // so w would keep the row from getting narrower along with its list.
    return {layout()->totalMinimumSize().width(), m_hintHeight};
}

// A compact row may not be pressed below the height its texts need, so its minimum equals its
// hint.
QSize CartItemRow::minimumSizeHint() const {
    if (m_flags.table || !layout()) return QFrame::minimumSizeHint();
    return sizeHint();
}

void CartItemRow::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    // A new width wraps the name anew: this row's height is asked again.
    if (!m_flags.table && event->oldSize().width() != width() && m_hintWidth != -1 &&
        m_hintWidth != (parentWidget() ? parentWidget()->width() : width())) {
        // Reached when the cached height belongs to another width than the current one. If
        // sizeHint() has already answered for the new width the cache stays, which spares a
        // further layout pass.
        m_hintWidth = -1;
        updateGeometry();
    }
}

void CartItemRow::setActions(CartItemRowActions actions) {
    m_actions = std::move(actions);
    // The badge alone shows by its pencil whether an edit action exists. A stepper needs no
    // rebuilding, because its clicks look up the action when they happen.
    if (m_control && m_controlMeasured && m_controlEditable != bool(m_actions.edit)) {
        dropControls();
        showControls();
    }
}

// The equality test also keeps a repeated call from starting the fade again.
void CartItemRow::setMarked(bool marked) {
    if (m_flags.cursor == marked) return;
    m_flags.cursor = marked;
    if (marked) {
        showControls();
    } else {
        dropControls();
    }
    // The name's weight follows the mark, and on unmarking nothing above has refreshed the texts.
    applyTexts();
    // In the compact form the control line came or went, so the row's height is different now.
    contentsChanged();
    animateBackground();
}

void CartItemRow::setSeparated(bool separated) {
    if (m_separated == separated) return;
    m_separated = separated;
    update();
}

// The text getters return an empty string for a label that the row's form does not have.
QString CartItemRow::nameText() const { return m_name ? m_name->text() : QString(); }
QString CartItemRow::subtitleText() const { return m_subtitle ? m_subtitle->fullText() : QString(); }
QString CartItemRow::unitPriceText() const { return m_unitPrice ? m_unitPrice->text() : QString(); }
QString CartItemRow::quantityText() const {
    // On a marked row the plain count is hidden behind the control, so it is reported as empty.
    return m_quantity && !m_flags.cursor ? m_quantity->text() : QString();
}
QString CartItemRow::amountText() const { return m_amount ? m_amount->text() : QString(); }
QString CartItemRow::discountText() const { return m_discount ? m_discount->text() : QString(); }

// The flash goes before the mark, so a marked row shows the flash colour and falls back to the
// mark's overlay when the flash ends.
QColor CartItemRow::targetBackground() const {
    const AppTheme& theme = widgetTheme(this);
    if (m_flags.flash) return theme.scheme.primaryContainer;
    if (m_flags.cursor) return theme.focusOverlay;
    return Qt::transparent;
}

void CartItemRow::setFlash(bool flash) {
    if (m_flags.flash == flash) return;
    m_flags.flash = flash;
    animateBackground();
}

void CartItemRow::animateBackground() {
    const QColor target = targetBackground();
    if (!isVisible()) {
        // Nothing to glide on screen: take the colour at once.
        if (m_fade) m_fade->stop();
        m_background = target;
        update();
        return;
    }
    if (!m_fade) {
        // Made on the first visible change and then reused; the row is its parent and deletes it.
        m_fade = new QVariantAnimation(this);
        m_fade->setDuration(220);
        connect(m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            m_background = v.value<QColor>();
            update();
        });
    }
    // An unfinished fade stops at the colour it has reached, and the new one sets out from there,
    // so quick changes do not jump.
    m_fade->stop();
    QColor from = m_background;
    // Fading from "no colour" starts from the target's hue, so it does not pass through black.
    if (from.alpha() == 0) from = QColor(target.red(), target.green(), target.blue(), 0);
    // Qt::transparent is black with alpha 0. Fading out therefore keeps the starting hue and
    // lowers just the alpha: (200, 220, 255, 255) goes to (200, 220, 255, 0).
    QColor to = target.alpha() == 0 ? QColor(from.red(), from.green(), from.blue(), 0) : target;
    m_fade->setStartValue(from);
    m_fade->setEndValue(to);
    m_fade->start();
}

void CartItemRow::changeEvent(QEvent* event) {
    QFrame::changeEvent(event);
    // Both changes can alter the height of the texts at the same width, which the cache would not
    // notice.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) m_hintWidth = -1;
    // The stored background and the discount's ink are colours of the earlier theme and are
    // fetched again. applyInk() sets the palette of the label and not of the row, so it does not
    // bring this event back here.
    if (event->type() == QEvent::PaletteChange) {
        if (m_fade) m_fade->stop();
        m_background = targetBackground();
        applyInk();
        update();
    }
}

void CartItemRow::paintEvent(QPaintEvent* event) {
    if (m_background.alpha() > 0 || m_separated) {
        QPainter p(this);
        // The fill comes before the hairline, which would otherwise be covered on a marked or
        // flashing row.
        if (m_background.alpha() > 0) p.fillRect(rect(), m_background);
        // Rows are separated by a hairline drawn along the row's top.
        if (m_separated) p.fillRect(QRect(0, 0, width(), 1), widgetTheme(this).divider.color);
    }
    QFrame::paintEvent(event);
}

void CartItemRow::runAction(std::function<void()> CartItemRowActions::*which) {
    // A copy runs: the panel hands this row new actions while the old one is still running.
    const std::function<void()> action = m_actions.*which;
    // An action that was not supplied is an empty function, and calling one would throw
    // std::bad_function_call.
    if (action) action();
}

// The tap runs on the press and does not wait for the release. A left press on one of the row's
// buttons is taken by that button and does not arrive here.
void CartItemRow::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) runAction(&CartItemRowActions::tap);
    QFrame::mousePressEvent(event);
}

// Repeats the margins, spacing and fixed widths of CartItemRow::buildTable(). There is no cell for
// the thumbnail, so the stretching first title begins above it and covers both thumbnail and name.
CartTableHeader::CartTableHeader(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(CartTableColumns::kLeft, 4, CartTableColumns::kRight, 4);
    row->setSpacing(CartTableColumns::kSpacing);
    const TextStyle style = widgetTheme(nullptr).sectionLabelText();
    auto title = [&](const QString& text, int width, Qt::Alignment align) {
        auto* l = new QLabel(text);
        l->setProperty("pvRole", QStringLiteral("sectionLabel"));
        l->setAlignment(align | Qt::AlignVCenter);
        l->setFont(style.font());
        // A width of 0 leaves the title free to stretch.
        if (width > 0) l->setFixedWidth(width);
        return l;
    };
    row->addWidget(title(QStringLiteral("PRODUCTO"), 0, Qt::AlignLeft), 1);
    row->addWidget(title(QStringLiteral("PRECIO"), CartTableColumns::kPrice, Qt::AlignRight));
    row->addWidget(title(QStringLiteral("CANTIDAD"), CartTableColumns::kQuantity, Qt::AlignHCenter));
    row->addWidget(title(QStringLiteral("TOTAL"), CartTableColumns::kAmount, Qt::AlignRight));
    // Holds the width of the remove column, so that "TOTAL" stays above the amounts.
    auto* blank = new QWidget;
    blank->setFixedWidth(CartTableColumns::kRemove);
    row->addWidget(blank);
}

// Widens the right margin, which shifts the fixed columns to the left: an inset of 12 moves them
// by 12 pixels. Negative values count as 0, and an unchanged inset causes no new layout.
void CartTableHeader::setTrailingInset(int inset) {
    inset = std::max(0, inset);
    if (inset == m_inset) return;
    m_inset = inset;
    layout()->setContentsMargins(CartTableColumns::kLeft, 4, CartTableColumns::kRight + inset, 4);
}

QStringList CartTableHeader::titles() const {
    QStringList out;
    // Children are found in the order they were added, so the titles come out from left to right.
    // The blank cell is no label and is left out.
    for (const QLabel* l : findChildren<QLabel*>()) out << l->text();
    return out;
}

}  // namespace palvenor
