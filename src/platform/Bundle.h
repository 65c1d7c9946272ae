#pragma once
#include <filesystem>
#include <map>
#include <optional>
#include <string>

// An application bundle: a directory "Name.app" holding "Contents/Info.plist" and the executable
// in "Contents/MacOS". The same shape is installed on every platform, so the updater can treat
// the installed application alike everywhere.
struct Bundle {
    // Values of a property list's root dictionary: strings as text, any other value as nullopt.
    using InfoDictionary = std::map<std::string, std::optional<std::string>>;

    std::filesystem::path location;          // the bundle directory, or the executable's folder outside one
    std::optional<std::string> identifier;   // "CFBundleIdentifier"
    std::optional<std::string> shortVersion; // "CFBundleShortVersionString"
    // "GaugeletPackageManager": set in a copy that a system package manager installed (the
    // Debian package writes "dpkg"); that manager, not the program, keeps it current.
    std::optional<std::string> packageManager;

    // Whether the location is an application bundle (extension exactly ".app").
    bool isApp() const { return location.extension() == ".app"; }
    // An application bundle with an identifier; the condition for posting user notifications.
    bool isBundled() const { return identifier.has_value() && isApp(); }

    // The bundle at `location`, its information read now (absent values when unreadable).
    static Bundle at(const std::filesystem::path& location);
    // Where the bundle of an executable is: "X.app" for "X.app/Contents/MacOS/exe", else the
    // executable's own folder.
    static std::filesystem::path locationOf(const std::filesystem::path& executable);
    // Reads an XML property list whose root is a dictionary; nullopt when unreadable or not one.
    static std::optional<InfoDictionary> readInfo(const std::filesystem::path& plist);
    static std::optional<InfoDictionary> parseInfo(const std::string& xml);
};

// The running program's bundle, found from the executable's own path.
Bundle mainBundle();
