/*
 * Shows the notification groups as a list of cards and edits one group at a time in a dialog. The
 * page and the form hold the same shared notifier and redraw from its changed signal: the page
 * rebuilds its list for every new value, while the form builds its fields once and afterwards
 * keeps the user's edits. Activating a card or the new-group button opens the form, whose save or
 * delete goes through the notifier, and the merged result comes back to the page as a state
 * change. The form emits done to close its dialog. Coroutines that wait on the server or on a
 * dialog hold guarded pointers and test them after each wait, since the widgets may be gone by
 * then.
 */
#include "features/notifications/presentation/notification_groups_page.h"

#include "core/async/tasks.h"
#include "core/utils/count_text.h"
#include "core/router/app_router.h"
#include "core/theme/material_icons.h"
#include "core/theme/notification_colors.h"
#include "core/widgets/shared/bottom_sheet.h"
#include "core/widgets/shared/busy_spinner.h"
#include "core/widgets/shared/confirm_dialog.h"
#include "core/widgets/shared/list_primary_action.h"
#include "core/widgets/shared/snack_bar.h"
#include "core/widgets/shared/widget_theme.h"
#include "features/notifications/presentation/notification_groups_notifier.h"
#include "features/settings/presentation/settings_views.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace palvenor {

namespace {

// These values are the page indices of the stack, so the constructor must insert its pages in this
// same order.
enum GroupsPageIndex { kGroupsLoading, kGroupsError, kGroupsList };

QWidget* groupsCentredSpinner() {
    auto* host = new QWidget;
    auto* column = new QVBoxLayout(host);
    column->addStretch(1);
    column->addWidget(new BusySpinner(32, 3), 0, Qt::AlignHCenter);
    column->addStretch(1);
    return host;
}

// Plain text keeps names and descriptions that contain markup characters from being rendered as
// rich text. The caller places the label in a layout, which gives it a parent.
QLabel* groupsMutedLine(const QString& text) {
    auto* label = new QLabel(text);
    label->setProperty("pvRole", QStringLiteral("muted"));
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// The warning of events nobody receives, in its fixed amber colours.
QFrame* unassignedEventsBanner(const QList<NotificationEvent>& events, bool dark) {
    const UnassignedBannerColors colours = unassignedEventsBannerColors(dark);
    auto* banner = new QFrame;
    banner->setObjectName(QStringLiteral("unassignedBanner"));
    banner->setAttribute(Qt::WA_StyledBackground);
    // Selecting by object name limits the background and the rounded corners to the banner itself;
    // a bare QFrame rule would also match the labels inside, as QLabel derives from QFrame.
    banner->setStyleSheet(QStringLiteral("QFrame#unassignedBanner { background: %1; border-radius: 12px; }"
                                         " QFrame#unassignedBanner QLabel { color: %2; background: transparent; }")
                              .arg(cssColor(colours.background), cssColor(colours.foreground)));
    auto* row = new QHBoxLayout(banner);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(12);
    auto* icon = new QLabel;
    icon->setFixedSize(22, 22);
    setMaterialIcon(icon, QStringLiteral("notifications_off"), colours.foreground, 22);
    row->addWidget(icon, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    auto* head = new QLabel(QStringLiteral("Estos avisos no le llegan a nadie"));
    QFont bold = head->font();
    bold.setWeight(QFont::Bold);
    head->setFont(bold);
    column->addWidget(head);
    QStringList labels;
    for (const NotificationEvent& e : events) labels.append(e.label);
    auto* list = new QLabel(labels.join(QStringLiteral(" · ")));
    list->setObjectName(QStringLiteral("unassignedList"));
    list->setWordWrap(true);
    list->setTextFormat(Qt::PlainText);
    column->addWidget(list);
    row->addLayout(column, 1);
    return banner;
}

}  // namespace

// ---- card --------------------------------------------------------------------------------------

NotificationGroupCard::NotificationGroupCard(const NotificationGroup& group, const NotificationGroupsState& state,
                                             QWidget* parent)
    : QFrame(parent), m_group(group) {
    setObjectName(QStringLiteral("notificationGroupCard"));
    setProperty("pvRole", QStringLiteral("card"));
    // StrongFocus accepts focus by Tab as well as by click, which the key handling below needs.
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 14, 12, 14);
    row->setSpacing(14);
    m_icon = new QLabel;
    m_icon->setFixedSize(24, 24);
    row->addWidget(m_icon, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    auto* name = new QLabel(group.name);
    name->setObjectName(QStringLiteral("groupName"));
    name->setTextFormat(Qt::PlainText);
    QFont semi = name->font();
    semi.setWeight(QFont::DemiBold);
    name->setFont(semi);
    column->addWidget(name);
    m_members = groupsMutedLine(groupMemberLine(group));
    m_members->setObjectName(QStringLiteral("groupMembers"));
    column->addWidget(m_members);
    m_events = groupsMutedLine(groupEventLine(group, state));
    m_events->setObjectName(QStringLiteral("groupEvents"));
    column->addWidget(m_events);
    row->addLayout(column, 1);
    m_chevron = new QLabel;
    m_chevron->setFixedSize(20, 20);
    row->addWidget(m_chevron, 0, Qt::AlignVCenter);
    // Tints the two icons for the first time; until here their labels are empty.
    restyle();
}

QString NotificationGroupCard::memberLine() const {
    return m_members->text();
}

QString NotificationGroupCard::eventLine() const {
    return m_events->text();
}

// The icons are set with a fixed colour taken from the theme, so they have to be made again when
// the theme changes. The text labels are not touched here.
void NotificationGroupCard::restyle() {
    const AppTheme& theme = widgetTheme(this);
    setMaterialIcon(m_icon, QStringLiteral("groups"), theme.scheme.primary, 24);
    setMaterialIcon(m_chevron, QStringLiteral("chevron_right"), theme.scheme.onSurfaceVariant, 20);
}

void NotificationGroupCard::changeEvent(QEvent* event) {
    QFrame::changeEvent(event);
    // A change of palette is the cue for a change of theme. The base class handles the event
    // first.
    if (event->type() == QEvent::PaletteChange) restyle();
}

void NotificationGroupCard::mouseReleaseEvent(QMouseEvent* event) {
    // Acts on release and only inside the card, so pressing, dragging off and letting go cancels
    // the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        Q_EMIT activated();
        return;
    }
    QFrame::mouseReleaseEvent(event);
}

void NotificationGroupCard::keyPressEvent(QKeyEvent* event) {
    // Key_Return is the main key and Key_Enter the one on the keypad; both are needed. Other keys
    // go to the base class, so that Tab and the like keep working.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        Q_EMIT activated();
        return;
    }
    QFrame::keyPressEvent(event);
}

