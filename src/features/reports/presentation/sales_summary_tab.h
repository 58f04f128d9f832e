#pragma once

#include "core/providers/container.h"
#include "features/reports/domain/report_entities.h"
#include "features/reports/domain/sales_period.h"
#include "features/reports/presentation/report_entry.h"

#include <QFrame>
#include <QWidget>

#include <functional>

#include <memory>

class QStackedLayout;
class QScrollArea;

namespace palvenor {

class RefreshArea;

// The period's sales against the comparison period, the margin block and the three tiles.
class KpiHeader : public QWidget {
    Q_OBJECT
public:
    KpiHeader(const SalesSummaryEntity& summary, const SalesPeriod& period, QWidget* parent = nullptr);
    // Whether the margin sits in a column at the right (wide) or as a row below (narrow).
    bool marginAsColumn() const { return m_marginColumn; }
    bool tilesInRow() const { return m_tilesRow; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();
    SalesSummaryEntity m_summary;
    SalesPeriod m_period;
    bool m_marginColumn = false;
    bool m_tilesRow = true;
    bool m_built = false;
};

// One row per alert: icon, title, detail and chevron; a tap pushes the alert's route.
class SalesAlertsBand : public QFrame {
    Q_OBJECT
public:
    SalesAlertsBand(const QList<SalesAlertEntity>& alerts, std::function<void(const QString&)> go,
                    QWidget* parent = nullptr);
};

// Sales per shop with share, count, change and total.
class StoreTable : public QWidget {
    Q_OBJECT
public:
    StoreTable(const QList<StoreBreakdownEntity>& stores, qint64 periodTotalCents, QWidget* parent = nullptr);
    bool showsCountColumn() const { return m_countColumn; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();
    QList<StoreBreakdownEntity> m_stores;
    qint64 m_periodTotal;
    bool m_countColumn = false;
    bool m_built = false;
};

// How the summary's cards are arranged for a width.
enum class SummaryArrangement { wide, middle, narrow };
SummaryArrangement summaryArrangementFor(int width);

// The "Resumen" tab: loading, failure with "Reintentar", or the summary body under refresh.
class SalesSummaryTab : public QWidget {
    Q_OBJECT
public:
    explicit SalesSummaryTab(Container& container, QWidget* parent = nullptr);

    void refresh();
    ReportEntry<SalesSummaryEntity>& entry() { return *m_entry; }
    SummaryArrangement arrangement() const { return m_arrangement; }

Q_SIGNALS:
    void showRankingRequested();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void render();
    QWidget* buildBody(const SalesSummaryEntity& summary);
    bool m_dark = false;

    Container& m_container;
    std::unique_ptr<ReportEntry<SalesSummaryEntity>> m_entry;
    QStackedLayout* m_stack;
    QWidget* m_spinner;
    QWidget* m_failureBox;
    RefreshArea* m_refresh;
    QScrollArea* m_scroll;
    SummaryArrangement m_arrangement = SummaryArrangement::wide;
    bool m_hasBody = false;
};

}  // namespace palvenor
