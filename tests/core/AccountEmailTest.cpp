#include <gtest/gtest.h>

#include "core/AccountEmail.h"
#include "support/Jwt.h"

using nlohmann::json;

namespace {
TEST(FindEmailTest, KeysDepthAndNesting) {
    struct Case {
        const char* json;
        std::optional<std::string> email;
    } cases[] = {
        {R"({"email":"none","profile":{"email_address":"ann@example.com"}})", "ann@example.com"},
        {R"({"userEmail":"u@x.io","account_email":"a@x.io"})", "a@x.io"},
        {R"([1,{"x":[{"email":"deep@x.io"}]}])", "deep@x.io"},
        {R"({"a":{"b":{"c":{"email":"four@x.io"}}}})", "four@x.io"},
        {R"({"a":{"b":{"c":{"d":{"email":"five@x.io"}}}}})", std::nullopt},
        {R"({"email":["in@array.io"]})", std::nullopt},
        {R"({"email":42,"name":"no at sign"})", std::nullopt},
        {R"("top@level.io")", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AccountEmail::find(json::parse(c.json)), c.email) << c.json;
}

TEST(EmailFromJWTTest, PayloadDecoding) {
    // Question marks and ">" encode to "-" and "_" in base64url; the payload needs no padding.
    const std::string address = "\u00fc?"
                                "?>?"
                                "@x.io";
    std::string tricky = R"({"email":")" + address + R"(","n":"~~"})";
    std::string token = makeJWT(tricky);
    ASSERT_NE(token.find_first_of("-_"), std::string::npos);
    ASSERT_NE(base64url(tricky).size() % 4, 0u);

    struct Case {
        std::string token;
        std::optional<std::string> email;
    } cases[] = {
        {token, address},
        {makeJWT(R"({"preferred_username":"pu@x.io","email":"plain"})"), "pu@x.io"},
        {makeJWT(R"({"sub":"1","https://api.openai.com/profile":{"email":"ns@x.io"}})"), "ns@x.io"},
        {".." + base64url("{}") + ".." + base64url(R"({"email":"e@x.io"})"), "e@x.io"}, // empty pieces dropped
        {base64url(R"({"email":"e@x.io"})"), std::nullopt},                             // one piece
        {"a.!!!!.c", std::nullopt},
        {"a." + base64url("[\"e@x.io\"]") + ".c", std::nullopt},
        {"a." + base64url("\xff\xfe{") + ".c", std::nullopt},
        {"a.Zm9vY.c", std::nullopt}, // length 1 modulo 4 cannot be base64
        {makeJWT(R"({"email":"no-at-sign"})"), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AccountEmail::fromJWT(c.token), c.email) << c.token;
}

TEST(MaskTest, CountsUserPerceivedCharacters) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"a@x.io", "a*@x.io"},
        {"ab@x.io", "a*@x.io"},
        {"abc@x.io", "a**@x.io"},
        {"anna@example.com", "a***@example.com"},
        {"abcdefghi@x.io", "a********@x.io"},
        {"abcdefghijklmnop@x.io", "a********@x.io"},
        {"no-at-sign", "no-at-sign"},
        {"@leading.io", "@leading.io"},
        {"a@b@c", "a*@b@c"},
        {"e\u0301ve@x.io", "e\u0301**@x.io"},                                       // é written as e + combining accent
        {"\u00e9ve@x.io", "\u00e9**@x.io"},                                         // é precomposed
        {"\U0001F469\u200D\U0001F4BBab@x.io", "\U0001F469\u200D\U0001F4BB**@x.io"}, // ZWJ sequence
        {"\U0001F1E7\U0001F1F7x@x.io", "\U0001F1E7\U0001F1F7*@x.io"},               // flag pair
        {"\u2764\uFE0Fab@x.io", "\u2764\uFE0F**@x.io"},                             // variation selector
    };
    for (const auto& c : cases)
        EXPECT_EQ(AccountEmail::mask(c.in), c.out) << c.in;
}
} // namespace
