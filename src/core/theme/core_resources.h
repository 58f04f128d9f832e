#pragma once

namespace palvenor {

// Registers the core library's resources (logos, icons). A static library needs this done by
// hand, since nothing else refers to their object file. Cheap to call again.
void initCoreResources();

}  // namespace palvenor
