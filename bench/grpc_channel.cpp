// A call that needs a new connection, as the caller's thread pays for it (the UI thread, for a
// page's call): a fresh channel that trusts the system's roots set connecting. The first call on a
// channel does this, and so does the first call after every connection lifetime (10 s), when the
// channel is made again.
//
//   BM_FreshChannelConnect/busy:N  ApiChannel::current() on a fresh ApiChannel and its connection
//                 started (GetState(true)), to a closed port of 127.0.0.1 (the set-up before the
//                 socket is the same whether a server answers or not): p50/p99 in milliseconds,
//                 quiet and beside five busy loops (support/busy_loops.h). raw_*: a plain gRPC
//                 channel made with the same credentials, in rounds of its own. text_p50_ms and
//                 text_p99_ms: a plain gRPC channel given the same roots as text, which it parses
//                 again at each connection. first_ms: this process's first such connection (the
//                 roots parsed, once per process).
//
// Run from a Release-like build (the default preset is RelWithDebInfo, -O2).

#include "support/busy_loops.h"
#include "support/rounds.h"

#include "core/grpc/grpc_channel_factory.h"

#include <grpcpp/channel.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

#include <benchmark/benchmark.h>

#include <chrono>

namespace palvenor {
namespace {

using Clock = std::chrono::steady_clock;

api::ChannelConfig closedPort() {
    api::ChannelConfig config;
    config.host = "127.0.0.1";
    config.port = 1;
    return config;
}

double layerConnect() {
    const auto start = Clock::now();
    api::ApiChannel channel(closedPort());
    auto raw = channel.current();
    benchmark::DoNotOptimize(raw->GetState(true));
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double rawConnect(const std::string& roots) {
    const auto start = Clock::now();
    grpc::SslCredentialsOptions tls;
    tls.pem_root_certs = roots;
    auto raw = grpc::CreateCustomChannel(closedPort().target(), grpc::SslCredentials(tls), grpc::ChannelArguments());
    benchmark::DoNotOptimize(raw->GetState(true));
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void BM_FreshChannelConnect(benchmark::State& state) {
    static const double first = layerConnect();  // before any other channel of this process
    const std::string roots = api::systemRootCertificates();
    if (roots.empty()) {
        state.SkipWithError("no system roots on this machine");
        return;
    }
    const bench::LoadFor load(state, 0);
    bench::RoundTimes times;
    bench::RoundTimes asText;
    for (auto _ : state) {
        times = bench::inRounds(6, 5, [](int) { return rawConnect({}); }, [](int) { return layerConnect(); });
        asText = bench::inRounds(2, 5, [&](int) { return rawConnect(roots); }, [](int) { return layerConnect(); });
    }
    bench::reportRounds(state, times);
    state.counters["text_p50_ms"] = bench::quantileOf(asText.raw, 0.5);
    state.counters["text_p99_ms"] = bench::quantileOf(asText.raw, 0.99);
    state.counters["first_ms"] = first;
}
BENCHMARK(BM_FreshChannelConnect)
    ->ArgName("busy")
    ->Arg(0)
    ->Arg(bench::kBusyLoops)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace
}  // namespace palvenor
