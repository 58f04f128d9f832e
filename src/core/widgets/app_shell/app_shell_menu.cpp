/*
 * Builds a scrolling column with a title, a way back and the destinations by group, where each
 * entry is a button that paints itself. Entries, routes and the selected state are fixed at
 * construction, so a change of these needs a new menu. m_items and m_itemRoutes run in parallel,
 * one key for each entry. A click goes to navigate(), which runs the caller's hook at once and
 * leaves the route change to a later turn of the event loop.
 */
#include "core/widgets/app_shell/app_shell_menu.h"

#include "core/router/app_router.h"
#include "core/widgets/shared/elided_label.h"
#include "core/widgets/shared/section_label.h"
#include "core/widgets/shared/widget_theme.h"

#include <QEnterEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace palvenor {

AppShellMenuItem::AppShellMenuItem(const QString& label, const QString& icon, bool selected, QWidget* parent)
    : QAbstractButton(parent), m_icon(icon), m_selected(selected) {
    setText(label);
    setAccessibleName(label);
    // The selected entry is the current page: it shows no hand, takes no focus and, in the menu,
    // gets no click handler.
    setCursor(selected ? Qt::ArrowCursor : Qt::PointingHandCursor);
    setFocusPolicy(selected ? Qt::NoFocus : Qt::StrongFocus);
    // As tall as its label's lines at the width it gets (a fixed height would cap it at one).
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QSize AppShellMenuItem::sizeHint() const {
    // The selected weight, 800, is wider than 600, so measuring uses the same font as painting.
    QFont f = appFont(14, m_selected ? 800 : 600);
    const int textWidth = QFontMetrics(f).horizontalAdvance(text());
    return QSize(16 + kIconSize + 12 + textWidth + 16, kHeight);
}

namespace {
// The label's column: from 12 px after the icon to 12 px before the item's edge.
constexpr int kMenuTextLeft = 16 + AppShellMenuItem::kIconSize + 12;
constexpr int kMenuTextRight = 12;
}  // namespace

QString AppShellMenuItem::shownTextAt(int width) const {
    // Gives at most two lines, separated by a line break. heightForWidth() looks for that break,
    // so these margins and this font must stay in step with paintEvent().
    return elideToLines(text(), appFont(14, m_selected ? 800 : 600), width - kMenuTextLeft - kMenuTextRight, 2);
}

int AppShellMenuItem::heightForWidth(int width) const {
    if (!shownTextAt(width).contains(QLatin1Char('\n'))) return kHeight;
    // One extra line spacing is enough because the text is limited to two lines.
    return kHeight + QFontMetrics(appFont(14, m_selected ? 800 : 600)).lineSpacing();
}

void AppShellMenuItem::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    if (!m_selected) animateHover(1);
}

void AppShellMenuItem::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    if (!m_selected) animateHover(0);
}

void AppShellMenuItem::animateHover(qreal to) {
    if (!m_hoverAnimation) {
        m_hoverAnimation = new QVariantAnimation(this);
        m_hoverAnimation->setDuration(kAnimationMs);
        connect(m_hoverAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            m_hover = v.toReal();
            update();
        });
    }
    m_hoverAnimation->stop();
    // Starts from the current value, not from an end point: a pointer that leaves at 0.4 fades
    // from 0.4 to 0 without a jump.
    m_hoverAnimation->setStartValue(m_hover);
    m_hoverAnimation->setEndValue(to);
    m_hoverAnimation->start();
}

