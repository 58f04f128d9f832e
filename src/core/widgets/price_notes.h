#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

class QLabel;
class QLineEdit;

namespace palvenor {

// What a price note says: its icon (Material name), its tone and its text.
struct PriceNoteContent {
    enum class Tone { Muted, Primary, Error };
    QString icon;
    Tone tone = Tone::Muted;
    QString text;
    friend bool operator==(const PriceNoteContent&, const PriceNoteContent&) = default;
};

// The rate as written in the notes: whole rates without decimals (19), others in their
// shortest form (19.5).
QString taxRateText(double ratePct);
// Net and VAT of a tax-included price in whole pesos.
PriceNoteContent netPriceNoteContent(qint64 pricePesos, double taxRatePct, bool isExempt);
// Margin of a price over a cost, both whole pesos (taken on the price as typed, tax included).
PriceNoteContent marginNoteContent(qint64 costPesos, qint64 pricePesos);
// A pack's price against the sum of its products' prices.
PriceNoteContent packCompositionNoteContent(qint64 packPricePesos, qint64 componentsTotalPesos);

// The one-line note under a price field: an icon of 14 px, 4 px, the text in the small label
// style, 12 px from the left and 4 px below the field. It redraws on every change of the watched
// fields (the field's line edits, read with ClpPriceField::rawValue).
class PriceNote : public QWidget {
    Q_OBJECT
public:
    QString text() const;
    PriceNoteContent content() const { return m_content; }

protected:
    explicit PriceNote(QWidget* parent);
    void present(const PriceNoteContent& content);
    void changeEvent(QEvent* event) override;

private:
    void paintIcon();

    QLabel* m_icon;
    QLabel* m_text;
    PriceNoteContent m_content;
};

class NetPriceNote : public PriceNote {
    Q_OBJECT
public:
    NetPriceNote(QLineEdit* priceController, double taxRatePct, bool isExempt, QWidget* parent = nullptr);

private:
    void refresh();
    QPointer<QLineEdit> m_price;
    double m_rate;
    bool m_exempt;
};

class MarginNote : public PriceNote {
    Q_OBJECT
public:
    MarginNote(QLineEdit* costController, QLineEdit* priceController, QWidget* parent = nullptr);

private:
    void refresh();
    QPointer<QLineEdit> m_cost;
    QPointer<QLineEdit> m_price;
};

// Draws nothing (no size) and does not listen when the components sum to less than 1 peso.
class PackCompositionNote : public PriceNote {
    Q_OBJECT
public:
    PackCompositionNote(QLineEdit* priceController, qint64 componentsTotalPesos, QWidget* parent = nullptr);

private:
    void refresh();
    QPointer<QLineEdit> m_price;
    qint64 m_total;
};

}  // namespace palvenor
