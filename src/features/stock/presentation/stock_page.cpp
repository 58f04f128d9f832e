/*
 * Shows a store's stock as a row of counters above a list of products, both fetched
 * asynchronously. StockPage::load() starts two independent requests: the counters go through
 * fetchStats() into the page's own fields, and the list goes through the notifier, whose change
 * signal redraws it. Each request takes a ticket, so a late answer can't overwrite a newer one.
 * Search text, level filter and refresh all lead back to load(), and the render methods rebuild
 * their widgets from the stored state instead of updating them in place. Without a store the page
 * shows just a notice and the notifier is never fetched.
 */
#include "features/stock/presentation/stock_page.h"

#include "core/async/tasks.h"
#include "core/theme/stock_colors.h"
#include "core/utils/weigh_units.h"
#include "core/widgets/shared/busy_spinner.h"
#include "core/widgets/shared/search_text_field.h"
#include "core/widgets/shared/widget_theme.h"
#include "features/catalog/domain/catalog_errors.h"
#include "features/catalog/presentation/product_detail_page.h"
#include "features/stock/domain/stock_repository.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace palvenor {

namespace {

// An exception_ptr can't be inspected directly, so it is rethrown here to let the catch clauses
// pick by type. A catalog exception supplies its own message, and anything else goes through
// describeException().
QString stockPageErrorText(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const CatalogFeatureException& e) {
        return e.message();
    } catch (...) {
        return describeException(std::current_exception());
    }
}

// A widget that runs `onClick` when clicked with the left button.
class StockClickCard : public QWidget {
public:
    StockClickCard(std::function<void()> onClick, QWidget* parent = nullptr) : QWidget(parent), m_onClick(std::move(onClick)) {
        // The styled background lets the style sheets set on the cards paint their fill and
        // rounded border on this plain widget.
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_StyledBackground);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        // Qt sends the release to the widget that got the press, even if the pointer has left it
        // since. The rect test drops that case, so dragging off a card cancels the click. An empty
        // callback is accepted and does nothing.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onClick) m_onClick();
    }

private:
    std::function<void()> m_onClick;
};

// The number is used as a colour index. The dashboard passes 0, 1 and 2 for in stock, low and out
// of stock, so the enumerators need that same order for the tiles to match the counters.
int levelIndex(StockLevel level) {
    return static_cast<int>(level);
}

}  // namespace

// Publishes loading at once, then the items or an error message, but only if no newer load has
// started. If a search for "a" takes the first ticket and one for "ab" the second, the answer for
// "a" is ignored whenever it arrives, as is its failure. The query is taken by value because the
// coroutine outlives the caller's argument.
QCoro::Task<void> StockListNotifier::load(StockListQuery query) {
    // Stored before the wait, so reload() repeats the most recent query even if that one failed or
    // is still running.
    m_last = query;
    const auto ticket = m_latest.next();
    setState(StockListLoading{});
    QPointer<StockListNotifier> guard(this);
    try {
        auto task = m_repository->listStock(query.storeId, query.search, query.stockFilter);
        StockListPage page = co_await task;
        // The guard must be tested first: if the notifier was destroyed during the wait, reading
        // m_latest would touch freed memory.
        if (guard && m_latest.isLatest(ticket)) setState(StockListLoaded{page.items});
    } catch (...) {
        const QString message = stockPageErrorText(std::current_exception());
        if (guard && m_latest.isLatest(ticket)) setState(StockListError{message});
    }
}

QCoro::Task<void> StockListNotifier::reload() {
    // Before the first load there is no query to repeat, so this finishes without changing the
    // state.
    if (!m_last) co_return;
    auto task = load(*m_last);
    co_await task;
}

Provider<StockListNotifier> stockListProvider("stockListProvider", [](Container& c) {
    return std::make_shared<StockListNotifier>(c.readShared(stockRepositoryProvider));
});

Provider<StockDebounceTimes> stockDebounceProvider("stockDebounceProvider",
                                                   [](Container&) { return std::make_shared<StockDebounceTimes>(); });

