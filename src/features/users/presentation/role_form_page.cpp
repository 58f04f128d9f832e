/*
 * Builds the form that creates or edits a role, with one card per module of the catalogue. The
 * choice lives in the page's RoleAccess; cards only show it and report clicks through callbacks.
 * Each such change updates RoleAccess and then calls renderAccess, which discards the cards, makes
 * new ones and refreshes the error and the save buttons. Saving checks the name and the access,
 * sends the trimmed texts and the flattened permissions through the role notifier, and emits
 * closeRequested(true) on success or shows the error and stays open.
 */
#include "features/users/presentation/role_form_page.h"

#include "core/async/tasks.h"
#include "core/providers/container.h"
#include "core/theme/material_icons.h"
#include "core/widgets/shared/busy_spinner.h"
#include "core/widgets/shared/form_rows.h"
#include "core/widgets/shared/snack_bar.h"
#include "core/widgets/shared/widget_theme.h"
#include "features/users/presentation/users_form_dialog.h"
#include "features/users/presentation/users_providers.h"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace palvenor {

namespace {

// A null role leaves the label without the style property. Wrapping is on because these hints and
// errors can be wider than the form.
QLabel* roleFormLine(const QString& text, const char* role, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    if (role) l->setProperty("pvRole", QString::fromLatin1(role));
    l->setWordWrap(true);
    return l;
}

}  // namespace

// ---- module card -------------------------------------------------------------------------------

ModuleAccessCard::ModuleAccessCard(const ModuleDef& module, bool on, bool partial, const QStringList& chosenSections,
                                   bool invalid, Callbacks callbacks, QWidget* parent)
    : QWidget(parent) {
    // The object names carry the module or section key, and card(), sectionBox() and the focus
    // handling in renderAccess search by them: change the format in all these places together.
    setObjectName(QStringLiteral("moduleCard_") + module.key);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* frame = new QFrame(this);
    frame->setProperty("pvRole", QStringLiteral("card"));
    outer->addWidget(frame);
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(14, 10, 14, 10);
    column->setSpacing(6);
    m_switch = new QCheckBox(module.label, frame);
    m_switch->setObjectName(QStringLiteral("moduleSwitch_") + module.key);
    m_switch->setFont(appFont(14, 600));
    // Set before the signal is connected, so filling in the card does not count as a click and
    // start another redraw.
    m_switch->setChecked(on);
    column->addWidget(m_switch);
    // Each callback redraws the form, which replaces this card: run them after the event.
    auto later = [this](std::function<void()> f) {
        // With the card as context, a queued call is dropped if the card is destroyed before its
        // turn comes.
        QMetaObject::invokeMethod(this, std::move(f), Qt::QueuedConnection);
    };
    // The callback is copied into the lambda, because the callbacks parameter is gone once the
    // constructor returns.
    connect(m_switch, &QCheckBox::toggled, this,
            [later, f = callbacks.toggleModule](bool checked) { later([f, checked] { f(checked); }); });
    // The choice between all pages and some is offered only for a module that is on and has
    // sections; otherwise the card is just the switch.
    if (on && !module.sections.isEmpty()) {
        auto* divider = new QFrame(frame);
        divider->setProperty("pvRole", QStringLiteral("divider"));
        divider->setFixedHeight(1);
        column->addWidget(divider);
        auto* row = new QHBoxLayout();
        row->setSpacing(0);
        m_all = new QPushButton(QStringLiteral("Todas las páginas"), frame);
        m_some = new QPushButton(QStringLiteral("Solo algunas"), frame);
        for (QPushButton* b : {m_all, m_some}) {
            b->setProperty("variant", QStringLiteral("segment"));
            b->setCheckable(true);
            b->setCursor(Qt::PointingHandCursor);
            row->addWidget(b);
        }
        m_all->setObjectName(QStringLiteral("allPages_") + module.key);
        m_some->setObjectName(QStringLiteral("somePages_") + module.key);
        m_all->setChecked(!partial);
        m_some->setChecked(partial);
        row->addStretch(1);
        column->addLayout(row);
        connect(m_all, &QPushButton::clicked, this, [this, later, f = callbacks.setPartial, partial] {
            // A click flips a checkable button by itself, so the shown state is put back first.
            // Clicking "Todas las páginas" while it is already active therefore changes nothing;
            // otherwise the redraw brings the new state.
            m_all->setChecked(!partial);
            if (partial) later([f] { f(false); });
        });
        connect(m_some, &QPushButton::clicked, this, [this, later, f = callbacks.setPartial, partial] {
            m_some->setChecked(partial);
            if (!partial) later([f] { f(true); });
        });
        // Page boxes exist only while the module is partial, so sectionBox() returns null for its
        // pages at other times.
        if (partial) {
            for (const ModuleSection& s : module.sections) {
                auto* box = new QCheckBox(s.label, frame);
                box->setObjectName(QStringLiteral("section_") + s.permissionKey);
                box->setChecked(chosenSections.contains(s.permissionKey));
                column->addWidget(box);
                auto* description = roleFormLine(s.description, "muted", frame);
                description->setContentsMargins(28, 0, 0, 2);
                column->addWidget(description);
                m_sections.append(box);
                // The lambda needs its own copy of the key, as it outlives this loop and its
                // reference.
                const QString key = s.permissionKey;
                connect(box, &QCheckBox::toggled, this, [later, f = callbacks.toggleSection, key](bool ticked) {
                    later([f, key, ticked] { f(key, ticked); });
                });
            }
        }
    }
    if (invalid) {
        m_invalid = roleFormLine(QStringLiteral("Elegí al menos una página, o volvé a \"Todas las páginas\"."), "error",
                                 frame);
        m_invalid->setObjectName(QStringLiteral("moduleInvalid_") + module.key);
        column->addWidget(m_invalid);
    }
}

