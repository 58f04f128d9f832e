/*
 * Builds the summary tab of the sales reports from one fetched SalesSummaryEntity. The tab starts
 * a fetch through its report entry, and each change of that entry runs render(), which shows the
 * spinner, a failure message or a body newly made by buildBody(). A new width class or a switch
 * between light and dark also leads to render(). Inside the body, the headline figures and the
 * shop table watch their own width and rebuild themselves when it crosses a threshold.
 */
#include "features/reports/presentation/sales_summary_tab.h"

#include "core/router/app_router.h"
#include "core/theme/material_icons.h"
#include "core/utils/price_formatter.h"
#include "core/widgets/shared/refresh_area.h"
#include "core/widgets/shared/widget_theme.h"
#include "features/reports/domain/report_texts.h"
#include "features/reports/presentation/report_widgets.h"
#include "features/reports/presentation/sales_charts.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QEvent>
#include <QVBoxLayout>

namespace palvenor {

namespace {

// Empties a layout at any depth. takeAt() hands the item to the caller, and deleting an item does
// not delete its widget, so both are dealt with here. Widgets in a nested layout belong to the
// outer widget and would stay on screen without the recursion. For a nested layout the item is the
// layout itself, so it has to be emptied before the delete. deleteLater() keeps a widget alive
// while one of its own handlers is still on the call stack.
void clearSummaryLayout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->setParent(nullptr);  // gone from the view at once, deleted on the next turn
            w->deleteLater();
        }
        if (QLayout* inner = item->layout()) clearSummaryLayout(inner);
        delete item;
    }
}

// A headline: label, value with its badge, caption.
QWidget* summaryHeadline(const QString& label, const QString& value, std::optional<double> change,
                         const QString& caption, bool compact, const AppTheme& theme) {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* title = new QLabel(label);
    title->setProperty("pvRole", QStringLiteral("sectionLabel"));
    column->addWidget(title);
    auto* line = new QHBoxLayout;
    line->setSpacing(10);
    QLabel* v = compact ? reportLabel(value, 20, 700) : reportLabel(value, 32, 800);
    v->setObjectName(compact ? QStringLiteral("marginValue") : QStringLiteral("salesValue"));
    if (compact) setLabelColor(v, theme.scheme.primary);
    line->addWidget(v);
    line->addWidget(new DeltaBadge(change, compact), 0, Qt::AlignVCenter);
    // The stretch takes the spare width, so the badge stays next to the amount instead of drifting
    // to the right edge.
    line->addStretch(1);
    column->addLayout(line);
    if (!caption.isEmpty()) {
        auto* c = reportLabel(caption, 12, 400, QStringLiteral("muted"));
        c->setObjectName(compact ? QStringLiteral("marginCaption") : QStringLiteral("salesCaption"));
        c->setWordWrap(true);
        column->addWidget(c);
    }
    return box;
}

QWidget* summaryTile(const QString& value, const QString& caption, std::optional<double> change) {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    column->addWidget(reportLabel(value, 18, 700));
    column->addWidget(reportLabel(caption, 12, 400, QStringLiteral("muted")));
    column->addWidget(new DeltaBadge(change, true), 0, Qt::AlignLeft);
    return box;
}

}  // namespace

// ---- KpiHeader -------------------------------------------------------------

KpiHeader::KpiHeader(const SalesSummaryEntity& summary, const SalesPeriod& period, QWidget* parent)
    : QWidget(parent), m_summary(summary), m_period(period) {
    setObjectName(QStringLiteral("kpiHeader"));
    // The layout is installed before rebuild(), which casts layout() to QVBoxLayout without a
    // check; it must stay of that type.
    new QVBoxLayout(this);
    layout()->setContentsMargins(0, 0, 0, 0);
    rebuild();
}

// Rebuilds only when a threshold is crossed, not on each pixel of a drag. Going from 600 to 580
// changes nothing, 600 to 500 turns the margin column into a row, and 400 to 340 stacks the tiles.
void KpiHeader::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const bool column = width() >= 560;
    const bool row = width() >= 360;
    if (column != m_marginColumn || row != m_tilesRow) rebuild();
}

