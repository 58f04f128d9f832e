#pragma once

#include <QHash>
#include <QLineEdit>
#include <QList>
#include <QMap>
#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QStackedWidget;

#include "core/widgets/clp_price_field.h"

namespace palvenor {

class PillSegmentedControl;

struct CashDenomination {
    int value = 0;  // whole pesos
    bool isBill = false;
};

// The Chilean bills and coins, in the order the count shows them.
const QList<CashDenomination>& cashDenominations();

// Cents of a count: the sum of value x 100 x count over the entries.
qint64 totalFromCounts(const QMap<int, qint64>& counts);

// The opening float or the counted cash: typed as one amount, or counted by bills and coins.
// Reports the amount of the shown mode in cents on every change; stores nothing.
class CashAmountInput : public QWidget {
    Q_OBJECT
public:
    enum class Mode { total, denominations };

    CashAmountInput(const QString& label, std::function<void(qint64)> onChanged, QWidget* parent = nullptr);

    Mode mode() const { return m_mode; }
    void setMode(Mode mode);
    qint64 amountCents() const;

    // The line edit of the total (tests type into it).
    QLineEdit* totalField() const { return m_total->lineEdit(); }
    QLineEdit* countField(int value) const { return m_counts.value(value); }
    // The subtotal shown beside a denomination ("" while its count is 0) and the total bar.
    QString subtotalText(int value) const;
    QString countedTotalText() const;

protected:
    bool event(QEvent* event) override;

private:
    void report();
    void refreshCounts();
    void fitStack();

    std::function<void(qint64)> m_onChanged;
    Mode m_mode = Mode::total;
    PillSegmentedControl* m_selector;
    QStackedWidget* m_stack;
    ClpPriceField* m_total;
    QHash<int, QLineEdit*> m_counts;
    QHash<int, QLabel*> m_subtotals;
    QLabel* m_countedTotal;
};

}  // namespace palvenor
