/*
 * Holds one process-wide pointer, swapped atomically so that the caller can put the previous one
 * back.
 */
#include "platform/framework/automation.h"

#include <atomic>

namespace framework {

namespace {
std::atomic<Automation*> installed{nullptr};
}

Automation* SetAutomation(Automation* automation) { return installed.exchange(automation); }
Automation* CurrentAutomation() { return installed.load(); }

}  // namespace framework
