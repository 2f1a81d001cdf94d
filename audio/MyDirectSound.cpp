#include "audio/MyDirectSound.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "platform/additions/additions.h"

namespace {
constexpr const WCHAR* kSetupFailed = TEXT("MyDirectSound SetFormat Failed!");
constexpr const WCHAR* kLockFailed = TEXT("Lock DirectSoundBuffer Failed!");
constexpr const WCHAR* kOutputLost = TEXT("Sound Output Lost!");
constexpr UINT kRefillPeriodMs = 300;
constexpr UINT kTimerResolutionMs = 100;

// Why the player itself refuses a format before the output sees it; empty when it does not.
// The copies and the played count rely on B > 0 and R frames fitting in A bytes; the buffer's
// 2A on not wrapping; notification 0 at A/2 - 1 and a buffer of at least DSBSIZE_MIN bytes on
// A >= 2 (a 1 Hz file of 8-bit mono has A = 1).
WideString FormatProblem(const WAVEFORMATEX& f) {
    if (f.nBlockAlign == 0) return TEXT("the format's block size is 0");
    if (f.nSamplesPerSec == 0) return TEXT("the format's sample rate is 0");
    if (std::uint64_t{f.nSamplesPerSec} * f.nBlockAlign > f.nAvgBytesPerSec)
        return TEXT("the format's byte rate is below its sample rate times its block size");
    if (f.nAvgBytesPerSec > 0x7FFFFFFF) return TEXT("the format's byte rate is too large");
    if (f.nAvgBytesPerSec < 2)
        return TEXT("a second of this format is 1 byte; the player's buffer needs at least 2");
    return {};
}

bool Lost(HRESULT hr) { return hr == DSERR_NODRIVER; }
}  // namespace

MyDirectSound::MyDirectSound()
    : m_wfx{},
      m_pDS(nullptr),
      m_pDSBuffer(nullptr),
      m_hNotify{nullptr, nullptr},
      m_pStaging(nullptr),
      m_pfnSupply(nullptr),
      m_pSupplyUser(nullptr),
      m_uRefillTimer(0),
      m_nNotify0Count(0),
      m_nNotify1Count(0) {
    // Unnamed: on Windows a name is shared by every process of the session, and a second player
    // would take this one's notifications (and refill its own buffer at the wrong time).
    m_hNotify[0] = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    m_hNotify[1] = CreateEventW(nullptr, FALSE, FALSE, nullptr);
}

MyDirectSound::~MyDirectSound() {
    UINT timer;
    {
        std::lock_guard lock(m_lock);
        timer = HaltLocked();
    }
    if (timer != 0) timeKillEvent(timer);  // waits for a refill in progress
    ReleaseObjects();
    for (HANDLE& h : m_hNotify) {
        if (h != nullptr) CloseHandle(h);
        h = nullptr;
    }
    delete[] m_pStaging;
}

void MyDirectSound::Fail(const WCHAR* text) { Report(text, {}); }

void MyDirectSound::Report(const WCHAR* text, const WideString& why) {
    m_strError = text;
    m_strLastFailure = text;
    OutputDebugStringW(text);
    if (!why.empty()) {
        m_strLastFailure += TEXT("\n") + why;
        OutputDebugStringW(why.c_str());
    }
}

void MyDirectSound::FillSilence(BYTE* p, DWORD bytes) const {
    // Unsigned 8-bit samples rest at 0x80; every other format at zero.
    const bool unsigned8 = m_wfx.wFormatTag == WAVE_FORMAT_PCM && m_wfx.wBitsPerSample == 8;
    std::memset(p, unsigned8 ? 0x80 : 0x00, bytes);
}

void MyDirectSound::ReleaseObjects() {
    if (m_pDSBuffer != nullptr) {
        m_pDSBuffer->Stop();
        m_pDSBuffer->Release();
        m_pDSBuffer = nullptr;
    }
    if (m_pDS != nullptr) {
        m_pDS->Release();
        m_pDS = nullptr;
    }
}

UINT MyDirectSound::HaltLocked() {
    if (m_pDSBuffer != nullptr) m_pDSBuffer->Stop();
    UINT timer = m_bPlaying ? m_uRefillTimer : 0;
    m_bPlaying = false;
    return timer;
}

