#include "platform/HttpWire.h"

#include <charconv>
#include <functional>

namespace {
constexpr std::string_view kCallMagic = "gaugelet-http-call";
constexpr std::string_view kAnswerMagic = "gaugelet-http-answer";
constexpr std::string_view kVersion = "1";

class Writer {
public:
    explicit Writer(std::string_view magic) { field(magic, kVersion); }
    Writer& field(std::string_view name, std::string_view value) {
        out_.append(name).append(" ").append(std::to_string(value.size())).append("\n").append(value);
        return *this;
    }
    Writer& number(std::string_view name, int64_t value) { return field(name, std::to_string(value)); }
    std::string finish() {
        field("end", "");
        return std::move(out_);
    }

private:
    std::string out_;
};

template <typename T>
bool parseNumber(std::string_view text, T& value) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

// Calls `onField` for every record between the magic record and "end"; false when the bytes are
// not exactly one well-formed message of kind `magic`, or when `onField` refuses a value.
bool readRecords(std::string_view bytes, std::string_view magic,
                 const std::function<bool(std::string_view, std::string_view)>& onField) {
    bool first = true;
    while (!bytes.empty()) {
        const size_t space = bytes.find(' ');
        const size_t newline = bytes.find('\n');
        if (space == std::string_view::npos || newline == std::string_view::npos || space > newline)
            return false;
        const std::string_view name = bytes.substr(0, space);
        size_t length = 0;
        if (!parseNumber(bytes.substr(space + 1, newline - space - 1), length) || length > bytes.size() - newline - 1)
            return false;
        const std::string_view value = bytes.substr(newline + 1, length);
        bytes.remove_prefix(newline + 1 + length);
        if (first) {
            if (name != magic || value != kVersion)
                return false;
            first = false;
        } else if (name == "end") {
            return bytes.empty();
        } else if (!onField(name, value)) {
            return false;
        }
    }
    return false; // no "end": the sender stopped part-way
}

bool readFlag(std::string_view value, bool& flag) {
    if (value != "0" && value != "1")
        return false;
    flag = value == "1";
    return true;
}
} // namespace

std::string HttpWire::encode(const Call& call) {
    Writer w(kCallMagic);
    w.field("operation", call.operation == Operation::download ? "download" : "get");
    w.number("parent", call.parent);
    w.field("id", std::to_string(call.id));
    w.field("url", call.request.url);
    for (const auto& [name, value] : call.request.headers)
        w.field("header-name", name).field("header-value", value);
    w.number("timeout-ms", call.request.timeout.count());
    w.field("max-bytes", std::to_string(call.request.maxBytes));
    if (call.request.postBody)
        w.field("post-body", *call.request.postBody);
    if (call.operation == Operation::download)
        w.field("destination", call.destination.native());
    return w.finish();
}

std::optional<HttpWire::Call> HttpWire::decodeCall(std::string_view bytes) {
    Call call;
    bool haveOperation = false, haveURL = false, pendingValue = false;
    const bool ok = readRecords(bytes, kCallMagic, [&](std::string_view name, std::string_view value) {
        if (name == "operation") {
            if (value != "get" && value != "download")
                return false;
            call.operation = value == "download" ? Operation::download : Operation::get;
            haveOperation = true;
        } else if (name == "parent") {
            return parseNumber(value, call.parent);
        } else if (name == "id") {
            return parseNumber(value, call.id);
        } else if (name == "url") {
            call.request.url = value;
            haveURL = true;
        } else if (name == "header-name") {
            if (pendingValue)
                return false;
            call.request.headers.emplace_back(value, "");
            pendingValue = true;
        } else if (name == "header-value") {
            if (!pendingValue)
                return false;
            call.request.headers.back().second = value;
            pendingValue = false;
        } else if (name == "timeout-ms") {
            int64_t ms = 0;
            if (!parseNumber(value, ms) || ms < 0)
                return false;
            call.request.timeout = std::chrono::milliseconds(ms);
        } else if (name == "max-bytes") {
            if (!parseNumber(value, call.request.maxBytes))
                return false;
        } else if (name == "post-body") {
            call.request.postBody = std::string(value);
        } else if (name == "destination") {
            call.destination = std::string(value);
        }
        return true;
    });
    if (!ok || !haveOperation || !haveURL || pendingValue ||
        (call.operation == Operation::download && call.destination.empty()))
        return std::nullopt;
    return call;
}

std::string HttpWire::encode(const Answer& answer) {
    Writer w(kAnswerMagic);
    w.field("id", std::to_string(answer.id));
    w.field("completed", answer.response.completed ? "1" : "0");
    w.number("status", answer.response.status);
    w.field("body", answer.response.body);
    w.field("error", answer.response.error);
    w.number("size", static_cast<int64_t>(answer.size));
    w.field("sha256", answer.sha256);
    return w.finish();
}

std::optional<HttpWire::Answer> HttpWire::decodeAnswer(std::string_view bytes) {
    Answer answer;
    bool haveCompleted = false, haveStatus = false;
    const bool ok = readRecords(bytes, kAnswerMagic, [&](std::string_view name, std::string_view value) {
        if (name == "id")
            return parseNumber(value, answer.id);
        if (name == "completed") {
            haveCompleted = readFlag(value, answer.response.completed);
            return haveCompleted;
        }
        if (name == "status") {
            haveStatus = parseNumber(value, answer.response.status);
            return haveStatus;
        }
        if (name == "body")
            answer.response.body = value;
        else if (name == "error")
            answer.response.error = value;
        else if (name == "size")
            return parseNumber(value, answer.size);
        else if (name == "sha256")
            answer.sha256 = value;
        return true;
    });
    if (!ok || !haveCompleted || !haveStatus)
        return std::nullopt;
    return answer;
}

std::optional<size_t> HttpWire::frontLength(std::string_view bytes) {
    size_t at = 0;
    for (;;) {
        const std::string_view rest = bytes.substr(at);
        const size_t newline = rest.find('\n');
        if (newline == std::string_view::npos)
            return 0;
        const size_t space = rest.find(' ');
        size_t length = 0;
        if (space == std::string_view::npos || space > newline ||
            !parseNumber(rest.substr(space + 1, newline - space - 1), length))
            return std::nullopt;
        if (length > rest.size() - newline - 1)
            return 0;
        at += newline + 1 + length;
        if (rest.substr(0, space) == "end")
            return at;
    }
}
