// Simulated time and refused timers for tests (library platform_winmm_testing).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/winmm/timers.h"

namespace winmm {

// While the manual clock is in use, time moves only through AdvanceClock; procedures still run
// on the timer thread. Switching keeps the clock continuous either way.
void UseManualClock();
void UseRealClock();
// Moves the manual clock on by ms and returns once every procedure due up to the new time has
// run, in due order (ties in creation order). The clock steps to each due time in turn, so a
// procedure reads its own due time from ClockNow. Does nothing under the real clock, or when
// called from a procedure (it would wait for itself).
void AdvanceClock(DWORD ms);
// Milliseconds on the clock in use (manual or real), from an arbitrary origin.
std::uint64_t ClockNow();
// The next `count` calls of timeSetEvent fail and return 0.
void FailNextTimeSetEvents(unsigned count);
// The next `count` calls of timeSetEvent for `procedure` fail and return 0; calls for other
// procedures go through (replaces an earlier setting).
void FailNextTimeSetEventsOf(LPTIMECALLBACK procedure, unsigned count);

}  // namespace winmm
