#pragma once

#include "core/providers/container.h"
#include "core/providers/state_holder.h"
#include "core/router/router_inputs.h"

namespace palvenor {

// Whether the developer tools are unlocked: false at start, kept in memory only, set once
// the server accepts the developer-tools password.
class DevToolsUnlockNotifier : public StateHolder<bool> {
public:
    explicit DevToolsUnlockNotifier(QObject* parent = nullptr);

    bool unlocked() const { return state(); }
    // Emits changed() only when the flag changes.
    void setUnlocked(bool unlocked);

    // The unlock belongs to whoever was at the terminal when the password was given: every
    // change of session (sign-in, sign-out, rejection, another user) locks the tools again.
    // A reload of the same sign-in keeps them as they are.
    void onSessionChanged(const RouterSession& previous, const RouterSession& next);
};

extern Provider<DevToolsUnlockNotifier> devToolsUnlockedProvider;

}  // namespace palvenor
