/*
 * Shows the notification inbox as a side panel with a header, one of four body pages, and a footer
 * for marking everything read. The drawer keeps no copy of the inbox state: each change of the
 * notifier runs follow(), which picks the page and rebuilds the tiles from scratch. A tile only
 * reports that it was activated; the drawer then marks the item read through the notifier, and the
 * resulting state change comes back through follow(). Navigation happens last, after the mark call
 * has ended and if the drawer is still visible.
 */
#include "features/notifications/presentation/notifications_drawer.h"

#include "core/async/tasks.h"
#include "core/router/app_router.h"
#include "core/theme/material_icons.h"
#include "core/theme/notification_colors.h"
#include "core/widgets/shared/busy_spinner.h"
#include "core/widgets/shared/refresh_area.h"
#include "core/widgets/shared/widget_theme.h"
#include "features/notifications/presentation/notification_inbox_notifier.h"
#include "features/notifications/presentation/notification_navigation.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace palvenor {

namespace {

// The values are the page indexes in m_body, so the pages must be inserted in this order, starting
// from 0; shownState() and follow() rely on the same numbers.
enum DrawerPage { kDrawerLoading, kDrawerFailed, kDrawerEmpty, kDrawerList };

QFrame* drawerDivider() {
    auto* line = new QFrame;
    line->setProperty("pvRole", QStringLiteral("divider"));
    line->setFixedHeight(1);
    return line;
}

// A centred 48-pixel icon, the title in body text and the subtitle small and muted below it.
QWidget* drawerEmptyView(const QString& name, const QString& icon, const QString& title, const QString& subtitle) {
    auto* view = new QWidget;
    view->setObjectName(name);
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(32, 24, 32, 24);
    column->addStretch(1);
    auto* glyph = new QLabel;
    glyph->setObjectName(QStringLiteral("emptyIcon"));
    glyph->setProperty("pvIcon", icon);
    glyph->setAlignment(Qt::AlignCenter);
    glyph->setFixedHeight(56);
    column->addWidget(glyph);
    auto* head = new QLabel(title);
    head->setObjectName(QStringLiteral("emptyTitle"));
    head->setAlignment(Qt::AlignCenter);
    head->setWordWrap(true);
    column->addWidget(head);
    auto* sub = new QLabel(subtitle);
    sub->setObjectName(QStringLiteral("emptySubtitle"));
    sub->setProperty("pvRole", QStringLiteral("muted"));
    sub->setAlignment(Qt::AlignCenter);
    sub->setWordWrap(true);
    QFont small = sub->font();
    small.setPixelSize(12);
    sub->setFont(small);
    column->addWidget(sub);
    column->addStretch(1);
    return view;
}

// Finds the icon labels by object name and reads the icon each one stored in its "pvIcon"
// property, so both message pages are recoloured, including the one not on show. An icon label
// built under another name would stay blank.
void paintEmptyIcons(QWidget* root) {
    const AppTheme& theme = widgetTheme(root);
    for (QLabel* glyph : root->findChildren<QLabel*>(QStringLiteral("emptyIcon"))) {
        setMaterialIcon(glyph, glyph->property("pvIcon").toString(), theme.scheme.onSurfaceVariant, 48);
    }
}

}  // namespace

// ---- tile --------------------------------------------------------------------------------------

