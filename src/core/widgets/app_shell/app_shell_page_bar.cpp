/*
 * Builds the bar at the top of a page and keeps its leading button in step with the shell around
 * it. The constructor lays out the row while no shell is known yet, so the bar starts with a back
 * button. Show and parent-change events then look the shell up and subscribe to its scopeChanged
 * signal. That signal and palette changes lead to updateLeading(), which stores the mode in
 * m_leading. The click handler reads that mode at click time, so a single connection serves both
 * the menu and the way back.
 */
#include "core/widgets/app_shell/app_shell_page_bar.h"

#include "core/router/app_router.h"
#include "core/theme/material_icons.h"
#include "core/widgets/app_shell/app_shell.h"
#include "core/widgets/shared/widget_theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>
#include <QToolButton>

namespace palvenor {

namespace {
const QString kHome = QStringLiteral("/home");
}

AppShellPageBar::AppShellPageBar(AppRouter& router, const QString& title, const QList<QWidget*>& actions,
                                 QWidget* parent)
    : QWidget(parent),
      m_router(router),
      m_row(new QHBoxLayout(this)),
      m_leadingButton(new QToolButton(this)),
      m_title(new QLabel(title, this)) {
    setProperty("pvRole", QStringLiteral("appBar"));
    setAttribute(Qt::WA_StyledBackground, true);
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_row->setContentsMargins(4, 0, 8, 0);
    m_row->setSpacing(4);
    m_leadingButton->setAutoRaise(true);
    m_leadingButton->setFixedSize(48, 48);
    m_leadingButton->setIconSize(QSize(24, 24));
    m_leadingButton->setCursor(Qt::PointingHandCursor);
    connect(m_leadingButton, &QToolButton::clicked, this, [this] {
        if (m_leading == Leading::Menu) {
            if (m_shell) m_shell->openDrawer();
            return;
        }
        // The navigation may replace this page: leave the click first.
        QPointer<AppRouter> router(&m_router);
        // The timer has the router as its context and the lambda holds only a guarded pointer to
        // it. The bar is not captured, because it may be gone by the next turn of the event loop.
        QTimer::singleShot(0, &m_router, [router] {
            if (router) router->go(kHome);
        });
    });
    m_title->setProperty("pvRole", QStringLiteral("pageTitle"));
    m_row->addWidget(m_leadingButton);
    m_row->addSpacing(8);
    m_row->addWidget(m_title, 1);
    // Null entries are skipped. The layout gives the added widgets this bar as parent, so they are
    // destroyed with it.
    for (QWidget* action : actions) {
        if (action) m_row->addWidget(action);
    }
    updateLeading();
}

QString AppShellPageBar::title() const {
    return m_title->text();
}

void AppShellPageBar::setTitle(const QString& title) {
    m_title->setText(title);
}

QSize AppShellPageBar::sizeHint() const {
    return QSize(QWidget::sizeHint().width(), kHeight);
}

// ParentChange reaches only the widget that is itself reparented. When a page holding the bar
// moves into a shell, it is the next Show that finds the shell.
bool AppShellPageBar::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::ParentChange:
        attachToShell();
        break;
    case QEvent::PaletteChange:
        updateLeading();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

// Reconnects only when the shell differs, so repeated shows do not stack up connections. If the
// shell was destroyed, m_shell is already null and equals a null lookup; updateLeading() still
// runs and brings back the back button.
void AppShellPageBar::attachToShell() {
    AppShell* shell = nullptr;
    if (auto scope = AppShellScope::maybeOf(this)) shell = scope->shell;
    if (shell != m_shell) {
        disconnect(m_shellConnection);
        m_shell = shell;
        if (shell) {
            m_shellConnection = connect(shell, &AppShell::scopeChanged, this, &AppShellPageBar::updateLeading);
        }
    }
    updateLeading();
}

void AppShellPageBar::updateLeading() {
    Leading leading = Leading::Back;
    if (m_shell && m_shell->hasMenu()) leading = m_shell->isDesktop() ? Leading::None : Leading::Menu;
    m_leading = leading;
    const QColor color = widgetTheme(this).appBar.foreground;
    switch (leading) {
    case Leading::Back:
        m_leadingButton->setIcon(materialIcon(QStringLiteral("arrow_back"), color, 24));
        // Both modes share one button, so the tooltip set by the menu mode has to be cleared.
        m_leadingButton->setToolTip(QString());
        m_leadingButton->setAccessibleName(QStringLiteral("Volver"));
        m_leadingButton->show();
        break;
    case Leading::Menu:
        m_leadingButton->setIcon(materialIcon(QStringLiteral("menu"), color, 24));
        m_leadingButton->setToolTip(QStringLiteral("Menú"));
        m_leadingButton->setAccessibleName(QStringLiteral("Menú"));
        m_leadingButton->show();
        break;
    case Leading::None:
        m_leadingButton->hide();
        break;
    }
}

}  // namespace palvenor
