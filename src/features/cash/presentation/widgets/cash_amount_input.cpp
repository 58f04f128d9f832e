/*
 * Lets the user enter cash either as one typed total or as a count per bill and coin, and hands
 * the result to a callback in cents. The constructor builds both ways as pages of a stack, and a
 * text change in either page ends in report, which refreshes the sums in count mode and then
 * passes on amountCents. The line edits are the only store of the entries, and m_mode decides
 * which page counts. The stack has a fixed height, so fitStack must run again after the shown page
 * or its style changes.
 */
#include "features/cash/presentation/widgets/cash_amount_input.h"

#include "core/theme/material_icons.h"
#include "core/utils/price_formatter.h"
#include "core/widgets/shared/pill_segmented_control.h"
#include "core/widgets/shared/section_label.h"
#include "core/widgets/shared/widget_theme.h"

#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QRegularExpressionValidator>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace palvenor {

// Built once on first use, so the returned reference stays valid. The constructor makes a field
// and a subtotal label for each entry, and refreshCounts looks them up from this same list.
const QList<CashDenomination>& cashDenominations() {
    static const QList<CashDenomination> list = {{20000, true}, {10000, true}, {5000, true}, {2000, true}, {1000, true},
                                                 {500, false},  {100, false},  {50, false},   {10, false}};
    return list;
}

// Keys are whole pesos, hence the factor 100: two bills of 20000 and three coins of 500 give
// 4000000 + 150000 = 4150000 cents.
qint64 totalFromCounts(const QMap<int, qint64>& counts) {
    qint64 cents = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) cents += qint64(it.key()) * 100 * it.value();
    return cents;
}

namespace {

// An empty or unreadable field counts as 0, so a row left blank needs no special case in the sums.
qint64 cashAmountCountOf(const QLineEdit* field) {
    bool ok = false;
    const qint64 n = field->text().trimmed().toLongLong(&ok);
    return ok ? n : 0;
}

}  // namespace

CashAmountInput::CashAmountInput(const QString& label, std::function<void(qint64)> onChanged, QWidget* parent)
    : QWidget(parent), m_onChanged(std::move(onChanged)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    // Never taller than what the shown mode needs; the page's free space goes below.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);

    m_selector = new PillSegmentedControl({{QVariant(int(Mode::total)), QStringLiteral("Monto total"), QStringLiteral("edit")},
                                           {QVariant(int(Mode::denominations)), QStringLiteral("Por denominación"),
                                            QStringLiteral("calculate")}},
                                          QVariant(int(Mode::total)), this);
    connect(m_selector, &PillSegmentedControl::changed, this,
            [this](const QVariant& value) { setMode(static_cast<Mode>(value.toInt())); });
    column->addWidget(m_selector, 0, Qt::AlignLeft);

    m_stack = new QStackedWidget(this);
    column->addWidget(m_stack);

    auto* totalPage = new QWidget;
    auto* totalColumn = new QVBoxLayout(totalPage);
    totalColumn->setContentsMargins(0, 0, 0, 0);
    totalColumn->setSpacing(4);
    auto* caption = new QLabel(label);
    caption->setProperty("pvRole", QStringLiteral("muted"));
    totalColumn->addWidget(caption);
    // The field draws its own "$" in front of the amount.
    m_total = new ClpPriceField(ClpPriceFieldOptions{.prefixIcon = QStringLiteral("payments")});
    m_total->lineEdit()->setAccessibleName(label);
    m_total->lineEdit()->setFont(appFont(18, 600));
    totalColumn->addWidget(m_total);
    // Page order matters: the total page goes in first as index 0 and the count page second as
    // index 1, and setMode switches by these numbers.
    m_stack->addWidget(totalPage);
    connect(m_total->lineEdit(), &QLineEdit::textChanged, this, [this] { report(); });

    auto* countPage = new QWidget;
    auto* countColumn = new QVBoxLayout(countPage);
    countColumn->setContentsMargins(0, 0, 0, 0);
    countColumn->setSpacing(4);
    for (bool bills : {true, false}) {
        countColumn->addWidget(new SectionLabel(bills ? QStringLiteral("Billetes") : QStringLiteral("Monedas")));
        auto* grid = new QGridLayout;
        grid->setColumnStretch(2, 1);
        grid->setHorizontalSpacing(16);
        int row = 0;
        for (const CashDenomination& d : cashDenominations()) {
            if (d.isBill != bills) continue;
            auto* name = new QLabel(QStringLiteral("$") + formatThousands(d.value));
            name->setFont(appFont(14, 600));
            name->setMinimumWidth(80);
            auto* count = new QLineEdit;
            count->setObjectName(QStringLiteral("count_%1").arg(d.value));
            // At most six digits can be typed, so the largest row is 20000 x 100 x 999999 =
            // 1999998000000 cents, well within qint64 but beyond a 32-bit int.
            count->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\d{0,6}")), count));
            count->setAlignment(Qt::AlignCenter);
            count->setPlaceholderText(QStringLiteral("0"));
            count->setFixedWidth(88);
            auto* subtotal = new QLabel;
            subtotal->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            subtotal->setFont(AppTextStyles::price().tabular().font());
            grid->addWidget(name, row, 0);
            grid->addWidget(count, row, 1);
            grid->addWidget(subtotal, row, 2);
            // Both maps are keyed by face value, so the values in the list must be unique.
            m_counts.insert(d.value, count);
            m_subtotals.insert(d.value, subtotal);
            connect(count, &QLineEdit::textChanged, this, [this] { report(); });
            ++row;
        }
        countColumn->addLayout(grid);
        countColumn->addSpacing(8);
    }
    auto* bar = new QFrame;
    bar->setProperty("pvRole", QStringLiteral("panelFill"));
    bar->setAttribute(Qt::WA_StyledBackground);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(16, 12, 16, 12);
    barRow->addWidget(new QLabel(QStringLiteral("Total contado")));
    barRow->addStretch();
    m_countedTotal = new QLabel(formatCLP(0));
    m_countedTotal->setFont(AppTextStyles::totalDisplay().tabular().font());
    barRow->addWidget(m_countedTotal);
    countColumn->addWidget(bar);
    m_stack->addWidget(countPage);
    // Both calls need the widgets above to exist. They set the first height and the zero total
    // without calling m_onChanged, so the owner hears nothing until an edit or a mode change.
    fitStack();
    refreshCounts();
}

