/*
 * Takes one stock count from entry through review to application, in a page that is rebuilt from
 * its state. fetch() reads the count and its lines into m_state, shown() derives the view from it,
 * and render() drops the old content and builds the new. Scanned codes and picked products both
 * lead to askQty(), whose dialog feeds saveLine() and then a reload, so the list shows what the
 * repository returns. The review is fetched separately under a generation number. Coroutines check
 * a QPointer after waiting, since the page can be closed meanwhile.
 */
#include "features/stock/presentation/stock_count_page.h"

#include "core/async/tasks.h"
#include "core/theme/material_icons.h"
#include "core/utils/date_labels.h"
#include "core/utils/price_formatter.h"
#include "core/utils/weigh_units.h"
#include "core/widgets/shared/bottom_sheet.h"
#include "core/widgets/shared/snack_bar.h"
#include "core/widgets/shared/widget_theme.h"
#include "database/app_database.h"
#include "database/daos/products_dao.h"
#include "database/database_provider.h"
#include "features/catalog/presentation/product_picker_field.h"
#include "features/stock/domain/stock_repository.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace palvenor {

namespace {

// Rethrows the stored exception so that the catch clauses can sort it by type: a
// CatalogFeatureException supplies its own message, anything else goes through
// describeException(). The pointer must not be null, which holds for the callers here because they
// pass std::current_exception() from inside a catch block.
QString countPageErrorText(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const CatalogFeatureException& e) {
        return e.message();
    } catch (...) {
        return describeException(std::current_exception());
    }
}

// The button is created without a parent; the layout it is added to gives it one, and with that an
// owner.
QToolButton* countPageIconButton(const QString& icon, const QString& tip, const QColor& color) {
    auto* b = new QToolButton;
    b->setIcon(materialIcon(icon, color, 22));
    b->setToolTip(tip);
    b->setAutoRaise(true);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

}  // namespace

// Returns a pointer into lines, or null when that product has no line at that location. The
// pointer dies as soon as the state is replaced by a reload, so callers copy the quantity out
// before they wait on anything.
const StockCountLineEntity* StockCountState::lineFor(const QString& productId, const QString& locationId) const {
    for (const auto& l : lines) {
        if (l.productId == productId && l.locationId == locationId) return &l;
    }
    return nullptr;
}

// Builds the parts that outlive each rebuild, draws the loading view, then starts two independent
// loads. The snack bar and code field have to exist before the first render(), which uses both
// without a null test.
StockCountPage::StockCountPage(Container& container, QString countId, QWidget* parent)
    : QWidget(parent), m_container(container), m_countId(std::move(countId)) {
    setObjectName(QStringLiteral("stockCountPage"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    m_snack = new SnackBar(this);
    m_code = new QLineEdit(this);
    m_code->hide();
    m_code->setObjectName(QStringLiteral("countCode"));
    m_code->setPlaceholderText(QStringLiteral("Escanea o escribe el código"));
    m_codeIcon = m_code->addAction(QIcon(), QLineEdit::LeadingPosition);
    // The text is copied before the field is cleared, and the focus is put back at once, so the
    // next scan can be typed while the lookup of this one is still running.
    connect(m_code, &QLineEdit::returnPressed, this, [this] {
        const QString code = m_code->text();
        m_code->clear();
        m_code->setFocus();
        startDetached(resolveAndCount(code));
    });
    render();
    startDetached(fetch(QPointer<StockCountPage>(this), &m_container, m_countId, true));
    QPointer<StockCountPage> self(this);
    // The lambda captures nothing and gets its values as parameters, because parameters are copied
    // into the coroutine frame while captures would vanish with the temporary lambda at the first
    // suspension. Until the units arrive the rows are drawn with a null unit table, and the
    // render() here redraws them.
    startDetached([](QPointer<StockCountPage> page, Container* c) -> QCoro::Task<void> {
        auto task = loadStockUnits(c);
        auto units = co_await task;
        if (!page) co_return;
        page->m_units = units;
        page->render();
    }(self, &m_container));
}

// The order of the tests decides the view. Loaded state wins over an earlier load failure, and a
// count that is no longer open is read-only even if m_review is still true. For instance, a failed
// first load followed by a good one shows the count, though m_loadFailed stays set.
StockCountPage::Shown StockCountPage::shown() const {
    if (!m_state) return m_loadFailed ? Shown::Error : Shown::Loading;
    if (m_state->count.status != StockCountStatus::open) return Shown::ReadOnlyReview;
    return m_review ? Shown::Review : Shown::Counting;
}

QString StockCountPage::title() const {
    switch (shown()) {
    case Shown::Counting: return QStringLiteral("Contando");
    case Shown::Review: return QStringLiteral("Revisar diferencias");
    default: return QStringLiteral("Inventario");
    }
}

// Falls back to the count's first location until one is chosen. The result is empty before the
// state has loaded or when the count has no locations, and resolveAndCount() and pickProduct()
// then stop without doing anything.
QString StockCountPage::currentLocationId() const {
    if (!m_state) return {};
    const auto& locations = m_state->count.locations;
    if (!m_chosenLocation.isEmpty()) return m_chosenLocation;
    return locations.isEmpty() ? QString() : locations.first().id;
}

void StockCountPage::chooseLocation(const QString& locationId) {
    m_chosenLocation = locationId;
    render();
}

// The review is requested afresh on each entry, since lines may have changed while counting.
// reloadReview() runs before render() so that the view opens on the spinner and not on the
// previous figures.
void StockCountPage::setReview(bool review) {
    m_review = review;
    if (review) reloadReview();
    render();
}

QStringList StockCountPage::reviewTexts() const {
    return m_reviewTexts;
}

// Icons and style strings take their colours when the content is built, so a theme change needs a
// full rebuild. The m_content test skips palette events that arrive before the first render().
void StockCountPage::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && stockui::themeFlipped(this) && m_content) render();
}