QCheckBox* ModuleAccessCard::sectionBox(const QString& sectionKey) const {
    for (QCheckBox* b : m_sections) {
        if (b->objectName() == QStringLiteral("section_") + sectionKey) return b;
    }
    return nullptr;
}

// ---- form --------------------------------------------------------------------------------------

RoleFormPage::RoleFormPage(Container& container, std::optional<RoleEntity> role, QWidget* parent)
    : QWidget(parent), m_container(container), m_role(std::move(role)) {
    setObjectName(QStringLiteral("roleFormPage"));
    if (m_role) m_access.load(m_role->permissions);
    const AppTheme& theme = widgetTheme(this);
    m_frame = buildDialogFormFrame(this, m_role ? QStringLiteral("Editar rol") : QStringLiteral("Nuevo rol"),
                                   QStringLiteral("roleForm"));
    // False tells the listener that nothing was saved by this page; runSave emits true after a
    // successful save.
    connect(m_frame.close, &QToolButton::clicked, this, [this] { Q_EMIT closeRequested(false); });
    // The bar's button and the one at the foot of the form share save(), and m_saving stops a
    // second run whichever is pressed.
    connect(m_frame.barSave, &QPushButton::clicked, this, &RoleFormPage::save);
    QWidget* host = m_frame.host;
    QVBoxLayout* form = m_frame.rows;

    form->addWidget(formFieldLabel(QStringLiteral("Nombre del rol"), host));
    m_name = new QLineEdit(m_role ? m_role->name : QString(), host);
    m_name->setObjectName(QStringLiteral("roleName"));
    form->addWidget(m_name);
    m_nameError = roleFormLine(QString(), "error", host);
    m_nameError->hide();
    form->addWidget(m_nameError);
    form->addWidget(formFieldLabel(QStringLiteral("Descripción"), host));
    m_description = new QPlainTextEdit(m_role ? m_role->description : QString(), host);
    m_description->setObjectName(QStringLiteral("roleDescription"));
    // Tab moves to the next control instead of typing a tab into the description.
    m_description->setTabChangesFocus(true);
    // Room for two lines plus 20 pixels: a line spacing of 17 gives 17 * 2 + 20 = 54.
    m_description->setFixedHeight(m_description->fontMetrics().lineSpacing() * 2 + 20);
    form->addWidget(m_description);

    form->addSpacing(12);
    auto* heading = new QLabel(QStringLiteral("Acceso"), host);
    heading->setProperty("pvRole", QStringLiteral("sectionLabel"));
    form->addWidget(heading);
    form->addWidget(roleFormLine(
        QStringLiteral("Elegí a qué módulos entra el rol y, si hace falta, a qué páginas de cada uno."), "muted", host));
    auto* note = new QHBoxLayout();
    auto* info = new QLabel(host);
    setMaterialIcon(info, QStringLiteral("info_outline"), theme.scheme.onSurfaceVariant, 16);
    note->addWidget(info, 0, Qt::AlignTop);
    note->addWidget(
        roleFormLine(QStringLiteral("Los cambios se aplican la próxima vez que la persona inicie sesión."), "muted", host),
        1);
    form->addLayout(note);
    m_allModules = new QCheckBox(QStringLiteral("Todos los módulos"), host);
    m_allModules->setObjectName(QStringLiteral("roleAllModules"));
    m_allModules->setFont(appFont(14, 600));
    // Set before the connection below, so a role with every module does not trigger renderAccess
    // while m_save is still to be made.
    m_allModules->setChecked(m_access.allModules());
    form->addWidget(m_allModules);
    m_accessError = roleFormLine(QStringLiteral("Elegí al menos un módulo, o activá \"Todos los módulos\"."), "error",
                                 host);
    m_accessError->setObjectName(QStringLiteral("roleAccessError"));
    m_accessError->hide();
    form->addWidget(m_accessError);
    m_cardsHost = new QWidget(host);
    m_cardsLayout = new QVBoxLayout(m_cardsHost);
    m_cardsLayout->setContentsMargins(0, 4, 0, 0);
    m_cardsLayout->setSpacing(8);
    form->addWidget(m_cardsHost);
    // Only the flag changes here. The modules chosen earlier stay in m_access, so unticking the
    // box shows them as they were.
    connect(m_allModules, &QCheckBox::toggled, this, [this](bool on) {
        m_access.setAllModules(on);
        renderAccess();
    });

    m_save = addDialogFormSave(m_frame, QStringLiteral("roleSave"));
    connect(m_save, &QPushButton::clicked, this, &RoleFormPage::save);
    m_snack = new SnackBar(this);
    // Has to come last: it fills m_cardsHost and, through updateButtons, uses m_accessError and
    // m_save.
    renderAccess();
}

