// The debugger output a test reads: every text, from any thread, while the capture lives.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel/debug_output.h"

namespace testsupport {

class DebugLines {
  public:
    // Texts starting with `ignoredPrefix` (when not empty) are dropped, for a line written on
    // every tick that a test does not assert.
    explicit DebugLines(std::string ignoredPrefix = "") : ignored_(std::move(ignoredPrefix)) {
        previous_ = kernel::SetDebugOutputSink([this](const std::string& line) {
            if (!ignored_.empty() && line.rfind(ignored_, 0) == 0) return;
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        });
    }
    // Once the previous sink is back, no thread writes here any more.
    ~DebugLines() { kernel::SetDebugOutputSink(std::move(previous_)); }
    DebugLines(const DebugLines&) = delete;
    DebugLines& operator=(const DebugLines&) = delete;

    std::vector<std::string> Lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    void Clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }
    // Whether a text was `text` exactly, or began with it when `prefix`.
    bool Logged(const std::string& text, bool prefix = false) const {
        std::lock_guard lock(mutex_);
        return std::any_of(lines_.begin(), lines_.end(), [&](const std::string& line) {
            return prefix ? line.rfind(text, 0) == 0 : line == text;
        });
    }

  private:
    const std::string ignored_;
    kernel::DebugSink previous_;
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace testsupport
