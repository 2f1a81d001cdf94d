// The player window as the desktop sees it: what its media controls show, and the controls a
// file from the command line or a drop and the media keys reach it through.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <mutex>
#include <utility>

#include "res/resource.h"
#include "ui/PlayerDialog.h"

// Gives the desktop a set of callbacks into the dialog, a snapshot of its playback and a notice
// when that changes. The callbacks hold a plain pointer to the dialog, so they must not be called
// once it is destroyed. The snapshot and the conversions between frames and slider positions take
// m_lock themselves, so their caller must not hold it; the notice runs with it held.
DESKTOPPLAYER PlayerDialog::DesktopPlayer() {
    DESKTOPPLAYER player;
    player.window = [this] { return m_hWnd; };
    player.playId = IDC_PLAY;
    player.pauseId = IDC_PAUSE;
    player.stopId = IDC_STOP;
    player.sliderId = IDC_SLIDER;
    player.openFile = [this](const CString& path) { OpenFile(path); };
    player.state = [this] { return DesktopState(); };
    player.watch = [this](std::function<void()> changed) { WatchDesktopState(std::move(changed)); };
    // The cap comes before the cast, as a frame past the signed 64-bit range would turn negative
    // and clamp to 0. At two frames per step, frame 7 gives position 3, which converts back to
    // frame 6.
    player.sliderPositionOf = [this](std::uint64_t frame) {
        std::lock_guard lock(m_lock);
        return ClampPosition(static_cast<std::int64_t>(
            std::min<std::uint64_t>(frame / m_dwFramesPerStep, std::numeric_limits<LONG>::max())));
    };
    player.frameAtSliderPosition = [this](LONG position) {
        std::lock_guard lock(m_lock);
        return static_cast<std::uint64_t>(std::max<LONG>(position, 0)) * m_dwFramesPerStep;
    };
    player.setVolume = [](double volume) { return dsound::SetMediaVolume(volume); };
    player.volume = [] { return dsound::MediaVolume(); };
    return player;
}

DESKTOPPLAYERSTATE PlayerDialog::DesktopState() {
    std::lock_guard lock(m_lock);
    DESKTOPPLAYERSTATE state;
    switch (m_transport) {
        case Transport::Playing:
            state.playback = DESKTOPPLAYERSTATE::Playing;
            break;
        case Transport::Paused:
            state.playback = DESKTOPPLAYERSTATE::Paused;
            break;
        case Transport::Stopped:
            state.playback = DESKTOPPLAYERSTATE::Stopped;
            break;
    }
    state.path = m_strPath.str();
    state.seeks = m_ullSeeksAsked;
    // Teardown deletes the reader, so a late call can find none.
    const WAVEFORMATEX* format = m_pWaveReader ? m_pWaveReader->GetFormat() : nullptr;
    state.fileReady = m_bFileReady && format != nullptr && format->nBlockAlign != 0;
    if (!state.fileReady) return state;
    state.sampleRate = format->nSamplesPerSec;
    state.lengthFrames = m_pWaveReader->GetDataSize() / format->nBlockAlign;

    // A seek not made yet (the restart waits for the thumb to rest) is where the thumb shows.
    if (m_seek)
        state.heardFrame = static_cast<std::uint64_t>(std::max<LONG>(
                               static_cast<LONG>(m_slider.SendMessage(TBM_GETPOS, 0, 0)), 0)) *
                           m_dwFramesPerStep;
    else
        state.heardFrame = HeardFrameLocked();
    // The heard frame is a sum that ignores the file's length: base 900 plus 150 played in a file
    // of 1000 frames is reported as 1000.
    if (state.heardFrame > state.lengthFrames) state.heardFrame = state.lengthFrames;
    return state;
}

void PlayerDialog::WatchDesktopState(std::function<void()> changed) {
    std::lock_guard lock(m_lock);
    m_desktopChanged = std::move(changed);
}

// Needs m_lock held, so a callback that called DesktopState directly would lock the mutex twice.
void PlayerDialog::DesktopChangedLocked() {
    if (m_desktopChanged) m_desktopChanged();
}
