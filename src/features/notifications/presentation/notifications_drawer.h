#pragma once

#include "core/providers/container.h"
#include "features/notifications/domain/notification_entities.h"

#include <QFrame>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <algorithm>

#include <qcoro/qcorotask.h>

class QLabel;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace palvenor {

class RefreshArea;

// One notification in the drawer: a severity-coloured edge, a tinted background while unread,
// the kind's icon, the title (bolder while unread), the body, "Resuelto" once resolved, and a
// chevron when it opens a page. Click, Enter or Space activate it.
class NotificationTile : public QFrame {
    Q_OBJECT
public:
    NotificationTile(AppNotification notification, QWidget* parent = nullptr);

    const AppNotification& notification() const { return m_notification; }
    QLabel* titleLabel() const { return m_title; }
    bool showsChevron() const { return m_chevron != nullptr; }
    bool showsResolved() const { return m_resolved != nullptr; }

Q_SIGNALS:
    void activated();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void restyle();

    AppNotification m_notification;
    QLabel* m_icon;
    QLabel* m_title;
    QLabel* m_body;
    QLabel* m_resolved = nullptr;
    QLabel* m_chevron = nullptr;
};

// The notifications drawer: "Avisos" with the unread count and a close button, the inbox as a
// list of tiles (a spinner while it first loads, a failure view when it never loaded, an empty
// view without items; F5 refreshes), and "Marcar todo como leído" while anything is unread.
class NotificationsDrawer : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 420;

    explicit NotificationsDrawer(Container& container, QWidget* parent = nullptr);

    // "loading", "failed", "empty" or "list".
    QString shownState() const;
    QList<NotificationTile*> tiles() const { return m_tiles; }
    QLabel* unreadLabel() const { return m_unread; }
    QToolButton* closeButton() const { return m_close; }
    QPushButton* markAllButton() const { return m_markAll; }
    RefreshArea* refreshArea() const { return m_refresh; }

    // The drawer's width in a window of this width.
    static int widthFor(int windowWidth) { return std::min(windowWidth, kMaxWidth); }

protected:
    void changeEvent(QEvent* event) override;

private:
    void follow();
    void restyle();
    void fillTiles(const NotificationInbox& inbox);
    static QCoro::Task<void> tap(QPointer<NotificationsDrawer> self, AppNotification notification);

    Container& m_container;
    QLabel* m_unread;
    QToolButton* m_close;
    QStackedWidget* m_body;
    QWidget* m_listHost;
    QVBoxLayout* m_list;
    RefreshArea* m_refresh;
    QFrame* m_footerDivider;
    QPushButton* m_markAll;
    QList<NotificationTile*> m_tiles;
};

}  // namespace palvenor
