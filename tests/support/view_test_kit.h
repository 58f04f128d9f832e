#pragma once

// What view tests share: typing as keys do, finding the visible widget a step opened, and
// writing a screenshot of a widget in both themes for review.

#include "core/theme/app_theme.h"
#include "core/theme/theme_provider.h"
#include "support/test_env.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QWidget>
#include <QWindow>
#include <gtest/gtest.h>

#include <iostream>

namespace palvenor::test {

// Sends one key press and release to `target`, as the keyboard would.
inline void sendKey(QWidget* target, int key, Qt::KeyboardModifiers mods = Qt::NoModifier,
                    const QString& text = {}) {
    QKeyEvent press(QEvent::KeyPress, key, mods, text);
    QCoreApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, mods, text);
    QCoreApplication::sendEvent(target, &release);
}

// Types `text` into `target` key by key, as a user would (validators and textEdited apply).
inline void typeInto(QWidget* target, const QString& text) {
    for (const QChar ch : text) sendKey(target, 0, Qt::NoModifier, QString(ch));
}

inline void pressEnter(QWidget* target) { sendKey(target, Qt::Key_Return); }

// A left click (press and release) at a point of the widget, delivered straight to it.
inline void mouseClickAt(QWidget* target, QPoint at) {
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), target->mapToGlobal(QPointF(at)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at), target->mapToGlobal(QPointF(at)), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(target, &release);
}

// A left click at a point of the widget delivered to its window, as the pointer's arrives: the
// window finds the widget under the point (whatever now lies there) and focus rules apply.
inline void clickInWindow(QWidget* target, QPoint at) {
    QWidget* top = target->window();
    QWindow* handle = top->windowHandle();
    const QPointF local(target->mapTo(top, at));
    const QPointF global(top->mapToGlobal(local));
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    if (!handle) {
        QApplication::sendEvent(target, &press);
        QApplication::sendEvent(target, &release);
        return;
    }
    QCoreApplication::sendEvent(handle, &press);
    QCoreApplication::sendEvent(handle, &release);
}
inline void clickInWindow(QWidget* target) { clickInWindow(target, target->rect().center()); }

// The widget is shown and lies whole inside every widget around it, up to its window: no scroll
// area's viewport or parent cuts any of it off.
inline bool shownWhole(QWidget* w) {
    if (!w || !w->isVisible()) return false;
    const QRect own(QPoint(0, 0), w->size());
    for (QWidget* p = w->parentWidget(); p; p = p->parentWidget()) {
        if (!p->rect().contains(QRect(w->mapTo(p, QPoint(0, 0)), own.size()))) return false;
        if (p->isWindow()) break;
    }
    return true;
}

// Where a widget's centre lies in its window.
inline QPoint centreInWindow(QWidget* w) { return w->mapTo(w->window(), w->rect().center()); }

// Input as the window system hands it over: the event goes to the widget's window, whose own
// dispatch brings it to the widget under the pointer or to the focus widget, so focus rules,
// event filters and shortcuts apply as they do for a person.
inline void windowClick(QWidget* target) {
    QCoreApplication::processEvents();  // a queued placement or layout lands before the pointer does
    // Scrolled into sight first, as a person scrolls to a field below the fold.
    for (QWidget* up = target->parentWidget(); up; up = up->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(up)) area->ensureWidgetVisible(target);
    }
    if (!target->window()->windowHandle()) return;
    clickInWindow(target);
}

inline void windowKey(QWidget* inWindow, int key, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = {}) {
    QWindow* handle = inWindow->window()->windowHandle();
    if (!handle) return;
    QKeyEvent press(QEvent::KeyPress, key, mods, text);
    QCoreApplication::sendEvent(handle, &press);
    QKeyEvent release(QEvent::KeyRelease, key, mods, text);
    QCoreApplication::sendEvent(handle, &release);
}

// Clicks the field, selects what it holds and types `text` over it, all through its window.
inline void windowRetype(QWidget* field, const QString& text) {
    windowClick(field);
    windowKey(field, Qt::Key_A, Qt::ControlModifier);
    windowKey(field, Qt::Key_Backspace);
    for (const QChar ch : text) windowKey(field, 0, Qt::NoModifier, QString(ch));
}

// The last visible `T` under `parent` (or among the top-level widgets when null), waiting for
// one to appear; null when none shows within the wait.
template <class T>
T* findVisible(QWidget* parent = nullptr, int timeoutMs = 5000) {
    T* found = nullptr;
    waitUntil(
        [&] {
            const QList<T*> all = [&] {
                if (parent) return parent->findChildren<T*>();
                QList<T*> tops;
                for (QWidget* w : QApplication::topLevelWidgets()) {
                    if (auto* t = qobject_cast<T*>(w)) tops << t;
                    tops << w->findChildren<T*>();
                }
                return tops;
            }();
            for (T* t : all) {
                if (t->isVisible()) found = t;
            }
            return found != nullptr;
        },
        timeoutMs);
    return found;
}

// Writes artifacts/<name>_light.png and artifacts/<name>_dark.png (relative to the test's
// working folder) and leaves the light theme applied. `settleMs` lets animations finish first.
inline void saveThemedScreenshots(QWidget* w, const QString& name, int settleMs = 0) {
    auto& app = *static_cast<QApplication*>(QCoreApplication::instance());
    QDir().mkpath(QStringLiteral("artifacts"));
    if (settleMs > 0) waitUntil([] { return false; }, settleMs);
    for (bool dark : {false, true}) {
        applyTheme(app, dark ? AppTheme::dark() : AppTheme::light());
        QCoreApplication::processEvents();
        const QString path = QFileInfo(QStringLiteral("artifacts/%1_%2.png")
                                           .arg(name, dark ? QStringLiteral("dark") : QStringLiteral("light")))
                                 .absoluteFilePath();
        // Pages let the shell's colour show through: a page grabbed alone is laid on it.
        const QImage grabbed = w->grab().toImage();
        QImage shot(grabbed.size(), QImage::Format_ARGB32_Premultiplied);
        shot.setDevicePixelRatio(grabbed.devicePixelRatio());
        shot.fill((dark ? AppTheme::dark() : AppTheme::light()).pageBackground);
        {
            QPainter painter(&shot);
            painter.drawImage(QPointF(0, 0), grabbed);
        }
        EXPECT_TRUE(shot.save(path)) << path.toStdString();
        std::cout << "screenshot: " << path.toStdString() << std::endl;
    }
    applyTheme(app, AppTheme::light());
    QCoreApplication::processEvents();
}

}  // namespace palvenor::test
