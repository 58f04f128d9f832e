#pragma once

#include "core/providers/container.h"
#include "features/notifications/domain/notification_entities.h"

#include <QFrame>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace palvenor {

class NotificationGroupsNotifier;
class BusySpinner;

// One group on the page: name, member line, event line; click, Enter or Space open its form.
class NotificationGroupCard : public QFrame {
    Q_OBJECT
public:
    NotificationGroupCard(const NotificationGroup& group, const NotificationGroupsState& state, QWidget* parent = nullptr);

    const NotificationGroup& group() const { return m_group; }
    QString memberLine() const;
    QString eventLine() const;

Q_SIGNALS:
    void activated();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void restyle();

    NotificationGroup m_group;
    QLabel* m_icon;
    QLabel* m_members;
    QLabel* m_events;
    QLabel* m_chevron;
};

// "/settings/notifications": the groups, the events no group receives, and "Nuevo grupo".
class NotificationGroupsPage : public QWidget {
    Q_OBJECT
public:
    explicit NotificationGroupsPage(Container& container, QWidget* parent = nullptr);

    // "loading", "error" or "list".
    QString shownState() const;
    QList<NotificationGroupCard*> cards() const { return m_cards; }
    // The banner of unassigned events, or null when every event has a group.
    QFrame* unassignedBanner() const { return m_banner; }
    QLabel* emptyText() const { return m_empty; }
    QPushButton* newGroupButton() const;
    QString errorMessage() const;
    QWidget* errorView() const { return m_errorView; }

protected:
    bool event(QEvent* event) override;

private:
    void render();
    void placeAction();
    void openForm(std::optional<NotificationGroup> group);

    Container& m_container;
    std::shared_ptr<NotificationGroupsNotifier> m_groups;
    QStackedWidget* m_stack;
    QWidget* m_errorHost;
    QWidget* m_errorView = nullptr;
    QVBoxLayout* m_listLayout;
    QFrame* m_banner = nullptr;
    QLabel* m_empty = nullptr;
    QList<NotificationGroupCard*> m_cards;
    QPushButton* m_barAction;
    QPushButton* m_fab;
    bool m_formOpen = false;
};

// The group form (a new group when none is given), the content of its dialog.
class NotificationGroupFormPage : public QWidget {
    Q_OBJECT
public:
    NotificationGroupFormPage(Container& container, std::optional<NotificationGroup> group, QWidget* parent = nullptr);

    QSize sizeHint() const override { return {560, 760}; }

    QLabel* titleLabel() const { return m_title; }
    QToolButton* deleteButton() const { return m_delete; }
    QLineEdit* nameField() const { return m_name; }
    QLabel* nameError() const { return m_nameError; }
    QList<QCheckBox*> eventBoxes() const { return m_eventBoxes; }
    QList<QCheckBox*> userBoxes() const { return m_userBoxes; }
    QLabel* membersLine() const { return m_membersLine; }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* saveButton() const { return m_save; }
    bool isSaving() const { return m_saving; }
    QStringList selectedEvents() const { return m_events; }
    QStringList selectedUsers() const { return m_users; }

Q_SIGNALS:
    // The dialog should close.
    void done();

private:
    void build();
    void setSaving(bool saving);
    void updateMembersLine();
    void showError(const QString& text);
    static QCoro::Task<void> runSave(QPointer<NotificationGroupFormPage> self);
    static QCoro::Task<void> runDelete(QPointer<NotificationGroupFormPage> self);

    Container& m_container;
    std::shared_ptr<NotificationGroupsNotifier> m_groups;
    std::optional<NotificationGroup> m_group;
    QStringList m_events;
    QStringList m_users;
    bool m_saving = false;
    bool m_built = false;

    QLabel* m_title;
    QToolButton* m_delete = nullptr;
    QStackedWidget* m_body;
    QVBoxLayout* m_form;
    QLineEdit* m_name = nullptr;
    QLabel* m_nameError = nullptr;
    QLabel* m_membersLine = nullptr;
    QList<QCheckBox*> m_eventBoxes;
    QList<QCheckBox*> m_userBoxes;
    QPushButton* m_cancel;
    QPushButton* m_save;
    BusySpinner* m_saveSpinner;
};

// Shows the group form in a dialog at most 560 wide and 760 high, closed also by a click
// outside it; ends when it closes.
QCoro::Task<void> openNotificationGroupForm(Container& container, QWidget* context,
                                            std::optional<NotificationGroup> group);

}  // namespace palvenor
