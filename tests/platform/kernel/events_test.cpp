// Kernel events: auto-reset, waits on several events, time-outs, names, handle references.
#include <gtest/gtest.h>

#include <thread>

#include "platform/kernel/events.h"

namespace {

// Closes its events at the end of a test.
struct Events {
    std::vector<HANDLE> handles;
    HANDLE make(BOOL manualReset = FALSE, BOOL initial = FALSE, LPCWSTR name = nullptr) {
        HANDLE h = CreateEventW(nullptr, manualReset, initial, name);
        EXPECT_NE(h, nullptr);
        handles.push_back(h);
        return h;
    }
    ~Events() {
        for (HANDLE h : handles) CloseHandle(h);
    }
};

TEST(Events, AutoResetEventReleasesOneWaitThenResets) {
    Events ev;
    HANDLE e = ev.make();
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
    SetEvent(e);
    SetEvent(e);  // not counted: a second set of a set event changes nothing
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
}

TEST(Events, InitialStateAndManualReset) {
    Events ev;
    HANDLE autoSet = ev.make(FALSE, TRUE);
    HANDLE manual = ev.make(TRUE, TRUE);
    EXPECT_EQ(WaitForSingleObject(autoSet, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(autoSet, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0) << "manual-reset stays set";
    ResetEvent(manual);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
}

TEST(Events, LowestSignalledIndexWinsAndOnlyItIsReset) {
    Events ev;
    HANDLE h[3] = {ev.make(), ev.make(), ev.make()};
    SetEvent(h[2]);
    SetEvent(h[1]);
    EXPECT_EQ(WaitForMultipleObjects(3, h, FALSE, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForMultipleObjects(3, h, FALSE, 0), WAIT_OBJECT_0 + 2);
    EXPECT_EQ(WaitForMultipleObjects(3, h, FALSE, 0), WAIT_TIMEOUT);
}

TEST(Events, ResetEventClearsASetEvent) {
    Events ev;
    HANDLE h[2] = {ev.make(), ev.make()};
    SetEvent(h[0]);
    SetEvent(h[1]);
    ResetEvent(h[0]);
    EXPECT_EQ(WaitForMultipleObjects(2, h, FALSE, 0), WAIT_OBJECT_0 + 1);
}

TEST(Events, WaitTimesOutWhenNothingIsSet) {
    Events ev;
    HANDLE h[2] = {ev.make(), ev.make()};
    EXPECT_EQ(WaitForMultipleObjects(2, h, FALSE, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForMultipleObjects(2, h, FALSE, 5), WAIT_TIMEOUT);
}

TEST(Events, WaitWakesWhenAnotherThreadSets) {
    Events ev;
    HANDLE h[2] = {ev.make(), ev.make()};
    std::thread setter([&] { SetEvent(h[1]); });
    EXPECT_EQ(WaitForMultipleObjects(2, h, FALSE, INFINITE), WAIT_OBJECT_0 + 1);
    setter.join();
    std::thread setter2([&] { SetEvent(h[0]); });
    EXPECT_EQ(WaitForMultipleObjects(2, h, FALSE, 60'000), WAIT_OBJECT_0);
    setter2.join();
}

TEST(Events, BadWaitsFail) {
    Events ev;
    HANDLE h[2] = {ev.make(), nullptr};
    EXPECT_EQ(WaitForMultipleObjects(0, h, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(WaitForMultipleObjects(1, nullptr, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(WaitForMultipleObjects(2, h, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(WaitForMultipleObjects(1, h, TRUE, 0), WAIT_FAILED);
    EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS + 1, h, FALSE, 0), WAIT_FAILED);
    EXPECT_FALSE(SetEvent(nullptr));
    EXPECT_FALSE(ResetEvent(nullptr));
    EXPECT_FALSE(CloseHandle(nullptr));
}

TEST(Events, SameNameGivesTheSameEvent) {
    Events ev;
    HANDLE a = ev.make(FALSE, FALSE, u"brevitone-test-shared");
    HANDLE b = ev.make(FALSE, FALSE, u"brevitone-test-shared");
    HANDLE other = ev.make(FALSE, FALSE, u"brevitone-test-other");
    EXPECT_EQ(a, b);
    EXPECT_NE(a, other);
    SetEvent(a);
    EXPECT_EQ(WaitForSingleObject(other, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);
}

TEST(Events, UnnamedEventsAreDistinct) {
    Events ev;
    EXPECT_NE(ev.make(), ev.make());
    EXPECT_NE(ev.make(FALSE, FALSE, u""), ev.make(FALSE, FALSE, u"")) << "an empty name is none";
}

TEST(Events, NamedEventLivesUntilItsLastHandleCloses) {
    HANDLE a = CreateEventW(nullptr, FALSE, FALSE, u"brevitone-test-refs");
    HANDLE b = CreateEventW(nullptr, FALSE, FALSE, u"brevitone-test-refs");
    ASSERT_EQ(a, b);
    SetEvent(a);
    EXPECT_TRUE(CloseHandle(a));
    EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0) << "still alive through the second handle";
    SetEvent(b);
    EXPECT_TRUE(CloseHandle(b));

    // The name is free again: a new event, not the old signalled one.
    HANDLE c = CreateEventW(nullptr, FALSE, FALSE, u"brevitone-test-refs");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(WaitForSingleObject(c, 0), WAIT_TIMEOUT);
    CloseHandle(c);
}

}  // namespace
