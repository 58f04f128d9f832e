/*
 * Lets the user pick one day in a dialog and hands it to a waiting coroutine. The constructor
 * builds the calendar and starts it on a day inside the limits. The choice lives in the calendar's
 * own selection, which chooseDay() sets and selectedDay() reads. pickDate() waits for the dialog
 * to close and reads that selection only if it was accepted.
 */
#include "core/widgets/date_picker_dialog.h"

#include "core/widgets/shared/bottom_sheet.h"

#include <QCalendarWidget>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace palvenor {

DatePickerDialog::DatePickerDialog(QWidget* parent, const DatePickOptions& options)
    : CappedDialog(parent, 400), m_first(options.first), m_last(options.last) {
    auto* title = new QLabel(options.title);
    title->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: 600;"));
    title->setWordWrap(true);
    content()->addWidget(title);
    if (!options.helpText.isEmpty()) {
        auto* help = new QLabel(options.helpText);
        help->setProperty("pvRole", QStringLiteral("muted"));
        help->setWordWrap(true);
        content()->addWidget(help);
    }
    m_calendar = new QCalendarWidget;
    m_calendar->setLocale(QLocale(QLocale::Spanish, QLocale::Chile));
    m_calendar->setFirstDayOfWeek(Qt::Monday);
    m_calendar->setGridVisible(false);
    m_calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    if (m_first.isValid() && m_last.isValid()) m_calendar->setDateRange(m_first, m_last);
    QDate start = options.initial.isValid() ? options.initial : QDate::currentDate();
    // With limits of 10 and 20 March, an initial 5 March becomes the 10th and 25 March the 20th.
    // Today, used when no valid initial day is given, is pulled in the same way.
    if (m_first.isValid() && start < m_first) start = m_first;
    if (m_last.isValid() && start > m_last) start = m_last;
    m_calendar->setSelectedDate(start);
    content()->addWidget(m_calendar);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* cancel = new QPushButton(options.cancelLabel);
    cancel->setProperty("variant", QStringLiteral("text"));
    m_confirm = new QPushButton(options.confirmLabel);
    buttons->addWidget(cancel);
    buttons->addWidget(m_confirm);
    content()->addLayout(buttons);
    // Push buttons in a QDialog are auto-default unless told otherwise, and Enter could then press
    // one of them instead of taking the focused day.
    cancel->setAutoDefault(false);
    m_confirm->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_confirm, &QPushButton::clicked, this, &QDialog::accept);
    // Enter on a day (or a double click) takes it at once.
    connect(m_calendar, &QCalendarWidget::activated, this, [this](const QDate& day) {
        chooseDay(day);
        if (selectedDay() == day) accept();
    });
    m_calendar->setFocus();
}

// Both limits are themselves allowed, and an invalid limit leaves its side open.
void DatePickerDialog::chooseDay(const QDate& day) {
    if (!day.isValid()) return;
    if (m_first.isValid() && day < m_first) return;
    if (m_last.isValid() && day > m_last) return;
    m_calendar->setSelectedDate(day);
}

QDate DatePickerDialog::selectedDay() const { return m_calendar->selectedDate(); }

QCoro::Task<std::optional<QDate>> pickDate(QWidget* parent, DatePickOptions options) {
    QPointer<DatePickerDialog> dialog = new DatePickerDialog(parent, options);
    auto shown = showUntilClosed(QPointer<QDialog>(dialog.data()));
    co_await shown;
    // The dialog can be destroyed during the wait, for example along with its parent; the QPointer
    // is then null and the answer is none.
    if (!dialog) co_return std::nullopt;
    std::optional<QDate> out;
    if (dialog->result() == QDialog::Accepted) out = dialog->selectedDay();
    // Deletion is left to the event loop, so the dialog outlives any of its own handlers still on
    // the stack.
    dialog->deleteLater();
    co_return out;
}

}  // namespace palvenor
