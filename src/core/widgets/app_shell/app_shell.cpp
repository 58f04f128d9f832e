/*
 * Places a menu beside a page, or in a drawer above it, depending on the width of the surrounding
 * window. Resizes, showing and new destinations all lead to relayout(), which compares the desktop
 * and has-menu states with the last ones and acts only on a difference. The menu widget is
 * disposable: rebuildMenu() drops it and builds another in the column or in the drawer's panel.
 * The drawer stands outside the layout, so its geometry and stacking are set by hand.
 */
#include "core/widgets/app_shell/app_shell.h"

#include "core/router/app_router.h"
#include "core/widgets/app_shell/app_shell_menu.h"
#include "core/widgets/shared/list_primary_action.h"
#include "core/widgets/shared/widget_theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace palvenor {

// The page's place: on desktop with a menu its left corners are rounded and it sits on the
// page background.
class AppShell::PageFrame : public QWidget {
public:
    explicit PageFrame(QWidget* parent) : QWidget(parent) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
    }

    // The mask and the painted background both derive from this flag, so a change has to refresh
    // both.
    void setRounded(bool rounded) {
        if (m_rounded == rounded) return;
        m_rounded = rounded;
        updateMask();
        update();
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        updateMask();
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(widgetTheme(this).pageBackground);
        painter.drawPath(shape());
    }

private:
    QPainterPath shape() const {
        QPainterPath path;
        const QRectF r = rect();
        if (!m_rounded) {
            path.addRect(r);
            return path;
        }
        const qreal k = kPageRadius;
        // Rounded on the left side only.
        path.moveTo(r.right() + 1, r.top());
        path.lineTo(r.left() + k, r.top());
        // Angles run counter-clockwise from three o'clock. With a radius of 12 this arc uses a 24
        // by 24 square, starts at (12, 0) and ends at (0, 12); the second arc turns the lower
        // corner from left to bottom.
        path.arcTo(QRectF(r.left(), r.top(), 2 * k, 2 * k), 90, 90);
        path.lineTo(r.left(), r.bottom() + 1 - k);
        path.arcTo(QRectF(r.left(), r.bottom() + 1 - 2 * k, 2 * k, 2 * k), 180, 90);
        path.lineTo(r.right() + 1, r.bottom() + 1);
        path.closeSubpath();
        return path;
    }
    void updateMask() {
        if (m_rounded) {
            // Painting a rounded background would not stop the page, a child widget, from drawing
            // into the corners; the mask clips it as well. It depends on the size, so
            // resizeEvent() renews it.
            setMask(QRegion(shape().toFillPolygon().toPolygon()));
        } else {
            clearMask();
        }
    }

    bool m_rounded = false;
};

// The narrow layout's menu: a panel at the left over a scrim covering the shell. A tap on
// the scrim or Escape closes it.
class AppShell::Drawer : public QWidget {
public:
    explicit Drawer(QWidget* parent) : QWidget(parent), m_panel(new QWidget(this)) {
        setFocusPolicy(Qt::StrongFocus);
        auto* layout = new QVBoxLayout(m_panel);
        layout->setContentsMargins(0, 0, 0, 0);
        m_panel->setAttribute(Qt::WA_StyledBackground, false);
        hide();
    }

    QWidget* panel() const { return m_panel; }

    void place() {
        setGeometry(parentWidget()->rect());
        // At least 56 pixels of scrim stay free for the closing tap: a shell 1000 wide gives a
        // panel of 304, one 340 wide gives 284. Below 56 the width stops at 0 instead of going
        // negative.
        const int w = std::min(kDrawerWidth, std::max(0, width() - 56));
        m_panel->setGeometry(0, 0, w, height());
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const AppTheme& theme = widgetTheme(this);
        QPainter painter(this);
        QColor scrim = theme.scheme.scrim;
        scrim.setAlphaF(0.32);
        painter.fillRect(rect(), scrim);
        painter.fillRect(m_panel->geometry(), theme.scheme.surface);
    }
    void mousePressEvent(QMouseEvent* event) override {
        // The press that closes the drawer ends here and does not reach the page underneath.
        if (!m_panel->geometry().contains(event->position().toPoint())) {
            hide();
            return;
        }
        QWidget::mousePressEvent(event);
    }
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape) {
            hide();
            return;
        }
        QWidget::keyPressEvent(event);
    }

private:
    QWidget* m_panel;
};

std::optional<AppShellScope> AppShellScope::maybeOf(const QWidget* context) {
    // The search starts at the widget itself, so passing a shell finds that shell. The flags in
    // the result are a snapshot; scopeChanged() tells when to ask again.
    for (const QWidget* w = context; w; w = w->parentWidget()) {
        if (auto* shell = qobject_cast<const AppShell*>(w)) return shell->scope();
    }
    return std::nullopt;
}

