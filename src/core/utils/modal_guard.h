#pragma once

#include <qcoro/qcorotask.h>

#include <optional>
#include <type_traits>
#include <utility>

namespace palvenor {

// Keeps one modal from opening twice: while a modal opened through this guard is shown,
// further open() calls complete at once with no result. Each place keeps one guard for
// the life of the process (the guard must outlive every modal it opens).
class ModalGuard {
public:
    bool isOpen() const { return m_open; }

    // Runs operation() (which shows the modal and returns QCoro::Task<T>) unless a modal of
    // this guard is open. A failure clears the flag and passes on unchanged.
    template <class F, class T = typename std::invoke_result_t<F&>::value_type>
        requires(!std::is_void_v<T>)
    QCoro::Task<std::optional<T>> open(F operation) {
        if (m_open) co_return std::nullopt;
        m_open = true;
        Reset reset{this};
        co_return std::optional<T>(co_await operation());
    }

    // The same for a modal without a result: true when it ran.
    template <class F, class T = typename std::invoke_result_t<F&>::value_type>
        requires(std::is_void_v<T>)
    QCoro::Task<bool> open(F operation) {
        if (m_open) co_return false;
        m_open = true;
        Reset reset{this};
        co_await operation();
        co_return true;
    }

private:
    struct Reset {
        ModalGuard* guard;
        ~Reset() { guard->m_open = false; }
    };

    bool m_open = false;
};

}  // namespace palvenor