void KpiHeader::rebuild() {
    clearSummaryLayout(layout());
    auto* root = static_cast<QVBoxLayout*>(layout());
    root->setSpacing(14);
    m_marginColumn = width() >= 560;
    // The first pass runs in the constructor, before a layout has given the header its width, so
    // the tiles start side by side whatever width() says. If the header then gets 320 pixels,
    // resizeEvent() finds the flag out of step and rebuilds with the tiles stacked.
    m_tilesRow = !m_built || width() >= 360;
    m_built = true;
    const AppTheme& theme = widgetTheme(this);
    const SalesKpis& cur = m_summary.current;
    const SalesKpis& prev = m_summary.previous;
    QWidget* sales = summaryHeadline(QStringLiteral("VENTAS DEL PERÍODO"), formatCLP(cur.totalCents),
                                     reportChangePct(double(cur.totalCents), double(prev.totalCents)),
                                     kpiSalesCaption(prev, m_period.compareLabel()), false, theme);
    const auto marginChange = marginChangePct(cur, prev);
    // With a margin base of zero or less the margin is left out altogether, in both the wide and
    // the narrow form.
    if (cur.marginBaseCents < 1) {
        root->addWidget(sales);
    } else if (m_marginColumn) {
        auto* row = new QHBoxLayout;
        row->setSpacing(16);
        row->addWidget(sales, 1);
        auto* line = new QFrame;
        line->setFixedWidth(1);
        line->setProperty("pvRole", QStringLiteral("divider"));
        row->addWidget(line);
        QWidget* margin = summaryHeadline(QStringLiteral("MARGEN ESTIMADO"), formatCLP(cur.marginCents), marginChange,
                                          kpiMarginCaption(cur), true, theme);
        margin->setObjectName(QStringLiteral("marginColumn"));
        // With no stretch factor and this cap, the margin leaves the rest to the sales figure: of
        // 700 pixels, 33 go to the line and its gaps and at most 300 to the margin, so sales gets
        // at least 367.
        margin->setMaximumWidth(300);
        row->addWidget(margin);
        root->addLayout(row);
    } else {
        root->addWidget(sales);
        root->addWidget(reportDivider());
        auto* marginRow = new QWidget;
        marginRow->setObjectName(QStringLiteral("marginRow"));
        auto* row = new QHBoxLayout(marginRow);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        auto* label = new QLabel(QStringLiteral("MARGEN"));
        label->setProperty("pvRole", QStringLiteral("sectionLabel"));
        row->addWidget(label);
        auto* value = reportLabel(formatCLP(cur.marginCents), 15, 700);
        setLabelColor(value, theme.scheme.primary);
        row->addWidget(value);
        row->addWidget(new DeltaBadge(marginChange, true));
        const QString note = kpiMarginRowNote(cur);
        // One of the two branches has to fill the rest of the row: the note with stretch 1, which
        // gives it room to wrap, or an empty stretch that keeps the label, amount and badge
        // together on the left.
        if (!note.isEmpty()) {
            auto* n = reportLabel(note, 12, 400, QStringLiteral("muted"));
            n->setWordWrap(true);
            row->addWidget(n, 1);
        } else {
            row->addStretch(1);
        }
        root->addWidget(marginRow);
    }
    root->addWidget(reportDivider());
    // The order in the array is the order on screen. The noun follows the count: 1 gives "venta",
    // while 0 and 2 give "ventas".
    QWidget* tiles[] = {
        summaryTile(QString::number(cur.saleCount), cur.saleCount == 1 ? QStringLiteral("venta") : QStringLiteral("ventas"),
                    reportChangePct(cur.saleCount, prev.saleCount)),
        summaryTile(formatCLP(cur.avgTicketCents), QStringLiteral("ticket promedio"),
                    reportChangePct(double(cur.avgTicketCents), double(prev.avgTicketCents))),
        summaryTile(kpiUnitsText(cur.units), QStringLiteral("unidades"), unitsChangePct(cur.units, prev.units)),
    };
    // The cast gives both branches the common type QBoxLayout*. In a row the tiles share the width
    // equally, so 600 pixels less two gaps of 12 leave 192 for each if their contents fit; in a
    // column they keep their own height.
    QBoxLayout* tileBox = m_tilesRow ? static_cast<QBoxLayout*>(new QHBoxLayout) : new QVBoxLayout;
    tileBox->setSpacing(12);
    for (QWidget* t : tiles) tileBox->addWidget(t, m_tilesRow ? 1 : 0);
    // The tiles have no parent until this call, which hands them to the header along with their
    // layout.
    root->addLayout(tileBox);
}

// ---- alerts ---------------------------------------------------------------

