/*
 * Builds the sales report page: a bar of period chips, a bar of four tabs over a stack of views,
 * and a store picker with a refresh button among the frame's actions. Period and store live in the
 * scope behind salesScopeProvider; the chips and the picker write to it and redraw on its changed
 * signal. The tab bar's currentChanged signal drives the stack, and each view is built on its
 * first visit. The date picker and the store load run as detached coroutines that check a QPointer
 * before they touch their widget again.
 */
#include "features/reports/presentation/sales_page.h"

#include "core/widgets/date_range_picker.h"

#include "core/async/tasks.h"
#include "core/router/app_router.h"
#include "core/theme/material_icons.h"
#include "core/widgets/shared/bottom_sheet.h"
#include "core/widgets/shared/confirm_dialog.h"
#include "core/widgets/shared/elided_label.h"
#include "core/widgets/shared/widget_theme.h"
#include "features/reports/presentation/cash_sessions_tab.h"
#include "features/reports/presentation/report_widgets.h"
#include "features/reports/presentation/sales_list.h"
#include "features/reports/presentation/sales_module_scaffold.h"
#include "features/reports/presentation/sales_scope.h"
#include "features/reports/presentation/sales_summary_tab.h"
#include "features/reports/presentation/top_products_tab.h"

#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace palvenor {

namespace {
// The bars paint their own background through a style sheet, which also changes their own palette:
// the theme is read from the application's palette instead.
const AppTheme& salesBarTheme() {
    // Both themes are built once, on the first call, and handed out by reference, so frequent
    // repaints and restyles do not rebuild them.
    static const AppTheme light = AppTheme::light();
    static const AppTheme dark = AppTheme::dark();
    return isDarkPalette(QGuiApplication::palette()) ? dark : light;
}
}  // namespace

// Gives the x positions between equal tabs, without the outer edges: 4 tabs in a width of 402 give
// 100.5, 201 and 301.5. Fewer than two tabs or a width of zero give an empty list.
QList<double> tabDividerOffsets(int count, double width) {
    QList<double> out;
    if (count < 2 || width <= 0) return out;
    for (int i = 1; i < count; ++i) out.append(width / count * i);
    return out;
}

// ---- tab bar ------------------------------------------------------------------------

SalesTabBar::SalesTabBar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("salesTabBar"));
    // A QWidget subclass does not paint a style sheet background without this attribute.
    setAttribute(Qt::WA_StyledBackground);
    setFocusPolicy(Qt::StrongFocus);
    auto* row = new QHBoxLayout(this);
    // The top pixel stays free of buttons, because paintEvent draws the horizontal line there.
    row->setContentsMargins(0, 1, 0, 0);
    row->setSpacing(0);
    const QStringList labels{QStringLiteral("Resumen"), QStringLiteral("Ventas"), QStringLiteral("Ranking"),
                             QStringLiteral("Cajas")};
    for (int i = 0; i < labels.size(); ++i) {
        auto* tab = new QPushButton(labels[i]);
        tab->setObjectName(QStringLiteral("salesTab%1").arg(i));
        tab->setCheckable(true);
        tab->setCursor(Qt::PointingHandCursor);
        // A push button keeps a fixed height by default; expanding lets the tab fill the bar, so
        // its bottom border sits at the bar's lower edge.
        tab->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        // A click toggles a checkable button by itself, so clicking the current tab would uncheck
        // it. setCurrentIndex sets the checks again even when the index stays the same.
        connect(tab, &QPushButton::clicked, this, [this, i] { setCurrentIndex(i); });
        row->addWidget(tab, 1);
        m_tabs.append(tab);
    }
    setFixedHeight(kHeight);
    // Applies the first styles. Nobody can be connected to the bar yet, so the owner has to show
    // its first page itself.
    setCurrentIndex(0);
}

QSize SalesTabBar::sizeHint() const {
    return QSize(QWidget::sizeHint().width(), kHeight);
}

