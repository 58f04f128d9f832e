#pragma once

#include "features/commitments/presentation/commitment_providers.h"

#include <QDate>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>

class QHBoxLayout;
class QLabel;
class QProgressBar;
class QPropertyAnimation;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace palvenor {

class RefreshArea;

// The six weeks of a month as circles with dots; a click, or the arrow keys and Enter, pick a day.
class MonthGrid : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWeekdayRow = 20;
    explicit MonthGrid(QWidget* parent = nullptr);

    void setData(const QDate& month, const QDate& selected, const QDate& today, bool loading,
                 QMap<QDate, QList<CalendarEntryEntity>> byDay);
    double cellHeight() const;
    // The centre of a day's cell, for tests and keyboard focus; invalid when not in the grid.
    QPoint cellCentre(const QDate& day) const;
    QDate dayAt(const QPoint& point) const;
    const QList<QDate>& days() const { return m_days; }
    DayDotSpec dotsOf(const QDate& day) const;

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

Q_SIGNALS:
    void daySelected(const QDate& day);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QDate m_month;
    QDate m_selected;
    QDate m_today;
    bool m_loading = false;
    QList<QDate> m_days;
    QMap<QDate, QList<CalendarEntryEntity>> m_byDay;
};

// The calendar's month view (a loaded state): month bar, progress line, summary and grid, then the
// selected day's header and entries. Above 900 px the month and the day list stand side by side;
// otherwise they scroll as one column with the day header pinned once the month has scrolled away.
class CalendarMonthView : public QWidget {
    Q_OBJECT
public:
    using Refresh = std::function<QCoro::Task<void>()>;

    CalendarMonthView(Refresh onRefresh, QWidget* parent = nullptr);

    void setData(const CalendarLoaded& state, const QDate& selectedDay, const QDate& today);

    bool isSideBySide() const { return m_sideBySide; }
    const CalendarLayoutSpec& layoutSpec() const { return m_sizes; }
    MonthGrid* grid() const { return m_grid; }
    QLabel* monthTitle() const { return m_monthTitle; }
    QLabel* summary() const { return m_summary; }
    QLabel* dayHeader() const { return m_dayHeader; }
    QLabel* pinnedHeader() const { return m_pinned; }
    QToolButton* previousButton() const { return m_prev; }
    QToolButton* nextButton() const { return m_next; }
    QToolButton* todayButton() const { return m_todayButton; }
    QProgressBar* progress() const { return m_progress; }
    QScrollArea* mainScroll() const { return m_mainScroll; }
    QWidget* monthColumn() const { return m_monthColumn; }
    // The stacked layout's centred column (month, day header and list); null side by side.
    QWidget* stackedColumn() const { return m_stackedColumn; }
    QWidget* dayList() const { return m_dayListHost; }
    RefreshArea* refreshArea() const { return m_refresh; }

Q_SIGNALS:
    void daySelected(const QDate& day);
    void monthChanged(const QDate& month);
    void entryOpened(const CalendarEntryEntity& entry);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void rebuild();
    void fill();
    void fillDayList();
    void updatePinned();
    void onGridDay(const QDate& day);

    Refresh m_onRefresh;
    CalendarLoaded m_state;
    QDate m_selected;
    QDate m_today;
    bool m_hasData = false;
    bool m_sideBySide = false;
    bool m_built = false;
    CalendarLayoutSpec m_sizes;

    QWidget* m_root = nullptr;
    QWidget* m_monthColumn = nullptr;
    QWidget* m_stackedColumn = nullptr;
    QHBoxLayout* m_sideRow = nullptr;
    QToolButton* m_prev = nullptr;
    QToolButton* m_next = nullptr;
    QToolButton* m_todayButton = nullptr;
    QLabel* m_monthTitle = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_summary = nullptr;
    QLabel* m_summaryIcon = nullptr;
    MonthGrid* m_grid = nullptr;
    QLabel* m_dayHeader = nullptr;
    QLabel* m_pinned = nullptr;
    QWidget* m_dayListHost = nullptr;
    QVBoxLayout* m_dayList = nullptr;
    QScrollArea* m_mainScroll = nullptr;
    RefreshArea* m_refresh = nullptr;
    QPointer<QPropertyAnimation> m_scrollAnimation;
};

}  // namespace palvenor
