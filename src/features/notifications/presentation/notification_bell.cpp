/*
 * Draws the notification bell with its unread badge and shakes it when a new unread notification
 * arrives. Count, icon and colour are read from the inbox notifier whenever they are needed; the
 * widget itself keeps only the shake's progress and the unread keys of the last inbox. A change of
 * the inbox updates the tooltip, repaints and may start the animation, whose ticks repaint with a
 * new angle. A click opens the notifications panel and asks for a fresh inbox.
 */
#include "features/notifications/presentation/notification_bell.h"

#include "core/async/tasks.h"
#include "core/theme/material_icons.h"
#include "core/theme/notification_colors.h"
#include "core/widgets/shared/widget_theme.h"
#include "features/notifications/presentation/notification_inbox_notifier.h"
#include "features/notifications/presentation/notification_navigation.h"

#include <QApplication>
#include <QPainter>
#include <QStyleOptionToolButton>
#include <QStylePainter>
#include <QVariantAnimation>

#include <algorithm>
#include <numbers>

namespace palvenor {

namespace {

// When the notifier has no value, the static empty inbox stands in, so callers read a count of 0
// and no severity without a null check.
const NotificationInbox& bellInbox(Container& c) {
    const NotificationInbox* inbox = c.read(notificationInboxProvider).state().valueOrNull();
    return inbox ? *inbox : NotificationInbox::empty();
}

}  // namespace

NotificationBell::NotificationBell(Container& container, QWidget* parent)
    : QToolButton(parent), m_container(container), m_shake(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("notificationBell"));
    setAutoRaise(true);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    m_shake->setStartValue(0.0);
    m_shake->setEndValue(1.0);
    m_shake->setDuration(kBellShakeMs);
    connect(m_shake, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_t = v.toDouble();
        update();
    });
    connect(m_shake, &QVariantAnimation::finished, this, [this] {
        // Ends the shake at exactly 1, where bellShakeAngle gives 0 and the bell stands upright.
        m_t = 1.0;
        update();
    });
    connect(&container.read(notificationInboxProvider), &StateHolderBase::changed, this,
            &NotificationBell::onInboxChanged);
    connect(this, &QToolButton::clicked, this, &NotificationBell::onPressed);
    setToolTip(bellTooltip(unreadCount()));
}

int NotificationBell::unreadCount() const {
    return bellInbox(m_container).unreadCount;
}

bool NotificationBell::isShaking() const {
    return m_shake->state() == QAbstractAnimation::Running;
}

QString NotificationBell::iconName() const {
    return unreadCount() < 1 ? QStringLiteral("notifications_none") : QStringLiteral("notifications_active");
}

QColor NotificationBell::iconColor() const {
    const NotificationInbox& inbox = bellInbox(m_container);
    if (inbox.unreadCount < 1) return QColor(Qt::white);  // the dark title bar's action colour
    // Unread items without a known top severity take the info colour.
    const int severity = static_cast<int>(inbox.topSeverity.value_or(NotificationSeverity::info));
    return notificationSeverityColors(severity, widgetTheme(this).scheme).accent;
}

void NotificationBell::onInboxChanged() {
    // Tooltip and repaint come before the null check below, so they also follow when the inbox
    // loses its value.
    setToolTip(bellTooltip(unreadCount()));
    update();
    const NotificationInbox* inbox = m_container.read(notificationInboxProvider).state().valueOrNull();
    if (!inbox) return;
    const QSet<QString> keys = unreadKeys(inbox->items);
    // The first inbox handled here only records its keys, so notifications that were already
    // waiting do not shake the bell.
    if (!m_primed) {
        m_primed = true;
        m_keys = keys;
        return;
    }
    bool fresh = false;
    for (const QString& k : keys) {
        // Only an added key counts: going from {a, b} to {b, c} shakes because of c, going to {b}
        // does not.
        if (!m_keys.contains(k)) fresh = true;
    }
    m_keys = keys;
    // Qt 6.4 reads no reduced-motion setting of the desktop here, so the bell always shakes.
    if (fresh) {
        // QVariantAnimation ignores start() while it runs, so it is stopped first to begin the
        // shake again from 0.
        m_shake->stop();
        m_shake->start();
    }
}

void NotificationBell::onPressed() {
    NotificationsPanel& panel = m_container.read(notificationsPanelProvider);
    // A click while the panel is detached or already open does nothing, not even a refresh.
    if (!panel.attached() || panel.isOpen()) return;
    panel.open();
    // The panel is already open with the inbox at hand; the refresh runs detached, so the click
    // does not wait for the server.
    startDetached(m_container.read(notificationInboxProvider).refresh());
}

void NotificationBell::paintEvent(QPaintEvent*) {
    QStylePainter p(this);
    QStyleOptionToolButton option;
    initStyleOption(&option);
    // Icon and text are removed so that the style paints only the button's background; the icon is
    // drawn by hand below because it has to rotate.
    option.icon = QIcon();
    option.text.clear();
    p.drawComplexControl(QStyle::CC_ToolButton, option);

    p.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = QRectF(rect()).center();
    const QColor colour = iconColor();
    p.save();
    // Moving the origin to the centre first makes the icon swing about its own middle.
    // QPainter::rotate takes degrees, hence the conversion from radians.
    p.translate(centre);
    p.rotate(bellShakeAngle(m_t) * 180.0 / std::numbers::pi);
    paintMaterialIcon(p, QRectF(-kIconPx / 2.0, -kIconPx / 2.0, kIconPx, kIconPx), iconName(), colour, kIconPx);
    // The badge is drawn after the restore and therefore stays still while the bell shakes.
    p.restore();

    const int count = unreadCount();
    if (count < 1) return;
    const QString label = QString::number(count);
    QFont font = p.font();
    font.setPixelSize(10);
    font.setWeight(QFont::Bold);
    p.setFont(font);
    const int textWidth = QFontMetrics(font).horizontalAdvance(label);
    const qreal h = 16;
    // Never narrower than high: a 6-pixel label would need 14 and gets 16, a circle, while an
    // 18-pixel one widens the badge to 26.
    const qreal w = std::max<qreal>(h, textWidth + 8);
    const QRectF badge(centre.x() + 2, centre.y() - kIconPx / 2.0 - 4, w, h);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawRoundedRect(badge, h / 2, h / 2);
    // Black or white digits are chosen by the badge's lightness to keep them readable on either
    // kind of accent.
    p.setPen(colour.lightnessF() > 0.6 ? QColor(Qt::black) : QColor(Qt::white));
    p.drawText(badge, Qt::AlignCenter, label);
}

}  // namespace palvenor
