#pragma once

#include "core/providers/state_holder.h"
#include "features/auth/domain/auth_repository.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>

class QTimer;

namespace palvenor {

struct PasswordResetState {
    bool codeStep = false;              // a code was sent: the code step shows
    std::chrono::seconds expiresIn{0};  // lifetime of the last code
    int secondsLeft = 0;                // wait before another code may be requested
    bool busy = false;
    QString error;                      // empty: none
    int codesSent = 0;                  // raised by every code sent (the code field starts over)

    bool operator==(const PasswordResetState&) const = default;
};

// The state of one password reset dialog: sends the e-mailed code, counts down the wait before
// another may be requested, and sets the new password. Lives as long as its dialog; its
// countdown stops with it.
class PasswordResetNotifier : public StateHolder<PasswordResetState> {
    Q_OBJECT
public:
    explicit PasswordResetNotifier(std::shared_ptr<AuthRepository> repository, QObject* parent = nullptr);

    // Requests a code for the e-mail (trimmed here).
    QCoro::Task<void> sendCode(QString email);
    // True when the password was changed; busy then stays on (the dialog closes).
    QCoro::Task<bool> changePassword(QString email, QString code, QString newPassword);

    bool countdownRunning() const;
    // Stops the countdown where it stands (its dialog closed).
    void stopCountdown();
    // The countdown's tick (one second; tests shorten it).
    void setTickInterval(int ms) { m_tickMs = ms; }

    static constexpr const char* kUnexpected = "No se pudo completar la operación. Inténtalo de nuevo.";

private:
    void startCountdown(std::chrono::seconds wait);
    void update(const std::function<void(PasswordResetState&)>& change);

    std::shared_ptr<AuthRepository> m_repository;
    QTimer* m_countdown = nullptr;
    int m_tickMs = 1000;
};

}  // namespace palvenor
