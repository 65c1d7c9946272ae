#pragma once
#include <chrono>
#include <functional>
#include <memory>

// A repeating timer that fires on the main thread. It runs from creation until it is destroyed;
// destroying it stops it, and no firing happens after that. The Qt interface builds it on
// QTimer; tests fire their own by hand.
class RepeatingTimer {
public:
    virtual ~RepeatingTimer() = default;

    // Starts a timer firing every `interval`; the system may delay a firing by up to `tolerance`
    // to save energy.
    using Factory = std::function<std::unique_ptr<RepeatingTimer>(
        std::chrono::seconds interval, std::chrono::seconds tolerance, std::function<void()> fire)>;
};