// ---- page --------------------------------------------------------------------------------------

NotificationGroupsPage::NotificationGroupsPage(Container& container, QWidget* parent)
    : QWidget(parent), m_container(container), m_groups(readNotificationGroupsNotifier(container)) {
    setObjectName(QStringLiteral("notificationGroupsPage"));
    // Created without a parent; the scaffold below receives it as its content.
    m_stack = new QStackedWidget;
    m_stack->insertWidget(kGroupsLoading, groupsCentredSpinner());
    // An empty host that stays in the stack, so that render can replace the error view inside it
    // without disturbing the page indices.
    m_errorHost = new QWidget;
    auto* errorLayout = new QVBoxLayout(m_errorHost);
    errorLayout->setContentsMargins(0, 0, 0, 0);
    m_stack->insertWidget(kGroupsError, m_errorHost);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* listHost = new QWidget;
    m_listLayout = new QVBoxLayout(listHost);
    m_listLayout->setContentsMargins(16, 20, 16, ListPrimaryAction::listBottomPadding(this));
    m_listLayout->setSpacing(12);
    scroll->setWidget(listHost);
    m_stack->insertWidget(kGroupsList, scroll);

    m_barAction = new QPushButton(QStringLiteral("Nuevo grupo"), this);
    m_barAction->setObjectName(QStringLiteral("newGroupButton"));
    m_fab = new QPushButton(QStringLiteral("Nuevo grupo"), this);
    m_fab->setObjectName(QStringLiteral("newGroupFab"));
    m_fab->setProperty("pvRole", QStringLiteral("fab"));
    m_fab->setMinimumHeight(48);
    // Both buttons do the same thing and exist all the time; placeAction decides which of them is
    // visible.
    for (QPushButton* b : {m_barAction, m_fab}) {
        b->setCursor(Qt::PointingHandCursor);
        connect(b, &QPushButton::clicked, this, [this] { openForm(std::nullopt); });
    }
    auto* gap = new QWidget(this);
    gap->setFixedWidth(16);
    auto* scaffold = new SettingsModuleScaffold(container.read(routerProvider), SettingsTab::notificaciones, m_stack,
                                                {m_barAction, gap}, m_fab, this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(scaffold);

    // The connection comes before the first render, and that render is needed because a shared
    // notifier may already hold a value and would then send no signal.
    connect(m_groups.get(), &StateHolderBase::changed, this, &NotificationGroupsPage::render);
    render();
}

// Follows the same desktop test as placeAction, so it returns the button meant for the current
// layout even while both are hidden because nothing is loaded.
QPushButton* NotificationGroupsPage::newGroupButton() const {
    return ListPrimaryAction::isDesktop(this) ? m_barAction : m_fab;
}

QString NotificationGroupsPage::shownState() const {
    switch (m_stack->currentIndex()) {
    case kGroupsLoading:
        return QStringLiteral("loading");
    case kGroupsError:
        return QStringLiteral("error");
    default:
        return QStringLiteral("list");
    }
}

// The cast gives null until a first failure has created the view, and the text is then empty. The
// view is kept when a later load succeeds, so read this together with shownState.
QString NotificationGroupsPage::errorMessage() const {
    auto* view = qobject_cast<SettingsErrorView*>(m_errorView);
    return view ? view->message() : QString();
}

bool NotificationGroupsPage::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    // Which button fits depends on the current layout, so it is decided again on resize and on
    // show. The base class has already processed the event by then.
    if (event->type() == QEvent::Resize || event->type() == QEvent::Show) placeAction();
    // The banner's amber shades differ per theme.
    if (event->type() == QEvent::PaletteChange && m_groups->state().hasValue()) render();
    return handled;
}