// Finds a card of the latest redraw only. It returns null for an unknown key and while "every
// module" is on, when there are no cards. Don't keep the pointer: the next redraw replaces the
// card.
ModuleAccessCard* RoleFormPage::card(const QString& moduleKey) const {
    for (ModuleAccessCard* c : m_cards) {
        if (c->objectName() == QStringLiteral("moduleCard_") + moduleKey) return c;
    }
    return nullptr;
}

// Asks isHidden rather than isVisible, which would also be false while the page itself is not on
// screen.
QString RoleFormPage::nameError() const { return m_nameError->isHidden() ? QString() : m_nameError->text(); }

QString RoleFormPage::accessError() const { return m_accessError->isHidden() ? QString() : m_accessError->text(); }

void RoleFormPage::renderAccess() {
    // The cards are made again: keyboard focus goes back to the control of the same name.
    QString focused;
    // Only focus inside the cards is remembered; a cursor in the name or description is left where
    // it is.
    if (QWidget* f = QApplication::focusWidget(); f && m_cardsHost->isAncestorOf(f)) {
        focused = f->objectName();
        // Hiding the focused box would pass the focus on, and the scroll area would scroll to
        // wherever it landed: the form jumped away from the page just unticked.
        f->clearFocus();
    }
    for (ModuleAccessCard* c : std::as_const(m_cards)) {
        // The deletion waits for the event loop, so the old card is hidden now; otherwise it would
        // stand beside its replacement until then.
        c->hide();
        c->deleteLater();
    }
    // Emptied at once, so that card() and the focus search below never meet a card waiting to be
    // deleted.
    m_cards.clear();
    m_cardsHost->setVisible(!m_access.allModules());
    if (!m_access.allModules()) {
        for (const ModuleDef& m : m_access.catalogue()) {
            ModuleAccessCard::Callbacks callbacks;
            const QString key = m.key;
            // Runs from the card's queued call, after the click has been handled, so renderAccess
            // may discard the very card that reported it.
            callbacks.toggleModule = [this, key](bool on) {
                m_access.toggleModule(key, on);
                renderAccess();
            };
            callbacks.setPartial = [this, key](bool partial) {
                m_access.setPartial(key, partial);
                renderAccess();
            };
            callbacks.toggleSection = [this, key](const QString& section, bool ticked) {
                m_access.toggleSection(key, section, ticked);
                renderAccess();
            };
            auto* card = new ModuleAccessCard(m, m_access.isOn(key), m_access.isPartial(key),
                                              m_access.chosenSections(key), m_access.isInvalid(key),
                                              std::move(callbacks), m_cardsHost);
            m_cardsLayout->addWidget(card);
            card->show();  // at once, not on the next turn of the event loop
            m_cards.append(card);
        }
    }
    if (!focused.isEmpty()) {
        for (ModuleAccessCard* c : std::as_const(m_cards)) {
            // The control may not exist any more, such as a page box after its module goes back to
            // all pages. Then nothing is found and the focus stays cleared.
            if (auto* w = c->findChild<QWidget*>(focused)) {
                w->setFocus();
                break;
            }
        }
    }
    // Any redraw may follow a change that made the choice valid or invalid, so the error line and
    // the save buttons are brought up to date here.
    updateButtons();
}

