// The player window: OPEN, Play, Pause, Stop and OK, the path box and the position slider.
#pragma once

#include <cstdint>
#include <mutex>

#include "audio/MyDirectSound.h"
#include "platform/framework/framework.h"
#include "wave/WaveReader.h"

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
    void UpdatePosition();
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
    enum class Transport { Stopped, Playing, Paused };

    void Teardown();
    void ResetPlayedCount();
    // Follows the player's 32-bit count past its wrap into m_ullPlayed.
    void FollowPlayedCount();

    // Whether the last OPEN left a playable file in the reader and the player.
    bool m_bFileReady = false;
    // Frames per slider step: slider positions are signed 32-bit, frame counts are not.
    DWORD m_dwFramesPerStep = 1;
    Transport m_transport = Transport::Stopped;
    // The player's 32-bit played count, followed past its wrap.
    std::uint64_t m_ullPlayed = 0;
    DWORD m_dwLastPlayed = 0;
    // Serialises the commands (window thread) and the position ticks (timer thread).
    std::recursive_mutex m_transportLock;
};
