#pragma once

#include "core/providers/container.h"

namespace palvenor {

// The developer tools: the password dialog behind the footer's hold and the "/dev" pages.
void registerDevToolsFeature(Container& container);

}  // namespace palvenor
