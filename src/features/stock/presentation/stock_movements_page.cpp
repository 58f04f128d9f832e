/*
 * Shows one store's stock movements with search, date and type filters, plus a sheet that records
 * a manual adjustment. A filter change ends in StockMovementsPage::load(), which passes the
 * current filters to the notifier; its state goes to Loading, then Loaded or Error, and its
 * changed signal redraws the list. Movement types and units are fetched separately and redraw the
 * chips or the cards on arrival. The sheet saves through the same notifier, then calls back so the
 * page loads again. Coroutines that touch a widget after a co_await test its QPointer first, since
 * it may be gone by then.
 */
#include "features/stock/presentation/stock_movements_page.h"

#include "core/async/tasks.h"
#include "core/router/app_router.h"
#include "core/theme/material_icons.h"
#include "core/theme/stock_colors.h"
#include "core/utils/weigh_units.h"
#include "core/widgets/shared/filter_chip_bar.h"
#include "core/widgets/shared/list_primary_action.h"
#include "core/widgets/shared/search_text_field.h"
#include "core/widgets/shared/snack_bar.h"
#include "core/widgets/shared/widget_theme.h"
#include "features/catalog/presentation/product_picker_field.h"
#include "features/catalog/presentation/products_module_scaffold.h"
#include "features/stock/domain/stock_repository.h"
#include "features/stock/presentation/stock_page.h"
#include "features/stock/presentation/store_locations.h"

#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QVBoxLayout>