SalesAlertsBand::SalesAlertsBand(const QList<SalesAlertEntity>& alerts, std::function<void(const QString&)> go,
                                 QWidget* parent)
    : QFrame(parent) {
    setObjectName(QStringLiteral("salesAlertsBand"));
    setProperty("pvRole", QStringLiteral("card"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 6, 8, 6);
    column->setSpacing(0);
    const AppTheme& theme = widgetTheme(this);
    for (int i = 0; i < alerts.size(); ++i) {
        // Lines go between rows only, so three alerts get two lines and a single alert gets none.
        if (i > 0) column->addWidget(reportDivider());
        const SalesAlertTexts t = salesAlertTexts(alerts[i]);
        auto* row = new ReportClickRow;
        row->setObjectName(QStringLiteral("salesAlertRow"));
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(8, 10, 8, 10);
        h->setSpacing(12);
        const QColor accent = t.urgent ? theme.scheme.error : theme.scheme.onSurfaceVariant;
        h->addWidget(reportIcon(t.icon, accent, 22), 0, Qt::AlignVCenter);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* title = reportLabel(t.title, 14, 600);
        title->setWordWrap(true);
        if (t.urgent) setLabelColor(title, theme.scheme.error);
        texts->addWidget(title);
        auto* detail = reportLabel(t.detail, 12, 400, QStringLiteral("muted"));
        detail->setWordWrap(true);
        texts->addWidget(detail);
        h->addLayout(texts, 1);
        h->addWidget(reportIcon(QStringLiteral("chevron_right"), theme.scheme.onSurfaceVariant, 20));
        const QString route = t.route;
        // The lambda outlives the constructor and the loop pass, so it holds its own copies of go
        // and route. An empty go would throw when called; with the test, a click on the row simply
        // does nothing.
        QObject::connect(row, &ReportClickRow::clicked, this, [go, route] {
            if (go) go(route);
        });
        column->addWidget(row);
    }
}

// ---- shop table -------------------------------------------------------------

StoreTable::StoreTable(const QList<StoreBreakdownEntity>& stores, qint64 periodTotalCents, QWidget* parent)
    : QWidget(parent), m_stores(stores), m_periodTotal(periodTotalCents) {
    setObjectName(QStringLiteral("storeTable"));
    new QVBoxLayout(this);
    layout()->setContentsMargins(0, 0, 0, 0);
    rebuild();
}

void StoreTable::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Compares the column the table has with the one its width allows, so 519 to 520 rebuilds it
    // and 520 to 900 does not.
    if ((width() >= 520) != m_countColumn) rebuild();
}

void StoreTable::rebuild() {
    clearSummaryLayout(layout());
    // As the width is not settled during construction, the first pass assumes room for the count
    // column; a later resize below 520 removes it.
    m_countColumn = m_built ? width() >= 520 : true;
    m_built = true;
    auto* root = static_cast<QVBoxLayout*>(layout());
    root->setSpacing(0);
    for (int i = 0; i < m_stores.size(); ++i) {
        const auto& s = m_stores[i];
        if (i > 0) root->addWidget(reportDivider());
        auto* row = new QHBoxLayout;
        row->setContentsMargins(0, 10, 0, 10);
        row->setSpacing(16);
        auto* names = new QVBoxLayout;
        names->setSpacing(2);
        auto* name = reportLabel(s.storeName, 14, 600);
        // Ignoring the name's own width lets the row shrink below it. A long shop name is then cut
        // off instead of widening the table and pushing the total out of view.
        name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        names->addWidget(name);
        const QString share = storeShareText(s.totalCents, m_periodTotal);
        QString under = share;
        // Without the count column, the number of sales moves into the line under the name, so a
        // narrow table still shows it.
        if (!m_countColumn) {
            under = countNoun(s.saleCount, QStringLiteral("venta"), QStringLiteral("ventas")) + QStringLiteral("  ·  ") + share;
        }
        names->addWidget(reportLabel(under, 12, 400, QStringLiteral("muted")));
        row->addLayout(names, 1);
        if (m_countColumn) {
            auto* count = reportLabel(QString::number(s.saleCount), 13);
            count->setObjectName(QStringLiteral("storeCount"));
            count->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            count->setMinimumWidth(48);
            row->addWidget(count);
        }
        auto* badge = new DeltaBadge(s.deltaPctValue(), true);
        row->addWidget(badge, 0, Qt::AlignVCenter);
        auto* total = reportLabel(formatCLP(s.totalCents), 14, 700);
        total->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // Each shop has a row layout of its own, and nothing lines the columns up between rows.
        // The minimum gives shorter amounts the same width, so the badges before them end at the
        // same x.
        total->setMinimumWidth(96);
        row->addWidget(total);
        root->addLayout(row);
    }
}

