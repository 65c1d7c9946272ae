#include <gtest/gtest.h>

#include "platform/MainQueue.h"
#include "platform/WakeSource.h"
#include "support/PrivateBus.h"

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

    // The source connects on its own thread; once it asks who owns logind's name, its match
    // rules are in place and the answer reaches it before any signal sent after this point.
    CallWatch asked(bus.address(), "type='method_call',member='GetNameOwner',arg0='org.freedesktop.login1'");
    ASSERT_TRUE(asked.watching());
    auto queue = std::make_shared<LoopMainQueue>();
    auto source = makeLogindWakeSource(queue, bus.address());
    asked.wait();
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

// A system bus that takes the connection and never answers: creating the source and destroying
// it return at once (if either connected on this thread, it would never return), and the
// listener hangs up when the source goes.
TEST(LogindWakeSource, ABusThatNeverAnswersHoldsUpNeitherStartNorStop) {
    SilentBus bus;
    ASSERT_FALSE(bus.address().empty());
    auto queue = std::make_shared<LoopMainQueue>();
    auto source = makeLogindWakeSource(queue, bus.address());
    source->setHandler([] { FAIL() << "no wake can come from a silent bus"; });
    bus.waitForClient(); // the listener is waiting for the bus now
    source.reset();
    bus.waitUntilAllHungUp();
    queue->runPending();
}
