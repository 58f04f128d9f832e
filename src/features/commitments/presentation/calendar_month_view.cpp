/*
 * Shows a month of commitment entries as a grid, with the selected day's cards beside or below it
 * depending on the width. CalendarMonthView::setData stores the loaded state and rebuilds the
 * widget tree when the layout kind changes, or else refills the existing one; fill then hands the
 * entries, grouped by day, to MonthGrid and makes the cards again. Neither class changes the month
 * or the selected day by itself: clicks and arrow keys emit signals, and the new choice shows once
 * setData is called with it.
 */
#include "features/commitments/presentation/calendar_month_view.h"

#include "core/theme/material_icons.h"
#include "core/utils/date_labels.h"
#include "core/widgets/shared/list_primary_action.h"
#include "core/widgets/shared/refresh_area.h"
#include "core/widgets/shared/widget_theme.h"
#include "features/commitments/domain/calendar_math.h"
#include "features/commitments/presentation/commitment_widgets.h"

#include <QEasingCurve>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace palvenor {

namespace {

// Monday first, matching the column order of monthGridDays. Some names hold accented letters, so
// they are decoded with fromUtf8 when drawn.
const char* const kMonthWeekdays[] = {"lun", "mar", "mié", "jue", "vie", "sáb", "dom"};

// Makes a button of the month bar without its picture. The icon's name is kept in the "monthIcon"
// property, from which fill() draws it in the current theme's colour, so a palette change needs no
// new button. The tip doubles as the accessible name because the button has no text.
QToolButton* monthBarButton(const QString& icon, const QString& tip, QWidget* parent) {
    auto* b = new QToolButton(parent);
    b->setToolTip(tip);
    b->setAccessibleName(tip);
    b->setAutoRaise(true);
    b->setFixedSize(40, 40);
    b->setIconSize(QSize(24, 24));
    b->setProperty("monthIcon", icon);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

}  // namespace

// --- grid ---

MonthGrid::MonthGrid(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("monthGrid"));
    // Focus by click or Tab is what lets keyPressEvent receive the arrow keys and paintEvent draw
    // the focus ring.
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Replaces everything the grid shows in one go. m_days is recomputed together with m_month, so
// painting, clicks and arrow keys work on the same days; before the first call it is empty and
// dayAt() finds no day.
void MonthGrid::setData(const QDate& month, const QDate& selected, const QDate& today, bool loading,
                        QMap<QDate, QList<CalendarEntryEntity>> byDay) {
    m_month = month;
    m_selected = selected;
    m_today = today;
    m_loading = loading;
    m_days = monthGridDays(month);
    m_byDay = std::move(byDay);
    setFixedHeight(heightForWidth(width()));
    update();
}

double MonthGrid::cellHeight() const {
    return calendarCellHeight(width() / 7.0);
}

// Six rows of cells under the weekday row, rounded up so the last row is not cut. At a width of
// 400 a cell is 57.14 high and the rows take 342.86, so 343; at 688 the cell would be 98.3, is
// clamped to 92, and the rows take 552.
int MonthGrid::heightForWidth(int w) const {
    return kWeekdayRow + static_cast<int>(std::ceil(calendarCellHeight(w / 7.0) * 6));
}

QSize MonthGrid::sizeHint() const {
    return QSize(7 * 52, heightForWidth(7 * 52));
}

void MonthGrid::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int h = heightForWidth(width());
    // Setting the fixed height brings another resize event; the comparison ends that chain once
    // the height fits the width.
    if (height() != h) setFixedHeight(h);
}

QPoint MonthGrid::cellCentre(const QDate& day) const {
    // The index gives the place: 9 is row 1, column 2. A day outside the grid yields the point (0,
    // 0), so a caller has to check m_days first, as paintEvent does.
    const auto i = m_days.indexOf(day);
    if (i < 0) return {};
    const double cw = width() / 7.0;
    const double ch = cellHeight();
    return QPoint(static_cast<int>(cw * (i % 7) + cw / 2), static_cast<int>(kWeekdayRow + ch * (i / 7) + ch / 2));
}

