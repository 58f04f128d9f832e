/*
 * Shows the shops that charge the general price and one card per price list, built from two
 * providers: the price lists and the organisation's shops. The constructor builds the fixed parts
 * once: a stack with loading, error and list views, and a list layout that holds the general card
 * and a trailing stretch. A change of either provider runs render(), which picks the view and
 * rebuilds what lies between those two items. Opening a list or a new one goes through
 * openPriceListEditor(), which waits for the route to close and invalidates the lists, so the
 * result comes back through render().
 */
#include "features/price_lists/presentation/price_lists_page.h"

#include "core/async/tasks.h"
#include "core/router/app_router.h"
#include "core/theme/app_theme.h"
#include "core/theme/material_icons.h"
#include "core/widgets/shared/busy_spinner.h"
#include "core/widgets/shared/desktop_constrained.h"
#include "core/widgets/shared/elided_label.h"
#include "core/widgets/shared/list_primary_action.h"
#include "core/widgets/shared/refresh_area.h"
#include "core/widgets/shared/widget_theme.h"
#include "features/catalog/presentation/products_module_scaffold.h"
#include "features/customers/presentation/list_page_parts.h"
#include "features/price_lists/presentation/price_list_providers.h"
#include "features/users/presentation/users_providers.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace palvenor {

using pricing::PriceListEntity;

// Collects the shop ids used by the lists and names the shops left over, in the order of shops.
// With shops A, B and C and one list for B, the line is "A, C". Ids in a list that match no shop
// change nothing, since only the given shops are walked.
QString generalPriceShopsLine(const QList<StoreEntity>& shops, const QList<PriceListEntity>& lists) {
    // Must come first: with no shops the leftover list is empty too, and the check further down
    // would say that all of them use a list.
    if (shops.isEmpty()) return QStringLiteral("Todas las sucursales");
    // A set, so a shop that appears in several lists counts once and each lookup below stays
    // cheap.
    QSet<QString> used;
    for (const PriceListEntity& l : lists) {
        for (const QString& id : l.storeIds) used.insert(id);
    }
    QStringList general;
    for (const StoreEntity& s : shops) {
        if (!used.contains(s.id)) general << s.name;
    }
    if (general.isEmpty()) return QStringLiteral("Ninguna sucursal: todas usan una lista");
    // No shop was taken out, so the short text replaces a full enumeration of names.
    if (general.size() == shops.size()) return QStringLiteral("Todas las sucursales");
    return general.join(QStringLiteral(", "));
}

// Only exactly 1 takes the singular, so 0 gives "0 precios propios". A net list with one entry
// gives "1 precio propio · en neto".
QString priceListCountLine(const PriceListEntity& list) {
    QString line = list.entryCount == 1 ? QStringLiteral("1 precio propio")
                                        : QString::number(list.entryCount) + QStringLiteral(" precios propios");
    if (!list.includeTax) line += QStringLiteral(" · en neto");
    return line;
}

// Keeps the order of the list's own shop ids, and an unknown id keeps its place in the line. Ids
// of a known shop "Centro" and a missing one give "Centro, Sucursal eliminada". render() takes an
// empty result as the sign of a list without shops.
QString priceListShopsLine(const PriceListEntity& list, const QList<StoreEntity>& shops) {
    QStringList names;
    for (const QString& id : list.storeIds) {
        const auto it = std::find_if(shops.cbegin(), shops.cend(), [&id](const StoreEntity& s) { return s.id == id; });
        names << (it == shops.cend() ? QStringLiteral("Sucursal eliminada") : it->name);
    }
    return names.join(QStringLiteral(", "));
}

// The arguments are held by value in the coroutine, so they outlast the click that started it. The
// container is a raw pointer that is used again after the wait, so it must live until the editor
// has closed.
QCoro::Task<void> openPriceListEditor(Container* container, std::optional<QString> listId) {
    const QString path = listId ? QStringLiteral("/catalog/prices/") + *listId : QStringLiteral("/catalog/prices/new");
    auto opened = AppRouter::pushAndWait(QPointer<AppRouter>(&container->read(routerProvider)), path);
    co_await opened;
    // Runs without looking at a result, so leaving the editor without saving invalidates the lists
    // as well.
    container->read(priceListsProvider).invalidate();
}

