#pragma once

#include "core/providers/container.h"
#include "core/widgets/shared/scrim_dialog.h"
#include "features/cash/domain/entities/cash_entities.h"
#include "hardware/printer/services/print_outcome.h"

#include <QDateTime>
#include <QDialog>
#include <QFrame>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace palvenor {

class CashMovementsNotifier;
class ClpPriceField;

// "−$10" / "+$10" for an amount that is not 0 (the minus sign U+2212), plain "$0" for 0.
QString cashSignedAmount(qint64 cents);
// How long a shift has been open, for the close page: "1 d" from 24 h, "59 min" under an hour,
// else "2 h 5 min".
QString cashTimeOpenLong(const QDateTime& openedAt, const QDateTime& now);
// The same for the status chip, without minutes beside the hours: "1 d", "59 min", "2 h".
QString cashTimeOpenShort(const QDateTime& openedAt, const QDateTime& now);
// "05/03/2025 09:07".
QString cashHeaderDateTime(const QDateTime& at);
// What the cashier is told after a count was sent to print.
QString cashPrintOutcomeMessage(PrintOutcome outcome);

// The summary card on top of the open and close pages.
class CashSessionHeader : public QFrame {
    Q_OBJECT
public:
    CashSessionHeader(const QString& storeName, const QString& terminalName, const QString& cashierName,
                      const QDateTime& at, const QString& label, const QString& trailing = QString(),
                      QWidget* parent = nullptr);
    QStringList texts() const;

private:
    QList<QLabel*> m_labels;
};

// The count of a shift: float, cash sales, movements, expected, and when counted the difference;
// then what the sales were paid with.
class CashArqueoDetail : public QWidget {
    Q_OBJECT
public:
    explicit CashArqueoDetail(const CashArqueo& arqueo, std::optional<qint64> countedCents = std::nullopt,
                              QWidget* parent = nullptr);
    // "label=amount" per row, in order, for checks and logs.
    QStringList rows() const { return m_rows; }

private:
    void addRow(QVBoxLayout* column, const QString& label, const QString& amount, bool bold, bool muted = false);

    QStringList m_rows;
};

// The verdict of a close: "La caja cuadra", "Sobrante" or "Faltante" with the amount.
class CashDifferenceBanner : public QWidget {
    Q_OBJECT
public:
    explicit CashDifferenceBanner(qint64 differenceCents, QWidget* parent = nullptr);
    QString label() const;
    QString amount() const;

protected:
    void changeEvent(QEvent* event) override;

private:
    void restyle();

    qint64 m_difference;
    bool m_dark = false;  // the theme last styled for; a style sheet of our own changes the palette too
    QLabel* m_icon;
    QLabel* m_label;
    QLabel* m_amount = nullptr;
};

// One shift's movements, live, oldest first; nothing while loading or empty.
class CashMovementsList : public QWidget {
    Q_OBJECT
public:
    CashMovementsList(Container& container, const QString& shiftId, QWidget* parent = nullptr);
    ~CashMovementsList() override;
    // "label|note|amount" per row.
    QStringList rows() const { return m_rows; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void rebuild();

    std::shared_ptr<CashMovementsNotifier> m_movements;
    bool m_dark = false;
    QVBoxLayout* m_column;
    QStringList m_rows;
};

// The dialog that registers cash entering or leaving the drawer outside a sale. Escape or a click
// beside it asks before dropping a chosen reason or typed text.
class CashMovementDialog : public ScrimDialog {
    Q_OBJECT
public:
    CashMovementDialog(Container& container, const QString& shiftId, QWidget* parent = nullptr);

    void chooseReason(CashMovementReason reason);
    std::optional<CashMovementReason> reason() const { return m_reason; }
    // The line edit of the amount (tests type into it).
    QLineEdit* amountField() const;
    QLineEdit* noteField() const { return m_note; }
    QPushButton* saveButton() const { return m_save; }
    QPushButton* reasonChip(CashMovementReason reason) const;
    QString errorText() const;
    // A chosen reason counts as work as much as a typed amount.
    bool holdsUnsavedWork() const override;

private:
    void refresh();
    static QCoro::Task<void> save(QPointer<CashMovementDialog> self);

    Container& m_container;
    QString m_shiftId;
    std::optional<CashMovementReason> m_reason;
    bool m_busy = false;
    QList<QPushButton*> m_chips;
    ClpPriceField* m_amount;
    QLineEdit* m_note;
    QPushButton* m_save;
    QLabel* m_error;
};

// Opens the movement dialog over the parent; true when a movement was registered.
QCoro::Task<bool> showCashMovementSheet(Container& container, QWidget* parent, QString shiftId);

// The shift status for the selling page's bar: a pill on wide windows, a dotted icon otherwise;
// a tap goes to the open or the close page.
class CashStatusChip : public QWidget {
    Q_OBJECT
public:
    explicit CashStatusChip(Container& container, QWidget* parent = nullptr);
    // The form drawn, its label ("" for the icon form) and its tooltip.
    bool showsPill() const;
    QString labelText() const;
    QString tooltipText() const;
    QWidget* control() const { return m_control; }

protected:

private:
    void rebuild();

    Container& m_container;
    QWidget* m_control = nullptr;
    QString m_label;
    QString m_tooltip;
    bool m_pill = false;
};

}  // namespace palvenor
