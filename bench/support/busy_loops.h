#pragma once

// The load a shop's machine sees during a sync, made by the benchmark itself: five processes that
// only spin, started for the loaded pass and ended with it. Each benchmark that states a goal runs
// once quiet (busy:0) and once with them beside it (busy:5); run the program pinned to a few cores
// (taskset -c 0-3) and the loops share those cores with it, as a sync's threads would.
//
// Processes rather than threads: they share neither the allocator nor the address space with the
// program measured, as the rest of a machine does not. Each one dies with the benchmark program.

#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdlib>
#include <vector>

#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace palvenor::bench {

// The loaded pass's number of busy loops.
inline constexpr int kBusyLoops = 5;

class BusyLoops {
public:
    explicit BusyLoops(int count) {
        const pid_t parent = getpid();
        for (int i = 0; i < count; ++i) {
            const pid_t child = fork();
            if (child == 0) {
                // Only system calls and plain arithmetic here: the forked copy of a threaded
                // program may use nothing else.
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                if (getppid() != parent) _exit(0);
                volatile unsigned long x = 1;
                for (;;) x = x * 6364136223846793005UL + 1442695040888963407UL;
            }
            if (child > 0) m_children.push_back(child);
        }
    }
    ~BusyLoops() {
        for (const pid_t child : m_children) kill(child, SIGKILL);
        for (const pid_t child : m_children) waitpid(child, nullptr, 0);
    }
    BusyLoops(const BusyLoops&) = delete;
    BusyLoops& operator=(const BusyLoops&) = delete;

    int count() const { return int(m_children.size()); }

private:
    std::vector<pid_t> m_children;
};

// The busy loops a run asks for in its argument `index` (named "busy"), started at once; the
// machine's one-minute load when they started goes into the counters.
class LoadFor {
public:
    LoadFor(benchmark::State& state, int index) : m_loops(int(state.range(index))) {
        double load[1] = {0};
        if (getloadavg(load, 1) == 1) state.counters["load1"] = load[0];
        state.counters["busy_loops"] = m_loops.count();
    }

private:
    BusyLoops m_loops;
};

}  // namespace palvenor::bench
