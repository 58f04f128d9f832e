/*
 * Shows the products that can be tapped into a sale, as a category bar with a grid on wide bodies
 * and as a strip on narrow ones. Data comes in through four container notifiers plus the cart.
 * Changes to the quick list, the categories or the followed category's products run rebuild(),
 * which reads all state afresh, while a new selection goes through followCategory() first to swap
 * the subscription. Cart changes only renew the tile badges. Taps leave through the add callback,
 * so the panel itself does not write to the cart.
 */
#include "features/pos/presentation/widgets/pos_catalog_panel.h"

#include "core/providers/container.h"
#include "core/widgets/shared/widget_theme.h"
#include "features/pos/presentation/pos_layout.h"
#include "features/pos/presentation/providers/pos_catalog_providers.h"
#include "features/pos/presentation/providers/pos_notifier.h"
#include "features/pos/presentation/widgets/pos_input_bar.h"
#include "features/pos/presentation/widgets/pos_product_grid.h"

#include <QLabel>
#include <QVBoxLayout>

namespace palvenor {

PosCatalogPanel::PosCatalogPanel(Container& container, std::shared_ptr<PosNotifier> cart,
                                 std::function<void(const ProductEntity&)> onAdd, QWidget* parent)
    : QWidget(parent),
      m_container(container),
      m_cart(std::move(cart)),
      m_onAdd(std::move(onAdd)),
      m_quick(container.read(posQuickProductsProvider, 0)),
      m_categories(container.read(posCategoriesProvider, 0)),
      m_selected(container.read(posSelectedCategoryProvider, 0)) {
    setObjectName(QStringLiteral("posCatalogPanel"));
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    m_inputSlot = new QWidget;
    auto* slot = new QVBoxLayout(m_inputSlot);
    slot->setContentsMargins(0, 0, 0, 0);
    m_column->addWidget(m_inputSlot);

    auto* bar = new PosCategoryBar;
    // The choice only goes to the selection notifier; the panel redraws when that notifier reports
    // a change, so a selection made elsewhere takes the same path.
    connect(bar, &PosCategoryBar::categoryChosen, this,
            [this](std::optional<QString> name) { m_selected->select(std::move(name)); });
    m_categoryBar = bar;
    m_column->addWidget(m_categoryBar);
    auto* grid = new PosProductGrid(container);
    connect(grid, &PosProductGrid::productTapped, this, [this](const ProductEntity& p) {
        if (m_onAdd) m_onAdd(p);
    });
    m_grid = grid;
    // Grid and empty text have the same stretch because rebuild() shows just one of them in wide
    // mode, and that one fills the remaining height.
    m_column->addWidget(m_grid, 1);
    m_empty = new QLabel;
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setWordWrap(true);
    m_empty->setProperty("pvRole", QStringLiteral("muted"));
    m_empty->setContentsMargins(24, 24, 24, 24);
    m_column->addWidget(m_empty, 1);
    m_strip = new PosProductStrip([this](const ProductEntity& p) {
        if (m_onAdd) m_onAdd(p);
    });
    m_column->addWidget(m_strip);

    connect(m_quick.get(), &StateHolderBase::changed, this, &PosCatalogPanel::rebuild);
    connect(m_categories.get(), &StateHolderBase::changed, this, &PosCatalogPanel::rebuild);
    connect(m_selected.get(), &StateHolderBase::changed, this, &PosCatalogPanel::followCategory);
    // A cart change moves only the tiles' counts: the categories and tiles stay as they are.
    connect(m_cart.get(), &StateHolderBase::changed, this, [this] {
        QHash<QString, int> inCart = posInCartQuantities(m_cart->state().items);
        if (inCart == m_inCart) return;
        m_inCart = std::move(inCart);
        // In narrow mode the new counts are only kept; the rebuild() run by setWide() hands them
        // to the grid later.
        if (m_wide) static_cast<PosProductGrid*>(m_grid)->setBadges(m_inCart);
    });
    // Must come last, since rebuild() touches the children made above. With nothing selected it
    // makes no subscription but still draws the first list.
    followCategory();
}

PosCatalogPanel::~PosCatalogPanel() = default;

void PosCatalogPanel::setInputBar(PosInputBar* bar) {
    // The layout gives the bar a new parent, which hides a widget, hence the show() after it.
    m_inputSlot->layout()->addWidget(bar);
    bar->show();
}

void PosCatalogPanel::setWide(bool wide) {
    if (m_wide == wide) return;
    m_wide = wide;
    rebuild();
}

void PosCatalogPanel::followCategory() {
    const std::optional<QString> selected = m_selected->state();
    if (selected != m_followedCategory) {
        m_followedCategory = selected;
        // The old notifier is shared and may live on after the reset, so without this its changes
        // would keep triggering rebuilds.
        if (m_categoryProducts) disconnect(m_categoryProducts.get(), nullptr, this, nullptr);
        m_categoryProducts.reset();
        if (selected) {
            m_categoryProducts = m_container.read(posCategoryProductsProvider, *selected);
            connect(m_categoryProducts.get(), &StateHolderBase::changed, this, &PosCatalogPanel::rebuild);
        }
    }
    rebuild();
}

// Asks isHidden() rather than isVisible(), so the answer is right even before the window is on
// screen.
QString PosCatalogPanel::emptyText() const { return m_empty->isHidden() ? QString() : m_empty->text(); }

void PosCatalogPanel::rebuild() {
    // A notifier that is null or has no value yet counts as an empty list.
    const auto listOf = [](const auto& notifier) {
        using List = std::decay_t<decltype(notifier->state().value())>;
        return notifier && notifier->state().hasValue() ? notifier->state().value() : List{};
    };
    const QList<PosCategorySummary> categories = listOf(m_categories);
    // A selected category counts only while the loaded categories contain it. Otherwise the quick
    // products are shown and no category is marked, but the selection is kept and applies again
    // once its name is back.
    std::optional<QString> counted;
    if (m_followedCategory) {
        for (const PosCategorySummary& c : categories) {
            if (c.name == *m_followedCategory) counted = c.name;
        }
    }
    m_shown = (m_wide && counted) ? listOf(m_categoryProducts) : listOf(m_quick);
    m_inCart = posInCartQuantities(m_cart->state().items);

    const AppTheme& theme = widgetTheme(nullptr);
    const QString style =
        m_wide ? QString() : QStringLiteral("QWidget#posCatalogPanel { background: %1; }").arg(cssColor(theme.pageBackground));
    // Setting a style sheet restyles the children too, so it is skipped when the text is
    // unchanged.
    if (styleSheet() != style) setStyleSheet(style);
    setAttribute(Qt::WA_StyledBackground, !m_wide);
    m_categoryBar->setVisible(m_wide);
    if (m_wide) {
        auto* bar = static_cast<PosCategoryBar*>(m_categoryBar);
        bar->setCategories(categories, counted);
        auto* grid = static_cast<PosProductGrid*>(m_grid);
        grid->setProducts(m_shown);
        grid->setBadges(m_inCart);
        m_grid->setVisible(!m_shown.isEmpty());
        m_empty->setText(counted ? QStringLiteral("No hay productos en esta categoría.")
                                 : QStringLiteral("Fija productos desde su ficha, o vende: los más vendidos aparecerán acá."));
        m_empty->setVisible(m_shown.isEmpty());
        m_strip->hide();
    } else {
        m_grid->hide();
        m_empty->hide();
        m_strip->setProducts(m_shown);
        m_strip->setVisible(!m_shown.isEmpty());
    }
}

}  // namespace palvenor
