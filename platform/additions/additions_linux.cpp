// The project's additions over our stand-ins. dsound::SetMediaName, the media volume and
// DirectSoundErrorText live in the sound stand-in, mmioCopyOut in the mmio stand-in and
// AfxSetDesktopPlayer in the Qt framework, each beside the state it needs.
#include "platform/additions/additions.h"

#include <cerrno>
#include <cstring>

#include "platform/kernel/debug_output.h"

WideString WideFromUtf8(const std::string& text) { return kernel::FromUtf8(text); }

std::string Utf8FromWide(const WideString& text) { return kernel::ToUtf8(text); }

WideString MmioOpenFailureText(const MMIOINFO& info) {
    const int code = errno;
    if (info.wErrorRet == MMIOERR_INVALIDFILE) return TEXT("not a regular file");
    return code != 0 ? ErrnoText(code) : TEXT("cannot be opened");
}

WideString ErrnoText(int code) {
    char buffer[256];
    return kernel::FromUtf8(strerror_r(code, buffer, sizeof buffer));
}