// Shows one button at most: the bar button on desktop, the floating one otherwise, and neither
// while the groups are loading or have failed. The icons are tinted again on each call, so they
// follow the theme as well.
void NotificationGroupsPage::placeAction() {
    const bool hasValue = m_groups->state().hasValue();
    const bool desktop = ListPrimaryAction::isDesktop(this);
    const AppTheme& theme = widgetTheme(this);
    m_barAction->setIcon(materialIcon(QStringLiteral("add"), theme.filledButton.foreground, 18));
    m_fab->setIcon(materialIcon(QStringLiteral("add"), theme.scheme.onPrimaryContainer, 24));
    m_barAction->setVisible(hasValue && desktop);
    m_fab->setVisible(hasValue && !desktop);
}

void NotificationGroupsPage::render() {
    const auto& state = m_groups->state();
    // Comes before the early returns below, because the loading and error states must hide the
    // buttons too.
    placeAction();
    if (state.isLoading()) {
        m_stack->setCurrentIndex(kGroupsLoading);
        return;
    }
    if (state.hasError()) {
        // Deleting null does nothing, which covers the first failure. Deleting the old view also
        // takes it out of the host's layout, so error views do not pile up.
        delete m_errorView;
        // The retry callback holds its own shared pointer to the notifier instead of reaching
        // through the page.
        auto groups = m_groups;
        m_errorView = new SettingsErrorView(QStringLiteral("No se pudieron cargar los grupos.\n") + state.errorMessage(),
                                            [groups] { groups->reload(); });
        m_errorHost->layout()->addWidget(m_errorView);
        m_stack->setCurrentIndex(kGroupsError);
        return;
    }
    const NotificationGroupsState& value = state.value();
    // Empties the list before it is filled again. A layout item taken out belongs to the caller
    // and is deleted here, while its widget goes through deleteLater, since a signal from one of
    // these cards may still be on the call stack.
    while (QLayoutItem* item = m_listLayout->takeAt(0)) {
        if (item->widget()) item->widget()->deleteLater();
        delete item;
    }
    // The widgets behind these pointers are about to be deleted, so the accessors must not hand
    // them out any longer. The banner and the empty text stay null unless they are created again
    // below.
    m_cards.clear();
    m_banner = nullptr;
    m_empty = nullptr;
    const QList<NotificationEvent> unassigned = value.unassignedEvents();
    if (!unassigned.isEmpty()) {
        m_banner = unassignedEventsBanner(unassigned, widgetTheme(this).isDark);
        m_listLayout->addWidget(m_banner);
    }
    // The banner and the empty text can appear together, as the two conditions are tested
    // separately.
    if (value.groups.isEmpty()) {
        m_empty = new QLabel(QStringLiteral("Todavía no hay grupos. Crea uno para decidir quién recibe cada aviso."));
        m_empty->setObjectName(QStringLiteral("groupsEmpty"));
        m_empty->setAlignment(Qt::AlignCenter);
        m_empty->setWordWrap(true);
        m_empty->setProperty("pvRole", QStringLiteral("muted"));
        m_listLayout->addSpacing(32);
        m_listLayout->addWidget(m_empty);
    }
    for (const NotificationGroup& g : value.groups) {
        auto* card = new NotificationGroupCard(g, value);
        // Captures the group by value: g refers into the notifier's state, which is replaced on
        // the next change. The card carries the group as it was at this render.
        connect(card, &NotificationGroupCard::activated, this, [this, g] { openForm(g); });
        m_listLayout->addWidget(card);
        m_cards.append(card);
    }
    // Takes up the spare height, so that a short list stays at the top. The loop above removes it
    // along with the cards.
    m_listLayout->addStretch(1);
    m_stack->setCurrentIndex(kGroupsList);
}

