/*
 * Draws the window's caption and turns pointer input on it into moving, minimising, maximising and
 * closing the window. The bar filters the events of its top-level window: a state change comes
 * back through eventFilter to syncFromWindow, which sets the maximised flag and the icon, so
 * changes made elsewhere show as well. A left press is remembered until a move goes far enough to
 * hand the drag to the platform, or until the release. The status, bell and logo widgets can be
 * swapped in their layout slots, and sign-in shows or hides the logo and the controls.
 */
#include "core/widgets/window_title_bar.h"

#include "core/theme/material_icons.h"
#include "core/widgets/shared/kovira_logo.h"

#include <QApplication>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>
#include <QWindow>

namespace palvenor {

namespace {

const QColor kWhite(0xFF, 0xFF, 0xFF);

QColor withAlpha(QColor c, qreal alpha) {
    c.setAlphaF(alpha);
    return c;
}

}  // namespace

// ---- CaptionButton -------------------------------------------------------------

CaptionButton::CaptionButton(QString icon, int iconSize, std::optional<QColor> hoverColor, QWidget* parent)
    : QAbstractButton(parent), m_icon(std::move(icon)), m_iconSize(iconSize), m_ownHover(std::move(hoverColor)) {
    setFixedSize(kWidth, kHeight);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
    setAttribute(Qt::WA_Hover);
    // Gives both colours a valid value from the start; a default QColor is invalid.
    setTheme(AppTheme::dark());
}

void CaptionButton::setIconName(const QString& icon, int iconSize) {
    m_icon = icon;
    m_iconSize = iconSize;
    update();
}

void CaptionButton::setTheme(const AppTheme& theme) {
    m_onSurface = theme.scheme.onSurface;
    m_onSurfaceVariant = theme.scheme.onSurfaceVariant;
    update();
}

void CaptionButton::setHoverColor(std::optional<QColor> color) {
    m_ownHover = std::move(color);
    update();
}

void CaptionButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // A button without a hover colour of its own gets the on-surface colour at 12 % opacity.
    if (m_hovered) p.fillRect(rect(), m_ownHover ? *m_ownHover : withAlpha(m_onSurface, 0.12));
    // A white cross on the error colour; every other icon in the on-surface-variant colour.
    const QColor iconColor = (m_hovered && m_ownHover) ? kWhite : m_onSurfaceVariant;
    const QPixmap pm = materialIconPixmap(m_icon, iconColor, m_iconSize, devicePixelRatioF());
    // The pixmap's size is in device pixels, the button's in logical ones. A 32-pixel pixmap with
    // ratio 2 counts as 16, so it is drawn at x = (46 - 16) / 2 = 15 and y = (44 - 16) / 2 = 14.
    const QSizeF logical = QSizeF(pm.size()) / pm.devicePixelRatio();
    p.drawPixmap(QPointF((width() - logical.width()) / 2.0, (height() - logical.height()) / 2.0), pm);
}

