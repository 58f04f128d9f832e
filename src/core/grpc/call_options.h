#pragma once

#include "core/async/lifetime.h"

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace palvenor::api {

using Metadata = std::map<std::string, std::string>;

// One asynchronous step that may change the call's metadata before the request is sent.
// The second argument names the service called (no step of ours reads it).
using MetadataProvider = std::function<QCoro::Task<void>(Metadata&, std::string)>;

// What travels with a call: fixed metadata, an optional time-out and metadata providers.
struct CallOptions {
    Metadata metadata;
    std::optional<std::chrono::milliseconds> timeout;
    std::vector<MetadataProvider> providers;
    // Pins the call's own "x-session-token": the call interceptor leaves it as given instead of
    // putting the stored session's token there (sign-out ends exactly the session it was handed,
    // also when a newer one is stored meanwhile). A pinned call never announces a rejection.
    bool keepSessionToken = false;
    // The lives the awaiting code was started from (the channel, its container): when one has
    // ended by the time the call completes, the caller gets OwnerGoneError at its wait instead
    // of the reply.
    Owners owners;

    // Defaults overlaid by the call's own options: the call's metadata entries win, the call's
    // time-out wins when it has one, and the call's providers run after the defaults'.
    // A token pinned by either side stays pinned; the owners of both count.
    static CallOptions merge(const CallOptions& defaults, const CallOptions& call);
};

}  // namespace palvenor::api