UINT MyDirectSound::LoseLocked(const WideString& why) {
    if (!m_bLost) {
        Report(kOutputLost, why);
        // A lost output may still say where its sound ended: the played count stops there.
        DWORD cursor = m_dwLastCursor;
        if (m_pDSBuffer != nullptr && Lost(m_pDSBuffer->GetCurrentPosition(&cursor, nullptr)))
            m_dwLastCursor = cursor;
    }
    m_bLost = true;
    return HaltLocked();
}

void MyDirectSound::ForgetPlayedLocked() {
    ResetEvent(m_hNotify[0]);
    ResetEvent(m_hNotify[1]);
    m_nNotify0Count = 0;
    m_nNotify1Count = 0;
    m_dwPendingHalf = kNoPendingHalf;
    m_dwLastCursor = 0;
    m_bStarted = false;
}

void MyDirectSound::SetFormat(WAVEFORMATEX wfx) {
    // The client stops first; should it not, no refill may run into what is replaced here.
    UINT timer;
    {
        std::lock_guard lock(m_lock);
        timer = HaltLocked();
    }
    if (timer != 0) timeKillEvent(timer);

    std::lock_guard lock(m_lock);
    m_wfx = wfx;
    m_strLastFailure.clear();
    SetUpLocked(true);
}

bool MyDirectSound::SetUpLocked(bool markFailure) {
    m_bReady = false;
    m_bLost = false;
    m_bStarted = false;
    m_dwPendingHalf = kNoPendingHalf;
    m_dwLastCursor = 0;
    ReleaseObjects();  // one device per player: the previous format's objects go now

    // The step's verbatim text, then the output's reason on a line of its own; SetFormat's
    // failures leave the set-up mark in m_strError.
    auto failed = [this, markFailure](const WCHAR* text, const WideString& why) {
        Report(text, why);
        if (markFailure) m_strError = kSetupFailed;
        return false;
    };

    if (HRESULT hr = DirectSoundCreate(nullptr, &m_pDS, nullptr); FAILED(hr)) {
        m_pDS = nullptr;
        return failed(TEXT("Create DirectSound Failed!"), DirectSoundErrorText(hr));
    }

    HWND window = GetForegroundWindow();
    if (window == nullptr) window = GetDesktopWindow();
    if (HRESULT hr = m_pDS->SetCooperativeLevel(window, DSSCL_PRIORITY); FAILED(hr))
        return failed(TEXT("SetCooperativeLevel Failed"), DirectSoundErrorText(hr));

    DSBUFFERDESC desc{};
    desc.dwSize = sizeof(DSBUFFERDESC);
    desc.dwFlags = DSBCAPS_PRIMARYBUFFER;
    desc.dwBufferBytes = 0;
    desc.lpwfxFormat = nullptr;
    IDirectSoundBuffer* primary = nullptr;
    if (HRESULT hr = m_pDS->CreateSoundBuffer(&desc, &primary, nullptr); FAILED(hr))
        return failed(TEXT("Create Primary Sound Buffer Failed!"), DirectSoundErrorText(hr));

    // A format the player cannot stream is refused like one the device refuses.
    WideString problem = FormatProblem(m_wfx);
    HRESULT hr = problem.empty() ? primary->SetFormat(&m_wfx) : DSERR_BADFORMAT;
    if (problem.empty() && FAILED(hr)) problem = DirectSoundErrorText(hr);
    primary->Release();  // only the device's output format was wanted from it
    // Also when the output could not be opened at all (an unwritable disk file, a server that
    // refuses any stream): the reason says so.
    if (FAILED(hr)) return failed(TEXT("Set Primary Format Failed!"), problem);

    const DWORD a = m_wfx.nAvgBytesPerSec;
    desc.dwFlags = DSBCAPS_CTRLPOSITIONNOTIFY | DSBCAPS_GLOBALFOCUS;
    desc.dwBufferBytes = 2 * a;
    desc.lpwfxFormat = &m_wfx;
    if (hr = m_pDS->CreateSoundBuffer(&desc, &m_pDSBuffer, nullptr); FAILED(hr)) {
        m_pDSBuffer = nullptr;
        return failed(TEXT("Create Second Sound Buffer Failed!"), DirectSoundErrorText(hr));
    }

    IDirectSoundNotify* notify = nullptr;
    hr = m_pDSBuffer->QueryInterface(IID_IDirectSoundNotify, reinterpret_cast<void**>(&notify));
    if (FAILED(hr))
        return failed(TEXT("QueryInterface DirectSoundNotify Failed!"), DirectSoundErrorText(hr));

    DSBPOSITIONNOTIFY positions[2];
    positions[0].dwOffset = a / 2 - 1;
    positions[0].hEventNotify = m_hNotify[0];
    positions[1].dwOffset = (3 * a) / 2 - 1;
    positions[1].hEventNotify = m_hNotify[1];
    hr = notify->SetNotificationPositions(2, positions);
    WideString why = FAILED(hr) ? DirectSoundErrorText(hr) : WideString();
    notify->Release();
    if (FAILED(hr)) return failed(TEXT("Set NotificationPosition Failed!"), why);

    delete[] m_pStaging;
    m_pStaging = new (std::nothrow) BYTE[a];
    if (m_pStaging == nullptr)
        return failed(kSetupFailed, TEXT("out of memory for a second of sound (") +
                                        WideFromUtf8(std::to_string(a)) + TEXT(" bytes)"));
    m_bReady = true;
    return true;
}

