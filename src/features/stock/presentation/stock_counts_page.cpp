/*
 * Lists the stock counts of the current store as clickable cards, with one primary action that
 * continues the open count or starts a new one from a bottom sheet. Both widgets load in static
 * coroutines that write their results into members, and a render method then builds the visible
 * state from those members. A coroutine can outlive its widget, so it holds a QPointer and tests
 * it after each wait before touching the widget again. The sheet stores the new count's id before
 * it accepts, and the page, waiting for it to close, reads that id to open the count.
 */
#include "features/stock/presentation/stock_counts_page.h"

#include "core/async/tasks.h"
#include "core/router/app_router.h"
#include "core/theme/material_icons.h"
#include "core/utils/date_labels.h"
#include "core/widgets/shared/list_primary_action.h"
#include "core/widgets/shared/widget_theme.h"
#include "features/catalog/presentation/products_module_scaffold.h"
#include "features/stock/domain/stock_repository.h"
#include "features/stock/presentation/store_locations.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace palvenor {

namespace {

// Rethrows the stored exception to get its type back: a catalogue exception supplies its own
// message, and anything else goes through describeException(). Callers use it inside a catch
// block, where std::current_exception() is set.
QString countsErrorText(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const CatalogFeatureException& e) {
        return e.message();
    } catch (...) {
        return describeException(std::current_exception());
    }
}

// One clickable row of the list. It has no Q_OBJECT and no signal of its own, so the click is
// handed in as a function.
class CountCardWidget : public QWidget {
public:
    explicit CountCardWidget(std::function<void()> onClick) : m_onClick(std::move(onClick)) {
        setCursor(Qt::PointingHandCursor);
        // A plain QWidget subclass does not paint a style sheet background by itself; without this
        // attribute the card's fill and border set in render() would not show.
        setAttribute(Qt::WA_StyledBackground);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton && m_onClick) m_onClick();
    }

private:
    std::function<void()> m_onClick;
};

}  // namespace

// The store scope is read once, here, and the later requests use that stored id.
StockCountsPage::StockCountsPage(Container& container, QWidget* parent)
    : QWidget(parent), m_container(container), m_scope(currentStoreScope(container)) {
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    // Without a store the page is only the notice. Returning here means m_list is never created,
    // which is the condition render() and changeEvent() test before drawing the list.
    if (m_scope.storeId.isEmpty()) {
        col->addWidget(new NoStoreNotice(
            QStringLiteral("El inventario se cuenta por sucursal, así que hace falta saber en cuál está este terminal."), this));
        return;
    }
    col->addWidget(new StoreScopeBar(QStringLiteral("Inventarios en "), m_scope.storeName, this));
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* host = new QWidget;
    m_list = new QVBoxLayout(host);
    // The extra bottom padding comes from the primary action and is added to the usual 16, so the
    // end of the list has more room than its other sides.
    m_list->setContentsMargins(16, 16, 16, 16 + ListPrimaryAction::listBottomPadding(this));
    m_list->setSpacing(8);
    scroll->setWidget(host);
    col->addWidget(stockui::refreshable(scroll, [self = QPointer<StockCountsPage>(this)] {
                       if (self) self->refresh();
                   }),
                   1);
    render();
    refresh();
}

// Builds the page first, because the action's callback and the app bar widgets need it, then wraps
// it in the scaffold. Without a store the scaffold gets no action, since there would be nowhere to
// count.
QWidget* StockCountsPage::inScaffold(Container& container) {
    auto* page = new StockCountsPage(container);
    if (!page->hasStore()) return new ProductsModuleScaffold(container.read(routerProvider), ProductsTab::inventarios, page);
    ListPrimaryAction action{QStringLiteral("Nuevo inventario"), [page] { page->primaryAction(); }, QStringLiteral("add")};
    const QList<QWidget*> actions = action.appBarActions(page);
    auto* scaffold = new ProductsModuleScaffold(container.read(routerProvider), ProductsTab::inventarios, page, actions);
    QList<QPushButton*> buttons;
    // The app bar actions arrive as plain widgets. Only push buttons have a label and icon that
    // render() can swap, so other widgets are left out; the floating button joins them when there
    // is one.
    for (QWidget* w : actions) {
        if (auto* b = qobject_cast<QPushButton*>(w)) buttons << b;
    }
    if (QPushButton* fab = action.fab(scaffold)) buttons << fab;
    page->setPrimaryButtons(buttons);
    return scaffold;
}

