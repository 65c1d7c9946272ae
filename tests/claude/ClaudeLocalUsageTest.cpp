#include "claude/ClaudeLocalUsage.h"

#include <cstdlib>
#include <ctime>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/Clock.h"
#include "core/Dates.h"
#include "support/TempHome.h"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using ClaudeLocalUsage::Estimate;
using TimePoint = std::chrono::system_clock::time_point;

namespace {
// "HH:MM" or "HH:MM:SS" on a fixed day, in UTC.
TimePoint at(const std::string& clock) {
    std::string text = "2025-03-10T" + clock + (clock.size() == 5 ? ":00Z" : "Z");
    return *Dates::parseISO8601(text, false);
}

std::string line(const std::string& timestamp, const json& usage, const std::string& messageID = "msg",
                 const std::optional<std::string>& requestID = std::nullopt) {
    static int counter = 0;
    json j = {{"type", "assistant"},
              {"timestamp", timestamp},
              {"message", {{"id", messageID}, {"role", "assistant"}, {"usage", usage}}}};
    // A fresh request id per line unless the test names one, so lines are distinct by default.
    j["requestId"] = requestID ? *requestID : "req_" + std::to_string(++counter);
    return j.dump();
}

std::string lineAt(const std::string& clock, int64_t outputTokens) {
    return line(Dates::iso8601(at(clock)), {{"input_tokens", 0}, {"output_tokens", outputTokens}});
}

void setModified(const fs::path& p, TimePoint t) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(ns / 1000000000);
    times[0].tv_nsec = times[1].tv_nsec = static_cast<long>(ns % 1000000000);
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, p.c_str(), times, 0));
}

class LocalUsageTest : public ::testing::Test {
protected:
    void SetUp() override { setNow(at("12:00")); }
    void TearDown() override { Clock::setSource({}); }

    void setNow(TimePoint t) {
        now_ = t;
        Clock::setSource([t] { return t; });
    }
    // Writes a transcript below ~/.claude/projects, modified `age` before now.
    fs::path transcript(const std::string& relative, const std::vector<std::string>& lines,
                        std::chrono::seconds age = 0s) {
        std::string text;
        for (const auto& l : lines)
            text += l + "\n";
        return raw(relative, text, age);
    }
    fs::path raw(const std::string& relative, const std::string& text, std::chrono::seconds age = 0s) {
        fs::path p = home_.write(".claude/projects/" + relative, text);
        setModified(p, now_ - age);
        return p;
    }
    std::optional<int64_t> tokens() {
        auto e = ClaudeLocalUsage::activeBlock();
        return e ? std::optional<int64_t>(e->tokens) : std::nullopt;
    }

    TempHome home_;
    TimePoint now_;
};

struct BlockCase {
    const char* name;
    std::vector<std::pair<std::string, int64_t>> entries; // clock time, tokens
    std::string now;
    std::optional<std::pair<int64_t, std::string>> expected; // tokens, block end
};

