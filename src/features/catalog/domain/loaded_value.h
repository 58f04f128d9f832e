#pragma once

#include "core/async/signal_wait.h"
#include "core/async/tasks.h"
#include "core/providers/async_value.h"
#include "core/providers/state_holder.h"
#include "features/catalog/domain/catalog_errors.h"

#include <QPointer>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <utility>

namespace palvenor {

// A value computed once, asynchronously, when its entry is made: loading, then the value or the
// error (a feature exception's text, else the exception's description). The value of a family
// entry that lives while someone holds it (productByIdProvider, customersForPickerProvider, ...).
template <class T>
class LoadedValue : public StateHolder<AsyncValue<T>> {
public:
    using Loader = std::function<QCoro::Task<T>()>;

    explicit LoadedValue(const Loader& loader) : StateHolder<AsyncValue<T>>(AsyncValue<T>::loading()) {
        startDetached(fill(QPointer<StateHolderBase>(this), this, loader()));
    }

    // The result once there is one; the original exception when the load failed.
    QCoro::Task<T> loaded() {
        QPointer<StateHolderBase> guard(this);
        while (guard && this->state().isLoading()) {
            co_await awaitSignal(guard.data(), &StateHolderBase::changed);
        }
        if (!guard) throw std::runtime_error("valor descartado antes de cargar");
        if (m_error) std::rethrow_exception(m_error);
        co_return T(this->state().value());
    }

private:
    static QCoro::Task<void> fill(QPointer<StateHolderBase> guard, LoadedValue* self, QCoro::Task<T> task) {
        try {
            T value = co_await task;
            if (guard) self->setState(AsyncValue<T>::data(std::move(value)));
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            if (!guard) co_return;
            self->m_error = error;
            self->setState(AsyncValue<T>::error(textOf(error)));
        }
    }

    static QString textOf(std::exception_ptr error) {
        try {
            std::rethrow_exception(error);
        } catch (const CatalogFeatureException& e) {
            return e.message();
        } catch (...) {
            return describeException(std::current_exception());
        }
    }

    std::exception_ptr m_error;
};

}  // namespace palvenor