// The page keeps these raw pointers and writes to them on each render, so the buttons must live as
// long as the page does. Rendering at once matters because the constructor's renders ran before
// there were buttons to label.
void StockCountsPage::setPrimaryButtons(QList<QPushButton*> buttons) {
    m_primaryButtons = std::move(buttons);
    for (QPushButton* b : m_primaryButtons) b->setObjectName(QStringLiteral("countsPrimary"));
    render();
}

QString StockCountsPage::primaryLabel() const {
    return m_open ? QStringLiteral("Continuar inventario") : QStringLiteral("Nuevo inventario");
}

// Reads m_open at the moment of the click, so the callback made in inScaffold() needs no update
// when a load finds or loses an open count.
void StockCountsPage::primaryAction() {
    if (m_open) {
        openCount(m_open->id);
        return;
    }
    startDetached(runNewCount(QPointer<StockCountsPage>(this), &m_container, m_scope.storeId));
}

void StockCountsPage::openCount(const QString& id) {
    m_container.read(routerProvider).push(QStringLiteral("/catalog/counts/") + id);
}

// Replaces the list with the spinner before the request starts. It may be called while an earlier
// load is still running; the generation number in fetch() makes the earlier one give way.
void StockCountsPage::refresh() {
    if (m_scope.storeId.isEmpty()) return;
    m_state = ListState::Loading;
    render();
    startDetached(fetch(QPointer<StockCountsPage>(this), &m_container, m_scope.storeId));
}

QCoro::Task<void> StockCountsPage::fetch(QPointer<StockCountsPage> page, Container* container, QString storeId) {
    // Each load takes the next number and gives up after a wait if the number has moved on. If
    // load 4 is waiting when load 5 starts, m_generation is 5, so the reply to 4 is dropped and
    // cannot overwrite newer data. The page is used here unchecked because the coroutine runs
    // straight from refresh() up to its first wait.
    const quint64 generation = ++page->m_generation;
    StockRepository& repo = container->read(stockRepositoryProvider);
    // The open count decides the primary action; its failure leaves "Nuevo inventario".
    try {
        // The two requests run one after the other and fail separately: an error here is swallowed
        // and the full list is still asked for. With several open counts the first one returned is
        // the one to continue.
        auto openTask = repo.listStockCounts(storeId, QStringLiteral("open"));
        const StockCountList open = co_await openTask;
        if (!page || page->m_generation != generation) co_return;
        page->m_open = open.counts.isEmpty() ? std::nullopt : std::optional<StockCountEntity>(open.counts.first());
    } catch (...) {
        if (!page || page->m_generation != generation) co_return;
        // Also drops an open count remembered from an earlier load, so the button does not offer
        // one that this load could not confirm.
        page->m_open.reset();
    }
    try {
        auto task = repo.listStockCounts(storeId, QString());
        const StockCountList all = co_await task;
        if (!page || page->m_generation != generation) co_return;
        page->m_counts = all.counts;
        page->m_state = ListState::Loaded;
    } catch (...) {
        const QString message = countsErrorText(std::current_exception());
        if (!page || page->m_generation != generation) co_return;
        page->m_error = message;
        page->m_state = ListState::Failed;
    }
    // Reached after success and after failure alike. The early returns skip it because the page is
    // gone or a newer load will do its own render.
    page->render();
}