void StockCountPage::reload() {
    startDetached(fetch(QPointer<StockCountPage>(this), &m_container, m_countId, false));
}

// State and data are reset together: renderReview() dereferences the data in the loaded state, and
// confirmApply() refuses to run while the data is missing.
void StockCountPage::reloadReview() {
    m_reviewState = ReviewState::Loading;
    m_reviewData.reset();
    startDetached(fetchReview(QPointer<StockCountPage>(this), &m_container, m_countId));
}

// Static, with the page as a QPointer, so the coroutine can outlive the page. The container must
// outlive the coroutine, because the second request is sent without first checking that the page
// still exists.
QCoro::Task<void> StockCountPage::fetch(QPointer<StockCountPage> page, Container* container, QString countId,
                                        bool showLoading) {
    (void)showLoading;
    StockRepository& repo = container->read(stockRepositoryProvider);
    try {
        auto countTask = repo.getStockCount(countId);
        StockCountEntity count = co_await countTask;
        auto linesTask = repo.listStockCountLines(countId);
        QList<StockCountLineEntity> lines = co_await linesTask;
        if (!page) co_return;
        // Has to be read before m_state is overwritten on the next line, as it records whether
        // this load is the one that sees the count close.
        const bool wasOpen = page->m_state && page->m_state->count.status == StockCountStatus::open;
        page->m_state = StockCountState{count, lines};
        // A closed count is shown only as a review, so one must be loaded. If the count was open
        // until now, as after applying it, a review already loaded is replaced too; if it was
        // closed before, a loaded review is kept and reloading the page does not fetch it again.
        if (count.status != StockCountStatus::open && (wasOpen || page->m_reviewState != ReviewState::Loaded)) {
            page->reloadReview();
        }
    } catch (...) {
        const QString message = countPageErrorText(std::current_exception());
        if (!page) co_return;
        // Only a first load that fails turns into the error view. When a later reload fails, the
        // page goes on showing the state it already has.
        if (!page->m_state) {
            page->m_loadFailed = true;
            page->m_error = message;
        }
    }
    page->render();
}

// Reads the page before its first wait, so it must be started while the page is alive, as
// reloadReview() does.
QCoro::Task<void> StockCountPage::fetchReview(QPointer<StockCountPage> page, Container* container, QString countId) {
    // Lets only the latest request write its result. If one request takes number 5 and a newer one
    // takes 6, the answer to the first finds 6 in the member, differs from its own 5 and is
    // dropped, whether it succeeded or failed.
    const quint64 generation = ++page->m_reviewGeneration;
    try {
        auto task = container->read(stockRepositoryProvider).getStockCountReview(countId);
        StockCountReviewEntity review = co_await task;
        if (!page || page->m_reviewGeneration != generation) co_return;
        // The data is stored before the state becomes Loaded, because that state is what allows
        // renderReview() to dereference it.
        page->m_reviewData = review;
        page->m_reviewState = ReviewState::Loaded;
    } catch (...) {
        const QString message = countPageErrorText(std::current_exception());
        if (!page || page->m_reviewGeneration != generation) co_return;
        page->m_reviewError = message;
        page->m_reviewState = ReviewState::Failed;
    }
    page->render();
}

