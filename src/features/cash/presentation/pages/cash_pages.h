#pragma once

#include "core/providers/container.h"
#include "core/widgets/shared/confirm_dialog.h"
#include "features/cash/domain/entities/cash_entities.h"
#include "features/catalog/domain/loaded_value.h"

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>


class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace palvenor {

class CashAmountInput;
class CashMovementsNotifier;
class SnackBar;

// The frame of the cash pages: a bar with the title (and a back arrow when offered), the content
// centred at a maximum width and scrolled, an optional footer with the page's action, and the
// short messages at the bottom.
class CashPageFrame : public QWidget {
    Q_OBJECT
public:
    CashPageFrame(Container& container, const QString& title, int maxWidth, QWidget* parent = nullptr);

    QString title() const;
    QString lastMessage() const { return m_lastMessage; }
    QToolButton* backButton() const { return m_back; }

Q_SIGNALS:
    // The page asked to be closed (the router goes back when it can).
    void closeRequested();

protected:
    void changeEvent(QEvent* event) override;
    void setTitle(const QString& title);
    void setBackShown(bool shown);
    // Replaces the content under the bar (and drops the footer).
    void setContent(QWidget* content);
    // The page's action kept under the scrolling content, centred at its width, so it is never
    // below the fold; null removes it.
    void setFooter(QWidget* footer);
    void showMessage(const QString& text, bool error);
    // Shows a message on the window, where it outlives the page.
    void showWindowMessage(const QString& text);
    void closePage();

    Container& m_container;

private:
    int m_maxWidth;
    QLabel* m_title;
    QToolButton* m_back;
    QVBoxLayout* m_body;
    QWidget* m_content = nullptr;
    QWidget* m_footerBar;
    QVBoxLayout* m_footerSlot;
    QWidget* m_footer = nullptr;
    SnackBar* m_snack;
    QString m_lastMessage;
};

// "/cash/open": the opening float and note of a new shift.
class CashOpenPage : public CashPageFrame {
    Q_OBJECT
public:
    explicit CashOpenPage(Container& container, QWidget* parent = nullptr);

    CashAmountInput* amountInput() const { return m_amount; }
    QLineEdit* noteField() const { return m_note; }
    QPushButton* confirmButton() const { return m_confirm; }
    qint64 openingCents() const { return m_openingCents; }

private:
    void rebuild();
    void refreshButton();
    static QCoro::Task<void> confirm(QPointer<CashOpenPage> self);

    QWidget* m_headerSlot;
    CashAmountInput* m_amount;
    QLineEdit* m_note;
    QPushButton* m_confirm;
    QLabel* m_noDeviceNote;
    qint64 m_openingCents = 0;
    bool m_busy = false;
};

// "/cash/close": counts and closes the open shift, then shows its arqueo.
class CashClosePage : public CashPageFrame {
    Q_OBJECT
public:
    enum class Phase { counting, result };

    explicit CashClosePage(Container& container, QWidget* parent = nullptr);
    ~CashClosePage() override;

    Phase phase() const { return m_phase; }
    CashAmountInput* amountInput() const { return m_amount; }
    QLineEdit* noteField() const { return m_note; }
    QPushButton* closeButton() const { return m_closeButton; }
    QPushButton* movementButton() const { return m_movementButton; }
    QPushButton* printButton() const { return m_printButton; }
    QPushButton* doneButton() const { return m_doneButton; }
    // The texts of the counting or result view, top to bottom, for checks.
    QStringList shownTexts() const;
    std::optional<CashCloseResult> result() const { return m_result; }

private:
    void onShiftChanged();
    void buildCounting(const CashSessionEntity& shift);
    void buildMessage(const QString& icon, const QString& title, const QString& text);
    void refreshArqueo();
    void reloadArqueo();
    void buildResult();
    static QCoro::Task<void> runClose(QPointer<CashClosePage> self);
    static QCoro::Task<void> reprint(QPointer<CashClosePage> self);
    static QCoro::Task<void> addMovement(QPointer<CashClosePage> self);

    Phase m_phase = Phase::counting;
    std::optional<QString> m_shownShift;  // the shift whose counting view is shown
    QString m_shownState;                 // "loading", "error", "none" or "shift"
    std::shared_ptr<LoadedValue<CashArqueo>> m_arqueo;
    std::shared_ptr<CashMovementsNotifier> m_movements;
    QWidget* m_arqueoSlot = nullptr;
    CashAmountInput* m_amount = nullptr;
    QLineEdit* m_note = nullptr;
    QPushButton* m_closeButton = nullptr;
    QPushButton* m_movementButton = nullptr;
    QPushButton* m_printButton = nullptr;
    QPushButton* m_doneButton = nullptr;
    qint64 m_countedCents = 0;
    bool m_busy = false;
    std::optional<CashCloseResult> m_result;
};

// The question before a close; answers through QDialog's accept (yes) or reject (no).
class CashCloseConfirmDialog : public CappedDialog {
    Q_OBJECT
public:
    CashCloseConfirmDialog(qint64 countedCents, int openSaleItems, QWidget* parent = nullptr);
    QString warningText() const;
    QStringList texts() const;
    QPushButton* confirmButton() const { return m_confirm; }
    QPushButton* backButton() const { return m_back; }

private:
    QStringList m_texts;
    QString m_warning;
    QPushButton* m_confirm;
    QPushButton* m_back;
};

// "/cash/history": the terminal's recently closed shifts with a reprint of each count.
class CashHistoryPage : public CashPageFrame {
    Q_OBJECT
public:
    explicit CashHistoryPage(Container& container, QWidget* parent = nullptr);
    ~CashHistoryPage() override;

    // Per card: "period|counted line|note|badge".
    QStringList cardTexts() const { return m_cards; }
    QList<QToolButton*> reprintButtons() const { return m_reprints; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void rebuild();
    static QCoro::Task<void> reprint(QPointer<CashHistoryPage> self, QString shiftId);

    std::shared_ptr<LoadedValue<QList<CashSessionEntity>>> m_sessions;
    bool m_dark = false;
    QStringList m_cards;
    QList<QToolButton*> m_reprints;
};

// The history card's texts.
QString cashHistoryPeriod(const CashSessionEntity& shift);
QString cashHistoryBadge(const CashSessionEntity& shift);

// Puts the three cash pages in place of their routes' placeholders.
void registerCashPages(Container& container);

}  // namespace palvenor
