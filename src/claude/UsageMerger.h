#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "claude/UsageBlocks.h"

// The de-duplication keys of one estimate: an open-addressing table over an arena of key bytes.
// A node-based set spends most of its time allocating and chasing pointers here.
class DedupKeySet {
public:
    DedupKeySet();

    // The stored copy of a new key (stable for the set's life); nothing when already present.
    std::optional<std::string_view> insert(std::string_view key);
    // Takes back a key that insert() returned.
    void erase(std::string_view stored);

private:
    struct Slot {
        uint64_t hash = 0;
        const char* data = nullptr; // null: never used; a taken-back key keeps its slot, marked dead
        size_t size = 0;
        bool dead = false;
        std::string_view view() const { return std::string_view(data, size); }
    };

    void grow();
    const char* store(std::string_view key);

    std::vector<Slot> slots_; // size is a power of two
    size_t used_ = 0;         // slots with data, dead ones included
    std::vector<std::unique_ptr<char[]>> blocks_;
    size_t blockUsed_ = 0, blockSize_ = 0;
};

// Takes transcript lines in file enumeration order into the de-duplication set and the entry
// list: the first line with a key counts, later ones with the same key do not. The lines of the
// current file can be taken back when the file turns out not to count.
class UsageMerger {
public:
    void beginFile();
    void add(std::chrono::system_clock::time_point date, int64_t tokens, std::optional<std::string_view> key);
    void dropFile();
    std::vector<UsageBlocks::Entry>& entries() { return entries_; }

private:
    DedupKeySet keys_;
    std::vector<UsageBlocks::Entry> entries_;
    size_t fileStart_ = 0;
    std::vector<std::string_view> fileKeys_;
};
