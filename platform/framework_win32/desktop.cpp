// The desktop's ways into the player on Windows: a file named on the command line, a file
// dropped on the window, the media keys; and the folder of the last file opened.
#include <windows.h>

#include <shellapi.h>
#include <shlobj.h>

#include <vector>

#include "platform/framework_win32/internal.h"

namespace framework::win32 {

namespace {

constexpr UINT kOpenCommandLineFile = WM_APP + 0x101;

DESKTOPPLAYER player;
WideString commandLineFile;

bool IsPlayer(HWND window) { return player.window && window && player.window() == window; }

// As the player's own button sends it.
void Click(UINT id) {
    HWND window = player.window();
    SendMessageW(window, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(window, static_cast<int>(id))));
}

// OPEN's steps on the file, then Play when it opened.
void OpenAndPlay(const WideString& path) {
    if (path.empty() || !player.openFile) return;
    std::vector<WCHAR> full(32768);
    DWORD n = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    const WideString absolute = n > 0 && n < full.size() ? WideString(full.data(), n) : path;
    player.openFile(CString(absolute));
    RememberFolderOf(absolute);
    if (player.state && player.state().fileReady) Click(player.playId);
}

// %APPDATA%\<settings folder>\<command>.ini (the program's identity), the folder made when
// missing; empty without one.
WideString SettingsFile(bool create) {
    const PROGRAMIDENTITY& program = ProgramIdentity();
    if (program.settingsFolder.empty() || program.command.empty()) return {};
    WCHAR base[MAX_PATH];
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, base)))
        return {};
    WideString folder = WideString(base) + L"\\" + program.settingsFolder;
    if (create) CreateDirectoryW(folder.c_str(), nullptr);
    return folder + L"\\" + program.command + L".ini";
}

bool IsFolder(const WideString& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

void ReadCommandLine() {
    int count = 0;
    LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!arguments) return;
    if (count >= 2) commandLineFile = arguments[1];
    LocalFree(arguments);
}

void DialogStarted(HWND dialog) {
    if (!IsPlayer(dialog)) return;
    DragAcceptFiles(dialog, TRUE);
    // Once the window shows: the file given on the command line opens and plays.
    if (!commandLineFile.empty()) PostMessageW(dialog, kOpenCommandLineFile, 0, 0);
}

bool DesktopMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    if (!IsPlayer(window)) return false;
    switch (message) {
        case kOpenCommandLineFile: {
            WideString path;
            path.swap(commandLineFile);
            OpenAndPlay(path);
            *result = 0;
            return true;
        }
        case WM_DROPFILES: {
            auto drop = reinterpret_cast<HDROP>(wParam);
            // The first file dropped: one plays at a time.
            UINT n = DragQueryFileW(drop, 0, nullptr, 0);
            WideString path;
            if (n != 0 && n != 0xFFFFFFFF) {
                std::vector<WCHAR> buffer(n + 1);
                DragQueryFileW(drop, 0, buffer.data(), n + 1);
                path.assign(buffer.data(), n);
            }
            DragFinish(drop);
            OpenAndPlay(path);
            *result = 0;
            return true;
        }
        case WM_APPCOMMAND: {
            switch (GET_APPCOMMAND_LPARAM(lParam)) {
                case APPCOMMAND_MEDIA_PLAY_PAUSE:
                    if (player.state && player.state().playback == DESKTOPPLAYERSTATE::Playing)
                        Click(player.pauseId);
                    else
                        Click(player.playId);
                    break;
                case APPCOMMAND_MEDIA_PLAY:
                    Click(player.playId);
                    break;
                case APPCOMMAND_MEDIA_PAUSE:
                    Click(player.pauseId);
                    break;
                case APPCOMMAND_MEDIA_STOP:
                    Click(player.stopId);
                    break;
                default:
                    return false;
            }
            *result = TRUE;
            return true;
        }
        default:
            return false;
    }
}

WideString RememberedFolder() {
    const WideString file = SettingsFile(false);
    if (file.empty()) return {};
    WCHAR folder[32768];
    GetPrivateProfileStringW(L"files", L"lastFolder", L"", folder, 32768, file.c_str());
    // A folder since removed: the dialog's own default instead.
    return IsFolder(folder) ? WideString(folder) : WideString();
}

void RememberFolderOf(const WideString& filePath) {
    const auto slash = filePath.find_last_of(L"\\/");
    if (slash == WideString::npos) return;
    WideString folder = filePath.substr(0, slash);
    if (folder.size() == 2 && folder[1] == L':') folder += L'\\';  // a drive's root
    if (!IsFolder(folder) || folder == RememberedFolder()) return;
    const WideString file = SettingsFile(true);
    if (file.empty()) return;
    // A file that starts as UTF-16 keeps any folder's name; the system writes it in kind.
    if (GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES) {
        HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            const WCHAR bom = 0xFEFF;
            DWORD written = 0;
            WriteFile(h, &bom, sizeof bom, &written, nullptr);
            CloseHandle(h);
        }
    }
    WritePrivateProfileStringW(L"files", L"lastFolder", folder.c_str(), file.c_str());
}

}  // namespace framework::win32

void AfxSetDesktopPlayer(DESKTOPPLAYER p) { framework::win32::player = std::move(p); }
