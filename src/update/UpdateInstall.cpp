// The install side of the updater: the working directory, staging the bundle from the image, the
// swap script and the hand-over to it.
#include "update/UpdateAttempts.h"
#include "update/Updater.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "core/Environment.h"
#include "core/Prefs.h"
#include "core/Subprocess.h"
#include "update/UpdaterCommon.h"

namespace fs = std::filesystem;
using UpdaterCommon::freshUUID;
using UpdaterCommon::removeTree;
using UpdaterCommon::validVersion;

namespace {
constexpr const char* kAppName = "Gaugelet.app";

// A working directory of our own: a real directory (no link), owned by us, closed to others.
bool makePrivateDirectory(const fs::path& dir) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st{};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0)
        return false;
    return true;
}

std::string shellQuote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

std::string shellWords(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& w : words) {
        if (!out.empty())
            out += ' ';
        out += shellQuote(w);
    }
    return out;
}

// Runs `executable` once in its load-check mode, in a process group of its own, output to a pipe.
// True when it exits with 0 within `limit` after printing exactly the expected answer. Whatever of
// the group still runs at the end (or past the limit) is killed, so nothing of it lingers.
bool loadCheck(const fs::path& executable, std::chrono::milliseconds limit) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return false;
    Subprocess::Options options;
    options.argv = {executable.string(), Updater::kLoadCheckSwitch};
    options.descriptors = {Subprocess::Descriptor::null(0), Subprocess::Descriptor::copy(1, out[1]),
                           Subprocess::Descriptor::null(2)};
    options.group = Subprocess::Group::own;
    Subprocess child = Subprocess::start(options);
    ::close(out[1]);
    if (!child.started()) {
        ::close(out[0]);
        return false;
    }

    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string answer;
    bool exited = false, eof = false;
    for (;;) {
        // Not reaped yet, so its group can still be killed safely below.
        exited = exited || child.exited();
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if ((exited && eof) || left.count() <= 0)
            break;
        // Short slices: a process that exits while something it started holds the pipe gives no EOF.
        pollfd p{eof ? -1 : out[0], POLLIN, 0};
        if (::poll(&p, 1, int(std::min<int64_t>(left.count(), 20))) > 0 && !eof) {
            char buffer[4096];
            ssize_t n = ::read(out[0], buffer, sizeof buffer);
            if (n > 0 && answer.size() < sizeof buffer)
                answer.append(buffer, size_t(n));
            else if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
                eof = true;
        }
    }
    ::close(out[0]);
    child.signalGroup(SIGKILL);
    const int status = child.wait();
    return exited && eof && WIFEXITED(status) && WEXITSTATUS(status) == 0 && answer == Updater::kLoadCheckAnswer;
}

} // namespace

std::optional<fs::path> Updater::temporaryDirectory() {
    auto absolute = [](const char* name) -> std::optional<fs::path> {
        auto v = Environment::variable(name);
        if (!v || !v->starts_with('/'))
            return std::nullopt;
        return fs::path(*v);
    };
    fs::path dir;
    std::error_code ec;
    if (auto runtime = absolute("XDG_RUNTIME_DIR"); runtime && fs::is_directory(*runtime, ec)) {
        dir = *runtime / "gaugelet";
    } else {
        auto cache = absolute("XDG_CACHE_HOME");
        if (!cache) {
            auto home = absolute("HOME");
            if (!home)
                return std::nullopt;
            cache = *home / ".cache";
        }
        fs::create_directories(*cache, ec);
        dir = *cache / "gaugelet";
    }
    if (!makePrivateDirectory(dir))
        return std::nullopt;
    return dir;
}