// Reverses cellCentre(). At a width of 700 the cells are 100 wide and 92 high, so x 250 and 100 px
// below the weekday row fall in column 2, row 1, which is m_days[9]. The weekday row and points
// past the last column or row give an invalid date.
QDate MonthGrid::dayAt(const QPoint& p) const {
    if (p.y() < kWeekdayRow || m_days.size() != 42) return {};
    const int col = static_cast<int>(p.x() / (width() / 7.0));
    const int row = static_cast<int>((p.y() - kWeekdayRow) / cellHeight());
    if (col < 0 || col > 6 || row < 0 || row > 5) return {};
    return m_days.at(row * 7 + col);
}

DayDotSpec MonthGrid::dotsOf(const QDate& day) const {
    // No dots are drawn while a month loads, whatever m_byDay holds at that time.
    if (m_loading) return {};
    return dayDotSpec(m_byDay.value(day), m_today);
}

void MonthGrid::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppTheme& t = widgetTheme(this);
    const QColor muted = t.scheme.onSurfaceVariant;
    const double cw = width() / 7.0;
    const double ch = cellHeight();
    QFont label = AppTextStyles::sectionLabel().font();
    p.setFont(label);
    p.setPen(muted);
    for (int c = 0; c < 7; ++c) {
        p.drawText(QRectF(cw * c, 0, cw, kWeekdayRow), Qt::AlignCenter, QString::fromUtf8(kMonthWeekdays[c]));
    }
    for (int i = 0; i < m_days.size(); ++i) {
        const QDate day = m_days.at(i);
        const QRectF cell(cw * (i % 7), kWeekdayRow + ch * (i / 7), cw, ch);
        // The circle and the dots under it form a block about 34 px high, so it starts 17 above
        // the cell's centre; the dots end at 28 + 0.5 + 5 = 33.5. The lowest cell height, 44,
        // leaves 5 px above and below.
        const double top = cell.center().y() - 17;
        const QRectF circle(cell.center().x() - 13, top, 26, 26);
        const bool inMonth = day.month() == m_month.month() && day.year() == m_month.year();
        const bool selected = day == m_selected;
        const bool isToday = day == m_today;
        QFont number = appFont(13, selected || isToday ? 700 : 500);
        // Selected wins over today, and today over the month test, so a day that is both selected
        // and today is drawn as selected. What remains are days of the neighbouring months, which
        // are faded.
        if (selected) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor::fromRgba(brand::kSeed));
            p.drawEllipse(circle);
            p.setPen(t.scheme.onPrimary);
        } else if (isToday) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor::fromRgba(t.isDark ? brand::kPictureIconTileDark : brand::kPictureIconTileLight));
            p.drawEllipse(circle);
            p.setPen(t.scheme.onSurface);
        } else if (inMonth) {
            p.setPen(t.scheme.onSurface);
        } else {
            QColor c = muted;
            c.setAlphaF(0.45);
            p.setPen(c);
        }
        p.setFont(number);
        p.drawText(circle, Qt::AlignCenter, QString::number(day.day()));
        const DayDotSpec dots = dotsOf(day);
        if (dots.statuses.isEmpty()) continue;
        const QString extra = dots.extra > 0 ? QStringLiteral("+%1").arg(dots.extra) : QString();
        QFont small = appFont(9, 500);
        // Dots are 5 px wide with 3 px between them, so three take 21 px; the "+n" adds the width
        // of its text and one more gap.
        const double extraWidth = extra.isEmpty() ? 0 : 3 + QFontMetricsF(small).horizontalAdvance(extra);
        const double rowWidth = dots.statuses.size() * 5 + (dots.statuses.size() - 1) * 3 + extraWidth;
        // A row wider than the cell less 4 px starts 2 px inside the cell's left edge, rather than
        // over the day before.
        double x = cell.center().x() - std::min(rowWidth, cw - 4) / 2;
        const double y = top + 28;
        p.setPen(Qt::NoPen);
        for (EntryStatus s : dots.statuses) {
            p.setBrush(entryDotColor(s, t.isDark, muted));
            p.drawEllipse(QRectF(x, y + 0.5, 5, 5));
            // One dot and one gap: after the last dot, x is already where the "+n" begins.
            x += 8;
        }
        if (!extra.isEmpty()) {
            p.setPen(muted);
            p.setFont(small);
            p.drawText(QRectF(x, y - 3, extraWidth + 4, 12), Qt::AlignLeft | Qt::AlignVCenter, extra);
        }
    }
    // The selected day can lie outside the days shown, and then no ring is drawn. Otherwise the
    // ring is centred 4 px above the cell's centre, like the number's circle (17 - 13 = 4), and
    // its 32 px leave 3 px around the circle's 26.
    if (hasFocus() && m_days.contains(m_selected)) {
        const QPoint c = cellCentre(m_selected);
        QPen ring(t.scheme.primary, 2);
        p.setPen(ring);
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(c.x() - 16, c.y() - 4 - 16, 32, 32));
    }
}

