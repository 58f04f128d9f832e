/*
 * Draws a product's prices by shop as a column of tiles: first the general price, then one tile
 * for each list price that the item's provider entry returns. The tab keeps no prices of its own
 * besides the general one. It listens to three providers (the item's list prices, the shops, the
 * permissions) and rebuilds its tiles whenever one of them changes. Its stack shows a spinner, a
 * failure with a retry button, or the tiles. A tap travels from the tile's signal to the router,
 * which first leaves the product view and then pushes the list's path.
 */
#include "features/price_lists/presentation/item_prices_tab.h"

#include "core/permissions/module_permissions_provider.h"
#include "core/router/app_router.h"
#include "core/theme/app_theme.h"
#include "core/theme/material_icons.h"
#include "core/utils/price_formatter.h"
#include "core/widgets/shared/busy_spinner.h"
#include "core/widgets/shared/widget_theme.h"
#include "features/price_lists/data/price_list_grpc_datasource.h"
#include "features/price_lists/presentation/price_list_providers.h"
#include "features/users/presentation/users_providers.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace palvenor {

// Collects the shops reached by some list price of the item, then walks the shops twice so that
// those without a list come first. With shops A (no list), B (list L1) and C (list L2), and one
// price whose shop ids hold only C, the result is "A, B": B has a list, but that list does not
// price the item.
QString itemGeneralShopsLine(const QList<StoreEntity>& shops, const QList<ItemListPriceEntity>& prices) {
    QSet<QString> priced;
    for (const ItemListPriceEntity& p : prices) {
        for (const QString& id : p.storeIds) priced.insert(id);
    }
    QStringList names;
    for (const StoreEntity& s : shops) {
        if (s.priceListId.isEmpty()) names << s.name;
    }
    for (const StoreEntity& s : shops) {
        if (!s.priceListId.isEmpty() && !priced.contains(s.id)) names << s.name;
    }
    return names.isEmpty() ? QStringLiteral("Ninguna sucursal lo cobra: todas tienen precio propio")
                           : names.join(QStringLiteral(", "));
}

// Names follow the order of the price's own shop ids, not that of the shop list. An id that is not
// in the shop list still takes a place, so the number of names matches the number of ids.
QString itemListShopsLine(const ItemListPriceEntity& price, const QList<StoreEntity>& shops) {
    if (price.storeIds.isEmpty()) return QStringLiteral("Sin sucursales: no se aplica");
    QStringList names;
    for (const QString& id : price.storeIds) {
        const auto it = std::find_if(shops.cbegin(), shops.cend(), [&id](const StoreEntity& s) { return s.id == id; });
        names << (it == shops.cend() ? QStringLiteral("Sucursal") : it->name);
    }
    return names.join(QStringLiteral(", "));
}

ItemPriceTile::ItemPriceTile(const QString& title, const QString& value, const QString& subtitle, const QString& diff,
                             bool tappable, QWidget* parent)
    : QFrame(parent), m_tappable(tappable), m_title(title), m_value(value), m_subtitle(subtitle), m_diff(diff) {
    setObjectName(QStringLiteral("itemPriceTile"));
    setProperty("pvRole", QStringLiteral("card"));
    setAttribute(Qt::WA_StyledBackground, true);
    // A click alone would not need focus, but keyPressEvent does: strong focus lets the tile be
    // reached with Tab, so that Enter and Space can open it.
    if (tappable) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
    }
    const AppTheme& theme = widgetTheme(this);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 12, 12);
    row->setSpacing(12);
    auto* left = new QVBoxLayout();
    left->setSpacing(2);
    auto* t = new QLabel(title, this);
    t->setFont(AppTextStyles::productName().font());
    t->setWordWrap(true);
    left->addWidget(t);
    auto* sub = new QLabel(subtitle, this);
    sub->setProperty("pvRole", QStringLiteral("muted"));
    sub->setWordWrap(true);
    left->addWidget(sub);
    // The stretch gives spare width to the left column, so long titles and shop lines wrap there
    // while the price keeps its natural width.
    row->addLayout(left, 1);
    auto* right = new QVBoxLayout();
    right->setSpacing(2);
    auto* v = new QLabel(value, this);
    v->setFont(AppTextStyles::price().font());
    v->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    right->addWidget(v);
    // The general tile passes an empty difference, as does a list tile when there is no general
    // price to compare with; leaving the label out avoids a blank second row.
    if (!diff.isEmpty()) {
        auto* d = new QLabel(diff, this);
        d->setProperty("pvRole", QStringLiteral("muted"));
        d->setFont(AppTextStyles::productSub().tabular().font());
        d->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        right->addWidget(d);
    }
    row->addLayout(right);
    if (tappable) {
        auto* chevron = new QLabel(this);
        chevron->setObjectName(QStringLiteral("itemPriceChevron"));
        chevron->setPixmap(materialIconPixmap(QStringLiteral("chevron_right"), theme.scheme.onSurfaceVariant, 20,
                                              devicePixelRatioF()));
        row->addWidget(chevron);
    }
}

