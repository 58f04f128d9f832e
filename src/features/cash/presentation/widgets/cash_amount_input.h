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

namespace palvenor {

class PillSegmentedControl;

// A whole-peso field: "$" in front, digits only, regrouped with "." every three as they are
// typed; digits beyond the maximum are refused.
class ClpPriceField : public QLineEdit {
    Q_OBJECT
public:
    explicit ClpPriceField(const QString& label, int maxDigits = 12, QWidget* parent = nullptr);

    // The text for an amount: empty for 0, else the grouped digits.
    static QString display(qint64 pesos);
    // Whole pesos of a field's text: dots removed, trimmed, parsed; 0 when empty or not a number.
    static qint64 rawValue(const QString& text);
    qint64 pesos() const { return rawValue(text()); }

private:
    void regroup();

    int m_maxDigits;
};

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

    ClpPriceField* totalField() const { return m_total; }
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