// Shows the sheet and waits for it to close. Page and sheet can both disappear during the wait, so
// each is tested separately before use.
QCoro::Task<void> StockCountsPage::runNewCount(QPointer<StockCountsPage> page, Container* container, QString storeId) {
    QPointer<NewCountSheet> sheet = new NewCountSheet(page, *container, storeId);
    auto shown = showUntilClosed(QPointer<QDialog>(sheet.data()));
    co_await shown;
    if (!sheet) co_return;
    // The id must be read before the sheet is scheduled for deletion. A cancelled sheet gives an
    // empty id, which leads to the reload below instead of opening a count.
    const QString created = sheet->result() == QDialog::Accepted ? sheet->createdId() : QString();
    sheet->deleteLater();
    if (!page) co_return;
    if (!created.isEmpty()) {
        page->openCount(created);
        co_return;
    }
    // Closing without creating still reloads both the list and the open count, so the primary
    // button may change its label.
    page->refresh();
}

void StockCountsPage::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Colours are written into style sheets and icons when the cards are built, so a theme change
    // needs a rebuild. It reuses the data already loaded and sends no request.
    if (event->type() == QEvent::PaletteChange && stockui::themeFlipped(this) && m_list) render();
}

// Rebuilds the list from m_state, m_counts and m_error, so these must be set before the call. The
// primary buttons come first, ahead of the early returns, so their label is also updated while the
// list is loading or has failed.
void StockCountsPage::render() {
    for (QPushButton* b : m_primaryButtons) {
        b->setText(primaryLabel());
        b->setIcon(materialIcon(m_open ? QStringLiteral("play_arrow") : QStringLiteral("add"), b->palette().color(QPalette::ButtonText), 18));
    }
    if (!m_list) return;
    stockui::clear(m_list);
    const AppTheme& t = widgetTheme(this);
    if (m_state == ListState::Loading) {
        m_list->addWidget(stockui::centredSpinner(), 1);
        return;
    }
    if (m_state == ListState::Failed) {
        auto* retry = new QPushButton(QStringLiteral("Reintentar"));
        connect(retry, &QPushButton::clicked, this, &StockCountsPage::refresh);
        m_list->addWidget(stockui::placeholder(t, QStringLiteral("cloud_off"), QString(), m_error, retry, t.scheme.error), 1);
        return;
    }
    if (m_counts.isEmpty()) {
        m_list->addWidget(stockui::placeholder(t, QStringLiteral("checklist"), QStringLiteral("Todavía no se ha contado nada"),
                                               QStringLiteral("Un inventario recorre las ubicaciones de la sucursal, anota lo que hay, y deja el stock diciendo eso.")),
                          1);
        return;
    }
    for (const StockCountEntity& count : m_counts) {
        // The callback needs its own copy of the id: count refers to an element of m_counts, which
        // the next load replaces.
        const QString id = count.id;
        auto* card = new CountCardWidget([this, id] { openCount(id); });
        card->setObjectName(QStringLiteral("countCard"));
        card->setProperty("countId", id);
        // The selector names the card itself, so the border and fill do not spread to the labels
        // inside it.
        card->setStyleSheet(QStringLiteral("#countCard { background: %1; border-radius: 12px; border: 1px solid %2; }")
                                .arg(stockui::cssColor(t.scheme.surface), stockui::cssColor(t.scheme.outlineVariant)));
        auto* row = new QHBoxLayout(card);
        row->setContentsMargins(12, 10, 12, 10);
        row->setSpacing(12);
        QColor color;
        QString iconName;
        switch (count.status) {
        case StockCountStatus::open:
            color = t.scheme.primary;
            iconName = QStringLiteral("pending_actions");
            break;
        case StockCountStatus::applied:
            color = t.scheme.onSurfaceVariant;
            iconName = QStringLiteral("inventory");
            break;
        case StockCountStatus::cancelled:
            // Told apart by its icon and word: the outline colour was too faint to read on its tint.
            color = t.scheme.onSurfaceVariant;
            iconName = QStringLiteral("block");
            break;
        }
        QColor tint = color;
        tint.setAlphaF(0.12);
        auto* square = stockui::box(stockui::icon(iconName, color, 22), tint, 10, 10);
        row->addWidget(square);
        auto* mid = new QVBoxLayout;
        auto* first = new QHBoxLayout;
        // Shows the applied date when there is one and the creation date otherwise: a count
        // created on the 3rd and applied on the 5th is listed under the 5th.
        first->addWidget(stockui::label(dayTimeLabel(count.appliedAt.value_or(count.createdAt)), QStringLiteral("font-weight: 600;")));
        // The word on a fill of its own pair: muted text on a tint of itself read below 4.5:1.
        const bool open = count.status == StockCountStatus::open;
        first->addWidget(stockui::label(stockCountStatusLabel(count.status),
                                        QStringLiteral("font-size: 11px; padding: 2px 8px; border-radius: 9px; color: %1; background: %2;")
                                            .arg(stockui::cssColor(open ? t.scheme.onPrimaryContainer : t.scheme.onSurfaceVariant),
                                                 stockui::cssColor(open ? t.scheme.primaryContainer : t.scheme.surfaceVariant))));
        first->addStretch();
        mid->addLayout(first);
        mid->addWidget(stockui::label(count.scopeLabel()));
        mid->addWidget(stockui::label(countProductsLine(count.productCount, count.createdByName),
                                      QStringLiteral("font-size: 12px; color: %1;").arg(stockui::cssColor(t.scheme.onSurfaceVariant))));
        row->addLayout(mid, 1);
        row->addWidget(stockui::icon(QStringLiteral("chevron_right"), t.scheme.onSurfaceVariant, 20));
        m_list->addWidget(card);
    }
    // Takes up the space left over, so a short list stays at the top instead of spreading its
    // cards over the height.
    m_list->addStretch();
}

