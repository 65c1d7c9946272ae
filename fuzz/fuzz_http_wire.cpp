// The messages between the program and its request helper: whatever the bytes, a message that
// reads is written back in one canonical form that reads as the same message.
#include <string>

#include "FuzzCheck.h"
#include "platform/HttpWire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (auto call = HttpWire::decodeCall(bytes)) {
        const std::string once = HttpWire::encode(*call);
        auto again = HttpWire::decodeCall(once);
        FUZZ_CHECK(again);
        FUZZ_CHECK(HttpWire::encode(*again) == once);
        FUZZ_CHECK(again->request.headers == call->request.headers);
        FUZZ_CHECK(again->request.url == call->request.url);
    }
    if (auto answer = HttpWire::decodeAnswer(bytes)) {
        const std::string once = HttpWire::encode(*answer);
        auto again = HttpWire::decodeAnswer(once);
        FUZZ_CHECK(again);
        FUZZ_CHECK(HttpWire::encode(*again) == once);
        FUZZ_CHECK(again->response.body == answer->response.body);
    }
    return 0;
}
