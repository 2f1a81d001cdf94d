// Multimedia timers: every procedure runs on one timer thread owned by this library, one after
// another. Periodic timers do not drift: each due time is the previous one plus the period.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/wintypes.h"

using LPTIMECALLBACK = void (*)(UINT timerId, UINT message, DWORD_PTR user, DWORD_PTR reserved1,
                                DWORD_PTR reserved2);

inline constexpr UINT TIME_ONESHOT = 0x0000;
inline constexpr UINT TIME_PERIODIC = 0x0001;
// A kill of this timer waits for its procedure if that is running; without it the kill returns
// at once and the procedure may still be using what it was given.
inline constexpr UINT TIME_KILL_SYNCHRONOUS = 0x0100;

// The identifier names no live timer.
inline constexpr MMRESULT TIMERR_NOCANDO = 97;

// Returns the new timer's identifier (never 0), or 0 when no timer was made (a delay of 0 or no
// procedure is refused). The resolution is accepted and ignored: due times are kept exactly.
MMRESULT timeSetEvent(UINT delay, UINT resolution, LPTIMECALLBACK procedure, DWORD_PTR user,
                      UINT flags);
// The procedure does not start again after this. For a timer made with TIME_KILL_SYNCHRONOUS it
// returns only once the procedure is not running either, except when called from that timer's
// own procedure; for any other it returns at once. TIMERR_NOERROR, or TIMERR_NOCANDO for an
// unknown id (one already killed included; a second synchronous kill still waits for a
// procedure that is running).
MMRESULT timeKillEvent(UINT timerId);
// Milliseconds on the clock the timers keep, from an arbitrary origin; wraps at 2^32.
DWORD timeGetTime();

namespace winmm {

// The time the timers keep, in nanoseconds from an arbitrary origin. The program runs on the
// steady clock; a clock put in its place (a test's simulated time) must never run backwards.
class TimerClock {
  public:
    virtual ~TimerClock() = default;
    virtual std::int64_t Now() const = 0;
    // Whether time passes by itself. On such a clock the timer thread sleeps until the next due
    // time; on one that does not, until TimerClockMoved().
    virtual bool Flows() const = 0;
    // Called as the clock is put in place, with the time of the clock it replaces, so a clock
    // that can be set goes on from there and due times keep their meaning. Under the timers'
    // lock: it must not call back into the timers.
    virtual void GoOnFrom(std::int64_t /*time*/) {}
};

// Puts `clock` in place (null: the steady clock) and returns the one it replaces. The clock must
// outlive every timer.
TimerClock* SetTimerClock(TimerClock* clock);
const TimerClock& CurrentTimerClock();
// After a clock that does not flow has moved on: wakes the timer thread and returns once every
// procedure due by the clock's time has run, in due order (ties in creation order), and none is
// running. Returns at once when called from a procedure (it would wait for itself).
void TimerClockMoved();
// The earliest due time of a live timer, or nothing when no timer is alive.
std::optional<std::int64_t> NextTimerDue();
// Whether the caller is a procedure running on the timer thread.
bool OnTimerThread();
// Timers alive (made and not killed).
std::size_t LiveTimerCount();

// Consulted by every timeSetEvent that would make a timer; true makes the call fail and return
// 0, as when the system has no timer to give. Called under the timers' lock: it must not call
// back into the timers.
class TimerFailurePlan {
  public:
    virtual ~TimerFailurePlan() = default;
    virtual bool FailTimeSetEvent(LPTIMECALLBACK procedure) = 0;
};
// Null: every call that passes its arguments' checks makes a timer.
void SetTimerFailurePlan(TimerFailurePlan* plan);

}  // namespace winmm