// The day under the pointer at release counts, not the one pressed. m_selected stays as it is
// until setData brings the new day.
void MonthGrid::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const QDate day = dayAt(event->position().toPoint());
    if (day.isValid()) Q_EMIT daySelected(day);
}

void MonthGrid::keyPressEvent(QKeyEvent* event) {
    int step = 0;
    switch (event->key()) {
    case Qt::Key_Left: step = -1; break;
    case Qt::Key_Right: step = 1; break;
    case Qt::Key_Up: step = -7; break;
    case Qt::Key_Down: step = 7; break;
    // Other keys go to the base class, which ignores them so that the parent widgets can handle
    // them.
    default: QWidget::keyPressEvent(event); return;
    }
    // Left and right move by a day, up and down by a week. Days of the neighbouring months can be
    // reached while they are in the grid; a step beyond it does nothing and does not turn the
    // month.
    const QDate next = m_selected.addDays(step);
    if (m_days.contains(next)) Q_EMIT daySelected(next);
}

// --- month view ---

CalendarMonthView::CalendarMonthView(Refresh onRefresh, QWidget* parent)
    : QWidget(parent), m_onRefresh(std::move(onRefresh)) {
    setObjectName(QStringLiteral("calendarMonthView"));
}

// The widget tree is made again only on the first call or when the width calls for the other
// layout. Otherwise fill() updates the widgets in place, which keeps the scroll areas and their
// connections.
void CalendarMonthView::setData(const CalendarLoaded& state, const QDate& selectedDay, const QDate& today) {
    m_state = state;
    m_selected = selectedDay;
    m_today = today;
    m_hasData = true;
    const CalendarLayoutSpec sizes = calendarLayoutFor(width());
    if (!m_built || sizes.sideBySide != m_sideBySide) rebuild();
    else fill();
}

void CalendarMonthView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Until setData has run there is no month to lay out, so early resizes build nothing.
    if (!m_hasData) return;
    const CalendarLayoutSpec sizes = calendarLayoutFor(width());
    if (!m_built || sizes.sideBySide != m_sideBySide) {
        rebuild();
        return;
    }
    m_sizes = sizes;
    // The layout kind is unchanged here, so only its measures are renewed: the outer margins side
    // by side, the month column's height when stacked. The pinned header is placed again at the
    // end of fill().
    if (m_sideRow) {
        const int margin = static_cast<int>(m_sizes.outerMargin);
        m_sideRow->setContentsMargins(margin, 8, margin, 0);
    } else if (m_monthColumn) {
        m_monthColumn->setFixedHeight(static_cast<int>(std::ceil(m_sizes.monthAreaHeight)));
    }
    fill();
}

void CalendarMonthView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Icons and style sheets have theme colours written into them, so they must be made again when
    // the palette changes.
    if (event->type() == QEvent::PaletteChange && m_built) fill();
}