// Block starts are whole UTC hours whatever the local zone, including zones off by half an hour.
TEST_F(LocalUsageTest, BlocksFollowTheGapAndEndRulesOnWholeUtcHours) {
    const std::vector<BlockCase> cases = {
        {"one block", {{"10:20", 100}, {"11:05", 200}, {"13:40", 300}}, "14:00", {{600, "15:00"}}},
        {"entry after block end starts a block", {{"10:20", 100}, {"15:05", 50}}, "15:30", {{50, "20:00"}}},
        {"last block over", {{"09:10", 100}, {"13:50", 200}}, "14:10", std::nullopt},
        {"new block on the hour", {{"09:10", 100}, {"14:30", 70}}, "14:40", {{70, "19:00"}}},
        {"last second of a block", {{"10:00", 100}, {"14:59:59", 200}}, "15:10", std::nullopt},
        {"exactly five hours later", {{"10:00", 100}, {"15:00", 40}}, "15:30", {{40, "20:00"}}},
        {"out of order across lines", {{"13:40", 300}, {"10:20", 100}, {"11:05", 200}}, "14:00", {{600, "15:00"}}},
        // 05:40 is older than six hours but sits in a fresh file: it still opens the block.
        {"old entry in a fresh file", {{"05:40", 100}, {"09:50", 200}}, "11:50", std::nullopt},
        {"block end is exclusive", {{"10:20", 100}}, "15:00", std::nullopt},
    };
    const char* savedTZ = std::getenv("TZ");
    for (const char* zone : {"UTC0", "IST-5:30", "NST3:30"}) {
        ::setenv("TZ", zone, 1);
        ::tzset();
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " in " + zone);
            fs::remove_all(home_.path() / ".claude");
            setNow(at(c.now));
            std::vector<std::string> lines;
            for (const auto& [clock, n] : c.entries)
                lines.push_back(lineAt(clock, n));
            // Split across two files, so the order of files cannot matter.
            std::vector<std::string> first(lines.begin(), lines.begin() + 1), rest(lines.begin() + 1, lines.end());
            transcript("p/a.jsonl", first);
            transcript("q/b.jsonl", rest);
            auto e = ClaudeLocalUsage::activeBlock();
            if (!c.expected) {
                EXPECT_FALSE(e.has_value());
            } else {
                ASSERT_TRUE(e.has_value());
                EXPECT_EQ(c.expected->first, e->tokens);
                EXPECT_EQ(at(c.expected->second), e->blockEndsAt);
            }
        }
    }
    if (savedTZ)
        ::setenv("TZ", savedTZ, 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

TEST_F(LocalUsageTest, DuplicatesCountOnceAcrossFiles) {
    const std::string ts = Dates::iso8601(at("11:30"));
    const json u = {{"output_tokens", 10}};
    struct Case {
        const char* name;
        std::vector<std::string> fileA, fileB;
        std::optional<int64_t> expected;
    };
    const std::vector<Case> cases = {
        {"same request in two files", {line(ts, u, "m1", "r1")}, {line(ts, u, "m1", "r1")}, 10},
        {"same message, other request", {line(ts, u, "m1", "r1")}, {line(ts, u, "m1", "r2")}, 20},
        {"same request, other message", {line(ts, u, "m1", "r1")}, {line(ts, u, "m2", "r1")}, 20},
        {"no message id, same request", {line(ts, u, "", "r1")}, {line(ts, u, "", "r1")}, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(home_.path() / ".claude");
        transcript("a/one.jsonl", c.fileA);
        transcript("b/two.jsonl", c.fileB);
        EXPECT_EQ(c.expected, tokens());
    }

    // Lines without a request id, identical otherwise, each count.
    fs::remove_all(home_.path() / ".claude");
    json noRequest = json::parse(line(ts, u, "m1"));
    noRequest.erase("requestId");
    transcript("a/one.jsonl", {noRequest.dump(), noRequest.dump()});
    transcript("b/two.jsonl", {noRequest.dump()});
    EXPECT_EQ(30, tokens());

    // The key is taken before the tokens are looked at: a repeat of a line that counted
    // nothing still counts nothing.
    fs::remove_all(home_.path() / ".claude");
    transcript("a/one.jsonl",
               {line(ts, {{"output_tokens", 0}}, "m1", "r1"), line(ts, u, "m1", "r1"), line(ts, u, "m2", "r2")});
    EXPECT_EQ(10, tokens());
}

// Many files and keys: the de-duplication table grows, and files are merged in one order
// whatever thread read them.
TEST_F(LocalUsageTest, ManyFilesShareOneDeduplication) {
    const std::string ts = Dates::iso8601(at("11:00"));
    for (int f = 0; f < 12; ++f) {
        std::vector<std::string> lines;
        for (int j = 0; j < 400; ++j) {
            const std::string id = "m" + std::to_string((f % 6) * 400 + j);
            lines.push_back(line(ts, {{"output_tokens", 1 + (f % 6)}}, id, "r" + id));
        }
        transcript("p" + std::to_string(f) + "/t.jsonl", lines);
    }
    // Files 6 to 11 repeat files 0 to 5 line for line.
    EXPECT_EQ(400 * (1 + 2 + 3 + 4 + 5 + 6), tokens());
}

TEST_F(LocalUsageTest, TokenCountsAreLenientAndTruncated) {
    struct Case {
        const char* name;
        json usage;
        std::optional<int64_t> sum; // as parseLine reports it
    };
    const std::vector<Case> cases = {
        {"all four",
         {{"input_tokens", 1},
          {"output_tokens", 20},
          {"cache_creation_input_tokens", 300},
          {"cache_read_input_tokens", 4000}},
         4321},
        {"fractions truncate", {{"input_tokens", 12.9}, {"output_tokens", -0.5}}, 12},
        {"digit string", {{"input_tokens", "40"}, {"output_tokens", 2}}, 42},
        {"exponent string", {{"input_tokens", "1e2"}}, 100},
        {"leading blank in string", {{"input_tokens", " 40"}, {"output_tokens", 2}}, 2},
        {"trailing blank in string", {{"input_tokens", "40 "}}, 0},
        {"booleans and nulls do not read", {{"input_tokens", true}, {"output_tokens", nullptr}}, 0},
        {"other keys ignored", {{"total_tokens", 99}, {"output_tokens", 1}}, 1},
        {"beyond 64 bits reads as missing", {{"input_tokens", 1e300}, {"output_tokens", 5}}, 5},
        {"sum overflowing 64 bits", {{"input_tokens", 9.0e18}, {"output_tokens", 9.0e18}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = ClaudeLocalUsage::parseLine(line("2025-03-10T11:00:00Z", c.usage, "m", "r"));
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(c.sum, parsed->tokens);
    }

    // A line that sums to zero adds no entry, so it cannot open a block of its own.
    transcript("a/t.jsonl", {lineAt("08:10", 0), lineAt("11:30", 100)});
    auto e = ClaudeLocalUsage::activeBlock();
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(100, e->tokens);
    EXPECT_EQ(at("16:00"), e->blockEndsAt);
}

TEST_F(LocalUsageTest, LinesThatDoNotCount) {
    const std::string good = line("2025-03-10T11:00:00.250Z", {{"output_tokens", 7}}, "m", "r");
    ASSERT_TRUE(ClaudeLocalUsage::parseLine(good).has_value());
    EXPECT_EQ(Dates::parseISO8601("2025-03-10T11:00:00.250Z", true), ClaudeLocalUsage::parseLine(good)->date);
    struct Case {
        const char* name;
        std::string text;
        bool counts;
    };
    const std::vector<Case> cases = {
        {"whole seconds with offset",
         R"({"timestamp":"2025-03-10T12:00:00+01:00","message":{"usage":{"output_tokens":1}},"requestId":"r"})", true},
        {"spaces and CR around", " \t" + good + " \r", true},
        {"escapes in strings",
         R"({"message":{"id":"m\u00e9\"\\","usage":{"output_tokens":1},"content":"\ud83d\ude00\n"},"timestamp":"2025-03-10T11:00:00Z"})",
         true},
        {"usage escaped in its key only",
         R"({"message":{"\u0075sage":{"output_tokens":1}},"timestamp":"2025-03-10T11:00:00Z"})", false},
        {"usage not an object", R"({"message":{"usage":[1]},"timestamp":"2025-03-10T11:00:00Z"})", false},
        {"message not an object", R"({"message":"usage","timestamp":"2025-03-10T11:00:00Z","usage":{}})", false},
        {"usage at the top level", R"({"usage":{"output_tokens":1},"timestamp":"2025-03-10T11:00:00Z"})", false},
        {"timestamp a number", R"({"message":{"usage":{"output_tokens":1}},"timestamp":1741604400})", false},
        {"timestamp not a date", R"({"message":{"usage":{"output_tokens":1}},"timestamp":"yesterday"})", false},
        {"later message replaces earlier",
         R"({"message":{"usage":{"output_tokens":1}},"message":{},"timestamp":"2025-03-10T11:00:00Z"})", false},
        {"later usage wins",
         R"({"message":{"usage":"x","usage":{"output_tokens":1}},"timestamp":"2025-03-10T11:00:00Z"})", true},
        {"array at the top", "[" + good + "]", false},
        {"trailing garbage", good + "x", false},
        {"two objects", good + good, false},
        {"trailing comma", R"({"message":{"usage":{"output_tokens":1},},"timestamp":"2025-03-10T11:00:00Z"})", false},
        {"leading zero", R"({"message":{"usage":{"output_tokens":01}},"timestamp":"2025-03-10T11:00:00Z"})", false},
        {"bad escape", R"({"message":{"usage":{},"x":"\q"},"timestamp":"2025-03-10T11:00:00Z"})", false},
        {"lone surrogate", R"({"message":{"usage":{},"x":"\udc00"},"timestamp":"2025-03-10T11:00:00Z"})", false},
        {"raw tab in string", "{\"message\":{\"usage\":{},\"x\":\"a\tb\"},\"timestamp\":\"2025-03-10T11:00:00Z\"}",
         false},
        {"broken deep inside",
         R"({"message":{"usage":{},"content":[{"a":[1,2,{"b":tru}]}]},"timestamp":"2025-03-10T11:00:00Z"})", false},
        {"unterminated", good.substr(0, good.size() - 1), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.counts, ClaudeLocalUsage::parseLine(c.text).has_value());
    }
}

// Random damage to a real-looking line: the scanner must accept exactly what a full JSON parser
// accepts and read the same values.
TEST_F(LocalUsageTest, ScannerAgreesWithAFullParserOnDamagedLines) {
    const std::string base =
        R"({"parentUuid":null,"cwd":"/w","message":{"id":"msg_1","content":[{"type":"text","text":"a \"quoted\" )"
        R"(\u00e9 word"},{"n":[1,-2.5e3,true,false,null,{}]}],"usage":{"input_tokens":4,"output_tokens":"12",)"
        R"("cache_creation_input_tokens":100.7,"cache_read_input_tokens":2000}},"requestId":"req_1",)"
        R"("timestamp":"2025-03-10T11:00:00.5Z"})";
    auto reference = [](const std::string& text) -> std::optional<std::string> {
        json j = json::parse(text, nullptr, false);
        if (text.find("\"usage\"") == std::string::npos || !j.is_object() || !j.contains("message") ||
            !j["message"].is_object() || !j["message"].contains("usage") || !j["message"]["usage"].is_object() ||
            !j.contains("timestamp") || !j["timestamp"].is_string() ||
            !Dates::parseISO8601Any(j["timestamp"].get<std::string>()))
            return std::nullopt;
        std::string id =
            j["message"].contains("id") && j["message"]["id"].is_string() ? j["message"]["id"].get<std::string>() : "";
        return j.contains("requestId") && j["requestId"].is_string() ? id + "|" + j["requestId"].get<std::string>()
                                                                     : "-";
    };
    ASSERT_EQ(std::optional<std::string>("msg_1|req_1"), reference(base));
    EXPECT_EQ(2116, ClaudeLocalUsage::parseLine(base)->tokens);

    const std::string alphabet = "{}[]\":,\\u0e -.+Etrfn1\t";
    std::mt19937 rng(20250310);
    int accepted = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string text = base;
        int edits = 1 + static_cast<int>(rng() % 3);
        for (int k = 0; k < edits; ++k) {
            size_t pos = rng() % text.size();
            switch (rng() % 3) {
            case 0: text[pos] = alphabet[rng() % alphabet.size()]; break;
            case 1: text.erase(pos, 1); break;
            default: text.insert(pos, 1, alphabet[rng() % alphabet.size()]);
            }
        }
        auto expected = reference(text);
        auto got = ClaudeLocalUsage::parseLine(text);
        ASSERT_EQ(expected.has_value(), got.has_value()) << text;
        if (got) {
            ++accepted;
            ASSERT_EQ(*expected == "-" ? std::nullopt : expected, got->dedupKey) << text;
        }
    }
    EXPECT_GT(accepted, 100); // the damage must leave enough valid lines to compare values
}

