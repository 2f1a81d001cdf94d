// When procedures run: due order, ties, no drift, one-shots, one serial timer thread.
#include <atomic>

#include "tests/platform/winmm/timer_fixture.h"

using timer_test::Log;

namespace {

// A timer gets the address of one of these as its user value, so it must outlive the timer.
// Several may share a Log, which locks on each add.
struct Named {
    Log* log;
    std::string name;
};

void record(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
    auto* n = reinterpret_cast<Named*>(user);
    n->log->add(n->name);
}

class TimerSchedule : public timer_test::ManualClock {
  protected:
    Log log;
    // The base version has to run first: it switches to the manual clock and sets start_. With
    // that as origin, names() shows milliseconds since the test began.
    void SetUp() override {
        ManualClock::SetUp();
        log.origin = start_;
    }
};

TEST_F(TimerSchedule, ProceduresRunInDueOrderWithTiesInCreationOrder) {
    Named refill{&log, "refill"}, position{&log, "position"}, once{&log, "once"};
    UINT a = timeSetEvent(300, 100, record, reinterpret_cast<DWORD_PTR>(&refill), TIME_PERIODIC);
    UINT b = timeSetEvent(500, 100, record, reinterpret_cast<DWORD_PTR>(&position), TIME_PERIODIC);
    UINT c = timeSetEvent(600, 100, record, reinterpret_cast<DWORD_PTR>(&once), TIME_ONESHOT);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    ASSERT_NE(c, 0u);

    winmm::AdvanceClock(1500);

    // Two moments are shared: refill and once at 600, refill and position at 1500. In both, the
    // timer made first runs first.
    EXPECT_EQ(log.names(), (std::vector<std::string>{
                               "refill@300", "position@500", "refill@600", "once@600", "refill@900",
                               "position@1000", "refill@1200", "refill@1500", "position@1500"}));
    EXPECT_EQ(winmm::ClockNow(), start_ + 1500);
    EXPECT_EQ(timeKillEvent(a), TIMERR_NOERROR);
    EXPECT_EQ(timeKillEvent(b), TIMERR_NOERROR);
    EXPECT_EQ(timeKillEvent(c), TIMERR_NOCANDO) << "a one-shot is gone once it has run";
}

TEST_F(TimerSchedule, NothingRunsBeforeItsDueTime) {
    Named n{&log, "t"};
    UINT id = timeSetEvent(300, 100, record, reinterpret_cast<DWORD_PTR>(&n), TIME_PERIODIC);
    // One millisecond short of the due time; the advance of 1 below then lands exactly on it.
    winmm::AdvanceClock(299);
    EXPECT_TRUE(log.names().empty());
    winmm::AdvanceClock(1);
    EXPECT_EQ(log.names(), std::vector<std::string>{"t@300"});
    // The clock still stands at 300, the time just served. The next call is due at 600, so an
    // empty advance must add nothing.
    winmm::AdvanceClock(0);
    EXPECT_EQ(log.names().size(), 1u) << "a period is not run twice";
    timeKillEvent(id);
}

TEST_F(TimerSchedule, PeriodicTimerDoesNotDriftOverAnHour) {
    std::atomic<unsigned> calls{0};
    std::atomic<bool> onTime{true};
    struct Ctx {
        std::atomic<unsigned>* calls;
        std::atomic<bool>* onTime;
        std::uint64_t start;
    } ctx{&calls, &onTime, start_};
    UINT id = timeSetEvent(
        300, 100,
        [](UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
            auto* c = reinterpret_cast<Ctx*>(user);
            // The count is raised before the check, so k is 1 for the first call, which is due one
            // full period after the start.
            unsigned k = ++*c->calls;
            // The second step moves the clock from 7 to 1007, yet the three calls inside it must
            // read 300, 600 and 900. The flag is only ever cleared, so a later punctual call
            // cannot hide a late one.
            if (winmm::ClockNow() != c->start + 300ull * k) *c->onTime = false;
        },
        reinterpret_cast<DWORD_PTR>(&ctx), TIME_PERIODIC);

    // Uneven steps that rarely land on a due time.
    const DWORD steps[] = {7, 1000, 293, 1, 4999, 300, 2400};
    std::uint64_t advanced = 0;
    const std::uint64_t hour = 3'600'000;
    for (std::size_t i = 0; advanced < hour; ++i) {
        // The seven steps add up to 9000 ms, so 400 rounds make the hour exactly. The minimum
        // keeps the total right if the steps are changed.
        DWORD step = static_cast<DWORD>(std::min<std::uint64_t>(steps[i % 7], hour - advanced));
        winmm::AdvanceClock(step);
        advanced += step;
    }
    // 3,600,000 / 300 = 12000, counting the call due at the very last millisecond.
    EXPECT_EQ(calls.load(), 12000u);
    EXPECT_TRUE(onTime.load()) << "each call comes exactly at start + k * period";
    timeKillEvent(id);
}

TEST_F(TimerSchedule, EveryProcedureRunsOnTheSameTimerThread) {
    Named a{&log, "a"}, b{&log, "b"};
    UINT ia = timeSetEvent(300, 100, record, reinterpret_cast<DWORD_PTR>(&a), TIME_PERIODIC);
    UINT ib = timeSetEvent(500, 100, record, reinterpret_cast<DWORD_PTR>(&b), TIME_PERIODIC);
    winmm::AdvanceClock(3000);
    timeKillEvent(ia);
    timeKillEvent(ib);

    auto calls = log.snapshot();
    // Ten calls of the first timer (3000 / 300) and six of the second (3000 / 500).
    ASSERT_EQ(calls.size(), 16u);
    for (const auto& c : calls) {
        EXPECT_EQ(c.thread, calls.front().thread);
        // Nor is it the thread that called AdvanceClock, so data shared with a procedure needs a
        // lock, an atomic or a wait.
        EXPECT_NE(c.thread, std::this_thread::get_id());
    }
}

TEST_F(TimerSchedule, ProcedureMayCreateATimerThatRunsInTheSameAdvance) {
    struct Ctx {
        Log* log;
        // Kept here and not in the parent's procedure, whose locals are gone by the time the child
        // runs.
        Named child;
        UINT childId = 0;
    } ctx{&log, {&log, "child"}};
    UINT parent = timeSetEvent(
        300, 100,
        [](UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
            auto* c = reinterpret_cast<Ctx*>(user);
            c->log->add("parent");
            // During the procedure the clock stands at 300, so the child is due at 400. The
            // advance is heading for 1000 and must pick up this timer, which did not exist when it
            // began.
            c->childId = timeSetEvent(100, 100, record, reinterpret_cast<DWORD_PTR>(&c->child),
                                      TIME_ONESHOT);
        },
        reinterpret_cast<DWORD_PTR>(&ctx), TIME_ONESHOT);
    ASSERT_NE(parent, 0u);

    winmm::AdvanceClock(1000);

    EXPECT_EQ(log.names(), (std::vector<std::string>{"parent@300", "child@400"}));
    EXPECT_NE(ctx.childId, 0u);
    EXPECT_NE(ctx.childId, parent);
}

TEST_F(TimerSchedule, AdvanceWaitsForAProcedureBlockedElsewhere) {
    timer_test::Gate gate;
    std::atomic<bool> finished{false};
    struct Ctx {
        timer_test::Gate* gate;
        std::atomic<bool>* finished;
    } ctx{&gate, &finished};
    // The id is not kept, because the one-shot is gone once it has run.
    timeSetEvent(
        300, 100,
        [](UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
            auto* c = reinterpret_cast<Ctx*>(user);
            c->gate->wait();
            *c->finished = true;
        },
        reinterpret_cast<DWORD_PTR>(&ctx), TIME_ONESHOT);
    // The test's thread is about to block in AdvanceClock, so another has to open the gate. The
    // pause lets the procedure reach its wait first.
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        gate.open();
    });

    winmm::AdvanceClock(300);

    // Checked before the join, so only AdvanceClock itself can have waited for the procedure.
    EXPECT_TRUE(finished.load());
    opener.join();
}