bool Updater::run(const std::string& executable, const std::vector<std::string>& arguments) {
    Subprocess::Options options;
    options.argv.push_back(executable);
    options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
    options.descriptors = {Subprocess::Descriptor::null(1), Subprocess::Descriptor::null(2)};
    const auto status = Subprocess::run(options);
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

std::string Updater::swapScript(const Tools& tools) {
    std::string open = shellWords(tools.open) + " \"$TARGET\"" +
                       (tools.openSuffix.empty() ? "" : shellQuote(tools.openSuffix)) + " </dev/null >/dev/null 2>&1";
    std::string s;
    s += "#!/bin/sh\n";
    s += "TARGET=\"$1\"\n";
    s += "STAGED=\"$2\"\n";
    s += "PID=\"$3\"\n";
    s += "STARTED=\"$4\"\n";
    s += ": > \"$STARTED\"\n";
    s += "COUNT=0\n";
    s += "while kill -0 \"$PID\" 2>/dev/null && [ \"$COUNT\" -lt 100 ]; do\n";
    s += "    sleep 0.2\n";
    s += "    COUNT=\"$((COUNT + 1))\"\n";
    s += "done\n";
    s += "BACKUP=\"$TARGET.old-$$\"\n";
    s += "if ! mv \"$TARGET\" \"$BACKUP\"; then\n";
    s += "    " + open + "\n";
    s += "    exit 1\n";
    s += "fi\n";
    s += "if " + shellWords(tools.copy) + " \"$STAGED\" \"$TARGET\"; then\n";
    if (!tools.unquarantine.empty())
        s += "    " + shellWords(tools.unquarantine) + " \"$TARGET\" 2>/dev/null\n";
    s += "    rm -rf \"$BACKUP\"\n";
    s += "else\n";
    s += "    rm -rf \"$TARGET\"\n";
    s += "    mv \"$BACKUP\" \"$TARGET\"\n";
    s += "fi\n";
    s += "rm -rf \"$(dirname \"$STAGED\")\"\n";
    s += open + "\n";
    s += "rm -f \"$STARTED\" \"$0\"\n";
    return s;
}

std::optional<fs::path> Updater::mountAndStage(const fs::path& image, const Release& expecting) const {
    auto dir = temporaryDirectory();
    if (!dir || !validVersion(expecting.version))
        return std::nullopt;
    fs::path mountPoint = *dir / ("Gaugelet-mount-" + freshUUID());
    if (::mkdir(mountPoint.c_str(), 0700) != 0)
        return std::nullopt;
    if (!run(tools_.unpack, {"--no-same-owner", "-x", "-f", image.string(), "-C", mountPoint.string()})) {
        removeTree(mountPoint);
        return std::nullopt;
    }
    std::optional<fs::path> result;
    const fs::path app = mountPoint / kAppName;
    std::error_code ec;
    // Only reading here: nothing from the image runs, and it is copied only after these checks.
    std::optional<Bundle::InfoDictionary> info;
    if (fs::symlink_status(app, ec).type() == fs::file_type::directory)
        info = Bundle::readInfo(app / "Contents" / "Info.plist");
    auto value = [&](const char* key) -> std::optional<std::string> {
        auto it = info->find(key);
        return it == info->end() ? std::nullopt : it->second;
    };
    if (info && value("CFBundleIdentifier") == running_.identifier && value("CFBundleShortVersionString") &&
        *value("CFBundleShortVersionString") == expecting.version) {
        // Beside the installed bundle, on its file system, so that the swap can exchange the two.
        fs::path staging = stagingFolder(expecting.version);
        removeTree(staging);
        if (::mkdir(staging.c_str(), 0700) != 0)
            return removeTree(mountPoint), std::nullopt;
        fs::path staged = staging / kAppName;
        if (tools_.copy.empty())
            return removeTree(mountPoint), std::nullopt;
        std::vector<std::string> copy(tools_.copy.begin() + 1, tools_.copy.end());
        copy.push_back(app.string());
        copy.push_back(staged.string());
        if (run(tools_.copy.front(), copy) && startsHere(staged)) {
            result = staged;
        } else {
            removeTree(staging);
        }
    }
    removeTree(mountPoint);
    return result;
}

bool Updater::startsHere(const fs::path& bundle) const {
    const fs::path executable = bundle / "Contents" / "MacOS" / "gaugelet";
    const fs::path module = bundle / "Contents" / "MacOS" / "gaugelet-ui.so";
    auto regular = [](const fs::path& p, int access) {
        struct stat st{};
        return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), access) == 0;
    };
    bool starts =
        regular(executable, X_OK) && regular(module, R_OK) && loadCheck(executable, options_.stagedCheckTimeout);
    if (!starts)
        std::cerr << kStagedDoesNotStart << std::endl;
    return starts;
}