// Throws away the whole widget tree and makes it anew for the current width. The month column, day
// header and day list are made the same way for both layouts; the branch below only decides where
// they go.
void CalendarMonthView::rebuild() {
    // The animation drives a scroll bar that is deleted with m_root, so it is stopped first.
    if (m_scrollAnimation) m_scrollAnimation->stop();
    delete m_root;
    // A widget holds one layout at a time: the old one must go before a new one can be installed.
    delete layout();
    m_sizes = calendarLayoutFor(width());
    m_sideBySide = m_sizes.sideBySide;
    // Set before the fill() at the end, which returns at once without it.
    m_built = true;

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_root = new QWidget(this);
    outer->addWidget(m_root);

    // The month column: bar, progress slot, summary, grid, 8 px.
    m_monthColumn = new QWidget;
    m_monthColumn->setObjectName(QStringLiteral("monthColumn"));
    auto* col = new QVBoxLayout(m_monthColumn);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    auto* bar = new QWidget(m_monthColumn);
    // This height, the 2 px progress slot, the 32 px summary and the 8 px under the grid are parts
    // that kMonthChrome adds up. Change one here and that constant must follow, or the stacked
    // column's fixed height no longer fits its contents.
    bar->setFixedHeight(48);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(8, 0, 8, 0);
    m_prev = monthBarButton(QStringLiteral("chevron_left"), QStringLiteral("Mes anterior"), bar);
    m_prev->setObjectName(QStringLiteral("previousMonth"));
    m_monthTitle = new QLabel(bar);
    m_monthTitle->setObjectName(QStringLiteral("monthTitle"));
    m_monthTitle->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: 700;"));
    // The title asks for no width of its own, so a long month name cannot widen the column; it
    // gets what the buttons leave.
    m_monthTitle->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_todayButton = monthBarButton(QStringLiteral("today"), QStringLiteral("Ir al mes actual"), bar);
    m_todayButton->setObjectName(QStringLiteral("currentMonth"));
    m_next = monthBarButton(QStringLiteral("chevron_right"), QStringLiteral("Mes siguiente"), bar);
    m_next->setObjectName(QStringLiteral("nextMonth"));
    barRow->addWidget(m_prev);
    barRow->addWidget(m_monthTitle, 1);
    barRow->addWidget(m_todayButton);
    barRow->addWidget(m_next);
    col->addWidget(bar);
    // The month is read from m_state at the click, so these connections stay right after each
    // setData. The buttons only announce the wanted month.
    connect(m_prev, &QToolButton::clicked, this, [this] { Q_EMIT monthChanged(previousMonth(m_state.month)); });
    connect(m_next, &QToolButton::clicked, this, [this] { Q_EMIT monthChanged(nextMonth(m_state.month)); });
    connect(m_todayButton, &QToolButton::clicked, this, [this] { Q_EMIT monthChanged(firstOfMonth(m_today)); });

    m_progress = new QProgressBar(m_monthColumn);
    m_progress->setObjectName(QStringLiteral("monthProgress"));
    // A range from 0 to 0 makes it a busy indicator without a percentage.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(2);
    // The slot keeps its 2 px when the bar inside is hidden, so the grid does not jump as loading
    // starts and ends.
    auto* progressSlot = new QWidget(m_monthColumn);
    progressSlot->setFixedHeight(2);
    auto* ps = new QVBoxLayout(progressSlot);
    ps->setContentsMargins(0, 0, 0, 0);
    ps->addWidget(m_progress);
    col->addWidget(progressSlot);

    auto* summaryRow = new QWidget(m_monthColumn);
    summaryRow->setFixedHeight(32);
    auto* sr = new QHBoxLayout(summaryRow);
    sr->setContentsMargins(16, 0, 16, 0);
    sr->setSpacing(6);
    m_summary = new QLabel(summaryRow);
    m_summary->setObjectName(QStringLiteral("monthSummary"));
    m_summaryIcon = new QLabel(summaryRow);
    m_summaryIcon->setFixedSize(16, 16);
    sr->addWidget(m_summary);
    sr->addWidget(m_summaryIcon);
    sr->addStretch(1);
    col->addWidget(summaryRow);

    m_grid = new MonthGrid(m_monthColumn);
    auto* gridHost = new QWidget(m_monthColumn);
    auto* gh = new QVBoxLayout(gridHost);
    gh->setContentsMargins(16, 0, 16, 0);
    gh->addWidget(m_grid);
    col->addWidget(gridHost);
    col->addSpacing(8);
    connect(m_grid, &MonthGrid::daySelected, this, &CalendarMonthView::onGridDay);

    // The header and the list host are made without a parent; the layout branch that follows
    // places them and so gives them their owner.
    m_dayHeader = new QLabel;
    m_dayHeader->setObjectName(QStringLiteral("dayHeader"));
    m_dayHeader->setFixedHeight(36);
    m_dayListHost = new QWidget;
    m_dayListHost->setObjectName(QStringLiteral("dayList"));
    m_dayList = new QVBoxLayout(m_dayListHost);
    m_dayList->setContentsMargins(0, 0, 0, 0);
    m_dayList->setSpacing(8);

    if (m_sideBySide) {
        auto* row = new QHBoxLayout(m_root);
        m_sideRow = row;
        const int margin = static_cast<int>(m_sizes.outerMargin);
        row->setContentsMargins(margin, 8, margin, 0);
        row->setSpacing(static_cast<int>(CalendarLayoutSpec::kGap));
        m_mainScroll = new QScrollArea(m_root);
        m_mainScroll->setObjectName(QStringLiteral("monthScroll"));
        m_mainScroll->setFrameShape(QFrame::NoFrame);
        m_mainScroll->setWidgetResizable(true);
        // The grid's height follows its width: a bar that came and went with that height changed the
        // width again, without end, on windows where the month just fits (the stack overflowed).
        // Its place is kept; while there is nothing to scroll it is not drawn.
        m_mainScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        QScrollBar* monthBar = m_mainScroll->verticalScrollBar();
        auto quietWhenIdle = [monthBar](int, int max) {
            monthBar->setStyleSheet(max > 0 ? QString()
                                            : QStringLiteral("QScrollBar:vertical, QScrollBar::handle:vertical "
                                                             "{ background: transparent; }"));
        };
        connect(monthBar, &QScrollBar::rangeChanged, monthBar, quietWhenIdle);
        // rangeChanged reports only later changes, so the starting state is applied by hand.
        quietWhenIdle(0, monthBar->maximum());
        auto* monthHost = new QWidget;
        auto* mh = new QVBoxLayout(monthHost);
        mh->setContentsMargins(0, 0, 0, 0);
        mh->addWidget(m_monthColumn);
        mh->addStretch(1);
        m_mainScroll->setWidget(monthHost);
        row->addWidget(m_mainScroll, 1);

        auto* right = new QWidget(m_root);
        right->setObjectName(QStringLiteral("dayColumn"));
        right->setFixedWidth(static_cast<int>(CalendarLayoutSpec::kDayColumnWidth));
        auto* rc = new QVBoxLayout(right);
        rc->setContentsMargins(0, 0, 0, 0);
        rc->setSpacing(0);
        m_dayHeader->setParent(right);
        rc->addWidget(m_dayHeader);
        auto* listScroll = new QScrollArea;
        listScroll->setObjectName(QStringLiteral("dayScroll"));
        listScroll->setFrameShape(QFrame::NoFrame);
        listScroll->setWidgetResizable(true);
        auto* listHost = new QWidget;
        auto* lh = new QVBoxLayout(listHost);
        lh->setContentsMargins(0, 0, 0, ListPrimaryAction::listBottomPadding(this));
        lh->addWidget(m_dayListHost);
        lh->addStretch(1);
        listScroll->setWidget(listHost);
        m_refresh = new RefreshArea(listScroll, m_onRefresh, right);
        rc->addWidget(m_refresh, 1);
        row->addWidget(right);
        // The pinned header and the stacked column belonged to the tree just deleted.
        // updatePinned() and fill() test these pointers, so they must not keep the old addresses.
        m_pinned = nullptr;
        m_stackedColumn = nullptr;
    } else {
        // resizeEvent tells the layouts apart by this pointer, and the row it named went with the
        // old tree.
        m_sideRow = nullptr;
        auto* row = new QVBoxLayout(m_root);
        row->setContentsMargins(0, 0, 0, 0);
        m_mainScroll = new QScrollArea;
        m_mainScroll->setObjectName(QStringLiteral("monthScroll"));
        m_mainScroll->setFrameShape(QFrame::NoFrame);
        m_mainScroll->setWidgetResizable(true);
        auto* content = new QWidget;
        auto* centre = new QHBoxLayout(content);
        centre->setContentsMargins(0, 8, 0, 0);
        centre->setSpacing(0);
        // One column at most 720 wide, centred in whatever width the scroll leaves.
        m_stackedColumn = new QWidget(content);
        m_stackedColumn->setObjectName(QStringLiteral("stackedColumn"));
        m_stackedColumn->setMaximumWidth(static_cast<int>(CalendarLayoutSpec::kStackedMaxWidth));
        centre->addStretch(1);
        // With 1000 against 1 on each side, the column takes nearly the full width until it
        // reaches its maximum. In 850 px it stops at 720 and the side stretches share the other
        // 130, 65 each.
        centre->addWidget(m_stackedColumn, 1000);
        centre->addStretch(1);
        auto* cc = new QVBoxLayout(m_stackedColumn);
        cc->setContentsMargins(0, 0, 0, ListPrimaryAction::listBottomPadding(this));
        cc->setSpacing(0);
        // The fixed height is what makes the day header's place known in advance: updatePinned()
        // and onGridDay() both work it out from this measure.
        m_monthColumn->setFixedHeight(static_cast<int>(std::ceil(m_sizes.monthAreaHeight)));
        cc->addWidget(m_monthColumn);
        auto* headerRow = new QWidget;
        auto* hr = new QHBoxLayout(headerRow);
        hr->setContentsMargins(16, 0, 16, 0);
        hr->addWidget(m_dayHeader);
        cc->addWidget(headerRow);
        auto* listRow = new QWidget;
        auto* lr = new QVBoxLayout(listRow);
        lr->setContentsMargins(16, 0, 16, 0);
        lr->addWidget(m_dayListHost);
        cc->addWidget(listRow);
        cc->addStretch(1);
        m_mainScroll->setWidget(content);
        // The refresh area wraps the whole scroll here, month included; side by side it wraps the
        // day list alone.
        m_refresh = new RefreshArea(m_mainScroll, m_onRefresh, m_root);
        row->addWidget(m_refresh, 1);
        // The day header pinned over the top of the scroll once the month has scrolled away.
        m_pinned = new QLabel(m_refresh);
        m_pinned->setObjectName(QStringLiteral("pinnedDayHeader"));
        m_pinned->setFixedHeight(36);
        m_pinned->setAutoFillBackground(true);
        m_pinned->hide();
        connect(m_mainScroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { updatePinned(); });
        // The range changes when the content grows or shrinks, for example with another day's
        // cards, so the header is checked then as well as on scrolling.
        connect(m_mainScroll->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { updatePinned(); });
    }
    // The tree may have been made while this view was already on screen, and children added then
    // start hidden.
    m_root->show();
    fill();
}

