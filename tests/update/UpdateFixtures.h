#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <httplib.h>

#include "update/ReleaseSignature.h"

typedef struct evp_pkey_st EVP_PKEY;

// A loopback update server: answers registered paths, counts every request per path and can
// hold requests until released.
class UpdateServer {
public:
    UpdateServer();
    ~UpdateServer();
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    void serve(const std::string& path, const std::string& body, int status = 200);
    // Serves the files below `dir` (as the release step lays them out).
    void serveDirectory(const std::filesystem::path& dir);
    int hits(const std::string& path) const;
    void hold();
    void release();

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool holding_ = false;
    std::map<std::string, std::pair<std::string, int>> routes_;
    std::map<std::string, int> hits_;
};

inline constexpr const char* kManifestPath = "/updates/gaugelet-linux.json";
inline constexpr const char* kIdentifier = "com.velmora.gaugelet";

// An Info.plist with the given identifier and short version (left out when absent).
std::string infoPlist(const std::optional<std::string>& identifier, const std::optional<std::string>& version);
// Shell lines that answer the staged bundle's load check as the program does.
extern const std::string loadCheckAnswer;
// Writes `parent`/Gaugelet.app with that Info.plist, a file Contents/content holding `content`, and
// an executable script and module file that pass the load check.
std::filesystem::path makeBundle(const std::filesystem::path& parent, const std::optional<std::string>& identifier,
                                 const std::optional<std::string>& version, const std::string& content);
// Packs what `parent` holds into a tar image at `image`.
void packImage(const std::filesystem::path& parent, const std::filesystem::path& image);
std::string sha256Of(const std::filesystem::path& file);
// Writes an executable shell script `dir`/`name` with `body` after the interpreter line.
std::filesystem::path writeTool(const std::filesystem::path& dir, const std::string& name, const std::string& body);
// Names in `dir` (not recursive), sorted.
std::vector<std::string> entries(const std::filesystem::path& dir);
// Single-quoted for the shell.
std::string quoted(const std::string& s);

// An Ed25519 key pair made for the test, signing releases as the maker's release step does.
class SigningKey {
public:
    SigningKey();
    ~SigningKey();
    SigningKey(const SigningKey&) = delete;
    SigningKey& operator=(const SigningKey&) = delete;
    ReleaseSignature::PublicKey publicKey() const;
    // As packaging/release-keys.pub holds it: base64 of the 32 raw bytes.
    std::string publicKeyBase64() const;
    // The raw signature bytes of `text`.
    std::string signBytes(const std::string& text) const;
    // The manifest's signature member for a release: base64 of the signature of the release text.
    std::string signRelease(const std::string& version, const std::string& file, const std::string& sha256,
                            std::uint64_t size) const;

private:
    EVP_PKEY* key_ = nullptr;
};
// The text a release signature covers, written out here so that a change of its form shows.
std::string releaseText(const std::string& version, const std::string& file, const std::string& sha256,
                        std::uint64_t size);
std::string base64(const std::string& bytes);