// ---- new count sheet ----------------------------------------------------------------------------

NewCountSheet::NewCountSheet(QWidget* parent, Container& container, QString storeId)
    : BottomSheet(parent), m_container(container), m_storeId(std::move(storeId)) {
    setObjectName(QStringLiteral("newCountSheet"));
    setHeightFraction(0.8);
    body()->setContentsMargins(16, 0, 16, 16);
    auto* host = new QWidget;
    m_form = new QVBoxLayout(host);
    m_form->setContentsMargins(0, 0, 0, 0);
    m_form->addWidget(stockui::centredSpinner());
    body()->addWidget(host, 1);
    // The spinner and m_form must be in place first, because fetch() clears and refills m_form as
    // soon as the locations arrive. The entry is passed as a shared_ptr, which keeps it alive
    // while the coroutine waits.
    startDetached(fetch(QPointer<NewCountSheet>(this), container.read(storeLocationsProvider).get(m_storeId)));
}

// The note's labels exist only once the locations have loaded; until then, or if loading failed,
// this is empty.
QString NewCountSheet::noteTitle() const {
    return m_noteTitle ? m_noteTitle->text() : QString();
}

QString NewCountSheet::errorText() const {
    return m_error ? m_error->text() : QString();
}

// Loads the locations, then replaces the spinner with either an error text or the whole form.
// After an error no form widgets are made, so there is no start button to press.
QCoro::Task<void> NewCountSheet::fetch(QPointer<NewCountSheet> sheet, std::shared_ptr<LoadedValue<QList<LocationEntity>>> entry) {
    QList<LocationEntity> locations;
    QString failure;
    try {
        auto task = entry->loaded();
        locations = co_await task;
    } catch (...) {
        failure = countsErrorText(std::current_exception());
    }
    if (!sheet) co_return;
    const AppTheme& t = widgetTheme(sheet);
    stockui::clear(sheet->m_form);
    if (!failure.isNull()) {
        auto* l = stockui::label(QStringLiteral("No se pudieron cargar las ubicaciones.\n") + failure,
                                 QStringLiteral("color: %1;").arg(stockui::cssColor(t.scheme.error)));
        l->setWordWrap(true);
        sheet->m_form->addWidget(l);
        sheet->m_form->addStretch();
        co_return;
    }
    sheet->m_locations = locations;
    // Each location starts chosen, matching the boxes ticked below. From here on m_chosen, not the
    // check boxes, is what start() sends.
    for (const LocationEntity& l : locations) sheet->m_chosen << l.id;
    QVBoxLayout* f = sheet->m_form;
    f->addWidget(stockui::label(QStringLiteral("Nueva toma de inventario"), QStringLiteral("font-size: 18px; font-weight: 600;")));
    f->addWidget(stockui::label(QStringLiteral("Elige qué ubicaciones vas a recorrer."),
                                QStringLiteral("color: %1;").arg(stockui::cssColor(t.scheme.onSurfaceVariant))));
    for (const LocationEntity& l : locations) {
        auto* check = new QCheckBox(l.name + QStringLiteral("\n") + l.code + QStringLiteral(" · ") + locationTypeLabel(l.type));
        // Ticked before the signal is connected; otherwise the handler would run while the form is
        // still being built.
        check->setChecked(true);
        check->setProperty("locationId", l.id);
        const QString id = l.id;
        QPointer<NewCountSheet> guard = sheet;
        QObject::connect(check, &QCheckBox::toggled, sheet, [guard, id](bool on) {
            if (!guard) return;
            // Removing before adding keeps each id in the list at most once, which the size
            // comparison in renderNote() relies on. Order is not kept: with A, B, C chosen,
            // unticking and reticking A gives B, C, A.
            guard->m_chosen.removeAll(id);
            if (on) guard->m_chosen << id;
            guard->renderNote();
        });
        sheet->m_checks << check;
        f->addWidget(check);
    }
    auto* noteContent = new QWidget;
    auto* noteRow = new QHBoxLayout(noteContent);
    noteRow->setContentsMargins(0, 0, 0, 0);
    sheet->m_noteIcon = new QLabel;
    noteRow->addWidget(sheet->m_noteIcon, 0, Qt::AlignTop);
    auto* noteCol = new QVBoxLayout;
    sheet->m_noteTitle = stockui::label(QString(), QStringLiteral("font-weight: 600;"));
    sheet->m_noteText = stockui::label(QString(), QStringLiteral("font-size: 12px;"));
    sheet->m_noteText->setWordWrap(true);
    noteCol->addWidget(sheet->m_noteTitle);
    noteCol->addWidget(sheet->m_noteText);
    noteRow->addLayout(noteCol, 1);
    sheet->m_noteBox = new QWidget;
    auto* noteBoxLayout = new QVBoxLayout(sheet->m_noteBox);
    noteBoxLayout->setContentsMargins(0, 0, 0, 0);
    noteBoxLayout->addWidget(noteContent);
    f->addWidget(sheet->m_noteBox);
    f->addWidget(stockui::label(QStringLiteral("Nota (opcional)"), QStringLiteral("font-size: 12px;")));
    sheet->m_note = new QLineEdit;
    sheet->m_note->setObjectName(QStringLiteral("newCountNote"));
    sheet->m_note->setPlaceholderText(QStringLiteral("Conteo mensual, cierre de temporada…"));
    f->addWidget(sheet->m_note);
    sheet->m_error = stockui::label(QString(), QStringLiteral("color: %1;").arg(stockui::cssColor(t.scheme.error)));
    sheet->m_error->setWordWrap(true);
    // Hidden until a creation fails, so the empty label takes no space in the form.
    sheet->m_error->hide();
    f->addWidget(sheet->m_error);
    auto* buttons = new QHBoxLayout;
    sheet->m_cancel = new QPushButton(QStringLiteral("Cancelar"));
    sheet->m_cancel->setProperty("variant", QStringLiteral("outlined"));
    sheet->m_start = new QPushButton(QStringLiteral("Empezar a contar"));
    sheet->m_start->setObjectName(QStringLiteral("newCountStart"));
    buttons->addWidget(sheet->m_cancel, 1);
    buttons->addWidget(sheet->m_start, 1);
    f->addLayout(buttons);
    f->addStretch();
    QObject::connect(sheet->m_cancel, &QPushButton::clicked, sheet, &QDialog::reject);
    QObject::connect(sheet->m_start, &QPushButton::clicked, sheet, &NewCountSheet::start);
    // Push buttons in a QDialog are auto-default, so Enter in the note field could press one of
    // them. This has to come after the buttons are created, as it only reaches existing children.
    for (auto* b : sheet->findChildren<QPushButton*>()) b->setAutoDefault(false);
    // Must come last: it writes to the note labels and to both buttons, and fills in the texts
    // that were left empty above.
    sheet->renderNote();
}

