#pragma once

#include "core/widgets/shared/confirm_dialog.h"

#include <QColor>
#include <QLabel>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class QKeyEvent;
class QPushButton;

namespace palvenor {

// What a key asks of the selling page's cart.
enum class CartKeyAction { cursorUp, cursorDown, remove, voidSale, increment, decrement, editQuantity, undo, swallow };

// The cart's reading of a key press (key-down or repeat; releases give none). Arrows move the
// cursor whatever the input holds; every other cart key acts only with an empty input, so it
// never steals a character the cashier is typing. Holding Delete removes one line only.
std::optional<CartKeyAction> cartKeyActionFor(const QKeyEvent& event, bool ctrlOrMeta, bool inputEmpty);

// The search list's highlight after an arrow key (-1: none); none for any other key, which the
// list then leaves to its field.
std::optional<int> searchHighlightFor(const QKeyEvent& event, int resultCount, int highlighted);

// The function key of each payment kind the checkout can be opened on; cash has F2 apart.
struct PosPaymentKey {
    const char* kindCode;
    Qt::Key key;
    const char* label;
};
const QList<PosPaymentKey>& posPaymentKeys();
// "F2" for the checkout's cash kind, the map's label for the others, none otherwise.
std::optional<QString> paymentKeyLabel(const QString& kindCode, bool isCashKind);

// One row of the help dialog, and the groups it lists.
struct PosShortcutHelp {
    QString keys;
    QString description;
};
struct PosShortcutGroup {
    QString title;
    QList<PosShortcutHelp> rows;
};
const QList<PosShortcutGroup>& posShortcutGroups();

// A key's label in a small bordered box, beside the control it works: the text in the colour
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

// "Atajos de teclado": every key of the page, grouped; closed by "Entendido".
class PosShortcutsHelpDialog : public CappedDialog {
    Q_OBJECT
public:
    explicit PosShortcutsHelpDialog(QWidget* parent);
    QPushButton* closeButton() const { return m_close; }
    // "keys|description" per row, in order.
    QStringList rows() const { return m_rows; }

private:
    QPushButton* m_close;
    QStringList m_rows;
};

// Opens the help over the parent's window and completes when it is closed.
QCoro::Task<void> showPosShortcutsHelp(QWidget* parent);

}  // namespace palvenor
