/*
 * Draws a ranked list of sold products with proportional bars, followed by a collapsible section
 * for stock that did not sell. Two report entries hold the data, and a change in either one
 * triggers a render of the widget that listens to it. The tab's render chooses between spinner,
 * failure message, dimmed old list and a freshly built list. The unsold section is recreated with
 * each list, so its entry and its remembered expanded flag live in the tab. A click on a product
 * row in either part pushes that product's catalog route.
 */
#include "features/reports/presentation/top_products_tab.h"

#include "core/router/app_router.h"
#include "core/utils/price_formatter.h"
#include "core/widgets/shared/refresh_area.h"
#include "core/widgets/shared/widget_theme.h"
#include "features/reports/domain/report_texts.h"
#include "features/reports/presentation/report_widgets.h"

#include <QButtonGroup>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace palvenor {

namespace {

// Empties a layout but keeps the layout itself for refilling. takeAt passes ownership of each
// item, so it is deleted here, and nested layouts are emptied first because deleting a layout
// leaves its widgets alive. Widget deletion is deferred because a render can start inside a signal
// from one of these widgets: a click on the unsold header rebuilds the section that contains that
// header.
void clearRankingLayout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->setParent(nullptr);  // gone from the view at once, deleted on the next turn
            w->deleteLater();
        }
        if (QLayout* inner = item->layout()) clearRankingLayout(inner);
        delete item;
    }
}

// The thin bar of a ranked row, filled in the application's blue.
class RankBar : public QWidget {
public:
    explicit RankBar(double fill) : m_fill(fill) {
        setFixedHeight(6);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setObjectName(QStringLiteral("rankBar"));
        setProperty("fill", fill);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        const AppTheme& theme = widgetTheme(this);
        QColor track = theme.scheme.primary;
        track.setAlphaF(0.12);
        p.setBrush(track);
        // The radius of 3 is half the fixed height of 6, which makes the ends fully round. The
        // track covers the full width and goes first, so the filled part lies on top of it.
        p.drawRoundedRect(QRectF(rect()), 3, 3);
        // A fill of 0 or less leaves the bare track. A fill of 0.25 on a bar 400 pixels wide
        // paints the first 100.
        if (m_fill > 0) {
            p.setBrush(theme.scheme.primary);
            p.drawRoundedRect(QRectF(0, 0, width() * m_fill, height()), 3, 3);
        }
    }

private:
    double m_fill;
};

}  // namespace

// Renders once at the end because the shared entry may already hold a result, in which case no
// change signal would come to draw it. The connection has this section as its context, so it ends
// with the section while the entry lives on.
UnsoldProductsSection::UnsoldProductsSection(Container& container,
                                             std::shared_ptr<ReportEntry<UnsoldProductsResult>> entry, QWidget* parent)
    : QWidget(parent), m_container(container), m_entry(std::move(entry)) {
    setObjectName(QStringLiteral("unsoldProductsSection"));
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    connect(m_entry.get(), &StateHolderBase::changed, this, [this] { render(); });
    render();
}

// The flag is stored before the render, which reads it to pick the chevron and to decide whether
// product rows are built.
void UnsoldProductsSection::setExpanded(bool expanded) {
    m_expanded = expanded;
    render();
}