void ItemPriceTile::mouseReleaseEvent(QMouseEvent* event) {
    QFrame::mouseReleaseEvent(event);
    // Qt sends the release to the widget that got the press, even when the pointer has since left
    // it. The position test lets the user cancel a tap by dragging off the tile.
    if (m_tappable && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) Q_EMIT tapped();
}

void ItemPriceTile::keyPressEvent(QKeyEvent* event) {
    if (m_tappable && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)) {
        Q_EMIT tapped();
        // Returning without the base call keeps the key accepted here. The base handler would
        // ignore it and pass it to the parent widgets, where an enclosing dialog could act on
        // Enter as well.
        return;
    }
    QFrame::keyPressEvent(event);
}

ItemPricesTab::ItemPricesTab(Container& container, pricing::PriceItemRef item, qint64 generalPriceCents,
                             QString unitSuffix, QWidget* parent)
    : QWidget(parent),
      m_container(container),
      m_item(std::move(item)),
      m_generalCents(generalPriceCents),
      m_suffix(std::move(unitSuffix)) {
    setObjectName(QStringLiteral("itemPricesTab"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    m_loading = new QWidget;
    {
        auto* col = new QVBoxLayout(m_loading);
        col->addStretch(1);
        col->addWidget(new BusySpinner(28, 3), 0, Qt::AlignCenter);
        col->addStretch(1);
    }
    // The pages must be added in this order: render() selects the tile page by its index, 2, as
    // the scroll area is not kept in a member.
    m_stack->addWidget(m_loading);
    m_failed = new QWidget;
    {
        auto* col = new QVBoxLayout(m_failed);
        col->addStretch(1);
        m_failure = new QLabel(m_failed);
        m_failure->setObjectName(QStringLiteral("itemPricesFailure"));
        m_failure->setWordWrap(true);
        m_failure->setAlignment(Qt::AlignCenter);
        col->addWidget(m_failure);
        m_retry = new QPushButton(QStringLiteral("Reintentar"), m_failed);
        m_retry->setProperty("variant", QStringLiteral("outlined"));
        col->addWidget(m_retry, 0, Qt::AlignCenter);
        col->addStretch(1);
    }
    m_stack->addWidget(m_failed);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    m_listHost = new QWidget;
    m_list = new QVBoxLayout(m_listHost);
    m_list->setContentsMargins(16, 16, 16, 16);
    m_list->setSpacing(8);
    scroll->setWidget(m_listHost);
    m_stack->addWidget(scroll);
    outer->addWidget(m_stack);

    auto entry = container.read(itemListPricesProvider, m_item);
    // The shared pointer keeps the entry alive as long as the tab, which the raw pointer in the
    // retry handler below relies on. It is stored as a plain QObject, so render() has to cast it
    // back to the notifier type.
    m_entry = entry;
    connect(m_retry, &QPushButton::clicked, this, [raw = entry.get()] { raw->invalidate(); });
    connect(entry.get(), &StateHolderBase::changed, this, &ItemPricesTab::render);
    connect(&container.read(orgStoresProvider), &StateHolderBase::changed, this, &ItemPricesTab::render);
    connect(&container.read(modulePermissionsProvider), &StateHolderBase::changed, this, &ItemPricesTab::render);
    // The entry may already hold a value, in which case no change signal need follow; the first
    // drawing therefore can't wait for one.
    render();
}

ItemPricesTab::~ItemPricesTab() = default;

bool ItemPricesTab::isLoading() const { return m_stack->currentWidget() == m_loading; }

QString ItemPricesTab::failureText() const {
    return m_stack->currentWidget() == m_failed ? m_failure->text() : QString();
}

void ItemPricesTab::render() {
    const auto& st = static_cast<const ItemListPricesNotifier*>(m_entry.get())->state();
    // The error is tested before the value, so a state carrying both would show the failure page
    // and not the older prices.
    if (st.hasError()) {
        m_failure->setText(st.errorMessage().isEmpty() ? QStringLiteral("No se pudieron cargar los precios por sucursal.")
                                                       : st.errorMessage());
        m_stack->setCurrentWidget(m_failed);
        return;
    }
    if (!st.hasValue()) {
        m_stack->setCurrentWidget(m_loading);
        return;
    }
    const auto& storesState = m_container.read(orgStoresProvider).state();
    const QList<StoreEntity> shops = storesState.hasValue() ? storesState.value() : QList<StoreEntity>{};
    const bool mayOpen = m_container.read(modulePermissionsProvider).state().allows(QStringLiteral("catalog.prices"));
    // Takes out everything from the previous run, including the spacing and the final stretch,
    // which are layout items without a widget. The layout item is deleted at once, but the widget
    // only later from the event loop, so a tile whose own event led here is not destroyed while
    // still running.
    while (QLayoutItem* item = m_list->takeAt(0)) {
        if (item->widget()) item->widget()->deleteLater();
        delete item;
    }
    m_tiles.clear();
    // The old note is already due for deletion, and the list may have prices this time; the
    // accessor must not return a stale pointer.
    m_noList = nullptr;
    const qint64 g = m_generalCents / 100;
    auto* general = new ItemPriceTile(QStringLiteral("Precio general"), formatCLP(m_generalCents) + m_suffix,
                                      itemGeneralShopsLine(shops, st.value()), QString(), false, m_listHost);
    m_list->addWidget(general);
    m_tiles << general;
    for (const ItemListPriceEntity& p : st.value()) {
        const qint64 pesos = p.unitPriceCents / 100;
        // Both sides are whole pesos, so the percentage matches the amounts on the tiles: general
        // 1000 and list 900 pass -10.0 to the formatter. A general price below one peso gives g =
        // 0 and no difference, which avoids dividing by zero.
        const QString diff = g > 0 ? pricing::formatDiffPct(double(pesos - g) / double(g) * 100.0) : QString();
        auto* tile = new ItemPriceTile(p.priceListName, formatCLPFromPesos(pesos) + m_suffix, itemListShopsLine(p, shops),
                                       diff, mayOpen, m_listHost);
        tile->setProperty("priceListId", p.priceListId);
        // The id is captured by value because the state it comes from can be replaced while the
        // tile is still on screen.
        if (mayOpen) connect(tile, &ItemPriceTile::tapped, this, [this, id = p.priceListId] { openList(id); });
        m_list->addWidget(tile);
        m_tiles << tile;
    }
    if (st.value().isEmpty()) {
        m_noList = new QLabel(QStringLiteral("Ninguna lista de precios le pone un precio distinto: todas las sucursales "
                                             "cobran el precio general."),
                              m_listHost);
        m_noList->setObjectName(QStringLiteral("itemPricesNoList"));
        m_noList->setProperty("pvRole", QStringLiteral("muted"));
        m_noList->setWordWrap(true);
        m_noList->setAlignment(Qt::AlignCenter);
        m_list->addSpacing(24);
        m_list->addWidget(m_noList);
    }
    m_list->addStretch(1);
    // Shown now rather than by the layout's queued show: a tap or key right after a change of the
    // prices or the permissions reaches the new tiles.
    for (ItemPriceTile* tile : m_tiles) tile->show();
    if (m_noList) m_noList->show();
    m_stack->setCurrentIndex(2);
}

void ItemPricesTab::openList(const QString& listId) {
    // The router and the path are both taken before anything closes. Closing the product view can
    // destroy this tab and the tile whose handler owns listId, so nothing after that point may use
    // a member or the argument.
    AppRouter& router = m_container.read(routerProvider);
    const QString path = QStringLiteral("/catalog/prices/") + listId;
    // The product is shown in a dialog or as a route: that closes first (a route may refuse).
    if (auto* dialog = qobject_cast<QDialog*>(window())) {
        dialog->reject();
    } else if (router.canPop() && !router.pop()) {
        return;
    }
    router.push(path);
}

}  // namespace palvenor
