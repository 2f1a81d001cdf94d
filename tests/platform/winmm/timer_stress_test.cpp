// Making and killing timers from several threads on the real clock. Each timer's context is
// freed right after its synchronous kill, so a procedure that runs after its kill, or still runs
// as it returns, shows up under the sanitizers; some procedures kill themselves or their
// neighbour's timer as well.
#include <atomic>
#include <memory>
#include <random>

#include "tests/platform/winmm/timer_fixture.h"

namespace {

class TimerStress : public timer_test::RealClock {};

struct Ctx {
    std::atomic<unsigned> calls{0};
    std::atomic<UINT>* neighbour = nullptr;  // a slot that another thread's timer id passes through
    unsigned mode = 0;
};

void proc(UINT id, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
    auto* c = reinterpret_cast<Ctx*>(user);
    unsigned n = ++c->calls;
    if (c->mode == 1 && n == 2) timeKillEvent(id);
    if (c->mode == 2) {
        // Killing another live timer from the timer thread must not wait for this procedure.
        UINT other = c->neighbour->load();
        if (other != 0 && other != id) timeKillEvent(other);
    }
}

TEST_F(TimerStress, SetAndKillFromSeveralThreads) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 300;
    std::atomic<UINT> slots[kThreads];
    for (auto& s : slots) s = 0;
    std::atomic<unsigned long> totalCalls{0};

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 rng(static_cast<unsigned>(t) * 7919u + 1u);
            for (int r = 0; r < kRounds; ++r) {
                auto ctx = std::make_unique<Ctx>();
                ctx->mode = rng() % 3;
                ctx->neighbour = &slots[(t + 1) % kThreads];
                UINT id = timeSetEvent(
                    1 + rng() % 2, 1, proc, reinterpret_cast<DWORD_PTR>(ctx.get()),
                    (rng() % 4 == 0 ? TIME_ONESHOT : TIME_PERIODIC) | TIME_KILL_SYNCHRONOUS);
                ASSERT_NE(id, 0u);
                slots[t] = id;
                if (rng() % 2 == 0)
                    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 3000));
                slots[t] = 0;
                timeKillEvent(id);  // may already be dead: a one-shot, a self-kill, a neighbour
                totalCalls += ctx->calls;
            }
        });
    }
    for (auto& th : threads) th.join();

    EXPECT_EQ(winmm::LiveTimerCount(), 0u);
    EXPECT_GT(totalCalls.load(), 0ul) << "the timers did run";
}

}  // namespace
