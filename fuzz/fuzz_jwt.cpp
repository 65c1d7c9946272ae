// A JSON Web Token and e-mail masking: whatever the token holds, a found address contains "@",
// and a masked address keeps its domain while hiding the rest of the local part.
#include <string>

#include "FuzzCheck.h"
#include "core/AccountEmail.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    if (auto email = AccountEmail::fromJWT(text))
        FUZZ_CHECK(email->find('@') != std::string::npos);
    std::string masked = AccountEmail::mask(text);
    auto at = text.find('@');
    if (at != std::string::npos && at > 0) {
        auto maskedAt = masked.find('@');
        FUZZ_CHECK(maskedAt != std::string::npos);
        FUZZ_CHECK(masked.substr(maskedAt) == text.substr(at));
        FUZZ_CHECK(masked.find('*') != std::string::npos);
    }
    return 0;
}
