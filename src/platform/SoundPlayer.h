#pragma once
#include <memory>
#include <string>

// Plays a short system sound without waiting for it. A missing sound or sound system is
// silently skipped.
class SoundPlayer {
public:
    virtual ~SoundPlayer() = default;
    // `name` is a system sound name such as "Glass"; backends map it to their own sound theme.
    virtual void play(const std::string& name) = 0;
    // Waits until the sounds asked for so far have finished (for short-lived processes).
    virtual void flush() = 0;
};

// The freedesktop sound theme through libcanberra.
std::shared_ptr<SoundPlayer> makeCanberraSoundPlayer();
