// One scenario of the multimedia timers, built against our stand-in on Linux and against the
// real winmm under Wine: periodic and one-shot timers, a kill from inside the procedure and one
// from another thread while the procedure runs. What the player relies on is asserted; the rest
// is traced ("trace:" lines) so that the two runs can be compared.
#include <windows.h>
// After windows.h, which it builds on.
#include <mmsystem.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/windows/conformance/host.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// What the procedure saw, and what it is asked to do.
struct Calls {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Clock::time_point> at;
    std::vector<std::thread::id> threads;
    UINT id = 0;  // the timer's id, as timeSetEvent returned it
    bool wrongArguments = false;
    DWORD_PTR user = 0;
    unsigned killOnCall = 0;  // kill the timer from inside on this call (1-based); 0: never
    std::atomic<MMRESULT> killedInside{0xFFFF};
    milliseconds busyFor{0};  // the procedure keeps running this long
    std::atomic<bool> inside{false};

    std::size_t Count() {
        std::lock_guard l(lock);
        return at.size();
    }
    // Waits until the procedure has run n times; false after a generous timeout.
    bool WaitFor(std::size_t n) {
        std::unique_lock l(lock);
        return changed.wait_for(l, std::chrono::seconds(10), [&] { return at.size() >= n; });
    }
};

void Procedure(UINT id, UINT message, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
    auto* calls = reinterpret_cast<Calls*>(user);
    calls->inside = true;
    unsigned n;
    {
        std::lock_guard l(calls->lock);
        calls->at.push_back(Clock::now());
        calls->threads.push_back(std::this_thread::get_id());
        n = static_cast<unsigned>(calls->at.size());
        if ((calls->id != 0 && id != calls->id) || message != 0 || user != calls->user)
            calls->wrongArguments = true;
    }
    calls->changed.notify_all();
    if (n == calls->killOnCall) calls->killedInside = timeKillEvent(id);
    if (calls->busyFor.count() > 0) std::this_thread::sleep_for(calls->busyFor);
    calls->inside = false;
}

UINT Start(Calls& calls, UINT delay, UINT flags) {
    calls.user = reinterpret_cast<DWORD_PTR>(&calls);
    std::lock_guard l(calls.lock);  // the first call waits until the id is known
    calls.id = timeSetEvent(delay, 1, Procedure, calls.user, flags);
    return calls.id;
}

// Nothing more within a window several periods long: a call now would be one after the end.
void ExpectNoMoreCalls(Calls& calls, std::size_t count) {
    std::this_thread::sleep_for(milliseconds(150));
    EXPECT_EQ(calls.Count(), count);
}

// A 10 ms timer is never early: the nth call comes n periods after the start or later, each with
// the timer's id and the caller's value, all on one thread. Killed, it does not run again.
TEST(TimersScenario, PeriodicTimerRunsOnEveryPeriodUntilKilled) {
    Calls calls;
    const auto started = Clock::now();
    const UINT id = Start(calls, 10, TIME_PERIODIC);
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(calls.WaitFor(20));
    EXPECT_EQ(timeKillEvent(id), static_cast<MMRESULT>(TIMERR_NOERROR));
    const std::size_t count = calls.Count();
    ExpectNoMoreCalls(calls, count);

    std::lock_guard l(calls.lock);
    EXPECT_FALSE(calls.wrongArguments);
    // A millisecond's slack: the timer's clock and this one read apart.
    EXPECT_GE(calls.at[19] - started, milliseconds(20 * 10 - 1));
    bool oneThread = true;
    for (auto& t : calls.threads) oneThread = oneThread && t == calls.threads[0];
    CONFORMANCE_TRACE("periodic 10 ms: 20 calls in %lld ms, one thread: %d",
                      static_cast<long long>(
                          std::chrono::duration_cast<milliseconds>(calls.at[19] - started).count()),
                      oneThread);
    const MMRESULT again = timeKillEvent(id);
    CONFORMANCE_TRACE("second kill: %u", again);
    EXPECT_EQ(again, static_cast<MMRESULT>(TIMERR_NOCANDO));
}

// A one-shot timer runs once, no earlier than its delay.
TEST(TimersScenario, OneShotTimerRunsOnce) {
    Calls calls;
    const auto started = Clock::now();
    const UINT id = Start(calls, 30, TIME_ONESHOT);
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(calls.WaitFor(1));
    ExpectNoMoreCalls(calls, 1);
    std::lock_guard l(calls.lock);
    EXPECT_FALSE(calls.wrongArguments);
    EXPECT_GE(calls.at[0] - started, milliseconds(30 - 1));
    const MMRESULT after = timeKillEvent(id);
    CONFORMANCE_TRACE("one-shot: kill after it ran: %u", after);
    EXPECT_EQ(after, static_cast<MMRESULT>(TIMERR_NOCANDO)) << "a one-shot is gone once it has run";
}

