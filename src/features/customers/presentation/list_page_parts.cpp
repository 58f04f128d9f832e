#include "features/customers/presentation/list_page_parts.h"

#include "core/theme/material_icons.h"
#include "core/widgets/shared/list_primary_action.h"
#include "core/widgets/shared/widget_theme.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyle>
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
    connect(m_bar, &QPushButton::clicked, this, [action] { action(); });
    connect(m_fab, &QPushButton::clicked, this, [action] { action(); });
}

void ListActionButtons::attach(QWidget* host) {
    m_host = host;
    setParent(host);
    m_fab->setParent(host);
    host->installEventFilter(this);
}

bool ListActionButtons::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_host && (event->type() == QEvent::Resize || event->type() == QEvent::Show ||
                              event->type() == QEvent::PaletteChange)) {
        place();
    }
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
        m_fab->adjustSize();
        m_fab->move(m_host->width() - m_fab->width() - 16, m_host->height() - m_fab->height() - 16);
        m_fab->raise();
    }
}

ListMessageView::ListMessageView(const QString& objectPrefix, QWidget* parent) : QWidget(parent) {
    auto* l = new QVBoxLayout(this);
    l->addStretch(1);
    m_icon = new QLabel(this);
    m_icon->setAlignment(Qt::AlignCenter);
    l->addWidget(m_icon, 0, Qt::AlignCenter);
    m_text = new QLabel(this);
    m_text->setObjectName(objectPrefix + QStringLiteral("Message"));
    m_text->setAlignment(Qt::AlignCenter);
    m_text->setWordWrap(true);
    m_text->setTextFormat(Qt::PlainText);  // server messages are never markup
    l->addWidget(m_text, 0, Qt::AlignCenter);
    m_button = new QPushButton(this);
    m_button->setObjectName(objectPrefix + QStringLiteral("MessageButton"));
    m_button->setCursor(Qt::PointingHandCursor);
    l->addWidget(m_button, 0, Qt::AlignCenter);
    l->addStretch(2);
    connect(m_button, &QPushButton::clicked, this, &ListMessageView::buttonClicked);
}

void ListMessageView::show(const QString& icon, const QString& text, const QString& buttonLabel, bool error) {
    const AppTheme& theme = widgetTheme(this);
    setMaterialIcon(m_icon, icon, error ? theme.scheme.error : theme.scheme.onSurfaceVariant, 48);
    m_text->setText(text);
    m_text->setProperty("pvRole", error ? QString() : QStringLiteral("muted"));
    m_text->style()->unpolish(m_text);
    m_text->style()->polish(m_text);
    m_button->setText(buttonLabel);
    m_button->setProperty("variant", error ? QString() : QStringLiteral("text"));
    m_button->style()->unpolish(m_button);
    m_button->style()->polish(m_button);
    m_button->setVisible(!buttonLabel.isEmpty());
}

QString ListMessageView::text() const { return m_text->text(); }

ClickableCard::ClickableCard(QWidget* parent) : QFrame(parent) {
    setProperty("pvRole", QStringLiteral("card"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
}

void ClickableCard::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) m_pressed = true;
    QFrame::mousePressEvent(event);
}

void ClickableCard::mouseReleaseEvent(QMouseEvent* event) {
    const bool was = m_pressed;
    m_pressed = false;
    if (was && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        Q_EMIT clicked();
        return;
    }
    QFrame::mouseReleaseEvent(event);
}

void ClickableCard::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        Q_EMIT clicked();
        return;
    }
    QFrame::keyPressEvent(event);
}

QLabel* cardIconTile(const QString& icon, QWidget* parent) {
    const AppTheme& theme = widgetTheme(parent);
    auto* tile = new QLabel(parent);
    tile->setFixedSize(44, 44);
    tile->setAlignment(Qt::AlignCenter);
    tile->setStyleSheet(QStringLiteral("background: %1; border-radius: 10px;").arg(cssColor(theme.scheme.primaryContainer)));
    setMaterialIcon(tile, icon, theme.scheme.onPrimaryContainer, 24);
    return tile;
}

QLabel* cardChevron(QWidget* parent) {
    auto* chevron = new QLabel(parent);
    setMaterialIcon(chevron, QStringLiteral("chevron_right"), widgetTheme(parent).scheme.onSurfaceVariant, 22);
    return chevron;
}

}  // namespace palvenor

namespace palvenor {

QWidget* entityNotFoundPage(const QString& text, std::function<void()> back) {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("entityNotFoundPage"));
    auto* l = new QVBoxLayout(page);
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
    return page;
}

}  // namespace palvenor
