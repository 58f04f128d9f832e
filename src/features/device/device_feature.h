#pragma once

namespace palvenor {

class Container;

// Puts the device feature's pages in place of the router's placeholders ("/device-setup").
void registerDeviceFeature(Container& container);

}  // namespace palvenor
