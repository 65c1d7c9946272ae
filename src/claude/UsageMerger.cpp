#include "claude/UsageMerger.h"

#include <algorithm>
#include <cstring>
#include <functional>

DedupKeySet::DedupKeySet() : slots_(1024) {}

std::optional<std::string_view> DedupKeySet::insert(std::string_view key) {
    if ((used_ + 1) * 4 > slots_.size() * 3)
        grow();
    const uint64_t h = std::hash<std::string_view>{}(key);
    Slot* reuse = nullptr;
    size_t i = h & (slots_.size() - 1);
    for (; slots_[i].data; i = (i + 1) & (slots_.size() - 1)) {
        Slot& s = slots_[i];
        if (s.dead) {
            if (!reuse)
                reuse = &s;
        } else if (s.hash == h && s.view() == key) {
            return std::nullopt;
        }
    }
    Slot& target = reuse ? *reuse : slots_[i];
    if (!reuse)
        ++used_;
    target = Slot{h, store(key), key.size(), false};
    return target.view();
}

void DedupKeySet::erase(std::string_view stored) {
    const uint64_t h = std::hash<std::string_view>{}(stored);
    for (size_t i = h & (slots_.size() - 1); slots_[i].data; i = (i + 1) & (slots_.size() - 1)) {
        Slot& s = slots_[i];
        if (!s.dead && s.hash == h && s.view() == stored) {
            s.dead = true;
            return;
        }
    }
}

void DedupKeySet::grow() {
    std::vector<Slot> old = std::move(slots_);
    size_t live = 0;
    for (const Slot& s : old)
        live += s.data && !s.dead;
    slots_.assign(live * 2 >= old.size() / 2 ? old.size() * 2 : old.size(), Slot{});
    used_ = live;
    for (const Slot& s : old) {
        if (!s.data || s.dead)
            continue;
        size_t i = s.hash & (slots_.size() - 1);
        while (slots_[i].data)
            i = (i + 1) & (slots_.size() - 1);
        slots_[i] = s;
    }
}

// Key bytes live in blocks that never move; an empty key still gets a non-null address.
const char* DedupKeySet::store(std::string_view key) {
    constexpr size_t kBlock = 64 * 1024;
    if (blocks_.empty() || blockUsed_ + key.size() + 1 > blockSize_) {
        blockSize_ = std::max(kBlock, key.size() + 1);
        blocks_.push_back(std::make_unique_for_overwrite<char[]>(blockSize_));
        blockUsed_ = 0;
    }
    char* at = blocks_.back().get() + blockUsed_;
    if (!key.empty())
        std::memcpy(at, key.data(), key.size());
    blockUsed_ += key.size() + 1;
    return at;
}

void UsageMerger::beginFile() {
    fileStart_ = entries_.size();
    fileKeys_.clear();
}

void UsageMerger::add(std::chrono::system_clock::time_point date, int64_t tokens, std::optional<std::string_view> key) {
    if (key) {
        auto stored = keys_.insert(*key);
        if (!stored)
            return;
        fileKeys_.push_back(*stored);
    }
    if (tokens > 0)
        entries_.push_back(UsageBlocks::Entry{date, tokens});
}

void UsageMerger::dropFile() {
    entries_.resize(fileStart_);
    for (std::string_view k : fileKeys_)
        keys_.erase(k);
    fileKeys_.clear();
}
