#pragma once

#include "core/widgets/shared/confirm_dialog.h"

#include <QDate>

#include <qcoro/qcorotask.h>

#include <optional>

class QCalendarWidget;
class QLabel;
class QPushButton;

namespace palvenor {

// A closed range of days, first <= last.
struct DateRange {
    QDate first;
    QDate last;
    bool operator==(const DateRange&) const = default;
};

// Picks a range of days between two limits on one month calendar: the first day chosen (click, or
// Enter on the focused day) starts the range, the second ends it (the two are put in order), a
// third starts again. "Aplicar" takes a started range (one day when no end was chosen);
// "Cancelar", Escape or a click outside answer none.
class DateRangePicker : public CappedDialog {
    Q_OBJECT
public:
    DateRangePicker(QWidget* parent, std::optional<DateRange> current, QDate earliest, QDate latest,
                    const QString& title = QStringLiteral("Elegir fechas"));

    QCalendarWidget* calendar() const { return m_calendar; }
    QPushButton* applyButton() const { return m_apply; }
    QLabel* title() const { return m_title; }
    // Chooses a day as a click would; days outside the limits are ignored.
    void chooseDay(const QDate& day);
    // The range as chosen so far (none before the first day).
    std::optional<DateRange> range() const;

private:
    void refresh();

    QDate m_earliest;
    QDate m_latest;
    QDate m_first;
    QDate m_last;
    QLabel* m_title;
    QCalendarWidget* m_calendar;
    QLabel* m_summary;
    QPushButton* m_apply;
};

// Opens the picker over the parent's window; the chosen range, or none when dismissed.
QCoro::Task<std::optional<DateRange>> pickDateRange(QWidget* parent, std::optional<DateRange> current, QDate earliest,
                                                    QDate latest, QString title = QStringLiteral("Elegir fechas"));

}  // namespace palvenor
