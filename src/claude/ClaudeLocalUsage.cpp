#include "claude/ClaudeLocalUsage.h"

#include <algorithm>
#include <condition_variable>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "core/Clock.h"
#include "core/Dates.h"
#include "core/Environment.h"
#include "core/UsageJSON.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ClaudeLocalUsage::TimePoint;

namespace {
constexpr auto kModifiedWindow = 21600s;
constexpr auto kBlockLength = 18000s;
constexpr size_t kReadChunk = 256 * 1024;
// A line longer than this is skipped unread: no usage record comes near it, and it keeps one
// pathological transcript from taking memory in proportion to its size.
constexpr size_t kMaxLine = 32 * 1024 * 1024;
// Files above this size are read straight into the merge rather than collected first.
constexpr uint64_t kDirectRead = 8 * 1024 * 1024;

// ---------------------------------------------------------------------------------------------
// A validating JSON scanner that extracts only the few members the estimate needs. Transcripts
// run to hundreds of megabytes, and building a document per line would cost far more than
// reading the file; the grammar accepted is exactly JSON's (strings, escapes and surrogate pairs
// included). UTF-8 validity is checked over the whole file separately.

struct Str {
    std::string_view raw; // between the quotes, escapes not decoded
    bool escaped = false;

    std::string decoded() const {
        if (!escaped)
            return std::string(raw);
        // Rare: let the full parser decode the (already validated) literal.
        std::string literal;
        literal.reserve(raw.size() + 2);
        literal += '"';
        literal += raw;
        literal += '"';
        auto j = nlohmann::json::parse(literal, nullptr, false);
        return j.is_string() ? j.get<std::string>() : std::string();
    }
    bool equals(std::string_view s) const { return escaped ? decoded() == s : raw == s; }
};

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

inline const char* skipSpace(const char* p, const char* e) {
    while (p < e && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n'))
        ++p;
    return p;
}

inline int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool hex4(const char* p, const char* e, unsigned& out) {
    if (e - p < 4)
        return false;
    unsigned v = 0;
    for (int i = 0; i < 4; ++i) {
        int h = hexValue(p[i]);
        if (h < 0)
            return false;
        v = v * 16 + static_cast<unsigned>(h);
    }
    out = v;
    return true;
}

// p at the opening quote; on success p is just past the closing quote.
bool scanString(const char*& p, const char* e, Str* out) {
    const char* start = ++p;
    bool escaped = false;
    for (;;) {
#if defined(__SSE2__)
        const __m128i quote = _mm_set1_epi8('"');
        const __m128i backslash = _mm_set1_epi8('\\');
        const __m128i control = _mm_set1_epi8(0x1f);
        while (e - p >= 16) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                       _mm_cmpeq_epi8(_mm_max_epu8(v, control), control));
            int mask = _mm_movemask_epi8(hit);
            if (mask) {
                p += __builtin_ctz(static_cast<unsigned>(mask));
                goto special;
            }
            p += 16;
        }
#endif
        while (p < e) {
            unsigned char c = static_cast<unsigned char>(*p);
            if (c == '"' || c == '\\' || c < 0x20)
                goto special;
            ++p;
        }
        return false; // unterminated
    special:
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"') {
            if (out)
                *out = Str{std::string_view(start, static_cast<size_t>(p - start)), escaped};
            ++p;
            return true;
        }
        if (c < 0x20)
            return false;
        escaped = true;
        if (++p >= e)
            return false;
        switch (*p) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
            ++p;
            break;
        case 'u': {
            unsigned cp, low;
            if (!hex4(p + 1, e, cp))
                return false;
            p += 5;
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                if (e - p < 6 || p[0] != '\\' || p[1] != 'u' || !hex4(p + 2, e, low) || low < 0xDC00 || low > 0xDFFF)
                    return false;
                p += 6;
            } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                return false;
            }
            break;
        }
        default:
            return false;
        }
    }
}

