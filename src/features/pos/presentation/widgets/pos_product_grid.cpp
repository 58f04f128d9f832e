/*
 * Turns a width and a product list into a scrolling grid of painted tiles, and a category list
 * into a sideways-scrolling line of pills. The grid derives its geometry from its width, hands the
 * layout to a lazy area, and that area calls back a factory that builds each tile from the current
 * products, badges and picture size. Those three therefore have to be up to date before the area
 * is reset or asked to remake cells. Taps travel the other way, from a tile or pill through a
 * captured index or category to a signal. Neither tiles nor pills are edited after construction: a
 * change of count or selection replaces them.
 */
#include "features/pos/presentation/widgets/pos_product_grid.h"

#include "core/theme/app_theme.h"
#include "core/utils/price_formatter.h"
#include "core/widgets/product_image.h"
#include "core/widgets/shared/elided_label.h"
#include "core/widgets/shared/widget_theme.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

namespace palvenor {

// ---- geometry ---------------------------------------------------------------------------------------

PosGridGeometry posGridGeometry(double panelWidth) {
    // A panel narrower than its two margins counts as no width, which still yields one column with
    // an empty picture and a cell 16 px wide.
    const double w = std::max(0.0, panelWidth - 2 * PosGridGeometry::kMargin);
    // Halves away from zero; w is never negative here.
    const int byDensity = std::clamp(static_cast<int>(std::floor(w / 190.0 + 0.5)), 1, 5);
    // n columns give cells of (w + 16) / n - 16, so keeping them at 280 or less needs n >= (w +
    // 16) / 296. For a panel of 1600, w is 1552: density stops at 5, this gives ceil(5.3) = 6, and
    // the cells come out about 245 wide.
    const int byWidth = static_cast<int>(std::ceil((w + PosGridGeometry::kSpacing) / 296.0));
    PosGridGeometry g;
    g.columns = std::max({byDensity, byWidth, 1});
    // The gaps between columns come off first, the rest is shared out, and 16 goes to the tile's
    // inner margins. For a panel of 1000, w is 952 with 5 columns: (952 - 64) / 5 - 16 = 161.6, so
    // the cell is 177.6 wide and 257.6 high.
    g.pictureSize = std::max(0.0, (w - (g.columns - 1) * PosGridGeometry::kSpacing) / g.columns - 16);
    g.cellWidth = g.pictureSize + 16;
    g.cellHeight = g.pictureSize + 96;
    return g;
}

// The top margin keeps its default of 0, so the first row starts at the very top of the scrolled
// content.
PosTileLayout PosGridGeometry::tileLayout() const {
    PosTileLayout layout;
    layout.columns = columns;
    layout.cellWidth = cellWidth;
    layout.cellHeight = cellHeight;
    layout.spacing = kSpacing;
    layout.marginLeft = kMargin;
    layout.marginRight = kMargin;
    layout.marginBottom = kMargin;
    return layout;
}

QString posTilePriceText(const ProductEntity& product) {
    QString text = formatCLP(product.unitPriceCents);
    if (product.isWeighable()) text += QStringLiteral(" / ") + product.priceUnit;
    return text;
}

namespace {

// The badge over a tile's picture: the cart count on a blue disc, or a pin for a pinned product.
class PosTileBadge : public QWidget {
public:
    // A count above zero wins over the pin, in the name, the size and the painting alike.
    PosTileBadge(int count, bool pinned, QWidget* parent) : QWidget(parent), m_count(count), m_pinned(pinned) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setObjectName(count > 0 ? QStringLiteral("tileBadge") : QStringLiteral("tilePin"));
        // The badge is a 26 px circle until the number needs more: a number 20 px wide gives 12 +
        // 20 = 32, still 26 high, and the shape becomes a pill.
        setFixedSize(count > 0 ? QSize(std::max(26, 12 + QFontMetrics(countFont()).horizontalAdvance(QString::number(count))), 26)
                               : QSize(26, 26));
    }
    int count() const { return m_count; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const AppTheme& theme = widgetTheme(this);
        const ColorScheme& s = theme.scheme;
        QPainterPath disc;
        disc.addRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        if (m_count > 0) {
            p.fillPath(disc, s.primary);
            p.setPen(s.onPrimary);
            p.setFont(countFont());
            p.drawText(rect(), Qt::AlignCenter, QString::number(m_count));
            return;
        }
        if (m_pinned) {
            p.fillPath(disc, s.surface);
            paintMaterialIcon(p, QRectF(rect()).adjusted(5, 5, -5, -5), QStringLiteral("push_pin"), s.primary, 16);
        }
    }

private:
    // Used both to measure the badge and to paint it; with two different fonts the number could
    // outgrow its disc.
    static QFont countFont() {
        TextStyle style = TextStyle{12, 700}.tabular();
        return style.font();
    }
    int m_count;
    bool m_pinned;
};

// One product tile: a rounded card with the picture, the badge, two lines of name and the price.
class PosProductTile : public QWidget {
public:
    // The badge and the picture size are fixed here, so a tile has to be made again to show a new
    // count or size.
    PosProductTile(Container& container, const ProductEntity& product, int badge, double pictureSize,
                   std::function<void()> onTap, QWidget* parent)
        : QWidget(parent), m_product(product), m_picture(pictureSize), m_onTap(std::move(onTap)) {
        setObjectName(QStringLiteral("productTile"));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
        setAttribute(Qt::WA_Hover);
        ProductImageOptions options;
        options.path = product.imagePath;
        options.radius = 10;
        options.icon = QStringLiteral("inventory_2");
        // A third of the picture, held between 16 and 48: a picture of 90 gets an icon of 30, one
        // of 161.6 gets 48.
        options.iconSize = std::clamp(static_cast<int>(pictureSize / 3), 16, 48);
        options.name = product.name;
        m_image = new ProductImage(container, options, this);
        // The picture covers most of the tile; letting the mouse through leaves the press, release
        // and tap to the tile itself.
        m_image->setAttribute(Qt::WA_TransparentForMouseEvents);
        // Rounds outwards to whole pixels, so a picture of 161.6 gets a 162 px widget and no
        // uncovered sliver at its edge.
        m_image->setGeometry(QRectF(8, 8, pictureSize, pictureSize).toAlignedRect());
        if (badge > 0 || product.isPinned) {
            m_badge = new PosTileBadge(badge, product.isPinned, this);
            // Sits 6 px inside the picture's top right corner, measured from the badge's own width
            // so that a wider count grows to the left.
            m_badge->move(static_cast<int>(8 + pictureSize - m_badge->width() - 6), 8 + 6);
            m_badge->raise();
        }
        setToolTip(product.name);
    }

