#include "core/widgets/shared/focused_wheel.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QWheelEvent>

namespace palvenor {

namespace {

const char* const kFilterName = "palvenorFocusedWheel";

// The value control a wheel event over `w` would change: the widget itself or the control whose
// inner field it is (a spin box's line edit); never across a window (a drop-down's open list).
QWidget* valueControlOf(QWidget* w) {
    for (int depth = 0; w && depth < 2; ++depth, w = w->isWindow() ? nullptr : w->parentWidget()) {
        if (qobject_cast<QComboBox*>(w) || qobject_cast<QAbstractSpinBox*>(w)) return w;
    }
    return nullptr;
}

class FocusedWheelFilter : public QObject {
public:
    explicit FocusedWheelFilter(QObject* parent) : QObject(parent) { setObjectName(QLatin1String(kFilterName)); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Wheel || !watched->isWidgetType()) return false;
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