bool scanNumber(const char*& p, const char* e) {
    if (p < e && *p == '-')
        ++p;
    if (p >= e)
        return false;
    if (*p == '0') {
        ++p;
    } else if (*p >= '1' && *p <= '9') {
        while (p < e && isDigit(*p))
            ++p;
    } else {
        return false;
    }
    if (p < e && *p == '.') {
        ++p;
        if (p >= e || !isDigit(*p))
            return false;
        while (p < e && isDigit(*p))
            ++p;
    }
    if (p < e && (*p == 'e' || *p == 'E')) {
        ++p;
        if (p < e && (*p == '+' || *p == '-'))
            ++p;
        if (p >= e || !isDigit(*p))
            return false;
        while (p < e && isDigit(*p))
            ++p;
    }
    return true;
}

bool scanLiteral(const char*& p, const char* e, std::string_view word) {
    if (static_cast<size_t>(e - p) < word.size() || std::memcmp(p, word.data(), word.size()) != 0)
        return false;
    p += word.size();
    return true;
}

// p at a key's opening quote: scans the key and the colon after it, leaving p at the value.
bool scanKey(const char*& p, const char* e, Str* key) {
    if (p >= e || *p != '"' || !scanString(p, e, key))
        return false;
    p = skipSpace(p, e);
    if (p >= e || *p != ':')
        return false;
    p = skipSpace(p + 1, e);
    return true;
}

// Skips any value without recursion (nesting depth is bounded only by the line). p at the value.
bool skipValue(const char*& p, const char* e, std::string& stack) {
    const size_t base = stack.size();
    for (;;) {
        p = skipSpace(p, e);
        if (p >= e)
            return false;
        switch (*p) {
        case '{':
            p = skipSpace(p + 1, e);
            if (p < e && *p == '}') {
                ++p;
                break;
            }
            if (!scanKey(p, e, nullptr))
                return false;
            stack.push_back('}');
            continue;
        case '[':
            p = skipSpace(p + 1, e);
            if (p < e && *p == ']') {
                ++p;
                break;
            }
            stack.push_back(']');
            continue;
        case '"':
            if (!scanString(p, e, nullptr))
                return false;
            break;
        case 't':
            if (!scanLiteral(p, e, "true"))
                return false;
            break;
        case 'f':
            if (!scanLiteral(p, e, "false"))
                return false;
            break;
        case 'n':
            if (!scanLiteral(p, e, "null"))
                return false;
            break;
        default:
            if (!scanNumber(p, e))
                return false;
        }
        // After a complete value: close containers or move to the next element.
        for (;;) {
            if (stack.size() == base)
                return true;
            p = skipSpace(p, e);
            if (p >= e)
                return false;
            if (*p == stack.back()) {
                ++p;
                stack.pop_back();
                continue;
            }
            if (*p != ',')
                return false;
            p = skipSpace(p + 1, e);
            if (stack.back() == '}' && !scanKey(p, e, nullptr))
                return false;
            break;
        }
    }
}

// Walks the members of the object at p (p at '{'); `member(key, p)` must consume the value.
template <typename F>
bool scanObject(const char*& p, const char* e, F&& member) {
    p = skipSpace(p + 1, e);
    if (p < e && *p == '}') {
        ++p;
        return true;
    }
    for (;;) {
        Str key;
        if (!scanKey(p, e, &key) || !member(key, p))
            return false;
        p = skipSpace(p, e);
        if (p >= e)
            return false;
        if (*p == '}') {
            ++p;
            return true;
        }
        if (*p != ',')
            return false;
        p = skipSpace(p + 1, e);
    }
}

// A token count as written: a number's text or a string's contents.
struct TokenValue {
    enum Kind { none, number, string } kind = none;
    Str text;
};

struct Fields {
    bool messageIsObject = false;
    bool usageIsObject = false;
    std::optional<Str> messageID;
    std::optional<Str> requestID;
    std::optional<Str> timestamp;
    TokenValue tokens[4];
};

constexpr std::string_view kTokenKeys[4] = {"input_tokens", "output_tokens", "cache_creation_input_tokens",
                                            "cache_read_input_tokens"};

