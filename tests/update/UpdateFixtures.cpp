#include "UpdateFixtures.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include <openssl/evp.h>

#include "core/Base64.h"
#include "support/Process.h"
#include "support/TempHome.h"

namespace fs = std::filesystem;

UpdateServer::UpdateServer() {
    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
        std::unique_lock lock(mutex_);
        ++hits_[req.path];
        released_.wait(lock, [this] { return !holding_; });
        auto it = routes_.find(req.path);
        if (it == routes_.end()) {
            res.status = 404;
            return;
        }
        res.status = it->second.second;
        res.set_content(it->second.first, "application/octet-stream");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0)
        throw std::runtime_error("cannot bind a loopback port");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() is lost on a server that has not begun listening yet.
    while (!server_.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

UpdateServer::~UpdateServer() {
    release();
    server_.stop();
    thread_.join();
}

void UpdateServer::serve(const std::string& path, const std::string& body, int status) {
    std::lock_guard lock(mutex_);
    routes_[path] = {body, status};
}

void UpdateServer::serveDirectory(const fs::path& dir) {
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (e.is_regular_file())
            serve("/" + fs::relative(e.path(), dir).generic_string(), readFile(e.path()));
    }
}

int UpdateServer::hits(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = hits_.find(path);
    return it == hits_.end() ? 0 : it->second;
}

void UpdateServer::hold() {
    std::lock_guard lock(mutex_);
    holding_ = true;
}

void UpdateServer::release() {
    {
        std::lock_guard lock(mutex_);
        holding_ = false;
    }
    released_.notify_all();
}

std::string infoPlist(const std::optional<std::string>& identifier, const std::optional<std::string>& version) {
    std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
    if (identifier)
        s += "  <key>CFBundleIdentifier</key>\n  <string>" + *identifier + "</string>\n";
    if (version)
        s += "  <key>CFBundleShortVersionString</key>\n  <string>" + *version + "</string>\n";
    s += "  <key>CFBundleExecutable</key>\n  <string>gaugelet</string>\n</dict>\n</plist>\n";
    return s;
}

const std::string loadCheckAnswer = "[ \"$1\" = --selftest-load ] && printf 'gaugelet: interface loaded\\n'\n";

fs::path makeBundle(const fs::path& parent, const std::optional<std::string>& identifier,
                    const std::optional<std::string>& version, const std::string& content) {
    fs::path app = parent / "Gaugelet.app";
    fs::create_directories(app / "Contents" / "MacOS");
    std::ofstream(app / "Contents" / "Info.plist") << infoPlist(identifier, version);
    std::ofstream(app / "Contents" / "content") << content;
    // Stands in for the program in its load check, so the bundle passes staging.
    writeTool(app / "Contents" / "MacOS", "gaugelet", loadCheckAnswer + "exit 0\n");
    std::ofstream(app / "Contents" / "MacOS" / "gaugelet-ui.so") << "module";
    return app;
}

void packImage(const fs::path& parent, const fs::path& image) {
    fs::create_directories(image.parent_path());
    auto r = runProcess({"/usr/bin/tar", "-C", parent.string(), "-cf", image.string(), "."});
    if (r.exitCode != 0)
        throw std::runtime_error("tar failed: " + r.err);
}

std::string sha256Of(const fs::path& file) {
    auto r = runProcess({"/usr/bin/sha256sum", file.string()});
    return r.out.substr(0, 64);
}

fs::path writeTool(const fs::path& dir, const std::string& name, const std::string& body) {
    fs::create_directories(dir);
    fs::path p = dir / name;
    std::ofstream(p) << "#!/bin/sh\n" << body;
    fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                           fs::perms::others_exec);
    return p;
}

std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

SigningKey::SigningKey() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")) {
    if (!key_)
        throw std::runtime_error("cannot make an Ed25519 key");
}

SigningKey::~SigningKey() { EVP_PKEY_free(key_); }

ReleaseSignature::PublicKey SigningKey::publicKey() const {
    ReleaseSignature::PublicKey key{};
    size_t length = key.size();
    if (EVP_PKEY_get_raw_public_key(key_, key.data(), &length) != 1 || length != key.size())
        throw std::runtime_error("cannot read the public key");
    return key;
}

std::string SigningKey::publicKeyBase64() const {
    auto key = publicKey();
    return base64(std::string(key.begin(), key.end()));
}

std::string SigningKey::signBytes(const std::string& text) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned char signature[64];
    size_t length = sizeof signature;
    bool ok =
        ctx && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_) == 1 &&
        EVP_DigestSign(ctx, signature, &length, reinterpret_cast<const unsigned char*>(text.data()), text.size()) == 1;
    EVP_MD_CTX_free(ctx);
    if (!ok)
        throw std::runtime_error("cannot sign");
    return std::string(reinterpret_cast<const char*>(signature), length);
}

std::string SigningKey::signRelease(const std::string& version, const std::string& file, const std::string& sha256,
                                    std::uint64_t size) const {
    return base64(signBytes(releaseText(version, file, sha256, size)));
}

std::string releaseText(const std::string& version, const std::string& file, const std::string& sha256,
                        std::uint64_t size) {
    return "gaugelet-release-signature-v2\nversion " + version + "\nfile " + file + "\nsha256 " + sha256 + "\nsize " +
           std::to_string(size) + "\n";
}

std::string base64(const std::string& bytes) { return Base64::encode(bytes); }