// Rebuilds the whole content for the current view. Widgets from an earlier render are gone
// afterwards, so anything that must last belongs in members of the page, as the code field, the
// chosen location and the review data do.
void StockCountPage::render() {
    // Sampled first, because hiding the field below takes the focus away from it.
    const bool codeHadFocus = m_code->hasFocus();
    // The code field outlives the content: what was typed or scanned while a reload ran stays.
    m_code->hide();
    // renderCounting() places the field in the content's layout, which makes it a child of the
    // content. It is moved back to the page here, or it would be destroyed together with the old
    // content.
    m_code->setParent(this);
    if (m_content) {
        m_content->hide();
        // Deletion is deferred because render() can be running inside a click handler of a button
        // in this very content, such as a location chip. Deleting at once would destroy the button
        // while its signal is still being delivered.
        m_content->deleteLater();
    }
    // Both buttons belonged to the old content. They stay null unless the view built below creates
    // them, so there is no pointer left to a deleted widget.
    m_reviewButton = nullptr;
    m_applyButton = nullptr;
    m_content = new QWidget(this);
    layout()->addWidget(m_content);
    auto* col = new QVBoxLayout(m_content);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    const AppTheme& t = widgetTheme(this);
    const Shown s = shown();
    // The page's own bar: back (or back to counting), title, and the counting menu.
    auto* bar = new QWidget;
    bar->setObjectName(QStringLiteral("countBar"));
    bar->setFixedHeight(56);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(8, 0, 8, 0);
    QToolButton* back = s == Shown::Review
                            ? countPageIconButton(QStringLiteral("arrow_back"), QStringLiteral("Volver a contar"), t.scheme.onSurface)
                            : countPageIconButton(QStringLiteral("arrow_back"), QStringLiteral("Volver"), t.scheme.onSurface);
    back->setObjectName(QStringLiteral("countBack"));
    // The view is captured by value as it was when the button was built. Each render makes a new
    // button, so the action matches the tooltip chosen above: from the review it returns to
    // counting, from elsewhere it asks for the page to be closed.
    connect(back, &QToolButton::clicked, this, [this, s] {
        if (s == Shown::Review) {
            setReview(false);
        } else {
            Q_EMIT closeRequested();
        }
    });
    barRow->addWidget(back);
    auto* title = stockui::label(this->title(), QStringLiteral("font-size: 20px; font-weight: 600;"));
    title->setObjectName(QStringLiteral("countTitle"));
    barRow->addWidget(title, 1);
    // Cancelling is offered only while counting, not in the review or for a count that is already
    // closed.
    if (s == Shown::Counting) {
        auto* menuButton = countPageIconButton(QStringLiteral("more_vert"), QStringLiteral("Más"), t.scheme.onSurface);
        menuButton->setObjectName(QStringLiteral("countMenu"));
        auto* menu = new QMenu(menuButton);
        QAction* cancel = menu->addAction(QStringLiteral("Cancelar inventario"));
        cancel->setData(QStringLiteral("cancel"));
        connect(cancel, &QAction::triggered, this, [this] { startDetached(confirmCancel()); });
        menuButton->setMenu(menu);
        menuButton->setPopupMode(QToolButton::InstantPopup);
        barRow->addWidget(menuButton);
    }
    col->addWidget(bar);
    switch (s) {
    case Shown::Loading:
        col->addWidget(stockui::centredSpinner(), 1);
        break;
    case Shown::Error: {
        auto* l = stockui::label(m_error);
        l->setAlignment(Qt::AlignCenter);
        l->setWordWrap(true);
        col->addWidget(l, 1);
        break;
    }
    case Shown::Counting:
        renderCounting(col);
        break;
    case Shown::Review:
        renderReview(col, false);
        break;
    case Shown::ReadOnlyReview:
        renderReview(col, true);
        break;
    }
    // A child created under a parent that is already visible starts hidden. Showing it here, and
    // not when the layout gets round to it, makes the code field visible in time for the focus
    // call below.
    m_content->show();
    // Given back once the field is shown again: a hidden widget cannot take the focus.
    if (s == Shown::Counting && (codeHadFocus || !m_code->property("focusedOnce").toBool())) m_code->setFocus();
    // The new content was created after the snack bar and would be stacked above it.
    m_snack->raise();
}