StockPage::StockPage(Container& container, QString filter, QWidget* parent)
    : QWidget(parent), m_container(container), m_scope(currentStoreScope(container)), m_filter(std::move(filter)) {
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    // The constructor stops here when there is no store, so the search field, layouts and notifier
    // are not created. load(), renderDashboard(), renderList() and changeEvent() each test for
    // this case, and new code that uses those members must do so too.
    if (m_scope.storeId.isEmpty()) {
        col->addWidget(new NoStoreNotice(QStringLiteral("El stock se lleva por tienda. Registra este dispositivo para ver el consolidado."), this));
        return;
    }
    m_notifier = container.readShared(stockListProvider);
    col->addWidget(new StoreScopeBar(QStringLiteral("Stock en "), m_scope.storeName, this));
    // The search stays at hand; the counters and the shops' strip scroll away with the rows, so
    // the list has the window's height once scrolled (it showed three rows at 1366x768).
    m_search = new SearchTextField(QStringLiteral("Buscar producto…"), false, this);
    auto* searchRow = new QHBoxLayout;
    searchRow->setContentsMargins(16, 8, 16, 4);
    searchRow->addWidget(m_search);
    col->addLayout(searchRow);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("stockScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* scrolled = new QWidget;
    auto* scrolledCol = new QVBoxLayout(scrolled);
    scrolledCol->setContentsMargins(0, 0, 0, 0);
    scrolledCol->setSpacing(0);
    auto* dash = new QWidget(scrolled);
    m_dashboard = new QVBoxLayout(dash);
    m_dashboard->setContentsMargins(16, 8, 16, 4);
    scrolledCol->addWidget(dash);
    m_list = new QVBoxLayout;
    m_list->setContentsMargins(16, 4, 16, 16);
    m_list->setSpacing(8);
    scrolledCol->addLayout(m_list, 1);
    scroll->setWidget(scrolled);
    col->addWidget(stockui::refreshable(scroll, [self = QPointer<StockPage>(this)] {
                       if (self) self->load();
                   }),
                   1);

    // Each change restarts the single-shot timer, so only a pause in typing starts a load. With an
    // interval of 300 ms, for example, keystrokes at 0, 100 and 200 ms give one load at 500 ms.
    // m_searchText is copied from the field only at that point, so a filter click in the meantime
    // still uses the previous text.
    m_debounce.setSingleShot(true);
    m_debounce.setInterval(container.read(stockDebounceProvider).stockSearchMs);
    connect(&m_debounce, &QTimer::timeout, this, [this] {
        m_searchText = m_search->text();
        load();
    });
    connect(m_search, &SearchTextField::changed, this, [this](const QString&) { m_debounce.start(); });
    connect(m_search, &SearchTextField::cleared, this, [this] {
        // Clearing loads immediately. A timer still running from earlier typing would otherwise
        // fire afterwards and load the same thing again.
        m_debounce.stop();
        m_searchText.clear();
        load();
    });
    // The notifier is shared with the container and may outlive the page. Passing `this` as the
    // context makes Qt drop the connection when the page is destroyed.
    connect(m_notifier.get(), &StateHolderBase::changed, this, [this] { renderList(); });
    renderDashboard();
    renderList();
    startDetached(fetchUnits(QPointer<StockPage>(this), &m_container));
    // Delays the first load until control is back in the event loop, after construction has
    // finished. With `this` as context, nothing runs if the page is destroyed before then.
    QTimer::singleShot(0, this, [this] { load(); });
}

QList<QWidget*> StockPage::statCards() const {
    return m_cards;
}

// Works as a toggle: choosing "low_stock" sets that filter, and choosing it again empties it,
// which lists every level. The new selection shows on the cards once the counters have been
// fetched again, as load() replaces them with a spinner first.
void StockPage::setLevelFilter(const QString& code) {
    m_filter = code == m_filter ? QString() : code;
    load();
}

void StockPage::load() {
    if (m_scope.storeId.isEmpty()) return;
    m_statsState = StatsState::Loading;
    renderDashboard();
    startDetached(fetchStats(QPointer<StockPage>(this), &m_container, m_scope.storeId, m_statsRequest.next()));
    // The query is filled by position and its values are strings, so swapping two of them would
    // still compile. The order must follow the fields of StockListQuery: organisation, search,
    // filter, store.
    startDetached(m_notifier->load({m_scope.orgId, m_searchText, m_filter, m_scope.storeId}));
}

void StockPage::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Colours are written into the style sheets when the widgets are built, so a switch between
    // light and dark needs both parts rebuilt. The m_list test skips the page that has no store.
    if (event->type() == QEvent::PaletteChange && stockui::themeFlipped(this) && m_list) {
        renderDashboard();
        renderList();
    }
}

