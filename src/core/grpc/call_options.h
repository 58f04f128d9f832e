#pragma once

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

    // Defaults overlaid by the call's own options: the call's metadata entries win, the call's
    // time-out wins when it has one, and the call's providers run after the defaults'.
    static CallOptions merge(const CallOptions& defaults, const CallOptions& call);
};

}  // namespace palvenor::api
