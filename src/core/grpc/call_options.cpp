/*
 * Builds the options of one call by laying them over a client's defaults in a new object, leaving
 * both inputs unchanged.
 */
#include "core/grpc/call_options.h"

namespace palvenor::api {

CallOptions CallOptions::merge(const CallOptions& defaults, const CallOptions& call) {
    CallOptions merged;
    merged.metadata = defaults.metadata;
    for (const auto& [key, value] : call.metadata) merged.metadata[key] = value;
    // Only an absent time-out falls back to the default; a call's explicit zero counts as given
    // and wins.
    merged.timeout = call.timeout ? call.timeout : defaults.timeout;
    merged.providers = defaults.providers;
    merged.providers.insert(merged.providers.end(), call.providers.begin(), call.providers.end());
    merged.keepSessionToken = defaults.keepSessionToken || call.keepSessionToken;
    merged.owners = defaults.owners;
    // Joined without removing duplicates, so an owner named on both sides is listed twice.
    merged.owners.insert(merged.owners.end(), call.owners.begin(), call.owners.end());
    return merged;
}

}  // namespace palvenor::api