// Matches the note and the buttons to the current choice and to m_busy. Of 5 locations, none
// chosen shows the error, all 5 the whole store, and 3 the partial count.
void NewCountSheet::renderNote() {
    if (!m_noteBox) return;
    const AppTheme& t = widgetTheme(this);
    QColor color;
    QString iconName, title, text;
    // Tested before the size comparison on purpose: in a store with no locations both sizes are 0,
    // and the next branch would announce the whole store.
    if (m_chosen.isEmpty()) {
        color = t.scheme.error;
        iconName = QStringLiteral("error_outline");
        title = QStringLiteral("Elige al menos una ubicación");
        text = QStringLiteral("Sin ubicaciones no hay dónde contar.");
    } else if (m_chosen.size() == m_locations.size()) {
        color = t.scheme.primary;
        iconName = QStringLiteral("done_all");
        title = QStringLiteral("Toda la sucursal");
        text = QStringLiteral("El stock de cada producto contado va a quedar exactamente en lo que cuentes. Es el conteo que corrige un stock desalineado.");
    } else {
        color = t.scheme.tertiary;
        iconName = QStringLiteral("filter_alt");
        title = QStringLiteral("Solo las ubicaciones elegidas");
        text = QStringLiteral("Se ajusta lo que cuentes en esas ubicaciones y la diferencia se suma al total. El resto de la sucursal no se toca.");
    }
    QColor tint = color;
    tint.setAlphaF(0.12);
    m_noteBox->setObjectName(QStringLiteral("scopeNote"));
    m_noteBox->setAttribute(Qt::WA_StyledBackground);
    m_noteBox->setStyleSheet(QStringLiteral("#scopeNote { background: %1; border-radius: 12px; padding: 10px; }").arg(stockui::cssColor(tint)));
    m_noteBox->layout()->setContentsMargins(12, 10, 12, 10);
    setMaterialIcon(m_noteIcon, iconName, color, 20);
    m_noteTitle->setText(title);
    m_noteTitle->setStyleSheet(QStringLiteral("font-weight: 600; color: %1;").arg(stockui::cssColor(color)));
    m_noteText->setText(text);
    // Starting needs at least one location and no creation in progress; cancelling only needs the
    // latter.
    m_start->setEnabled(!m_busy && !m_chosen.isEmpty());
    m_cancel->setEnabled(!m_busy);
}

