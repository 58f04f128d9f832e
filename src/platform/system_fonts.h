#pragma once

namespace palvenor {

// Makes this process's list of system fonts the machine's configuration with the web font files
// (WOFF, WOFF2) left out. A family installed in several forms (the icon font's package installs
// its TrueType file beside both web files) could otherwise be drawn from a WOFF2 file, which is
// unpacked in full at every opening of its face: about 10 ms of the first screen that shows an
// icon. Called once at start, before the application object (the toolkit reads the list once).
// False, with the toolkit left to read the machine's own list, where the configuration cannot
// be loaded; a system without fontconfig has nothing to do.
bool leaveOutWebFontFiles();

}  // namespace palvenor
