/*
 * Builds the shared pieces of the developer-tools pages: a top bar, its icon buttons and clickable
 * cards. Callers pass in ready-made widgets as actions or trailing items, and adding them to the
 * row layout makes the bar or card their parent and so their owner. A card only emits clicked(),
 * from the mouse or the keyboard, and leaves the reaction to whoever connects to it, while the bar
 * drives the router itself. Icon and tint colours are read once, when the widget is built.
 */
#include "features/devtools/presentation/dev_widgets.h"

#include "core/router/app_router.h"
#include "core/theme/app_theme.h"
#include "core/theme/material_icons.h"
#include "core/widgets/shared/widget_theme.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <QToolButton>

namespace palvenor::devtools {

DevPageBar::DevPageBar(AppRouter& router, const QString& title, const QList<QWidget*>& actions, QWidget* parent)
    : QWidget(parent), m_back(new QToolButton(this)) {
    setObjectName(QStringLiteral("devPageBar"));
    setProperty("pvRole", QStringLiteral("appBar"));
    setAttribute(Qt::WA_StyledBackground);
    setFixedHeight(56);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 0, 8, 0);
    row->setSpacing(4);
    m_back->setObjectName(QStringLiteral("devBack"));
    m_back->setAutoRaise(true);
    m_back->setFixedSize(48, 48);
    m_back->setIconSize(QSize(24, 24));
    m_back->setToolTip(QStringLiteral("Volver"));
    m_back->setIcon(materialIcon(QStringLiteral("arrow_back"), palette().color(QPalette::WindowText), 24));
    // The click and the timer both hold a QPointer, so a router destroyed in between turns the
    // back step into nothing. go() runs only when pop() reports false.
    QPointer<AppRouter> r(&router);
    connect(m_back, &QToolButton::clicked, this, [r] {
        // The navigation replaces this page: leave the click first.
        QTimer::singleShot(0, r.data(), [r] {
            if (r && !r->pop()) r->go(QStringLiteral("/dev"));
        });
    });
    auto* label = new QLabel(title);
    label->setObjectName(QStringLiteral("devPageTitle"));
    label->setProperty("pvRole", QStringLiteral("pageTitle"));
    row->addWidget(m_back);
    row->addSpacing(8);
    // The stretch gives the title all the spare width, which pushes the actions to the right end
    // in list order.
    row->addWidget(label, 1);
    for (QWidget* action : actions) row->addWidget(action);
}

QToolButton* devBarAction(QWidget* parent, const QString& icon, const QString& tooltip) {
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setFixedSize(44, 44);
    button->setIconSize(QSize(22, 22));
    button->setToolTip(tooltip);
    // The button shows no text, so the tooltip also serves as its name for screen readers.
    button->setAccessibleName(tooltip);
    button->setCursor(Qt::PointingHandCursor);
    button->setIcon(materialIcon(icon, button->palette().color(QPalette::WindowText), 22));
    return button;
}

DevToolCard::DevToolCard(const QString& icon, const QString& title, const QString& line,
                         const QList<QWidget*>& trailing, QWidget* parent)
    : QFrame(parent) {
    setProperty("pvRole", QStringLiteral("card"));
    setCursor(Qt::PointingHandCursor);
    // A QFrame takes no keyboard focus by default; without this policy keyPressEvent() would not
    // get the keys.
    setFocusPolicy(Qt::StrongFocus);
    const AppTheme& theme = widgetTheme(this);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 12, 12);
    row->setSpacing(14);
    auto* tile = new QLabel;
    tile->setFixedSize(44, 44);
    tile->setAlignment(Qt::AlignCenter);
    QColor tint = theme.scheme.primary;
    tint.setAlphaF(0.12);
    tile->setStyleSheet(QStringLiteral("background: %1; border-radius: 12px;").arg(cssColor(tint)));
    setMaterialIcon(tile, icon, theme.scheme.primary, 22);
    row->addWidget(tile);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    m_title = new QLabel(title);
    m_title->setFont(AppTextStyles::productName().font());
    m_line = new QLabel(line);
    m_line->setProperty("pvRole", QStringLiteral("muted"));
    m_line->setFont(AppTextStyles::productSub().font());
    m_line->setWordWrap(true);
    texts->addWidget(m_title);
    texts->addWidget(m_line);
    row->addLayout(texts, 1);
    for (QWidget* w : trailing) row->addWidget(w);
    auto* chevron = new QLabel;
    setMaterialIcon(chevron, QStringLiteral("chevron_right"), theme.scheme.onSurfaceVariant, 22);
    row->addWidget(chevron);
}

QString DevToolCard::title() const {
    return m_title->text();
}

QString DevToolCard::line() const {
    return m_line->text();
}

void DevToolCard::mouseReleaseEvent(QMouseEvent* event) {
    // A release outside the card cancels the click: on a card 300 wide, letting go at x = 320
    // emits nothing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) Q_EMIT clicked();
    QFrame::mouseReleaseEvent(event);
}

void DevToolCard::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        // The early return consumes the key; QFrame would ignore it and let it travel on to the
        // parent.
        Q_EMIT clicked();
        return;
    }
    QFrame::keyPressEvent(event);
}

}  // namespace palvenor::devtools
