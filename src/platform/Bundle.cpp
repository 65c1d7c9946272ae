#include "platform/Bundle.h"

#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {
// A small reader of XML property lists: enough to read the root dictionary's strings and to
// step over every other value. Malformed input makes the whole read fail.
class PlistReader {
public:
    explicit PlistReader(const std::string& text) : s_(text) {}

    std::optional<Bundle::InfoDictionary> root() {
        if (!skipProlog())
            return std::nullopt;
        Tag t;
        if (!nextTag(t) || t.closing)
            return std::nullopt;
        if (t.name == "plist") {
            if (t.selfClosing || !nextTag(t) || t.closing)
                return std::nullopt;
        }
        if (t.name != "dict")
            return std::nullopt;
        Bundle::InfoDictionary dict;
        if (!t.selfClosing && !readDict(&dict, 0))
            return std::nullopt;
        return dict;
    }

private:
    struct Tag {
        std::string name;
        bool closing = false;
        bool selfClosing = false;
    };

    static constexpr int kMaxDepth = 64;

    bool startsWith(const char* p) const { return s_.compare(pos_, std::char_traits<char>::length(p), p) == 0; }

    bool skipPast(const char* end) {
        auto e = s_.find(end, pos_);
        if (e == std::string::npos)
            return false;
        pos_ = e + std::char_traits<char>::length(end);
        return true;
    }

    void skipSpace() {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r'))
            ++pos_;
    }

    // Skips white space and comments; false on an unterminated comment.
    bool skipMisc() {
        for (;;) {
            skipSpace();
            if (!startsWith("<!--"))
                return true;
            if (!skipPast("-->"))
                return false;
        }
    }

    bool skipProlog() {
        if (startsWith("\xEF\xBB\xBF"))
            pos_ += 3;
        for (;;) {
            if (!skipMisc())
                return false;
            if (startsWith("<?")) {
                if (!skipPast("?>"))
                    return false;
            } else if (startsWith("<!DOCTYPE")) {
                // The document type may carry an internal subset in brackets.
                int bracket = 0;
                for (; pos_ < s_.size(); ++pos_) {
                    char c = s_[pos_];
                    if (c == '[')
                        ++bracket;
                    else if (c == ']')
                        --bracket;
                    else if (c == '>' && bracket <= 0)
                        break;
                }
                if (pos_ >= s_.size())
                    return false;
                ++pos_;
            } else {
                return true;
            }
        }
    }

    bool nextTag(Tag& t) {
        if (!skipMisc() || pos_ >= s_.size() || s_[pos_] != '<')
            return false;
        ++pos_;
        t = Tag{};
        if (pos_ < s_.size() && s_[pos_] == '/') {
            t.closing = true;
            ++pos_;
        }
        size_t start = pos_;
        while (pos_ < s_.size() && s_[pos_] != '>' && s_[pos_] != '/' && s_[pos_] != ' ' && s_[pos_] != '\t' &&
               s_[pos_] != '\n' && s_[pos_] != '\r')
            ++pos_;
        t.name = s_.substr(start, pos_ - start);
        // Attributes (the plist version) are not needed; a quoted value may hold '>'.
        char quote = 0;
        for (; pos_ < s_.size(); ++pos_) {
            char c = s_[pos_];
            if (quote) {
                if (c == quote)
                    quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                t.selfClosing = pos_ > start && s_[pos_ - 1] == '/';
                ++pos_;
                return !t.name.empty() && !(t.closing && t.selfClosing);
            }
        }
        return false;
    }