namespace palvenor {

namespace {

// Rethrows the stored exception to recover its type: a CatalogFeatureException supplies its own
// message, and anything else goes through describeException. The pointer must not be null, which
// holds for the callers here because they pass std::current_exception() from inside a catch block.
QString movementsErrorText(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const CatalogFeatureException& e) {
        return e.message();
    } catch (...) {
        return describeException(std::current_exception());
    }
}

// The button is created without a parent, so the caller must place it in a widget that takes
// ownership. It is checkable so that renderChips() can show an active filter as a checked chip.
QPushButton* movementsChip(const QString& text) {
    auto* b = new QPushButton(text);
    b->setProperty("variant", QStringLiteral("chip"));
    b->setCheckable(true);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

}  // namespace

// Loads one page of at most 50 movements and publishes the outcome as state instead of returning
// it. The strings are taken by value because the coroutine outlives the call that started it.
QCoro::Task<void> MovementsListNotifier::load(QString dateFrom, QString dateTo, QString movementType, QString search,
                                              QString storeId) {
    // Each call takes a new ticket, and only the newest may publish. If a search for "a" is still
    // running when one for "ab" starts, a late reply for "a" no longer holds the latest ticket and
    // is dropped, so it cannot overwrite the newer result.
    const auto ticket = m_latest.next();
    setState(MovementsListLoading{});
    // The notifier can be destroyed during the wait. The guard is tested before m_latest in both
    // branches below, because m_latest is itself a member of the notifier.
    QPointer<MovementsListNotifier> guard(this);
    MovementQuery q;
    q.storeId = storeId;
    q.pageSize = 50;
    q.search = search;
    q.movementType = movementType;
    q.dateFrom = dateFrom;
    q.dateTo = dateTo;
    try {
        auto task = m_repository->listMovements(q);
        MovementPage page = co_await task;
        if (guard && m_latest.isLatest(ticket)) setState(MovementsListLoaded{page.movements});
    } catch (...) {
        const QString message = movementsErrorText(std::current_exception());
        if (guard && m_latest.isLatest(ticket)) setState(MovementsListError{message});
    }
}

// Leaves the list state alone and lets exceptions reach the caller: runSave() turns them into a
// message, and the page reloads through the sheet's callback. The request's fields come in a
// different order from the parameters, and several are plain strings, so a swapped pair would
// still compile.
QCoro::Task<StockMovementEntity> MovementsListNotifier::createAdjustment(QString locationId, QString movementType,
                                                                         QString notes, QString productId,
                                                                         qint64 quantity, QString storeId) {
    AdjustmentRequest r{storeId, productId, movementType, quantity, notes, locationId};
    auto task = m_repository->createAdjustment(r);
    co_return co_await task;
}

// The page and AdjustmentSheet::runSave() both reach the notifier through this provider.
Provider<MovementsListNotifier> movementsListProvider("movementsListProvider", [](Container& c) {
    return std::make_shared<MovementsListNotifier>(c.readShared(stockRepositoryProvider));
});

// ---- page ---------------------------------------------------------------------------------------

StockMovementsPage::StockMovementsPage(Container& container, QWidget* parent)
    : QWidget(parent), m_container(container), m_scope(currentStoreScope(container)) {
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    // Without a store the page shows only a notice and the constructor returns before building the
    // rest. That is why load() tests the store id, and renderChips(), renderList() and
    // changeEvent() test their widgets, before doing anything.
    if (m_scope.storeId.isEmpty()) {
        col->addWidget(new NoStoreNotice(
            QStringLiteral("Los movimientos se llevan por tienda. Registra este dispositivo para ver el historial."), this));
        return;
    }
    m_notifier = container.readShared(movementsListProvider);
    col->addWidget(new StoreScopeBar(QStringLiteral("Movimientos en "), m_scope.storeName, this));
    m_search = new SearchTextField(QStringLiteral("Buscar por producto o SKU…"), false, this);
    auto* searchRow = new QHBoxLayout;
    searchRow->setContentsMargins(16, 8, 16, 8);
    searchRow->addWidget(m_search);
    col->addLayout(searchRow);
    m_dateChip = movementsChip(QStringLiteral("Fecha"));
    m_dateChip->setObjectName(QStringLiteral("movementsDateChip"));
    m_dateClear = new QPushButton(QStringLiteral("✕"));
    m_dateClear->setProperty("variant", QStringLiteral("text"));
    m_dateClear->setToolTip(QStringLiteral("Quitar fechas"));
    m_typeChip = movementsChip(QStringLiteral("Tipo"));
    m_typeChip->setObjectName(QStringLiteral("movementsTypeChip"));
    m_typeClear = new QPushButton(QStringLiteral("✕"));
    m_typeClear->setProperty("variant", QStringLiteral("text"));
    m_typeClear->setToolTip(QStringLiteral("Todos los tipos"));
    col->addWidget(new FilterChipBar({m_dateChip, m_dateClear, m_typeChip, m_typeClear}));
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* host = new QWidget;
    m_list = new QVBoxLayout(host);
    // The extra bottom margin comes from ListPrimaryAction, the same class that supplies the
    // floating button in inScaffold().
    m_list->setContentsMargins(16, 4, 16, 16 + ListPrimaryAction::listBottomPadding(this));
    m_list->setSpacing(8);
    scroll->setWidget(host);
    // The refresh callback holds the page through a QPointer, so a call after the page is gone
    // does nothing.
    col->addWidget(stockui::refreshable(scroll, [self = QPointer<StockMovementsPage>(this)] {
                       if (self) self->load();
                   }),
                   1);

    // A single-shot timer that restarts on each change of the search text, so the query runs only
    // once typing has paused for the configured interval. Clearing the field skips the wait and
    // loads at once.
    m_debounce.setSingleShot(true);
    m_debounce.setInterval(container.read(stockDebounceProvider).movementSearchMs);
    connect(&m_debounce, &QTimer::timeout, this, &StockMovementsPage::load);
    connect(m_search, &SearchTextField::changed, this, [this](const QString&) { m_debounce.start(); });
    connect(m_search, &SearchTextField::cleared, this, [this] {
        m_debounce.stop();
        load();
    });
    connect(m_dateChip, &QPushButton::clicked, this, [this] { startDetached(openDatePicker()); });
    connect(m_dateClear, &QPushButton::clicked, this, [this] { setRange(std::nullopt); });
    connect(m_typeChip, &QPushButton::clicked, this, [this] { startDetached(openTypeFilter()); });
    connect(m_typeClear, &QPushButton::clicked, this, [this] { setTypeCode(QString()); });
    // Passing this as the context object ends the connection when the page is destroyed, even if
    // the notifier lives on.
    connect(m_notifier.get(), &StateHolderBase::changed, this, [this] { renderList(); });
    // The first drawing uses what is known so far: no types, no units and whatever state the
    // notifier already holds. The fetches below redraw their own part when they finish, in either
    // order.
    renderChips();
    renderList();
    startDetached(fetchTypes(QPointer<StockMovementsPage>(this), &m_container));
    startDetached(fetchUnits(QPointer<StockMovementsPage>(this), &m_container));
    // A zero timeout runs the first load from the event loop, after the constructor has returned,
    // and drops it if the page is destroyed before then.
    QTimer::singleShot(0, this, [this] { load(); });
}

// Wraps the page in the products module frame. The adjustment action is offered only when there is
// a store, since an adjustment is always recorded against one.
QWidget* StockMovementsPage::inScaffold(Container& container) {
    auto* page = new StockMovementsPage(container);
    QList<QWidget*> actions;
    QPushButton* fab = nullptr;
    if (page->hasStore()) {
        ListPrimaryAction action{QStringLiteral("Ingresar ajuste"),
                                 [page] { startDetached(page->openAdjustment()); }, QStringLiteral("add")};
        // The action can appear in the app bar or as a floating button. The app bar entries go
        // into the scaffold's constructor, while the floating button needs the finished scaffold,
        // so the scaffold is built between the two. fab() may return null, hence the test before
        // naming it.
        actions = action.appBarActions(page);
        auto* scaffold = new ProductsModuleScaffold(container.read(routerProvider), ProductsTab::movimientos, page, actions);
        fab = action.fab(scaffold);
        if (fab) fab->setObjectName(QStringLiteral("adjustmentFab"));
        return scaffold;
    }
    return new ProductsModuleScaffold(container.read(routerProvider), ProductsTab::movimientos, page);
}

// An empty optional removes the date filter. The chips are redrawn before loading, so they show
// the new choice while the request is still running.
void StockMovementsPage::setRange(std::optional<DateRange> range) {
    m_range = range;
    renderChips();
    load();
}

// An empty code means all types. The code is sent to the repository as it is, and renderChips()
// looks it up among the loaded types to find the label.
void StockMovementsPage::setTypeCode(const QString& code) {
    m_typeCode = code;
    renderChips();
    load();
}

// The one place where the page's filters become a query; typing, chips, retry, pull to refresh and
// a saved adjustment all end up here.
void StockMovementsPage::load() {
    if (m_scope.storeId.isEmpty()) return;
    // Cancels a pending search timer, because this load already reads the current search text.
    // Without it, typing and then picking a type within the interval would send the same query
    // twice.
    m_debounce.stop();
    // With no range both dates are sent as empty strings; otherwise the first and last day are
    // sent as text.
    const QString from = m_range ? movementFilterDate(m_range->first) : QString();
    const QString to = m_range ? movementFilterDate(m_range->last) : QString();
    startDetached(m_notifier->load(from, to, m_typeCode, m_search->text().trimmed(), m_scope.storeId));
}

QCoro::Task<void> StockMovementsPage::openDatePicker() {
    QPointer<StockMovementsPage> self(this);
    // The picker starts from the current range and accepts days from 1 January 2020 up to today.
    auto task = pickDateRange(this, m_range, QDate(2020, 1, 1), QDate::currentDate());
    const auto chosen = co_await task;
    // Closing the picker without a choice yields no value and leaves the current range as it was;
    // removing the range is the job of the clear button.
    if (self && chosen) self->setRange(chosen);
}

// Builds a sheet with one row per movement type, waits until it closes, then applies the chosen
// code. Without loaded types there is nothing to list, so it ends at once.
QCoro::Task<void> StockMovementsPage::openTypeFilter() {
    if (!m_types) co_return;
    QPointer<StockMovementsPage> self(this);
    // The sheet is a child of the page and goes away with it, possibly during the wait below, so
    // it too is held through a QPointer.
    QPointer<BottomSheet> sheet = new BottomSheet(this);
    sheet->setObjectName(QStringLiteral("typeFilterSheet"));
    const AppTheme& t = widgetTheme(this);
    auto* title = stockui::label(QStringLiteral("Filtrar por tipo"), QStringLiteral("font-size: 18px; font-weight: 600;"));
    sheet->body()->setContentsMargins(16, 0, 16, 16);
    sheet->body()->addWidget(title);
    // This helper captures locals by reference, which works because it is called only before the
    // first co_await. The click handler outlives it and therefore copies the sheet pointer and the
    // code.
    auto addRow = [&](const QString& code, const QString& label, const QString& iconName, const QColor& iconColor) {
        auto* b = new QPushButton(label);
        b->setProperty("variant", QStringLiteral("text"));
        b->setProperty("typeCode", code);
        b->setStyleSheet(QStringLiteral("text-align: left; padding: 10px;%1")
                             .arg(code == m_typeCode ? QStringLiteral(" font-weight: 700;") : QString()));
        if (!iconName.isEmpty()) b->setIcon(materialIcon(iconName, iconColor, 20));
        QObject::connect(b, &QPushButton::clicked, sheet, [sheet, code] {
            // The choice is stored on the sheet as a dynamic property before accept(), so that the
            // coroutine can read it once the sheet has closed.
            sheet->setProperty("chosenCode", code);
            sheet->accept();
        });
        sheet->body()->addWidget(b);
    };
    // The row for all types carries the empty code, which is what setTypeCode() takes to mean no
    // filter. Its check icon shows only while no type is selected.
    addRow(QString(), QStringLiteral("Todos"), m_typeCode.isEmpty() ? QStringLiteral("check") : QString(), t.scheme.primary);
    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    sheet->body()->addWidget(divider);
    for (const MovementTypeEntity& type : *m_types) {
        // A direction of 1 or more counts as stock coming in; 0 and negative values get the remove
        // icon. The selected type is drawn in the primary colour whatever its direction.
        const bool entry = type.direction >= 1;
        const QColor color = type.code == m_typeCode ? t.scheme.primary : (entry ? t.scheme.tertiary : t.scheme.error);
        addRow(type.code, type.label, entry ? QStringLiteral("add_circle") : QStringLiteral("remove_circle"), color);
    }
    sheet->body()->addStretch();
    auto shown = showUntilClosed(QPointer<QDialog>(sheet.data()));
    co_await shown;
    if (!sheet) co_return;
    // The result has to be checked as well as the code: picking all types and dismissing the sheet
    // both leave an empty code, but only the first should clear the filter.
    const bool accepted = sheet->result() == QDialog::Accepted;
    const QString code = sheet->property("chosenCode").toString();
    // The sheet is released only after its result and property have been read, and whether or not
    // a type was chosen.
    sheet->deleteLater();
    if (self && accepted) self->setTypeCode(code);
}

// Opens the adjustment sheet and frees it after it closes. The list is reloaded by the callback,
// which the sheet runs only after a successful save, so cancelling causes no request.
QCoro::Task<void> StockMovementsPage::openAdjustment() {
    QPointer<StockMovementsPage> self(this);
    QPointer<AdjustmentSheet> sheet =
        new AdjustmentSheet(this, m_container, m_scope.orgId, m_scope.storeId, [self] {
            if (self) self->load();
        });
    auto shown = showUntilClosed(QPointer<QDialog>(sheet.data()));
    co_await shown;
    if (sheet) sheet->deleteLater();
}

void StockMovementsPage::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The cards keep their colours as text inside style sheets, so a palette change does not reach
    // them and they must be rebuilt. Palette events that do not flip the theme are ignored.
    if (event->type() == QEvent::PaletteChange && stockui::themeFlipped(this) && m_list) renderList();
}

