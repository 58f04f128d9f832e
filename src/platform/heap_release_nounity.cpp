#include "platform/heap_release.h"

#include <QtConcurrent/QtConcurrentRun>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace palvenor {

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
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
#endif
}

}  // namespace palvenor