// The container is used only before the wait. Afterwards the page may be gone or a newer load may
// have begun, and both the success and the failure path check for that, so an old failure can't
// hide newer counters. No wait follows these checks, so the page is still alive for the redraw at
// the end.
QCoro::Task<void> StockPage::fetchStats(QPointer<StockPage> page, Container* container, QString storeId, quint64 ticket) {
    try {
        auto task = container->read(stockRepositoryProvider).getStockStats(storeId);
        StockStatsEntity stats = co_await task;
        if (!page || !page->m_statsRequest.isLatest(ticket)) co_return;
        page->m_stats = stats;
        page->m_statsState = StatsState::Loaded;
    } catch (...) {
        if (!page || !page->m_statsRequest.isLatest(ticket)) co_return;
        page->m_statsState = StatsState::Failed;
    }
    page->renderDashboard();
}

// The list doesn't wait for the units: rows that arrive first are drawn without them, and this
// redraw fills them in.
QCoro::Task<void> StockPage::fetchUnits(QPointer<StockPage> page, Container* container) {
    auto task = loadStockUnits(container);
    auto units = co_await task;
    if (!page) co_return;
    page->m_units = units;
    page->renderList();
}

// Waits until the detail view is done, then repeats the last list query so that changes made there
// show up in the rows. The counters are not fetched again here. The page is tested after the wait
// because it may have been closed meanwhile.
QCoro::Task<void> StockPage::openDetail(QPointer<StockPage> page, Container* container, QString productId) {
    auto task = openProductDetail(page, *container, std::nullopt, productId);
    co_await task;
    if (page && page->m_notifier) {
        auto reload = page->m_notifier->reload();
        co_await reload;
    }
}

