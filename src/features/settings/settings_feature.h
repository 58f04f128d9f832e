#pragma once

namespace palvenor {

class Container;

// The settings pages on their "/settings" routes: company, preferences, shops, terminals,
// payment kinds and peripherals. The tax page is put in place by the tax-document feature and
// the notification groups by theirs; the frame wraps them all in the settings shell.
void registerSettingsFeature(Container& container);

}  // namespace palvenor
