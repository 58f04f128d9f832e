/*
 * Provides the text field for searching and scanning, and a row of product tiles for narrow
 * windows. The two do not know each other: the field reports through signals, the strip through
 * the callback given to it. User edits and the clear button emit edited, Enter emits submitted,
 * and text set by code emits neither. The tiles refuse the focus, so tapping one leaves the
 * keyboard with the field.
 */
#include "features/pos/presentation/widgets/pos_input_bar.h"

#include "core/theme/material_icons.h"
#include "core/utils/price_formatter.h"
#include "core/widgets/shared/widget_theme.h"

#include <QAction>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace palvenor {

PosInputBar::PosInputBar(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(24, 16, 24, 12);
    m_field = new QLineEdit;
    m_field->setObjectName(QStringLiteral("posInput"));
    m_field->setPlaceholderText(QStringLiteral("Buscar o escanear"));
    m_field->setAccessibleName(QStringLiteral("Buscar o escanear"));
    m_field->setMinimumHeight(48);
    row->addWidget(m_field);

    // Both actions start with empty icons; restyle() at the end of the constructor draws them in
    // the theme's colour.
    m_search = m_field->addAction(QIcon(), QLineEdit::LeadingPosition);
    m_clear = m_field->addAction(QIcon(), QLineEdit::TrailingPosition);
    m_clear->setToolTip(QStringLiteral("Limpiar (Esc)"));
    m_clear->setText(QStringLiteral("Limpiar (Esc)"));
    m_clear->setVisible(false);
    connect(m_clear, &QAction::triggered, this, [this] {
        m_field->clear();
        m_field->setFocus();
        // clear() is a change made by code, for which QLineEdit does not send textEdited, so the
        // empty text is announced by hand.
        Q_EMIT edited(QString());
    });
    // Listens to textChanged, not textEdited, so the button also follows text set or cleared by
    // code.
    connect(m_field, &QLineEdit::textChanged, this, [this](const QString& text) { m_clear->setVisible(!text.isEmpty()); });
    connect(m_field, &QLineEdit::textEdited, this, &PosInputBar::edited);
    // The text is passed on as typed and stays in the field; emptying it is left to the receiver.
    connect(m_field, &QLineEdit::returnPressed, this, [this] { Q_EMIT submitted(m_field->text()); });
    restyle();
}

void PosInputBar::setOuterMargins(const QMargins& margins) { layout()->setContentsMargins(margins); }

// The icons are made for one fixed colour, so a theme change needs new ones; changeEvent() calls
// this again when the palette changes.
void PosInputBar::restyle() {
    const AppTheme& theme = widgetTheme(nullptr);
    m_search->setIcon(materialIcon(QStringLiteral("search"), theme.scheme.onSurfaceVariant, 22));
    m_clear->setIcon(materialIcon(QStringLiteral("close"), theme.scheme.onSurfaceVariant, 20));
    m_field->setFont(TextStyle(16, 400).font());
}

void PosInputBar::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) restyle();
}

void PosInputBar::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The field takes the focus when first shown, so a scan lands in it at once.
    if (!m_focusedOnce) {
        // Later shows leave the focus wherever it is by then.
        m_focusedOnce = true;
        m_field->setFocus();
    }
}

namespace {

// A product tile of the strip: a card that reports clicks and never takes the focus.
class PosStripTile : public QPushButton {
public:
    PosStripTile(const ProductEntity& product, QWidget* parent = nullptr) : QPushButton(parent) {
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::PointingHandCursor);
        setObjectName(QStringLiteral("posStripTile"));
        // A card, not a call to action: the outlined look of the theme.
        setProperty("variant", QStringLiteral("outlined"));
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(12, 8, 12, 8);
        column->setSpacing(2);
        auto* name = new QLabel(product.name);
        // The labels cover most of the button, so they let the mouse through; otherwise they could
        // keep clicks from it.
        name->setAttribute(Qt::WA_TransparentForMouseEvents);
        name->setFont(AppTextStyles::productTileName().font());
        name->setMaximumWidth(180);
        // Measured with the label's own font and the same 180 as its maximum width, so a long name
        // ends in an ellipsis instead of being cut off.
        name->setText(QFontMetrics(name->font()).elidedText(product.name, Qt::ElideRight, 180));
        auto* price = new QLabel(formatCLP(product.unitPriceCents));
        price->setAttribute(Qt::WA_TransparentForMouseEvents);
        price->setProperty("pvRole", QStringLiteral("muted"));
        price->setFont(TextStyle(12, 400).tabular().font());
        column->addWidget(name);
        column->addWidget(price);
        setMinimumHeight(56);
    }
};

}  // namespace

PosProductStrip::PosProductStrip(std::function<void(const ProductEntity&)> onTap, QWidget* parent)
    : QScrollArea(parent), m_onTap(std::move(onTap)) {
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus);
    setWidgetResizable(true);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The row's bottom margin of 8 leaves 68 for the tiles, above their minimum of 56, as long as
    // no scroll bar takes part of it.
    setFixedHeight(76);
    m_row = new QWidget;
    auto* row = new QHBoxLayout(m_row);
    row->setContentsMargins(24, 0, 24, 8);
    row->setSpacing(8);
    // This stretch stays the last item and pushes a few tiles to the left.
    row->addStretch(1);
    setWidget(m_row);
}

void PosProductStrip::setProducts(const QList<ProductEntity>& products) {
    auto* row = static_cast<QHBoxLayout*>(m_row->layout());
    for (QWidget* tile : m_tiles) {
        row->removeWidget(tile);
        // Deleted later because a tap's callback may lead back here while the tile is still
        // sending its clicked signal.
        tile->deleteLater();
    }
    m_tiles.clear();
    int i = 0;
    for (const ProductEntity& product : products) {
        auto* tile = new PosStripTile(product);
        // The product is captured by copy, so the tile does not depend on the caller's list after
        // this call.
        connect(tile, &QPushButton::clicked, this, [this, product] {
            if (m_onTap) m_onTap(product);
        });
        // Inserting by index keeps the tiles ahead of the stretch: three products take places 0 to
        // 2 and the stretch moves to 3.
        row->insertWidget(i++, tile);
        m_tiles << tile;
    }
}

}  // namespace palvenor