// Static, with the page as a QPointer, so the coroutine never depends on a this pointer that may
// have died. The container is a plain pointer and must outlive the request.
QCoro::Task<void> StockMovementsPage::fetchTypes(QPointer<StockMovementsPage> page, Container* container) {
    try {
        auto task = container->read(stockRepositoryProvider).listMovementTypes();
        auto types = co_await task;
        if (!page) co_return;
        page->m_types = types;
    } catch (...) {
        if (!page) co_return;
        // A failure is not reported. It leaves the types unset, renderChips() then keeps the type
        // chip hidden, and the list still works without that filter.
        page->m_types.reset();
    }
    page->renderChips();
}

// Units may arrive after the movements, so the list is drawn again to show its quantities with
// them. Until then renderList() passes a null unit table to stockUnitOf().
QCoro::Task<void> StockMovementsPage::fetchUnits(QPointer<StockMovementsPage> page, Container* container) {
    auto task = loadStockUnits(container);
    auto units = co_await task;
    if (!page) co_return;
    page->m_units = units;
    page->renderList();
}

// Derives text, checked state and visibility of the chips from m_range, m_types and m_typeCode, so
// it must run after any of them changes.
void StockMovementsPage::renderChips() {
    if (!m_dateChip) return;
    m_dateChip->setText(m_range ? dateRangeChipLabel(m_range->first, m_range->last) : QStringLiteral("Fecha"));
    m_dateChip->setChecked(m_range.has_value());
    m_dateChip->setIcon(materialIcon(QStringLiteral("calendar_today"), widgetTheme(this).scheme.onSurfaceVariant, 16));
    m_dateClear->setVisible(m_range.has_value());
    m_typeChip->setVisible(m_types.has_value());
    // Points into m_types and is used only within this call. It stays null when no code is set,
    // when the types are not loaded or when no loaded type has that code; the chip then reads
    // "Tipo" and its clear button is hidden.
    const MovementTypeEntity* selected = nullptr;
    if (m_types) {
        for (const auto& t : *m_types) {
            if (!m_typeCode.isEmpty() && t.code == m_typeCode) selected = &t;
        }
    }
    m_typeChip->setText(selected ? selected->label : QStringLiteral("Tipo"));
    m_typeChip->setChecked(selected != nullptr);
    m_typeChip->setIcon(materialIcon(QStringLiteral("swap_vert"), widgetTheme(this).scheme.onSurfaceVariant, 16));
    m_typeClear->setVisible(m_types.has_value() && selected != nullptr);
}

