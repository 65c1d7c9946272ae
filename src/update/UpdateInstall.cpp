// The install side of the updater: the working directory, staging the bundle from the image, the
// swap script and the hand-over to it.
#include "update/Updater.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <poll.h>
#include <random>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "core/Environment.h"
#include "core/Prefs.h"
#include "update/UpdaterCommon.h"

namespace fs = std::filesystem;
using UpdaterCommon::freshUUID;
using UpdaterCommon::removeTree;
using UpdaterCommon::validVersion;

extern char** environ;

namespace {
constexpr const char* kAppName = "Gaugelet.app";

// A working directory of our own: a real directory (no link), owned by us, closed to others.
bool makePrivateDirectory(const fs::path& dir) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st {};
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
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    std::string program = executable.string();
    std::string option = Updater::kLoadCheckSwitch;
    char* argv[] = {program.data(), option.data(), nullptr};
    pid_t pid = 0;
    int rc = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        return false;
    }

    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string answer;
    bool exited = false, eof = false;
    for (;;) {
        if (!exited) {
            // WNOWAIT keeps the process a zombie, so its group can still be killed safely below.
            siginfo_t info{};
            exited = ::waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
        }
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
    ::kill(-pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return exited && eof && WIFEXITED(status) && WEXITSTATUS(status) == 0 && answer == Updater::kLoadCheckAnswer;
}

} // namespace

std::string UpdaterCommon::freshUUID() {
    std::random_device rd;
    unsigned char b[16];
    for (auto& x : b)
        x = static_cast<unsigned char>(rd());
    b[6] = (b[6] & 0x0F) | 0x40;
    b[8] = (b[8] & 0x3F) | 0x80;
    char out[37];
    std::snprintf(out, sizeof out, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return out;
}

void UpdaterCommon::removeTree(const fs::path& p) {
    std::error_code ec;
    if (fs::symlink_status(p, ec).type() == fs::file_type::directory) {
        fs::permissions(p, fs::perms::owner_all, fs::perm_options::add, ec);
        for (auto it = fs::recursive_directory_iterator(p, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            std::error_code e2;
            if (it->symlink_status(e2).type() == fs::file_type::directory)
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, e2);
        }
    }
    fs::remove_all(p, ec);
}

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
    std::vector<std::string> argv;
    argv.push_back(executable);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> args;
    for (auto& s : argv)
        args.push_back(s.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, executable.c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return false;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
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
        fs::path staging = *dir / ("Gaugelet-staged-" + expecting.version);
        removeTree(staging);
        fs::create_directories(staging, ec);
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
        struct stat st {};
        return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), access) == 0;
    };
    bool starts =
        regular(executable, X_OK) && regular(module, R_OK) && loadCheck(executable, options_.stagedCheckTimeout);
    if (!starts)
        std::cerr << kStagedDoesNotStart << std::endl;
    return starts;
}

bool Updater::swap(const fs::path& staged, const fs::path& target, const std::string& version) {
    auto dir = temporaryDirectory();
    if (!dir)
        return false;
    const fs::path script = *dir / ("Gaugelet-update-" + freshUUID() + ".sh");
    const fs::path marker = *dir / ("Gaugelet-update-" + freshUUID() + ".started");
    {
        // Written whole under a temporary name, then renamed into place.
        const fs::path partial = script.string() + ".partial";
        const std::string text = swapScript(tools_);
        FILE* f = std::fopen(partial.c_str(), "wb");
        bool written = f && std::fwrite(text.data(), 1, text.size(), f) == text.size();
        written = f && std::fflush(f) == 0 && ::fsync(fileno(f)) == 0 && written;
        if (f)
            written = std::fclose(f) == 0 && written;
        std::error_code ec;
        if (written)
            fs::rename(partial, script, ec);
        if (!written || ec) {
            fs::remove(partial, ec);
            return false;
        }
    }
    ::chmod(script.c_str(), 0755);

    std::vector<std::string> argv = {
        tools_.shell, script.string(), target.string(), staged.string(), std::to_string(::getpid()), marker.string()};
    std::vector<char*> args;
    for (auto& s : argv)
        args.push_back(s.data());
    args.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A session of its own, so the script outlives this process and its terminal.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, tools_.shell.c_str(), nullptr, &attributes, args.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0)
        return false;
    std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();

    const auto deadline = std::chrono::steady_clock::now() + options_.markerTimeout;
    std::error_code ec;
    bool started = fs::exists(marker, ec);
    while (!started && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(options_.markerPoll);
        started = fs::exists(marker, ec);
    }
    if (!started) {
        std::cerr << kHelperDidNotStart << std::endl;
        fs::remove(script, ec);
        removeTree(staged.parent_path());
        return false;
    }
    Prefs::noteUpdateAttempt(version);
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