// Scans any value; strings are reported through `str` (else it is reset).
bool scanMaybeString(const char*& p, const char* e, std::optional<Str>& str, std::string& stack) {
    if (p < e && *p == '"') {
        Str s;
        if (!scanString(p, e, &s))
            return false;
        str = s;
        return true;
    }
    str.reset();
    return skipValue(p, e, stack);
}

bool scanUsage(const char*& p, const char* e, Fields& f, std::string& stack) {
    for (auto& t : f.tokens)
        t = TokenValue{};
    return scanObject(p, e, [&](const Str& key, const char*& q) {
        int index = -1;
        for (int i = 0; i < 4; ++i)
            if (key.equals(kTokenKeys[i]))
                index = i;
        if (index < 0)
            return skipValue(q, e, stack);
        TokenValue& t = f.tokens[index];
        t = TokenValue{};
        if (q < e && *q == '"') {
            t.kind = TokenValue::string;
            return scanString(q, e, &t.text);
        }
        if (q < e && (*q == '-' || isDigit(*q))) {
            const char* start = q;
            if (!scanNumber(q, e))
                return false;
            t.kind = TokenValue::number;
            t.text.raw = std::string_view(start, static_cast<size_t>(q - start));
            return true;
        }
        return skipValue(q, e, stack);
    });
}

bool scanMessage(const char*& p, const char* e, Fields& f, std::string& stack) {
    f.messageID.reset();
    f.usageIsObject = false;
    for (auto& t : f.tokens)
        t = TokenValue{};
    return scanObject(p, e, [&](const Str& key, const char*& q) {
        if (key.equals("id"))
            return scanMaybeString(q, e, f.messageID, stack);
        if (key.equals("usage")) {
            if (q < e && *q == '{') {
                f.usageIsObject = true;
                return scanUsage(q, e, f, stack);
            }
            f.usageIsObject = false;
            for (auto& t : f.tokens)
                t = TokenValue{};
            return skipValue(q, e, stack);
        }
        return skipValue(q, e, stack);
    });
}

// The whole line must be one JSON object (whitespace around it allowed). Repeated members take
// the last value, as a document parser would.
bool scanLine(std::string_view line, Fields& f, std::string& stack) {
    const char* p = line.data();
    const char* e = p + line.size();
    if (e - p >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0)
        p += 3;
    p = skipSpace(p, e);
    if (p >= e || *p != '{')
        return false;
    bool ok = scanObject(p, e, [&](const Str& key, const char*& q) {
        if (key.equals("message")) {
            if (q < e && *q == '{') {
                f.messageIsObject = true;
                return scanMessage(q, e, f, stack);
            }
            f.messageIsObject = false;
            f.messageID.reset();
            f.usageIsObject = false;
            for (auto& t : f.tokens)
                t = TokenValue{};
            return skipValue(q, e, stack);
        }
        if (key.equals("timestamp"))
            return scanMaybeString(q, e, f.timestamp, stack);
        if (key.equals("requestId"))
            return scanMaybeString(q, e, f.requestID, stack);
        return skipValue(q, e, stack);
    });
    return ok && skipSpace(p, e) == e;
}

// A token value as a double: a JSON number, or a string that is wholly a numeric literal.
std::optional<double> tokenDouble(const TokenValue& t) {
    if (t.kind == TokenValue::string) {
        const nlohmann::json value = t.text.decoded();
        return UsageJSON::number(&value);
    }
    if (t.kind != TokenValue::number)
        return std::nullopt;
    std::string_view s = t.text.raw;
    // Plain integers of up to 15 digits are exact in a double: no need for strtod.
    size_t digits = s.size() - (s[0] == '-');
    if (digits <= 15 && s.find_first_of(".eE") == std::string_view::npos) {
        int64_t v = 0;
        for (char c : s.substr(s[0] == '-'))
            v = v * 10 + (c - '0');
        return static_cast<double>(s[0] == '-' ? -v : v);
    }
    const nlohmann::json value = nlohmann::json::parse(s, nullptr, false);
    return UsageJSON::number(&value);
}