// Empties the layout and rebuilds it from the notifier's current state, so nothing is carried over
// from the previous drawing.
void StockMovementsPage::renderList() {
    if (!m_list) return;
    stockui::clear(m_list);
    const AppTheme& t = widgetTheme(this);
    const MovementsListState& state = m_notifier->state();
    if (std::holds_alternative<MovementsListLoading>(state)) {
        // The stretch of 1 lets the spinner take the free height; the placeholders below are added
        // the same way.
        m_list->addWidget(stockui::centredSpinner(), 1);
        return;
    }
    if (const auto* error = std::get_if<MovementsListError>(&state)) {
        auto* retry = new QPushButton(QStringLiteral("Reintentar"));
        // Retry goes through load(), so it uses the filters as they are at the click, not those of
        // the request that failed.
        connect(retry, &QPushButton::clicked, this, &StockMovementsPage::load);
        m_list->addWidget(stockui::placeholder(t, QStringLiteral("error_outline"), QString(), error->message, retry, t.scheme.error), 1);
        return;
    }
    // std::get throws if the state is not Loaded, so the Loading and Error branches must have
    // returned before this line.
    const auto& movements = std::get<MovementsListLoaded>(state).movements;
    if (movements.isEmpty()) {
        m_list->addWidget(stockui::placeholder(t, QStringLiteral("swap_vert"), QStringLiteral("Sin movimientos"), QString()), 1);
        return;
    }
    for (const StockMovementEntity& m : movements) {
        // The unit is looked up by product for each movement and is used for the badge as well as
        // for the stock before and after.
        const QString unit = stockUnitOf(m_units ? &*m_units : nullptr, m.productId);
        const bool entry = m.isEntry();
        auto* card = new QWidget;
        card->setObjectName(QStringLiteral("movementTile"));
        card->setAttribute(Qt::WA_StyledBackground);
        // The selector names the card's object name, so the border and background apply to the
        // card and not to the labels inside it.
        card->setStyleSheet(QStringLiteral("#movementTile { background: %1; border-radius: 12px; border: 1px solid %2; }")
                                .arg(stockui::cssColor(t.scheme.surface), stockui::cssColor(t.scheme.outlineVariant)));
        auto* row = new QHBoxLayout(card);
        row->setContentsMargins(12, 10, 12, 10);
        row->setSpacing(12);
        const QColor badgeFill = entry ? t.scheme.tertiaryContainer : t.scheme.errorContainer;
        const QColor badgeText = entry ? t.scheme.onTertiaryContainer : t.scheme.onErrorContainer;
        // The badge text is HTML, so the formatted quantity is escaped before it goes in. The sign
        // is taken from isEntry(), as are the badge's colours.
        auto* badge = stockui::label(QStringLiteral("<div align=center><b style=\"font-size:16px\">%1</b><br>%2</div>")
                                         .arg(entry ? QStringLiteral("+") : QStringLiteral("-"),
                                              displayStockQty(double(m.quantity), unit).toHtmlEscaped()),
                                     QStringLiteral("padding: 6px 10px; border-radius: 10px; background: %1; color: %2;")
                                         .arg(stockui::cssColor(badgeFill), stockui::cssColor(badgeText)));
        badge->setObjectName(QStringLiteral("movementBadge"));
        badge->setMinimumWidth(72);
        row->addWidget(badge);
        auto* mid = new QVBoxLayout;
        mid->setSpacing(2);
        mid->addWidget(stockui::label(m.productName, QStringLiteral("font-weight: 600;")));
        mid->addWidget(stockui::label(m.productSku, QStringLiteral("font-size: 12px; color: %1;").arg(stockui::cssColor(t.scheme.onSurfaceVariant))));
        auto* chips = new QHBoxLayout;
        chips->setSpacing(6);
        chips->addWidget(stockui::label(m.typeLabel, QStringLiteral("font-size: 11px; padding: 2px 8px; border-radius: 9px; background: %1; color: %2;")
                                                         .arg(stockui::cssColor(t.scheme.secondaryContainer), stockui::cssColor(t.scheme.onSecondaryContainer))));
        chips->addWidget(stockui::label(m.storeName, QStringLiteral("font-size: 11px; padding: 2px 8px; border-radius: 9px; background: %1;")
                                                         .arg(stockui::cssColor(t.scheme.surfaceVariant))));
        chips->addStretch();
        mid->addLayout(chips);
        if (!m.notes.isEmpty()) {
            auto* notes = stockui::label(m.notes, QStringLiteral("font-size: 12px;"));
            notes->setWordWrap(true);
            // Caps the notes at about two lines plus 4 pixels: with a line spacing of 15 the limit
            // is 34 pixels. Longer notes are cut off, which keeps one movement from filling the
            // list.
            notes->setMaximumHeight(notes->fontMetrics().lineSpacing() * 2 + 4);
            mid->addWidget(notes);
        }
        row->addLayout(mid, 1);
        auto* right = new QVBoxLayout;
        // Shows the stock before and after the movement in the product's unit, joined by an arrow.
        auto* change = stockui::label(displayStockQty(double(m.stockBefore), unit) + QStringLiteral(" → ") +
                                      displayStockQty(double(m.stockAfter), unit));
        change->setAlignment(Qt::AlignRight);
        change->setObjectName(QStringLiteral("movementChange"));
        right->addWidget(change);
        auto* when = stockui::label(movementTimeLabel(m.createdAt),
                                    QStringLiteral("font-size: 12px; color: %1;").arg(stockui::cssColor(t.scheme.onSurfaceVariant)));
        when->setAlignment(Qt::AlignRight);
        when->setObjectName(QStringLiteral("movementTime"));
        right->addWidget(when);
        row->addLayout(right);
        m_list->addWidget(card);
    }
    // Takes up the space that is left, so a short list stays at the top instead of spreading its
    // cards over the full height.
    m_list->addStretch();
}

