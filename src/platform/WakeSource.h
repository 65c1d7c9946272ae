#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/BusAddress.h"

class MainQueue;

// Tells the application that the computer woke from sleep.
class WakeSource {
public:
    virtual ~WakeSource() = default;
    // The handler runs on the main thread once per wake. A new handler replaces the previous
    // one; an empty one stops the calls (also for wakes already on their way).
    virtual void setHandler(std::function<void()> onWake) = 0;
};

// logind's PrepareForSleep(false) on the given bus, handed to the main thread through `mainQueue`.
// Without a reachable bus it reports no wakes (not an error).
std::shared_ptr<WakeSource> makeLogindWakeSource(std::shared_ptr<MainQueue> mainQueue,
                                                 std::optional<std::string> busAddress = systemBusAddress());
