// Which window has the focus, for callers that need a window without the window system itself
// (the sound device's cooperative level). The framework reports its active dialog here.
#pragma once

#include "platform/wintypes.h"

HWND GetForegroundWindow();
HWND GetDesktopWindow();

namespace kernel {
// Called by the framework when one of its windows gains or loses the focus (null: none).
void SetForegroundWindowHandle(HWND window);
}  // namespace kernel
