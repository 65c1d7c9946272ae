#include "platform/Bundle.h"

#include <expat.h>

#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string_view>
#include <type_traits>
#include <vector>

namespace fs = std::filesystem;

namespace {
// Follows the structure of an XML property list as expat reports it; expat handles the XML
// itself (encodings, entities, CDATA, comments, the document type). Only the root dictionary's
// strings are kept; every other value is checked and stepped over. Anything malformed fails the
// whole read.
class PlistReader {
public:
    std::optional<Bundle::InfoDictionary> read(const std::string& text) {
        std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype(&XML_ParserFree)> parser(XML_ParserCreate(nullptr),
                                                                                             &XML_ParserFree);
        if (!parser)
            return std::nullopt;
        parser_ = parser.get();
        XML_SetUserData(parser_, this);
        XML_SetElementHandler(parser_, &PlistReader::onStart, &PlistReader::onEnd);
        XML_SetCharacterDataHandler(parser_, &PlistReader::onText);
        // An entity that was never declared, or any declaration of one, has no place in an
        // information dictionary; refusing them also rules out entity expansion.
        XML_SetSkippedEntityHandler(parser_,
                                    [](void* self, const XML_Char*, int) { static_cast<PlistReader*>(self)->fail(); });
        XML_SetEntityDeclHandler(parser_, [](void* self, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                             const XML_Char*, const XML_Char*,
                                             const XML_Char*) { static_cast<PlistReader*>(self)->fail(); });
        if (text.size() > static_cast<size_t>(std::numeric_limits<int>::max()) ||
            XML_Parse(parser_, text.data(), static_cast<int>(text.size()), XML_TRUE) != XML_STATUS_OK || failed_ ||
            !done_)
            return std::nullopt;
        return std::move(dict_);
    }

private:
    enum class Kind { plist, dict, array, key, text, flag };
    struct Frame {
        explicit Frame(Kind k, bool string = false) : kind(k), isString(string) {}
        Kind kind;
        bool isString;            // a <string>, whose text is kept
        bool awaitsValue = false; // a dictionary after a key
        bool hasChild = false;    // the <plist> element's one dictionary
        std::string text;         // of a key or a plain value
        std::string key;          // of a dictionary, the last key read
    };
    static constexpr size_t kMaxDepth = 64;

    static void onStart(void* self, const XML_Char* name, const XML_Char**) {
        static_cast<PlistReader*>(self)->start(name);
    }
    static void onEnd(void* self, const XML_Char*) { static_cast<PlistReader*>(self)->end(); }
    static void onText(void* self, const XML_Char* s, int len) {
        static_cast<PlistReader*>(self)->characters(std::string_view(s, static_cast<size_t>(len)));
    }

    void fail() {
        if (!failed_)
            XML_StopParser(parser_, XML_FALSE);
        failed_ = true;
    }

    static std::optional<Frame> valueFrame(std::string_view name) {
        if (name == "dict")
            return Frame{Kind::dict};
        if (name == "array")
            return Frame{Kind::array};
        if (name == "string")
            return Frame{Kind::text, true};
        if (name == "integer" || name == "real" || name == "date" || name == "data")
            return Frame{Kind::text};
        if (name == "true" || name == "false")
            return Frame{Kind::flag};
        return std::nullopt;
    }

    void start(std::string_view name) {
        if (failed_ || done_ || stack_.size() >= kMaxDepth)
            return fail();
        std::optional<Frame> next;
        if (stack_.empty()) {
            // The root: a dictionary, alone or inside <plist>.
            if (name == "plist")
                next = Frame{Kind::plist};
            else if (name == "dict")
                next = Frame{Kind::dict};
        } else {
            Frame& top = stack_.back();
            if (top.kind == Kind::plist && !top.hasChild && name == "dict") {
                top.hasChild = true;
                next = Frame{Kind::dict};
            } else if (top.kind == Kind::dict && !top.awaitsValue && name == "key") {
                next = Frame{Kind::key};
            } else if ((top.kind == Kind::dict && top.awaitsValue) || top.kind == Kind::array) {
                next = valueFrame(name);
            }
        }
        if (!next)
            return fail();
        stack_.push_back(std::move(*next));
    }

    void end() {
        if (failed_ || stack_.empty())
            return fail();
        Frame done = std::move(stack_.back());
        stack_.pop_back();
        if ((done.kind == Kind::dict && done.awaitsValue) || (done.kind == Kind::plist && !done.hasChild))
            return fail();
        if (stack_.empty()) {
            done_ = true;
            return;
        }
        Frame& parent = stack_.back();
        if (parent.kind != Kind::dict)
            return;
        if (done.kind == Kind::key) {
            parent.key = std::move(done.text);
            parent.awaitsValue = true;
            return;
        }
        parent.awaitsValue = false;
        // Only the root dictionary's entries are kept; a later duplicate key wins.
        if (stack_.size() == 1 || (stack_.size() == 2 && stack_.front().kind == Kind::plist))
            dict_[parent.key] = done.isString ? std::optional<std::string>(std::move(done.text)) : std::nullopt;
    }

    void characters(std::string_view s) {
        if (failed_)
            return;
        if (!stack_.empty() && (stack_.back().kind == Kind::text || stack_.back().kind == Kind::key)) {
            stack_.back().text.append(s);
            return;
        }
        // Between elements only white space may stand.
        if (s.find_first_not_of(" \t\r\n") != std::string_view::npos)
            fail();
    }

    XML_Parser parser_ = nullptr;
    std::vector<Frame> stack_;
    Bundle::InfoDictionary dict_;
    bool failed_ = false;
    bool done_ = false;
};

std::optional<std::string> stringValue(const Bundle::InfoDictionary& d, const char* key) {
    auto it = d.find(key);
    return it == d.end() ? std::nullopt : it->second;
}
} // namespace

std::optional<Bundle::InfoDictionary> Bundle::parseInfo(const std::string& xml) { return PlistReader().read(xml); }

std::optional<Bundle::InfoDictionary> Bundle::readInfo(const fs::path& plist) {
    std::error_code ec;
    // Information dictionaries are small; anything large is not one.
    if (!fs::is_regular_file(plist, ec) || fs::file_size(plist, ec) > 1024 * 1024 || ec)
        return std::nullopt;
    std::ifstream in(plist, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::stringstream ss;
    ss << in.rdbuf();
    return parseInfo(ss.str());
}

Bundle Bundle::at(const fs::path& location) {
    Bundle b;
    b.location = location;
    if (auto info = readInfo(location / "Contents" / "Info.plist")) {
        b.identifier = stringValue(*info, "CFBundleIdentifier");
        b.shortVersion = stringValue(*info, "CFBundleShortVersionString");
        b.packageManager = stringValue(*info, "GaugeletPackageManager");
    }
    return b;
}

fs::path Bundle::locationOf(const fs::path& executable) {
    fs::path dir = executable.parent_path();
    fs::path contents = dir.parent_path();
    if (dir.filename() == "MacOS" && contents.filename() == "Contents" && contents.parent_path().extension() == ".app")
        return contents.parent_path();
    return dir;
}
