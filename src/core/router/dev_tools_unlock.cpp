/*
 * Keeps the developer-tools unlock flag and publishes its changes. onSessionChanged() compares two
 * sessions and, when they differ, locks through setUnlocked(), which stays silent if the flag
 * already has that value.
 */
#include "core/router/dev_tools_unlock.h"

namespace palvenor {

DevToolsUnlockNotifier::DevToolsUnlockNotifier(QObject* parent) : StateHolder<bool>(false, parent) {}

void DevToolsUnlockNotifier::setUnlocked(bool unlocked) {
    if (unlocked == state()) return;
    setState(unlocked);
}

void DevToolsUnlockNotifier::onSessionChanged(const RouterSession& previous, const RouterSession& next) {
    if (previous.sameSessionAs(next)) return;
    setUnlocked(false);
}

Provider<DevToolsUnlockNotifier> devToolsUnlockedProvider(
    "devToolsUnlockedProvider", [](Container&) { return std::make_shared<DevToolsUnlockNotifier>(); });

}  // namespace palvenor