NotificationTile::NotificationTile(AppNotification notification, QWidget* parent)
    : QFrame(parent), m_notification(std::move(notification)) {
    setObjectName(QStringLiteral("notificationTile"));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 12, 12);
    row->setSpacing(12);
    m_icon = new QLabel;
    m_icon->setFixedSize(20, 20);
    row->addWidget(m_icon, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    m_title = new QLabel(m_notification.title);
    m_title->setObjectName(QStringLiteral("tileTitle"));
    m_title->setWordWrap(true);
    // QLabel guesses the format by default and would render text that looks like HTML as markup;
    // title and body are shown literally instead.
    m_title->setTextFormat(Qt::PlainText);
    column->addWidget(m_title);
    m_body = new QLabel(m_notification.body);
    m_body->setObjectName(QStringLiteral("tileBody"));
    m_body->setWordWrap(true);
    m_body->setTextFormat(Qt::PlainText);
    column->addWidget(m_body);
    if (m_notification.resolvedAt) {
        m_resolved = new QLabel(QStringLiteral("Resuelto"));
        m_resolved->setObjectName(QStringLiteral("tileResolved"));
        m_resolved->setProperty("pvRole", QStringLiteral("muted"));
        QFont small = m_resolved->font();
        small.setPixelSize(11);
        m_resolved->setFont(small);
        column->addWidget(m_resolved);
    }
    row->addLayout(column, 1);
    // The chevron exists only for items with a route, which is why restyle() tests the pointer
    // before using it.
    if (m_notification.route) {
        m_chevron = new QLabel;
        m_chevron->setObjectName(QStringLiteral("tileChevron"));
        m_chevron->setFixedSize(20, 20);
        row->addWidget(m_chevron, 0, Qt::AlignVCenter);
    }
    restyle();
}

void NotificationTile::restyle() {
    const AppTheme& theme = widgetTheme(this);
    const SeverityColors colours = notificationSeverityColors(static_cast<int>(m_notification.severity), theme.scheme);
    setMaterialIcon(m_icon, notificationKindIcon(m_notification.kind), colours.accent, 20);
    if (m_chevron) setMaterialIcon(m_chevron, QStringLiteral("chevron_right"), theme.scheme.onSurfaceVariant, 20);
    QFont title = m_title->font();
    title.setPixelSize(14);
    // Unread state shows twice, in the bold title here and in the background tint in paintEvent().
    // Neither is updated in place: a read item gets a new tile from fillTiles().
    title.setWeight(m_notification.isUnread() ? QFont::Bold : QFont::Medium);
    m_title->setFont(title);
    QFont body = m_body->font();
    body.setPixelSize(13);
    m_body->setFont(body);
}

void NotificationTile::changeEvent(QEvent* event) {
    QFrame::changeEvent(event);
    // The fonts set in restyle() raise FontChange, not PaletteChange, so they do not lead back
    // here.
    if (event->type() == QEvent::PaletteChange) restyle();
}

void NotificationTile::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    const AppTheme& theme = widgetTheme(this);
    const SeverityColors colours = notificationSeverityColors(static_cast<int>(m_notification.severity), theme.scheme);
    if (m_notification.isUnread()) {
        QColor tint = colours.container;
        // At 35 per cent opacity the severity colour stays a hint behind the text. The painting
        // order matters: tint first, focus overlay over it, and the 3-pixel accent bar last so
        // that it keeps its full colour.
        tint.setAlphaF(0.35f);
        p.fillRect(rect(), tint);
    }
    if (hasFocus()) p.fillRect(rect(), theme.focusOverlay);
    p.fillRect(QRect(0, 0, 3, height()), colours.accent);
    QFrame::paintEvent(event);
}

void NotificationTile::mouseReleaseEvent(QMouseEvent* event) {
    // The position is tested because the pressed tile still receives the release when the pointer
    // has left it; dragging off the tile before letting go cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        Q_EMIT activated();
        return;
    }
    QFrame::mouseReleaseEvent(event);
}

void NotificationTile::keyPressEvent(QKeyEvent* event) {
    // Key_Return is the main key and Key_Enter the one on the keypad. Other keys go to the base
    // class, which passes them on to the parent.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        Q_EMIT activated();
        return;
    }
    QFrame::keyPressEvent(event);
}

// ---- drawer ------------------------------------------------------------------------------------

