// Waiting for another thread in tests.
#pragma once

#include <chrono>
#include <thread>

namespace testsupport {

// Polls a condition that another thread makes true; false after a watchdog of a minute, which
// only a hang reaches.
template <typename Pred>
bool Eventually(Pred pred) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace testsupport
