/*
 * Builds the form that creates or edits a user, and runs its save and password-reset requests. The
 * page holds the chosen role id and shop ids itself, while the role combo and the shop ticks are
 * views rebuilt whenever their providers report a change. Saving goes from validation to a
 * detached coroutine that calls the user notifier, then either emits closeRequested(true) or shows
 * the failure in the snack bar. Resetting takes a similar path, with a confirmation first. Both
 * coroutines hold the page through a QPointer, because it can be destroyed while they wait.
 */
#include "features/users/presentation/user_form_page.h"

#include "core/async/tasks.h"
#include "core/providers/container.h"
#include "core/theme/material_icons.h"
#include "core/widgets/shared/busy_spinner.h"
#include "core/widgets/shared/confirm_dialog.h"
#include "core/widgets/shared/form_rows.h"
#include "core/widgets/shared/snack_bar.h"
#include "core/widgets/shared/widget_theme.h"
#include "features/user_preferences/domain/user_exceptions.h"
#include "features/user_preferences/presentation/user_crud_notifier.h"
#include "features/users/presentation/users_form_dialog.h"
#include "features/users/presentation/users_providers.h"

#include <QCheckBox>
#include <QEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace palvenor {

namespace {

// The lines keep their place while hidden, so a message never moves the fields below it.
QLabel* userFormErrorLine(QWidget* parent) { return formErrorLine(parent); }

QProgressBar* userFormThinBar(QWidget* parent) {
    auto* bar = new QProgressBar(parent);
    // An empty range of 0 to 0 puts the bar in Qt's busy mode, which shows activity without a
    // percentage.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedHeight(4);
    return bar;
}

// An empty text hides the line, so visibility doubles as the "has an error" flag that fieldError()
// reads. A null line is ignored.
void userFormSetError(QLabel* line, const QString& text) {
    if (!line) return;
    line->setText(text);
    line->setVisible(!text.isEmpty());
}

// Empties the layout so that a render can start afresh. deleteLater() leaves the old widgets alive
// until control returns to the event loop, so each is hidden at once and loses its object name.
// Otherwise a lookup by name, such as rolesLine(), could still find the stale line.
void userFormClear(QVBoxLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->setObjectName(QString());
            w->deleteLater();
        }
        // takeAt() hands over ownership of the item, and deleting the item does not delete the
        // widget it held.
        delete item;
    }
}

}  // namespace

// ---- shops -------------------------------------------------------------------------------------

StoreMultiSelect::StoreMultiSelect(QList<StoreEntity> stores, QSet<QString> chosen,
                                   std::function<void(QSet<QString>)> onChange, QWidget* parent)
    : QWidget(parent), m_stores(std::move(stores)), m_chosen(std::move(chosen)), m_onChange(std::move(onChange)) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* group = new QGroupBox(QStringLiteral("Tiendas"), this);
    outer->addWidget(group);
    auto* column = new QVBoxLayout(group);
    column->setSpacing(2);
    // With no shops there are no boxes, so boxFor() returns null for any id.
    if (m_stores.isEmpty()) {
        auto* none = new QLabel(QStringLiteral("No hay tiendas disponibles"), group);
        none->setProperty("pvRole", QStringLiteral("muted"));
        column->addWidget(none);
        return;
    }
    for (const StoreEntity& store : std::as_const(m_stores)) {
        auto* box = new QCheckBox(store.name, group);
        // The object name is the key that boxFor() searches by, so the prefix must be the same in
        // both places.
        box->setObjectName(QStringLiteral("store_") + store.id);
        // The tick is set before the signal is connected, so filling in the initial choice does
        // not call m_onChange.
        box->setChecked(m_chosen.contains(store.id));
        column->addWidget(box);
        if (!store.address.isEmpty()) {
            auto* address = new QLabel(store.address, group);
            address->setProperty("pvRole", QStringLiteral("muted"));
            address->setContentsMargins(28, 0, 0, 4);
            column->addWidget(address);
        }
        m_boxes.append(box);
        // The handler keeps its own copy of the id, since the loop's reference is gone by the time
        // a box is toggled.
        const QString id = store.id;
        connect(box, &QCheckBox::toggled, this, [this, id](bool ticked) {
            // The new set starts from the current one, so chosen ids that have no box here are
            // kept. With {a, x} chosen and boxes for a and b, ticking b gives {a, b, x}.
            QSet<QString> next = m_chosen;
            if (ticked) {
                next.insert(id);
            } else {
                next.remove(id);
            }
            m_chosen = next;
            if (m_onChange) m_onChange(next);
        });
    }
}