// ---- adjustment sheet ---------------------------------------------------------------------------

AdjustmentSheet::AdjustmentSheet(QWidget* parent, Container& container, QString orgId, QString storeId,
                                 std::function<void()> onSaved)
    : BottomSheet(parent), m_container(container), m_storeId(std::move(storeId)), m_onSaved(std::move(onSaved)) {
    setObjectName(QStringLiteral("adjustmentSheet"));
    setHeightFraction(0.85);
    const AppTheme& t = widgetTheme(parent);
    QVBoxLayout* body = this->body();
    body->setContentsMargins(20, 0, 20, 16);
    body->setSpacing(8);
    auto* head = new QHBoxLayout;
    head->addWidget(stockui::label(QStringLiteral("Ingresar ajuste"), QStringLiteral("font-size: 18px; font-weight: 600;")), 1);
    auto* close = new QPushButton(QStringLiteral("✕"));
    close->setProperty("variant", QStringLiteral("text"));
    close->setToolTip(QStringLiteral("Cerrar"));
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    head->addWidget(close);
    body->addLayout(head);

    m_product = new ProductPickerField(container, orgId, std::nullopt, {}, true);
    body->addWidget(m_product);
    const QString errorCss = QStringLiteral("font-size: 12px; color: %1;").arg(stockui::cssColor(t.scheme.error));
    m_productError = stockui::label(QString(), errorCss);
    body->addWidget(m_productError);
    // Choosing and clearing a product both go through setProduct(), where an empty optional stands
    // for no product.
    connect(m_product, &ProductPickerField::selected, this, [this](const ProductEntity& p) { setProduct(p); });
    connect(m_product, &ProductPickerField::cleared, this, [this] { setProduct(std::nullopt); });

    body->addWidget(stockui::label(QStringLiteral("Tipo de ajuste *"), QStringLiteral("font-size: 12px;")));
    auto* loading = new QProgressBar;
    // A range of 0 to 0 turns the bar into a busy indicator without a percentage. It stands in for
    // the type list until fetchTypes() hides it and shows either the list or the failure label.
    loading->setRange(0, 0);
    loading->setMaximumHeight(4);
    loading->setTextVisible(false);
    m_typeLoading = loading;
    body->addWidget(m_typeLoading);
    m_typesFailed = stockui::label(QStringLiteral("Error al cargar tipos de movimiento"), errorCss);
    m_typesFailed->hide();
    body->addWidget(m_typesFailed);
    m_type = new QComboBox;
    m_type->setObjectName(QStringLiteral("adjustmentType"));
    m_type->setPlaceholderText(QStringLiteral("Seleccionar"));
    // Whether this box is visible also tells validate() and submit() that the types have loaded,
    // so showing it early would change what they accept.
    m_type->hide();
    body->addWidget(m_type);
    m_typeError = stockui::label(QString(), errorCss);
    body->addWidget(m_typeError);

    body->addWidget(stockui::label(QStringLiteral("Cantidad *"), QStringLiteral("font-size: 12px;")));
    auto* qtyRow = new QHBoxLayout;
    m_quantity = new QLineEdit;
    m_quantity->setObjectName(QStringLiteral("adjustmentQuantity"));
    // Lets only digits be typed, so signs and decimals cannot be entered. Empty text, 0 and
    // numbers too large still pass it, and are caught in validate() and submit().
    m_quantity->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), m_quantity));
    m_quantity->addAction(materialIcon(QStringLiteral("pin"), t.scheme.onSurfaceVariant, 18), QLineEdit::LeadingPosition);
    qtyRow->addWidget(m_quantity, 1);
    m_suffix = stockui::label(QString());
    qtyRow->addWidget(m_suffix);
    body->addLayout(qtyRow);
    m_quantityError = stockui::label(QString(), errorCss);
    body->addWidget(m_quantityError);

    m_locationBox = new QWidget;
    auto* locCol = new QVBoxLayout(m_locationBox);
    locCol->setContentsMargins(0, 0, 0, 0);
    locCol->addWidget(stockui::label(QStringLiteral("Ubicación (opcional)"), QStringLiteral("font-size: 12px;")));
    m_location = new QComboBox;
    m_location->setObjectName(QStringLiteral("adjustmentLocation"));
    locCol->addWidget(m_location);
    locCol->addWidget(stockui::label(QStringLiteral("Sin elegir, el sistema la reparte solo"),
                                     QStringLiteral("font-size: 12px; color: %1;").arg(stockui::cssColor(t.scheme.onSurfaceVariant))));
    // Stays hidden unless fetchLocations() finds at least one location. submit() reads the box
    // only while it is visible.
    m_locationBox->hide();
    body->addWidget(m_locationBox);

    body->addWidget(stockui::label(QStringLiteral("Notas (opcional)"), QStringLiteral("font-size: 12px;")));
    m_notes = new QPlainTextEdit;
    m_notes->setObjectName(QStringLiteral("adjustmentNotes"));
    m_notes->setFixedHeight(m_notes->fontMetrics().lineSpacing() * 2 + 16);
    // Makes Tab move on to the next field instead of inserting a tab character in the notes.
    m_notes->setTabChangesFocus(true);
    body->addWidget(m_notes);

    m_save = new QPushButton(QStringLiteral("Guardar ajuste"));
    m_save->setObjectName(QStringLiteral("adjustmentSave"));
    body->addWidget(m_save);
    body->addStretch();
    // The button and Enter in the quantity field lead to the same method, so both get the same
    // checks.
    connect(m_save, &QPushButton::clicked, this, &AdjustmentSheet::submit);
    connect(m_quantity, &QLineEdit::returnPressed, this, &AdjustmentSheet::submit);
    // After a refused save, each change is judged again, so a fixed field loses its message.
    connect(m_quantity, &QLineEdit::textEdited, this, [this] {
        if (m_submitted) validate();
    });
    connect(m_type, &QComboBox::currentIndexChanged, this, [this] {
        if (m_submitted) validate();
    });
    m_snack = new SnackBar(panel());
    // Enter in a field saves through the field, never through a default button (the close one).
    for (auto* b : findChildren<QPushButton*>()) b->setAutoDefault(false);

    // Both fetches start once the widgets they fill exist, and they are independent: the sheet can
    // be saved without locations, but not without types.
    startDetached(fetchTypes(QPointer<AdjustmentSheet>(this), &m_container));
    startDetached(fetchLocations(QPointer<AdjustmentSheet>(this), container.read(storeLocationsProvider).get(m_storeId)));
}

