/*
 * Shows the purchase orders as a searchable list of cards with status filters, and opens the
 * wizard or the reception over it. User input goes to the shared list notifier as load, search or
 * filterByStatus calls together with the device's store id; the notifier's changed signal then
 * leads to render(), which redraws from its state. Cards don't act themselves: they emit signals
 * that the page turns into dialogs. The wizard and the reception share one flag, so one of them at
 * most is open per page, and the list is fetched again afterwards.
 */
#include "features/purchases/presentation/purchases_page.h"

#include "core/async/tasks.h"
#include "core/providers/container.h"
#include "core/router/app_router.h"
#include "core/theme/material_icons.h"
#include "core/utils/price_formatter.h"
#include "core/widgets/shared/desktop_constrained.h"
#include "core/widgets/shared/elided_label.h"
#include "core/widgets/shared/list_page_body.h"
#include "core/widgets/shared/search_text_field.h"
#include "core/widgets/shared/widget_theme.h"
#include "features/customers/presentation/list_page_parts.h"
#include "features/device/domain/device_info_provider.h"
#include "features/purchases/presentation/purchase_notifiers.h"
#include "features/purchases/presentation/purchase_reception_page.h"
#include "features/purchases/presentation/purchase_wizard_page.h"
#include "features/purchases/presentation/purchases_module_scaffold.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace palvenor {

// Exactly 1 takes the singular; zero takes the plural, so 0 gives "0 órdenes" and 1 gives "1
// orden".
QString purchaseCountText(int total) {
    return QString::number(total) + (total == 1 ? QStringLiteral(" orden") : QStringLiteral(" órdenes"));
}

QString purchaseItemsText(int count) {
    return QString::number(count) + (count == 1 ? QStringLiteral(" producto") : QStringLiteral(" productos"));
}

// Store, item count and order day on one line: store "Centro", 3 items and 5 March 2026 give
// "Centro  ·  3 productos  ·  05/03/2026".
QString purchaseCardMeta(const PurchaseSummaryEntity& p) {
    return p.storeName + QStringLiteral("  ·  ") + purchaseItemsText(p.itemCount) + QStringLiteral("  ·  ") +
           p.orderedAt.date().toString(QStringLiteral("dd/MM/yyyy"));
}

// The colours come from the theme at the time of the call and are written into the style sheet, so
// a chip doesn't follow a later theme change by itself. A status outside the four handled here
// keeps the neutral surface colours.
QLabel* purchaseStatusChip(const QString& status, QWidget* parent) {
    const AppTheme& theme = widgetTheme(parent);
    const ColorScheme& s = theme.scheme;
    QColor bg = s.surfaceVariant, fg = s.onSurfaceVariant;
    if (status == purchase_status::kPending) {
        bg = s.secondaryContainer;
        fg = s.onSecondaryContainer;
    } else if (status == purchase_status::kPartial) {
        bg = s.tertiaryContainer;
        fg = s.onTertiaryContainer;
    } else if (status == purchase_status::kReceived) {
        // Received is the one status whose colours are fixed here instead of taken from the
        // scheme, hence a separate pair for dark and for light.
        bg = theme.isDark ? QColor(0xFF0F2B1A) : QColor(0xFFE6F4EA);
        fg = theme.isDark ? QColor(0xFF81C995) : QColor(0xFF0D652D);
    } else if (status == purchase_status::kCancelled) {
        bg = s.errorContainer;
        fg = s.onErrorContainer;
    }
    auto* chip = new QLabel(statusLabel(status), parent);
    chip->setObjectName(QStringLiteral("purchaseStatusChip"));
    chip->setFont(appFont(11, 700));
    chip->setStyleSheet(QStringLiteral("background: %1; color: %2; border-radius: 9px; padding: 2px 8px;")
                            .arg(cssColor(bg), cssColor(fg)));
    // Keeps the chip at its size hint, so a layout gives or takes width from its neighbours
    // instead.
    chip->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return chip;
}