// Returns null when no box belongs to the shop id.
QCheckBox* StoreMultiSelect::boxFor(const QString& storeId) const {
    for (QCheckBox* b : m_boxes) {
        if (b->objectName() == QStringLiteral("store_") + storeId) return b;
    }
    return nullptr;
}

// ---- form --------------------------------------------------------------------------------------

UserFormPage::UserFormPage(Container& container, std::optional<UserEntity> user, QWidget* parent)
    : QWidget(parent), m_container(container), m_user(std::move(user)) {
    setObjectName(QStringLiteral("userFormPage"));
    if (m_user) {
        // An empty role id leaves m_roleId unset, so validate() treats such a user as having no
        // role chosen.
        if (!m_user->roleId.isEmpty()) m_roleId = m_user->roleId;
        m_storeIds = QSet<QString>(m_user->storeIds.begin(), m_user->storeIds.end());
    }
    const AppTheme& theme = widgetTheme(this);
    m_frame = buildDialogFormFrame(this, m_user ? QStringLiteral("Editar usuario") : QStringLiteral("Nuevo usuario"),
                                   QStringLiteral("userForm"));
    connect(m_frame.close, &QToolButton::clicked, this, [this] { Q_EMIT closeRequested(false); });
    connect(m_frame.barSave, &QPushButton::clicked, this, &UserFormPage::save);
    QWidget* host = m_frame.host;
    QVBoxLayout* form = m_frame.rows;

    form->addWidget(formFieldLabel(QStringLiteral("Nombre"), host));
    m_name = new QLineEdit(m_user ? m_user->name : QString(), host);
    m_name->setObjectName(QStringLiteral("userName"));
    form->addWidget(m_name);
    m_nameError = userFormErrorLine(host);
    form->addWidget(m_nameError);

    form->addWidget(formFieldLabel(QStringLiteral("Email / Usuario"), host));
    m_email = new QLineEdit(m_user ? m_user->email : QString(), host);
    m_email->setObjectName(QStringLiteral("userEmail"));
    m_email->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    form->addWidget(m_email);
    m_emailError = userFormErrorLine(host);
    form->addWidget(m_emailError);

    // The role and shop areas get fixed host widgets here. Renders replace only what is inside
    // them, so the order of the form rows holds however late the lists arrive.
    m_roleHost = new QWidget(host);
    m_roleLayout = new QVBoxLayout(m_roleHost);
    m_roleLayout->setContentsMargins(0, 4, 0, 4);
    m_roleLayout->setSpacing(6);
    form->addWidget(m_roleHost);

    m_storeHost = new QWidget(host);
    m_storeLayout = new QVBoxLayout(m_storeHost);
    m_storeLayout->setContentsMargins(0, 4, 0, 4);
    form->addWidget(m_storeHost);

    // Editing creates the active switch and the reset button, creating makes the two password
    // fields. The pointers of the other mode stay null, and the other methods test them to tell
    // which fields exist.
    if (m_user) {
        m_active = new QCheckBox(QStringLiteral("Activo"), host);
        m_active->setObjectName(QStringLiteral("userActive"));
        m_active->setChecked(m_user->active);
        form->addWidget(m_active);
        m_reset = new QPushButton(QStringLiteral("Restablecer contraseña"), host);
        m_reset->setObjectName(QStringLiteral("userReset"));
        m_reset->setProperty("variant", QStringLiteral("text"));
        m_reset->setIcon(materialIcon(QStringLiteral("lock_reset"), theme.scheme.primary, 18));
        connect(m_reset, &QPushButton::clicked, this, &UserFormPage::resetPassword);
        form->addWidget(m_reset, 0, Qt::AlignLeft);
    } else {
        form->addWidget(formFieldLabel(QStringLiteral("Contraseña"), host));
        m_password = new QLineEdit(host);
        m_password->setObjectName(QStringLiteral("userPassword"));
        m_password->setEchoMode(QLineEdit::Password);
        form->addWidget(m_password);
        m_passwordError = userFormErrorLine(host);
        form->addWidget(m_passwordError);
        form->addWidget(formFieldLabel(QStringLiteral("Confirmar contraseña"), host));
        m_confirm = new QLineEdit(host);
        m_confirm->setObjectName(QStringLiteral("userConfirm"));
        m_confirm->setEchoMode(QLineEdit::Password);
        form->addWidget(m_confirm);
        m_confirmError = userFormErrorLine(host);
        form->addWidget(m_confirmError);
    }
    m_save = addDialogFormSave(m_frame, QStringLiteral("userSave"));
    connect(m_save, &QPushButton::clicked, this, &UserFormPage::save);
    m_snack = new SnackBar(this);
    // Runs once the save and reset buttons exist, because it sets the initial state of both.
    setSaving(false);

    // The signal reports later changes, so both areas are also rendered once by hand to show the
    // state the providers are in now.
    connect(&m_container.read(roleListProvider), &StateHolderBase::changed, this, &UserFormPage::renderRoles);
    connect(&m_container.read(orgStoresProvider), &StateHolderBase::changed, this, &UserFormPage::renderStores);
    renderRoles();
    renderStores();
}