NotificationsDrawer::NotificationsDrawer(Container& container, QWidget* parent)
    : QWidget(parent), m_container(container) {
    setObjectName(QStringLiteral("notificationsDrawer"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget;
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(20, 16, 12, 12);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto* title = new QLabel(QStringLiteral("Avisos"));
    title->setObjectName(QStringLiteral("drawerTitle"));
    QFont titleFont = title->font();
    titleFont.setPixelSize(20);
    titleFont.setWeight(QFont::Bold);
    title->setFont(titleFont);
    titles->addWidget(title);
    m_unread = new QLabel;
    m_unread->setObjectName(QStringLiteral("drawerUnread"));
    m_unread->setProperty("pvRole", QStringLiteral("muted"));
    titles->addWidget(m_unread);
    headerRow->addLayout(titles, 1);
    m_close = new QToolButton;
    m_close->setObjectName(QStringLiteral("drawerClose"));
    m_close->setToolTip(QStringLiteral("Cerrar"));
    m_close->setAutoRaise(true);
    m_close->setIconSize(QSize(20, 20));
    headerRow->addWidget(m_close, 0, Qt::AlignTop);
    column->addWidget(header);
    column->addWidget(drawerDivider());

    m_body = new QStackedWidget;
    auto* loading = new QWidget;
    auto* loadingLayout = new QVBoxLayout(loading);
    loadingLayout->addStretch(1);
    loadingLayout->addWidget(new BusySpinner(32, 3), 0, Qt::AlignHCenter);
    loadingLayout->addStretch(1);
    m_body->insertWidget(kDrawerLoading, loading);
    m_body->insertWidget(kDrawerFailed, drawerEmptyView(QStringLiteral("drawerFailed"), QStringLiteral("cloud_off"),
                                                        QStringLiteral("No se pudieron cargar los avisos."),
                                                        QStringLiteral("El punto de venta sigue funcionando sin conexión.")));
    m_body->insertWidget(kDrawerEmpty,
                         drawerEmptyView(QStringLiteral("drawerEmpty"), QStringLiteral("check_circle"),
                                         QStringLiteral("No hay avisos pendientes."),
                                         QStringLiteral("Acá aparecen los folios por agotarse, el certificado por vencer "
                                                        "y los pagos atrasados.")));
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_listHost = new QWidget;
    m_list = new QVBoxLayout(m_listHost);
    m_list->setContentsMargins(0, 0, 0, 0);
    m_list->setSpacing(1);
    // The stretch takes the spare height and keeps a short list at the top; fillTiles() inserts by
    // index from 0, so it stays behind the tiles.
    m_list->addStretch(1);
    scroll->setWidget(m_listHost);
    // The refresh and mark-all callbacks capture this pointer and not the drawer, so the container
    // must outlive both the drawer and its refresh area.
    Container* c = &container;
    m_refresh = new RefreshArea(scroll, [c]() { return c->read(notificationInboxProvider).refresh(); });
    m_body->insertWidget(kDrawerList, m_refresh);
    column->addWidget(m_body, 1);

    m_footerDivider = drawerDivider();
    column->addWidget(m_footerDivider);
    m_markAll = new QPushButton(QStringLiteral("Marcar todo como leído"));
    m_markAll->setObjectName(QStringLiteral("markAllRead"));
    m_markAll->setProperty("variant", QStringLiteral("text"));
    auto* footer = new QWidget;
    auto* footerRow = new QHBoxLayout(footer);
    footerRow->setContentsMargins(12, 8, 12, 8);
    footerRow->addWidget(m_markAll);
    footerRow->addStretch(1);
    column->addWidget(footer);
    m_markAll->setParent(footer);
    connect(m_markAll, &QPushButton::clicked, this, [c] {
        // A refusal lists again and goes to the log; the drawer says nothing of it.
        startDetached(c->read(notificationInboxProvider).markAllRead());
    });
    connect(m_close, &QToolButton::clicked, this, [this] { closeNotificationsPanel(m_container, this); });

    // Reading the provider creates the inbox if nobody has read it yet, and that starts the first
    // listing. The direct call to follow() below shows the state already there, for which no
    // signal will come.
    connect(&container.read(notificationInboxProvider), &StateHolderBase::changed, this, &NotificationsDrawer::follow);
    follow();
}

QString NotificationsDrawer::shownState() const {
    switch (m_body->currentIndex()) {
    case kDrawerLoading:
        return QStringLiteral("loading");
    case kDrawerFailed:
        return QStringLiteral("failed");
    case kDrawerEmpty:
        return QStringLiteral("empty");
    default:
        return QStringLiteral("list");
    }
}

void NotificationsDrawer::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) restyle();
}

