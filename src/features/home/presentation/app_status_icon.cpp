/*
 * Shows the state of the connection and the services as a small icon, with a panel of details on
 * click. watch() subscribes to the connectivity and to a live database query; each event updates
 * m_online or m_rows and calls refresh(), which gets the look from appStatusLook() and applies it.
 * Nothing is observed before watch() is called, and the icon starts hidden. A click copies the
 * current rows and connection state into a new AppStatusPanel, opened through a guard kept in the
 * container.
 */
#include "features/home/presentation/app_status_icon.h"

#include "core/async/tasks.h"
#include "core/theme/app_theme.h"
#include "core/theme/material_icons.h"
#include "core/theme/status_colors.h"
#include "core/widgets/shared/bottom_sheet.h"
#include "core/widgets/shared/widget_theme.h"
#include "database/daos/app_status_dao.h"
#include "database/database_provider.h"
#include "database/live_query.h"
#include "features/sync/sync_services.h"
#include "platform/connectivity.h"

#include <QDebug>
#include <QEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>

namespace palvenor {

Provider<bool> appStatusVisibleProvider("appStatusVisibleProvider",
                                        [](Container&) { return std::make_shared<bool>(true); });
// The guard belongs to the container and not to an icon, so all icons of one container open their
// panel through the same guard.
Provider<ModalGuard> appStatusPanelGuardProvider("appStatusPanelGuardProvider",
                                                 [](Container&) { return std::make_shared<ModalGuard>(); });

// The order of the tests matters. Unknown rows hide the icon even when offline, while a known but
// empty list hides it only when online: offline with no rows gives a warning. Online, a single
// "ERROR" row is enough for a warning, and any other status leaves the look at ok.
AppStatusLook appStatusLook(bool visible, const std::optional<QList<AppStatusData>>& rows, bool online) {
    if (!visible || !rows) return AppStatusLook::hidden;
    if (rows->isEmpty() && online) return AppStatusLook::hidden;
    if (!online) return AppStatusLook::warning;
    const bool anyError = std::any_of(rows->cbegin(), rows->cend(),
                                      [](const AppStatusData& r) { return r.status == QLatin1String("ERROR"); });
    return anyError ? AppStatusLook::warning : AppStatusLook::ok;
}

// ---- icon -----------------------------------------------------------------------------------------

AppStatusIcon::AppStatusIcon(Container& container, QWidget* parent) : QToolButton(parent), m_container(container) {
    setObjectName(QStringLiteral("appStatusIcon"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setIconSize(QSize(20, 20));
    // Narrower than the bar's other buttons, so the bar still fits the narrowest window.
    setStyleSheet(QStringLiteral("QToolButton#appStatusIcon { min-width: 28px; max-width: 28px; }"));
    setVisible(false);  // nothing is known yet
    connect(this, &QToolButton::clicked, this, [this] { startDetached(openPanel()); });
}

AppStatusIcon::~AppStatusIcon() = default;

void AppStatusIcon::watch() {
    // A second call would connect everything twice and start another query.
    if (m_watching) return;
    m_watching = true;
    Connectivity& connectivity = m_container.read(connectivityProvider);
    // The signal below reports changes only, so the starting value is read here.
    m_online = m_container.read(isOnlineProvider)();
    connect(&connectivity, &Connectivity::changed, this, [this](const QStringList& kinds) {
        m_online = !isOfflineResult(kinds);
        refresh();
    });
    auto query = m_container.read(appDatabaseProvider).dao<AppStatusDao>().watchAll();
    // The lambda needs a plain pointer that stays valid after the query is moved into m_query;
    // moving the owner does not move the object. The query is also the sender, so the lambda
    // cannot run once it is gone.
    auto* typed = query.get();
    connect(typed, &db::LiveQueryBase::updated, this, [this, typed] {
        m_rows = typed->value();
        refresh();
    });
    connect(typed, &db::LiveQueryBase::failed, this, [this](const QString& message) {
        // Better no icon than one that tells something it does not know.
        qWarning().noquote() << "estado de servicios: no se pudo leer:" << message;
        // Back to "unknown", which appStatusLook() turns into hidden; an empty list would instead
        // give a warning when offline.
        m_rows.reset();
        refresh();
    });
    m_query = std::move(query);
    // Sets the first look. As long as the query has delivered no rows, the icon stays hidden.
    refresh();
}

void AppStatusIcon::refresh() {
    const AppStatusLook next = appStatusLook(m_container.read(appStatusVisibleProvider), m_rows, m_online);
    const bool changed = next != m_look;
    m_look = next;
    restyle();
    // Hidden takes no room in the bar; the watch goes on while hidden.
    setVisible(m_look != AppStatusLook::hidden);
    // Emitted last, so a listener already finds the new look, icon and visibility in place. A
    // refresh that ends in the same look emits nothing.
    if (changed) Q_EMIT lookChanged(m_look);
}

void AppStatusIcon::restyle() {
    // A hidden icon keeps its old picture; refresh() calls this again when it comes back.
    if (m_look == AppStatusLook::hidden) return;
    const bool dark = widgetTheme(this).isDark;
    const bool warning = m_look == AppStatusLook::warning;
    const QColor color = StatusColors::dot(warning ? StatusDotTone::warning : StatusDotTone::ok, dark);
    // Drawn 20 logical pixels wide for the screen's pixel ratio, so it stays sharp on scaled
    // displays.
    setIcon(QIcon(materialIconPixmap(warning ? QStringLiteral("warning") : QStringLiteral("check_circle"), color, 20,
                                     devicePixelRatioF())));
    setToolTip(warning ? QStringLiteral("Hay servicios con error") : QStringLiteral("Todos los servicios OK"));
}

void AppStatusIcon::changeEvent(QEvent* event) {
    QToolButton::changeEvent(event);
    // The picture is coloured in advance and would keep the old theme's colour. restyle() sets
    // only the icon and the tooltip, which raise neither of these events, so there is no loop.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) restyle();
}

namespace {

// Takes its arguments by value so that they live in the coroutine's own frame while the panel is
// open.
QCoro::Task<void> appStatusShowPanel(QPointer<QWidget> context, QList<AppStatusData> rows, bool online) {
    QWidget* over = context ? context->window() : nullptr;
    // Guarded because the window is the panel's parent and deletes it if destroyed first; the
    // check after the await then skips the second deletion.
    QPointer<QDialog> panel = new AppStatusPanel(std::move(rows), online, over);
    auto shown = showUntilClosed(panel);  // named first: GCC 12 and temporaries in co_await
    co_await shown;
    if (panel) panel->deleteLater();
}

}  // namespace

QCoro::Task<void> AppStatusIcon::openPanel() {
    // The snapshot of the click: the panel does not follow later changes.
    const QList<AppStatusData> rows = m_rows.value_or(QList<AppStatusData>{});
    const bool online = m_online;
    QPointer<QWidget> context(this);
    ModalGuard& guard = m_container.read(appStatusPanelGuardProvider);
    // The lambda is not a coroutine itself: it hands copies to appStatusShowPanel(), so the
    // running panel depends neither on its captures nor on this icon.
    auto show = [context, rows, online] { return appStatusShowPanel(context, rows, online); };
    auto opening = guard.open(show);
    co_await opening;
}

// ---- panel ----------------------------------------------------------------------------------------

namespace {

// The grip at the top: a 40 x 4 bar, 16 px above the title.
class AppStatusGrip : public QWidget {
public:
    explicit AppStatusGrip(QWidget* parent) : QWidget(parent) { setFixedHeight(4); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor color = widgetTheme(this).scheme.onSurfaceVariant;
        color.setAlphaF(0.4f);
        QPainterPath bar;
        // Centred by hand in whatever width the layout gives: at 400 wide the bar starts at x =
        // 180.
        bar.addRoundedRect(QRectF((width() - 40) / 2.0, 0, 40, 4), 2, 2);
        p.fillPath(bar, color);
    }
};

// One line: a check or warning icon, the name, and the status in a pill, green or amber.
class AppStatusLineView : public QWidget {
public:
    AppStatusLineView(AppStatusPanel::Line line, QWidget* parent) : QWidget(parent), m_line(std::move(line)) {
        setObjectName(QStringLiteral("appStatusLine"));
        setMinimumHeight(48);
        // The painted name may be cut short, so the tooltip carries it in full.
        setToolTip(m_line.name);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const AppTheme& theme = widgetTheme(this);
        const StatusDotTone tone = m_line.ok ? StatusDotTone::ok : StatusDotTone::warning;
        const QColor fg = StatusColors::dot(tone, theme.isDark);
        const QColor bg = StatusColors::pillBackground(tone, theme.scheme);
        paintMaterialIcon(p, QRectF(16, (height() - 22) / 2.0, 22, 22),
                          m_line.ok ? QStringLiteral("check_circle") : QStringLiteral("warning"), fg, 22);
        const QFont pillFont = appFont(12, 700);
        const int textWidth = QFontMetrics(pillFont).horizontalAdvance(m_line.status);
        // Placed from the right edge, with 10 px on each side of the text. In a 400 x 48 line with
        // a 40 px status, the pill starts at x = 324, y = 12 and is 60 wide, ending 16 px before
        // the edge.
        const QRectF pill(width() - 16 - textWidth - 20, (height() - 24) / 2.0, textWidth + 20, 24);
        const QFont body = appFont(15, 400);
        p.setFont(body);
        p.setPen(theme.scheme.onSurface);
        const double nameLeft = 16 + 22 + 16;
        const int nameWidth = static_cast<int>(std::max(0.0, pill.left() - 12 - nameLeft));
        p.drawText(QRectF(nameLeft, 0, nameWidth, height()), Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetrics(body).elidedText(m_line.name, Qt::ElideRight, nameWidth));
        QPainterPath box;
        // Filled before the status is drawn, or it would cover the text.
        box.addRoundedRect(pill, 12, 12);
        p.fillPath(box, bg);
        p.setFont(pillFont);
        p.setPen(fg);
        p.drawText(pill, Qt::AlignCenter, m_line.status);
    }

private:
    AppStatusPanel::Line m_line;
};

}  // namespace

QList<AppStatusPanel::Line> AppStatusPanel::linesFor(const QList<AppStatusData>& rows, bool online) {
    QList<Line> lines;
    // The connection is not a database row, so its line is made here, and it comes first even when
    // there are no rows.
    lines.append(Line{QStringLiteral("Conexión"), online, online ? QStringLiteral("OK") : QStringLiteral("SIN CONEXIÓN")});
    for (const AppStatusData& row : rows) {
        // Only the exact text "OK" gets the green look; "ERROR" or any other status is drawn as a
        // warning, with its text shown as stored.
        lines.append(Line{row.name, row.status == QLatin1String("OK"), row.status});
    }
    return lines;
}

AppStatusPanel::AppStatusPanel(QList<AppStatusData> rows, bool online, QWidget* parent)
    : ScrimDialog(parent, Placement::Bottom, BottomSheet::kMaxWidth, true), m_lines(linesFor(rows, online)) {
    setObjectName(QStringLiteral("appStatusPanel"));
    auto* column = new QVBoxLayout(panel());
    column->setContentsMargins(8, 12, 8, 24);
    column->setSpacing(0);
    column->addWidget(new AppStatusGrip(panel()));
    column->addSpacing(16);
    auto* title = new QLabel(QStringLiteral("Estado de servicios"), panel());
    title->setObjectName(QStringLiteral("appStatusTitle"));
    title->setFont(appFont(18, 500));
    // The same 16 px inset at which a line paints its icon, so title and icons share one left
    // edge.
    title->setContentsMargins(16, 0, 16, 0);
    column->addWidget(title);
    column->addSpacing(16);
    for (const Line& line : std::as_const(m_lines)) column->addWidget(new AppStatusLineView(line, panel()));
}

}  // namespace palvenor
