/*
 * Builds a range of days from successive choices on one calendar. m_first and m_last hold the
 * state: both invalid means nothing chosen, only m_first valid means a started range, both valid a
 * complete one. Clicks and Enter go to chooseDay(), which moves this state and calls refresh() to
 * bring the marks, the summary and the apply button in line. pickDateRange() waits for the dialog
 * to close and returns range() if it was accepted.
 */
#include "core/widgets/date_range_picker.h"

#include "core/widgets/shared/bottom_sheet.h"

#include <QCalendarWidget>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTextCharFormat>
#include <QVBoxLayout>

namespace palvenor {

DateRangePicker::DateRangePicker(QWidget* parent, std::optional<DateRange> current, QDate earliest, QDate latest,
                                 const QString& title)
    : CappedDialog(parent, 420), m_earliest(earliest), m_latest(latest) {
    // A given range counts as complete, so the first day chosen starts a new range instead of
    // moving an end of this one.
    if (current) {
        m_first = current->first;
        m_last = current->last;
    }
    m_title = new QLabel(title);
    m_title->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: 600;"));
    content()->addWidget(m_title);
    m_calendar = new QCalendarWidget;
    m_calendar->setLocale(QLocale(QLocale::Spanish, QLocale::Chile));
    m_calendar->setFirstDayOfWeek(Qt::Monday);
    m_calendar->setGridVisible(false);
    m_calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    m_calendar->setDateRange(earliest, latest);
    // Opens the calendar on the month where the range ends, or on the latest allowed day when
    // there is no range.
    m_calendar->setSelectedDate(m_last.isValid() ? m_last : latest);
    content()->addWidget(m_calendar);
    m_summary = new QLabel;
    m_summary->setProperty("pvRole", QStringLiteral("muted"));
    content()->addWidget(m_summary);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* cancel = new QPushButton(QStringLiteral("Cancelar"));
    cancel->setProperty("variant", QStringLiteral("text"));
    m_apply = new QPushButton(QStringLiteral("Aplicar"));
    buttons->addWidget(cancel);
    buttons->addWidget(m_apply);
    content()->addLayout(buttons);
    cancel->setAutoDefault(false);
    m_apply->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_apply, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_calendar, &QCalendarWidget::clicked, this, &DateRangePicker::chooseDay);
    connect(m_calendar, &QCalendarWidget::activated, this, &DateRangePicker::chooseDay);
    // Must come after the calendar, the summary and the apply button are created, since it writes
    // to all three.
    refresh();
    m_calendar->setFocus();
}

void DateRangePicker::chooseDay(const QDate& day) {
    if (!day.isValid() || day < m_earliest || day > m_latest) return;
    // Choosing the 10th, the 5th and then the 20th gives 10 to open, 5 to 10, and 20 to open. The
    // swap below keeps m_first <= m_last, which DateRange and the loop in refresh() rely on.
    if (!m_first.isValid() || m_last.isValid()) {
        m_first = day;
        m_last = QDate();
    } else if (day < m_first) {
        m_last = m_first;
        m_first = day;
    } else {
        // Choosing the same day twice also lands here and completes a range of one day.
        m_last = day;
    }
    refresh();
}

std::optional<DateRange> DateRangePicker::range() const {
    if (!m_first.isValid()) return std::nullopt;
    return DateRange{m_first, m_last.isValid() ? m_last : m_first};
}

void DateRangePicker::refresh() {
    // A null date clears the format of every day. Without this, days of the previous range would
    // stay marked after a new one starts.
    m_calendar->setDateTextFormat(QDate(), QTextCharFormat());
    if (const auto r = range()) {
        QTextCharFormat marked;
        marked.setBackground(palette().color(QPalette::Highlight).lighter(160));
        marked.setFontWeight(QFont::DemiBold);
        // Includes the last day; a range that is only started has equal ends and marks one day.
        for (QDate d = r->first; d <= r->last; d = d.addDays(1)) m_calendar->setDateTextFormat(d, marked);
        m_summary->setText(QStringLiteral("Desde %1 hasta %2")
                               .arg(r->first.toString(QStringLiteral("dd/MM/yyyy")), r->last.toString(QStringLiteral("dd/MM/yyyy"))));
    } else {
        m_summary->setText(QStringLiteral("Elige el primer día"));
    }
    m_apply->setEnabled(range().has_value());
}

QCoro::Task<std::optional<DateRange>> pickDateRange(QWidget* parent, std::optional<DateRange> current, QDate earliest,
                                                    QDate latest, QString title) {
    QPointer<DateRangePicker> dialog = new DateRangePicker(parent, current, earliest, latest, title);
    auto shown = showUntilClosed(QPointer<QDialog>(dialog.data()));
    co_await shown;
    // Null when the dialog was destroyed during the wait, which counts as dismissed.
    if (!dialog) co_return std::nullopt;
    std::optional<DateRange> out;
    if (dialog->result() == QDialog::Accepted) out = dialog->range();
    dialog->deleteLater();
    co_return out;
}

}  // namespace palvenor
