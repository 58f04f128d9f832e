#pragma once

// A layer beside its raw peer, timed the way an independent harness times them: in rounds of their
// own. A round is many calls of one side; rounds of the peer and of the layer alternate, the side
// that goes first swapping every pair, after one round of each that is not counted (statements
// prepared, caches filled). Neither side runs right after a call of the other, so neither inherits
// the other's warm processor caches or pays for the other's freeing.
//
// Each side's call times itself (in milliseconds) and returns its time, so a layer call can be
// timed from the call to its result on the caller's thread.

#include "one_core.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace palvenor::bench {

struct RoundTimes {
    std::vector<double> layer;
    std::vector<double> raw;
};

// rounds: counted rounds of each side; calls: calls per round. call(i) is given the call's number
// in its side's sequence, so both sides can walk the same inputs. warmUp false counts every call,
// the first (cold) ones included, for figures taken at their worst.
inline RoundTimes inRounds(int rounds, int calls, const std::function<double(int)>& raw,
                           const std::function<double(int)>& layer, bool warmUp = true) {
    RoundTimes out;
    int rawNext = 0;
    int layerNext = 0;
    const auto round = [&](bool rawSide, bool counted) {
        for (int i = 0; i < calls; ++i) {
            if (rawSide) {
                const double ms = raw(rawNext++);
                if (counted) out.raw.push_back(ms);
            } else {
                const double ms = layer(layerNext++);
                if (counted) out.layer.push_back(ms);
            }
        }
    };
    if (warmUp) {
        round(true, false);
        round(false, false);
    }
    for (int r = 0; r < rounds; ++r) {
        const bool rawFirst = r % 2 == 0;
        round(rawFirst, true);
        round(!rawFirst, true);
    }
    return out;
}

// inRounds with every thread of the process on one core (support/one_core.h), for a layer's
// statement beside its raw peer's: the layer's worker and the peer's caller then have the same
// core's speed and caches. Not for paths timed against a goal of their own (a scan to its painted
// row), whose threads run where the program's would.
inline RoundTimes inRoundsOnOneCore(int rounds, int calls, const std::function<double(int)>& raw,
                                    const std::function<double(int)>& layer, bool warmUp = true) {
    const OneCore oneCore;
    return inRounds(rounds, calls, raw, layer, warmUp);
}

// Before the rounds: the inputs 0 .. n-1 (those the counted calls take) passed once through each
// side, one after the other, uncounted. Both connections then hold the pages the rounds read,
// whatever each one read before (the layer's may have served earlier benchmarks of the process).
inline void warmBoth(int n, const std::function<void(int)>& raw, const std::function<void(int)>& layer) {
    for (int i = 0; i < n; ++i) {
        raw(i);
        layer(i);
    }
}

// The figure at quantile q (0.5, 0.99, 1 for the largest) of a set of times.
inline double quantileOf(std::vector<double> ms, double q) {
    if (ms.empty()) return 0;
    std::sort(ms.begin(), ms.end());
    const size_t at = std::min(ms.size() - 1, size_t(q * double(ms.size())));
    return ms[at];
}

// p50_<unit>, p99_<unit>, raw_p50_<unit>, raw_p99_<unit>, and the ratios x_raw_p50 and x_raw_p99
// (layer over raw). Times are given in milliseconds; unit "us" reports microseconds.
inline void reportRounds(benchmark::State& state, const RoundTimes& t, const char* unit = "ms") {
    const double scale = std::string_view(unit) == "us" ? 1000.0 : 1.0;
    const std::string u(unit);
    const double p50 = quantileOf(t.layer, 0.5) * scale;
    const double p99 = quantileOf(t.layer, 0.99) * scale;
    const double raw50 = quantileOf(t.raw, 0.5) * scale;
    const double raw99 = quantileOf(t.raw, 0.99) * scale;
    state.counters["p50_" + u] = p50;
    state.counters["p99_" + u] = p99;
    state.counters["raw_p50_" + u] = raw50;
    state.counters["raw_p99_" + u] = raw99;
    state.counters["x_raw_p50"] = raw50 > 0 ? p50 / raw50 : 0;
    state.counters["x_raw_p99"] = raw99 > 0 ? p99 / raw99 : 0;
    state.counters["calls"] = double(t.layer.size());
}

}  // namespace palvenor::bench
