#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Forecast.h"
#include "core/Models.h"

// Every window's readings over time, for the sparklines and the forecast: one JSON object per
// line in $XDG_STATE_HOME/gaugelet/readings.jsonl (else ~/.local/state/gaugelet/), appended
// after each refresh. Writers of every process take the lock file beside it, so appends never
// interleave and a compaction (a rewrite, then a rename) never loses another process's lines. A
// line cut short by a crash is skipped, and the next append starts on a fresh line.
//
// The object keeps the readings in memory for the interface; the file is read once, in the
// background, and every append and compaction runs in the background too, in call order, so
// the main thread never waits for the disk.
class ReadingsLog {
public:
    using TimePoint = std::chrono::system_clock::time_point;

    struct Entry {
        std::string windowID;
        Forecast::Reading reading;

        bool operator==(const Entry&) const = default;
    };

    // Readings older than this are dropped; those older than kFullDetailSeconds keep one per
    // window and kThinSlotSeconds, the last of each slot.
    static constexpr double kKeepSeconds = 8 * 86400.0;
    static constexpr double kFullDetailSeconds = 86400.0;
    static constexpr double kThinSlotSeconds = 1800.0;
    // A compaction also keeps the file under this size (the newest lines win). Twelve windows
    // read every five minutes take about a fifth of it.
    static constexpr uint64_t kMaxFileBytes = 4 * 1024 * 1024;
    // The file is compacted at most this often by one process, and whenever it is too large.
    static constexpr double kCompactEverySeconds = 6 * 3600.0;
    // Longer lines are not ours and are skipped.
    static constexpr size_t kMaxLineBytes = 1024;

    static std::filesystem::path defaultPath();

    // One line, without its newline, and back; nothing for a line that is not a whole reading.
    static std::string encodeLine(const Entry& entry);
    static std::optional<Entry> decodeLine(std::string_view line);

    // The entries to keep at `now`: those of the kKeepSeconds before the newest reading or `now`,
    // whichever is earlier, the older days among them thinned, within kMaxFileBytes; oldest first.
    // A clock that is wrong for a while (behind before the network time is set, or ahead) never
    // costs readings: none is dropped for lying ahead of `now`, and none for its age while the
    // clock runs ahead of every reading.
    static std::vector<Entry> compacted(std::vector<Entry> entries, TimePoint now);

    // Blocking file operations, safe from any thread and any number of processes.
    // Appends the entries as whole lines under the lock; false when the file cannot be written.
    static bool appendToFile(const std::filesystem::path& path, const std::vector<Entry>& entries);
    // Every whole, well-formed line, in file order; a missing file gives none.
    static std::vector<Entry> readFile(const std::filesystem::path& path);
    // Rewrites the file with compacted() of its lines and returns them.
    static std::vector<Entry> compactFile(const std::filesystem::path& path, TimePoint now);

    // The reading a window of a status makes, dated when its figure was read (the window's own
    // date, else the status's), never after `now`. A cached answer served again keeps its date.
    static Forecast::Reading readingOf(const ProviderStatus& status, const LimitWindow& window, TimePoint now);

    // The readings of one window from a set of entries, in their order.
    static std::vector<Forecast::Reading> seriesOf(const std::vector<Entry>& entries, const std::string& windowID);

    // Starts reading `path` in the background (with `startWorker`, which runs a job on another
    // thread and says whether it could). `now` dates the first compaction. An empty path keeps
    // the readings in memory only.
    ReadingsLog(std::filesystem::path path, TimePoint now,
                std::function<bool(std::function<void()>)> startWorker = nullptr);
    ~ReadingsLog();
    ReadingsLog(const ReadingsLog&) = delete;
    ReadingsLog& operator=(const ReadingsLog&) = delete;

    // One reading per window with a finite percentage (see readingOf): kept in memory at once and
    // appended to the file in the background. A reading already known (the same window, date and
    // figure: a cached answer repeated, a snapshot read again) is not logged again.
    void add(const std::vector<ProviderStatus>& statuses, TimePoint now);

    // Readings from elsewhere (a file read by the caller, a demonstration), in memory only.
    void insert(const std::vector<Entry>& entries);

    // The window's readings known to this process, oldest first; with `since`, only those from
    // then on (a window's current period, without copying the days before it).
    std::vector<Forecast::Reading> series(const std::string& windowID,
                                          std::optional<TimePoint> since = std::nullopt) const;

    // Blocks until the background work queued so far is done (for short-lived processes and tests).
    void waitIdle() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};
