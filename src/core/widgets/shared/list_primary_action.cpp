#include "core/widgets/shared/list_primary_action.h"

#include "core/theme/material_icons.h"
#include "core/widgets/shared/widget_theme.h"

#include <QPushButton>
#include <QWidget>

namespace palvenor {

namespace {
QPushButton* makeButton(const ListPrimaryAction& a, QWidget* context, int iconPx, const QColor& iconColor) {
    auto* button = new QPushButton(a.label, context);
    button->setIcon(materialIcon(iconLigature(a.icon), iconColor, iconPx));
    button->setIconSize(QSize(iconPx, iconPx));
    button->setCursor(Qt::PointingHandCursor);
    const auto action = a.action;
    QObject::connect(button, &QPushButton::clicked, button, [action] {
        if (action) action();
    });
    return button;
}
}  // namespace

bool ListPrimaryAction::isDesktop(const QWidget* context) {
    if (!context) return false;
    return isDesktopWidth(context->window()->width());
}

QPushButton* ListPrimaryAction::fab(QWidget* context) const {
    if (isDesktop(context)) return nullptr;
    const AppTheme& theme = widgetTheme(context);
    auto* button = makeButton(*this, context, 24, theme.scheme.onPrimaryContainer);
    button->setMinimumHeight(56);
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
    return isDesktop(context) ? 16 : 88;
}

}  // namespace palvenor
