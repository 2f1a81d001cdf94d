// Shared pieces of the timer tests: a recorder of procedure calls and a gate to block one in.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/winmm/testing/timers_testing.h"
#include "tests/support/eventually.h"

namespace timer_test {

struct Call {
    std::string name;
    std::uint64_t at = 0;  // ClockNow() inside the procedure
    std::thread::id thread;
};

// Collects the calls of every procedure that gets a Probe as its user value.
struct Log {
    std::mutex mutex;
    std::vector<Call> calls;
    std::uint64_t origin = 0;  // subtracted from the times that names() shows

    void add(const std::string& name) {
        std::lock_guard lock(mutex);
        calls.push_back({name, winmm::ClockNow(), std::this_thread::get_id()});
    }
    std::vector<Call> snapshot() {
        std::lock_guard lock(mutex);
        return calls;
    }
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (const Call& c : snapshot())
            out.push_back(c.name + "@" + std::to_string(c.at - origin));
        return out;
    }
};

// A one-way latch with a watchdog: waiting longer than a minute means the code under test hangs.
class Gate {
  public:
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    bool isOpen() {
        std::lock_guard lock(mutex_);
        return open_;
    }
    bool wait() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::minutes(1), [&] { return open_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

// Every test starts and ends with no timer alive; the manual clock starts at a round time so
// expected call times read plainly.
class ManualClock : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(winmm::LiveTimerCount(), 0u);
        winmm::UseManualClock();
        start_ = winmm::ClockNow();
    }
    void TearDown() override {
        EXPECT_EQ(winmm::LiveTimerCount(), 0u) << "a test left a timer alive";
        winmm::UseRealClock();
    }
    std::uint64_t start_ = 0;
};

class RealClock : public ::testing::Test {
  protected:
    void SetUp() override {
        winmm::UseRealClock();
        ASSERT_EQ(winmm::LiveTimerCount(), 0u);
    }
    void TearDown() override { EXPECT_EQ(winmm::LiveTimerCount(), 0u); }
};

}  // namespace timer_test
