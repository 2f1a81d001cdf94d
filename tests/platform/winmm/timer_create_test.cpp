// Making timers: arguments handed to the procedure, the resolution, refused requests, injected
// failures, ids.
#include <set>

#include "tests/platform/winmm/timer_fixture.h"

namespace {

// With the manual clock, time moves only through AdvanceClock, so the tests can name exact due
// times.
class TimerCreate : public timer_test::ManualClock {};

void nothing(UINT, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR) {}

TEST_F(TimerCreate, ProcedureGetsItsIdAndUserValue) {
    struct Args {
        // The message and both reserved fields start at 1, so the zeros checked below can only
        // come from the procedure's own write.
        UINT id = 0, message = 1;
        DWORD_PTR user = 0, reserved1 = 1, reserved2 = 1;
    } seen;
    UINT id = timeSetEvent(
        300, 100,
        [](UINT timer, UINT message, DWORD_PTR user, DWORD_PTR r1, DWORD_PTR r2) {
            auto* s = reinterpret_cast<Args*>(user);
            *s = {timer, message, user, r1, r2};
        },
        reinterpret_cast<DWORD_PTR>(&seen), TIME_ONESHOT);
    // The advance ends exactly at the due time and finishes the one-shot, so no kill is needed
    // before the fixture checks for live timers.
    winmm::AdvanceClock(300);
    EXPECT_EQ(seen.id, id);
    EXPECT_EQ(seen.message, 0u);
    EXPECT_EQ(seen.user, reinterpret_cast<DWORD_PTR>(&seen));
    EXPECT_EQ(seen.reserved1, 0u);
    EXPECT_EQ(seen.reserved2, 0u);
}

TEST_F(TimerCreate, RefusedRequestsReturnZeroAndMakeNoTimer) {
    struct Case {
        const char* what;
        UINT delay;
        LPTIMECALLBACK procedure;
    } cases[] = {
        {"no delay", 0, nothing},
        {"no procedure", 300, nullptr},
    };
    for (const Case& c : cases) {
        // The other arguments are those of a valid request, so only the named fault can cause the
        // refusal. The periodic flag matters too: a timer made by mistake would stay in the count.
        EXPECT_EQ(timeSetEvent(c.delay, 100, c.procedure, 0, TIME_PERIODIC), 0u) << c.what;
        EXPECT_EQ(winmm::LiveTimerCount(), 0u) << c.what;
    }
}

// A resolution coarser than the delay, or none at all, neither moves nor merges due times.
TEST_F(TimerCreate, ResolutionMovesNoDueTime) {
    for (UINT resolution : {0u, 1u, 100u, 1000u}) {
        SCOPED_TRACE(resolution);
        timer_test::Log log;
        // The clock is not reset between rounds, so the second starts 900 ms after the first.
        // Taking the origin anew keeps the expected times the same for each resolution.
        log.origin = winmm::ClockNow();
        auto record = [](UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
            reinterpret_cast<timer_test::Log*>(user)->add("t");
        };
        auto user = reinterpret_cast<DWORD_PTR>(&log);
        UINT periodic = timeSetEvent(300, resolution, record, user, TIME_PERIODIC);
        UINT once = timeSetEvent(250, resolution, record, user, TIME_ONESHOT);
        ASSERT_NE(periodic, 0u);
        ASSERT_NE(once, 0u);
        winmm::AdvanceClock(900);
        // The one-shot is due at 250 and the periodic timer at 300, 600 and 900. Rounding to a
        // resolution of 100 would show up as a shift of the 250.
        EXPECT_EQ(log.names(), (std::vector<std::string>{"t@250", "t@300", "t@600", "t@900"}));
        timeKillEvent(periodic);
    }
}

TEST_F(TimerCreate, InjectedFailuresHitOnlyTheNextCalls) {
    // The two calls below use up the count of 2, so the third succeeds without any reset.
    winmm::FailNextTimeSetEvents(2);
    EXPECT_EQ(timeSetEvent(300, 100, nothing, 0, TIME_PERIODIC), 0u);
    EXPECT_EQ(timeSetEvent(500, 100, nothing, 0, TIME_PERIODIC), 0u);
    EXPECT_EQ(winmm::LiveTimerCount(), 0u);
    UINT id = timeSetEvent(300, 100, nothing, 0, TIME_PERIODIC);
    EXPECT_NE(id, 0u);
    EXPECT_EQ(winmm::LiveTimerCount(), 1u);
    timeKillEvent(id);
}

TEST_F(TimerCreate, LiveCountFollowsMakesKillsAndFinishedOneShots) {
    UINT periodic = timeSetEvent(300, 100, nothing, 0, TIME_PERIODIC);
    timeSetEvent(500, 100, nothing, 0, TIME_ONESHOT);
    EXPECT_EQ(winmm::LiveTimerCount(), 2u);
    // At 500 the one-shot runs and leaves the count. The periodic timer has run at 300 and stays,
    // due next at 600.
    winmm::AdvanceClock(500);
    EXPECT_EQ(winmm::LiveTimerCount(), 1u);
    timeKillEvent(periodic);
    EXPECT_EQ(winmm::LiveTimerCount(), 0u);
}

TEST_F(TimerCreate, IdentifiersAreNeverZeroNorReusedSoon) {
    std::set<UINT> seen;
    // This timer lives through the whole loop, so new ids are compared with one in use as well as
    // with those already killed.
    UINT kept = timeSetEvent(300, 100, nothing, 0, TIME_PERIODIC);
    seen.insert(kept);
    for (int i = 0; i < 1000; ++i) {
        UINT id = timeSetEvent(300, 100, nothing, 0, TIME_PERIODIC);
        ASSERT_NE(id, 0u);
        // The second member is false when the set already holds the id.
        EXPECT_TRUE(seen.insert(id).second) << "id " << id << " handed out twice";
        timeKillEvent(id);
    }
    timeKillEvent(kept);
}

}  // namespace
