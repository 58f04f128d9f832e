#pragma once

#include <QObject>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>

namespace palvenor {

// One result that any number of coroutines wait for (a run joined by later callers).
class CompletionSignal : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    void fire() { Q_EMIT done(); }
Q_SIGNALS:
    void done();
};

template <class T>
struct SharedResult {
    CompletionSignal signal;
    bool finished = false;
    std::optional<T> value;
    std::exception_ptr error;

    void complete(T v) {
        value = std::move(v);
        finished = true;
        signal.fire();
    }
    void fail(std::exception_ptr e) {
        error = e;
        finished = true;
        signal.fire();
    }
};

}  // namespace palvenor
