#pragma once

#include "core/providers/container.h"
#include "core/widgets/shared/confirm_dialog.h"
#include "features/commitments/domain/commitment_entities.h"

#include <QDate>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;

namespace palvenor {

class BusySpinner;
class ClpPriceField;
class CommitmentFormNotifier;
class OrgNotifyDays;
class PickerFieldBox;
class SnackBar;

// Creates or edits one commitment; for one being edited also marks its due-date occurrence done (or
// paid) and back, and deletes it. Reports through done(true) when something changed on the server.
class CommitmentFormPage : public QWidget {
    Q_OBJECT
public:
    CommitmentFormPage(Container& container, std::optional<CommitmentEntity> commitment, QWidget* parent = nullptr);

    QLineEdit* titleField() const { return m_title; }
    QLabel* titleError() const { return m_titleError; }
    PickerFieldBox* dateField() const { return m_date; }
    ClpPriceField* amountField() const { return m_amount; }
    QComboBox* categoryBox() const { return m_category; }
    QComboBox* noticeBox() const { return m_notice; }
    QPlainTextEdit* notesField() const { return m_notes; }
    QPushButton* saveButton() const { return m_save; }
    QPushButton* stateButton() const { return m_stateButton; }
    QLabel* doneLine() const { return m_doneLine; }
    QPushButton* deleteButton() const { return m_delete; }
    SnackBar* snackBar() const { return m_snack; }
    QDate dueDate() const { return m_dueDate; }

    void submit();

Q_SIGNALS:
    void done(bool changed);

private:
    void renderSaving();
    void renderNoticeLabels();
    void onNotifier();
    static QCoro::Task<void> pickDueDate(QPointer<CommitmentFormPage> page);
    static QCoro::Task<void> confirmDelete(QPointer<CommitmentFormPage> page);

    Container& m_container;
    CommitmentFormNotifier& m_notifier;
    OrgNotifyDays& m_orgDays;
    std::optional<CommitmentEntity> m_commitment;
    QDate m_dueDate;
    QLineEdit* m_title;
    QLabel* m_titleError;
    PickerFieldBox* m_date;
    ClpPriceField* m_amount;
    QComboBox* m_category;
    QComboBox* m_notice;
    QPlainTextEdit* m_notes;
    QPushButton* m_save;
    BusySpinner* m_saveSpinner;
    QPushButton* m_stateButton = nullptr;
    QLabel* m_doneLine = nullptr;
    QPushButton* m_delete = nullptr;
    SnackBar* m_snack;
    bool m_ownsSave = false;  // the notifier's outcome belongs to this form
};

// The form in a dialog at most 520 wide and 720 high, titled "Nuevo compromiso" or "Editar compromiso",
// with a close button.
class CommitmentFormDialog : public CappedDialog {
    Q_OBJECT
public:
    CommitmentFormDialog(QWidget* parent, Container& container, std::optional<CommitmentEntity> commitment);
    CommitmentFormPage* form() const { return m_form; }
    QToolButton* closeButton() const { return m_close; }
    QLabel* titleLabel() const { return m_titleLabel; }
    bool changed() const { return m_changed; }

private:
    CommitmentFormPage* m_form;
    QToolButton* m_close;
    QLabel* m_titleLabel;
    bool m_changed = false;
};

// Opens the form over the parent's window; true when it saved, deleted or changed the commitment's state.
QCoro::Task<bool> openCommitmentForm(QWidget* parent, Container& container,
                                     std::optional<CommitmentEntity> commitment);

}  // namespace palvenor
