#pragma once

// Waiting in a coroutine for the next emission of a signal.
//
// Use awaitSignal, never QCoro's qCoro(object, &Class::signal): the version we link (0.8) resumes
// through a queued call that captures the waiter's address, and a signal emitted twice before
// the first call is delivered queues two calls; the second one writes into the freed waiter and
// resumes a finished coroutine (heap corruption, seen as rare aborts under load). Here the queued
// call holds a weak reference to a shared state and does nothing once the wait is over or gone.

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include "core/async/lifetime.h"

#include <chrono>
#include <coroutine>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

namespace palvenor {

namespace detail {

// What one emission carries: its single argument, or a tuple of them (empty for none).
template <class Signal>
struct SignalValue;
template <class R, class C, class... A>
struct SignalValue<R (C::*)(A...)> {
    using type = std::tuple<std::remove_cvref_t<A>...>;
};
// An empty argument carries nothing: it is a private signal's tag (QTimer::timeout's), which Qt
// passes as a null pointer, so the wait takes no argument at all.
template <class R, class C, class A>
struct SignalValue<R (C::*)(A)> {
    using type = std::conditional_t<std::is_empty_v<std::remove_cvref_t<A>>, std::tuple<>, std::remove_cvref_t<A>>;
};

template <class Value>
struct SignalWaitState {
    QPointer<QObject> object;
    QMetaObject::Connection emission;
    QMetaObject::Connection expiry;
    QPointer<QTimer> timer;
    std::optional<Value> value;
    std::coroutine_handle<> waiter;
    bool over = false;

    // The last holder is the waiting coroutine's frame: when it goes, so does the listening.
    ~SignalWaitState() {
        QObject::disconnect(emission);
        QObject::disconnect(expiry);
        dropTimer();
    }

    // Let go later: the timer may be the one delivering the end right now.
    void dropTimer() {
        if (!timer) return;
        timer->stop();
        timer->deleteLater();
        timer = nullptr;
    }

    // Ends the wait once, with the emission's value or (time out) without one; deliveries
    // already queued behind it find the wait over, or gone, and do nothing.
    static void end(const std::weak_ptr<SignalWaitState>& weak, std::optional<Value> value) {
        const std::shared_ptr<SignalWaitState> state = weak.lock();
        if (!state || state->over) return;
        state->over = true;
        QObject::disconnect(state->emission);
        QObject::disconnect(state->expiry);
        state->dropTimer();
        state->value = std::move(value);
        if (state->waiter) std::exchange(state->waiter, {}).resume();
    }
};

// Connected when made (an emission before the co_await counts); the timeout, if any, runs from
// the co_await. Yields the emission's value, or nothing when the object is gone or time ran out.
// Copies share one wait (the compiler may copy an awaiter).
template <class Value>
class SignalWait {
public:
    template <class T, class Signal>
    SignalWait(T* object, Signal signal, std::chrono::milliseconds timeout)
        : m_state(std::make_shared<SignalWaitState<Value>>()), m_timeout(timeout) {
        m_state->object = object;
        if (!object) {
            m_state->over = true;
            return;
        }
        std::weak_ptr<SignalWaitState<Value>> weak = m_state;
        if constexpr (std::is_same_v<Value, std::tuple<>>) {
            // Takes none of the signal's arguments: a private tag arrives as a null pointer, and
            // binding a reference to it is undefined.
            m_state->emission = QObject::connect(
                object, signal, object, [weak] { SignalWaitState<Value>::end(weak, std::optional<Value>(std::in_place)); },
                Qt::QueuedConnection);
        } else {
            m_state->emission = QObject::connect(
                object, signal, object,
                [weak](auto&&... args) {
                    SignalWaitState<Value>::end(weak, std::optional<Value>(std::in_place,
                                                                           std::forward<decltype(args)>(args)...));
                },
                Qt::QueuedConnection);
        }
    }

    bool await_ready() const noexcept { return m_state->over || !m_state->object; }
    void await_suspend(std::coroutine_handle<> waiter) {
        m_state->waiter = waiter;
        if (m_timeout.count() < 0) return;
        m_state->timer = new QTimer;
        m_state->timer->setSingleShot(true);
        std::weak_ptr<SignalWaitState<Value>> weak = m_state;
        m_state->expiry = QObject::connect(m_state->timer.data(), &QTimer::timeout, m_state->object.data(),
                                           [weak] { SignalWaitState<Value>::end(weak, std::nullopt); });
        m_state->timer->start(m_timeout);
    }
    std::optional<Value> await_resume() { return std::move(m_state->value); }

private:
    std::shared_ptr<SignalWaitState<Value>> m_state;
    std::chrono::milliseconds m_timeout;
};

// The coroutines behind awaitSignal: they depend on the value's type only, not on the class
// of the object, so one serves every class whose signal carries the same.
template <class Value>
QCoro::Task<Value> signalValueOrDefault(SignalWait<Value> wait) {
    std::optional<Value> value = co_await wait;
    if (!value) co_return Value{};
    co_return std::move(*value);
}

template <class Value>
QCoro::Task<Value> signalValueWhileOwned(SignalWait<Value> wait, Owners owners) {
    std::optional<Value> value = co_await wait;
    ensureOwnersAlive(owners);
    if (!value) co_return Value{};
    co_return Value(std::move(*value));
}

template <class Value>
QCoro::Task<std::optional<Value>> signalValueWithin(SignalWait<Value> wait) {
    std::optional<Value> value = co_await wait;
    co_return value;
}

}  // namespace detail

// The next emission of `signal` by `object`: its one argument, or a tuple of them (empty for
// none); a default value when the object is already gone. Like qCoro's form it starts listening
// at the call and never resumes when the object is destroyed while waiting. Returns a task, so a
// call may be named and awaited later.
template <class T, class Signal>
QCoro::Task<typename detail::SignalValue<Signal>::type> awaitSignal(T* object, Signal signal) {
    using Value = typename detail::SignalValue<Signal>::type;
    return detail::signalValueOrDefault(detail::SignalWait<Value>(object, signal, std::chrono::milliseconds(-1)));
}

// The same on behalf of `owners`: when one of them has ended by the time the emission is
// delivered, OwnerGoneError is thrown at the wait and the caller's body never resumes (the
// emission is queued, so whatever fired it may have been disposed of since).
template <class T, class Signal>
QCoro::Task<typename detail::SignalValue<Signal>::type> awaitSignal(T* object, Signal signal, Owners owners) {
    using Value = typename detail::SignalValue<Signal>::type;
    return detail::signalValueWhileOwned(detail::SignalWait<Value>(object, signal, std::chrono::milliseconds(-1)),
                                         std::move(owners));
}

// The same with a time limit: nothing when `timeout` passes first (or the object is gone).
template <class T, class Signal>
QCoro::Task<std::optional<typename detail::SignalValue<Signal>::type>> awaitSignal(T* object, Signal signal,
                                                                                   std::chrono::milliseconds timeout) {
    using Value = typename detail::SignalValue<Signal>::type;
    return detail::signalValueWithin(detail::SignalWait<Value>(object, signal, timeout));
}

}  // namespace palvenor