// The procedure kills its own timer, synchronous or not: the kill succeeds at once (it does not
// wait for itself) and nothing runs after it.
TEST(TimersScenario, KillFromInsideTheProcedure) {
    for (UINT flags : {TIME_PERIODIC, TIME_PERIODIC | TIME_KILL_SYNCHRONOUS}) {
        Calls calls;
        calls.killOnCall = 3;
        const UINT id = Start(calls, 10, flags);
        ASSERT_NE(id, 0u);
        ASSERT_TRUE(calls.WaitFor(3));
        ExpectNoMoreCalls(calls, 3);
        EXPECT_EQ(calls.killedInside, static_cast<MMRESULT>(TIMERR_NOERROR)) << flags;
        const MMRESULT after = timeKillEvent(id);
        CONFORMANCE_TRACE("flags 0x%x: kill inside: %u; kill after: %u", flags,
                          calls.killedInside.load(), after);
        EXPECT_EQ(after, static_cast<MMRESULT>(TIMERR_NOCANDO)) << flags;
    }
}

// The kill's wait for a procedure that is running, with or without the flag; whether the
// procedure was still running when the kill returned.
bool KilledWhileRunning(UINT flags) {
    Calls calls;
    calls.busyFor = milliseconds(200);
    const UINT id = Start(calls, 10, flags);
    EXPECT_NE(id, 0u);
    if (id == 0) return false;
    EXPECT_TRUE(calls.WaitFor(1));
    EXPECT_TRUE(calls.inside);
    const auto killAt = Clock::now();
    EXPECT_EQ(timeKillEvent(id), static_cast<MMRESULT>(TIMERR_NOERROR));
    const bool stillInside = calls.inside;
    CONFORMANCE_TRACE(
        "kill during the procedure, flags 0x%x: took %lld ms, procedure still "
        "running: %d",
        flags,
        static_cast<long long>(
            std::chrono::duration_cast<milliseconds>(Clock::now() - killAt).count()),
        stillInside);
    // A procedure left running finishes before `calls` goes.
    while (calls.inside) std::this_thread::sleep_for(milliseconds(10));
    ExpectNoMoreCalls(calls, calls.Count());
    return stillInside;
}

// The player kills its timers and then frees what their procedures use: only with the
// synchronous kill does timeKillEvent return after a procedure that is running has returned.
// Without the flag it returns at once, the procedure still running.
TEST(TimersScenario, OnlyTheSynchronousKillWaitsForTheRunningProcedure) {
    EXPECT_FALSE(KilledWhileRunning(TIME_PERIODIC | TIME_KILL_SYNCHRONOUS))
        << "timeKillEvent returned while the procedure ran";
    EXPECT_TRUE(KilledWhileRunning(TIME_PERIODIC))
        << "timeKillEvent waited for the procedure without the flag";
}

// A timer of no delay is refused.
TEST(TimersScenario, RefusedTimers) {
    Calls calls;
    calls.user = reinterpret_cast<DWORD_PTR>(&calls);
    const UINT noDelay = timeSetEvent(0, 1, Procedure, calls.user, TIME_PERIODIC);
    CONFORMANCE_TRACE("delay 0: %u", noDelay);
    if (noDelay != 0) timeKillEvent(noDelay);
    EXPECT_EQ(noDelay, 0u);
    // Wine 8 answers TIMERR_NOERROR here, the stand-in TIMERR_NOCANDO: the player never kills 0.
    CONFORMANCE_TRACE("kill of timer 0: %u", timeKillEvent(0));
}

// timeGetTime runs with real time: the steady clock's span holds its span, which holds the
// sleep (a millisecond each way for the two clocks' rounding).
TEST(TimersScenario, TimeGetTimeFollowsTheClock) {
    const auto start = Clock::now();
    const DWORD before = timeGetTime();
    std::this_thread::sleep_for(milliseconds(100));
    const DWORD passed = timeGetTime() - before;
    const auto real = std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
    CONFORMANCE_TRACE("timeGetTime: %lu ms over %lld ms", static_cast<unsigned long>(passed),
                      static_cast<long long>(real));
    EXPECT_GE(passed + 2, 100u);
    EXPECT_LE(passed, static_cast<DWORD>(real) + 2);
}

}  // namespace