// JSON sets no limit on a number's size or on nesting: a line beyond what a parser holds in
// machine types is still read, the oversized counts as missing, the rest as written.
TEST_F(LocalUsageTest, NumbersAndNestingOfAnySize) {
    auto usageLine = [](const std::string& usage, const std::string& extra = "") {
        return R"({"message":{"id":"m","usage":{)" + usage + R"(}},"timestamp":"2025-03-10T11:00:00Z")" + extra +
               R"(,"requestId":"r"})";
    };
    const std::string deep = std::string(5000, '[') + "1e999" + std::string(5000, ']');
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::optional<int64_t>> tokens; // outer: the line counts
    };
    const std::vector<Case> cases = {
        {"count beyond a double", usageLine(R"("input_tokens":1e400,"output_tokens":5)"), {5}},
        {"count beyond 64 bits", usageLine(R"("input_tokens":123456789012345678901234567890,"output_tokens":5)"), {5}},
        {"count of 2 to the 64", usageLine(R"("input_tokens":18446744073709551616,"output_tokens":5)"), {5}},
        {"oversized numbers elsewhere",
         usageLine(R"("output_tokens":5)", R"(,"x":[1e999,-1e999,-99999999999999999999])"),
         {5}},
        {"underflow reads as zero", usageLine(R"("input_tokens":1e-400,"output_tokens":5)"), {5}},
        {"oversized next to a malformed number", usageLine(R"("output_tokens":5)", R"(,"x":[1e999,01])"), std::nullopt},
        {"oversized and unterminated", usageLine(R"("output_tokens":5)", R"(,"x":[1e999)"), std::nullopt},
        {"nested 5000 deep", usageLine(R"("output_tokens":5)", ",\"x\":" + deep), {5}},
        {"nested 5000 deep, one bracket short", usageLine(R"("output_tokens":5)", ",\"x\":" + deep.substr(1)),
         std::nullopt},
        {"byte order mark first", "\xEF\xBB\xBF" + usageLine(R"("output_tokens":5)"), {5}},
        {"byte order mark after a space", " \xEF\xBB\xBF" + usageLine(R"("output_tokens":5)"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = ClaudeLocalUsage::parseLine(c.text);
        ASSERT_EQ(c.tokens.has_value(), parsed.has_value());
        if (parsed) {
            EXPECT_EQ(*c.tokens, parsed->tokens);
            EXPECT_EQ(std::optional<std::string>("m|r"), parsed->dedupKey);
        }
    }

    // Number-like text inside strings stays as written, also in a line with oversized numbers.
    const auto keyed = ClaudeLocalUsage::parseLine(
        R"({"message":{"id":"1e999","usage":{"output_tokens":2}},"timestamp":"2025-03-10T11:00:00Z",)"
        R"("requestId":"-18446744073709551616 \" 1e999","x":1e999})");
    ASSERT_TRUE(keyed.has_value());
    EXPECT_EQ(std::optional<std::string>("1e999|-18446744073709551616 \" 1e999"), keyed->dedupKey);
    EXPECT_EQ(2, keyed->tokens);
}

