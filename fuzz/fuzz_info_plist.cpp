// The property-list reader of the updater's trust path: whatever the input, a dictionary it reads
// survives being written out again and read back, entry for entry.
#include <string>

#include "FuzzCheck.h"
#include "platform/Bundle.h"

namespace {
std::string escaped(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '\r': out += "&#13;"; break;
        default: out += c;
        }
    }
    return out;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto info = Bundle::parseInfo(std::string(reinterpret_cast<const char*>(data), size));
    if (!info)
        return 0;
    std::string xml = "<plist version=\"1.0\"><dict>";
    for (const auto& [key, value] : *info)
        xml += "<key>" + escaped(key) + "</key>" +
               (value ? "<string>" + escaped(*value) + "</string>" : std::string("<true/>"));
    xml += "</dict></plist>";
    FUZZ_CHECK(Bundle::parseInfo(xml) == info);
    return 0;
}
