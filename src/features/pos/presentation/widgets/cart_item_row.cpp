#include "features/pos/presentation/widgets/cart_item_row.h"

#include "core/theme/material_icons.h"
#include "core/theme/status_colors.h"
#include "core/utils/price_formatter.h"
#include "core/widgets/product_image.h"
#include "core/widgets/shared/widget_theme.h"
#include "features/pos/presentation/pos_shortcuts.h"
#include "features/pos/presentation/widgets/weight_input_dialog.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace palvenor {

namespace {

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

// A tool button that draws an icon-font ligature as its text, so a style sheet can colour it on
// hover like any text.
QToolButton* cartRowGlyphButton(const QString& ligature, const QString& tooltip, int px) {
    auto* b = new QToolButton;
    b->setText(iconLigature(ligature));
    b->setFont(materialIconFont(px));
    b->setToolTip(tooltip);
    b->setAccessibleName(tooltip);
    b->setFocusPolicy(Qt::NoFocus);
    b->setCursor(Qt::PointingHandCursor);
    b->setAutoRaise(true);
    b->setFixedSize(44, 44);
    return b;
}

QLabel* cartRowGlyph(const QString& ligature, const QColor& color, int px) {
    auto* l = new QLabel;
    l->setPixmap(materialIconPixmap(iconLigature(ligature), color, px));
    l->setAttribute(Qt::WA_TransparentForMouseEvents);
    return l;
}

}  // namespace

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
    const AppTheme& theme = widgetTheme(nullptr);
    const QString muted = cssColor(theme.scheme.onSurfaceVariant);
    const QString danger = cssColor(theme.scheme.error);
    // Remove buttons are muted and turn to the error colour while hovered or pressed.
    setStyleSheet(QStringLiteral("QToolButton#cartRowRemove, QPushButton#cartRowRemove { color: %1; border: none;"
                                 " background: transparent; }"
                                 " QToolButton#cartRowRemove:hover, QToolButton#cartRowRemove:pressed,"
                                 " QPushButton#cartRowRemove:hover, QPushButton#cartRowRemove:pressed { color: %2; }")
                      .arg(muted, danger));

    if (m_flags.table) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(24, 8, 12, 8);
        row->setSpacing(CartTableColumns::kSpacing);
        QWidget* thumb;
        if (m_item.product) {
            ProductImageOptions options;
            options.path = m_item.product->imagePath;
            options.size = CartTableColumns::kThumb;
            options.radius = 8;
            options.name = m_item.product->name;
            thumb = new ProductImage(m_container, options);
        } else {
            auto* tile = new QLabel;
            tile->setAlignment(Qt::AlignCenter);
            tile->setPixmap(materialIconPixmap(iconLigature(QStringLiteral("design_services")),
                                               theme.scheme.onPrimaryContainer, 22));
            tile->setStyleSheet(QStringLiteral("background: %1; border-radius: 8px;")
                                    .arg(cssColor(theme.scheme.primaryContainer)));
            thumb = tile;
        }
        thumb->setFixedSize(CartTableColumns::kThumb, CartTableColumns::kThumb);
        row->addWidget(thumb, 0, Qt::AlignVCenter);
        row->addWidget(buildLabel(), 1);

        m_unitPrice = new QLabel(cartRowUnitPrice(m_item));
        m_unitPrice->setFixedWidth(CartTableColumns::kPrice);
        m_unitPrice->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        m_unitPrice->setProperty("pvRole", QStringLiteral("muted"));
        m_unitPrice->setFont(AppTextStyles::productSub().tabular().font());
        row->addWidget(m_unitPrice);

        auto* quantityCell = new QWidget;
        quantityCell->setFixedWidth(CartTableColumns::kQuantity);
        auto* quantityRow = new QHBoxLayout(quantityCell);
        quantityRow->setContentsMargins(0, 0, 0, 0);
        quantityRow->addStretch(1);
        if (m_flags.cursor) {
            quantityRow->addWidget(buildQuantityControl());
        } else {
            m_quantity = new QLabel(m_item.isMeasured() ? m_item.quantityLabel() : QString::number(m_item.quantity));
            m_quantity->setFont(TextStyle(14, 600).tabular().font());
            quantityRow->addWidget(m_quantity);
        }
        quantityRow->addStretch(1);
        row->addWidget(quantityCell);

        QWidget* amount = buildAmount();
        amount->setFixedWidth(CartTableColumns::kAmount);
        row->addWidget(amount);

        auto* removeCell = new QWidget;
        removeCell->setFixedWidth(CartTableColumns::kRemove);
        auto* removeRow = new QHBoxLayout(removeCell);
        removeRow->setContentsMargins(0, 0, 0, 0);
        if (m_flags.cursor) {
            auto* close = cartRowGlyphButton(QStringLiteral("close"), QStringLiteral("Quitar (Supr)"), 20);
            close->setObjectName(QStringLiteral("cartRowRemove"));
            connect(close, &QToolButton::clicked, this, [this] {
                if (m_actions.remove) m_actions.remove();
            });
            m_remove = close;
            removeRow->addWidget(close);
        }
        row->addWidget(removeCell);
    } else {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(16, 10, 16, 10);
        column->setSpacing(6);
        auto* top = new QHBoxLayout;
        top->setSpacing(12);
        top->addWidget(buildLabel(), 1, Qt::AlignTop);
        top->addWidget(buildAmount(), 0, Qt::AlignTop);
        column->addLayout(top);
        if (m_flags.cursor) {
            auto* controls = new QHBoxLayout;
            controls->addWidget(buildQuantityControl());
            controls->addStretch(1);
            auto* remove = new QPushButton(QStringLiteral("Quitar"));
            remove->setObjectName(QStringLiteral("cartRowRemove"));
            remove->setFocusPolicy(Qt::NoFocus);
            remove->setCursor(Qt::PointingHandCursor);
            remove->setToolTip(QStringLiteral("Quitar (Supr)"));
            auto* removeRow = new QHBoxLayout(remove);
            removeRow->setContentsMargins(0, 0, 0, 0);
            remove->setText(QString());
            auto* removeText = new QLabel(QStringLiteral("Quitar"));
            removeText->setAttribute(Qt::WA_TransparentForMouseEvents);
            removeText->setObjectName(QStringLiteral("cartRowRemoveText"));
            removeRow->addStretch(1);
            removeRow->addWidget(removeText);
            auto* cap = new PosKeyCap(QStringLiteral("Supr"), theme.scheme.onSurfaceVariant);
            cap->setAttribute(Qt::WA_TransparentForMouseEvents);
            removeRow->addWidget(cap);
            removeRow->addStretch(1);
            remove->setMinimumSize(96, 40);
            remove->setStyleSheet(QStringLiteral("QLabel#cartRowRemoveText { color: %1; }"
                                                 " QPushButton#cartRowRemove:hover QLabel#cartRowRemoveText { color: %2; }")
                                      .arg(muted, danger));
            connect(remove, &QPushButton::clicked, this, [this] {
                if (m_actions.remove) m_actions.remove();
            });
            m_remove = remove;
            controls->addWidget(remove);
            column->addLayout(controls);
        }
    }
    m_background = targetBackground();
}

