#pragma once

namespace palvenor {

// Registers the core library's resources (logos, icons). A static library needs this done by
// hand, since nothing else refers to their object file. Cheap to call again.
void initCoreResources();

// Registers the bundled UI font (DM Sans, its weights from 300 to 800) with the application;
// cheap to call again. False when a file could not be loaded.
bool loadAppFonts();

}  // namespace palvenor