// Opens at most one form at a time; a second click or key press while the dialog is up is ignored.
// An empty group means a new one.
void NotificationGroupsPage::openForm(std::optional<NotificationGroup> group) {
    if (m_formOpen) return;
    m_formOpen = true;
    QPointer<NotificationGroupsPage> self(this);
    // The lambda captures nothing on purpose: a coroutine's parameters are copied into its frame,
    // but captures live in the closure object, which is gone when this function returns.
    auto done = [](QPointer<NotificationGroupsPage> page, QCoro::Task<void> task) -> QCoro::Task<void> {
        co_await task;
        // The page may have been destroyed while the dialog was open, so the flag is reset only if
        // it still exists.
        if (page) page->m_formOpen = false;
    };
    startDetached(done(self, openNotificationGroupForm(m_container, this, std::move(group))));
}

// ---- form --------------------------------------------------------------------------------------

namespace {

// A check box with the title as its text and a muted line under it.
QWidget* groupFormCheckRow(QCheckBox* box, const QString& subtitle) {
    auto* row = new QWidget;
    auto* column = new QVBoxLayout(row);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(0);
    column->addWidget(box);
    // An empty subtitle adds no label, so the row keeps no blank line under the box.
    if (!subtitle.isEmpty()) {
        auto* sub = groupsMutedLine(subtitle);
        QFont small = sub->font();
        small.setPixelSize(12);
        sub->setFont(small);
        // The left margin of 26 pixels sets the line in from the box's own edge, towards its
        // title.
        sub->setContentsMargins(26, 0, 0, 0);
        column->addWidget(sub);
    }
    return row;
}

// The caller makes the second line and can keep a pointer to it, as build does to update the
// member count. Adding it to the layout makes it a child of the header.
QWidget* groupFormSectionHeader(const QString& title, QLabel* line) {
    auto* header = new QWidget;
    auto* column = new QVBoxLayout(header);
    column->setContentsMargins(0, 16, 0, 4);
    column->setSpacing(2);
    auto* head = new QLabel(title);
    head->setProperty("pvRole", QStringLiteral("sectionLabel"));
    column->addWidget(head);
    column->addWidget(line);
    return header;
}

// Adds or removes a key, keeping the order in which keys entered.
void toggleInOrder(QStringList& list, const QString& key, bool on) {
    // The test for an existing key keeps the list free of duplicates. With a and b in the list,
    // switching a off and on again gives b, a.
    if (on && !list.contains(key)) list.append(key);
    if (!on) list.removeAll(key);
}

}  // namespace