AppShell::AppShell(AppRouter& router, QList<AppShellDestination> destinations, QString location, QWidget* page,
                   QString backLabel, QString backRoute, QString title, QWidget* parent)
    : QWidget(parent),
      m_router(router),
      m_destinations(std::move(destinations)),
      m_location(std::move(location)),
      m_backLabel(std::move(backLabel)),
      m_backRoute(std::move(backRoute)),
      m_title(std::move(title)),
      m_menuColumn(new QWidget(this)),
      m_pageFrame(new PageFrame(this)),
      m_drawer(new Drawer(this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_menuColumn->setFixedWidth(kMenuWidth);
    auto* columnLayout = new QVBoxLayout(m_menuColumn);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    row->addWidget(m_menuColumn);
    row->addWidget(m_pageFrame, 1);
    setPage(page);
    m_lastHasMenu = hasMenu();
    m_desktop = ListPrimaryAction::isDesktopWidth(windowWidth());
    // m_laidOut is still false, so this first call counts as a change and builds the menu even
    // though the two states above already match.
    relayout();
}

AppShell::~AppShell() {
    // The window can outlive the shell; if it was destroyed first, the QPointer is null.
    if (m_watchedWindow) m_watchedWindow->removeEventFilter(this);
}

AppShellScope AppShell::scope() const {
    // The callback needs a non-const shell to open the drawer. It holds a QPointer, so a copy of
    // the scope kept after the shell is gone does nothing when called.
    QPointer<AppShell> self(const_cast<AppShell*>(this));
    return AppShellScope{hasMenu(), m_desktop,
                         [self] {
                             if (self) self->openDrawer();
                         },
                         self};
}

void AppShell::setDestinations(const QList<AppShellDestination>& destinations) {
    if (destinations == m_destinations) return;
    m_destinations = destinations;
    // Going from one entry to three changes has-menu, and relayout() rebuilds the menu itself.
    // Going from three to four changes no layout state, so the rebuild has to be asked for here.
    if (!relayout()) rebuildMenu();
}

void AppShell::setLocation(const QString& location) {
    if (location == m_location) return;
    m_location = location;
    // Entries get their selected state at construction, so a new location needs a new menu. The
    // page is left as it is.
    rebuildMenu();
}

void AppShell::setPage(QWidget* page) {
    // Without this check, passing the current page again would schedule its deletion while it is
    // still in use. A null page leaves the frame empty.
    if (page == m_page) return;
    if (m_page) {
        m_page->hide();
        m_page->deleteLater();
    }
    m_page = page;
    if (page) {
        m_pageFrame->layout()->addWidget(page);
        page->show();
    }
    m_drawer->raise();
}

bool AppShell::isMenuColumnVisible() const {
    // isHidden() reports the shell's own choice; isVisible() would be false whenever the shell
    // itself is not on screen. isDrawerOpen() relies on the same distinction.
    return !m_menuColumn->isHidden();
}

void AppShell::openDrawer() {
    if (!hasMenu() || m_desktop) return;
    // A closed drawer does not follow resizes, so it is placed before it is shown. It takes the
    // focus last, so that Escape reaches its key handler.
    m_drawer->place();
    m_drawer->show();
    m_drawer->raise();
    m_drawer->setFocus();
}

void AppShell::closeDrawer() {
    m_drawer->hide();
}

bool AppShell::isDrawerOpen() const {
    return !m_drawer->isHidden();
}

int AppShell::windowWidth() const {
    return window()->width();
}

void AppShell::watchWindow() {
    QWidget* w = window();
    // A shell that is its own window learns of resizes from resizeEvent(). When it has moved to
    // another window, the filter moves with it.
    if (w == this || w == m_watchedWindow) return;
    if (m_watchedWindow) m_watchedWindow->removeEventFilter(this);
    m_watchedWindow = w;
    w->installEventFilter(this);
}

bool AppShell::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_watchedWindow && event->type() == QEvent::Resize) relayout();
    return QWidget::eventFilter(watched, event);
}

void AppShell::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
    // relayout() comes first because it may close the drawer on reaching the desktop width; only
    // one that is still open needs new geometry.
    if (isDrawerOpen()) m_drawer->place();
}

void AppShell::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The shell may join its final window only after construction, so the window is looked up
    // again at each show.
    watchWindow();
    relayout();
}

void AppShell::paintEvent(QPaintEvent*) {
    if (!(m_desktop && hasMenu())) return;
    QPainter painter(this);
    // This colour lies behind the menu column and shows through the page frame's masked corners.
    painter.fillRect(rect(), widgetTheme(this).scheme.surface);
}

bool AppShell::relayout() {
    const bool desktop = ListPrimaryAction::isDesktopWidth(windowWidth());
    const bool menu = hasMenu();
    const bool changed = !m_laidOut || desktop != m_desktop || menu != m_lastHasMenu;
    // Stored before the steps below, since rebuildMenu() and the listeners of scopeChanged() read
    // the new state.
    m_desktop = desktop;
    m_lastHasMenu = menu;
    if (!changed) return false;
    m_laidOut = true;

    const bool column = desktop && menu;
    m_menuColumn->setVisible(column);
    m_pageFrame->setRounded(column);
    // The drawer has no use beside a column or without a menu. When a window with a menu turns
    // narrow, the drawer gets its menu but stays closed.
    if (column || !menu) closeDrawer();
    rebuildMenu();
    update();
    Q_EMIT scopeChanged();
    return true;
}

void AppShell::rebuildMenu() {
    if (m_menu) {
        m_menu->hide();
        // A rebuild can be set off from inside the old menu, so it is hidden now and deleted once
        // control is back in the event loop.
        m_menu->deleteLater();
        m_menu = nullptr;
    }
    if (!hasMenu()) return;
    const bool column = m_desktop;
    QWidget* holder = column ? m_menuColumn : m_drawer->panel();
    // Stays empty for the column, where choosing an entry has nothing to close.
    std::function<void()> before;
    if (!column) {
        QPointer<AppShell> self(this);
        before = [self] {
            if (self) self->closeDrawer();
        };
    }
    m_menu = new AppShellMenu(m_router, m_destinations, m_location, m_backLabel, m_backRoute, m_title,
                              std::move(before), holder);
    holder->layout()->addWidget(m_menu);
    m_menu->show();
}

}  // namespace palvenor
