#pragma once

namespace palvenor {

// Hands the heap's free pages back to the system, on a worker thread. The C library keeps memory
// freed by a large list (a whole catalogue read for a picker) for its own later use, so without
// this the process stays as large as its largest list. Does nothing where the library has no such call.
// Reaches the heaps of the shared thread pool's workers, where reads and pulls build their rows
// (each worker is visited once, briefly); other threads' heaps only through FreedHeapGoesBack.
void releaseFreedHeapSoon();

// Keeps freed memory in the heap for reuse instead of handing it back after every large free.
// Database reads build their rows on a worker and the UI thread frees them; with the C library's
// default thresholds the worker's heap was given back and faulted in again on each search (a
// two-word search over a large catalogue took twice the raw statement). Called once at start.
// releaseFreedHeapSoon still gives everything back after the reads that warrant it.
void keepFreedHeapForReuse();

// While at least one lives, memory freed at the end of any heap goes back to the system as it is
// freed, the worker threads' heaps included. Held around one-off work that frees far more than the
// program keeps using (a pull: the answer's buffers, its rows, the page cache its batch filled):
// with keepFreedHeapForReuse alone each worker's heap kept up to 64 MiB of it for good, and the
// trim of releaseFreedHeapSoon does not reach there. Any thread; windows may overlap.
class FreedHeapGoesBack {
public:
    FreedHeapGoesBack();
    ~FreedHeapGoesBack();
    FreedHeapGoesBack(const FreedHeapGoesBack&) = delete;
    FreedHeapGoesBack& operator=(const FreedHeapGoesBack&) = delete;
};

}  // namespace palvenor
