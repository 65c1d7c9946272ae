#include <gtest/gtest.h>

#include <cstring>
#include <dlfcn.h>

#include "core/LazyLibrary.h"
#include "platform/HttpClient.h"
#include "platform/SoundPlayer.h"
#include "support/UsageServer.h"

// The services whose libraries are opened on first use, not at start. This test program links
// none of those libraries, so whether one is in the process tells whether a service opened it.
namespace {
bool inProcess(const char* soname) {
    void* handle = dlopen(soname, RTLD_LAZY | RTLD_NOLOAD);
    if (handle)
        dlclose(handle); // drops only the reference taken just now
    return handle != nullptr;
}
} // namespace

TEST(LazyLibrary, OpensOnceAndReportsWhatIsMissing) {
    LazyLibrary absent("libgaugelet-no-such-library.so.7");
    size_t (*length)(const char*) = nullptr;
    EXPECT_FALSE(absent.bind("strlen", length));
    EXPECT_EQ(length, nullptr);
    EXPECT_FALSE(absent.open()) << "a failed load stays failed";
    EXPECT_NE(absent.error().find("libgaugelet-no-such-library.so.7"), std::string::npos) << absent.error();

    LazyLibrary c("libc.so.6");
    void (*missing)() = [] {}; // must be overwritten
    EXPECT_FALSE(c.bind("gaugelet_no_such_function", missing));
    EXPECT_EQ(missing, nullptr);
    ASSERT_TRUE(c.bind("strlen", length));
    EXPECT_EQ(length("four"), 4u);
    EXPECT_TRUE(c.error().empty()) << c.error();
}

// One test for both, in this order: each library must still be absent when its service starts.
TEST(LazyLoad, HttpAndSoundOpenTheirLibrariesOnFirstUse) {
    ASSERT_FALSE(inProcess("libcurl.so.4")) << "something linked libcurl into the program";
    ASSERT_FALSE(inProcess("libcanberra.so.0")) << "something linked libcanberra into the program";

    auto http = makeDefaultHttpClient();
    auto sound = makeCanberraSoundPlayer();
    EXPECT_FALSE(inProcess("libcurl.so.4")) << "made, never used";
    EXPECT_FALSE(inProcess("libcanberra.so.0")) << "made, never used";

    UsageServer server;
    server.fallback({200, "{\"ok\":true}"});
    HttpRequest request;
    request.url = server.base() + "/first";
    const HttpResponse response = http->get(request);
    EXPECT_TRUE(response.completed) << response.error;
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "{\"ok\":true}");
    EXPECT_TRUE(inProcess("libcurl.so.4"));

    // Without a sound server the sound is skipped; either way the library is now in use.
    sound->play("Glass");
    sound->flush();
    EXPECT_TRUE(inProcess("libcanberra.so.0"));
}