// Rebuilds the whole section from the entry's state. The layout is emptied before any branch, so
// an early return cannot leave rows of an earlier state behind. Loading and a total of 0 hide the
// section, and a failure shows only its message.
void UnsoldProductsSection::render() {
    clearRankingLayout(layout());
    auto* v = static_cast<QVBoxLayout*>(layout());
    const auto& load = m_entry->state();
    const AppTheme& theme = widgetTheme(this);
    if (load.value.isLoading()) {
        setVisible(false);
        return;
    }
    if (load.value.hasError()) {
        setVisible(true);
        auto* text = reportLabel(load.value.errorMessage(), 12, 400, QStringLiteral("muted"));
        text->setObjectName(QStringLiteral("unsoldError"));
        text->setWordWrap(true);
        v->addWidget(text);
        return;
    }
    const UnsoldProductsResult& r = load.value.value();
    if (r.total == 0) {
        setVisible(false);
        return;
    }
    setVisible(true);
    v->addWidget(reportDivider());
    auto* header = new ReportClickRow;
    header->setObjectName(QStringLiteral("unsoldHeader"));
    auto* h = new QHBoxLayout(header);
    h->setContentsMargins(4, 12, 4, 12);
    h->setSpacing(12);
    h->addWidget(reportIcon(QStringLiteral("inventory_2"), theme.scheme.onSurfaceVariant, 22));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    // A stock value below 1 gets a wording without an amount, so the title does not announce a sum
    // of zero.
    const QString title = r.stockValueCents < 1 ? QStringLiteral("Stock detenido sin valorizar")
                                                : formatCLP(r.stockValueCents) + QStringLiteral(" detenidos");
    auto* titleLabel = reportLabel(title, 15, 700);
    titleLabel->setObjectName(QStringLiteral("unsoldTitle"));
    texts->addWidget(titleLabel);
    auto* headline = reportLabel(unsoldHeadline(r), 12, 400, QStringLiteral("muted"));
    headline->setObjectName(QStringLiteral("unsoldHeadline"));
    headline->setWordWrap(true);
    texts->addWidget(headline);
    h->addLayout(texts, 1);
    h->addWidget(reportIcon(m_expanded ? QStringLiteral("expand_less") : QStringLiteral("expand_more"),
                            theme.scheme.onSurfaceVariant, 22));
    connect(header, &ReportClickRow::clicked, this, [this] { setExpanded(!m_expanded); });
    v->addWidget(header);
    if (!m_expanded) return;
    // Read once, so the idle times of all rows are measured from the same instant.
    const QDateTime now = m_container.read(reportClockProvider).now();
    Container* c = &m_container;
    for (const auto& p : r.products) {
        auto* row = new ReportClickRow;
        row->setObjectName(QStringLiteral("unsoldRow"));
        auto* rh = new QHBoxLayout(row);
        rh->setContentsMargins(4, 6, 4, 6);
        auto* left = new QVBoxLayout;
        left->setSpacing(1);
        auto* name = reportLabel(p.name, 13, 600);
        // With the Ignored policy the label's own width hint does not count, so a long name cannot
        // push the value at the right out of the row.
        name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        left->addWidget(name);
        auto* idle = reportLabel(QString::number(p.stock) + QStringLiteral(" en stock  ·  ") + p.idleLabel(now), 12);
        idle->setObjectName(QStringLiteral("unsoldIdle"));
        // A product with no last sale date stands out in the error colour; the others stay muted.
        setLabelColor(idle, p.lastSoldAt ? theme.scheme.onSurfaceVariant : theme.scheme.error);
        left->addWidget(idle);
        rh->addLayout(left, 1);
        QLabel* value = nullptr;
        if (p.costCents < 1) {
            value = reportLabel(QStringLiteral("sin costo"), 13);
            setLabelColor(value, theme.scheme.outline);
        } else {
            value = reportLabel(formatCLP(p.stockValueCents), 13, 700);
        }
        rh->addWidget(value);
        // The id is copied because p refers into the entry's state, which a later fetch can
        // replace while the row still exists.
        const QString id = p.productId;
        connect(row, &ReportClickRow::clicked, this, [c, id] { c->read(routerProvider).push(QStringLiteral("/catalog/") + id); });
        v->addWidget(row);
    }
    // The result may carry only part of the products. With 50 rows and a total of 120 the note
    // names both numbers; with 120 of 120 it is left out.
    if (r.products.size() < r.total) {
        auto* more = reportLabel(QStringLiteral("Se muestran los %1 de mayor capital detenido, de %2 en total.")
                                     .arg(r.products.size())
                                     .arg(r.total),
                                 12, 400, QStringLiteral("muted"));
        more->setWordWrap(true);
        v->addWidget(more);
    }
}

