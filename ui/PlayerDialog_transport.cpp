// Open, Stop, OK and the transport of the player dialog: Play, Pause, seeking and the position
// display. Runs on the window thread, except the position tick and a seek's restart (and what
// they call), which run on the multimedia timer thread. The lock order is in PlayerDialog.h.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include <windows.h>

#include <mmsystem.h>

#include "audio/MyDirectSound.h"
#include "platform/additions/additions.h"
#include "res/resource.h"
#include "ui/PlayerDialog.h"
#include "wave/WaveReader.h"
#include "wave/plain_format.h"

namespace {

constexpr UINT kPositionPeriodMs = 500;
constexpr UINT kTimerResolutionMs = 100;
// A step that starts a burst, a released drag, Home and End restart the player at once; the
// steps that follow within this long, and a drag, once the thumb has rested for it.
constexpr UINT kSeekRestMs = 60;
constexpr UINT kSeekNowMs = 1;

WideString Decimal(std::uint64_t value) { return WideFromUtf8(std::to_string(value)); }

}  // namespace

void PlayerDialog::Afterwards::Kill(UINT timer) {
    if (timer != 0) timers.push_back(timer);
}

void PlayerDialog::Afterwards::Run() {
    for (UINT timer : std::exchange(timers, {})) timeKillEvent(timer);
    if (!failure.empty())
        AfxMessageBox(std::exchange(failure, TEXT("")).c_str(), MB_OK | MB_ICONERROR);
}

// The text, the file's name and the reason, one to a line, for a person.
WideString PlayerDialog::FailureText(const WideString& text, const WideString& reason) const {
    WideString shown = text + TEXT("\n\n") + m_strPath.str();
    if (!reason.empty()) shown += TEXT("\n") + reason;
    return shown;
}

void PlayerDialog::OnOpen() {
    CFileDialog dialog(TRUE, TEXT("wav"), nullptr, OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                       TEXT("(*.wav)|*.wav||"), nullptr);
    // Anything but a chosen file (cancel, or a dialog that could not run) changes nothing.
    if (dialog.DoModal() != IDOK) return;
    OpenFile(dialog.GetPathName());
}

void PlayerDialog::OpenFile(const CString& path) {
    Afterwards after;
    {
        std::lock_guard lock(m_lock);
        StopLocked(after);
        m_strPath = path;
        GetDlgItem(IDC_PATH)->SetWindowTextW(m_strPath);

        HRESULT hr = m_pWaveReader->Open(m_strPath);
        WAVEFORMATEX wfx{};
        m_bFileReady = SUCCEEDED(hr) && PlainFormatOf(m_pWaveReader->GetFormat(), &wfx);

        DWORD frames = 0;
        if (m_bFileReady) {
            frames = m_pWaveReader->GetDataSize() / wfx.nBlockAlign;
        } else {
            const WideString reason = m_pWaveReader->GetOpenFailure();
            WideString line = TEXT("Open Wave File Failed! ") + m_strPath.str();
            if (!reason.empty()) line += TEXT(": ") + reason;
            OutputDebugStringW(line.c_str());
            after.failure = FailureText(TEXT("Open Wave File Failed!"), reason);
        }
        // Slider positions are signed 32-bit: a longer file moves the slider in steps of two.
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
            // The desktop's sound settings name the stream after the file.
            const WideString& full = m_strPath.str();
            dsound::SetMediaName(full.substr(full.find_last_of(TEXT('/')) + 1));
            m_pSound->SetFormat(wfx);
            m_pSound->SetCallback(&PlayerDialog::SupplySamples, this);
            // No output, or one that refuses the format: nothing can play this file.
            if (!m_pSound->IsSetUp())
                after.failure = FailureText(m_pSound->GetLastFailure(), TEXT(""));
        }
        DesktopChangedLocked();
    }
    after.Run();
}

