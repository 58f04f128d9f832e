/*
 * Declares a page widget that keeps its month, loading and error views as members next to a
 * stacked layout. Container and notifier are held by reference, so both have to outlive the page.
 */
#pragma once

#include "core/providers/container.h"
#include "features/commitments/presentation/commitment_providers.h"

#include <QDate>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <optional>

class QPushButton;
class QStackedLayout;

namespace palvenor {

class CalendarMonthView;
class CommitmentErrorView;
class SnackBar;

// "/commitments": the month calendar of commitments, invoice due dates and certificate expiry.
class CommitmentsCalendarPage : public QWidget {
    Q_OBJECT
public:
    explicit CommitmentsCalendarPage(Container& container, QWidget* parent = nullptr);

    // The page in its module frame, with "Nuevo compromiso" in the bar (desktop) or floating.
    static QWidget* inScaffold(Container& container);

    CalendarMonthView* monthView() const { return m_monthView; }
    CommitmentErrorView* errorView() const { return m_errorView; }
    SnackBar* snackBar() const { return m_snack; }
    QDate shownSelectedDay() const;
    void openNewCommitment();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void render();
    void openEntry(const CalendarEntryEntity& entry);
    // These coroutines are static and take a guarded pointer instead of using `this`: the page can
    // be destroyed while one of them waits, and the QPointer then reads null instead of dangling.
    static QCoro::Task<void> start(QPointer<CommitmentsCalendarPage> page);
    static QCoro::Task<void> runNew(QPointer<CommitmentsCalendarPage> page);
    static QCoro::Task<void> runOpenCommitment(QPointer<CommitmentsCalendarPage> page, QString commitmentId);
    QDate today() const;

    Container& m_container;
    CalendarNotifier& m_notifier;
    QString m_orgId;
    bool m_started = false;
    std::optional<QDate> m_selected;
    QStackedLayout* m_stack;
    QWidget* m_loadingView;
    CalendarMonthView* m_monthView;
    // Starts null, unlike the other views, so callers of errorView() have to allow for there being
    // none.
    CommitmentErrorView* m_errorView = nullptr;
    SnackBar* m_snack;
};

}  // namespace palvenor
