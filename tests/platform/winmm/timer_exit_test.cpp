// A process may end while its timers still run: exit neither hangs nor crashes.
#include <atomic>

#include "tests/platform/winmm/timer_fixture.h"

namespace {

std::atomic<unsigned> ticks{0};

void tick(UINT, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR) { ++ticks; }

TEST(TimerExit, ProcessExitsWithTimersAlive) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            winmm::UseRealClock();
            timeSetEvent(1, 1, tick, 0, TIME_PERIODIC);
            timeSetEvent(1000, 1, tick, 0, TIME_PERIODIC);
            testsupport::Eventually([] { return ticks.load() >= 3; });
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