// Builds the whole card once from the given order; a changed order needs a new card. Clicks on the
// card and on its button leave as two separate signals, both carrying the order.
PurchaseCard::PurchaseCard(const PurchaseSummaryEntity& purchase, QWidget* parent) : QWidget(parent), m_purchase(purchase) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_card = new ClickableCard(this);
    m_card->setObjectName(QStringLiteral("purchaseCard"));
    m_card->setAccessibleName(purchase.purchaseNumber);
    m_card->setCursor(Qt::PointingHandCursor);
    outer->addWidget(m_card);
    auto* row = new QHBoxLayout(m_card);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(12);
    row->addWidget(cardIconTile(QStringLiteral("receipt_long"), m_card), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    // The number has the row's stretch and can be elided, which leaves the status chip whole when
    // the card is narrow.
    auto* number = new ElidedLabel(purchase.purchaseNumber, 1, m_card);
    number->setFont(appFont(15, 600));
    titleRow->addWidget(number, 1);
    m_chip = purchaseStatusChip(purchase.status, m_card);
    titleRow->addWidget(m_chip, 0);
    texts->addLayout(titleRow);
    auto* supplier = new ElidedLabel(purchase.supplierName, 1, m_card);
    texts->addWidget(supplier);
    auto* metaRow = new QHBoxLayout;
    metaRow->setSpacing(8);
    m_meta = new ElidedLabel(purchaseCardMeta(purchase), 1, m_card);
    m_meta->setProperty("pvRole", QStringLiteral("muted"));
    metaRow->addWidget(m_meta, 1);
    // m_total is created just for a total above zero; for other orders the meta text has the row
    // to itself.
    if (purchase.totalCents > 0) {
        m_total = new QLabel(formatCLP(purchase.totalCents), m_card);
        m_total->setObjectName(QStringLiteral("purchaseTotal"));
        m_total->setFont(appFont(13, 700));
        metaRow->addWidget(m_total, 0);
    }
    texts->addLayout(metaRow);
    row->addLayout(texts, 1);
    // Pending and partial orders can still be received, so they get the button; the others show a
    // chevron in the same place.
    if (purchase.status == purchase_status::kPending || purchase.status == purchase_status::kPartial) {
        m_receive = new QPushButton(QStringLiteral("Recibir"), m_card);
        m_receive->setObjectName(QStringLiteral("purchaseReceive"));
        m_receive->setProperty("variant", QStringLiteral("outlined"));
        m_receive->setIcon(materialIcon(QStringLiteral("inventory_2"), widgetTheme(this).scheme.primary, 16));
        m_receive->setCursor(Qt::PointingHandCursor);
        connect(m_receive, &QPushButton::clicked, this, [this] { Q_EMIT receiveRequested(m_purchase); });
        row->addWidget(m_receive, 0, Qt::AlignVCenter);
    } else {
        row->addWidget(cardChevron(m_card));
    }
    connect(m_card, &ClickableCard::clicked, this, [this] { Q_EMIT tapped(m_purchase); });
}

// The cast relies on the constructor having created m_meta as an ElidedLabel; change both
// together.
QString PurchaseCard::metaText() const { return static_cast<ElidedLabel*>(m_meta)->fullText(); }