QWidget* CartItemRow::buildLabel() {
    auto* box = new QWidget;
    box->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    m_name = new QLabel(cartRowItemName(m_item));
    m_name->setWordWrap(true);
    m_name->setMaximumHeight(QFontMetrics(m_name->font()).lineSpacing() * 2 + 2);
    m_name->setFont(TextStyle(14, m_flags.cursor ? 500 : 400).font());
    column->addWidget(m_name);

    QString sub;
    if (m_flags.table) {
        sub = cartRowCode(m_item);
        QString tag;
        if (m_item.promoDiscountCents >= 1) {
            tag = m_promoLabel.value_or(QStringLiteral("Promoción"));
        } else if (m_item.manualDiscountCents >= 1) {
            tag = QStringLiteral("Desc. manual");
        }
        if (!tag.isEmpty()) sub += QStringLiteral(" · ") + tag;
    } else if (m_item.isMeasured()) {
        sub = m_item.quantityLabel() + QStringLiteral(" · ") + weighablePriceLabel(m_item);
    } else {
        sub = QStringLiteral("%1 × %2").arg(m_item.quantity).arg(formatCLP(m_item.unitPriceCents()));
        const QString code = cartRowCode(m_item);
        if (!code.isEmpty()) sub += QStringLiteral(" · ") + code;
    }
    m_subtitle = new QLabel(sub);
    m_subtitle->setProperty("pvRole", QStringLiteral("muted"));
    m_subtitle->setFont(TextStyle(12, 400).tabular().font());
    column->addWidget(m_subtitle);
    return box;
}