// True when the line holds "usage" in double quotes. Most bytes are rejected 16 at a time by
// looking for a 'u' with a '"' five bytes after it, which is rare outside the word itself.
bool containsUsageWord(std::string_view line) {
    static constexpr std::string_view kWord = "\"usage\"";
    if (line.size() < kWord.size())
        return false;
    const char* const base = line.data();
    const char* const last = base + line.size() - kWord.size(); // last possible start of the word
    const char* p = base;
#if defined(__SSE2__)
    const __m128i u = _mm_set1_epi8('u');
    const __m128i quote = _mm_set1_epi8('"');
    // Candidate 'u' positions p+1 .. p+16 need bytes up to p+22.
    while (last - p >= 16) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 6));
        unsigned mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, u), _mm_cmpeq_epi8(b, quote))));
        while (mask) {
            const char* start = p + __builtin_ctz(mask);
            if (std::memcmp(start, kWord.data(), kWord.size()) == 0)
                return true;
            mask &= mask - 1;
        }
        p += 16;
    }
#endif
    for (; p <= last; ++p)
        if (p[1] == 'u' && std::memcmp(p, kWord.data(), kWord.size()) == 0)
            return true;
    return false;
}

// Reads lines without allocating in the common case: the de-duplication key is built in a
// buffer that lives as long as the reader.
class LineReader {
public:
    struct Result {
        TimePoint date;
        bool hasKey = false;
        std::optional<int64_t> tokens;
    };

    std::optional<Result> read(std::string_view line) {
        if (!containsUsageWord(line))
            return std::nullopt;
        stack_.clear();
        Fields f;
        if (!scanLine(line, f, stack_) || !f.messageIsObject || !f.usageIsObject || !f.timestamp)
            return std::nullopt;
        assign(timestamp_, *f.timestamp);
        auto date = Dates::parseISO8601Any(timestamp_);
        if (!date)
            return std::nullopt;

        Result out;
        out.date = *date;
        if (f.requestID) {
            out.hasKey = true;
            key_.clear();
            if (f.messageID)
                append(key_, *f.messageID);
            key_ += '|';
            append(key_, *f.requestID);
        }
        int64_t sum = 0;
        for (const TokenValue& t : f.tokens) {
            auto d = tokenDouble(t);
            if (!d)
                continue;
            auto v = UsageJSON::truncateToInt64(*d);
            if (!v)
                continue; // a count beyond 64 bits reads as missing
            if (__builtin_add_overflow(sum, *v, &sum))
                return out; // tokens absent: the line still takes its de-duplication key
        }
        out.tokens = sum;
        return out;
    }

    // "message"."id" + "|" + "requestId" of the last line read that had a request id.
    const std::string& key() const { return key_; }

private:
    static void assign(std::string& to, const Str& s) {
        to.clear();
        append(to, s);
    }
    static void append(std::string& to, const Str& s) {
        if (s.escaped)
            to += s.decoded();
        else
            to.append(s.raw);
    }

    std::string stack_, timestamp_, key_;
};

