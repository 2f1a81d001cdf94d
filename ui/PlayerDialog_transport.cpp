// Open, Stop, OK and the transport of the player dialog: Play, Pause, seeking and the position
// display. Runs on the window thread, except UpdatePosition (and the OnStop it may call), which
// runs on the multimedia timer thread.
#include <algorithm>
#include <cstdint>
#include <limits>

#include "audio/MyDirectSound.h"
#include "platform/kernel/debug_output.h"
#include "platform/winmm/timers.h"
#include "res/resource.h"
#include "ui/PlayerDialog.h"
#include "wave/WaveReader.h"
#include "wave/plain_format.h"

namespace {

constexpr UINT kPositionPeriodMs = 500;
constexpr UINT kTimerResolutionMs = 100;

}  // namespace

void PlayerDialog::OnOpen() {
    CFileDialog dialog(TRUE, u"wav", nullptr, OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                       u"(*.wav)|*.wav||", nullptr);
    // Anything but a chosen file (cancel, or a dialog that could not run) changes nothing.
    if (dialog.DoModal() != IDOK) return;
    OpenFile(dialog.GetPathName());
}

void PlayerDialog::OpenFile(const CString& path) {
    OnStop();

    std::lock_guard lock(m_transportLock);
    m_strPath = path;
    GetDlgItem(IDC_PATH)->SetWindowTextW(m_strPath);

    HRESULT hr = m_pWaveReader->Open(m_strPath);
    WAVEFORMATEX wfx{};
    m_bFileReady = SUCCEEDED(hr) && PlainFormatOf(m_pWaveReader->GetFormat(), &wfx);

    DWORD frames = 0;
    if (m_bFileReady) {
        frames = m_pWaveReader->GetDataSize() / wfx.nBlockAlign;
    } else {
        OutputDebugStringW(u"Open Wave File Failed!");
    }
    // Slider positions are signed 32-bit: a longer file moves the slider in steps of two frames.
    m_dwFramesPerStep = frames > static_cast<DWORD>(std::numeric_limits<LONG>::max()) ? 2 : 1;
    m_slider.SetRange(0, static_cast<int>(frames / m_dwFramesPerStep), FALSE);
    m_slider.SendMessage(TBM_SETPOS, TRUE, 0);

    // A player whose set-up once failed refuses Play for good: the new file gets a fresh one.
    if (m_pSound != nullptr && !m_pSound->IsSetUp()) {
        delete m_pSound;
        m_pSound = nullptr;
    }
    if (m_pSound == nullptr) m_pSound = new MyDirectSound;
    if (m_bFileReady) {
        m_pSound->SetFormat(wfx);
        m_pSound->SetCallback(&PlayerDialog::SupplySamples, this);
    }
}

LONG PlayerDialog::SupplySamples(BYTE* destination, DWORD framesWanted, DWORD* framesDelivered,
                                 void* user) {
    static_cast<PlayerDialog*>(user)->ReadSamples(destination, framesWanted, framesDelivered);
    return 0;
}

DWORD PlayerDialog::ReadSamples(BYTE* buffer, DWORD frames, DWORD* framesDelivered) {
    DWORD bytesRead = 0;
    *framesDelivered = 0;
    const WAVEFORMATEX* format = m_pWaveReader->GetFormat();
    if (format == nullptr || format->nBlockAlign == 0) return 0;
    WORD blockAlign = format->nBlockAlign;
    m_pWaveReader->Read(buffer, frames * blockAlign, &bytesRead);
    *framesDelivered = bytesRead / blockAlign;
    return bytesRead;
}

void PlayerDialog::OnStop() {
    UINT timer = 0;
    {
        std::lock_guard lock(m_transportLock);
        if (m_pSound != nullptr) {
            m_pSound->Stop();
            timer = m_uPositionTimer;
            m_uPositionTimer = 0;
        }
        m_slider.SendMessage(TBM_SETPOS, TRUE, 0);
        m_nSeekBase = 0;
        m_transport = Transport::Stopped;
        ResetPlayedCount();
    }
    // Outside the lock: a tick that is due waits for the lock, and the kill waits for the tick.
    if (timer != 0) timeKillEvent(timer);
}

void PlayerDialog::Teardown() {
    OnStop();
    std::lock_guard lock(m_transportLock);
    delete m_pWaveReader;
    m_pWaveReader = nullptr;
    delete m_pSound;
    m_pSound = nullptr;
}

void PlayerDialog::OnOK() {
    Teardown();
    CDialog::OnOK();
}

// Escape and the close box end the dialog too; they must not leave playback or timers behind.
void PlayerDialog::OnCancel() {
    Teardown();
    CDialog::OnCancel();
}

