// Multimedia timers: every procedure runs on one timer thread owned by this library, one after
// another. Periodic timers do not drift: each due time is the previous one plus the period.
#pragma once

#include "platform/wintypes.h"

using LPTIMECALLBACK = void (*)(UINT timerId, UINT message, DWORD_PTR user, DWORD_PTR reserved1,
                                DWORD_PTR reserved2);

inline constexpr UINT TIME_ONESHOT = 0x0000;
inline constexpr UINT TIME_PERIODIC = 0x0001;

// Returns the new timer's identifier (never 0), or 0 when no timer was made (a delay of 0 or no
// procedure is refused). The resolution is accepted and ignored: due times are kept exactly.
MMRESULT timeSetEvent(UINT delay, UINT resolution, LPTIMECALLBACK procedure, DWORD_PTR user,
                      UINT flags);
// Returns only once the procedure is not running and will not run again, except when called
// from that timer's own procedure. TIMERR_NOERROR, or MMSYSERR_INVALPARAM for an unknown id
// (one already killed included; a second kill still waits for a procedure that is running).
MMRESULT timeKillEvent(UINT timerId);

namespace winmm {

// Simulated time for tests. While the manual clock is in use, time moves only through
// AdvanceClock; procedures still run on the timer thread.
void UseManualClock();
void UseRealClock();
// Moves the manual clock on by ms and returns once every procedure due up to the new time has
// run, in due order (ties in creation order). The clock steps to each due time in turn, so a
// procedure reads its own due time from ClockNow. Does nothing under the real clock, or when
// called from a procedure (it would wait for itself).
void AdvanceClock(DWORD ms);
// Milliseconds on the clock in use (manual or real), from an arbitrary origin.
std::uint64_t ClockNow();
// Timers alive (made and not killed), for leak checks.
std::size_t LiveTimerCount();
// The next `count` calls of timeSetEvent fail and return 0.
void FailNextTimeSetEvents(unsigned count);
// The next `count` calls of timeSetEvent for `procedure` fail and return 0; calls for other
// procedures go through (replaces an earlier setting).
void FailNextTimeSetEventsOf(LPTIMECALLBACK procedure, unsigned count);

}  // namespace winmm