// ---- tab --------------------------------------------------------------------

SummaryArrangement summaryArrangementFor(int width) {
    // The tests run from the widest down, and their order matters: 1200 gives wide, 1199 and 760
    // give middle, 759 gives narrow.
    if (width >= 1200) return SummaryArrangement::wide;
    if (width >= 760) return SummaryArrangement::middle;
    return SummaryArrangement::narrow;
}

SalesSummaryTab::SalesSummaryTab(Container& container, QWidget* parent) : QWidget(parent), m_container(container) {
    setObjectName(QStringLiteral("salesSummaryTab"));
    // The fetch function receives the scope as an argument instead of reading it from the tab, so
    // period and shop come from the same value.
    m_entry = std::make_unique<ReportEntry<SalesSummaryEntity>>(
        container,
        [](ReportGrpcDatasource& ds, SalesScope scope) { return ds.getSummary(scope.period, scope.storeId); },
        QString::fromUtf8(kReportGenericMessage));
    const ReportStack views = buildReportStack(this, [this] { refresh(); });
    m_stack = views.stack;
    m_spinner = views.spinner;
    m_failureBox = views.messageBox;
    m_scroll = views.scroll;
    m_refresh = views.refresh;
    // Set before the first render so that buildBody() has an arrangement to follow; resizeEvent()
    // corrects it once the tab has its real width.
    m_arrangement = summaryArrangementFor(width());
    // Connected before the two calls below, so that changes they cause already reach render().
    connect(m_entry.get(), &StateHolderBase::changed, this, [this] { render(); });
    m_entry->followScope();
    m_entry->refetch(false);
}

// Also the callback given to buildReportStack(). It passes true, where the first load and the
// retry after a failure pass false.
void SalesSummaryTab::refresh() {
    m_entry->refetch(true);
}

void SalesSummaryTab::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const auto next = summaryArrangementFor(width());
    if (next != m_arrangement) {
        // Stored even when there is no value yet, so the first body is built for the current
        // width. If a refresh is running, render() returns early and the new arrangement shows at
        // the next full render.
        m_arrangement = next;
        if (m_entry->state().value.hasValue()) render();
    }
}

void SalesSummaryTab::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The cards take their colours when made: a change of theme makes them again.
    if (event->type() == QEvent::PaletteChange && isDarkPalette(palette()) != m_dark) {
        m_dark = isDarkPalette(palette());
        if (m_entry->state().value.hasValue()) {
            // Clearing the flag gets render() past its early return; otherwise a theme change
            // during a refresh would leave the old colours on screen. Palette changes that stay
            // within light or dark do not come this far.
            m_hasBody = false;
            render();
        }
    }
}

void SalesSummaryTab::render() {
    const auto& load = m_entry->state();
    // Loading and failure are dealt with first because buildBody() further down needs a loaded
    // value.
    if (load.value.isLoading()) {
        m_stack->setCurrentWidget(m_spinner);
        return;
    }
    if (load.value.hasError()) {
        // The box is reused for each failure, so the previous message goes first; otherwise a
        // second failure would appear below it.
        clearSummaryLayout(m_failureBox->layout());
        m_failureBox->layout()->addWidget(
            new ReportMessage(QStringLiteral("cloud_off"), load.value.errorMessage(), [this] { m_entry->refetch(false); }));
        m_stack->setCurrentWidget(m_failureBox);
        return;
    }
    if (load.fetching && m_hasBody) return;  // a refresh keeps what is shown
    // Read before the body is taken out, because the scroll bar's range depends on its content.
    // The position is put back once the new body is in place.
    const int scrollY = m_scroll->verticalScrollBar() ? m_scroll->verticalScrollBar()->value() : 0;
    // setWidget() would delete the old body at once. Taking it out first makes the tab its owner
    // and lets it live until the event loop runs again, in case the call came from one of its own
    // widgets.
    QWidget* old = m_scroll->takeWidget();
    if (old) old->deleteLater();
    m_scroll->setWidget(reportMaxWidth(buildBody(load.value.value()), 1280));
    m_hasBody = true;
    m_stack->setCurrentWidget(m_refresh);
    // A scroll bar limits the value to its range, so a position beyond the end of a shorter body
    // becomes its maximum.
    if (m_scroll->verticalScrollBar()) m_scroll->verticalScrollBar()->setValue(scrollY);
}

