/*
 * Keeps one process-wide list of hook and undo pairs, run in the order they were added.
 */
#include "core/services/exec_hooks.h"

#include <utility>
#include <vector>

namespace palvenor {

namespace {
std::vector<std::pair<std::function<void()>, std::function<void()>>>& execHooks() {
    static std::vector<std::pair<std::function<void()>, std::function<void()>>> hooks;
    return hooks;
}
}  // namespace

void addBeforeExecHook(std::function<void()> hook, std::function<void()> undo) {
    execHooks().emplace_back(std::move(hook), std::move(undo));
}

void runBeforeExecHooks() {
    // A hook must not register another one, since growing the vector would invalidate this loop.
    for (const auto& hook : execHooks()) {
        if (hook.first) hook.first();
    }
}

// The pairs stay registered, so a later exec attempt runs them again.
void runAfterFailedExecHooks() {
    for (const auto& hook : execHooks()) {
        if (hook.second) hook.second();
    }
}

}  // namespace palvenor
