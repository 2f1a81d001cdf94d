// Sound device and streaming buffers: one device per IDirectSound, a primary buffer that fixes the
// device's output format, secondary buffers the program writes and the device plays, and
// position notifications that set kernel events as the play cursor passes their offsets.
#pragma once

#include <string>

#include "platform/wintypes.h"

// Result codes of our own choosing, in one facility.
inline constexpr HRESULT DS_OK = S_OK;
inline constexpr HRESULT DSERR_GENERIC = E_FAIL;
inline constexpr HRESULT DSERR_INVALIDPARAM = E_INVALIDARG;
inline constexpr HRESULT DSERR_OUTOFMEMORY = E_OUTOFMEMORY;
inline constexpr HRESULT DSERR_NOINTERFACE = E_NOINTERFACE;
inline constexpr HRESULT DSERR_NODRIVER = static_cast<HRESULT>(0x80DA0001u);
inline constexpr HRESULT DSERR_BADFORMAT = static_cast<HRESULT>(0x80DA0002u);
inline constexpr HRESULT DSERR_INVALIDCALL = static_cast<HRESULT>(0x80DA0003u);
inline constexpr HRESULT DSERR_PRIOLEVELNEEDED = static_cast<HRESULT>(0x80DA0004u);
inline constexpr HRESULT DSERR_ALLOCATED = static_cast<HRESULT>(0x80DA0005u);
inline constexpr HRESULT DSERR_BUFFERLOST = static_cast<HRESULT>(0x80DA0006u);

// Cooperative levels.
inline constexpr DWORD DSSCL_NORMAL = 1;
inline constexpr DWORD DSSCL_PRIORITY = 2;

// Buffer capabilities.
inline constexpr DWORD DSBCAPS_PRIMARYBUFFER = 0x00000001;
inline constexpr DWORD DSBCAPS_CTRLPOSITIONNOTIFY = 0x00000100;
inline constexpr DWORD DSBCAPS_GLOBALFOCUS = 0x00008000;
static_assert((DSBCAPS_CTRLPOSITIONNOTIFY | DSBCAPS_GLOBALFOCUS) == 0x8100);

inline constexpr DWORD DSBPLAY_LOOPING = 0x00000001;
inline constexpr DWORD DSBLOCK_FROMWRITECURSOR = 0x00000001;
inline constexpr DWORD DSBLOCK_ENTIREBUFFER = 0x00000002;

// Secondary buffer sizes accepted, in bytes.
inline constexpr DWORD DSBSIZE_MIN = 4;
inline constexpr DWORD DSBSIZE_MAX = 0x0FFFFFFF;

// The whole record is dwSize bytes; callers pass sizeof(DSBUFFERDESC), which is checked.
struct DSBUFFERDESC {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwBufferBytes;
    DWORD dwReserved;
    LPWAVEFORMATEX lpwfxFormat;
    GUID guid3DAlgorithm;
};
using LPDSBUFFERDESC = DSBUFFERDESC*;
using LPCDSBUFFERDESC = const DSBUFFERDESC*;

struct DSBPOSITIONNOTIFY {
    DWORD dwOffset;
    HANDLE hEventNotify;
};
using LPCDSBPOSITIONNOTIFY = const DSBPOSITIONNOTIFY*;

// Interface identifiers (our own values).
inline constexpr GUID IID_IUnknown = {
    0x6B1F0000, 0x5EA7, 0x4C0D, {0x9A, 0x61, 0x42, 0x72, 0x65, 0x76, 0x00, 0x00}};
inline constexpr GUID IID_IDirectSound = {
    0x6B1F0001, 0x5EA7, 0x4C0D, {0x9A, 0x61, 0x42, 0x72, 0x65, 0x76, 0x00, 0x01}};
inline constexpr GUID IID_IDirectSoundBuffer = {
    0x6B1F0002, 0x5EA7, 0x4C0D, {0x9A, 0x61, 0x42, 0x72, 0x65, 0x76, 0x00, 0x02}};