// Selects and restyles in one pass. An index out of range is ignored; the current index is styled
// again but sends no signal, and both the click handler and changeEvent rely on that.
void SalesTabBar::setCurrentIndex(int index) {
    if (index < 0 || index >= m_tabs.size()) return;
    const bool changed = index != m_current;
    m_current = index;
    const AppTheme& theme = salesBarTheme();
    for (int i = 0; i < m_tabs.size(); ++i) {
        const bool on = i == index;
        m_tabs[i]->setChecked(on);
        // Inactive tabs keep the 2 px border in transparent, so their labels do not shift when the
        // selection moves. The active tab is drawn with weight 700, the others with 500.
        const QString sheet =
            QStringLiteral("QPushButton { background: transparent; border: none; border-bottom: 2px solid %1; "
                           "border-radius: 0; color: %2; font-size: 14px; font-weight: %3; }")
                .arg(cssColor(on ? theme.scheme.primary : QColor(Qt::transparent)),
                     cssColor(on ? theme.scheme.primary : theme.scheme.onSurfaceVariant))
                .arg(on ? 700 : 500);
        if (m_tabs[i]->styleSheet() != sheet) m_tabs[i]->setStyleSheet(sheet);
    }
    const QString own = QStringLiteral("#salesTabBar { background: %1; }").arg(cssColor(theme.appBar.background));
    // Setting a style sheet can change the palette and so lead back here through changeEvent;
    // writing only a different sheet ends that loop.
    if (styleSheet() != own) setStyleSheet(own);
    // Sent last, so a listener that asks the bar already finds the new index and checks.
    if (changed) Q_EMIT currentChanged(index);
}

void SalesTabBar::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        const QSignalBlocker quiet(this);
        // The index does not change; the call is made for its restyling in the colours of the new
        // theme.
        setCurrentIndex(m_current);
    }
}

void SalesTabBar::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    QPainter p(this);
    const AppTheme& theme = salesBarTheme();
    const QColor line = theme.divider.color;
    p.fillRect(QRect(0, 0, width(), 1), line);
    // Drawn on the bar itself, underneath the tab buttons, and visible only because their
    // background is transparent. The equal stretch of the buttons makes these computed positions
    // match their edges.
    for (double x : tabDividerOffsets(int(m_tabs.size()), width())) {
        // Leaves 8 px free above and below the divider, hence the 16 taken from the height.
        p.fillRect(QRectF(x, 8, 1, height() - 16), line);
    }
}

// Left and Right move by one tab and stop at the ends without wrapping: on the last of four tabs,
// min(3, 4) stays 3. Both keys are consumed even then; other keys go to the base class.
void SalesTabBar::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Right) {
        setCurrentIndex(std::min(int(m_tabs.size()) - 1, m_current + 1));
        return;
    }
    if (event->key() == Qt::Key_Left) {
        setCurrentIndex(std::max(0, m_current - 1));
        return;
    }
    QWidget::keyPressEvent(event);
}

// ---- scope bar ------------------------------------------------------------------------------

SalesScopeBar::SalesScopeBar(Container& container, QWidget* parent) : QWidget(parent), m_container(container) {
    setObjectName(QStringLiteral("salesScopeBar"));
    setAttribute(Qt::WA_StyledBackground);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 8, 16, 8);
    row->setSpacing(16);
    // Lets the chips scroll in a narrow window instead of forcing their full width on it. Both
    // scroll bars are off, so the fixed height of 40 belongs entirely to the chips.
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFixedHeight(40);
    // Covers the scroll area, its viewport and the chip box; if one of them stayed opaque it would
    // hide the colour of the bar.
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    auto* chipsBox = new QWidget;
    auto* chips = new QHBoxLayout(chipsBox);
    chips->setContentsMargins(0, 0, 0, 0);
    chips->setSpacing(8);
    // The order matters: render checks the chip whose position equals the enum value of the
    // period's kind. These five must follow the enum from 0, and the custom chip, appended after
    // them, must match value 5.
    const QList<std::pair<SalesPeriodPreset, QString>> presets{
        {SalesPeriodPreset::today, QStringLiteral("Hoy")},
        {SalesPeriodPreset::yesterday, QStringLiteral("Ayer")},
        {SalesPeriodPreset::last7, QStringLiteral("7 días")},
        {SalesPeriodPreset::thisMonth, QStringLiteral("Este mes")},
        {SalesPeriodPreset::lastMonth, QStringLiteral("Mes pasado")},
    };
    for (const auto& [preset, label] : presets) {
        auto* chip = new QPushButton(label);
        chip->setObjectName(QStringLiteral("presetChip%1").arg(int(preset)));
        chip->setProperty("variant", QStringLiteral("chip"));
        chip->setCheckable(true);
        chip->setCursor(Qt::PointingHandCursor);
        const SalesPeriodPreset p = preset;
        connect(chip, &QPushButton::clicked, this, [this, p] { m_container.read(salesScopeProvider).setPreset(p); });
        chips->addWidget(chip);
        m_chips.append(chip);
    }
    auto* custom = new QPushButton;
    custom->setObjectName(QStringLiteral("customChip"));
    custom->setProperty("variant", QStringLiteral("chip"));
    custom->setCheckable(true);
    custom->setCursor(Qt::PointingHandCursor);
    custom->setIcon(materialIcon(QStringLiteral("calendar_today"), widgetTheme(this).scheme.onSurfaceVariant, 14));
    // The coroutine outlives this click, so it gets a QPointer rather than a bare this.
    connect(custom, &QPushButton::clicked, this, [this] { startDetached(chooseRange(QPointer<SalesScopeBar>(this))); });
    chips->addWidget(custom);
    m_chips.append(custom);
    chips->addStretch(1);
    scroll->setWidget(chipsBox);
    m_chipScroll = scroll;
    row->addWidget(scroll, 1);
    auto* caption = new ElidedLabel(QString(), 1);
    caption->setProperty("pvRole", QStringLiteral("muted"));
    caption->setStyleSheet(QStringLiteral("font-size: 12px;"));
    caption->setObjectName(QStringLiteral("scopeCaption"));
    caption->setMaximumWidth(420);
    m_caption = caption;
    row->addWidget(m_caption, 0);
    setStyleSheet(QStringLiteral("#salesScopeBar { background: %1; }").arg(cssColor(salesBarTheme().appBar.background)));
    connect(&container.read(salesScopeProvider), &StateHolderBase::changed, this, [this] { render(); });
    // The changed signal only reports later changes, so the present scope is drawn once by hand.
    render();
}

