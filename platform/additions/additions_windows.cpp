// The project's additions over the system's own libraries.
#include "platform/additions/additions.h"

#include <mmsystem.h>

#include <dsound.h>

#include <cstring>
#include <string>
#include <utility>

namespace {

// A function's own, as it is set before main; set before any thread that reads it starts.
PROGRAMIDENTITY& Identity() {
    static PROGRAMIDENTITY identity;
    return identity;
}

}  // namespace

// The Win32 framework keeps its settings under the identity's folder; the rest is the
// executable's own (its resources, its manifest) or the system's.
void SetProgramIdentity(PROGRAMIDENTITY given) { Identity() = std::move(given); }
const PROGRAMIDENTITY& ProgramIdentity() { return Identity(); }

WideString WideFromUtf8(const std::string& text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    WideString wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), n);
    return wide;
}

std::string Utf8FromWide(const WideString& text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), size, utf8.data(), n, nullptr, nullptr);
    return utf8;
}

namespace {

WideString SystemText(DWORD code) {
    WCHAR* text = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<WCHAR*>(&text), 0, nullptr);
    WideString why = n != 0 && text != nullptr ? WideString(text, n) : WideString();
    LocalFree(text);
    // The system's texts end in a full stop and a line break.
    while (!why.empty() && (why.back() == L'\n' || why.back() == L'\r' || why.back() == L'.'))
        why.pop_back();
    if (why.empty()) why = L"system error " + std::to_wstring(code);
    return why;
}

}  // namespace

// mmio leaves no reason of the system's behind (GetLastError is not kept): its code says it.
WideString MmioOpenFailureText(const MMIOINFO& info) {
    switch (info.wErrorRet) {
        case MMIOERR_FILENOTFOUND:
            return SystemText(ERROR_FILE_NOT_FOUND);
        case MMIOERR_PATHNOTFOUND:
            return SystemText(ERROR_PATH_NOT_FOUND);
        case MMIOERR_ACCESSDENIED:
            return SystemText(ERROR_ACCESS_DENIED);
        case MMIOERR_SHARINGVIOLATION:
            return SystemText(ERROR_SHARING_VIOLATION);
        case MMIOERR_TOOMANYOPENFILES:
            return SystemText(ERROR_TOO_MANY_OPEN_FILES);
        case MMIOERR_OUTOFMEMORY:
            return SystemText(ERROR_NOT_ENOUGH_MEMORY);
        case MMIOERR_NETWORKERROR:
            return SystemText(ERROR_UNEXP_NET_ERR);
        case MMIOERR_INVALIDFILE:
            return L"not a regular file";
        default:
            return L"cannot be opened";
    }
}

WideString ErrnoText(int code) {
    char buffer[256];
    if (strerror_s(buffer, sizeof buffer, code) != 0) return L"error " + std::to_wstring(code);
    return WideFromUtf8(buffer);
}

// DirectSound keeps no reason of its own: the code's meaning, and its name for a search.
WideString DirectSoundErrorText(HRESULT hr) {
    switch (hr) {
        case DSERR_NODRIVER:
            return L"no sound device is available (DSERR_NODRIVER)";
        case DSERR_BADFORMAT:
            return L"the sound device does not play this format (DSERR_BADFORMAT)";
        case DSERR_INVALIDPARAM:
            return L"the sound system refused the request (DSERR_INVALIDPARAM)";
        case DSERR_ALLOCATED:
            return L"the sound device is in use by another program (DSERR_ALLOCATED)";
        case DSERR_OUTOFMEMORY:
            return L"not enough memory for the sound device (DSERR_OUTOFMEMORY)";
        case DSERR_BUFFERLOST:
            return L"the sound buffer was lost (DSERR_BUFFERLOST)";
        case DSERR_PRIOLEVELNEEDED:
            return L"the sound device needs a higher cooperative level (DSERR_PRIOLEVELNEEDED)";
        case DSERR_INVALIDCALL:
            return L"the call is not valid in the sound buffer's state (DSERR_INVALIDCALL)";
        case DSERR_UNSUPPORTED:
            return L"the sound device does not support this (DSERR_UNSUPPORTED)";
        case DSERR_GENERIC:
            return L"the sound system failed (DSERR_GENERIC)";
        default: {
            WCHAR code[16];
            swprintf(code, 16, L"0x%08lX", static_cast<unsigned long>(hr));
            return WideString(L"the sound system failed (") + code + L")";
        }
    }
}

namespace dsound {
void SetMediaName(const WideString&) {}
// The system mixer owns each program's volume; the media controls leave it alone.
bool SetMediaVolume(double) { return false; }
double MediaVolume() { return -1; }
}  // namespace dsound

void mmioCopyOut(void* destination, const char* source, std::size_t count) {
    std::memcpy(destination, source, count);
}
