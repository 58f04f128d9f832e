#pragma once

#include <QColor>
#include <QLabel>
#include <QList>
#include <QString>

#include <optional>

namespace palvenor {

// The function keys that choose a payment kind, shared by the selling page, its checkout and the
// key caps. The cash kind has F2, outside this table (it is whichever kind the checkout takes
// for cash).
struct PaymentKeyBinding {
    QString kindCode;
    QString keyLabel;  // "F3"
    int qtKey = 0;     // Qt::Key_F3
};
const QList<PaymentKeyBinding>& paymentKeyMap();

// The key that chooses a kind: "F2" for the checkout's cash kind, else the table's key for its
// code, else none (no key cap is shown).
std::optional<QString> paymentKeyLabel(const QString& kindCode, bool isCashKind);

// The small label of a key beside the control it works ("F8", "Enter"): the text in the colour
// at 80 % opacity inside a 1-pixel border of the colour at 50 %.
class PosKeyCap : public QLabel {
    Q_OBJECT
public:
    PosKeyCap(const QString& label, const QColor& color, QWidget* parent = nullptr);
    void setColor(const QColor& color);
    QColor color() const { return m_color; }

private:
    QColor m_color;
};

}  // namespace palvenor