PurchasesPage::PurchasesPage(Container& container, QWidget* parent)
    : QWidget(parent), m_container(container), m_notifier(container.readShared(purchaseListNotifierProvider)) {
    setObjectName(QStringLiteral("purchasesPage"));
    // Created without a parent: DesktopConstrained wraps it further down, and the scaffold then
    // takes the wrapper as its child.
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 8, 0, 0);
    column->setSpacing(8);
    m_search = addListSearchRow(column, QStringLiteral("Buscar por número, proveedor o tienda…"),
                                QStringLiteral("purchasesSearch"), body);
    // The first value of each entry is the status handed to filterByStatus when its chip is
    // chosen, and the one render() selects by; "Todas" carries an empty one.
    m_chipBar = new ChoiceChipBar({{QString(), QStringLiteral("Todas"), QStringLiteral("all")},
                                   {purchase_status::kPending, QStringLiteral("Pendientes"), {}},
                                   {purchase_status::kPartial, QStringLiteral("Parciales"), {}},
                                   {purchase_status::kReceived, QStringLiteral("Recibidas"), {}},
                                   {purchase_status::kCancelled, QStringLiteral("Canceladas"), {}}},
                                  QStringLiteral("purchasesChip_"), body);
    m_chipBar->setObjectName(QStringLiteral("purchasesChips"));
    // Every tap, the selected chip's too, fetches.
    connect(m_chipBar, &ChoiceChipBar::chosen, this,
            [this](const QString& status) { startDetached(m_notifier->filterByStatus(status, storeId())); });
    column->addWidget(m_chipBar);
    m_count = addListCountLine(column, QStringLiteral("purchasesCount"), body);

    // The refresh callback holds the notifier itself but the page only through a QPointer, so it
    // can still run once the page is gone, then with an empty store id. It repeats the loaded
    // search, or an empty one if no list is loaded.
    m_body = new ListPageBody(QStringLiteral("purchases"),
                              [n = m_notifier, self = QPointer<PurchasesPage>(this)] {
                                  const auto* loaded = n->loaded();
                                  return n->search(loaded ? loaded->search : QString(), self ? self->storeId() : QString());
                              },
                              body);
    // One button serves both the failure message and the empty search result, so the notifier's
    // state decides: after a failure the list is loaded again, otherwise the search is reset to
    // empty.
    connect(m_body->messageView(), &ListMessageView::buttonClicked, this, [this] {
        if (std::holds_alternative<PurchaseListFailure>(m_notifier->state())) {
            m_search->clear();  // load empties the search
            startDetached(m_notifier->load(storeId()));
            return;
        }
        m_search->clear();
        startDetached(m_notifier->search(QString(), storeId()));
    });
    column->addWidget(m_body, 1);

    m_actions = new ListActionButtons(QStringLiteral("Nueva orden"), QStringLiteral("purchasesNew"), [this] { openNew(); });
    auto* scaffold = new PurchasesModuleScaffold(container.read(routerProvider), PurchasesTab::ordenes,
                                                 new DesktopConstrained(body), m_actions->barActions(), this);
    // Comes after the scaffold is built, because the scaffold's constructor already needs
    // barActions().
    m_actions->attach(scaffold);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scaffold);

    connect(m_search, &SearchTextField::changed, this,
            [this](const QString& text) { startDetached(m_notifier->search(text, storeId())); });
    connect(m_notifier.get(), &StateHolderBase::changed, this, &PurchasesPage::render);
    // The notifier is shared and may already hold a state, so the page draws it now instead of
    // waiting for the next change.
    render();
}

PurchasesPage::~PurchasesPage() = default;

// Read anew on each call, so every request uses the device's present store; without a device the
// id is empty.
QString PurchasesPage::storeId() const {
    const auto device = m_container.read(deviceInfoProvider).device();
    return device ? device->storeId : QString();
}

void PurchasesPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_actions->place();
    // The first load waits for the first show and happens once per page; later shows only place
    // the actions again. The zero timer lets the show event finish first, and having the page as
    // its context drops the call if the page is destroyed before.
    if (!m_loadedOnce) {
        m_loadedOnce = true;
        QTimer::singleShot(0, this, [this] { startDetached(m_notifier->load(storeId())); });
    }
}

QList<QPushButton*> PurchasesPage::chips() const { return m_chipBar->chips(); }
QWidget* PurchasesPage::chipBar() const { return m_chipBar; }
QList<PurchaseCard*> PurchasesPage::cards() const { return m_body->cards<PurchaseCard>(); }
QString PurchasesPage::shownMessage() const { return m_body->shownMessage(); }
ListMessageView* PurchasesPage::messageView() const { return m_body->messageView(); }

