// The framework's side of the desktop (platform/desktop): the few window-thread services the
// desktop uses to reach the player's windows, and the hooks it installs for what the framework
// does at start-up and in the file dialog. Window thread only, except SetDesktopHooks.
#pragma once

#include <QString>
#include <functional>
#include <string>

#include "platform/framework/framework.h"

class QWidget;

namespace framework::hooks {

// Creates the application on first use (offscreen when no display is configured).
void EnsureApplication();
// The Qt widget of a live window, or null.
QWidget* WidgetOf(HWND window);
// The dialog a Qt window shows, or null when it shows none of ours.
HWND DialogOf(QWidget* widget);
// The message to the live window's program object (or its default processing); 0 when gone.
LRESULT Deliver(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// What a screen reader says for a slider's position; false when `slider` is no live slider.
bool SetSpokenPosition(HWND slider, std::function<QString(int position)> spoken);
// Forgets the message boxes waiting for the one that is up: the program is ending.
void DropLaterMessageBoxes();

QString ToQString(const std::u16string& s);
std::u16string FromQString(const QString& s);

// What the desktop adds; each may be empty (no desktop linked: none of it happens).
struct DesktopHooks {
    // Before the application object: -1 to go on, else the exit status (--help, a wrong option).
    std::function<int(int argc, char** argv)> takeCommandLine;
    // With the application object: true when a window already runs and took this launch.
    std::function<bool()> handOver;
    // The window system is up, before the application's InitInstance.
    std::function<void()> started;
    // The folder the file dialog starts in (empty: its own default), and the file chosen.
    std::function<QString()> rememberedFolder;
    std::function<void(const QString& chosenFile)> chosen;
};
void SetDesktopHooks(DesktopHooks hooks);
const DesktopHooks& Desktop();

}  // namespace framework::hooks
