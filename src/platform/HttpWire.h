#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/HttpClient.h"

// The two messages between the program and its request helper (HttpHelper.h): one call in, one
// answer out, each a run of records. A record is a field's name, a space, the length of its value
// in decimal and a line feed, then exactly that many bytes of value; the first record names the
// message and the last is "end". Values are bytes, so a body, a header or a path needs no
// escaping, and a new field is one record more on each side. Decoders refuse anything malformed
// or unfinished and skip names they do not know. A batch is several calls on one pipe, answered in
// the order they finish, each answer naming its call's id.
namespace HttpWire {
enum class Operation { get, download };

struct Call {
    Operation operation = Operation::get;
    HttpRequest request;
    std::filesystem::path destination; // download only
    int64_t parent = 0;                // the process that asks; a helper serves no other
    uint64_t id = 0;                   // repeated in the answer
};

struct Answer {
    uint64_t id = 0; // the call's
    HttpResponse response;
    uint64_t size = 0;  // download: the bytes in the file written
    std::string sha256; // download: the file's digest, lower-case hex (empty when nothing was written)
};

std::string encode(const Call& call);
std::string encode(const Answer& answer);
std::optional<Call> decodeCall(std::string_view bytes);
std::optional<Answer> decodeAnswer(std::string_view bytes);
// The length of the whole message at the front of a stream of them: 0 while its last record has
// not all arrived, nullopt when the bytes are not records at all.
std::optional<size_t> frontLength(std::string_view bytes);
} // namespace HttpWire