void CalendarMonthView::fill() {
    if (!m_built) return;
    const AppTheme& t = widgetTheme(this);
    for (QToolButton* b : {m_prev, m_next, m_todayButton}) {
        b->setIcon(materialIcon(b->property("monthIcon").toString(), t.scheme.onSurface, 24));
    }
    const QDate month = m_state.month;
    // The year always: a month shown alone in its bar says which one it is.
    m_monthTitle->setText(monthYearLabel(QDateTime(month, QTime(0, 0))));
    // Hidden in the current month, where the button would lead nowhere new.
    m_todayButton->setVisible(!(month.year() == m_today.year() && month.month() == m_today.month()));
    m_progress->setVisible(m_state.loading);
    const MonthSummary summary = monthSummary(m_state.entries, month, m_state.loading, m_today);
    m_summary->setText(summary.text);
    const QColor summaryColor = summary.overdue ? t.scheme.error : t.scheme.onSurfaceVariant;
    m_summary->setStyleSheet(AppTextStyles::sectionLabel().withColor(summaryColor).css());
    m_summaryIcon->setVisible(summary.overdue);
    if (summary.overdue) setMaterialIcon(m_summaryIcon, QStringLiteral("warning_amber"), t.scheme.error, 14);
    m_grid->setData(month, m_selected, m_today, m_state.loading, entriesByDay(m_state.entries));

    const auto dayEntries = entriesByDay(m_state.entries).value(m_selected);
    const QString header = dayHeaderText(m_selected, static_cast<int>(dayEntries.size()), m_today);
    const QColor headerColor = m_selected == m_today ? t.scheme.primary : t.scheme.onSurfaceVariant;
    const QString headerCss = AppTextStyles::sectionLabel().withColor(headerColor).css();
    m_dayHeader->setText(header);
    m_dayHeader->setStyleSheet(headerCss);
    if (m_pinned) {
        m_pinned->setText(header);
        // The opaque page colour keeps the cards from showing through as they scroll beneath, and
        // the 16 px padding lines the text up with the header row it stands in for.
        m_pinned->setStyleSheet(headerCss + QStringLiteral(" background: %1; padding-left: 16px;").arg(cssColor(t.pageBackground)));
    }
    fillDayList();
    updatePinned();
}

