#pragma once

#include "core/widgets/app_shell/app_shell_destination.h"

#include <QAbstractButton>
#include <QList>
#include <QScrollArea>
#include <QString>

#include <functional>

class QVariantAnimation;

namespace palvenor {

class AppRouter;

// One pill of the shell menu: icon and label; the selected one is highlighted and inert.
class AppShellMenuItem : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kIconSize = 22;
    static constexpr int kHeight = 44;
    static constexpr int kAnimationMs = 200;

    AppShellMenuItem(const QString& label, const QString& icon, bool selected, QWidget* parent = nullptr);

    QString label() const { return text(); }
    QString iconName() const { return m_icon; }
    bool isSelected() const { return m_selected; }

    QSize sizeHint() const override;
    // A label too long for one line takes a second one (then ends in "…"), never cut at once.
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    // The label as drawn at the item's present width, lines joined by "\n".
    QString shownText() const { return shownTextAt(width()); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void animateHover(qreal to);
    QString shownTextAt(int width) const;

    QString m_icon;
    bool m_selected;
    qreal m_hover = 0;
    QVariantAnimation* m_hoverAnimation = nullptr;
};

// The menu of a shell: the module title, the way back ("Volver" to "/home") and the
// destinations by group. Choosing an entry replaces the router's location with its route on
// the next turn of the event loop (the views around the menu may be rebuilt by it);
// `beforeNavigate` runs first, at once (the drawer closes itself through it).
class AppShellMenu : public QScrollArea {
    Q_OBJECT
public:
    AppShellMenu(AppRouter& router, const QList<AppShellDestination>& destinations, const QString& location,
                 const QString& backLabel, const QString& backRoute, const QString& title,
                 std::function<void()> beforeNavigate = {}, QWidget* parent = nullptr);

    // The back entry first, then the destinations in the order shown.
    QList<AppShellMenuItem*> items() const { return m_items; }
    // The entry of a route, or null (the back entry is not looked up by route).
    AppShellMenuItem* itemFor(const QString& route) const;
    // The group headings shown, in order (the title's heading first).
    QStringList headings() const { return m_headings; }

private:
    void navigate(const QString& route);

    AppRouter& m_router;
    std::function<void()> m_beforeNavigate;
    QList<AppShellMenuItem*> m_items;
    QStringList m_itemRoutes;
    QStringList m_headings;
};

}  // namespace palvenor
