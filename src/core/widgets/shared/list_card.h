#pragma once

#include <QFrame>
#include <QString>
#include <QWidget>

class QLabel;

namespace palvenor {

class ElidedLabel;

// One row of a list: a clickable card that also answers Enter and Space once focused.
class ClickableCard : public QFrame {
    Q_OBJECT
public:
    explicit ClickableCard(QWidget* parent = nullptr);

Q_SIGNALS:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool m_pressed = false;
};

// The square icon tile at the start of a card.
QLabel* cardIconTile(const QString& icon, QWidget* parent);
// The chevron at the end of a card.
QLabel* cardChevron(QWidget* parent);
// The "INACTIVO" badge in the error container's colours.
QLabel* inactiveBadge(QWidget* parent, int cornerRadius = 6, int sidePadding = 6);

// Where an inactive entity's card says so.
enum class InactiveMark {
    dimmedTitleWithBadge,  // the title faded, the badge right after it
    badgeBeforeChevron,    // the title as usual, the badge at the end of the row
};

// What a list card shows; the tile, the texts and, for an inactive entity, its mark.
struct ListCardLook {
    QString objectName;  // of the clickable card
    QString icon;        // of the tile
    QString title;
    QString subtitle;
    bool inactive = false;
    InactiveMark inactiveMark = InactiveMark::dimmedTitleWithBadge;
    QString badgeObjectName;
    int badgeCornerRadius = 6;
    int badgeSidePadding = 6;
};

// The card of an entity in a list page: icon tile, one-line title, muted one-line subtitle and a
// chevron, with the inactive mark when the entity is inactive. Typed cards derive from it and turn
// card()'s clicked() into their own signal.
class ListEntityCard : public QWidget {
    Q_OBJECT
public:
    explicit ListEntityCard(const ListCardLook& look, QWidget* parent = nullptr);

    QString title() const;
    QString subtitle() const;
    QLabel* badge() const { return m_badge; }
    ClickableCard* card() const { return m_card; }

private:
    ClickableCard* m_card;
    ElidedLabel* m_title;
    ElidedLabel* m_subtitle;
    QLabel* m_badge = nullptr;
};

}  // namespace palvenor
