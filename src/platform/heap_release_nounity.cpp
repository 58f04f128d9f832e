#include "platform/heap_release.h"

#include "core/async/worker_pool.h"

#include <QThreadPool>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace palvenor {

namespace {

// The C library's own trim threshold, and the one kept while freed memory is kept for reuse.
constexpr int kDefaultTrimThreshold = 128 * 1024;
constexpr int kReuseTrimThreshold = 64 * 1024 * 1024;

std::mutex g_trimMutex;
bool g_keepForReuse = false;
int g_givingBack = 0;  // FreedHeapGoesBack alive

void applyTrimThreshold() {
#if defined(__GLIBC__)
    mallopt(M_TRIM_THRESHOLD, g_keepForReuse && g_givingBack == 0 ? kReuseTrimThreshold : kDefaultTrimThreshold);
#endif
}

}  // namespace

#if defined(__GLIBC__)
namespace {

// One visit to each of the program's workers (workerPool) while freed heap ends go back. The workers build
// the rows of large reads and pulls in their own heaps; what was freed there lies in quick-reuse
// lists until a large free on that heap merges it into the heap's end, and only such a free gives
// that end back. malloc_trim merges but never shortens a worker's heap. So each worker makes one
// large free of its own, and the last one out trims what is left (the main heap, freed pages
// between live blocks).
class TrimRound {
public:
    explicit TrimRound(int workers) : m_workers(workers) {}
    ~TrimRound() { malloc_trim(0); }

    void visit() {
        // Above the merge threshold of the C library's free (64 KiB), below any mmap threshold.
        constexpr size_t kLargeFree = 96 * 1024;
        char* volatile block = static_cast<char*>(std::malloc(kLargeFree));
        if (block) block[0] = 0;
        std::free(block);
        // Holding this worker until the others arrive sends them to other workers. Bounded: a
        // busy worker is simply not visited this time.
        std::unique_lock lock(m_mutex);
        if (++m_arrived >= m_workers) {
            m_allIn.notify_all();
            return;
        }
        m_allIn.wait_for(lock, std::chrono::milliseconds(50), [this] { return m_arrived >= m_workers; });
    }

private:
    const FreedHeapGoesBack m_givingBack;
    const int m_workers;
    std::mutex m_mutex;
    std::condition_variable m_allIn;
    int m_arrived = 0;
};

}  // namespace
#endif

void releaseFreedHeapSoon() {
#if defined(__GLIBC__)
    QThreadPool* pool = workerPool();
    const int workers = std::max(1, pool->maxThreadCount());
    auto round = std::make_shared<TrimRound>(workers);
    for (int i = 0; i < workers; ++i) pool->start([round] { round->visit(); });
#endif
}

void keepFreedHeapForReuse() {
#if defined(__GLIBC__)
    // Blocks up to 4 MiB (a search's row list) come from the heap, and up to 64 MiB freed at its
    // top stays there; both thresholds fixed, so the library does not move them on its own.
    mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
    std::lock_guard lock(g_trimMutex);
    g_keepForReuse = true;
    applyTrimThreshold();
#endif
}

// A worker thread's heap is shortened only by a free on it that reaches its end, and only while
// the threshold is below what that end holds; malloc_trim leaves it alone.
FreedHeapGoesBack::FreedHeapGoesBack() {
    std::lock_guard lock(g_trimMutex);
    // Without keepFreedHeapForReuse the library's own moving threshold already gives it back.
    if (g_givingBack++ == 0 && g_keepForReuse) applyTrimThreshold();
}

FreedHeapGoesBack::~FreedHeapGoesBack() {
    std::lock_guard lock(g_trimMutex);
    if (--g_givingBack == 0 && g_keepForReuse) applyTrimThreshold();
}

}  // namespace palvenor
