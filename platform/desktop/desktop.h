// The desktop's ways into the connected player (DESKTOPPLAYER), shared by the command line,
// drops, the media-player bus and the end signals; they reach its windows through the
// framework's desktop hooks. Window thread only.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

#include "platform/additions/additions.h"
#include "platform/framework/desktop_hooks.h"
#include "platform/framework/framework.h"

class QWidget;

namespace desktop {

namespace hooks = framework::hooks;

// Whether a player is connected and its window is live.
bool Live();
// The player's window and its position slider, or null.
HWND PlayerWindow();
HWND PlayerSliderWindow();
// The player's window, or null.
QWidget* PlayerWidget();
// The player's position slider, or null.
QWidget* PlayerSlider();
DESKTOPPLAYERSTATE State();
// The first frame at a position of the player's slider.
std::uint64_t FrameAtSliderPosition(int position);

// Each as the player's own control sends it: a click on Play, Pause or Stop.
void Play();
void Pause();
void Stop();
// The output's volume, 0 to 1: false where it takes none; Volume() is then negative.
bool SetVolume(double volume);
double Volume();
// As a release of the slider's thumb at the step holding `frame`.
void SeekToFrame(std::uint64_t frame);
// OPEN's steps on a local path, then Play when the file opened.
void OpenAndPlay(const QString& path);
// A path from a command line, a drop or a bus call: a local path, or a file:// URI. Empty
// when it names no local file, with the reason in `refusal`.
QString LocalPathOf(const QString& pathOrUri, QString* refusal = nullptr);
// A file name's bytes and its text (kernel::PathFromBytes): every name, UTF-8 or not.
QString PathFromBytes(const QByteArray& bytes);
QByteArray PathBytes(const QString& path);

// Files from a command line, a launch handed over or a drop: the first is opened and played
// (a name that is no local file is refused in a box), the rest are said not to be.
void OpenGiven(const QStringList& files);
// The window is up: it takes the command line's files, and those handed over from now on.
void WindowUp();
// Before the application object: -1 to go on, else the exit status (--help, --version, a
// wrong option). The files are kept for WindowUp.
int TakeCommandLine(int argc, char** argv);
// With the application object: true when a window already runs and took this launch's files.
bool HandOverToRunningWindow();

// Called with the state before and now whenever it may have changed.
using Watcher =
    std::function<void(const DESKTOPPLAYERSTATE& before, const DESKTOPPLAYERSTATE& now)>;
void SetWatcher(Watcher watcher);
// Reads the state now (the player said it changed); the watcher sees it if it did.
void CheckState();

// Ends the program as the player window's close box does, closing what runs modally above it
// first. Without a live window, ends the event loop.
void EndAsCloseBox();

// The session bus's media-player interface, from connect to disconnect.
void StartMediaPlayerBus();
void StopMediaPlayerBus();

// SIGINT and SIGTERM end the program as the close box does (AfxWinMain installs it).
void InstallEndSignals();

// The folder of the last file opened, kept across runs under the user's XDG config folder.
QString RememberedFolder();
void RememberFolderOf(const QString& filePath);

}  // namespace desktop
