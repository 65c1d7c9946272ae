#include <gtest/gtest.h>

#include "platform/MainQueue.h"
#include "platform/WakeSource.h"
#include "store/PrivateBus.h"

using namespace std::chrono_literals;

namespace {
void emitPrepareForSleep(GDBusConnection* c, bool goingToSleep) {
    ASSERT_TRUE(g_dbus_connection_emit_signal(c, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                              "PrepareForSleep", g_variant_new("(b)", goingToSleep), nullptr));
    ASSERT_TRUE(g_dbus_connection_flush_sync(c, nullptr, nullptr));
}
} // namespace

TEST(LogindWakeSource, OnlyLogindsWakeSignalReachesTheMainQueue) {
    PrivateBus bus;
    ASSERT_FALSE(bus.address().empty());
    GDBusConnection* logind = connectAndOwn(bus.address(), "org.freedesktop.login1");
    GDBusConnection* impostor = connectAndOwn(bus.address(), "org.example.Impostor");
    ASSERT_TRUE(logind && impostor);

    auto queue = std::make_shared<LoopMainQueue>();
    auto source = makeLogindWakeSource(queue, bus.address());
    int wakes = 0;
    source->setHandler([&] { ++wakes; });

    emitPrepareForSleep(impostor, false); // another peer cannot pose as logind
    emitPrepareForSleep(logind, true);    // going to sleep is no wake
    emitPrepareForSleep(logind, false);
    ASSERT_TRUE(queue->runNext(30s));
    queue->runPending();
    EXPECT_EQ(wakes, 1);

    emitPrepareForSleep(logind, false);
    source->setHandler({}); // a wake already on its way finds no handler
    ASSERT_TRUE(queue->runNext(30s));
    EXPECT_EQ(wakes, 1);

    source.reset();
    g_object_unref(logind);
    g_object_unref(impostor);
}
