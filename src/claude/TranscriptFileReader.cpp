#include "claude/TranscriptFileReader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <simdjson.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr size_t kReadChunk = 256 * 1024;
// A line longer than this is skipped unread: no usage record comes near it, and it keeps one
// pathological transcript from taking memory in proportion to its size.
constexpr size_t kMaxLine = 32 * 1024 * 1024;
constexpr size_t kPadding = TranscriptLineParser::kPadding;

// UTF-8 validation of a file as it streams in: each read is checked up to its last whole
// character, and a character cut by the end of a read is checked with the next one.
class Utf8Stream {
public:
    bool feed(const char* p, size_t n) {
        if (pendingSize_ > 0) {
            const size_t take = std::min(n, sequenceLength(pending_[0]) - pendingSize_);
            std::memcpy(pending_ + pendingSize_, p, take);
            pendingSize_ += take;
            p += take;
            n -= take;
            if (pendingSize_ < sequenceLength(pending_[0]))
                return true; // still cut
            if (!simdjson::validate_utf8(pending_, pendingSize_))
                return false;
            pendingSize_ = 0;
        }
        // A sequence that the end cuts starts in the last three bytes.
        size_t whole = n;
        for (size_t back = 1; back <= std::min<size_t>(3, n); ++back) {
            const char lead = p[n - back];
            if ((static_cast<unsigned char>(lead) & 0xC0) != 0x80) {
                if (sequenceLength(lead) > back)
                    whole = n - back;
                break;
            }
        }
        pendingSize_ = n - whole;
        std::memcpy(pending_, p + whole, pendingSize_);
        return simdjson::validate_utf8(p, whole);
    }
    bool complete() const { return pendingSize_ == 0; }

private:
    // The length a lead byte announces; 1 for anything that is not a multi-byte lead.
    static size_t sequenceLength(char lead) {
        const auto c = static_cast<unsigned char>(lead);
        return c >= 0xF0 && c <= 0xF7 ? 4 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xC0 && c <= 0xDF ? 2 : 1;
    }

    char pending_[4];
    size_t pendingSize_ = 0;
};
} // namespace

TranscriptFileReader::TranscriptFileReader() : buffer_(kReadChunk + kPadding) {}

bool TranscriptFileReader::read(const std::filesystem::path& path, const OnLine& onLine) {
    bool ok = false;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        ok = streamLines(fd, onLine);
    }
    ::close(fd);
    // A buffer grown for one long line goes back to its normal size for the next file.
    if (buffer_.size() > kReadChunk + kPadding) {
        buffer_.resize(kReadChunk + kPadding);
        buffer_.shrink_to_fit();
    }
    return ok;
}

TranscriptLines TranscriptFileReader::collect(const std::filesystem::path& path) {
    TranscriptLines out;
    out.ok = read(path, [&](TimePoint date, int64_t tokens, const std::string* key) {
        TranscriptLines::Line l{date, tokens, out.keys.size(), 0, key != nullptr};
        if (key) {
            out.keys += *key;
            l.keyLength = key->size();
        }
        out.lines.push_back(l);
    });
    if (!out.ok)
        out = TranscriptLines{};
    return out;
}

// False on a read error or invalid UTF-8.
bool TranscriptFileReader::streamLines(int fd, const OnLine& onLine) {
    Utf8Stream utf8;
    size_t begin = 0, filled = 0; // unconsumed bytes are buffer_[begin, filled)
    bool discarding = false;      // inside a line longer than kMaxLine
    for (;;) {
        const size_t room = buffer_.size() - kPadding;
        if (begin > 0 && (filled == room || begin == filled)) {
            std::memmove(buffer_.data(), buffer_.data() + begin, filled - begin);
            filled -= begin;
            begin = 0;
        }
        if (filled == room) {
            if (room < kMaxLine) {
                buffer_.resize(std::min(room * 2, kMaxLine) + kPadding);
            } else {
                discarding = true;
                filled = begin = 0;
            }
        }
        ssize_t n = ::read(fd, buffer_.data() + filled, buffer_.size() - kPadding - filled);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        const char* data = buffer_.data();
        if (!utf8.feed(data + filled, static_cast<size_t>(n)))
            return false;
        const size_t scanFrom = filled;
        filled += static_cast<size_t>(n);
        if (n == 0) {
            if (!utf8.complete())
                return false;
            if (!discarding && filled > begin)
                line(std::string_view(data + begin, filled - begin), onLine);
            return true;
        }
        const char* cursor = data + scanFrom;
        const char* end = data + filled;
        while (const char* nl = static_cast<const char*>(std::memchr(cursor, '\n', end - cursor))) {
            if (discarding)
                discarding = false;
            else
                line(std::string_view(data + begin, static_cast<size_t>(nl - (data + begin))), onLine);
            begin = static_cast<size_t>(nl + 1 - data);
            cursor = nl + 1;
        }
        if (discarding)
            filled = begin = 0;
    }
}

void TranscriptFileReader::line(std::string_view text, const OnLine& onLine) {
    const size_t readable = static_cast<size_t>(buffer_.data() + buffer_.size() - text.data());
    auto parsed = parser_.read(text, readable);
    if (!parsed)
        return;
    const int64_t tokens = parsed->tokens && *parsed->tokens > 0 ? *parsed->tokens : 0;
    if (!parsed->hasKey && tokens == 0)
        return; // neither counts nor hides a later line
    onLine(parsed->date, tokens, parsed->hasKey ? &parser_.key() : nullptr);
}
