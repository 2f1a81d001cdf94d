// Inside the Win32 framework: the window thread, its task queue, and the desktop's hooks.
#pragma once

#include <functional>

#include "platform/framework/framework.h"

namespace framework::win32 {

bool OnWindowThread();
// Runs `task` on the window thread: now when called there, else queued to the task window.
void RunOnWindowThread(std::function<void()> task);
// The application's main window when it is live, else null.
HWND MainWindow();

// The desktop's ways in (desktop.cpp).
void ReadCommandLine();
// A dialog's window has been created and initialised.
void DialogStarted(HWND dialog);
// Messages the desktop takes for the player's window before its tables see them.
bool DesktopMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
// The folder of the last file opened, kept across runs under the user's application data.
WideString RememberedFolder();
void RememberFolderOf(const WideString& filePath);

}  // namespace framework::win32
