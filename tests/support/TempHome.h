#pragma once
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

// A throwaway home directory for one test: HOME points at it and the XDG variables, CODEX_HOME
// and the providers' base-URL overrides are cleared for the test's lifetime, then restored; the
// update base points at kClosedPort. Every change of
// the environment first waits for the background workers (Workers::waitIdle) and then renews
// the program's snapshot of it (Environment::capture).
class TempHome {
public:
    // A loopback address where nothing listens: a request there fails at once.
    static constexpr const char* kClosedPort = "http://127.0.0.1:9";

    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& path() const { return root_; }
    // Writes a file below the home (parents created) and returns its full path.
    std::filesystem::path write(const std::string& relative, const std::string& content) const;
    // Paths below the home, as written relative to it, in their order.
    std::vector<std::string> relative(const std::vector<std::filesystem::path>& paths) const;
    // Sets an environment variable for the test's lifetime (restored afterwards).
    void setEnv(const std::string& name, const std::optional<std::string>& value);

private:
    std::filesystem::path root_;
    std::map<std::string, std::optional<std::string>> saved_;
};

std::string readFile(const std::filesystem::path& p);