// Keeps the product for submit() and passes it on to the picker field. The unit appears beside the
// quantity only for products sold by a weighed unit; for others, or with no product, the suffix is
// empty.
void AdjustmentSheet::setProduct(const std::optional<ProductEntity>& product) {
    m_chosen = product;
    m_product->setProduct(product);
    if (product) m_submitted = true;
    m_suffix->setText(product && isWeighedStockUnit(product->stockUnit) ? product->stockUnit : QString());
    if (m_submitted) validate();
}

QString AdjustmentSheet::productError() const {
    return m_productError->text();
}
QString AdjustmentSheet::typeError() const {
    return m_typeError->text();
}
QString AdjustmentSheet::quantityError() const {
    return m_quantityError->text();
}

// Rewrites all three messages on each call, so a field that has become valid loses its message. It
// returns nothing; submit() makes its own decision from the same conditions.
void AdjustmentSheet::validate() {
    m_productError->setText(m_submitted && !m_chosen ? QStringLiteral("Selecciona un producto") : QString());
    // A missing type is reported only while the list is visible. Before that, the busy bar or the
    // load failure label is shown in its place.
    m_typeError->setText(m_type->currentIndex() < 0 && m_type->isVisible() ? QStringLiteral("Selecciona un tipo") : QString());
    bool ok = false;
    // The conversion fails for empty text and for numbers beyond 64 bits, such as
    // 9223372036854775808, leaving ok false. A 0 converts but is below 1, so it gets the same
    // message, while 1 is the smallest quantity accepted.
    const qint64 qty = m_quantity->text().trimmed().toLongLong(&ok);
    m_quantityError->setText(ok && qty >= 1 ? QString() : QStringLiteral("Ingresa una cantidad válida"));
}