// Unknown names, and fields the current mode lacks, give an empty string. isHidden() is used
// rather than isVisible() because it depends on the line's own flag, so the answer is also right
// while the page itself is not on screen.
QString UserFormPage::fieldError(const QString& field) const {
    QLabel* line = nullptr;
    if (field == QLatin1String("name")) line = m_nameError;
    if (field == QLatin1String("email")) line = m_emailError;
    if (field == QLatin1String("role")) line = m_roleError;
    if (field == QLatin1String("password")) line = m_passwordError;
    if (field == QLatin1String("confirm")) line = m_confirmError;
    return line && !line->isHidden() ? line->text() : QString();
}

// The named line exists only after a failed load, so the result is empty while loading and once
// the roles are there.
QString UserFormPage::rolesLine() const {
    for (QLabel* l : m_roleHost->findChildren<QLabel*>()) {
        if (l->objectName() == QLatin1String("userRolesLine")) return l->text();
    }
    return {};
}

QString UserFormPage::storesLine() const {
    for (QLabel* l : m_storeHost->findChildren<QLabel*>()) {
        if (l->objectName() == QLatin1String("userStoresLine")) return l->text();
    }
    return {};
}

void UserFormPage::renderRoles() {
    const auto& state = m_container.read(roleListProvider).state();
    // Must be read before the clearing below, which lets go of the line that holds the message.
    const QString previousError = fieldError(QStringLiteral("role"));
    userFormClear(m_roleLayout);
    // The old widgets are about to be deleted, so the pointers are reset before any early return.
    // They stay null until a role list is shown.
    m_role = nullptr;
    m_roleError = nullptr;
    if (state.isLoading()) {
        m_roleLayout->addWidget(userFormThinBar(m_roleHost));
        return;
    }
    if (state.hasError()) {
        auto* line = new QLabel(QStringLiteral("Error cargando roles: ") + state.errorMessage(), m_roleHost);
        line->setObjectName(QStringLiteral("userRolesLine"));
        line->setProperty("pvRole", QStringLiteral("error"));
        line->setWordWrap(true);
        m_roleLayout->addWidget(line);
        return;
    }
    m_roleLayout->addWidget(formFieldLabel(QStringLiteral("Rol"), m_roleHost));
    m_role = new QComboBox(m_roleHost);
    m_role->setObjectName(QStringLiteral("userRole"));
    m_role->setPlaceholderText(QStringLiteral("Selecciona…"));
    for (const RoleEntity& r : state.value()) m_role->addItem(r.name, r.id);
    // findData() gives -1 when the list lacks the stored id. The combo then shows its placeholder,
    // while m_roleId keeps its value.
    m_role->setCurrentIndex(m_roleId ? m_role->findData(*m_roleId) : -1);
    // activated fires on a choice by the user and not on setCurrentIndex(), so rebuilding the
    // combo never overwrites m_roleId.
    connect(m_role, &QComboBox::activated, this, [this](int index) {
        m_roleId = m_role->itemData(index).toString();
        userFormSetError(m_roleError, QString());
    });
    m_roleLayout->addWidget(m_role);
    m_roleError = userFormErrorLine(m_roleHost);
    userFormSetError(m_roleError, previousError);
    m_roleLayout->addWidget(m_roleError);
}