QWidget* CartItemRow::buildAmount() {
    auto* box = new QWidget;
    box->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_amount = new QLabel(formatCLP(m_item.grossCents()));
    m_amount->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_amount->setFont(TextStyle(15, 700).tabular().font());
    column->addWidget(m_amount);
    const qint64 discount = m_item.manualDiscountCents + m_item.promoDiscountCents;
    if (discount > 0) {
        m_discount = new QLabel(QStringLiteral("-") + formatCLP(discount));
        m_discount->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        m_discount->setFont(TextStyle(13, 700).tabular().font());
        m_discount->setStyleSheet(
            QStringLiteral("color: %1;").arg(cssColor(StatusColors::dot(StatusDotTone::ok, widgetTheme(nullptr).isDark))));
        column->addWidget(m_discount);
    }
    return box;
}

QWidget* CartItemRow::buildQuantityControl() {
    const AppTheme& theme = widgetTheme(nullptr);
    if (!m_item.isMeasured()) {
        auto* stepper = new QFrame;
        stepper->setObjectName(QStringLiteral("cartRowStepper"));
        stepper->setStyleSheet(QStringLiteral("QFrame#cartRowStepper { background: %1; border-radius: 22px; %2 }"
                                              " QToolButton { color: %3; border: none; background: transparent; }")
                                   .arg(cssColor(theme.scheme.surfaceVariant),
                                        m_flags.table ? QStringLiteral("border: 1px solid %1;")
                                                            .arg(cssColor(theme.scheme.outlineVariant))
                                                      : QString(),
                                        cssColor(theme.scheme.onSurface)));
        auto* row = new QHBoxLayout(stepper);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        m_minus = cartRowGlyphButton(QStringLiteral("remove"), QStringLiteral("Quitar una unidad"), 18);
        m_plus = cartRowGlyphButton(QStringLiteral("add"), QStringLiteral("Agregar una unidad"), 18);
        auto* count = new QLabel(QString::number(m_item.quantity));
        count->setFont(TextStyle(15, 700).tabular().font());
        count->setAlignment(Qt::AlignCenter);
        count->setMinimumWidth(24);
        row->addWidget(m_minus);
        row->addWidget(count);
        row->addWidget(m_plus);
        connect(m_minus, &QToolButton::clicked, this, [this] {
            if (m_actions.decrease) m_actions.decrease();
        });
        connect(m_plus, &QToolButton::clicked, this, [this] {
            if (m_actions.increase) m_actions.increase();
        });
        return stepper;
    }
    const bool service = m_item.isService();
    const QString label = service ? QStringLiteral("Editar horas") : QStringLiteral("Editar cantidad");
    m_badge = new QToolButton;
    m_badge->setObjectName(QStringLiteral("cartRowBadge"));
    m_badge->setToolTip(label);
    m_badge->setAccessibleName(label);
    m_badge->setFocusPolicy(Qt::NoFocus);
    m_badge->setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(m_badge);
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(6);
    const QColor ink = theme.scheme.primary;
    row->addWidget(cartRowGlyph(service ? QStringLiteral("schedule") : QStringLiteral("scale"), ink, 18));
    auto* text = new QLabel(m_item.quantityLabel());
    text->setAttribute(Qt::WA_TransparentForMouseEvents);
    text->setFont(TextStyle(m_flags.table ? 14 : 13, 600).tabular().font());
    row->addWidget(text, 1);
    if (m_actions.edit) row->addWidget(cartRowGlyph(QStringLiteral("edit"), ink, 16));
    if (m_flags.table) {
        m_badge->setMinimumSize(124, 46);
        m_badge->setMaximumWidth(CartTableColumns::kQuantity);
        // The text shrinks to fit the capsule rather than being cut.
        QFont f = text->font();
        while (f.pixelSize() > 10 && QFontMetrics(f).horizontalAdvance(text->text()) > CartTableColumns::kQuantity - 64) {
            f.setPixelSize(f.pixelSize() - 1);
        }
        text->setFont(f);
        m_badge->setStyleSheet(QStringLiteral("QToolButton#cartRowBadge { border: 1px solid %1; border-radius: 23px;"
                                              " background: transparent; }")
                                   .arg(cssColor(theme.scheme.outline)));
    } else {
        m_badge->setMinimumHeight(44);
        m_badge->setStyleSheet(QStringLiteral("QToolButton#cartRowBadge { border: none; border-radius: 14px;"
                                              " background: %1; padding: 0; }")
                                   .arg(cssColor(theme.scheme.surfaceVariant)));
    }
    connect(m_badge, &QToolButton::clicked, this, [this] {
        if (m_actions.edit) m_actions.edit();
    });
    return m_badge;
}