void CaptionButton::enterEvent(QEnterEvent* event) {
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void CaptionButton::leaveEvent(QEvent* event) {
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

// ---- WindowTitleBar --------------------------------------------------------------

WindowTitleBar::WindowTitleBar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("windowTitleBar"));
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    m_layout = new QHBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);

    // Drag area: the bar itself, with the logo at its left while signed in.
    m_layout->addSpacing(16);
    m_logo = new KoviraLogo(20, /*onDark=*/true);  // the bar is dark in both themes
    m_logo->setObjectName(QStringLiteral("titleBarLogo"));
    m_logo->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_layout->addWidget(m_logo, 0, Qt::AlignVCenter);
    m_environmentMark = new QLabel(this);
    m_environmentMark->setObjectName(QStringLiteral("environmentMark"));
    m_environmentMark->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The bar is dark in both themes: an amber mark reads on it.
    // Its gap to the logo is its own margin, so a hidden mark takes no width at all.
    m_environmentMark->setStyleSheet(QStringLiteral("color: #1F232A; background: #FFB300; border-radius: 8px; "
                                                    "padding: 1px 8px; margin-left: 10px; font-weight: 600;"));
    m_environmentMark->hide();
    m_layout->addWidget(m_environmentMark, 0, Qt::AlignVCenter);
    m_layout->addStretch(1);

    // Signed-in controls: status, a 4-pixel gap, the bell, a 4-pixel gap, the account, 8 pixels.
    m_actions = new QWidget;
    m_actions->setObjectName(QStringLiteral("windowBarActions"));
    m_actionsLayout = new QHBoxLayout(m_actions);
    m_actionsLayout->setContentsMargins(0, 0, 8, 0);
    m_actionsLayout->setSpacing(0);
    m_status = new QWidget;  // empty while online without status rows
    // Takes no room, but holds the slot in the layout that setStatusWidget replaces.
    m_status->setFixedSize(0, 0);
    m_actionsLayout->addWidget(m_status);
    m_actionsLayout->addSpacing(4);
    m_bell = new QToolButton;
    m_bell->setObjectName(QStringLiteral("notificationBell"));
    m_bell->setToolTip(QStringLiteral("Notificaciones"));
    m_bell->setAutoRaise(true);
    m_bell->setFocusPolicy(Qt::NoFocus);
    connect(m_bell, &QToolButton::clicked, this, &WindowTitleBar::notificationsRequested);
    m_actionsLayout->addWidget(m_bell);
    m_actionsLayout->addSpacing(4);
    m_account = new QToolButton;
    m_account->setObjectName(QStringLiteral("accountButton"));
    m_account->setToolTip(QStringLiteral("Mi cuenta"));
    m_account->setAutoRaise(true);
    m_account->setFocusPolicy(Qt::NoFocus);
    connect(m_account, &QToolButton::clicked, this, &WindowTitleBar::accountRequested);
    m_actionsLayout->addWidget(m_account);
    // Adding the controls to the layout makes the bar their parent, so they are deleted with it.
    m_layout->addWidget(m_actions, 0, Qt::AlignVCenter);

    m_minimize = new CaptionButton(QStringLiteral("remove"), 16);
    m_minimize->setObjectName(QStringLiteral("captionMinimize"));
    m_maximize = new CaptionButton(QStringLiteral("crop_square"), 16);
    m_maximize->setObjectName(QStringLiteral("captionMaximize"));
    m_close = new CaptionButton(QStringLiteral("close"), 16, AppTheme::dark().scheme.error);
    m_close->setObjectName(QStringLiteral("captionClose"));
    m_layout->addWidget(m_minimize);
    m_layout->addWidget(m_maximize);
    m_layout->addWidget(m_close);

    // The caption actions report nothing; the window's own events move the icons.
    connect(m_minimize, &QAbstractButton::clicked, this, [this] {
        if (QWidget* w = window()) w->showMinimized();
    });
    connect(m_maximize, &QAbstractButton::clicked, this, &WindowTitleBar::toggleMaximize);
    // close() sends the window a close event, so the window can still refuse.
    connect(m_close, &QAbstractButton::clicked, this, [this] {
        if (QWidget* w = window()) w->close();
    });

    // These calls come last because they reach into widgets made above: setTheme into the caption
    // buttons, the bell and the account button, bindWindow into the maximise button.
    setTheme(AppTheme::dark());
    applySignedIn();
    bindWindow();
}

WindowTitleBar::~WindowTitleBar() {
    // The pointer is null once the window is gone, so the filter is taken off a living window
    // only.
    if (m_window) m_window->removeEventFilter(this);
}

void WindowTitleBar::setTheme(const AppTheme& theme) {
    m_dark = theme.isDark;
    for (CaptionButton* b : {m_minimize, m_maximize, m_close}) b->setTheme(theme);
    // The other two buttons have no hover colour of their own and keep the translucent fill.
    m_close->setHoverColor(theme.scheme.error);
    restyleActions();
    update();
}

// Also runs after the bell is replaced: the style sheet on the parent reaches the new button, but
// icon and icon size belong to each button and must be set again.
void WindowTitleBar::restyleActions() {
    // The controls sit on the dark bar in both themes: white icons, 36 x 36 buttons.
    m_actions->setStyleSheet(QStringLiteral("QToolButton { background: transparent; border: none; padding: 0;"
                                            " min-width: 36px; min-height: 36px; color: %1; border-radius: 18px; }"
                                            "QToolButton:hover { background: %2; }")
                                 .arg(cssColor(kWhite), cssColor(withAlpha(kWhite, 0.12))));
    m_bell->setIcon(materialIcon(QStringLiteral("notifications_none"), kWhite, 20));
    m_bell->setIconSize(QSize(20, 20));
    m_account->setIcon(materialIcon(QStringLiteral("account_circle"), kWhite, 20));
    m_account->setIconSize(QSize(20, 20));
}

void WindowTitleBar::setSignedIn(bool signedIn) {
    if (m_signedIn == signedIn) return;
    m_signedIn = signedIn;
    applySignedIn();
}

// Kept apart from setSignedIn, which returns early when the value is unchanged: the constructor
// and setLogoWidget need the visibility applied although the flag stays the same.
void WindowTitleBar::applySignedIn() {
    m_logo->setVisible(m_signedIn);
    m_actions->setVisible(m_signedIn);
}

void WindowTitleBar::setStatusWidget(QWidget* widget) {
    if (!widget) return;
    m_actionsLayout->replaceWidget(m_status, widget);
    delete m_status;
    m_status = widget;
}

