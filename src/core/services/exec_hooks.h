#pragma once

#include <functional>

namespace palvenor {

// What the process lets go of before it replaces itself with another program (exec keeps the
// process id, so a lock it holds would otherwise lock out the program that follows).
// Process-wide; UI thread only.
// `undo` runs when the exec failed and this process goes on.
void addBeforeExecHook(std::function<void()> hook, std::function<void()> undo = {});
void runBeforeExecHooks();
void runAfterFailedExecHooks();

}  // namespace palvenor