QString CartItemRow::nameText() const { return m_name ? m_name->text() : QString(); }
QString CartItemRow::subtitleText() const { return m_subtitle ? m_subtitle->text() : QString(); }
QString CartItemRow::unitPriceText() const { return m_unitPrice ? m_unitPrice->text() : QString(); }
QString CartItemRow::quantityText() const { return m_quantity ? m_quantity->text() : QString(); }
QString CartItemRow::amountText() const { return m_amount ? m_amount->text() : QString(); }
QString CartItemRow::discountText() const { return m_discount ? m_discount->text() : QString(); }

QColor CartItemRow::targetBackground() const {
    const AppTheme& theme = widgetTheme(nullptr);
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
    if (!m_fade) {
        m_fade = new QVariantAnimation(this);
        m_fade->setDuration(220);
        connect(m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            m_background = v.value<QColor>();
            update();
        });
    }
    m_fade->stop();
    QColor from = m_background;
    // Fading from "no colour" starts from the target's hue, so it does not pass through black.
    if (from.alpha() == 0) from = QColor(target.red(), target.green(), target.blue(), 0);
    QColor to = target.alpha() == 0 ? QColor(from.red(), from.green(), from.blue(), 0) : target;
    m_fade->setStartValue(from);
    m_fade->setEndValue(to);
    m_fade->start();
}

void CartItemRow::changeEvent(QEvent* event) {
    QFrame::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        m_background = targetBackground();
        update();
    }
}

void CartItemRow::paintEvent(QPaintEvent* event) {
    if (m_background.alpha() > 0) {
        QPainter p(this);
        p.fillRect(rect(), m_background);
    }
    QFrame::paintEvent(event);
}

void CartItemRow::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && m_actions.tap) m_actions.tap();
    QFrame::mousePressEvent(event);
}

CartTableHeader::CartTableHeader(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(24, 4, 12, 4);
    row->setSpacing(CartTableColumns::kSpacing);
    const TextStyle style = widgetTheme(nullptr).sectionLabelText();
    auto title = [&](const QString& text, int width, Qt::Alignment align) {
        auto* l = new QLabel(text);
        l->setProperty("pvRole", QStringLiteral("sectionLabel"));
        l->setAlignment(align | Qt::AlignVCenter);
        l->setFont(style.font());
        if (width > 0) l->setFixedWidth(width);
        return l;
    };
    row->addWidget(title(QStringLiteral("PRODUCTO"), 0, Qt::AlignLeft), 1);
    row->addWidget(title(QStringLiteral("PRECIO"), CartTableColumns::kPrice, Qt::AlignRight));
    row->addWidget(title(QStringLiteral("CANTIDAD"), CartTableColumns::kQuantity, Qt::AlignHCenter));
    row->addWidget(title(QStringLiteral("TOTAL"), CartTableColumns::kAmount, Qt::AlignRight));
    auto* blank = new QWidget;
    blank->setFixedWidth(CartTableColumns::kRemove);
    row->addWidget(blank);
}

QStringList CartTableHeader::titles() const {
    QStringList out;
    for (const QLabel* l : findChildren<QLabel*>()) out << l->text();
    return out;
}

}  // namespace palvenor