void CalendarMonthView::fillDayList() {
    // takeAt hands over the layout item but does not delete its widget, so both are disposed of
    // here. The widget is hidden at once and deleted later: a refill can be set off from a card's
    // own tapped signal, and deleting the sender at that point would pull it away from under its
    // handler.
    while (QLayoutItem* item = m_dayList->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    // While loading, the entries in the state are left out of the list.
    const QList<CalendarEntryEntity> entries = m_state.loading ? QList<CalendarEntryEntity>{}
                                                               : entriesByDay(m_state.entries).value(m_selected);
    if (entries.isEmpty()) {
        // The month-wide text needs a loaded month without entries. In a month that has some, or
        // during loading, the shorter text for the day is used.
        const bool monthEmpty = entriesInMonth(m_state.entries, m_state.month).isEmpty() && !m_state.loading;
        QWidget* empty = monthEmpty
                             ? commitmentEmptyView(QStringLiteral("event_available"), 48,
                                                   QStringLiteral("Nada agendado en este mes."),
                                                   QStringLiteral("Acá aparecen los compromisos que registres y los "
                                                                  "vencimientos de factura de las órdenes de compra "
                                                                  "recibidas."),
                                                   m_dayListHost)
                             : commitmentEmptyView(QString(), 0, emptyDayText(m_selected), QString(), m_dayListHost);
        m_dayList->addWidget(empty);
        return;
    }
    for (const auto& entry : entries) {
        CommitmentCard* card = makeCalendarEntryCard(entry, m_today, m_dayListHost);
        // The entry is captured by value because the list it comes from is gone when this function
        // returns, long before a tap.
        connect(card, &CommitmentCard::tapped, this, [this, entry] { Q_EMIT entryOpened(entry); });
        m_dayList->addWidget(card);
    }
}

void CalendarMonthView::updatePinned() {
    if (!m_pinned || !m_mainScroll) return;
    const int value = m_mainScroll->verticalScrollBar()->value();
    // The day header starts below the content's 8 px top margin and the month column: with a
    // column 600 high it reaches the top at a scroll value of 608, and from there the pinned copy
    // takes its place.
    const bool pin = value >= m_monthColumn->height() + 8;
    // Over the column's own width, at the top of the scroll's viewport.
    const int x = m_stackedColumn ? m_stackedColumn->mapTo(m_mainScroll->viewport(), QPoint(0, 0)).x() : 0;
    const int w = m_stackedColumn ? m_stackedColumn->width() : m_mainScroll->viewport()->width();
    // The position is measured in the viewport and then mapped to m_refresh, the pinned label's
    // parent. With a viewport of 850 and a column of 720, the label starts 65 px in.
    m_pinned->setGeometry(m_mainScroll->viewport()->mapTo(m_refresh, QPoint(x, 0)).x(),
                          m_mainScroll->viewport()->mapTo(m_refresh, QPoint(0, 0)).y(), w, 36);
    m_pinned->setVisible(pin);
    if (pin) m_pinned->raise();
}

void CalendarMonthView::onGridDay(const QDate& day) {
    // The signal goes out first, so a directly connected slot may call setData and even rebuild
    // the tree. The layout flag and the scroll area are therefore read only after it.
    Q_EMIT daySelected(day);
    if (m_sideBySide || !m_mainScroll) return;
    // Bring the day's header to the top, so its entries come into view.
    QScrollBar* bar = m_mainScroll->verticalScrollBar();
    // The same place at which updatePinned() starts pinning, limited to what the bar can reach:
    // with few cards under the month the scroll stops earlier.
    const int target = std::min(static_cast<int>(std::ceil(m_sizes.monthAreaHeight)) + 8, bar->maximum());
    // A view already at the header or further down is left alone, so picking a day never scrolls
    // back up; the 1 px allows for rounding.
    if (bar->value() >= target - 1) return;
    // A second click during the movement starts again from the bar's present value, so two
    // animations do not pull on one bar.
    if (m_scrollAnimation) m_scrollAnimation->stop();
    auto* animation = new QPropertyAnimation(bar, "value", this);
    animation->setDuration(220);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    animation->setStartValue(bar->value());
    animation->setEndValue(target);
    m_scrollAnimation = animation;
    // The animation deletes itself when it ends or is stopped, so nothing else has to free it.
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

}  // namespace palvenor