void NotificationsDrawer::restyle() {
    const AppTheme& theme = widgetTheme(this);
    m_close->setIcon(materialIcon(QStringLiteral("close"), theme.scheme.onSurfaceVariant, 20));
    m_markAll->setIcon(materialIcon(QStringLiteral("done_all"), theme.scheme.primary, 18));
    paintEmptyIcons(this);
}

// Maps the inbox state to what is on screen. A value wins over loading and error, so a reload or a
// failed one keeps the list up instead of showing the spinner or the failure page; those two
// appear only when there is no value. With 3 unread the header says "3 sin leer" and the footer
// shows; with 0 the count, the divider and the footer are all hidden.
void NotificationsDrawer::follow() {
    const NotificationInboxState& state = m_container.read(notificationInboxProvider).state();
    restyle();
    const NotificationInbox* inbox = state.valueOrNull();
    const int unread = inbox ? inbox->unreadCount : 0;
    m_unread->setText(QString::number(unread) + QStringLiteral(" sin leer"));
    m_unread->setVisible(unread > 0);
    m_footerDivider->setVisible(unread > 0);
    // The parent is the footer row, so its margins disappear together with the button.
    m_markAll->parentWidget()->setVisible(unread > 0);
    if (!inbox) {
        m_body->setCurrentIndex(state.loading ? kDrawerLoading : kDrawerFailed);
        // Drops the tiles as well as switching the page, so nothing from an earlier list is left
        // behind it.
        fillTiles(NotificationInbox::empty());
        return;
    }
    if (inbox->items.isEmpty()) {
        m_body->setCurrentIndex(kDrawerEmpty);
        fillTiles(*inbox);
        return;
    }
    fillTiles(*inbox);
    m_body->setCurrentIndex(kDrawerList);
}

void NotificationsDrawer::fillTiles(const NotificationInbox& inbox) {
    // deleteLater() and not delete, because this can run while a tile is still inside its own
    // mouse or key handler: activated starts tap(), which changes the inbox and leads back to
    // follow(). The old tiles stay in the layout until the event loop runs, after the new ones.
    for (NotificationTile* t : m_tiles) t->deleteLater();
    m_tiles.clear();
    int at = 0;
    for (const AppNotification& n : inbox.items) {
        auto* tile = new NotificationTile(n);
        m_list->insertWidget(at++, tile);
        // The notification is captured by value because the inbox it came from can be replaced
        // while the tile is still there.
        connect(tile, &NotificationTile::activated, this,
                [this, n] { startDetached(tap(QPointer<NotificationsDrawer>(this), n)); });
        m_tiles.append(tile);
    }
}

// Static, with its own copy of the notification, because the tile that was tapped is usually
// replaced during the call and the drawer itself can be closed while the server answers.
QCoro::Task<void> NotificationsDrawer::tap(QPointer<NotificationsDrawer> self, AppNotification notification) {
    if (!self) co_return;
    Container* c = &self->m_container;
    auto inbox = c->readShared(notificationInboxProvider);
    auto task = inbox->markRead(notification.id);
    // The item already shows as read before this wait. A refused mark is handled inside the
    // notifier by listing again, so it does not keep the route from opening.
    co_await task;
    // Only while the drawer is still on screen, and only a path of the router's own table.
    if (!self || !self->isVisible() || !notification.route) co_return;
    // Checked before anything is closed, so a route the router does not know leaves the drawer
    // open with the item marked read. openNotificationRoute() repeats the test for its other
    // callers.
    if (!isRouterPath(c->read(routerProvider).routes(), *notification.route)) co_return;
    // Closing may take the drawer with it, so from here on only the container pointer and the
    // local notification are used.
    closeNotificationsPanel(*c, self);
    openNotificationRoute(*c, *notification.route);
}

}  // namespace palvenor
