#include <gtest/gtest.h>

#include "platform/HttpWire.h"

using namespace std::chrono_literals;

TEST(HttpWire, CallsAndAnswersArriveAsSent) {
    HttpWire::Call call;
    call.operation = HttpWire::Operation::download;
    call.parent = 4242;
    call.id = 7;
    call.request.url = "https://127.0.0.1:8443/f.tar?a=1 2\n";
    call.request.headers = {{"Authorization", "Bearer t"}, {"X-Empty", ""}, {"X-Bytes", std::string("a\0\n 9", 5)}};
    call.request.timeout = 1234ms;
    // An update image is far larger than the default bound of a body.
    call.request.maxBytes = 300ull << 20;
    call.destination = "/tmp/a folder/\nfile.part";
    const auto call2 = HttpWire::decodeCall(HttpWire::encode(call));
    ASSERT_TRUE(call2);
    EXPECT_EQ(call2->operation, call.operation);
    EXPECT_EQ(call2->parent, call.parent);
    EXPECT_EQ(call2->id, 7u);
    EXPECT_EQ(call2->request.url, call.request.url);
    EXPECT_EQ(call2->request.headers, call.request.headers);
    EXPECT_EQ(call2->request.timeout, call.request.timeout);
    EXPECT_EQ(call2->request.maxBytes, call.request.maxBytes);
    EXPECT_EQ(call2->destination, call.destination);
    EXPECT_FALSE(call2->request.postBody) << "a call without a body stays a GET";

    // A POST's body, empty or not, arrives byte for byte.
    for (const std::string& body : {std::string(), std::string("{\"project\":\"p\"}\0end 0\n", 22)}) {
        HttpWire::Call post;
        post.request.url = "http://127.0.0.1:1/v1internal:retrieveUserQuota";
        post.request.postBody = body;
        const auto post2 = HttpWire::decodeCall(HttpWire::encode(post));
        ASSERT_TRUE(post2);
        EXPECT_EQ(post2->request.postBody, body);
    }

    HttpWire::Answer answer;
    answer.id = 7;
    answer.response.completed = true;
    answer.response.status = 503;
    answer.response.body = std::string("{}\0\xff end 0\n", 11);
    answer.response.error = "none";
    answer.size = 1ull << 40;
    answer.sha256 = std::string(64, 'a');
    const auto answer2 = HttpWire::decodeAnswer(HttpWire::encode(answer));
    ASSERT_TRUE(answer2);
    EXPECT_EQ(answer2->id, 7u);
    EXPECT_EQ(answer2->response.completed, true);
    EXPECT_EQ(answer2->response.status, 503);
    EXPECT_EQ(answer2->response.body, answer.response.body);
    EXPECT_EQ(answer2->response.error, "none");
    EXPECT_EQ(answer2->size, answer.size);
    EXPECT_EQ(answer2->sha256, answer.sha256);
}

TEST(HttpWire, RefusesWhatIsMalformedOrUnfinished) {
    HttpWire::Call call;
    call.request.url = "https://h/";
    call.request.headers = {{"A", "b"}};
    const std::string good = HttpWire::encode(call);
    ASSERT_TRUE(HttpWire::decodeCall(good));
    // A field the reader does not know is skipped.
    std::string extra = good;
    extra.insert(extra.rfind("end 0\n"), "later-field 3\nabc");
    EXPECT_TRUE(HttpWire::decodeCall(extra));

    const std::vector<std::pair<std::string, std::string>> refused = {
        {"empty", ""},
        {"cut in the last record", good.substr(0, good.size() - 1)},
        {"cut inside a value", good.substr(0, good.find("https://h/") + 3)},
        {"bytes after the end", good + "x"},
        {"an answer read as a call", HttpWire::encode(HttpWire::Answer{})},
        {"another version", "gaugelet-http-call 1\n2operation 3\ngeturl 1\nxend 0\n"},
        {"no operation", "gaugelet-http-call 1\n1url 1\nxend 0\n"},
        {"no url", "gaugelet-http-call 1\n1operation 3\ngetend 0\n"},
        {"unknown operation", "gaugelet-http-call 1\n1operation 4\nputurl 1\nxend 0\n"},
        {"value without name", "gaugelet-http-call 1\n1operation 3\ngeturl 1\nxheader-value 1\nvend 0\n"},
        {"name without value", "gaugelet-http-call 1\n1operation 3\ngeturl 1\nxheader-name 1\nnend 0\n"},
        {"negative timeout", "gaugelet-http-call 1\n1operation 3\ngeturl 1\nxtimeout-ms 2\n-1end 0\n"},
        {"length past the end", "gaugelet-http-call 1\n1operation 3\ngeturl 99\nxend 0\n"},
        {"length not a number", "gaugelet-http-call 1\n1operation 3\ngeturl x\nxend 0\n"},
        {"download without destination", "gaugelet-http-call 1\n1operation 8\ndownloadurl 1\nxend 0\n"},
    };
    for (const auto& [name, bytes] : refused)
        EXPECT_FALSE(HttpWire::decodeCall(bytes)) << name;

    const std::string answer = HttpWire::encode(HttpWire::Answer{});
    EXPECT_TRUE(HttpWire::decodeAnswer(answer));
    EXPECT_FALSE(HttpWire::decodeAnswer(answer.substr(0, answer.size() - 6))) << "no end";
    EXPECT_FALSE(HttpWire::decodeAnswer("gaugelet-http-answer 1\n1status 3\n200end 0\n")) << "no completion";
    EXPECT_FALSE(HttpWire::decodeAnswer("gaugelet-http-answer 1\n1completed 1\n2status 3\n200end 0\n"))
        << "completion neither 0 nor 1";
}

TEST(HttpWire, AStreamOfMessagesSplitsAtEachEnd) {
    HttpWire::Answer one, two;
    one.id = 1;
    one.response.body = "end 0\n";
    two.id = 2;
    const std::string first = HttpWire::encode(one), stream = first + HttpWire::encode(two);
    EXPECT_EQ(HttpWire::frontLength(stream), first.size()) << "an \"end\" inside a value ends nothing";
    EXPECT_EQ(HttpWire::decodeAnswer(stream.substr(0, first.size()))->id, 1u);
    EXPECT_EQ(HttpWire::frontLength(std::string_view(stream).substr(first.size())), stream.size() - first.size());
    // Every cut short of the first end is still arriving.
    for (size_t cut = 0; cut < first.size(); ++cut)
        EXPECT_EQ(HttpWire::frontLength(first.substr(0, cut)), 0u) << cut;
    EXPECT_FALSE(HttpWire::frontLength("HTTP/1.1 200 OK\r\n\r\n"));
    EXPECT_FALSE(HttpWire::frontLength("name-without-length\n"));
}
