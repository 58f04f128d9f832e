#pragma once

namespace palvenor {

// Hands the heap's free pages back to the system, on a worker thread. The C library keeps memory
// freed by a large list (a whole catalogue read for a picker) for its own later use, so without
// this the process stays as large as its largest list. Does nothing where the library has no such call.
void releaseFreedHeapSoon();

}  // namespace palvenor