// Redraws everything from the notifier's state. Chips and count are visible for a loaded list
// only, and the selected chip follows the loaded status, not the tap.
void PurchasesPage::render() {
    const PurchaseListState& state = m_notifier->state();
    const auto* loaded = std::get_if<PurchaseListLoaded>(&state);
    m_chipBar->setVisible(loaded != nullptr);
    m_count->setVisible(loaded != nullptr);
    if (loaded) {
        m_chipBar->setChosen(loaded->status);
        m_count->setText(purchaseCountText(loaded->total));
    }
    if (std::holds_alternative<PurchaseListLoading>(state)) {
        m_body->showLoading();
        return;
    }
    if (const auto* failure = std::get_if<PurchaseListFailure>(&state)) {
        m_body->showMessage(QStringLiteral("cloud_off"), failure->message, QStringLiteral("Reintentar"), true);
        return;
    }
    // From here the state must be PurchaseListLoaded, as loaded is used without a check: a further
    // kind of state needs its own branch above. Clearing comes before the empty check so that old
    // cards don't stay behind a message.
    m_body->clearCards();
    if (loaded->purchases.isEmpty()) {
        if (!loaded->search.isEmpty()) {
            m_body->showMessage(QStringLiteral("search_off"), QStringLiteral("Sin resultados para esta búsqueda."),
                                QStringLiteral("Limpiar búsqueda"));
        } else {
            m_body->showMessage(QStringLiteral("receipt_long"),
                                QStringLiteral("Aún no hay órdenes de compra.\nCrea la primera."), QString());
        }
        return;
    }
    // Each render of a loaded list creates new cards, so don't keep pointers from cards() across a
    // state change.
    for (const PurchaseSummaryEntity& p : loaded->purchases) {
        auto* card = new PurchaseCard(p, m_body->canvas());
        connect(card, &PurchaseCard::tapped, this, &PurchasesPage::openPurchase);
        connect(card, &PurchaseCard::receiveRequested, this, &PurchasesPage::receive);
        m_body->addCard(card);
    }
    m_body->showCards();
}

// Keeps the loaded search text, so a user returning from a dialog still sees the same search; in
// other states it searches with an empty text.
void PurchasesPage::refreshWithCurrentSearch() {
    const auto* loaded = m_notifier->loaded();
    startDetached(m_notifier->search(loaded ? loaded->search : QString(), storeId()));
}

// No order given means the wizard starts a new one.
void PurchasesPage::openNew() { startDetached(runWizard(QPointer<PurchasesPage>(this), &m_container, std::nullopt)); }

void PurchasesPage::openPurchase(const PurchaseSummaryEntity& purchase) {
    startDetached(runWizard(QPointer<PurchasesPage>(this), &m_container, purchase));
}

void PurchasesPage::receive(const PurchaseSummaryEntity& purchase) {
    startDetached(runReception(QPointer<PurchasesPage>(this), &m_container, purchase));
}

// Takes the page as a QPointer because it can be destroyed while the dialog is open; after the
// wait it is checked again before use. A call made while m_dialogOpen is set returns at once,
// which stops a double click from opening two dialogs.
QCoro::Task<void> PurchasesPage::runWizard(QPointer<PurchasesPage> page, Container* container,
                                           std::optional<PurchaseSummaryEntity> purchase) {
    if (!page || page->m_dialogOpen) co_return;
    page->m_dialogOpen = true;
    auto dialog = openPurchaseWizardDialog(page, *container, std::move(purchase));
    co_await dialog;
    if (!page) co_return;
    page->m_dialogOpen = false;
    // The wizard's task returns no result, so the list is fetched again however it was closed.
    page->refreshWithCurrentSearch();
}

// Follows the same steps as runWizard and shares its flag, so a reception can't start over an open
// wizard, nor the reverse.
QCoro::Task<void> PurchasesPage::runReception(QPointer<PurchasesPage> page, Container* container,
                                              PurchaseSummaryEntity purchase) {
    if (!page || page->m_dialogOpen) co_return;
    page->m_dialogOpen = true;
    auto reception = openPurchaseReception(page, *container, std::move(purchase));
    const bool saved = co_await reception;
    if (!page) co_return;
    page->m_dialogOpen = false;
    // The reception reports whether it saved; if it didn't, the list stays as it is without a new
    // request.
    if (saved) page->refreshWithCurrentSearch();
}

}  // namespace palvenor
