#include "update/Updater.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <iostream>
#include <poll.h>
#include <random>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "core/Environment.h"
#include "core/Prefs.h"
#include "core/Workers.h"
#include "platform/HttpClient.h"

namespace fs = std::filesystem;
using nlohmann::json;

extern char** environ;

namespace {
constexpr const char* kBaseVariable = "VELMORA_UPDATE_BASE";
constexpr const char* kAppName = "Gaugelet.app";
// Versions end up in file names that are later removed recursively, so only short dotted numbers pass.
constexpr size_t kMaxVersionLength = 32;

bool validVersion(const std::string& v) {
    if (v.empty() || v.size() > kMaxVersionLength || v.front() == '.' || v.back() == '.')
        return false;
    char previous = 0;
    for (char c : v) {
        if (c == '.' && previous == '.')
            return false;
        if (c != '.' && (c < '0' || c > '9'))
            return false;
        previous = c;
    }
    return true;
}

// A path below the base URL: relative, without ".." segments, without characters that would make
// it something else than a path.
bool validFile(const std::string& f) {
    if (f.empty() || f.front() == '/')
        return false;
    for (unsigned char c : f) {
        if (c < 0x20 || c == 0x7F || c == '\\' || c == '?' || c == '#')
            return false;
    }
    size_t start = 0;
    while (start <= f.size()) {
        size_t end = f.find('/', start);
        if (end == std::string::npos)
            end = f.size();
        // A server reads "%2e" as a dot, so such a segment climbs as well.
        std::string segment;
        for (size_t i = start; i < end; ++i) {
            bool escapedDot = f[i] == '%' && i + 2 < end && f[i + 1] == '2' && (f[i + 2] == 'e' || f[i + 2] == 'E');
            segment += escapedDot ? '.' : f[i];
            if (escapedDot)
                i += 2;
        }
        if (segment == "..")
            return false;
        start = end + 1;
    }
    return true;
}

// A part of a version: decimal with an optional sign; anything else, or too large, is 0.
int64_t versionPart(const std::string& part) {
    std::string_view s(part);
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
        if (!s.empty() && s.front() == '-')
            return 0;
    }
    int64_t value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size())
        return 0;
    return value;
}

std::vector<int64_t> versionParts(const std::string& v) {
    std::vector<int64_t> parts;
    size_t start = 0;
    while (start <= v.size()) {
        size_t end = v.find('.', start);
        if (end == std::string::npos)
            end = v.size();
        if (end > start)
            parts.push_back(versionPart(v.substr(start, end - start)));
        start = end + 1;
    }
    return parts;
}

