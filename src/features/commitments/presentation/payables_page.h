/*
 * Declares the supplier invoice page and the sheet that switches one invoice between paid and
 * pending. The page redraws its cards from PayablesNotifier, while the sheet follows
 * CommitmentFormNotifier and records its outcome in a flag that openMarkPaidSheet() reads after
 * closing. Both keep references into the container, which must outlive them.
 */
#pragma once

#include "core/providers/container.h"
#include "core/widgets/shared/bottom_sheet.h"
#include "features/commitments/presentation/commitment_providers.h"

#include <QDate>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

class QLabel;
class QPushButton;
class QStackedLayout;
class QVBoxLayout;

namespace palvenor {

class BusySpinner;
class CommitmentCard;
class CommitmentErrorView;
class PickerFieldBox;
class RefreshArea;
class SnackBar;

// Records that a supplier invoice was paid on a chosen day, or undoes it.
class MarkPaidSheet : public BottomSheet {
    Q_OBJECT
public:
    MarkPaidSheet(QWidget* parent, Container& container, PayableEntity payable);

    // Which of these widgets exist depends on the invoice: without a payment date there are the
    // date field and the mark-paid button, with one there are the mark-pending button and the paid
    // line. The others return null.
    PickerFieldBox* dateField() const { return m_dateField; }
    QPushButton* markPaidButton() const { return m_markPaid; }
    QPushButton* markPendingButton() const { return m_markPending; }
    QPushButton* cancelButton() const { return m_cancel; }
    QLabel* paidLine() const { return m_paidLine; }
    SnackBar* snackBar() const { return m_snack; }
    QDate chosenDate() const { return m_date; }
    bool changed() const { return m_changed; }

private:
    void renderSaving();
    void onNotifier();
    static QCoro::Task<void> pickPaidDate(QPointer<MarkPaidSheet> sheet);

    Container& m_container;
    CommitmentFormNotifier& m_notifier;
    PayableEntity m_payable;
    // Begins as today by the commitments clock and changes only when the picker returns a day.
    QDate m_date;
    PickerFieldBox* m_dateField = nullptr;
    QPushButton* m_markPaid = nullptr;
    BusySpinner* m_spinner = nullptr;
    QPushButton* m_markPending = nullptr;
    QLabel* m_paidLine = nullptr;
    QPushButton* m_cancel;
    SnackBar* m_snack;
    // True from this sheet's click until that save succeeds or fails, to tell its own result from
    // others on the same notifier.
    bool m_ownsSave = false;
    // Set only after a successful save, so cancelling or failing leaves it false.
    bool m_changed = false;
};

// Opens the sheet over the parent's window; true when the invoice's paid state changed.
QCoro::Task<bool> openMarkPaidSheet(QWidget* parent, Container& container, PayableEntity payable);

// "/commitments/payables": supplier invoices by state with their total, each opening the mark-paid sheet.
class CommitmentsPayablesPage : public QWidget {
    Q_OBJECT
public:
    explicit CommitmentsPayablesPage(Container& container, QWidget* parent = nullptr);
    static QWidget* inScaffold(Container& container);

    QList<QPushButton*> filterChips() const { return m_chips; }
    QLabel* totalAmount() const { return m_totalAmount; }
    QLabel* totalSubtitle() const { return m_totalSubtitle; }
    QList<CommitmentCard*> cards() const { return m_cards; }
    CommitmentErrorView* errorView() const { return m_errorView; }
    QWidget* emptyView() const { return m_emptyView; }
    RefreshArea* refreshArea() const { return m_refresh; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void render();
    void choose(PayableFilter filter);
    static QCoro::Task<void> start(QPointer<CommitmentsPayablesPage> page);
    static QCoro::Task<void> openPayable(QPointer<CommitmentsPayablesPage> page, PayableEntity payable);

    Container& m_container;
    PayablesNotifier& m_notifier;
    // Empty until start() has received the id.
    QString m_orgId;
    bool m_started = false;
    QList<QPushButton*> m_chips;
    QStackedLayout* m_stack;
    QWidget* m_loadingView;
    QWidget* m_listView;
    QVBoxLayout* m_list;
    QLabel* m_totalAmount;
    QLabel* m_totalSubtitle;
    QList<CommitmentCard*> m_cards;
    CommitmentErrorView* m_errorView = nullptr;
    // Null unless the latest loaded list was empty; the next loaded render removes it.
    QWidget* m_emptyView = nullptr;
    RefreshArea* m_refresh;
};

}  // namespace palvenor