LONG PlayerDialog::SupplySamples(BYTE* destination, DWORD framesWanted, DWORD* framesDelivered,
                                 void* user) {
    static_cast<PlayerDialog*>(user)->ReadSamples(destination, framesWanted, framesDelivered);
    return 0;
}

// On the refill path (under the player's lock): the reader only, never the dialog's lock.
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

void PlayerDialog::StopLocked(Afterwards& after) {
    CancelSeekLocked(after);
    if (m_pSound != nullptr) {
        m_pSound->Stop();
        after.Kill(std::exchange(m_uPositionTimer, 0));
    }
    m_slider.SendMessage(TBM_SETPOS, TRUE, 0);
    m_nSeekBase = 0;
    m_transport = Transport::Stopped;
    ResetPlayedCount();
    DesktopChangedLocked();
}

void PlayerDialog::OnStop() {
    Afterwards after;
    {
        std::lock_guard lock(m_lock);
        StopLocked(after);
    }
    after.Run();
}

void PlayerDialog::Teardown() {
    Afterwards after;
    {
        std::lock_guard lock(m_lock);
        StopLocked(after);
    }
    // Every timer that calls into the dialog is gone once this returns.
    after.Run();
    std::lock_guard lock(m_lock);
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
    Afterwards after;
    {
        std::lock_guard lock(m_lock);
        if (m_pSound == nullptr || !m_bFileReady) {
            OutputDebugStringW(TEXT("No wave file to play!"));
            return;
        }
        if (m_transport == Transport::Playing) {
            if (m_pSound->IsPlaying()) return;
            // Halted by the player since the last tick: follow it now, so this Play plays.
            FollowHaltedPlayerLocked(after);
        }
        // Paused, the output lost since (a server killed and started again): Play connects
        // again, and the paused frame is then a place asked for, as the buffer starts afresh.
        if (m_transport == Transport::Paused && !m_seek) {
            const LONG paused = HeardPositionLocked();  // finds a loss
            if (m_pSound->IsLost()) m_seek = PendingSeek{paused, 0, false};
        }
        // Paused with a place asked for: the player goes there first (not playing, no Play).
        RestartLocked(after);

        // From Stopped, the slider at 0 means the start of the file. After a pause the reader
        // already stands where the player's buffer ends, whatever the slider shows.
        LONG position = static_cast<LONG>(m_slider.SendMessage(TBM_GETPOS, 0, 0));
        if (m_transport == Transport::Stopped && position == 0) m_pWaveReader->Rewind();

        const bool wasSetUp = m_pSound->IsSetUp();
        m_pSound->Play();
        CheckFileLocked(after);
        if (!m_pSound->IsPlaying()) {
            // Refused (the player said why). A set-up failure was shown at OPEN; anything else
            // (a device lost since, a timer that could not be made) is news to the user.
            if (m_transport == Transport::Stopped) HaltAtLocked(position, after);
            if (wasSetUp) after.failure = FailureText(m_pSound->GetLastFailure(), TEXT(""));
        } else {
            m_uPositionTimer = timeSetEvent(
                kPositionPeriodMs, kTimerResolutionMs, &PlayerDialog::PositionTimerProc,
                reinterpret_cast<DWORD_PTR>(this), TIME_PERIODIC | TIME_KILL_SYNCHRONOUS);
            if (m_uPositionTimer == 0) {
                // Nothing would follow the playback or end it at the end of the file: hold it.
                OutputDebugStringW(TEXT("Position Timer Failed!"));
                m_pSound->Pause();
                m_transport = Transport::Paused;
            } else {
                m_transport = Transport::Playing;
            }
        }
        DesktopChangedLocked();
    }
    after.Run();
}

void PlayerDialog::OnPause() {
    Afterwards after;
    {
        std::lock_guard lock(m_lock);
        if (m_pSound == nullptr) return;
        if (m_transport == Transport::Playing) m_transport = Transport::Paused;
        // A place asked for and not reached yet stays asked for: Play resumes there.
        after.Kill(std::exchange(m_uSeekTimer, 0));
        m_pSound->Pause();
        after.Kill(std::exchange(m_uPositionTimer, 0));
        DesktopChangedLocked();
    }
    after.Run();
}