TopProductsTab::TopProductsTab(Container& container, QWidget* parent) : QWidget(parent), m_container(container) {
    setObjectName(QStringLiteral("topProductsTab"));
    // The fetch reads m_sort when it runs, not when the entry is created, so a new sort only has
    // to be stored before the next refetch.
    m_entry = std::make_unique<ReportEntry<ProductSalesResult>>(
        container,
        [this](ReportGrpcDatasource& ds, SalesScope scope) {
            return ds.listProductSales(scope.period, m_sort, scope.storeId);
        },
        QString::fromUtf8(kReportGenericMessage));
    // Shared with each section built later. The tab's members are destroyed before its child
    // widgets, so the section's own share keeps the entry alive until the section is gone.
    m_unsold = std::make_shared<ReportEntry<UnsoldProductsResult>>(
        container,
        [](ReportGrpcDatasource& ds, SalesScope scope) { return ds.listUnsoldProducts(scope.period, scope.storeId); },
        QString::fromUtf8(kReportGenericMessage));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 8, 0, 0);
    column->setSpacing(4);
    auto* chips = new QHBoxLayout;
    chips->setContentsMargins(16, 0, 16, 4);
    chips->setSpacing(8);
    auto* group = new QButtonGroup(this);
    group->setExclusive(true);
    // The numeric value of a sort is its index in m_chips, so the values must stay within 0 to 2.
    for (ProductSort s : {ProductSort::amount, ProductSort::units, ProductSort::margin}) {
        auto* chip = new QPushButton(productSortLabel(s));
        chip->setProperty("variant", QStringLiteral("chip"));
        chip->setCheckable(true);
        chip->setChecked(s == m_sort);
        chip->setCursor(Qt::PointingHandCursor);
        group->addButton(chip);
        connect(chip, &QPushButton::clicked, this, [this, s] { setSort(s); });
        chips->addWidget(chip);
        m_chips[int(s)] = chip;
    }
    chips->addStretch(1);
    column->addLayout(chips);
    m_progress = reportThinProgress();
    column->addWidget(m_progress);
    auto* stackBox = new QWidget;
    column->addWidget(stackBox, 1);
    const ReportStack views = buildReportStack(stackBox, [this] { refresh(); });
    m_stack = views.stack;
    m_spinner = views.spinner;
    m_messageBox = views.messageBox;
    m_scroll = views.scroll;
    m_refresh = views.refresh;
    outer->addWidget(reportMaxWidth(content, 960));

    connect(m_entry.get(), &StateHolderBase::changed, this, [this] { render(); });
    // The ranking follows the scope and the sort; the unsold list the scope only.
    connect(&container.read(salesScopeProvider), &StateHolderBase::changed, this, [this] {
        m_entry->refetch(true);
        m_unsold->refetch(true);
    });
    // The first fetches start last, when the widgets that render touches exist and the change
    // signal is connected.
    m_entry->refetch(false);
    m_unsold->refetch(false);
}

// Stores the sort first because the fetch reads it. Calling this with the current sort still
// fetches again.
void TopProductsTab::setSort(ProductSort sort) {
    m_sort = sort;
    // Needed when the sort is set from code and not by a click. An exclusive group ignores
    // unchecking its checked chip, but checking the new one releases the old one. setChecked does
    // not emit clicked, so this does not call back into setSort.
    for (int i = 0; i < 3; ++i) m_chips[i]->setChecked(i == int(sort));
    m_entry->refetch(true);
}

void TopProductsTab::refresh() {
    m_entry->refetch(true);
    m_unsold->refetch(true);
}

// Labels and icons receive their colours when they are built, so a switch between light and dark
// needs a new list. Palette changes that keep the same mode are ignored.
void TopProductsTab::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && isDarkPalette(palette()) != m_dark) {
        m_dark = isDarkPalette(palette());
        // During a fetch m_sort may already be ahead of the result on display, and render would
        // stop at the dimming step anyway.
        if (m_entry->state().value.hasValue() && !m_entry->state().fetching) render();
    }
}

