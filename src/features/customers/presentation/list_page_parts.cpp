/*
 * Keeps two buttons for one action in step with the size of a host widget, and builds the page
 * shown when an entity cannot be found. After attach(), resize, show and palette events of the
 * host lead to place(), which shows either the bar button with its gap or the floating button.
 * Nothing is placed before attach() has set the host.
 */
#include "features/customers/presentation/list_page_parts.h"

#include "core/theme/material_icons.h"
#include "core/widgets/shared/list_primary_action.h"
#include "core/widgets/shared/widget_theme.h"

#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace palvenor {

ListActionButtons::ListActionButtons(const QString& label, const QString& objectName, std::function<void()> action) {
    m_bar = new QPushButton(label);
    m_bar->setObjectName(objectName);
    m_bar->setCursor(Qt::PointingHandCursor);
    m_gap = new QWidget;
    m_gap->setFixedWidth(24);
    m_fab = new QPushButton(label);
    m_fab->setObjectName(objectName + QStringLiteral("Fab"));
    m_fab->setMinimumHeight(56);
    m_fab->setCursor(Qt::PointingHandCursor);
    // Both buttons run a copy of the same action, so it makes no difference which one is visible.
    // With this object as context, the connections end when it is destroyed.
    connect(m_bar, &QPushButton::clicked, this, [action] { action(); });
    connect(m_fab, &QPushButton::clicked, this, [action] { action(); });
}

void ListActionButtons::attach(QWidget* host) {
    m_host = host;
    // The host becomes parent of this object and of the floating button, so both are deleted with
    // it. The bar button and the gap get no parent here.
    setParent(host);
    m_fab->setParent(host);
    host->installEventFilter(this);
}

bool ListActionButtons::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_host && (event->type() == QEvent::Resize || event->type() == QEvent::Show ||
                              event->type() == QEvent::PaletteChange)) {
        place();
    }
    // The event is passed on, not consumed, so the host still handles its own resize or show.
    return QObject::eventFilter(watched, event);
}

void ListActionButtons::place() {
    if (!m_host) return;
    const bool desktop = ListPrimaryAction::isDesktop(m_host);
    const AppTheme& theme = widgetTheme(m_host);
    m_bar->setVisible(desktop);
    m_gap->setVisible(desktop);
    m_bar->setIcon(materialIcon(QStringLiteral("add"), theme.filledButton.foreground, 18));
    m_fab->setIcon(materialIcon(QStringLiteral("add"), theme.scheme.onPrimaryContainer, 24));
    m_fab->setVisible(!desktop);
    if (!desktop) {
        // No layout manages the floating button, so it is sized first and then moved by its real
        // width. With a host of 400 by 800 and a button of 120 by 56 it lands at 264, 728, which
        // leaves 16 pixels to the right and below.
        m_fab->adjustSize();
        m_fab->move(m_host->width() - m_fab->width() - 16, m_host->height() - m_fab->height() - 16);
        m_fab->raise();
    }
}

}  // namespace palvenor

namespace palvenor {

QWidget* entityNotFoundPage(const QString& text, std::function<void()> back) {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("entityNotFoundPage"));
    auto* l = new QVBoxLayout(page);
    // The stretches of 1 above and 2 below put the content above the middle: of 300 spare pixels,
    // 100 go above it and 200 below.
    l->addStretch(1);
    auto* icon = new QLabel(page);
    icon->setAlignment(Qt::AlignCenter);
    setMaterialIcon(icon, QStringLiteral("search_off"), widgetTheme(page).scheme.onSurfaceVariant, 48);
    l->addWidget(icon, 0, Qt::AlignCenter);
    auto* label = new QLabel(text, page);
    label->setObjectName(QStringLiteral("entityNotFoundText"));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    l->addWidget(label, 0, Qt::AlignCenter);
    auto* button = new QPushButton(QStringLiteral("Volver"), page);
    button->setObjectName(QStringLiteral("entityNotFoundBack"));
    button->setCursor(Qt::PointingHandCursor);
    QObject::connect(button, &QPushButton::clicked, page, [back] { back(); });
    l->addWidget(button, 0, Qt::AlignCenter);
    l->addStretch(2);
    // The page has no parent yet, so the caller takes ownership of it.
    return page;
}

}  // namespace palvenor