LONG PlayerDialog::ClampPosition(std::int64_t position) const {
    const LONG maximum = static_cast<LONG>(m_slider.SendMessage(TBM_GETRANGEMAX, 0, 0));
    return static_cast<LONG>(std::clamp<std::int64_t>(position, 0, std::max<LONG>(maximum, 0)));
}

void PlayerDialog::OnHScroll(UINT code, UINT pos, CScrollBar* scrollBar) {
    Afterwards after;
    {
        std::lock_guard lock(m_lock);
        const LONG shown = static_cast<LONG>(m_slider.SendMessage(TBM_GETPOS, 0, 0));
        const bool file = m_pSound != nullptr && m_bFileReady;
        if (!file || m_transport == Transport::Stopped) {
            // The slider shows the seek base exactly: the step is where the slider went.
            m_nSeekBase = shown;
            if (file && code != TB_ENDTRACK)
                m_pWaveReader->SeekToSample(static_cast<DWORD>(shown) * m_dwFramesPerStep);
        } else if (code == TB_THUMBPOSITION && !m_seek && std::exchange(m_bRestedDrag, false)) {
            // Released where the rest already restarted the player: restarting again would
            // play what was heard since once more.
        } else if (code != TB_ENDTRACK) {
            // Playing or paused, the slider shows the last tick: a step counts from the frame
            // being heard (or from a seek not yet made), a drag or Home and End go where asked.
            m_bRestedDrag = false;
            std::int64_t by = 0;
            switch (code) {
                case TB_LINEUP:
                    by = -m_slider.SendMessage(TBM_GETLINESIZE, 0, 0);
                    break;
                case TB_LINEDOWN:
                    by = m_slider.SendMessage(TBM_GETLINESIZE, 0, 0);
                    break;
                case TB_PAGEUP:
                    by = -m_slider.SendMessage(TBM_GETPAGESIZE, 0, 0);
                    break;
                case TB_PAGEDOWN:
                    by = m_slider.SendMessage(TBM_GETPAGESIZE, 0, 0);
                    break;
                default:
                    m_seek = PendingSeek{shown, 0, code == TB_THUMBTRACK};
                    break;
            }
            if (by != 0) {
                if (!m_seek) m_seek = PendingSeek{};
                m_seek->by += by;
                m_seek->drag = false;
            }
            const LONG target = m_seek->to ? ClampPosition(*m_seek->to + m_seek->by)
                                           : ClampPosition(HeardPositionLocked() + m_seek->by);
            m_slider.SendMessage(TBM_SETPOS, TRUE, target);
            // Paused, the seek is made when Play resumes: steps cost nothing until then.
            if (m_transport == Transport::Playing) {
                const DWORD now = timeGetTime();
                const bool burst = m_dwLastStepAt && now - *m_dwLastStepAt < kSeekRestMs;
                const bool dragging = code == TB_THUMBTRACK;
                if (!dragging) m_dwLastStepAt = now;
                ScheduleRestartLocked(dragging || burst ? kSeekRestMs : kSeekNowMs, after);
            }
        }
        if (file && code != TB_ENDTRACK) {
            ++m_ullSeeksAsked;
            DesktopChangedLocked();
        }
    }
    after.Run();
    CWnd::OnHScroll(code, pos, scrollBar);
}

void PlayerDialog::CancelSeekLocked(Afterwards& after) {
    m_seek.reset();
    after.Kill(std::exchange(m_uSeekTimer, 0));
}

void PlayerDialog::ScheduleRestartLocked(UINT delayMs, Afterwards& after) {
    after.Kill(std::exchange(m_uSeekTimer, 0));
    m_uSeekTimer =
        timeSetEvent(delayMs, 1, &PlayerDialog::SeekTimerProc, reinterpret_cast<DWORD_PTR>(this),
                     TIME_ONESHOT | TIME_KILL_SYNCHRONOUS);
    if (m_uSeekTimer == 0) RestartLocked(after);  // no timer: restart now rather than never
}

