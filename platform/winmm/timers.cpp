#include "platform/winmm/timers.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using Nanos = std::int64_t;  // on the clock in use

constexpr Nanos kNanosPerMs = 1'000'000;

struct Timer {
    Nanos due = 0;
    Nanos period = 0;  // 0 for a one-shot timer
    std::uint64_t sequence = 0;
    LPTIMECALLBACK procedure = nullptr;
    DWORD_PTR user = 0;
    bool killSynchronous = false;  // TIME_KILL_SYNCHRONOUS
    bool killed = false;           // kept only while its procedure is still running
};

class SteadyClock : public winmm::TimerClock {
  public:
    std::int64_t Now() const override {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
            .count();
    }
    bool Flows() const override { return true; }
};

// Never destroyed, like the state that points at it.
winmm::TimerClock& steadyClock() {
    static auto* clock = new SteadyClock;
    return *clock;
}

struct TimerState {
    std::mutex mutex;
    std::condition_variable wake;      // the timer thread: timers or the clock changed
    std::condition_variable finished;  // a procedure returned
    std::map<UINT, Timer> timers;
    UINT running = 0;  // id whose procedure runs now, 0 when none
    UINT nextId = 1;
    std::uint64_t nextSequence = 0;
    winmm::TimerFailurePlan* failurePlan = nullptr;
    bool threadStarted = false;
    std::thread::id threadId;
    winmm::TimerClock* clock = &steadyClock();

    Nanos now() const { return clock->Now(); }

    // The live timer due first (ties: the one made first), or timers.end().
    std::map<UINT, Timer>::iterator nextDue() {
        auto best = timers.end();
        for (auto it = timers.begin(); it != timers.end(); ++it) {
            if (it->second.killed) continue;
            if (best == timers.end() || it->second.due < best->second.due ||
                (it->second.due == best->second.due && it->second.sequence < best->second.sequence))
                best = it;
        }
        return best;
    }

    bool onTimerThread() const { return threadStarted && std::this_thread::get_id() == threadId; }

    void run();
};

// Never destroyed: the detached timer thread may still be waiting on it when the process exits.
TimerState& state() {
    static TimerState* s = new TimerState;
    return *s;
}

void TimerState::run() {
    std::unique_lock lock(mutex);
    for (;;) {
        auto it = nextDue();
        if (it == timers.end()) {
            wake.wait(lock);  // idle: nothing to time
            continue;
        }
        Nanos current = now();
        if (it->second.due > current) {
            if (clock->Flows())
                wake.wait_for(lock, std::chrono::nanoseconds(it->second.due - current));
            else
                wake.wait(lock);
            continue;
        }

        const UINT id = it->first;
        Timer& t = it->second;
        if (t.period > 0) t.due += t.period;  // from the due time, not from now: no drift
        running = id;
        LPTIMECALLBACK procedure = t.procedure;
        DWORD_PTR user = t.user;
        lock.unlock();
        procedure(id, 0, user, 0, 0);
        lock.lock();
        running = 0;
        // The map node is stable: only this thread erases a timer whose procedure runs.
        if (t.killed || t.period == 0) timers.erase(it);
        finished.notify_all();
    }
}

bool startThread(TimerState& s) {
    if (s.threadStarted) return true;
    try {
        std::thread thread([&s] {
            pthread_setname_np(pthread_self(), "mm timers");  // for top, gdb and perf
            s.run();
        });
        s.threadId = thread.get_id();
        thread.detach();
    } catch (const std::system_error&) {
        return false;
    }
    s.threadStarted = true;
    return true;
}

}  // namespace

MMRESULT timeSetEvent(UINT delay, UINT /*resolution*/, LPTIMECALLBACK procedure, DWORD_PTR user,
                      UINT flags) {
    if (procedure == nullptr || delay == 0) return 0;
    TimerState& s = state();
    std::lock_guard lock(s.mutex);
    if (s.failurePlan && s.failurePlan->FailTimeSetEvent(procedure)) return 0;
    if (!startThread(s)) return 0;

    // Identifiers count up and skip 0 and live ones, so a killed id is not handed out again
    // until the counter has wrapped.
    UINT id = s.nextId;
    while (id == 0 || s.timers.count(id) != 0) ++id;
    s.nextId = id + 1;

    Timer t;
    t.due = s.now() + static_cast<Nanos>(delay) * kNanosPerMs;
    t.period = (flags & TIME_PERIODIC) != 0 ? static_cast<Nanos>(delay) * kNanosPerMs : 0;
    t.sequence = s.nextSequence++;
    t.procedure = procedure;
    t.user = user;
    t.killSynchronous = (flags & TIME_KILL_SYNCHRONOUS) != 0;
    s.timers.emplace(id, t);
    s.wake.notify_all();
    return id;
}

MMRESULT timeKillEvent(UINT timerId) {
    TimerState& s = state();
    std::unique_lock lock(s.mutex);
    auto it = s.timers.find(timerId);
    if (it == s.timers.end()) return TIMERR_NOCANDO;
    const bool alreadyKilled = it->second.killed;
    if (s.running != timerId) {
        s.timers.erase(it);
        s.wake.notify_all();
        return TIMERR_NOERROR;
    }
    it->second.killed = true;
    // The timer thread erases it once the procedure returns. A procedure killing its own timer
    // cannot wait for itself.
    if (it->second.killSynchronous && !s.onTimerThread())
        s.finished.wait(lock, [&] { return s.running != timerId; });
    return alreadyKilled ? TIMERR_NOCANDO : TIMERR_NOERROR;
}

DWORD timeGetTime() {
    TimerState& s = state();
    std::lock_guard lock(s.mutex);
    return static_cast<DWORD>(s.clock->Now() / 1'000'000);
}

namespace winmm {

TimerClock* SetTimerClock(TimerClock* clock) {
    TimerState& s = state();
    std::lock_guard lock(s.mutex);
    TimerClock* previous = s.clock;
    TimerClock* next = clock ? clock : &steadyClock();
    if (next != previous) next->GoOnFrom(previous->Now());
    s.clock = next;
    s.wake.notify_all();
    return previous;
}

const TimerClock& CurrentTimerClock() {
    TimerState& s = state();
    std::lock_guard lock(s.mutex);
    return *s.clock;
}

void TimerClockMoved() {
    TimerState& s = state();
    std::unique_lock lock(s.mutex);
    if (s.onTimerThread()) return;
    s.wake.notify_all();
    // Procedures may make timers due by now: those run too before this returns.
    s.finished.wait(lock, [&] {
        if (s.running != 0) return false;
        auto next = s.nextDue();
        return next == s.timers.end() || next->second.due > s.now();
    });
}

std::optional<std::int64_t> NextTimerDue() {
    TimerState& s = state();
    std::lock_guard lock(s.mutex);
    auto next = s.nextDue();
    if (next == s.timers.end()) return std::nullopt;
    return next->second.due;
}

bool OnTimerThread() {
    TimerState& s = state();
    std::lock_guard lock(s.mutex);
    return s.onTimerThread();
}

std::size_t LiveTimerCount() {
    TimerState& s = state();
    std::lock_guard lock(s.mutex);
    std::size_t count = 0;
    for (const auto& [id, t] : s.timers)
        if (!t.killed) ++count;
    return count;
}

void SetTimerFailurePlan(TimerFailurePlan* plan) {
    TimerState& s = state();
    std::lock_guard lock(s.mutex);
    s.failurePlan = plan;
}

}  // namespace winmm