void AdjustmentSheet::submit() {
    // Disabling the button does not stop Enter in the quantity field, which also calls this
    // method, so the flag is what prevents a second save while one is running.
    if (m_saving) return;
    m_submitted = true;
    validate();
    bool ok = false;
    const qint64 qty = m_quantity->text().trimmed().toLongLong(&ok);
    // Without types there is nothing to send: the missing list says so already.
    if (!m_chosen || m_type->currentIndex() < 0 || !m_type->isVisible() || !ok || qty < 1) return;
    const QString type = m_type->currentData().toString();
    // The location is empty both when the box is hidden and when its first entry is selected,
    // since that entry carries an empty id.
    const QString locationId = m_locationBox->isVisible() ? m_location->currentData().toString() : QString();
    m_saving = true;
    m_save->setEnabled(false);
    m_save->setText(QStringLiteral("Guardando…"));
    // Everything is passed by value, so the save does not depend on the form's widgets while it
    // runs.
    startDetached(runSave(QPointer<AdjustmentSheet>(this), &m_container, locationId, type,
                          m_notes->toPlainText().trimmed(), m_chosen->id, qty, m_storeId));
}

// Sends the adjustment, then either closes the sheet and notifies the page, or leaves it open with
// the entered values so the user can try again.
QCoro::Task<void> AdjustmentSheet::runSave(QPointer<AdjustmentSheet> sheet, Container* container, QString locationId,
                                           QString type, QString notes, QString productId, qint64 quantity,
                                           QString storeId) {
    try {
        auto task = container->read(movementsListProvider).createAdjustment(locationId, type, notes, productId, quantity, storeId);
        co_await task;
        // If the sheet was destroyed during the wait, the adjustment has been recorded but the
        // callback is not run, as it belongs to the sheet.
        if (!sheet) co_return;
        sheet->m_saving = false;
        // The callback is copied before accept(), so running it does not need the sheet, which may
        // be on its way out once it has closed.
        auto onSaved = sheet->m_onSaved;
        sheet->accept();
        if (onSaved) onSaved();
    } catch (...) {
        const QString message = movementsErrorText(std::current_exception());
        if (!sheet) co_return;
        // Clearing the flag and restoring the button undoes what submit() set; without both, the
        // sheet would stay locked after one failed save.
        sheet->m_saving = false;
        sheet->m_save->setEnabled(true);
        sheet->m_save->setText(QStringLiteral("Guardar ajuste"));
        sheet->m_snack->showError(message);
    }
}

