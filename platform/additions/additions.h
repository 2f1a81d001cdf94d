// The project's own additions: what the program calls that no Windows library has. Nothing here
// is the platform's. Each has one implementation per platform: additions_linux.cpp over our
// stand-ins (or the stand-in that owns what it needs), additions_windows.cpp over the system;
// the desktop-control record is each platform's dialog framework's.
#pragma once

#include <windows.h>

#include <mmsystem.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Wide text in the platform's own wide character (UTF-16 on both: char16_t on Linux, wchar_t on
// Windows); literals are written TEXT("...").
using WideString = std::basic_string<WCHAR>;

// UTF-8 to wide text (invalid bytes become U+FFFD) and back.
WideString WideFromUtf8(const std::string& text);
std::string Utf8FromWide(const WideString& text);

// Why mmioOpenW failed to open a file, for a person, from the record it was given and read
// right after the call: what is not a regular file is marked as such; else the system's own
// reason (Linux: the one the stand-in leaves in errno; Windows: the one its code stands for).
WideString MmioOpenFailureText(const MMIOINFO& info);
// The C library's text for an errno value.
WideString ErrnoText(int code);

// Why the calling thread's last failing sound call, which returned hr, failed, for a person.
// Linux: the sound stand-in's own reason (empty when it gave none). Windows keeps no reason:
// the meaning of hr.
WideString DirectSoundErrorText(HRESULT hr);

namespace dsound {
// The title the desktop shows for sound streams opened from now on (the file's name); empty:
// the program's name. Windows' DirectSound names streams itself: nothing to do there.
void SetMediaName(const WideString& name);
// The volume (linear, 0 to 1) of the sound server's open stream and of those opened after it;
// false where the output takes none (no stream open on the server: SDL plays samples as they
// are; Windows). MediaVolume: the volume set while a server stream is open, else a negative value.
bool SetMediaVolume(double volume);
double MediaVolume();
}  // namespace dsound

// Copies count bytes out of the I/O buffer of a file read directly (mmioGetInfo), at memcpy's
// speed even where the destination's address aliases the buffer's modulo 4 KiB.
void mmioCopyOut(void* destination, const char* source, std::size_t count);

// ---- the program's identity, handed in at start-up as its resources are ----

// Who the program is, for what the platform shows of it and keeps for it. Set once, before
// AfxWinMain; unset, the platform names nothing (the sound server then uses the process's name).
struct PROGRAMIDENTITY {
    WideString name;     // as people see it ("Sound Player"): the sound server lists it so
    WideString command;  // the executable's name: usage, messages, the media-player bus name
    WideString appId;    // reverse-DNS: the desktop entry, its icon, the one-window bus name
    WideString version;  // --version says it
    // Under the user's settings folder (XDG config, %APPDATA%): holds <command>.ini.
    WideString settingsFolder;
    WideString notLocalFile;  // the box's first line for a name that is no file on this computer
    std::vector<WideString> mimeTypes;  // the files it plays, as the media-player bus says
};
void SetProgramIdentity(PROGRAMIDENTITY identity);
const PROGRAMIDENTITY& ProgramIdentity();

// ---- the desktop's ways in (implemented by the desktop beside the dialog framework) ----

class CString;

// What the player window shows, as the desktop's media controls describe it.
struct DESKTOPPLAYERSTATE {
    enum Playback { Stopped, Playing, Paused };
    Playback playback = Stopped;
    WideString path;         // the file last opened; empty before the first
    bool fileReady = false;  // that file opened and can play
    DWORD sampleRate = 0;    // frames per second of the open file
    std::uint64_t lengthFrames = 0;
    std::uint64_t heardFrame = 0;  // the frame being heard now
    std::uint64_t seeks = 0;       // the seeks asked of the window so far, by any means
    bool operator==(const DESKTOPPLAYERSTATE&) const = default;
};

// The program's side of a file given on the command line or dropped on the window, of the media
// keys and (Linux) of the session bus's media-player interface. Play, Pause, Stop and seeks
// reach the window as its buttons' clicks (WM_COMMAND) and its slider's scrolls (WM_HSCROLL) do.
// The desktop calls these on the window thread only, and only while `window()` is live. The
// player says when its state may have changed; the desktop reads it then, and only then.
struct DESKTOPPLAYER {
    std::function<HWND()> window;  // the player dialog
    UINT playId = 0, pauseId = 0, stopId = 0, sliderId = 0;
    std::function<void(const CString& path)> openFile;  // OPEN's steps after its file dialog
    std::function<DESKTOPPLAYERSTATE()> state;
    // Hands the player what it calls, from any thread, each time its state changed (a
    // command, a seek asked, the end of the file, a lost output); empty: call nothing more.
    // What it is handed only posts to the window thread: it never calls back into the player.
    std::function<void(std::function<void()> changed)> watch;
    // The slider's position at the step that holds a frame, and the first frame of a position.
    std::function<LONG(std::uint64_t frame)> sliderPositionOf;
    std::function<std::uint64_t(LONG position)> frameAtSliderPosition;
    // The output's volume, 0 to 1: false where the output takes none, and then volume() < 0.
    std::function<bool(double)> setVolume;
    std::function<double()> volume;
};

// Connects the player before its dialog runs; an empty one (no window) disconnects it (the
// player is told to call nothing more: disconnect before it goes).
void AfxSetDesktopPlayer(DESKTOPPLAYER player);
