#pragma once

#include "core/widgets/shared/confirm_dialog.h"

#include <QDate>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class QCalendarWidget;
class QLabel;
class QPushButton;

namespace palvenor {

// What a one-day picker offers: the days from `first` to `last` with `initial` selected (pulled
// inside the limits), a title, an optional help line under it and the confirming button's text.
struct DatePickOptions {
    QDate initial;
    QDate first;
    QDate last;
    QString title = QStringLiteral("Elegir fecha");
    QString helpText;
    QString confirmLabel = QStringLiteral("Listo");
    QString cancelLabel = QStringLiteral("Cancelar");
};

// Picks one day on a month calendar: a click or Enter selects a day, the confirming button takes
// the selected day; "Cancelar", Escape or a click outside answer none.
class DatePickerDialog : public CappedDialog {
    Q_OBJECT
public:
    DatePickerDialog(QWidget* parent, const DatePickOptions& options);

    QCalendarWidget* calendar() const { return m_calendar; }
    QPushButton* confirmButton() const { return m_confirm; }
    // Selects a day as a click would; days outside the limits are ignored.
    void chooseDay(const QDate& day);
    QDate selectedDay() const;

private:
    QDate m_first;
    QDate m_last;
    QCalendarWidget* m_calendar;
    QPushButton* m_confirm;
};

// Opens the picker over the parent's window; the chosen day, or none when dismissed. Tests find
// the open dialog with findVisible<DatePickerDialog>() and answer it without a modal loop.
QCoro::Task<std::optional<QDate>> pickDate(QWidget* parent, DatePickOptions options);

}  // namespace palvenor