    const ProductEntity& product() const { return m_product; }
    ProductImage* image() const { return m_image; }
    // The badge's count, 0 for the pin, -1 without either.
    int shownBadge() const { return m_badge ? m_badge->count() : -1; }
    // Cut to the picture's width in the font the tile paints with; the lines come back joined by
    // newlines, which the painting splits on.
    QString nameText() const { return elideToLines(m_product.name, nameFont(), static_cast<int>(m_picture), 2); }
    QString priceText() const { return posTilePriceText(m_product); }

protected:
    // Paints the card, the hover tint and the texts; the picture and the badge are child widgets,
    // so they appear on top of whatever is drawn here.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const AppTheme& theme = widgetTheme(this);
        const ColorScheme& s = theme.scheme;
        const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        AppDecorations::panelFill(theme).paint(p, card);
        AppDecorations::panelEdge(theme).paint(p, card);
        if (underMouse()) {
            QPainterPath hover;
            hover.addRoundedRect(card, AppRadius::mdBR, AppRadius::mdBR);
            p.fillPath(hover, theme.hoverOverlay);
        }
        if (m_product.imagePath && !m_product.imagePath->isEmpty()) {
            // The picture sits on a grey panel, seen while it loads or around a transparent one.
            QPainterPath panel;
            panel.addRoundedRect(QRectF(8, 8, m_picture, m_picture), 10, 10);
            p.fillPath(panel, s.surfaceVariant);
        }
        const double textTop = 8 + m_picture + 8;
        const QFont name = nameFont();
        p.setFont(name);
        p.setPen(s.onSurface);
        const QString lines = nameText();
        const double lineHeight = std::ceil(QFontMetricsF(name).lineSpacing());
        double y = textTop;
        for (const QString& line : lines.split(QLatin1Char('\n'))) {
            p.drawText(QRectF(8, y, m_picture, lineHeight), Qt::AlignLeft | Qt::AlignVCenter, line);
            y += lineHeight;
        }
        // Room for two name lines is kept even when the name fills one, so prices line up along a
        // row. With a picture of 161.6 and lines of 20, the text starts at 177.6 and the price at
        // 219.6.
        const double priceTop = textTop + 2 * lineHeight + 2;
        const QFont price = AppTextStyles::productTilePrice().font();
        p.setFont(price);
        const QString priceLine = QFontMetrics(price).elidedText(priceText(), Qt::ElideRight, static_cast<int>(m_picture));
        p.drawText(QRectF(8, priceTop, m_picture, QFontMetrics(price).height()), Qt::AlignLeft | Qt::AlignVCenter,
                   priceLine);
    }
    // A tap counts on release inside the tile, so pressing and sliding off cancels it. The
    // callback comes last because a listener may change the badges, which has this tile made
    // again.
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onTap) m_onTap();
    }
    // The hover tint is read from underMouse() while painting, so entering and leaving each need a
    // repaint.
    void enterEvent(QEnterEvent*) override { update(); }
    void leaveEvent(QEvent*) override { update(); }

