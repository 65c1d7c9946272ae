#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Bundle.h"
#include "update/ReleaseSignature.h"

class HttpClient;

// Keeps the installed application current: fetches the release manifest and checks the maker's
// signature on it, downloads and verifies the newer image, stages the bundle inside it beside the
// installed one and hands the swap to a helper that runs after this process has quit: the program's
// own executable in its swap mode (kSwapSwitch), which exchanges the two folders in one step, or,
// where the file system cannot exchange folders (and on platforms without the call), a small shell
// script that moves the old bundle aside and copies the staged one in.
//
// Checks run on the caller's thread and block it (network, tools, waiting for the script); the
// scheduled ones run on threads of their own, one check at a time.
class Updater : public std::enable_shared_from_this<Updater> {
public:
    // One release from the manifest.
    struct Release {
        std::string version;
        std::string file;   // path of the image below the base URL
        std::string sha256; // lower-case hexadecimal
        int64_t size = 0;   // bytes of the image, signed with the rest
        std::map<std::string, std::string> notes;
        bool operator==(const Release&) const = default;
    };

    // The outside programs used to unpack, copy and relaunch, one table per platform.
    struct Tools {
        // The program and switch that finish the swap (see finishSwap); empty: the script only.
        std::vector<std::string> helper;
        std::string shell;                     // interpreter of the swap script
        std::string unpack;                    // run as: unpack -x -f IMAGE -C MOUNTPOINT
        std::vector<std::string> copy;         // program and leading arguments; SOURCE DESTINATION follow
        std::vector<std::string> open;         // program and leading arguments; the bundle path + openSuffix follows
        std::string openSuffix;                // appended to the bundle path for the open step
        std::vector<std::string> unquarantine; // empty: no such step; else as `open`, without suffix
        std::string imageExtension;            // of the downloaded image, with the dot
        std::string manifestPath;              // below the base URL
        static Tools platform();
    };