// Makes a complete new widget tree for one summary. The cards are created without a parent and are
// adopted when placed in the column, so each case of the switch has to place all of them; a card
// left out would be neither shown nor deleted with the body.
QWidget* SalesSummaryTab::buildBody(const SalesSummaryEntity& s) {
    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("salesSummaryBody"));
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(16, 16, 16, 24);
    column->setSpacing(16);
    const SalesPeriod period = m_container.read(salesScopeProvider).state().period;
    // The callbacks capture this pointer by value and not the tab itself; the container must
    // outlive the body that holds them.
    Container* c = &m_container;
    auto go = [c](const QString& route) { c->read(routerProvider).push(route); };

    auto* kpiCard = new ReportCard;
    kpiCard->content()->addWidget(new KpiHeader(s, period));
    // Null when there are no alerts, so each arrangement tests it before placing the band.
    QWidget* alerts = s.alerts.isEmpty() ? nullptr : new SalesAlertsBand(s.alerts, go);
    auto* seriesCard = new ReportCard;
    auto* series = new SalesSeriesChart;
    series->setData(s.series, s.previousSeries);
    seriesCard->content()->addWidget(series);
    auto* hoursCard = new ReportCard(QStringLiteral("HORA PUNTA"));
    hoursCard->content()->addWidget(new HourProfileChart(s.hours));
    auto* payCard = new ReportCard(QStringLiteral("CÓMO TE PAGAN"));
    payCard->content()->addWidget(new PaymentMixCard(s.payments, s.cashExpectedCents()));
    auto* topCard = new ReportCard(QStringLiteral("LO QUE MÁS VENDE"));
    QPushButton* all = topCard->addTitleButton(QStringLiteral("Ver todo"));
    all->setObjectName(QStringLiteral("seeAllProducts"));
    // Passes the click on as a signal of the tab, which leaves the switch to the ranking to
    // whoever is connected.
    connect(all, &QPushButton::clicked, this, &SalesSummaryTab::showRankingRequested);
    // A click on a product opens its catalogue route: a productId of "42" gives "/catalog/42".
    topCard->content()->addWidget(new TopProductsCard(s.topProducts, s.current.totalCents, [c](const TopProductEntity& p) {
        c->read(routerProvider).push(QStringLiteral("/catalog/") + p.productId);
    }));
    QWidget* stores = nullptr;
    // The breakdown needs at least two shops; with none or one the card is not made and the
    // pointer stays null.
    if (s.stores.size() >= 2) {
        auto* card = new ReportCard(QStringLiteral("POR SUCURSAL"));
        card->setObjectName(QStringLiteral("storesCard"));
        card->content()->addWidget(new StoreTable(s.stores, s.current.totalCents));
        stores = card;
    }

    // Top alignment lets each card keep its own height instead of stretching to match its
    // neighbour. The weights divide the width: a body of 1200 less margins of 32 and a gap of 16
    // leaves 1152, which 7 to 5 splits into 672 and 480 when the contents fit.
    auto pair = [](QWidget* a, int wa, QWidget* b, int wb) {
        auto* row = new QHBoxLayout;
        row->setSpacing(16);
        row->addWidget(a, wa, Qt::AlignTop);
        row->addWidget(b, wb, Qt::AlignTop);
        return row;
    };
    switch (m_arrangement) {
    case SummaryArrangement::wide:
        // Without alerts the headline card takes the full width instead of leaving five twelfths
        // of the row empty.
        if (alerts) {
            column->addLayout(pair(kpiCard, 7, alerts, 5));
        } else {
            column->addWidget(kpiCard);
        }
        column->addLayout(pair(seriesCard, 8, payCard, 4));
        column->addLayout(pair(hoursCard, 5, topCard, 7));
        break;
    case SummaryArrangement::middle:
        column->addWidget(kpiCard);
        if (alerts) column->addWidget(alerts);
        column->addWidget(seriesCard);
        column->addLayout(pair(hoursCard, 1, payCard, 1));
        column->addWidget(topCard);
        break;
    case SummaryArrangement::narrow:
        column->addWidget(kpiCard);
        if (alerts) column->addWidget(alerts);
        column->addWidget(seriesCard);
        column->addWidget(payCard);
        column->addWidget(hoursCard);
        column->addWidget(topCard);
        break;
    }
    if (stores) column->addWidget(stores);
    // Takes up the spare height, so that a short report stays at the top with its cards at their
    // natural height.
    column->addStretch(1);
    return body;
}

}  // namespace palvenor
