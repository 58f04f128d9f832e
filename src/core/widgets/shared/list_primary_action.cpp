/*
 * Turns a page's main action into a floating button or an app bar button, depending on the width
 * of the window around the context. Both builders and the list's bottom padding ask isDesktop, so
 * at a given width they agree on which button there is. The answer holds for the moment of the
 * call, so a page has to ask again once its window crosses the breakpoint.
 */
#include "core/widgets/shared/list_primary_action.h"

#include "core/theme/material_icons.h"
#include "core/widgets/shared/widget_theme.h"

#include <QEvent>
#include <QPushButton>
#include <QWidget>

namespace palvenor {

namespace {
QPushButton* makeButton(const ListPrimaryAction& a, QWidget* context, int iconPx, const QColor& iconColor) {
    auto* button = new QPushButton(a.label, context);
    button->setIcon(materialIcon(iconLigature(a.icon), iconColor, iconPx));
    button->setIconSize(QSize(iconPx, iconPx));
    button->setCursor(Qt::PointingHandCursor);
    // The click handler keeps its own copy, so the button still works after the ListPrimaryAction
    // it was made from is gone. An empty action makes the click do nothing.
    const auto action = a.action;
    QObject::connect(button, &QPushButton::clicked, button, [action] {
        if (action) action();
    });
    return button;
}
}  // namespace

namespace {
// Keeps a floating button at the bottom-right corner of its parent, above the content.
class FloatingPlacer : public QObject {
public:
    // Being a child of the button, the placer goes away together with it, and Qt then drops the
    // event filter from the host.
    FloatingPlacer(QWidget* button, QWidget* host) : QObject(button), m_button(button) {
        host->installEventFilter(this);
        place(host);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize || event->type() == QEvent::Show || event->type() == QEvent::LayoutRequest) {
            place(static_cast<QWidget*>(watched));
        }
        // The event is only observed; returning true would keep the host from handling its own
        // resize or show.
        return false;
    }

private:
    void place(QWidget* host) {
        m_button->adjustSize();
        const QSize size = m_button->size();
        // In a host of 400 by 800, a button of 150 by 56 lands at 234, 728.
        m_button->move(host->width() - size.width() - 16, host->height() - size.height() - 16);
        m_button->raise();
    }

    QWidget* m_button;
};
}  // namespace

bool ListPrimaryAction::isDesktop(const QWidget* context) {
    if (!context) return false;
    return isDesktopWidth(context->window()->width());
}

QPushButton* ListPrimaryAction::fab(QWidget* context) const {
    if (isDesktop(context)) return nullptr;
    const AppTheme& theme = widgetTheme(context);
    // A plain push button is drawn filled: its icon takes the filled button's text colour.
    auto* button = makeButton(*this, context, 24, theme.filledButton.foreground);
    button->setMinimumHeight(56);
    if (context) new FloatingPlacer(button, context);
    // A child added to a parent that is already visible stays hidden until it is shown.
    button->show();
    return button;
}

QList<QWidget*> ListPrimaryAction::appBarActions(QWidget* context) const {
    if (!isDesktop(context)) return {};
    const AppTheme& theme = widgetTheme(context);
    auto* button = makeButton(*this, context, 18, theme.filledButton.foreground);
    auto* gap = new QWidget(context);
    gap->setFixedWidth(8 + 16);
    return {button, gap};
}

int ListPrimaryAction::listBottomPadding(const QWidget* context) {
    // 88 is the button's minimum height of 56 with 16 below it and 16 above, so the last row can
    // scroll clear of it. A null context counts as narrow.
    return isDesktop(context) ? 16 : 88;
}

}  // namespace palvenor
