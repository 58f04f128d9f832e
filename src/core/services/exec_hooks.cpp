#include "core/services/exec_hooks.h"

#include <vector>

namespace palvenor {

namespace {
std::vector<std::function<void()>>& beforeExecHooks() {
    static std::vector<std::function<void()>> hooks;
    return hooks;
}
}  // namespace

void addBeforeExecHook(std::function<void()> hook) {
    beforeExecHooks().push_back(std::move(hook));
}

void runBeforeExecHooks() {
    for (const auto& hook : beforeExecHooks()) {
        if (hook) hook();
    }
}

}  // namespace palvenor
