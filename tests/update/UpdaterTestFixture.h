#pragma once
// What the updater's tests share: the fixture (a temporary home, a loopback update server and an
// installed bundle) and a few helpers.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "UpdateFixtures.h"
#include "core/Prefs.h"
#include "platform/HttpClient.h"
#include "support/TempHome.h"
#include "update/Updater.h"

inline const std::string kDigest(64, 'a');
// The image size of the tests' manifests that are not about a real image.
inline constexpr std::int64_t kSize = 1234;

// Waits for a condition instead of sleeping a fixed time.
template <typename F>
inline bool eventually(F&& condition) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

inline std::string variable(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// The key the tests' releases are signed with, and what the tests' updaters trust.
inline const SigningKey& testKey() {
    static const SigningKey key;
    return key;
}
inline std::vector<ReleaseSignature::PublicKey> trusted() { return {testKey().publicKey()}; }

// `body` with a "signature" member in "latest" made by `key` over its version, file, digest and
// size, as the release step signs; unchanged when one of the four is missing or of another type.
inline std::string withSignature(const std::string& body, const SigningKey& key = testKey()) {
    auto doc = nlohmann::json::parse(body, nullptr, false);
    if (!doc.is_object() || !doc.contains("latest") || !doc["latest"].is_object())
        return body;
    auto& latest = doc["latest"];
    for (const char* k : {"version", "file", "sha256"}) {
        if (!latest.contains(k) || !latest[k].is_string())
            return body;
    }
    if (!latest.contains("size") || !latest["size"].is_number_unsigned())
        return body;
    std::string digest = latest["sha256"].get<std::string>();
    for (auto& c : digest)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    latest["signature"] = key.signRelease(latest["version"].get<std::string>(), latest["file"].get<std::string>(),
                                          digest, latest["size"].get<std::uint64_t>());
    return doc.dump();
}

inline std::string unsignedManifest(const std::string& version, const std::string& file, const std::string& sha256,
                                    std::uint64_t size = kSize) {
    return R"({"latest":{"version":")" + version + R"(","file":")" + file + R"(","sha256":")" + sha256 +
           R"(","size":)" + std::to_string(size) + "}}";
}

inline std::string manifest(const std::string& version, const std::string& file, const std::string& sha256,
                            std::uint64_t size = kSize) {
    return withSignature(unsignedManifest(version, file, sha256, size));
}

// A temporary home, a loopback server named by VELMORA_UPDATE_BASE and an installed bundle of 1.0.0.
class UpdaterTest : public ::testing::Test {
protected:
    void SetUp() override {
        home.setEnv("VELMORA_UPDATE_BASE", server.base());
        Prefs::registerDefaults();
        installed = makeBundle(home.path() / "Applications", kIdentifier, "1.0.0", "old");
    }

    std::shared_ptr<Updater> updater(const std::filesystem::path& location, Updater::Options options = {},
                                     std::shared_ptr<HttpClient> http = makeDefaultHttpClient()) {
        return std::make_shared<Updater>(std::move(http), Bundle::at(location), Updater::Tools::platform(), options,
                                         trusted());
    }
    std::filesystem::path workDir() { return *Updater::temporaryDirectory(); }

    TempHome home;
    UpdateServer server;
    std::filesystem::path installed;
};