// Ticks survive a rebuild because m_storeIds belongs to the page: each new selector starts from it
// and writes every change back.
void UserFormPage::renderStores() {
    const auto& state = m_container.read(orgStoresProvider).state();
    userFormClear(m_storeLayout);
    m_storeSelect = nullptr;
    if (state.isLoading()) {
        m_storeLayout->addWidget(userFormThinBar(m_storeHost));
        return;
    }
    if (state.hasError()) {
        auto* line = new QLabel(QStringLiteral("Error cargando tiendas: ") + state.errorMessage(), m_storeHost);
        line->setObjectName(QStringLiteral("userStoresLine"));
        line->setProperty("pvRole", QStringLiteral("error"));
        line->setWordWrap(true);
        m_storeLayout->addWidget(line);
        return;
    }
    // The callback captures the page, which is sound because the selector is a descendant of the
    // page and cannot outlive it.
    m_storeSelect = new StoreMultiSelect(state.value(), m_storeIds, [this](QSet<QString> next) { m_storeIds = next; },
                                         m_storeHost);
    m_storeLayout->addWidget(m_storeSelect);
}

// Runs every check without stopping at the first failure, so all the messages appear together.
bool UserFormPage::validate() {
    bool ok = true;
    // A field's message goes with the next change of its text.
    auto check = [&ok](QLabel* line, QLineEdit* field, const QString& error) {
        showFieldError(line, field, error);
        if (!error.isEmpty()) ok = false;
    };
    check(m_nameError, m_name, m_name->text().trimmed().isEmpty() ? QStringLiteral("Requerido") : QString());
    check(m_emailError, m_email, m_email->text().trimmed().isEmpty() ? QStringLiteral("Requerido") : QString());
    // There is no combo while the roles are loading or after they failed to load, so this check
    // applies only when a list is shown.
    if (m_role) {
        const QString roleError = m_roleId ? QString() : QStringLiteral("Selecciona un rol");
        userFormSetError(m_roleError, roleError);
        if (!roleError.isEmpty()) ok = false;
    }
    if (m_password) {
        // The password is taken as typed: unlike name and email it is not trimmed, so spaces count
        // towards its length.
        const QString password = m_password->text();
        QString error;
        if (password.isEmpty()) {
            error = QStringLiteral("Requerido");
        } else if (password.size() < kMinPasswordLength) {
            // The number is written out in the text, so it has to change together with
            // kMinPasswordLength. Seven characters fail and eight pass.
            error = QStringLiteral("Usa al menos 8 caracteres");
        }
        check(m_passwordError, m_password, error);
        // A mismatch is reported only once a password has been typed. "abc" confirmed as "abd"
        // shows both the length and the mismatch message, while an empty password shows just
        // "Requerido" on the first field.
        check(m_confirmError, m_confirm,
              !password.isEmpty() && m_confirm->text() != password ? QStringLiteral("Las contraseñas no coinciden")
                                                                   : QString());
    }
    return ok;
}

// Also serves to redraw the buttons when called with the current value, as changeEvent() does. The
// reset button is enabled only when neither a save nor a reset is running.
void UserFormPage::setSaving(bool saving) {
    m_saving = saving;
    showDialogFormSaving(m_frame, m_save, saving, !saving);
    if (m_reset) m_reset->setEnabled(!m_saving && !m_resetting);
}

void UserFormPage::setResetting(bool resetting) {
    m_resetting = resetting;
    // The flag is set in either mode, but only the edit form has a button to update.
    if (!m_reset) return;
    m_reset->setEnabled(!m_saving && !m_resetting);
    m_reset->setIcon(materialIcon(resetting ? QStringLiteral("hourglass_empty") : QStringLiteral("lock_reset"),
                                  widgetTheme(this).scheme.primary, 18));
}