// A stacked widget is as tall as its tallest page; the hidden page must not push the fields
// below the amount down.
void CashAmountInput::fitStack() {
    for (int i = 0; i < m_stack->count(); ++i) {
        const bool shown = i == m_stack->currentIndex();
        m_stack->widget(i)->setSizePolicy(QSizePolicy::Preferred, shown ? QSizePolicy::Preferred : QSizePolicy::Ignored);
    }
    QWidget* shown = m_stack->currentWidget();
    // Recomputes the page's layout now, so that the size hint below is not one from before a
    // policy or font change.
    if (shown->layout()) shown->layout()->activate();
    m_stack->setFixedHeight(shown->sizeHint().height());
    updateGeometry();
}

// The fields' sizes are known only once the style sheet has reached them (shown, theme turned).
bool CashAmountInput::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    switch (event->type()) {
        case QEvent::Show:
        case QEvent::StyleChange:
        case QEvent::PaletteChange:
        case QEvent::FontChange:
            fitStack();
            break;
        default:
            break;
    }
    return handled;
}

void CashAmountInput::setMode(Mode mode) {
    // m_mode is set before the selector is updated, so if setSelected reports a change back, the
    // nested call ends at this check.
    if (mode == m_mode) return;
    m_mode = mode;
    m_selector->setSelected(QVariant(int(mode)));
    m_stack->setCurrentIndex(mode == Mode::total ? 0 : 1);
    // Must come after the page switch, because fitStack measures the current page.
    fitStack();
    if (mode == Mode::total) m_total->lineEdit()->setFocus();
    // The two pages keep separate entries, so switching can change the amount without any edit and
    // the owner must be told.
    report();
}

qint64 CashAmountInput::amountCents() const {
    // Only the shown mode counts: 5000 in the total field gives 500000 cents, whatever the count
    // fields hold.
    if (m_mode == Mode::total) return m_total->rawValue() * 100;
    QMap<int, qint64> counts;
    for (auto it = m_counts.cbegin(); it != m_counts.cend(); ++it) counts.insert(it.key(), cashAmountCountOf(it.value()));
    return totalFromCounts(counts);
}

QString CashAmountInput::subtotalText(int value) const {
    const QLabel* label = m_subtotals.value(value);
    return label ? label->text() : QString();
}

QString CashAmountInput::countedTotalText() const { return m_countedTotal->text(); }

void CashAmountInput::refreshCounts() {
    qint64 cents = 0;
    for (const CashDenomination& d : cashDenominations()) {
        const qint64 count = cashAmountCountOf(m_counts.value(d.value));
        const qint64 sub = qint64(d.value) * 100 * count;
        cents += sub;
        m_subtotals.value(d.value)->setText(count == 0 ? QString() : formatCLP(sub));
    }
    m_countedTotal->setText(formatCLP(cents));
}

void CashAmountInput::report() {
    // Labels of the hidden count page are left alone; entering that mode goes through report and
    // brings them up to date.
    if (m_mode == Mode::denominations) refreshCounts();
    if (m_onChanged) m_onChanged(amountCents());
}

}  // namespace palvenor
