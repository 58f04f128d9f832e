#pragma once

#include <QLineEdit>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;

namespace palvenor {

// The text of a line edit with its caret.
struct TextEditValue {
    QString text;
    int cursor = 0;
    friend bool operator==(const TextEditValue&, const TextEditValue&) = default;
};

// Keeps a price field to whole pesos grouped by "." ("1.234.567"): every edit keeps only the
// ASCII digits and regroups them, the caret at the end; an edit with more digits than the cap
// is refused (the old value stays, so a long paste never turns into 0 or a cut-off amount).
struct ClpPriceFormatter {
    static constexpr int kDefaultMaxDigits = 12;  // below 10^12 pesos: exact in 64 bits and cents
    int maxDigits = kDefaultMaxDigits;

    TextEditValue formatEditUpdate(const TextEditValue& oldValue, const TextEditValue& newValue) const;
    // The digits grouped by "." from the right; leading zeros stay ("0001" -> "0.001").
    static QString group(const QString& digits);
};

struct ClpPriceFieldOptions {
    QString label;
    bool enabled = true;
    bool dense = false;
    Qt::Alignment textAlign = Qt::AlignLeft;
    // Text -> error text, empty when fine.
    std::function<QString(const QString&)> validator;
    QString prefixIcon;  // a Material icon name, none when empty
    bool autofocus = false;
    std::optional<int> maxDigits;  // the formatter's cap; 12 when not given
    std::optional<qint64> placeholderPesos;
    // The error line keeps its place while hidden, so a message coming or going does not move
    // what lies below the field (in a form, under the pointer).
    bool keepErrorPlace = false;
};

class PriceLineEdit;

// The one entry field for amounts of money: the label above, a fixed "$" in front of the
// amount, whole pesos grouped by ".". The line edit holds the text (connect to its signals to
// follow it); rawValue() reads the amount back.
class ClpPriceField : public QWidget {
    Q_OBJECT
public:
    explicit ClpPriceField(ClpPriceFieldOptions options, QWidget* parent = nullptr);

    QLineEdit* lineEdit() const;
    QString label() const;
    // The label above the field (and the edit's accessible name).
    void setLabel(const QString& label);
    QString text() const;
    void setText(const QString& text);
    qint64 rawValue() const { return rawValue(text()); }
    // Runs the validator; shows and returns its message (empty when valid or without one).
    QString validate();
    QString errorText() const;
    const ClpPriceFormatter& formatter() const { return m_formatter; }

    // The amount of a field text: dots removed, trimmed, read as a base-10 integer; 0 when empty
    // or not a number.
    static qint64 rawValue(const QString& text);
    // The field text of an amount: "" for 0, grouped digits, "-" before a negative amount.
    static QString display(qint64 pesos);

Q_SIGNALS:
    // Enter in the field.
    void submitted(const QString& text);

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void applyEdit(const QString& edited);

    ClpPriceFieldOptions m_options;
    ClpPriceFormatter m_formatter;
    QLabel* m_label;
    PriceLineEdit* m_edit;
    QLabel* m_error;
    // The field's text as last formatted or set by code: what a user's edit is checked against.
    TextEditValue m_current;
    bool m_autofocusDone = false;
};

}  // namespace palvenor
