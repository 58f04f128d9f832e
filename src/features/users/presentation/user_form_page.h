#pragma once

#include "core/widgets/shared/dialog_form_frame.h"
#include "features/device/domain/store_entity.h"
#include "features/users/domain/user_entities.h"

#include <QList>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace palvenor {

class BusySpinner;
class Container;
class SnackBar;

// The shops a user may work in, as ticks: none ticked places no limit.
class StoreMultiSelect : public QWidget {
    Q_OBJECT
public:
    StoreMultiSelect(QList<StoreEntity> stores, QSet<QString> chosen, std::function<void(QSet<QString>)> onChange,
                     QWidget* parent = nullptr);
    QCheckBox* boxFor(const QString& storeId) const;

private:
    QList<StoreEntity> m_stores;
    QSet<QString> m_chosen;
    std::function<void(QSet<QString>)> m_onChange;
    QList<QCheckBox*> m_boxes;
};

// Creates a user (none given) or edits one; asks to be closed with true after a save.
class UserFormPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMinPasswordLength = 8;

    UserFormPage(Container& container, std::optional<UserEntity> user, QWidget* parent = nullptr);

    QLineEdit* nameField() const { return m_name; }
    QLineEdit* emailField() const { return m_email; }
    QComboBox* roleField() const { return m_role; }
    QLineEdit* passwordField() const { return m_password; }
    QLineEdit* confirmField() const { return m_confirm; }
    QCheckBox* activeSwitch() const { return m_active; }
    QPushButton* resetButton() const { return m_reset; }
    QPushButton* saveButton() const { return m_save; }
    QPushButton* barSaveButton() const { return m_frame.barSave; }
    QToolButton* closeButton() const { return m_frame.close; }
    StoreMultiSelect* storeSelect() const { return m_storeSelect; }
    SnackBar* snackBar() const { return m_snack; }
    // The error line under a field ("name", "email", "role", "password", "confirm"); empty when none.
    QString fieldError(const QString& field) const;
    QString rolesLine() const;
    QString storesLine() const;
    bool saving() const { return m_saving; }
    bool resetting() const { return m_resetting; }
    QSet<QString> chosenStores() const { return m_storeIds; }

    // Validates and saves; nothing happens while saving or when a field fails.
    void save();
    // Asks, then sends a provisional password (editing only).
    void resetPassword();

Q_SIGNALS:
    void closeRequested(bool saved);

protected:
    void changeEvent(QEvent* event) override;

private:
    bool validate();
    void setSaving(bool saving);
    void setResetting(bool resetting);
    void renderRoles();
    void renderStores();
    static QCoro::Task<void> runSave(QPointer<UserFormPage> page);
    static QCoro::Task<void> runReset(QPointer<UserFormPage> page);

    Container& m_container;
    std::optional<UserEntity> m_user;
    std::optional<QString> m_roleId;
    QSet<QString> m_storeIds;
    bool m_saving = false;
    bool m_resetting = false;

    QLineEdit* m_name;
    QLabel* m_nameError;
    QLineEdit* m_email;
    QLabel* m_emailError;
    QWidget* m_roleHost;
    QVBoxLayout* m_roleLayout;
    QComboBox* m_role = nullptr;
    QLabel* m_roleError = nullptr;
    QWidget* m_storeHost;
    QVBoxLayout* m_storeLayout;
    StoreMultiSelect* m_storeSelect = nullptr;
    QCheckBox* m_active = nullptr;
    QPushButton* m_reset = nullptr;
    QLineEdit* m_password = nullptr;
    QLabel* m_passwordError = nullptr;
    QLineEdit* m_confirm = nullptr;
    QLabel* m_confirmError = nullptr;
    QPushButton* m_save = nullptr;
    DialogFormFrame m_frame;
    SnackBar* m_snack;
};

// The user form in a dialog of at most 520 x 700, closed by a click outside; completes when it closes.
QCoro::Task<void> openUserFormDialog(QWidget* context, Container& container, std::optional<UserEntity> user);

}  // namespace palvenor
