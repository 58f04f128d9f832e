#pragma once

#include "core/providers/container.h"
#include "features/reports/domain/report_entities.h"
#include "features/reports/domain/report_texts.h"
#include "features/reports/presentation/report_entry.h"

#include <QFrame>
#include <QLabel>
#include <QWidget>

#include <memory>

class QStackedLayout;
class QScrollArea;
class QVBoxLayout;

namespace palvenor {

class RefreshArea;

// Background and text colours of a cash family in the widget's theme.
QColor cashFamilyBackground(CashFamily family, const QWidget* context);
QColor cashFamilyText(CashFamily family, const QWidget* context);

// Whether the counted closes balanced, with the shortage and surplus columns and the notes.
class CashSessionsHeadline : public QFrame {
    Q_OBJECT
public:
    explicit CashSessionsHeadline(const reports::CashSessionTotals& totals, QWidget* parent = nullptr);
    CashFamily family() const { return m_family; }

private:
    CashFamily m_family;
};

// The pill at the right of a shift card.
class CashDifferenceChip : public QLabel {
    Q_OBJECT
public:
    CashDifferenceChip(const CashSessionReportEntity& session, const QDateTime& now, QWidget* parent = nullptr);
};

// The shift's detail: who opened and closed it, the times, the sales and the cash count.
class CashSessionDetail : public QWidget {
    Q_OBJECT
public:
    CashSessionDetail(const CashSessionReportEntity& session, const QDateTime& now, QWidget* parent = nullptr);

protected:
    void changeEvent(QEvent* event) override;

private:
    void build();
    CashSessionReportEntity m_session;
    QDateTime m_now;
    bool m_dark = false;
};

// Opens the detail as a dialog above 900 px of window width, else as a bottom sheet.
void showCashSessionDetail(QWidget* context, const CashSessionReportEntity& session, const QDateTime& now);

// The "Cajas" tab.
class CashSessionsTab : public QWidget {
    Q_OBJECT
public:
    explicit CashSessionsTab(Container& container, QWidget* parent = nullptr);
    void refresh();
    ReportEntry<CashSessionsResult>& entry() { return *m_entry; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void render();
    QWidget* buildList(const CashSessionsResult& result);
    bool m_dark = false;

    Container& m_container;
    std::unique_ptr<ReportEntry<CashSessionsResult>> m_entry;
    QWidget* m_progress;
    QStackedLayout* m_stack;
    QWidget* m_spinner;
    QWidget* m_messageBox;
    RefreshArea* m_refresh;
    QScrollArea* m_scroll;
    bool m_hasList = false;
};

}  // namespace palvenor