inline constexpr GUID IID_IDirectSoundNotify = {
    0x6B1F0003, 0x5EA7, 0x4C0D, {0x9A, 0x61, 0x42, 0x72, 0x65, 0x76, 0x00, 0x03}};

// Reference counted: an object lives until its last Release.
struct IUnknown {
    virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

  protected:
    ~IUnknown() = default;
};

struct IDirectSoundNotify : IUnknown {
    // Offsets are byte offsets inside the buffer; only while the buffer is not playing.
    virtual HRESULT SetNotificationPositions(DWORD count, LPCDSBPOSITIONNOTIFY positions) = 0;

  protected:
    ~IDirectSoundNotify() = default;
};

struct IDirectSoundBuffer : IUnknown {
    // write receives the play cursor as well: nothing is mixed ahead of it.
    virtual HRESULT GetCurrentPosition(LPDWORD play, LPDWORD write) = 0;
    // Primary buffer only: the device's output format.
    virtual HRESULT SetFormat(LPCWAVEFORMATEX format) = 0;
    // One lock at a time per buffer. The regions are private copies until Unlock commits them,
    // so the device never reads half-written bytes.
    virtual HRESULT Lock(DWORD offset, DWORD bytes, void** region1, LPDWORD bytes1, void** region2,
                         LPDWORD bytes2, DWORD flags) = 0;
    virtual HRESULT Play(DWORD reserved, DWORD priority, DWORD flags) = 0;
    virtual HRESULT SetCurrentPosition(DWORD position) = 0;
    virtual HRESULT Stop() = 0;
    virtual HRESULT Unlock(void* region1, DWORD bytes1, void* region2, DWORD bytes2) = 0;

  protected:
    ~IDirectSoundBuffer() = default;
};

struct IDirectSound : IUnknown {
    virtual HRESULT CreateSoundBuffer(LPCDSBUFFERDESC desc, IDirectSoundBuffer** buffer,
                                      void* outer) = 0;
    virtual HRESULT SetCooperativeLevel(HWND window, DWORD level) = 0;

  protected:
    ~IDirectSound() = default;
};

// device must be null (the default output). Fails with DSERR_NODRIVER when there is no output.
HRESULT DirectSoundCreate(const GUID* device, IDirectSound** ds, void* outer);

// Why the calling thread's last failing call into the sound stand-in failed, for a person;
// empty when it gave no reason. The codes and texts callers meet:
// - DirectSoundCreate, DSERR_NODRIVER: no output answered ("no sound server: ..." when SDL is
//   not tried, "SDL has no sound output: <SDL's reason>").
// - primary SetFormat, DSERR_BADFORMAT: the format is not playable ("the format is not one the
//   output plays (...)"), "the output takes at most N channels" (server 32, SDL 8), "the output
//   takes at most N frames a second" (768000), "the sound server does not take this format".
// - primary SetFormat, DSERR_NODRIVER: the output exists but cannot be opened ("the output could
//   not be opened: <SDL's reason>", e.g. SDL's disk output to a path it cannot write), or "the
//   sound server went away".
// - secondary CreateSoundBuffer, DSERR_INVALIDPARAM: "the buffer size is not whole frames
//   between 4 bytes and two seconds of the largest format the output takes".
// - GetCurrentPosition, Lock and Play once the output is lost, DSERR_NODRIVER, for good: "the
//   sound server went away", "the sound server ended the stream (removed from the sound
//   settings?)", "the sound server does not answer" (no reply within two seconds: stopped or
//   stuck; every later call returns at once), "the output device went away (SDL's disk
//   output: ...)".
// - injected failures (tests): "injected failure".
std::u16string DirectSoundGetErrorText();

namespace dsound {
// The title the sound server shows for streams opened from now on (the file's name); empty:
// the program's name.
void SetMediaName(const std::u16string& name);
// The volume (linear, 0 to 1) of the sound server's open stream and of those opened after it;
// false where the output takes none (no stream open on the server: SDL plays samples as they
// are). MediaVolume: the volume set while a server stream is open, else a negative value.
bool SetMediaVolume(double volume);
double MediaVolume();
}  // namespace dsound
