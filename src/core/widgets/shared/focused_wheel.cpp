#include "core/widgets/shared/focused_wheel.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QScrollBar>
#include <QWheelEvent>
#include <QWindow>

namespace palvenor {

namespace {

const char* const kFilterName = "palvenorFocusedWheel";

bool isValueControl(QWidget* w) {
    if (qobject_cast<QComboBox*>(w) || qobject_cast<QAbstractSpinBox*>(w)) return true;
    // A scroll bar is how a page scrolls, not a value of the form.
    return qobject_cast<QAbstractSlider*>(w) && !qobject_cast<QScrollBar*>(w);
}

// The value control a wheel event over `w` would change: the widget itself or the control whose
// inner field it is (a spin box's line edit); never across a window (a drop-down's open list).
QWidget* valueControlOf(QWidget* w) {
    for (int depth = 0; w && depth < 2; ++depth, w = w->isWindow() ? nullptr : w->parentWidget()) {
        if (isValueControl(w)) return w;
    }
    return nullptr;
}

// Qt hands the focus to a control whose policy takes it from the wheel (drop-downs and spin boxes
// do by default) before any filter sees the event on that control, so the control under a real
// wheel loses that part of its policy while the event is still on its way through the window.
void keepWheelFromGivingFocus(QWindow* window, const QWheelEvent* wheel) {
    const QWidgetList tops = QApplication::topLevelWidgets();
    for (QWidget* top : tops) {
        if (top->windowHandle() != window) continue;
        QWidget* under = top->childAt(wheel->position().toPoint());
        QWidget* control = valueControlOf(under);
        if (!control) return;
        // The inner field too: Qt looks for a widget to focus from the one under the pointer up.
        for (QWidget* w = under; w; w = w == control ? nullptr : w->parentWidget()) {
            if (w->focusPolicy() == Qt::WheelFocus) w->setFocusPolicy(Qt::StrongFocus);
        }
        return;
    }
}

class FocusedWheelFilter : public QObject {
public:
    explicit FocusedWheelFilter(QObject* parent) : QObject(parent) { setObjectName(QLatin1String(kFilterName)); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Wheel) return false;
        if (watched->isWindowType()) {
            keepWheelFromGivingFocus(static_cast<QWindow*>(watched), static_cast<QWheelEvent*>(event));
            return false;
        }
        if (!watched->isWidgetType()) return false;
        auto* target = static_cast<QWidget*>(watched);
        QWidget* control = valueControlOf(target);
        if (!control || control->hasFocus()) return false;
        // A wheel event sent by hand does not travel to the parents, so the scrolling ancestor is
        // looked for here, as the delivery of a real one would.
        const auto* wheel = static_cast<QWheelEvent*>(event);
        for (QWidget* up = control->isWindow() ? nullptr : control->parentWidget(); up;
             up = up->isWindow() ? nullptr : up->parentWidget()) {
            const QPointF at = QPointF(target->mapTo(up, wheel->position().toPoint()));
            QWheelEvent passed(at, wheel->globalPosition(), wheel->pixelDelta(), wheel->angleDelta(), wheel->buttons(),
                               wheel->modifiers(), wheel->phase(), wheel->inverted(), wheel->source());
            QCoreApplication::sendEvent(up, &passed);
            if (passed.isAccepted()) break;
        }
        return true;
    }
};

}  // namespace

void installFocusedWheelOnly(QApplication& app) {
    if (app.findChild<FocusedWheelFilter*>(QLatin1String(kFilterName), Qt::FindDirectChildrenOnly)) return;
    app.installEventFilter(new FocusedWheelFilter(&app));
}

}  // namespace palvenor