private:
    static QFont nameFont() { return AppTextStyles::productTileName().font(); }

    // The tile's own copy, which does not depend on the grid's list after that list is replaced.
    ProductEntity m_product;
    double m_picture;
    std::function<void()> m_onTap;
    ProductImage* m_image = nullptr;
    PosTileBadge* m_badge = nullptr;
};

}  // namespace

// ---- grid -------------------------------------------------------------------------------------------

PosProductGrid::PosProductGrid(Container& container, QWidget* parent)
    : QWidget(parent), m_container(container), m_area(new PosLazyTileArea(this)) {
    m_area->setObjectName(QStringLiteral("productGridArea"));
    m_area->setFactory([this](int index, QWidget* canvas) -> QWidget* {
        // The area's count and the product list can differ for a moment while the list is being
        // replaced; an index outside the list gets no tile.
        if (index < 0 || index >= m_products.size()) return nullptr;
        const ProductEntity& product = m_products.at(index);
        return new PosProductTile(m_container, product, m_badges.value(product.id, 0), m_geometry.pictureSize,
                                  [this, index] {
                                      // The product is looked up at the moment of the tap, and an
                                      // index past the end of a since shortened list emits
                                      // nothing.
                                      if (index < m_products.size()) Q_EMIT productTapped(m_products.at(index));
                                  },
                                  canvas);
    });
    m_geometry = posGridGeometry(width());
}

// A different list starts again from the top, whereas an equal one that is already laid out leaves
// the scroll position alone.
void PosProductGrid::setProducts(QList<ProductEntity> products) {
    // The same list again (the panel looked at its entries once more) keeps its tiles and place.
    if (products == m_products && m_area->count() == m_products.size()) return;
    m_products = std::move(products);
    // The new list is already in place here but the area still has the old count: cells it asks
    // for during this jump are built from the new products, or refused by the factory's range
    // check.
    m_area->verticalScrollBar()->setValue(0);
    rebuild();
}

void PosProductGrid::setBadges(QHash<QString, int> badges) {
    if (badges == m_badges) return;
    // The new counts must be stored before the remake, because the factory reads them for the
    // replacement tiles. Going from {a: 1} to {a: 2, b: 1} remakes the tiles of a and b; an absent
    // id equals 0, so the others stay.
    const QHash<QString, int> before = std::exchange(m_badges, std::move(badges));
    // Only the tiles whose count changed are made again (a scan changes one), in place.
    m_area->remake([&](int index, QWidget*) {
        if (index < 0 || index >= m_products.size()) return true;
        const QString& id = m_products.at(index).id;
        return before.value(id, 0) != m_badges.value(id, 0);
    });
}

void PosProductGrid::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_area->setGeometry(rect());
    const PosGridGeometry next = posGridGeometry(width());
    // The cell's width and height are the picture plus constants, so these two values stand for
    // the whole geometry. A change of height alone rebuilds nothing.
    if (next.columns != m_geometry.columns || next.pictureSize != m_geometry.pictureSize) {
        m_geometry = next;
        rebuild();
    }
}

