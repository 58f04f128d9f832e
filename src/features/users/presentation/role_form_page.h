#pragma once

#include "core/widgets/shared/dialog_form_frame.h"
#include "features/users/domain/role_access.h"
#include "features/users/domain/user_entities.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace palvenor {

class BusySpinner;
class Container;
class PillSegmentedControl;
class SnackBar;

// One module of the catalogue in the role form: its switch, and when on and with sections the
// choice between every page and some pages, and the pages to tick.
class ModuleAccessCard : public QWidget {
    Q_OBJECT
public:
    struct Callbacks {
        std::function<void(bool on)> toggleModule;
        std::function<void(bool partial)> setPartial;
        std::function<void(const QString& sectionKey, bool ticked)> toggleSection;
    };
    ModuleAccessCard(const ModuleDef& module, bool on, bool partial, const QStringList& chosenSections, bool invalid,
                     Callbacks callbacks, QWidget* parent = nullptr);

    QCheckBox* moduleSwitch() const { return m_switch; }
    QPushButton* allPagesButton() const { return m_all; }
    QPushButton* somePagesButton() const { return m_some; }
    QCheckBox* sectionBox(const QString& sectionKey) const;
    QLabel* invalidLine() const { return m_invalid; }

private:
    QCheckBox* m_switch;
    QPushButton* m_all = nullptr;
    QPushButton* m_some = nullptr;
    QList<QCheckBox*> m_sections;
    QLabel* m_invalid = nullptr;
};

// Creates a role (none given) or edits one; asks to be closed with true after a save.
class RoleFormPage : public QWidget {
    Q_OBJECT
public:
    RoleFormPage(Container& container, std::optional<RoleEntity> role, QWidget* parent = nullptr);

    QLineEdit* nameField() const { return m_name; }
    QPlainTextEdit* descriptionField() const { return m_description; }
    QCheckBox* allModulesSwitch() const { return m_allModules; }
    QPushButton* saveButton() const { return m_save; }
    QPushButton* barSaveButton() const { return m_frame.barSave; }
    QToolButton* closeButton() const { return m_frame.close; }
    SnackBar* snackBar() const { return m_snack; }
    ModuleAccessCard* card(const QString& moduleKey) const;
    QString nameError() const;
    // The line under "Acceso" while nothing would be sent; empty otherwise.
    QString accessError() const;
    const RoleAccess& access() const { return m_access; }
    bool saving() const { return m_saving; }

    void save();

Q_SIGNALS:
    void closeRequested(bool saved);

protected:
    void changeEvent(QEvent* event) override;

private:
    void renderAccess();
    void updateButtons();
    static QCoro::Task<void> runSave(QPointer<RoleFormPage> page);

    Container& m_container;
    std::optional<RoleEntity> m_role;
    RoleAccess m_access;
    bool m_saving = false;

    QLineEdit* m_name;
    QLabel* m_nameError;
    QPlainTextEdit* m_description;
    QCheckBox* m_allModules;
    QLabel* m_accessError;
    QWidget* m_cardsHost;
    QVBoxLayout* m_cardsLayout;
    QList<ModuleAccessCard*> m_cards;
    QPushButton* m_save = nullptr;
    DialogFormFrame m_frame;
    SnackBar* m_snack;
};

// The role form in a dialog of at most 560 x 760, closed by a click outside; completes when it closes.
QCoro::Task<void> openRoleFormDialog(QWidget* context, Container& container, std::optional<RoleEntity> role);

}  // namespace palvenor
