#pragma once

#include <QList>
#include <QString>

#include <functional>

class QPushButton;
class QWidget;

namespace palvenor {

// The desktop layout applies above this logical window width; at it and below, the narrow one.
inline constexpr int kDesktopBreakpoint = 1024;

// A list page's main action ("Nuevo producto"...): a button in the app bar on wide windows,
// a floating button on narrow ones.
struct ListPrimaryAction {
    QString label;
    std::function<void()> action;
    QString icon;

    static bool isDesktopWidth(int logicalWidth) { return logicalWidth > kDesktopBreakpoint; }
    // True when the window around the widget is wider than the breakpoint.
    static bool isDesktop(const QWidget* context);

    // Narrow windows: an extended floating button (icon and label) floating over the context
    // at its bottom-right corner (16 pixels in), following its size; desktop: null.
    QPushButton* fab(QWidget* context) const;
    // Desktop: a filled button (icon at 18) followed by 8 and then 16 pixels of space, to append
    // to the app bar's actions; narrow windows: empty.
    QList<QWidget*> appBarActions(QWidget* context) const;
    // Bottom padding of the page's list: room for the floating button when there is one.
    static int listBottomPadding(const QWidget* context);
};

}  // namespace palvenor