// Brings the view in line with the ranking entry. The order of the checks matters: loading and
// failure have no value to show, a fetch over an existing value keeps the old list, and only a
// settled value leads to a rebuild. The thin progress bar shows only when a fetch runs while
// something other than the spinner is on display.
void TopProductsTab::render() {
    const auto& load = m_entry->state();
    m_progress->setVisible(load.fetching && !load.value.isLoading());
    if (load.value.isLoading()) {
        m_section = nullptr;
        m_stack->setCurrentWidget(m_spinner);
        return;
    }
    if (load.value.hasError()) {
        // The box is reused, so the previous message is removed first or messages would pile up.
        // The retry callback restarts the ranking fetch alone, not the unsold one.
        clearRankingLayout(m_messageBox->layout());
        m_messageBox->layout()->addWidget(
            new ReportMessage(QStringLiteral("cloud_off"), load.value.errorMessage(), [this] { m_entry->refetch(false); }));
        m_stack->setCurrentWidget(m_messageBox);
        return;
    }
    if (load.fetching) {
        // The old list stays in place at half opacity. The scroll area owns the effect and deletes
        // it when another effect or null is set.
        auto* effect = new QGraphicsOpacityEffect;
        effect->setOpacity(0.5);
        m_scroll->setGraphicsEffect(effect);
        return;
    }
    m_scroll->setGraphicsEffect(nullptr);
    // A click on the section's header changes the section without telling the tab, so the flag is
    // picked up here before the old section is dropped.
    if (m_section) m_expandedMemory = m_section->expanded();
    // Taken before the old list leaves the scroll area, because the bar's range changes with the
    // widget. Restoring it later keeps the reader's place, limited to the range of the new list.
    const int y = m_scroll->verticalScrollBar()->value();
    // setWidget would delete the previous list at once. Taking it out first passes ownership here
    // and allows a deferred deletion, in case a signal from inside the list is still being
    // handled.
    QWidget* old = m_scroll->takeWidget();
    if (old) old->deleteLater();
    m_scroll->setWidget(buildRanking(load.value.value()));
    m_scroll->verticalScrollBar()->setValue(y);
    m_stack->setCurrentWidget(m_refresh);
}