// Files are read in pieces whose ends can cut a character: such a character is whole when the
// next piece completes it, and damaged when the next piece does not.
TEST_F(LocalUsageTest, Utf8CheckSpansTheReads) {
    const std::string counted = lineAt("11:00", 10);
    const std::string emoji = "\xF0\x9F\x98\x80", damaged = "\xF0\x9F\x98"
                                                            "A";
    // A line of four-byte characters after `shift` bytes, so that a piece ending at a multiple of
    // four cuts one in one of the four shifts.
    auto file = [&](size_t shift, std::optional<size_t> damageAt) {
        std::string filler = "{\"x\":\"" + std::string(shift, 'a');
        while (filler.size() < 600 * 1024)
            filler += emoji;
        if (damageAt)
            filler.replace(*damageAt, damaged.size(), damaged);
        return counted + "\n" + filler + "\"}\n";
    };
    for (size_t shift : {0, 1, 2, 3}) {
        SCOPED_TRACE(shift);
        fs::remove_all(home_.path() / ".claude");
        raw("p/t.jsonl", file(shift, std::nullopt));
        EXPECT_EQ(10, tokens());
    }
    // One damaged character across a power of two (where read buffers end), cut at each place.
    const size_t fillerStart = counted.size() + 1;
    for (size_t power : {64 * 1024, 128 * 1024, 256 * 1024, 512 * 1024}) {
        for (size_t cut : {1, 2, 3}) {
            SCOPED_TRACE(std::to_string(power) + " cut after " + std::to_string(cut));
            fs::remove_all(home_.path() / ".claude");
            const size_t at = power - cut - fillerStart; // in the filler line
            raw("p/t.jsonl", file((at - 6) % 4, at));
            EXPECT_FALSE(ClaudeLocalUsage::activeBlock().has_value());
        }
    }
}