void UserFormPage::save() {
    // m_saving is tested first, so a repeated click neither validates again nor starts a second
    // request. A QCoro task begins running when called, so runSave() sets the flag before this
    // method returns.
    if (m_saving || !validate()) return;
    startDetached(runSave(QPointer<UserFormPage>(this)));
}

// A static coroutine taking a QPointer, so it does not depend on a `this` that may vanish during
// the wait. All field values are read before the first suspension.
QCoro::Task<void> UserFormPage::runSave(QPointer<UserFormPage> page) {
    page->setSaving(true);
    UserCrudNotifier& crud = page->m_container.read(userCrudProvider);
    const QString name = page->m_name->text().trimmed();
    const QString email = page->m_email->text().trimmed();
    const QString roleId = page->m_roleId.value_or(QString());
    QStringList stores(page->m_storeIds.begin(), page->m_storeIds.end());
    // QSet has no defined order, so sorting gives the same list for the same choice of shops.
    stores.sort();
    QString failure;
    try {
        if (page->m_user) {
            auto task = crud.updateUser(page->m_user->id, name, email, roleId, page->m_active->isChecked(), stores);
            co_await task;
        } else {
            auto task = crud.createUser(name, email, page->m_password->text(), roleId, stores);
            co_await task;
        }
    } catch (const std::exception& e) {
        // The error is kept as text and shown after the try block, where success and failure share
        // the check that the page still exists. An empty text stands for success.
        failure = userFeatureErrorText(e);
    }
    // The user may have closed the form during the request, and then there is nothing left to
    // update.
    if (!page) co_return;
    page->setSaving(false);
    if (failure.isEmpty()) {
        // Emitted last, since a listener may dispose of the page. After a failure the page stays
        // open with its input intact.
        Q_EMIT page->closeRequested(true);
        co_return;
    }
    page->m_snack->showError(QStringLiteral("Error: ") + failure);
}

void UserFormPage::resetPassword() {
    if (!m_user || m_saving || m_resetting) return;
    startDetached(runReset(QPointer<UserFormPage>(this)));
}

QCoro::Task<void> UserFormPage::runReset(QPointer<UserFormPage> page) {
    // A copy, so the name and id stay usable across the waits without reaching into the page.
    const UserEntity user = *page->m_user;
    auto asking = ConfirmDialog::ask(page, QStringLiteral("Restablecer contraseña"),
                                     QStringLiteral("Enviaremos una contraseña provisoria al correo registrado de ") +
                                         user.name + QStringLiteral(". Tendrá que crear una propia al ingresar."),
                                     QStringLiteral("Enviar"));
    const bool yes = co_await asking;
    // The page may have gone while the question was open, so it is checked along with the answer
    // before any member is touched.
    if (!yes || !page) co_return;
    page->setResetting(true);
    UserCrudNotifier& crud = page->m_container.read(userCrudProvider);
    QString message;
    bool failed = false;
    try {
        auto task = crud.resetUserPassword(user.id);
        // The awaited result is the text that completes the sentence. If the call throws, message
        // is not assigned here and a handler below fills it in.
        message = QStringLiteral("Contraseña provisoria enviada a ") + co_await task;
    } catch (const UserException& e) {
        failed = true;
        message = e.message();
    } catch (const std::exception& e) {
        failed = true;
        message = QStringLiteral("Error: ") + QString::fromUtf8(e.what());
    }
    if (!page) co_return;
    page->setResetting(false);
    page->m_snack->showMessage(message, failed);
}

void UserFormPage::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Icons are pictures in one colour: draw them again in the new theme.
    if (event->type() == QEvent::PaletteChange && m_save) {
        paintDialogFormClose(m_frame);
        setSaving(m_saving);
        setResetting(m_resetting);
    }
}

QCoro::Task<void> openUserFormDialog(QWidget* context, Container& container, std::optional<UserEntity> user) {
    // The page is created without a parent and handed to the dialog helper. This function is not a
    // coroutine itself, so the page is built during the call and the helper's task is passed on.
    // The page keeps a reference to the container, which must therefore outlive it.
    return openUsersFormDialog(context, QSize(520, 700), new UserFormPage(container, std::move(user)));
}

}  // namespace palvenor