// Needs m_state, which it dereferences without a test; render() calls it only when shown() has
// found an open count. It puts the long-lived code field into the new content and creates
// everything else anew.
void StockCountPage::renderCounting(QVBoxLayout* col) {
    const AppTheme& t = widgetTheme(this);
    const StockCountEntity& count = m_state->count;
    const QString current = currentLocationId();
    QString currentName;
    for (const auto& l : count.locations) {
        if (l.id == current) currentName = l.name;
    }
    // Scope banner.
    {
        // The two scopes differ in their effect on stock, so they differ in colour as well as in
        // wording. The background is the same colour at 12 percent opacity.
        const QColor color = count.scopeAllLocations ? t.scheme.primary : t.scheme.tertiary;
        QColor tint = color;
        tint.setAlphaF(0.12);
        auto* row = new QWidget;
        auto* r = new QHBoxLayout(row);
        r->setContentsMargins(0, 0, 0, 0);
        r->addWidget(stockui::icon(count.scopeAllLocations ? QStringLiteral("done_all") : QStringLiteral("filter_alt"), color, 18));
        auto* text = stockui::label(count.scopeAllLocations
                                        ? QStringLiteral("Toda la sucursal · el stock va a quedar en lo que cuentes")
                                        : count.scopeLabel() + QStringLiteral(" · solo se ajustan estas ubicaciones"));
        text->setObjectName(QStringLiteral("scopeBanner"));
        text->setWordWrap(true);
        r->addWidget(text, 1);
        col->addWidget(stockui::box(row, tint, 0, 10));
    }
    // Location strip.
    if (count.locations.size() >= 2) {
        auto* strip = new QWidget;
        auto* r = new QHBoxLayout(strip);
        r->setContentsMargins(16, 8, 16, 0);
        for (const LocationEntity& l : count.locations) {
            // Counts the lines of this location so that progress shows on its chip: three lines at
            // "Bodega" give "Bodega · 3", and no lines give the plain name.
            int lines = 0;
            for (const auto& line : m_state->lines) lines += line.locationId == l.id ? 1 : 0;
            auto* chip = new QPushButton(lines ? QStringLiteral("%1 · %2").arg(l.name).arg(lines) : l.name);
            chip->setProperty("variant", QStringLiteral("chip"));
            chip->setProperty("locationId", l.id);
            chip->setObjectName(QStringLiteral("locationChip"));
            chip->setCheckable(true);
            // A click on the selected chip would uncheck it, but chooseLocation() rebuilds the
            // strip, and the chip comes back checked because its id is still the current one.
            chip->setChecked(l.id == current);
            // Copied because l refers to an element of m_state, which a reload replaces while the
            // chip can still be clicked.
            const QString id = l.id;
            connect(chip, &QPushButton::clicked, this, [this, id] { chooseLocation(id); });
            r->addWidget(chip);
        }
        r->addStretch();
        col->addWidget(strip);
    }
    // Entry row.
    auto* addRow = new QHBoxLayout;
    addRow->setContentsMargins(16, 10, 16, 6);
    // The field survives rebuilds, so its icon is the one part of it that has to be recoloured for
    // the current theme here.
    m_codeIcon->setIcon(materialIcon(QStringLiteral("qr_code_scanner"), t.scheme.onSurfaceVariant, 18));
    addRow->addWidget(m_code, 1);
    // render() hid the field before rebuilding, and in views other than this one it stays hidden.
    m_code->show();
    auto* search = new QPushButton(QStringLiteral("Buscar producto"));
    search->setObjectName(QStringLiteral("countSearch"));
    search->setProperty("variant", QStringLiteral("outlined"));
    search->setIcon(materialIcon(QStringLiteral("search"), t.scheme.primary, 18));
    connect(search, &QPushButton::clicked, this, [this] { startDetached(pickProduct()); });
    addRow->addWidget(search);
    col->addLayout(addRow);
    // Lines.
    QList<StockCountLineEntity> shownLines;
    for (const auto& l : m_state->lines) {
        // Without a current location there is nothing to filter by, so each line of the count is
        // listed.
        if (current.isEmpty() || l.locationId == current) shownLines << l;
    }
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* host = new QWidget;
    auto* list = new QVBoxLayout(host);
    list->setContentsMargins(16, 4, 16, 8);
    list->setSpacing(0);
    if (shownLines.isEmpty()) {
        list->addWidget(stockui::placeholder(t, QStringLiteral("qr_code_scanner"),
                                             current.isEmpty() ? QStringLiteral("Escanea el primer producto")
                                                               : QStringLiteral("Nada contado en ") + currentName,
                                             QStringLiteral("Escanea o busca cada producto y anota cuántas unidades hay.")),
                        1);
    } else {
        for (int i = 0; i < shownLines.size(); ++i) {
            // A copy, since the click handlers below keep the line after this local list has gone.
            const StockCountLineEntity line = shownLines[i];
            if (i > 0) {
                auto* divider = new QFrame;
                divider->setFrameShape(QFrame::HLine);
                divider->setProperty("pvRole", QStringLiteral("divider"));
                list->addWidget(divider);
            }
            auto* rowWidget = new QPushButton;
            rowWidget->setObjectName(QStringLiteral("countLine"));
            rowWidget->setProperty("variant", QStringLiteral("text"));
            rowWidget->setProperty("productId", line.productId);
            rowWidget->setMinimumHeight(56);
            auto* r = new QHBoxLayout(rowWidget);
            r->setContentsMargins(8, 6, 8, 6);
            auto* names = new QVBoxLayout;
            names->addWidget(stockui::label(line.productName, QStringLiteral("font-weight: 600;")));
            names->addWidget(stockui::label(line.productSku + QStringLiteral(" · ") + line.locationName + QStringLiteral(" · ") +
                                                line.countedAt.toString(QStringLiteral("HH:mm")),
                                            QStringLiteral("font-size: 12px; color: %1;").arg(stockui::cssColor(t.scheme.onSurfaceVariant))));
            r->addLayout(names, 1);
            // m_units is empty until the units have loaded; stockUnitOf() then gets a null table,
            // and the quantity is redrawn when they arrive.
            const QString unit = stockUnitOf(m_units ? &*m_units : nullptr, line.productId);
            auto* qty = stockui::label(displayStockQty(double(line.countedQty), unit), QStringLiteral("font-weight: 700;"));
            qty->setObjectName(QStringLiteral("countLineQty"));
            r->addWidget(qty);
            // This button sits inside the row, which is a button itself. It takes the mouse press
            // first, so removing a line does not also open the quantity dialog.
            auto* remove = countPageIconButton(QStringLiteral("delete_outline"), QStringLiteral("Quitar del conteo"), t.scheme.onSurfaceVariant);
            remove->setObjectName(QStringLiteral("countLineRemove"));
            const QString lineId = line.id;
            connect(remove, &QToolButton::clicked, this, [this, lineId] { startDetached(deleteLine(lineId)); });
            r->addWidget(remove);
            // Uses the line's own location and not the selected chip, and passes the counted
            // quantity so that the dialog opens with it filled in.
            connect(rowWidget, &QPushButton::clicked, this, [this, line] {
                startDetached(askQty(line.productId, line.productName, line.locationId, line.countedQty));
            });
            list->addWidget(rowWidget);
        }
        list->addStretch();
    }
    scroll->setWidget(host);
    col->addWidget(scroll, 1);
    // Bottom bar.
    auto* bottom = new QHBoxLayout;
    bottom->setContentsMargins(16, 8, 16, 16);
    // Looks at the lines of the whole count, not just those listed. Switching to a location with
    // nothing counted therefore leaves the review reachable.
    const bool any = !m_state->lines.isEmpty();
    m_reviewButton = new QPushButton(any ? QStringLiteral("Revisar diferencias (%1)").arg(count.productCount)
                                         : QStringLiteral("Cuenta al menos un producto"));
    m_reviewButton->setObjectName(QStringLiteral("countReview"));
    m_reviewButton->setIcon(materialIcon(QStringLiteral("visibility"), t.scheme.onPrimary, 18));
    m_reviewButton->setEnabled(any);
    m_reviewButton->setMinimumHeight(44);
    connect(m_reviewButton, &QPushButton::clicked, this, [this] { setReview(true); });
    bottom->addWidget(m_reviewButton, 1);
    col->addLayout(bottom);
}