void StockPage::renderDashboard() {
    if (!m_dashboard) return;
    stockui::clear(m_dashboard);
    // These are raw pointers to the cards just removed from the layout, so the two must be emptied
    // together, or statCards() would return cards from an earlier draw.
    m_cards.clear();
    if (m_scope.orgId.isEmpty() || m_scope.storeId.isEmpty()) return;
    const AppTheme& t = widgetTheme(this);
    if (m_statsState == StatsState::Loading) {
        m_dashboard->addWidget(new BusySpinner(20, 2), 0, Qt::AlignLeft);
        return;
    }
    // A failure leaves this area empty, with no message. The next load() from any source asks for
    // the counters again.
    if (m_statsState == StatsState::Failed) return;
    auto* cards = new QHBoxLayout;
    cards->setSpacing(12);
    struct CardDef {
        const char* label;
        qint64 value;
        const char* icon;
        int level;
        const char* code;
    };
    // The code does double duty: it is the filter value sent with the list query and the suffix of
    // the card's object name, so renaming one changes both. The level is the index that
    // stockLevelColors() expects.
    const CardDef defs[] = {{"En stock", m_stats.inStock, "check_circle_outline", 0, "in_stock"},
                            {"Stock bajo", m_stats.lowStock, "warning", 1, "low_stock"},
                            {"Sin stock", m_stats.outOfStock, "remove_circle_outline", 2, "out_of_stock"}};
    for (const CardDef& d : defs) {
        const QString code = QString::fromLatin1(d.code);
        const StockLevelColors colors = stockLevelColors(d.level, t.scheme, t.isDark);
        const bool selected = m_filter == code;
        auto* card = new StockClickCard([this, code] { setLevelFilter(code); });
        card->setObjectName(QStringLiteral("statCard_") + code);
        card->setProperty("selected", selected);
        // The rule selects by object name, for example #statCard_low_stock, so it doesn't spread
        // to the labels and icons inside the card. The unselected card has a transparent border of
        // the same 2 px, which keeps the contents from shifting when it is selected.
        card->setStyleSheet(QStringLiteral("#statCard_%1 { background: %2; border-radius: 12px; border: %3; }")
                                .arg(code, stockui::cssColor(colors.background),
                                     selected ? QStringLiteral("2px solid ") + stockui::cssColor(colors.accent)
                                              : QStringLiteral("2px solid transparent")));
        // One line each (icon, figure, label): the rows below get the height.
        auto* v = new QHBoxLayout(card);
        v->setContentsMargins(14, 8, 14, 8);
        v->setSpacing(10);
        v->addWidget(stockui::icon(QString::fromLatin1(d.icon), colors.accent, 22));
        v->addWidget(stockui::label(QString::number(d.value), QStringLiteral("font-size: 22px; font-weight: 800; color: %1;")
                                                                  .arg(stockui::cssColor(colors.text))));
        v->addWidget(stockui::label(QString::fromUtf8(d.label), QStringLiteral("font-size: 12px; color: %1;")
                                                                    .arg(stockui::cssColor(t.scheme.onSurfaceVariant))));
        v->addStretch();
        if (selected) v->addWidget(stockui::icon(QStringLiteral("check"), colors.accent, 18));
        cards->addWidget(card, 1);
        m_cards << card;
    }
    m_dashboard->addLayout(cards);
    if (m_stats.locations.isEmpty()) return;
    m_dashboard->addSpacing(10);
    m_dashboard->addWidget(stockui::label(QStringLiteral("POR DEPÓSITO"),
                                          QStringLiteral("font-size: 11px; letter-spacing: 0.8px; color: %1;")
                                              .arg(stockui::cssColor(t.scheme.onSurfaceVariant))));
    auto* strip = new QScrollArea;
    strip->setFrameShape(QFrame::NoFrame);
    strip->setWidgetResizable(true);
    strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* row = new QWidget;
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 4, 0, 4);
    rowLayout->setSpacing(8);
    for (const LocationStatsEntity& l : m_stats.locations) {
        auto* content = new QWidget;
        auto* v = new QVBoxLayout(content);
        v->setContentsMargins(0, 0, 0, 0);
        auto* head = new QHBoxLayout;
        head->addWidget(stockui::icon(QStringLiteral("warehouse"), t.scheme.primary, 18));
        head->addWidget(stockui::label(l.locationName, QStringLiteral("font-weight: 600;")));
        head->addWidget(stockui::label(l.locationCode, QStringLiteral("font-size: 11px; padding: 1px 6px; border-radius: 8px; background: %1;")
                                                           .arg(stockui::cssColor(t.scheme.surfaceVariant))));
        head->addStretch();
        v->addLayout(head);
        // A location with 40 units across 7 products reads "40 u. · 7 prod.".
        v->addWidget(stockui::label(QStringLiteral("%1 u. · %2 prod.").arg(l.totalStock).arg(l.productCount),
                                    QStringLiteral("font-size: 12px; color: %1;").arg(stockui::cssColor(t.scheme.onSurfaceVariant))));
        rowLayout->addWidget(stockui::box(content, t.scheme.surface, 12, 10, t.scheme.outlineVariant));
    }
    rowLayout->addStretch();
    strip->setWidget(row);
    // Measured after the boxes have been added, since the hint depends on them. The strip scrolls
    // sideways only and its vertical bar is off, so it has to be tall enough for a whole row: a
    // hint of 60 gives 68.
    strip->setFixedHeight(row->sizeHint().height() + 8);
    m_dashboard->addWidget(strip);
}