NotificationGroupFormPage::NotificationGroupFormPage(Container& container, std::optional<NotificationGroup> group,
                                                     QWidget* parent)
    : QWidget(parent), m_container(container), m_groups(readNotificationGroupsNotifier(container)), m_group(std::move(group)) {
    setObjectName(QStringLiteral("notificationGroupForm"));
    // The form edits these copies and leaves m_group as it was opened. Keys and ids that get no
    // check box, because the catalogue or the user list lacks them, stay in the copies and are
    // sent back on save.
    if (m_group) {
        m_events = m_group->events;
        m_users = m_group->userIds;
    }
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* bar = new QWidget;
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(24, 16, 16, 8);
    m_title = new QLabel(m_group ? QStringLiteral("Editar grupo") : QStringLiteral("Nuevo grupo"));
    m_title->setProperty("pvRole", QStringLiteral("pageTitle"));
    barRow->addWidget(m_title, 1);
    // A new group has nothing to delete, so m_delete stays null and later uses have to test for
    // it.
    if (m_group) {
        m_delete = new QToolButton;
        m_delete->setObjectName(QStringLiteral("deleteGroup"));
        m_delete->setToolTip(QStringLiteral("Eliminar grupo"));
        m_delete->setAutoRaise(true);
        m_delete->setIconSize(QSize(22, 22));
        m_delete->setIcon(materialIcon(QStringLiteral("delete_outline"), widgetTheme(this).scheme.error, 22));
        connect(m_delete, &QToolButton::clicked, this,
                [this] { startDetached(runDelete(QPointer<NotificationGroupFormPage>(this))); });
        barRow->addWidget(m_delete);
    }
    column->addWidget(bar);

    m_body = new QStackedWidget;
    // The spinner must be added first: build selects page 0 while there is no value and page 1,
    // the scroll area, for the fields.
    m_body->addWidget(groupsCentredSpinner());
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* formHost = new QWidget;
    m_form = new QVBoxLayout(formHost);
    m_form->setContentsMargins(24, 24, 24, 24);
    m_form->setSpacing(4);
    scroll->setWidget(formHost);
    m_body->addWidget(scroll);
    column->addWidget(m_body, 1);

    auto* bottom = new QWidget;
    auto* bottomRow = new QHBoxLayout(bottom);
    bottomRow->setContentsMargins(24, 12, 24, 16);
    bottomRow->addStretch(1);
    m_cancel = new QPushButton(QStringLiteral("Cancelar"));
    m_cancel->setObjectName(QStringLiteral("groupCancel"));
    m_cancel->setProperty("variant", QStringLiteral("text"));
    bottomRow->addWidget(m_cancel);
    m_save = new QPushButton(QStringLiteral("Guardar"));
    m_save->setObjectName(QStringLiteral("groupSave"));
    m_save->setMinimumWidth(110);
    bottomRow->addWidget(m_save);
    // A child of the button and in no layout, so it is drawn over the button and setSaving has to
    // position it.
    m_saveSpinner = new BusySpinner(18, 2, m_save);
    m_saveSpinner->hide();
    column->addWidget(bottom);
    connect(m_cancel, &QPushButton::clicked, this, &NotificationGroupFormPage::done);
    connect(m_save, &QPushButton::clicked, this,
            [this] { startDetached(runSave(QPointer<NotificationGroupFormPage>(this))); });

    // The fields can only be built from a loaded state. Calling build directly covers a state that
    // is already there, and the connection covers one that arrives later.
    connect(m_groups.get(), &StateHolderBase::changed, this, &NotificationGroupFormPage::build);
    build();
}

