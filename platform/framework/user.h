// The window system's functions the program calls directly, as the Qt framework provides them
// on Linux (Windows has its own in <windows.h>).
#pragma once

#include "platform/framework/messages.h"
#include "platform/wintypes.h"

// Works from any thread. Slider messages (TBM_*) are answered at once from the slider's own
// state. Any other message is delivered at once on the window thread; from another thread it is
// queued to the window thread and 0 is returned (WM_GETTEXT is not answered there).
LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL SetWindowTextW(HWND window, LPCWSTR text);
HWND GetDlgItem(HWND dialog, int id);
HMENU GetSystemMenu(HWND window, BOOL revert);
BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR id, LPCWSTR text);
BOOL IsIconic(HWND window);
BOOL IsWindow(HWND window);
BOOL GetClientRect(HWND window, LPRECT rect);

HICON LoadIconW(HINSTANCE module, LPCWSTR name);
int GetSystemMetrics(int index);
BOOL DrawIcon(HDC dc, int x, int y, HICON icon);

struct PAINTSTRUCT {
    HDC hdc;
    BOOL fErase;
    RECT rcPaint;
};

// Message box styles.
inline constexpr UINT MB_OK = 0x00000000;
inline constexpr UINT MB_ICONERROR = 0x00000010;
inline constexpr UINT MB_ICONWARNING = 0x00000030;
inline constexpr UINT MB_ICONINFORMATION = 0x00000040;