TEST_F(LocalUsageTest, WhichFilesAreRead) {
    const std::string ten = lineAt("11:00", 10);
    transcript("p/fresh.jsonl", {ten});
    transcript("p/stale.jsonl", {lineAt("11:10", 1000)}, 7h); // modified 7 hours ago
    transcript("p/edge.jsonl", {lineAt("11:10", 2000)}, 6h);  // exactly at the cutoff
    transcript("p/upper.JSONL", {lineAt("11:10", 3000)});     // extension is case-sensitive
    transcript("p/notes.json", {lineAt("11:10", 4000)});
    transcript("p/.hidden.jsonl", {lineAt("11:10", 5000)});
    transcript("p/.cache/inside.jsonl", {lineAt("11:10", 6000)}); // hidden directory
    transcript("p/deep/er/nested.jsonl", {lineAt("11:20", 5)});
    raw("p/no-newline.jsonl", lineAt("11:30", 1));
    raw("p/crlf.jsonl", lineAt("11:31", 2) + "\r\n" + lineAt("11:32", 3) + "\r\n");
    // A line much longer than the read buffer still counts.
    json big = json::parse(lineAt("11:40", 100));
    big["message"]["content"] = std::string(3 * 1024 * 1024, 'x');
    transcript("p/big.jsonl", {lineAt("11:41", 4), big.dump(), lineAt("11:42", 8)});
    // Not UTF-8: the whole file is dropped, its request ids with it.
    transcript("p/bad.jsonl",
               {line(Dates::iso8601(at("11:50")), {{"output_tokens", 7000}}, "dup", "dup"), "{\"x\":\"\xC3\x28\"}"});
    transcript("q/good.jsonl", {line(Dates::iso8601(at("11:50")), {{"output_tokens", 7}}, "dup", "dup")});
    // Modified in 2299, beyond the clock's range: as recent as any later date, not some wrapped one.
    const fs::path future = transcript("p/future.jsonl", {lineAt("11:15", 20)});
    const timespec far[2] = {{10382256000, 0}, {10382256000, 0}};
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, future.c_str(), far, 0));
    // Symbolic links to directories are not followed.
    fs::create_directories(home_.path() / "elsewhere");
    transcript("../../elsewhere/linked.jsonl", {lineAt("11:10", 8000)});
    fs::create_directory_symlink(home_.path() / "elsewhere", home_.path() / ".claude/projects/p/link");

    EXPECT_EQ(10 + 5 + 1 + 2 + 3 + 4 + 100 + 8 + 7 + 20, tokens());
    // An explicit directory is read the same way; a missing one gives nothing.
    EXPECT_EQ(7, ClaudeLocalUsage::activeBlock(home_.path() / ".claude/projects/q")->tokens);
    EXPECT_FALSE(ClaudeLocalUsage::activeBlock(home_.path() / "missing").has_value());
}