void NotificationGroupFormPage::build() {
    const auto& state = m_groups->state();
    m_save->setEnabled(!m_saving && state.hasValue());
    // A reload while the form is open shows the spinner in place of the fields but does not
    // destroy them, so the edits are back when a value arrives.
    if (!state.hasValue()) {
        m_body->setCurrentIndex(0);
        return;
    }
    m_body->setCurrentIndex(1);
    if (m_built) return;  // later changes are this form's own saves merged in
    m_built = true;
    const NotificationGroupsState& value = state.value();

    m_name = new QLineEdit(m_group ? m_group->name : QString());
    m_name->setObjectName(QStringLiteral("groupName"));
    m_name->setPlaceholderText(QStringLiteral("Finanzas"));
    auto* nameBox = new QWidget;
    auto* nameColumn = new QVBoxLayout(nameBox);
    nameColumn->setContentsMargins(0, 0, 0, 0);
    nameColumn->setSpacing(2);
    nameColumn->addWidget(m_name);
    m_nameError = new QLabel(QStringLiteral("Campo requerido"));
    m_nameError->setProperty("pvRole", QStringLiteral("error"));
    m_nameError->hide();
    nameColumn->addWidget(m_nameError);
    m_form->addWidget(new SettingRow(QStringLiteral("Nombre"), nameBox));
    // textEdited fires for the user's typing and not for setText. The first edit after a failed
    // check clears the mark, and the check itself runs again on the next save.
    connect(m_name, &QLineEdit::textEdited, this, [this] {
        m_nameError->hide();
        m_name->setProperty("error", false);
        // Changing a dynamic property does not restyle a widget by itself; polishing it again
        // applies the style for the new value.
        m_name->style()->polish(m_name);
    });

    m_form->addWidget(groupFormSectionHeader(QStringLiteral("Avisos que recibe"),
                                             groupsMutedLine(QStringLiteral("Un aviso sin ningún grupo no le llega a nadie."))));
    for (const NotificationEvent& e : value.events) {
        auto* box = new QCheckBox(e.label);
        box->setObjectName(QStringLiteral("event:") + e.key);
        // Set before the signal is connected, so that the initial tick does not pass through
        // toggleInOrder.
        box->setChecked(m_events.contains(e.key));
        // A copy, because e refers into the notifier's state and the handler outlives this loop.
        const QString key = e.key;
        connect(box, &QCheckBox::toggled, this, [this, key](bool on) { toggleInOrder(m_events, key, on); });
        m_eventBoxes.append(box);
        m_form->addWidget(groupFormCheckRow(box, e.description));
    }

    m_membersLine = groupsMutedLine(QString());
    m_membersLine->setObjectName(QStringLiteral("membersLine"));
    m_form->addWidget(groupFormSectionHeader(QStringLiteral("Integrantes"), m_membersLine));
    for (const UserEntity& u : value.users) {
        auto* box = new QCheckBox(u.name);
        box->setObjectName(QStringLiteral("user:") + u.id);
        box->setChecked(m_users.contains(u.id));
        const QString id = u.id;
        connect(box, &QCheckBox::toggled, this, [this, id](bool on) {
            toggleInOrder(m_users, id, on);
            updateMembersLine();
        });
        m_userBoxes.append(box);
        // Inactive users can still be selected; the added text says that they receive nothing. An
        // active user without a role name gives an empty subtitle, and so no second line.
        const QString subtitle = u.roleName + (u.active ? QString() : QStringLiteral(" · inactivo, no recibe avisos"));
        m_form->addWidget(groupFormCheckRow(box, subtitle));
    }
    m_form->addStretch(1);
    updateMembersLine();
    // Queued because build may run inside the constructor, before the form is in its dialog; the
    // call is delivered once control is back in the event loop. An existing group opens without
    // the focus being moved to its name.
    if (!m_group) QMetaObject::invokeMethod(m_name, qOverload<>(&QWidget::setFocus), Qt::QueuedConnection);
    // Applies the current saving flag to the check boxes just created, which earlier calls could
    // not reach.
    setSaving(m_saving);
}

void NotificationGroupFormPage::updateMembersLine() {
    if (!m_membersLine) return;
    // Counts m_users and not the ticked boxes, so an id without a box in the list is included.
    m_membersLine->setText(m_users.isEmpty() ? QStringLiteral("Nadie seleccionado.")
                                             : formatCount(m_users.size(), QStringLiteral("seleccionado"),
                                                           QStringLiteral("seleccionados")) +
                                                   QStringLiteral("."));
}

// The one place that changes m_saving, so the flag and the enabled state of the controls move
// together. It locks the boxes, delete, cancel and save; the name field stays editable, but
// runSave has already copied its text.
void NotificationGroupFormPage::setSaving(bool saving) {
    m_saving = saving;
    for (QCheckBox* b : m_eventBoxes) b->setEnabled(!saving);
    for (QCheckBox* b : m_userBoxes) b->setEnabled(!saving);
    if (m_delete) m_delete->setEnabled(!saving);
    m_cancel->setEnabled(!saving);
    // Uses the same two conditions as build, so that ending a save does not enable the button
    // while there is no loaded value.
    m_save->setEnabled(!saving && m_groups->state().hasValue());
    m_save->setText(saving ? QString() : QStringLiteral("Guardar"));
    if (saving) {
        // Centres the 18 pixel spinner in the button: at the minimum width of 110 its left edge is
        // at (110 - 18) / 2 = 46.
        m_saveSpinner->move((m_save->width() - 18) / 2, (m_save->height() - 18) / 2);
        m_saveSpinner->show();
    } else {
        m_saveSpinner->hide();
    }
}

