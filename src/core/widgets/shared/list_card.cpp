/*
 * Builds the clickable cards of a list: an icon tile, a title over a subtitle, an optional badge
 * and a chevron in one row. ClickableCard turns a full left click, Enter or Space into its clicked
 * signal, and ListEntityCard wraps one and fills it from a ListCardLook. The look is read in the
 * constructor alone; afterwards title() and subtitle() return the whole texts kept by the elided
 * labels.
 */
#include "core/widgets/shared/list_card.h"

#include "core/theme/material_icons.h"
#include "core/widgets/shared/elided_label.h"
#include "core/widgets/shared/widget_theme.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace palvenor {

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
    // The press is forgotten before the signal goes out, whichever button or place ended it.
    m_pressed = false;
    // A click counts when the left press began on the card and the release lands inside it, so
    // dragging off before letting go cancels it.
    if (was && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        Q_EMIT clicked();
        return;
    }
    QFrame::mouseReleaseEvent(event);
}

void ClickableCard::keyPressEvent(QKeyEvent* event) {
    // StrongFocus lets Tab reach the card, and these keys then do what a click does.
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

QLabel* inactiveBadge(QWidget* parent, int cornerRadius, int sidePadding) {
    const AppTheme& theme = widgetTheme(parent);
    auto* badge = new QLabel(QStringLiteral("INACTIVO"), parent);
    // Both colours go in with one call, filling %1 and %2; each later arg takes the lowest marker
    // left, so the radius must come before the padding.
    badge->setStyleSheet(QStringLiteral("background: %1; color: %2; border-radius: %3px; padding: 2px %4px;")
                             .arg(cssColor(theme.scheme.errorContainer), cssColor(theme.scheme.onErrorContainer))
                             .arg(cornerRadius)
                             .arg(sidePadding));
    badge->setFont(appFont(11, 700));
    return badge;
}

ListEntityCard::ListEntityCard(const ListCardLook& look, QWidget* parent) : QWidget(parent) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_card = new ClickableCard(this);
    m_card->setObjectName(look.objectName);
    m_card->setAccessibleName(look.title);
    outer->addWidget(m_card);
    auto* row = new QHBoxLayout(m_card);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(12);
    row->addWidget(cardIconTile(look.icon, m_card));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_title = new ElidedLabel(look.title, 1, m_card);
    // The label has already cut its text with its first font; the font change makes it lay the
    // text out again in this one.
    m_title->setFont(appFont(15, 600));
    if (look.inactiveMark == InactiveMark::dimmedTitleWithBadge) {
        auto* titleRow = new QHBoxLayout;
        titleRow->setSpacing(8);
        titleRow->addWidget(m_title, 1);
        if (look.inactive) {
            auto* dim = new QGraphicsOpacityEffect(m_title);
            // The effect sits on the title alone, so the badge beside it keeps its full strength;
            // the label owns the effect.
            dim->setOpacity(0.4);
            m_title->setGraphicsEffect(dim);
            m_badge = inactiveBadge(m_card, look.badgeCornerRadius, look.badgeSidePadding);
            titleRow->addWidget(m_badge, 0);
        }
        texts->addLayout(titleRow);
    } else {
        texts->addWidget(m_title);
    }
    m_subtitle = new ElidedLabel(look.subtitle, 1, m_card);
    m_subtitle->setProperty("pvRole", QStringLiteral("muted"));
    texts->addWidget(m_subtitle);
    row->addLayout(texts, 1);
    // The mark holds one value, so this branch and the one above cannot both make a badge.
    if (look.inactive && look.inactiveMark == InactiveMark::badgeBeforeChevron) {
        m_badge = inactiveBadge(m_card, look.badgeCornerRadius, look.badgeSidePadding);
        row->addWidget(m_badge);
    }
    if (m_badge) m_badge->setObjectName(look.badgeObjectName);
    row->addWidget(cardChevron(m_card));
}

QString ListEntityCard::title() const { return m_title->fullText(); }
QString ListEntityCard::subtitle() const { return m_subtitle->fullText(); }

}  // namespace palvenor
