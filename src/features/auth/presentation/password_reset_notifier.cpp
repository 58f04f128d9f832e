/*
 * Drives a password reset in two steps: request a code by e-mail, then set a new password with it.
 * Both public coroutines first mark the state busy and clear the old error, then await the
 * repository and publish the outcome through update(), which hands a whole new state to
 * setState(). A sent code also starts a countdown that lowers secondsLeft at each tick. The
 * notifier may be destroyed while a request is pending, so its members are used after the await
 * only behind a QPointer check.
 */
#include "features/auth/presentation/password_reset_notifier.h"

#include "features/auth/domain/auth_exceptions.h"

#include <QPointer>
#include <QTimer>

namespace palvenor {

namespace {
// Rethrows the stored exception so that the catch clauses can pick the text by type. The pointer
// must not be null, which both callers ensure by testing it first.
QString messageOf(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const AuthException& e) {
        return e.message();
    } catch (...) {
        return QString::fromUtf8(PasswordResetNotifier::kUnexpected);
    }
}
}  // namespace

PasswordResetNotifier::PasswordResetNotifier(std::shared_ptr<AuthRepository> repository, QObject* parent)
    : StateHolder<PasswordResetState>(PasswordResetState{}, parent), m_repository(std::move(repository)) {}

// Applies the change to a copy, so setState() gets one finished state even when several fields
// change together.
void PasswordResetNotifier::update(const std::function<void(PasswordResetState&)>& change) {
    PasswordResetState next = state();
    change(next);
    setState(std::move(next));
}

bool PasswordResetNotifier::countdownRunning() const { return m_countdown && m_countdown->isActive(); }

QCoro::Task<void> PasswordResetNotifier::sendCode(QString email) {
    QPointer<PasswordResetNotifier> self(this);
    update([](PasswordResetState& s) {
        s.busy = true;
        s.error.clear();
    });
    // The local shared pointer keeps the repository alive during the await even if the notifier
    // goes away.
    auto repository = m_repository;
    std::exception_ptr failure;
    PasswordResetIssued issued;
    try {
        auto task = repository->requestPasswordReset(email.trimmed());
        issued = co_await task;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) {
        const QString message = messageOf(failure);
        update([&](PasswordResetState& s) {
            s.error = message;
            s.busy = false;
        });
        co_return;
    }
    // busy stays on until the countdown has its starting value, so there is no idle state in which
    // secondsLeft is still the old one.
    update([&](PasswordResetState& s) {
        s.codeStep = true;
        s.expiresIn = issued.expiresIn;
        ++s.codesSent;
    });
    startCountdown(issued.resendIn);
    update([](PasswordResetState& s) { s.busy = false; });
}

QCoro::Task<bool> PasswordResetNotifier::changePassword(QString email, QString code, QString newPassword) {
    QPointer<PasswordResetNotifier> self(this);
    update([](PasswordResetState& s) {
        s.busy = true;
        s.error.clear();
    });
    auto repository = m_repository;
    std::exception_ptr failure;
    try {
        auto task = repository->resetPassword(email.trimmed(), code.trimmed(), std::move(newPassword));
        co_await task;
    } catch (...) {
        failure = std::current_exception();
    }
    // Success needs nothing from the notifier, so it is reported even when the notifier is gone.
    if (!failure) co_return true;
    if (self) {
        const QString message = messageOf(failure);
        update([&](PasswordResetState& s) {
            s.busy = false;
            s.error = message;
        });
    }
    co_return false;
}

void PasswordResetNotifier::stopCountdown() {
    if (m_countdown) m_countdown->stop();
}

// Replaces any earlier timer, so a second code cannot leave two timers lowering the same counter.
// A negative wait counts as 0. With a wait of 3 the ticks give 2, 1 and 0, and the third one stops
// the timer; with 0 the timer still starts and stops at its first tick. The tick length is read
// here, so a new setTickInterval() value counts from the next countdown.
void PasswordResetNotifier::startCountdown(std::chrono::seconds wait) {
    delete m_countdown;
    m_countdown = new QTimer(this);
    m_countdown->setInterval(m_tickMs);
    update([&](PasswordResetState& s) { s.secondsLeft = int(qMax<qint64>(wait.count(), 0)); });
    QTimer* timer = m_countdown;
    connect(timer, &QTimer::timeout, this, [this, timer] {
        if (state().secondsLeft <= 1) {
            timer->stop();
            update([](PasswordResetState& s) { s.secondsLeft = 0; });
        } else {
            update([](PasswordResetState& s) { --s.secondsLeft; });
        }
    });
    timer->start();
}

}  // namespace palvenor