void PlayerDialog::SeekTimerProc(UINT timerId, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
    auto* dialog = reinterpret_cast<PlayerDialog*>(user);
    Afterwards after;
    {
        std::lock_guard lock(dialog->m_lock);
        // A restart that was pushed back or cancelled finds another id (or 0) here.
        if (timerId != dialog->m_uSeekTimer) return;
        dialog->m_uSeekTimer = 0;
        if (dialog->m_seek) {
            const bool drag = dialog->m_seek->drag;
            dialog->RestartLocked(after);
            dialog->m_bRestedDrag = drag;
        }
    }
    after.Run();
}

// Drops what the player's buffer still holds, so the chosen frame is what plays next and the
// played count starts from it. The prefill runs here, on the timer thread when playing.
void PlayerDialog::RestartLocked(Afterwards& after) {
    if (!m_seek) return;
    const LONG target = m_seek->to ? ClampPosition(*m_seek->to + m_seek->by)
                                   : ClampPosition(HeardPositionLocked() + m_seek->by);
    CancelSeekLocked(after);
    m_pSound->Stop();
    ResetPlayedCount();
    m_pWaveReader->SeekToSample(static_cast<DWORD>(target) * m_dwFramesPerStep);
    m_nSeekBase = target;
    m_slider.SendMessage(TBM_SETPOS, TRUE, target);
    if (m_transport != Transport::Playing) return;
    m_pSound->Play();
    CheckFileLocked(after);
    if (!m_pSound->IsPlaying()) PlayerHaltedLocked(target, after);
}

void PlayerDialog::HaltAtLocked(LONG position, Afterwards& after) {
    CancelSeekLocked(after);
    m_pSound->Stop();
    ResetPlayedCount();
    // A refused Play may have read on in its prefill: put the reader back.
    m_pWaveReader->SeekToSample(static_cast<DWORD>(position) * m_dwFramesPerStep);
    m_nSeekBase = position;
    m_slider.SendMessage(TBM_SETPOS, TRUE, position);
    after.Kill(std::exchange(m_uPositionTimer, 0));
    m_transport = Transport::Stopped;
    DesktopChangedLocked();
}

void PlayerDialog::PlayerHaltedLocked(LONG position, Afterwards& after) {
    HaltAtLocked(position, after);
    after.failure = FailureText(m_pSound->GetLastFailure(), TEXT(""));
}

// The file shrank or changed under the reader: the slider's range follows what is left, so
// playback ends after the last frame that was there, and the user is told.
void PlayerDialog::CheckFileLocked(Afterwards& after) {
    if (!m_bFileReady || !m_pWaveReader->DataEndedEarly()) return;
    const WAVEFORMATEX* format = m_pWaveReader->GetFormat();
    if (format == nullptr || format->nBlockAlign == 0) return;
    const DWORD frames = m_pWaveReader->GetDataSize() / format->nBlockAlign;
    const auto maximum = static_cast<LONG>(frames / m_dwFramesPerStep);
    if (maximum >= static_cast<LONG>(m_slider.SendMessage(TBM_GETRANGEMAX, 0, 0))) return;
    m_slider.SetRange(0, maximum, TRUE);
    DesktopChangedLocked();  // its length
    // Where the file's data ends now, not where the reader met its end (what it had read
    // before the cut still plays).
    const DWORD inFile = m_pWaveReader->GetDataInFile() / format->nBlockAlign;
    const WideString reason =
        TEXT("the file changed while it played: its data now ends at frame ") + Decimal(inFile);
    OutputDebugStringW(
        (TEXT("Wave File Changed! ") + m_strPath.str() + TEXT(": ") + reason).c_str());
    after.failure = FailureText(TEXT("Wave File Changed!"), reason);
}

