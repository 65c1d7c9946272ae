#include "claude/TranscriptLineParser.h"

#include <array>
#include <charconv>
#include <cstring>

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include "core/Dates.h"
#include "core/UsageJSON.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dom = simdjson::dom;

static_assert(TranscriptLineParser::kPadding >= simdjson::SIMDJSON_PADDING);

namespace {
// A parser takes up to about 15 bytes per byte of the longest line it has parsed; one grown for a
// line longer than this lets its memory go afterwards. Lines with usage are mostly a few kB.
constexpr size_t kKeptCapacity = 256 * 1024;

constexpr std::array<std::string_view, 4> kTokenKeys = {"input_tokens", "output_tokens", "cache_creation_input_tokens",
                                                        "cache_read_input_tokens"};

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
        unsigned mask =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, u), _mm_cmpeq_epi8(b, quote))));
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

// The values of the last members named `keys` (one pass over the object).
template <size_t N>
std::array<std::optional<dom::element>, N> lastMembers(dom::object object,
                                                       const std::array<std::string_view, N>& keys) {
    std::array<std::optional<dom::element>, N> found;
    for (dom::key_value_pair member : object)
        for (size_t i = 0; i < N; ++i)
            if (member.key == keys[i])
                found[i] = member.value;
    return found;
}

std::optional<std::string_view> stringValue(const std::optional<dom::element>& value) {
    std::string_view s;
    if (!value || value->get_string().get(s))
        return std::nullopt;
    return s;
}

// A token count as a double: a JSON number, or a string that is wholly a numeric literal.
std::optional<double> tokenValue(const std::optional<dom::element>& value) {
    if (!value)
        return std::nullopt;
    switch (value->type()) {
    case dom::element_type::INT64: return static_cast<double>(value->get_int64().value_unsafe());
    case dom::element_type::UINT64: return static_cast<double>(value->get_uint64().value_unsafe());
    case dom::element_type::DOUBLE: return value->get_double().value_unsafe();
    case dom::element_type::STRING: {
        const nlohmann::json text = std::string(value->get_string().value_unsafe());
        return UsageJSON::number(&text);
    }
    default: return std::nullopt;
    }
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The whole of `s` is a JSON number.
bool isJsonNumber(std::string_view s) {
    size_t i = 0;
    auto digits = [&] {
        const size_t from = i;
        while (i < s.size() && isDigit(s[i]))
            ++i;
        return i > from;
    };
    if (i < s.size() && s[i] == '-')
        ++i;
    if (i < s.size() && s[i] == '0')
        ++i;
    else if (!digits())
        return false;
    if (i < s.size() && s[i] == '.' && (++i, !digits()))
        return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            ++i;
        if (!digits())
            return false;
    }
    return i == s.size();
}

// A JSON number written as the double a full parser reads from it, which simdjson takes whatever
// the number's size (counts are read as doubles in any case); 1e300 stands for an overflow, as
// it too reads as a count that does not fit 64 bits. Nothing for text that is not a number.
std::optional<std::string> representable(std::string_view number) {
    if (!isJsonNumber(number))
        return std::nullopt;
    const nlohmann::json value = nlohmann::json::parse(number, nullptr, false);
    if (!value.is_number())
        return "1e300";
    char text[32];
    const auto written = std::to_chars(text, text + sizeof text, value.get<double>(), std::chars_format::scientific);
    return std::string(text, written.ptr);
}

// `json` with every number respelled by representable(), so that numbers beyond simdjson's
// range (a double, or an integer of 64 bits) read as they would in a full parser; false when
// there is none. Text inside strings is copied as it is.
bool respellNumbers(std::string_view json, std::string& out) {
    out.clear();
    bool changed = false;
    for (size_t i = 0; i < json.size();) {
        size_t end = i + 1;
        if (json[i] == '"') {
            while (end < json.size() && json[end] != '"')
                end += json[end] == '\\' ? 2 : 1;
            end = std::min(end + 1, json.size());
        } else if (json[i] == '-' || isDigit(json[i])) {
            while (end < json.size() &&
                   (isDigit(json[end]) || std::string_view(".eE+-").find(json[end]) != std::string_view::npos))
                ++end;
            if (auto respelled = representable(json.substr(i, end - i))) {
                out += *respelled;
                changed = true;
                i = end;
                continue;
            }
        }
        out.append(json.substr(i, end - i));
        i = end;
    }
    return changed;
}
} // namespace