void RoleFormPage::updateButtons() {
    // The error shows as soon as a new role is opened, since nothing is chosen yet, and goes when
    // a module or "every module" is turned on.
    m_accessError->setVisible(m_access.isEmptyChoice());
    // A missing name does not disable saving; save() reports it when pressed.
    showDialogFormSaving(m_frame, m_save, m_saving, !m_saving && m_access.canSave());
}

void RoleFormPage::save() {
    if (m_saving) return;
    const bool nameMissing = m_name->text().trimmed().isEmpty();
    // The text is set every time and only its visibility tells whether it applies, which is why
    // nameError() looks at the hidden state first.
    m_nameError->setText(QStringLiteral("Requerido"));
    m_nameError->setVisible(nameMissing);
    if (nameMissing || !m_access.canSave()) return;
    // The save runs on its own and may outlast the page, so it gets a guarded pointer instead of
    // relying on this.
    startDetached(runSave(QPointer<RoleFormPage>(this)));
}

// Static, with the pointer held by value in the coroutine. The page must exist at the start: it is
// used unchecked up to the first wait.
QCoro::Task<void> RoleFormPage::runSave(QPointer<RoleFormPage> page) {
    page->m_saving = true;
    page->updateButtons();
    RoleCrudNotifier& crud = page->m_container.read(roleCrudProvider);
    // Name, description and permissions are copied before the wait, so edits made meanwhile do not
    // alter what is sent.
    const QString name = page->m_name->text().trimmed();
    const QString description = page->m_description->toPlainText().trimmed();
    const QList<PermissionEntity> permissions = page->m_access.flatPerms();
    QString failure;
    try {
        if (page->m_role) {
            auto task = crud.updateRole(page->m_role->id, name, description, permissions);
            co_await task;
        } else {
            auto task = crud.createRole(name, description, permissions);
            co_await task;
        }
    } catch (const std::exception& e) {
        // Only the text is kept at this point. The page may be gone after the wait, so showing it
        // is left until after the check below.
        failure = userFeatureErrorText(e);
    }
    // If the page was destroyed during the wait, there is nobody to tell and no member may be
    // touched; the request itself has already been made.
    if (!page) co_return;
    // Cleared on both outcomes, so that after a failure the user can correct the form and save
    // again.
    page->m_saving = false;
    page->updateButtons();
    if (failure.isEmpty()) {
        // The page is not used after this signal, as whoever receives it may close and delete the
        // page.
        Q_EMIT page->closeRequested(true);
        co_return;
    }
    // The form stays open with everything that was typed.
    page->m_snack->showError(QStringLiteral("Error: ") + failure);
}

void RoleFormPage::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Icons are pictures in one colour: draw them again in the new theme.
    if (event->type() == QEvent::PaletteChange && m_save) {
        // The check on m_save covers a palette change that arrives before the constructor has made
        // the button.
        paintDialogFormClose(m_frame);
        updateButtons();
    }
}

QCoro::Task<void> openRoleFormDialog(QWidget* context, Container& container, std::optional<RoleEntity> role) {
    // Without a role the form opens blank as "Nuevo rol"; with one it is filled in and saves to
    // that role's id.
    return openUsersFormDialog(context, QSize(560, 760), new RoleFormPage(container, std::move(role)));
}

}  // namespace palvenor
