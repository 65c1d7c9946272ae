#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Base64.h"

// The test vectors of RFC 4648, section 10, both ways.
TEST(Base64, StandardVectors) {
    const std::vector<std::pair<std::string, std::string>> vectors = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : vectors) {
        SCOPED_TRACE(plain);
        EXPECT_EQ(Base64::encode(plain), encoded);
        EXPECT_EQ(Base64::decode(encoded), plain);
    }
}

// Every byte value comes through, in each position of a group, and the two characters beyond
// the letters and digits stand for 62 and 63.
TEST(Base64, EveryByte) {
    EXPECT_EQ(Base64::encode(std::string("\xfb\xff\xbf", 3)), "+/+/");
    EXPECT_EQ(Base64::decode("+/+/"), std::string("\xfb\xff\xbf", 3));
    EXPECT_EQ(Base64::encode(std::string("\0\0", 2)), "AAA=");
    EXPECT_EQ(Base64::decode("AAA="), std::string("\0\0", 2));
    std::string bytes;
    for (int i = 0; i < 256; ++i)
        bytes.push_back(static_cast<char>(i));
    for (size_t shift = 0; shift < 3; ++shift) {
        SCOPED_TRACE(shift);
        const std::string text = bytes.substr(shift) + bytes.substr(0, shift + 1);
        EXPECT_EQ(Base64::decode(Base64::encode(text)), text);
    }
}

// The decoder is strict: a text that is not whole, padded base64 gives nothing.
TEST(Base64, MalformedInputGivesNothing) {
    for (const char* text : {
             "Zg",         // not a multiple of four
             "Zg=",        // short padding
             "Z===",       // three padding characters
             "====",       // padding only
             "Zg==Zm8=",   // padding before the end
             "Zm=v",       // padding inside a group
             "Zm9\nYmFy",  // a line break
             "Zm9 YmFy",   // a space
             "Zm9v-_Fy",   // the URL-safe alphabet
             "Zm9v*mFy",   // outside every alphabet
             "Zm\xc3\xa9", // a non-ASCII character
         }) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Base64::decode(text), std::nullopt);
    }
}