// The real clock, briefly: procedures never overlap, even with several timers due at once.
class TimerRealClock : public timer_test::RealClock {};

TEST_F(TimerRealClock, ProceduresNeverOverlap) {
    struct Ctx {
        // This and the next pointer lead to variables shared by all four timers; the call count
        // belongs to each alone.
        std::atomic<int>* inFlight;
        std::atomic<bool>* overlapped;
        std::atomic<unsigned> calls{0};
    };
    std::atomic<int> inFlight{0};
    std::atomic<bool> overlapped{false};
    Ctx ctx[4];
    UINT ids[4];
    for (int i = 0; i < 4; ++i) {
        ctx[i].inFlight = &inFlight;
        ctx[i].overlapped = &overlapped;
        // Four procedures of at least 200 microseconds each against a period of 1 ms keep the
        // timer thread busy, so several timers are often due together.
        ids[i] = timeSetEvent(
            1, 100,
            [](UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
                auto* c = reinterpret_cast<Ctx*>(user);
                // The increment gives 1 when no other procedure is inside; a second one running at
                // the same time would get 2.
                if (++*c->inFlight != 1) *c->overlapped = true;
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                --*c->inFlight;
                ++c->calls;
            },
            reinterpret_cast<DWORD_PTR>(&ctx[i]), TIME_PERIODIC | TIME_KILL_SYNCHRONOUS);
        ASSERT_NE(ids[i], 0u);
    }
    // Waiting for 20 calls from each timer, not 80 in total, makes sure that all four took part.
    EXPECT_TRUE(testsupport::Eventually([&] {
        for (auto& c : ctx)
            if (c.calls < 20) return false;
        return true;
    }));
    // The timers have the synchronous flag, so after these kills no procedure still uses the local
    // contexts and counters.
    for (UINT id : ids) EXPECT_EQ(timeKillEvent(id), TIMERR_NOERROR);
    EXPECT_FALSE(overlapped.load());
}

TEST_F(TimerRealClock, ClockSwitchesKeepTimeContinuous) {
    std::uint64_t real = winmm::ClockNow();
    winmm::UseManualClock();
    std::uint64_t manual = winmm::ClockNow();
    // Switching to the manual clock must carry on from the real reading, not start again from a
    // lower value.
    EXPECT_GE(manual, real);
    winmm::AdvanceClock(250);
    EXPECT_EQ(winmm::ClockNow(), manual + 250);
    winmm::UseRealClock();
    // The 250 ms added by hand may be more than has really passed, and the real clock must still
    // not fall behind them.
    EXPECT_GE(winmm::ClockNow(), manual + 250) << "the clock never runs backwards";
    winmm::AdvanceClock(1000);  // does nothing under the real clock, and does not hang
}

}  // namespace
