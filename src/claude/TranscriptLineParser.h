#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace simdjson::dom {
class element;
class parser;
} // namespace simdjson::dom

// What one transcript line contributes to the estimate: its date, its de-duplication key and its
// token sum. A line counts only when it holds "usage" as a quoted word (lines without it are
// never parsed), is one JSON object, validated in full with its UTF-8, whose "message" and
// "message"."usage" are objects and whose "timestamp" is an internet date-time. A repeated member
// takes its last value, as a document parser keeps it.
class TranscriptLineParser {
public:
    using TimePoint = std::chrono::system_clock::time_point;

    // Bytes after a line that must be readable for it to be parsed in place (their content does
    // not matter); a line without them is copied first.
    static constexpr size_t kPadding = 64;

    struct Result {
        TimePoint date;
        bool hasKey = false;           // the line has a request id; its key is key()
        std::optional<int64_t> tokens; // sum of the four counts; absent when it does not fit 64 bits
    };

    TranscriptLineParser();
    ~TranscriptLineParser();
    TranscriptLineParser(const TranscriptLineParser&) = delete;
    TranscriptLineParser& operator=(const TranscriptLineParser&) = delete;

    // `readable`: how many bytes from line.data() on may be read, at least line.size().
    std::optional<Result> read(std::string_view line, size_t readable);
    std::optional<Result> read(std::string_view line) { return read(line, line.size()); }

    // "message"."id" + "|" + "requestId" of the last line read that had a request id.
    const std::string& key() const { return key_; }

private:
    // The line's document, or false when it is not one JSON value.
    bool parse(std::string_view line, size_t readable, simdjson::dom::element& document);
    std::optional<Result> usageOf(const simdjson::dom::element& document);

    std::unique_ptr<simdjson::dom::parser> parser_, deep_;
    std::string copy_, respelled_, timestamp_, key_;
};
