#pragma once

namespace palvenor {

class Container;

// Puts the notification poller, the desktop alerts and the push service in place of the shell's
// defaults, registers the "notifications" entity effect of the sync engine, and the groups page
// at "/settings/notifications".
void registerNotificationsFeature(Container& container);

}  // namespace palvenor