    static void appendUtf8(std::string& out, unsigned long cp) {
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xC0 | (cp >> 6));
            out += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += char(0xE0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xF0 | (cp >> 18));
            out += char(0x80 | ((cp >> 12) & 0x3F));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    }

    bool readEntity(std::string& out) {
        auto semi = s_.find(';', pos_);
        if (semi == std::string::npos || semi - pos_ > 12)
            return false;
        std::string name = s_.substr(pos_ + 1, semi - pos_ - 1);
        pos_ = semi + 1;
        static const std::pair<const char*, char> named[] = {
            {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
        for (const auto& [n, c] : named) {
            if (name == n) {
                out += c;
                return true;
            }
        }
        if (name.size() < 2 || name[0] != '#')
            return false;
        bool hex = name[1] == 'x';
        std::string digits = name.substr(hex ? 2 : 1);
        if (digits.empty() || digits.size() > 8)
            return false;
        unsigned long cp = 0;
        for (char c : digits) {
            int v;
            if (c >= '0' && c <= '9')
                v = c - '0';
            else if (hex && c >= 'a' && c <= 'f')
                v = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F')
                v = c - 'A' + 10;
            else
                return false;
            cp = cp * (hex ? 16 : 10) + unsigned(v);
        }
        if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        appendUtf8(out, cp);
        return true;
    }

    // Character data up to the next tag, entities and CDATA sections decoded.
    bool readText(std::string& out) {
        while (pos_ < s_.size()) {
            if (startsWith("<![CDATA[")) {
                pos_ += 9;
                auto e = s_.find("]]>", pos_);
                if (e == std::string::npos)
                    return false;
                out.append(s_, pos_, e - pos_);
                pos_ = e + 3;
            } else if (startsWith("<!--")) {
                if (!skipPast("-->"))
                    return false;
            } else if (s_[pos_] == '<') {
                return true;
            } else if (s_[pos_] == '&') {
                if (!readEntity(out))
                    return false;
            } else {
                out += s_[pos_++];
            }
        }
        return false;
    }

    bool expectClose(const std::string& name) {
        Tag t;
        return nextTag(t) && t.closing && t.name == name;
    }

    // Reads the value whose opening tag is `t`; a string lands in `text`, anything else leaves it empty.
    bool readValue(const Tag& t, std::optional<std::string>& text, int depth) {
        if (t.closing || depth > kMaxDepth)
            return false;
        text.reset();
        if (t.name == "dict")
            return t.selfClosing || readDict(nullptr, depth + 1);
        if (t.name == "array") {
            if (t.selfClosing)
                return true;
            for (;;) {
                Tag inner;
                if (!nextTag(inner))
                    return false;
                if (inner.closing)
                    return inner.name == "array";
                std::optional<std::string> ignored;
                if (!readValue(inner, ignored, depth + 1))
                    return false;
            }
        }
        if (t.name == "true" || t.name == "false")
            return t.selfClosing || expectClose(t.name);
        if (t.name == "string" || t.name == "integer" || t.name == "real" || t.name == "date" || t.name == "data") {
            std::string content;
            if (!t.selfClosing && (!readText(content) || !expectClose(t.name)))
                return false;
            if (t.name == "string")
                text = std::move(content);
            return true;
        }
        return false;
    }

    // Reads key/value pairs up to the closing tag; stores them in `dict` when given.
    bool readDict(Bundle::InfoDictionary* dict, int depth) {
        for (;;) {
            Tag k;
            if (!nextTag(k))
                return false;
            if (k.closing)
                return k.name == "dict";
            if (k.name != "key")
                return false;
            std::string key;
            if (!k.selfClosing && (!readText(key) || !expectClose("key")))
                return false;
            Tag v;
            std::optional<std::string> text;
            if (!nextTag(v) || !readValue(v, text, depth))
                return false;
            if (dict)
                (*dict)[key] = std::move(text);
        }
    }

    const std::string& s_;
    size_t pos_ = 0;
};

std::optional<std::string> stringValue(const Bundle::InfoDictionary& d, const char* key) {
    auto it = d.find(key);
    return it == d.end() ? std::nullopt : it->second;
}
} // namespace

std::optional<Bundle::InfoDictionary> Bundle::parseInfo(const std::string& xml) { return PlistReader(xml).root(); }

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