void WindowTitleBar::setNotificationButton(QToolButton* button) {
    // Setting the present bell again must do nothing, because the code below deletes the old bell
    // and would leave m_bell pointing at a deleted button.
    if (!button || button == m_bell) return;
    m_actionsLayout->replaceWidget(m_bell, button);
    delete m_bell;
    m_bell = button;
    m_bell->setParent(m_actions);
    // The old bell's connection went with it, so each new one is connected here.
    connect(m_bell, &QToolButton::clicked, this, &WindowTitleBar::notificationsRequested);
    restyleActions();
}

void WindowTitleBar::setLogoWidget(QWidget* widget) {
    if (!widget) return;
    widget->setAttribute(Qt::WA_TransparentForMouseEvents);  // the whole bar drags, also over the logo
    m_layout->replaceWidget(m_logo, widget, Qt::FindDirectChildrenOnly);
    delete m_logo;
    m_logo = widget;
    // The new logo takes on the present sign-in state; otherwise it could show while signed out.
    applySignedIn();
}

void WindowTitleBar::toggleMaximize() {
    QWidget* w = window();
    if (!w) return;
    // The window is asked, not m_maximized, which is a copy updated from its events.
    if (w->isMaximized()) {
        w->showNormal();
    } else {
        w->showMaximized();
    }
}

// Moves the event filter to the present top-level window. A bar made without a parent is its own
// window until it is placed in another, so this runs again on ParentChange. That event reaches
// only the widget that was itself given a new parent; when an ancestor moves, showEvent catches
// up.
void WindowTitleBar::bindWindow() {
    QWidget* w = window();
    if (w == m_window) return;
    if (m_window) m_window->removeEventFilter(this);
    m_window = w;
    if (m_window) m_window->installEventFilter(this);
    syncFromWindow();
}

void WindowTitleBar::syncFromWindow() {
    m_maximized = m_window && m_window->isMaximized();
    updateMaximizeIcon();
}

void WindowTitleBar::updateMaximizeIcon() {
    if (m_maximized) {
        m_maximize->setIconName(QStringLiteral("filter_none"), 14);
    } else {
        m_maximize->setIconName(QStringLiteral("crop_square"), 16);
    }
}

bool WindowTitleBar::eventFilter(QObject* watched, QEvent* event) {
    // The window already has its new state when this event arrives, so it can simply be read. The
    // event is passed on, not consumed.
    if (watched == m_window && event->type() == QEvent::WindowStateChange) {
        // Maximise sets the flag, restore clears it; full screen only redraws.
        syncFromWindow();
        update();
    }
    return QWidget::eventFilter(watched, event);
}

bool WindowTitleBar::event(QEvent* event) {
    if (event->type() == QEvent::ParentChange) bindWindow();
    return QWidget::event(event);
}

void WindowTitleBar::showEvent(QShowEvent* event) {
    bindWindow();
    // bindWindow returns before its own sync when the window is the same, so the state is read
    // again here.
    syncFromWindow();
    QWidget::showEvent(event);
}

void WindowTitleBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgba(m_dark ? kBackgroundDark : kBackgroundLight));
}

void WindowTitleBar::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        // Returning without the base handler keeps the press with the bar; the base ignores it,
        // which would offer it to the parent.
        m_pressAt = event->position().toPoint();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void WindowTitleBar::mouseMoveEvent(QMouseEvent* event) {
    // The distance is the sum of both axes: with a drag distance of 10, a move of 6 across and 4
    // down starts the drag, while a smaller jitter during a click does not.
    if (m_pressAt && (event->buttons() & Qt::LeftButton) &&
        (event->position().toPoint() - *m_pressAt).manhattanLength() >= QApplication::startDragDistance()) {
        // Cleared before the move is handed over, so one press starts at most one move, even if
        // the platform keeps the release to itself.
        m_pressAt.reset();
        // The window manager moves the window from here on.
        if (QWindow* handle = window()->windowHandle()) handle->startSystemMove();
        event->accept();
        return;
    }
    QWidget::mouseMoveEvent(event);
}

void WindowTitleBar::mouseReleaseEvent(QMouseEvent* event) {
    m_pressAt.reset();
    QWidget::mouseReleaseEvent(event);
}

void WindowTitleBar::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        // Qt sends the second press as this event instead of mousePressEvent. With no press
        // remembered, moving while the button is still held does not drag the window that was just
        // toggled.
        m_pressAt.reset();
        toggleMaximize();
        event->accept();
        return;
    }
    QWidget::mouseDoubleClickEvent(event);
}

void WindowTitleBar::setEnvironmentMark(const QString& text) {
    m_environmentMark->setText(text);
    m_environmentMark->setVisible(!text.isEmpty());
}

QString WindowTitleBar::environmentMark() const {
    // isHidden tells whether the mark itself was hidden. isVisible would also be false while the
    // bar is not on screen, and a mark that is set would read as empty.
    return m_environmentMark->isHidden() ? QString() : m_environmentMark->text();
}

}  // namespace palvenor