// Draws the differences for both an open and a closed count; readOnly drops the apply button and
// adds who applied it and when. Strings are gathered in m_reviewTexts along the way, and the list
// is cleared first so that it does not pile up over renders.
void StockCountPage::renderReview(QVBoxLayout* col, bool readOnly) {
    const AppTheme& t = widgetTheme(this);
    m_reviewTexts.clear();
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* host = new QWidget;
    auto* body = new QVBoxLayout(host);
    body->setContentsMargins(16, 8, 16, 16);
    body->setSpacing(10);
    // Adds a wrapped label and records its text in one step. Captures by reference, which is fine
    // because it is used only within this call.
    auto addText = [&](const QString& text, const QString& css = QString()) {
        auto* l = stockui::label(text, css);
        l->setWordWrap(true);
        body->addWidget(l);
        m_reviewTexts << text;
        return l;
    };
    const QString muted = QStringLiteral("font-size: 12px; color: %1;").arg(stockui::cssColor(t.scheme.onSurfaceVariant));
    if (m_reviewState == ReviewState::Loading) {
        body->addWidget(stockui::centredSpinner(), 1);
    } else if (m_reviewState == ReviewState::Failed) {
        auto* l = addText(m_reviewError);
        l->setAlignment(Qt::AlignCenter);
    } else {
        // Only the loaded state gets here. fetchReview() sets that state after storing the data,
        // and reloadReview() leaves it when it clears the data.
        const StockCountReviewEntity& review = *m_reviewData;
        const int diffs = review.differenceCount();
        // No differences gives the primary colour; otherwise the sign of the total value decides,
        // with zero on the non-negative side. Two differences worth -2000 in total give the error
        // colour here and the "menos mercadería" wording below.
        const QColor headColor = diffs == 0 ? t.scheme.primary : (review.diffValueCents >= 0 ? t.scheme.tertiary : t.scheme.error);
        QColor tint = headColor;
        tint.setAlphaF(0.12);
        auto* head = new QWidget;
        auto* hv = new QVBoxLayout(head);
        hv->setContentsMargins(0, 0, 0, 0);
        auto* headTitle = stockui::label(reviewHeadlineTitle(diffs), QStringLiteral("font-weight: 700; font-size: 16px;"));
        headTitle->setObjectName(QStringLiteral("reviewHeadline"));
        hv->addWidget(headTitle);
        m_reviewTexts << headTitle->text();
        if (diffs > 0) {
            auto* value = stockui::label(signedMoney(review.diffValueCents),
                                         QStringLiteral("font-size: 28px; font-weight: 800; color: %1;").arg(stockui::cssColor(headColor)));
            value->setObjectName(QStringLiteral("reviewValue"));
            value->setProperty("colorRole", review.diffValueCents >= 0 ? QStringLiteral("tertiary") : QStringLiteral("error"));
            hv->addWidget(value);
            m_reviewTexts << value->text();
            const QString more = review.diffValueCents >= 0 ? QStringLiteral("más mercadería de la que el sistema creía")
                                                            : QStringLiteral("menos mercadería de la que el sistema creía");
            hv->addWidget(stockui::label(more));
            m_reviewTexts << more;
        }
        if (review.withoutCost > 0) {
            auto* l = stockui::label(reviewWithoutCostLine(review.withoutCost), muted);
            l->setWordWrap(true);
            hv->addWidget(l);
            m_reviewTexts << l->text();
        }
        body->addWidget(stockui::box(head, tint, 12, 14));
        // appliedAt is optional, so a count that was closed without being applied gets no such
        // line.
        if (readOnly && review.count.appliedAt) {
            addText(QStringLiteral("Aplicado ") + dayTimeLabel(*review.count.appliedAt) + QStringLiteral(" por ") +
                        review.count.appliedByName,
                    muted);
        }
        const auto varied = review.withDifference();
        if (varied.isEmpty()) {
            auto* l = addText(QStringLiteral("Lo contado coincide con lo que el sistema tenía registrado."));
            l->setAlignment(Qt::AlignCenter);
        }
        for (const StockCountVarianceEntity& v : varied) {
            const QString unit = stockUnitOf(m_units ? &*m_units : nullptr, v.productId);
            auto* tile = new QWidget;
            auto* tv = new QVBoxLayout(tile);
            tv->setContentsMargins(0, 0, 0, 0);
            auto* r = new QHBoxLayout;
            auto* names = new QVBoxLayout;
            names->addWidget(stockui::label(v.productName, QStringLiteral("font-weight: 600;")));
            names->addWidget(stockui::label(QStringLiteral("Contado ") + displayStockQty(double(v.countedQty), unit) +
                                                QStringLiteral(" · sistema ") + displayStockQty(double(v.systemQty), unit),
                                            muted));
            r->addLayout(names, 1);
            auto* right = new QVBoxLayout;
            const QString diffText = (v.diffQty < 1 ? QStringLiteral("\u2212") : QStringLiteral("+")) +
                                     displayStockQty(double(std::llabs(v.diffQty)), unit);
            auto* diff = stockui::label(diffText, QStringLiteral("font-weight: 700; color: %1;")
                                                      .arg(stockui::cssColor(v.diffQty < 0 ? t.scheme.error : t.scheme.tertiary)));
            diff->setAlignment(Qt::AlignRight);
            diff->setObjectName(QStringLiteral("varianceDiff"));
            right->addWidget(diff);
            // The amount is printed without its sign, so a value of -1500 appears as 1500; the
            // quantity above it carries the direction. A product without a cost gets a text,
            // because a zero would read as a difference worth nothing.
            auto* money = stockui::label(v.hasCost ? formatCLP(std::llabs(v.diffValueCents)) : QStringLiteral("sin costo"), muted);
            money->setAlignment(Qt::AlignRight);
            right->addWidget(money);
            r->addLayout(right);
            tv->addLayout(r);
            m_reviewTexts << v.productName + QStringLiteral(" ") + diffText + QStringLiteral(" ") + money->text();
            // Splits the product's totals by location as counted / system: 3 counted against 5 on
            // record reads "3 / 5" in the product's unit. These rows are left out of
            // m_reviewTexts.
            for (const auto& l : v.locations) {
                auto* lr = new QHBoxLayout;
                lr->setContentsMargins(16, 0, 0, 0);
                lr->addWidget(stockui::label(l.locationName, muted), 1);
                lr->addWidget(stockui::label(displayStockQty(double(l.countedQty), unit) + QStringLiteral(" / ") +
                                                 displayStockQty(double(l.systemQty), unit),
                                             muted));
                tv->addLayout(lr);
            }
            body->addWidget(stockui::box(tile, t.scheme.surface, 12, 12, t.scheme.outlineVariant));
        }
        if (review.matchingCount() > 0) addText(reviewMatchingLine(review.matchingCount()), muted);
        // Products nobody counted are listed with the system quantity only, apart from the
        // differences, so that they are not mistaken for products counted as zero.
        if (!review.uncounted.isEmpty()) {
            auto* section = new QWidget;
            auto* sv = new QVBoxLayout(section);
            sv->setContentsMargins(0, 0, 0, 0);
            auto* st = stockui::label(reviewUncountedTitle(int(review.uncounted.size())), QStringLiteral("font-weight: 600;"));
            sv->addWidget(st);
            m_reviewTexts << st->text();
            auto* sub = stockui::label(QStringLiteral("Su stock queda como está. Contarlos en cero es otra cosa que no hacerlo, y hay que decirlo a mano."), muted);
            sub->setWordWrap(true);
            sv->addWidget(sub);
            for (const auto& u : review.uncounted) {
                const QString unit = stockUnitOf(m_units ? &*m_units : nullptr, u.productId);
                auto* ur = new QHBoxLayout;
                auto* names = new QVBoxLayout;
                names->addWidget(stockui::label(u.productName));
                names->addWidget(stockui::label(u.productSku, muted));
                ur->addLayout(names, 1);
                ur->addWidget(stockui::label(displayStockQty(double(u.systemQty), unit)));
                sv->addLayout(ur);
            }
            body->addWidget(stockui::box(section, t.scheme.surfaceVariant, 12, 12));
        }
        body->addStretch();
    }
    scroll->setWidget(host);
    col->addWidget(scroll, 1);
    if (!readOnly) {
        auto* bottom = new QHBoxLayout;
        bottom->setContentsMargins(16, 8, 16, 16);
        m_applyButton = new QPushButton(QStringLiteral("Aplicar al stock"));
        m_applyButton->setObjectName(QStringLiteral("countApply"));
        m_applyButton->setIcon(materialIcon(QStringLiteral("check"), t.scheme.onPrimary, 18));
        m_applyButton->setMinimumHeight(44);
        // Disabled while the review is loading or has failed, so nobody applies a count without
        // having seen its differences. confirmApply() checks for the data again.
        m_applyButton->setEnabled(m_reviewState == ReviewState::Loaded);
        connect(m_applyButton, &QPushButton::clicked, this, [this] { startDetached(confirmApply()); });
        bottom->addWidget(m_applyButton, 1);
        col->addLayout(bottom);
    }
}