// Asks for a range and stores it as the custom period. The caller passes a live bar, so self is
// read freely before the co_await; afterwards it may be null. The container is reached through a
// reference taken earlier and must outlive the open picker.
QCoro::Task<void> SalesScopeBar::chooseRange(QPointer<SalesScopeBar> self) {
    Container& c = self->m_container;
    const SalesPeriod period = c.read(salesScopeProvider).state().period;
    const QDate today = c.read(reportClockProvider).today();
    auto task = pickDateRange(self->window(), DateRange{period.from(), period.to()}, QDate(2020, 1, 1), today,
                              QStringLiteral("Elige el período"));
    const auto range = co_await std::move(task);
    // The bar can be destroyed while the picker is open; the chosen range is then dropped.
    if (!self) co_return;
    self->render();  // a dismissed picker changes nothing, the chip shows the scope again
    if (range) c.read(salesScopeProvider).setCustom(range->first, range->last);
}

void SalesScopeBar::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        const QString sheet = QStringLiteral("#salesScopeBar { background: %1; }").arg(cssColor(salesBarTheme().appBar.background));
        if (styleSheet() != sheet) setStyleSheet(sheet);
    }
}

void SalesScopeBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Both the caption's visibility and the room for the chips depend on the width, so each resize
    // lays them out again.
    render();
}

// Brings chips, caption and widths in line with the scope. It only reads the scope, so it can be
// called at any time after the constructor has created the widgets.
void SalesScopeBar::render() {
    const SalesPeriod period = m_container.read(salesScopeProvider).state().period;
    // setChecked does not emit clicked, so this cannot write back to the scope and start a loop.
    for (int i = 0; i < m_chips.size(); ++i) m_chips[i]->setChecked(int(period.kind()) == i);
    customChip()->setText(period.kind() == SalesPeriodPreset::custom ? period.label() : QStringLiteral("Personalizado"));
    const bool wide = width() >= 700;
    m_caption->setVisible(wide);
    const QString caption = period.label() + QStringLiteral(" · comparado con ") + period.compareLabel();
    m_caption->setToolTip(caption);
    // The cast holds because the constructor stores an ElidedLabel in m_caption; change both
    // places together.
    static_cast<ElidedLabel*>(m_caption)->setFullText(caption);
    // The chips keep the width they need; the caption takes what is left, cut with an ellipsis.
    const int chipsWidth = m_chipScroll->widget()->sizeHint().width();
    // The 32 is the two side margins, the 16 the spacing, and 60 is kept for the caption. At a
    // width of 700 the chips may claim up to 592 px: chips needing 520 get 520, chips needing 650
    // get 592 and scroll. Below 700 the minimum is 0 and the caption is hidden.
    m_chipScroll->setMinimumWidth(wide ? std::min(chipsWidth, std::max(0, width() - 32 - 16 - 60)) : 0);
    if (auto* row = qobject_cast<QHBoxLayout*>(layout())) {
        // In a wide bar the caption takes the spare width, up to its maximum of 420; in a narrow
        // one the chips take it.
        row->setStretchFactor(m_chipScroll, wide ? 0 : 1);
        row->setStretchFactor(m_caption, wide ? 1 : 0);
    }
}

