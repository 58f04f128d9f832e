#pragma once

#include "features/catalog/domain/product_entity.h"
#include "features/pos/data/datasources/pos_catalog_local_datasource.h"
#include "features/pos/presentation/widgets/pos_lazy_tiles.h"

#include <QAbstractButton>
#include <QColor>
#include <QRect>
#include <QHash>
#include <QList>
#include <QString>
#include <QWidget>

#include <optional>

class QHBoxLayout;
class QScrollArea;

namespace palvenor {

class Container;

// The product grid's geometry for a panel width: at most 5 columns by density (one per 190 px)
// unless tiles would grow past 280 px, then as many as keep them at or below it.
struct PosGridGeometry {
    int columns = 1;
    double pictureSize = 0;  // the square picture of a tile
    double cellWidth = 0;    // picture plus the tile's 8 px inner margin each side
    double cellHeight = 0;   // picture plus 96 px of text and margins

    static constexpr double kMargin = 24;   // left, right and bottom
    static constexpr double kSpacing = 16;  // between rows and columns

    PosTileLayout tileLayout() const;
};
PosGridGeometry posGridGeometry(double panelWidth);

// The catalogue's tiles: a picture (or the name's initials, or the inventory icon), the cart count
// as a badge (a pin for a pinned product not in the cart), the name in two lines and the price
// ("/ kg" for goods sold by weight or volume). Tiles are made only as they scroll into view.
class PosProductGrid : public QWidget {
    Q_OBJECT
public:
    explicit PosProductGrid(Container& container, QWidget* parent = nullptr);

    void setProducts(QList<ProductEntity> products);
    // Product id -> the number shown on its tile (what the cart holds); 0 or absent shows none.
    void setBadges(QHash<QString, int> badges);

    const QList<ProductEntity>& products() const { return m_products; }
    int badgeFor(const QString& productId) const { return m_badges.value(productId, 0); }
    PosGridGeometry gridGeometry() const { return m_geometry; }
    PosLazyTileArea* area() const { return m_area; }
    // The tile of a product while it is built (null otherwise).
    QWidget* tileAt(int index) const { return m_area->cellAt(index); }

Q_SIGNALS:
    void productTapped(const ProductEntity& product);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();

    Container& m_container;
    QList<ProductEntity> m_products;
    QHash<QString, int> m_badges;
    PosGridGeometry m_geometry;
    PosLazyTileArea* m_area;
};

// The tile's price line: the gross price, then " / " and the price unit for weighed goods.
QString posTilePriceText(const ProductEntity& product);

// A category pill: the label, semi-bold when selected, and an optional product count.
class PosCategoryPill : public QAbstractButton {
    Q_OBJECT
public:
    PosCategoryPill(QString label, bool selected, std::optional<qint64> count, QWidget* parent = nullptr);

    QString label() const { return m_label; }
    bool isSelected() const { return m_selected; }
    std::optional<qint64> count() const { return m_count; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont labelFont() const;
    QFont countFont() const;

    QString m_label;
    bool m_selected;
    std::optional<qint64> m_count;
};

// The bar's fading end: the panel's colour from transparent to opaque, over the pills.
class PosCategoryFade : public QWidget {
    Q_OBJECT
public:
    explicit PosCategoryFade(QWidget* parent);
    // The colour drawn at a fraction of the band's width (0 at its start, 1 at the bar's end).
    QColor colorAt(double x) const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// Where the fade lies over a scroller: its last 6 %, rounded up to whole pixels.
QRect posCategoryFadeBand(const QRect& scroller);

// The bar of category pills above the grid: "Más vendidos" (the quick-sale tiles, chosen as none)
// and one pill a root category with its count, in one sideways-scrolling line whose end fades out.
class PosCategoryBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 40;
    static constexpr int kInset = 24;
    static constexpr double kFadeFraction = 0.06;

    explicit PosCategoryBar(QWidget* parent = nullptr);

    void setCategories(QList<PosCategorySummary> summaries, std::optional<QString> selected);
    const QList<PosCategorySummary>& categories() const { return m_summaries; }
    std::optional<QString> selected() const { return m_selected; }
    QList<PosCategoryPill*> pills() const { return m_pills; }
    QScrollArea* scroller() const { return m_scroll; }
    PosCategoryFade* fade() const { return m_fade; }

Q_SIGNALS:
    // A pill was tapped: its category, or none for "Más vendidos".
    void categoryChosen(std::optional<QString> rootName);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();

    QList<PosCategorySummary> m_summaries;
    std::optional<QString> m_selected;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_row;
    QHBoxLayout* m_rowLayout;
    QList<PosCategoryPill*> m_pills;
    PosCategoryFade* m_fade = nullptr;
};

}  // namespace palvenor