fs::path Updater::stagingFolder(const std::string& version) const {
    return running_.location.parent_path() / (std::string(kStagingPrefix) + version);
}

void Updater::removeLeftovers() const {
    if (!running_.isApp() || running_.packageManager)
        return;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(running_.location.parent_path(), ec)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(kStagingPrefix) && validVersion(name.substr(std::string_view(kStagingPrefix).size())))
            removeTree(entry.path());
    }
}

bool Updater::swap(const fs::path& staged, const fs::path& target, const std::string& version) {
    auto dir = temporaryDirectory();
    if (!dir)
        return false;
    const fs::path marker = *dir / ("Gaugelet-update-" + freshUUID() + ".started");
    std::optional<fs::path> script;
    Subprocess::Options options;
    // A session of its own, so the helper outlives this process and its terminal.
    options.group = Subprocess::Group::session;
    if (!tools_.helper.empty() && exchangeWorksIn(staged.parent_path())) {
        options.argv = tools_.helper;
        for (const std::string& a : {target.string(), staged.string(), std::to_string(::getpid()), marker.string(),
                                     std::to_string(options_.quitWait.count())})
            options.argv.push_back(a);
        options.argv.insert(options.argv.end(), tools_.open.begin(), tools_.open.end());
        options.argv.push_back(target.string() + tools_.openSuffix);
    } else {
        // Where the exchange is not available: the script's two moves, old bundle aside and the
        // staged one copied in (with the moment between them that has no bundle).
        script = *dir / ("Gaugelet-update-" + freshUUID() + ".sh");
        // Written whole under a temporary name, then renamed into place.
        const fs::path partial = script->string() + ".partial";
        const std::string text = swapScript(tools_);
        FILE* f = std::fopen(partial.c_str(), "wb");
        bool written = f && std::fwrite(text.data(), 1, text.size(), f) == text.size();
        written = f && std::fflush(f) == 0 && ::fsync(fileno(f)) == 0 && written;
        if (f)
            written = std::fclose(f) == 0 && written;
        std::error_code ec;
        if (written)
            fs::rename(partial, *script, ec);
        if (!written || ec) {
            fs::remove(partial, ec);
            return false;
        }
        ::chmod(script->c_str(), 0755);
        options.argv = {tools_.shell,    script->string(),           target.string(),
                        staged.string(), std::to_string(::getpid()), marker.string()};
    }
    Subprocess helper = Subprocess::start(options);
    if (!helper.started())
        return false;

    const auto deadline = std::chrono::steady_clock::now() + options_.markerTimeout;
    std::error_code ec;
    bool started = fs::exists(marker, ec);
    while (!started && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(options_.markerPoll);
        started = fs::exists(marker, ec);
    }
    if (!started) {
        std::cerr << kHelperDidNotStart << std::endl;
        // Stopped, so that a helper that starts late never swaps under a running program.
        helper.signalGroup(SIGKILL);
        helper.wait();
        if (script)
            fs::remove(*script, ec);
        fs::remove(marker, ec);
        removeTree(staged.parent_path());
        return false;
    }
    // It runs on after this process has quit; until then a thread of ours reaps it.
    helper.detach();
    UpdateAttempts::note(version);
    std::function<void()> quit;
    {
        std::lock_guard lock(hooksMutex_);
        quit = quit_;
    }
    if (quit)
        quit();
    return true;
}

bool Updater::install(const Release& release) {
    const fs::path target = running_.location;
    // A copy run from anywhere but an installed bundle is never replaced.
    if (target.extension() != ".app")
        return false;
    if (::access(target.parent_path().c_str(), W_OK) != 0)
        return false;
    // A packaged copy belongs to the package manager even where its folder is writable (root).
    if (running_.packageManager)
        return false;
    auto image = download(release);
    if (!image)
        return false;
    auto staged = mountAndStage(*image, release);
    std::error_code ec;
    if (!staged) {
        fs::remove(*image, ec);
        return false;
    }
    bool handedOver = swap(*staged, target, release.version);
    fs::remove(*image, ec);
    return handedOver;
}
