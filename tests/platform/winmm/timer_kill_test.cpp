// Killing timers: a synchronous kill waits for a running procedure, except from the timer thread
// itself; any other returns at once.
#include <atomic>

#include "tests/platform/winmm/timer_fixture.h"

namespace {

using timer_test::Gate;

// Procedures run inside AdvanceClock, which waits for them. A test that has to act while a
// procedure is blocked therefore advances the clock from a second thread.
class TimerKill : public timer_test::ManualClock {};

// A procedure that blocks until released, so a kill can be made while it runs.
struct Blocking {
    // The procedure opens this one to say it is running; the test opens the other to let it go on.
    Gate entered;
    Gate release;
    std::atomic<bool> finished{false};
    std::atomic<unsigned> calls{0};
};

// The order matters: the call is counted before entered opens, and finished is set last. Once
// entered is open, a false finished means the procedure is still running.
void blockingProc(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
    auto* b = reinterpret_cast<Blocking*>(user);
    ++b->calls;
    b->entered.open();
    b->release.wait();
    b->finished = true;
}

TEST_F(TimerKill, SynchronousKillReturnsOnlyAfterTheRunningProcedureHasFinished) {
    Blocking b;
    UINT id = timeSetEvent(300, 100, blockingProc, reinterpret_cast<DWORD_PTR>(&b),
                           TIME_PERIODIC | TIME_KILL_SYNCHRONOUS);
    // On the test's own thread this call would not return until the procedure was released, and
    // the kill could not be made meanwhile.
    std::thread advancer([] { winmm::AdvanceClock(300); });
    ASSERT_TRUE(b.entered.wait());

    std::atomic<bool> killReturned{false};
    // This and result need no atomic, since they are read only after the killer thread is joined.
    // The flag above is read while that thread still runs, so it does.
    bool finishedWhenKillReturned = false;
    MMRESULT result = MMSYSERR_ERROR;
    std::thread killer([&] {
        result = timeKillEvent(id);
        // The value is taken at the moment the kill returns. Reading b.finished after the joins
        // would prove nothing, because the procedure has ended by then in either case.
        finishedWhenKillReturned = b.finished;
        killReturned = true;
    });
    // The timer counts as dead as soon as the kill has started; the kill itself must still wait.
    ASSERT_TRUE(testsupport::Eventually([] { return winmm::LiveTimerCount() == 0; }));
    // The kill has begun and the procedure is still held at the gate, so a kill that waits cannot
    // have returned yet.
    EXPECT_FALSE(killReturned.load());
    // Opening the gate any earlier could let the procedure end by itself and hide a kill that does
    // not wait.
    b.release.open();
    killer.join();
    advancer.join();

    EXPECT_EQ(result, TIMERR_NOERROR);
    EXPECT_TRUE(finishedWhenKillReturned);
    // Ten more periods of 300 fit in this advance, yet the count must stay at 1.
    winmm::AdvanceClock(3000);
    EXPECT_EQ(b.calls.load(), 1u) << "no call after the kill";
}

// As the platform's: a caller that frees what the procedure uses right after such a kill needs
// the flag.
TEST_F(TimerKill, KillWithoutTheFlagReturnsWhileTheProcedureRuns) {
    Blocking b;
    UINT id = timeSetEvent(300, 100, blockingProc, reinterpret_cast<DWORD_PTR>(&b), TIME_PERIODIC);
    std::thread advancer([] { winmm::AdvanceClock(300); });
    ASSERT_TRUE(b.entered.wait());

    // The gate is still closed here. A kill that waited would sit until the gate's one-minute
    // limit, and the next check would then find finished set.
    EXPECT_EQ(timeKillEvent(id), TIMERR_NOERROR);
    EXPECT_FALSE(b.finished.load()) << "the kill waited for the procedure";
    EXPECT_EQ(winmm::LiveTimerCount(), 0u);
    EXPECT_EQ(timeKillEvent(id), TIMERR_NOCANDO) << "killed already, though still running";
    b.release.open();
    // The procedure goes on using b after the kill has returned, so b must not leave scope before
    // this join.
    advancer.join();
    winmm::AdvanceClock(3000);
    EXPECT_EQ(b.calls.load(), 1u) << "no call after the kill";
}

TEST_F(TimerKill, ProcedureKillsItsOwnTimerWithoutWaitingForItself) {
    struct Ctx {
        std::atomic<unsigned> calls{0};
        MMRESULT result = MMSYSERR_ERROR;
    } ctx;
    UINT id = timeSetEvent(
        300, 100,
        [](UINT self, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
            auto* c = reinterpret_cast<Ctx*>(user);
            // The third call comes at 900. The timer has the synchronous flag, so a kill that
            // waited here would wait for the very procedure that made it.
            if (++c->calls == 3) c->result = timeKillEvent(self);
        },
        reinterpret_cast<DWORD_PTR>(&ctx), TIME_PERIODIC | TIME_KILL_SYNCHRONOUS);

    // Without the kill, 3000 ms would bring ten calls instead of three.
    winmm::AdvanceClock(3000);

    EXPECT_EQ(ctx.calls.load(), 3u);
    EXPECT_EQ(ctx.result, TIMERR_NOERROR);
    EXPECT_EQ(winmm::LiveTimerCount(), 0u);
    EXPECT_EQ(timeKillEvent(id), TIMERR_NOCANDO);
}

TEST_F(TimerKill, ProcedureKillsAnotherTimerDueAtTheSameTime) {
    struct Ctx {
        UINT victim = 0;
        std::atomic<unsigned> killerCalls{0};
        std::atomic<unsigned> victimCalls{0};
        MMRESULT result = MMSYSERR_ERROR;
    } ctx;
    // It is made before the victim, so at 300, when both are due, its procedure runs first.
    UINT killer = timeSetEvent(
        300, 100,
        [](UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
            auto* c = reinterpret_cast<Ctx*>(user);
            ++c->killerCalls;
            // The victim is killed once, in the call at 300. Clearing its id keeps the calls at
            // 600 and 900 from overwriting result with TIMERR_NOCANDO.
            if (c->victim != 0) c->result = timeKillEvent(c->victim);
            c->victim = 0;
        },
        reinterpret_cast<DWORD_PTR>(&ctx), TIME_PERIODIC);
    // The id is stored before the clock moves, so the killer's first call already finds it.
    ctx.victim = timeSetEvent(
        300, 100,
        [](UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
            ++reinterpret_cast<Ctx*>(user)->victimCalls;
        },
        reinterpret_cast<DWORD_PTR>(&ctx), TIME_PERIODIC);

    winmm::AdvanceClock(900);

    EXPECT_EQ(ctx.result, TIMERR_NOERROR);
    EXPECT_EQ(ctx.victimCalls.load(), 0u) << "made second, due at the same time, killed first";
    EXPECT_EQ(ctx.killerCalls.load(), 3u);
    EXPECT_EQ(winmm::LiveTimerCount(), 1u);
    timeKillEvent(killer);
}

TEST_F(TimerKill, UnknownIdentifiersAreRefused) {
    UINT id = timeSetEvent(
        300, 100, [](UINT, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR) {}, 0, TIME_PERIODIC);
    ASSERT_EQ(timeKillEvent(id), TIMERR_NOERROR);
    // These are the zero that stands for a refused request, an id killed just above, and two
    // values that no call in this test returned.
    for (UINT unknown : {0u, id, id + 1000u, 0xFFFFFFFFu})
        EXPECT_EQ(timeKillEvent(unknown), TIMERR_NOCANDO) << unknown;
}

TEST_F(TimerKill, KillingAStillRunningSelfKilledTimerAlsoWaits) {
    // The procedure kills itself, then blocks; a synchronous kill from outside still waits.
    struct Ctx : Blocking {
        MMRESULT self = MMSYSERR_ERROR;
    } ctx;
    UINT id = timeSetEvent(
        300, 100,
        [](UINT self, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
            auto* c = reinterpret_cast<Ctx*>(user);
            // The self-kill comes first, so by the time entered opens the timer is dead while its
            // procedure is still running. Passing user on relies on Blocking sitting at the start
            // of Ctx.
            c->self = timeKillEvent(self);
            blockingProc(self, 0, user, 0, 0);
        },
        reinterpret_cast<DWORD_PTR>(&ctx), TIME_PERIODIC | TIME_KILL_SYNCHRONOUS);
    std::thread advancer([] { winmm::AdvanceClock(600); });
    ASSERT_TRUE(ctx.entered.wait());

    // The kill below blocks the test's thread, so the gate has to be opened from another one. The
    // pause gives the kill time to start while the procedure is held.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ctx.release.open();
    });
    timeKillEvent(id);
    // This must hold as soon as the kill returns, before either thread is joined.
    EXPECT_TRUE(ctx.finished.load());
    releaser.join();
    advancer.join();
    EXPECT_EQ(ctx.self, TIMERR_NOERROR);
    EXPECT_EQ(ctx.calls.load(), 1u);
}

}  // namespace
