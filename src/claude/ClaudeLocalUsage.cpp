#include "claude/ClaudeLocalUsage.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "claude/TranscriptFileReader.h"
#include "claude/TranscriptLineParser.h"
#include "claude/UsageBlocks.h"
#include "claude/UsageMerger.h"
#include "core/Clock.h"
#include "core/Dates.h"
#include "core/Environment.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ClaudeLocalUsage::TimePoint;

namespace {
constexpr auto kModifiedWindow = 21600s;
// Files above this size are read straight into the merge rather than collected first.
constexpr uint64_t kDirectRead = 8 * 1024 * 1024;

struct Transcript {
    fs::path path;
    uint64_t size;
};

bool hiddenName(const fs::path& p) {
    const std::string s = p.filename().native();
    return !s.empty() && s[0] == '.';
}

bool hasJsonlExtension(const fs::path& p) {
    const std::string s = p.filename().native();
    return s.size() > 6 && s.compare(s.size() - 6, 6, ".jsonl") == 0;
}

// The regular ".jsonl" files below `dir` modified after `cutoff`, in enumeration order; hidden
// names and symbolic links to directories are not entered.
std::vector<Transcript> recentTranscripts(const fs::path& dir, TimePoint cutoff) {
    std::vector<Transcript> found;
    std::error_code ec;
    fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
    if (ec)
        return found;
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
        if (Dates::fromTimespec(st.st_mtim) > cutoff && S_ISREG(st.st_mode))
            found.push_back(Transcript{path, static_cast<uint64_t>(st.st_size)});
    }
    return found;
}

// Feeds every file's lines to the merger strictly in the files' order, so which copy of a
// duplicated request counts never depends on the threads. Two threads read files ahead of the
// merge, at most a few files ahead; a large file is read by this thread straight into the merge,
// so what is held at once never follows the size of one file.
void mergeInOrder(const std::vector<Transcript>& files, UsageMerger& merger) {
    constexpr size_t kAhead = 4;
    enum : char { pending, collected, readHere };
    std::vector<TranscriptLines> collectedLines(files.size());
    std::vector<char> state(files.size(), pending);
    std::mutex mutex;
    std::condition_variable changed;
    size_t nextToRead = 0, merged = 0;
    auto work = [&] {
        TranscriptFileReader reader;
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return nextToRead >= files.size() || nextToRead < merged + kAhead; });
            if (nextToRead >= files.size())
                return;
            const size_t i = nextToRead++;
            if (files[i].size > kDirectRead) {
                state[i] = readHere;
            } else {
                lock.unlock();
                TranscriptLines result = reader.collect(files[i].path);
                lock.lock();
                collectedLines[i] = std::move(result);
                state[i] = collected;
            }
            changed.notify_all();
        }
    };
    std::vector<std::thread> workers;
    if (files.size() > 1 && std::thread::hardware_concurrency() > 1) {
        try {
            for (int t = 0; t < 2; ++t)
                workers.emplace_back(work);
        } catch (const std::system_error&) {
            // Fewer threads: the ones started, or this one below, do the reading.
        }
    }

    TranscriptFileReader ownReader;
    for (size_t i = 0; i < files.size(); ++i) {
        TranscriptLines lines;
        bool here = workers.empty();
        if (!here) {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return state[i] != pending; });
            here = state[i] == readHere;
            lines = std::move(collectedLines[i]);
        }
        merger.beginFile();
        if (here) {
            auto add = [&](TimePoint date, int64_t tokens, const std::string* key) {
                merger.add(date, tokens, key ? std::optional<std::string_view>(*key) : std::nullopt);
            };
            const bool ok = ownReader.read(files[i].path, add);
            if (!ok)
                merger.dropFile();
        } else {
            for (const TranscriptLines::Line& l : lines.lines)
                merger.add(l.date, l.tokens, lines.key(l));
        }
        std::lock_guard lock(mutex);
        merged = i + 1;
        changed.notify_all();
    }
    for (auto& w : workers)
        w.join();
}
} // namespace

fs::path ClaudeLocalUsage::defaultDirectory() { return Environment::home() / ".claude" / "projects"; }

std::optional<ClaudeLocalUsage::UsageLine> ClaudeLocalUsage::parseLine(std::string_view line) {
    TranscriptLineParser parser;
    auto read = parser.read(line);
    if (!read)
        return std::nullopt;
    return UsageLine{read->date, read->hasKey ? std::optional<std::string>(parser.key()) : std::nullopt, read->tokens};
}

// Every line of the recent transcripts, de-duplicated across files, then the last 5-hour block
// if it is still running.
std::optional<ClaudeLocalUsage::Estimate> ClaudeLocalUsage::activeBlock(const std::optional<fs::path>& baseDir) {
    const fs::path dir = baseDir ? *baseDir : defaultDirectory();
    if (dir.empty())
        return std::nullopt;
    const TimePoint now = Clock::now();
    UsageMerger merger;
    mergeInOrder(recentTranscripts(dir, now - kModifiedWindow), merger);
    return UsageBlocks::activeBlock(merger.entries(), now);
}