// ---------------------------------------------------------------------------------------------
// Incremental UTF-8 validation of a file as it streams in (sequences may straddle reads).
class Utf8Validator {
public:
    bool feed(const unsigned char* p, size_t n) {
        const unsigned char* e = p + n;
        while (p < e) {
            if (need_ == 0) {
                while (e - p >= 16) {
                    uint64_t a, b;
                    std::memcpy(&a, p, 8);
                    std::memcpy(&b, p + 8, 8);
                    if ((a | b) & 0x8080808080808080ULL)
                        break;
                    p += 16;
                }
                if (p >= e)
                    break;
                unsigned char c = *p++;
                if (c < 0x80)
                    continue;
                if (c >= 0xC2 && c <= 0xDF) {
                    need_ = 1;
                } else if (c >= 0xE0 && c <= 0xEF) {
                    need_ = 2;
                    lo_ = c == 0xE0 ? 0xA0 : 0x80;
                    hi_ = c == 0xED ? 0x9F : 0xBF;
                    continue;
                } else if (c >= 0xF0 && c <= 0xF4) {
                    need_ = 3;
                    lo_ = c == 0xF0 ? 0x90 : 0x80;
                    hi_ = c == 0xF4 ? 0x8F : 0xBF;
                    continue;
                } else {
                    return false;
                }
                lo_ = 0x80;
                hi_ = 0xBF;
            } else {
                unsigned char c = *p++;
                if (c < lo_ || c > hi_)
                    return false;
                --need_;
                lo_ = 0x80;
                hi_ = 0xBF;
            }
        }
        return true;
    }
    bool complete() const { return need_ == 0; }

private:
    int need_ = 0;
    unsigned char lo_ = 0x80, hi_ = 0xBF;
};

// The de-duplication keys of one call: an open-addressing table over an arena of key bytes.
// A node-based set spends most of its time allocating and chasing pointers here.
class KeySet {
public:
    KeySet() : slots_(1024) {}