// Fills the type list and swaps it in for the busy bar. On failure the error label takes that
// place, the list stays hidden and submit() therefore refuses to save.
QCoro::Task<void> AdjustmentSheet::fetchTypes(QPointer<AdjustmentSheet> sheet, Container* container) {
    try {
        auto task = container->read(stockRepositoryProvider).listMovementTypes();
        auto types = co_await task;
        if (!sheet) co_return;
        const AppTheme& t = widgetTheme(sheet);
        sheet->m_typeLoading->hide();
        for (const MovementTypeEntity& type : types) {
            // Types marked requiresRef are skipped, because this form has no field for a
            // reference.
            if (type.requiresRef) continue;
            const bool entry = type.direction >= 1;
            sheet->m_type->addItem(materialIcon(entry ? QStringLiteral("add_circle") : QStringLiteral("remove_circle"),
                                                adjustmentIconColor(entry, t.isDark), 18),
                                   type.label, type.code);
        }
        // Clears any selection made while items were added, so the user has to pick a type;
        // validate() and submit() treat a negative index as no choice.
        sheet->m_type->setCurrentIndex(-1);
        sheet->m_type->show();
    } catch (...) {
        if (!sheet) co_return;
        sheet->m_typeLoading->hide();
        sheet->m_typesFailed->show();
    }
}

// Holds the location entry through a shared_ptr parameter, which keeps it alive until the
// coroutine ends.
QCoro::Task<void> AdjustmentSheet::fetchLocations(QPointer<AdjustmentSheet> sheet,
                                                  std::shared_ptr<LoadedValue<QList<LocationEntity>>> entry) {
    QList<LocationEntity> locations;
    try {
        auto task = entry->loaded();
        locations = co_await task;
    } catch (...) {
        // The location is optional, so a failed load shows no message: the box stays hidden and
        // the adjustment is sent with an empty location.
        co_return;
    }
    if (!sheet || locations.isEmpty()) co_return;
    // Added first, so the combo box selects it by default. Its empty id leaves the choice of
    // location to the system unless the user picks another entry.
    sheet->m_location->addItem(QStringLiteral("Que la elija el sistema"), QString());
    for (const LocationEntity& l : locations) sheet->m_location->addItem(l.name + QStringLiteral(" · ") + l.code, l.id);
    sheet->m_locationBox->show();
}

}  // namespace palvenor
