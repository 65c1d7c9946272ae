#pragma once
#include <functional>

// Background threads that nobody joins: refresh fetches and update checks, which may block on
// the network or a keyring prompt and must not hold up the interface or the quitting process.
// They are counted, so that whoever changes process-wide state (a test restoring the
// environment, say) can first wait until none runs.
namespace Workers {
// Runs `work` on a new detached thread. False when no thread could be started; `work` has not
// run then, and the caller must finish without it.
bool start(std::function<void()> work);

// Blocks until every thread started by start() has returned.
void waitIdle();
} // namespace Workers