std::string freshUUID() {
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

std::optional<std::string> sha256Hex(const fs::path& file) {
    FILE* f = std::fopen(file.c_str(), "rb");
    if (!f)
        return std::nullopt;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1;
    std::vector<unsigned char> buffer(1 << 16);
    while (ok) {
        size_t n = std::fread(buffer.data(), 1, buffer.size(), f);
        if (n > 0)
            ok = EVP_DigestUpdate(ctx, buffer.data(), n) == 1;
        if (n < buffer.size()) {
            ok = ok && !std::ferror(f);
            break;
        }
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    ok = ok && EVP_DigestFinal_ex(ctx, digest, &length) == 1;
    EVP_MD_CTX_free(ctx);
    std::fclose(f);
    if (!ok)
        return std::nullopt;
    std::string hex;
    char two[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

// Removes a file or a whole tree without following links; unpacked trees may hold read-only folders.
void removeTree(const fs::path& p) {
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
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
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
    return exited && eof && WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
           answer == Updater::kLoadCheckAnswer;
}

struct BusyReset {
    std::atomic<bool>& flag;
    ~BusyReset() { flag.store(false); }
};
} // namespace

Updater::Tools Updater::Tools::platform() {
    Tools t;
    t.shell = "/bin/sh";
    t.unpack = "/usr/bin/tar";
    t.copy = {"/bin/cp", "-a"};
    t.open = {"/usr/bin/setsid", "-f"};
    t.openSuffix = "/Contents/MacOS/gaugelet";
    t.imageExtension = ".tar";
    // A manifest of its own, so one platform is never sent the other's image.
    t.manifestPath = "updates/gaugelet-linux.json";
    return t;
}

Updater::Updater(std::shared_ptr<HttpClient> http, Bundle running)
    : Updater(std::move(http), std::move(running), Tools::platform(), Options()) {}

Updater::Updater(std::shared_ptr<HttpClient> http, Bundle running, Tools tools, Options options)
    : http_(std::move(http)), running_(std::move(running)), tools_(std::move(tools)), options_(options) {}

std::string Updater::baseURL() {
    if (auto v = Environment::variable(kBaseVariable)) {
        std::string url = *v;
        auto colon = url.find("://");
        bool scheme = colon != std::string::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(url[0]));
        for (size_t i = 0; scheme && i < colon; ++i) {
            char c = url[i];
            scheme = std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
        }
        bool host = scheme && colon + 3 < url.size() && url.find_first_of("/?#", colon + 3) != colon + 3;
        bool clean = url.find_first_of(" \t\r\n") == std::string::npos;
        if (scheme && host && clean) {
            while (url.size() > colon + 3 && url.back() == '/')
                url.pop_back();
            return url;
        }
    }
    return kBuiltInBase;
}

std::optional<Updater::Release> Updater::parseManifest(const std::string& body) {
    json doc = json::parse(body, nullptr, false);
    if (!doc.is_object())
        return std::nullopt;
    auto latest = doc.find("latest");
    if (latest == doc.end() || !latest->is_object())
        return std::nullopt;
    auto text = [&](const char* key) -> std::optional<std::string> {
        auto it = latest->find(key);
        if (it == latest->end() || !it->is_string())
            return std::nullopt;
        return it->get<std::string>();
    };
    auto version = text("version");
    auto file = text("file");
    auto sha = text("sha256");
    if (!version || !file || !sha || !validVersion(*version) || !validFile(*file))
        return std::nullopt;
    Release r;
    r.version = *version;
    r.file = *file;
    r.sha256 = *sha;
    for (auto& c : r.sha256)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (auto size = latest->find("size"); size != latest->end() && size->is_number_integer()) {
        bool fits = !size->is_number_unsigned() || size->get<uint64_t>() <= uint64_t(INT64_MAX);
        r.size = fits ? size->get<int64_t>() : 0;
    }
    if (auto notes = latest->find("notes"); notes != latest->end() && notes->is_object()) {
        std::map<std::string, std::string> read;
        bool allText = true;
        for (auto& [k, v] : notes->items()) {
            if (!v.is_string()) {
                allText = false;
                break;
            }
            read[k] = v.get<std::string>();
        }
        if (allText)
            r.notes = std::move(read);
    }
    return r;
}

bool Updater::isNewer(const std::string& a, const std::string& b) {
    auto pa = versionParts(a);
    auto pb = versionParts(b);
    for (size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
        int64_t x = i < pa.size() ? pa[i] : 0;
        int64_t y = i < pb.size() ? pb[i] : 0;
        if (x != y)
            return x > y;
    }
    return false;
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
    std::string open = shellWords(tools.open) + " \"$TARGET\"" + (tools.openSuffix.empty() ? "" : shellQuote(tools.openSuffix)) +
                       " </dev/null >/dev/null 2>&1";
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

std::string Updater::currentVersion() const { return running_.shortVersion.value_or("0"); }

std::optional<Updater::Release> Updater::fetchLatest() const {
    std::string url = baseURL() + "/" + tools_.manifestPath;
    // Plain http only for testing, and only when the base was set on purpose.
    if (url.rfind("https://", 0) != 0 && !Environment::variable(kBaseVariable))
        return std::nullopt;
    HttpResponse response = http_->get(HttpRequest{url, {}, options_.manifestTimeout});
    if (!response.completed || response.status != 200)
        return std::nullopt;
    return parseManifest(response.body);
}

std::optional<fs::path> Updater::download(const Release& release) const {
    auto dir = temporaryDirectory();
    if (!dir || !validVersion(release.version) || !validFile(release.file))
        return std::nullopt;
    fs::path partial = *dir / ("Gaugelet-download-" + freshUUID() + ".part");
    HttpResponse response = http_->download(HttpRequest{baseURL() + "/" + release.file, {}, options_.downloadTimeout}, partial);
    std::error_code ec;
    if (!response.completed || response.status != 200) {
        fs::remove(partial, ec);
        return std::nullopt;
    }
    auto digest = sha256Hex(partial);
    if (!digest) {
        fs::remove(partial, ec);
        return std::nullopt;
    }
    if (*digest != release.sha256) {
        std::cerr << kChecksumMismatch << std::endl;
        fs::remove(partial, ec);
        return std::nullopt;
    }
    fs::path destination = *dir / ("Gaugelet-" + release.version + tools_.imageExtension);
    removeTree(destination);
    fs::rename(partial, destination, ec);
    if (ec) {
        fs::remove(partial, ec);
        return std::nullopt;
    }
    return destination;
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
    bool starts = regular(executable, X_OK) && regular(module, R_OK) &&
                  loadCheck(executable, options_.stagedCheckTimeout);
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

    std::vector<std::string> argv = {tools_.shell, script.string(), target.string(), staged.string(),
                                     std::to_string(::getpid()), marker.string()};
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

bool Updater::checkAndInstall(bool userInitiated) {
    if (!userInitiated && !Prefs::boolean(Prefs::Keys::autoUpdate))
        return false;
    bool idle = false;
    if (!busy_.compare_exchange_strong(idle, true))
        return false;
    BusyReset reset{busy_};

    auto release = fetchLatest();
    if (!release)
        return false;
    if (!isNewer(release->version, currentVersion()) || Prefs::updateAttempts(release->version) > 2)
        return false;
    std::function<bool()> postpone;
    {
        std::lock_guard lock(hooksMutex_);
        postpone = shouldPostpone_;
    }
    if (postpone && postpone())
        return false;
    return install(*release);
}

void Updater::checkInBackground() {
    Workers::start([self = shared_from_this()] { self->checkAndInstall(false); });
}

void Updater::start(Scheduler& scheduler) {
    checkTimer_.reset();
    std::weak_ptr<Updater> weak = weak_from_this();
    auto job = [weak] {
        if (auto self = weak.lock())
            self->checkInBackground();
    };
    checkTimer_ = scheduler.repeating(options_.checkInterval, options_.checkTolerance, job);
    scheduler.once(options_.firstCheckDelay, job);
}

void Updater::setShouldPostpone(std::function<bool()> shouldPostpone) {
    std::lock_guard lock(hooksMutex_);
    shouldPostpone_ = std::move(shouldPostpone);
}

void Updater::setQuitHandler(std::function<void()> quit) {
    std::lock_guard lock(hooksMutex_);
    quit_ = std::move(quit);
}