void MyDirectSound::SetCallback(SampleSupplyProc supply, void* user) {
    std::lock_guard lock(m_lock);
    m_pfnSupply = supply;
    m_pSupplyUser = user;
}

void MyDirectSound::Play() {
    UINT timer = 0;
    {
        std::lock_guard lock(m_lock);
        timer = PlayLocked();
    }
    if (timer != 0) timeKillEvent(timer);
}

UINT MyDirectSound::PlayLocked() {
    // The output went away: connect again in the same format and start from a cleared buffer.
    // Should that fail, the step's text says why (no mark) and the next Play tries again.
    if (m_bLost && m_pfnSupply != nullptr) {
        if (!SetUpLocked(false)) {
            m_bLost = true;
            return 0;
        }
        ForgetPlayedLocked();
    }
    if (m_pDS == nullptr) {
        Fail(TEXT("DirectSound was not created!"));
        return 0;
    }
    if (m_pfnSupply == nullptr) {
        Fail(TEXT("Callback Function is NULL!"));
        return 0;
    }
    if (_wcsicmp(m_strError.c_str(), kSetupFailed) == 0) {
        OutputDebugStringW(m_strError.c_str());
        return 0;
    }
    // A failed set-up whose mark another text replaced: there is nothing to play into.
    if (!m_bReady) return 0;
    if (m_bPlaying) return 0;  // already playing: one refill timer, no second fill

    const bool prefilled = !m_bStarted;
    if (!m_bStarted) {
        const DWORD r = m_wfx.nSamplesPerSec;
        const DWORD b = m_wfx.nBlockAlign;
        DWORD frames = 0;
        m_pfnSupply(m_pStaging, r, &frames, m_pSupplyUser);
        if (frames > r) frames = r;  // the contract says never; the block holds only R

        void* p1 = nullptr;
        void* p2 = nullptr;
        DWORD n1 = 0;
        DWORD n2 = 0;
        HRESULT hr = m_pDSBuffer->Lock(0, m_wfx.nAvgBytesPerSec, &p1, &n1, &p2, &n2, 0);
        if (Lost(hr)) return LoseLocked(DirectSoundErrorText(hr));
        if (FAILED(hr)) {
            Report(kLockFailed, DirectSoundErrorText(hr));
            return 0;
        }
        if (p2 == nullptr) {
            DWORD bytes = frames * b;
            std::memcpy(p1, m_pStaging, bytes < n1 ? bytes : n1);
        } else {
            std::memcpy(p1, m_pStaging, n1);
            std::memcpy(p2, m_pStaging + n1, n2);
        }
        m_pDSBuffer->Unlock(p1, n1, p2, n2);
    }

    if (HRESULT hr = m_pDSBuffer->Play(0, 0, DSBPLAY_LOOPING); Lost(hr))
        return LoseLocked(DirectSoundErrorText(hr));
    m_bStarted = true;
    m_bPlaying = true;
    m_uRefillTimer =
        timeSetEvent(kRefillPeriodMs, kTimerResolutionMs, RefillTimerProc,
                     reinterpret_cast<DWORD_PTR>(this), TIME_PERIODIC | TIME_KILL_SYNCHRONOUS);
    // Without refills the buffer would go round its two seconds for ever: refuse. A Play that
    // resumed keeps its place; one that prefilled is undone, as its client rewinds.
    if (m_uRefillTimer == 0) {
        m_pDSBuffer->Stop();
        m_bPlaying = false;
        if (prefilled) {
            m_pDSBuffer->SetCurrentPosition(0);
            m_bStarted = false;
        }
        Fail(TEXT("Refill Timer Failed!"));
    }
    return 0;
}

