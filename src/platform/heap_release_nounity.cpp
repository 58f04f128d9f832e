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

}  // namespace palvenor
