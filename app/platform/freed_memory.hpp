// Memory that closed panes freed stays with the process unless the allocator is asked to give it
// back: glibc keeps freed pages inside its heaps, so an app that had forty panes open went on
// holding their 900 MB long after they had closed.
#pragma once

#include <cstdint>

namespace orvanel {

// Gives freed memory back to the system a moment after the last call. Main thread.
void returnFreedMemorySoon();
// How often freed memory was given back, for tests.
uint64_t freedMemoryReturns();

}  // namespace orvanel
