#pragma once

// The heap of the resident tray process. It lives all day and idle, while the popover it opens
// now and then builds and drops tens of thousands of small blocks.
namespace Heap {
// The GLIBC_TUNABLES value the tray process runs with: glibc's per-thread cache of freed blocks
// off. That cache hands the last freed blocks of each size out again first, which scatters the
// blocks that outlive a popover (fonts, caches) over the pages its widgets used, so the pages stay
// resident after the popover has gone.
inline constexpr const char* kTrayTunables = "glibc.malloc.tcache_count=0";

// For the tray process, before it starts anything else: when GLIBC_TUNABLES is unset, starts this
// executable again with `argv` under kTrayTunables (returning only if that fails); a value of the
// user's own wins. In the process that runs with kTrayTunables, takes them out of the environment
// again, so that no program it starts inherits them. Then one arena for all threads and a fixed
// threshold for mapped blocks.
void tuneForResidentProcess(char** argv);

// Gives the heap's free pages back to the system, after a large structure was let go.
void returnFreePages();
} // namespace Heap