void PosProductGrid::rebuild() {
    // Set before the reset, since the factory takes the picture size from it as the new cells are
    // made.
    m_geometry = posGridGeometry(width());
    m_area->reset(static_cast<int>(m_products.size()), m_geometry.tileLayout());
}

// ---- category bar ---------------------------------------------------------------------------------

PosCategoryPill::PosCategoryPill(QString label, bool selected, std::optional<qint64> count, QWidget* parent)
    : QAbstractButton(parent), m_label(std::move(label)), m_selected(selected), m_count(count) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
    // The painting uses m_label; the button's own text serves code that asks a button for its
    // text, such as assistive tools.
    setText(m_label);
    // Fills the bar exactly: its height of 40 less the row's margins of 2 above and below.
    setFixedHeight(36);
}

QFont PosCategoryPill::labelFont() const { return appFont(14, m_selected ? 600 : 500); }
QFont PosCategoryPill::countFont() const { return TextStyle{12, 500}.tabular().font(); }

// Must agree with the offsets in paintEvent. A label of 80 and a count of 14 give 16 + 80 + 16 + 6
// + 14 = 132; the count is then drawn from 102, leaving 16 free at the right.
QSize PosCategoryPill::sizeHint() const {
    int width = 16 + QFontMetrics(labelFont()).horizontalAdvance(m_label) + 16;
    if (m_count) width += 6 + QFontMetrics(countFont()).horizontalAdvance(QString::number(*m_count));
    return {width, 36};
}

void PosCategoryPill::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppTheme& theme = widgetTheme(this);
    const ColorScheme& s = theme.scheme;
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath pill;
    pill.addRoundedRect(box, box.height() / 2, box.height() / 2);
    if (m_selected) {
        p.fillPath(pill, s.primaryContainer);
    } else {
        p.fillPath(pill, s.surface);
        p.setPen(QPen(s.outlineVariant, 1));
        p.drawPath(pill);
    }
    if (underMouse() || isDown()) p.fillPath(pill, theme.hoverOverlay);
    const QColor text = m_selected ? s.primary : s.onSurface;
    p.setFont(labelFont());
    p.setPen(text);
    const int labelWidth = QFontMetrics(labelFont()).horizontalAdvance(m_label);
    // The extra pixel gives the label a little slack over its rounded width.
    p.drawText(QRectF(16, 0, labelWidth + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, m_label);
    if (m_count) {
        p.setFont(countFont());
        p.setPen(s.onSurfaceVariant);
        p.drawText(QRectF(16 + labelWidth + 6, 0, width() - labelWidth - 22, height()), Qt::AlignLeft | Qt::AlignVCenter,
                   QString::number(*m_count));
    }
}

