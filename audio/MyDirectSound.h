// Streaming player: a two-second looping sound buffer refilled one second at a time from a
// client's sample supplier.
#pragma once

#include <windows.h>

#include <dsound.h>
#include <mmsystem.h>

#include <mutex>
#include <string>

#include "platform/additions/additions.h"

// Asks the client for frames: writes up to framesWanted whole frames to destination and stores
// how many in *framesDelivered (fewer than wanted: the end of the data). The result is unused.
using SampleSupplyProc = LONG (*)(BYTE* destination, DWORD framesWanted, DWORD* framesDelivered,
                                  void* user);

class MyDirectSoundTestPeer;

class MyDirectSound {
  public:
    MyDirectSound();
    virtual ~MyDirectSound();
    MyDirectSound(const MyDirectSound&) = delete;
    MyDirectSound& operator=(const MyDirectSound&) = delete;

    void SetFormat(WAVEFORMATEX wfx);
    void SetCallback(SampleSupplyProc supply, void* user);

    void Play();
    void Pause();
    void Stop();
    DWORD GetSamplesPlayed();
    // The buffer plays with its refill timer running (false after a refused Play).
    bool IsPlaying();
    // The last SetFormat made everything Play needs and no set-up failure is marked: a player
    // whose set-up once failed refuses Play until it is replaced.
    bool IsSetUp();
    // The output went away (found by a call since the last set-up): the next Play connects
    // again and starts from a cleared buffer.
    bool IsLost();
    // The last failure text the player wrote to the debugger output since its last SetFormat,
    // empty when none: the verbatim text, then on a second line why the sound output failed
    // when it said so.
    WideString GetLastFailure();

    void RefillHalf();

  private:
    friend class MyDirectSoundTestPeer;

    WAVEFORMATEX m_wfx;
    IDirectSound* m_pDS;
    IDirectSoundBuffer* m_pDSBuffer;
    HANDLE m_hNotify[2];
    BYTE* m_pStaging;
    SampleSupplyProc m_pfnSupply;
    void* m_pSupplyUser;
    UINT m_uRefillTimer;
    DWORD m_nNotify0Count;
    DWORD m_nNotify1Count;
    WideString m_strError;
    WideString m_strLastFailure;

    // Guards everything above and below. Plain: nothing called under it calls back into the
    // player (the supplier reads the client's file only), and timeKillEvent is called outside it,
    // as the kill waits for a refill that waits for this lock.
    std::mutex m_lock;
    // The last SetFormat succeeded: buffer, notifications and a staging block of A bytes exist.
    bool m_bReady = false;
    // The buffer has been started since the last successful Stop or SetFormat (no prefill).
    bool m_bStarted = false;
    // The buffer plays and m_uRefillTimer is live; refills from any other timer do nothing.
    bool m_bPlaying = false;
    // A half whose refill could not lock the buffer: byte offset, or kNoPendingHalf. The next
    // refill tries it again before looking at the notifications.
    static constexpr DWORD kNoPendingHalf = 0xFFFFFFFF;
    DWORD m_dwPendingHalf = kNoPendingHalf;
    // The output went away (DSERR_NODRIVER): halted, and the next Play or SetFormat connects
    // again. The last cursor read keeps the played count where the sound ended.
    bool m_bLost = false;
    DWORD m_dwLastCursor = 0;

    // Stores text (and the output's reason, if any: read it right after the failing call) and
    // writes both to the debugger output. Fail: a text of the player's own, without a reason.
    void Fail(const WCHAR* text);
    void Report(const WCHAR* text, const WideString& why);
    void FillSilence(BYTE* p, DWORD bytes) const;
    void ReleaseObjects();
    // SetFormat's steps for m_wfx; false with the failing step reported.
    bool SetUpLocked(bool markFailure);
    // Halts the buffer and returns the refill timer to kill (0: none), under m_lock.
    UINT HaltLocked();
    // The output is gone: report why, halt; returns the timer to kill outside the lock.
    UINT LoseLocked(const WideString& why);
    void ForgetPlayedLocked();
    UINT RefillHalfLocked();
    UINT PlayLocked();
    DWORD PlayedLocked(DWORD cursor);
    void RefillFromTimer(UINT timerId);
    friend void RefillTimerProc(UINT, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR);
};

// The refill timer's procedure; its user value is the player.
void RefillTimerProc(UINT timerId, UINT message, DWORD_PTR user, DWORD_PTR reserved1,
                     DWORD_PTR reserved2);
