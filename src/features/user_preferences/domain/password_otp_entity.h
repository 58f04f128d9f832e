#pragma once

#include <QString>

#include <chrono>

namespace palvenor {

// The answer to a request for an e-mailed one-time code: where it went (masked), how long it
// stays valid and how long until another may be requested.
struct PasswordOtpEntity {
    QString maskedEmail;
    std::chrono::seconds expiresIn{0};
    std::chrono::seconds resendIn{0};

    bool operator==(const PasswordOtpEntity&) const = default;
};

}  // namespace palvenor
