// The manual clock and the timer failure plan of the tests, over the timers' clock and plan.
#include "platform/winmm/testing/timers_testing.h"

#include <atomic>
#include <chrono>
#include <mutex>

namespace winmm {

namespace {

constexpr std::int64_t kNanosPerMs = 1'000'000;

std::int64_t SteadyNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Time that stands still until AdvanceClock moves it.
class ManualClock : public TimerClock {
  public:
    std::int64_t Now() const override { return now.load(); }
    bool Flows() const override { return false; }
    void GoOnFrom(std::int64_t time) override { now = time; }

    std::atomic<std::int64_t> now{0};
    std::mutex advance;  // one AdvanceClock at a time
};

// Real time going on from wherever the manual clock stopped.
class ContinuedClock : public TimerClock {
  public:
    std::int64_t Now() const override { return SteadyNanos() + offset.load(); }
    bool Flows() const override { return true; }
    void GoOnFrom(std::int64_t time) override { offset = time - SteadyNanos(); }

    std::atomic<std::int64_t> offset{0};
};

// Never destroyed: the timer thread may read them until the process ends.
ManualClock& Manual() {
    static auto* clock = new ManualClock;
    return *clock;
}

ContinuedClock& Continued() {
    static auto* clock = new ContinuedClock;
    return *clock;
}

bool ManualInUse() { return &CurrentTimerClock() == &Manual(); }

class FailurePlan : public TimerFailurePlan {
  public:
    bool FailTimeSetEvent(LPTIMECALLBACK procedure) override {
        std::lock_guard lock(mutex);
        if (failNext > 0) {
            --failNext;
            return true;
        }
        if (failProcedureNext > 0 && procedure == failProcedure) {
            --failProcedureNext;
            return true;
        }
        return false;
    }

    std::mutex mutex;
    unsigned failNext = 0;
    LPTIMECALLBACK failProcedure = nullptr;
    unsigned failProcedureNext = 0;
};

FailurePlan& Plan() {
    static auto* plan = [] {
        auto* p = new FailurePlan;
        SetTimerFailurePlan(p);
        return p;
    }();
    return *plan;
}

}  // namespace

// Both switches keep the clock continuous, so due times keep their meaning.
void UseManualClock() { SetTimerClock(&Manual()); }

void UseRealClock() {
    if (ManualInUse()) SetTimerClock(&Continued());
}

void AdvanceClock(DWORD ms) {
    ManualClock& clock = Manual();
    std::lock_guard advance(clock.advance);
    // From a procedure this would wait for itself.
    if (!ManualInUse() || OnTimerThread()) return;
    const std::int64_t target = clock.now + static_cast<std::int64_t>(ms) * kNanosPerMs;
    for (;;) {
        // Step to the next due time, so each procedure sees the clock at its own due time.
        auto next = NextTimerDue();
        if (next && *next > clock.now && *next <= target)
            clock.now = *next;
        else if (!next || *next > target)
            clock.now = target;
        TimerClockMoved();
        if (clock.now == target) return;
    }
}

std::uint64_t ClockNow() {
    return static_cast<std::uint64_t>(CurrentTimerClock().Now() / kNanosPerMs);
}

void FailNextTimeSetEvents(unsigned count) {
    FailurePlan& plan = Plan();
    std::lock_guard lock(plan.mutex);
    plan.failNext = count;
}

void FailNextTimeSetEventsOf(LPTIMECALLBACK procedure, unsigned count) {
    FailurePlan& plan = Plan();
    std::lock_guard lock(plan.mutex);
    plan.failProcedure = procedure;
    plan.failProcedureNext = count;
}

}  // namespace winmm
