#include "core/DesktopEntry.h"

#include <fstream>

namespace DesktopEntry {

std::optional<std::map<std::string, std::string>> mainGroup(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in)
        return std::nullopt;
    std::map<std::string, std::string> keys;
    bool inMain = false;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        if (line[0] == '[') {
            if (inMain)
                break;
            inMain = line == "[Desktop Entry]";
            continue;
        }
        if (!inMain)
            continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string key = line.substr(0, eq);
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t'))
            key.pop_back();
        std::string value = line.substr(eq + 1);
        value.erase(0, std::min(value.size(), value.find_first_not_of(" \t")));
        keys[key] = std::move(value);
    }
    return keys;
}

} // namespace DesktopEntry