bool MyDirectSound::IsPlaying() {
    std::lock_guard lock(m_lock);
    return m_bPlaying;
}

WideString MyDirectSound::GetLastFailure() {
    std::lock_guard lock(m_lock);
    return m_strLastFailure;
}

bool MyDirectSound::IsSetUp() {
    std::lock_guard lock(m_lock);
    return m_bReady && _wcsicmp(m_strError.c_str(), kSetupFailed) != 0;
}

bool MyDirectSound::IsLost() {
    std::lock_guard lock(m_lock);
    return m_bLost;
}

void MyDirectSound::Pause() {
    UINT timer;
    {
        std::lock_guard lock(m_lock);
        if (m_pDSBuffer == nullptr) return;
        timer = HaltLocked();
    }
    // Not under the lock: the kill waits for a refill, which waits for the lock.
    if (timer != 0) timeKillEvent(timer);
}

void MyDirectSound::Stop() {
    UINT timer;
    {
        std::lock_guard lock(m_lock);
        if (m_pDSBuffer == nullptr) return;
        timer = HaltLocked();
        // Any refill that starts from now on finds the player halted, so the buffer can be
        // cleared before the timer is gone.
        void* p = nullptr;
        DWORD n = 0;
        HRESULT hr = m_bLost
                         ? DSERR_NODRIVER
                         : m_pDSBuffer->Lock(0, 0, &p, &n, nullptr, nullptr, DSBLOCK_ENTIREBUFFER);
        if (Lost(hr)) {
            // Nothing left to clear; the next Play connects again from a played count of 0.
            LoseLocked(DirectSoundErrorText(hr));
            ForgetPlayedLocked();
        } else if (FAILED(hr)) {
            Report(TEXT("Lock entirebuffer failed! Stop Failed!"), DirectSoundErrorText(hr));
        } else {
            FillSilence(static_cast<BYTE*>(p), n);
            m_pDSBuffer->Unlock(p, n, nullptr, 0);
            m_pDSBuffer->SetCurrentPosition(0);
            ForgetPlayedLocked();
        }
    }
    if (timer != 0) timeKillEvent(timer);
}

DWORD MyDirectSound::GetSamplesPlayed() {
    UINT timer = 0;
    DWORD result;
    {
        std::lock_guard lock(m_lock);
        if (m_pDSBuffer == nullptr || m_wfx.nBlockAlign == 0) return 0;
        DWORD cursor = m_dwLastCursor;
        if (!m_bLost) {
            HRESULT hr = m_pDSBuffer->GetCurrentPosition(&cursor, nullptr);
            if (Lost(hr)) timer = LoseLocked(DirectSoundErrorText(hr));
            // A lost output may still say where its sound ended; else the last cursor does.
            if (FAILED(hr) && !Lost(hr)) cursor = m_dwLastCursor;
        }
        m_dwLastCursor = cursor;
        result = PlayedLocked(cursor);
    }
    // The kill waits for a refill running on the timer thread, which waits for the lock.
    if (timer != 0) timeKillEvent(timer);
    return result;
}

