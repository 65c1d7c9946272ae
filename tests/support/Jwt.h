#pragma once
#include <string>

// Builds unsigned JSON Web Tokens for tests: base64url without padding, as issuers write them.
inline std::string base64url(const std::string& bytes) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        unsigned n = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
        for (int k = 18; k >= 0; k -= 6)
            out += alphabet[(n >> k) & 63];
    }
    size_t left = bytes.size() - i;
    if (left) {
        unsigned n = (unsigned char)bytes[i] << 16 | (left == 2 ? (unsigned char)bytes[i + 1] << 8 : 0);
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        if (left == 2)
            out += alphabet[(n >> 6) & 63];
    }
    return out;
}

inline std::string makeJWT(const std::string& payloadJSON) {
    return base64url("{\"alg\":\"none\"}") + "." + base64url(payloadJSON) + ".c2ln";
}
