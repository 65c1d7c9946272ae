#include "platform/LoginItem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <sstream>
#include <system_error>

#include "core/DesktopEntry.h"
#include "core/Environment.h"
#include "core/Format.h"
#include "core/Prefs.h"
#include "platform/AppIdentity.h"

namespace fs = std::filesystem;

namespace {
void logFailure(const std::string& operation, const std::string& why) {
    std::cerr << Format::fill("LoginItem: %@ failed: %@", {operation, why}) << '\n';
}

// Desktop entry string values escape these before the Exec quoting rules apply.
std::string escapeStringValue(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out;
}

std::string unescapeStringValue(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        const char n = s[++i];
        switch (n) {
        case 's': out += ' '; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case '\\': out += '\\'; break;
        default: out += '\\'; out += n;
        }
    }
    return out;
}

// The first argument of an Exec value (already string-unescaped), with quoting and the
// "%%" field code undone; empty when the value is malformed.
std::optional<std::string> firstExecArgument(const std::string& exec) {
    size_t i = exec.find_first_not_of(" \t");
    if (i == std::string::npos)
        return std::nullopt;
    std::string raw;
    if (exec[i] == '"') {
        bool closed = false;
        for (++i; i < exec.size(); ++i) {
            const char c = exec[i];
            if (c == '"') {
                closed = true;
                break;
            }
            if (c == '\\' && i + 1 < exec.size() && std::strchr("\"`$\\", exec[i + 1]) != nullptr) {
                raw += exec[++i];
                continue;
            }
            raw += c;
        }
        if (!closed)
            return std::nullopt;
    } else {
        const size_t end = exec.find_first_of(" \t", i);
        raw = exec.substr(i, end == std::string::npos ? std::string::npos : end - i);
    }
    std::string out;
    for (size_t k = 0; k < raw.size(); ++k) {
        if (raw[k] == '%' && k + 1 < raw.size() && raw[k + 1] == '%')
            ++k;
        out += raw[k];
    }
    return out;
}

// Writes the whole file next to its final place, flushes it to disk and renames it over
// the old one, so a crash leaves either the old entry or the new one, never half of one.
std::optional<std::string> writeAtomically(const fs::path& target, const std::string& content) {
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec)
        return ec.message();
    std::string tmpl = (target.parent_path() / ".gaugelet.desktop.XXXXXX").string();
    const int fd = ::mkstemp(tmpl.data());
    if (fd < 0)
        return std::string(std::strerror(errno));
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const std::string why = std::strerror(errno);
            ::close(fd);
            ::unlink(tmpl.c_str());
            return why;
        }
        done += static_cast<size_t>(n);
    }
    ::fchmod(fd, 0644);
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        const std::string why = std::strerror(errno);
        ::unlink(tmpl.c_str());
        return why;
    }
    if (::rename(tmpl.c_str(), target.c_str()) != 0) {
        const std::string why = std::strerror(errno);
        ::unlink(tmpl.c_str());
        return why;
    }
    const int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return std::nullopt;
}

std::string entryText(const fs::path& program) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Gaugelet\n"
           "Exec=" +
           LoginItem::execArgument(program.string()) +
           "\n"
           "Icon=" +
           AppIdentity::kIconName +
           "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

bool isTrue(const std::string& v) { return v == "true"; }
} // namespace

namespace LoginItem {

fs::path entryPath() { return Environment::configHome() / "autostart" / "gaugelet.desktop"; }

fs::path programPath() {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : p;
}

std::string execArgument(const std::string& argument) {
    std::string quoted = "\"";
    for (char c : argument) {
        if (c == '%') {
            quoted += "%%";
            continue;
        }
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    return escapeStringValue(quoted);
}

bool set(bool enabled) {
    const char* operation = enabled ? "register" : "unregister";
    const fs::path entry = entryPath();
    if (enabled) {
        const fs::path program = programPath();
        if (program.empty()) {
            logFailure(operation, "the program's own path is unknown");
            return false;
        }
        if (auto why = writeAtomically(entry, entryText(program))) {
            logFailure(operation, *why);
            return false;
        }
    } else {
        std::error_code ec;
        fs::remove(entry, ec);
        if (ec && ec != std::errc::no_such_file_or_directory) {
            logFailure(operation, ec.message());
            return false;
        }
    }
    Prefs::setBool(Prefs::Keys::launchAtLogin, enabled);
    return true;
}

bool isEnabled() {
    const auto keys = DesktopEntry::mainGroup(entryPath());
    if (!keys)
        return false;
    const auto value = [&](const char* key) -> std::optional<std::string> {
        const auto found = keys->find(key);
        return found == keys->end() ? std::nullopt : std::optional(found->second);
    };
    // Session managers skip hidden or switched-off entries, so those are not enabled.
    if (isTrue(value("Hidden").value_or("")) || value("X-GNOME-Autostart-enabled") == "false")
        return false;
    std::optional<std::string> exec;
    if (const auto raw = value("Exec"))
        exec = unescapeStringValue(*raw);
    if (!exec)
        return false;
    const auto argument = firstExecArgument(*exec);
    if (!argument || argument->empty())
        return false;
    const fs::path program = programPath();
    if (program.empty())
        return false;
    if (fs::path(*argument) == program)
        return true;
    std::error_code ec;
    return fs::equivalent(*argument, program, ec) && !ec;
}

} // namespace LoginItem
