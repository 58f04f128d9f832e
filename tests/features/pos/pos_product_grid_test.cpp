// The catalogue panel's grid and category bar: the geometry for a panel width, tiles made only
// as they come into view, badges, prices and taps, and the pills of the category bar.

#include "features/pos/presentation/widgets/pos_product_grid.h"
#include "pos_ui_fixture.h"
#include "support/view_test_kit.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPalette>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>


namespace pos_product_grid_test {
using namespace palvenor;
using namespace palvenor::test;

// The events go straight to the target with sendEvent, so the handlers have run when this returns
// and no hit test by the window is involved. The point is in the target's own coordinates and is
// mapped to global ones because a mouse event carries both.
void gridClick(QWidget* target, QPoint at) {
    const QPointF global = target->mapToGlobal(QPointF(at));
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &press);
    // On a release the buttons argument holds what is still down afterwards. With the left button
    // up that is NoButton, while the press above lists the left button in both places.
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at), global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &release);
}

// Ids run from p0 to p(count-1) in list order, so a tile index can be matched to its product.
// Prices are in cents and rise by one cent per product. A count of 0 gives an empty list.
QList<ProductEntity> gridProducts(int count) {
    QList<ProductEntity> products;
    for (int i = 0; i < count; ++i) {
        products.append(posUiProduct(QStringLiteral("p%1").arg(i), QStringLiteral("Producto %1").arg(i), 100'000 + i));
    }
    return products;
}

class PosProductGridTest : public ::testing::Test {
protected:
    // The body runs after both members exist, so the container and the temporary root can be
    // handed over together here, before a test builds its first grid.
    PosProductGridTest() { usePosUiPictures(c, root); }
    // Declared before the container on purpose: members are destroyed in reverse order, so the
    // root outlives the container that was set up with it.
    TempRoot root;
    Container c;
};

TEST(PosGridGeometry, ColumnsAndPictureFollowThePanelWidth) {
    struct Case {
        double width;
        int columns;
        double picture;
    };
    // The expected pictures fit 48 px of outer margin, 16 px between columns and 16 px inside a
    // tile. At 1000 px: 952 less four gaps is 888, over five columns 177.6, less 16 gives 161.6.
    // At 1600 px five columns would be 297.6 wide, over the 280 limit, so a sixth is added.
    const Case cases[] = {
        {1000, 5, 161.6},   // density 5, width rule 4
        {2000, 7, 249.14},  // density capped at 5, width rule 7
        {300, 1, 236},      // 252 wide, one column
        {600, 3, 157.33},   // density 3 (2.9), width rule 2
        {1600, 6, 229.33},  // density 5, width rule 6: no tile above 280
        {40, 1, 0},         // narrower than the margins: one column, no picture
    };
    for (const Case& k : cases) {
        const PosGridGeometry g = posGridGeometry(k.width);
        EXPECT_EQ(g.columns, k.columns) << k.width;
        // The table rounds the picture side to two decimals, as in 1744/7 = 249.142..., so the
        // comparison has to leave a hundredth of slack.
        EXPECT_NEAR(g.pictureSize, k.picture, 0.01) << k.width;
        EXPECT_LE(g.cellWidth, 280 + 0.001) << k.width;
        // The 96 px below the picture do not shrink with the panel. At 1000 px the cell is 161.6 +
        // 96 = 257.6 high, and at 40 px, with no picture left, it is still 96.
        EXPECT_DOUBLE_EQ(g.cellHeight, g.pictureSize + 96) << k.width;
    }
}

TEST(PosGridGeometry, TilePriceNamesTheUnitOnlyForWeighedGoods) {
    // Prices are held in cents: 199'000 is 1.990 pesos, printed with a point between the
    // thousands. The two copies below change just the sale type and price unit, so a difference in
    // the text comes from those.
    ProductEntity unit = posUiProduct("u", "Pan", 199'000);
    ProductEntity kg = unit;
    kg.saleType = "weight";
    kg.priceUnit = "kg";
    ProductEntity litre = unit;
    litre.saleType = "volume";
    litre.priceUnit = "l";
    EXPECT_EQ(posTilePriceText(unit), QStringLiteral("$1.990"));
    EXPECT_EQ(posTilePriceText(kg), QStringLiteral("$1.990 / kg"));
    EXPECT_EQ(posTilePriceText(litre), QStringLiteral("$1.990 / l"));
}

// Guards the cost of a large catalogue: the number of live tile widgets has to follow the size of
// the view and not the number of products.
TEST_F(PosProductGridTest, OnlyTilesInViewAreBuilt) {
    PosProductGrid grid(c);
    grid.resize(1000, 700);
    grid.show();
    grid.setProducts(gridProducts(5000));
    const int built = grid.area()->builtCount();
    // Five columns of 257.6 px rows: a 700 px view plus a screen of margin holds a few rows.
    EXPECT_GT(built, 0);
    // Forty tiles is eight rows of five, about 2060 px of rows at 257.6 px, against 5000 products.
    // The bound is loose so that a small change of margin does not break it, yet building the
    // whole list would.
    EXPECT_LE(built, 5 * 8);
    EXPECT_NE(grid.tileAt(0), nullptr);
    // A null tile means the product is known but has no widget at the moment, so callers of tileAt
    // must be ready for null even with a valid index.
    EXPECT_EQ(grid.tileAt(4999), nullptr);

    QScrollBar* bar = grid.area()->verticalScrollBar();
    // Setting the bar's value signals the change at once, and no events are processed before the
    // checks. Building the last rows and dropping the first ones therefore has to happen within
    // the scroll itself.
    bar->setValue(bar->maximum());
    EXPECT_NE(grid.tileAt(4999), nullptr);
    EXPECT_EQ(grid.tileAt(0), nullptr) << "tiles far above the view are let go";
    EXPECT_LE(grid.area()->builtCount(), 5 * 8);

    // A narrower panel lays the same products out in fewer columns.
    grid.resize(300, 700);
    // 300 px leaves 252 px inside the margins, enough for one column. The grid's geometry and the
    // layout the scroll area really uses are read separately, because tiles would land in the
    // wrong place if the two disagreed after a resize.
    EXPECT_EQ(grid.gridGeometry().columns, 1);
    EXPECT_EQ(grid.area()->tileLayout().columns, 1);
}

TEST_F(PosProductGridTest, BadgeWinsOverThePinAndATapReportsTheProduct) {
    ProductEntity pinned = posUiProduct("pin", "Bebida fijada", 150'000);
    pinned.isPinned = true;
    ProductEntity plain = posUiProduct("plain", "Galletas", 90'000);
    struct Case {
        const char* what;
        ProductEntity product;
        int badge;
        bool badgeShown;
        bool pinShown;
    };
    // The four rows cross pinned or not with a count or none. A count above zero shows the badge
    // and hides the pin; a count of 0 is treated as no badge, so the pin comes back.
    const Case cases[] = {
        {"pinned, 3 in the cart", pinned, 3, true, false},
        {"pinned, none in the cart", pinned, 0, false, true},
        {"not pinned, 2 in the cart", plain, 2, true, false},
        {"not pinned, none in the cart", plain, 0, false, false},
    };
    for (const Case& k : cases) {
        // A new grid per row keeps a badge or pin from one case out of the next.
        PosProductGrid grid(c);
        grid.resize(1000, 600);
        grid.show();
        grid.setProducts({k.product});
        grid.setBadges({{k.product.id, k.badge}});
        // The tile is looked up after setBadges, so the check holds whether that call changes the
        // existing tile or puts another in its place.
        QWidget* tile = grid.tileAt(0);
        ASSERT_NE(tile, nullptr) << k.what;
        EXPECT_EQ(tile->findChild<QWidget*>(QStringLiteral("tileBadge")) != nullptr, k.badgeShown) << k.what;
        EXPECT_EQ(tile->findChild<QWidget*>(QStringLiteral("tilePin")) != nullptr, k.pinShown) << k.what;
        // With NoFocus a tap on a tile leaves the keyboard focus where it was, so whatever field
        // was receiving keys goes on receiving them.
        EXPECT_EQ(tile->focusPolicy(), Qt::NoFocus);
    }

    PosProductGrid grid(c);
    grid.resize(1000, 600);
    grid.show();
    grid.setProducts({pinned, plain});
    QList<QString> tapped;
    QObject::connect(&grid, &PosProductGrid::productTapped, [&](const ProductEntity& p) { tapped.append(p.id); });
    // The second tile is tapped first. The ids must then come back as plain, pin, which shows that
    // the report follows the tile that was hit and not the order of the list.
    gridClick(grid.tileAt(1), QPoint(20, grid.tileAt(1)->height() - 10));  // on the price line, not the picture
    gridClick(grid.tileAt(0), QPoint(40, 40));                               // on the picture
    EXPECT_EQ(tapped, (QList<QString>{"plain", "pin"}));
}

TEST(PosCategoryBarTest, PillsFollowTheSummariesAndReportTheirCategory) {
    PosCategoryBar bar;
    bar.resize(800, PosCategoryBar::kHeight);
    bar.show();
    // An assertion that stops the test, because front() on an empty list is undefined. Before any
    // summaries arrive the bar already holds its one fixed pill, selected and without a count.
    ASSERT_EQ(bar.pills().size(), 1);
    EXPECT_EQ(bar.pills().front()->label(), QStringLiteral("Más vendidos"));
    EXPECT_TRUE(bar.pills().front()->isSelected());
    EXPECT_FALSE(bar.pills().front()->count().has_value());

    // Three summaries give four pills, as the fixed one stays in front. The second argument picks
    // the selected pill by name, which takes the selection away from the first.
    bar.setCategories({{12, "Bebidas"}, {4, "Lácteos"}, {30, "Panadería"}}, QStringLiteral("Lácteos"));
    struct Expected {
        QString label;
        bool selected;
        // An absent count differs from a count of 0: the first pill stands for no category and so
        // has no number to show.
        std::optional<qint64> count;
    };
    const Expected expected[] = {
        {"Más vendidos", false, std::nullopt}, {"Bebidas", false, 12}, {"Lácteos", true, 4}, {"Panadería", false, 30}};
    ASSERT_EQ(bar.pills().size(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(bar.pills().at(i)->label(), expected[i].label);
        EXPECT_EQ(bar.pills().at(i)->isSelected(), expected[i].selected) << i;
        EXPECT_EQ(bar.pills().at(i)->count(), expected[i].count) << i;
        EXPECT_EQ(bar.pills().at(i)->focusPolicy(), Qt::NoFocus);
    }

    QList<std::optional<QString>> chosen;
    // The fixed pill reports an empty optional instead of its label, so a receiver can tell it
    // from a category that happens to bear the same name.
    QObject::connect(&bar, &PosCategoryBar::categoryChosen, [&](std::optional<QString> name) { chosen.append(name); });
    bar.pills().at(3)->click();
    bar.pills().at(0)->click();
    EXPECT_EQ(chosen, (QList<std::optional<QString>>{QStringLiteral("Panadería"), std::nullopt}));
    // Two pills were clicked, yet the selection is still the one given to setCategories. A click
    // is a request, and the owner has to answer it by passing a new selection.
    EXPECT_EQ(bar.selected(), QStringLiteral("Lácteos")) << "the panel decides what is selected";
}

TEST(PosCategoryBarTest, VerticalWheelScrollsThePillsSideways) {
    PosCategoryBar bar;
    bar.resize(400, PosCategoryBar::kHeight);
    bar.show();
    QList<PosCategorySummary> many;
    for (int i = 0; i < 20; ++i) many.append({i + 1, QStringLiteral("Categoría %1").arg(i)});
    bar.setCategories(many, std::nullopt);
    // The scroll range depends on the laid-out width of the pills, so pending layout events have
    // to run before the maximum is read.
    QCoreApplication::processEvents();
    QScrollBar* offset = bar.scroller()->horizontalScrollBar();
    // Without overflow both ends of the range would be 0 and the checks at the ends would prove
    // nothing, so the test stops here if the pills fit.
    ASSERT_GT(offset->maximum(), 0);
    QWidget* viewport = bar.scroller()->viewport();
    auto wheel = [&](QPoint angle) {
        // The pixel delta is left null so that only the angle counts, as with a plain mouse wheel,
        // where a notch is 120. The event goes to the viewport because that is the widget under
        // the pointer in a scroll area.
        QWheelEvent event(QPointF(10, 10), viewport->mapToGlobal(QPointF(10, 10)), QPoint(), angle, Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(viewport, &event);
    };
    wheel(QPoint(0, -120));  // one notch down
    // One unit of angle moves the pills one pixel, and a negative angle moves them forward. The
    // next turn asks for 120 - 240 = -120, which is held at 0.
    EXPECT_EQ(offset->value(), 120);
    wheel(QPoint(0, 240));  // back up past the start: kept at 0
    EXPECT_EQ(offset->value(), 0);
    // 200 notches ask for 24'000 px in total, far more than twenty pills need, so the offset must
    // stop at the maximum.
    for (int i = 0; i < 200; ++i) wheel(QPoint(0, -120));
    EXPECT_EQ(offset->value(), offset->maximum());
}

TEST(PosCategoryBarTest, TheEndFadesEvenlyIntoThePanel) {
    auto& app = *static_cast<QApplication*>(QCoreApplication::instance());
    for (const bool dark : {false, true}) {
        // The theme belongs to the whole application, so it is set before the widgets of this
        // round are built and put back to light after the loop for the tests that follow.
        applyTheme(app, dark ? AppTheme::dark() : AppTheme::light());
        const QColor surface = (dark ? AppTheme::dark() : AppTheme::light()).scheme.surface;
        QWidget panel;
        // The panel paints the surface colour itself, giving the fade a known colour to end in. It
        // is also the colour under the gaps between the pills.
        panel.setAutoFillBackground(true);
        QPalette palette = panel.palette();
        palette.setColor(QPalette::Window, surface);
        panel.setPalette(palette);
        panel.resize(420, PosCategoryBar::kHeight);
        auto* bar = new PosCategoryBar(&panel);
        // The bar sits at the panel's origin, so positions inside the bar can be used directly as
        // pixel positions in the grabbed images.
        bar->setGeometry(0, 0, 420, PosCategoryBar::kHeight);
        QList<PosCategorySummary> many;
        for (int i = 0; i < 12; ++i) many.append({i + 1, QStringLiteral("Categoría %1").arg(i)});
        bar->setCategories(many, QStringLiteral("Categoría 3"));
        panel.show();
        QCoreApplication::processEvents();

        const QRect band = bar->fade()->geometry();
        const QRect scroller = bar->scroller()->geometry();
        EXPECT_EQ(band, posCategoryFadeBand(scroller));
        EXPECT_EQ(band.right(), scroller.right()) << "the fade ends where the pills are cut";
        // The width is rounded up to a whole pixel: a scroller of 420 px gives 25.2, hence a band
        // of 26.
        EXPECT_EQ(band.width(), static_cast<int>(std::ceil(scroller.width() * 0.06)));

        const QImage faded = panel.grab().toImage();
        // The second image differs from the first in nothing but the fade. It serves as the
        // reference for what lies under the band, so no pill colours need to be written into the
        // test.
        bar->fade()->hide();
        const QImage plain = panel.grab().toImage();
        bar->fade()->show();
        // Each pixel of the band lies on the straight way from what is under it to the panel's
        // colour, as far along as the pixel is along the band; nothing else changes.
        int worst = 0;
        for (int y = 0; y < band.height(); ++y) {
            for (int x = 0; x < panel.width(); ++x) {
                const QColor under = plain.pixelColor(x, y);
                const QColor shown = faded.pixelColor(x, y);
                double t = 0;
                // The half pixel samples the centre of a pixel. In a 26 px band t runs from
                // 0.5/26, about 0.02, to 25.5/26, about 0.98. Left of the band t stays 0, so those
                // pixels have to be unchanged.
                if (x >= band.left()) t = (x - band.left() + 0.5) / band.width();
                // A straight blend from a to b: with a = 100, b = 200 and t = 0.25 it gives 125.
                const auto mix = [t](int a, int b) { return static_cast<int>(std::lround(a + (b - a) * t)); };
                worst = std::max({worst, std::abs(shown.red() - mix(under.red(), surface.red())),
                                  std::abs(shown.green() - mix(under.green(), surface.green())),
                                  std::abs(shown.blue() - mix(under.blue(), surface.blue()))});
            }
        }
        // The largest error of any colour channel is kept and checked once per theme, so a wrong
        // fade gives one failure instead of thousands. Four steps of 255 leave room for rounding
        // in the painted gradient.
        EXPECT_LE(worst, 4) << (dark ? "dark" : "light");
    }
    applyTheme(app, AppTheme::light());
}

TEST_F(PosProductGridTest, TheBarAndTheGridShowThePanelBehindThem) {
    // The catalogue panel is drawn in the surface colour; the window's own colour is another grey.
    const QColor surface = AppTheme::light().scheme.surface;
    QWidget panel;
    panel.setObjectName(QStringLiteral("gridPanel"));
    panel.setAttribute(Qt::WA_StyledBackground);
    // The selector names this one object, so the background is not inherited by the bar and the
    // grid. If either painted a colour of its own, it would show up in the spots below.
    panel.setStyleSheet(QStringLiteral("QWidget#gridPanel { background: %1; }").arg(surface.name()));
    panel.resize(800, 600);
    auto* layout = new QVBoxLayout(&panel);
    // Without margins the bar starts at y = 0, which lets the spots be worked out from the bar's
    // height alone.
    layout->setContentsMargins(0, 0, 0, 0);
    auto* bar = new PosCategoryBar(&panel);
    bar->setCategories({{3, "Bebidas"}}, std::nullopt);
    auto* grid = new PosProductGrid(c, &panel);
    // Two products leave room beside them: at 800 px two columns would be 368 px wide, over the
    // 280 limit, so there are at least three and the last one stays empty.
    grid->setProducts(gridProducts(2));
    layout->addWidget(bar);
    layout->addWidget(grid, 1);
    panel.show();
    QCoreApplication::processEvents();
    const QImage shot = panel.grab().toImage();
    struct Spot {
        const char* what;
        QPoint at;
    } spots[] = {
        {"above the pills, inside the bar's scroller", QPoint(PosCategoryBar::kInset + 4, 0)},
        {"right of the pills", QPoint(bar->width() / 2, PosCategoryBar::kHeight / 2)},
        {"beside the tiles", QPoint(grid->width() - 30, PosCategoryBar::kHeight + 60)},
        {"below the tiles", QPoint(grid->width() / 2, panel.height() - 10)},
    };
    for (const Spot& spot : spots) EXPECT_EQ(shot.pixelColor(spot.at), surface) << spot.what;
}

TEST_F(PosProductGridTest, Screenshots) {
    QWidget panel;
    panel.resize(1000, 760);
    auto* layout = new QVBoxLayout(&panel);
    layout->setContentsMargins(0, 16, 0, 0);
    auto* bar = new PosCategoryBar(&panel);
    bar->setCategories({{12, "Bebidas"}, {4, "Lácteos"}, {30, "Panadería"}, {7, "Frutas y verduras"},
                        {9, "Limpieza"}, {3, "Mascotas"}, {15, "Congelados"}, {6, "Desayuno"}},
                       QStringLiteral("Bebidas"));
    auto* grid = new PosProductGrid(c, &panel);
    layout->addWidget(bar);
    layout->addSpacing(12);
    layout->addWidget(grid, 1);
    // The products cover the cases that are hard on a tile: a name too long for its line, a price
    // per kilogram, and a pin with and without a badge. Cola is pinned and has 3 in the cart, so
    // its badge should show, while the bread keeps its pin.
    ProductEntity cheese = posUiProduct("queso", "Queso mantecoso laminado de la casa, horma entera", 599'000, true);
    cheese.saleType = "weight";
    cheese.priceUnit = "kg";
    ProductEntity cola = posUiProduct("cola", "Bebida cola 1.5 L", 189'000, true);
    cola.isPinned = true;
    ProductEntity bread = posUiProduct("pan", "Pan amasado", 250'000);
    bread.isPinned = true;
    grid->setProducts({cola, cheese, bread, posUiProduct("leche", "Leche entera 1 L", 109'000, true),
                       posUiProduct("x", "", 50'000), posUiProduct("huevos", "Huevos blancos x12", 399'000),
                       posUiProduct("te", "Té negro 100 bolsitas", 329'000, true)});
    grid->setBadges({{"cola", 3}, {"queso", 1}});
    panel.show();
    // The condition is never true, so the wait runs its full length while events are handled.
    // Nothing is checked afterwards; the saved pictures are the result.
    waitUntil([&] { return false; }, 300);  // the pictures arrive
    saveThemedScreenshots(&panel, QStringLiteral("pos_product_grid"));
}

}  // namespace