TranscriptLineParser::TranscriptLineParser() : parser_(std::make_unique<dom::parser>()) {}
TranscriptLineParser::~TranscriptLineParser() = default;

std::optional<TranscriptLineParser::Result> TranscriptLineParser::read(std::string_view line, size_t readable) {
    if (!containsUsageWord(line))
        return std::nullopt;
    std::optional<Result> result;
    dom::element document;
    if (parse(line, readable, document))
        result = usageOf(document);
    // Memory grown for one long line is not kept for the next.
    if (parser_->capacity() > kKeptCapacity)
        parser_ = std::make_unique<dom::parser>();
    deep_.reset();
    if (copy_.capacity() > kKeptCapacity)
        std::string().swap(copy_);
    if (respelled_.capacity() > kKeptCapacity)
        std::string().swap(respelled_);
    return result;
}

bool TranscriptLineParser::parse(std::string_view line, size_t readable, dom::element& document) {
    // A byte order mark may open any line.
    if (line.size() >= 3 && std::memcmp(line.data(), "\xEF\xBB\xBF", 3) == 0) {
        line.remove_prefix(3);
        readable -= 3;
    }
    if (readable < line.size() + kPadding) {
        copy_.assign(line);
        copy_.append(kPadding, ' ');
        line = std::string_view(copy_.data(), line.size());
    }
    // simdjson holds 1024 levels of nesting and numbers that fit a double or 64 bits; JSON knows
    // no such limits, so a line beyond them is parsed again without them. Which error a number
    // beyond its range gives depends on simdjson's release (NUMBER_ERROR in 3.0, BIGINT_ERROR for
    // integers in later ones), so any other failure is tried once more with the numbers
    // respelled: respelling turns no malformed line into a well-formed one.
    dom::parser* parser = parser_.get();
    bool respelled = false;
    for (;;) {
        const simdjson::error_code error = parser->parse(line.data(), line.size(), false).get(document);
        if (error == simdjson::DEPTH_ERROR && !deep_) {
            // A line nests at most half its length deep.
            deep_ = std::make_unique<dom::parser>();
            if (deep_->allocate(line.size(), line.size() / 2 + 2))
                return false;
            parser = deep_.get();
        } else if (error && error != simdjson::DEPTH_ERROR && !respelled && respellNumbers(line, respelled_)) {
            respelled_.append(kPadding, ' ');
            line = std::string_view(respelled_.data(), respelled_.size() - kPadding);
            respelled = true;
        } else {
            return !error;
        }
    }
}

std::optional<TranscriptLineParser::Result> TranscriptLineParser::usageOf(const dom::element& document) {
    dom::object top, message, usage;
    if (document.get_object().get(top))
        return std::nullopt;
    const auto [messageValue, timestampValue, requestValue] =
        lastMembers<3>(top, {"message", "timestamp", "requestId"});
    if (!messageValue || messageValue->get_object().get(message))
        return std::nullopt;
    const auto [idValue, usageValue] = lastMembers<2>(message, {"id", "usage"});
    if (!usageValue || usageValue->get_object().get(usage))
        return std::nullopt;
    const auto timestamp = stringValue(timestampValue);
    if (!timestamp)
        return std::nullopt;
    timestamp_.assign(*timestamp);
    const auto date = Dates::parseISO8601Any(timestamp_);
    if (!date)
        return std::nullopt;

    Result out;
    out.date = *date;
    if (const auto requestID = stringValue(requestValue)) {
        out.hasKey = true;
        key_.assign(stringValue(idValue).value_or(""));
        key_ += '|';
        key_ += *requestID;
    }
    int64_t sum = 0;
    for (const auto& count : lastMembers(usage, kTokenKeys)) {
        const auto d = tokenValue(count);
        const auto v = d ? UsageJSON::truncateToInt64(*d) : std::nullopt;
        if (!v)
            continue; // a count beyond 64 bits reads as missing
        if (__builtin_add_overflow(sum, *v, &sum))
            return out; // tokens absent: the line still takes its de-duplication key
    }
    out.tokens = sum;
    return out;
}
