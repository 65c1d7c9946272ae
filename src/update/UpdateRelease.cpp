// The release side of the updater: where the server is, the signed manifest, versions, and the
// download with its digest check.
#include "update/Updater.h"

#include <charconv>
#include <cstdio>
#include <iostream>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <nlohmann/json.hpp>

#include "core/Environment.h"
#include "core/FileDigest.h"
#include "platform/HttpClient.h"
#include "update/UpdaterCommon.h"

namespace fs = std::filesystem;
using nlohmann::json;
using UpdaterCommon::freshUUID;
using UpdaterCommon::removeTree;
using UpdaterCommon::validVersion;

namespace {
constexpr const char* kBaseVariable = "VELMORA_UPDATE_BASE";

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

} // namespace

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

std::optional<Updater::Release> Updater::parseManifest(const std::string& body,
                                                       const std::vector<ReleaseSignature::PublicKey>& trusted) {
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
    auto signature = text("signature");
    if (!version || !file || !sha || !signature || !validVersion(*version) || !validFile(*file))
        return std::nullopt;
    auto size = latest->find("size");
    if (size == latest->end() || !size->is_number_integer())
        return std::nullopt;
    const std::uint64_t bytes = size->is_number_unsigned() ? size->get<std::uint64_t>()
                                : size->get<int64_t>() > 0 ? std::uint64_t(size->get<int64_t>())
                                                           : 0;
    if (bytes == 0 || bytes > std::uint64_t(kMaxImageBytes))
        return std::nullopt;
    Release r;
    r.version = *version;
    r.file = *file;
    r.sha256 = *sha;
    for (auto& c : r.sha256)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    r.size = int64_t(bytes);
    // The maker's key vouches for the version, the image, its digest and its size; the server only
    // carries them.
    if (!ReleaseSignature::verify(r.version, r.file, r.sha256, bytes, *signature, trusted))
        return std::nullopt;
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

std::string Updater::currentVersion() const { return running_.shortVersion.value_or("0"); }

std::optional<Updater::Release> Updater::fetchLatest() const {
    std::string url = baseURL() + "/" + tools_.manifestPath;
    // Plain http only for testing, and only when the base was set on purpose.
    if (url.rfind("https://", 0) != 0 && !Environment::variable(kBaseVariable))
        return std::nullopt;
    HttpResponse response = http_->get(HttpRequest{url, {}, options_.manifestTimeout, 0, std::nullopt});
    if (!response.completed || response.status != 200)
        return std::nullopt;
    return parseManifest(response.body, trusted_);
}

std::optional<fs::path> Updater::download(const Release& release) const {
    auto dir = temporaryDirectory();
    if (!dir || !validVersion(release.version) || !validFile(release.file) || release.size <= 0 ||
        release.size > kMaxImageBytes)
        return std::nullopt;
    // The working directory is often a small memory-backed folder shared with the whole session:
    // without room there for the image and its unpacked copy, and beside the installed bundle for
    // the staged copy (all three where the two are one file system), no update this time (the
    // next check tries again).
    const std::uint64_t size = std::uint64_t(release.size);
    struct statvfs work{}, apps{};
    struct stat workDevice{}, appsDevice{};
    const fs::path appsDir = running_.location.parent_path();
    if (::statvfs(dir->c_str(), &work) != 0 || ::statvfs(appsDir.c_str(), &apps) != 0 ||
        ::stat(dir->c_str(), &workDevice) != 0 || ::stat(appsDir.c_str(), &appsDevice) != 0)
        return std::nullopt;
    const std::uint64_t workRoom = std::uint64_t(work.f_bavail) * work.f_frsize;
    const std::uint64_t appsRoom = std::uint64_t(apps.f_bavail) * apps.f_frsize;
    if (workDevice.st_dev == appsDevice.st_dev ? workRoom < 3 * size : workRoom < 2 * size || appsRoom < size)
        return std::nullopt;
    fs::path partial = *dir / ("Gaugelet-download-" + freshUUID() + ".part");
    HttpResponse response = http_->download(
        HttpRequest{
            baseURL() + "/" + release.file, {}, options_.downloadTimeout, std::uint64_t(release.size), std::nullopt},
        partial);
    std::error_code ec;
    if (!response.completed || response.status != 200 || fs::file_size(partial, ec) != std::uint64_t(release.size)) {
        fs::remove(partial, ec);
        return std::nullopt;
    }
    // The request helper read the file once already as it wrote it.
    auto digest = response.sha256.empty() ? FileDigest::sha256Hex(partial) : std::optional(response.sha256);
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