DWORD MyDirectSound::PlayedLocked(DWORD cursor) {
    const DWORD p = cursor / m_wfx.nBlockAlign;
    if (m_nNotify1Count == 0) return p;

    const DWORD r = m_wfx.nSamplesPerSec;
    const DWORD t = (3 * r) >> 1;
    const DWORD n1 = m_nNotify1Count;
    DWORD result;
    // Notification 1 lies on the frame before T, so it can be serviced while the cursor is still
    // at T: that pass is then already counted, as it is past T. Before T it cannot have been:
    // equal counters there mean this pass's notification 0 is still to be serviced.
    const bool passCounted = p > t || (p == t && n1 >= m_nNotify0Count);
    if (passCounted) {
        const DWORD n = n1 < m_nNotify0Count ? m_nNotify0Count : n1;
        result = 2 * r * (n - 1) + p + 1;
    } else {
        result = t + 2 * r * (n1 - 1) + (r >> 1) + p;
    }
    char line[48];
    std::snprintf(line, sizeof line, "Samples Played: %d \n", static_cast<int>(result));
    OutputDebugStringW(WideFromUtf8(line).c_str());
    return result;
}

void MyDirectSound::RefillHalf() {
    UINT timer;
    {
        std::lock_guard lock(m_lock);
        timer = RefillHalfLocked();
    }
    if (timer != 0) timeKillEvent(timer);
}

UINT MyDirectSound::RefillHalfLocked() {
    if (!m_bReady || m_bLost) return 0;
    DWORD frames = 0;
    const DWORD r = m_wfx.nSamplesPerSec;
    const DWORD a = m_wfx.nAvgBytesPerSec;
    DWORD offset;
    const DWORD w = m_dwPendingHalf != kNoPendingHalf
                        ? WAIT_TIMEOUT
                        : WaitForMultipleObjects(2, m_hNotify, FALSE, 0);
    if (m_dwPendingHalf != kNoPendingHalf) {
        offset = m_dwPendingHalf;  // already counted when its notification was serviced
    } else if (w == WAIT_OBJECT_0) {
        ++m_nNotify0Count;
        offset = a;
    } else if (w == WAIT_OBJECT_0 + 1) {
        ++m_nNotify1Count;
        offset = 0;
    } else {
        return 0;
    }

    void* p1 = nullptr;
    void* p2 = nullptr;
    DWORD n1 = 0;
    DWORD n2 = 0;
    HRESULT hr = m_pDSBuffer->Lock(offset, a, &p1, &n1, &p2, &n2, 0);
    if (Lost(hr)) return LoseLocked(DirectSoundErrorText(hr));
    // A failed lock leaves the half holding audio already played; the next tick, well before
    // the cursor gets there, tries again rather than let it play twice.
    if (FAILED(hr)) {
        m_dwPendingHalf = offset;
        Report(kLockFailed, DirectSoundErrorText(hr));
        return 0;
    }
    m_dwPendingHalf = kNoPendingHalf;
    // A half is one region of A bytes: the supplier writes straight into it, which saves a copy
    // of the whole second. The staging block only serves a region that wraps.
    const bool direct = p2 == nullptr && n1 == a;
    BYTE* dest = direct ? static_cast<BYTE*>(p1) : m_pStaging;
    if (m_pfnSupply != nullptr) m_pfnSupply(dest, r, &frames, m_pSupplyUser);
    if (frames > r) frames = r;
    if (frames < r) {
        const DWORD delivered = frames * m_wfx.nBlockAlign;
        FillSilence(dest + delivered, a - delivered);
    }
    if (!direct) {
        std::memcpy(p1, m_pStaging, n1);
        if (p2 != nullptr) std::memcpy(p2, m_pStaging + n1, n2);
    }
    m_pDSBuffer->Unlock(p1, n1, p2, n2);
    return 0;
}

void MyDirectSound::RefillFromTimer(UINT timerId) {
    UINT timer;
    {
        std::lock_guard lock(m_lock);
        // A timer being killed may still fire once after a Pause or Stop: it must not touch the
        // buffer those have just halted or cleared.
        if (!m_bPlaying || timerId != m_uRefillTimer) return;
        timer = RefillHalfLocked();
    }
    if (timer != 0) timeKillEvent(timer);  // its own timer: returns at once
}

void RefillTimerProc(UINT timerId, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
    reinterpret_cast<MyDirectSound*>(user)->RefillFromTimer(timerId);
}