// Turns a scanned or typed code into a quantity question. The barcode is tried first and the SKU
// only if that finds nothing, so a code that matches both resolves to the barcode's product.
QCoro::Task<void> StockCountPage::resolveAndCount(QString code) {
    // Fixed before the lookup starts, so choosing another chip while it runs does not move this
    // scan to a different location.
    const QString location = currentLocationId();
    const QString trimmed = code.trimmed();
    if (location.isEmpty() || trimmed.isEmpty()) co_return;
    QPointer<StockCountPage> self(this);
    const QString orgId = currentStoreScope(m_container).orgId;
    ProductsDao& dao = m_container.read(appDatabaseProvider).dao<ProductsDao>();
    std::optional<Product> found;
    try {
        auto byBarcode = dao.findByBarcodeInOrg(orgId, trimmed);
        found = co_await byBarcode;
        if (!found) {
            auto bySku = dao.findBySkuInOrg(orgId, trimmed);
            found = co_await bySku;
        }
    } catch (...) {
        // A failed lookup is treated like a code that was not found, and the message below names
        // the code either way.
        found.reset();
    }
    if (!self) co_return;
    // An inactive product gets the same answer as an unknown code.
    if (!found || !found->active) {
        m_snack->showMessage(QStringLiteral("Ningún producto con el código «") + trimmed + QStringLiteral("»"), false);
        co_return;
    }
    // A pack has no stock of its own, so no line is made for it and its components have to be
    // counted one by one.
    if (found->isPack) {
        m_snack->showMessage(QStringLiteral("Un pack no tiene stock propio: se cuentan sus componentes."), false, 4000);
        co_return;
    }
    std::optional<qint64> current;
    // m_state is set here: the location was not empty, which requires a loaded state, and nothing
    // in these methods clears it. An existing line supplies the starting value, and without one
    // the dialog opens blank.
    if (const auto* line = m_state->lineFor(found->id, location)) current = line->countedQty;
    auto ask = askQty(found->id, found->name, location, current);
    co_await ask;
}

