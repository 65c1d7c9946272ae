#include "core/Utf8.h"

#include <cstdint>

namespace {
constexpr char32_t kInvalid = 0xFFFFFFFF;

// Decodes the code point at `i`; `length` is the number of bytes consumed (the maximal
// ill-formed subpart, at least 1, when the result is kInvalid).
char32_t decodeAt(std::string_view s, size_t i, size_t& length) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char b0 = byte(i);
    length = 1;
    if (b0 < 0x80)
        return b0;
    int need;
    char32_t cp;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0)
            lo = 0xA0;
        else if (b0 == 0xED)
            hi = 0x9F; // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0)
            lo = 0x90;
        else if (b0 == 0xF4)
            hi = 0x8F;
    } else {
        return kInvalid;
    }
    for (int k = 0; k < need; ++k) {
        if (i + length >= s.size())
            return kInvalid;
        unsigned char b = byte(i + length);
        if (b < lo || b > hi)
            return kInvalid;
        lo = 0x80;
        hi = 0xBF;
        cp = (cp << 6) | (b & 0x3F);
        ++length;
    }
    return cp;
}

bool inRange(char32_t c, char32_t a, char32_t b) { return c >= a && c <= b; }

// Code points that attach to the character before them.
bool extends(char32_t c) {
    return inRange(c, 0x0300, 0x036F) || inRange(c, 0x1AB0, 0x1AFF) || inRange(c, 0x1DC0, 0x1DFF) ||
           inRange(c, 0x20D0, 0x20FF) || inRange(c, 0xFE20, 0xFE2F) || inRange(c, 0xFE00, 0xFE0F) ||
           inRange(c, 0xE0100, 0xE01EF) || inRange(c, 0x1F3FB, 0x1F3FF) || inRange(c, 0xE0020, 0xE007F) || c == 0x200D;
}

bool regionalIndicator(char32_t c) { return inRange(c, 0x1F1E6, 0x1F1FF); }
} // namespace

std::string Utf8::lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        // Fast path over ASCII runs.
        size_t start = i;
        while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80)
            ++i;
        out.append(s.data() + start, i - start);
        if (i >= s.size())
            break;
        size_t len;
        if (decodeAt(s, i, len) == kInvalid)
            out.append("\xEF\xBF\xBD");
        else
            out.append(s.data() + i, len);
        i += len;
    }
    return out;
}

std::vector<std::string_view> Utf8::characters(std::string_view s) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < s.size()) {
        size_t start = i, len;
        char32_t base = decodeAt(s, i, len);
        i += len;
        if (base != kInvalid) {
            bool joined = base == 0x200D;
            bool pairedFlag = false;
            while (i < s.size()) {
                size_t nextLen;
                char32_t next = decodeAt(s, i, nextLen);
                if (next == kInvalid)
                    break;
                if (joined) {
                    joined = next == 0x200D;
                } else if (extends(next)) {
                    joined = next == 0x200D;
                } else if (regionalIndicator(base) && regionalIndicator(next) && !pairedFlag) {
                    pairedFlag = true;
                } else {
                    break;
                }
                i += nextLen;
            }
        }
        out.push_back(s.substr(start, i - start));
    }
    return out;
}
