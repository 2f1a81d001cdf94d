// Streaming player: a two-second looping sound buffer refilled one second at a time from a
// client's sample supplier.
#pragma once

#include <mutex>

#include "platform/dsound/dsound.h"
#include "platform/wintypes.h"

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
    WCHAR* m_strError;  // owned, never null

    std::recursive_mutex m_lock;
};

// The refill timer's procedure; its user value is the player.
void RefillTimerProc(UINT timerId, UINT message, DWORD_PTR user, DWORD_PTR reserved1,
                     DWORD_PTR reserved2);