void AppShellMenuItem::paintEvent(QPaintEvent*) {
    const AppTheme& theme = widgetTheme(this);
    const ColorScheme& s = theme.scheme;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // Capped at half the height, which gives fully round ends: an item 40 tall leaves 39 after the
    // inset, so the radius is at most 19.5.
    const qreal radius = std::min<qreal>(AppRadius::fullBR, r.height() / 2);
    if (m_selected) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(s.primaryContainer);
        painter.drawRoundedRect(r, radius, radius);
    } else if (m_hover > 0 || hasFocus()) {
        QColor overlay = theme.hoverOverlay;
        // Keyboard focus counts as a full hover. An overlay with alpha 0.08 is painted at 0.04
        // halfway through the fade, and at 0.08 when the entry has focus.
        overlay.setAlphaF(overlay.alphaF() * std::max<qreal>(m_hover, hasFocus() ? 1 : 0));
        painter.setPen(Qt::NoPen);
        painter.setBrush(overlay);
        painter.drawRoundedRect(r, radius, radius);
    }
    const QColor fg = m_selected ? s.primary : s.onSurfaceVariant;
    const QRectF iconRect(16, (height() - kIconSize) / 2.0, kIconSize, kIconSize);
    paintMaterialIcon(painter, iconRect, m_icon, fg, kIconSize);
    painter.setPen(fg);
    painter.setFont(appFont(14, m_selected ? 800 : 600));
    const QRectF textRect(kMenuTextLeft, 0, width() - kMenuTextLeft - kMenuTextRight, height());
    // No word-wrap flag is set: the line breaks come from the prepared text, so the painter cannot
    // add a third line.
    painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, shownText());
}

AppShellMenu::AppShellMenu(AppRouter& router, const QList<AppShellDestination>& destinations,
                           const QString& location, const QString& backLabel, const QString& backRoute,
                           const QString& title, std::function<void()> beforeNavigate, QWidget* parent)
    : QScrollArea(parent), m_router(router), m_beforeNavigate(std::move(beforeNavigate)) {
    setFrameShape(QFrame::NoFrame);
    // The body follows the viewport's width, so long labels wrap or get cut; there is no
    // horizontal scroll bar to reach them.
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setAutoFillBackground(false);
    auto* body = new QWidget(this);
    body->setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(12, 16, 12, 16);
    column->setSpacing(2);

    const QString titleHeading = title.toUpper();
    column->addWidget(new SectionLabel(titleHeading, false, body));
    m_headings << titleHeading;

    // `route` is where the entry leads; `key` is what itemFor() finds it by.
    auto addItem = [&](const QString& label, const QString& icon, const QString& route, const QString& key,
                       bool selected) {
        auto* item = new AppShellMenuItem(label, icon, selected, body);
        column->addWidget(item);
        m_items << item;
        m_itemRoutes << key;
        if (!selected) {
            // The route is captured by value, since the reference passed to addItem() does not
            // last until the click.
            connect(item, &QAbstractButton::clicked, this, [this, route] { navigate(route); });
        }
    };

    // The way back is never the current page.
    addItem(backLabel, QStringLiteral("arrow_back"), backRoute, QString(), false);
    column->addSpacing(8);

    // Groups in the order of their first entry; entries without a group form one group.
    QList<std::optional<QString>> groups;
    for (const auto& d : destinations) {
        // Groups need not be contiguous: entries in groups A, none, A, B give the order A, none,
        // B, with both A entries together. The group without a label gets no heading.
        if (!groups.contains(d.group)) groups << d.group;
    }
    for (const auto& group : groups) {
        if (group) {
            column->addSpacing(8);
            const QString heading = group->toUpper();
            column->addWidget(new SectionLabel(heading, false, body));
            m_headings << heading;
        }
        for (const auto& d : destinations) {
            if (d.group != group) continue;
            // Exact match only: a detail page below a section selects nothing.
            addItem(d.label, d.icon, d.route, d.route, d.route == location);
        }
    }
    // Takes up spare height so that the entries stay together at the top.
    column->addStretch(1);
    setWidget(body);
    body->setAutoFillBackground(false);  // setWidget turns it on: the column's colour shows
}

AppShellMenuItem* AppShellMenu::itemFor(const QString& route) const {
    // Index 0 is the way back, which has an empty key and is never returned, even for an empty
    // route. If two destinations share a route, the first one shown is found.
    for (int i = 1; i < m_items.size(); ++i) {
        if (m_itemRoutes[i] == route) return m_items[i];
    }
    return nullptr;
}

void AppShellMenu::navigate(const QString& route) {
    if (m_beforeNavigate) m_beforeNavigate();
    // Navigating rebuilds the views around this menu, maybe the menu itself: leave the click
    // handler first.
    QPointer<AppRouter> router(&m_router);
    // The router is the timer's context, not this menu: the hook or a rebuild may remove the menu
    // before the timer fires, and the navigation must still take place. If the router goes first,
    // the call is dropped.
    QTimer::singleShot(0, &m_router, [router, route] {
        if (router) router->go(route);
    });
}

}  // namespace palvenor