void PlayerDialog::PositionTimerProc(UINT timerId, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
    auto* dialog = reinterpret_cast<PlayerDialog*>(user);
    Afterwards after;
    {
        std::lock_guard lock(dialog->m_lock);
        // A tick that was already due when its timer was killed finds another id (or 0) here.
        if (timerId != dialog->m_uPositionTimer) return;
        dialog->UpdatePosition(after);
    }
    after.Run();
}

void PlayerDialog::ResetPlayedCount() {
    m_ullPlayed = 0;
    m_dwLastPlayed = 0;
}

// The player counts in 32 bits and wraps; follow it by its forward steps, and by a step back
// of under a second: a halt measured where the sound really stopped, a little behind the
// last tick's reading (a wrap is a step back of nearly 2^32).
void PlayerDialog::FollowPlayedCount() {
    DWORD raw = m_pSound->GetSamplesPlayed();
    auto step = static_cast<std::int32_t>(raw - m_dwLastPlayed);
    const WAVEFORMATEX* format = m_pWaveReader != nullptr ? m_pWaveReader->GetFormat() : nullptr;
    const std::int64_t second = format != nullptr ? format->nSamplesPerSec : 0;
    if (step > 0) {
        m_ullPlayed += static_cast<DWORD>(step);
        m_dwLastPlayed = raw;
    } else if (step < 0 && -std::int64_t{step} < second &&
               m_ullPlayed >= static_cast<std::uint64_t>(-std::int64_t{step})) {
        m_ullPlayed -= static_cast<std::uint64_t>(-std::int64_t{step});
        m_dwLastPlayed = raw;
    }
}

std::uint64_t PlayerDialog::HeardFrameLocked() {
    if (m_pSound == nullptr || !m_bFileReady) return 0;
    if (m_transport != Transport::Stopped) FollowPlayedCount();
    return static_cast<std::uint64_t>(std::max<LONG>(m_nSeekBase, 0)) * m_dwFramesPerStep +
           m_ullPlayed;
}

LONG PlayerDialog::HeardPositionLocked() {
    return ClampPosition(static_cast<std::int64_t>(HeardFrameLocked() / m_dwFramesPerStep));
}

std::uint64_t PlayerDialog::HeardFrame() {
    std::lock_guard lock(m_lock);
    return HeardFrameLocked();
}

// The player halted itself (its output was lost): follow it, to where the last tick heard it
// (a lost output's cursor says nothing any more).
void PlayerDialog::FollowHaltedPlayerLocked(Afterwards& after) {
    const std::uint64_t frame =
        static_cast<std::uint64_t>(std::max<LONG>(m_nSeekBase, 0)) * m_dwFramesPerStep +
        m_ullPlayed;
    PlayerHaltedLocked(ClampPosition(static_cast<std::int64_t>(frame / m_dwFramesPerStep)), after);
}

void PlayerDialog::UpdatePosition(Afterwards& after) {
    if (!m_pSound->IsPlaying()) return FollowHaltedPlayerLocked(after);
    FollowPlayedCount();
    CheckFileLocked(after);
    // The thumb shows a seek the player has not made yet; the restart is moments away.
    if (m_seek) return;

    auto frameOf = [this](LONG base) {
        return static_cast<std::int64_t>(base) * m_dwFramesPerStep +
               static_cast<std::int64_t>(m_ullPlayed);
    };
    std::int64_t shown = frameOf(m_nSeekBase) / m_dwFramesPerStep;
    shown = std::min<std::int64_t>(shown, std::numeric_limits<LONG>::max());
    m_slider.SendMessage(TBM_SETPOS, TRUE, static_cast<LPARAM>(shown));

    LONG maximum = static_cast<LONG>(m_slider.SendMessage(TBM_GETRANGEMAX, 0, 0));
    if (static_cast<std::int64_t>(maximum) * m_dwFramesPerStep < frameOf(m_nSeekBase))
        StopLocked(after);
}