void NotificationGroupFormPage::showError(const QString& text) {
    auto* snack = new SnackBar(this);
    snack->showError(text);
}

// Static with a guarded pointer, as the form may be closed and deleted during the wait. The first
// test also drops a second click during a save and a call before the fields exist.
QCoro::Task<void> NotificationGroupFormPage::runSave(QPointer<NotificationGroupFormPage> self) {
    if (!self || self->m_saving || !self->m_name) co_return;
    // Trimming makes a name of spaces count as empty, and it is the trimmed name that is sent.
    const QString name = self->m_name->text().trimmed();
    if (name.isEmpty()) {
        self->m_nameError->show();
        self->m_name->setProperty("error", true);
        self->m_name->style()->polish(self->m_name);
        co_return;
    }
    // The values go in the order id, name, users, events. An empty id marks a group that has not
    // been stored yet.
    NotificationGroup group{self->m_group ? self->m_group->id : QString(), name, self->m_users, self->m_events};
    self->setSaving(true);
    // The local shared pointer keeps the notifier alive through the wait even if the form goes
    // away, so the saved group can still be merged into its state.
    auto groups = self->m_groups;
    auto task = groups->save(group);
    const std::optional<QString> error = co_await task;
    if (!self) co_return;
    if (!error) {
        // Saving is left switched on, so the controls stay disabled until the dialog has closed.
        Q_EMIT self->done();
        co_return;
    }
    // On failure the form stays open with its edits, ready for another try.
    self->setSaving(false);
    self->showError(*error);
}

QCoro::Task<void> NotificationGroupFormPage::runDelete(QPointer<NotificationGroupFormPage> self) {
    // Needs an existing group, and does not start while a save or another deletion is running.
    if (!self || self->m_saving || !self->m_group) co_return;
    const QString message = QStringLiteral("¿Eliminar \"") + self->m_group->name +
                            QStringLiteral("\"? Sus integrantes dejarán de recibir los avisos de este grupo.");
    auto ask = ConfirmDialog::ask(self, QStringLiteral("Eliminar grupo"), message, QStringLiteral("Eliminar"), true);
    const bool yes = co_await ask;
    // The form may have been destroyed while the question was open, so it is tested before the
    // answer is acted on.
    if (!self || !yes) co_return;
    // Locks the form only after the user has confirmed; a refusal leaves it exactly as it was.
    self->setSaving(true);
    auto groups = self->m_groups;
    auto task = groups->remove(self->m_group->id);
    const std::optional<QString> error = co_await task;
    if (!self) co_return;
    if (!error) {
        Q_EMIT self->done();
        co_return;
    }
    self->setSaving(false);
    self->showError(*error);
}

QCoro::Task<void> openNotificationGroupForm(Container& container, QWidget* context, std::optional<NotificationGroup> group) {
    // A guarded pointer, because the dialog may be destroyed together with its context while this
    // coroutine waits.
    QPointer<CappedDialog> dialog = new CappedDialog(context, 560);
    dialog->setObjectName(QStringLiteral("notificationGroupDialog"));
    // Has no parent until it is added to the dialog's layout; from then on it is deleted along
    // with the dialog.
    auto* form = new NotificationGroupFormPage(container, std::move(group));
    form->setMaximumHeight(760);
    dialog->content()->setContentsMargins(0, 0, 0, 0);
    dialog->content()->addWidget(form);
    // Connected before the dialog is shown. Cancel, a successful save and a successful deletion
    // all arrive through this one signal.
    QObject::connect(form, &NotificationGroupFormPage::done, dialog.data(), &QDialog::accept);
    auto task = showUntilClosed(QPointer<QDialog>(dialog.data()));
    co_await task;
    // Accepting a dialog only hides it, so it is deleted here, unless it went away during the
    // wait.
    if (dialog) dialog->deleteLater();
}

}  // namespace palvenor
