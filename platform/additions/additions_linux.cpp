// The project's additions over our stand-ins. dsound::SetMediaName, the media volume and
// DirectSoundErrorText live in the sound stand-in, mmioCopyOut in the mmio stand-in and
// AfxSetDesktopPlayer in the desktop, each beside the state it needs; the program's identity
// here, handed to the sound stand-in for the server's client and stream names.
#include "platform/additions/additions.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/dsound/output.h"
#include "platform/kernel/debug_output.h"

namespace {

// A function's own, as it is set before main; set before any thread that reads it starts.
PROGRAMIDENTITY& Identity() {
    static PROGRAMIDENTITY identity;
    return identity;
}

}  // namespace

void SetProgramIdentity(PROGRAMIDENTITY given) {
    Identity() = std::move(given);
    dsound::SetProgramName(kernel::ToUtf8(Identity().name), kernel::ToUtf8(Identity().appId));
}

const PROGRAMIDENTITY& ProgramIdentity() { return Identity(); }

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
