// The player window: OPEN, Play, Pause, Stop and OK, the path box and the position slider.
//
// Threads and locks. Commands run on the window thread; the position tick and a seek's restart
// run on the multimedia timer thread, the player's refill there too. Locks are taken in one
// order only: the dialog's m_lock, then the player's, then the reader's.
// - The refill (player, then the reader through SupplySamples) never takes the dialog's lock,
//   so the dialog may call the player, whose Stop and Pause wait for a running refill, under it.
// - The position tick and the seek restart do take it, so their timers are never killed
//   (timeKillEvent waits for a running procedure) while it is held: a step under the lock hands
//   them to an Afterwards, which kills them once the lock is released.
// - Nothing called under the dialog's lock calls back into the dialog, so it is a plain mutex;
//   the desktop's watcher, told of changes under it, only posts to the window thread.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/MyDirectSound.h"
#include "platform/framework/framework.h"
#include "wave/WaveReader.h"

class PlayerDialogTestPeer;

class PlayerDialog : public CDialog {
  public:
    explicit PlayerDialog(CWnd* pParent = nullptr);
    ~PlayerDialog() override;

    // Sample supplier of the player; `user` is the dialog.
    static LONG SupplySamples(BYTE* destination, DWORD framesWanted, DWORD* framesDelivered,
                              void* user);
    // Position timer procedure; `user` is the dialog.
    static void PositionTimerProc(UINT timerId, UINT message, DWORD_PTR user, DWORD_PTR reserved1,
                                  DWORD_PTR reserved2);

    DWORD ReadSamples(BYTE* destination, DWORD framesWanted, DWORD* framesDelivered);
    // The frame being heard: the frame the display counts from plus what the player has played
    // since (what Play starts from while stopped; 0 without a file). Any thread.
    std::uint64_t HeardFrame();

    void OnOpen();
    // OPEN's steps after the file dialog, for a file chosen by any means.
    void OpenFile(const CString& path);
    void OnStop();
    void OnPlay();
    void OnPause();
    void OnHScroll(UINT code, UINT pos, CScrollBar* bar);
    void OnOK() override;

    // Its face to the desktop: a file given on the command line or dropped, the media keys
    // (PlayerDialog_desktop.cpp). Window thread.
    DESKTOPPLAYER DesktopPlayer();
    DESKTOPPLAYERSTATE DesktopState();
    // Whom to tell of a change of the desktop's state (DESKTOPPLAYER::watch). Any thread.
    void WatchDesktopState(std::function<void()> changed);

  protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;

    void OnSysCommand(UINT id, LPARAM lParam);
    void OnPaint();
    HCURSOR OnQueryDragIcon();

    DECLARE_MESSAGE_MAP()

  public:
    HICON m_hIcon;
    WaveReader* m_pWaveReader;
    CString m_strPath;
    MyDirectSound* m_pSound;
    CSliderCtrl m_slider;
    LONG m_nSeekBase;
    UINT m_uPositionTimer;

  protected:
    void OnCancel() override;

  private:
    friend class PlayerDialogTestPeer;
    enum class Transport { Stopped, Playing, Paused };

    // What a step under m_lock leaves for after the lock: timers to kill, a failure to show.
    struct Afterwards {
        std::vector<UINT> timers;  // as many as the step left
        WideString failure;
        void Kill(UINT timer);
        void Run();
    };

    // A seek asked for while playing. The thumb shows it at once; the player restarts there
    // once the thumb rests, so a burst of steps or a drag costs one restart, not one each.
    struct PendingSeek {
        std::optional<LONG> to;  // the last absolute position asked (a drag, Home, End)
        std::int64_t by = 0;     // steps since then, from the heard frame when there is none
        bool drag = false;       // asked by the thumb while it is held
    };

    static void SeekTimerProc(UINT timerId, UINT message, DWORD_PTR user, DWORD_PTR reserved1,
                              DWORD_PTR reserved2);
    void Teardown();
    void ResetPlayedCount();
    // Follows the player's 32-bit count past its wrap into m_ullPlayed.
    void FollowPlayedCount();
    std::uint64_t HeardFrameLocked();
    LONG HeardPositionLocked();
    LONG ClampPosition(std::int64_t position) const;
    void StopLocked(Afterwards& after);
    void CancelSeekLocked(Afterwards& after);
    void ScheduleRestartLocked(UINT delayMs, Afterwards& after);
    void RestartLocked(Afterwards& after);
    // Player stopped, reader at `position`, slider and seek base there: Play starts from it.
    void HaltAtLocked(LONG position, Afterwards& after);
    // The player stopped by itself or refused to start: the dialog follows it to Stopped.
    void PlayerHaltedLocked(LONG position, Afterwards& after);
    void FollowHaltedPlayerLocked(Afterwards& after);
    void CheckFileLocked(Afterwards& after);
    // One position tick, under m_lock (PositionTimerProc holds it).
    void UpdatePosition(Afterwards& after);
    WideString FailureText(const WideString& text, const WideString& reason) const;
    // The desktop's state may have changed: it is told (it only posts; see DESKTOPPLAYER).
    void DesktopChangedLocked();

    // Whether the last OPEN left a playable file in the reader and the player.
    bool m_bFileReady = false;
    // Frames per slider step: slider positions are signed 32-bit, frame counts are not.
    DWORD m_dwFramesPerStep = 1;
    Transport m_transport = Transport::Stopped;
    // The player's 32-bit played count, followed past its wrap.
    std::uint64_t m_ullPlayed = 0;
    DWORD m_dwLastPlayed = 0;
    std::optional<PendingSeek> m_seek;
    UINT m_uSeekTimer = 0;                // the one-shot timer of the pending seek's restart
    std::optional<DWORD> m_dwLastStepAt;  // timeGetTime of the last step that was not a drag
    std::uint64_t m_ullSeeksAsked = 0;    // every slider movement with a file, by any means
    std::function<void()> m_desktopChanged;
    // The held thumb rested and the player restarted where it is: its release asks nothing new.
    bool m_bRestedDrag = false;
    // Serialises the commands, the position ticks and the seek restarts (see the top).
    std::mutex m_lock;
};
