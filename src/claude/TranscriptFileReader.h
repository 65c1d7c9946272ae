#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "claude/TranscriptLineParser.h"

// What one transcript file contributes, in line order: lines with a de-duplication key (they
// take the key even when they count no tokens) and lines with tokens.
struct TranscriptLines {
    struct Line {
        std::chrono::system_clock::time_point date;
        int64_t tokens; // 0 when the line counts nothing
        size_t keyOffset;
        size_t keyLength;
        bool hasKey;
    };
    bool ok = false; // false: unreadable or not UTF-8, the file counts for nothing
    std::vector<Line> lines;
    std::string keys;

    std::optional<std::string_view> key(const Line& l) const {
        return l.hasKey ? std::optional(std::string_view(keys).substr(l.keyOffset, l.keyLength)) : std::nullopt;
    }
};

// Streams transcript files line by line through one fixed buffer (grown only for a single long
// line), so memory does not follow a file's size. A file that is not wholly UTF-8 counts for
// nothing, whichever line holds the fault.
class TranscriptFileReader {
public:
    using TimePoint = std::chrono::system_clock::time_point;
    // Called for each line that counts tokens (tokens > 0) or carries a de-duplication key (else null).
    using OnLine = std::function<void(TimePoint date, int64_t tokens, const std::string* key)>;

    TranscriptFileReader();

    // Reports the file's lines in order. False when the file must count for nothing (unreadable
    // or not UTF-8); lines reported before that was found must then be taken back.
    bool read(const std::filesystem::path& path, const OnLine& onLine);

    // The whole file's lines, for a merge that happens later.
    TranscriptLines collect(const std::filesystem::path& path);

private:
    bool streamLines(int fd, const OnLine& onLine);
    void line(std::string_view text, const OnLine& onLine);

    TranscriptLineParser parser_;
    std::vector<char> buffer_; // room for the lines, then TranscriptLineParser::kPadding bytes
};