// Same path as a scan, but the product comes from the picker. The location is read before the
// picker opens and is the one used afterwards; closing the picker without a choice ends the
// method.
QCoro::Task<void> StockCountPage::pickProduct() {
    const QString location = currentLocationId();
    const QString orgId = currentStoreScope(m_container).orgId;
    if (location.isEmpty() || orgId.isEmpty()) co_return;
    QPointer<StockCountPage> self(this);
    auto picker = openProductPicker(this, m_container, orgId, {}, true);
    const std::optional<ProductEntity> product = co_await picker;
    if (!self || !product || !m_state) co_return;
    std::optional<qint64> current;
    if (const auto* line = m_state->lineFor(product->id, location)) current = line->countedQty;
    auto ask = askQty(product->id, product->name, location, current);
    co_await ask;
}

// Asks for the quantity and saves it if the dialog is accepted. The strings are taken by value
// because the coroutine goes on using them after its callers' objects may have been replaced.
// m_state must be loaded, as the location's name is looked up in it.
QCoro::Task<void> StockCountPage::askQty(QString productId, QString productName, QString locationId,
                                         std::optional<qint64> current) {
    QPointer<StockCountPage> self(this);
    QString unit = QStringLiteral("unit");
    if (m_units) {
        unit = stockUnitOf(&*m_units, productId);
    } else {
        // The dialog's wording depends on the unit, so it waits for the units if the page has none
        // yet. They are used for this question only and are not stored in m_units.
        auto task = loadStockUnits(&m_container);
        const auto units = co_await task;
        if (!self) co_return;
        unit = stockUnitOf(&units, productId);
    }
    QString locationName;
    for (const auto& l : m_state->count.locations) {
        if (l.id == locationId) locationName = l.name;
    }
    // The dialog is a child of the page and is destroyed with it. Holding it in a QPointer makes
    // that visible after the wait, where a plain pointer would dangle.
    QPointer<CountQtyDialog> dialog = new CountQtyDialog(this, productName, locationName, unit, current);
    auto shown = showUntilClosed(QPointer<QDialog>(dialog.data()));
    co_await shown;
    if (!dialog) co_return;
    // The value is read before deleteLater(). A dialog that was dismissed yields no value, which
    // is distinct from an accepted 0.
    const std::optional<qint64> value = dialog->result() == QDialog::Accepted ? dialog->value() : std::nullopt;
    dialog->deleteLater();
    if (!self || !value) co_return;
    auto save = saveLine(productId, locationId, *value);
    co_await save;
}

// Saves one counted quantity and then reloads, so that the lines, the chip counts and the product
// count come from the repository together and are not patched here. After a failure nothing is
// reloaded and the list stays as it was.
QCoro::Task<void> StockCountPage::saveLine(QString productId, QString locationId, qint64 qty) {
    QPointer<StockCountPage> self(this);
    try {
        auto task = m_container.read(stockRepositoryProvider).saveStockCountLine(m_countId, qty, locationId, productId);
        co_await task;
    } catch (...) {
        // The text is built inside the catch block, while std::current_exception() still refers to
        // this failure.
        const QString message = countPageErrorText(std::current_exception());
        if (self) m_snack->showError(message);
        co_return;
    }
    if (self) reload();
}

// Removes a line without asking first, then reloads as saveLine() does. The line is identified by
// its own id, so other lines of the same product are not named in the request.
QCoro::Task<void> StockCountPage::deleteLine(QString lineId) {
    QPointer<StockCountPage> self(this);
    try {
        auto task = m_container.read(stockRepositoryProvider).deleteStockCountLine(m_countId, lineId);
        co_await task;
    } catch (...) {
        // A failed removal says why, as a failed save does.
        const QString message = countPageErrorText(std::current_exception());
        if (self) m_snack->showError(message);
        co_return;
    }
    if (self) reload();
}

// Asks first, then cancels the count and requests that the page be closed. There is no reload on
// this path, unlike after applying, because the page has nothing further to show.
QCoro::Task<void> StockCountPage::confirmCancel() {
    QPointer<StockCountPage> self(this);
    QPointer<ConfirmDialog> dialog = new ConfirmDialog(
        this, QStringLiteral("¿Cancelar el inventario?"),
        QStringLiteral("Lo contado se conserva en el historial, pero no va a tocar el stock. Para volver a contar hay que empezar uno nuevo."),
        QStringLiteral("Cancelar inventario"), true);
    // Two "Cancelar" buttons side by side read alike: the way back says what it does.
    dialog->cancelButton()->setText(QStringLiteral("Seguir contando"));
    co_await showUntilClosed(QPointer<QDialog>(dialog.data()));
    // A null dialog counts as a no: it means the dialog was destroyed while it was open, for
    // instance together with the page.
    const bool yes = dialog && dialog->result() == QDialog::Accepted;
    if (dialog) dialog->deleteLater();
    if (!self || !yes) co_return;
    try {
        auto task = m_container.read(stockRepositoryProvider).cancelStockCount(m_countId);
        co_await task;
    } catch (...) {
        // A failed cancellation keeps the page and says why.
        const QString message = countPageErrorText(std::current_exception());
        if (self) m_snack->showError(message);
        co_return;
    }
    if (self) Q_EMIT closeRequested();
}