// ---- store picker ---------------------------------------------------------------------------

SalesStorePicker::SalesStorePicker(Container& container, QWidget* parent) : QWidget(parent), m_container(container) {
    setObjectName(QStringLiteral("salesStorePicker"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    m_button = new QToolButton;
    m_button->setObjectName(QStringLiteral("salesStoreButton"));
    m_button->setToolTip(QStringLiteral("Tienda"));
    m_button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_button->setPopupMode(QToolButton::InstantPopup);
    m_button->setCursor(Qt::PointingHandCursor);
    m_button->setIcon(materialIcon(QStringLiteral("store"), widgetTheme(this).scheme.onSurfaceVariant, 16));
    m_button->setMaximumWidth(220);
    m_button->setStyleSheet(QStringLiteral("QToolButton { border: 1px solid %1; border-radius: 14px; padding: 3px 10px; }")
                                .arg(cssColor(widgetTheme(this).scheme.outlineVariant)));
    row->addWidget(m_button);
    // Hidden until the stores have arrived and render finds at least two of them.
    setVisible(false);
    connect(&container.read(salesScopeProvider), &StateHolderBase::changed, this, [this] { render(); });
    startDetached(loadStores(QPointer<SalesStorePicker>(this), &container));
}

// Fetches the stores once for the picker's lifetime. It runs detached, with nobody awaiting the
// result, so a failure has to be handled here.
QCoro::Task<void> SalesStorePicker::loadStores(QPointer<SalesStorePicker> self, Container* container) {
    QList<StoreEntity> stores;
    try {
        auto task = loadSalesStores(*container);
        stores = co_await std::move(task);
    } catch (...) {
        co_return;  // the picker stays hidden and the filter is kept
    }
    // The page may have been closed during the load, and then there is no picker left to fill.
    if (!self) co_return;
    self->m_stores = stores;
    self->m_loaded = true;
    self->render();
}

// Falls back to "Todas" both for an empty store id and for an id that is not among the loaded
// stores.
QString SalesStorePicker::selectedName() const {
    const QString id = m_container.read(salesScopeProvider).state().storeId;
    if (!id.isEmpty()) {
        for (const auto& s : m_stores) {
            if (s.id == id) return s.name;
        }
    }
    return QStringLiteral("Todas");
}

void SalesStorePicker::render() {
    // With no store or a single one there is nothing to choose, so the picker takes no space.
    const bool show = m_loaded && m_stores.size() >= 2;
    setVisible(show);
    if (!show) return;
    // The name is cut at 150 px before the arrow is added, so a long name cannot push the arrow
    // into the ellipsis.
    m_button->setText(m_button->fontMetrics().elidedText(selectedName(), Qt::ElideRight, 150) + QStringLiteral("  \u25BE"));
    auto* menu = m_button->menu();
    if (!menu) {
        // setMenu does not take ownership; the button as parent deletes the menu. Later calls
        // reuse it and only refill its entries.
        menu = new QMenu(m_button);
        m_button->setMenu(menu);
    }
    menu->clear();
    auto add = [this, menu](const QString& label, const QString& id) {
        QAction* a = menu->addAction(label);
        a->setData(id);
        // Captures the id by value, because the parameter is a reference that is gone when the
        // entry is chosen.
        connect(a, &QAction::triggered, this, [this, id] { m_container.read(salesScopeProvider).setStore(id); });
    };
    // An empty id stands for all stores, the same reading selectedName uses.
    add(QStringLiteral("Todas las tiendas"), QString());
    for (const auto& s : m_stores) add(s.name, s.id);
}

// ---- page ---------------------------------------------------------------------------------------

SalesPage::SalesPage(Container& container, QWidget* parent) : QWidget(parent), m_container(container) {
    setObjectName(QStringLiteral("salesPage"));
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_scopeBar = new SalesScopeBar(container);
    column->addWidget(m_scopeBar);
    m_tabBar = new SalesTabBar;
    column->addWidget(m_tabBar);
    m_tabs = new QStackedWidget;
    // Empty holders fix the stack positions from the start, so tabs can be built in any order.
    // m_tabViews runs parallel to them, and null marks a tab that is not built yet.
    for (int i = 0; i < 4; ++i) {
        auto* holder = new QWidget;
        auto* l = new QVBoxLayout(holder);
        l->setContentsMargins(0, 0, 0, 0);
        m_tabs->addWidget(holder);
        m_tabViews.append(nullptr);
    }
    column->addWidget(m_tabs, 1);
    // This connection is what makes clicks, arrow keys and the summary's jump to the ranking reach
    // the stack.
    connect(m_tabBar, &SalesTabBar::currentChanged, this, [this](int i) { showTab(i); });

    m_picker = new SalesStorePicker(container);
    auto* pickerBox = new QWidget;
    auto* pickerRow = new QHBoxLayout(pickerBox);
    pickerRow->setContentsMargins(0, 0, 8, 0);
    pickerRow->addWidget(m_picker);
    m_refreshButton = new QToolButton;
    m_refreshButton->setObjectName(QStringLiteral("salesRefresh"));
    m_refreshButton->setToolTip(QStringLiteral("Actualizar"));
    m_refreshButton->setIcon(materialIcon(QStringLiteral("refresh"), widgetTheme(this).scheme.onSurfaceVariant, 22));
    m_refreshButton->setAutoRaise(true);
    m_refreshButton->setCursor(Qt::PointingHandCursor);
    connect(m_refreshButton, &QToolButton::clicked, this, &SalesPage::refreshAll);

    auto* scaffold =
        new SalesModuleScaffold(container.read(routerProvider), SalesTab::reportes, body, {pickerBox, m_refreshButton});
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->addWidget(scaffold);
    // The tab bar already stands on 0 and sends no signal for it, so the first view is built here.
    // It needs the stack and the tab bar created above.
    showTab(0);
}

// Returns the view of a tab and builds it on first use. The index must be 0 to 3, as it is used
// without a check, and the cases must follow the label order in SalesTabBar.
QWidget* SalesPage::ensureTab(int index) {
    if (m_tabViews[index]) return m_tabViews[index];
    QWidget* view = nullptr;
    switch (index) {
    case 0: {
        auto* summary = new SalesSummaryTab(m_container);
        // Goes through the tab bar rather than the stack, so the highlighted tab and the visible
        // view change together.
        connect(summary, &SalesSummaryTab::showRankingRequested, this, [this] { m_tabBar->setCurrentIndex(2); });
        view = summary;
        break;
    }
    case 1: view = new SalesListTab(m_container); break;
    case 2: view = new TopProductsTab(m_container); break;
    default: view = new CashSessionsTab(m_container); break;
    }
    // Adding the view to the holder's layout makes the holder its parent, which then deletes it.
    m_tabs->widget(index)->layout()->addWidget(view);
    m_tabViews[index] = view;
    return view;
}

void SalesPage::showTab(int index) {
    ensureTab(index);
    m_tabs->setCurrentIndex(index);
    // Keeps the bar in step when the call did not come from it. showTab(2) from tab 0 moves the
    // stack, then the bar, whose signal calls showTab(2) once more; now both agree and it stops.
    if (m_tabBar->currentIndex() != index) m_tabBar->setCurrentIndex(index);
}

int SalesPage::currentTab() const {
    return m_tabs->currentIndex();
}

// Refreshes the tabs built so far, visible or not. For a tab never opened the entry is null,
// qobject_cast returns null and it is skipped, so refreshing does not build views.
void SalesPage::refreshAll() {
    if (auto* t = qobject_cast<SalesSummaryTab*>(m_tabViews[0])) t->refresh();
    if (auto* t = qobject_cast<SalesListTab*>(m_tabViews[1])) t->refresh();
    if (auto* t = qobject_cast<TopProductsTab*>(m_tabViews[2])) t->refresh();
    if (auto* t = qobject_cast<CashSessionsTab*>(m_tabViews[3])) t->refresh();
}

// This and the next three accessors build their tab if needed but do not switch to it. The
// static_cast relies on ensureTab creating exactly this type for the index.
SalesSummaryTab* SalesPage::summaryTab() {
    return static_cast<SalesSummaryTab*>(ensureTab(0));
}
SalesListTab* SalesPage::salesTab() {
    return static_cast<SalesListTab*>(ensureTab(1));
}
TopProductsTab* SalesPage::rankingTab() {
    return static_cast<TopProductsTab*>(ensureTab(2));
}
CashSessionsTab* SalesPage::cashTab() {
    // Index 3 is served by the default branch of ensureTab, so a new case for 3 there would break
    // this cast.
    return static_cast<CashSessionsTab*>(ensureTab(3));
}

}  // namespace palvenor
