/*
 * Builds left-button events by hand and delivers them to one widget through sendMouse, while spin
 * lets timers and queued work run afterwards.
 */
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QWidget>

namespace palvenor::test {

// Mouse input delivered straight to a widget (the test program has no QtTest).
inline void sendMouse(QWidget* w, QEvent::Type type, QPoint at = QPoint(-1, -1)) {
    // (-1, -1) means the centre, so that exact point cannot be aimed at; a 100 by 40 widget gets
    // (49, 19).
    if (at == QPoint(-1, -1)) at = w->rect().center();
    // Holds the buttons still down after the event, hence none on release.
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, QPointF(at), QPointF(w->mapToGlobal(at)), Qt::LeftButton, buttons, Qt::NoModifier);
    // Delivered before returning, so the event can live on the stack.
    QCoreApplication::sendEvent(w, &e);
}

inline void press(QWidget* w, QPoint at = QPoint(-1, -1)) { sendMouse(w, QEvent::MouseButtonPress, at); }
inline void release(QWidget* w, QPoint at = QPoint(-1, -1)) { sendMouse(w, QEvent::MouseButtonRelease, at); }
inline void click(QWidget* w, QPoint at = QPoint(-1, -1)) {
    press(w, at);
    release(w, at);
}
inline void doubleClick(QWidget* w, QPoint at = QPoint(-1, -1)) {
    press(w, at);
    release(w, at);
    // Qt reports the second press as a double-click, in place of a press.
    sendMouse(w, QEvent::MouseButtonDblClick, at);
    release(w, at);
}

// Runs the event loop for a while.
inline void spin(int ms) {
    // Zero or less returns without processing any events.
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

}  // namespace palvenor::test
