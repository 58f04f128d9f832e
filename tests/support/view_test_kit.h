#pragma once

// What view tests share: typing as keys do, finding the visible widget a step opened, and
// writing a screenshot of a widget in both themes for review.

#include "core/theme/app_theme.h"
#include "core/theme/theme_provider.h"
#include "support/test_env.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>
#include <QWidget>
#include <QWindow>
#include <QtTest/qtestspontaneevent.h>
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

// Turns the wheel one notch (down by default) over a point of `w` as a real wheel arrives: from the
// system to the window under the pointer, which hands it to the widget there; Qt's rules apply on
// the way (a control that takes the focus from the wheel gets it, an event not taken goes to the
// parents). A wheel sent straight to a widget skips both.
inline void wheelThroughWindow(QWidget* w, QPoint at, QPoint angle = QPoint(0, -120)) {
    QWidget* top = w->window();
    // Qt drops a wheel over a window that an open popup or another modal window blocks, as it
    // should: one an earlier step is still closing is let go first.
    auto blocker = [top]() -> QWidget* {
        if (QWidget* popup = QApplication::activePopupWidget()) return popup;
        QWidget* modal = QApplication::activeModalWidget();
        return modal && modal != top ? modal : nullptr;
    };
    if (blocker()) waitUntil([&] { return blocker() == nullptr; }, 3000);
    if (QWidget* other = blocker()) {
        ADD_FAILURE() << "the wheel would go nowhere: " << other->metaObject()->className() << " is open";
    }
    QWindow* window = top->windowHandle();
    ASSERT_NE(window, nullptr) << "the widget's window is not shown";
    EXPECT_TRUE(top->rect().contains(w->mapTo(top, at))) << "the point is outside the window";
    QWheelEvent event(QPointF(w->mapTo(top, at)), QPointF(w->mapToGlobal(at)), QPoint(), angle, Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    // As the system's own event: sendEvent would mark it as sent by the program (so does QTest).
    QSpontaneKeyEvent::setSpontaneous(&event);
    QCoreApplication::instance()->notify(window, &event);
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

// Chooses entry `index` of a drop-down as a person does: a click on the box opens its list, the
// pointer goes over the entry and a click there picks it (the list takes no release in the moment
// after it opened, as a double click's second half).
inline void chooseByClick(QComboBox* box, int index) {
    mouseClickAt(box, box->rect().center());
    QAbstractItemView* list = box->view();
    ASSERT_TRUE(waitUntil([&] { return list->isVisible(); })) << "the list did not open";
    waitUntil([] { return false; }, QApplication::doubleClickInterval() + 100);
    const QModelIndex entry = box->model()->index(index, box->modelColumn(), box->rootModelIndex());
    list->scrollTo(entry);
    const QPoint at = list->visualRect(entry).center();
    QMouseEvent move(QEvent::MouseMove, QPointF(at), list->viewport()->mapToGlobal(QPointF(at)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &move);
    mouseClickAt(list->viewport(), at);
}

// The vertical scroll bar of the scroll area `w` sits in, after bringing `w` into its view; null
// when `w` is in none.
inline QScrollBar* scrollBarShowing(QWidget* w) {
    QCoreApplication::processEvents();  // the layout a last step asked for, so `w` is where it will be
    for (QWidget* up = w->parentWidget(); up; up = up->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(up)) {
            // A scroll area sized to its content settles over a few turns.
            const QWidget* viewport = area->viewport();
            for (int round = 0; round < 5; ++round) {
                area->ensureWidgetVisible(w);
                QCoreApplication::processEvents();
                if (viewport->rect().contains(QRect(w->mapTo(viewport, QPoint(0, 0)), w->size()))) break;
            }
            return area->verticalScrollBar();
        }
    }
    return nullptr;
}

// A wheel turned over a drop-down while the keyboard is elsewhere: its entry and the focus stay,
// and the form around it scrolls, when it has room to.
inline void wheelOverUnfocusedDropDown(QComboBox* box) {
    if (box->hasFocus()) box->clearFocus();
    QScrollBar* bar = scrollBarShowing(box);
    const int before = box->currentIndex();
    const int scrolled = bar ? bar->value() : 0;
    const bool down = bar && scrolled < bar->maximum();
    wheelThroughWindow(box, box->rect().center(), QPoint(0, down ? -120 : 120));
    QCoreApplication::processEvents();
    EXPECT_EQ(box->currentIndex(), before) << "the wheel changed " << box->objectName().toStdString();
    EXPECT_FALSE(box->hasFocus()) << "the wheel gave the focus to " << box->objectName().toStdString();
    if (bar && bar->maximum() > 0) {
        EXPECT_NE(bar->value(), scrolled) << "the form did not scroll over " << box->objectName().toStdString();
    }
}

// Every drop-down shown in `form`, as a person uses it: a wheel over it without the focus leaves
// it and scrolls the form; a click in its list picks another entry; tabbed into, the wheel moves it
// to the next entry.
inline void useEveryDropDown(QWidget* form) {
    int used = 0;
    for (const QPointer<QComboBox> box : form->findChildren<QComboBox*>()) {
        if (!box->isVisible() || !box->isEnabled() || box->count() < 2) continue;
        SCOPED_TRACE(box->objectName().toStdString());
        ++used;
        wheelOverUnfocusedDropDown(box);
        const int other = box->currentIndex() == 0 ? 1 : 0;
        scrollBarShowing(box);
        chooseByClick(box, other);
        QCoreApplication::processEvents();
        ASSERT_TRUE(box) << "the drop-down went while it was in use";
        EXPECT_EQ(box->currentIndex(), other) << "the click did not choose";
        box->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(box->hasFocus());
        scrollBarShowing(box);
        const bool atEnd = other == box->count() - 1;
        wheelThroughWindow(box, box->rect().center(), QPoint(0, atEnd ? 120 : -120));
        QCoreApplication::processEvents();
        ASSERT_TRUE(box);
        EXPECT_EQ(box->currentIndex(), atEnd ? other - 1 : other + 1) << "the wheel did not move the focused one";
        box->clearFocus();
    }
    EXPECT_GT(used, 0) << "no drop-down to use";
}

// Writes artifacts/<name>_light.png and artifacts/<name>_dark.png (relative to the test's
// working folder) and leaves the light theme applied. `settleMs` lets animations finish first.
inline void saveThemedScreenshots(QWidget* w, const QString& name, int settleMs = 0) {
    auto& app = *static_cast<QApplication*>(QCoreApplication::instance());
    QDir().mkpath(QStringLiteral("artifacts"));
    if (settleMs > 0) waitUntil([] { return false; }, settleMs);
    for (bool dark : {false, true}) {
        applyTheme(app, dark ? AppTheme::dark() : AppTheme::light());
        // A page that makes its rows anew for the theme does so on a later turn: the picture is
        // what a person sees once that has landed, not the step between.
        waitUntil([] { return false; }, 30);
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