TEST_F(LocalUsageTest, InvalidUtf8AnywhereDropsTheFile) {
    const std::string ok = lineAt("11:00", 10);
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"truncated sequence at the end", ok + "\n\xE2\x82"},
        {"overlong form", ok + "\n\"\xC0\xAF\""},
        {"surrogate code point", ok + "\n\"\xED\xA0\x80\""},
        {"beyond U+10FFFF", ok + "\n\"\xF4\x90\x80\x80\""},
        {"stray continuation byte", "\x80" + ok},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        fs::remove_all(home_.path() / ".claude");
        raw("p/t.jsonl", text);
        EXPECT_FALSE(ClaudeLocalUsage::activeBlock().has_value());
    }
    fs::remove_all(home_.path() / ".claude");
    raw("p/t.jsonl", ok + "\n\"\xE2\x82\xAC \xF0\x9F\x98\x80 \xC3\xA9\"\n");
    EXPECT_EQ(10, tokens());
}

// Large files are read straight into the merge: a bad one must still take back what it added.
TEST_F(LocalUsageTest, LargeFilesCountLikeSmallOnes) {
    const std::string ts = Dates::iso8601(at("11:30"));
    const std::string filler = json{{"x", std::string(9 * 1024 * 1024, 'a')}}.dump();
    // Directory order is the file system's: several name pairs make both orders all but certain.
    for (int k = 0; k < 6; ++k) {
        SCOPED_TRACE(k);
        fs::remove_all(home_.path() / ".claude");
        const std::string n = std::to_string(k);
        transcript("p/bad" + n + ".jsonl", {line(ts, {{"output_tokens", 7000}}, "dup", "dup"), filler, "\"\xFF\""});
        transcript("p/good" + n + ".jsonl", {line(ts, {{"output_tokens", 7}}, "dup", "dup")});
        transcript("p/big" + n + ".jsonl", {line(ts, {{"output_tokens", 5}}, "big", "big"), filler});
        EXPECT_EQ(7 + 5, tokens());
    }
}
} // namespace