void PlayerDialog::OnPlay() {
    std::lock_guard lock(m_transportLock);
    if (m_pSound == nullptr) return;
    if (!m_bFileReady) {
        OutputDebugStringW(u"No wave file to play!");
        return;
    }
    if (m_transport == Transport::Playing) return;

    // From Stopped, the slider at 0 means the start of the file. After a pause the reader already
    // stands where the player's buffer ends, whatever the slider shows.
    LONG position = static_cast<LONG>(m_slider.SendMessage(TBM_GETPOS, 0, 0));
    if (m_transport == Transport::Stopped && position == 0) m_pWaveReader->Rewind();

    m_pSound->Play();
    if (!m_pSound->IsPlaying()) {
        // Refused (the player said why). A prefill may have read on: from Stopped, put the
        // reader back where the next Play expects it.
        if (m_transport == Transport::Stopped)
            m_pWaveReader->SeekToSample(static_cast<DWORD>(position) * m_dwFramesPerStep);
        return;
    }
    m_uPositionTimer =
        timeSetEvent(kPositionPeriodMs, kTimerResolutionMs, &PlayerDialog::PositionTimerProc,
                     reinterpret_cast<DWORD_PTR>(this), TIME_PERIODIC);
    if (m_uPositionTimer == 0) {
        // Nothing would follow the playback or end it at the end of the file: hold it paused.
        OutputDebugStringW(u"Position Timer Failed!");
        m_pSound->Pause();
        m_transport = Transport::Paused;
        return;
    }
    m_transport = Transport::Playing;
}

void PlayerDialog::OnPause() {
    UINT timer = 0;
    {
        std::lock_guard lock(m_transportLock);
        if (m_pSound == nullptr) return;
        m_pSound->Pause();
        timer = m_uPositionTimer;
        m_uPositionTimer = 0;
        if (m_transport == Transport::Playing) m_transport = Transport::Paused;
    }
    if (timer != 0) timeKillEvent(timer);
}

void PlayerDialog::OnHScroll(UINT code, UINT pos, CScrollBar* scrollBar) {
    {
        std::lock_guard lock(m_transportLock);
        LONG position = static_cast<LONG>(m_slider.SendMessage(TBM_GETPOS, 0, 0));
        m_nSeekBase = position;
        if (m_pSound != nullptr && m_bFileReady) {
            DWORD frame = static_cast<DWORD>(position) * m_dwFramesPerStep;
            if (m_transport == Transport::Stopped) {
                m_pWaveReader->SeekToSample(frame);
            } else {
                // Drop what the buffer still holds, so the chosen frame is what plays next and
                // the played count starts from it.
                m_pSound->Stop();
                ResetPlayedCount();
                m_pWaveReader->SeekToSample(frame);
                if (m_transport == Transport::Playing) m_pSound->Play();
            }
        }
    }
    CWnd::OnHScroll(code, pos, scrollBar);
}

void PlayerDialog::PositionTimerProc(UINT timerId, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
    auto* dialog = reinterpret_cast<PlayerDialog*>(user);
    std::lock_guard lock(dialog->m_transportLock);
    // A tick that was already due when its timer was killed finds another id (or 0) here.
    if (timerId != dialog->m_uPositionTimer) return;
    dialog->UpdatePosition();
}

void PlayerDialog::ResetPlayedCount() {
    m_ullPlayed = 0;
    m_dwLastPlayed = 0;
}

// The player counts in 32 bits and wraps; follow it by its forward steps only.
void PlayerDialog::FollowPlayedCount() {
    DWORD raw = m_pSound->GetSamplesPlayed();
    auto step = static_cast<std::int32_t>(raw - m_dwLastPlayed);
    if (step > 0) {
        m_ullPlayed += static_cast<DWORD>(step);
        m_dwLastPlayed = raw;
    }
}

std::uint64_t PlayerDialog::HeardFrame() {
    std::lock_guard lock(m_transportLock);
    if (m_pSound == nullptr || !m_bFileReady) return 0;
    if (m_transport != Transport::Stopped) FollowPlayedCount();
    return static_cast<std::uint64_t>(std::max<LONG>(m_nSeekBase, 0)) * m_dwFramesPerStep +
           m_ullPlayed;
}

void PlayerDialog::UpdatePosition() {
    std::lock_guard lock(m_transportLock);
    FollowPlayedCount();

    auto frameOf = [this](LONG base) {
        return static_cast<std::int64_t>(base) * m_dwFramesPerStep +
               static_cast<std::int64_t>(m_ullPlayed);
    };
    std::int64_t shown = frameOf(m_nSeekBase) / m_dwFramesPerStep;
    shown = std::min<std::int64_t>(shown, std::numeric_limits<LONG>::max());
    m_slider.SendMessage(TBM_SETPOS, TRUE, static_cast<LPARAM>(shown));

    LONG maximum = static_cast<LONG>(m_slider.SendMessage(TBM_GETRANGEMAX, 0, 0));
    if (static_cast<std::int64_t>(maximum) * m_dwFramesPerStep < frameOf(m_nSeekBase)) OnStop();
}