void StockPage::renderList() {
    // Without a store neither the list layout nor the notifier exists, so this one test also
    // protects the use of m_notifier below.
    if (!m_list) return;
    stockui::clear(m_list);
    const AppTheme& t = widgetTheme(this);
    const StockListState& state = m_notifier->state();
    if (std::holds_alternative<StockListLoading>(state)) {
        m_list->addWidget(stockui::centredSpinner(), 1);
        return;
    }
    if (const auto* error = std::get_if<StockListError>(&state)) {
        auto* retry = new QPushButton(QStringLiteral("Reintentar"));
        // Retrying goes through the page's load(), not the notifier's reload(), so the counters
        // are requested again as well.
        connect(retry, &QPushButton::clicked, this, [this] { load(); });
        m_list->addWidget(stockui::placeholder(t, QStringLiteral("error_outline"), QString(), error->message, retry, t.scheme.error), 1);
        return;
    }
    // Loading and error have returned by now, so the loaded alternative is the one left. std::get
    // would throw on any other.
    const auto& items = std::get<StockListLoaded>(state).items;
    if (items.isEmpty()) {
        m_list->addWidget(stockui::placeholder(t, QStringLiteral("inventory_2"), QStringLiteral("Sin resultados"), QString()), 1);
        return;
    }
    for (const StockItemEntity& item : items) {
        // A null pointer stands for units that haven't been fetched yet.
        const QString unit = stockUnitOf(m_units ? &*m_units : nullptr, item.productId);
        const StockLevelColors colors = stockLevelColors(levelIndex(item.level()), t.scheme, t.isDark);
        // Copied for the click handler, because `item` refers into the notifier's state, which the
        // next load replaces while the card may still be there.
        const QString productId = item.productId;
        auto* card = new StockClickCard([this, productId] {
            startDetached(openDetail(QPointer<StockPage>(this), &m_container, productId));
        });
        card->setObjectName(QStringLiteral("stockTile"));
        card->setProperty("productId", productId);
        card->setStyleSheet(QStringLiteral("#stockTile { background: %1; border-radius: 12px; border: 1px solid %2; }")
                                .arg(stockui::cssColor(t.scheme.surface), stockui::cssColor(t.scheme.outlineVariant)));
        auto* v = new QVBoxLayout(card);
        v->setContentsMargins(14, 8, 14, 8);
        auto* top = new QHBoxLayout;
        auto* names = new QVBoxLayout;
        names->setSpacing(2);
        auto* name = stockui::label(item.productName, QStringLiteral("font-weight: 600;"));
        name->setMinimumWidth(80);
        names->addWidget(name);
        auto* sku = stockui::label(QStringLiteral("SKU: ") + item.productSku,
                                   QStringLiteral("font-size: 12px; color: %1;").arg(stockui::cssColor(t.scheme.onSurfaceVariant)));
        sku->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // The SKU and the locations' stock share the second line: a row is two lines high.
        auto* second = new QHBoxLayout;
        second->setSpacing(6);
        second->addWidget(sku);
        second->addSpacing(6);
        for (const LocationStockEntity& l : item.locationStocks) {
            // Locations with a stock of exactly 0 are still listed, in muted colours, so the row
            // shows where the product is missing.
            const bool empty = l.stock == 0;
            second->addWidget(stockui::label(l.locationCode + QStringLiteral(": ") + displayStockQty(double(l.stock), unit),
                                             QStringLiteral("font-size: 12px; padding: 1px 8px; border-radius: 9px; background: %1; color: %2;")
                                                 .arg(stockui::cssColor(empty ? t.scheme.surfaceVariant : t.scheme.primaryContainer),
                                                      stockui::cssColor(empty ? t.scheme.onSurfaceVariant : t.scheme.onPrimaryContainer))));
        }
        second->addStretch();
        names->addLayout(second);
        top->addLayout(names, 1);
        auto* pill = new QWidget;
        auto* pillRow = new QHBoxLayout(pill);
        pillRow->setContentsMargins(10, 3, 10, 3);
        pillRow->setSpacing(4);
        // The icon marks every level other than ok, and the pill's colours tell those levels
        // apart.
        if (item.level() != StockLevel::ok) pillRow->addWidget(stockui::icon(QStringLiteral("warning"), colors.accent, 16));
        auto* qty = stockui::label(displayStockQty(double(item.stock), unit),
                                   QStringLiteral("font-weight: 700; color: %1;").arg(stockui::cssColor(colors.text)));
        qty->setObjectName(QStringLiteral("stockQty"));
        pillRow->addWidget(qty);
        pill->setObjectName(QStringLiteral("levelPill"));
        pill->setAttribute(Qt::WA_StyledBackground);
        pill->setStyleSheet(QStringLiteral("#levelPill { background: %1; border-radius: 12px; }").arg(stockui::cssColor(colors.background)));
        top->addWidget(pill);
        // The two arg() calls fill the markers in order, the colour first and then the threshold,
        // so a threshold of 5 reads "mín 5" with the word smaller than the figure.
        auto* minimum = stockui::label(QStringLiteral("<span style=\"font-size:11px; color:%1\">mín </span>%2")
                                           .arg(stockui::cssColor(t.scheme.onSurfaceVariant))
                                           .arg(item.lowStockThreshold),
                                       QStringLiteral("padding: 3px 10px; border-radius: 12px; background: %1;")
                                           .arg(stockui::cssColor(t.scheme.surfaceVariant)));
        minimum->setObjectName(QStringLiteral("minPill"));
        top->addWidget(minimum);
        top->addWidget(stockui::icon(QStringLiteral("chevron_right"), t.scheme.onSurfaceVariant, 20));
        v->addLayout(top);
        m_list->addWidget(card);
    }
    // Takes up the spare height so that a short list stays at the top at its natural row height.
    // The spinner and the placeholders get a stretch of 1 instead, to fill the area.
    m_list->addStretch();
}

}  // namespace palvenor