PosCategoryBar::PosCategoryBar(QWidget* parent)
    : QWidget(parent), m_scroll(new QScrollArea(this)), m_row(new QWidget), m_rowLayout(new QHBoxLayout(m_row)) {
    setFixedHeight(kHeight);
    m_scroll->setObjectName(QStringLiteral("categoryScroller"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The hidden bar still holds the scroll position, which the wheel handling and rebuild() read
    // and set.
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setWidgetResizable(true);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_row->setAutoFillBackground(false);
    m_rowLayout->setContentsMargins(0, 2, kInset, 2);  // trailing room after the last pill
    m_rowLayout->setSpacing(8);
    m_scroll->setWidget(m_row);
    m_row->setAutoFillBackground(false);  // setWidget turned it on: the pills sit on the panel
    m_scroll->viewport()->installEventFilter(this);
    // The last 6 % of the bar fades out, so a cut pill tells there is more. A gradient of the
    // panel's own colour drawn over the pills: an opacity mask renders the scroller into a
    // translucent buffer whose unpainted pixels showed as noise.
    m_fade = new PosCategoryFade(this);
    // Puts the "Más vendidos" pill in place before any categories arrive.
    rebuild();
}

// An unchanged list and selection keep the existing pills, so pointers from pills() remain good;
// otherwise they are all replaced.
void PosCategoryBar::setCategories(QList<PosCategorySummary> summaries, std::optional<QString> selected) {
    if (!m_pills.isEmpty() && summaries == m_summaries && selected == m_selected) return;
    m_summaries = std::move(summaries);
    m_selected = std::move(selected);
    rebuild();
}

void PosCategoryBar::rebuild() {
    const int offset = m_scroll->horizontalScrollBar()->value();
    // A rebuild may be set off by a pill's own click, while that pill is still emitting, so it
    // cannot be deleted at once. Hiding it keeps it from showing until the event loop gets to it;
    // deleting the layout items does not delete the widgets.
    for (PosCategoryPill* pill : std::as_const(m_pills)) {
        pill->hide();
        pill->deleteLater();
    }
    m_pills.clear();
    while (QLayoutItem* item = m_rowLayout->takeAt(0)) delete item;

    auto add = [this](PosCategoryPill* pill, std::optional<QString> choice) {
        connect(pill, &QAbstractButton::clicked, this, [this, choice] { Q_EMIT categoryChosen(choice); });
        m_rowLayout->addWidget(pill);
        m_pills.append(pill);
    };
    add(new PosCategoryPill(QStringLiteral("Más vendidos"), !m_selected.has_value(), std::nullopt, m_row), std::nullopt);
    for (const PosCategorySummary& summary : std::as_const(m_summaries)) {
        // Selection goes by name: a selected name that matches no summary leaves every pill
        // unselected, "Más vendidos" included.
        add(new PosCategoryPill(summary.name, m_selected && *m_selected == summary.name, summary.count, m_row),
            summary.name);
    }
    // Takes up the spare width, so a few pills stay at their own size on the left.
    m_rowLayout->addStretch(1);
    m_row->adjustSize();
    // Restored after the row has its new size, because the scroll range depends on it; an offset
    // beyond a shorter row is clamped to its end.
    m_scroll->horizontalScrollBar()->setValue(offset);
}

void PosCategoryBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_scroll->setGeometry(kInset, 0, std::max(0, width() - 2 * kInset), height());
    // The band is computed from the scroller's geometry, so the scroller has to be placed first.
    const QRect band = posCategoryFadeBand(m_scroll->geometry());
    m_fade->setGeometry(band);
    m_fade->raise();
}

QRect posCategoryFadeBand(const QRect& scroller) {
    const int width = static_cast<int>(std::ceil(scroller.width() * PosCategoryBar::kFadeFraction));
    // QRect::right() is the last pixel inside, hence the + 1. A bar of 1000 has its scroller at 24
    // with width 952: the band is ceil(57.12) = 58 wide and starts at 975 + 1 - 58 = 918.
    return {scroller.right() + 1 - width, scroller.top(), width, scroller.height()};
}

PosCategoryFade::PosCategoryFade(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("categoryFade"));
    // The band lies over the last pills, which must still get their clicks and wheel turns.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
}

QColor PosCategoryFade::colorAt(double x) const {
    QColor c = widgetTheme(this).scheme.surface;
    c.setAlphaF(static_cast<float>(std::clamp(x, 0.0, 1.0)));
    return c;
}

void PosCategoryFade::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Both ends have the same colour and differ in opacity alone, so the two stops are enough to
    // match colorAt() in between.
    QLinearGradient gradient(0, 0, width(), 0);
    gradient.setColorAt(0.0, colorAt(0.0));
    gradient.setColorAt(1.0, colorAt(1.0));
    p.fillRect(rect(), gradient);
}

bool PosCategoryBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_scroll->viewport() && event->type() == QEvent::Wheel) {
        auto* wheel = static_cast<QWheelEvent*>(event);
        // A sideways wheel or touchpad movement is left to the scroll area's own handling.
        const bool horizontal = wheel->angleDelta().x() != 0 || wheel->pixelDelta().x() != 0;
        if (!horizontal) {
            // A plain wheel scrolls the pills sideways: down (away from the screen's top) moves on.
            const int amount = !wheel->pixelDelta().isNull() ? wheel->pixelDelta().y() : wheel->angleDelta().y();
            QScrollBar* bar = m_scroll->horizontalScrollBar();
            // Turning the wheel down gives a negative amount, so subtracting it moves on: from
            // 100, an amount of -120 leads to 220, or to the maximum if that is less.
            bar->setValue(std::clamp(bar->value() - amount, 0, bar->maximum()));
            // Consumed even at either end of the row, so the scroll area does not handle the same
            // turn again.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace palvenor