// Asks for confirmation with a summary of the loaded review, then applies the count. The page
// stays open afterwards and turns into the read-only review.
QCoro::Task<void> StockCountPage::confirmApply() {
    // The summary below dereferences the review, and a reload may have cleared it since the button
    // was drawn.
    if (!m_reviewData) co_return;
    QPointer<StockCountPage> self(this);
    QStringList bullets;
    // Built before the dialog opens, so its text rests on the review as it stood when the button
    // was pressed.
    for (const QString& b : applyCountBullets(*m_reviewData)) bullets << QStringLiteral("· ") + b;
    QPointer<ConfirmDialog> dialog =
        new ConfirmDialog(this, QStringLiteral("¿Aplicar el inventario?"), bullets.join(QLatin1Char('\n')), QStringLiteral("Aplicar"));
    dialog->setObjectName(QStringLiteral("applyDialog"));
    dialog->cancelButton()->setText(QStringLiteral("Volver"));
    auto shown = showUntilClosed(QPointer<QDialog>(dialog.data()));
    co_await shown;
    if (!dialog) co_return;
    const bool yes = dialog->result() == QDialog::Accepted;
    dialog->deleteLater();
    if (!self || !yes) co_return;
    try {
        auto task = m_container.read(stockRepositoryProvider).applyStockCount(m_countId);
        co_await task;
    } catch (...) {
        const QString message = countPageErrorText(std::current_exception());
        if (self) m_snack->showError(message);
        co_return;
    }
    if (!self) co_return;
    m_review = false;
    m_snack->showMessage(QStringLiteral("Inventario aplicado al stock"), false, 4000);
    // fetch() now finds a count that was open and no longer is. It therefore requests the review
    // again, and shown() switches to the read-only view.
    reload();
}

// ---- quantity dialog ----------------------------------------------------------------------------

CountQtyDialog::CountQtyDialog(QWidget* parent, const QString& productName, const QString& locationName,
                               const QString& stockUnit, std::optional<qint64> current)
    : CappedDialog(parent, 420) {
    setObjectName(QStringLiteral("countQtyDialog"));
    content()->addWidget(stockui::label(productName, QStringLiteral("font-size: 18px; font-weight: 600;")));
    content()->addWidget(stockui::label(locationName, QStringLiteral("font-size: 12px;")));
    // A weighed unit changes the question and puts the unit's name beside the field; other
    // products are simply asked for a number of units.
    const bool weighed = isWeighedStockUnit(stockUnit);
    m_label = stockui::label(weighed ? QStringLiteral("¿Cuánto hay?") : QStringLiteral("¿Cuántas unidades hay?"));
    content()->addWidget(m_label);
    auto* row = new QHBoxLayout;
    m_field = new QLineEdit;
    m_field->setObjectName(QStringLiteral("countQty"));
    // The validator must match the whole text, so signs, decimals and letters cannot be typed. The
    // empty text does match, which leaves tryAccept() to turn it down.
    m_field->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), m_field));
    // Shows the plain stored number, not the formatted quantity of the list, because the field
    // takes digits only and its value is saved unconverted.
    if (current) m_field->setText(QString::number(*current));
    row->addWidget(m_field, 1);
    if (weighed) row->addWidget(stockui::label(stockUnit));
    content()->addLayout(row);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* cancel = new QPushButton(QStringLiteral("Cancelar"));
    cancel->setProperty("variant", QStringLiteral("text"));
    auto* save = new QPushButton(QStringLiteral("Guardar"));
    save->setObjectName(QStringLiteral("countQtySave"));
    buttons->addWidget(cancel);
    buttons->addWidget(save);
    content()->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(save, &QPushButton::clicked, this, &CountQtyDialog::tryAccept);
    connect(m_field, &QLineEdit::returnPressed, this, &CountQtyDialog::tryAccept);
    // Enter belongs to the field: no button of the dialog takes it as its default.
    cancel->setAutoDefault(false);
    save->setAutoDefault(false);
    m_field->setFocus();
    // With the old quantity selected, typing replaces it: over a selected 12, typing 7 gives 7 and
    // not 127.
    m_field->selectAll();
}

QString CountQtyDialog::fieldLabel() const {
    return m_label->text();
}

// Closes the dialog only with a usable number. Empty text and numbers beyond the range of qint64
// fail the conversion and leave the dialog open, while 0 is accepted as a real count.
void CountQtyDialog::tryAccept() {
    bool ok = false;
    const qint64 v = m_field->text().trimmed().toLongLong(&ok);
    if (!ok || v < 0) return;
    // Set before accept(), because askQty() reads the value once the dialog has closed as
    // accepted.
    m_value = v;
    accept();
}

}  // namespace palvenor