namespace {

// The role goes into a dynamic property that style rules can select on; an empty role leaves the
// property unset.
QLabel* pricesPageLabel(const QString& text, const QString& role, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setWordWrap(true);
    // Some texts come from outside, such as error messages, and must show literally even if they
    // contain markup characters.
    l->setTextFormat(Qt::PlainText);
    if (!role.isEmpty()) l->setProperty("pvRole", role);
    return l;
}

// Equal stretches above and below hold the child in the middle. The host is returned without a
// parent, so the caller has to put it into a layout or stack that takes ownership.
QWidget* pricesPageCentred(QWidget* child) {
    auto* host = new QWidget;
    auto* col = new QVBoxLayout(host);
    col->addStretch(1);
    col->addWidget(child, 0, Qt::AlignCenter);
    col->addStretch(1);
    return host;
}

}  // namespace

// The order matters at the end: render() uses the stack, the general line and the list layout, so
// it can run only after all of them exist.
PriceListsPage::PriceListsPage(Container& container, QWidget* parent) : QWidget(parent), m_container(container) {
    setObjectName(QStringLiteral("priceListsPage"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    m_loading = pricesPageCentred(new BusySpinner(32, 3));
    m_stack->addWidget(m_loading);

    m_errorView = new QWidget;
    auto* errCol = new QVBoxLayout(m_errorView);
    errCol->addStretch(1);
    auto* errTitle = pricesPageLabel(QStringLiteral("No se pudieron cargar las listas de precios."), QString(), m_errorView);
    errTitle->setAlignment(Qt::AlignCenter);
    errCol->addWidget(errTitle);
    m_errorMessage = pricesPageLabel(QString(), QStringLiteral("muted"), m_errorView);
    m_errorMessage->setObjectName(QStringLiteral("priceListsError"));
    m_errorMessage->setAlignment(Qt::AlignCenter);
    errCol->addWidget(m_errorMessage);
    m_retry = new QPushButton(QStringLiteral("Reintentar"), m_errorView);
    m_retry->setObjectName(QStringLiteral("priceListsRetry"));
    m_retry->setProperty("variant", QStringLiteral("outlined"));
    // The error view appears when either provider failed, so both are invalidated instead of
    // working out which one it was.
    connect(m_retry, &QPushButton::clicked, this, [this] {
        m_container.read(priceListsProvider).invalidate();
        m_container.read(orgStoresProvider).invalidate();
    });
    errCol->addWidget(m_retry, 0, Qt::AlignCenter);
    errCol->addStretch(1);
    m_stack->addWidget(m_errorView);

    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("priceListsScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* canvas = new QWidget;
    m_list = new QVBoxLayout(canvas);
    m_list->setContentsMargins(16, 8, 16, 16);
    m_list->setSpacing(8);

    // The general price card, always first.
    const AppTheme& theme = widgetTheme(this);
    auto* general = new QWidget(canvas);
    general->setObjectName(QStringLiteral("generalPriceCard"));
    general->setProperty("pvRole", QStringLiteral("card"));
    // Lets a style sheet paint the background of this plain QWidget.
    general->setAttribute(Qt::WA_StyledBackground, true);
    auto* gRow = new QHBoxLayout(general);
    gRow->setContentsMargins(16, 14, 16, 14);
    gRow->setSpacing(14);
    gRow->addWidget(cardIconTile(QStringLiteral("storefront"), general), 0, Qt::AlignTop);
    auto* gCol = new QVBoxLayout();
    gCol->setSpacing(2);
    auto* gTitle = pricesPageLabel(QStringLiteral("Precio general"), QString(), general);
    gTitle->setFont(AppTextStyles::productName().font());
    gCol->addWidget(gTitle);
    m_generalLine = pricesPageLabel(QString(), QString(), general);
    m_generalLine->setObjectName(QStringLiteral("generalPriceShops"));
    gCol->addWidget(m_generalLine);
    gCol->addWidget(pricesPageLabel(
        QStringLiteral("Es el precio de cada producto en el Catálogo. Una lista solo guarda los productos que cambian."),
        QStringLiteral("muted"), general));
    gRow->addLayout(gCol, 1);
    m_list->addWidget(general);
    // The stretch pushes the cards to the top and has to stay the last item: render() relies on
    // the general card at index 0 and the stretch at the end.
    m_list->addStretch(1);
    scroll->setWidget(canvas);
    // Captures the container and not the page, and refreshBoth() is static, so a refresh still
    // under way does not touch the page if it is destroyed meanwhile.
    m_refresh = new RefreshArea(scroll, [c = &m_container] { return refreshBoth(c); });
    m_listView = m_refresh;
    m_stack->addWidget(m_refresh);
    outer->addWidget(m_stack);
    Q_UNUSED(theme);

    // Created here without a parent; inScaffold() puts the actions in place. The callback captures
    // only the container pointer, so the editor's coroutine does not depend on this page.
    m_actions = new ListActionButtons(QStringLiteral("Nueva lista"), QStringLiteral("priceListsNew"),
                                      [c = &m_container] { startDetached(openPriceListEditor(c, std::nullopt)); });

    connect(&container.read(priceListsProvider), &StateHolderBase::changed, this, &PriceListsPage::render);
    connect(&container.read(orgStoresProvider), &StateHolderBase::changed, this, &PriceListsPage::render);
    // The providers may hold their state already, in which case no change signal would come to
    // fill the page.
    render();
}

PriceListsPage::~PriceListsPage() = default;

// The page has to come first because the scaffold takes its bar actions from it, and attach()
// needs the finished scaffold.
QWidget* PriceListsPage::inScaffold(Container& container) {
    auto* page = new PriceListsPage(container);
    auto* scaffold = new ProductsModuleScaffold(container.read(routerProvider), ProductsTab::precios,
                                                new DesktopConstrained(page), page->m_actions->barActions());
    page->m_actions->attach(scaffold);
    return scaffold;
}

// Invalidates both sources but awaits only the lists, so the task ends with them. Shops that
// arrive later still reach the page through their own change signal.
QCoro::Task<void> PriceListsPage::refreshBoth(Container* container) {
    container->read(orgStoresProvider).invalidate();
    auto& lists = container->read(priceListsProvider);
    lists.invalidate();
    auto loaded = lists.loaded();
    co_await loaded;
}

QString PriceListsPage::errorText() const {
    // The label keeps its last message after the page has left the error view, so the current view
    // decides whether that text still counts.
    return m_stack->currentWidget() == m_errorView ? m_errorMessage->text() : QString();
}

QWidget* PriceListsPage::shownView() const { return m_stack->currentWidget(); }

// Checks in a fixed order: an error in either source wins, then a missing value shows the spinner,
// and only two values without error reach the list. One failed source therefore shows the error
// even while the other is still loading.
void PriceListsPage::render() {
    const auto& lists = m_container.read(priceListsProvider).state();
    const auto& shops = m_container.read(orgStoresProvider).state();
    if (lists.hasError() || shops.hasError()) {
        // When both failed, the message of the lists is the one shown.
        m_errorMessage->setText(lists.hasError() ? lists.errorMessage() : shops.errorMessage());
        m_stack->setCurrentWidget(m_errorView);
        return;
    }
    // Both values are needed, as the general line and the shop line of each card combine lists
    // with shops.
    if (!lists.hasValue() || !shops.hasValue()) {
        m_stack->setCurrentWidget(m_loading);
        return;
    }
    m_generalLine->setText(generalPriceShopsLine(shops.value(), lists.value()));
    // Everything after the general card is rebuilt.
    while (m_list->count() > 2) {
        // Index 1 is the first item after the general card, and the next one slides into it after
        // each removal. With three cards the count is 5, and three rounds leave the card and the
        // stretch.
        QLayoutItem* item = m_list->takeAt(1);
        // Deleting a layout item does not delete its widget, so each needs its own step.
        // deleteLater() keeps a card alive until control is back in the event loop, in case its
        // signal is still being handled.
        if (item->widget()) item->widget()->deleteLater();
        delete item;
    }
    // The old cards are about to be deleted, so the pointers that listCards() and emptyHint() hand
    // out must not outlive them.
    m_cards.clear();
    m_empty = nullptr;
    QWidget* canvas = m_list->parentWidget();
    const AppTheme& theme = widgetTheme(this);
    // Insert position right after the general card. It grows with each insert, so two lists land
    // at 1 and 2 and the stretch moves to 3.
    int at = 1;
    if (lists.value().isEmpty()) {
        m_empty = new QWidget(canvas);
        m_empty->setObjectName(QStringLiteral("priceListsEmpty"));
        auto* col = new QVBoxLayout(m_empty);
        col->setContentsMargins(24, 32, 24, 32);
        auto* icon = new QLabel(m_empty);
        // The pixmap is made for the screen's pixel ratio so that it stays sharp on scaled
        // displays.
        icon->setPixmap(materialIconPixmap(QStringLiteral("sell"), theme.scheme.onSurfaceVariant, 48, devicePixelRatioF()));
        col->addWidget(icon, 0, Qt::AlignCenter);
        auto* title = pricesPageLabel(QStringLiteral("Sin listas de precios"), QString(), m_empty);
        title->setAlignment(Qt::AlignCenter);
        title->setFont(AppTextStyles::productName().font());
        col->addWidget(title);
        auto* text = pricesPageLabel(QStringLiteral("Crea una lista cuando una sucursal tenga que cobrar distinto: solo "
                                                    "agregas los productos que cambian."),
                                     QStringLiteral("muted"), m_empty);
        text->setAlignment(Qt::AlignCenter);
        col->addWidget(text);
        m_list->insertWidget(at++, m_empty);
    }
    for (const PriceListEntity& list : lists.value()) {
        auto* card = new ClickableCard(canvas);
        card->setObjectName(QStringLiteral("priceListCard"));
        card->setProperty("priceListId", list.id);
        card->setCursor(Qt::PointingHandCursor);
        auto* row = new QHBoxLayout(card);
        row->setContentsMargins(16, 12, 12, 12);
        row->setSpacing(14);
        row->addWidget(cardIconTile(QStringLiteral("sell"), card), 0, Qt::AlignTop);
        auto* col = new QVBoxLayout();
        col->setSpacing(2);
        auto* name = new ElidedLabel(list.name, 1, card);
        name->setObjectName(QStringLiteral("priceListName"));
        name->setFont(AppTextStyles::productName().font());
        col->addWidget(name);
        auto* count = pricesPageLabel(priceListCountLine(list), QStringLiteral("muted"), card);
        count->setObjectName(QStringLiteral("priceListCount"));
        col->addWidget(count);
        const QString shopsLine = priceListShopsLine(list, shops.value());
        // A list without shops is valid but has no effect, so it gets a text of its own here and
        // the error role below.
        auto* where = new ElidedLabel(shopsLine.isEmpty() ? QStringLiteral("Sin sucursales: no se aplica en ninguna") : shopsLine,
                                      2, card);
        where->setObjectName(QStringLiteral("priceListShops"));
        where->setProperty("pvRole", shopsLine.isEmpty() ? QStringLiteral("error") : QStringLiteral("muted"));
        col->addWidget(where);
        row->addLayout(col, 1);
        row->addWidget(cardChevron(card));
        // The id is copied because list refers into the provider's state, which a reload can
        // replace while the card still exists.
        connect(card, &ClickableCard::clicked, this,
                [c = &m_container, id = list.id] { startDetached(openPriceListEditor(c, id)); });
        m_list->insertWidget(at++, card);
        m_cards << card;
    }
    // Replaces the bottom margin set in the constructor, and is worked out again on each rebuild.
    m_list->setContentsMargins(16, 8, 16, ListPrimaryAction::listBottomPadding(this));
    m_stack->setCurrentWidget(m_refresh);
}

}  // namespace palvenor
