/*
 * Keeps the focused window's handle in an atomic, so threads can read it without a lock, and a
 * constant desktop handle.
 */
#include "platform/kernel/foreground_window.h"

#include <atomic>

namespace {
std::atomic<HWND> foreground{nullptr};
HWND__* const desktop = reinterpret_cast<HWND__*>(static_cast<std::uintptr_t>(0x10010));
}  // namespace

HWND GetForegroundWindow() { return foreground.load(); }
HWND GetDesktopWindow() { return desktop; }

namespace kernel {
void SetForegroundWindowHandle(HWND window) { foreground.store(window); }
}  // namespace kernel