// Repeats the button's own conditions, so a second call during a creation does nothing. m_busy
// must be set before renderNote(), which reads it to disable both buttons.
void NewCountSheet::start() {
    if (m_busy || m_chosen.isEmpty()) return;
    m_busy = true;
    m_error->hide();
    m_start->setText(QStringLiteral("Creando…"));
    renderNote();
    startDetached(runCreate(QPointer<NewCountSheet>(this), &m_container, m_chosen, m_note->text().trimmed(), m_storeId));
}

// Takes copies of the ids, note and store id, so the request does not depend on the sheet staying
// alive.
QCoro::Task<void> NewCountSheet::runCreate(QPointer<NewCountSheet> sheet, Container* container, QStringList ids,
                                           QString notes, QString storeId) {
    try {
        auto task = container->read(stockRepositoryProvider).createStockCount(ids, notes, storeId);
        const StockCountEntity created = co_await task;
        if (!sheet) co_return;
        // Must be set before accept(), since closing the sheet lets runNewCount() go on and read
        // it. m_busy stays true here, so the finished sheet cannot send a second request.
        sheet->m_createdId = created.id;
        sheet->accept();
    } catch (...) {
        const QString message = countsErrorText(std::current_exception());
        if (!sheet) co_return;
        // Cleared before renderNote() so that the buttons come back. The chosen locations and the
        // note text are untouched, and the user can try again from the same form.
        sheet->m_busy = false;
        sheet->m_start->setText(QStringLiteral("Empezar a contar"));
        sheet->m_error->setText(message);
        sheet->m_error->show();
        sheet->renderNote();
    }
}

}  // namespace palvenor