    // Delays and timeouts; the defaults are the product's.
    struct Options {
        std::chrono::milliseconds firstCheckDelay{12'000};
        std::chrono::milliseconds checkInterval{86'400'000};
        std::chrono::milliseconds checkTolerance{3'600'000};
        std::chrono::milliseconds manifestTimeout{15'000};
        std::chrono::milliseconds downloadTimeout{300'000};
        std::chrono::milliseconds markerTimeout{3'000};
        std::chrono::milliseconds markerPoll{50};
        // How long the swap helper waits for this process to quit before it goes ahead anyway.
        std::chrono::milliseconds quitWait{20'000};
        std::chrono::milliseconds stagedCheckTimeout{10'000};
    };

    // A repeating job of a Scheduler; it stops when destroyed.
    class Timer {
    public:
        virtual ~Timer() = default;
    };

    // The event loop's timers. Jobs run on the main thread.
    class Scheduler {
    public:
        virtual ~Scheduler() = default;
        virtual void once(std::chrono::milliseconds delay, std::function<void()> job) = 0;
        virtual std::unique_ptr<Timer> repeating(std::chrono::milliseconds interval,
                                                 std::chrono::milliseconds tolerance, std::function<void()> job) = 0;
    };

    static constexpr const char* kBuiltInBase = "https://updates.velmora.app";
    static constexpr const char* kChecksumMismatch = "Updater: checksum mismatch, discarding download";
    // No image is larger: a manifest naming a larger one does not read, and no download goes beyond
    // the size the manifest names.
    static constexpr int64_t kMaxImageBytes = 512LL * 1024 * 1024;
    static constexpr const char* kHelperDidNotStart = "Updater: helper did not start, keeping the current version";
    static constexpr const char* kStagedDoesNotStart =
        "Updater: the new version cannot start on this machine, keeping the current version";
    // The staged executable is run once with this switch before it may replace the installed one;
    // it must print the answer and exit with 0 (it loads its interface module and nothing else).
    static constexpr const char* kLoadCheckSwitch = "--selftest-load";
    static constexpr const char* kLoadCheckAnswer = "gaugelet: interface loaded\n";
    // The helper mode that finishes a swap: kSwapSwitch TARGET STAGED PID STARTED WAIT_MS OPEN...
    static constexpr const char* kSwapSwitch = "--finish-update";
    // The staging folder beside the installed bundle is this prefix and the version; it holds
    // "Gaugelet.app".
    static constexpr const char* kStagingPrefix = ".Gaugelet-staged-";

    // The product's tools and timings, trusting only the keys built into the program.
    Updater(std::shared_ptr<HttpClient> http, Bundle running);
    // Manifests count only when signed by one of `trusted`.
    Updater(std::shared_ptr<HttpClient> http, Bundle running, Tools tools, Options options,
            std::vector<ReleaseSignature::PublicKey> trusted);

    // "VELMORA_UPDATE_BASE" when it reads as a URL, else the built-in HTTPS base; no trailing slash.
    static std::string baseURL();
    // The manifest's release, or nullopt when a required key is missing or of the wrong type, when
    // the version is not short dotted numbers, when the file is not a plain relative path, when the
    // digest is not 64 hexadecimal digits, when the size is not 1 to kMaxImageBytes, or when the
    // signature is not one by a key of `trusted`.
    static std::optional<Release> parseManifest(const std::string& body,
                                                const std::vector<ReleaseSignature::PublicKey>& trusted);
    // Whether version `a` is newer than `b`, comparing dotted numbers position by position.
    static bool isNewer(const std::string& a, const std::string& b);
    // The private per-user working directory (mode 0700), created when missing: $XDG_RUNTIME_DIR/gaugelet,
    // else $XDG_CACHE_HOME (or ~/.cache) /gaugelet/update. nullopt when it cannot be made safe.
    static std::optional<std::filesystem::path> temporaryDirectory();
    // Runs a program with arguments, output to the null device; true when it ran and exited with 0.
    static bool run(const std::string& executable, const std::vector<std::string>& arguments);
    // The swap script: arguments TARGET STAGED PID STARTED.
    static std::string swapScript(const Tools& tools);
    // Whether folders in `dir` can be exchanged in one step (renameat2 with RENAME_EXCHANGE).
    static bool exchangeWorksIn(const std::filesystem::path& dir);
    // The helper's side of the swap, with the arguments after kSwapSwitch; its exit status. It
    // creates STARTED, waits for process PID to end (at most WAIT_MS milliseconds), exchanges
    // STAGED and TARGET, runs OPEN (the relaunch), removes STAGED's folder (by then the old
    // bundle) and STARTED. When the exchange fails, the old bundle stays, is relaunched, and the
    // staged copy is removed (status 1).
    static int finishSwap(const std::vector<std::string>& args);

    // The running bundle's short version, else "0".
    std::string currentVersion() const;
    std::optional<Release> fetchLatest() const;
    // The verified image in the working directory, named after the version, or nullopt. The
    // download stops beyond the release's size, and does not start without room for the image
    // and its unpacked copy in the working directory and for the staged copy beside the installed
    // bundle.
    std::optional<std::filesystem::path> download(const Release& release) const;
    // The staged bundle copied from the image after its checks, or nullopt. It is staged in
    // stagingFolder() beside the installed bundle, on the same file system. Checked are the
    // identifier and version, and that the staged copy can start here: its executable and
    // interface module are regular files (executable, readable) and the executable passes the
    // load check within the time limit. A bundle that fails is removed again.
    std::optional<std::filesystem::path> mountAndStage(const std::filesystem::path& image,
                                                       const Release& expecting) const;
    // Starts the swap helper (or the script) and waits for its marker; true when it runs and the
    // quit was requested. A helper whose marker does not come in time is stopped.
    bool swap(const std::filesystem::path& staged, const std::filesystem::path& target, const std::string& version);

    // One check: manifest, comparison, attempt limit, postponement, install. True only when the
    // swap was handed over and the application was asked to quit.
    bool checkAndInstall(bool userInitiated);
    // First check after a short delay, then daily; calling again replaces the daily timer.
    void start(Scheduler& scheduler);

    // Answers whether an install should wait (the popover is open). Called on a check's thread.
    void setShouldPostpone(std::function<bool()> shouldPostpone);
    // Asks the application to quit normally; called on a check's thread, so it must hand the
    // request over to the main thread.
    void setQuitHandler(std::function<void()> quit);

    bool busy() const { return busy_.load(); }

private:
    bool install(const Release& release);
    bool startsHere(const std::filesystem::path& bundle) const;
    std::filesystem::path stagingFolder(const std::string& version) const;
    // Removes staging folders beside the installed bundle that an interrupted update left.
    void removeLeftovers() const;
    void checkInBackground();

    std::shared_ptr<HttpClient> http_;
    Bundle running_;
    Tools tools_;
    Options options_;
    std::vector<ReleaseSignature::PublicKey> trusted_;
    std::atomic<bool> busy_{false};
    mutable std::mutex hooksMutex_;
    std::function<bool()> shouldPostpone_;
    std::function<void()> quit_;
    std::unique_ptr<Timer> checkTimer_;
};
