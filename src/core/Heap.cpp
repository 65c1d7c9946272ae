#include "core/Heap.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace Heap {
void tuneForResidentProcess(char** argv) {
#if defined(__GLIBC__)
    const char* current = std::getenv("GLIBC_TUNABLES");
    if (current == nullptr) {
        if (::setenv("GLIBC_TUNABLES", kTrayTunables, 1) == 0)
            ::execv("/proc/self/exe", argv);
        // No restart (no /proc, say): go on as started, and leave the environment as it was.
        ::unsetenv("GLIBC_TUNABLES");
    } else if (std::strcmp(current, kTrayTunables) == 0) {
        ::unsetenv("GLIBC_TUNABLES");
    }
    // A handful of short-lived threads: one heap for all of them, so that what a refresh or the
    // popover frees goes back to one place that can be trimmed, instead of a heap kept for every
    // thread that ever allocated at the same time as another.
    mallopt(M_ARENA_MAX, 1);
    // A fixed threshold: glibc otherwise raises it to the largest mapped block freed so far, after
    // which the popover's large buffers come from the heap and leave holes in it.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#else
    (void)argv;
#endif
}

void returnFreePages() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}
} // namespace Heap