    // The stored copy of a new key (stable for the set's life); nothing when already present.
    std::optional<std::string_view> insert(std::string_view key) {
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

    // Takes back a key that insert() returned.
    void erase(std::string_view stored) {
        const uint64_t h = std::hash<std::string_view>{}(stored);
        for (size_t i = h & (slots_.size() - 1); slots_[i].data; i = (i + 1) & (slots_.size() - 1)) {
            Slot& s = slots_[i];
            if (!s.dead && s.hash == h && s.view() == stored) {
                s.dead = true;
                return;
            }
        }
    }

private:
    struct Slot {
        uint64_t hash = 0;
        const char* data = nullptr; // null: never used; a taken-back key keeps its slot, marked dead
        size_t size = 0;
        bool dead = false;
        std::string_view view() const { return std::string_view(data, size); }
    };

    void grow() {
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
    const char* store(std::string_view key) {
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

    std::vector<Slot> slots_; // size is a power of two
    size_t used_ = 0;         // slots with data, dead ones included
    std::vector<std::unique_ptr<char[]>> blocks_;
    size_t blockUsed_ = 0, blockSize_ = 0;
};

// What one file contributes, in line order: lines with a de-duplication key (they take the key
// even when they count no tokens) and lines with tokens.
struct FileLines {
    struct Line {
        TimePoint date;
        int64_t tokens; // 0 when the line counts nothing
        size_t keyOffset;
        size_t keyLength;
        bool hasKey;
    };
    bool ok = false; // false: unreadable or not UTF-8, the file counts for nothing
    std::vector<Line> lines;
    std::string keys;
};

// Reads whole files through one fixed buffer (grown only for a single overlong line).
class FileReader {
public:
    FileReader() : buffer_(kReadChunk) {}

    // Calls onLine(date, tokens, key or null) for each line that counts tokens or carries a
    // de-duplication key, in file order. False when the file must count for nothing (unreadable
    // or not UTF-8); lines reported before that was found must then be taken back.
    template <typename OnLine>
    bool read(const fs::path& path, OnLine&& onLine) {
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
        if (buffer_.size() > kReadChunk) {
            buffer_.resize(kReadChunk);
            buffer_.shrink_to_fit();
        }
        return ok;
    }

    // The whole file's lines, for a merge that happens later.
    FileLines collect(const fs::path& path) {
        FileLines out;
        out.ok = read(path, [&](TimePoint date, int64_t tokens, const std::string* key) {
            FileLines::Line l{date, tokens, out.keys.size(), 0, key != nullptr};
            if (key) {
                out.keys += *key;
                l.keyLength = key->size();
            }
            out.lines.push_back(l);
        });
        if (!out.ok)
            out = FileLines{};
        return out;
    }

private:
    // False on a read error or invalid UTF-8.
    template <typename OnLine>
    bool streamLines(int fd, OnLine& onLine) {
        Utf8Validator utf8;
        size_t begin = 0, filled = 0; // unconsumed bytes are buffer_[begin, filled)
        bool discarding = false;      // inside a line longer than kMaxLine
        for (;;) {
            if (begin > 0 && (filled == buffer_.size() || begin == filled)) {
                std::memmove(buffer_.data(), buffer_.data() + begin, filled - begin);
                filled -= begin;
                begin = 0;
            }
            if (filled == buffer_.size()) {
                if (buffer_.size() < kMaxLine) {
                    buffer_.resize(std::min(buffer_.size() * 2, kMaxLine));
                } else {
                    discarding = true;
                    filled = begin = 0;
                }
            }
            ssize_t n = ::read(fd, buffer_.data() + filled, buffer_.size() - filled);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            const char* data = buffer_.data();
            if (!utf8.feed(reinterpret_cast<const unsigned char*>(data + filled), static_cast<size_t>(n)))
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

    template <typename OnLine>
    void line(std::string_view text, OnLine& onLine) {
        auto parsed = reader_.read(text);
        if (!parsed)
            return;
        const int64_t tokens = parsed->tokens && *parsed->tokens > 0 ? *parsed->tokens : 0;
        if (!parsed->hasKey && tokens == 0)
            return; // neither counts nor hides a later line
        onLine(parsed->date, tokens, parsed->hasKey ? &reader_.key() : nullptr);
    }

    LineReader reader_;
    std::vector<char> buffer_;
};

struct Entry {
    TimePoint date;
    int64_t tokens;
};

// Takes lines in enumeration order into the de-duplication set and the entry list; the lines of
// the current file can be taken back when the file turns out not to count.
class Merger {
public:
    void beginFile() {
        fileStart_ = entries_.size();
        fileKeys_.clear();
    }
    void add(TimePoint date, int64_t tokens, std::optional<std::string_view> key) {
        if (key) {
            auto stored = keys_.insert(*key);
            if (!stored)
                return;
            fileKeys_.push_back(*stored);
        }
        if (tokens > 0)
            entries_.push_back(Entry{date, tokens});
    }
    void dropFile() {
        entries_.resize(fileStart_);
        for (std::string_view k : fileKeys_)
            keys_.erase(k);
        fileKeys_.clear();
    }
    std::vector<Entry>& entries() { return entries_; }

private:
    KeySet keys_;
    std::vector<Entry> entries_;
    size_t fileStart_ = 0;
    std::vector<std::string_view> fileKeys_;
};

std::optional<ClaudeLocalUsage::Estimate> lastBlock(std::vector<Entry>& entries, TimePoint now) {
    if (entries.empty())
        return std::nullopt;
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.date < b.date; });
    auto floorToUTCHour = [](TimePoint t) { return std::chrono::floor<std::chrono::hours>(t); };
    TimePoint start = floorToUTCHour(entries.front().date);
    TimePoint previous = entries.front().date;
    int64_t total = 0;
    for (const Entry& en : entries) {
        if (en.date >= start + kBlockLength ||
            Dates::secondsBetween(previous, en.date) > static_cast<double>(kBlockLength.count())) {
            start = floorToUTCHour(en.date);
            total = en.tokens;
        } else if (__builtin_add_overflow(total, en.tokens, &total)) {
            total = INT64_MAX;
        }
        previous = en.date;
    }
    const TimePoint end = start + kBlockLength;
    if (now < end)
        return ClaudeLocalUsage::Estimate{total, end};
    return std::nullopt;
}

bool hiddenName(const fs::path& p) {
    const std::string s = p.filename().native();
    return !s.empty() && s[0] == '.';
}

bool hasJsonlExtension(const fs::path& p) {
    const std::string s = p.filename().native();
    return s.size() > 6 && s.compare(s.size() - 6, 6, ".jsonl") == 0;
}
} // namespace

fs::path ClaudeLocalUsage::defaultDirectory() {
    return Environment::home() / ".claude" / "projects";
}

std::optional<ClaudeLocalUsage::UsageLine> ClaudeLocalUsage::parseLine(std::string_view line) {
    LineReader reader;
    auto read = reader.read(line);
    if (!read)
        return std::nullopt;
    return UsageLine{read->date, read->hasKey ? std::optional<std::string>(reader.key()) : std::nullopt,
                     read->tokens};
}

std::optional<ClaudeLocalUsage::Estimate> ClaudeLocalUsage::activeBlock(const std::optional<fs::path>& baseDir) {
    fs::path dir = defaultDirectory();
    if (baseDir)
        dir = *baseDir;
    if (dir.empty())
        return std::nullopt;
    const TimePoint now = Clock::now();
    const TimePoint cutoff = now - kModifiedWindow;

    std::error_code ec;
    fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
    if (ec)
        return std::nullopt;
    std::vector<fs::path> paths; // in enumeration order
    std::vector<uint64_t> sizes;
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        const fs::path& path = it->path();
        if (hiddenName(path)) {
            it.disable_recursion_pending();
            continue;
        }
        if (!hasJsonlExtension(path))
            continue;
        struct stat st;
        if (::stat(path.c_str(), &st) != 0)
            continue; // no modification date: the distant past
        const TimePoint modified = Dates::fromTimespec(st.st_mtim);
        if (modified > cutoff && S_ISREG(st.st_mode)) {
            paths.push_back(path);
            sizes.push_back(static_cast<uint64_t>(st.st_size));
        }
    }

    // Files are parsed on two threads while this one takes their lines strictly in enumeration
    // order, so which copy of a duplicated request counts never depends on the threads. Readers
    // stay at most a few files ahead of the merge, and a large file is read by this thread straight
    // into the merge, so what is held at once never follows the size of one file.
    constexpr size_t kAhead = 4;
    enum : char { pending, collected, readHere };
    std::vector<FileLines> files(paths.size());
    std::vector<char> state(paths.size(), pending);
    std::mutex mutex;
    std::condition_variable changed;
    size_t nextToRead = 0, merged = 0;
    auto work = [&] {
        FileReader reader;
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return nextToRead >= paths.size() || nextToRead < merged + kAhead; });
            if (nextToRead >= paths.size())
                return;
            const size_t i = nextToRead++;
            if (sizes[i] > kDirectRead) {
                state[i] = readHere;
            } else {
                lock.unlock();
                FileLines result = reader.collect(paths[i]);
                lock.lock();
                files[i] = std::move(result);
                state[i] = collected;
            }
            changed.notify_all();
        }
    };
    std::vector<std::thread> workers;
    if (paths.size() > 1 && std::thread::hardware_concurrency() > 1) {
        try {
            for (int t = 0; t < 2; ++t)
                workers.emplace_back(work);
        } catch (const std::system_error&) {
            // Fewer threads: the ones started, or this one below, do the reading.
        }
    }

    Merger merger;
    FileReader ownReader;
    for (size_t i = 0; i < paths.size(); ++i) {
        FileLines file;
        bool here = workers.empty();
        if (!here) {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return state[i] != pending; });
            here = state[i] == readHere;
            file = std::move(files[i]);
        }
        merger.beginFile();
        if (here) {
            bool ok = ownReader.read(paths[i], [&](TimePoint date, int64_t tokens, const std::string* key) {
                merger.add(date, tokens, key ? std::optional<std::string_view>(*key) : std::nullopt);
            });
            if (!ok)
                merger.dropFile();
        } else {
            for (const FileLines::Line& l : file.lines)
                merger.add(l.date, l.tokens,
                           l.hasKey ? std::optional<std::string_view>(
                                          std::string_view(file.keys).substr(l.keyOffset, l.keyLength))
                                    : std::nullopt);
        }
        std::lock_guard lock(mutex);
        merged = i + 1;
        changed.notify_all();
    }
    for (auto& w : workers)
        w.join();
    return lastBlock(merger.entries(), now);
}
