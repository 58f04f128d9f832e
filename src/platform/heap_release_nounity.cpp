#include "platform/heap_release.h"

#include <QtConcurrent/QtConcurrentRun>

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

void releaseFreedHeapSoon() {
#if defined(__GLIBC__)
    // Walking every arena takes a few milliseconds on a large heap: not on the caller's thread.
    (void)QtConcurrent::run([] { malloc_trim(0); });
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