// Builds a complete new list for the result and returns it without a parent; the scroll area takes
// ownership in render. It also points m_section at the new unsold section, which is added even
// when no product was sold.
QWidget* TopProductsTab::buildRanking(const ProductSalesResult& r) {
    auto* list = new QWidget;
    list->setObjectName(QStringLiteral("productRanking"));
    auto* v = new QVBoxLayout(list);
    v->setContentsMargins(16, 8, 16, 24);
    v->setSpacing(0);
    const AppTheme& theme = widgetTheme(this);
    Container* c = &m_container;
    if (r.products.isEmpty()) {
        auto* msg = new ReportMessage(QStringLiteral("inventory_2"), QStringLiteral("No se vendió ningún producto en el período."));
        msg->setMinimumHeight(200);
        v->addWidget(msg);
    } else {
        if (r.withoutCost > 0) {
            // The wording follows the sort: by margin the note explains why these products come
            // last, otherwise why their margin is absent.
            const QString text =
                m_sort == ProductSort::margin
                    ? QString::number(r.withoutCost) +
                          QStringLiteral(" productos sin costo declarado quedan al final: no se puede saber cuánto dejan.")
                    : QString::number(r.withoutCost) +
                          QStringLiteral(" de estos productos no tiene costo declarado, así que no muestran margen.");
            auto* note = new QFrame;
            note->setObjectName(QStringLiteral("rankingCostNote"));
            // The selector names the frame, so the background and rounded corners do not spread to
            // the icon and label inside it.
            note->setStyleSheet(QStringLiteral("#rankingCostNote { background: %1; border-radius: 8px; }")
                                    .arg(cssColor(theme.scheme.surfaceVariant)));
            auto* h = new QHBoxLayout(note);
            h->setContentsMargins(12, 8, 12, 8);
            h->addWidget(reportIcon(QStringLiteral("info_outline"), theme.scheme.onSurfaceVariant, 18), 0, Qt::AlignTop);
            auto* label = reportLabel(text, 12);
            label->setObjectName(QStringLiteral("rankingCostNoteText"));
            label->setWordWrap(true);
            h->addWidget(label, 1);
            v->addWidget(note);
            v->addSpacing(8);
        }
        // One maximum serves the whole list, which puts the bars of all rows on the same scale.
        const double max = productMaxMetric(r.products, m_sort);
        for (int i = 0; i < r.products.size(); ++i) {
            const TopProductEntity& p = r.products[i];
            if (i > 0) v->addWidget(reportDivider());
            const RankFigures f = productRankFigures(p, m_sort, r.periodTotalCents);
            auto* row = new ReportClickRow;
            row->setObjectName(QStringLiteral("productRankRow"));
            auto* rv = new QVBoxLayout(row);
            rv->setContentsMargins(4, 10, 4, 10);
            rv->setSpacing(6);
            auto* top = new QHBoxLayout;
            top->setSpacing(10);
            // The number is the position in the result. Nothing is sorted here, so the ranking
            // relies on the order in which the products arrive.
            auto* rank = reportLabel(QString::number(i + 1), 13, 700, QStringLiteral("muted"));
            rank->setFixedWidth(24);
            top->addWidget(rank, 0, Qt::AlignTop);
            auto* names = new QVBoxLayout;
            names->setSpacing(1);
            auto* name = reportLabel(p.name, 14, 600);
            name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            names->addWidget(name);
            if (!p.sku.isEmpty()) names->addWidget(reportLabel(p.sku, 11, 400, QStringLiteral("muted")));
            top->addLayout(names, 1);
            auto* figures = new QVBoxLayout;
            figures->setSpacing(1);
            auto* main = reportLabel(f.main, 14, 700);
            main->setObjectName(QStringLiteral("rankMain"));
            main->setAlignment(Qt::AlignRight);
            // Only the margin sort colours the main figure: negative in the error colour, outline
            // in the outline colour, and other tones in the primary one.
            if (m_sort == ProductSort::margin) {
                const QColor color = f.tone == RankFigureTone::negative   ? theme.scheme.error
                                     : f.tone == RankFigureTone::outline ? theme.scheme.outline
                                                                         : theme.scheme.primary;
                setLabelColor(main, color);
                main->setProperty("tone", int(f.tone));
            }
            figures->addWidget(main);
            if (f.sub) {
                auto* sub = reportLabel(*f.sub, 11, 400, QStringLiteral("muted"));
                sub->setObjectName(QStringLiteral("rankSub"));
                sub->setAlignment(Qt::AlignRight);
                figures->addWidget(sub);
            }
            top->addLayout(figures);
            rv->addLayout(top);
            auto* bottom = new QHBoxLayout;
            // The indent of 34 is the rank column's width of 24 plus the spacing of 10, so the bar
            // starts exactly below the product name.
            bottom->setContentsMargins(34, 0, 0, 0);
            bottom->setSpacing(10);
            bottom->addWidget(new RankBar(productBarFill(productSortMetric(p, m_sort), max)), 1);
            auto* beside = reportLabel(f.beside, 11, 400, QStringLiteral("muted"));
            beside->setObjectName(QStringLiteral("rankBeside"));
            bottom->addWidget(beside);
            rv->addLayout(bottom);
            const QString id = p.productId;
            connect(row, &ReportClickRow::clicked, this,
                    [c, id] { c->read(routerProvider).push(QStringLiteral("/catalog/") + id); });
            v->addWidget(row);
        }
        // With 100 rows out of 340 sold products the note reports both numbers; a complete list
        // has no note.
        if (r.products.size() < r.total) {
            auto* more = reportLabel(QStringLiteral("Se muestran los %1 primeros de %2 productos vendidos.")
                                         .arg(r.products.size())
                                         .arg(r.total),
                                     12, 400, QStringLiteral("muted"));
            more->setContentsMargins(0, 10, 0, 10);
            v->addWidget(more);
        }
    }
    m_section = new UnsoldProductsSection(m_container, m_unsold);
    // A new section starts collapsed, so the remembered state is applied again after each rebuild.
    if (m_expandedMemory) m_section->setExpanded(true);
    v->addWidget(m_section);
    // Takes up the spare height, so a short list stays at the top.
    v->addStretch(1);
    return list;
}

}  // namespace palvenor
